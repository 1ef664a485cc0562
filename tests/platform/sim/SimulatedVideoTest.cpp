// The simulated camera through the video seam, frame by frame.
#include "CameraTestSupport.h"

#include "Camera/FrameStats.h"
#include "Camera/OV5642Camera.h"
#include "CaseName.h"
#include "McuState.h"

#include "platform/SimulatedI2c.h"
#include "platform/SimulatedVideo.h"

#include <gtest/gtest.h>

#include <QFile>

#include <opencv2/imgcodecs.hpp>

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>

using platform::SimulatedI2c;
using platform::SimulatedVideo;
using platform::VideoDevice;

namespace {

// The frame size asked of the device, also used to check bytesused: YUYV takes 2 bytes per pixel,
// so 1280 × 960 × 2 = 2457600.
constexpr int kWidth = 1280;
constexpr int kHeight = 960;

// A streaming simulated camera whose frames are read back as RGB.
class Stream
{
public:
    // Follows the V4L2 order: set the format, request mmap buffers, query, map and queue each
    // buffer, then stream on. Any step that fails is reported, and the stream is still built.
    explicit Stream(unsigned buffers = 2)
        : m_device(VideoDevice::open("/dev/video0"))
    {
        EXPECT_TRUE(m_device && m_device->isSimulated());
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = kWidth;
        format.fmt.pix.height = kHeight;
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        EXPECT_EQ(m_device->ioctl(VIDIOC_S_FMT, &format), 0);
        v4l2_requestbuffers request{};
        request.count = buffers;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        EXPECT_EQ(m_device->ioctl(VIDIOC_REQBUFS, &request), 0);
        // The driver may grant another count than asked. DeviceFaults asks for 4 and expects 6.
        granted = request.count;
        for (unsigned i = 0; i < granted; ++i) {
            v4l2_buffer buffer = bufferRecord(i);
            EXPECT_EQ(m_device->ioctl(VIDIOC_QUERYBUF, &buffer), 0);
            // Stored in index order, so a buffer that DQBUF returns is found by its own index.
            m_maps.push_back(static_cast<unsigned char*>(m_device->map(buffer.length, buffer.m.offset)));
            EXPECT_EQ(m_device->ioctl(VIDIOC_QBUF, &buffer), 0);
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        EXPECT_EQ(m_device->ioctl(VIDIOC_STREAMON, &type), 0);
    }

    // The next frame as RGB24.
    cv::Mat frame()
    {
        // 1 means a frame became readable within two seconds.
        EXPECT_EQ(m_device->waitReadable(2000), 1);
        // The index is only a placeholder; DQBUF fills in the buffer it actually hands back.
        v4l2_buffer buffer = bufferRecord(0);
        EXPECT_EQ(m_device->ioctl(VIDIOC_DQBUF, &buffer), 0);
        EXPECT_EQ(buffer.bytesused, unsigned(kWidth * kHeight * 2));
        cv::Mat rgb(kHeight, kWidth, CV_8UC3);
        OV5642Camera::sws_yuv2rgb24(kWidth, kHeight, m_maps[buffer.index], rgb.data);
        // Queued again at once. With two buffers, a frame not returned would leave the stream
        // without buffers after the second frame.
        EXPECT_EQ(m_device->ioctl(VIDIOC_QBUF, &buffer), 0);
        return rgb;
    }

    // Index 1 is green in the RGB order produced by the conversion above.
    double meanGreen() { return cv::mean(frame())[1]; }

    VideoDevice& device() { return *m_device; }
    unsigned granted = 0;

private:
    static v4l2_buffer bufferRecord(unsigned index)
    {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        return buffer;
    }

    // Each Stream opens and owns its own device, so a new Stream means a new stream-on.
    std::unique_ptr<VideoDevice> m_device;
    std::vector<unsigned char*> m_maps;
};

// Writes a 16-bit value over two 8-bit registers, the high byte at reg and the low byte at reg +
// 1. Example: 1000 = 0x03E8 puts 0x03 at 0x3501 and 0xE8 at 0x3502.
void setSensorPair(std::uint16_t reg, unsigned value)
{
    EXPECT_TRUE(SimulatedI2c::setRegisterValue(SimulatedVideo::kSensorBus, SimulatedVideo::kSensorAddress, reg, value >> 8));
    EXPECT_TRUE(
        SimulatedI2c::setRegisterValue(SimulatedVideo::kSensorBus, SimulatedVideo::kSensorAddress, reg + 1, value & 0xFF));
}

class SimulatedVideoTest : public ::testing::Test
{
protected:
    // Gives each test its own root holding the slide and the stage state, which the simulated
    // camera reads frame by frame.
    CameraRoot root;
};

TEST_F(SimulatedVideoTest, InFocusFrameShowsTheSlide)
{
    Stream stream;
    const cv::Mat frame = stream.frame();
    cv::Mat difference;
    cv::absdiff(frame, CameraRoot::slide(), difference);
    // Sensor noise and the 4:2:2 chroma only.
    EXPECT_LT(cv::mean(difference)[1], 3.0);
    int green, pink, black;
    // The counts of green, pink and black parts go unused here; only the verdict at a 0.3 share is
    // checked.
    EXPECT_FALSE(camera::isCorruptFrame(frame.data, kWidth, kHeight, 0.3f, green, pink, black));
}

TEST_F(SimulatedVideoTest, MeanGreenRisesWithExposureGainAndLed)
{
    Stream stream;
    const double reference = stream.meanGreen();

    double last = 0;
    for (unsigned exposure : {300u, 600u, 1000u, 1400u}) {
        setSensorPair(0x3501, exposure);
        const double green = stream.meanGreen();
        // Every longer exposure must add more than 5 levels of green to the one before.
        EXPECT_GT(green, last + 5) << "exposure " << exposure;
        last = green;
    }
    // The reference exposure must bring the mean back to within 1 of the first frame.
    setSensorPair(0x3501, SimulatedVideo::kReferenceExposure);
    EXPECT_NEAR(stream.meanGreen(), reference, 1.0);

    setSensorPair(0x350A, 0x10);  // twice the gain
    EXPECT_GT(stream.meanGreen(), reference + 30);
    // The gain is reset so the brightness loop starts from the base gain.
    setSensorPair(0x350A, 0);

    last = 0;
    for (int brightness : {60, 120, 225, 300}) {
        root.setStage(CameraRoot::kFocus, brightness);
        const double green = stream.meanGreen();
        EXPECT_GT(green, last + 5) << "brightness " << brightness;
        last = green;
    }
}

TEST_F(SimulatedVideoTest, LedOffOrPowerOffGivesADarkFrame)
{
    Stream stream;
    const struct
    {
        bool ledOn;
        bool powerOn;
        bool lit;
    } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}, {true, true, true}};
    for (const auto& c : cases) {
        McuState state;
        state.position = CameraRoot::kFocus;
        state.brightness = SimulatedVideo::kReferenceBrightness;
        state.ledOn = c.ledOn;
        state.powerOn = c.powerOn;
        // The state file is what the simulation reads for the LED and power state of the next
        // frame.
        ASSERT_TRUE(state.write(root.path(McuState::kStateFile)));
        const double green = stream.meanGreen();
        if (c.lit)
            EXPECT_GT(green, 100) << "led " << c.ledOn << " power " << c.powerOn;
        else
            EXPECT_LT(green, 5) << "led " << c.ledOn << " power " << c.powerOn;
    }
}

