#pragma once

#include "Calibration/CalibrationCamera.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// A camera for the calibration worker that answers from a script. Its
// registers are a map of 16-bit values by their first register (writes stick
// unless `holdsWrites` is false: taken, but dropped, as read back shows; a
// write `refuses` refuses fails) and every write is recorded; each frame
// number asked for is the next of `numbers`, then a count going up, and a
// wait for a frame takes the next number so (a new one arrived, else the
// wait timed out, at once); a reading is whatever `scene` makes of the
// registers (none: no sound frame).
class ScriptedCalibrationCamera : public CalibrationCamera
{
public:
    static constexpr std::uint16_t kExposure = 0x3501;

    std::function<std::optional<Means>(const ScriptedCalibrationCamera&)> scene;
    std::function<bool(std::uint16_t reg, std::uint16_t value)> refuses;
    std::map<std::uint16_t, std::uint16_t> registers;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> writes;
    std::deque<std::uint64_t> numbers;
    bool opens = true;
    bool holdsWrites = true;
    int numberCalls = 0;
    int waitCalls = 0;
    int readingCalls = 0;
    int closes = 0;

    std::uint16_t value(std::uint16_t reg) const
    {
        const auto found = registers.find(reg);
        return found == registers.end() ? 0 : found->second;
    }
    // The values written to one register, in order.
    std::vector<std::uint16_t> writesTo(std::uint16_t reg) const
    {
        std::vector<std::uint16_t> values;
        for (const auto& [written, value] : writes) {
            if (written == reg)
                values.push_back(value);
        }
        return values;
    }

    [[nodiscard]] bool open() override { return opens; }
    void close() override { ++closes; }
    [[nodiscard]] bool setRegister(std::uint16_t reg, std::uint16_t value) override
    {
        writes.emplace_back(reg, value);
        if (refuses && refuses(reg, value))
            return false;
        if (holdsWrites)
            registers[reg] = value;
        return true;
    }
    std::uint16_t getRegister(std::uint16_t reg) override { return value(reg); }
    std::uint64_t frameNumber() override
    {
        ++numberCalls;
        if (numbers.empty())
            return m_next++;
        const std::uint64_t number = numbers.front();
        numbers.pop_front();
        return number;
    }
    OV5642Camera::Awaited awaitFrameAfter(std::uint64_t after, int) override
    {
        ++waitCalls;
        const std::uint64_t number = frameNumber();
        return {number > after ? OV5642Camera::WaitEnd::Arrived : OV5642Camera::WaitEnd::TimedOut, number};
    }
    std::optional<Means> reading() override
    {
        ++readingCalls;
        return scene ? scene(*this) : Means();
    }

private:
    std::uint64_t m_next = 1;
};

// An evenly lit field: each channel's level at exposure 1000 and gain 1x
// (0x400), in proportion to the exposure and the channel's colour gain, up to
// 255 when `clip`.
inline std::function<CalibrationCamera::Means(const ScriptedCalibrationCamera&)> evenField(float r, float g, float b,
                                                                                           bool clip = true)
{
    return [=](const ScriptedCalibrationCamera& camera) {
        const float exposure = camera.value(ScriptedCalibrationCamera::kExposure) / 1000.0f;
        const auto level = [&](float base, std::uint16_t gainRegister) {
            const float value = base * exposure * camera.value(gainRegister) / 0x400;
            return clip ? std::min(value, 255.0f) : value;
        };
        return CalibrationCamera::Means{level(r, 0x3400), level(g, 0x3402), level(b, 0x3404)};
    };
}
