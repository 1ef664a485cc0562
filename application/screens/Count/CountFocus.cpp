// The counting screen's focus and exposure: focus steps in the window around
// the calibrated centre with its indicator, autofocus, the live picture's
// green reference, auto exposure, and Find Cells.
#include "Count/CountDlg.h"

#include "ui_CountDlg.h"

#include "Algorithm/AutoExposure.h"
#include "Algorithm/alg_Autofocus.h"
#include "Camera/FrameWait.h"
#include "Camera/OV5642Camera.h"
#include "Controller/Controller.h"
#include "Controller/StageArbiter.h"
#include "Debug/DebugMessage.h"
#include "HomeDlg/PowerControl.h"
#include "KovaCore/Fonts.h"
#include "KovaCore/KovaCoreApp.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <utility>

namespace {

constexpr unsigned short kExposureRegister = 0x3501;

// A focus step: one move of 256 motor steps under a lease of the stage held
// until the move ended, the pressed button kept down and the other one usable
// again. A press while other work holds the stage moves nothing.
void step(bool up, QPushButton* pressed, QPushButton* other)
{
    if (Controller* controller = Controller::instance) {
        StageArbiter::Lease lease = StageArbiter::tryTake(controller, "a focus step");
        if (!lease.held())
            return;
        lease.moveBy(up ? FocusWindow::kStep : -FocusWindow::kStep);
        if (StageArbiter* arbiter = StageArbiter::of(controller))
            arbiter->releaseWhenStill(std::move(lease));
    }
    pressed->setChecked(true);
    if (!other->isEnabled())
        other->setEnabled(true);
}

}  // namespace

void CountDlg::setFocusIndicator(int position)
{
    QLabel* line = ui->LABEL_FOCUS_GUIDE_LINE;
    line->move(line->x(), FocusWindow::indicatorY(position, m_nZstageMinPos));
    // The indicator moves visibly during long operations.
    QCoreApplication::processEvents();
}

void CountDlg::applyFocusWindow(std::optional<int> position)
{
    // A step from nowhere known is no step within the window.
    const FocusWindow::Moves moves =
        position ? FocusWindow::allowedMoves(*position, theApp.m_nZstageCenterPos) : FocusWindow::Moves();
    for (const auto& [button, allowed] :
         {std::pair{ui->BUTTON_AUTO_FOCUS_PLUS, moves.up}, std::pair{ui->BUTTON_AUTO_FOCUS_MINUS, moves.down}}) {
        // A button at the window's edge stays pressed and cannot be used.
        if (!allowed && position)
            button->setChecked(true);
        button->setEnabled(allowed);
    }
}

void CountDlg::slot_z_stage_moved()
{
    // Where the stage belongs is the stage owner's to keep; the screen shows
    // where it is, when the link knows (the next focus step reads it first).
    const std::optional<int> resting = Controller::instance ? Controller::instance->restingPosition() : std::nullopt;
    if (!resting || m_bFocusingBeforeCount || m_State == StateCounting)
        return;
    setFocusIndicator(*resting);
    applyFocusWindow(*resting);
}

void CountDlg::on_BUTTON_AUTO_FOCUS_PLUS_clicked()
{
    step(true, ui->BUTTON_AUTO_FOCUS_PLUS, ui->BUTTON_AUTO_FOCUS_MINUS);
}

void CountDlg::on_BUTTON_AUTO_FOCUS_MINUS_clicked()
{
    step(false, ui->BUTTON_AUTO_FOCUS_MINUS, ui->BUTTON_AUTO_FOCUS_PLUS);
}

bool CountDlg::slot_do_autoFocusing(const StageArbiter::Lease& lease)
{
    KLOG_ENTER;
    QElapsedTimer clock;
    clock.start();
    if (theApp.m_bAgingMode) {
        ui->AGING_MODE->setEnabled(true);
        ui->BUTTON_AGING_STOP->setEnabled(true);
    }
    theApp.m_nAutofocusOffset = m_nAutofocusOffset;
    theApp.m_bAutofocusing = true;
    OV5642Camera* camera = theApp.m_pCamera;
    alg_Autofocus* run = new alg_Autofocus(this, camera, camera ? camera->width() : 0, camera ? camera->height() : 0);
    m_pAutofocus = run;
    connect(run, &alg_Autofocus::sig_move_z_position, this, &CountDlg::slot_move_z_position);
    connect(run, &alg_Autofocus::sig_endAutoFocusing, this, &CountDlg::slot_endAutoFocusing);
    connect(run, &alg_Autofocus::sig_debug_Message, this, &CountDlg::slot_debug_Message);
    run->setParam(theApp.m_nZstageCenterPos, m_nAutofocusOffset, true, !m_DebugMessage->isHidden());
    run->setWaitTimes(alg_Autofocus::kStageWaitMs, alg_Autofocus::kSettleMs, seams().autofocusFrameWaitMs);
    run->process(lease);
    KLOG_VALUE("autofocus ms", clock.elapsed());
    m_nFocusFailure = run->hasFailed() && !run->cameraFailed() ? kStageFailed : kTransmissionError;
    // Released from the end's slot, once the event loop is back here.
    return !run->isVoid() && !run->hasFailed();
}