TEST_F(SimulatedVideoTest, WhiteBalanceGainScalesItsChannelOnly)
{
    Stream stream;
    const cv::Scalar before = cv::mean(stream.frame());
    // 0x400 is unity for this pair: kSettings' RedGain with 0x500 raises red from 142.0 to about
    // 177.9, near 1.25 times. So 0x200 halves red.
    setSensorPair(0x3400, 0x200);  // red at one half
    const cv::Scalar after = cv::mean(stream.frame());
    EXPECT_NEAR(after[0], before[0] / 2, 3.0);
    // Green must stay put, so the gain touches its own channel only.
    EXPECT_NEAR(after[1], before[1], 1.5);
}

TEST_F(SimulatedVideoTest, BrennerSharpnessPeaksAtTheFocusPosition)
{
    Stream stream;
    std::vector<double> sharpness;
    std::vector<double> green;
    // Seven positions 512 stage steps apart; index 3 is the focus.
    for (int step = -3; step <= 3; ++step) {
        root.setStage(CameraRoot::kFocus + step * 512);
        const cv::Mat frame = stream.frame();
        cv::Mat plane;
        cv::extractChannel(frame, plane, 1);
        sharpness.push_back(brenner(plane));
        green.push_back(cv::mean(plane)[0]);
    }
    // Falls on both sides of the focus, step by step.
    for (int i = 0; i < 3; ++i) {
        // For i = 0..2, sharpness rises towards index 3 from the left and falls away from it to
        // the right.
        EXPECT_LT(sharpness[i], sharpness[i + 1]) << i;
        EXPECT_LT(sharpness[6 - i], sharpness[5 - i]) << i;
    }
    // Defocus spreads the light but keeps it.
    for (double g : green)
        EXPECT_NEAR(g, green[3], 1.5);
}

