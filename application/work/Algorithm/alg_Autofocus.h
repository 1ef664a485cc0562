#pragma once

#include "Camera/FrameWait.h"
#include "Controller/StageArbiter.h"
#include "KovaCore/ProgramEnd.h"

#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

class OV5642Camera;

// One analysed stop of the sweep.
struct AutoFocusingData_s
{
    double focus_value = 0.0;  // Brenner gradient of the green plane / 1,000,000
    int z_position = 0;        // stage position the frame was taken at, motor steps
    int32_t reserved[5] = {};
};

// Autofocus: sweeps the Z stage over 15 stops 512 motor steps apart around a
// centre (from 3584 below to 3584 above it), scores the live frame at every
// stop by the Brenner gradient of its green plane and moves the stage to the
// sharpest stop, or back to the centre when nothing is sharp enough.
//
// It runs in the GUI thread under its owner's lease of the stage, handed to
// process(), which moves the stage and reads its position through that lease
// and returns after the final move. A restart voids the lease: the
// sweep stops at once (no further move, not even the final one), and the
// owner keeps nothing of it. So does a move that did not go as asked: one
// the link refused, or whose answer it did not apply (lost and given up,
// garbled, another value), or an answer no move of the run asked for (it may
// have passed for a later move's): the link read the stage back instead, and
// the run fails (hasFailed()), since a stop's sample or its end would rest
// on that move. Each stage move is awaited in a nested event loop, in which
// the link's answers and the GUI's events are handled; the wait ends when
// the link has no move under way (each answered, given up after the link's
// bound on its answer, or ended by a restart of the microcontroller), so a
// late answer of an earlier move never passes for the current one, and
// positions are read at rest. Past the link's bound and a margin the run
// fails rather than wait on; once a power-off has begun each wait ends by
// the road's cut (ProgramEnd::WorkWait), and one it ends fails the run too.
// So does a position query that fails: no move is counted from a position
// nobody read.
// Each stop is scored on a frame the camera took after the stage stopped; a
// camera that gives no new frame within the wait, or a frame that is not
// sound (camera::isSoundFrame), fails the run there as well
// (cameraFailed()): a stop scored on it would pass for one that showed
// nothing sharp. The settling at the first stop and each wait for a stop's
// frames run in the same nested event loop, so the GUI's events are served
// throughout (the power question, an open box); a frame wait keeps its
// bound and the road's cut (the run fails then, as for a stage wait). The
// frame a stop is scored on is a copy of the run's own, taken and checked
// under the camera's lock (OV5642Camera::getFrame).
//
// A run the camera failed puts the stage back where it stood before its
// sweep (Lease::moveTo the position it read at its start, that move awaited
// as the others), so the picture the user returns to is the one they left;
// not once a restart voided the run (its handling takes the stage back) nor
// once a power-off's road has begun, and not after the stage itself failed
// it (the link read the stage back; the run moves it no further).
//
// One object serves one run. The receiver of sig_endAutoFocusing releases it
// with deleteLater(): the signal is emitted while process() is still on the
// stack, so the destructor is not public.
class alg_Autofocus : public QObject
{
    Q_OBJECT

public:
    static constexpr double kFocusThreshold = 10.0;
    static constexpr int kSteps = 15;
    static constexpr int kStepSize = 512;
    static constexpr int kStepsBelowCentre = 7;
    // The early stop is considered from the centre stop on, for a drop of more than this.
    static constexpr int kEarlyStopStep = 7;
    static constexpr double kEarlyStopDrop = 1.0;
    static constexpr int kStageWaitMs = 5000;
    static constexpr int kSettleMs = 500;
    // The frames a stop waits for: the one being exposed as the stage
    // stopped saw the move, the next one did not.
    static constexpr int kFramesToSettle = 2;
    // Bounds the wait for a stop's frames when the camera delivers nothing
    // new; a loaded machine can take many frame periods for two frames, and
    // the wait ends when they came: a frame exposed while the stage moved
    // must never be scored for the stop.
    static constexpr int kFrameWaitMs = 30000;

    alg_Autofocus(QObject* parent, OV5642Camera* camera, int width, int height);

    // The sweep's centre (motor steps), the offset added to the result (units
    // of 512 steps), whether the sweep may stop early and whether every
    // analysed frame is written under "/mnt/KOVA-3/Autofocus".
    void setParam(int center_position, int step_offset, bool early_stop, bool save_images);
    // The wait for one stage move past the link's bound on its answer, the
    // settling time at the first stop and the bound of a stop's frame wait.
    void setWaitTimes(int stageWaitMs, int settleMs, int frameWaitMs = kFrameWaitMs);

    // One whole run under `lease`, the lease of the work that holds the
    // stage for it (held by that work until the run has returned); emits
    // sig_endAutoFocusing as its last action. Its result is to be kept only
    // when it is neither void nor failed.
    void process(const StageArbiter::Lease& lease);

    // A restart voided the run.
    bool isVoid() const;
    // A move of the run did not go as asked, or the camera gave no sound
    // frame (see above): it stopped there.
    bool hasFailed() const { return !m_failure.isEmpty(); }
    // The failure was the camera's.
    bool cameraFailed() const { return m_bCameraFailed; }
    // Why it failed; empty when it did not.
    const QString& errorString() const { return m_failure; }
    // The sweep found a focus: its sharpest stop reached the threshold (else
    // it ended at the centre).
    bool focusFound() const { return m_bFocusFound; }

