#pragma once

#include "Camera/FrameWait.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <opencv2/core.hpp>

#include <vector>

class CameraOwner;

namespace verifier {

// One sample of the sweep.
struct AutoFocusingData_s
{
    double focus_value = 0.0;  // Brenner gradient of the green plane / 1,000,000
    int position = 0;          // where the stage stood when the frame was taken, read at rest and confirmed
};
using AutoFocusingData_t = AutoFocusingData_s;

enum AutoFocusingResult_e {
    AutoFocusingResult_NoSample = 0,
    AutoFocusingResult_Found = 1,
    // Third-step mode: the peak at one end of the sweep, the lowest value at the other.
    AutoFocusingResult_ThirdStepNecessary = 2,
    // Nothing to focus on: the sharpest sample below the found-focus rule
    // (alg_Autofocus::focusThreshold: an empty field's noise), or every value
    // the same (a flat picture scores 0).
    AutoFocusingResult_NoFocus = 3
};

// The centre window the dark-pixel count looks at.
enum FOCUS_WINDOW_SIZE { FOCUS_WINDOW_320x240 = 0, FOCUS_WINDOW_640x480 = 1 };
// What find_focus_value measures; only the dark-pixel count computes anything.
// Its type is fixed, so any other value a caller passes is one, asked for nothing.
enum FOCUS_VALUE_CRITERIA : int { FOCUS_VALUE_DARK_EDGE = 0 };

// The verifier's autofocus: one run sweeps the stage through 15 positions
// 640 steps apart (the reference - 3840 to + 5120), scores a frame exposed
// after each move answered as asked by the Brenner gradient of its green plane,
// moves the stage to the sharpest and ends with sig_endAutoFocusing. The run
// is driven by the link's acknowledgements in the GUI thread: process()
// returns once the first move is sent. A sample's frame is awaited from the
// event loop (FrameWait), never inside the link's handling of the answer:
// the run goes on from the wait's end, and the window's events are served
// meanwhile.
//
// A run that cannot go on (no new frame from the camera, or one that is not
// sound by the application's check, camera::isSoundFrame; a sweep that found
// no focus by the application's rule (focusThreshold: an empty field shows
// only noise) or whose samples are all the same; a move not done: its answer
// not applied as asked (not "OK", of another value, lost or garbled and given
// up by the link) and the stage read back at rest away from its target; a
// microcontroller restart since it began, no stage position read at rest
// (each sample's and the sweep's start are read and confirmed by the link,
// and where the link does not know it, an end's); the user's own stage
// command, stop()) ends
// at once without moving the stage further, with its reason in
// errorString(). The receiver of sig_endAutoFocusing releases the object
// with deleteLater().
//
// With saving on, every analysed frame and the sample list are written under
// "/mnt/KOVA-II/Autofocus/<start time>/Step<n>", n the step number.
//
// Besides the run the class offers two other focus measures (the variance of
// the Laplacian, a count of dark pixels in a centre window) with a running
// best, and the dispatcher states of a finer second sweep (230 steps, 7
// samples) and a third step; process() enters none of them.
class alg_Autofocus : public QObject
{
    Q_OBJECT

public:
    static constexpr int kSamples = 15;
    static constexpr int kInterval = 640;
    static constexpr int kFineSamples = 7;
    static constexpr int kFineInterval = 230;
    // How far the third step starts beyond the end of a sweep that holds the peak.
    static constexpr int kThirdStepShift = 690;
    // How far a value may fall below the running best before the search is over.
    static constexpr double kFocusDrop = 50.0;
    // The frame the application's found-focus rule (::alg_Autofocus::
    // kFocusThreshold) was set for: its live view's, 1280 × 960.
    static constexpr int kThresholdWidth = 1280;
    static constexpr int kThresholdHeight = 960;
    // Bounds the wait for a sample's frame, exposed after the stage stopped:
    // a loaded machine can take seconds for two frames, and only a camera
    // that gives none at all has stopped.
    static constexpr int kFrameWaitMs = 30000;

    // Frames come from the camera `camera` holds as each is taken: a switch
    // of resolution meanwhile may have made the object anew.
    alg_Autofocus(QObject* parent, const CameraOwner* camera, int reference, int width, int height,
                  bool save_image);

