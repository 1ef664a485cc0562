#pragma once

// The least-squares ellipse through a contour's points, as cv::fitEllipse
// gives it, without its singular value decompositions: a refinement fits one
// ellipse per object, and those decompositions were most of its time.

#include <opencv2/core.hpp>

#include <vector>

namespace VelimBio {

// The ellipse cv::fitEllipse(points) returns, within float rounding: the same
// three least-squares fits on the same scaled coordinates, each solved by its
// normal equations in extended precision (well within the rounding of the
// decompositions cv::fitEllipse makes). Where a fit is ill-conditioned (points
// on a line or nearly, fewer than five points) it is cv::fitEllipse's own
// answer, exceptions included. Safe on many threads.
cv::RotatedRect fitEllipseDirect(const std::vector<cv::Point>& points);

}  // namespace VelimBio
