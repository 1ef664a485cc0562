// power_work_probe: a power road taken inside work that runs on the GUI
// thread, in a process of its own (the road ends it), under the instrument
// root of KOVA3_ROOT whose microcontroller the caller simulates.
//
//   power_work_probe KIND AT_MS ROAD
//
// The home screen starts on the root's microcontroller; the screen of KIND
// is entered and its work pressed as a user does. The first turn of the
// event loop AT_MS or more after the press that comes while the work still
// runs takes ROAD: "switch" (the microcontroller's power switch, its
// question answered OK at the next turn) or "idle" (the idle limit's minute
// reports); "none" takes no road and reports how long the work ran. The
// road's own splash ends the process: exit code 1, nothing else.
//
// Lines on standard output: "work pressed", "road inside N ms" (or "road
// after N ms" when the work ended first), "work ended N ms"; and, as
// exit() ends the process, "exited, the stage kept at P".
#include "Controller/Controller.h"
#include "Controller/StageArbiter.h"
#include "Count/CountDlg.h"
#include "HomeDlg/HomeDlg.h"
#include "HomeDlg/PowerControl.h"
#include "KovaCore/KovaCoreApp.h"
#include "Network/NetworkManager.h"
#include "ProbeHome.h"
#include "Settings/CalibrateAutofocusDlg.h"
#include "Settings/CalibrateBackgroundDlg.h"
#include "Settings/SetupDlg.h"
#include "Settings/UpdateCalibrationFrame.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

constexpr int kPollMs = 1;
constexpr int kOffCentre = 8000;  // steps

void say(const char* format, long long value = 0)
{
    std::printf(format, value);
    std::printf("\n");
    std::fflush(stdout);
}

// At exit() (never reached after _exit, which ends a process whose threads did not all end).
void sayExited()
{
    say("exited, the stage kept at %lld", theApp.m_nZstageCurrentPos);
}

template <class T = QPushButton>
T* childOf(QWidget* widget, const char* name)
{
    return widget ? widget->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

CountDlg* countScreen()
{
    return theApp.m_pCountDlg;
}

bool countScreenReady()
{
    CountDlg* count = countScreen();
    QPushButton* button = childOf(count, "BUTTON_COUNT");
    const StageArbiter* arbiter = StageArbiter::of(Controller::instance);
    return count && count->isVisible() && count->isLiveViewStreaming() && button && button->isEnabled()
        && !theApp.m_bBusy && arbiter && !arbiter->isHeld() && Controller::instance->movesUnderWay() == 0;
}

bool stageBusy()
{
    const StageArbiter* arbiter = StageArbiter::of(Controller::instance);
    return (arbiter && arbiter->isHeld()) || (Controller::instance && Controller::instance->movesUnderWay() > 0);
}

// The modal dialog of a type on top, if any.
template <class Dialog>
Dialog* modal()
{
    return qobject_cast<Dialog*>(QApplication::activeModalWidget());
}

// A kind of work: how its screen is reached, how it is pressed, whether it runs.
struct Kind
{
    const char* name;
    // Reaches the work's screen; `ready` tells when the press may come.
    std::function<void(HomeDlg&)> enter;
    std::function<bool()> ready;
    std::function<void(HomeDlg&)> press;
    std::function<bool()> running;
};

// The settings screen's Update & Calibration page with its Calibration tab.
void enterCalibrationPage(HomeDlg& home, bool openTab)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, openTab] {
        SetupDlg* setup = modal<SetupDlg>();
        if (!setup)
            return;
        poll->stop();
        poll->deleteLater();
        childOf(setup, "BUTTON_UPDATE_CALIBRATION")->click();
        if (openTab)
            childOf(setup, "BUTTON_CALIBRATION")->click();
    });
    poll->start(kPollMs);
    QTimer::singleShot(0, &home, [&home] { home.on_BUTTON_SETUP_pressed(); });
}

bool calibrationTabShown()
{
    SetupDlg* setup = modal<SetupDlg>();
    QPushButton* tab = childOf(setup, "BUTTON_CALIBRATION");
    return tab && tab->isChecked() && !stageBusy();
}