    void process();
    // Ends the run at once for `reason` (the user's own stage command), as
    // any run that cannot go on.
    void stop(const QString& reason);
    // The longest wait for a sample's frame (kFrameWaitMs).
    void setFrameWait(int ms) { m_nFrameWaitMs = ms; }
    // Why the run ended early; empty for a run that found its position.
    QString errorString() const { return m_error; }

    // The least sharpest value that counts as a focus for frames of `width`
    // × `height`: the application's rule, a sum over the frame, scaled from
    // the area it was set for (kThresholdWidth × kThresholdHeight) to that
    // frame's (640 × 480, 1280 × 960 or 2592 × 1944 by the camera's mode).
    static double focusThreshold(int width, int height);
    // The index of the highest focus value (the first of equal ones);
    // NoSample for an empty list, and NoFocus when that value is below
    // focusThreshold for the run's frames or every value is the same,
    // `best` then unchanged.
    // With `third_step`: ThirdStepNecessary when the peak is at one end and
    // the lowest value at the other; otherwise, unless the peak is the first
    // sample, the sample just below a peak that stands above the middle of
    // the range.
    AutoFocusingResult_e find_best_focus(const std::vector<AutoFocusingData_s>& data, size_t& best,
                                         bool third_step = false);
    // The green plane's Brenner gradient, by the application's autofocus.
    static double brennerGradient(const cv::Mat& plane);

    // Samples a frame scored by the variance of its Laplacian.
    void analyze_grabbed_image(const cv::Mat& frame);
    // Samples an RGB frame scored by its dark pixels (the 640 × 480 centre
    // window, grey as if the frame were BGR) and keeps the running best; the
    // search is over when, from the seventh sample on, the value falls more
    // than kFocusDrop below the best, the reference then at the best sample.
    void analyze_grabbed_image_prev(const cv::Mat& frame);
    // The variance of the Laplacian (16-bit, aperture 1) of the first channel.
    static double varianceOfLaplacian(const cv::Mat& image);
    static double get_focusValue(const cv::Mat& image) { return varianceOfLaplacian(image); }
    // Measures the packed RGB frame `data` by `criteria` into `value` (kept
    // in m_FocusValues); returns the seconds it took. Other criteria leave
    // `value` alone.
    double find_focus_value(unsigned char* data, int width, int height, double& value, FOCUS_VALUE_CRITERIA criteria,
                            int channel, FOCUS_WINDOW_SIZE window);
    // The pixels of grey 5 to 35 in the centre window: grey is the green
    // plane for channel 1, the frame as BGR converted to grey for channel 3
    // (0 for any other, and for a frame not of three channels). A window
    // larger than the frame is cut to it.
    static int find_fv_velimbio_dark_edge(const cv::Mat& frame, int channel, FOCUS_WINDOW_SIZE window);
    // The running best: 1 when the search is over (`index` above 6 and
    // `value` more than kFocusDrop below the best; the reference then at the
    // best sample), else 0, the value kept with `index` when it is the best.
    int compare_focus(double value, int index);

signals:
    void sig_move_z_position(int position);
    void sig_endAutoFocusing(int position);
    void sig_debug_Message(QStringList msg);
    void sig_progress_AutoFocusing(int step);
    void sig_review_AutoFocusing(int step, std::vector<verifier::AutoFocusingData_t> data, int best_index);

private slots:
    // The run's move answered (as asked or not): see moveDone.
    void slot_z_stage_moved();
    // The link gave a move up and read the stage back: see moveDone.
    void slot_z_stage_settled();

protected:
    // Protected so that a test can start the dispatcher in any state and
    // read what the analysers kept.
    enum State {
        kStarted = 0,
        kSecondSweep = 1,  // a move of 640, then the sweep of state 2 goes on
        kSweeping = 2,
        kFineStart = 3,
        kFineSweeping = 4,
        kThirdStart = 5,
        kThirdSweeping = 6,
        kEnding = 7,
        kEnded = 8
    };

    void dispatch_proc();
    // Sweeps `count` samples `interval` apart from the reference -
    // interval × (count / 2) on, from where the stage rests (queryPosition).
    void prepareAutoFocusing_Step2(int interval, int count);
    void prepareAutoFocusing_Step(int interval, int count);
    // Chooses the sample (see find_best_focus), takes its position as the
    // reference (690 beyond it when a third step is needed), writes the
    // sample list and sends the review; NoSample changes nothing, and NoFocus
    // ends the run with its reason.
    int find_AutoFocusing_Position(bool third_step);
    // 1 up to state 2, 2 for states 3 and 4, 3 above.
    int stepNumber() const;

