// power_work_probe: a power road taken inside work that runs on the GUI
// thread, in a process of its own (the road ends it), under the instrument
// root of KOVA3_ROOT whose microcontroller the caller simulates.
//
//   power_work_probe KIND MOMENT ROAD [FRAMES]
//
// The home screen starts on the root's microcontroller; the screen of KIND
// is entered and its work pressed as a user does. ROAD is taken at MOMENT,
// an event of the work itself, never a time, so the work reaches it however
// fast or slow the machine runs:
//   press         the first turn of the event loop after the press at which
//                 the work runs
//   move:N        the N-th stage move (MVN, MVP, ABS) sent from the press on
//   frame:VERB:N  the N-th command frame of VERB sent from the press on
//   counting[:N]  the counting worker asked to count (the N-th time: a count
//                 tries again when it got no frame)
//   row           the count's row added to the previous counts
//   reading:N     the N-th reading of the illumination calibration's camera
//   box           the first message box shown (a count voided, a save failed,
//                 the camera not detected)
//   restart       the restart splash shown, after message 49's RESTART
// An event's road is taken at the next turn of whatever event loop runs (a
// call queued as the event comes): what ends the work waiting then (a
// move's answer, the live view's first frame, the worker's result, the
// result screen's turn) is queued behind it. ROAD is "switch" (the
// microcontroller's power switch, its question answered OK at the next turn)
// or "idle" (the idle limit's minute reports); "none" takes no road, says
// each event as it comes ("moment move 3 at N ms") and how long the work ran.
// FRAMES spoils the camera's frames as the work is pressed (an autofocused
// count's at its first stage move, past its green reference): "short"
// (buffers claiming 100 bytes) or "corrupt" (pink frames), so the work's
// waits for a frame meet them.
// The stop bound the caller sets (KOVA3_STOP_BOUND_MS) holds from the press
// on; the start-up and the screen's entry keep the program's own: there a
// live view's restart closes the camera, which waits for the frame the
// simulated camera is rendering, seconds on a loaded machine.
// A box to answer before the press (the camera not detected) ends the
// probe at once with exit code 5: "box before the press, message: ...".
// The road's own splash ends the process: exit code 1, nothing else. Work
// that ends before its moment came (or shows a box with an answer to give,
// about how it went, but message 49 before a restart moment) never reaches it: the probe says so ("work ended
// before move:6") and ends at once with exit code 4. The
// counting screen's waits for frames and for an exposure are those of a
// loaded machine, so that the work runs on to its moments there too.
//
// Lines on standard output: "work pressed", "road inside N ms" (or "road
// after N ms" when the work had ended), "work ended N ms", "question
// answered N ms after the road" (the switch's: the turn of the event loop
// that answers it), "power-off splash N ms after the road"; and, as exit() ends the process, "exited, the stage
// kept at P".
#include "HoldCheckFailure.h"
#include "Calibration/CalibrationCamera.h"
#include "Camera/CameraOwner.h"
#include "Camera/OV5642Camera.h"
#include "Controller/Controller.h"
#include "Controller/StageArbiter.h"
#include "Count/CountDlg.h"
#include "DoCellCounting/DoCellCounting.h"
#include "HomeDlg/HomeDlg.h"
#include "HomeDlg/PowerControl.h"
#include "InitDlg/InitDlg.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/ProgramEnd.h"
#include "LoadedMachine.h"
#include "Message/MessageDlg.h"
#include "Message/MessageExDlg.h"
#include "Network/NetworkManager.h"
#include "ProbeHome.h"
#include "Settings/CalibrateAutofocusDlg.h"
#include "Settings/CalibrateBackgroundDlg.h"
#include "Settings/CalibrationSupport.h"
#include "Settings/SetupDlg.h"
#include "Settings/UpdateCalibrationFrame.h"
#include "CameraFaults.h"
#include "platform/SimulatedVideo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QEvent>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace {

constexpr int kPollMs = 1;
constexpr int kEndedBeforeTheMoment = 4;  // exit code
constexpr int kBoxBeforeThePress = 5;     // exit code
constexpr int kOffCentre = 8000;  // steps

void say(const char* format, long long value = 0)
{
    std::printf(format, value);
    std::printf("\n");
    std::fflush(stdout);
}

// The caller's stop bound, held back until the press (holdBackTheStopBound).
QByteArray g_workStopBound;

