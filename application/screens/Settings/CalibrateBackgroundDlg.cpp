/*
 * Runs the two-step illumination calibration: each Start takes a power hold, the stage lease and a
 * snapshot of the calibration and main settings files, centres the stage and runs a
 * CalibratingThread whose Calibrate_completed signal ends the step in Calibrate_Step_Completed.
 * m_nState moves from step 1 to step 2 to complete, or to failed on a negative result, and
 * paintEvent derives the shown message from that state and m_bProcessing on each repaint. A
 * restart during a step rolls the files back from the snapshot. Skip advances the state without
 * measuring, and a completed calibration reloads the calibration files.
 */
#include "Settings/CalibrateBackgroundDlg.h"

#include "ui_CalibrateBackgroundDlg.h"

#include "Calibration/CalibratingThread.h"
#include "Controller/Controller.h"
#include "HomeDlg/PowerControl.h"
#include "KovaCore/Fonts.h"
#include "KovaCore/KovaPaths.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/MainSettings.h"
#include "Settings/CalibrationSupport.h"
#include "Settings/SettingsLook.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QThread>

namespace {

// The line height carries its unit: the toolkit reads a bare 120 as 120 lines.
const QString kMessages[] = {
    QStringLiteral("<p><p style=\"line-height:120%\"><b>Calibration Step 1</b><br/><br/>Make sure the counting slide "
                   "port<br/>is empty and press Start.</p></p>"),
    QStringLiteral("<p><p style=\"line-height:120%\"><b>Calibration Processing ...</b><br/><br/>Do not turn off "
                   "the<br/>instrument during calibration.</p></p>"),
    QStringLiteral("<p><p style=\"line-height:120%\"><b>Calibration Step 2</b><br/>Insert a counting slide with "
                   "<br/>a 1:1 diluted trypan blue solution.<br/>See the user manual for more details.</p></p>"),
    QStringLiteral("<p><p style=\"line-height:120%\"><b>Calibration Processing ...</b><br/><br/>Do not remove the "
                   "counting slide or<br/>turn off the instrument during calibration.</p></p>"),
    QString(),
    QStringLiteral("<p><p style=\"line-height:120%\"><b>Calibration is complete!</p></p>"),
    QStringLiteral("<p><p style=\"line-height:120%\"><b>Calibration Failed! (error : %1)</b><br/><br/>Please "
                   "repeate the calibration.</p></p>"),
};
// Exit's geometry when it is the only button, centred in the 500-wide dialog.
const QRect kExitAlone(174, 214, 150, 46);

}  // namespace

// Only the settle time gets its default here, the thread's own constant.
CalibrateBackgroundDlg::Seams::Seams()
    : settleMs(CalibratingThread::kSettleMs)
{
}

CalibrateBackgroundDlg::Seams& CalibrateBackgroundDlg::seams()
{
    // Shared by every dialog for the program's life.
    static Seams s;
    return s;
}

CalibrateBackgroundDlg::CalibrateBackgroundDlg(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::CalibrateBackgroundDlg)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    setGeometry(156, 90, 500, 300);
    setFont();
    setMessageType(MESSAGE_STEP1);
    for (QWidget* edit : {ui->EDIT_1, ui->EDIT_5M1, ui->EDIT_2})
        edit->hide();
    m_ProgressTimer.setInterval(kProgressIntervalMs);
    // The timer repaints only while a step is processing, and each such repaint adds one to the
    // bar.
    connect(&m_ProgressTimer, &QTimer::timeout, this, &CalibrateBackgroundDlg::InvalidateProgressbar);
}

CalibrateBackgroundDlg::~CalibrateBackgroundDlg()
{
    // The worker deletes itself once its thread has ended.
    if (m_pCalibratingThread) {
        // stop, quit and wait let the worker end before ui and the dialog are gone.
        m_pCalibratingThread->stop();
        m_pCalibratingThread->quit();
        m_pCalibratingThread->wait();
    }
    delete ui;
}

void CalibrateBackgroundDlg::setFont()
{
    ui->LABEL_MESSAGE->setFont(notoSans(22, QFont::Normal));
    setFonts({ui->BUTTON_START, ui->BUTTON_SKIP, ui->BUTTON_EXIT}, notoSans(22, 63));
}

