#include "CameraTestSupport.h"

#include "KovaCore/GlobalIni.h"
#include "McuState.h"
#include "Slide.h"

#include "platform/SimulatedI2c.h"
#include "platform/SimulatedVideo.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Exposure 1000 (0x3501, 0x3502), gain 1x (0x350A, 0x350B), the calibrated
// red gain 0x500 and green and blue 1x (0x400): the slide's own levels.
constexpr uint16_t kReferenceValues[kRegisterCount] = {0x03, 0xE8, 0x00, 0x00, 0x05, 0x00, 0x04, 0x00, 0x04, 0x00};
constexpr uint16_t kFullFrameExposure = 1000 * 26 / 100;

// A byte of a numbered frame: 1 white, 0 black, -1 neither (far from both,
// as where two frames' rows meet).
int levelOf(unsigned char byte)
{
    return byte >= 192 ? 1 : byte <= 64 ? 0 : -1;
}

// The number one row of a numbered frame shows, 0 when it shows none.
std::uint64_t numberOfRow(const unsigned char* row, int width)
{
    using platform::SimulatedVideo;
    const int bitWidth = width / SimulatedVideo::kNumberBits;
    std::uint64_t number = 0;
    for (int x = 0; x < width; ++x) {
        const int bit = SimulatedVideo::kNumberBits - 1 - x / bitWidth;  // negative right of the bits
        // A bit's first column tells it; the rest of its columns must agree.
        if (bit >= 0 && x % bitWidth == 0 && levelOf(row[3 * x]) == 1)
            number |= std::uint64_t(1) << bit;
        const int level = bit >= 0 ? int((number >> bit) & 1) : 0;
        for (int channel = 0; channel < 3; ++channel) {
            if (levelOf(row[3 * x + channel]) != level)
                return 0;
        }
    }
    return number;
}

}  // namespace

void useReferenceCalibration()
{
    std::copy(std::begin(kSensorRegisters), std::end(kSensorRegisters), g_RegIdx);
    for (int table = 0; table < 3; ++table) {
        for (int mode = 0; mode < 3; ++mode)
            std::copy(std::begin(kReferenceValues), std::end(kReferenceValues), global_ini()->regTables[table][mode]);
        // Full resolution: 0.26 of the exposure lines, the same light.
        global_ini()->regTables[table][REG_ROW_5M][0] = kFullFrameExposure >> 8;
        global_ini()->regTables[table][REG_ROW_5M][1] = kFullFrameExposure & 0xFF;
    }
}

bool hangTheDequeue()
{
    using platform::SimulatedVideo;
    SimulatedVideo::Faults faults;
    faults.hang = SimulatedVideo::Hang::Dequeue;
    return SimulatedVideo::setFaults(faults)
        && QTest::qWaitFor([] { return SimulatedVideo::hungAt() == SimulatedVideo::Hang::Dequeue; }, 10000);
}

CameraRoot::CameraRoot()
{
    EXPECT_TRUE(platform::SimulatedI2c::attach(platform::SimulatedVideo::kSensorBus));
    useReferenceCalibration();

    EXPECT_TRUE(platform::SimulatedVideo::setSlide("/sim/slide.png", kFocus));
    cv::Mat bgr;
    cv::cvtColor(slide(), bgr, cv::COLOR_RGB2BGR);
    if (!cv::imwrite(QFile::encodeName(path("/sim/slide.png")).toStdString(), bgr))
        ADD_FAILURE() << "cannot write the slide";
    setStage(kFocus);
}

void CameraRoot::setStage(int position, int brightness) const
{
    McuState state;
    state.position = position;
    state.brightness = brightness;
    EXPECT_TRUE(state.write(path(McuState::kStateFile)));
}

const cv::Mat& CameraRoot::slide()
{
    static const cv::Mat rgb = previewSlide(150);
    return rgb;
}

cv::Mat previewSlide(int cellCount)
{
    slide::SlideParams params;
    params.width = 1280;
    params.height = 960;
    params.cellCount = cellCount;
    params.minDiameter = 5;
    params.maxDiameter = 10;
    params.noise = 0;
    return slide::generateSlide(params).rgb;
}

double brenner(const cv::Mat& plane)
{
    cv::Mat a, b, diff;
    plane.colRange(2, plane.cols).convertTo(a, CV_32F);
    plane.colRange(0, plane.cols - 2).convertTo(b, CV_32F);
    diff = a - b;
    return diff.dot(diff);
}

cv::Mat greenPlane(const unsigned char* rgb, int width, int height)
{
    cv::Mat green;
    cv::extractChannel(cv::Mat(height, width, CV_8UC3, const_cast<unsigned char*>(rgb)), green, 1);
    return green;
}

std::set<std::uint64_t> numbersShown(const unsigned char* rgb, int width, int height)
{
    std::set<std::uint64_t> numbers;
    const std::size_t rowBytes = std::size_t(width) * 3;
    for (int y = 0; y < height; ++y)
        numbers.insert(numberOfRow(rgb + y * rowBytes, width));
    return numbers;
}
