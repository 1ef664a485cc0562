#include "FullDisk.h"
#include "HostTool.h"
#include "LauncherFixture.h"
#include "Settings/ServiceCodes.h"

#include <QElapsedTimer>
#include <QFile>

#include <signal.h>

namespace {

// The power saver's idle limit of an hour, reached on the virtual instrument
// within seconds (its activity reports 250 ms apart), by the application the
// launcher started as on the device: held awake until the moment a test
// chooses, then left alone.
class IdlePowerOffTest : public LauncherTest
{
protected:
    // The launcher started, and the application's home screen up.
    // `environment` ("NAME=value" each) passes on to the application.
    void startAtHome(const QByteArray& moreSettings = QByteArray(), const QStringList& environment = {})
    {
        ASSERT_NO_FATAL_FAILURE(startLauncher("[KOVA-III]\nRunMode=App\nAuto shutdown enable=On\nAuto shutdown time=1\n"
                                              "[Cell counting]\nAutofocused counting=Off\n" + moreSettings,
                                              QStringList{QStringLiteral("KOVA3_IDLE_REPORT_MS=250")} + environment));
        ASSERT_TRUE(keepAwakeUntil([this] {
            return !windows(QStringLiteral("KOVA3")).isEmpty() && windows(QStringLiteral("Dialog")).isEmpty();
        })) << output(*launcher).toStdString();
    }
    // The counting screen on its live view, from the home screen.
    void openCountingScreen()
    {
        ASSERT_TRUE(touch(kHomeCount));
        ASSERT_TRUE(keepAwakeUntil([this] { return !windows(QStringLiteral("Count")).isEmpty(); }))
            << output(*launcher).toStdString();
    }
    // Held awake until the application has logged `line`; then left alone,
    // it reaches the idle limit and powers off as the device does: exit code
    // 1 after the power-off command, no closure panel, the run mode kept.
    void expectIdlePowerOffAfter(const QByteArray& line)
    {
        ASSERT_TRUE(keepAwakeUntil([&] { return output(*launcher).contains(line); })) << output(*launcher).toStdString();
        ASSERT_TRUE(waitForOutput(*launcher, "RunMode_PowerOff", kLongTimeoutMs)) << output(*launcher).toStdString();
        const QByteArray log = output(*launcher);
        EXPECT_LT(log.indexOf(line), log.indexOf("do_auto_powerOff")) << "the idle limit came before the moment";
        EXPECT_TRUE(windowsOf(*launcher).isEmpty()) << "no closure panel";
        EXPECT_EQ(runMode(), "App");
        EXPECT_EQ(root.readFile(QStringLiteral("/run/kova-sim/systemctl.calls")), "systemctl poweroff\n");
    }
};

TEST_F(IdlePowerOffTest, OnTheLiveView)
{
    ASSERT_NO_FATAL_FAILURE(startAtHome());
    ASSERT_NO_FATAL_FAILURE(openCountingScreen());
    ASSERT_NO_FATAL_FAILURE(expectIdlePowerOffAfter("slotFirstFrameUpdated"));
}

// The limit reached while the count's automatic save writes or its box is
// still up: the result is whole and named before the power goes.
TEST_F(IdlePowerOffTest, DuringAnAutomaticSave)
{
    ASSERT_NO_FATAL_FAILURE(
        startAtHome("[Save Review]\nSave type=Auto\nBase name=idle\nSuffix type=Sequence\nSequence count=1\n"));
    ASSERT_NO_FATAL_FAILURE(openCountingScreen());
    ASSERT_TRUE(touch(kCountKey));
    ASSERT_NO_FATAL_FAILURE(expectIdlePowerOffAfter("SavePrintDlg::prepare_save"));
    const QString results = QStringLiteral("/KOVA/anonymous/TOTAL_CELL_COUNTING");
    EXPECT_EQ(QDir(root.path(results + "/idle_00001")).entryList(QDir::Files, QDir::Name),
              QStringList({"idle_00001.csv", "idle_00001.pdf", "idle_00001_RAW.tif", "idle_00001_TAG.tif"}));
    EXPECT_TRUE(root.readFile(QStringLiteral("/opt/KOVA3/log/PreviousCount_BF_TotalCellCounting.csv"))
                    .contains("anonymous,idle_00001,"));
}

// An aging run (service code on the date dialog, three counts) whose first
// automatic save is refused, the result folder being unusable: the run ends
// there, and the power-off comes with the save's box unanswered.
TEST_F(IdlePowerOffTest, DuringAnAgingRunWhoseSaveFails)
{
    root.writeFile(QStringLiteral("/KOVA/anonymous/TOTAL_CELL_COUNTING"), "not a folder");
    ASSERT_NO_FATAL_FAILURE(startAtHome("[Save Review]\nSave type=Auto\nBase name=aging\n"));
    ASSERT_TRUE(touchThenDialogs(kHomeSettingsButton, 1));
    ASSERT_NO_FATAL_FAILURE(openDateDialog());
    const int keypads = int(output(*launcher).count("NumberKeypadDlg::set_mode"));
    ASSERT_NO_FATAL_FAILURE(enterDate({QString::number(ServiceCode::kAging), "1", "2024", "8", "5"}));
    ASSERT_TRUE(waitForWindowCount(QStringLiteral("Dialog"), 3)) << "aging enabled";
    ASSERT_TRUE(touch(kMessageOnlyOk));
    ASSERT_TRUE(QTest::qWaitFor([&] { return output(*launcher).count("NumberKeypadDlg::set_mode") > keypads; },
                                kTimeoutMs))
        << "the number of counts asked";
    ASSERT_TRUE(waitForWindowCount(QStringLiteral("Dialog"), 3));
    ASSERT_TRUE(touch(keypadDigit(3)));
    ASSERT_TRUE(touchThenDialogs(kKeypadApply, 1));
    ASSERT_TRUE(touch(QPoint(40, 40)));  // the settings screen's Home
    ASSERT_TRUE(waitForNoWindow(QStringLiteral("Dialog")));
    ASSERT_NO_FATAL_FAILURE(openCountingScreen());
    ASSERT_TRUE(touch(kCountKey));
    ASSERT_NO_FATAL_FAILURE(expectIdlePowerOffAfter("refused with message"));
    EXPECT_EQ(output(*launcher).count("Finish Count ALL"), 1) << "the run ended with its save";
}

// The camera's driver stops answering under the live view, its capture
// thread hung in a dequeue (the simulated camera's hang fault): each road
// gives up on the camera after the stop bound (2 s here) and powers off as
// on any day, the settings written.
class StuckCameraPowerOffTest : public IdlePowerOffTest
{
protected:
    static constexpr int kStopBoundMs = 2000;

