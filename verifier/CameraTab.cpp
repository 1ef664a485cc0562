// The CAM tab: the live view at three resolutions, the staining's register
// file and the sensor values read back.
#include "KOVA_II_Plus_Verifier.h"

#include "Camera/FrameWait.h"
#include "Camera/OV5642Camera.h"
#include "Camera/VerifierGrabThread.h"
#include "Controller/VerifierController.h"
#include "DebugLine.h"
#include "File_IO/PartFile.h"
#include "KovaCore/GlobalIni.h"
#include "KovaCore/KovaPaths.h"
#include "Settings/VerifierSettings.h"
#include "Stepper.h"
#include "ui_KOVA_II_Plus_Verifier.h"

#include "platform/Log.h"
#include "platform/Root.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace verifier {

// Binds each adjustable sensor value to its edit field, its four step buttons, a register, a
// maximum and a column of the register table. The value is read and written as a byte pair at the
// register and the one after it, and stored at the column and the one after it.
void KOVA_II_Plus_Verifier::initSensorValues()
{
    m_SensorValues[kGain] = {ui->EDIT_GAIN, ui->BUTTON_GAIN_FINE_UP, ui->BUTTON_GAIN_COARSE_UP,
                             ui->BUTTON_GAIN_FINE_DOWN, ui->BUTTON_GAIN_COARSE_DOWN, 0x350A, 0x1FF, 2};
    m_SensorValues[kExposure] = {ui->EDIT_EXPOSURE, ui->BUTTON_EXPOSURE_FINE_UP, ui->BUTTON_EXPOSURE_COARSE_UP,
                                 ui->BUTTON_EXPOSURE_FINE_DOWN, ui->BUTTON_EXPOSURE_COARSE_DOWN, 0x3501, 0xFFFF, 0};
    m_SensorValues[kRed] = {ui->EDIT_COLOR_RED, ui->BUTTON_COLOR_RED_FINE_UP, ui->BUTTON_COLOR_RED_COARSE_UP,
                            ui->BUTTON_COLOR_RED_FINE_DOWN, ui->BUTTON_COLOR_RED_COARSE_DOWN, 0x3400, 0xFFF, 4};
    m_SensorValues[kGreen] = {ui->EDIT_COLOR_GREEN, ui->BUTTON_COLOR_GREEN_FINE_UP, ui->BUTTON_COLOR_GREEN_COARSE_UP,
                              ui->BUTTON_COLOR_GREEN_FINE_DOWN, ui->BUTTON_COLOR_GREEN_COARSE_DOWN, 0x3402, 0xFFF, 6};
    m_SensorValues[kBlue] = {ui->EDIT_COLOR_BLUE, ui->BUTTON_COLOR_BLUE_FINE_UP, ui->BUTTON_COLOR_BLUE_COARSE_UP,
                             ui->BUTTON_COLOR_BLUE_FINE_DOWN, ui->BUTTON_COLOR_BLUE_COARSE_DOWN, 0x3404, 0xFFF, 8};
}

// Records the mode even when no live view follows, so the graph's scale still follows it. Any
// frame thread is stopped first, and a new one starts only if the camera already runs in that
// mode, since the thread copies into that mode's buffer. The new thread has no parent;
// stopGrabThread deletes it. grabDone and updateFrameDone form a handshake: one frame is copied
// per frame shown.
void KOVA_II_Plus_Verifier::startCamera(int mode)
{
    emit sig_debug_Message({VERIFIER_SIGNATURE, QString::number(mode)});
    m_nCurrentResolution = mode;
    // One frame thread at a time: one left running would go on filling the
    // buffer of its mode with frames of the new one.
    stopGrabThread();
    // The frame thread fills the buffer of `mode` with frames of the camera's mode.
    if (!m_pCamera->isRunning() || m_pCamera->mode() != mode) {
        KLOG << "[Error] no camera runs at mode" << mode << ": no live view";
        return;
    }
    m_pGrabThread = new GrabThread();
    connect(m_pGrabThread, &GrabThread::grabDone, this, &KOVA_II_Plus_Verifier::updateFrame);
    connect(this, &KOVA_II_Plus_Verifier::updateFrameDone, m_pGrabThread, &GrabThread::grab);
    connect(m_pGrabThread, &GrabThread::sig_debug_Message, this, &KOVA_II_Plus_Verifier::slot_debug_Message);
    m_pGrabThread->registerCamera(m_pCamera, m_FrameBuffer[mode].data());
    m_pGrabThread->start(QThread::InheritPriority);
}

// stop() is followed by wait() so the loop has left copyFrame before the object is deleted; the
// null pointer makes a second call do nothing.
void KOVA_II_Plus_Verifier::stopGrabThread()
{
    if (!m_pGrabThread)
        return;
    if (m_pGrabThread->isRunning()) {
        m_pGrabThread->stop();
        m_pGrabThread->wait();
    }
    delete m_pGrabThread;
    m_pGrabThread = nullptr;
}

