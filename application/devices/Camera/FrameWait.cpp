#include "Camera/FrameWait.h"

#include "Camera/OV5642Camera.h"
#include "KovaCore/ProgramEnd.h"

#include "platform/Log.h"

#include <QEventLoop>

#include <algorithm>

FrameWait::FrameWait(QObject* parent) : QObject(parent)
{
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &FrameWait::poll);
}

void FrameWait::start(OV5642Camera* camera, int frames, int boundMs)
{
    m_camera = camera;
    m_nFrames = frames;
    m_deadline = QDeadlineTimer(boundMs);
    m_result = Result();
    m_result.end = Result::End::TimedOut;
    m_nMark = camera ? camera->lastFrameNumber() : 0;
    m_endingDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
    noteEnding();
    m_poll.start();
}

void FrameWait::cancel()
{
    m_poll.stop();
}

void FrameWait::noteEnding()
{
    // The budget left when the power-off is first seen: the road's own
    // phase, which begins with a fresh one, must not extend a wait of the
    // work it left running.
    if (m_endingDeadline.isForever() && ProgramEnd::isEnding())
        m_endingDeadline = QDeadlineTimer(ProgramEnd::stopBoundMs());
}

void FrameWait::poll()
{
    if (!m_camera || !m_camera->isRunning()) {
        finish(Result::End::NoCamera);
        return;
    }
    std::uint64_t newest = 0;
    if (m_camera->newestFrame(newest) && newest > m_nMark) {
        m_result.newFrames = int(std::min<std::uint64_t>(newest - m_nMark, std::uint64_t(m_nFrames)));
        if (m_result.newFrames >= m_nFrames) {
            finish(Result::End::Arrived);
            return;
        }
    }
    noteEnding();
    if (m_endingDeadline.hasExpired())
        finish(Result::End::Ending);
    else if (m_deadline.hasExpired())
        finish(Result::End::TimedOut);
}

void FrameWait::finish(Result::End end)
{
    m_poll.stop();
    m_result.end = end;
    if (end != Result::End::Arrived)
        KLOG << "[Error] the camera gave" << m_result.newFrames << "of" << m_nFrames << "new frames:"
             << (end == Result::End::Ending ? "the power-off's budget ran out"
                 : end == Result::End::NoCamera ? "it does not stream"
                                                : "the wait's bound passed");
    emit finished(m_result);
}

FrameWait::Result FrameWait::await(OV5642Camera* camera, int frames, int boundMs)
{
    FrameWait wait;
    QEventLoop loop;
    connect(&wait, &FrameWait::finished, &loop, &QEventLoop::quit);
    wait.start(camera, frames, boundMs);
    loop.exec();
    return wait.result();
}

bool FrameWait::awaitFirstFrame(OV5642Camera* camera)
{
    if (!camera || !camera->isRunning())
        return false;
    std::uint64_t newest = 0;
    return camera->newestFrame(newest) || await(camera, 1, OV5642Camera::kFirstFrameTimeoutMs).arrived();
}