// Puts the program's own bound in place of the caller's stop bound until
// applyTheStopBound(); the variable stays set, so that a thread reading the
// environment meanwhile never meets it rebuilt. Before any thread runs.
void holdBackTheStopBound()
{
    g_workStopBound = qgetenv(ProgramEnd::kStopBoundVariable);
    if (!g_workStopBound.isEmpty())
        qputenv(ProgramEnd::kStopBoundVariable, QByteArray::number(ProgramEnd::kStopBoundMs));
}

// The caller's stop bound, if it set one, in force from now on.
void applyTheStopBound()
{
    if (!g_workStopBound.isEmpty())
        qputenv(ProgramEnd::kStopBoundVariable, g_workStopBound);
}

// At exit() (never reached after _exit, which ends a process whose threads did not all end).
void sayExited()
{
    say("exited, the stage kept at %lld", theApp.m_nZstageCurrentPos.value_or(-1));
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

// The counting worker's warm-up (queued at the end of the start-up) has
// ended: under load it runs on for seconds after the screen shows, and the
// program's end waits for it as for any work of that thread, so a road taken
// meanwhile would measure the warm-up instead of the work pressed.
std::atomic<bool> g_countingWarm{false};

bool countScreenReady()
{
    CountDlg* count = countScreen();
    QPushButton* button = childOf(count, "BUTTON_COUNT");
    const StageArbiter* arbiter = StageArbiter::of(Controller::instance);
    return g_countingWarm && count && count->isVisible() && count->isLiveViewStreaming() && button
        && button->isEnabled() && !theApp.m_bBusy && arbiter && !arbiter->isHeld()
        && Controller::instance->movesUnderWay() == 0;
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

// The catalogue's box on top when it waits for an answer (a box with no
// button is a progress display its caller closes).
QDialog* boxToAnswer()
{
    QWidget* box = QApplication::activeModalWidget();
    if (!qobject_cast<MessageDlg*>(box) && !qobject_cast<MessageExDlg*>(box))
        return nullptr;
    const QPushButton* ok = childOf(box, "BUTTON_OK");
    return ok && ok->isVisible() ? static_cast<QDialog*>(box) : nullptr;
}

// The box's text, as the catalogue gave it.
QString boxText(const QDialog* box)
{
    const QLabel* text = box ? box->findChild<QLabel*>(QStringLiteral("LABEL_MESSAGE")) : nullptr;
    return text ? text->text() : QString();
}

// The camera's driver no longer opens it, nor starts its stream: a count's
// switch to full resolution fails, and every opening after it.
void failTheCamera()
{
    platform::SimulatedVideo::Faults faults;
    faults.openFailure = true;
    faults.streamOnFailure = true;
    if (!platform::SimulatedVideo::setFaults(faults))
        qFatal("the camera's faults were not set");
}

// The camera's driver stops answering its format: the count's switch to full
// resolution hangs in the camera's open until the bound strands the camera,
// and every opening after it is refused.
void hangTheCamera()
{
    platform::SimulatedVideo::Faults faults;
    faults.hang = platform::SimulatedVideo::Hang::Format;
    if (!platform::SimulatedVideo::setFaults(faults))
        qFatal("the camera's faults were not set");
}

// The camera's frames as FRAMES names them; false for a name it does not know.
bool framesNamed(const QString& name, platform::SimulatedVideo::Faults* faults)
{
    if (name == QLatin1String("short"))
        *faults = camerafaults::shortBuffers();
    else if (name == QLatin1String("corrupt"))
        *faults = camerafaults::corrupt(platform::SimulatedVideo::Corruption::Pink);
    else
        return false;
    return true;
}

// Work whose camera failed goes on until message 49's restart ends the program.
bool cameraLost()
{
    return !theApp.m_pCamera || !theApp.m_pCamera->isRunning();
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
    // FRAMES spoils the frames at the work's first stage move, not at the
    // press: a count measures its green reference on a live frame first
    // and, on a spoiled one, ends there with message 48, never reaching the
    // frame waits of its autofocus.
    bool spoilsAtFirstMove = false;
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

// A count without autofocus, pressed once `spoil` has given the camera its fault.
template <void (*spoil)()>
void countOnASpoiledCamera(HomeDlg&)
{
    theApp.m_bAutofocusedCounting = false;
    spoil();
    pressOnCountScreen("BUTTON_COUNT");
}

// A count runs, or its camera was lost and message 49's restart is to come.
bool countOrCameraLost()
{
    return countScreenBusy() || cameraLost();
}

int g_stepsLeft = 0;  // the focus steps still to press

bool illuminationCalibrating()
{
    // Its buttons hidden while a step runs.
    auto* dialog = modal<CalibrateBackgroundDlg>();
    return g_startPressed
        && ((dialog && !childOf(dialog, "BUTTON_START")->isVisible() && !childOf(dialog, "BUTTON_EXIT")->isVisible())
            || stageBusy());
}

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
     countScreenBusy, true},
    {"CameraFailingCount", enterCountScreen, countScreenReady, countOnASpoiledCamera<failTheCamera>,
     countOrCameraLost},
    {"CameraHangingCount", enterCountScreen, countScreenReady, countOnASpoiledCamera<hangTheCamera>,
     countOrCameraLost},
    // An aging run of three counts; the camera fails once the first count's
    // row is written, at the second count's switch to full resolution.
    {"CameraFailingAgingCount", enterCountScreen, countScreenReady,
     [](HomeDlg&) {
         theApp.m_bAutofocusedCounting = false;
         theApp.m_bAgingMode = true;
         theApp.m_nAgingCount = 3;
         theApp.m_nAgingProgress = 0;
         QObject::connect(countScreen(), &CountDlg::signalAppendCSVData, &failTheCamera);
         pressOnCountScreen("BUTTON_COUNT");
     },
     [] { return theApp.m_bAgingMode || countScreenBusy() || cameraLost(); }},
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
     illuminationCalibrating},
    {"CameraFailingIlluminationCalibration", [](HomeDlg& home) { enterCalibrationPage(home, true); },
     calibrationTabShown,
     [](HomeDlg&) {
         failTheCamera();
         pressCalibration<CalibrateBackgroundDlg>("BUTTON_CALIBRATE_BACKGROUND");
     },
     [] { return illuminationCalibrating() || (g_startPressed && cameraLost()); }},
};

