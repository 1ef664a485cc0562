#include "Algorithm/alg_Autofocus.h"

#include "Camera/FrameStats.h"
#include "Camera/OV5642Camera.h"
#include "Controller/Controller.h"
#include "KovaCore/ProgramEnd.h"

#include "platform/Log.h"
#include "platform/Root.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char kSaveRoot[] = "/mnt/KOVA-3/Autofocus/";

void flushFile(const QString& physicalPath)
{
    const int fd = ::open(QFile::encodeName(physicalPath).constData(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

alg_Autofocus::alg_Autofocus(QObject* parent, OV5642Camera* camera, int width, int height)
    : QObject(parent)
    , m_pCamera(camera)
    , m_width(width)
    , m_height(height)
{
    KLOG_ENTER;
    m_timer.setSingleShot(true);
    if (Controller* link = Controller::instance) {
        connect(link, &Controller::sig_z_stage_mvp, this, &alg_Autofocus::slot_stage_answered);
        connect(link, &Controller::sig_z_stage_mvn, this, &alg_Autofocus::slot_stage_answered);
        // A restart ends the moves under way unanswered and leaves the stage elsewhere.
        connect(link, &Controller::sig_device_reset, this, &alg_Autofocus::slot_stage_moved);
        connect(link, &Controller::sig_z_stage_settled, this, &alg_Autofocus::slot_stage_settled);
        if (StageArbiter* arbiter = StageArbiter::of(link))
            connect(arbiter, &StageArbiter::sig_work_voided, &m_eventLoop, &QEventLoop::quit);
    }
    connect(&m_timer, &QTimer::timeout, &m_eventLoop, &QEventLoop::quit);
    connect(&m_frameWait, &FrameWait::finished, &m_eventLoop, &QEventLoop::quit);
}

alg_Autofocus::~alg_Autofocus()
{
    KLOG_ENTER;
}

void alg_Autofocus::setParam(int center_position, int step_offset, bool early_stop, bool save_images)
{
    KLOG_ENTER;
    m_center_position = center_position;
    m_step_offset = step_offset;
    m_bEarlyStop = early_stop;
    m_bSaveImages = save_images;
}

void alg_Autofocus::setWaitTimes(int stageWaitMs, int settleMs, int frameWaitMs)
{
    m_nStageWaitMs = stageWaitMs;
    m_nSettleMs = settleMs;
    m_nFrameWaitMs = frameWaitMs;
}

void alg_Autofocus::process(const StageArbiter::Lease& lease)
{
    KLOG_ENTER;
    m_pLease = &lease;
    if (m_bSaveImages) {
        m_strSavePath = QLatin1String(kSaveRoot)
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"));
        QDir().mkpath(platform::rootPath(m_strSavePath + QStringLiteral("/Step1")));
    } else {
        m_strSavePath.clear();
    }
    int relative_move = 0;
    const int state = executeAutofocusing(m_center_position, relative_move);
    KLOG << "process" << "State:" << state << "Ref Pos:" << m_center_position << "Rel Pos:" << relative_move;
    endAutoFocusing(relative_move);
}

bool alg_Autofocus::isVoid() const
{
    return m_pLease && m_pLease->isVoid();
}

bool alg_Autofocus::moveRelZ(int steps, bool wait)
{
    m_bMoving = false;
    if (steps == 0)
        return true;
    Controller* link = Controller::instance;
    if (!link || !m_pLease || isVoid())
        return false;
    // Whether it was sent shows in the moves under way: the call returns the
    // link's last status, which a failed position query may have left.
    const int before = link->movesUnderWay();
    static_cast<void>(m_pLease->moveBy(steps));
    if (link->movesUnderWay() == before) {
        if (!isVoid())
            fail(QStringLiteral("a move of %1 steps was refused").arg(steps));
        return false;
    }
    m_bMoving = true;
    m_nMoveWaitMs = link->answerBound(std::abs(qint64(steps))) + m_nStageWaitMs;
    if (wait)
        wait_stage_moved();
    return true;
}

void alg_Autofocus::wait_stage_moved()
{
    Controller* link = Controller::instance;
    if (!m_bMoving || !link || link->movesUnderWay() == 0)
        return;
    // The link answers or gives up every move within its bound: the wait
    // ends with the move, a restart, or the run's failure. Once the program
    // ends, the road's cut ends it too.
    ProgramEnd::WorkWait wait(m_nMoveWaitMs);
    while (m_bMoving && !stopped() && runLoopFor(wait)) {
    }
    if (m_bMoving && !stopped())
        fail(wait.cutByTheRoad() ? QStringLiteral("the power-off's road cut the wait for the stage")
                                 : QStringLiteral("the link settled no move within %1 ms").arg(m_nMoveWaitMs));
}

void alg_Autofocus::moveBack()
{
    Controller* link = Controller::instance;
    if (!link || !m_pLease)
        return;
    const int before = link->movesUnderWay();
    const int from = m_pLease->moveTo(m_nStartPosition);
    if (from < 0) {
        KLOG << "[Error] the stage was not read: it is not moved back to" << m_nStartPosition;
        return;
    }
    // Already there: nothing was sent.
    if (link->movesUnderWay() == before)
        return;
    m_bMoving = true;
    ProgramEnd::WorkWait wait(link->answerBound(std::abs(qint64(m_nStartPosition) - from)) + m_nStageWaitMs);
    while (m_bMoving && !isVoid() && runLoopFor(wait)) {
    }
    if (m_bMoving)
        KLOG << "[Error] the move back to" << m_nStartPosition << "did not end within its wait";
    else
        KLOG << "moved back to where the search began:" << m_z_position;
}

bool alg_Autofocus::runLoopFor(ProgramEnd::WorkWait& wait)
{
    const int leftMs = wait.remainingMs();
    if (leftMs == 0)
        return false;
    m_timer.start(leftMs);
    m_eventLoop.exec();
    m_timer.stop();
    return wait.remainingMs() > 0;
}

void alg_Autofocus::settle()
{
    ProgramEnd::WorkWait settled(m_nSettleMs);
    while (!stopped() && runLoopFor(settled)) {
    }
}

void alg_Autofocus::fail(const QString& why)
{
    if (m_failure.isEmpty()) {
        KLOG << "[Error] autofocus failed:" << why;
        m_failure = why;
    }
    m_eventLoop.quit();
}

void alg_Autofocus::failCamera(const QString& why)
{
    m_bCameraFailed = m_bCameraFailed || m_failure.isEmpty();
    fail(why);
}

void alg_Autofocus::slot_stage_answered()
{
    if (Controller* link = Controller::instance; link && !link->moveAnswerOk())
        fail(QStringLiteral("a move's answer was not what it asked for: the stage was read back"));
    slot_stage_moved();
}

void alg_Autofocus::slot_stage_settled()
{
    fail(QStringLiteral("a move's answer was given up, or an answer came that no move asked for: the stage was "
                        "read back"));
    slot_stage_moved();
}

void alg_Autofocus::slot_stage_moved()
{
    // A late answer of an earlier move: the stage is still on its way, and a
    // position read now would be none of the stops.
    Controller* link = Controller::instance;
    if (link && link->movesUnderWay() > 0)
        return;
    m_bMoving = false;
    if (takeRestingPosition())
        emit sig_move_z_position(m_z_position);
    m_eventLoop.quit();
}

bool alg_Autofocus::takeRestingPosition()
{
    if (!hasFailed())
        return readStagePosition();
    // A failed run asks the stage nothing more: the link read it back at rest, or knows nobody did.
    const std::optional<int> resting = Controller::instance ? Controller::instance->restingPosition() : std::nullopt;
    if (resting)
        m_z_position = *resting;
    return resting.has_value();
}

bool alg_Autofocus::readStagePosition()
{
    // The link may have gone meanwhile, with the program leaving. A sample
    // is labelled, and a move aimed, only from where the stage rests, confirmed.
    const std::optional<int> queried =
        Controller::instance && m_pLease ? m_pLease->confirmedPosition() : std::nullopt;
    if (queried) {
        m_z_position = *queried;
        return true;
    }
    // -1 is a failed query, not a position: nothing is counted from it.
    if (!isVoid())
        fail(QStringLiteral("the stage's position could not be read"));
    return false;
}

double alg_Autofocus::brennerGradient(const cv::Mat& plane)
{
    if (plane.type() != CV_8UC1)
        return 0.0;
    uint64_t total = 0;
    for (int r = 0; r < plane.rows; ++r) {
        const uchar* row = plane.ptr<uchar>(r);
        uint32_t sum = 0;
        for (int c = 0; c + 2 < plane.cols; ++c) {
            const int d = int(row[c + 2]) - int(row[c]);
            sum += uint32_t(d * d);
        }
        total += sum;
    }
    return double(total) / 1000000.0;
}

void alg_Autofocus::analyze_grabbed_image_bG(unsigned char* rgb24)
{
    cv::Mat image;
    if (rgb24)
        image = cv::Mat(m_height, m_width, CV_8UC3, rgb24);
    analyze_grabbed_image_bG(image);
}

void alg_Autofocus::analyze_grabbed_image_bG(cv::Mat& image)
{
    AutoFocusingData_s sample;
    sample.z_position = m_z_position;
    cv::Mat green;
    if (image.type() == CV_8UC3) {
        cv::extractChannel(image, green, 1);
        sample.focus_value = brennerGradient(green);
    }
    m_samples.push_back(sample);
    if (m_bSaveImages && !image.empty())
        saveFrame(image, sample);
}

void alg_Autofocus::saveFrame(const cv::Mat& rgb, const AutoFocusingData_s& sample) const
{
    const QString file = m_strSavePath
                         + QStringLiteral("/Step1/Autofocus_%1_%2_%3.tiff")
                               .arg(int(m_samples.size()), 2, 10, QLatin1Char('0'))
                               .arg(sample.z_position)
                               .arg(QString::number(sample.focus_value, 'g', 6));
    const QString physical = platform::rootPath(file);
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    // A missing medium only loses the record; the search goes on.
    if (cv::imwrite(QFile::encodeName(physical).toStdString(), bgr))
        flushFile(physical);
    else
        KLOG << "[Error] autofocus frame not written:" << file;
}

cv::Mat alg_Autofocus::settledFrame()
{
    // Another mode's buffer would not hold a frame of the run's size.
    if (!m_pCamera || std::size_t(m_pCamera->frameSize()) != std::size_t(m_width) * m_height * 3) {
        failCamera(QStringLiteral("the camera gave no frame of the run's size"));
        return cv::Mat();
    }
    return awaitSettledFrames() ? takeFrame() : cv::Mat();
}

bool alg_Autofocus::awaitSettledFrames()
{
    m_frameWait.start(m_pCamera, kFramesToSettle, m_nFrameWaitMs);
    // The loop also ends for the run's stop, and may end for nothing.
    while (m_frameWait.isWaiting() && !stopped())
        m_eventLoop.exec();
    m_frameWait.cancel();
    if (stopped())
        return false;
    const FrameWait::Result& waited = m_frameWait.result();
    if (waited.end == FrameWait::Result::End::Ending)
        fail(QStringLiteral("the power-off's road cut the wait for the camera's frame"));
    else if (waited.newFrames == 0)
        failCamera(QStringLiteral("the camera gave no new frame within %1 ms").arg(m_nFrameWaitMs));
    return !stopped();
}

cv::Mat alg_Autofocus::takeFrame()
{
    // The run's own copy, taken under the camera's lock: the frame checked is
    // the one scored, whatever the live view's thread takes meanwhile.
    const OV5642Camera::Frame frame = m_pCamera->getFrame();
    if (frame.empty() || frame.rgb.cols != m_width || frame.rgb.rows != m_height
        || !camera::isSoundFrame(frame.data(), m_width, m_height)) {
        failCamera(QStringLiteral("the camera gave no sound frame"));
        return cv::Mat();
    }
    return frame.rgb;
}

int alg_Autofocus::executeAutofocusing(int center_position, int& relative_move)
{
    KLOG_ENTER;
    // Where the stage stands until the first acknowledgement says otherwise.
    if (!readStagePosition())
        return 0;
    const int current = m_z_position;
    m_nStartPosition = current;
    m_bStartRead = true;
    m_target_position = center_position - kStepsBelowCentre * kStepSize;
    KLOG << "executeAutofocusing" << "target : " << m_target_position << "current : " << current;

    if (!moveRelZ(m_target_position - current, true) || stopped())
        return 0;
    settle();

    m_samples.clear();
    cv::Mat frame = settledFrame();
    if (stopped())
        return 0;

    double best = 0.0;
    int bestStep = 0;
    int bestPosition = 0;
    for (int step = 0; step < kSteps; ++step) {
        if (!moveRelZ(kStepSize, false))
            return 0;
        analyze_grabbed_image_bG(frame);
        const AutoFocusingData_s& sample = m_samples.back();
        KLOG << "Step:" << step << sample.z_position << sample.focus_value;
        if (sample.focus_value > best) {
            best = sample.focus_value;
            bestStep = step;
            bestPosition = sample.z_position;
        }
        wait_stage_moved();
        if (stopped())
            return 0;
        frame = settledFrame();
        if (stopped())
            return 0;
        if (step >= kEarlyStopStep && m_bEarlyStop && best > m_focus_threshold
            && sample.focus_value < best - kEarlyStopDrop)
            break;
    }

    const bool found = best >= m_focus_threshold;
    m_bFocusFound = found;
    const int result = found ? bestPosition : center_position;
    relative_move = result - m_z_position + m_step_offset * kStepSize;
    KLOG << "Abs Pos:" << relative_move + m_z_position << "Center Pos:" << center_position;
    for (const AutoFocusingData_s& s : m_samples)
        KLOG << s.z_position << s.focus_value;
    if (!found)
        return 0;
    return bestStep == 0 ? 1 : 2;
}

void alg_Autofocus::endAutoFocusing(int relative_move)
{
    KLOG_ENTER;
    // A void run moves no further (the restart handling takes the stage
    // back), nor does one whose stage failed it: it ends where the link read
    // the stage. One the camera failed goes back to where it began.
    if (!stopped()) {
        if (!moveRelZ(relative_move, true))
            KLOG << "[Error] the final move was not made";
    } else if (m_bCameraFailed && m_bStartRead && !isVoid() && !ProgramEnd::isEnding()) {
        moveBack();
    }
    // The run is over: what the link reports from now on is the screen's
    // (a restart must not move the position the screen keeps).
    if (Controller* link = Controller::instance)
        disconnect(link, nullptr, this, nullptr);
    KLOG << "endAutoFocusing" << "Pos:" << m_z_position;
    // The receiver releases this object: nothing of it is touched after this.
    emit sig_endAutoFocusing(m_z_position);
}