    void hangTheCameraOnTheLiveView()
    {
        ASSERT_NO_FATAL_FAILURE(
            startAtHome(QByteArray(), {QStringLiteral("KOVA3_STOP_BOUND_MS=%1").arg(kStopBoundMs)}));
        ASSERT_NO_FATAL_FAILURE(openCountingScreen());
        ASSERT_TRUE(keepAwakeUntil([this] { return output(*launcher).contains("slotFirstFrameUpdated"); }));
        root.writeFile(QStringLiteral("/run/kova-sim/camera-faults"), "hang=dequeue\n");
        ASSERT_TRUE(keepAwakeUntil([this] { return QFile::exists(root.path(QStringLiteral("/run/kova-sim/camera-hung"))); }))
            << "the capture thread hung";
    }
    void expectPowerOffPastTheCamera()
    {
        ASSERT_TRUE(waitForOutput(*launcher, "RunMode_PowerOff", kLongTimeoutMs)) << output(*launcher).toStdString();
        EXPECT_TRUE(output(*launcher).contains("the camera did not stop within"));
        EXPECT_TRUE(windowsOf(*launcher).isEmpty()) << "no closure panel";
        EXPECT_EQ(runMode(), "App");
        EXPECT_EQ(root.readFile(QStringLiteral("/run/kova-sim/systemctl.calls")), "systemctl poweroff\n");
        EXPECT_TRUE(QSettings(root.path(kSettings), QSettings::IniFormat).contains("KOVA-III/Slope")) << "settings written";
    }
};

TEST_F(StuckCameraPowerOffTest, TheIdleRoad)
{
    ASSERT_NO_FATAL_FAILURE(hangTheCameraOnTheLiveView());
    ASSERT_NO_FATAL_FAILURE(expectPowerOffPastTheCamera());
}

TEST_F(StuckCameraPowerOffTest, TheConfirmedRoad)
{
    ASSERT_NO_FATAL_FAILURE(hangTheCameraOnTheLiveView());
    ASSERT_EQ(::kill(pid_t(instrument->processId()), SIGUSR1), 0) << "the power switch";
    ASSERT_TRUE(keepAwakeUntil([this] { return output(*launcher).contains("on_BUTTON_POWER_clicked"); }));
    ASSERT_TRUE(waitForWindowCount(QStringLiteral("Dialog"), 1)) << "the question";
    ASSERT_TRUE(touch(kMessageOk));
    ASSERT_TRUE(waitForOutput(*launcher, "power-off confirmed")) << output(*launcher).toStdString();
    ASSERT_NO_FATAL_FAILURE(expectPowerOffPastTheCamera());
}

// The camera fails during a count (the simulated driver opens nothing and
// starts no stream once the live view runs): the count ends, its hold with
// it, and message 49 ("Camera is not detected", RESTART) comes up. Each
// road powers off as on any day with the box unanswered; RESTART restarts,
// unless the switch and OK come across the restart.
class CameraFailingCountTest : public IdlePowerOffTest
{
protected:
    void countOnAFailingCamera()
    {
        ASSERT_NO_FATAL_FAILURE(startAtHome());
        ASSERT_NO_FATAL_FAILURE(openCountingScreen());
        ASSERT_TRUE(keepAwakeUntil([this] { return output(*launcher).contains("slotFirstFrameUpdated"); }));
        root.writeFile(QStringLiteral("/run/kova-sim/camera-faults"), "open=fail\nstreamon=fail\n");
        ASSERT_TRUE(touch(kCountKey));
    }
    // Message 49 up, the count ended.
    void waitForMessage49()
    {
        ASSERT_TRUE(keepAwakeUntil([this] {
            return output(*launcher).contains(kMessage49) && windows(QStringLiteral("Dialog")).size() == 1;
        })) << output(*launcher).toStdString();
    }
    // The switch pressed, and its question's OK touched.
    void confirmTheSwitch()
    {
        ASSERT_EQ(::kill(pid_t(instrument->processId()), SIGUSR1), 0) << "the power switch";
        ASSERT_TRUE(keepAwakeUntil([&] { return output(*launcher).contains("on_BUTTON_POWER_clicked"); }))
            << output(*launcher).toStdString();
        ASSERT_TRUE(keepAwakeUntil([&] { return touch(kMessageOk) && output(*launcher).contains("power-off confirmed"); }))
            << output(*launcher).toStdString();
    }
    void expectPowerOff()
    {
        ASSERT_TRUE(waitForOutput(*launcher, "RunMode_PowerOff", kLongTimeoutMs)) << output(*launcher).toStdString();
        EXPECT_TRUE(windowsOf(*launcher).isEmpty()) << "no closure panel";
        EXPECT_EQ(runMode(), "App");
        EXPECT_EQ(root.readFile(QStringLiteral("/run/kova-sim/systemctl.calls")), "systemctl poweroff\n");
    }

