// Takes one road out of the program with the real power roads, the real
// splash and an event loop that ends as KOVA3.app's main does (returning 4):
//   power_roads_probe confirm   the power button, answered OK
//   power_roads_probe idle      the idle power-off
//   power_roads_probe launcher  leaving for the launcher, with a USB monitor
// With "stick" after confirm or idle, the root's stick is mounted by a USB
// monitor and the camera runs; with "held", an export holds the road besides
// and ends only three stop bounds after it. As the power-off splash shows:
// "power-off splash N ms after the road, camera closed" (or "stranded": its
// close gave up; "running": left as it was), then ", work left running" or
// ", no work left running", and ", stick monitor kept" or "deleted".
#include "HoldCheckFailure.h"
#include "Camera/OV5642Camera.h"
#include "MediaMonitor/MediaMonitor.h"
#include "HomeDlg/PowerControl.h"
#include "InitDlg/InitDlg.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"
#include "KovaCore/ProgramEnd.h"
#include "OnShow.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

constexpr int kLoopEnded = 4;
constexpr int kUsage = 64;
constexpr int kNoCamera = 65;

const char* cameraState()
{
    if (OV5642Camera::anyStranded())
        return "stranded";
    return theApp.m_pCamera && theApp.m_pCamera->isRunning() ? "running" : "closed";
}

bool powerOffSplashShown()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* splash = qobject_cast<InitDlg*>(widget))
            if (splash->isVisible() && splash->state() == PowerOffState)
                return true;
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("kova.debug=false"));
    QApplication app(argc, argv);
    kova::test::endProbeOnBoxUnderHold();
    const QString road = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QString devices = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const bool held = devices == QLatin1String("held");
    const bool stick = held || devices == QLatin1String("stick");

    QDialog home;
    home.resize(800, 480);
    QPushButton powerButton(&home);
    powerButton.setCheckable(true);
    QLabel overlay(&home);
    overlay.hide();

    PowerControl::Home hooks;
    hooks.dialog = &home;
    hooks.powerButton = &powerButton;
    hooks.backLabel = &overlay;
    hooks.iniPath = QString::fromLatin1(kova::kMainIni);
    hooks.setButtonsEnabled = [&](bool enable) {
        powerButton.setEnabled(enable);
        overlay.setVisible(!enable);
    };
    PowerControl power(hooks);
    home.show();

    QElapsedTimer sinceTheRoad;
    // Says when the power-off splash shows, and how the camera stands then.
    const OnShow<InitDlg> splash([&sinceTheRoad, said = false]() mutable {
        if (said || !powerOffSplashShown())
            return;
        said = true;
        std::printf("power-off splash %lld ms after the road, camera %s, %s, stick monitor %s\n",
                    sinceTheRoad.elapsed(), cameraState(),
                    ProgramEnd::isAnyLeftRunning() ? "work left running" : "no work left running",
                    theApp.m_pMediaMonitor ? "kept" : "deleted");
        std::fflush(stdout);
    });
    std::unique_ptr<PowerHold> exportHold;
    if (stick) {
        theApp.m_pMediaMonitor = new MediaMonitor;
        theApp.m_pCamera = new OV5642Camera;
        if (!theApp.m_pCamera->open(1, std::string(), false))
            return kNoCamera;
    }
    if (held) {
        exportHold = std::make_unique<PowerHold>(PowerControl::Work::Export);
        QTimer::singleShot(3 * ProgramEnd::stopBoundMs(), [&exportHold] { exportHold.reset(); });
    }

    if (road == QLatin1String("confirm")) {
        QTimer::singleShot(0, [&power, &sinceTheRoad] {
            QTimer::singleShot(0, [&power, &sinceTheRoad] {
                sinceTheRoad.start();
                power.confirmationBox().findChild<QPushButton*>(QStringLiteral("BUTTON_OK"))->click();
            });
            power.on_BUTTON_POWER_clicked(false);
        });
    } else if (road == QLatin1String("idle")) {
        theApp.m_bAutoShutdown = true;
        theApp.m_nAutoShutdownTime = 0;
        QTimer::singleShot(0, [&power, &sinceTheRoad] {
            sinceTheRoad.start();
            power.on_POWER_OFF_TIMER(false);
            power.on_POWER_OFF_TIMER(false);
        });
    } else if (road == QLatin1String("launcher") && !stick) {
        theApp.m_pMediaMonitor = new MediaMonitor;
        QTimer::singleShot(0, [&power] { power.slotProgramExit(true); });
    } else {
        return kUsage;
    }
    QApplication::exec();
    return kLoopEnded;
}
