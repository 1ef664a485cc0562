// The whole engine, through the evaluation tool's code, on generated slides
// at the DEFAULT protocol: counts, viability and sizes against the truth.
#include "CaseName.h"
#include "DrawnField.h"
#include "Evaluation.h"
#include "HeldOut.h"
#include "Slide.h"
#include "SlideMatch.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <ostream>
#include <string>

namespace {

// One generated slide: the number of cells, the fractions that are live and in clusters, the blur,
// noise and contrast handed to the generator, and a seed so the same slide is drawn on every run.
struct SlideCase
{
    const char* name;
    int cells;
    double liveFraction;
    double clusterFraction;
    double blur;
    double noise;
    double contrast;
    std::uint64_t seed;
};

// Printing a case gives its name alone, so a failing parameter is reported by name.
std::ostream& operator<<(std::ostream& os, const SlideCase& c)
{
    return os << c.name;
}

class EngineAccuracy : public ::testing::TestWithParam<SlideCase>
{
};

// Each slide has cells 8 to 24 px across and is counted with the DEFAULT protocol in viability
// mode (the 1 given to builtInProtocol); the total, the viability and a cell-by-cell match are
// then checked against the generator's truth.
TEST_P(EngineAccuracy, CountsViabilityAndSizesMatchTheTruth)
{
    const SlideCase& c = GetParam();
    slide::SlideParams p;
    p.seed = c.seed;
    p.cellCount = c.cells;
    p.liveFraction = c.liveFraction;
    p.clusterFraction = c.clusterFraction;
    p.minDiameter = 8;
    p.maxDiameter = 24;
    p.blur = c.blur;
    p.noise = c.noise;
    p.contrast = c.contrast;
    const slide::Slide s = slide::generateSlide(p);

    evaluation::Setup setup;
    // If the protocol name is not known, the test stops here, since nothing after it has a
    // protocol to count with.
    ASSERT_TRUE(evaluation::builtInProtocol("DEFAULT", 1, setup.protocol));
    const auto counter = evaluation::makeCounter(setup);
    const evaluation::Result r = evaluation::evaluate(*counter, s.rgb, setup);

    const int trueTotal = static_cast<int>(s.truth.size());
    int trueLive = 0;
    for (const slide::SlideCell& cell : s.truth)
        trueLive += cell.live ? 1 : 0;
    // The total may be off by 3% of the truth: for sparse_300 that is 9 cells either way, and for
    // dense_1500_clumped it is 45.
    EXPECT_NEAR(r.total, trueTotal, 0.03 * trueTotal);
    // Viability is a percentage compared in absolute points: if 240 of 300 cells are live, the
    // truth is 80.0 and anything from 77.0 to 83.0 passes.
    EXPECT_NEAR(r.viability, 100.0 * trueLive / trueTotal, 3.0);

    std::vector<slide::Detection> found;
    // Each object is turned into the matcher's float centre and diameter, so it can be paired with
    // a true cell.
    for (const VelimBio::TObj& o : r.objects)
        found.push_back({static_cast<float>(o.x), static_cast<float>(o.y), o.diameter_px});
    const slide::Match m = slide::matchDetections(s.truth, found);
    // Across the matched pairs the mean diameter error must lie within 1 px, and recall and
    // precision must each reach 0.97.
    EXPECT_LE(std::abs(m.meanDiameterError), 1.0);
    EXPECT_GE(m.recall, 0.97);
    EXPECT_GE(m.precision, 0.97);
}

// A total count reports the total only, as the instrument does.
TEST(EngineEvaluation, TotalModeHasNoLiveDeadSplit)
{
    slide::SlideParams p;
    p.seed = 36;
    p.liveFraction = 0.5;
    const slide::Slide s = slide::generateSlide(p);

    evaluation::Setup setup;
    // Count mode 0 here and the 0 given to builtInProtocol make this a total count of a slide that
    // is half live.
    setup.countMode = 0;
    ASSERT_TRUE(evaluation::builtInProtocol("DEFAULT", 0, setup.protocol));
    const auto counter = evaluation::makeCounter(setup);
    const evaluation::Result r = evaluation::evaluate(*counter, s.rgb, setup);

    const int trueTotal = static_cast<int>(s.truth.size());
    EXPECT_NEAR(r.total, trueTotal, 0.03 * trueTotal);
    // With no live/dead split, the live and dead counts, the viability and both split
    // concentrations must all be exactly zero.
    EXPECT_EQ(r.live, 0);
    EXPECT_EQ(r.dead, 0);
    EXPECT_EQ(r.viability, 0.0f);
    EXPECT_EQ(r.liveConcentration.mantissa, 0.0f);
    EXPECT_EQ(r.deadConcentration.mantissa, 0.0f);
    float mantissa = 0;
    int exponent = 0;
    // The reported total concentration must equal what the counter itself gives for the total with
    // 1.0 as its second argument.
    counter->getConcentration(r.total, 1.0f, mantissa, exponent);
    EXPECT_EQ(r.totalConcentration.mantissa, mantissa);
    EXPECT_EQ(r.totalConcentration.exponent, exponent);
}

// 270 live cells and 270 dark, flat discs of one colour, 10 to 18 px
// across, on a whole frame; the discs are cells in the truth.
brightfield::Rendered liveCellsAndDarkDiscs(const cv::Scalar& discColour)
{
    DrawnField field(evaluation::kCols, evaluation::kRows);
    brightfield::Rendered scene;
    for (int i = 0; i < 540; ++i) {
        // The layout is 36 per row, 70 px apart across and 125 px apart down, starting at (60,
        // 60), so 540 objects fill 15 rows; for example i = 37 is drawn at (130, 185).
        const cv::Point2f at(60.0f + 70 * (i % 36), 60.0f + 125 * (i / 36));
        const int radius = 5 + i % 5;
        // Even indices are live cells and odd ones are discs, so there are 270 of each, with radii
        // cycling from 5 to 9.
        const bool live = i % 2 == 0;
        if (live)
            field.cell(at, radius, true);
        else
            field.disc(at, radius, discColour);
        brightfield::TrueCell c;
        c.x = at.x;
        c.y = at.y;
        // Both drawings are round, so the diameter and the minor diameter are the same.
        c.diameter = c.minorDiameter = 2.0f * radius;
        c.live = live;
        scene.cells.push_back(c);
    }
    scene.rgb = field.rgb();
    return scene;
}

struct StainCase
{
    const char* name;
    int countMode;
    cv::Scalar discColour;  // red, green, blue
    // 540 means every cell and disc is counted; 270 means only the live cells are.
    int expected;           // objects counted
};

std::ostream& operator<<(std::ostream& os, const StainCase& c)
{
    return os << c.name;
}

class StainAsEvidence : public ::testing::TestWithParam<StainCase>
{
};

// In a viability count the sample is stained: a dark, flat body is a dead
// cell only when it took up the blue stain. A total count is of an unstained
// sample, where there is no stain to read: it counts what it holds whatever
// its colour.
TEST_P(StainAsEvidence, DarkFlatDiscsCountedByTheSampleNotByTheirColour)
{
    const StainCase& c = GetParam();
    const brightfield::Rendered scene = liveCellsAndDarkDiscs(c.discColour);
    evaluation::Setup setup;
    setup.countMode = c.countMode;
    ASSERT_TRUE(evaluation::builtInProtocol("DEFAULT", c.countMode, setup.protocol));
    const auto counter = evaluation::makeCounter(setup);
    const evaluation::Result result = evaluation::evaluate(*counter, scene.rgb, setup);
    const heldout::Tally t = heldout::score(scene.cells, result);

    EXPECT_EQ(result.total, c.expected);
    EXPECT_EQ(t.matched, c.expected);
    // On failure, the frame with the count drawn over it is written to the working directory under
    // the case's name.
    if (HasFailure()) {
        const std::string file = std::string("stain_") + c.name + ".png";
        cv::imwrite(file, heldout::annotate(scene, result));
        ADD_FAILURE() << "the count drawn over the frame: " << file
                      << " (green: found, yellow: missed, red: no cell)";
    }
}

// A total count counts all 540 whatever the disc colour. A viability count takes the discs only
// when they are stained blue; otherwise it counts just the 270 live cells.
INSTANTIATE_TEST_SUITE_P(
    LiveCellsAndDarkDiscs, StainAsEvidence,
    ::testing::Values(StainCase{"total_neutral", 0, cv::Scalar::all(60), 540},
                      StainCase{"total_brownish", 0, {75, 72, 66}, 540},
                      StainCase{"total_blue", 0, DrawnField::kStainedBlue, 540},
                      StainCase{"viability_neutral", 1, cv::Scalar::all(60), 270},
                      StainCase{"viability_brownish", 1, {75, 72, 66}, 270},
                      StainCase{"viability_blue", 1, DrawnField::kStainedBlue, 540}),
    CaseName());

// The five slides vary the density, the live fraction, the focus and noise, and the contrast, each
// with its own seed.
INSTANTIATE_TEST_SUITE_P(
    GeneratedSlides, EngineAccuracy,
    ::testing::Values(SlideCase{"sparse_300", 300, 0.8, 0.1, 0.0, 2.5, 1.0, 31},
                      SlideCase{"dense_1500_clumped", 1500, 0.7, 0.2, 0.0, 2.5, 1.0, 32},
                      SlideCase{"mostly_dead", 500, 0.2, 0.1, 0.0, 2.5, 1.0, 33},
                      SlideCase{"defocused_noisy", 800, 0.5, 0.1, 0.8, 5.0, 1.0, 34},
                      SlideCase{"faint", 600, 0.9, 0.1, 0.0, 2.5, 0.7, 35}),
    CaseName());

}  // namespace