// A slide of another type sits where the focus references derived from one
// calibration put it (2-chamber + 2560 over the validation slide, reusable
// + 5120), so a centre calibrated on one type is sharp on the others.
TEST_F(SimulatedVideoTest, SlideIsSharpWhereItsTypesReferenceIs)
{
    const struct
    {
        const char* settings;
        int sharpAt;
    } cases[] = {
        {nullptr, CameraRoot::kFocus},
        {"[Cell%20counting]\nSlide%20type=2\n", CameraRoot::kFocus},
        {"[Cell%20counting]\nSlide%20type=10\n", CameraRoot::kFocus - 2560},
        {"[Cell%20counting]\nSlide%20type=9\n", CameraRoot::kFocus + 2560},
    };
    Stream stream;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings ? c.settings : "no settings");
        if (c.settings)
            root.writeFile(SimulatedVideo::kSettingsFile, c.settings);
        std::vector<double> sharpness;
        // Three positions around where the type should be sharp; the middle one must beat both
        // neighbours.
        for (int step = -1; step <= 1; ++step) {
            root.setStage(c.sharpAt + step * 512);
            const cv::Mat frame = stream.frame();
            cv::Mat plane;
            cv::extractChannel(frame, plane, 1);
            sharpness.push_back(brenner(plane));
        }
        EXPECT_GT(sharpness[1], sharpness[0]);
        EXPECT_GT(sharpness[1], sharpness[2]);
    }
}

// A slide swapped while the camera streams: its image rewritten in place
// between two frames, or the description naming another image; the next
// frame shows the new slide (levels the sensor shows as they are).
TEST_F(SimulatedVideoTest, ASlideSwappedBetweenFramesIsShownAtTheNextFrame)
{
    // A uniform grey image at `level` in every channel, so the expected mean green is the level
    // itself.
    const auto writeSlide = [this](const char* name, int level) {
        const cv::Mat grey(kHeight, kWidth, CV_8UC3, cv::Scalar::all(level));
        return cv::imwrite(QFile::encodeName(root.path(name)).toStdString(), grey);
    };
    const struct {
        const char* name;
        const char* image;
        int level;
    } swaps[] = {
        {"the first image", "/sim/slide.png", 60},
        {"rewritten in place", "/sim/slide.png", 180},
        {"rewritten in place again", "/sim/slide.png", 100},
        {"another image named", "/sim/other.png", 140},
    };
    Stream stream;
    for (const auto& swap : swaps) {
        SCOPED_TRACE(swap.name);
        ASSERT_TRUE(writeSlide(swap.image, swap.level));
        // Names the image and places the slide at the focus, so the grey comes through unblurred.
        ASSERT_TRUE(SimulatedVideo::setSlide(swap.image, CameraRoot::kFocus));
        EXPECT_NEAR(stream.meanGreen(), swap.level, 3);
    }
}

