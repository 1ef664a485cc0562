#include "LauncherFixture.h"
#include "UpdatePackage.h"
#include "UsbSticks.h"

#include "dialog.h"

#include <QDateTime>
#include <QFileInfo>

namespace {

const QString kSerial = QStringLiteral("KO3-21-00042");
const QColor kFrontPanel(85, 130, 255);
const QColor kServicePanel(0, 0, 0);  // behind the information, where the front panel is blue

const QPoint kOk(417, 395);
const QPoint kBack(40, 40);
const QPoint kAdmin(707, 429);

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
    ASSERT_TRUE(QTest::qWaitFor(homeScreenAgain, kLongTimeoutMs)) << output(*launcher).toStdString();
    EXPECT_TRUE(output(*launcher).contains("RunMode_Restart"));
    EXPECT_FALSE(panelShown);
    EXPECT_TRUE(windowsOf(*launcher).isEmpty());
    EXPECT_EQ(runMode(), "App");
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