    static constexpr char kMessage49[] = "type : 49";
};

TEST_F(CameraFailingCountTest, TheIdleRoadPowersOffOverMessage49)
{
    ASSERT_NO_FATAL_FAILURE(countOnAFailingCamera());
    ASSERT_NO_FATAL_FAILURE(expectIdlePowerOffAfter(kMessage49));
}

TEST_F(CameraFailingCountTest, TheConfirmedRoadPowersOffOverMessage49)
{
    ASSERT_NO_FATAL_FAILURE(countOnAFailingCamera());
    ASSERT_NO_FATAL_FAILURE(waitForMessage49());
    ASSERT_NO_FATAL_FAILURE(confirmTheSwitch());
    ASSERT_NO_FATAL_FAILURE(expectPowerOff());
}

TEST_F(CameraFailingCountTest, ThePowerSwitchAcrossTheRestartPowersOff)
{
    ASSERT_NO_FATAL_FAILURE(countOnAFailingCamera());
    ASSERT_NO_FATAL_FAILURE(waitForMessage49());
    ASSERT_TRUE(touch(kMessageOnlyOk)) << "RESTART";
    ASSERT_TRUE(keepAwakeUntil([&] { return output(*launcher).contains("PowerControl::restart"); }))
        << output(*launcher).toStdString();
    ASSERT_NO_FATAL_FAILURE(confirmTheSwitch());
    ASSERT_NO_FATAL_FAILURE(expectPowerOff());
    EXPECT_FALSE(output(*launcher).contains("RunMode_Restart"));
}

TEST_F(CameraFailingCountTest, RestartAloneRestarts)
{
    ASSERT_NO_FATAL_FAILURE(countOnAFailingCamera());
    ASSERT_NO_FATAL_FAILURE(waitForMessage49());
    ASSERT_TRUE(touch(kMessageOnlyOk)) << "RESTART";
    ASSERT_TRUE(waitForOutput(*launcher, "RunMode_Restart", kLongTimeoutMs)) << output(*launcher).toStdString();
    EXPECT_FALSE(output(*launcher).contains("RunMode_PowerOff"));
    EXPECT_EQ(root.readFile(QStringLiteral("/run/kova-sim/systemctl.calls")), "");
}

// A count on that camera, the switch and OK while the count's switch to full
// resolution waits for the driver: the count gives the camera up at once (no
// camera tried again), and every wait on the road's way takes from the one
// bound that began with OK. The power-off command comes within that bound
// and the few seconds of the road's own steps (its splash shows for one).
TEST_F(StuckCameraPowerOffTest, TheConfirmedRoadDuringACount)
{
    constexpr int kRoadStepsMs = 5000;
    ASSERT_NO_FATAL_FAILURE(hangTheCameraOnTheLiveView());
    ASSERT_TRUE(touch(kCountKey));
    ASSERT_TRUE(keepAwakeUntil([this] { return output(*launcher).contains("run_captureAndAnalysis"); }))
        << output(*launcher).toStdString();
    ASSERT_EQ(::kill(pid_t(instrument->processId()), SIGUSR1), 0) << "the power switch";
    ASSERT_TRUE(keepAwakeUntil([this] { return output(*launcher).contains("on_BUTTON_POWER_clicked"); }));
    ASSERT_TRUE(waitForWindowCount(QStringLiteral("Dialog"), 1)) << "the question";
    QElapsedTimer sinceOk;
    sinceOk.start();
    ASSERT_TRUE(touch(kMessageOk));
    const QString calls = root.path(QStringLiteral("/run/kova-sim/systemctl.calls"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(calls); }, kLongTimeoutMs)) << output(*launcher).toStdString();
    const qint64 toPowerOff = sinceOk.elapsed();
    ASSERT_NO_FATAL_FAILURE(expectPowerOffPastTheCamera());
    const QByteArray log = output(*launcher);
    const int confirmed = log.indexOf("power-off confirmed");
    ASSERT_GE(confirmed, 0) << log.toStdString();
    const QByteArray road = log.mid(confirmed);
    EXPECT_FALSE(road.contains("HomeDlg::openCamera")) << "the camera was tried again on the road";
    EXPECT_LE(road.count("did not stop within"), 1) << "a wait on the camera past the one the road found";
    EXPECT_LT(toPowerOff, kStopBoundMs + kRoadStepsMs) << log.toStdString();
}

