#include "HomeDlg/PowerControl.h"

#include "Camera/CameraOwner.h"
#include "Camera/OV5642Camera.h"
#include "File_IO/CSVReaderWriter.h"
#include "File_IO/ImReaderWriter.h"
#include "MediaMonitor/MediaMonitor.h"
#include "File_IO/ini.h"
#include "InitDlg/InitDlg.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"
#include "KovaCore/ProgramEnd.h"
#include "velimbio/CellCounter.h"

#include "platform/HoldCheck.h"
#include "platform/Log.h"
#include "platform/Root.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QThread>

#include <deque>
#include <iterator>
#include <utility>

#include <unistd.h>

namespace {

PowerControl* g_instance = nullptr;  // GUI thread only

constexpr char kQuestionName[] = "POWER_OFF_QUESTION";

template <class T>
void deleteAndClear(T*& object)
{
    delete object;
    object = nullptr;
}

// The modal windows that may open while work holds the power-off, all in
// one list: the question the power-off waits under, and what waits for no
// touch (a work's own progress, whose states that tell an outcome report
// themselves; the shutting-down picture).
bool mayOpenUnderHolds(const QWidget& window)
{
    using Allowed = bool (*)(const QWidget&);
    static const Allowed kAllowed[] = {
        [](const QWidget& w) { return w.objectName() == QLatin1String(kQuestionName); },
        // A catalogue box without a button: a progress display its caller closes.
        [](const QWidget& w) {
            const auto* box = qobject_cast<const MessageDlg*>(&w);
            return box && !box->asks();
        },
        [](const QWidget& w) { return platform::holdcheck::waitsForNoTouch(w); },
    };
    for (Allowed allowed : kAllowed)
        if (allowed(window))
            return true;
    return false;
}

// What waits for the holds to go (PowerControl::whenNoHolds); GUI thread only.
struct AfterHolds
{
    QPointer<QObject> context;
    std::function<void()> then;
};
std::deque<AfterHolds> g_afterHolds;
bool g_afterHoldsQueued = false;  // a run is on its way from the event loop

// No hold is under way, and no road's own phase runs: what runs then would
// stand in the way of the road ending the program (a box waits for a touch).
bool afterHoldsMayRun()
{
    const PowerControl* power = PowerControl::instance();
    return !platform::holdcheck::heldWork() && !(power && power->isFollowingRoad());
}

void runAfterHolds()
{
    g_afterHoldsQueued = false;
    // Asked before each: what ran may have started work that holds.
    while (!g_afterHolds.empty() && afterHoldsMayRun()) {
        AfterHolds next = std::move(g_afterHolds.front());
        g_afterHolds.pop_front();
        if (next.context)
            next.then();
    }
}

// From the event loop: the caller's frames (the work's end) return first.
void queueAfterHolds()
{
    if (g_afterHoldsQueued || g_afterHolds.empty() || !afterHoldsMayRun())
        return;
    g_afterHoldsQueued = true;
    QMetaObject::invokeMethod(qApp, &runAfterHolds, Qt::QueuedConnection);
}

// The kinds of held work that may use the stick (a save may write there,
// an update reads its package there), and those that use theApp's camera.
bool usesStick(PowerControl::Work work)
{
    using W = PowerControl::Work;
    return work == W::Save || work == W::Export || work == W::PreviousCountsExport || work == W::SoftwareUpdate;
}

bool usesCamera(PowerControl::Work work)
{
    using W = PowerControl::Work;
    return work == W::Count || work == W::AgingRun || work == W::IlluminationCalibration;
}

// Sees every modal window shown in the program while a hold is under way: a
// box, or any dialog run modally, waits for the user's touch.
class ModalWatch : public QObject
{
public:
    // Watches while some hold is under way.
    static void follow()
    {
        static ModalWatch watch;
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        if (platform::holdcheck::heldWork())
            app->installEventFilter(&watch);
        else
            app->removeEventFilter(&watch);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        const auto* window = static_cast<QWidget*>(watched);
        if (window->isWindow() && window->isModal() && !mayOpenUnderHolds(*window))
            platform::holdcheck::opening(
                (QByteArrayLiteral("box ") + window->metaObject()->className()).constData());
        return false;
    }
};

// The restart and power-off splashes wait for no touch, but end the
// program: under a hold, its work would be cut, or the power-off waiting
// for it would wait for ever.
void splashStarts(int state)
{
    platform::holdcheck::opening(state == RestartState ? "restart splash" : "power-off splash");
}

}  // namespace

