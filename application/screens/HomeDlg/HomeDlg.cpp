#include "HomeDlg/HomeDlg.h"

#include "ui_HomeDlg.h"

#include "Camera/CameraOwner.h"
#include "Controller/Controller.h"
#include "Controller/I2CController.h"
#include "Common/BusySign.h"
#include "Count/CountDlg.h"
#include "File_IO/CSVReaderWriter.h"
#include "File_IO/ImReaderWriter.h"
#include "MediaMonitor/MediaMonitor.h"
#include "MouseCursorSelector/MouseCursorSelector.h"
#include "Network/NetworkManager.h"
#include "File_IO/copy.h"
#include "File_IO/ini.h"
#include "HomeDlg/PowerControl.h"
#include "InitDlg/InitDlg.h"
#include "KovaCore/Fonts.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"
#include "KovaCore/ProgramEnd.h"
#include "KovaCore/ResultTree.h"
#include "Message/MessageDlg.h"
#include "KovaCore/ProtocolFiles.h"
#include "Protocol/ProtocolDlg.h"
#include "Settings/SetupDlg.h"
#include "Review/ReviewDlg.h"
#include "platform/Log.h"
#include "platform/Root.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <utility>

#include <unistd.h>

namespace {

constexpr unsigned char kPmicProbe = 0xA3;

bool physicalExists(const QString& logical)
{
    return QFile::exists(platform::rootPath(logical));
}

// The sign that work goes on over the screens' buttons (not the power
// button): they are dimmed, and the busy sign turns over them once the wait
// has lasted. Hidden.
QLabel* makeWorkSign(QWidget* home)
{
    auto* sign = new QLabel(home);
    sign->setObjectName(QStringLiteral("RESTART_HANDLING_SIGN"));
    sign->setGeometry(0, 80, 800, 400);
    sign->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 50%);"));
    new BusySign(sign);
    sign->hide();
    return sign;
}

// Dims (or undims) the screen with current-dialog id 1..4 through its own overlay.
void dimScreen(int screen, bool dim)
{
    if (screen == KOVACORE_COUNT_DIALOG && theApp.m_pCountDlg)
        theApp.m_pCountDlg->slot_set_backLabel(dim);
    if (screen == KOVACORE_REVIEW_DIALOG && theApp.m_pReviewDlg)
        theApp.m_pReviewDlg->slot_set_backLabel(dim);
    if (screen == KOVACORE_PROTOCOL_DIALOG && theApp.m_pProtocolDlg)
        theApp.m_pProtocolDlg->slot_set_backLabel(dim);
    if (screen == KOVACORE_SETUP_DIALOG && theApp.m_pSetupDlg)
        theApp.m_pSetupDlg->slot_set_backLabel(dim);
}

// The screen open over the home screen, by current-dialog id; null when none.
QWidget* currentScreen()
{
    switch (theApp.m_nCurrentDialog) {
    case KOVACORE_COUNT_DIALOG:
        return theApp.m_pCountDlg;
    case KOVACORE_REVIEW_DIALOG:
        return theApp.m_pReviewDlg;
    case KOVACORE_PROTOCOL_DIALOG:
        return theApp.m_pProtocolDlg;
    case KOVACORE_SETUP_DIALOG:
        return theApp.m_pSetupDlg;
    default:
        return nullptr;
    }
}

// Creates screen `id` (unless one is open; `beforeMaking` runs just before
// it is made), lets `prepare` ready it, runs it modally and deletes it;
// meanwhile the button is checked and the home buttons are off. False when
// another screen was current.
template <class Screen>
bool runScreen(HomeDlg& home, QPushButton* button, int id, Screen*& screen,
               const std::function<void(Screen*)>& prepare = {}, const std::function<void()>& beforeMaking = {})
{
    if (theApp.m_nCurrentDialog != KOVACORE_HOME_DIALOG)
        return false;
    button->setChecked(true);
    home.HomeButtonState(false);
    if (!screen) {
        theApp.m_nCurrentDialog = id;
        if (beforeMaking)
            beforeMaking();
        screen = new Screen;
        if (prepare)
            prepare(screen);
        screen->exec();
        delete screen;
        screen = nullptr;
        // However the screen closed, the home screen is current again.
        if (theApp.m_nCurrentDialog == id)
            theApp.m_nCurrentDialog = KOVACORE_HOME_DIALOG;
    }
    button->setChecked(false);
    home.HomeButtonState(true);
    return true;
}

}  // namespace

