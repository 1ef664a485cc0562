// The whole engine on every condition of the held-out set (the second
// renderer, at seeds no tuning looked at), each of its scenes: no object is
// counted twice. A failure writes the scene with the count drawn over it
// next to the test. Each scene, a picture of a slide, also passes the
// camera's corrupt-frame check, which must refuse no such picture.
#include "HeldOut.h"

#include "Camera/FrameStats.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

namespace {

// Every held-out scene of one condition: no object is counted twice, that
// is, no two objects' centres lie closer than 0.8 of the smaller radius (two
// cells cannot overlap that much).
class HeldOutCondition : public ::testing::TestWithParam<size_t>
{
};

TEST_P(HeldOutCondition, EveryObjectIsCountedOnce)
{
    const heldout::Condition& condition = heldout::conditions()[GetParam()];
    for (int s = 0; s < heldout::kScenes; ++s) {
        const brightfield::Rendered scene =
            heldout::renderScene(condition, heldout::seedOf(heldout::Seeds::HeldOut, GetParam(), s));
        int green = 0, pink = 0, black = 0;
        EXPECT_FALSE(camera::isCorruptFrame(scene.rgb.data, scene.rgb.cols, scene.rgb.rows, camera::kBlackRatio,
                                            green, pink, black))
            << condition.name << ", scene " << s << ": green " << green << ", pink " << pink << ", black " << black;
        evaluation::Result result;
        heldout::count(condition, scene, VelimBio::detectCircles, &result);
        const std::vector<VelimBio::TObj>& objects = result.objects;
        int twice = 0;
        for (size_t i = 0; i < objects.size(); ++i)
            for (size_t j = i + 1; j < objects.size(); ++j) {
                const float limit = 0.8f * std::min(objects[i].diameter_px, objects[j].diameter_px) / 2;
                if (std::hypot(objects[i].x - objects[j].x, objects[i].y - objects[j].y) < limit) {
                    ++twice;
                    ADD_FAILURE() << condition.name << ", scene " << s << ": objects at (" << objects[i].x << ", "
                                  << objects[i].y << ") and (" << objects[j].x << ", " << objects[j].y << ")";
                }
            }
        if (twice > 0) {
            const std::string file = "heldout_twice_" + std::to_string(GetParam()) + "_" + std::to_string(s) + ".png";
            cv::imwrite(file, heldout::annotate(scene, result));
            ADD_FAILURE() << "the count drawn over the scene: " << file;
        }
    }
}

std::string conditionName(const ::testing::TestParamInfo<size_t>& info)
{
    return "condition_" + std::to_string(info.param);
}

// The whole table takes too long for one program on a loaded machine: a
// program runs every HELDOUT_PARTS-th condition from HELDOUT_PART on.
INSTANTIATE_TEST_SUITE_P(Conditions, HeldOutCondition,
                         ::testing::Range<size_t>(HELDOUT_PART, heldout::conditions().size(), HELDOUT_PARTS),
                         conditionName);

}  // namespace