PowerControl::PowerControl(Home home, QObject* parent) : QObject(parent), m_home(std::move(home))
{
    if (!m_home.idle)
        m_home.idle = &m_ownIdle;
    m_cancelPoweroff_timer.setInterval(m_home.cancelGuardMs);
    connect(&m_cancelPoweroff_timer, &QTimer::timeout, this, &PowerControl::slot_stop_cancelPoweroff);
    m_firstPhase.setSingleShot(true);
    // Never before the budget it ends (a coarse timer may come 5 % early).
    m_firstPhase.setTimerType(Qt::PreciseTimer);
    connect(&m_firstPhase, &QTimer::timeout, this, &PowerControl::leaveHeldWork);
    connect(&poweroffdlg, &QDialog::finished, this, &PowerControl::questionAnswered);
    // The question is what held work waits under, not about that work.
    poweroffdlg.setObjectName(QString::fromLatin1(kQuestionName));
    g_instance = this;
}

PowerControl::~PowerControl()
{
    qApp->removeEventFilter(this);
    if (g_instance == this)
        g_instance = nullptr;
}

void PowerControl::on_BUTTON_POWER_clicked(bool)
{
    KLOG_ENTER;
    if (m_road != Road::None) {
        KLOG << "a power-off is under way already";
        return;
    }
    if (poweroffdlg.isVisible()) {
        keepQuestionOnTop();
        return;
    }
    poweroffdlg.setMsgType(kConfirmMessage);
    m_home.powerButton->setChecked(true);
    if (!m_home.backLabel->isVisible()) {
        m_home.backLabel->show();
        m_home.backLabel->raise();
    }
    qApp->installEventFilter(this);
    poweroffdlg.show();
    keepQuestionOnTop();
    // A window in the middle of its show now comes up after the question.
    queueKeepOnTop();
}

void PowerControl::questionAnswered(int result)
{
    qApp->removeEventFilter(this);
    if (m_road != Road::None)
        return;  // answered again after its OK
    if (result != QDialog::Accepted) {
        slot_cancel_poweroff();
        m_home.powerButton->setChecked(false);
        emit questionClosed();
        if (std::exchange(m_bRestartWaiting, false) && m_restartSplash) {
            KLOG << "power-off cancelled: the restart comes";
            m_restartSplash->Reboot();
        }
        return;
    }
    KLOG << "power-off confirmed";
    m_home.backLabel->hide();
    takeRoad(Road::Confirmed);
    emit questionClosed();
}

bool PowerControl::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::ZOrderChange)
        return false;
    auto* window = qobject_cast<QWidget*>(watched);
    if (!window || !window->isWindow() || window == &poweroffdlg)
        return false;
    const Qt::WindowType kind = window->windowType();
    if (kind != Qt::ToolTip && kind != Qt::Popup)
        queueKeepOnTop();
    return false;
}

void PowerControl::queueKeepOnTop()
{
    // After the window has come up: a window enters the screen, and the
    // modal stack, only once its show event has been handled.
    if (!std::exchange(m_bKeepQueued, true))
        QTimer::singleShot(0, this, [this] {
            m_bKeepQueued = false;
            keepQuestionOnTop();
        });
}

void PowerControl::keepQuestionOnTop()
{
    if (!poweroffdlg.isVisible())
        return;
    if (QApplication::activeModalWidget() != &poweroffdlg) {
        // Shown anew, as the modal window shown last, it takes the input
        // again; hidden and shown, not closed, it stays unanswered.
        poweroffdlg.hide();
        poweroffdlg.show();
    }
    poweroffdlg.raise();
    poweroffdlg.activateWindow();
}

