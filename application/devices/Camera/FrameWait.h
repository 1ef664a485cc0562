#pragma once

#include "Camera/OV5642Camera.h"
#include "KovaCore/ProgramEnd.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>

// A wait for a camera's next frames that leaves its thread's event loop
// running: the camera tells each frame as it comes (frameArrived, queued to
// the waiting thread), so the GUI thread goes on with its events while it
// waits (the power question, an open box, the link's answers, a screen's
// progress) and looks at nothing meanwhile. Asynchronous (start, then
// finished) or in a nested event loop (await), as the stage's waits are. It
// keeps its bound, and once a power-off's road has begun the road's cut
// (ProgramEnd::WorkWait, looked at again as a road begins). A camera that
// closes or goes meanwhile ends it. The waiting thread's only, which must
// run an event loop.
class FrameWait : public QObject
{
    Q_OBJECT

public:
    struct Result
    {
        using End = OV5642Camera::WaitEnd;  // never Stopped here
        End end = End::NoCamera;
        int newFrames = 0;  // frames newer than the newest at the start

        bool arrived() const { return end == End::Arrived; }
    };

    explicit FrameWait(QObject* parent = nullptr);
    ~FrameWait() override;

    // Waits for `frames` frames newer than the camera's newest now, at most
    // `boundMs`: finished() tells how it ended, from the event loop. A wait
    // under way is given up first, untold.
    void start(OV5642Camera* camera, int frames, int boundMs);
    // Gives up the wait under way; finished() does not come.
    void cancel();
    bool isWaiting() const { return m_bWaiting; }
    // How the last wait ended; meaningless while one is under way.
    const Result& result() const { return m_result; }

    // Runs a wait in a nested event loop and returns how it ended.
    static Result await(OV5642Camera* camera, int frames, int boundMs);
    // True once a streaming camera has given a frame since it opened: when
    // none has yet, one is awaited as above, at most
    // OV5642Camera::kFirstFrameTimeoutMs.
    static bool awaitFirstFrame(OV5642Camera* camera);

signals:
    void finished(const FrameWait::Result& result);

private:
    // A frame numbered `number` came.
    void frameCame(quint64 number);
    // Sets the timer to what is left of the wait (the road's cut taken
    // once one began); ends it when nothing is.
    void armDeadline();
    void finish(Result::End end);
    // Ends every connection and wake of the wait under way.
    void release();

    QPointer<OV5642Camera> m_camera;
    QTimer m_deadline;
    std::optional<ProgramEnd::WorkWait> m_wait;
    std::unique_ptr<ProgramEnd::Wake> m_wake;  // while waiting: a road begun re-arms the deadline
    QMetaObject::Connection m_frames;
    QMetaObject::Connection m_streamEnded;
    QMetaObject::Connection m_destroyed;
    bool m_bWaiting = false;
    int m_nFrames = 0;
    std::uint64_t m_nMark = 0;    // the camera's last frame number at the start
    std::uint64_t m_nStarts = 0;  // waits started: an end queued for an earlier one is no end of this one
    Result m_result;
};
