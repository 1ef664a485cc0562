#pragma once

#include "Camera/OV5642Camera.h"

#include <QCoreApplication>
#include <QThread>

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

// Frames of a camera as tests take them (for tests that link the devices).

// The camera's newest frame once one has come since its open (at most
// OV5642Camera::kFirstFrameTimeoutMs): a copy of the test's own; empty when
// none came.
inline OV5642Camera::Frame firstFrame(OV5642Camera& camera)
{
    return camera.awaitFrameAfter(0, OV5642Camera::kFirstFrameTimeoutMs).arrived() ? camera.getFrame()
                                                                                  : OV5642Camera::Frame();
}

// The simulated camera (opened, streaming, its frames numbered as they come)
// whose conversions give, once `racing` is set, a sound picture in the GUI
// thread (uniform, green kSoundGreen: no focus value) and a corrupt one in
// any other (green marks down the centre; red and blue kCorrupt, green in
// stripes of kCorrupt and kCorruptStripe two columns wide: a high focus
// value): a live view's thread that takes a corrupt frame at any moment
// beside the GUI thread's measurements. Before, every conversion gives the
// sound one.
class SplitCamera : public OV5642Camera
{
public:
    static constexpr int kSoundGreen = 120;
    static constexpr int kCorrupt = 250;
    static constexpr int kCorruptStripe = 200;

    explicit SplitCamera(QObject* parent = nullptr) : OV5642Camera(parent) {}

    std::uint64_t copyFrame(unsigned char* rgb) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!isRunning())
            return 0;
        const bool gui = QThread::currentThread() == QCoreApplication::instance()->thread();
        const cv::Mat& frame = gui || !racing ? picture(false) : picture(true);
        std::memcpy(rgb, frame.data, frame.total() * frame.elemSize());
        return lastFrameNumber();
    }

    std::atomic<bool> racing{false};

private:
    // The open mode's picture (made anew when the mode changed).
    const cv::Mat& picture(bool corrupt)
    {
        cv::Mat& made = corrupt ? m_corrupt : m_sound;
        if (made.rows != height() || made.cols != width()) {
            if (!corrupt) {
                made = cv::Mat(height(), width(), CV_8UC3, cv::Scalar::all(kSoundGreen));
            } else {
                made = cv::Mat(height(), width(), CV_8UC3, cv::Scalar::all(kCorrupt));
                for (int column = 2; column < made.cols; column += 4)
                    made.colRange(column, std::min(column + 2, made.cols)).setTo(cv::Scalar(kCorrupt, kCorruptStripe, kCorrupt));
                for (int row = 0; row < made.rows; row += 2)
                    made.at<cv::Vec3b>(row, made.cols / 2) = cv::Vec3b(0, kCorrupt, 0);
            }
        }
        return made;
    }

    std::mutex m_mutex;
    cv::Mat m_sound;    // under m_mutex
    cv::Mat m_corrupt;  // under m_mutex
};