const Kind* kindNamed(const QString& name)
{
    for (const Kind& kind : kKinds)
        if (name == QLatin1String(kind.name))
            return &kind;
    return nullptr;
}

// A moment: an event of the work and which of them (1: the first).
struct Moment
{
    enum Event { Press, Move, Frame, Counting, Row, Reading, Box, Restart } event = Press;
    QString verb;  // Frame's
    int nth = 1;
};

// False when the text names no moment.
bool parseMoment(const QString& text, Moment* moment)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    const QString& event = parts[0];
    const struct
    {
        const char* name;
        Moment::Event event;
        int fields;  // the name's included
    } kEvents[] = {
        {"press", Moment::Press, 1},       {"move", Moment::Move, 2},       {"frame", Moment::Frame, 3},
        {"counting", Moment::Counting, 1}, {"row", Moment::Row, 1},         {"reading", Moment::Reading, 2},
        {"box", Moment::Box, 1},           {"restart", Moment::Restart, 1},
    };
    for (const auto& e : kEvents) {
        // A moment of one field may be numbered too.
        const bool numbered = e.fields == 1 && parts.size() == 2;
        if (event != QLatin1String(e.name) || (parts.size() != e.fields && !numbered))
            continue;
        moment->event = e.event;
        if (e.event == Moment::Frame)
            moment->verb = parts[1];
        bool number = true;
        moment->nth = parts.size() > 1 ? parts.last().toInt(&number) : 1;
        return number && moment->nth >= 1;
    }
    return false;
}

// The illumination calibration's camera, theApp's as the dialog makes it,
// telling each reading from the worker's thread.
class ToldCalibrationCamera : public CalibrationCamera
{
public:
    explicit ToldCalibrationCamera(std::function<void()> told)
        : m_camera(openCalibrationCamera)
        , m_told(std::move(told))
    {
    }
    bool open() override { return m_camera.open(); }
    void close() override { m_camera.close(); }
    bool setRegister(std::uint16_t reg, std::uint16_t value) override { return m_camera.setRegister(reg, value); }
    std::uint16_t getRegister(std::uint16_t reg) override { return m_camera.getRegister(reg); }
    std::uint64_t frameNumber() override { return m_camera.frameNumber(); }
    OV5642Camera::Awaited awaitFrameAfter(std::uint64_t after, int boundMs) override
    {
        return m_camera.awaitFrameAfter(after, boundMs);
    }
    std::optional<Means> reading() override
    {
        const std::optional<Means> means = m_camera.reading();
        m_told();
        return means;
    }

private:
    AppCalibrationCamera m_camera;
    std::function<void()> m_told;
};

