#include "CameraTestSupport.h"
#include "ProbeRun.h"
#include "TempRoot.h"
#include "UsbSticks.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

struct Road
{
    const char* name;
    int exitCode;
    bool poweredOff;  // systemctl poweroff ran, the display layer got "2"
    bool settingsWritten;
    bool handedOver;  // KovaShell.ini On=1, stick unmounted
};

// The root's stick plugged in, under the mount stand-ins, and a systemctl
// that records its calls in /systemctl.calls; false when the stick is not.
bool layOutStickAndSystemctl(const TempRoot& root, const kovasim::UsbSticks& sticks)
{
    root.writeScript("/bin/systemctl", "echo \"systemctl $*\" >> \"$(dirname \"$0\")/../systemctl.calls\"\n");
    return sticks.installStandIns() && !sticks.insert(QStringLiteral("stick")).isEmpty();
}

TEST(ProgramEnd, EachRoadEndsWithItsWritesAndExitCode)
{
    const Road roads[] = {
        {"confirm", 1, true, true, false},
        {"idle", 1, true, true, false},
        {"launcher", 4, false, false, true},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        TempRoot root;
        kovasim::UsbSticks sticks(root.root());
        ASSERT_TRUE(layOutStickAndSystemctl(root, sticks));
        root.writeScript("/opt/KOVA3/bin/KovaLoader", "exit 0\n");
        root.writeFile("/opt/KOVA3/conf/KovaShell.ini", "[ShellMode]\nOn=0\n");
        root.writeFile("/sys/module/disp/parameters/disp_layer_protect", "0");

        const ProbeRun run = runProbe(QStringLiteral(POWER_ROADS_PROBE), root, {QString::fromLatin1(road.name)});
        EXPECT_TRUE(run.exitedNormally);
        EXPECT_EQ(run.exitCode, road.exitCode);

        EXPECT_EQ(root.readFile("/systemctl.calls") == "systemctl poweroff\n", road.poweredOff);
        EXPECT_EQ(root.readFile("/sys/module/disp/parameters/disp_layer_protect") == "2", road.poweredOff);
        EXPECT_EQ(!root.readFile("/opt/KOVA3/conf/KOVA3.ini").isEmpty(), road.settingsWritten);
        EXPECT_EQ(root.readFile("/opt/KOVA3/conf/KovaShell.ini").contains("On=1"), road.handedOver);
        EXPECT_EQ(sticks.calls().contains(QStringLiteral("umount /mnt")), road.handedOver);
        if (road.handedOver) {
            EXPECT_FALSE(root.readFile("/etc/mtab").contains(" /mnt "));
        }
    }
}

// The splash's line of the probe: when it came after the road, and how the
// camera, the work and the stick monitor stand then.
struct SplashLine
{
    bool shown = false;
    qint64 afterTheRoadMs = -1;
    std::string camera;
    bool workLeftRunning = false;
    bool stickMonitorKept = false;
};

SplashLine splashLine(const QByteArray& output)
{
    const QRegularExpressionMatch line =
        QRegularExpression(QStringLiteral("power-off splash (\\d+) ms after the road, camera (\\w+), "
                                          "(work left running|no work left running), stick monitor (\\w+)"))
            .match(QString::fromUtf8(output));
    if (!line.hasMatch())
        return {};
    return {true, line.captured(1).toLongLong(), line.captured(2).toStdString(),
            line.captured(3) == QLatin1String("work left running"), line.captured(4) == QLatin1String("kept")};
}

