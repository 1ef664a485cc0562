#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>

class OV5642Camera;

// A wait for a camera's next frames that leaves its thread's event loop
// running: a timer looks at the camera's newest frame every few
// milliseconds, so the GUI thread goes on with its events while it waits
// (the power question, an open box, the link's answers, a screen's
// progress). Asynchronous (start, then finished) or in a nested event loop
// (await), as the stage's waits are. It keeps its bound, and once the program
// is ending (ProgramEnd::isEnding) no longer than the road's budget leaves.
// A camera that closes or goes meanwhile ends it. The waiting thread's only,
// which must run an event loop.
class FrameWait : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPollMs = 5;

    struct Result
    {
        enum class End {
            Arrived,   // the frames came
            TimedOut,  // the bound passed first
            Ending,    // the power-off's budget ran out first
            NoCamera,  // no camera streams (not open, closed or gone)
        };
        End end = End::NoCamera;
        int newFrames = 0;  // frames newer than the newest at the start

        bool arrived() const { return end == End::Arrived; }
    };

    explicit FrameWait(QObject* parent = nullptr);

    // Waits for `frames` frames newer than the camera's newest now, at most
    // `boundMs`: finished() tells how it ended, from the event loop. A wait
    // under way is given up first, untold.
    void start(OV5642Camera* camera, int frames, int boundMs);
    // Gives up the wait under way; finished() does not come.
    void cancel();
    bool isWaiting() const { return m_poll.isActive(); }
    // How the last wait ended; meaningless while one is under way.
    const Result& result() const { return m_result; }

    // Runs a wait in a nested event loop and returns how it ended.
    static Result await(OV5642Camera* camera, int frames, int boundMs);
    // True once a streaming camera has given a frame since it opened: when
    // none has yet, one is awaited as above, at most
    // OV5642Camera::kFirstFrameTimeoutMs. getFrame then takes it at once,
    // where it would block its caller waiting for the first one.
    static bool awaitFirstFrame(OV5642Camera* camera);

signals:
    void finished(const FrameWait::Result& result);

private:
    void poll();
    // Once a power-off has begun: the wait's end by its budget, set once.
    void noteEnding();
    void finish(Result::End end);

    QPointer<OV5642Camera> m_camera;
    QTimer m_poll;
    QDeadlineTimer m_deadline;
    QDeadlineTimer m_endingDeadline;  // forever until a power-off is seen
    int m_nFrames = 0;
    std::uint64_t m_nMark = 0;  // the camera's last frame number at the start
    Result m_result;
};