void CalibrateBackgroundDlg::setMessageType(CalibrationMessageType type)
{
    m_MessageType = type;
    // MESSAGE_UNCHANGED records the type and leaves the label as it is.
    if (type == MESSAGE_UNCHANGED)
        return;
    QString text = kMessages[type];
    // The failure text carries the last step's result code in place of %1.
    if (type == MESSAGE_FAILED)
        text = text.arg(m_nLastResult);
    // paintEvent calls this on every repaint and each setText asks for another, so the label is
    // set only when its text changes.
    if (ui->LABEL_MESSAGE->text() != text)
        ui->LABEL_MESSAGE->setText(text);
}

void CalibrateBackgroundDlg::InvalidateProgressbar()
{
    if (m_bProcessing)
        update();
}

void CalibrateBackgroundDlg::paintEvent(QPaintEvent* event)
{
    // The message follows from the state and m_bProcessing at each paint rather than being set
    // where they change.
    switch (m_nState) {
    case STATE_STEP1:
        setMessageType(m_bProcessing ? MESSAGE_PROCESSING1 : MESSAGE_STEP1);
        break;
    case STATE_STEP2:
        setMessageType(m_bProcessing ? MESSAGE_PROCESSING2 : MESSAGE_STEP2);
        break;
    case STATE_COMPLETE:
        setMessageType(MESSAGE_COMPLETE);
        break;
    case STATE_FAILED:
        setMessageType(MESSAGE_FAILED);
        break;
    }
    QDialog::paintEvent(event);
    // A finished step freezes the bar at its last width; a skip leaves processing off, so no bar
    // is drawn.
    if (!m_bProcessing || m_bProgressFrozen)
        return;
    // One pixel per paint, capped at the full width.
    m_nProgress = std::min(m_nProgress + 1, kCalibrationProgressWidth);
    drawCalibrationProgress(this, m_nProgress);
}

void CalibrateBackgroundDlg::InitPosition()
{
    // The move is made under the step's lease.
    moveStageToCentre(m_Lease);
}

void CalibrateBackgroundDlg::showButtons(bool start, bool skip, bool exit)
{
    ui->BUTTON_START->setVisible(start);
    ui->BUTTON_SKIP->setVisible(skip);
    ui->BUTTON_EXIT->setVisible(exit);
}

void CalibrateBackgroundDlg::showExitAlone()
{
    showButtons(false, false, true);
    ui->BUTTON_EXIT->setGeometry(kExitAlone);
}

void CalibrateBackgroundDlg::on_BUTTON_START_clicked()
{
    KLOG_ENTER;
    // Start does nothing once the calibration has completed or failed.
    if (m_nState == STATE_STEP1 || m_nState == STATE_STEP2)
        startStep(m_nState == STATE_STEP1 ? 1 : 2);
}

void CalibrateBackgroundDlg::startStep(int step)
{
    // Taken before anything else and dropped in Calibrate_Step_Completed, which every path out of
    // the step reaches.
    m_PowerHold = std::make_unique<PowerHold>(PowerControl::Work::IlluminationCalibration);
    // The stage and the LED are the step's until it ends; a restart's handling first.
    if (Controller* link = Controller::instance) {
        m_Lease = StageArbiter::take(link, "the illumination calibration");
        if (!m_Lease.held()) {
            // A lease not granted ends the step at once as voided by a restart, through the same
            // completion as a finished step.
            Calibrate_Step_Completed(CalibratingThread::kVoidedByRestart);
            return;
        }
    }
    QString error;
    // The files are snapshotted so that a step voided by a restart can be rolled back; a failed
    // snapshot ends the step before any thread exists.
    if (!m_FilesBefore.take({kova::kCalibrationBfnIni, kova::kCalibrationCusIni, kova::kAutoExposureIni, kova::kMainIni},
                            &error)) {
        KLOG << "[Error]" << error;
        m_Lease.release();
        Calibrate_Step_Completed(CalibratingThread::kFileNotWritten);
        return;
    }
    m_pCalibratingThread = new CalibratingThread;
    connect(m_pCalibratingThread, &CalibratingThread::Calibrate_completed, this,
            &CalibrateBackgroundDlg::Calibrate_Step_Completed);
    // The thread object deletes itself once finished, so the dialog only drops its pointer.
    connect(m_pCalibratingThread, &QThread::finished, m_pCalibratingThread, &QObject::deleteLater);
    InitPosition();
    theApp.m_bCalibrating = true;

    m_bProcessing = true;
    m_bProgressFrozen = false;
    m_nProgress = 0;
    showButtons(false, false, false);
    // repaint, a blocking pause and processEvents show the processing message before the thread
    // starts; the pause holds the GUI thread.
    repaint();
    QThread::msleep(static_cast<unsigned long>(seams().startPauseMs));
    QCoreApplication::processEvents();
    m_ProgressTimer.start();

    const Seams& s = seams();
    // A test's makeCamera is used when set; otherwise the camera is opened through
    // openCalibrationCamera.
    m_pCalibratingThread->setCamera(s.makeCamera ? s.makeCamera()
                                                 : std::make_unique<AppCalibrationCamera>(openCalibrationCamera));
    m_pCalibratingThread->setSettleMs(s.settleMs);
    m_pCalibratingThread->setStep(step);
    m_pCalibratingThread->start();
}

