#pragma once

#include "Algorithm/AutoExposure.h"
#include "Algorithm/alg_Autofocus.h"
#include "Camera/CameraOwner.h"
#include "Camera/OV5642Camera.h"
#include "Common/BusySign.h"
#include "Common/DimOverlay.h"
#include "Controller/Controller.h"
#include "Controller/StageArbiter.h"
#include "Count/FocusWindow.h"
#include "Count/ImageNavigation.h"
#include "Count/ResultTexts.h"
#include "Count/SizeGating.h"
#include "KovaCore/ProgramEnd.h"
#include "Protocol/ProtocolRecords.h"

#include <QDeadlineTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <opencv2/core.hpp>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DebugMessage;
class DiluionCalculatorDlg;
class SavePrintDlg;
class DoCellCounting;
class GrabThread;
class MessageDlg;
class PowerHold;
class QPainter;
class QPushButton;
class QThread;

namespace Ui {
class CountDlg;
}

// The counting screen: live view and focus (Count page), the count itself,
// and the Result, Histogram & Gating and Image pages. The home screen builds
// it once at start-up and keeps it; each visit starts with Init(), which
// starts the live view while the screen is still hidden, and the home screen
// shows it when signalFirstFrameUpdated() reports the first live frame. The
// Home button hides it again. Everything runs in the GUI thread except the
// counting worker (its own thread for the screen's life) and the live-view
// thread (from startCamera to stopCamera).
class CountDlg : public QDialog
{
    Q_OBJECT

public:
    // Pages by m_State.
    enum State { StateCount = 0, StateResult = 1, StateHistogram = 2, StateImage = 3, StateCounting = 5 };
    // Camera modes by frame size; index of the frame images.
    enum CameraMode { ModeVga = 0, Mode1280 = 1, ModeFull = 2 };

    static constexpr int kLeaveQuestion = 16;         // leaving resets the results
    static constexpr int kAgingFinished = 37;
    static constexpr int kAgingCameraError = 38;      // with the counts made
    static constexpr int kResultFileError = 40;       // a stored image that cannot be counted
    static constexpr int kTransmissionError = 48;     // corrupt frames, camera given up
    static constexpr int kStageFailed = 58;           // a move not as asked, or the stage's rest not confirmed
    static constexpr int kCameraRestarts = 3;         // restarts after corrupt start-up frames
    static constexpr int kProgressIntervalMs = 100;
    static constexpr int kProgressMax = 360;
    static constexpr int kProgressDone = 365;         // past the bar's end: drawn full
    // The progress page's caption and bar.
    static constexpr QRect kProgressCaption{QPoint(319, 230), QPoint(678, 259)};
    static constexpr QRect kProgressBar{QPoint(319, 281), QPoint(678, 286)};
    // Where the busy sign stands while the progress page is up: under its
    // bar, clear of its caption.
    static constexpr QRect kProgressSignArea{QPoint(kProgressBar.left(), kProgressBar.bottom() + 1),
                                             QPoint(kProgressBar.right(), 479)};
    static constexpr int kFrameChecks = 10;           // getFrame looks at the nine frames after the one at its call
    // The sensor makes a live frame every 66 ms (15 a second at 1280 × 960):
    // a drawn frame is answered no sooner than this after the last answer, so
    // that the live-view thread takes each new frame once or twice rather
    // than converting the same one again as fast as the screen draws.
    static constexpr int kLiveAnswerMs = 40;
    static constexpr double kDarkGreenMean = 200.0;   // brighter pictures get a dark scale bar
    static constexpr int kMemoryQueryTimeoutMs = 30000;
    static constexpr int kExposureFrameSkip = 5;      // frames before an exposure is measured
    static constexpr int kFocusOffsets = 3;           // the offset button's 0, 1, 2
    static constexpr int kNoAutofocusOffsetItem = 7;  // "0" in the service list of offsets
    static constexpr int kApplyMessage = 14;          // "Calculating..." while Apply runs
    static constexpr int kResultRows = 9;
    static constexpr int kResultFirstRowY = 40;
    static constexpr int kResultRowStep = 35;