HomeDlg::Seams& HomeDlg::seams()
{
    static Seams s;
    return s;
}

HomeDlg::HomeDlg(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint)
    , ui(new Ui::HomeDlg)
{
    KLOG_ENTER;
    Q_INIT_RESOURCE(HomeResources);
    ui->setupUi(this);
    setFixedSize(800, 480);
    // Before the link: a restart may be reported while the start-up chain runs.
    m_pWorkSign = makeWorkSign(this);

    m_pController = new Controller;
    connect(m_pController, &Controller::sig_connected_controller, this, &HomeDlg::slot_connected_controller,
            Qt::UniqueConnection);
    connect(m_pController, &Controller::sig_z_stage_origin, this, &HomeDlg::slot_z_stage_origin);
    connect(m_pController, &Controller::sig_z_stage_abs, this, &HomeDlg::slot_z_stage_abs);
    connect(m_pController, &Controller::sig_device_poweroff, this, &HomeDlg::slot_device_poweroff);
    connect(m_pController, &Controller::sig_device_reset, this, &HomeDlg::slot_device_reset);
    // The arbiter keeps where the stage belongs in theApp's field, which the
    // counting screen's focus window also reads.
    StageArbiter::Targets targets;
    targets.ledLevel = [] { return global_ini()->LED; };
    targets.keptPosition = [] { return std::optional<int>(theApp.m_nZstageCurrentPos); };
    targets.keepPosition = [](std::optional<int> position) { theApp.m_nZstageCurrentPos = position; };
    // A power-off taken (OK on its question, the idle limit) ends the
    // handling's passes still to run: the program ends.
    targets.goOn = [this] { return !m_pPowerControl || !m_pPowerControl->isPoweringOff(); };
    // Its steps hold the GUI thread (a read settles up to the link's limit):
    // none begins while the power-off question is up, so its answer is taken at once.
    targets.mayStep = [this] { return !m_pPowerControl || !m_pPowerControl->isQuestionUp(); };
    m_pArbiter = new StageArbiter(m_pController, targets);
    // From the event loop: the handling ends inside the dispatch of its
    // move's answer, whose other receivers (the counting screen) a power-off
    // must not come between.
    connect(m_pArbiter, &StageArbiter::sig_restart_handled, this, &HomeDlg::holdPowerOffForTheHandling,
            Qt::QueuedConnection);
    connect(m_pArbiter, &StageArbiter::sig_handling_blocks, this, &HomeDlg::showTheHandlingAtWork);
    connect(m_pArbiter, &StageArbiter::sig_restart_given_up, this, &HomeDlg::stageNotBroughtBack);
    m_pController->openSerialPort();

    setFont();

    m_pBackLabel = new QLabel(this);
    m_pBackLabel->setGeometry(0, 0, 800, 480);
    m_pBackLabel->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 50%);"));
    m_pBackLabel->setWindowFlags(Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint);
    theApp.set_background_ptr(m_pBackLabel);
    m_pBackLabel->hide();
    m_pBusySign = new BusySign(this);

    PowerControl::Home roads;
    roads.dialog = this;
    roads.powerButton = ui->BUTTON_POWER;
    roads.backLabel = m_pBackLabel;
    roads.idle = &m_IdleMinutes;
    roads.iniPath = m_strIniPath;  // set by the start-up chain; empty without it
    roads.setButtonsEnabled = [this](bool enable) { HomeButtonState(enable); };
    roads.dimScreen = dimScreen;
    roads.releaseController = [this] {
        delete m_pController;
        m_pController = nullptr;
    };
    roads.deleteCountScreen = [] {
        delete theApp.m_pCountDlg;
        theApp.m_pCountDlg = nullptr;
    };
    m_pPowerControl = new PowerControl(roads, this);
    connect(ui->BUTTON_POWER, &QPushButton::clicked, m_pPowerControl, &PowerControl::on_BUTTON_POWER_clicked);
    connect(m_pPowerControl, &PowerControl::questionClosed, m_pArbiter, &StageArbiter::resumeHandling);

    ui->BUTTON_LOGOUT->hide();
    m_pMouseCursorSelector = new MouseCursorSelector(this);
    if (!m_bInitialized)
        KLOG << "no answer from the microcontroller: the splash stays";
}