// A count's automatic save on a medium that its images fill (a small file
// system over the result folder, listed as roomy): the report does not fit
// (ENOSPC), and its box, message 15, comes up. On either road the power-off
// comes without anyone answering it; the result folder keeps the images
// whole and unnamed, with no report and no part file.
class ReportlessSaveTest : public IdlePowerOffTest
{
protected:
    // Room for the two images (8.4 MiB each), not for the report after them.
    static constexpr long kMediumBytes = 19L << 20;

    // False here, where the test has run again in a process of its own with
    // the small medium (onSmallMedium); there true, the count under way.
    bool countOnAReportlessMedium()
    {
        const QString results = root.path(kResults);
        if (!onSmallMedium(results, kMediumBytes))
            return false;
        EXPECT_TRUE(listAsRoomy(root.root(), results));
        startAtHome("[Save Review]\nSave type=Auto\nBase name=full\nSuffix type=Sequence\nSequence count=1\n");
        if (!HasFatalFailure())
            openCountingScreen();
        const bool counting = !HasFatalFailure() && touch(kCountKey);
        EXPECT_TRUE(counting) << "home screen, counting screen, Count";
        return counting;
    }

    void expectTheResultAsLeft()
    {
        const QString result = root.path(kResults + "/full_00001");
        const QStringList files = QDir(result).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        EXPECT_EQ(files, QStringList({"full_00001.csv", "full_00001_RAW.tif", "full_00001_TAG.tif"}))
            << "the images and the table, no report, no part file";
        for (const char* image : {"/full_00001_RAW.tif", "/full_00001_TAG.tif"}) {
            const auto info = runHostTool(QStringLiteral("tiffinfo"), {result + image});
            EXPECT_TRUE(info.succeeded() && info.standardOutput.contains("Image Width: 2592 Image Length: 1944"))
                << "not whole: " << image;
        }
        const QByteArray master = root.readFile(QStringLiteral("/opt/KOVA3/log/PreviousCount_BF_TotalCellCounting.csv"));
        EXPECT_TRUE(master.contains("\nanonymous,")) << "the count's row";
        EXPECT_FALSE(master.contains(",full_00001,")) << "a result without its report is named";
    }