    // Waits and intervals; tests shorten them before building the screen.
    struct Seams
    {
        int newFrameTimeoutMs = 1000;     // longest wait for the next camera frame
        int exposureSearchMs = 30000;     // longest auto-exposure search
        int agingPauseMs = 3000;          // a shown result before the next aging count
        int applyDelayMs = 500;           // Apply's message shown before the gating runs
        int gateRepeatMs = 150;           // a held gate arrow steps again
        int stageWaitMs = StageArbiter::kUserWaitMs;  // longest wait for the stage to be free for work
        int autofocusFrameWaitMs = alg_Autofocus::kFrameWaitMs;  // an autofocus stop's for its frame
    };
    static Seams& seams();

    // The histogram page's forms (m_nCellNumOrConcentration) and types (m_histogramType).
    enum CellNumberOrConcentraion { FormCellNumber = 0, FormConcentration = 1, FormCluster = 2 };
    enum HistogramType { TypeTotal = 0, TypeLive = 1, TypeDead = 2 };

    // What the screen asks of the home screen.
    struct Home
    {
        // Opens theApp's camera at 1280 × 960, showing nothing; true when it runs.
        std::function<bool()> openCamera;
        // The camera could not be opened: message 49 and the restart, which
        // come from the event loop once no work holds the power-off.
        std::function<void()> cameraNotDetected;
        // The screen was left: the home screen takes over again.
        std::function<void()> closed;
    };

    explicit CountDlg(QWidget* parent = nullptr);
    ~CountDlg() override;

    void setHome(Home home) { m_home = std::move(home); }
    // Readies the counting thread, at start-up, for the first count as for
    // the next: the worker's warm-up with the loaded protocols and the result
    // image. Returns at once; a count started meanwhile runs after it.
    void warmUpCounting();

    // Prepares a visit: calibration file by counting mode, LED, stage start
    // position, mode icon and protocol name, live view at 1280 × 960.
    void Init();
    // Focus limits around the calibrated centre and the stage's way back to it.
    void InitPosition();
    // Shows the page of a state; an unknown state only shows the header.
    void setMainUIState(int state);
    // Enables or disables every button of the screen together.
    void CountButtonState(bool enable);
    void setFont();

    // The live view in camera mode `mode`. With `restartAllowed` false a
    // corrupt start is reported (message 48) instead of restarting the camera.
    void startCamera(int mode, bool restartAllowed);
    // Ends the live view; with `closeCamera` also closes the camera.
    void stopCamera(bool closeCamera);