HomeDlg::~HomeDlg()
{
    if (theApp.get_background_ptr() == m_pBackLabel)
        theApp.set_background_ptr(nullptr);
    delete m_pController;
    delete ui;
}

QPushButton* HomeDlg::powerButton() const
{
    return ui->BUTTON_POWER;
}

void HomeDlg::step(const char* name)
{
    KLOG_VALUE("start-up", name);
    if (seams().onStartupStep)
        seams().onStartupStep(QString::fromLatin1(name));
}

QDateTime HomeDlg::clock()
{
    return seams().now ? seams().now() : QDateTime::currentDateTime();
}

void HomeDlg::setFont()
{
    const QFont font = notoSans(26, QFont::Normal);
    for (QPushButton* button : {ui->BUTTON_COUNT, ui->BUTTON_REVIEW, ui->BUTTON_PROTOCOL, ui->BUTTON_SETUP})
        button->setFont(font);
}

std::string HomeDlg::calibrationForMode()
{
    return theApp.m_CountingMode == BF_CELL_COUNTING_VIABILITY ? kova::kCalibrationCusIni
                                                               : kova::kCalibrationBfnIni;
}

void HomeDlg::slot_connected_controller()
{
    KLOG_ENTER;
    step("firmware version");
    global_ini()->IQOQ.FW_version = m_pController->device_fw_version();
    KLOG_VALUE("FW version", global_ini()->IQOQ.FW_version);
    slotInitialize();
}

void HomeDlg::slotInitialize()
{
    KLOG_ENTER;
    theApp.m_nCurrentDialog = KOVACORE_HOME_DIALOG;
    m_bInitialized = false;

    step("release timer");
    connect(&m_ReleaseTimer, &QTimer::timeout, this, &HomeDlg::releaseInitDlg, Qt::UniqueConnection);
    m_ReleaseTimer.start(kReleaseIntervalMs);

    step("settings");
    m_strIniPath = QString::fromLatin1(kova::kMainIni);
    {
        const QString physical = platform::rootPath(m_strIniPath);
        const bool missing = !QFile::exists(physical);
        QDir().mkpath(QFileInfo(physical).path());
        QSettings settings(physical, QSettings::IniFormat);
        if (missing && !MainSettings::create_INI(settings))
            KLOG << "[Error] cannot create" << m_strIniPath;
        MainSettings::read_INI(settings, m_IdleMinutes);
    }

    step("result folders");
    Init_saving_report();

    step("protocols");
    Init_local_protocol();

    step("camera");
    CameraOwner::application().make();
    QThread::msleep(10);

    step("calibration file");
    CUR_CAL_INI = calibrationForMode();

    step("hardware check");
    // Logged: the instrument starts whatever the probe found.
    static_cast<void>(inspectHardware());

    step("image reader/writer");
    theApp.m_pImReaderWriter = new ImReaderWriter;

    step("previous counts");
    handle_previous_counts();

    step("USB monitor");
    theApp.m_pMediaMonitor = new MediaMonitor;

    step("counting screen");
    createCountScreen();

    step("clock");
    const QDateTime current = clock();
    theApp.m_strDateTime = current.toString(QStringLiteral("dd MMM yyyy hh:mm"));
    m_nLastMinute = current.time().minute();
    connect(&m_ClockTimer, &QTimer::timeout, this, &HomeDlg::notifyDateTime, Qt::UniqueConnection);
    m_ClockTimer.start(kClockIntervalMs);

    m_bInitialized = true;

    step("log rotation");
    m_logrotate.checkConfigurationAndStart();

    step("shell flag");
    if (!ini_write("ShellMode", "On", "0", kova::kShellIni))
        KLOG << "[Error] cannot write" << kova::kShellIni;
    ::sync();

    step("mouse");
    detectMouse();

    step("network");
    theApp.m_pNetworkManager->initialize();

    // Last, after the programs the chain starts: a program's start leaves
    // the memory written before it to be faulted in again.
    theApp.m_pCountDlg->warmUpCounting();
}