    const QString kResults = QStringLiteral("/KOVA/anonymous/TOTAL_CELL_COUNTING");
    static constexpr char kReportFailed[] = "not saved: No space left on device";
};

TEST_F(ReportlessSaveTest, TheIdleRoadDoesNotWaitForTheReportsBox)
{
    if (!countOnAReportlessMedium())
        return;
    ASSERT_NO_FATAL_FAILURE(expectIdlePowerOffAfter(kReportFailed));
    expectTheResultAsLeft();
}

TEST_F(ReportlessSaveTest, TheConfirmedRoadDoesNotWaitForTheReportsBox)
{
    if (!countOnAReportlessMedium())
        return;
    ASSERT_TRUE(keepAwakeUntil([&] { return output(*launcher).contains(kReportFailed); }))
        << output(*launcher).toStdString();
    ASSERT_EQ(::kill(pid_t(instrument->processId()), SIGUSR1), 0);
    ASSERT_TRUE(keepAwakeUntil([&] { return output(*launcher).contains("on_BUTTON_POWER_clicked"); }))
        << output(*launcher).toStdString();
    ASSERT_TRUE(keepAwakeUntil([&] { return touch(kMessageOk) && output(*launcher).contains("power-off confirmed"); }))
        << output(*launcher).toStdString();
    ASSERT_TRUE(waitForOutput(*launcher, "RunMode_PowerOff", kLongTimeoutMs)) << output(*launcher).toStdString();
    EXPECT_TRUE(windowsOf(*launcher).isEmpty()) << "no closure panel";
    EXPECT_EQ(runMode(), "App");
    EXPECT_EQ(root.readFile(QStringLiteral("/run/kova-sim/systemctl.calls")), "systemctl poweroff\n");
    expectTheResultAsLeft();
}

}  // namespace
