#pragma once

// Two Canny edge maps of one frame at two pairs of thresholds, in one pass:
// the refinement reads the map at the protocol's thresholds, the detector a
// quiet frame's map at lower ones, and the gradient magnitudes and the
// non-maximum suppression, most of a map's work, are the same for both.

#include <opencv2/core.hpp>

namespace VelimBio {

// A Canny threshold pair (as cv::Canny takes them: either order).
struct CannyThresholds
{
    double low = 0, high = 0;
};

// first and second = cv::Canny(dx, dy, map, t.low, t.high, false) for the
// two pairs: the same maps (L1 gradient, 8-connected hysteresis), for
// derivatives of an 8-bit image (|d| below 2^14). dx, dy: CV_16SC1 of one
// size; the maps are made CV_8UC1 of that size, 0 or 255. Runs on OpenCV's
// threads; the maps do not depend on their number.
void cannyPair(const cv::Mat& dx, const cv::Mat& dy, CannyThresholds firstThresholds, CannyThresholds secondThresholds,
               cv::Mat& first, cv::Mat& second);

}  // namespace VelimBio
