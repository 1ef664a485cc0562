#include "FullDisk.h"
#include "HostTool.h"
#include "InstrumentAppTest.h"
#include "Settings/ServiceCodes.h"
#include "UpdatePackage.h"
#include "UsbSticks.h"

#include "dialog.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QTest>

#include <signal.h>

namespace {

const QString kSettings = QStringLiteral("/opt/KOVA3/conf/KOVA3.ini");
const QString kSerial = QStringLiteral("KO3-21-00042");
const QColor kFrontPanel(85, 130, 255);
const QColor kServicePanel(0, 0, 0);  // behind the information, where the front panel is blue

// The keys of the launcher's on-screen keyboard on the screen: the keyboard
// lies at y 199 of the login dialog, its keys 71 × 57 on a 77-pixel grid.
QPoint keyOnScreen(QChar key)
{
    const char* const rows[] = {"1234567890", "QWERTYUIOP", "ASDFGHJKL", "-ZXCVBNM"};
    const int rowY[] = {1, 63, 126, 189};
    for (int row = 0; row < 4; ++row) {
        const int column = QString::fromLatin1(rows[row]).indexOf(key);
        if (column >= 0)
            return {18 + 77 * column + 35, 199 + rowY[row] + 28};
    }
    return {};
}
const QPoint kEnterKey(634 + 74, 199 + 190 + 28);
const QPoint kPasswordField(400, 284);
const QPoint kOk(417, 395);
const QPoint kBack(40, 40);
const QPoint kAdmin(707, 429);

// The instrument as it starts on the device: the real KOVA3.app installed in
// the root's /opt/KOVA3/bin, then KovaLoader on the screen.
class LauncherTest : public InstrumentAppTest
{
protected:
    // `environment` ("NAME=value" each) passes on to the application.
    void startLauncher(const QByteArray& settings, const QStringList& environment = {})
    {
        instrument = startInstrument();
        ASSERT_TRUE(instrument);
        ASSERT_TRUE(installProgram(QStringLiteral(KOVA3_APP), QStringLiteral("/opt/KOVA3/bin/KOVA3.app")));
        root.writeFile(kSettings, settings);
        ASSERT_NO_FATAL_FAILURE(bootLauncher(environment));
    }
    // The launcher as the instrument's start-up runs it.
    void bootLauncher(const QStringList& environment = {})
    {
        launcher = startProgram(QStringLiteral(KOVA_LOADER), {},
                                QStringList{QStringLiteral("QT_LOGGING_RULES=kova.debug=true")} + environment);
        ASSERT_TRUE(launcher);
    }

    QString runMode() const
    {
        return QSettings(root.path(kSettings), QSettings::IniFormat).value("KOVA-III/RunMode").toString();
    }

    // The screen as it stands; kept beside the test when a check on it fails.
    QImage screen()
    {
        const QString file = root.path(QStringLiteral("/screen.png"));
        EXPECT_TRUE(screenshot(file));
        return QImage(file);
    }
    bool waitForColour(const QPoint& point, const QColor& colour, const char* what)
    {
        QImage image;
        if (QTest::qWaitFor([&] { return (image = screen()).pixelColor(point) == colour; }, kTimeoutMs))
            return true;
        const QString kept = QStringLiteral("LauncherTest-%1.png").arg(QString::fromLatin1(what));
        image.save(kept);
        ADD_FAILURE() << what << ": " << image.pixelColor(point).name().toStdString() << " at (" << point.x() << ", "
                      << point.y() << "), screen kept in " << QDir::current().filePath(kept).toStdString();
        return false;
    }
    // Pixels of the error colour in a region of the screen.
    int errorPixels(const QRect& region)
    {
        const QImage image = screen();
        int count = 0;
        for (int y = region.top(); y <= region.bottom(); ++y) {
            for (int x = region.left(); x <= region.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += c.red() > 200 && c.green() < 120 && c.blue() > 100 && c.blue() < 200 ? 1 : 0;
            }
        }
        return count;
    }

    bool loginShown()
    {
        return QTest::qWaitFor([&] { return windowsOf(*launcher).size() == 2; }, kTimeoutMs);
    }
    // Touches the password field, then the serial's keys and Enter.
    void typeOnTheKeyboard(const QString& text)
    {
        ASSERT_TRUE(touch(kPasswordField));
        for (const QChar c : text)
            ASSERT_TRUE(touch(keyOnScreen(c))) << QString(c).toStdString();
        ASSERT_TRUE(touch(kEnterKey));
    }

