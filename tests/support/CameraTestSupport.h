#pragma once

#include "TempRoot.h"

#include <opencv2/core.hpp>

#include <QString>

#include <cstdint>
#include <set>

// A root with the image sensor's bus, calibration tables at the sensor's
// reference exposure (useReferenceCalibration) and a generated slide at the
// simulated camera's focus.
class CameraRoot : public TempRoot
{
public:
    static constexpr int kFocus = 32000;

    CameraRoot();

    // Writes the simulated microcontroller's state file.
    void setStage(int position, int brightness = 225) const;
    // A generated 1280 × 960 slide (the same for every test), as RGB.
    static const cv::Mat& slide();
};

// Every calibration table (global_ini) at the sensor's reference exposure,
// gain and white balance, the slide's own levels under the reference LED
// (full resolution with 0.26 of the exposure lines), in the column order of
// kSensorRegisters, which g_RegIdx is set to. The tables are the process's:
// what an earlier test wrote stays until this is called.
void useReferenceCalibration();
// The simulated camera's driver stops answering in its dequeue (its hang
// fault): true once a streaming camera's capture thread blocks there, within
// a few seconds. Taking the fault away (no faults) lets it go on.
bool hangTheDequeue();
// A generated 1280 × 960 slide of small cells (5 to 10 px) without noise, as RGB.
cv::Mat previewSlide(int cellCount);
// The Brenner gradient of an 8-bit plane: the sum of (I(r, c + 2) - I(r, c))².
double brenner(const cv::Mat& plane);
// The green plane of an RGB24 frame.
cv::Mat greenPlane(const unsigned char* rgb, int width, int height);
// The numbers the rows of an RGB24 frame show as the simulated camera's
// numbered frames (SimulatedVideo, frames=numbered) show them; 0 for a row
// that shows none (a column neither all white nor all black). A frame made
// whole of one numbered frame shows just its number.
std::set<std::uint64_t> numbersShown(const unsigned char* rgb, int width, int height);
