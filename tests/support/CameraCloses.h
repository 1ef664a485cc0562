#pragma once

#include "Camera/CameraOwner.h"
#include "Camera/OV5642Camera.h"
#include "LogCapture.h"
#include "platform/SimulatedVideo.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

// What a caller's close of the camera comes to, set up on the simulated
// camera, and the rests the close takes: each caller rests after the
// outcomes its reason for resting names, which these three tell apart.
namespace cameracloses {

using Closing = CameraOwner::Closing;

// The outcome, for a test's trace.
inline const char* describe(Closing closing)
{
    switch (closing) {
    case Closing::NotRunning:
        return "no camera ran";
    case Closing::Closed:
        return "it ran and closed";
    case Closing::Failed:
        break;
    }
    return "it ran and its stream-off failed";
}

// Leaves `owner` holding a camera whose next close comes to `closing`: one
// not running (closed first, without a rest, when it ran), or one running
// (the object held, opened at 1280 × 960 when it was not) whose stream-off
// succeeds or, for Failed, fails; the driver answers either way, so nothing
// is left running. The fault stays until the next set-up or the root goes.
// False when it could not be set up.
[[nodiscard]] inline bool setUp(CameraOwner& owner, Closing closing)
{
    if (!platform::SimulatedVideo::setFaults({}))
        return false;
    owner.make();
    if (closing == Closing::NotRunning) {
        static_cast<void>(owner.close());
        return !owner.isRunning();
    }
    if (!owner.isRunning() && !owner.reopen(1, ""))
        return false;
    if (closing == Closing::Closed)
        return true;
    platform::SimulatedVideo::Faults faults;
    faults.streamOffFailure = true;
    return platform::SimulatedVideo::setFaults(faults);
}

// The rests the owners' closes take while it lives, from any thread,
// recorded instead of slept.
class RestRecorder
{
public:
    RestRecorder()
    {
        CameraOwner::seams().rest = [this](int ms) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_rests.push_back(ms);
        };
    }
    ~RestRecorder() { CameraOwner::seams().rest = nullptr; }
    RestRecorder(const RestRecorder&) = delete;
    RestRecorder& operator=(const RestRecorder&) = delete;

    // The rests taken since the last take.
    std::vector<int> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<int> taken;
        taken.swap(m_rests);
        return taken;
    }

private:
    std::mutex m_mutex;
    std::vector<int> m_rests;  // under m_mutex
};

// The rests a caller's close must take after an outcome.
struct RestsAfter
{
    Closing closing;
    std::vector<int> rests;
};

// For each outcome in turn, on the application's camera: sets it up, runs
// `work` (the caller's, which closes the camera) and checks the rests it
// took and that its close came to that outcome (a failed one is logged).
inline void expectRests(const std::vector<RestsAfter>& cases, const std::function<void()>& work)
{
    RestRecorder rests;
    for (const RestsAfter& c : cases) {
        SCOPED_TRACE(describe(c.closing));
        ASSERT_TRUE(setUp(CameraOwner::application(), c.closing));
        const LogCapture log;

        work();

        EXPECT_EQ(rests.take(), c.rests);
        EXPECT_EQ(log.count("the camera did not close"), c.closing == Closing::Failed ? 1 : 0)
            << "the close came to another outcome";
    }
}

}  // namespace cameracloses
