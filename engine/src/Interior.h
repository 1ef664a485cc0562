#pragma once

// What lies inside a round object, read from the frame rather than from its
// outline: a live cell has a bright core inside its dark rim, a trypan-blue
// dead cell a dark, flat inside that passes more blue than red, and debris
// (dust, fragments, blobs of specks) a dark, flat inside that is neutral or
// brownish. Outlines alone do not tell a round blob from a dead cell.

#include <opencv2/core.hpp>

namespace VelimBio {

// What the inside of a circle (centre x, y, radius r in pixels) shows.
struct Inside
{
    // A body with no brighter core, flat and darker than the light round it,
    // pale or dark: a dead cell's or debris', never a live cell's.
    bool coreless = false;
    // Of a coreless body, one that is dark, as a stained dead cell's or a
    // dark blob of debris'.
    bool darkAndFlat = false;
    // Of a dark, flat inside, when the colour frame was given: whether it
    // shows no stain (passes no more blue than red), as debris does.
    bool unstained = false;
};

// Reads the inside of the circle. grey is 8-bit single-channel; rgb, when
// not empty, the 8-bit red, green, blue frame of the same size whose green
// channel grey is. Reads only the pixels round the circle; safe on many
// threads.
Inside insideOf(const cv::Mat& grey, const cv::Mat& rgb, float x, float y, float r);

// Whether two overlapping circles (x, y, r each) are two bodies lying one
// over the other rather than lobes of one: light crossing both is dimmed by
// each in turn, so the lens they share is clearly darker than either body's
// own part, where one body passes it once. False when the lens or an own
// part is too small to read. grey as for insideOf; safe on many threads.
bool stacked(const cv::Mat& grey, const cv::Vec3f& a, const cv::Vec3f& b);

}  // namespace VelimBio