void PowerControl::takeRoad(Road road)
{
    m_road = road;
    if (poweroffdlg.isVisible()) {
        // The idle road while the question is up: there is nothing left to ask.
        qApp->removeEventFilter(this);
        poweroffdlg.hide();
        emit questionClosed();
    }
    if (!isHeld()) {
        followRoad();
        return;
    }
    // The first phase: the held work is told the program ends, and its
    // waits take from this budget.
    m_ending = std::make_unique<ProgramEnd::Ending>();
    m_firstPhase.start(ProgramEnd::stopBoundMs());
    KLOG << "power-off waits for the" << heldWork() << "to end";
    m_bPowerOffWaiting = true;
    m_waitSplash = std::make_unique<InitDlg>(WaitState);
    m_waitSplash->show();
    m_waitSplash->raise();
}

void PowerControl::leaveHeldWork()
{
    if (!m_bPowerOffWaiting)
        return;
    for (std::size_t work = 0; work < m_held.size(); ++work) {
        if (m_held[work] <= 0)
            continue;
        m_left[work] = true;
        ProgramEnd::leaveRunning(workName(static_cast<Work>(work)));
    }
    // The end the road comes to cuts it, as it cuts a thread left running.
    platform::holdcheck::leaveHeldWork();
    ModalWatch::follow();
    followRoad();
}

void PowerControl::followRoad()
{
    m_firstPhase.stop();
    m_bPowerOffWaiting = false;
    m_bFollowingRoad = true;
    // The road's own phase, with a budget of its own: what the held work
    // took is not taken from it.
    m_ending = std::make_unique<ProgramEnd::Ending>();
    emit poweringOff();
    writeSettings();
    m_home.setButtonsEnabled(false);
    if (m_road == Road::Confirmed)
        slotProgramExit(false);
    runSplash(PowerOffState);
    // Only a stand-in's splash returns: the road is over there.
    m_ending.reset();
    m_bFollowingRoad = false;
    queueAfterHolds();
}

bool PowerControl::isHeld() const
{
    for (int held : m_held)
        if (held > 0)
            return true;
    return false;
}

void PowerControl::hold(Work work)
{
    ++m_held[static_cast<std::size_t>(work)];
}

void PowerControl::release(Work work)
{
    --m_held[static_cast<std::size_t>(work)];
    // Queued: the work's own frames return before the screens are released.
    if (m_bPowerOffWaiting && !isHeld())
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_bPowerOffWaiting && !isHeld())
                    followRoad();
            },
            Qt::QueuedConnection);
}

bool PowerControl::leftWorkUses(bool (*uses)(Work)) const
{
    for (std::size_t work = 0; work < m_left.size(); ++work)
        if (m_left[work] && uses(static_cast<Work>(work)))
            return true;
    return false;
}

const char* PowerControl::workName(Work work)
{
    static const char* const kNames[] = {"save", "export", "previous-counts export", "software update",
                                         "aging run", "restart's handling", "count", "illumination calibration"};
    static_assert(std::size(kNames) == kWorkKinds, "a name for every kind of work");
    return kNames[static_cast<std::size_t>(work)];
}

const char* PowerControl::heldWork() const
{
    for (std::size_t work = 0; work < m_held.size(); ++work)
        if (m_held[work] > 0)
            return workName(static_cast<Work>(work));
    return "work";
}

PowerControl* PowerControl::instance()
{
    return g_instance;
}

void PowerControl::whenNoHolds(QObject* context, std::function<void()> then)
{
    g_afterHolds.push_back({context, std::move(then)});
    queueAfterHolds();
}

void PowerControl::slot_cancel_poweroff()
{
    KLOG_ENTER;
    dimCurrentScreen(false);
    m_bPoweroff_cancel = true;
    m_home.powerButton->setChecked(false);
    m_poweroff_event = false;
    m_cancelPoweroff_timer.start(m_home.cancelGuardMs);
}

void PowerControl::slot_stop_cancelPoweroff()
{
    m_cancelPoweroff_timer.stop();
}

