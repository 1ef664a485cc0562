// The whole engine on scenes of the held-out set (the second renderer, at
// seeds no tuning looked at): loose and tightly packed clumps of touching
// cells, cell-sized debris, as much debris as cells, and faint cells. A
// failure writes the scene with the count drawn over it next to the test.
#include "CaseName.h"
#include "HeldOut.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

namespace {

struct HeldOutCase
{
    const char* name;
    const char* condition;
    int scene;
    double countTolerance;  // largest |reported - true| / true
    double minRecall;
    bool viabilityBound;    // whether the viability must lie within 3 points
};

std::ostream& operator<<(std::ostream& os, const HeldOutCase& c)
{
    return os << c.condition << ", scene " << c.scene;
}

class HeldOutScene : public ::testing::TestWithParam<HeldOutCase>
{
};

TEST_P(HeldOutScene, CountViabilityAndPrecisionWithinTheGoals)
{
    const auto& all = heldout::conditions();
    size_t index = 0;
    while (index < all.size() && std::strcmp(all[index].name, GetParam().condition) != 0)
        ++index;
    ASSERT_LT(index, all.size()) << GetParam().condition;
    const heldout::Condition& condition = all[index];
    const brightfield::Rendered scene =
        heldout::renderScene(condition, heldout::seedOf(heldout::Seeds::HeldOut, index, GetParam().scene));

    evaluation::Result result;
    const heldout::Tally t = heldout::count(condition, scene, VelimBio::detectCircles, &result);
    EXPECT_LE(std::abs(t.countError()), GetParam().countTolerance) << t.found << " counted, " << t.truth << " cells";
    if (GetParam().viabilityBound) {
        EXPECT_LE(std::abs(t.viabilityError()), 3.0);
    }
    EXPECT_GE(t.precision(), 0.97);
    EXPECT_GE(t.recall(), GetParam().minRecall);
    if (HasFailure()) {
        const std::string file = std::string("heldout_") + GetParam().name + ".png";
        cv::imwrite(file, heldout::annotate(scene, result));
        ADD_FAILURE() << "the count drawn over the scene: " << file
                      << " (green: found, yellow: missed, red: no cell, cross: called wrongly)";
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, HeldOutScene,
                         ::testing::Values(
                             HeldOutCase{"clumps", "half in clumps of 2-6", 0, 0.05, 0.95, true},
                             HeldOutCase{"tight_clumps_300", "tight clumps of 2-8, 300 cells", 0, 0.03, 0.95, true},
                             HeldOutCase{"tight_clumps_1500", "tight clumps of 2-8, 1500 cells", 0, 0.03, 0.95, true},
                             HeldOutCase{"debris", "sparse, cell-sized debris", 0, 0.05, 0.95, true},
                             // Round blobs of discs as dark and as flat as dead cells, told by their colour.
                             HeldOutCase{"debris_as_many_as_cells", "debris as many as cells, a fifth blobs of discs",
                                         0, 0.03, 0.95, true},
                             // At this contrast the live/dead call is the protocol's thresholds' own.
                             HeldOutCase{"faint_cells", "contrast 0.35, thin rims", 0, 0.08, 0.92, false},
                             // Blobs a little bluer than red, told by their outline.
                             HeldOutCase{"stained_debris", "debris as many as cells, blobs a little stained", 0,
                                         0.03, 0.95, true},
                             HeldOutCase{"dead_clumps_stained_debris", "mostly dead, half in clumps, stained blobs",
                                         0, 0.03, 0.95, true},
                             // A total count of an unstained sample: no viability.
                             HeldOutCase{"unstained_total", "unstained, total mode: dark dead cells, debris as many "
                                                            "as cells", 0, 0.03, 0.95, false},
                             // Blobs of small round lobes, pale or dark, tinted every way: no stain tells them.
                             HeldOutCase{"lobed_blobs", "lobed blobs tinted every way, 300 cells", 0, 0.02, 0.95, true},
                             HeldOutCase{"lobed_blobs_total", "lobed blobs tinted every way, 300 cells, total mode", 0,
                                         0.02, 0.95, false},
                             HeldOutCase{"lobed_blobs_touching_cells", "lobed blobs touching cells", 0, 0.03, 0.95,
                                         true}),
                         CaseName());

}  // namespace