// One run: the kind's screen entered, its work pressed, the road taken at
// the moment (or none), the work's end told. GUI thread, but for told(),
// which any thread may call.
class ProbeRunner : public QObject
{
public:
    ProbeRunner(HomeDlg& home, const Kind& kind, const Moment& moment, const QString& momentName,
                const QString& road, std::optional<platform::SimulatedVideo::Faults> frames)
        : m_home(home)
        , m_kind(kind)
        , m_moment(moment)
        , m_momentName(momentName)
        , m_road(road)
        , m_frames(std::move(frames))
    {
    }

    void start()
    {
        CalibrateBackgroundDlg::seams().makeCamera = [this] {
            return std::make_unique<ToldCalibrationCamera>([this] { told(Moment::Reading, QStringLiteral("reading")); });
        };
        m_kind.enter(m_home);
        connect(&m_poll, &QTimer::timeout, this, &ProbeRunner::poll);
        m_poll.start(kPollMs);
    }

private:
    bool noRoad() const { return m_road == QLatin1String("none"); }

    void poll()
    {
        if (!m_pressed) {
            if (QDialog* box = boxToAnswer())
                boxBeforeThePress(box);
            if (m_kind.ready())
                press();
            return;
        }
        const bool running = m_kind.running();
        m_seenRunning = m_seenRunning || running;
        if (m_moment.event == Moment::Press && !noRoad() && m_seenRunning) {
            takeRoad();
            return;
        }
        QDialog* box = boxToAnswer();
        if (box && m_moment.event == Moment::Restart && boxText(box).contains(QLatin1String("0049"))) {
            box->accept();  // RESTART
            return;
        }
        if (!noRoad() && !m_momentCame && (box || (!running && m_seenRunning)))
            endedBeforeTheMoment(box);
        if (!running && m_seenRunning && !m_ended) {
            m_ended = true;
            say("work ended %lld ms", m_clock.elapsed());
            if (noRoad()) {
                // Ended the way the program ends once the work is over.
                m_poll.stop();
                takePowerRoad(m_home, true);
            }
        }
    }

    void press()
    {
        m_pressed = true;
        applyTheStopBound();
        say("work pressed");
        m_clock.start();
        // Told from the press on; each connection ends with the process.
        connect(Controller::instance, &Controller::sig_debug_Controller, this, [this](const QString& line) {
            // Command frames only ("$,STM1,MVP,512,"), not the replies a blocking command reads.
            if (!line.startsWith(QLatin1String("$,")))
                return;
            const QString verb = line.section(QLatin1Char(','), 2, 2);
            if (verb == QLatin1String("MVN") || verb == QLatin1String("MVP") || verb == QLatin1String("ABS")) {
                if (m_kind.spoilsAtFirstMove)
                    spoilFrames();
                told(Moment::Move, QStringLiteral("move"));
            }
            told(Moment::Frame, verb);
        });
        connect(countScreen(), &CountDlg::start_do_counting, this,
                [this] { told(Moment::Counting, QStringLiteral("counting")); });
        connect(countScreen(), &CountDlg::signalAppendCSVData, this,
                [this] { told(Moment::Row, QStringLiteral("row")); });
        qApp->installEventFilter(this);
        if (!m_kind.spoilsAtFirstMove)
            spoilFrames();
        // From the event loop: the poll, a timer, is not run again while its own call runs.
        QTimer::singleShot(0, &m_home, [this] { m_kind.press(m_home); });
    }

    // FRAMES's fault given to the camera, once.
    void spoilFrames()
    {
        if (m_frames && !m_spoiled.exchange(true) && !platform::SimulatedVideo::setFaults(*m_frames))
            qFatal("the camera's frames were not spoiled");
    }

