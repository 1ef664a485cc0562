// The counting screen's side of a count: the Count press, the hand-over to
// the counting worker in its thread, the take-over of its result, the result
// texts and pages, the re-count of a stored image, Next Count, and the result
// column's save/print dialog and dilution calculator.
#include "Count/CountDlg.h"

#include "ui_CountDlg.h"

#include "Count/DiluionCalculatorDlg.h"
#include "Count/SavePrintDlg.h"
#include "DoCellCounting/DoCellCounting.h"
#include "HomeDlg/PowerControl.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"
#include "Common/ScreenHeader.h"

#include "platform/Log.h"

#include "velimbio/CellCounter.h"

#include <QCoreApplication>
#include <QThread>

#include <cstring>
#include <utility>

namespace {

constexpr unsigned char kBlankLiveByte = 10;  // near black until the first new frame

// The loaded protocol as a count's snapshot: no gate chosen yet.
template <class Protocol>
Protocol snapshot(Protocol loaded)
{
    loaded.gating_min_size = -1;
    loaded.gating_max_size = -1;
    return loaded;
}

}  // namespace

void CountDlg::on_BUTTON_COUNT_clicked()
{
    KLOG_ENTER;
    // Kept through the count's new start after a failed switch to full resolution.
    if (!m_CountLease.held()) {
        CountButtonState(false);
        if (!waitForStreamingCamera() || !takeStage(m_CountLease, "a count")) {
            CountButtonState(true);
            return;
        }
    }
    holdPowerOffForTheCount();
    // Until the worker counts: the green reference's frames and the stage's reads may last.
    m_busySign.start();
    m_CountAllTimer.start();
    const bool referenced = slot_check_intensity();
    ui->BUTTON_AUTO_FOCUS_MINUS->setChecked(false);
    ui->BUTTON_AUTO_FOCUS_PLUS->setChecked(false);
    ui->BUTTON_ZOOM->hide();
    CountButtonState(false);
    m_bCounting = true;
    m_bCounted = false;
    setMainUIState(StateCounting);
    m_nProgress = 0;
    m_ProgressTimer.start(kProgressIntervalMs);
    theApp.m_bBusy = true;
    // No full frame is judged against a reference measured on a frame that is none.
    if (!referenced) {
        endVoidCount("the live view gave no sound frame for the green reference", false);
        return;
    }
    m_bFocusingBeforeCount = theApp.m_bAutofocusedCounting;
    const bool focused = !m_bFocusingBeforeCount || slot_do_autoFocusing(m_CountLease);
    // Nothing is captured in the dark or off the focus.
    if (m_CountLease.isVoid()) {
        endVoidCount("the microcontroller restarted during the count", false);
        return;
    }
    if (!focused) {
        endVoidCount("the count's autofocus failed", false, m_nFocusFailure);
        return;
    }
    // Where the frame is taken: after the autofocus's last move, read now.
    m_nCountZ = m_CountLease.position();
    if (m_nCountZ < 0)
        KLOG << "[Error] the stage's position was not read: the count records none";
    slot_do_counting();
}

void CountDlg::slot_do_counting()
{
    KLOG_ENTER;
    m_CountTimer.start();
    m_busySign.stop();
    if (theApp.m_bAgingMode) {
        ui->AGING_MODE->setEnabled(true);
        ui->BUTTON_AGING_STOP->setEnabled(true);
    }
    for (QWidget* widget : {static_cast<QWidget*>(ui->BUTTON_AUTO_FOCUS_MINUS),
                            static_cast<QWidget*>(ui->BUTTON_AUTO_FOCUS_PLUS),
                            static_cast<QWidget*>(ui->LABEL_FOCUS_TITLE),
                            static_cast<QWidget*>(ui->LABEL_FIND_CELLS_TITLE)})
        widget->setEnabled(false);
    takeProtocolSnapshot(false);
    // The worker takes the camera over: the live view lets it go first.
    stopCamera(false);
    if (m_bFindCells)
        CUR_CAL_INI = kova::kAutoExposureIni;
    startWorker(false);
}

void CountDlg::takeProtocolSnapshot(bool otherModesAsViability)
{
    const int mode = theApp.m_CountingMode;
    if (mode == BF_TOTAL_CELL_COUNTING) {
        m_TotalProtocol = snapshot(theApp.m_Loaded_Total_Protocol);
        theApp.m_Counted_Total_Protocol = m_TotalProtocol;
    } else if (mode == BF_CELL_COUNTING_VIABILITY || otherModesAsViability) {
        m_ViabilityProtocol = snapshot(theApp.m_Loaded_Viability_Protocol);
        theApp.m_Counted_Viability_Protocol = m_ViabilityProtocol;
    }
}

