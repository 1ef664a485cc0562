/*
 * Runs the focus calibration as a dialog driven by its message state: Start takes the stage lease,
 * reopens the camera with the bright-field file and starts an alg_Autofocus search, whose end
 * signal either stores the confirmed resting position as the reference or picks a failure message.
 * setMessageType keeps the label text, the button layout and m_MessageType together. A timer only
 * asks for repaints, and paintEvent advances the progress bar while processing. Failure messages
 * wait, through the stage arbiter when there is one, until any controller restart has been
 * handled.
 */
#include "Settings/CalibrateAutofocusDlg.h"

#include "ui_CalibrateAutofocusDlg.h"

#include "Algorithm/alg_Autofocus.h"
#include "Camera/CameraOwner.h"
#include "Camera/OV5642Camera.h"
#include "Controller/Controller.h"
#include "Debug/DebugMessage.h"
#include "HomeDlg/HomeDlg.h"
#include "KovaCore/Fonts.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"
#include "Message/MessageCatalogue.h"
#include "Settings/CalibrationSupport.h"
#include "Settings/SettingsLook.h"

#include "platform/Log.h"


namespace {

// The line height carries its unit: the toolkit reads a bare 120 as 120 lines.
const QString kMessages[] = {
    QStringLiteral("<p><b>Calibration Step 1</b><br/><br/>Please insert the Validation Slide<br/>and press the start "
                   "button.</p>"),
    QStringLiteral("<p><p style=\"line-height:120%\"><b>Calibration Processing ...</b><br/><br/>Do not remove the "
                   "Validation slide or<br/>turn off the instrument during calibration.</p></p>"),
    QStringLiteral("Calibration Complete!"),
    QStringLiteral("<p><p style=\"line-height:120%\"><b>Calibration Failed!</b><br/><br/>The instrument restarted."
                   "<br/>Please press Start to repeat it.</p></p>"),
    QStringLiteral("<p><p style=\"line-height:120%\"><b>Calibration Failed!</b><br/><br/>")
        + QLatin1String(MessageCatalogue::kStageNotAsAsked)
        + QStringLiteral("<br/>Please press Start to repeat it.</p></p>"),
    QStringLiteral("<p><p style=\"line-height:120%\"><b>Calibration Failed!</b><br/><br/>The camera gave no usable "
                   "picture.<br/>Please press Start to repeat it.</p></p>"),
    QStringLiteral("<p><p style=\"line-height:120%\"><b>Calibration Failed!</b><br/><br/>No focus was found on the "
                   "slide.<br/>Please press Start to repeat it.</p></p>"),
};

}  // namespace

// Defaults are the search's own wait constants; a test changes them through seams() before Start.
CalibrateAutofocusDlg::Seams::Seams()
    : stageWaitMs(alg_Autofocus::kStageWaitMs)
    , settleMs(alg_Autofocus::kSettleMs)
    , frameWaitMs(alg_Autofocus::kFrameWaitMs)
{
}

CalibrateAutofocusDlg::Seams& CalibrateAutofocusDlg::seams()
{
    // One instance shared by every dialog for the program's life, so a change stays until it is
    // set back.
    static Seams s;
    return s;
}

CalibrateAutofocusDlg::CalibrateAutofocusDlg(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::CalibrateAutofocusDlg)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    setGeometry(156, 90, 500, 300);
    setFont();
    setMessageType(MESSAGE_STEP1);
    // Created hidden; slot_debug_Message writes to it whether it is shown or not.
    m_pDebugMessage = new DebugMessage(this);
    m_pDebugMessage->setGeometry(200, 80, 600, 400);
    m_pDebugMessage->hide();
    m_Timer.setInterval(kProgressIntervalMs);
    // The timer only asks for repaints and paintEvent advances the bar, so any repaint while
    // processing moves it, not just the timer's.
    connect(&m_Timer, &QTimer::timeout, this, QOverload<>::of(&QWidget::update));
    connect(this, &CalibrateAutofocusDlg::sig_debug_Message, this, &CalibrateAutofocusDlg::slot_debug_Message);
}

CalibrateAutofocusDlg::~CalibrateAutofocusDlg()
{
    delete ui;
}

void CalibrateAutofocusDlg::setFont()
{
    ui->LABEL_MESSAGE->setFont(notoSans(22, QFont::Normal));
    setFonts({ui->BUTTON_START, ui->BUTTON_EXIT}, notoSans(22, 63));
}