    // A message box of the work's shown (the power-off's own question is
    // none), or the restart splash.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto* box = qobject_cast<MessageDlg*>(watched);
        PowerControl* power = PowerControl::instance();
        if (box && box->isWindow() && !(power && box == &power->confirmationBox()))
            told(Moment::Box, QStringLiteral("box"));
        auto* splash = qobject_cast<InitDlg*>(watched);
        if (splash && splash->state() == RestartState)
            told(Moment::Restart, QStringLiteral("restart"));
        if (splash && splash->state() == PowerOffState && m_roadClock.isValid())
            say("power-off splash %lld ms after the road", m_roadClock.elapsed());
        return false;
    }

    // An event of the work (`what`: the frame's verb, or the event's name).
    void told(Moment::Event event, const QString& what)
    {
        int nth = 0;
        {
            const std::lock_guard<std::mutex> lock(m_seenMutex);
            nth = ++m_seen[{event, what}];
        }
        if (noRoad()) {
            std::printf("moment %s %d at %lld ms\n", qPrintable(what), nth, m_clock.elapsed());
            std::fflush(stdout);
            return;
        }
        if (event != m_moment.event || nth != m_moment.nth || (event == Moment::Frame && what != m_moment.verb))
            return;
        m_momentCame = true;
        QMetaObject::invokeMethod(this, &ProbeRunner::takeRoad, Qt::QueuedConnection);
    }

    // Says the moment will never come, with the box that ended the work if any, and ends the process.
    [[noreturn]] void endedBeforeTheMoment(const QDialog* box)
    {
        std::printf("work ended before %s after %lld ms%s%s\n", qPrintable(m_momentName), m_clock.elapsed(),
                    box ? ", message: " : "", qPrintable(boxText(box)));
        std::fflush(stdout);
        std::_Exit(kEndedBeforeTheMoment);
    }

    // Says the work's screen never became ready, with the box that stopped it, and ends the process.
    [[noreturn]] void boxBeforeThePress(const QDialog* box)
    {
        std::printf("box before the press, message: %s\n", qPrintable(boxText(box)));
        std::fflush(stdout);
        std::_Exit(kBoxBeforeThePress);
    }

    void takeRoad()
    {
        m_roadClock.start();
        m_poll.stop();
        say(m_kind.running() ? "road inside %lld ms" : "road after %lld ms", m_clock.elapsed());
        // Queued before the road's own answer: the same turn of the event loop.
        if (m_road == QLatin1String("switch"))
            QTimer::singleShot(0, &m_home,
                               [this] { say("question answered %lld ms after the road", m_roadClock.elapsed()); });
        takePowerRoad(m_home, m_road == QLatin1String("idle"));
    }

    HomeDlg& m_home;
    const Kind& m_kind;
    const Moment m_moment;
    const QString m_momentName;  // as the command line gave it
    const QString m_road;
    const std::optional<platform::SimulatedVideo::Faults> m_frames;  // FRAMES's, set by spoilFrames()
    std::atomic<bool> m_spoiled{false};
    QTimer m_poll;
    QElapsedTimer m_clock;
    QElapsedTimer m_roadClock;  // from the road's start
    bool m_pressed = false;
    bool m_seenRunning = false;
    bool m_ended = false;
    // The moment was told (and its road queued); told() may run in the
    // calibration worker's thread.
    std::atomic<bool> m_momentCame{false};
    // Events told so far, by event and verb or name. The calibration's
    // readings come from its worker's thread: guarded by m_seenMutex.
    std::mutex m_seenMutex;
    std::map<std::pair<int, QString>, int> m_seen;
};

}  // namespace

int main(int argc, char** argv)
{
    holdBackTheStopBound();
    // The log (standard error) says where the probe stood when a test fails.
    QLoggingCategory::setFilterRules(QStringLiteral("kova.debug=true\nnm*.debug=false"));
    qSetMessagePattern(QStringLiteral("%{time process} %{message}"));
    QApplication app(argc, argv);
    kova::test::endProbeOnBoxUnderHold();
    const QStringList args = app.arguments().mid(1);
    const Kind* kind = args.size() == 3 || args.size() == 4 ? kindNamed(args[0]) : nullptr;
    Moment moment;
    const QString road = args.value(2);
    std::optional<platform::SimulatedVideo::Faults> frames;
    if (args.size() == 4 && !framesNamed(args[3], &frames.emplace()))
        kind = nullptr;
    if (!kind || !parseMoment(args[1], &moment)
        || (road != QLatin1String("switch") && road != QLatin1String("idle") && road != QLatin1String("none"))) {
        std::fprintf(stderr, "usage: power_work_probe KIND MOMENT switch|idle|none [short|corrupt]\n");
        return 3;
    }
    std::atexit(&sayExited);
    theApp.m_pNetworkManager = new NetworkManager;  // as the program's start-up makes it
    CameraOwner::seams().retryPauseMs = 0;
    // A power-off waits for the illumination calibration's step: its settling
    // and its pauses kept short, so is the run.
    CalibrateBackgroundDlg::Seams& calibration = CalibrateBackgroundDlg::seams();
    calibration.settleMs = 0;
    calibration.startPauseMs = 0;
    calibration.endPauseMs = 0;
    allowForALoadedMachine(CountDlg::seams());
    DoCellCounting::seams().onWarmedUp = [] { g_countingWarm = true; };
    HomeDlg home;  // the chain runs on the root's microcontroller
    if (!showStartedHome(home))
        return 3;
    ProbeRunner runner(home, *kind, moment, args[1], road, frames);
    runner.start();
    QApplication::exec();
    return 0;
}