    // A relative stage move under the run's lease; 0 steps sends nothing.
    // False when nothing was sent (no run, a void or released lease, or the
    // link refused it, which fails the run).
    [[nodiscard]] bool moveRelZ(int steps, bool wait);
    // Waits for the last move's acknowledgement, when one is outstanding.
    void wait_stage_moved();

    // Sum over the rows of (I(r, c + 2) - I(r, c))², / 1,000,000; 0 for
    // anything but an 8-bit single-channel image.
    static double brennerGradient(const cv::Mat& plane);
    // Scores an RGB24 frame of the run's size (null: a frame that shows nothing).
    void analyze_grabbed_image_bG(unsigned char* rgb24);
    void analyze_grabbed_image_bG(cv::Mat& image);

    // The sweep. Gives the move to the result in `relative_move` and returns 0
    // when no stop reached the threshold (the centre was taken), 1 when the
    // first stop was the sharpest, 2 for a later one.
    int executeAutofocusing(int center_position, int& relative_move);
    // The final move, then sig_endAutoFocusing.
    void endAutoFocusing(int relative_move);

    const std::vector<AutoFocusingData_s>& samples() const { return m_samples; }

public slots:
    // A move was answered or the microcontroller restarted: once no move is
    // under way, the position is read back (taken from the link when the run
    // failed: it read the stage back itself) and reported, when known.
    void slot_stage_moved();
    // The link answered a move: one not applied as asked fails the run.
    void slot_stage_answered();
    // The link gave moves up or took an answer no move asked for, and read
    // the stage back: the run fails.
    void slot_stage_settled();

signals:
    // Whenever the stage came to rest (see slot_stage_moved): the position read back.
    void sig_move_z_position(int position);
    // Once, at the end: the absolute position after the final move (or the
    // move back). A run that failed may end where nobody knows (the link's
    // positionKnown()): the last position read then.
    void sig_endAutoFocusing(int position);
    void sig_debug_Message(QStringList msg);

protected:
    ~alg_Autofocus() override;

private:
    // The newest frame exposed after the stage came to rest, as a copy of
    // the run's own; empty, the run failed, when the camera gives no new or
    // no sound one.
    cv::Mat settledFrame();
    // Waits for the frames exposed after the stage came to rest (see
    // settledFrame), in the run's event loop: true when they came; false
    // when the bound or the road's cut ended it (the run failed) or the
    // run stopped.
    [[nodiscard]] bool awaitSettledFrames();
    // The camera's newest frame as a copy of the run's own; empty, the run
    // failed, when it is not sound.
    cv::Mat takeFrame();
    // The pause at the first stop, in the run's event loop; a restart or a
    // failure ends it early.
    void settle();
    // Runs the nested loop once for what is left of `wait` (the road's cut
    // once a power-off has begun); true while some of it is left (the loop
    // ended for its work's sake, or to look again as a road began).
    bool runLoopFor(ProgramEnd::WorkWait& wait);
    // Moves the stage back to where it stood before the sweep, and waits for
    // that move as for the others (see above).
    void moveBack();
    // Reads the stage under the run's lease into m_z_position; false, the
    // run failed (unless void), when it was not read.
    [[nodiscard]] bool readStagePosition();
    // Where the stage came to rest into m_z_position: read, or once the run
    // failed, where the link read it back. False when neither is known.
    [[nodiscard]] bool takeRestingPosition();
    // Fails the run with `why` (the first reason stays) and ends its wait.
    void fail(const QString& why);
    // The same for a failure of the camera.
    void failCamera(const QString& why);
    // The run stops: void or failed.
    bool stopped() const { return isVoid() || hasFailed(); }
    void saveFrame(const cv::Mat& rgb, const AutoFocusingData_s& sample) const;

    double m_focus_threshold = kFocusThreshold;
    OV5642Camera* m_pCamera = nullptr;
    int m_width = 0;
    int m_height = 0;
    bool m_bMoving = false;
    const StageArbiter::Lease* m_pLease = nullptr;  // the run's, while process() runs
    QString m_failure;              // see errorString()
    bool m_bCameraFailed = false;   // see cameraFailed()
    bool m_bFocusFound = false;     // see focusFound()
    int m_nMoveWaitMs = 0;          // the wait for the move under way
    bool m_bEarlyStop = false;
    bool m_bSaveImages = false;
    QString m_strSavePath;
    int m_center_position = 0;
    int m_target_position = 0;
    int m_z_position = 0;
    int m_nStartPosition = 0;  // read at the start of the sweep
    bool m_bStartRead = false;
    int m_step_offset = 0;
    std::vector<AutoFocusingData_s> m_samples;
    QTimer m_timer;
    QEventLoop m_eventLoop;
    // A road that begins, or a stop asked, ends the loop's run: its waits
    // look again. The object's, not a wait's: a road that deletes the run
    // from inside its loop ends the process there, never leaving the wait.
    const ProgramEnd::Wake m_wake{[this] { QMetaObject::invokeMethod(&m_eventLoop, &QEventLoop::quit, Qt::QueuedConnection); }};
    FrameWait m_frameWait;  // a stop's frames, polled from m_eventLoop
    int m_nStageWaitMs = kStageWaitMs;
    int m_nSettleMs = kSettleMs;
    int m_nFrameWaitMs = kFrameWaitMs;
};