// What a frame of one setting shows: the channel means, the sensor noise's
// spread per channel (of two frames of the same scene, each drawn with its
// own noise) and the green plane's Brenner sharpness per pixel.
struct FrameFigures
{
    double mean[3];
    double noise[3];
    double sharpness;
};

FrameFigures figuresOf(Stream& stream)
{
    const cv::Mat a = stream.frame();
    const cv::Mat b = stream.frame();
    FrameFigures figures{};
    cv::Mat difference;
    // Subtracted into floats so negative differences survive.
    cv::subtract(a, b, difference, cv::noArray(), CV_32F);
    cv::Scalar mean, spread;
    cv::meanStdDev(difference, mean, spread);
    const cv::Scalar means = cv::mean(a);
    for (int c = 0; c < 3; ++c) {
        figures.mean[c] = means[c];
        // The difference of two frames with independent noise has twice the variance of one
        // frame's noise, so the spread is divided by √2. Example: a spread of 2.0 gives 1.414.
        figures.noise[c] = spread[c] / std::sqrt(2.0);
    }
    cv::Mat plane;
    cv::extractChannel(a, plane, 1);
    // Divided by the pixel count, 1280 × 960 = 1228800, so the figure is per pixel.
    figures.sharpness = brenner(plane) / double(plane.total());
    return figures;
}

struct SettingCase
{
    const char* name;
    // Added to CameraRoot::kFocus when the stage is set.
    int defocus;  // steps from the focus
    int brightness;
    unsigned exposure;
    unsigned gain;
    unsigned redBalance;
    FrameFigures expected;
};

// The figures each setting showed with the frames drawn pixel by pixel with
// a fresh Gaussian number per channel and blurred exactly: a faster drawing
// or blur must show the same picture. The means within 0.1 of a level (a
// rounding half a level off shows), the noise within 3 % (0.02 of a level
// where it is all but clipped away) and the sharpness within 2 % (the noise
// is much of a sharp frame's sharpness).
const SettingCase kSettings[] = {
    {"InFocus", 0, 225, 1000, 0x00, 0x400, {{142.032, 184.018, 189.540}, {1.3254, 1.4446, 1.6071}, 32.92}},
    {"Defocused", 512, 225, 1000, 0x00, 0x400, {{142.029, 184.024, 189.535}, {1.3272, 1.4454, 1.6081}, 23.24}},
    {"FarOutOfFocus", 3072, 225, 1000, 0x00, 0x400, {{142.028, 184.035, 189.538}, {1.3353, 1.4488, 1.6093}, 5.22}},
    {"WideOfTheFocus", 20000, 225, 1000, 0x00, 0x400, {{142.037, 184.058, 189.548}, {1.3621, 1.4529, 1.6318}, 4.23}},
    {"Dim", 0, 60, 1000, 0x00, 0x400, {{36.410, 48.316, 49.379}, {1.4262, 1.5634, 1.4623}, 6.92}},
    {"Dark", 0, 0, 1000, 0x00, 0x400, {{0.101, 0.194, 0.166}, {0.3262, 0.5599, 0.4585}, 0.63}},
    {"Saturated", 0, 225, 1400, 0x10, 0x400, {{252.655, 252.822, 252.890}, {0.0995, 0.0819, 0.0820}, 14.54}},
    {"FractionalGain", 256, 225, 700, 0x0A, 0x400, {{161.858, 209.373, 215.911}, {1.5032, 1.3297, 1.4912}, 39.23}},
    {"RedGain", 0, 225, 1000, 0x00, 0x500, {{177.889, 184.013, 189.222}, {1.4971, 1.3154, 1.4725}, 32.49}},
};

