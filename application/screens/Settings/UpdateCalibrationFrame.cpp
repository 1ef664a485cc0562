/*
 * Shows software, firmware and calibration information on two tabs and launches the update,
 * information and calibration dialogs from them. Each dialog runs modally between the page's two
 * dimming signals, and the update and calibration dialogs also set theApp.m_bBusy while open.
 * After a calibration the page reads the new values back into theApp.m_Calibration and its labels.
 * The background becomes the exposure text of two calibration files. The focus reference yields
 * two offset references and a stage centre chosen by slide type. m_bBackgroundChanged records
 * whether the background calibration produced a new value since initialize, which SetupDlg
 * consults when going home.
 */
#include "Settings/UpdateCalibrationFrame.h"

#include "ui_UpdateCalibrationFrame.h"

#include "Camera/CameraOwner.h"
#include "KovaCore/Fonts.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"
#include "KovaCore/MainSettings.h"
#include "Settings/CalibrateAutofocusDlg.h"
#include "Settings/CalibrateBackgroundDlg.h"
#include "Settings/CalibrationSupport.h"
#include "Settings/IQOQDlg.h"
#include "Settings/SettingsLook.h"
#include "Settings/UpdateSoftwareDlg.h"

#include "platform/Log.h"

namespace {

// Added to the focus reference to give the two-channel and reusable slide references.
constexpr int kTwoChannelOffset = 2560;
constexpr int kReusableOffset = 5120;

// Runs a dialog of the page between the page's two dimming signals.
template <class Dialog>
void runDimmed(UpdateCalibrationFrame* page, Dialog& dialog)
{
    // Both signals reach SetupDlg::slot_setBackStatus, which shows and then hides its overlay
    // around the modal exec.
    emit page->signal_setBackStatus(true);
    dialog.exec();
    emit page->signal_setBackStatus(false);
}

}  // namespace

UpdateCalibrationFrame::UpdateCalibrationFrame(QWidget* parent)
    : QFrame(parent)
    , ui(new Ui::UpdateCalibrationFrame)
{
    ui->setupUi(this);
    initialize();
    setFont();
}

UpdateCalibrationFrame::~UpdateCalibrationFrame()
{
    delete ui;
}

void UpdateCalibrationFrame::setFont()
{
    setFonts({ui->LABEL_SW_TITLE, ui->LABEL_FW_TITLE, ui->LABEL_BACKGROUND_CALIBRATION_TITLE,
              ui->LABEL_FOCUS_CALIBRATION_TITLE, ui->BUTTON_SW_UPDATE, ui->BUTTON_CALIBRATE_BACKGROUND,
              ui->BUTTON_CALIBRATE_AUTOFOCUS},
             notoSans(20, 63));
    setFonts({ui->BUTTON_SWUPDATE, ui->BUTTON_CALIBRATION, ui->LABEL_SW_UPDATE_DATE, ui->LABEL_SW_VERSION,
              ui->LABEL_FW_VERSION, ui->LABEL_BACKGROUND_UPDATE_DATE, ui->LABEL_BACKGROUND_VALUE,
              ui->LABEL_FOCUS_UPDATE_DATE, ui->LABEL_FOCUS_VALUE},
             notoSans(20, 57));
    setFonts({ui->LABEL_SW_UPDATE_DATE_TITLE, ui->LABEL_SW_VERSION_TITLE, ui->LABEL_FW_VERSION_TITLE,
              ui->LABEL_BACKGROUND_UPDATE_DATE_TITLE, ui->LABEL_BACKGROUND_VALUE_TITLE,
              ui->LABEL_FOCUS_UPDATE_DATE_TITLE, ui->LABEL_FOCUS_VALUE_TITLE},
             notoSans(20, QFont::Normal));
}

void UpdateCalibrationFrame::initialize()
{
    // Each initialize starts on the software tab.
    setUIState(SOFTWARE);
    const IQOQ_s& system = global_ini()->IQOQ;
    const Calibration_s& calibration = theApp.m_Calibration;
    ui->LABEL_SW_UPDATE_DATE->setText(system.Last_update);
    ui->LABEL_SW_VERSION->setText(theApp.m_CurrentVersion);
    ui->LABEL_FW_VERSION->setText(system.FW_version);
    ui->LABEL_BACKGROUND_UPDATE_DATE->setText(calibration.Last_calibration);
    ui->LABEL_BACKGROUND_VALUE->setText(calibration.Background_value);
    ui->LABEL_FOCUS_UPDATE_DATE->setText(calibration.Last_ref_calibration);
    ui->LABEL_FOCUS_VALUE->setText(QString::number(calibration.Z_Reference));
    // Baseline for update_Background: later calibrations are compared with what this page showed,
    // and the change flag starts cleared.
    m_strShownBackground = calibration.Background_value;
    m_bBackgroundChanged = false;
}