void KOVA_II_Plus_Verifier::stopCamera()
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    // The frame thread goes first so that nothing copies from a camera being closed.
    stopGrabThread();
    const CameraOwner::Closing closing =
        m_cameraOwner.close(ProgramEnd::stopBoundMs(), CameraOwner::Rest::ifItRan(m_nCameraSettleMs));
    // A failed close is only logged, and the caller goes on.
    if (closing == CameraOwner::Closing::Failed)
        emit sig_debug_Message({VERIFIER_SIGNATURE, QStringLiteral("[Error] the camera did not close")});
}

// Disables the window while switching, and processEvents makes that show at once. The calibration
// file follows the staining choice. On success the frame size comes from the camera; on failure
// cameraDidNotOpen records why. Either way getCamera_reg refreshes the sensor fields, which stay
// empty when nothing could be read.
void KOVA_II_Plus_Verifier::restartCamera(int mode)
{
    setEnabled(false);
    QCoreApplication::processEvents();
    stopCamera();
    m_strCalibrationFile = m_bStaining ? kova::kCalibrationCusIni : kova::kCalibrationBfnIni;
    // The owner's attempts: a camera plugged in since the last switch opens on a new object.
    if (m_cameraOwner.open(mode, m_strCalibrationFile)) {
        m_strCameraFailure.clear();
        m_nFrameWidth = m_pCamera->width();
        m_nFrameHeight = m_pCamera->height();
        startCamera(mode);
    } else {
        cameraDidNotOpen(mode);
    }
    getCamera_reg();
    setEnabled(true);
}

// Sets a zero frame size and keeps the owner's error text. While that text is not empty,
// refuseWithoutCamera turns down autofocus and capture, until an open succeeds and clears it.
void KOVA_II_Plus_Verifier::cameraDidNotOpen(int mode)
{
    m_nCurrentResolution = mode;
    m_nFrameWidth = 0;
    m_nFrameHeight = 0;
    m_strCameraFailure = m_cameraOwner.errorString();
    KLOG << "[Error] no live view at mode" << mode << ":" << m_strCameraFailure;
    emit sig_debug_Message({VERIFIER_SIGNATURE, QStringLiteral("[Error]"), m_strCameraFailure});
    update();
}

// Returns false while no open failure is recorded. Otherwise it shows the work and the failure, as
// in "Nothing captured: the camera did not open (...) !!!", and returns true.
bool KOVA_II_Plus_Verifier::refuseWithoutCamera(const QString& work)
{
    if (m_strCameraFailure.isEmpty())
        return false;
    QMessageBox::critical(this, QStringLiteral("Error"),
                          QStringLiteral("%1: the camera did not open (%2) !!!").arg(work, m_strCameraFailure));
    return true;
}

void KOVA_II_Plus_Verifier::highlightResolution(int mode)
{
    // The index is the mode: 0 VGA, 1 1280, 2 5M, as the resolution buttons pass it.
    QPushButton* const buttons[] = {ui->BUTTON_RESOLUTION_VGA, ui->BUTTON_RESOLUTION_1280,
                                    ui->BUTTON_RESOLUTION_5M};
    for (int i = 0; i < 3; ++i)
        setHighlighted(buttons[i], i == mode);
}

void KOVA_II_Plus_Verifier::on_BUTTON_RESOLUTION_5M_clicked()
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    highlightResolution(2);
    restartCamera(2);
}

void KOVA_II_Plus_Verifier::on_BUTTON_RESOLUTION_1280_clicked()
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    highlightResolution(1);
    restartCamera(1);
    SetNavigatorPos();
    update();
}

void KOVA_II_Plus_Verifier::on_BUTTON_RESOLUTION_VGA_clicked()
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    highlightResolution(0);
    restartCamera(0);
    SetNavigatorPos();
    update();
}

// Switching the staining keeps the resolution but restarts the camera, so the other calibration
// file is loaded.
void KOVA_II_Plus_Verifier::on_BUTTON_STAINING_NTB_clicked()
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    setHighlighted(ui->BUTTON_STAINING_NTB, true);
    setHighlighted(ui->BUTTON_STAINING_TB, false);
    m_bStaining = false;
    restartCamera(m_nCurrentResolution);
}

void KOVA_II_Plus_Verifier::on_BUTTON_STAINING_TB_clicked()
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    setHighlighted(ui->BUTTON_STAINING_TB, true);
    setHighlighted(ui->BUTTON_STAINING_NTB, false);
    m_bStaining = true;
    restartCamera(m_nCurrentResolution);
}

