#include "Algorithm/VerifierAutofocus.h"

#include "Algorithm/alg_Autofocus.h"
#include "Camera/CameraOwner.h"
#include "Camera/FrameStats.h"
#include "Camera/OV5642Camera.h"
#include "Controller/VerifierController.h"
#include "DebugLine.h"

#include "platform/Log.h"
#include "platform/Root.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <limits>

#include <unistd.h>

namespace verifier {

namespace {

const char kSaveRoot[] = "/mnt/KOVA-II/Autofocus/";
const QString kStopped = QStringLiteral(": autofocus stopped !!!");
const QString kNoFrame = QStringLiteral("No frame from the camera: autofocus stopped !!!");

Controller* link()
{
    return Controller::getInstance();
}

QString timeNow()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss,zzz"));
}

}  // namespace

alg_Autofocus::alg_Autofocus(QObject* parent, const CameraOwner* camera, int reference, int width, int height,
                             bool save_image)
    : QObject(parent)
    , m_pCameraOwner(camera)
    , m_InitialRef(reference)
    , m_Width(width)
    , m_Height(height)
    , m_bSaveImage(save_image)
{
    m_replyWindow.setSingleShot(true);
    connect(&m_replyWindow, &QTimer::timeout, this, [this] {
        // The link ends a move within its bound, by its answer or by giving
        // it up (told from the event loop, maybe not yet); a restart ends it
        // without either.
        if (link()->moveUnderWay(m_nRestarts))
            m_replyWindow.start(link()->readTimeout());
        else if (moveDone(link()->givenUpFailure(m_nRestarts)))
            takeSample();
    });
    connect(&m_frameWait, &FrameWait::finished, this, &alg_Autofocus::sampleFrame);
}

double alg_Autofocus::brennerGradient(const cv::Mat& plane)
{
    return ::alg_Autofocus::brennerGradient(plane);
}

void alg_Autofocus::process()
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    m_SavePath.clear();
    if (m_bSaveImage) {
        m_SavePath = QLatin1String(kSaveRoot)
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"));
        QDir().mkpath(platform::rootPath(m_SavePath + QStringLiteral("/Step1")));
    }
    m_State = kStarted;
    m_AutoFocusingRef = m_InitialRef;
    link()->takeWaiting();
    m_nRestarts = link()->restarts();
    m_CurrentPosition = link()->currentPosition();
    KLOG << "----->m_AutoFocusingRef :" << m_AutoFocusingRef;
    KLOG << "----->m_CurrentPosition :" << m_CurrentPosition;
    connect(link(), &Controller::sig_z_stage_mvn, this, &alg_Autofocus::slot_z_stage_moved);
    connect(link(), &Controller::sig_z_stage_mvp, this, &alg_Autofocus::slot_z_stage_moved);
    // Queued: the link may give moves up inside another call.
    connect(link(), &Controller::sig_z_stage_settled, this, &alg_Autofocus::slot_z_stage_settled,
            Qt::QueuedConnection);
    dispatch_proc();
}

void alg_Autofocus::stop(const QString& reason)
{
    if (m_State != kEnded)
        fail(reason + kStopped);
}

void alg_Autofocus::dispatch_proc()
{
    switch (m_State) {
    case kStarted:
        m_State = kSweeping;
        prepareAutoFocusing_Step2(kInterval, kSamples);
        break;
    case kSecondSweep:
        m_State = kSweeping;
        adjust_z_position(kInterval);
        break;
    case kSweeping:
        if (m_AutoFocusingData.size() < std::size_t(kSamples)) {
            emit sig_debug_Message({VERIFIER_SIGNATURE, timeNow()});
            if (stepBlocking(kInterval))
                takeSample();
        } else if (find_AutoFocusing_Position(false) != AutoFocusingResult_NoFocus) {
            m_State = kEnding;
            prepareEndAutoFocusing();
        }
        break;
    case kFineStart:
    case kThirdStart:
        m_State = m_State == kFineStart ? kFineSweeping : kThirdSweeping;
        adjust_z_position(kFineInterval);
        break;
    case kFineSweeping:
    case kThirdSweeping:
        if (m_AutoFocusingData.size() < std::size_t(kFineSamples)) {
            sendMove(kFineInterval);
            break;
        }
        switch (find_AutoFocusing_Position(true)) {
        case AutoFocusingResult_NoFocus:
            break;
        case AutoFocusingResult_ThirdStepNecessary:
            // Only the finer sweep may call for the third.
            if (m_State == kFineSweeping) {
                m_State = kThirdStart;
                prepareAutoFocusing_Step(kFineInterval, kFineSamples);
                break;
            }
            [[fallthrough]];
        default:
            m_State = kEnding;
            prepareEndAutoFocusing();
            break;
        }
        break;
    case kEnding:
        m_State = kEnded;
        endAutoFocusing();
        emit sig_endAutoFocusing(m_AutoFocusingRef);
        break;
    default:
        break;
    }
}