bool g_startPressed = false;  // a calibration's START

// A calibration dialog opened from the page, its START pressed once it is up.
template <class Dialog>
void pressCalibration(const char* button)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll] {
        Dialog* dialog = modal<Dialog>();
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        g_startPressed = true;
        childOf(dialog, "BUTTON_START")->click();
    });
    poll->start(kPollMs);
    childOf(modal<SetupDlg>(), button)->click();
}

// The stage moved off the focus centre, so that the page's centring moves it.
void moveOffCentre()
{
    StageArbiter::moveTo(Controller::instance, "the probe", theApp.m_nZstageCenterPos + kOffCentre);
}

void enterCountScreen(HomeDlg& home)
{
    QTimer::singleShot(0, &home, [&home] { home.on_BUTTON_COUNT_pressed(); });
}

void pressOnCountScreen(const char* button)
{
    childOf(countScreen(), button)->click();
}

bool countScreenBusy()
{
    CountDlg* count = countScreen();
    return !count || !count->isEnabled() || theApp.m_bBusy || theApp.m_bAutofocusing
        || count->state() == CountDlg::StateCounting || stageBusy();
}

int g_stepsLeft = 0;  // the focus steps still to press

const Kind kKinds[] = {
    {"Autofocus", enterCountScreen, countScreenReady, [](HomeDlg&) { pressOnCountScreen("BUTTON_AUTO_FOCUS"); },
     countScreenBusy},
    {"FindCells", enterCountScreen, countScreenReady, [](HomeDlg&) { pressOnCountScreen("BUTTON_FIND_CELLS"); },
     countScreenBusy},
    {"FocusSteps", enterCountScreen, countScreenReady,
     [](HomeDlg&) {
         // Up, and down again once the step has moved, three times.
         g_stepsLeft = 6;
         auto* steps = new QTimer;
         QObject::connect(steps, &QTimer::timeout, [steps] {
             if (stageBusy())
                 return;
             if (g_stepsLeft == 0 || !countScreen()) {
                 steps->stop();
                 steps->deleteLater();
                 return;
             }
             pressOnCountScreen(g_stepsLeft-- % 2 == 0 ? "BUTTON_AUTO_FOCUS_PLUS" : "BUTTON_AUTO_FOCUS_MINUS");
         });
         steps->start(kPollMs);
     },
     [] { return g_stepsLeft > 0 || stageBusy(); }},
    {"Count", enterCountScreen, countScreenReady,
     [](HomeDlg&) {
         theApp.m_bAutofocusedCounting = false;
         pressOnCountScreen("BUTTON_COUNT");
     },
     countScreenBusy},
    {"SavedCount", enterCountScreen, countScreenReady,
     [](HomeDlg&) {
         theApp.m_bAutofocusedCounting = false;
         theApp.m_SaveReview.m_bAutoSave = true;
         pressOnCountScreen("BUTTON_COUNT");
     },
     countScreenBusy},
    {"AutofocusedCount", enterCountScreen, countScreenReady,
     [](HomeDlg&) {
         theApp.m_bAutofocusedCounting = true;
         pressOnCountScreen("BUTTON_COUNT");
     },
     countScreenBusy},
    {"CountScreenEntry", [](HomeDlg&) {}, [] { return !stageBusy(); }, enterCountScreen,
     [] { return !countScreenReady(); }},
    {"CalibrationPageCentring",
     [](HomeDlg& home) {
         moveOffCentre();
         enterCalibrationPage(home, false);
     },
     [] { return modal<SetupDlg>() && childOf(modal<SetupDlg>(), "BUTTON_CALIBRATION")->isVisible() && !stageBusy(); },
     [](HomeDlg&) { childOf(modal<SetupDlg>(), "BUTTON_CALIBRATION")->click(); }, stageBusy},
    {"FocusCalibration", [](HomeDlg& home) { enterCalibrationPage(home, true); }, calibrationTabShown,
     [](HomeDlg&) { pressCalibration<CalibrateAutofocusDlg>("BUTTON_CALIBRATE_AUTOFOCUS"); },
     [] {
         auto* dialog = modal<CalibrateAutofocusDlg>();
         return g_startPressed
             && ((dialog && dialog->messageType() == CalibrateAutofocusDlg::MESSAGE_PROCESSING) || stageBusy());
     }},
    {"IlluminationCalibration", [](HomeDlg& home) { enterCalibrationPage(home, true); }, calibrationTabShown,
     [](HomeDlg&) { pressCalibration<CalibrateBackgroundDlg>("BUTTON_CALIBRATE_BACKGROUND"); },
     [] {
         // Its buttons hidden while a step runs.
         auto* dialog = modal<CalibrateBackgroundDlg>();
         return g_startPressed
             && ((dialog && !childOf(dialog, "BUTTON_START")->isVisible()
                  && !childOf(dialog, "BUTTON_EXIT")->isVisible())
                 || stageBusy());
     }},
};

