#include "CameraTestSupport.h"
#include "StopBound.h"

#include "Camera/FrameWait.h"
#include "Camera/OV5642Camera.h"
#include "KovaCore/ProgramEnd.h"

#include "platform/SimulatedVideo.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using platform::SimulatedVideo;

namespace {

constexpr int kWaitMs = 10000;  // for what comes at once on an idle machine

class FrameWaitTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // A hung driver answers again, so the camera's threads end with the test.
        EXPECT_TRUE(SimulatedVideo::setFaults({}));
    }

    // A camera streaming at 1280 × 960 whose capture thread is stuck in a dequeue.
    void hangInADequeue()
    {
        ASSERT_TRUE(camera.open(1, "", false));
        // A frame came before the hang: the wait is for newer ones.
        ASSERT_TRUE(QTest::qWaitFor([this] {
            std::uint64_t newest = 0;
            return camera.newestFrame(newest);
        }, kWaitMs));
        ASSERT_TRUE(hangTheDequeue());
    }

    // A wait of `boundMs` run from the test's event loop, which the test
    // gives up on (a named failure) when it has not ended within `guardMs`:
    // a wait that overruns fails the test, not ctest's time-out.
    FrameWait::Result awaitWithin(OV5642Camera* source, int frames, int boundMs, int guardMs = kWaitMs)
    {
        FrameWait wait;
        bool finished = false;
        QObject::connect(&wait, &FrameWait::finished, [&finished] { finished = true; });
        wait.start(source, frames, boundMs);
        if (!QTest::qWaitFor([&finished] { return finished; }, guardMs)) {
            wait.cancel();
            ADD_FAILURE() << "the wait did not end within " << guardMs << " ms";
        }
        return wait.result();
    }

    CameraRoot root;
    OV5642Camera camera;
};

// How a wait ends: the frames of a streaming camera, each newer than the
// newest at the start; none from a camera whose driver hangs, once the bound
// has passed; none at once from a camera that does not stream.
TEST_F(FrameWaitTest, EndsWithItsFramesItsBoundOrNoCamera)
{
    using End = FrameWait::Result::End;
    ASSERT_TRUE(camera.open(1, "", false));
    const std::uint64_t before = SimulatedVideo::framesMade();
    const FrameWait::Result streaming = awaitWithin(&camera, 2, kWaitMs, 2 * kWaitMs);
    EXPECT_EQ(streaming.end, End::Arrived);
    EXPECT_EQ(streaming.newFrames, 2);
    EXPECT_GE(SimulatedVideo::framesMade(), before + 2);

    ASSERT_NO_FATAL_FAILURE(hangInADequeue());
    constexpr int kBoundMs = 300;
    QElapsedTimer clock;
    clock.start();
    const FrameWait::Result hung = awaitWithin(&camera, 2, kBoundMs);
    EXPECT_GE(clock.elapsed(), kBoundMs);
    EXPECT_EQ(hung.end, End::TimedOut);
    EXPECT_EQ(hung.newFrames, 0);

    ASSERT_TRUE(SimulatedVideo::setFaults({}));
    ASSERT_TRUE(camera.close(kWaitMs));
    EXPECT_EQ(awaitWithin(&camera, 2, ScopedStopBound::kHours).end, End::NoCamera);
    EXPECT_EQ(awaitWithin(nullptr, 2, ScopedStopBound::kHours).end, End::NoCamera);
}

// The waiting thread goes on with its events while the camera gives nothing:
// a timer's ticks come during the wait (a blocking wait would serve none).
TEST_F(FrameWaitTest, TheWaitingThreadServesItsEvents)
{
    ASSERT_NO_FATAL_FAILURE(hangInADequeue());
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(10);
    // A wait that overruns its bound is ended as a camera's close would, and fails the test.
    bool overran = false;
    QTimer::singleShot(kWaitMs, &camera, [this, &overran] {
        overran = true;
        emit camera.streamEnded();
    });
    const FrameWait::Result hung = FrameWait::await(&camera, 2, 500);
    EXPECT_FALSE(overran) << "the wait did not end within " << kWaitMs << " ms";
    EXPECT_EQ(hung.end, FrameWait::Result::End::TimedOut);
    EXPECT_GT(ticks, 5);
}

// Once a power-off's road has begun, a wait ends by its cut, half of what
// the road's budget left as the wait first saw it (ProgramEnd::WorkWait),
// however long its own bound: a road under way at its start, or one that
// begins while it waits. A camera that closes meanwhile ends it at once,
// however many frames it still waited for.
TEST_F(FrameWaitTest, ARoadsCutOrACloseEndsTheWait)
{
    using End = FrameWait::Result::End;
    ASSERT_NO_FATAL_FAILURE(hangInADequeue());
    constexpr int kBudgetMs = 600;
    const ScopedStopBound bound(kBudgetMs);
    {
        ProgramEnd::Ending ending;
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(awaitWithin(&camera, 2, ScopedStopBound::kHours).end, End::Ending);
        EXPECT_GE(clock.elapsed(), kBudgetMs / 2 - 50);
        EXPECT_LT(clock.elapsed(), kBudgetMs) << "no time left to the work's own end";
    }
    {
        // The road begins once the wait is under way, in the event loop that serves it.
        std::optional<ProgramEnd::Ending> ending;
        QTimer::singleShot(50, [&ending] { ending.emplace(); });
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(awaitWithin(&camera, 2, ScopedStopBound::kHours).end, End::Ending);
        EXPECT_TRUE(ending.has_value());
        EXPECT_GE(clock.elapsed(), 50 + kBudgetMs / 2 - 50);
        EXPECT_LT(clock.elapsed(), kWaitMs);
    }

    ASSERT_TRUE(SimulatedVideo::setFaults({}));
    FrameWait wait;
    bool finished = false;
    QObject::connect(&wait, &FrameWait::finished, [&finished] { finished = true; });
    wait.start(&camera, 1000000, ScopedStopBound::kHours);
    QTimer::singleShot(50, [this] { EXPECT_TRUE(camera.close(kWaitMs)); });
    ASSERT_TRUE(QTest::qWaitFor([&finished] { return finished; }, kWaitMs)) << "the close did not end the wait";
    EXPECT_EQ(wait.result().end, End::NoCamera);
}

// Each frame is told by the camera as it comes: a wait of many frames sees
// each of them, none looked for in between (no poll of the camera).
TEST_F(FrameWaitTest, TheCameraTellsEachFrameAsItComes)
{
    ASSERT_TRUE(camera.open(1, "", false));
    QSignalSpy told(&camera, &OV5642Camera::frameArrived);
    const std::uint64_t before = camera.lastFrameNumber();
    EXPECT_TRUE(awaitWithin(&camera, 5, kWaitMs, 2 * kWaitMs).arrived());
    ASSERT_GE(told.count(), 5);
    for (int i = 0; i < told.count(); ++i)
        EXPECT_EQ(told.at(i).at(0).value<quint64>(), before + 1 + std::uint64_t(i));
}

}  // namespace