    QProcess* launcher = nullptr;
    QProcess* instrument = nullptr;  // kova-instrument: SIGUSR1 is its power switch
};

// RunMode "App": the launcher starts the application and stays unmapped. A
// power-off through the home screen (exit code 1) keeps the run mode "App",
// so the next boot's launcher starts the application at once and never shows
// its front panel ("Unexpected software closure"). While the system goes
// down the first launcher stays unmapped too.
TEST_F(LauncherTest, APowerOffThroughTheHomeScreenBootsIntoTheApplication)
{
    ASSERT_NO_FATAL_FAILURE(startLauncher("[KOVA-III]\nRunMode=App\n"));
    ASSERT_TRUE(waitForWindow(QStringLiteral("KOVA3"))) << output(*launcher).toStdString();
    ASSERT_TRUE(waitForNoWindow(QStringLiteral("Dialog"))) << "the splash is gone, the launcher unmapped";
    EXPECT_TRUE(windowsOf(*launcher).isEmpty());
    EXPECT_EQ(runMode(), "App");

    ASSERT_TRUE(touchThenDialogs(kHomePowerButton, 1)) << "the question";
    ASSERT_TRUE(touch(kMessageOk));

    ASSERT_TRUE(waitForOutput(*launcher, "RunMode_PowerOff")) << "the application ended with 1";
    EXPECT_TRUE(windowsOf(*launcher).isEmpty()) << "no unexpected-closure panel";
    EXPECT_EQ(runMode(), "App");
    EXPECT_EQ(root.readFile(QStringLiteral("/run/kova-sim/systemctl.calls")), "systemctl poweroff\n");

    // The next boot.
    terminate(*launcher);
    ASSERT_TRUE(waitForNoWindow(QStringLiteral("Dialog")));
    ASSERT_NO_FATAL_FAILURE(bootLauncher());
    ASSERT_TRUE(waitForWindow(QStringLiteral("KOVA3"))) << output(*launcher).toStdString();
    ASSERT_TRUE(waitForNoWindow(QStringLiteral("Dialog"))) << "the splash is gone, no front panel";
    EXPECT_TRUE(windowsOf(*launcher).isEmpty());
    EXPECT_EQ(runMode(), "App");
}

// A software update's RESTART ends the application with 2: the launcher
// starts it again with its own window kept hidden, so no "Unexpected software
// closure" panel shows at any moment, nor stays behind the application.
TEST_F(LauncherTest, AnUpdatesRestartStartsTheApplicationAgainWithoutThePanel)
{
    ASSERT_NO_FATAL_FAILURE(startLauncher("[KOVA-III]\nRunMode=App\n"));
    const kovasim::UsbSticks sticks(root.root());
    ASSERT_TRUE(UpdatePackage("1.0.3", "exit 0\n").write(sticks.stickFolder("update") + "/KOVA3_1_0_3.ko3"));
    ASSERT_FALSE(sticks.insert("update").isEmpty());
    ASSERT_TRUE(waitForWindow(QStringLiteral("KOVA3"))) << output(*launcher).toStdString();
    ASSERT_TRUE(waitForNoWindow(QStringLiteral("Dialog")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.readFile(QStringLiteral("/etc/mtab")).contains(" /mnt "); },
                                kTimeoutMs));
    ASSERT_TRUE(softwareUpdateFromHome(*launcher, 6)) << output(*launcher).toStdString();

