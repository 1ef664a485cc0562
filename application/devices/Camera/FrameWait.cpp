/*
 * Waits in the event loop for a number of frames newer than a camera's newest at the start. start
 * connects the camera's signals, takes the mark and arms a single-shot deadline. frameCame counts
 * frames, armDeadline rechecks the bound, and finish releases everything and emits finished once.
 * await runs the same wait in a nested loop.
 */
#include "Camera/FrameWait.h"

#include "platform/Log.h"

#include <QEventLoop>

#include <algorithm>

FrameWait::FrameWait(QObject* parent) : QObject(parent)
{
    m_deadline.setSingleShot(true);
    // A coarse timer may fire early; the deadline is looked at again anyway.
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, &FrameWait::armDeadline);
}

FrameWait::~FrameWait()
{
    release();
}

void FrameWait::start(OV5642Camera* camera, int frames, int boundMs)
{
    // Drops any wait under way without telling it, so no connection is made twice.
    release();
    ++m_nStarts;
    m_camera = camera;
    m_nFrames = frames;
    m_wait.emplace(boundMs);
    m_result = Result();
    m_result.end = Result::End::TimedOut;
    m_bWaiting = true;
    if (camera) {
        // Connected before the mark is taken: no frame falls in between.
        m_frames = connect(camera, &OV5642Camera::frameArrived, this, &FrameWait::frameCame);
        m_streamEnded = connect(camera, &OV5642Camera::streamEnded, this, [this] { finish(Result::End::NoCamera); });
        m_destroyed = connect(camera, &QObject::destroyed, this, [this] { finish(Result::End::NoCamera); });
        m_nMark = camera->lastFrameNumber();
    }
    // The wake may come from another thread, so it only queues armDeadline here, which then looks
    // at the bound again.
    m_wake = std::make_unique<ProgramEnd::Wake>(
        [this] { QMetaObject::invokeMethod(this, &FrameWait::armDeadline, Qt::QueuedConnection); });
    // Told from the event loop, as every end is, even one known now.
    if (!camera || !camera->isRunning()) {
        const std::uint64_t started = m_nStarts;
        // A later start changes m_nStarts, so an end queued for an earlier wait is dropped.
        QMetaObject::invokeMethod(this, [this, started] {
            if (started == m_nStarts)
                finish(Result::End::NoCamera);
        }, Qt::QueuedConnection);
    }
    else
        m_deadline.start(m_wait->remainingMs());
}

void FrameWait::cancel()
{
    release();
}

void FrameWait::release()
{
    m_bWaiting = false;
    m_deadline.stop();
    m_wake.reset();
    for (QMetaObject::Connection* connection : {&m_frames, &m_streamEnded, &m_destroyed})
        disconnect(*connection);
}

void FrameWait::frameCame(quint64 number)
{
    // Frames numbered at or before the mark were queued before this wait began.
    if (!m_bWaiting || number <= m_nMark)
        return;
    // Clamped: with mark 10, 3 frames wanted and frame 15 arriving, newFrames is 3 and the wait
    // ends.
    m_result.newFrames = int(std::min<std::uint64_t>(number - m_nMark, std::uint64_t(m_nFrames)));
    if (m_result.newFrames >= m_nFrames)
        finish(Result::End::Arrived);
}

void FrameWait::armDeadline()
{
    if (!m_bWaiting)
        return;
    const int leftMs = m_wait->remainingMs();
    if (leftMs > 0)
        m_deadline.start(leftMs);
    else
        finish(m_wait->cutByTheRoad() ? Result::End::Ending : Result::End::TimedOut);
}

void FrameWait::finish(Result::End end)
{
    if (!m_bWaiting)
        return;
    // Released before the emit, so a slot that calls start again keeps its new wait.
    release();
    m_result.end = end;
    if (end != Result::End::Arrived)
        KLOG << "[Error] the camera gave" << m_result.newFrames << "of" << m_nFrames << "new frames:"
             << (end == Result::End::Ending ? "the power-off's road cut the wait"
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
    // start never emits synchronously, so quit cannot come before exec runs.
    loop.exec();
    return wait.result();
}

bool FrameWait::awaitFirstFrame(OV5642Camera* camera)
{
    if (!camera || !camera->isRunning())
        return false;
    std::uint64_t newest = 0;
    // A frame already captured answers at once; otherwise one is awaited.
    return camera->newestFrame(newest) || await(camera, 1, OV5642Camera::kFirstFrameTimeoutMs).arrived();
}