void CountDlg::startWorker(bool reAnalysis, const QString& storedImage)
{
    // Direct calls: the worker is idle between counts and its thread waits.
    m_pDoCellCounting->registerCellCounter(theApp.m_pCellCounter, &CameraOwner::application());
    if (reAnalysis)
        m_pDoCellCounting->m_image_path = storedImage;
    m_pDoCellCounting->setCountingParameters(m_fGreenReference, CUR_CAL_INI);
    if (theApp.m_CountingMode == BF_TOTAL_CELL_COUNTING)
        m_pDoCellCounting->set_parameters_BF_TOTAL_CELL_COUNTING(m_TotalProtocol);
    else if (theApp.m_CountingMode == BF_CELL_COUNTING_VIABILITY)
        m_pDoCellCounting->set_parameters_BF_CELL_COUNTING_VIABILITY(m_ViabilityProtocol);
    m_pDoCellCounting->m_bReAnalysis = reAnalysis;
    m_pDoCellCounting->clearCountInfo();
    emit start_do_counting();
}

void CountDlg::receiveCountingCompleted()
{
    KLOG_ENTER;
    const bool reAnalysis = m_pDoCellCounting->m_bReAnalysis;
    if (!reAnalysis && m_CountLease.isVoid()) {
        endVoidCount("the microcontroller restarted during the count", !reopenCamera());
        return;
    }
    // The stage must still stand where the count began for that place to be the count's.
    if (!reAnalysis && m_nCountZ >= 0 && !stillAtTheCountsPlace()) {
        KLOG << "[Error] the stage is no longer at" << m_nCountZ << ": the count records no position";
        m_nCountZ = -1;
    }
    // Taps queued meanwhile land on no half-ended count (a Next Count, a new
    // count before this one's row is named): the screen takes them again
    // once its result is shown.
    setEnabled(false);
    // Kept past endCounting: the count's work ends with its row, and with
    // automatic saving with its save's files (before any box of the save).
    std::unique_ptr<PowerHold> hold = std::move(m_countHold);
    m_nProgress = kProgressDone;
    repaint();

    // Each call of the engine rewrites its one output image: the plain one is copied first.
    VelimBio::CellCounter* engine = theApp.m_pCellCounter;
    // A count leaves a whole image; the check keeps any other from being read past its end (logged).
    static_cast<void>(copyResultImage(engine->getOverlayImageData2(false)));
    set_ScalebarImage(engine->getOverlayImageData2(true));
    // An aging run keeps its camera errors to its next step.
    if (!theApp.m_bAgingMode)
        m_nAgingCameraError = 0;
    m_nModeChangeFailures = 0;
    theApp.m_CountResult = m_pDoCellCounting->m_CountInfo;
    m_FramePixmap[ModeFull] = QPixmap::fromImage(m_FrameImage[ModeFull]);
    endCounting();
    m_nProgress = kProgressDone;
    m_bCounted = true;

    const bool cameraLost = !reopenCamera();
    // Without a camera no next count comes; message 49 once the count's
    // hold has gone (with automatic saving, its save's).
    if (cameraLost)
        cameraNotDetected();
    AfterCounting();
    setEnabled(true);

    if (theApp.m_bAgingMode)
        QThread::msleep(static_cast<unsigned long>(seams().agingPauseMs));
    if (theApp.m_SaveReview.m_bAutoSave) {
        auto_save(std::move(hold));
    } else {
        hold.reset();
        // The count has ended; an aging run's next one is busy again.
        theApp.m_bBusy = false;
        if (theApp.m_bAgingMode)
            on_BUTTON_NEXT_COUNT_clicked();
    }
    KLOG << "-------------Finish Count !!" << m_CountTimer.elapsed();
    KLOG << "-------------Finish Count ALL !!" << m_CountAllTimer.elapsed();
    update();
}

bool CountDlg::stillAtTheCountsPlace()
{
    return m_CountLease.position() == m_nCountZ;
}

bool CountDlg::reopenCamera()
{
    stopCamera(true);
    return openCameraFromHome();
}

bool CountDlg::openCameraFromHome()
{
    if (m_home.openCamera)
        return m_home.openCamera();
    return CameraOwner::application().isRunning();
}