void PowerControl::slot_device_poweroff()
{
    KLOG_ENTER;
    if (m_cancelPoweroff_timer.isActive()) {
        KLOG << "power switch ignored after a cancel";
        return;
    }
    slot_POWER_OFF_KEY(true);
}

void PowerControl::slot_POWER_OFF_KEY_forOld(bool pressed)
{
    KLOG_ENTER;
    if (theApp.m_bAutofocusing) {
        KLOG << "power key ignored while autofocusing";
        return;
    }
    slot_POWER_OFF_KEY(pressed);
}

void PowerControl::slot_POWER_OFF_KEY(bool)
{
    KLOG_ENTER;
    if (m_poweroff_event) {
        m_bPoweroff_cancel = false;
        KLOG << (m_road == Road::None ? "asking already: the question is kept on top"
                                      : "a power-off is under way already");
        keepQuestionOnTop();
        return;
    }
    m_poweroff_event = true;
    if (poweroffdlg.isVisible()) {
        keepQuestionOnTop();  // the home button's question
        return;
    }
    dimCurrentScreen(true);
    on_BUTTON_POWER_clicked(true);
}

void PowerControl::set_top_Poweroffdlg()
{
    if (m_poweroff_event)
        keepQuestionOnTop();
}

void PowerControl::dimCurrentScreen(bool dim)
{
    const int screen = theApp.m_nCurrentDialog;
    if (screen == KOVACORE_HOME_DIALOG) {
        m_home.backLabel->setVisible(dim);
        if (dim)
            m_home.backLabel->raise();
    } else if (screen >= KOVACORE_COUNT_DIALOG && screen <= KOVACORE_SETUP_DIALOG && m_home.dimScreen) {
        m_home.dimScreen(screen, dim);
    }
}

void PowerControl::on_POWER_OFF_TIMER(bool active)
{
    MainSettings::IdleMinutes& idle = *m_home.idle;
    if (active) {
        idle.count = 0;
        return;
    }
    // A changed setting takes effect from the first idle hour on.
    if (idle.count == kMinutesPerHour)
        idle.limit = theApp.m_nAutoShutdownTime * kMinutesPerHour;
    if (!theApp.m_bAutoShutdown)
        return;
    const int before = idle.count++;
    KLOG_VALUE("idle minutes", idle.count);
    if (static_cast<unsigned>(before) > static_cast<unsigned>(idle.limit))
        do_auto_powerOff();
}

void PowerControl::do_auto_powerOff()
{
    KLOG_ENTER;
    if (m_road != Road::None)
        return;
    takeRoad(Road::Idle);
}

void PowerControl::slotProgramExit(bool toLoader)
{
    KLOG_ENTER;
    KLOG_VALUE("toLoader", toLoader);
    m_home.dialog->setEnabled(false);
    releaseStick();

    if (m_home.deleteCountScreen)
        m_home.deleteCountScreen();
    releaseCamera();
    if (ProgramEnd::isAnyLeftRunning()) {
        KLOG << "[Error] a thread was left running: what it may use is kept";
    } else {
        deleteAndClear(theApp.m_pCellCounter);
        deleteAndClear(theApp.m_pPreviousCountCSV);
        deleteAndClear(theApp.m_pImReaderWriter);
        deleteAndClear(theApp.m_pMediaMonitor);
        if (m_home.releaseController)
            m_home.releaseController();
    }

    if (!QFileInfo::exists(platform::rootPath(QString::fromLatin1(kLauncherPath)))) {
        KLOG << "no launcher installed; the home screen stays disabled";
        return;
    }
    if (!toLoader)
        return;
    if (!ini_write("ShellMode", "On", "1", kova::kShellIni))
        KLOG << "[Error] cannot write the hand-over flag to" << kova::kShellIni;
    sync();
    m_home.dialog->accept();
}