const Kind* kindNamed(const QString& name)
{
    for (const Kind& kind : kKinds)
        if (name == QLatin1String(kind.name))
            return &kind;
    return nullptr;
}

// Waits for the kind's screen, presses its work, and takes the road at the
// first turn at or after `atMs` (a negative one: none).
void run(HomeDlg& home, const Kind& kind, int atMs, bool idle)
{
    kind.enter(home);
    auto* clock = new QElapsedTimer;
    auto* poll = new QTimer;
    enum class Phase { Entering, Running, Done };
    auto phase = std::make_shared<Phase>(Phase::Entering);
    auto seenRunning = std::make_shared<bool>(false);
    auto ended = std::make_shared<bool>(false);
    QObject::connect(poll, &QTimer::timeout, [&home, &kind, atMs, idle, poll, clock, phase, seenRunning, ended] {
        switch (*phase) {
        case Phase::Entering:
            if (!kind.ready())
                return;
            *phase = Phase::Running;
            say("work pressed");
            clock->start();
            // From the event loop: the poll, a timer, is not run again while its own call runs.
            QTimer::singleShot(0, &home, [&home, &kind] { kind.press(home); });
            return;
        case Phase::Running: {
            const bool running = kind.running();
            *seenRunning = *seenRunning || running;
            if (atMs >= 0 && *seenRunning && clock->elapsed() >= atMs) {
                say(running ? "road inside %lld ms" : "road after %lld ms", clock->elapsed());
                *phase = Phase::Done;
                poll->stop();
                takePowerRoad(home, idle);
                return;
            }
            if (!running && *seenRunning && !*ended) {
                *ended = true;
                say("work ended %lld ms", clock->elapsed());
                if (atMs < 0) {
                    // Ended the way the program ends once the work is over.
                    *phase = Phase::Done;
                    poll->stop();
                    takePowerRoad(home, true);
                }
            }
            return;
        }
        case Phase::Done:
            return;
        }
    });
    poll->start(kPollMs);
}

}  // namespace

int main(int argc, char** argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("kova.debug=false"));
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const Kind* kind = args.size() == 3 ? kindNamed(args[0]) : nullptr;
    const QString road = args.value(2);
    if (!kind || (road != QLatin1String("switch") && road != QLatin1String("idle") && road != QLatin1String("none"))) {
        std::fprintf(stderr, "usage: power_work_probe KIND AT_MS switch|idle|none\n");
        return 3;
    }
    std::atexit(&sayExited);
    theApp.m_pNetworkManager = new NetworkManager;  // as the program's start-up makes it
    HomeDlg::seams().cameraRetryPauseMs = 0;
    // A power-off waits for the illumination calibration's step: its settling kept short, so is the run.
    CalibrateBackgroundDlg::seams().settleMs = 0;
    HomeDlg home;  // the chain runs on the root's microcontroller
    if (!showStartedHome(home))
        return 3;
    const int atMs = road == QLatin1String("none") ? -1 : args[1].toInt();
    run(home, *kind, atMs, road == QLatin1String("idle"));
    QApplication::exec();
    return 0;
}
