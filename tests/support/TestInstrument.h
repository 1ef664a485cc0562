#pragma once

#include "Controller/Controller.h"
#include "Controller/StageArbiter.h"
#include "McuSimulator.h"
#include "Protocol/ProtocolRecords.h"
#include "Slide.h"
#include "TempRoot.h"

#include <opencv2/core.hpp>

#include <memory>

// The instrument's parts in one test's process and root (the whole virtual
// instrument of the programs is kovasim::VirtualInstrument): the simulated
// microcontroller linked at /dev/ttyS2 with a connected link (the
// instrument's own time-outs: a busy machine answers late, not wrong) and
// its stage arbiter (restarts handed to it, theApp's kept position
// restored), the LED at the camera's reference brightness, the image
// sensor's bus with calibration tables at the sensor's reference exposure,
// and a slide in front of the simulated camera.
class TestInstrument : public TempRoot
{
public:
    static constexpr int kFocus = 32000;

    TestInstrument();
    ~TestInstrument();

    // Empty once every part stands; else what failed.
    const QString& error() const { return m_error; }

    // Puts an RGB image of any size in front of the camera, sharp at `focus`.
    bool showSlide(const cv::Mat& rgb, int focus = kFocus);
    // An empty bright field: nothing to focus on.
    bool showBlankSlide();
    // The stage position read under a lease of its own, as work reads it
    // (the link tracks it from then on); -1 when the stage is taken or the
    // read failed.
    int readPosition();

    // Writes the built-in protocol files under the current root and reads the
    // DEFAULT protocols back as the counting screen hands them to the worker
    // (gating fields -1).
    static bool loadDefaultProtocols(counting_PROTOCOL_BF_TOTAL_CELL_COUNTING_t& total,
                                     counting_PROTOCOL_BF_CELL_COUNTING_VIABILITY_t& viability);

    // A generated full-size slide of the DEFAULT protocol's cells (the same
    // for every test in a process), with its truth.
    static const slide::Slide& generatedSlide();

    McuSimulator mcu;
    std::unique_ptr<Controller> controller;
    StageArbiter* arbiter = nullptr;  // a child of the link

private:
    QString m_error;
};
