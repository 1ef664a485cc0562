#pragma once

#include "platform/SimulatedVideo.h"

#include <QTest>

#include <cstdint>

// The simulated camera's frame faults as tests set them.
namespace camerafaults {

using platform::SimulatedVideo;

// Frames corrupt in `share` of their rows, from the bottom.
inline SimulatedVideo::Faults corrupt(SimulatedVideo::Corruption kind, double share = 1.0)
{
    SimulatedVideo::Faults faults;
    faults.corrupt = kind;
    faults.corruptShare = share;
    return faults;
}

// Buffers that claim `bytes` used: short of any frame.
inline SimulatedVideo::Faults shortBuffers(unsigned bytes = 100)
{
    SimulatedVideo::Faults faults;
    faults.bytesUsed = bytes;
    return faults;
}

// Sets `faults`, then waits until the camera has made `frames` more, so the
// frames on their way as they came (the first ones after an open come
// slowly) are past; false when they were not set or not made within `waitMs`.
[[nodiscard]] inline bool setPastFramesOnTheirWay(const SimulatedVideo::Faults& faults, int frames = 2,
                                                   int waitMs = 20000)
{
    if (!SimulatedVideo::setFaults(faults))
        return false;
    const std::uint64_t made = SimulatedVideo::framesMade();
    return QTest::qWaitFor([&] { return SimulatedVideo::framesMade() >= made + std::uint64_t(frames); }, waitMs);
}

}  // namespace camerafaults