    // Keeps the tagged result image for the Image page: the dark-image flag
    // and, with the scale bar enabled, the scale-bar canvas. An empty image
    // changes nothing.
    void set_ScalebarImage(cv::Mat image);
    // A sound camera frame (camera::isSoundFrame), taken after more than
    // `skip` new frames have come (so a changed exposure shows), one of the
    // next nine: a copy of the screen's own, so what was checked is what is
    // measured. Empty without a running camera, when none of them is sound,
    // and when the camera gives no new frame within the frame time-out or
    // `deadline` passes first: a stale frame would pass for a new one. Each
    // new frame is awaited in a nested event loop (FrameWait), so the
    // screen's events, the power question above all, are served meanwhile.
    OV5642Camera::Frame getFrame(int skip, QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

    // Moves the focus indicator to a stage position.
    void setFocusIndicator(int position);
    // Keeps an exposure found by auto exposure for the full-resolution capture.
    void save_autoExposure(unsigned short exposure);
    // Puts the result texts into the Result page, four or nine rows by mode.
    void setResult();

    // The count proper: the loaded protocol's snapshot (no gate chosen), the
    // live view stopped, the worker loaded and started in its thread.
    void slot_do_counting();
    // The result texts, the previous-counts row and the Result page; the
    // record's Z position is the count's own (m_nCountZ).
    void AfterCounting();
    // Appends the count's row to the master previous-counts table of the
    // counting mode, rewrites it and its newest-first copy in the result
    // tree, then emits signalAppendCSVData.
    void savePreviousCount();
    // Saves the shown result without the user through a new save/print
    // dialog's automatic save, under the dimmed screen; it reports through
    // slot_autosave_completed (and, queued, slot_aging_savecompleted or
    // slot_aging_savefailed during an aging run with automatic saving).
    // `countHold`, the count's hold if any, ends as the save's work ends,
    // before any box about the save.
    void auto_save(std::unique_ptr<PowerHold> countHold);
    // The end of an aging run: message 37.
    void slot_aging_finish();

    const ResultTexts::Texts& resultTexts() const { return m_ResultTexts; }
    SizeGating::Gate gate() const { return {m_MinObjSizeIndex, m_MaxObjSizeIndex}; }

    // The histogram page, once: the graph's two guide lines and the size texts.
    void gating_constructor();
    // The histogram page after a count: its maxima, concentration axes and
    // cluster shares, the gate at 1 … 90 µm, cell numbers of all cells.
    void gating_initialize(std::vector<int32_t> total, std::vector<int32_t> live, std::vector<int32_t> dead,
                           std::vector<int32_t> cluster, int dilution);
    // Builds the page in a form (cell number, concentration, cluster sizes).
    void setCellNumberOrConcentraion(int form);
    void SetHistogramType(int type);
    // Places a gate line and its selector at a size index.
    void setGuideLinePosition(int line, int index);

    int state() const { return m_State; }
    ImageNavigation::View view() const { return {m_nZoom, {m_nViewX, m_nViewY}}; }
    bool darkness() const { return m_bdarkness; }
    float greenReference() const { return m_fGreenReference; }
    int autofocusOffset() const { return m_nAutofocusOffset; }
    bool isLiveViewRunning() const { return m_pGrabThread != nullptr; }
    // The live view passed its start-up check: its camera streams good
    // frames and is no longer made anew.
    bool isLiveViewStreaming() const;
    int cameraRestarts() const { return m_nCameraInitRetry; }

public slots:
    void on_BUTTON_REVIEW_OR_IMAGE_clicked();
    void on_BUTTON_GRAPH_clicked();
    void on_BUTTON_HOME_clicked();
    // Dims (true) or undims the screen around the power-off question; an
    // overlay that was shown before stays. While the save/print dialog or the
    // dilution calculator is shown, the request goes to it instead.
    void slot_set_backLabel(bool bshow);
    // One line of the debug panel.
    void slot_debug_Message(QStringList msg);
    void on_BUTTON_DEBUG_clicked();
    // "mem = %1 KB": free, buffer and cache memory from /proc/meminfo.
    QString getFreeMem();
    // A tick of the progress timer: the progress page's bar grows a pixel.
    void InvalidateProgressbar();

    void updateFrame();
    void slotCameraInitialize();
    void on_BUTTON_ZOOM_clicked();
    void on_BUTTON_RESULT_ZOOM_clicked();
    void slot_z_stage_moved();

    // One focus step of 256 motor steps up or down; the window is applied
    // when the stage answers.
    void on_BUTTON_AUTO_FOCUS_PLUS_clicked();
    void on_BUTTON_AUTO_FOCUS_MINUS_clicked();
    // Runs autofocus around the calibrated centre to its end under `lease`,
    // the lease of the work it serves (a count's, Find Cells'), which holds
    // the stage until it has returned (stage moves are awaited in nested
    // event loops); ends with sig_endAutoFocusing(). True when the work may
    // keep what it found: a restart voided nothing, and every move went as
    // asked (alg_Autofocus::hasFailed). A failed run leaves the message that
    // tells why in m_nFocusFailure.
    [[nodiscard]] bool slot_do_autoFocusing(const StageArbiter::Lease& lease);
    void slot_move_z_position(int position);
    void slot_endAutoFocusing(int position);
    // The next autofocus offset, 0 → 1 → 2 → 0 (× 512 steps above the focus found).
    void on_BUTTON_AUTO_FOCUS_OFFSET_clicked();
    // The hidden service list of offsets (7 … -7): logged, nothing changes.
    void on_COMBO_AF_OFFSET_currentTextChanged(const QString& arg1);
    // The live picture's green mean, the reference of the next count,
    // measured on a sound frame (the newest, else one of the next nine);
    // false, the reference cleared, when the camera gives none.
    [[nodiscard]] bool slot_check_intensity();
    // The running camera as the auto-exposure search measures it: each
    // measurement a checked frame (getFrame with kExposureFrameSkip and
    // `deadline`).
    AutoExposure::Camera exposureCamera(QDeadlineTimer deadline);
    // Sets the exposure for a green mean of 150 and keeps it when it is
    // reached. The search is bounded (exposureSearchMs); a camera that gives
    // no new frame ends it with message 48 and the exposure it had, and the
    // result is false.
    bool slot_do_autoExposure();
    void on_BUTTON_AUTO_EXPOSURE_clicked();
    void on_BUTTON_AUTO_FOCUS_clicked();
    // Auto exposure, then autofocus, with the screen locked until the
    // autofocus ends (started, as the autofocus alone, only on a streaming
    // camera: waitForStreamingCamera); the counts until the next entry use the exposure found,
    // kept at the end. A microcontroller restart during the run voids it, and
    // so does an autofocus that failed: the exposure as it was, and message
    // 48 once any restart is handled. The busy sign shows while a run lasts.
    void on_BUTTON_FIND_CELLS_clicked();
    void slot_start_findcells();

    // A count of the live sample: a streaming camera awaited
    // (waitForStreamingCamera), the stage taken (waiting for a restart's
    // handling; message 48 when it stays taken), green reference, autofocus
    // when autofocused counting is on, then the worker. The stage is held
    // until the count ends; a restart meanwhile voids the count.
    void on_BUTTON_COUNT_clicked();
    // The worker's count is in: images and record taken over, the camera
    // reopened, the Result page shown, and what follows (saving, aging).
    void receiveCountingCompleted();
    // The camera did not switch to full resolution: reopened and the count
    // started again, at most three times for one count.
    void slotCameraModeChangeFailed();
    // Counts a stored raw image (a "_RAW.tif") again, as the review screen asks.
    void slot_analysis(QString path);
    // Back to the live view for the next count (message 16 first, unless an
    // aging run goes on, which then takes its next step).
    void on_BUTTON_NEXT_COUNT_clicked();
    // The result column's dialogs, each made new for a press: the save/print
    // dialog (its signalFilenameReplaced relayed) and the dilution calculator
    // on the shown result's concentrations.
    void on_BUTTON_SAVE_PRINT_clicked();
    void on_BUTTON_DILUTION_clicked();
    // The automatic save has ended: undimmed, and the dialog's end signal let go.
    void slot_autosave_completed();
    void slot_aging_countingcompleted();
    void slot_aging_savecompleted();
    // The count's automatic save failed: the run ends here, its box closed.
    void slot_aging_savefailed();
    void on_BUTTON_AGING_STOP_toggled(bool checked);

    // Shows the result image with or without the object rings.
    void on_BUTTON_TAG_clicked();
    // The gate's line choice and arrow steps (held arrows repeat).
    void on_BUTTON_MIN_CELL_SIZE_CONTROL_clicked();
    void on_BUTTON_MIN_CELL_SIZE_CONTROL_toggled(bool checked);
    void on_BUTTON_MAX_CELL_SIZE_CONTROL_clicked();
    void on_BUTTON_MAX_CELL_SIZE_CONTROL_toggled(bool checked);
    void on_BUTTON_MINUS_pressed();
    void on_BUTTON_MINUS_released();
    void on_BUTTON_MINUS_clicked();
    void on_BUTTON_PLUS_pressed();
    void on_BUTTON_PLUS_released();
    void on_BUTTON_PLUS_clicked();
    void on_BUTTON_CELL_TYPE_clicked();
    void on_BUTTON_CELL_CONCENTRATION_OR_NUMBER_clicked();
    // Apply: message 14 while the gate is applied to the last count.
    void on_BUTTON_APPLY_clicked();
    void slotSizeGating();

signals:
    void sig_debug_Message(QStringList msg);
    void sig_endAutoFocusing();
    void start_do_counting();
    // The previous-counts row a count added (no line end).
    void signalAppendCSVData(std::string data);
    // Relays the save/print dialog's signal of the same name.
    void signalFilenameReplaced(int, QString);
    void updateFrameDone();
    void signalFirstFrameUpdated();
    // stopCamera ended the live view (one may start again at once).
    void liveViewStopped();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private slots:
    // The live view gave up on a camera whose frames stay corrupt.
    void slotTransmissionError();
    // The stored image of a re-analysis could not be counted.
    void slotReAnalysisFailed();

private:
    void SetNavigatorRect(QRect& rect);
    // The running live view failed its start-up check: a request of a live
    // view since stopped is none of the current one's.
    bool liveViewStartFailed() const;
    // The live view stopped, an aging run ended, message 48 and the screen left.
    void giveUpLiveView();
    // The camera's one owner is the live view while it checks its start (it
    // may delete the camera and make it anew): work that uses the camera (a
    // count, Find Cells, an autofocus) starts only once the live view
    // streams good frames, and waits for that in an event loop. Every
    // start-up check ends and the restarts are bounded, so the wait does;
    // one that lasts shows the busy sign. False when it never will: the live
    // view gave up (message 48 shown, the screen left) or has no running
    // camera (transmissionError here).
    [[nodiscard]] bool waitForStreamingCamera();
    // One zoom step for either zoom button; the button shows the new zoom.
    void stepZoom(QPushButton* button);
    // A full-resolution image into the result image; false (and nothing
    // copied) for any other size.
    [[nodiscard]] bool copyResultImage(const cv::Mat& image);
    // The result image with or without tags (or the scale-bar canvas) into
    // the full-resolution image and the pixmap of the current zoom.
    void rebuildResultImage();
    // The offset button's caption and font for m_nAutofocusOffset.
    void showAutofocusOffset();
    // Checks and enables the focus buttons by the window around the centre;
    // with no position known both are off.
    void applyFocusWindow(std::optional<int> position);
    // Back to the home screen, with no question.
    void leave();
    // The loaded protocol of the counting mode as the running and the counted
    // one, without a gate; optionally the viability one for any mode but 0.
    void takeProtocolSnapshot(bool otherModesAsViability);
    // Loads the idle worker for a count (of the stored raw image for a
    // re-analysis, else of a captured frame) and starts it in its thread.
    void startWorker(bool reAnalysis, const QString& storedImage = QString());
    // Takes the stage for work a user started into `lease`, waiting for a
    // restart's handling; transmissionError when it stays taken. True without a link.
    [[nodiscard]] bool takeStage(StageArbiter::Lease& lease, const char* user);
    // A restart voided the running count or Find Cells.
    bool workVoid() const { return m_CountLease.isVoid() || m_FindCellsLease.isVoid(); }
    // A power-off waits for the count from its press (once per count).
    void holdPowerOffForTheCount();
    // The count's end in the screen: the power-off's hold and the stage
    // released, progress stopped, buttons back.
    void endCounting();
    // A count given up for its camera: ended, the screen no longer busy, and
    // an aging run ended with it.
    void abandonCount();
    // The search of slot_do_autoExposure without keeping what it found:
    // `found` is the exposure reached, if any. False, showing nothing, when
    // the camera gave nothing new or took no exposure (or a restart voided
    // the work).
    bool searchExposure(std::optional<unsigned short>& found);
    // The stage, read and confirmed now, stands where the count's picture
    // was taken (m_nCountZ); a read that lasts shows the busy sign.
    bool stillAtTheCountsPlace();
    // Closes the camera and opens it again for the live view, as after a
    // count, through the home screen's attempts (the camera's owner's: it
    // makes no object while one is stranded); false when it could not be
    // opened.
    [[nodiscard]] bool reopenCamera();
    // The home screen's attempts at the camera; true when it runs.
    [[nodiscard]] bool openCameraFromHome();
    // The camera failed (its start or a switch of mode): made anew by its
    // owner, then opened through the home screen's attempts
    // (CameraOwner::renew); nothing tried once the program is ending.
    [[nodiscard]] CameraOwner::Renewal renewCamera();
    // The camera could not be opened: an aging run ends with its hold, and
    // the home screen's ending follows (message 49 and the restart, once no
    // work holds the power-off any more: the count's and its save's first).
    void cameraNotDetected();
    // A count a restart voided, or whose autofocus failed (`why`): nothing of
    // it shown or kept; once any restart is handled, `message` (only logged
    // in an aging run, which goes on with its next count) and the live view,
    // or with `cameraLost` (the camera could not be opened again) the
    // camera's ending.
    void endVoidCount(const char* why, bool cameraLost, int message = kTransmissionError);
    // How Find Cells or the autofocus alone ended, before its run was voided or not.
    enum class FindCellsEnd {
        Focused,        // the autofocus may be kept
        Failed,         // its autofocus failed
        CameraStalled,  // its exposure search got no new, sound frame
    };
    // The end of Find Cells or of the autofocus alone. Void or not focused,
    // the run keeps nothing and puts back what it changed, and says so once:
    // a stalled camera's at once, the run ended and the stage free; else
    // once any restart is handled.
    void endFindCells(FindCellsEnd end);
    // Runs `then` from the event loop once the restart that voided the work
    // has been handled (the work's lease released first).
    void afterRestartHandled(std::function<void()> then);
    // An aging run's step after a count: the next count, or the run's end
    // (always the end when the run cannot go on).
    void agingStep(bool goOn = true);
    // The aging run ends here: no next step comes, and its hold goes.
    void endAgingRun();
    // Work that cannot go on for its camera or the stage: an aging run ends
    // with it, its hold before message 48.
    void transmissionError();
    // The live view again for the next count, the result page left.
    void backToLiveView();
    // One arrow step of the chosen gate line.
    void stepGate(int direction);
    // Shows and hides the histogram page's controls for a form.
    void showHistogramForm(int form);
    void paintLive(QPainter& painter);
    // Answers a drawn live frame (updateFrameDone) at once, or kLiveAnswerMs
    // after the last answer was delivered to its receivers.
    void answerFrame();
    // Answers now; an answer still waiting for its time is dropped with it.
    void sendAnswer();
    void paintProgress(QPainter& painter);
    void paintResult(QPainter& painter);

    Home m_home;
    DebugMessage* m_DebugMessage = nullptr;
    alg_Autofocus* m_pAutofocus = nullptr;  // while an autofocus run lasts
    DoCellCounting* m_pDoCellCounting = nullptr;  // lives in m_pCountingThread
    QThread* m_pCountingThread = nullptr;
    std::unique_ptr<ProgramEnd::Stop> m_countingEnd;  // while m_pCountingThread lives
    float m_fGreenReference = 0.0f;
    bool m_bFindCells = false;  // a Find Cells run since the entry
    // What a Find Cells run found and what it changed, while it runs.
    struct FindCellsRun
    {
        bool findCells = false;          // m_bFindCells before the run
        bool autoExposureOn = false;     // theApp's before the run
        unsigned short exposure = 0;     // the register before the search
        std::optional<unsigned short> found;  // kept at the run's end
    };
    std::optional<FindCellsRun> m_FindCellsRun;
    StageArbiter::Lease m_CountLease;      // a count of the live sample, press to end
    // Where the stage stood as the count's frame was taken: read as the count
    // starts (after its autofocus), found unchanged as its result comes; -1
    // when not confirmed, and for a stored image's count.
    int m_nCountZ = -1;
    StageArbiter::Lease m_FindCellsLease;  // Find Cells or an autofocus alone, press to end
    QElapsedTimer m_CountAllTimer;  // the whole count, from the press
    QElapsedTimer m_CountTimer;     // the count proper, from the worker's start
    int m_nZstageMaxPos = 0;
    int m_nZstageMinPos = 0;
    DimOverlay m_BackLabel;  // over the screen while a box of it runs
    // While a wait for the camera, Find Cells (or the autofocus alone) or a
    // count's stage keeps the screen locked (a settle of the stage's
    // position included); a count's worker shows its progress instead.
    BusySign m_busySign{this};
    // Why the last autofocus failed: kStageFailed when the stage failed it,
    // else kTransmissionError.
    int m_nFocusFailure = kTransmissionError;
    // The result column's dialogs, each until the next press (the save/print
    // dialog also until the screen is left).
    SavePrintDlg* m_pSavePrintDlg = nullptr;
    DiluionCalculatorDlg* m_pDiluionCalculatorDlg = nullptr;
    int m_nCameraMode = Mode1280;
    bool m_bdarkness = false;
    bool m_bCounted = false;
    bool m_bCounting = false;
    bool m_bImagePage = false;
    bool m_bFocusingBeforeCount = false;
    bool m_bMousePressed = false;
    // Pixel buffers of m_FrameImage, written by the live-view thread under the
    // frame hand-shake (one frame in flight, see updateFrame).
    uchar* m_pFrameBuffer[3] = {};
    QPixmap m_FramePixmap[3];
    QImage m_FrameImage[3];
    int m_nProgress = 0;
    QTimer m_ProgressTimer;
    int m_nZoom = 1;
    QRect m_ProgressRect = ImageNavigation::kImageArea;
    int m_nPressX = 0;
    int m_nPressY = 0;
    int m_nViewX = ImageNavigation::kStartView.x();
    int m_nViewY = ImageNavigation::kStartView.y();
    bool m_bTagOn = false;
    bool m_bNewFrame = false;
    QElapsedTimer m_lastAnswer;  // the live view's last updateFrameDone; invalid before one
    QTimer m_answerTimer;        // a drawn frame's answer waiting for its time
    int m_nAutofocusOffset = 0;
    ResultTexts::Texts m_ResultTexts;
    // The protocol of the running count, as loaded when it started.
    counting_PROTOCOL_BF_TOTAL_CELL_COUNTING_t m_TotalProtocol;
    counting_PROTOCOL_BF_CELL_COUNTING_VIABILITY_t m_ViabilityProtocol;
    GrabThread* m_pGrabThread = nullptr;
    int m_State = StateCount;
    bool m_bFirstFrameUpdated = false;
    // Camera errors of an aging run: a failed switch to full resolution.
    int m_nAgingCameraError = 0;
    // An aging run's hold of the power-off, from its first result to its end.
    std::shared_ptr<PowerHold> m_agingHold;
    // A count's hold of the power-off, from its press until its result is
    // recorded (and saved, with automatic saving) or the count has ended
    // without one: a count left running would finish under the shutting-down
    // picture and its save be cut by the end of the process.
    std::unique_ptr<PowerHold> m_countHold;
    int m_nModeChangeFailures = 0;  // of the running count
    int m_nCameraInitRetry = 0;
    // The histogram page (reset by gating_initialize after each count).
    int m_nCellSizeControl = SizeGating::LowerLine;  // the line the arrows move
    int m_MinObjSizeIndex = SizeGating::kLowest;
    int m_MaxObjSizeIndex = SizeGating::kHighest;
    int m_histogramType = TypeTotal;
    int m_nCellNumOrConcentration = FormCellNumber;
    int m_nMaxTotalCount = 0;
    int m_nMaxLiveCount = 0;
    int m_nMaxDeadCount = 0;
    std::array<SizeGating::ConcentrationAxis, 3> m_ConcAxisTexts;  // by HistogramType
    std::vector<int32_t> m_TotalHistogram;
    std::vector<int32_t> m_LiveHistogram;
    std::vector<int32_t> m_DeadHistogram;
    std::vector<float> m_ClusterPercent;
    QTimer m_PlusTimer;
    QTimer m_MinusTimer;
    MessageDlg* m_pApplyMessageDlg = nullptr;  // while Apply runs
    Ui::CountDlg* ui;
};
