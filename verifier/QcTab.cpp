// The QC tab: intensity, the captured full-resolution frame, the two
// points, magnification and volume factor, and the service password.
#include "KOVA_II_Plus_Verifier.h"

#include "Camera/FrameWait.h"
#include "Camera/OV5642Camera.h"
#include "DebugLine.h"
#include "Settings/VerifierSettings.h"
#include "ui_KOVA_II_Plus_Verifier.h"

#include "platform/CommandRunner.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

namespace verifier {

namespace {

// Path of the script run by the Password button, with no arguments and a timeout of
// m_nPasswordScriptTimeoutMs.
const char kPasswordScript[] = "/opt/KOVA3/bin/set_password.sh";

// Maps a targeting error to the text of its error box; a value not listed here gives an empty
// message.
QString errorText(TargetingError_e error)
{
    switch (error) {
    case TargetingError_CellNotDetected:
        return QStringLiteral("Cell not detected !");
    case TargetingError_TooManyCells:
        return QStringLiteral("Too many Cells detected !");
    case TargetingError_PointsNotSet:
        return QStringLiteral("Locate P1 and P2 first !");
    case TargetingError_PointsTooClose:
        return QStringLiteral("P1 and P2 are too close !");
    }
    return QString();
}

// Why a run of the password script failed; empty when it succeeded.
QString scriptFailure(const platform::CommandResult& result)
{
    // Checked in this order: a script that never started, then one that ran past its timeout, then
    // a non-zero exit code.
    if (!result.started)
        return QStringLiteral("set_password.sh not found !!!");
    if (result.timedOut)
        return QStringLiteral("set_password.sh did not finish !!!");
    if (!result.succeeded())
        return QStringLiteral("set_password.sh failed (%1) !!!").arg(result.exitCode);
    return QString();
}

}  // namespace

// Disables the whole window and lets the event loop repaint it before the work runs. Nothing here
// enables it again: the window stays disabled until something calls setEnabled(true). In this file
// the capture, point and measure slots do that.
template <class Work>
void KOVA_II_Plus_Verifier::busyWindow(Work work)
{
    setEnabled(false);
    QCoreApplication::processEvents();
    work();
}

// Hidden hides the measurement view, Captured shows it, and Targeting leaves it as it is. Target
// check and Measure stay usable whenever the state is not Hidden; the two point buttons work only
// while targeting.
void KOVA_II_Plus_Verifier::setState_QC_widget(QC_widget_e state)
{
    switch (state) {
    case QC_widget_Hidden:
        ui->QC_MEASURE->hide();
        break;
    case QC_widget_Captured:
        ui->QC_MEASURE->show();
        break;
    case QC_widget_Targeting:
        break;
    }
    ui->CHECK_TARGET->setEnabled(state != QC_widget_Hidden);
    ui->BUTTON_POINT_1->setEnabled(state == QC_widget_Targeting);
    ui->BUTTON_POINT_2->setEnabled(state == QC_widget_Targeting);
    ui->BUTTON_QC_MEASURE->setEnabled(state != QC_widget_Hidden);
}

void KOVA_II_Plus_Verifier::on_BUTTON_INTENSITY_clicked()
{
    // m_nCurrentResolution indexes m_FrameBuffer, so a negative value stops here. The camera is
    // checked before the light because the || stops at the first refusal.
    if (m_nCurrentResolution < 0 || refuseWithoutCamera(QStringLiteral("No intensity")) || refuseWithoutLight())
        return;
    float red = 0, green = 0, blue = 0;
    QC_measure::getIntensityMean(m_FrameBuffer[m_nCurrentResolution].data(), m_nFrameWidth, m_nFrameHeight, red,
                                 green, blue);
    // Each channel mean is shown to one decimal, so 123.456 shows as "123.5".
    ui->EDIT_INTENSITY_RED->setText(QString::asprintf("%.1f", double(red)));
    ui->EDIT_INTENSITY_GREEN->setText(QString::asprintf("%.1f", double(green)));
    ui->EDIT_INTENSITY_BLUE->setText(QString::asprintf("%.1f", double(blue)));
}

void KOVA_II_Plus_Verifier::on_BUTTON_QC_CAPTURE_clicked()
{
    // Back to the live view needs no light; a capture does.
    if (m_QC_mode == 0 && refuseWithoutLight())
        return;
    // m_QC_mode flips between 0 (live view) and 1 (captured frame).
    m_QC_mode = m_QC_mode == 0 ? 1 : 0;
    emit sig_debug_Message({VERIFIER_SIGNATURE, QStringLiteral("m_QC_mode:"), QString::number(m_QC_mode)});
    if (m_QC_mode == 1) {
        // At resolution index 2 the capture starts at once. Otherwise the 5M button is pressed and
        // preparation waits m_nQcCaptureDelayMs.
        if (m_nCurrentResolution == 2) {
            busyWindow([this] { slot_prepare_QC_measure(); });
            return;
        }
        on_BUTTON_RESOLUTION_5M_clicked();
        // The sensor needs a moment before its full-resolution frames are good.
        busyWindow([this] { QTimer::singleShot(m_nQcCaptureDelayMs, this, &KOVA_II_Plus_Verifier::slot_prepare_QC_measure); });
        return;
    }
    // Leaving the captured frame: the button reads "Capture" again, the camera restarts at the
    // current resolution and the QC view is hidden.
    busyWindow([this] {
        ui->BUTTON_QC_CAPTURE->setText(QStringLiteral("Capture"));
        // A mode button pressed over the captured frame has the live view running already.
        restartCamera(m_nCurrentResolution);
        setState_QC_widget(QC_widget_Hidden);
    });
}

void KOVA_II_Plus_Verifier::slot_prepare_QC_measure()
{
    // The switch to full resolution may have failed: nothing to measure on.
    if (refuseWithoutCamera(QStringLiteral("No QC capture"))) {
        // Resetting the mode lets the next click try a capture again instead of going back to
        // live, and the window is enabled because busyWindow left it disabled.
        m_QC_mode = 0;
        setEnabled(true);
        return;
    }
    // A full frame holds kImageWidth × kImageHeight pixels of 3 bytes each. Because && stops
    // early, the wait for a first frame happens only at that size; any other size gives an empty
    // frame.
    const bool fullFrame = m_pCamera->frameSize() == int(QC_measure::kImageWidth * QC_measure::kImageHeight * 3);
    const OV5642Camera::Frame frame =
        fullFrame && FrameWait::awaitFirstFrame(m_pCamera) ? m_pCamera->getFrame() : OV5642Camera::Frame();
    QString refusal;
    // The size is checked again on the frame actually returned, since the camera's reported size
    // was only a promise.
    if (frame.empty() || frame.rgb.total() * frame.rgb.elemSize() != QC_measure::kImageWidth * QC_measure::kImageHeight * 3)
        refusal = QStringLiteral("No camera frame !!!");
    else if (!m_pCamera->isSoundFrame(frame.data()))  // no picture of the target: nothing to measure on
        refusal = QStringLiteral("The camera's frame is corrupt or dark: no QC capture !!!");
    if (!refusal.isEmpty()) {
        // Nothing to measure on: the live view goes on.
        m_QC_mode = 0;
        setEnabled(true);
        QMessageBox::critical(this, QStringLiteral("Error"), refusal);
        return;
    }
    // With the frame shown, the button offers "Live", the next step. The image goes to the view
    // with targeting off, and then the camera stops.
    ui->BUTTON_QC_CAPTURE->setText(QStringLiteral("Live"));
    ui->QC_MEASURE->setImageData(frame.data());
    ui->QC_MEASURE->setTargetingMode(false);
    stopCamera();
    setState_QC_widget(QC_widget_Captured);
    setEnabled(true);
}

void KOVA_II_Plus_Verifier::on_CHECK_TARGET_clicked(bool checked)
{
    // Unchecking returns to Captured, which disables the point buttons again.
    ui->QC_MEASURE->setTargetingMode(checked);
    setState_QC_widget(checked ? QC_widget_Targeting : QC_widget_Captured);
}

void KOVA_II_Plus_Verifier::on_BUTTON_POINT_1_clicked()
{
    // The window stays disabled until slot_measure_point reports the point that was picked.
    busyWindow([this] { ui->QC_MEASURE->setPoint(0); });
}

void KOVA_II_Plus_Verifier::on_BUTTON_POINT_2_clicked()
{
    busyWindow([this] { ui->QC_MEASURE->setPoint(1); });
}

void KOVA_II_Plus_Verifier::slot_measure_point(int index, int x, int y)
{
    // With x=120 and y=45 the text is "120, 45". Index 0 fills point 1; any other index fills
    // point 2.
    const QString text = QString::asprintf("%d, %d", x, y);
    (index == 0 ? ui->EDIT_POINT_1 : ui->EDIT_POINT_2)->setText(text);
    setEnabled(true);
}

void KOVA_II_Plus_Verifier::on_BUTTON_QC_MEASURE_clicked()
{
    // The window is enabled again by slot_measure_result or by slot_measure_error.
    busyWindow([this] { ui->QC_MEASURE->measure2Point(); });
}

void KOVA_II_Plus_Verifier::slot_measure_result(MeasureInfo_t info)
{
    // The results go into the shared settings record, which a later QC save writes to the file.
    global_ini_s* record = global_ini();
    record->System.Magnification = double(info.Magnification);
    record->System.Volume_factor = double(info.Volume_factor);
    // Shown to 3 and 5 decimals: 1.234567 shows as "1.235" and "1.23457".
    ui->EDIT_MAGNIFICATION->setText(QString::asprintf("%.3f", record->System.Magnification));
    ui->EDIT_VOLUME_FACTOR->setText(QString::asprintf("%.5f", record->System.Volume_factor));
    setEnabled(true);
}

void KOVA_II_Plus_Verifier::slot_measure_error(TargetingError_e error)
{
    QMessageBox::critical(this, QStringLiteral("Error"), errorText(error));
    setEnabled(true);
}

void KOVA_II_Plus_Verifier::on_BUTTON_PASSWORD_clicked()
{
    // An empty failure text means the script started, finished in time and succeeded.
    const QString failure = scriptFailure(platform::CommandRunner::run(QString::fromLatin1(kPasswordScript), {}, m_nPasswordScriptTimeoutMs));
    if (failure.isEmpty())
        QMessageBox::information(this, QLatin1String(kTitle),
                                 QStringLiteral("The serial number has been set as the password!"));
    else
        QMessageBox::critical(this, QStringLiteral("Error"), failure);
}

}  // namespace verifier