// The stick's unmount never returns on the confirmed road: its commands keep
// to their share of the road's own bound, so the camera after them still
// closes (not handed nothing, and given up), and the power-off comes within
// that bound and the road's own steps (a process's start, the splash).
TEST(ProgramEnd, AHungUnmountTakesOnlyItsShareOfTheRoadsBound)
{
    // The stick's share of it (a fifth) must start the unmount's stand-in,
    // which records the call, on a loaded machine.
    constexpr int kStopBoundMs = 5000;
    constexpr int kRoadStepsMs = 15000;
    CameraRoot root;
    kovasim::UsbSticks sticks(root.root());
    ASSERT_TRUE(layOutStickAndSystemctl(root, sticks));
    EXPECT_TRUE(sticks.setUnmountHangs(true));

    const ProbeRun run = runProbe(QStringLiteral(POWER_ROADS_PROBE), root,
                                  {QStringLiteral("confirm"), QStringLiteral("stick")},
                                  {QStringLiteral("KOVA3_STOP_BOUND_MS=%1").arg(kStopBoundMs)});
    EXPECT_TRUE(sticks.setUnmountHangs(false));
    const std::string output = run.output.toStdString();
    EXPECT_TRUE(run.exitedNormally) << output;
    EXPECT_EQ(run.exitCode, 1) << output;
    EXPECT_EQ(root.readFile("/systemctl.calls"), "systemctl poweroff\n");
    EXPECT_LT(run.elapsedMs, kStopBoundMs + kRoadStepsMs);
    const SplashLine splash = splashLine(run.output);
    ASSERT_TRUE(splash.shown) << output;
    EXPECT_EQ(splash.camera, "closed") << "the camera's stop had nothing left after the stick";
    EXPECT_TRUE(sticks.calls().contains(QStringLiteral("umount /mnt"))) << sticks.calls().join('\n').toStdString();
}

// An export that holds a power-off past the road's first bound, on either
// road: the road leaves it as a thread that did not stop (recorded as left
// running, so what it uses is kept: the stick monitor stays) and goes on
// with a budget of its own. The confirmed road abandons the stick the export
// still writes to with a lazy unmount at once and closes the camera; the
// power-off comes within two bounds and the road's own steps, never after
// handing 0 ms to each of them.
TEST(ProgramEnd, WorkHeldPastTheFirstBoundIsLeftAndTheRoadsOwnStepsHaveABoundOfTheirOwn)
{
    // The stick's share of it (a fifth) must start the lazy unmount's stand-in
    // on a loaded machine.
    constexpr int kStopBoundMs = 5000;
    constexpr int kRoadStepsMs = 15000;
    const struct
    {
        const char* road;
        bool releases;  // the stick and the camera: the confirmed road's
    } roads[] = {{"confirm", true}, {"idle", false}};
    for (const auto& r : roads) {
        SCOPED_TRACE(r.road);
        CameraRoot root;
        kovasim::UsbSticks sticks(root.root());
        ASSERT_TRUE(layOutStickAndSystemctl(root, sticks));
        EXPECT_TRUE(sticks.setBusy(true));  // the export's files are open on it

        const ProbeRun run = runProbe(QStringLiteral(POWER_ROADS_PROBE), root,
                                      {QString::fromLatin1(r.road), QStringLiteral("held")},
                                      {QStringLiteral("KOVA3_STOP_BOUND_MS=%1").arg(kStopBoundMs)});
        const std::string output = run.output.toStdString();
        EXPECT_TRUE(run.exitedNormally) << output;
        EXPECT_EQ(run.exitCode, 1) << output;
        EXPECT_EQ(root.readFile("/systemctl.calls"), "systemctl poweroff\n");
        const SplashLine splash = splashLine(run.output);
        ASSERT_TRUE(splash.shown) << output;
        EXPECT_GE(splash.afterTheRoadMs, kStopBoundMs) << "the road did not wait for the held work";
        EXPECT_LT(splash.afterTheRoadMs, 2 * kStopBoundMs + kRoadStepsMs);
        EXPECT_EQ(splash.camera, r.releases ? "closed" : "running") << "its close given up on, or no close";
        EXPECT_TRUE(splash.workLeftRunning) << "the export was not recorded as left running";
        EXPECT_TRUE(splash.stickMonitorKept) << "the stick monitor deleted under the export";
        EXPECT_EQ(root.readFile("/etc/mtab").contains(" /mnt "), !r.releases);
        EXPECT_EQ(sticks.calls().filter(QStringLiteral("umount")),
                  r.releases ? QStringList{QStringLiteral("umount -l /mnt")} : QStringList())
            << sticks.calls().join('\n').toStdString();
    }
}

}  // namespace
