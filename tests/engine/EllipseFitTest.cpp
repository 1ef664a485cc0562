#include "EllipseFit.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using VelimBio::fitEllipseDirect;

// The outer contour points of a shape drawn into a map, as the refinement
// hands them to the fit.
std::vector<cv::Point> contourOf(const cv::Mat& map)
{
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(map.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<cv::Point> all;
    for (const auto& c : contours)
        all.insert(all.end(), c.begin(), c.end());
    return all;
}

// Equal within float rounding, NaN where cv::fitEllipse gives NaN.
void expectSameEllipse(const cv::RotatedRect& mine, const cv::RotatedRect& stock)
{
    const auto same = [](float a, float b) {
        if (std::isnan(b))
            return std::isnan(a);
        return std::abs(a - b) <= 2e-6f * (1.0f + std::abs(b));
    };
    EXPECT_PRED2(same, mine.center.x, stock.center.x);
    EXPECT_PRED2(same, mine.center.y, stock.center.y);
    EXPECT_PRED2(same, mine.size.width, stock.size.width);
    EXPECT_PRED2(same, mine.size.height, stock.size.height);
    EXPECT_PRED2(same, mine.angle, stock.angle);
}

// Outlines of cell size as the refinement sees them: whole ellipses of every
// orientation (the angle convention: 0 unless the axes are swapped), broken
// outlines and arcs, thick rims, pixel noise.
TEST(EllipseFit, GivesTheStockFitsEllipse)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0, 1);
    int shapes = 0;
    for (int i = 0; i < 400; ++i) {
        cv::Mat map = cv::Mat::zeros(80, 80, CV_8UC1);
        const cv::Point centre(30 + static_cast<int>(unit(rng) * 20), 30 + static_cast<int>(unit(rng) * 20));
        const cv::Size axes(3 + static_cast<int>(unit(rng) * 25), 3 + static_cast<int>(unit(rng) * 25));
        const double angle = unit(rng) * 180;
        switch (i % 4) {
        case 0:  // whole outline
            cv::ellipse(map, centre, axes, angle, 0, 360, 255, 1);
            break;
        case 1:  // an arc
            cv::ellipse(map, centre, axes, angle, unit(rng) * 360, unit(rng) * 360 + 90, 255, 1);
            break;
        case 2:  // a thick, broken rim
            cv::ellipse(map, centre, axes, angle, 0, 360, 255, 2);
            cv::line(map, centre, centre + cv::Point(40, 5), 0, 3);
            break;
        case 3:  // pixel noise round a whole outline
            cv::ellipse(map, centre, axes, angle, 0, 360, 255, 1);
            for (int k = 0; k < 12; ++k)
                map.at<uchar>(static_cast<int>(unit(rng) * 80), static_cast<int>(unit(rng) * 80)) = 255;
            break;
        }
        const std::vector<cv::Point> points = contourOf(map);
        if (points.size() < 5)
            continue;
        ++shapes;
        SCOPED_TRACE("shape " + std::to_string(i));
        expectSameEllipse(fitEllipseDirect(points), cv::fitEllipse(points));
    }
    EXPECT_GT(shapes, 350);
}

// Points on a line or nearly, too few points: cv::fitEllipse's own answer,
// NaN axes and exceptions included.
TEST(EllipseFit, DegeneratePointsGiveTheStockAnswer)
{
    const std::vector<std::vector<cv::Point>> cases = {
        {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}},                 // a line
        {{6, 11}, {7, 11}, {8, 11}, {9, 11}, {11, 9}, {6, 12}},           // a sliver
        {{10, 10}, {10, 10}, {10, 10}, {10, 10}, {10, 10}},               // one point
        {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 2}},                         // five points
        {{0, 0}, {10, 0}, {20, 1}, {30, 0}, {40, 0}, {50, 1}, {60, 0}},  // nearly a line
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        expectSameEllipse(fitEllipseDirect(cases[i]), cv::fitEllipse(cases[i]));
    }
    const std::vector<cv::Point> four = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    EXPECT_THROW(fitEllipseDirect(four), cv::Exception);
}

}  // namespace