void PowerControl::releaseStick()
{
    // The stick's owner at the road's time: none before the start-up made
    // it, nor once a road has released and deleted it.
    MediaMonitor* monitor = theApp.m_pMediaMonitor;
    if (!monitor)
        return;
    // Work left writing there keeps the stick busy: a plain unmount would be refused.
    const bool abandon = leftWorkUses(usesStick);
    if (abandon)
        KLOG << "[Error] work left running may still write to the stick: it is abandoned with a lazy unmount";
    // A stick that does not answer takes no more than its share: the camera's
    // stop and the end's stops after it keep theirs.
    const ProgramEnd::Share share(kStickShareParts);
    const StickUnmount unmount = monitor->releaseAtEnd(abandon);
    if (!unmount.released())
        KLOG << "[Error] the stick at" << kMountPoint << "stays mounted:" << unmount.reason;
    else if (!unmount.unmounted())
        KLOG << "the stick at" << kMountPoint << "was only detached lazily";
}

void PowerControl::releaseCamera()
{
    CameraOwner& owner = CameraOwner::application();
    OV5642Camera* const camera = owner.camera();
    if (!camera)
        return;
    if (leftWorkUses(usesCamera)) {
        // The end stops its capture thread after the work's threads.
        KLOG << "[Error] work left running may still use the camera: it is kept";
        return;
    }
    owner.close(ProgramEnd::stopBoundMs(), CameraOwner::Rest::ifClosed(m_home.cameraSettleMs));
    const bool stranded = camera->isStranded();
    owner.discard();
    if (!stranded)
        QThread::msleep(static_cast<unsigned long>(m_home.cameraSettleMs));
}

void PowerControl::writeSettings()
{
    if (m_home.iniPath.isEmpty()) {
        KLOG << "settings never read; the stored ones are kept";
        return;
    }
    if (m_bKeepSettingsFile) {
        KLOG << "the settings file is the installed software's; kept";
        return;
    }
    if (!MainSettings::before_loseINI(m_home.iniPath))
        KLOG << "[Error] the settings could not be written before leaving";
}

void PowerControl::restart()
{
    KLOG_ENTER;
    splashStarts(RestartState);
    if (g_instance) {
        g_instance->runRestartSplash();
        return;
    }
    InitDlg splash(RestartState);
    splash.exec();
}

void PowerControl::runRestartSplash()
{
    if (m_home.runSplash) {
        m_home.runSplash(RestartState);
        return;
    }
    InitDlg splash(RestartState);
    splash.setRestartGate([this] { return mayRestart(); });
    m_restartSplash = &splash;
    splash.exec();
}

bool PowerControl::mayRestart()
{
    if (m_road != Road::None) {
        KLOG << "the power-off under way ends the program, not the restart";
        return false;
    }
    if (poweroffdlg.isVisible()) {
        KLOG << "the restart waits for the power-off question";
        m_bRestartWaiting = true;
        return false;
    }
    if (const char* work = platform::holdcheck::heldWork()) {
        // Ending the program now would cut that work, or leave a power-off
        // waiting for it.
        KLOG << "the restart waits for the" << work << "to end";
        whenNoHolds(this, [this] {
            if (m_restartSplash && mayRestart())
                m_restartSplash->Reboot();
        });
        return false;
    }
    return true;
}

void PowerControl::runSplash(int state)
{
    splashStarts(state);
    if (m_home.runSplash) {
        m_home.runSplash(state);
        return;
    }
    InitDlg splash(static_cast<InitState>(state));
    splash.exec();
}

PowerHold::PowerHold(PowerControl::Work work) : m_control(PowerControl::instance()), m_work(work)
{
    platform::holdcheck::holdTaken(PowerControl::workName(m_work));
    ModalWatch::follow();
    if (m_control)
        m_control->hold(m_work);
}

PowerHold::~PowerHold()
{
    release();
}

void PowerHold::release()
{
    const bool held = std::exchange(m_bHeld, false);
    if (held) {
        platform::holdcheck::holdEnded(PowerControl::workName(m_work));
        ModalWatch::follow();
    }
    if (m_control)
        m_control->release(m_work);
    m_control = nullptr;
    // After a road that waited for it, which ends the program first.
    if (held)
        queueAfterHolds();
}