void CalibrateAutofocusDlg::setMessageType(AF_CALI type)
{
    m_MessageType = type;
    // Every state that offers Start shows both buttons side by side; COMPLETE shows Exit alone,
    // centred; PROCESSING hides both.
    switch (type) {
    case MESSAGE_STEP1:
    case MESSAGE_FAILED:
    case MESSAGE_STAGE_FAILED:
    case MESSAGE_CAMERA_FAILED:
    case MESSAGE_NO_FOCUS:
        ui->BUTTON_START->setGeometry(88, 214, 150, 46);
        ui->BUTTON_EXIT->setGeometry(262, 214, 150, 46);
        ui->BUTTON_START->show();
        ui->BUTTON_EXIT->show();
        break;
    case MESSAGE_PROCESSING:
        ui->BUTTON_START->hide();
        ui->BUTTON_EXIT->hide();
        break;
    case MESSAGE_COMPLETE:
        ui->BUTTON_START->hide();
        ui->BUTTON_EXIT->setGeometry(174, 214, 150, 46);
        ui->BUTTON_EXIT->show();
        break;
    }
    // kMessages is indexed by the enum's value, so its seven entries must follow the enum's order
    // 0 to 6.
    ui->LABEL_MESSAGE->setText(kMessages[type]);
}

void CalibrateAutofocusDlg::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    // Only a processing dialog with the bar switched on draws it; any other state paints just the
    // dialog.
    if (m_MessageType != MESSAGE_PROCESSING || !m_bProgressOn)
        return;
    // Each paint adds 5 and clamps at the full width, e.g. after 10 repaints the bar is 50 wide.
    m_nProgress = std::min(m_nProgress + kProgressStep, kCalibrationProgressWidth);
    drawCalibrationProgress(this, m_nProgress);
}

void CalibrateAutofocusDlg::on_BUTTON_START_clicked()
{
    KLOG_ENTER;
    // Showing PROCESSING first hides Start and Exit while the lease is sought.
    setMessageType(MESSAGE_PROCESSING);
    // A restart's handling first; the stage is the search's until it ends.
    if (Controller* link = Controller::instance) {
        m_Lease = StageArbiter::take(link, "the focus calibration");
        if (!m_Lease.held()) {
            // A lease not granted shows MESSAGE_FAILED, bringing Start and Exit back, before the
            // progress or the flags are touched.
            fail();
            return;
        }
    }
    m_bProgressOn = true;
    m_nProgress = 0;
    m_Timer.start();
    theApp.m_bCalibrating = true;
    theApp.m_bAutofocusing = true;
    do_autoFocusing();
}

void CalibrateAutofocusDlg::on_BUTTON_EXIT_clicked()
{
    close();
}

void CalibrateAutofocusDlg::do_autoFocusing()
{
    KLOG_ENTER;
    // The search needs the camera opened afresh with the bright-field file.
    closeCamera();
    theApp.m_bAutoExposureOn = false;
    CUR_CAL_INI = kova::kCalibrationBfnIni;
    if (!openCalibrationCamera()) {
        // On an open failure the lease goes back and the failure message is set before the camera
        // notice.
        m_Lease.release();
        theApp.m_bAutofocusing = false;
        fail();
        calibrationCameraNotDetected();
        return;
    }
    OV5642Camera* camera = theApp.m_pCamera;
    // A missing camera gives the search a 0 x 0 frame size.
    m_pAutofocus = new alg_Autofocus(this, camera, camera ? camera->width() : 0, camera ? camera->height() : 0);
    m_pAutofocus->setWaitTimes(seams().stageWaitMs, seams().settleMs, seams().frameWaitMs);
    m_pAutofocus->setParam(theApp.m_nZstageCenterPos, 0, false, false);
    connect(m_pAutofocus, &alg_Autofocus::sig_move_z_position, this, &CalibrateAutofocusDlg::slot_move_z_position);
    connect(m_pAutofocus, &alg_Autofocus::sig_endAutoFocusing, this, &CalibrateAutofocusDlg::slot_endAutoFocusing);
    connect(m_pAutofocus, &alg_Autofocus::sig_debug_Message, this, &CalibrateAutofocusDlg::slot_debug_Message);
    // The lease is handed to the search; its outcome comes back only through sig_endAutoFocusing.
    m_pAutofocus->process(m_Lease);
}