    // Watched from RESTART until the second application's home screen is up
    // (its splash gone; the launcher's window has the splash's title too).
    bool panelShown = false;
    const auto homeScreenAgain = [&] {
        const QStringList panel = windowsOf(*launcher);
        panelShown = panelShown || !panel.isEmpty();
        QStringList splash = windows(QStringLiteral("Dialog"));
        for (const QString& window : panel)
            splash.removeAll(window);
        return output(*launcher).count("applications.size()") == 2 && !windows(QStringLiteral("KOVA3")).isEmpty()
               && splash.isEmpty();
    };
    ASSERT_TRUE(touch(kMessageOnlyOk)) << "RESTART";
    ASSERT_TRUE(QTest::qWaitFor(homeScreenAgain, 2 * kTimeoutMs)) << output(*launcher).toStdString();
    EXPECT_TRUE(output(*launcher).contains("RunMode_Restart"));
    EXPECT_FALSE(panelShown);
    EXPECT_TRUE(windowsOf(*launcher).isEmpty());
    EXPECT_EQ(runMode(), "App");
}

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
    void hangTheCameraOnTheLiveView()
    {
        ASSERT_NO_FATAL_FAILURE(startAtHome(QByteArray(), {QStringLiteral("KOVA3_STOP_BOUND_MS=2000")}));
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

// Admin on the front panel: the serial number typed on the on-screen keys is
// the password; a wrong one is refused and the front panel stays.
TEST_F(LauncherTest, AdminWithTheSerialNumberReachesTheServicePanel)
{
    ASSERT_NO_FATAL_FAILURE(startLauncher("[KOVA-III]\nRunMode=QC\nSerial=" + kSerial.toLatin1() + "\n"));
    ASSERT_TRUE(waitForWindowOf(*launcher)) << output(*launcher).toStdString();
    ASSERT_TRUE(waitForColour(QPoint(400, 200), kFrontPanel, "front-panel"));

    ASSERT_TRUE(touch(kAdmin));
    ASSERT_TRUE(loginShown());
    ASSERT_NO_FATAL_FAILURE(typeOnTheKeyboard(QStringLiteral("KO3-21-00043")));
    ASSERT_TRUE(touch(kOk));
    EXPECT_TRUE(QTest::qWaitFor([&] { return errorPixels(QRect(240, 314, 221, 31)) > 50; }, kTimeoutMs))
        << "Incorrect password!";
    ASSERT_TRUE(touch(kBack));
    EXPECT_TRUE(QTest::qWaitFor([&] { return windowsOf(*launcher).size() == 1; }, kTimeoutMs));
    EXPECT_TRUE(waitForColour(QPoint(400, 200), kFrontPanel, "front-panel-after-a-wrong-serial"));

    ASSERT_TRUE(touch(kAdmin));
    ASSERT_TRUE(loginShown());
    ASSERT_NO_FATAL_FAILURE(typeOnTheKeyboard(kSerial));
    ASSERT_TRUE(touch(kOk));
    EXPECT_TRUE(waitForColour(QPoint(400, 200), kServicePanel, "service-panel"));
    EXPECT_EQ(windowsOf(*launcher).size(), 1);

    // DEVELOPER MODE ends the launcher with 0.
    ASSERT_TRUE(touch(QPoint(110, 430)));
    ASSERT_TRUE(launcher->waitForFinished(kTimeoutMs));
    EXPECT_EQ(launcher->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher->exitCode(), 0);
}

// Refresh on the service panel: the virtual instrument's eth0 (cable in) is
// put on DHCP and its address shown with a green lamp.
TEST_F(LauncherTest, RefreshShowsTheWiredAddress)
{
    ASSERT_NO_FATAL_FAILURE(startLauncher("[KOVA-III]\nRunMode=QC\nZig mode=On\n"));
    ASSERT_TRUE(waitForWindowOf(*launcher)) << output(*launcher).toStdString();
    ASSERT_TRUE(waitForColour(QPoint(400, 200), kServicePanel, "service-panel"));

    ASSERT_TRUE(touch(QPoint(230 + 145 + 50, 10 + 11 + 20)));  // Refresh
    EXPECT_TRUE(waitForColour(QPoint(230 + 250 + 16, 10 + 15 + 16), QColor(0, 255, 0), "network-lamp"));
    EXPECT_EQ(root.readFile(QStringLiteral("/etc/network/interfaces.d/eth0")),
              "iface eth0 inet dhcp\n  pre-up /opt/KOVA3/bin/check-link.sh eth0\n");
    EXPECT_FALSE(platform::netInterfaceFromName(QStringLiteral("eth0")).ipv4Entries().isEmpty());
}

// The application's build metadata as the launcher reads it, with the real
// readelf on the real program.
TEST(LauncherBuildDate, TheApplicationCarriesItsBuildTime)
{
    TempRoot root;
    root.copyFile(QStringLiteral(KOVA3_APP), QStringLiteral("/opt/KOVA3/bin/KOVA3.app"));
    const QDateTime built = QDateTime::fromString(LoaderDlg::getBuildDate(), QStringLiteral("yyyy-MM-dd hh:mm"));
    ASSERT_TRUE(built.isValid()) << LoaderDlg::getBuildDate().toStdString();
    EXPECT_LE(built, QDateTime::currentDateTime());
    EXPECT_GE(built, QFileInfo(QStringLiteral(KOVA3_APP)).lastModified().addSecs(-24 * 3600));
}

}  // namespace
