#pragma once

// What lies inside a round object, read from the frame rather than from its
// outline: a live cell has a bright core inside its dark rim, a trypan-blue
// dead cell a dark, flat inside that passes more blue than red, and debris
// (dust, fragments, blobs of specks) a dark, flat inside that is neutral or
// brownish. Outlines alone do not tell a round blob from a dead cell.

#include <opencv2/core.hpp>

namespace VelimBio {

// Whether the circle (centre x, y, radius r in pixels) holds debris: its
// inside is dark and flat on the grey image (no brighter core), and the
// colour frame shows no stain in it. Both images are 8-bit and of one size:
// grey single-channel, rgb red, green, blue, grey being its green channel.
// A dark, flat inside with no stain is no cell in a stained sample (dead
// cells take the dye) nor in an unstained one (no cell is dark throughout
// there). Reads only the pixels round the circle; safe on many threads.
bool isUnstainedDarkBody(const cv::Mat& grey, const cv::Mat& rgb, float x, float y, float r);

}  // namespace VelimBio