// The stage's owner keeps the position each stop was read at.
void CalibrateAutofocusDlg::slot_move_z_position(int)
{
    // An empty item list makes slot_debug_Message write just a line break for each stop, and
    // update advances the progress bar.
    emit sig_debug_Message({});
    update();
}

void CalibrateAutofocusDlg::slot_endAutoFocusing(int position)
{
    KLOG_VALUE("the search ended at", position);
    // Disconnected first so that no later signal of this search reaches the dialog.
    disconnect(m_pAutofocus, nullptr, this, nullptr);
    const bool failed = m_pAutofocus->hasFailed();
    const bool cameraFailed = m_pAutofocus->cameraFailed();
    const bool found = m_pAutofocus->focusFound();
    // Its results are read before deleteLater; the object goes once control is back in the event
    // loop.
    m_pAutofocus->deleteLater();
    m_pAutofocus = nullptr;
    // The void state and the confirmed rest are read while the lease is still held; the checks
    // below use only these copies.
    const bool voided = m_Lease.isVoid();
    // A reference is where the stage rests as it is stored, read and
    // confirmed then, never a number taken on the way.
    const std::optional<int> resting =
        !voided && !failed && found ? m_Lease.confirmedPosition() : std::nullopt;
    // A void search's kept position goes back, and the restart's handling follows.
    m_Lease.release();
    // Runs on every outcome, so the flags, the timer and the camera are reset before any message.
    endSearch();
    if (voided) {
        // Swept in the dark or from home: no reference, date or derived reference is stored.
        KLOG << "[Error] the microcontroller restarted during the focus calibration: nothing stored";
        fail();
        return;
    }
    if (failed) {
        // Its end rests on a move that did not go as asked, or on no picture of the slide.
        KLOG << "[Error] the focus calibration's search failed: nothing stored";
        fail(cameraFailed ? MESSAGE_CAMERA_FAILED : MESSAGE_STAGE_FAILED);
        return;
    }
    if (!found) {
        // It ended at its centre, which is no focus of the slide.
        KLOG << "[Error] the focus calibration's search found no focus: nothing stored";
        fail(MESSAGE_NO_FOCUS);
        return;
    }
    // Example: a search ending at 1200 is stored only if the stage confirms 1200; a reading of
    // 1198, or none (logged as -1), fails with the stage message.
    if (resting != position) {
        KLOG << "[Error] the stage does not rest at the search's end: nothing stored; read at"
             << resting.value_or(-1);
        fail(MESSAGE_STAGE_FAILED);
        return;
    }
    m_nProgress = kCalibrationProgressWidth;
    update();
    setMessageType(MESSAGE_COMPLETE);
    KLOG_VALUE("focus reference", *resting);
    // Sets the reference and, as its date, the header clock's text in the application's
    // calibration.
    theApp.m_Calibration.Z_Reference = *resting;
    theApp.m_Calibration.Last_ref_calibration = theApp.m_strDateTime;
}

void CalibrateAutofocusDlg::endSearch()
{
    m_bProgressOn = false;
    theApp.m_bCalibrating = false;
    theApp.m_bAutofocusing = false;
    m_Timer.stop();
    closeCamera();
}

void CalibrateAutofocusDlg::fail(AF_CALI message)
{
    // The message is shown by a deferred call once the arbiter has handled any restart, or at once
    // when there is no arbiter.
    const auto show = [this, message] { setMessageType(message); };
    if (StageArbiter* arbiter = StageArbiter::of(Controller::instance))
        arbiter->afterRestartHandled(this, show);
    else
        show();
}

void CalibrateAutofocusDlg::closeCamera()
{
    CameraOwner::application().close();
}

void CalibrateAutofocusDlg::slot_debug_Message(QStringList items)
{
    for (int i = 0; i < items.size(); ++i) {
        QString item = items.at(i);
        // CR and LF are stripped only from items of three or more characters that hold a CRLF
        // pair.
        if (item.size() >= 3 && item.contains(QLatin1String("\r\n")))
            item.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        // The first item gets "()" after it, e.g. {"move", "10\r\n"} is written as "move() 10 "
        // and then a line break.
        m_pDebugMessage->insertPlainText(item + (i == 0 ? QStringLiteral("() ") : QStringLiteral(" ")));
    }
    m_pDebugMessage->insertPlainText(QStringLiteral("\r\n"));
    m_pDebugMessage->ensureCursorVisible();
}
