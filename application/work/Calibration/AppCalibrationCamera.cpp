/*
 * Adapts the application's camera, as CameraOwner holds it, to CalibrationCamera: each accessor
 * looks the camera up anew and answers false, 0, an empty wait or no reading when there is none.
 * open() calls the given function in the GUI thread; from any other thread it posts that call to
 * the GUI thread and waits on a shared Opening in 20 ms slices, so an interruption request of the
 * waiting thread ends the wait.
 */
#include "Calibration/CalibrationCamera.h"

#include "Camera/CameraOwner.h"
#include "Camera/OV5642Camera.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

constexpr int kWaitSliceMs = 20;

// What the GUI thread and the waiting thread share about one opening.
struct Opening
{
    QSemaphore done;
    // Set by a waiter that gave up, so a posted call that has not started yet opens nothing.
    std::atomic<bool> abandoned{false};
    std::atomic<bool> running{false};
};

// theApp's, as its owner last left it.
OV5642Camera* camera()
{
    return CameraOwner::application().camera();
}

bool cameraRuns()
{
    return CameraOwner::application().isRunning();
}

}  // namespace

AppCalibrationCamera::AppCalibrationCamera(std::function<bool()> openInGuiThread)
    : m_open(std::move(openInGuiThread))
{
}

bool AppCalibrationCamera::open()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return m_open() && cameraRuns();
    // Shared with the posted call, so it stays valid after a waiter that gave up has returned.
    auto opening = std::make_shared<Opening>();
    QMetaObject::invokeMethod(
        app,
        [open = m_open, opening] {
            if (opening->abandoned)
                return;
            // Written before release; the waiter reads it only after acquiring the semaphore.
            opening->running = open() && cameraRuns();
            opening->done.release();
        },
        Qt::QueuedConnection);
    while (!opening->done.tryAcquire(1, kWaitSliceMs)) {
        if (QThread::currentThread()->isInterruptionRequested()) {
            opening->abandoned = true;
            KLOG << "camera opening abandoned: the step was stopped";
            return false;
        }
    }
    return opening->running;
}

void AppCalibrationCamera::close()
{
    CameraOwner::application().close();
}

bool AppCalibrationCamera::setRegister(std::uint16_t reg, std::uint16_t value)
{
    return camera() && camera()->setRegister(reg, value);
}

std::uint16_t AppCalibrationCamera::getRegister(std::uint16_t reg)
{
    return camera() ? camera()->getRegister(reg) : 0;
}

std::uint64_t AppCalibrationCamera::frameNumber()
{
    OV5642Camera* held = camera();
    return held ? held->lastFrameNumber() : 0;
}

OV5642Camera::Awaited AppCalibrationCamera::awaitFrameAfter(std::uint64_t after, int boundMs)
{
    OV5642Camera* held = camera();
    return held ? held->awaitFrameAfter(after, boundMs) : OV5642Camera::Awaited();
}

std::optional<CalibrationCamera::Means> AppCalibrationCamera::reading()
{
    OV5642Camera* held = camera();
    // A copy of the step's own: the means are of the frame that was checked.
    OV5642Camera::Frame frame = held ? held->getFrame() : OV5642Camera::Frame();
    // An empty frame and an unsound one both give no reading.
    if (!held || frame.empty() || !held->isSoundFrame(frame.data()))
        return std::nullopt;
    Means means;
    held->getIntensityMean(frame.rgb.data, means.r, means.g, means.b);
    return means;
}