void alg_Autofocus::prepareAutoFocusing_Step2(int interval, int count)
{
    emit sig_debug_Message(
        {VERIFIER_SIGNATURE, QStringLiteral("interval: %1, count: %2").arg(interval).arg(count)});
    // The first move is counted from where the stage rests, read and confirmed.
    int current = 0;
    if (queryPosition(current))
        sweepFrom(current, interval, count, true);
}

void alg_Autofocus::prepareAutoFocusing_Step(int interval, int count)
{
    emit sig_debug_Message(
        {VERIFIER_SIGNATURE, QStringLiteral("interval: %1, count: %2").arg(interval).arg(count)});
    int current = 0;
    if (queryPosition(current))
        sweepFrom(current, interval, count, false);
}

void alg_Autofocus::sweepFrom(int current, int interval, int count, bool logMoves)
{
    m_AutoFocusingData.clear();
    m_TargetPosition = m_AutoFocusingRef - interval * (count / 2);
    // The log tells what the run knows: a read for it would make the stage's
    // traffic hang on whether the log is on.
    if (logMoves) {
        KLOG << "------------> target : " << m_TargetPosition;
        KLOG << "------------> current : " << current;
    }
    // The dispatcher makes the first move itself.
    if (current == m_TargetPosition) {
        dispatch_proc();
        return;
    }
    // Done, it stands at the target: counted from where the stage stood, or read back there.
    if (!stepBlocking(m_TargetPosition - current))
        return;
    if (logMoves)
        KLOG << "After move m_current_pos  : " << link()->currentPosition();
    // Its answer takes the first sample.
    sendMove(interval);
}

bool alg_Autofocus::stepBlocking(int steps)
{
    if (!aimFrom(steps))
        return false;
    const bool moved = steps < 0 ? link()->z_stage_mvn(Controller::MODE_BLOCKING, -steps)
                                 : link()->z_stage_mvp(Controller::MODE_BLOCKING, steps);
    return moveDone(link()->stageFailure(m_nRestarts, moved && link()->moveAnswerOk()));
}

bool alg_Autofocus::aimFrom(int steps)
{
    int from = 0;
    if (!knownPosition(from))
        return false;
    m_moveTarget = from + steps;
    return true;
}

bool alg_Autofocus::moveDone(const QString& cause)
{
    if (cause.isEmpty())
        return true;
    // Its answer went astray, not the stage: read back at rest where it was to go, the move is done.
    if (link()->restarts() == m_nRestarts && link()->restingPosition() == m_moveTarget) {
        KLOG << cause << "; the stage read back at its target" << m_moveTarget << ": the autofocus goes on";
        return true;
    }
    fail(cause + kStopped);
    return false;
}

void alg_Autofocus::sendMove(int interval)
{
    if (!aimFrom(interval))
        return;
    // Its answer, or the link's give-up, tells how it went; whether it was
    // sent the moves under way tell: a move sent without waiting returns the
    // last reply's status.
    const int before = link()->movesUnderWay();
    link()->z_stage_move_by(interval);
    if (link()->movesUnderWay() > before)
        m_replyWindow.start(link()->readTimeout());
    else
        fail(link()->stageFailure(m_nRestarts, false) + kStopped);
}

void alg_Autofocus::slot_z_stage_moved()
{
    m_replyWindow.stop();
    if (moveDone(link()->stageFailure(m_nRestarts, link()->moveAnswerOk())))
        takeSample();
}

void alg_Autofocus::takeSample()
{
    emit sig_debug_Message({VERIFIER_SIGNATURE, timeNow()});
    function_Z_stage();
    // A sample goes on from its frame's wait.
    if (m_State != kEnded && !m_frameWait.isWaiting())
        dispatch_proc();
}

