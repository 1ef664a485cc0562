#pragma once

#include "Camera/OV5642Camera.h"

#include <cstdint>
#include <functional>
#include <optional>

// What one step of the illumination calibration needs of the camera, called
// from the calibration worker's thread: theApp's camera in the program
// (AppCalibrationCamera), a scripted one in tests.
class CalibrationCamera
{
public:
    struct Means
    {
        float r = 0.0f;
        float g = 0.0f;
        float b = 0.0f;
    };

    virtual ~CalibrationCamera() = default;

    // Opens the camera at 1280 × 960 with the register file of CUR_CAL_INI;
    // true when it runs.
    [[nodiscard]] virtual bool open() = 0;
    virtual void close() = 0;
    // A 16-bit sensor value: the high byte at `reg`, the low byte at reg + 1;
    // false when the sensor did not take it.
    [[nodiscard]] virtual bool setRegister(std::uint16_t reg, std::uint16_t value) = 0;
    virtual std::uint16_t getRegister(std::uint16_t reg) = 0;
    // The number of the camera's newest frame (its frames are numbered as
    // they come): a new frame is one of another number.
    virtual std::uint64_t frameNumber() = 0;
    // Blocks until a frame numbered above `after` has come, at most
    // `boundMs`: OV5642Camera::awaitFrameAfter (cut by a power-off's road,
    // ended when the calling thread is asked to stop).
    virtual OV5642Camera::Awaited awaitFrameAfter(std::uint64_t after, int boundMs) = 0;
    // One reading: the channel means of the newest frame, without waiting
    // for a new one; none when that frame is not sound (camera::isSoundFrame).
    virtual std::optional<Means> reading() = 0;
};

// theApp's camera. The opening runs in the GUI thread (the camera's owner,
// CameraOwner, may replace the camera object), which tells whether the camera
// runs; the calling thread waits for it, and gives up with "not running"
// when it is asked to stop (QThread::requestInterruption) meanwhile, so a
// dialog that ends the step never waits on a thread that waits on the
// dialog's thread.
class AppCalibrationCamera : public CalibrationCamera
{
public:
    explicit AppCalibrationCamera(std::function<bool()> openInGuiThread);

    [[nodiscard]] bool open() override;
    void close() override;
    [[nodiscard]] bool setRegister(std::uint16_t reg, std::uint16_t value) override;
    std::uint16_t getRegister(std::uint16_t reg) override;
    std::uint64_t frameNumber() override;
    OV5642Camera::Awaited awaitFrameAfter(std::uint64_t after, int boundMs) override;
    std::optional<Means> reading() override;

private:
    std::function<bool()> m_open;
};
