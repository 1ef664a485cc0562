/*
 * Tests the frame checks on RGB byte buffers. isCorruptFrame looks only at the middle column of a
 * 1280 × 960 frame, counts green, pink and black pixels there, and calls the frame bad past their
 * limits. channelMeans and channelMeanStdDev give per-channel figures in the buffer's own byte
 * order.
 */
#include "Camera/FrameStats.h"

#include "CaseName.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 960;

struct Pixel
{
    unsigned char r, g, b;
};

// Green here and pink below sit one step inside the limits that the almostGreen and almostPink
// cases step past.
constexpr Pixel kGreen{0, 101, 0};
constexpr Pixel kPink{255, 127, 255};
constexpr Pixel kBlack{0, 0, 0};

struct CorruptCase
{
    const char* name;
    std::vector<std::pair<Pixel, int>> centre;  // colour and number of rows, from the top
    bool offCentre;                             // the same pixels one column to the left
    int green, pink, black;
    bool bad;
};

class CorruptFrame : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptFrame, CentreColumnDecides)
{
    const CorruptCase& c = GetParam();
    // Mid-grey everywhere else, so only the painted pixels can count.
    std::vector<unsigned char> frame(kWidth * kHeight * 3, 128);
    const int column = kWidth / 2 - (c.offCentre ? 1 : 0);
    int row = 0;
    for (const auto& [pixel, rows] : c.centre) {
        for (int i = 0; i < rows; ++i, ++row) {
            unsigned char* p = &frame[(row * kWidth + column) * 3];
            p[0] = pixel.r;
            p[1] = pixel.g;
            p[2] = pixel.b;
        }
    }
    // Starting at -1 shows that each count is written, even when it is zero.
    int green = -1, pink = -1, black = -1;
    // The black limit is 0.3 of the 960 rows, which is 288: black288 passes and black289 fails.
    // Two green or two pink pixels already fail.
    EXPECT_EQ(camera::isCorruptFrame(frame.data(), kWidth, kHeight, 0.3f, green, pink, black), c.bad);
    EXPECT_EQ(green, c.green);
    EXPECT_EQ(pink, c.pink);
    EXPECT_EQ(black, c.black);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CorruptFrame,
    ::testing::Values(
        CorruptCase{"clean", {}, false, 0, 0, 0, false},
        CorruptCase{"oneGreenOnePink", {{kGreen, 1}, {kPink, 1}}, false, 1, 1, 0, false},
        CorruptCase{"twoGreen", {{kGreen, 2}}, false, 2, 0, 0, true},
        CorruptCase{"twoPink", {{kPink, 2}}, false, 0, 2, 0, true},
        CorruptCase{"twoGreenWithoutBlack", {{kGreen, 2}, {kBlack, 0}}, false, 2, 0, 0, true},
        CorruptCase{"black288", {{kBlack, 288}}, false, 0, 0, 288, false},
        CorruptCase{"black289", {{kBlack, 289}}, false, 0, 0, 289, true},
        CorruptCase{"almostGreen", {{Pixel{0, 100, 0}, 5}, {Pixel{1, 200, 0}, 5}}, false, 0, 0, 0, false},
        CorruptCase{"almostPink", {{Pixel{255, 128, 255}, 5}, {Pixel{255, 0, 254}, 5}}, false, 0, 0, 0, false},
        CorruptCase{"offCentre", {{kGreen, 5}, {kBlack, 500}}, true, 0, 0, 0, false}),
    CaseName());

TEST(FrameStats, ChannelMeansInPixelOrder)
{
    std::vector<unsigned char> frame;
    for (int i = 0; i < 4 * 2; ++i)
        frame.insert(frame.end(), {10, 20, static_cast<unsigned char>(i % 2 ? 40 : 20)});
    // Eight pixels whose third byte alternates 20 and 40: mean 30, standard deviation 10.
    const cv::Scalar mean = camera::channelMeans(frame.data(), 4, 2);
    EXPECT_DOUBLE_EQ(mean[0], 10);
    EXPECT_DOUBLE_EQ(mean[1], 20);
    EXPECT_DOUBLE_EQ(mean[2], 30);
    cv::Scalar m, s;
    camera::channelMeanStdDev(frame.data(), 4, 2, m, s);
    EXPECT_DOUBLE_EQ(s[0], 0);
    EXPECT_DOUBLE_EQ(s[2], 10);
}

}  // namespace