void alg_Autofocus::slot_z_stage_settled()
{
    // Posted before the run ended (a surplus answer after its last move).
    if (m_State == kEnded)
        return;
    // A surplus answer given up while a frame is awaited leaves the run
    // going when the stage is still where its sample is.
    const bool awaited = m_replyWindow.isActive();
    m_replyWindow.stop();
    if (moveDone(link()->givenUpFailure(m_nRestarts)) && awaited)
        takeSample();
}

void alg_Autofocus::function_Z_stage()
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    // A sample is labelled where the stage rests, read and confirmed: a
    // move's answer may have been taken early (a repeated answer of a like
    // move), and then the read finds the stage on its way and waits.
    if (!queryPosition(m_CurrentPosition))
        return;
    emit sig_move_z_position(m_CurrentPosition);
    if (m_State >= kSecondSweep && m_State <= kThirdSweeping)
        trigger_image_grab();
}

void alg_Autofocus::trigger_image_grab()
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    if (!cameraFits()) {
        fail(kNoFrame);
        return;
    }
    // A frame exposed after the move's answer: one taken at once may predate the move.
    m_frameWait.start(camera(), ::alg_Autofocus::kFramesToSettle, m_nFrameWaitMs);
}

void alg_Autofocus::sampleFrame(const FrameWait::Result& waited)
{
    // A restart puts the LED out: its dark frames are not the camera's fault.
    const QString restarted = link()->stageFailure(m_nRestarts, true);
    if (!restarted.isEmpty()) {
        fail(restarted + kStopped);
        return;
    }
    // A camera that gives nothing new for a whole wait has stopped; one
    // switched to another size meanwhile gives no frame of the run.
    const OV5642Camera::Frame frame =
        waited.newFrames > 0 && cameraFits() ? camera()->getFrame() : OV5642Camera::Frame();
    if (frame.empty() || frame.rgb.cols != m_Width || frame.rgb.rows != m_Height) {
        fail(kNoFrame);
        return;
    }
    // The frame checked is the one scored: a copy of the run's own.
    if (!camera::isSoundFrame(frame.data(), m_Width, m_Height)) {
        fail(QStringLiteral("The camera's frame is corrupt: autofocus stopped !!!"));
        return;
    }
    analyze_grabbed_image_bG(frame.rgb);
    if (m_State != kEnded)
        dispatch_proc();
}

void alg_Autofocus::analyze_grabbed_image_bG(const cv::Mat& frame)
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    cv::Mat green;
    cv::extractChannel(frame, green, 1);
    addSample(frame, brennerGradient(green));
}

void alg_Autofocus::analyze_grabbed_image(const cv::Mat& frame)
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    addSample(frame, varianceOfLaplacian(frame));
}

void alg_Autofocus::analyze_grabbed_image_prev(const cv::Mat& frame)
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    // Measured on the frame's own size: the camera may have changed mode since it was taken.
    cv::Mat packed = frame.isContinuous() ? frame : frame.clone();
    double value = 0.0;
    find_focus_value(packed.data, packed.cols, packed.rows, value, FOCUS_VALUE_DARK_EDGE, 3, FOCUS_WINDOW_640x480);
    addSample(frame, value);
    const bool finished = keepBest(value, int(m_AutoFocusingData.size()) - 1, m_AutoFocusingData.size() > 6);
    KLOG << "bfinish : " << (finished ? "true" : "false");
}

void alg_Autofocus::addSample(const cv::Mat& frame, double value)
{
    const AutoFocusingData_s sample{value, m_CurrentPosition};
    m_AutoFocusingData.push_back(sample);
    if (m_bSaveImage)
        saveFrame(frame, sample);
    emit sig_progress_AutoFocusing(stepNumber());
}

double alg_Autofocus::varianceOfLaplacian(const cv::Mat& image)
{
    if (image.empty())
        return 0.0;
    cv::Mat laplacian;
    cv::Laplacian(image, laplacian, CV_16S, 1, 1, 0);
    cv::Scalar mean, deviation;
    cv::meanStdDev(laplacian, mean, deviation);
    return deviation[0] * deviation[0];
}

double alg_Autofocus::find_focus_value(unsigned char* data, int width, int height, double& value,
                                       FOCUS_VALUE_CRITERIA criteria, int channel, FOCUS_WINDOW_SIZE window)
{
    const int64 start = cv::getTickCount();
    if (criteria == FOCUS_VALUE_DARK_EDGE && data && width > 0 && height > 0) {
        const cv::Mat frame(height, width, CV_8UC3, data);
        value = find_fv_velimbio_dark_edge(frame, channel, window);
        m_FocusValues.push_back(value);
    }
    return double(cv::getTickCount() - start) / cv::getTickFrequency();
}