void UpdateCalibrationFrame::setUIState(UpdateUIState state)
{
    ui->BUTTON_SWUPDATE->setChecked(state == SOFTWARE);
    ui->SW_UPDATE->setVisible(state == SOFTWARE);
    ui->BUTTON_CALIBRATION->setChecked(state == CALIBRATION);
    ui->CALIBRATION->setVisible(state == CALIBRATION);
}

void UpdateCalibrationFrame::on_BUTTON_SWUPDATE_clicked()
{
    setUIState(SOFTWARE);
}

void UpdateCalibrationFrame::on_BUTTON_CALIBRATION_clicked()
{
    // The stage is centred before the calibration tab appears.
    InitPosition();
    setUIState(CALIBRATION);
}

void UpdateCalibrationFrame::InitPosition()
{
    KLOG_ENTER;
    moveStageToCentre();
}

void UpdateCalibrationFrame::update_Background()
{
    Calibration_s& calibration = theApp.m_Calibration;
    // The value reads as the first file's exposure text, a comma and space, then the second's,
    // taken from the files as they are now.
    const QString value = QStringLiteral("%1, %2").arg(MainSettings::exposureText(kova::kCalibrationBfnIni),
                                                       MainSettings::exposureText(kova::kCalibrationCusIni));
    // Against what the page showed: a completed calibration has already
    // reloaded theApp's value.
    m_bBackgroundChanged = value != m_strShownBackground;
    calibration.Background_value = value;
    m_strShownBackground = value;
    ui->LABEL_BACKGROUND_UPDATE_DATE->setText(calibration.Last_calibration);
    ui->LABEL_BACKGROUND_VALUE->setText(value);
}

void UpdateCalibrationFrame::update_Autofocus()
{
    Calibration_s& calibration = theApp.m_Calibration;
    // A reference of 1000 gives 1000 for validation, 3560 for two-channel and 6120 for reusable.
    const int reference = calibration.Z_Reference;
    calibration.Z_Reference_Validation = reference;
    calibration.Z_Reference_2ch = reference + kTwoChannelOffset;
    calibration.Z_Reference_Reusable = reference + kReusableOffset;
    ui->LABEL_FOCUS_UPDATE_DATE->setText(calibration.Last_ref_calibration);
    ui->LABEL_FOCUS_VALUE->setText(QString::number(reference));
    // Slide types other than these three leave theApp.m_nZstageCenterPos as it was.
    switch (theApp.m_nSlideType) {
    case SLIDE_TYPE_2CH:
        theApp.m_nZstageCenterPos = calibration.Z_Reference_2ch;
        break;
    case SLIDE_TYPE_REUSABLE:
        theApp.m_nZstageCenterPos = calibration.Z_Reference_Reusable;
        break;
    case SLIDE_TYPE_VALIDATION:
        theApp.m_nZstageCenterPos = calibration.Z_Reference_Validation;
        break;
    default:
        break;
    }
    // The kept position stays where the stage was confirmed: the new centre
    // is where the next centring takes it.
}

void UpdateCalibrationFrame::on_BUTTON_SW_UPDATE_clicked()
{
    KLOG_ENTER;
    {
        // The inner scope destroys the dialog before m_bBusy is cleared and the labels are read.
        UpdateSoftwareDlg update;
        theApp.m_bBusy = true;
        runDimmed(this, update);
    }
    theApp.m_bBusy = false;
    // What an update changes, were the program not restarted at its end.
    ui->LABEL_SW_UPDATE_DATE->setText(global_ini()->IQOQ.Last_update);
    ui->LABEL_SW_VERSION->setText(theApp.m_CurrentVersion);
}

void UpdateCalibrationFrame::on_BUTTON_IQOQ_clicked()
{
    IQOQDlg information;
    runDimmed(this, information);
}

void UpdateCalibrationFrame::on_BUTTON_CALIBRATE_BACKGROUND_clicked()
{
    KLOG_ENTER;
    // The calibration opens the camera with a register file of its own.
    CameraOwner::application().close();
    {
        // Destroyed at the closing brace, before update_Background reads the calibration files.
        CalibrateBackgroundDlg calibration;
        theApp.m_bBusy = true;
        runDimmed(this, calibration);
    }
    update_Background();
    theApp.m_bBusy = false;
    // Cleared after the page is updated, whatever the dialog's outcome.
    theApp.m_bCalibrating = false;
}

void UpdateCalibrationFrame::on_BUTTON_CALIBRATE_AUTOFOCUS_clicked()
{
    KLOG_ENTER;
    {
        CalibrateAutofocusDlg calibration;
        theApp.m_bBusy = true;
        runDimmed(this, calibration);
    }
    // Reads theApp's Z_Reference as the dialog left it, after the dialog is gone.
    update_Autofocus();
    theApp.m_bBusy = false;
}