void CalibrateBackgroundDlg::Calibrate_Step_Completed(int result)
{
    KLOG_ENTER;
    m_nProgress = kCalibrationProgressWidth;
    // The full bar is painted before the pause so that the end of the step is seen.
    repaint();
    QThread::msleep(static_cast<unsigned long>(seams().endPauseMs));
    if (m_pCalibratingThread) {
        m_pCalibratingThread->quit();
        m_pCalibratingThread->wait();
        // The pointer is cleared after wait; deletion is left to the finished connection.
        m_pCalibratingThread = nullptr;
    }
    // Measured in the dark: nothing of the step is kept.
    if (m_Lease.isVoid()) {
        KLOG << "[Error] the microcontroller restarted during the illumination calibration";
        QString error;
        if (!m_FilesBefore.restore(&error))
            KLOG << "[Error]" << error;
        // A voided step reports the restart code whatever the thread returned, after the files are
        // restored.
        result = CalibratingThread::kVoidedByRestart;
    }
    // Its centring was sent without waiting: the stage is let go once that
    // move ended, so where it ended (answered, or read back) is kept.
    if (StageArbiter* arbiter = StageArbiter::of(Controller::instance))
        arbiter->releaseWhenStill(std::move(m_Lease));
    else
        m_Lease.release();
    // The step has ended; a power-off waiting for it comes after this call.
    m_PowerHold.reset();
    // Kept for the failure message's %1.
    m_nLastResult = result;
    m_bProcessing = false;
    m_bProgressFrozen = true;
    m_ProgressTimer.stop();

    if (result == CalibratingThread::kCameraNotRunning)
        calibrationCameraNotDetected();
    // Negative results fail; otherwise step 1 leads to step 2 with all three buttons and step 2 to
    // completion, e.g. 0 in STATE_STEP1 gives STATE_STEP2.
    if (result < 0) {
        m_nState = STATE_FAILED;
        showExitAlone();
    } else if (m_nState == STATE_STEP1) {
        m_nState = STATE_STEP2;
        showButtons(true, true, true);
    } else {
        m_nState = STATE_COMPLETE;
        // The new calibration files are loaded as soon as step 2 succeeds.
        reload_background();
        showExitAlone();
    }
    repaint();
    QThread::msleep(static_cast<unsigned long>(seams().endPauseMs));
    KLOG_VALUE("calibration state", int(m_nState));
}

void CalibrateBackgroundDlg::on_BUTTON_SKIP_clicked()
{
    // Skipping step 1 goes to step 2 unmeasured; skipping step 2 completes without loading any
    // files here.
    if (m_nState == STATE_STEP1) {
        m_nState = STATE_STEP2;
        m_bProcessing = false;
        m_nProgress = 0;
        showButtons(true, true, true);
    } else if (m_nState == STATE_STEP2) {
        m_nState = STATE_COMPLETE;
        showExitAlone();
    }
    update();
}

void CalibrateBackgroundDlg::on_BUTTON_EXIT_clicked()
{
    // Exit loads the calibration files for any completed state, a skipped step 2 included.
    if (m_nState == STATE_COMPLETE)
        reload_background();
    // The flag set in startStep is cleared here, not when a step ends.
    theApp.m_bCalibrating = false;
    close();
}

void CalibrateBackgroundDlg::reload_background()
{
    KLOG_ENTER;
    MainSettings::loadCalibrationFiles();
}

void CalibrateBackgroundDlg::LoadImages()
{
}