void KOVA_II_Plus_Verifier::getCamera_reg()
{
    for (const SensorValue& value : m_SensorValues) {
        unsigned short high = 0;
        unsigned short low = 0;
        // A value the sensor did not give is none: a step from it would write a guess.
        const bool read = m_pCamera->get(value.highRegister, high) && m_pCamera->get(value.highRegister + 1, low);
        if (!read)
            emit sig_debug_Message({VERIFIER_SIGNATURE, QStringLiteral("[Error] the sensor did not give 0x%1")
                                                            .arg(value.highRegister, 4, 16, QLatin1Char('0'))});
        // Two bytes in two hex digits each: a high 0x01 and a low 0x2C show as "0x012C".
        value.edit->setText(read ? QString::asprintf("0x%02X%02X", high, low) : QString());
        // An empty field parses as 0, but every button is then off through read.
        const unsigned v = value.edit->text().right(4).toUInt(nullptr, 16);
        value.fineUp->setEnabled(read && v < value.maximum);
        // Coarse up needs 17 of room below the maximum, so with a maximum of 0x1FF (511) it is
        // allowed up to 494. Coarse down needs at least 16 to take from.
        value.coarseUp->setEnabled(read && v <= value.maximum - 17);
        value.fineDown->setEnabled(read && v != 0);
        value.coarseDown->setEnabled(read && v >= 16);
    }
}

// Shows the value, then writes its high byte to the register and its low byte to the next one:
// 0x012C gives 0x01, then 0x2C. Only when both are taken are the same bytes copied into the
// register table row for the current staining and resolution. Returns false after a refused write.
bool KOVA_II_Plus_Verifier::setSensorValue(SensorValueIndex index, unsigned value)
{
    const SensorValue& sensor = m_SensorValues[index];
    const QString text = QString::asprintf("0x%04X", value);
    sensor.edit->setText(text);
    emit sig_debug_Message({VERIFIER_SIGNATURE, text});
    const unsigned short high = (value >> 8) & 0xFF;
    const unsigned short low = value & 0xFF;
    if (!m_pCamera->set(sensor.highRegister, high) || !m_pCamera->set(sensor.highRegister + 1, low)) {
        // Not in the table either: a save would keep what the picture never showed.
        const QString failure = QStringLiteral("The sensor did not take 0x%1 = %2 !!!")
                                    .arg(sensor.highRegister, 4, 16, QLatin1Char('0'))
                                    .arg(text);
        emit sig_debug_Message({VERIFIER_SIGNATURE, QStringLiteral("[Error]"), failure});
        QMessageBox::critical(this, QStringLiteral("Error"), failure);
        // Reloads the field and the buttons from the sensor, so they show what it holds and not
        // the value that was refused.
        getCamera_reg();
        return false;
    }
    uint16_t* row = ::global_ini()->regTables[m_bStaining ? REG_TABLE_CUS : REG_TABLE_BFN][m_nCurrentResolution];
    row[sensor.column] = high;
    row[sensor.column + 1] = low;
    return true;
}

void KOVA_II_Plus_Verifier::stepSensorValue(SensorValueIndex index, int step)
{
    const SensorValue& sensor = m_SensorValues[index];
    // The last four hex digits feed stepValue, which decides whether to write, what to write and
    // which directions stay open. The fine and coarse buttons of one direction share a flag.
    const StepOutcome outcome = stepValue(sensor.edit->text().right(4).toUInt(nullptr, 16), sensor.maximum, step);
    // Not taken, the field and its buttons show what the sensor holds.
    if (outcome.write && !setSensorValue(index, outcome.value))
        return;
    sensor.fineUp->setEnabled(outcome.upEnabled);
    sensor.coarseUp->setEnabled(outcome.upEnabled);
    sensor.fineDown->setEnabled(outcome.downEnabled);
    sensor.coarseDown->setEnabled(outcome.downEnabled);
}

// Keeps the level in the global ini so a save stores it, then shows it and sends it.
void KOVA_II_Plus_Verifier::set_LED(unsigned int level)
{
    ::global_ini()->LED = int(level);
    ui->EDIT_LED->setText(QString::number(level));
    sendLedLevel(int(level));
}

void KOVA_II_Plus_Verifier::sendLedLevel(int level)
{
    Controller* link = Controller::getInstance();
    // Only an accepted command records the controller's restart count; refuseWithoutLight compares
    // against it.
    if (link->led_brightness(level))
        m_nLightRestarts = link->restarts();
}

// takeWaiting runs first. A restart count that differs from the one recorded at the last accepted
// level means the controller restarted since then, and the work is refused with a box.
bool KOVA_II_Plus_Verifier::refuseWithoutLight()
{
    Controller* link = Controller::getInstance();
    link->takeWaiting();
    if (link->restarts() == m_nLightRestarts)
        return false;
    QMessageBox::critical(this, QStringLiteral("Error"),
                          QStringLiteral("The microcontroller restarted: the LED is out, set its level again !!!"));
    return true;
}