    int m_State = kStarted;
    int m_AutoFocusingRef = 0;
    int m_CurrentPosition = 0;
    std::vector<AutoFocusingData_s> m_AutoFocusingData;
    std::vector<double> m_FocusValues;  // what find_focus_value measured
    // The running best of compare_focus and analyze_grabbed_image_prev.
    double m_BestFocusValue = 0.0;
    int m_BestIndex = 0;

private:
    // After a move done: the sample where the stage stands, then the
    // dispatcher goes on (from the frame's wait when one is taken).
    void takeSample();
    void function_Z_stage();
    // Starts the wait for a frame exposed after the last move; sampleFrame
    // goes on from its end.
    void trigger_image_grab();
    // Scores the newest frame once the wait has ended, then the dispatcher
    // goes on; a camera that gave nothing new for the whole wait ends the run.
    void sampleFrame(const FrameWait::Result& waited);
    void analyze_grabbed_image_bG(const cv::Mat& frame);
    // Appends a sample taken at the current position, saves its frame and reports progress.
    void addSample(const cv::Mat& frame, double value);
    // The running best with sample `index`; true when the search is over
    // (`mayFinish` and kFocusDrop below the best).
    bool keepBest(double value, int index, bool mayFinish);
    // Starts a sweep of `count` from `current`: the first sample one interval
    // above the target; `logMoves` logs the positions known on the way,
    // reading nothing from the stage for the log.
    void sweepFrom(int current, int interval, int count, bool logMoves);
    void adjust_z_position(int interval);
    void prepareEndAutoFocusing();
    void endAutoFocusing();
    // A blocking move of `steps` (either sign) from where the stage stands;
    // true when done (moveDone), else the run has ended.
    [[nodiscard]] bool stepBlocking(int steps);
    // The next move's target: `steps` from where the stage stands (read at
    // rest when the link does not know it); false, the run ended, when that
    // is unknown.
    [[nodiscard]] bool aimFrom(int steps);
    // Whether the run's last move is done: its answer applied as asked (an
    // empty `cause`), or not but the stage read back at rest at its target
    // with no restart since the run began (logged). Otherwise the run ends
    // with `cause`.
    [[nodiscard]] bool moveDone(const QString& cause);
    // Sends a move of `interval` from where the stage stands, which the
    // listener answers, watched by the reply window; a move not sent ends
    // the run.
    void sendMove(int interval);
    // The camera its owner holds now; null when none.
    OV5642Camera* camera() const;
    // The camera gives frames of the run's size.
    bool cameraFits() const;
    // The stage position by a query, read at rest and confirmed (what a
    // sample is labelled with and the sweep's first move counts from);
    // false, the run ended, when it is unknown.
    [[nodiscard]] bool queryPosition(int& position);
    // The link's position when it knows where the stage stands, else a query
    // (queryPosition): where a move is to end, judged once it has.
    [[nodiscard]] bool knownPosition(int& position);
    // Ends the run at once, for `reason`.
    void fail(const QString& reason);
    // The current step's folder, made when missing.
    QString stepFolder() const;
    void saveFrame(const cv::Mat& rgb, const AutoFocusingData_s& sample) const;
    void saveSamples(size_t best) const;

    const CameraOwner* m_pCameraOwner;
    int m_InitialRef;
    int m_Width;
    int m_Height;
    bool m_bSaveImage;
    QString m_SavePath;  // logical; empty when nothing is saved
    int m_TargetPosition = 0;
    int m_moveTarget = 0;  // where the run's last move was to take the stage
    QTimer m_replyWindow;  // looks again at a send-only move under way, one reply window apart
    FrameWait m_frameWait;  // a sample's frame, while it is awaited
    int m_nRestarts = 0;   // the link's restart number when the run began
    int m_nFrameWaitMs = kFrameWaitMs;
    QString m_error;
};

}  // namespace verifier

Q_DECLARE_METATYPE(std::vector<verifier::AutoFocusingData_s>)