CameraOwner::Renewal CountDlg::renewCamera()
{
    return CameraOwner::application().renew([this] { return openCameraFromHome(); });
}

void CountDlg::cameraNotDetected()
{
    KLOG << "[Error] the camera could not be opened: the screen's work ends";
    endAgingRun();
    if (m_home.cameraNotDetected)
        m_home.cameraNotDetected();
}

void CountDlg::holdPowerOffForTheCount()
{
    // Kept through the count's new start after a failed switch to full resolution.
    if (!m_countHold)
        m_countHold = std::make_unique<PowerHold>(PowerControl::Work::Count);
}

void CountDlg::endCounting()
{
    m_countHold.reset();
    m_CountLease.release();
    m_ProgressTimer.stop();
    m_bCounting = false;
    CountButtonState(true);
}

void CountDlg::AfterCounting()
{
    KLOG_ENTER;
    const bool total = theApp.m_CountingMode == BF_TOTAL_CELL_COUNTING;
    m_ResultTexts = ResultTexts::fromResult(
        theApp.m_CountResult, total ? m_TotalProtocol.dilution_factor : m_ViabilityProtocol.dilution_factor);
    m_nZoom = 4;
    m_nCameraMode = ModeFull;
    m_nViewX = ImageNavigation::kResultView.x();
    m_nViewY = ImageNavigation::kResultView.y();
    theApp.m_CountResult.z_position = m_nCountZ;
    if (total || theApp.m_CountingMode == BF_CELL_COUNTING_VIABILITY) {
        const TCountImageInfo& r = theApp.m_CountResult;
        gating_initialize(r.total_histogram, r.live_histogram, r.dead_histogram, r.cluster_histogram,
                          total ? m_TotalProtocol.dilution_factor : m_ViabilityProtocol.dilution_factor);
    }
    savePreviousCount();
    ui->BUTTON_REVIEW_OR_IMAGE->setText(QStringLiteral("Image"));
    setResult();
    setMainUIState(StateResult);
    QCoreApplication::processEvents();
    ui->BUTTON_ZOOM->setText(ImageNavigation::zoomCaption(1));
    ui->BUTTON_RESULT_ZOOM->setText(ImageNavigation::zoomCaption(4));
}

void CountDlg::slotCameraModeChangeFailed()
{
    KLOG_ENTER;
    m_ProgressTimer.stop();
    // A restart's dark frames are no camera error of an aging run: the count is void.
    if (theApp.m_bAgingMode && !m_CountLease.isVoid())
        ++m_nAgingCameraError;
    const CameraOwner::Renewal renewal = renewCamera();
    // The program is ending: no camera is tried again, and nothing is shown.
    if (renewal == CameraOwner::Renewal::Ending) {
        KLOG << "[Error] the camera failed during a power-off: the count ends";
        abandonCount();
        setMainUIState(StateCount);
        return;
    }
    const bool running = renewal == CameraOwner::Renewal::Running;
    // No new start of a count the restart voided.
    if (m_CountLease.isVoid()) {
        m_nModeChangeFailures = 0;
        endVoidCount("the microcontroller restarted during the count", !running);
        return;
    }
    if (!running) {
        // Not detected: the count ends, its hold with it, before message 49.
        abandonCount();
        setMainUIState(StateCount);
        cameraNotDetected();
        return;
    }
    if (++m_nModeChangeFailures >= kCameraRestarts) {
        // The camera opens but never at full resolution: the count is given up.
        KLOG << "[Error] no full-resolution frame after" << m_nModeChangeFailures << "attempts";
        abandonCount();
        m_BackLabel.message(kTransmissionError);
        setMainUIState(StateCount);
        startCamera(Mode1280, true);
        return;
    }
    on_BUTTON_COUNT_clicked();
}

void CountDlg::abandonCount()
{
    m_nModeChangeFailures = 0;
    endCounting();
    theApp.m_bBusy = false;
    // No next step of an aging run comes: the run ends here, its hold before any box.
    endAgingRun();
}

