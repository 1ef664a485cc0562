/*
 * Checks packed RGB24 frames for colour corruption by sampling only the centre column, and
 * computes per-channel means, sums and standard deviations through OpenCV. isSoundFrame turns away
 * a missing or empty frame, runs isCorruptFrame with kBlackRatio and logs the counts of a corrupt
 * one.
 */
#include "Camera/FrameStats.h"

#include "platform/Log.h"

namespace camera {

namespace {

cv::Mat wrap(const unsigned char* rgb, int width, int height)
{
    // The Mat only points at the caller's buffer, with no copy, so it must not outlive rgb; the
    // const_cast exists because cv::Mat takes a non-const pointer.
    return cv::Mat(height, width, CV_8UC3, const_cast<unsigned char*>(rgb));
}

}  // namespace

bool isCorruptFrame(const unsigned char* rgb, int width, int height, float blackRatio, int& green, int& pink,
                    int& black)
{
    green = pink = black = 0;
    // Starts at the centre pixel of row 0 and steps one whole row at a time: at width 640 that is
    // byte 960, then every 1920 bytes.
    const unsigned char* pixel = rgb + static_cast<std::size_t>(width / 2) * 3;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y, pixel += rowBytes) {
        if (pixel[0] == 0) {
            if (pixel[1] >= 101 && pixel[2] == 0)
                ++green;
            else if (pixel[1] == 0 && pixel[2] == 0)
                ++black;
        } else if (pixel[0] == 255 && pixel[1] <= 127 && pixel[2] == 255) {
            ++pink;
        }
    }
    if (green >= 2 || pink >= 2)
        return true;
    // At height 480 and ratio 0.3, more than 144 black centre pixels make the frame corrupt.
    return static_cast<float>(black) > static_cast<float>(height) * blackRatio;
}

bool isSoundFrame(const unsigned char* rgb, int width, int height)
{
    if (!rgb || width <= 0 || height <= 0) {
        KLOG << "[Error] no frame to measure";
        return false;
    }
    int green = 0, pink = 0, black = 0;
    if (!isCorruptFrame(rgb, width, height, kBlackRatio, green, pink, black))
        return true;
    KLOG << "[Error] a corrupt frame: green" << green << "pink" << pink << "black" << black;
    return false;
}

cv::Scalar channelMeans(const unsigned char* rgb, int width, int height)
{
    return cv::mean(wrap(rgb, width, height));
}

cv::Scalar channelSums(const unsigned char* rgb, int width, int height)
{
    return cv::sum(wrap(rgb, width, height));
}

void channelMeanStdDev(const unsigned char* rgb, int width, int height, cv::Scalar& mean, cv::Scalar& stdDev)
{
    cv::meanStdDev(wrap(rgb, width, height), mean, stdDev);
}

}  // namespace camera