int alg_Autofocus::find_fv_velimbio_dark_edge(const cv::Mat& frame, int channel, FOCUS_WINDOW_SIZE window)
{
    if (frame.empty() || frame.channels() != 3)
        return 0;
    cv::Mat grey;
    if (channel == 1)
        cv::extractChannel(frame, grey, 1);
    else if (channel == 3)
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    else
        return 0;
    const cv::Size size = window == FOCUS_WINDOW_320x240 ? cv::Size(320, 240) : cv::Size(640, 480);
    // A 640 × 480 frame is its own window.
    const cv::Rect centre(grey.cols / 2 - size.width / 2, grey.rows / 2 - size.height / 2, size.width, size.height);
    cv::Mat dark;
    cv::inRange(grey(centre & cv::Rect(0, 0, grey.cols, grey.rows)), 5, 35, dark);
    return cv::countNonZero(dark);
}

int alg_Autofocus::compare_focus(double value, int index)
{
    return keepBest(value, index, index > 6) ? 1 : 0;
}

bool alg_Autofocus::keepBest(double value, int index, bool mayFinish)
{
    if (value >= m_BestFocusValue) {
        m_BestFocusValue = value;
        m_BestIndex = index;
        return false;
    }
    if (!mayFinish || value >= m_BestFocusValue - kFocusDrop)
        return false;
    // A best that is no sample of this sweep gives no position.
    if (m_BestIndex >= 0 && std::size_t(m_BestIndex) < m_AutoFocusingData.size())
        m_AutoFocusingRef = m_AutoFocusingData[std::size_t(m_BestIndex)].position;
    return true;
}

double alg_Autofocus::focusThreshold(int width, int height)
{
    return ::alg_Autofocus::kFocusThreshold * (double(width) * height)
        / (double(kThresholdWidth) * kThresholdHeight);
}

AutoFocusingResult_e alg_Autofocus::find_best_focus(const std::vector<AutoFocusingData_s>& data, size_t& best,
                                                    bool third_step)
{
    if (data.empty())
        return AutoFocusingResult_NoSample;
    const double first = data.front().focus_value;
    if (std::all_of(data.begin(), data.end(), [first](const AutoFocusingData_s& s) { return s.focus_value == first; }))
        return AutoFocusingResult_NoFocus;
    // A sweep over an empty field scores its noise: no focus by the application's rule.
    const double sharpest =
        std::max_element(data.begin(), data.end(), [](const AutoFocusingData_s& a, const AutoFocusingData_s& b) {
            return a.focus_value < b.focus_value;
        })->focus_value;
    const double threshold = focusThreshold(m_Width, m_Height);
    if (sharpest < threshold) {
        KLOG << "sharpest focus value" << sharpest << "below" << threshold << "at" << m_Width << "x" << m_Height
             << ": no focus";
        return AutoFocusingResult_NoFocus;
    }
    double maximum = 0.0;
    size_t top = 0;
    double minimum = std::numeric_limits<double>::max();
    size_t bottom = data.size();  // none yet
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i].focus_value > maximum) {
            maximum = data[i].focus_value;
            top = i;
        }
        if (data[i].focus_value < minimum) {
            minimum = data[i].focus_value;
            bottom = i;
        }
    }
    best = top;
    if (!third_step)
        return AutoFocusingResult_Found;
    const size_t last = data.size() - 1;
    if ((top == 0 && bottom == last) || (top == last && bottom == 0)) {
        emit sig_debug_Message(
            {QStringLiteral("AutoFocusingResult_e alg_Autofocus::find_best_focus(std::vector<AutoFocusingData_s>&, "
                            "size_t&, bool)"),
             QStringLiteral("!!! AutoFocusingResult_ThirdStepNecessary !!!")});
        return AutoFocusingResult_ThirdStepNecessary;
    }
    if (top != 0 && minimum + (maximum - minimum) * 0.5 < maximum)
        best = top - 1;
    return AutoFocusingResult_Found;
}