void CountDlg::slot_analysis(QString path)
{
    KLOG_VALUE("path", path);
    m_CountAllTimer.start();
    CountButtonState(false);
    setMainUIState(StateCount);
    m_bCounted = m_bImagePage = m_bTagOn = m_bFocusingBeforeCount = false;
    m_bFirstFrameUpdated = false;
    m_bCounting = true;
    ui->BUTTON_TAG->setChecked(false);
    m_nZoom = 1;
    m_nAgingCameraError = 0;
    m_nCameraInitRetry = 0;
    m_nViewX = ImageNavigation::kStartView.x();
    m_nViewY = ImageNavigation::kStartView.y();
    // A stored image needs no stage: a restart meanwhile does not concern
    // it, and no place of the stage is the image's.
    m_nCountZ = -1;
    theApp.m_bBusy = true;
    holdPowerOffForTheCount();
    ui->BUTTON_REVIEW_OR_IMAGE->setText(QStringLiteral("Image"));
    ui->BUTTON_CELL_TYPE->setText(QStringLiteral("Total"));
    showCountingMode(ui->LABEL_MODE, ui->LABEL_COMMON_PROTOCOL);
    update();

    const int centre = theApp.m_nZstageCenterPos;
    m_nZstageMaxPos = centre + FocusWindow::kHalfWidth;
    m_nZstageMinPos = centre - FocusWindow::kHalfWidth;
    setFocusIndicator(centre);

    setMainUIState(StateCounting);
    for (QPushButton* button : {ui->BUTTON_AUTO_FOCUS_MINUS, ui->BUTTON_AUTO_FOCUS_PLUS}) {
        button->setChecked(false);
        button->setEnabled(false);
    }
    ui->BUTTON_ZOOM->hide();
    CountButtonState(false);
    m_nProgress = 0;
    update(m_ProgressRect);
    m_ProgressTimer.start(kProgressIntervalMs);

    // A re-count takes the viability snapshot in every mode but 0, and the
    // calibration file in force (no switch to the auto-exposure one).
    takeProtocolSnapshot(true);
    m_CountTimer.start();
    startWorker(true, path);
}

void CountDlg::slotReAnalysisFailed()
{
    KLOG_ENTER;
    endCounting();
    theApp.m_bBusy = false;
    setMainUIState(StateCount);
    m_BackLabel.message(kResultFileError);
}

void CountDlg::on_BUTTON_NEXT_COUNT_clicked()
{
    KLOG_ENTER;
    const bool aging = theApp.m_bAgingMode;
    if (!aging && m_BackLabel.message(kLeaveQuestion) != 1)
        return;
    backToLiveView();
    if (aging)
        agingStep();
}

void CountDlg::backToLiveView()
{
    setMainUIState(StateCount);
    m_bCounting = m_bCounted = m_bImagePage = m_bTagOn = false;
    ui->BUTTON_TAG->setChecked(false);
    m_nViewX = ImageNavigation::kStartView.x();
    m_nViewY = ImageNavigation::kStartView.y();
    m_nZoom = 1;
    theApp.m_nAutofocusOffset = 0;
    std::memset(m_pFrameBuffer[Mode1280], kBlankLiveByte, std::size_t(m_FrameImage[Mode1280].sizeInBytes()));
    if (m_bFindCells)
        CUR_CAL_INI = kova::kAutoExposureIni;
    else if (theApp.m_CountingMode == BF_CELL_COUNTING_VIABILITY)
        CUR_CAL_INI = kova::kCalibrationCusIni;
    else if (theApp.m_CountingMode == BF_TOTAL_CELL_COUNTING)
        CUR_CAL_INI = kova::kCalibrationBfnIni;
    startCamera(Mode1280, true);
    ui->BUTTON_CELL_TYPE->setText(QStringLiteral("Total"));
}

void CountDlg::on_BUTTON_SAVE_PRINT_clicked()
{
    KLOG_ENTER;
    delete m_pSavePrintDlg;
    m_pSavePrintDlg = new SavePrintDlg;
    connect(m_pSavePrintDlg, &SavePrintDlg::signalFilenameReplaced, this, &CountDlg::signalFilenameReplaced);
    m_pSavePrintDlg->exec();
    delete m_pSavePrintDlg;
    m_pSavePrintDlg = nullptr;
}

void CountDlg::on_BUTTON_DILUTION_clicked()
{
    KLOG_ENTER;
    delete m_pDiluionCalculatorDlg;
    m_pDiluionCalculatorDlg = new DiluionCalculatorDlg;
    const TCountImageInfo& r = theApp.m_CountResult;
    m_pDiluionCalculatorDlg->setConcentration(r.total, r.total_exp, r.live, r.live_exp, r.dead, r.dead_exp);
    m_pDiluionCalculatorDlg->exec();
}