void HomeDlg::createCountScreen()
{
    if (theApp.m_pCountDlg)
        return;
    theApp.m_pCountDlg = new CountDlg;
    CountDlg::Home home;
    home.openCamera = [this] { return openCamera(); };
    home.cameraNotDetected = [this] { cameraNotDetected(); };
    home.closed = [this] { close_CountDlg(); };
    theApp.m_pCountDlg->setHome(std::move(home));
    connect(theApp.m_pCountDlg, &CountDlg::signalFirstFrameUpdated, this, &HomeDlg::slotFirstFrameUpdated);
}

void HomeDlg::releaseInitDlg()
{
    if (!m_bInitialized)
        return;
    KLOG_ENTER;
    m_ReleaseTimer.stop();
    show();
    if (InitDlg* splash = theApp.m_pInitDlg) {
        theApp.m_pInitDlg = nullptr;
        splash->hide();
        delete splash;
    }
}

void HomeDlg::notifyDateTime()
{
    const QDateTime current = clock();
    const int minute = current.time().minute();
    if (minute == m_nLastMinute)
        return;
    m_nLastMinute = minute;
    theApp.m_strDateTime = current.toString(QStringLiteral("dd MMM yyyy hh:mm"));
    // The open screen shows the clock in its header on every paint.
    if (QWidget* screen = currentScreen())
        screen->update();
}

void HomeDlg::HomeButtonState(bool enable)
{
    m_bButtonsOn = enable;
    showButtonStates();
    // The home screen's wait for a screen ends with its buttons back.
    if (enable)
        m_pBusySign->stop();
    m_pBackLabel->setVisible(!enable);
    if (!enable)
        m_pBackLabel->raise();
    if (enable) {
        for (QPushButton* button :
             {ui->BUTTON_COUNT, ui->BUTTON_POWER, ui->BUTTON_REVIEW, ui->BUTTON_PROTOCOL, ui->BUTTON_SETUP})
            button->setChecked(false);
    }
    QCoreApplication::processEvents();
}

void HomeDlg::showButtonStates()
{
    const bool handling = m_pRestartHold != nullptr;
    ui->BUTTON_POWER->setEnabled(m_bButtonsOn);
    for (QPushButton* button : {ui->BUTTON_COUNT, ui->BUTTON_REVIEW, ui->BUTTON_PROTOCOL, ui->BUTTON_SETUP})
        button->setEnabled(m_bButtonsOn && !handling);
    m_pWorkSign->setVisible(handling);
    BusySign* turning = m_pWorkSign->findChild<BusySign*>();
    if (handling) {
        m_pWorkSign->raise();
        turning->start();
    } else {
        turning->stop();
    }
}

void HomeDlg::on_BUTTON_COUNT_pressed()
{
    if (theApp.m_nCurrentDialog != KOVACORE_HOME_DIALOG || !theApp.m_pCountDlg)
        return;
    KLOG_ENTER;
    ui->BUTTON_COUNT->setChecked(true);
    HomeButtonState(false);
    // Until the counting screen's first live frame (or its give-up), which a
    // camera that gives nothing makes the user wait for.
    m_pBusySign->start();
    theApp.m_nCurrentDialog = KOVACORE_COUNT_DIALOG;
    if (!CameraOwner::application().isRunning() && !openCamera()) {
        theApp.m_nCurrentDialog = KOVACORE_HOME_DIALOG;
        close_CountDlg();
        cameraNotDetected();
        return;
    }
    theApp.m_pCountDlg->Init();
}

void HomeDlg::slotFirstFrameUpdated()
{
    KLOG_ENTER;
    theApp.m_pCountDlg->show();
    HomeButtonState(true);
}

void HomeDlg::close_CountDlg()
{
    KLOG_ENTER;
    m_pBackLabel->hide();
    ui->BUTTON_COUNT->setChecked(false);
    HomeButtonState(true);
}