void CountDlg::slot_move_z_position(int position)
{
    emit sig_debug_Message({});
    setFocusIndicator(position);
}

void CountDlg::slot_endAutoFocusing(int position)
{
    KLOG_VALUE("position", position);
    emit sig_debug_Message({});
    // A failed run may end where nobody read the stage: the indicator stays.
    if (Controller::instance && Controller::instance->positionKnown()) {
        setFocusIndicator(position);
        applyFocusWindow(position);
    }
    // Emitted from inside the run: released once its call has returned.
    m_pAutofocus->deleteLater();
    m_pAutofocus = nullptr;
    m_bFocusingBeforeCount = false;
    theApp.m_bAutofocusing = false;
    emit sig_endAutoFocusing();
}

void CountDlg::showAutofocusOffset()
{
    const bool none = m_nAutofocusOffset == 0;
    ui->BUTTON_AUTO_FOCUS_OFFSET->setFont(notoSans(none ? 18 : 24, QFont::Medium));
    ui->BUTTON_AUTO_FOCUS_OFFSET->setText(none ? QStringLiteral("Offset") : QString::number(m_nAutofocusOffset));
}

void CountDlg::on_BUTTON_AUTO_FOCUS_OFFSET_clicked()
{
    if (m_nAutofocusOffset < 0 || m_nAutofocusOffset >= kFocusOffsets)
        return;
    m_nAutofocusOffset = (m_nAutofocusOffset + 1) % kFocusOffsets;
    KLOG_VALUE("m_nAutofocusOffset", m_nAutofocusOffset);
    showAutofocusOffset();
}

void CountDlg::on_COMBO_AF_OFFSET_currentTextChanged(const QString& arg1)
{
    // A service control: the offset the button chooses stays the one used.
    KLOG_VALUE("COMBO_AF_OFFSET", arg1);
}

bool CountDlg::slot_check_intensity()
{
    // An earlier count's reference is none of this one's.
    m_fGreenReference = 0.0f;
    const QPointer<OV5642Camera> camera = theApp.m_pCamera;
    // A camera opened anew (a count's new start) may have given no frame yet.
    OV5642Camera::Frame frame;
    if (FrameWait::awaitFirstFrame(camera) && camera)
        frame = camera->getFrame();
    if (camera && (frame.empty() || !camera->isSoundFrame(frame.data())))
        frame = getFrame(0, QDeadlineTimer(seams().newFrameTimeoutMs * kFrameChecks));
    if (!camera || frame.empty()) {
        KLOG << "[Error] no sound live frame for the green reference";
        return false;
    }
    float red = 0, green = 0, blue = 0;
    camera->getIntensityMean(frame.rgb.data, red, green, blue);
    m_fGreenReference = green;
    KLOG_VALUE("m_fGreenReference", m_fGreenReference);
    return true;
}

AutoExposure::Camera CountDlg::exposureCamera(QDeadlineTimer deadline)
{
    OV5642Camera* camera = theApp.m_pCamera;
    AutoExposure::Camera access;
    access.measureGreen = [this, camera, deadline]() -> std::optional<int> {
        // A restart darkened the LED: nothing more is measured.
        if (workVoid())
            return std::nullopt;
        OV5642Camera::Frame frame = getFrame(kExposureFrameSkip, deadline);
        if (frame.empty())
            return std::nullopt;
        return camera->getGreenMean(frame.rgb.data);
    };
    access.readExposure = [camera] { return camera->getRegister(kExposureRegister); };
    access.writeExposure = [camera](unsigned short exposure) {
        return camera->setRegister(kExposureRegister, exposure);
    };
    return access;
}

bool CountDlg::slot_do_autoExposure()
{
    std::optional<unsigned short> found;
    if (!searchExposure(found)) {
        transmissionError();
        return false;
    }
    if (found)
        save_autoExposure(*found);
    return true;
}