TEST_F(SimulatedVideoTest, EachSettingShowsTheFiguresItAlwaysShowed)
{
    Stream stream;
    for (const SettingCase& c : kSettings) {
        SCOPED_TRACE(c.name);
        // Every input is set in every case, so no case depends on the one before it.
        root.setStage(CameraRoot::kFocus + c.defocus, c.brightness);
        setSensorPair(0x3501, c.exposure);
        setSensorPair(0x350A, c.gain);
        setSensorPair(0x3400, c.redBalance);
        const FrameFigures got = figuresOf(stream);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(got.mean[ch], c.expected.mean[ch], 0.1) << "channel " << ch;
            // The floor of 0.02 applies where 3 % is smaller. For Saturated, 0.0995 × 0.03 ≈
            // 0.003, so 0.02 is used.
            EXPECT_NEAR(got.noise[ch], c.expected.noise[ch], std::max(0.03 * c.expected.noise[ch], 0.02))
                << "channel " << ch;
        }
        EXPECT_NEAR(got.sharpness, c.expected.sharpness, 0.02 * c.expected.sharpness);
    }
}

// The camera reads its files again only when they changed, yet a rewrite of
// the same size in place, within the file system's clock tick of the one
// before (same inode, size and times), is seen at once, every time.
TEST_F(SimulatedVideoTest, AFileRewrittenInPlaceIsSeenAtOnce)
{
    SimulatedVideo::Faults faults;
    for (int i = 0; i < 40; ++i) {
        // Alternating 6 and 7 keeps the file at exactly 8 bytes, "grant=6\n" or "grant=7\n", so
        // only the content changes between rewrites.
        faults.grant = 6 + i % 2;
        QFile file(root.path(SimulatedVideo::kFaultFile));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write("grant=" + QByteArray::number(faults.grant) + '\n'), 8);
        file.close();
        // The new grant must be read back right after each rewrite.
        ASSERT_EQ(SimulatedVideo::faults(), faults) << "rewrite " << i;
    }
}

TEST_F(SimulatedVideoTest, FramesAreRepeatable)
{
    const cv::Mat first = Stream().frame();
    const cv::Mat again = Stream().frame();
    // Two separate streams give identical first frames, so the noise is drawn the same way at each
    // stream-on.
    EXPECT_EQ(cv::norm(first, again, cv::NORM_INF), 0);
}

// Numbered frames count from 1 at each stream-on, whatever the scene.
TEST_F(SimulatedVideoTest, NumberedFramesShowTheirNumberSinceTheStreamWentOn)
{
    root.setStage(CameraRoot::kFocus + 4096, 100);
    SimulatedVideo::Faults faults;
    faults.numberedFrames = true;
    // Read back at once to confirm the fault settings took before any frame is drawn.
    ASSERT_TRUE(SimulatedVideo::setFaults(faults));
    ASSERT_EQ(SimulatedVideo::faults(), faults);
    using Numbers = std::set<std::uint64_t>;
    {
        Stream stream;
        for (std::uint64_t number : {1, 2, 3}) {
            const cv::Mat frame = stream.frame();
            EXPECT_EQ(numbersShown(frame.data, kWidth, kHeight), Numbers{number});
        }
    }
    // A new Stream starts again at 1.
    EXPECT_EQ(numbersShown(Stream().frame().data, kWidth, kHeight), Numbers{1});
}

struct CorruptCase
{
    const char* name;
    SimulatedVideo::Corruption kind;
    double share;
    // Equal to the rows the share covers: a share of 1.0 gives kHeight and 0.5 gives 480.
    int green, pink, black;
};

class SimulatedVideoCorruption : public SimulatedVideoTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(SimulatedVideoCorruption, FramesFailTheCorruptFrameTestAsConfigured)
{
    const CorruptCase& c = GetParam();
    SimulatedVideo::Faults faults;
    faults.corrupt = c.kind;
    faults.corruptShare = c.share;
    ASSERT_TRUE(SimulatedVideo::setFaults(faults));
    ASSERT_EQ(SimulatedVideo::faults(), faults);

