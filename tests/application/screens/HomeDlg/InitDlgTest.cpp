#include "InitDlg/InitDlg.h"
#include "KovaCore/ProgramEnd.h"

#include "ProbeRun.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QRegularExpression>
#include <QSettings>

namespace {

const QString kLayer = QString::fromLatin1(InitDlg::kDisplayLayerFile);
const QString kCalls = QStringLiteral("/run/systemctl.calls");

class InitDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The layer starts at "1" so the tests can see the splash rewrite it.
        root.writeFile(kLayer, "1");
        root.writeFile(QStringLiteral("/opt/KOVA3/conf/KOVA3.ini"), "[KOVA-III]\nSerial=KO3-00-00001\n");
        root.writeScript(QStringLiteral("/bin/systemctl"),
                         "mkdir -p \"$(dirname \"$0\")/../run\"\n"
                         "echo \"$@\" >> \"$(dirname \"$0\")/../run/systemctl.calls\"\n"
                         "[ -e \"$(dirname \"$0\")/../run/hang\" ] && exec sleep 60\n"
                         "exit 0\n");
    }

    TempRoot root;
};

TEST_F(InitDlgTest, StartUpWritesZeroAndShowsTheStartUpPicture)
{
    InitDlg splash(StartupState);
    EXPECT_EQ(root.readFile(kLayer), "0");
    EXPECT_EQ(splash.size(), QSize(800, 480));
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);

    // Both sides are scaled to the dialog's 800x480 and converted to one format so the images
    // compare pixel by pixel.
    const QImage shown = splash.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage intro = QPixmap(QStringLiteral(":/Common/intro.png")).scaled(800, 480).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage closing = QPixmap(QStringLiteral(":/Common/Shutting down.png")).scaled(800, 480).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(intro.isNull());
    ASSERT_FALSE(closing.isNull());
    EXPECT_EQ(shown, intro);
    // A match with intro only counts if the closing picture differs from it.
    EXPECT_NE(shown, closing);
}

TEST_F(InitDlgTest, MissingDisplayLayerFileIsSkipped)
{
    QFile::remove(root.path(kLayer));
    // Removing /sys as well takes away the layer file's directory, so the splash would have to
    // create it to write there.
    QDir(root.path(QStringLiteral("/sys"))).removeRecursively();
    InitDlg splash(StartupState);
    EXPECT_FALSE(QFile::exists(root.path(kLayer)));
}

// The shutting-down splash ends the process: through the probe program.
TEST_F(InitDlgTest, ShuttingDownRoadsEndWithTheirCodes)
{
    const struct
    {
        const char* name;
        InitState state;
        bool hang;
        bool closeEarly;  // Escape, reject() and close() after 200 ms: all ignored
        int exitCode;
        QByteArray calls;
    } cases[] = {
        {"power-off", PowerOffState, false, false, 1, "poweroff\n"},
        {"power-off, command hangs", PowerOffState, true, false, 1, "poweroff\n"},
        {"power-off, closed early", PowerOffState, false, true, 1, "poweroff\n"},
        {"restart", RestartState, false, false, 2, ""},
        {"restart, closed early", RestartState, false, true, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The root is shared by every case, so each case resets the calls log, the layer value and
        // the hang marker.
        QFile::remove(root.path(kCalls));
        root.writeFile(kLayer, "0");
        QFile::remove(root.path(QStringLiteral("/run/hang")));
        if (c.hang)
            root.writeFile(QStringLiteral("/run/hang"), "");

        QStringList arguments = {QStringLiteral("splash"), QString::number(c.state)};
        if (c.closeEarly)
            arguments << QStringLiteral("close");
        const ProbeRun run = runProbe(QStringLiteral(HOME_PROBE), root, arguments);
        EXPECT_TRUE(run.exitedNormally);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // Every shutting-down road leaves "2" in the layer file, even though each run starts from
        // "0".
        EXPECT_EQ(root.readFile(kLayer), "2");
        // The restart cases expect an empty log: no systemctl call is made on that road.
        EXPECT_EQ(root.readFile(kCalls), c.calls);
        EXPECT_GE(run.elapsedMs, InitDlg::kShutdownDelayMs);
        if (c.hang) {
            // A hanging command adds the full power-off wait on top of the shutdown delay.
            EXPECT_GE(run.elapsedMs, InitDlg::kShutdownDelayMs + InitDlg::kPowerOffWaitMs);
        }
        // exit() runs no destructor: the pending settings change reached the file all the same.
        EXPECT_TRUE(root.readFile(QStringLiteral("/opt/KOVA3/conf/KOVA3.ini")).contains("pending=written"));
    }
}

// The power-off splash within a road's ending whose systemctl takes its whole
// wait: the splash's second and that wait are the road's own steps, not
// waits for the program's threads, so the end's stops still have the road's
// budget (before, nothing: every thread was left running).
TEST_F(InitDlgTest, ThePowerOffsStepsLeaveTheEndsStopsTheRoadsBudget)
{
    constexpr int kBoundMs = 2000;
    root.writeFile(QStringLiteral("/run/hang"), "");
    // The stop bound reaches the probe through an environment variable. Its run hangs systemctl so
    // the power-off wait is spent in full.
    const ProbeRun run = runProbe(QStringLiteral(HOME_PROBE), root,
                                  {QStringLiteral("splash"), QString::number(PowerOffState), QStringLiteral("road")},
                                  {QStringLiteral("%1=%2").arg(ProgramEnd::kStopBoundVariable).arg(kBoundMs)});
    EXPECT_EQ(run.exitCode, InitDlg::kExitPowerOff);
    EXPECT_GE(run.elapsedMs, InitDlg::kShutdownDelayMs + InitDlg::kPowerOffWaitMs);
    const QRegularExpressionMatch given = QRegularExpression(QStringLiteral("stop given (\\d+) ms")).match(run.output);
    ASSERT_TRUE(given.hasMatch()) << run.output.toStdString();
    // With a 2000 ms bound, the reported stop must get more than 1000 ms. The splash delay and the
    // systemctl wait must not consume it.
    EXPECT_GT(given.captured(1).toInt(), kBoundMs / 2) << run.output.toStdString();
}

}  // namespace