bool CountDlg::searchExposure(std::optional<unsigned short>& found)
{
    KLOG_ENTER;
    found.reset();
    OV5642Camera* camera = theApp.m_pCamera;
    if (!camera || !camera->isRunning())
        return true;
    QElapsedTimer clock;
    clock.start();
    const AutoExposure::Result result = AutoExposure::search(exposureCamera(QDeadlineTimer(seams().exposureSearchMs)));
    KLOG << "auto exposure" << int(result.outcome) << "exposure" << result.exposure << "green" << result.green
         << "measurements" << result.measurements << "ms" << clock.elapsed();
    if (result.outcome == AutoExposure::Result::Outcome::CameraStalled
        || result.outcome == AutoExposure::Result::Outcome::ExposureRefused)
        return false;
    if (result.outcome == AutoExposure::Result::Outcome::Converged)
        found = result.exposure;
    return true;
}

void CountDlg::save_autoExposure(unsigned short exposure)
{
    QString error;
    if (!AutoExposure::save(exposure, &error))
        KLOG << "[Error] auto exposure not kept:" << error;
}

void CountDlg::on_BUTTON_AUTO_EXPOSURE_clicked()
{
    setEnabled(false);
    slot_do_autoExposure();
    setEnabled(true);
}

void CountDlg::on_BUTTON_AUTO_FOCUS_clicked()
{
    setEnabled(false);
    if (!waitForStreamingCamera() || !takeStage(m_FindCellsLease, "an autofocus")) {
        setEnabled(true);
        return;
    }
    m_busySign.start();
    endFindCells(slot_do_autoFocusing(m_FindCellsLease) ? FindCellsEnd::Focused : FindCellsEnd::Failed);
}

void CountDlg::on_BUTTON_FIND_CELLS_clicked()
{
    slot_start_findcells();
}

void CountDlg::slot_start_findcells()
{
    KLOG_ENTER;
    setEnabled(false);
    if (!waitForStreamingCamera() || !takeStage(m_FindCellsLease, "Find Cells")) {
        setEnabled(true);
        return;
    }
    m_busySign.start();
    FindCellsRun run;
    run.findCells = m_bFindCells;
    run.autoExposureOn = theApp.m_bAutoExposureOn;
    if (OV5642Camera* camera = theApp.m_pCamera; camera && camera->isRunning())
        run.exposure = camera->getRegister(kExposureRegister);
    m_FindCellsRun = run;
    m_bFindCells = true;
    theApp.m_bAutoExposureOn = true;
    theApp.m_bBusy = true;
    QCoreApplication::processEvents();
    // A camera that gives nothing new has nothing to focus on either.
    if (!searchExposure(m_FindCellsRun->found)) {
        endFindCells(FindCellsEnd::CameraStalled);
        return;
    }
    endFindCells(slot_do_autoFocusing(m_FindCellsLease) ? FindCellsEnd::Focused : FindCellsEnd::Failed);
}

void CountDlg::endFindCells(FindCellsEnd end)
{
    m_busySign.stop();
    const std::optional<FindCellsRun> run = std::exchange(m_FindCellsRun, std::nullopt);
    const bool voided = m_FindCellsLease.isVoid();
    // The handling of a restart waits for this; a void run's kept position goes back.
    m_FindCellsLease.release();
    const bool kept = !voided && end == FindCellsEnd::Focused;
    if (kept && run && run->found)
        save_autoExposure(*run->found);
    if (!kept) {
        // Found in the dark, on frames that are none, focused on a homed
        // stage or on moves that did not go as asked: nothing of it is kept.
        KLOG << "[Error]" << (voided ? "the microcontroller restarted during" : "no picture or focus found in")
             << (run ? "Find Cells" : "the autofocus") << ": nothing kept";
        if (run) {
            m_bFindCells = run->findCells;
            theApp.m_bAutoExposureOn = run->autoExposureOn;
            // Not taken, it stays until the next open writes the register file's; the error shows below.
            if (OV5642Camera* camera = theApp.m_pCamera; camera && camera->isRunning())
                static_cast<void>(camera->setRegister(kExposureRegister, run->exposure));
        }
    }
    if (kept || (!voided && end == FindCellsEnd::CameraStalled)) {
        setEnabled(true);
        theApp.m_bBusy = false;
        // The run ended, the stage free, before its message.
        if (!kept)
            transmissionError();
        return;
    }
    const int message = !voided && end == FindCellsEnd::Failed ? m_nFocusFailure : kTransmissionError;
    afterRestartHandled([this, message] {
        PowerControl::whenNoHolds(this, [this, message] {
            m_BackLabel.message(message);
            setEnabled(true);
            theApp.m_bBusy = false;
        });
    });
}