    Stream stream;
    const cv::Mat frame = stream.frame();
    int green, pink, black;
    EXPECT_TRUE(camera::isCorruptFrame(frame.data, kWidth, kHeight, 0.3f, green, pink, black));
    EXPECT_EQ(green, c.green);
    EXPECT_EQ(pink, c.pink);
    EXPECT_EQ(black, c.black);
}

// CaseName names each instance after the case.
INSTANTIATE_TEST_SUITE_P(Kinds, SimulatedVideoCorruption,
                         ::testing::Values(CorruptCase{"green", SimulatedVideo::Corruption::Green, 1.0, kHeight, 0, 0},
                                           CorruptCase{"pink", SimulatedVideo::Corruption::Pink, 1.0, 0, kHeight, 0},
                                           CorruptCase{"blackHalf", SimulatedVideo::Corruption::Black, 0.5, 0, 0,
                                                       kHeight / 2},
                                           CorruptCase{"greenQuarter", SimulatedVideo::Corruption::Green, 0.25,
                                                       kHeight / 4, 0, 0}),
                         CaseName());

TEST_F(SimulatedVideoTest, DeviceFaults)
{
    SimulatedVideo::Faults faults;
    faults.grant = 6;
    ASSERT_TRUE(SimulatedVideo::setFaults(faults));
    {
        Stream stream(4);
        // Six buffers granted although only four were asked for.
        EXPECT_EQ(stream.granted, 6u);
    }

    faults = {};
    faults.bufferError = true;
    ASSERT_TRUE(SimulatedVideo::setFaults(faults));
    ASSERT_EQ(SimulatedVideo::faults(), faults);
    {
        Stream stream;
        ASSERT_EQ(stream.device().waitReadable(2000), 1);
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        // With bufferError the dequeue itself succeeds; only the error flag marks the frame.
        ASSERT_EQ(stream.device().ioctl(VIDIOC_DQBUF, &buffer), 0);
        EXPECT_TRUE(buffer.flags & V4L2_BUF_FLAG_ERROR);
    }

    faults = {};
    faults.noFrame = true;
    ASSERT_TRUE(SimulatedVideo::setFaults(faults));
    {
        Stream stream;
        // With noFrame nothing becomes readable within 100 ms, and a dequeue fails with EAGAIN
        // instead of blocking.
        EXPECT_EQ(stream.device().waitReadable(100), 0);
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        EXPECT_EQ(stream.device().ioctl(VIDIOC_DQBUF, &buffer), -1);
        EXPECT_EQ(errno, EAGAIN);
    }

    faults = {};
    faults.openFailure = true;
    {
        // Unplugged under a program that holds the device: the stream
        // running goes on and closes; the next open fails at its format.
        Stream held;
        // Set only after the held device was opened, so it models an unplug under a running
        // stream.
        ASSERT_TRUE(SimulatedVideo::setFaults(faults));
        EXPECT_FALSE(held.frame().empty());
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        EXPECT_EQ(held.device().ioctl(VIDIOC_STREAMOFF, &type), 0);
        v4l2_requestbuffers none{};
        none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        none.memory = V4L2_MEMORY_MMAP;
        // A count of 0 releases the buffers, the step before the format can be set again.
        EXPECT_EQ(held.device().ioctl(VIDIOC_REQBUFS, &none), 0);
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = kWidth;
        format.fmt.pix.height = kHeight;
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        errno = 0;
        EXPECT_EQ(held.device().ioctl(VIDIOC_S_FMT, &format), -1);
        EXPECT_EQ(errno, ENODEV);
    }
    errno = 0;
    // Opening afresh now fails with ENODEV.
    EXPECT_EQ(VideoDevice::open("/dev/video0"), nullptr);
    EXPECT_EQ(errno, ENODEV);

    // Clearing the faults makes the device open again.
    ASSERT_TRUE(SimulatedVideo::setFaults({}));
    EXPECT_NE(VideoDevice::open("/dev/video0"), nullptr);
}

}  // namespace
