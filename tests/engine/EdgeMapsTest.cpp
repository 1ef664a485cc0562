#include "EdgeMaps.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <random>
#include <string>

namespace {

using VelimBio::CannyThresholds;
using VelimBio::cannyPair;

// Frames with rims of every direction, edges that run across the rows where
// the work is split (every 64) and along the border, faint and strong ones,
// and noise.
cv::Mat frame(int rows, int cols, double noise, unsigned seed)
{
    cv::Mat image(rows, cols, CV_8UC1, cv::Scalar(190));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> x(0, cols - 1), y(0, rows - 1), r(2, 30), level(40, 180);
    for (int i = 0; i < rows * cols / 600; ++i)
        cv::circle(image, {x(rng), y(rng)}, r(rng), cv::Scalar(level(rng)), 1 + i % 3);
    cv::line(image, {0, 0}, {cols - 1, rows - 1}, cv::Scalar(60), 2);
    cv::rectangle(image, {0, 0}, {cols - 1, rows - 1}, cv::Scalar(120), 1);
    cv::Mat grain(rows, cols, CV_16SC1);
    cv::randn(grain, 0, noise);
    cv::Mat out;
    image.convertTo(out, CV_16SC1);
    out += grain;
    out.convertTo(image, CV_8UC1);
    return image;
}

// Both maps are the ones cv::Canny makes from the same derivatives, for the
// engine's threshold pairs (a quiet frame's at 0.6 of them), pairs given high
// first or not whole, and frames of one row, one column or a few pixels.
TEST(EdgeMaps, AreCannysMapsForBothThresholdPairs)
{
    const struct
    {
        int rows, cols;
        double noise;
        CannyThresholds first, second;
    } cases[] = {
        {300, 400, 2, {75, 150}, {45, 90}},
        {300, 400, 12, {75, 150}, {45, 90}},
        {200, 333, 25, {30, 60}, {18, 36}},
        {130, 97, 6, {300, 600}, {180, 360}},
        {129, 250, 4, {150, 75}, {0.6 * 150, 0.6 * 150 / 2}},
        {260, 300, 8, {37.7, 75.5}, {22.6, 45.3}},
        {1, 50, 20, {10, 20}, {5, 10}},
        {50, 1, 20, {10, 20}, {5, 10}},
        {3, 3, 30, {10, 20}, {0, 0}},
    };
    int i = 0;
    for (const auto& t : cases) {
        SCOPED_TRACE("case " + std::to_string(i++));
        const cv::Mat image = frame(t.rows, t.cols, t.noise, static_cast<unsigned>(i));
        cv::Mat dx, dy;
        cv::Sobel(image, dx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
        cv::Sobel(image, dy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
        cv::Mat first, second, stockFirst, stockSecond;
        cannyPair(dx, dy, t.first, t.second, first, second);
        cv::Canny(dx, dy, stockFirst, t.first.low, t.first.high, false);
        cv::Canny(dx, dy, stockSecond, t.second.low, t.second.high, false);
        EXPECT_EQ(cv::countNonZero(first != stockFirst), 0);
        EXPECT_EQ(cv::countNonZero(second != stockSecond), 0);
        if (t.rows * t.cols > 1000) {
            EXPECT_GT(cv::countNonZero(second), cv::countNonZero(first));
        }
    }
}

}  // namespace