bool HomeDlg::openCamera()
{
    KLOG_ENTER;
    if (QThread::currentThread() != thread()) {
        bool running = false;
        QMetaObject::invokeMethod(this, &HomeDlg::openCamera, Qt::BlockingQueuedConnection, &running);
        return running;
    }
    if (theApp.m_bAutoExposureOn)
        CUR_CAL_INI = kova::kAutoExposureIni;
    else if (!theApp.m_bCalibrating)
        CUR_CAL_INI = calibrationForMode();
    return CameraOwner::application().open(kCameraMode, CUR_CAL_INI);
}

void HomeDlg::cameraNotDetected()
{
    KLOG_ENTER;
    PowerControl::whenNoHolds(this, [this] {
        if (m_pPowerControl->isPoweringOff()) {
            KLOG << "the power-off under way ends the program";
            return;
        }
        showMessage(kCameraNotDetectedMessage);
        // Whatever closed the box: without a camera the instrument can only
        // restart, once no work holds (a restart's handling may have begun
        // while the box was up).
        PowerControl::whenNoHolds(this, &PowerControl::restart);
    });
}

void HomeDlg::handle_previous_counts()
{
    KLOG_ENTER;
    for (int mode : {BF_TOTAL_CELL_COUNTING, BF_CELL_COUNTING_VIABILITY}) {
        const QString master = ResultTree::previousCountMaster(mode);
        const QString copyPath = ResultTree::previousCountCopy(mode);
        QFile::remove(platform::rootPath(copyPath));
        if (physicalExists(master) && copy(master.toUtf8().constData(), copyPath.toUtf8().constData()) != 0)
            KLOG << "[Error] cannot copy" << master << "to" << copyPath;
    }

    delete theApp.m_pPreviousCountCSV;
    theApp.m_pPreviousCountCSV = ResultTree::readPreviousCounts(theApp.m_CountingMode).release();
}

void HomeDlg::Init_saving_report()
{
    KLOG_ENTER;
    for (const QString& folder : {ResultTree::modeFolder(BF_TOTAL_CELL_COUNTING),
                                  ResultTree::modeFolder(BF_CELL_COUNTING_VIABILITY)}) {
        if (!QDir().mkpath(platform::rootPath(folder)))
            KLOG << "[Error] cannot create" << folder;
    }
}

bool HomeDlg::inspectHardware()
{
    KLOG_ENTER;
    I2CController pmic;
    unsigned char value = 0;
    const bool ok = pmic.setPMIC(kPmicProbe) == 0 && pmic.getPMIC(value) == 0 && value == kPmicProbe;
    KLOG_VALUE("power-management chip", ok ? "ok" : "failed");
    return ok;
}