void KOVA_II_Plus_Verifier::enableLedSteps(bool up, bool down)
{
    ui->BUTTON_LED_FINE_UP->setEnabled(up);
    ui->BUTTON_LED_COARSE_UP->setEnabled(up);
    ui->BUTTON_LED_FINE_DOWN->setEnabled(down);
    ui->BUTTON_LED_COARSE_DOWN->setEnabled(down);
}

// Works like the sensor steps, on the decimal LED field, with kMaxLed as the cap.
void KOVA_II_Plus_Verifier::stepLed(int step)
{
    const StepOutcome outcome = stepValue(ui->EDIT_LED->text().toUInt(), kMaxLed, step);
    if (outcome.write)
        set_LED(outcome.value);
    enableLedSteps(outcome.upEnabled, outcome.downEnabled);
}

void KOVA_II_Plus_Verifier::on_EDIT_LED_returnPressed()
{
    // Typed levels go from 0 to 999 (a text that is no number is 0); the
    // steps reach the maximum.
    const int level = ui->EDIT_LED->text().toInt();
    // The upper bound is exclusive, so kMaxLed itself is reached only by steps; levels out of
    // range are ignored without a message.
    if (level >= 0 && level < int(kMaxLed))
        set_LED(unsigned(level));
}

// Checked means the LED is off: the field and the steps are disabled. Unchecked re-enables the
// field and the steps the current level allows, so a level of 0 leaves only the up steps.
// Controller failures are only logged.
void KOVA_II_Plus_Verifier::on_BUTTON_LED_clicked(bool checked)
{
    ui->EDIT_LED->setEnabled(!checked);
    if (checked) {
        enableLedSteps(false, false);
        if (!Controller::getInstance()->led_off())
            KLOG << "[Error] the LED was not switched off";
        return;
    }
    const unsigned level = ui->EDIT_LED->text().toUInt();
    enableLedSteps(level < kMaxLed, level != 0);
    if (!Controller::getInstance()->led_on())
        KLOG << "[Error] the LED was not switched on";
}

bool KOVA_II_Plus_Verifier::stickMounted()
{
    // A found stick passes without a message; otherwise a box asks for one.
    if (m_UsbMonitor.searchUSB())
        return true;
    QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Please insert USB disk !!!"));
    return false;
}

// Refused without a camera or a stick. The name gets a ".tif" suffix if it lacks one, so "cell"
// becomes "cell.tif". The window stays disabled while it waits for a frame. An empty frame, a
// failed encoding and a failed write all end in the same box, which names the file by its logical
// path.
void KOVA_II_Plus_Verifier::on_BUTTON_CAPTURE_clicked()
{
    if (refuseWithoutCamera(QStringLiteral("Nothing captured")) || !stickMounted())
        return;
    const QString chosen = QFileDialog::getSaveFileName(this, tr("Save image"), platform::rootPath(QStringLiteral("/mnt")),
                                                        tr("TIFF image (*.tif)"));
    if (chosen.isEmpty())
        return;
    // Kept under the instrument root, whatever folder the dialog went to.
    QString file = platform::rootPath(platform::logicalPath(chosen));
    if (!file.endsWith(QLatin1String(".tif")))
        file += QLatin1String(".tif");
    setEnabled(false);
    QCoreApplication::processEvents();
    bool written = false;
    const OV5642Camera::Frame frame =
        FrameWait::awaitFirstFrame(m_pCamera) ? m_pCamera->getFrame() : OV5642Camera::Frame();
    if (!frame.empty()) {
        cv::Mat bgr;
        // OpenCV's encoders take BGR order, and the frame is RGB.
        cv::cvtColor(frame.rgb, bgr, cv::COLOR_RGB2BGR);
        // On the stick: never through a file or link standing at the name.
        std::vector<uchar> tiff;
        written = cv::imencode(".tif", bgr, tiff)
                  && writeWhole(file, QByteArray::fromRawData(reinterpret_cast<const char*>(tiff.data()),
                                                              int(tiff.size())));
    }
    // Re-enabled before any box, so the window does not stay disabled behind it.
    setEnabled(true);
    if (!written)
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("%1 saving failed !!!").arg(platform::logicalPath(file)));
}

void KOVA_II_Plus_Verifier::on_BUTTON_SKIP_FRAME_clicked()
{
    // A text that is no number gives 0 and is refused like any value outside 1 to 30.
    const int frames = ui->EDIT_SKIP_FRAME->text().toInt();
    if (frames < 1 || frames > 30) {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Possible range: 1 to 30"));
        return;
    }
    // Held only in memory until Save Ini writes it.
    global_ini()->nSkip_frame = frames;
    QMessageBox::information(this, QLatin1String(kTitle),
                             QStringLiteral("Skip frame value is set. \nPress [Save Ini] to save the value."));
}

}  // namespace verifier
