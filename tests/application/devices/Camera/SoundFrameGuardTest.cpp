// The check that keeps corrupt frames from being measured must refuse no
// picture of a slide: every frame the counting engine is evaluated on passes
// it. The repository holds no recorded slide images; these are the frames
// the engine's accuracy is measured on, of every kind of sample (the
// held-out scenes are checked where they are counted,
// tests/engine/HeldOutCountedOnceTest.cpp).
#include "Camera/FrameStats.h"

#include "Slide.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void expectSound(const cv::Mat& rgb, const std::string& what)
{
    ASSERT_EQ(rgb.type(), CV_8UC3) << what;
    ASSERT_TRUE(rgb.isContinuous()) << what;
    int green = 0, pink = 0, black = 0;
    EXPECT_FALSE(camera::isCorruptFrame(rgb.data, rgb.cols, rgb.rows, camera::kBlackRatio, green, pink, black))
        << what << ": green " << green << ", pink " << pink << ", black " << black;
}

}  // namespace

// The generated slides of the samples counted on the virtual instrument (the
// README's table), a blank of the trypan-blue stain and a QC target.
TEST(SoundFrameGuard, TheGeneratedSamplesAreSound)
{
    const auto sample = [](std::uint64_t seed, int cells) {
        slide::SlideParams p;
        p.seed = seed;
        p.cellCount = cells;
        return p;
    };
    std::vector<std::pair<std::string, slide::SlideParams>> samples;
    samples.emplace_back("usual", sample(34, 300));
    slide::SlideParams p = sample(37, 1500);
    p.clusterFraction = 0.2;
    p.liveFraction = 0.3;
    p.unstained = true;
    samples.emplace_back("unstained, clusters", p);
    p = sample(35, 1500);
    p.clusterFraction = 0.2;
    p.debrisBlobCount = 1500;
    samples.emplace_back("debris blobs, clusters", p);
    p = sample(36, 1500);
    p.clusterFraction = 0.2;
    p.stainedDebrisCount = 1500;
    samples.emplace_back("stained debris, clusters", p);
    p = sample(1, 0);
    p.debrisCount = 0;
    samples.emplace_back("blank of the stain", p);
    for (const auto& [name, params] : samples)
        expectSound(slide::generateSlide(params).rgb, name);
    expectSound(slide::drawTarget(2592, 1944, {{1000, 972}, {1592, 972}}, 120).rgb, "QC target");
}