void HomeDlg::detectMouse()
{
    const QDir byId(platform::rootPath(QStringLiteral("/dev/input/by-id")));
    const QStringList mice =
        byId.entryList({QStringLiteral("*-mouse")}, QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    if (mice.isEmpty())
        return;
    KLOG << "mouse:" << mice.first();
    QApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
    QApplication::changeOverrideCursor(QCursor(Qt::ArrowCursor));
}

void HomeDlg::Init_local_protocol()
{
    if (!::Init_local_protocol())
        KLOG << "[Error] built-in protocols not all written";
}

void HomeDlg::slotFactoryReset()
{
    KLOG_ENTER;
    theApp.m_nCurrentDialog = KOVACORE_HOME_DIALOG;
    Init_local_protocol();
    MainSettings::loadProtocols(false);
    CUR_CAL_INI = calibrationForMode();
    handle_previous_counts();
}

void HomeDlg::slot_device_reset()
{
    KLOG_ENTER;
    // The stage's one owner handles it, once the work holding the stage let go.
    m_pArbiter->restartReported();
    holdPowerOffForTheHandling();
}

void HomeDlg::holdPowerOffForTheHandling()
{
    if (!m_pArbiter->isHandling() && !m_pArbiter->restartPending())
        m_pRestartHold.reset();
    else if (!m_pRestartHold)
        m_pRestartHold = std::make_unique<PowerHold>(PowerControl::Work::RestartHandling);
    showButtonStates();
}

void HomeDlg::showTheHandlingAtWork()
{
    holdPowerOffForTheHandling();
    // Drawn before the link holds the GUI thread.
    m_pWorkSign->findChild<BusySign*>()->showNow();
}

void HomeDlg::stageNotBroughtBack()
{
    KLOG << "[Error] the stage could not be brought back after a restart";
    if (theApp.m_bAgingMode) {
        KLOG << "an aging run goes on: no box";
        return;
    }
    PowerControl::whenNoHolds(this, [this] {
        if (m_pPowerControl->isPoweringOff()) {
            KLOG << "the power-off under way ends the program";
            return;
        }
        showMessageOnTop(kStageNotBackMessage);
    });
}

void HomeDlg::showMessageOnTop(int type)
{
    const int screen = theApp.m_nCurrentDialog;
    if (screen == KOVACORE_HOME_DIALOG) {
        showMessage(type);
        return;
    }
    dimScreen(screen, true);
    MessageDlg box;
    box.setMsgType(type);
    box.exec();
    dimScreen(screen, false);
}

void HomeDlg::showMessage(int type)
{
    MessageDlg box;
    box.setMsgType(type);
    m_pBackLabel->show();
    m_pBackLabel->raise();
    box.exec();
    m_pBackLabel->hide();
}

void HomeDlg::on_BUTTON_LOGOUT_clicked()
{
    showMessage(1);
}

void HomeDlg::on_BUTTON_PROTOCOL_pressed()
{
    runScreen(*this, ui->BUTTON_PROTOCOL, KOVACORE_PROTOCOL_DIALOG, theApp.m_pProtocolDlg);
}

void HomeDlg::on_BUTTON_SETUP_pressed()
{
    KLOG_ENTER;
    const auto prepare = [this](SetupDlg* setup) {
        connect(setup, &SetupDlg::sig_setFactoryReset, this, &HomeDlg::slotFactoryReset);
    };
    // The settings' pages open the camera their own way: a camera that ran
    // rests first. Before the screen is made, whose first page closes a
    // running camera with no rest of its own.
    const auto closeCamera = [] {
        CameraOwner::application().close(ProgramEnd::stopBoundMs(),
                                         CameraOwner::Rest::ifItRan(seams().cameraSettleMs));
    };
    if (!runScreen<SetupDlg>(*this, ui->BUTTON_SETUP, KOVACORE_SETUP_DIALOG, theApp.m_pSetupDlg, prepare,
                             closeCamera))
        return;
    if (theApp.m_bProgramExit) {
        m_pPowerControl->writeSettings();
        m_pPowerControl->slotProgramExit(true);
        return;
    }
    if (theApp.m_bFactoryReset) {
        slotFactoryReset();
        // Done once: a later visit to the settings must not reset again.
        theApp.m_bFactoryReset = false;
    }
    m_pPowerControl->writeSettings();
}

void HomeDlg::on_BUTTON_REVIEW_pressed()
{
    const auto prepare = [this](ReviewDlg* review) {
        connect(review, &ReviewDlg::signal_analysis, this, [this](const QString& path) {
            // No re-count on a screen without its camera.
            if (showCountScreenForRecount() && theApp.m_pCountDlg)
                theApp.m_pCountDlg->slot_analysis(path);
        });
    };
    runScreen<ReviewDlg>(*this, ui->BUTTON_REVIEW, KOVACORE_REVIEW_DIALOG, theApp.m_pReviewDlg, prepare);
}

bool HomeDlg::showCountScreenForRecount()
{
    KLOG_ENTER;
    theApp.m_nCurrentDialog = KOVACORE_COUNT_DIALOG;
    if (!CameraOwner::application().isRunning() && !openCamera()) {
        cameraNotDetected();
        return false;
    }
    if (theApp.m_pCountDlg) {
        theApp.m_pCountDlg->Init();
        theApp.m_pCountDlg->show();
    }
    if (theApp.m_pReviewDlg)
        theApp.m_pReviewDlg->close();
    return true;
}

void HomeDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    event->accept();
}

void HomeDlg::on_POWER_OFF_TIMER(bool active)
{
    m_pPowerControl->on_POWER_OFF_TIMER(active);
}

void HomeDlg::slot_POWER_OFF_KEY_forOld(bool pressed)
{
    m_pPowerControl->slot_POWER_OFF_KEY_forOld(pressed);
}

void HomeDlg::slot_device_poweroff()
{
    // The switch may be reported while the start-up chain still runs.
    if (m_pPowerControl)
        m_pPowerControl->slot_device_poweroff();
}