int alg_Autofocus::find_AutoFocusing_Position(bool third_step)
{
    size_t best = 0;
    const AutoFocusingResult_e result = find_best_focus(m_AutoFocusingData, best, third_step);
    if (result == AutoFocusingResult_NoSample)
        return result;
    if (result == AutoFocusingResult_NoFocus) {
        fail(QStringLiteral("The frames show nothing to focus on: autofocus stopped !!!"));
        return result;
    }
    m_AutoFocusingRef = m_AutoFocusingData[best].position;
    if (result == AutoFocusingResult_ThirdStepNecessary)
        m_AutoFocusingRef += best == 0 ? -kThirdStepShift : kThirdStepShift;
    if (m_bSaveImage)
        saveSamples(best);
    emit sig_review_AutoFocusing(stepNumber(), m_AutoFocusingData, int(best));
    return result;
}

int alg_Autofocus::stepNumber() const
{
    return m_State <= kSweeping ? 1 : m_State <= kFineSweeping ? 2 : 3;
}

void alg_Autofocus::prepareEndAutoFocusing()
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    int position = 0;
    if (!queryPosition(position))
        return;
    if (position != m_AutoFocusingRef)
        adjust_z_position(m_AutoFocusingRef - position);
    else
        dispatch_proc();
}

void alg_Autofocus::adjust_z_position(int interval)
{
    emit sig_debug_Message({VERIFIER_SIGNATURE, QStringLiteral("interval: %1").arg(interval)});
    sendMove(interval);
}

void alg_Autofocus::endAutoFocusing()
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    m_replyWindow.stop();
    m_frameWait.cancel();
    disconnect(link(), &Controller::sig_z_stage_mvn, this, &alg_Autofocus::slot_z_stage_moved);
    disconnect(link(), &Controller::sig_z_stage_mvp, this, &alg_Autofocus::slot_z_stage_moved);
    disconnect(link(), &Controller::sig_z_stage_settled, this, &alg_Autofocus::slot_z_stage_settled);
}

OV5642Camera* alg_Autofocus::camera() const
{
    return m_pCameraOwner ? m_pCameraOwner->camera() : nullptr;
}

bool alg_Autofocus::cameraFits() const
{
    const OV5642Camera* held = camera();
    return held && held->frameSize() == m_Width * m_Height * 3;
}

bool alg_Autofocus::queryPosition(int& position)
{
    // A read while a move runs is a place on its way; a failed query is no
    // position to move from.
    const std::optional<int> confirmed = link()->confirmedPosition();
    position = confirmed.value_or(-1);
    if (!confirmed)
        fail(QStringLiteral("Stage position unknown: autofocus stopped !!!"));
    return confirmed.has_value();
}

bool alg_Autofocus::knownPosition(int& position)
{
    const std::optional<int> resting = link()->restingPosition();
    if (!resting)
        return queryPosition(position);
    position = *resting;
    return true;
}

void alg_Autofocus::fail(const QString& reason)
{
    KLOG << "[Error]" << reason;
    m_error = reason;
    m_State = kEnded;
    endAutoFocusing();
    emit sig_endAutoFocusing(m_AutoFocusingRef);
}

QString alg_Autofocus::stepFolder() const
{
    // Only Step1 is made at the start; a later step makes its own.
    const QString folder = m_SavePath + QStringLiteral("/Step%1").arg(stepNumber());
    QDir().mkpath(platform::rootPath(folder));
    return folder;
}

void alg_Autofocus::saveFrame(const cv::Mat& rgb, const AutoFocusingData_s& sample) const
{
    const QString file = stepFolder()
                         + QStringLiteral("/Autofocus_%1_%2_%3.tiff")
                               .arg(int(m_AutoFocusingData.size()), 2, 10, QLatin1Char('0'))
                               .arg(sample.position)
                               .arg(QString::number(sample.focus_value, 'g', 6));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    // A lost record does not stop the run.
    if (!cv::imwrite(QFile::encodeName(platform::rootPath(file)).toStdString(), bgr))
        KLOG << "[Error] not written:" << file;
    ::sync();
}

void alg_Autofocus::saveSamples(size_t best) const
{
    QFile file(platform::rootPath(stepFolder() + QStringLiteral("/best_focus_value.csv")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        KLOG << "[Error] not written:" << file.fileName();
        return;
    }
    QTextStream out(&file);
    const auto line = [&](size_t i) {
        out << i + 1 << ',' << m_AutoFocusingData[i].position << ',' << m_AutoFocusingData[i].focus_value;
    };
    for (size_t i = 0; i < m_AutoFocusingData.size(); ++i) {
        line(i);
        out << '\n';
    }
    out << '\n';
    line(best);
    out.flush();
    file.close();
    ::sync();
}

}  // namespace verifier
