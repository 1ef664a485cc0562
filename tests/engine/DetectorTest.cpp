// The circle detector on generated slides, called with the arguments the
// engine derives from the built-in protocols.
#include "DrawnField.h"
#include "HeldOut.h"
#include "Slide.h"
#include "SlideMatch.h"

#include "velimbio/CellCounter.h"
#include "velimbio/HoughCirclesAdaptive.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <ostream>
#include <string>

namespace {

using VelimBio::DetectorArgs;
using VelimBio::detectCircles;

// Asks the engine (through its detector seam) how it calls the detector.
DetectorArgs engineArgs(int minSize, int maxSize, int detectionLevel, int noiseLevel)
{
    VelimBio::CellCounter counter(3, 64, 64, 0.48979f, 1.431f, 1.4f);
    std::vector<unsigned char> frame(64 * 64 * 3, 200);
    counter.prepareImageData(frame.data());
    counter.set_countMode(1, 0.0, 0.0);
    counter.set_BF_Protocol(minSize, maxSize, 1, 180, detectionLevel, 5, noiseLevel, 1);
    DetectorArgs a;
    counter.setCircleDetector([&a](const cv::Mat&, const DetectorArgs& args) {
        a = args;
        return std::vector<cv::Vec3f>();
    });
    counter.findObjects_BF();
    // The edge maps are those of the probe frame; each test's frame has its own.
    a.dx = a.dy = a.edges = cv::Mat();
    return a;
}

cv::Mat green(const cv::Mat& rgb)
{
    cv::Mat g;
    cv::extractChannel(rgb, g, 1);
    return g;
}

struct ProtocolCase
{
    const char* name;
    int minSize, maxSize, detectionLevel;  // the built-in protocol's values
    int noiseLevel;
    std::uint64_t seed;
};

std::ostream& operator<<(std::ostream& os, const ProtocolCase& c)
{
    return os << c.name << "_noise_level_" << c.noiseLevel;
}

class IsolatedCells : public ::testing::TestWithParam<ProtocolCase>
{
};

TEST_P(IsolatedCells, FindsEveryCellOnceWithinTolerance)
{
    const ProtocolCase& c = GetParam();
    const DetectorArgs args = engineArgs(c.minSize, c.maxSize, c.detectionLevel, c.noiseLevel);

    // Cells from 8 px up to the protocol's largest size (24, PBMC 15), apart,
    // on a noisy background with plenty of debris.
    slide::SlideParams p;
    p.seed = c.seed;
    p.cellCount = 300;
    p.minDiameter = 8;
    p.maxDiameter = std::min(24, c.maxSize);
    p.clusterFraction = 0;
    p.minGap = 6;
    p.liveFraction = 0.6;
    p.noise = 4;
    p.debrisCount = 150;
    const slide::Slide s = slide::generateSlide(p);

    const std::vector<cv::Vec3f> circles = detectCircles(green(s.rgb), args);
    const slide::Match m = slide::matchDetections(s.truth, slide::fromCircles(circles));

    EXPECT_GE(m.recall, 0.97);
    EXPECT_GE(m.precision, 0.97);
    EXPECT_LE(m.maxCentreError, 1.5);
    EXPECT_EQ(m.duplicates, 0);
    for (const cv::Vec3f& circle : circles) {
        EXPECT_GE(circle[2], args.minRadius);
        EXPECT_LE(circle[2], args.maxRadius);
    }
}

// DEFAULT: search 7..24 px, detection level 5; PBMC: 7..15 px, level 6.
INSTANTIATE_TEST_SUITE_P(BuiltInProtocols, IsolatedCells,
                         ::testing::Values(ProtocolCase{"DEFAULT", 7, 24, 5, 2, 11},
                                           ProtocolCase{"DEFAULT", 7, 24, 5, 5, 12},
                                           ProtocolCase{"DEFAULT", 7, 24, 5, 8, 13},
                                           ProtocolCase{"PBMC", 7, 15, 6, 2, 21},
                                           ProtocolCase{"PBMC", 7, 15, 6, 5, 22},
                                           ProtocolCase{"PBMC", 7, 15, 6, 8, 23}),
                         ::testing::PrintToStringParamName());

TEST(Detector, FrameWithoutCellsGivesNoCircles)
{
    slide::SlideParams p;
    p.cellCount = 0;
    p.debrisCount = 0;
    p.noise = 4;
    const cv::Mat noisy = green(slide::generateSlide(p).rgb);
    p.debrisCount = 300;
    const cv::Mat debris = green(slide::generateSlide(p).rgb);
    const cv::Mat flat(1944, 2592, CV_8UC1, cv::Scalar(190));

    const DetectorArgs defaultLevels = engineArgs(7, 24, 5, 5), pbmcLevels = engineArgs(7, 15, 6, 8);
    const DetectorArgs mostSensitive = engineArgs(7, 24, 10, 5);
    for (const DetectorArgs& args : {defaultLevels, pbmcLevels, mostSensitive}) {
        EXPECT_TRUE(detectCircles(noisy, args).empty()) << args.param2;
        EXPECT_TRUE(detectCircles(flat, args).empty()) << args.param2;
        EXPECT_TRUE(detectCircles(cv::Mat(), args).empty()) << args.param2;
    }
    // Specks below the smallest cell size are no cells at the protocols' levels.
    EXPECT_TRUE(detectCircles(debris, defaultLevels).empty());
    EXPECT_TRUE(detectCircles(debris, pbmcLevels).empty());
}

TEST(Detector, RadiiStayInTheRequestedRange)
{
    // Cells of 8..24 px searched with radii 4..7: no radius outside the range
    // comes back, and big cells are not reported as smaller circles.
    slide::SlideParams p;
    p.seed = 5;
    p.minDiameter = 8;
    p.maxDiameter = 24;
    p.clusterFraction = 0;
    const slide::Slide s = slide::generateSlide(p);
    DetectorArgs args = engineArgs(8, 15, 5, 5);
    const std::vector<cv::Vec3f> circles = detectCircles(green(s.rgb), args);
    ASSERT_FALSE(circles.empty());
    for (const cv::Vec3f& c : circles) {
        EXPECT_GE(c[2], 4.0f);
        EXPECT_LE(c[2], 7.0f);
    }
    // Cells inside the range are found; those well beyond it (more than a
    // pixel of radius) are not.
    const slide::Match m = slide::matchDetections(s.truth, slide::fromCircles(circles));
    std::vector<bool> found(s.truth.size(), false);
    for (int cell : m.cellOf)
        if (cell >= 0)
            found[static_cast<size_t>(cell)] = true;
    int inRange = 0, inRangeFound = 0;
    for (size_t i = 0; i < s.truth.size(); ++i) {
        const float d = s.truth[i].diameter;
        if (d > 17) {
            EXPECT_FALSE(found[i]) << "a cell of " << d << " px";
        }
        if (d >= 8 && d <= 15) {
            ++inRange;
            inRangeFound += found[i] ? 1 : 0;
        }
    }
    EXPECT_GE(inRangeFound, 0.97 * inRange);
}

TEST(Detector, EdgeDirectionPicksTheSideOfTheRim)
{
    // Negative: centres lie where the image darkens, so the outer edge of the
    // dark rim is measured. Positive: the opposite side, i.e. the bright cores
    // of live cells on this image, or the rims of the inverted image. Zero:
    // either.
    slide::SlideParams p;
    p.seed = 8;
    p.clusterFraction = 0;
    const slide::Slide s = slide::generateSlide(p);
    const cv::Mat grey = green(s.rgb);
    const cv::Mat inverted = 255 - grey;
    DetectorArgs args = engineArgs(7, 24, 5, 5);

    const auto match = [&](const cv::Mat& image, int direction) {
        args.edgeDirection = direction;
        return slide::matchDetections(s.truth, slide::fromCircles(detectCircles(image, args)));
    };
    for (const auto& [image, direction] : {std::pair{grey, -32}, std::pair{inverted, 32}, std::pair{grey, 0},
                                           std::pair{inverted, 0}}) {
        const slide::Match m = match(image, direction);
        EXPECT_GE(m.recall, 0.97) << direction;
        EXPECT_NEAR(m.meanDiameterError, 0.0, 0.5) << direction;
    }
    const slide::Match cores = match(grey, 32);
    EXPECT_LT(cores.recall, 0.9);  // dead cells have no bright core
    EXPECT_LT(cores.meanDiameterError, -3.0);
}

TEST(Detector, DetectionLevelMovesTheSensitivity)
{
    // Faint, slightly defocused cells: the higher the level, the more are found,
    // without finding what is not there.
    slide::SlideParams p;
    p.seed = 9;
    p.contrast = 0.12;
    p.blur = 0.8;
    p.clusterFraction = 0;
    const slide::Slide s = slide::generateSlide(p);
    const cv::Mat grey = green(s.rgb);

    std::vector<double> recall;
    for (int level : {1, 5, 10}) {
        const std::vector<cv::Vec3f> circles = detectCircles(grey, engineArgs(7, 24, level, 2));
        const slide::Match m = slide::matchDetections(s.truth, slide::fromCircles(circles));
        recall.push_back(m.recall);
        EXPECT_GE(m.precision, 0.97) << "level " << level;
    }
    EXPECT_LT(recall[0] + 0.05, recall[1]) << recall[0] << ", " << recall[1];
    EXPECT_LT(recall[1] + 0.05, recall[2]) << recall[1] << ", " << recall[2];
}

TEST(Detector, MostSensitiveLevelInventsNothingBetweenCrowdedCells)
{
    // Seen from the gap between neighbours, the inner sides of their rims
    // look like the rim of one larger object; at level 10 only about half an
    // outline is needed, and neighbours excuse the rest, so such ghosts would
    // pass if nothing stopped them.
    slide::SlideParams p;
    p.seed = 1;
    p.cellCount = 1500;
    p.clusterFraction = 0.3;
    const slide::Slide s = slide::generateSlide(p);
    const std::vector<cv::Vec3f> circles = detectCircles(green(s.rgb), engineArgs(7, 24, 10, 5));
    const slide::Match m = slide::matchDetections(s.truth, slide::fromCircles(circles));
    EXPECT_GE(m.recall, 0.97);
    EXPECT_GE(m.precision, 0.98);
}

// Which of `expected` (centres) the circles found, in order; and circles found elsewhere.
std::pair<std::vector<bool>, int> tally(const std::vector<cv::Vec3f>& circles, const std::vector<cv::Point>& expected)
{
    std::vector<bool> found(expected.size(), false);
    int elsewhere = 0;
    for (const cv::Vec3f& c : circles) {
        bool matched = false;
        for (size_t i = 0; i < expected.size(); ++i)
            if (std::hypot(c[0] - expected[i].x, c[1] - expected[i].y) < 2.0) {
                found[i] = true;
                matched = true;
            }
        elsewhere += matched ? 0 : 1;
    }
    return {found, elsewhere};
}

// The true cells whose centres lie in the crop or within a cell's reach of
// it (cells cut by its edge count too), in the crop's coordinates.
template <typename Cell>
std::vector<cv::Point> cellsInCrop(const std::vector<Cell>& truth, const cv::Rect& crop)
{
    const cv::Rect reach(crop.x - 12, crop.y - 12, crop.width + 24, crop.height + 24);
    std::vector<cv::Point> cells;
    for (const Cell& c : truth)
        if (reach.contains({cvRound(c.x), cvRound(c.y)}))
            cells.emplace_back(cvRound(c.x) - crop.x, cvRound(c.y) - crop.y);
    return cells;
}

// The frame round `at` (a square of `side` pixels) with the true cells
// (green) and the circles found (red) drawn in, written as `file`: the
// picture beside a failed case.
void writeAround(const std::string& file, const brightfield::Rendered& scene, cv::Point at,
                 const std::vector<cv::Vec3f>& circles, int side = 100)
{
    cv::Mat out;
    cv::cvtColor(scene.rgb, out, cv::COLOR_RGB2BGR);
    for (const brightfield::TrueCell& t : scene.cells)
        cv::circle(out, cv::Point(cvRound(t.x), cvRound(t.y)), cvRound(t.diameter / 2) + 2, {0, 200, 0}, 1);
    for (const cv::Vec3f& c : circles)
        cv::circle(out, cv::Point(cvRound(c[0]), cvRound(c[1])), cvRound(c[2]), {0, 0, 255}, 1);
    cv::imwrite(file, out(cv::Rect(at.x - side / 2, at.y - side / 2, side, side) & cv::Rect(0, 0, out.cols, out.rows)));
}

// Each of `cells` found and no circle elsewhere; otherwise the case fails,
// `what` naming it, with the frame round `at` (`side` pixels) written as `file`.
void expectTheCellsAlone(const std::vector<cv::Vec3f>& circles, const std::vector<cv::Point>& cells,
                         const std::string& what, const std::string& file, const brightfield::Rendered& scene,
                         cv::Point at, int side)
{
    const auto [found, elsewhere] = tally(circles, cells);
    EXPECT_EQ(found, std::vector<bool>(cells.size(), true)) << what;
    EXPECT_EQ(elsewhere, 0) << what;
    if (elsewhere != 0 || found != std::vector<bool>(cells.size(), true)) {
        writeAround(file, scene, at, circles, side);
        ADD_FAILURE() << "drawn: " << file << " (green: true cells, red: circles found)";
    }
}

TEST(Detector, ObjectsOfCellSizeThatAreNotRoundAreNoCells)
{
    DrawnField field(260, 100);
    field.cell({30, 30}, 8, true);
    field.cell({30, 72}, 7, false);
    field.shape(star(80, 30, 8, 3, 0.25), 70);    // a three-lobed blob
    field.shape(star(80, 72, 8, 5, 0.2), 70);     // a five-lobed one
    field.shape({{110, 25}, {140, 31}, {139, 37}, {109, 31}}, 70);  // a rod
    field.shape({{115, 62}, {128, 78}, {124, 81}, {111, 65}}, 90);  // a shorter, paler one
    for (const cv::Point& speck : {cv::Point(175, 28), cv::Point(181, 33), cv::Point(174, 37), cv::Point(182, 25)})
        field.shape(star(speck.x, speck.y, 2, 1, 0), 60);  // a clump of specks
    const std::vector<cv::Vec3f> circles = detectCircles(field.grey(), engineArgs(7, 24, 5, 5));
    const auto [found, elsewhere] = tally(circles, {{30, 30}, {30, 72}});
    EXPECT_EQ(found, std::vector<bool>({true, true}));
    EXPECT_EQ(elsewhere, 0);
}

TEST(Detector, RoundDebrisIsToldFromCellsByWhatLiesInside)
{
    // Round objects all, so their outlines cannot tell them apart: a live cell
    // has a bright core; a dead cell is dark and flat but stained blue, also
    // when pressed against other cells; round blobs of debris are as dark and
    // as flat, but neutral or brownish.
    struct Object
    {
        cv::Point centre;
        int radius;
        bool live;
        cv::Scalar colour;  // red, green, blue of a dead cell or a blob
        bool cell;
    };
    const cv::Scalar blue = DrawnField::kStainedBlue;
    const std::vector<Object> objects = {
        {{20, 20}, 8, true, {}, true},
        {{50, 20}, 7, false, blue, true},
        {{75, 20}, 4, false, blue, true},
        {{100, 20}, 6, false, {20, 25, 60}, true},    // stained deeply
        {{125, 20}, 7, false, {137, 152, 175}, true},  // stained lightly
        // Three dead cells in a row, pressed together, and one against a live cell.
        {{20, 55}, 7, false, blue, true},
        {{33, 55}, 7, false, blue, true},
        {{46, 55}, 7, false, blue, true},
        {{75, 55}, 8, true, {}, true},
        {{89, 55}, 6, false, blue, true},
        {{150, 20}, 7, false, cv::Scalar::all(60), false},
        {{175, 20}, 5, false, {75, 72, 66}, false},  // brownish
        {{195, 20}, 4, false, cv::Scalar::all(90), false},
        {{125, 55}, 10, false, cv::Scalar::all(40), false},
        {{160, 55}, 6, false, {110, 106, 97}, false},
    };
    DrawnField field(210, 75);
    std::vector<cv::Point> cells, all;
    for (const Object& o : objects) {
        if (o.live)
            field.cell(o.centre, o.radius, true);
        else
            field.disc(o.centre, o.radius, o.colour);
        all.push_back(o.centre);
        if (o.cell)
            cells.push_back(o.centre);
    }
    DetectorArgs args = engineArgs(7, 24, 5, 5);
    args.rgb = field.rgb();
    const auto [found, elsewhere] = tally(detectCircles(field.grey(), args), cells);
    EXPECT_EQ(found, std::vector<bool>(cells.size(), true));
    EXPECT_EQ(elsewhere, 0);
    // The grey image alone cannot tell them: every object is taken for a cell.
    args.rgb = cv::Mat();
    EXPECT_EQ(tally(detectCircles(field.grey(), args), all).first, std::vector<bool>(all.size(), true));
}

TEST(Detector, BlobsThatTookUpStainAreToldFromDeadCellsByTheirOutline)
{
    // Debris takes up some of the stain too: blobs of three or four round
    // lobes, 10 to 13 px across and a little bluer than red, whose outline
    // dips between the lobes; dead cells alone, pressed together in clumps
    // or cut by the frame show a smooth, nearly round outline, or one that
    // neighbours or the frame hide. The outline tells them apart with the
    // colours given (a viability count) and without (a total count: its
    // unstained sample has no stain to read).
    const struct
    {
        int lobes;
        float reach;  // of the lobes' centres from the blob's
        int radius;   // of each lobe
    } blobs[] = {{3, 2, 3}, {3, 2.5f, 4}, {4, 2.5f, 3}, {4, 3, 3}, {4, 3, 4}, {4, 3.5f, 4}};
    const std::vector<std::pair<cv::Point2f, int>> cells = {
        {{25, 20}, 4},  {{50, 20}, 6},  {{80, 20}, 8},                 // alone
        {{115, 20}, 6}, {{124.9f, 20}, 5},                             // a pair pressed together
        {{155, 20}, 7}, {{166.7f, 22}, 6}, {{159, 32}, 6},             // three
        {{200, 50}, 5}, {{209.5f, 52}, 5}, {{203, 59.5f}, 5},           // three small ones
        {{3, 50}, 7},   {{230, 3}, 7},                                 // cut by the frame
    };
    DrawnField field(240, 110);
    for (const auto& [at, r] : cells)
        field.cell(at, r, false);
    for (size_t i = 0; i < std::size(blobs); ++i)
        for (int k = 0; k < blobs[i].lobes; ++k) {
            const double turn = 0.3 + k * 2 * CV_PI / blobs[i].lobes;
            const cv::Point2f lobe(blobs[i].reach * static_cast<float>(std::cos(turn)),
                                   blobs[i].reach * static_cast<float>(std::sin(turn)));
            field.disc(cv::Point2f(30.0f + 35 * i, 90) + lobe, blobs[i].radius, {58, 60, 76});
        }
    std::vector<cv::Point> centres;
    for (const auto& cell : cells)
        centres.push_back(cell.first);
    DetectorArgs args = engineArgs(7, 24, 5, 5);
    for (bool colours : {true, false}) {
        args.rgb = colours ? field.rgb() : cv::Mat();
        const auto [found, elsewhere] = tally(detectCircles(field.grey(), args), centres);
        EXPECT_EQ(found, std::vector<bool>(cells.size(), true)) << "colours " << colours;
        EXPECT_EQ(elsewhere, 0) << "colours " << colours;
    }
}

TEST(Detector, DarkFlatInsidesOnTheBoundsOfTheDebrisTest)
{
    // Lone round discs, so that only their insides tell: debris where the
    // inside is dark, flat and shows no stain, a cell otherwise. Each pair
    // lies either side of one bound, about half way to where a moved bound
    // would turn one of them: an inside passing 0.55 and 0.66 of the light
    // round it (dark below 0.6); a dark inside with a core brighter by about
    // 0.07 and 0.13 of that light (flat below 0.1); a dark inside passing
    // about 0.005 and 0.032 of the light more in blue than in red (stained
    // from 0.02).
    const struct
    {
        const char* name;
        cv::Scalar body;  // red, green, blue
        int coreRise;     // grey levels of a bright core of radius 3; 0 for none
        bool cell;
    } objects[] = {
        {"neutral, 0.55 of the light", cv::Scalar::all(0.55 * 190), 0, false},
        {"neutral, 0.66 of the light", cv::Scalar::all(0.66 * 190), 0, true},
        {"dark, a core 0.07 brighter", cv::Scalar::all(70), 14, false},
        {"dark, a core 0.13 brighter", cv::Scalar::all(70), 26, true},
        {"dark, 0.005 more blue", {70, 72, 71}, 0, false},
        {"dark, 0.032 more blue", {70, 72, 76}, 0, true},
    };
    DrawnField field(30 * static_cast<int>(std::size(objects)) + 10, 40);
    for (size_t i = 0; i < std::size(objects); ++i) {
        const cv::Point2f at(20.0f + 30 * i, 20);
        field.disc(at, 8, objects[i].body);
        if (objects[i].coreRise > 0)
            field.disc(at, 3, objects[i].body + cv::Scalar::all(objects[i].coreRise));
    }
    DetectorArgs args = engineArgs(7, 24, 5, 5);
    args.rgb = field.rgb();
    const std::vector<cv::Vec3f> circles = detectCircles(field.grey(), args);
    for (size_t i = 0; i < std::size(objects); ++i) {
        const bool found = std::any_of(circles.begin(), circles.end(), [&](const cv::Vec3f& c) {
            return std::hypot(c[0] - (20.0f + 30 * i), c[1] - 20) < 2;
        });
        EXPECT_EQ(found, objects[i].cell) << objects[i].name;
    }
}

TEST(Detector, DeadCellsAloneWithTheRoughestOutlinesOfATuningSceneAreCells)
{
    // Two lone dead cells of a tuning scene of the mostly dead condition:
    // one whose own rim shows 14 of its 16 sectors, one with 0.79 of its rim
    // pixels pointing at its centre closely. Both are cells: a lone dark
    // body asked for one sector more, or 0.8 of its rim, would lose them.
    const size_t mostlyDead = 11;
    const brightfield::Rendered scene = heldout::renderScene(
        heldout::conditions()[mostlyDead], heldout::seedOf(heldout::Seeds::Tuning, mostlyDead, 1));
    const DetectorArgs grey = engineArgs(7, 24, 5, 5);
    for (const cv::Point cell : {cv::Point(1045, 1798), cv::Point(149, 1935)}) {
        const cv::Rect crop = cv::Rect(cell.x - 40, cell.y - 40, 80, 80) & cv::Rect(0, 0, scene.rgb.cols, scene.rgb.rows);
        const std::vector<cv::Point> cells = cellsInCrop(scene.cells, crop);
        DetectorArgs args = grey;
        args.rgb = scene.rgb(crop).clone();
        const auto [found, elsewhere] = tally(detectCircles(green(args.rgb), args), cells);
        const auto it = std::find(cells.begin(), cells.end(), cell - crop.tl());
        ASSERT_NE(it, cells.end()) << cell;
        EXPECT_TRUE(found[static_cast<size_t>(it - cells.begin())]) << "cell at " << cell;
        EXPECT_EQ(elsewhere, 0) << "near " << cell;
    }
}

TEST(Detector, ACircleRoundAClusterThatReadsAsDebrisGivesWayToItsCells)
{
    // Three live cells and a dead one in a cluster of a generated slide: the
    // first circle fitted round them reads as a dark body with no stain (with
    // the colours given) or whose outline is no smooth ring (without), and
    // the cells are found by the circles tried next, two pixels smaller.
    slide::SlideParams p;
    p.seed = 23;
    p.cellCount = 1500;
    p.liveFraction = 0.5;
    p.clusterFraction = 0.5;
    const slide::Slide s = slide::generateSlide(p);
    const cv::Point2f cluster(531, 1058);
    std::vector<cv::Point> cells;
    for (const slide::SlideCell& c : s.truth)
        if (std::hypot(c.x - cluster.x, c.y - cluster.y) < 12)
            cells.emplace_back(cvRound(c.x), cvRound(c.y));
    ASSERT_EQ(cells.size(), 4u);
    DetectorArgs args = engineArgs(7, 24, 5, 5);
    for (bool colours : {true, false}) {
        args.rgb = colours ? s.rgb : cv::Mat();
        const std::vector<cv::Vec3f> circles = detectCircles(green(s.rgb), args);
        EXPECT_EQ(tally(circles, cells).first, std::vector<bool>(cells.size(), true)) << "colours " << colours;
    }
}

TEST(Detector, ObjectsOfTuningScenesOnTheBoundsOfTheRingStepAndTheInsideRead)
{
    // Objects of tuning scenes, on their whole frames. Where the best ring
    // round a candidate gives no cell (noise broke its fit, it runs through a
    // clump's rims, or reads as debris), the best ring at least two pixels
    // smaller is tried next. Three pixels pass over the own ring of lone
    // cells in strong noise. A ring one pixel smaller still holds much of the
    // first one's rim, so that far more rings are tried: their fits lose
    // cells of tight clumps and make circles on blobs of debris. The inside
    // is read within 0.6 of the radius: read to 0.7, a small dark blob of
    // debris and a circle across cells of a tight clump pass for cells.
    const struct
    {
        const char* what;
        size_t condition;
        int scene;
        cv::Point at;
        bool cell;
    } cases[] = {
        {"lone live cell, noise x3 (ring step 3 px)", 16, 0, {543, 1244}, true},
        {"lone live cell, noise x3 (ring step 3 px)", 16, 2, {1507, 1032}, true},
        {"cell of a tight clump (ring step 1 px)", 13, 3, {993, 431}, true},
        {"its neighbour in the clump (ring step 1 px)", 13, 3, {988, 423}, true},
        {"blob a little stained, heavy debris (ring step 1 px)", 20, 9, {2032, 1426}, false},
        {"blob a little stained, mostly dead (ring step 1 px)", 21, 0, {276, 770}, false},
        {"small dark blob, heavy debris (inside read to 0.7)", 20, 2, {118, 232}, false},
        {"across cells of a tight clump (inside read to 0.7)", 14, 2, {1555, 1802}, false},
    };
    for (const auto& c : cases) {
        const heldout::Condition& condition = heldout::conditions()[c.condition];
        const brightfield::Rendered scene =
            heldout::renderScene(condition, heldout::seedOf(heldout::Seeds::Tuning, c.condition, c.scene));
        const evaluation::Protocol& p = condition.protocol;
        DetectorArgs args = engineArgs(p.minSearchSize, p.maxSearchSize, p.detectionLevel, p.noiseLevel);
        args.rgb = scene.rgb;
        const std::vector<cv::Vec3f> circles = detectCircles(green(scene.rgb), args);
        const bool found = std::any_of(circles.begin(), circles.end(), [&](const cv::Vec3f& k) {
            return std::hypot(k[0] - c.at.x, k[1] - c.at.y) < 4;
        });
        EXPECT_EQ(found, c.cell) << c.what << " at " << c.at;
        if (found != c.cell) {
            const std::string file = "tuning_object_" + std::to_string(c.condition) + "_" + std::to_string(c.at.x) + ".png";
            writeAround(file, scene, c.at, circles);
            ADD_FAILURE() << "drawn: " << file << " (green: true cells, red: circles found)";
        }
    }
}

TEST(Detector, TwoLobesOfOneBlobAreOneObjectAndOverlappingCellsTwo)
{
    // Blobs of two dark discs overlapping at 0.55 to 0.65 of their radii's sum
    // (each lobe round enough to pass for a small cell, were the other a
    // neighbour hiding its rim), and pairs of live cells overlapping at 0.6
    // of it.
    struct Blob
    {
        cv::Point a;
        int ra;
        cv::Point b;
        int rb;
    };
    const std::vector<Blob> blobs = {{{20, 20}, 4, {24, 22}, 4}, {{20, 42}, 4, {23, 46}, 4},
                                     {{50, 20}, 5, {52, 25}, 5}, {{50, 45}, 5, {56, 45}, 5},
                                     {{175, 15}, 4, {180, 18}, 5}, {{175, 45}, 5, {170, 47}, 5},
                                     {{205, 15}, 5, {204, 21}, 5}, {{205, 47}, 5, {200, 44}, 4}};
    DrawnField field(230, 60);
    for (const Blob& blob : blobs) {
        field.cell(blob.a, blob.ra, false);
        field.cell(blob.b, blob.rb, false);
    }
    const std::vector<cv::Point> cells = {{80, 30}, {88, 33}, {140, 30}, {147, 36}};
    field.cell(cells[0], 8, true);
    field.cell(cells[1], 6, true);
    field.cell(cells[2], 7, true);
    field.cell(cells[3], 7, true);
    const std::vector<cv::Vec3f> circles = detectCircles(field.grey(), engineArgs(7, 24, 5, 5));
    for (const Blob& blob : blobs) {
        const cv::Point2f middle = (cv::Point2f(blob.a) + cv::Point2f(blob.b)) / 2;
        EXPECT_LE(std::count_if(circles.begin(), circles.end(),
                                [&](const cv::Vec3f& c) { return std::hypot(c[0] - middle.x, c[1] - middle.y) < 8; }),
                  1)
            << "blob at " << middle;
    }
    EXPECT_EQ(tally(circles, cells).first, std::vector<bool>(cells.size(), true));
}

TEST(Detector, BlobsOfRoundLobesAreNoCellsWhateverPathAdmitsACircle)
{
    // Blobs of two or three round lobes merged into one flat body, with no
    // core and no darker rim, pale or dark, tinted each its own way. A circle
    // fits the whole body or one lobe, whose outline is no smooth ring: a
    // pale body is no dark one, a smaller circle lands on a lobe, and two
    // lobes each hide part of the other. Beside each blob, two dead cells
    // and two live ones pressed together: each hides part of its neighbour,
    // and all four are cells. Counted with the colours (viability) and
    // without (total).
    struct Lobe
    {
        float dx, dy;
        int r;
    };
    const struct
    {
        const char* what;
        std::vector<Lobe> lobes;
        cv::Scalar light;  // red, green, blue: shares of the light passed
    } blobs[] = {
        {"pale, three lobes, bluer", {{3.7f, 1.2f, 4}, {-0.2f, 0.8f, 4}, {-3.5f, -2.0f, 4}}, {0.62, 0.58, 0.69}},
        {"pale, three lobes, greener", {{-1.6f, 0.8f, 3}, {0.3f, -2.1f, 3}, {1.3f, 1.4f, 4}}, {0.70, 0.76, 0.71}},
        {"pale, three lobes, redder", {{-1.9f, -2.1f, 4}, {1.7f, -1.0f, 4}, {0.2f, 3.1f, 5}}, {0.84, 0.78, 0.73}},
        {"dark, three lobes, bluer", {{3.7f, 1.2f, 4}, {-0.2f, 0.8f, 4}, {-3.5f, -2.0f, 4}}, {0.28, 0.26, 0.31}},
        {"dark, three lobes, greener", {{0.9f, -3.4f, 4}, {-0.5f, -0.7f, 4}, {-0.4f, 4.1f, 4}}, {0.31, 0.35, 0.35}},
        {"dark, three lobes, neutral", {{-0.8f, 1.2f, 5}, {1.3f, -3.7f, 4}, {-0.4f, 2.5f, 5}}, {0.25, 0.24, 0.27}},
        {"dark, two lobes, bluer", {{-3.1f, -1.7f, 5}, {3.1f, 1.7f, 5}}, {0.35, 0.35, 0.38}},
        {"dark, two lobes, greener", {{2.6f, 1.2f, 5}, {-2.6f, -1.2f, 4}}, {0.24, 0.27, 0.26}},
        {"pale, two lobes, bluer", {{-2.8f, 1.0f, 5}, {2.8f, -1.0f, 4}}, {0.74, 0.70, 0.80}},
        {"pale, two lobes, greener", {{2.3f, -2.3f, 4}, {-2.3f, 2.3f, 5}}, {0.66, 0.77, 0.74}},
    };
    const cv::Point2f blob(30, 30);
    const std::vector<std::pair<cv::Point2f, int>> dead = {{{85, 30}, 6}, {{96, 30}, 6}};
    const std::vector<std::pair<cv::Point2f, int>> live = {{{120, 30}, 7}, {{132.5f, 31}, 6}};
    std::vector<cv::Point> cells;
    std::vector<brightfield::TrueCell> truth;
    for (const auto& [at, r] : dead)
        cells.push_back(at);
    for (const auto& [at, r] : live)
        cells.push_back(at);
    for (const cv::Point& c : cells)
        truth.push_back({static_cast<float>(c.x), static_cast<float>(c.y), 12, 12, 0, true, false, 0});
    const DetectorArgs grey = engineArgs(7, 24, 5, 5);
    for (size_t i = 0; i < std::size(blobs); ++i) {
        DrawnField field(150, 60);
        for (const Lobe& l : blobs[i].lobes)
            field.disc(blob + cv::Point2f(l.dx, l.dy), l.r, blobs[i].light * 190);
        for (const auto& [at, r] : dead)
            field.cell(at, r, false);
        for (const auto& [at, r] : live)
            field.cell(at, r, true);
        for (bool colours : {true, false}) {
            DetectorArgs args = grey;
            args.rgb = colours ? field.rgb() : cv::Mat();
            const std::vector<cv::Vec3f> circles = detectCircles(field.grey(), args);
            expectTheCellsAlone(circles, cells, std::string(blobs[i].what) + (colours ? ", colours" : ", grey"),
                                "lobed_blob_" + std::to_string(i) + (colours ? "_colours" : "_grey") + ".png",
                                {field.rgb(), truth}, cv::Point(75, 30), 150);
        }
    }
}

TEST(Detector, DeadCellsLyingOverEachOtherAreCellsWhereLobesOfOneBlobAreNot)
{
    // Dead cells of a clump pressed deeper than cells side by side lie
    // (centres 0.6 to 0.75 of their radii's sum apart), dark and neutral as
    // unstained ones or stained blue: each outline is rough where the other
    // overlaps it, and each neighbour overlaps too deeply to be taken for a
    // cell pressed against it. Light crossing both is dimmed by each in turn,
    // so their shared lens is darker than either, where the lobes of one blob
    // pass it as the rest. Counted without the colours (total counting), and
    // the stained ones with them too (a dark neutral body read in colour is
    // debris).
    const cv::Scalar neutral(0.16, 0.16, 0.16), blue = DrawnField::kStainedBlue / 190;
    const struct
    {
        const char* what;
        std::vector<std::pair<cv::Point2f, int>> cells;
        cv::Scalar passes;
    } clumps[] = {
        {"two, neutral, 0.7 apart", {{{30, 30}, 5}, {{37, 30.5f}, 5}}, neutral},
        {"two, neutral, 0.75 apart, unequal", {{{30, 30}, 7}, {{38.2f, 32.2f}, 4}}, neutral},
        {"two, blue, 0.7 apart", {{{30, 30}, 5}, {{35, 35}, 5}}, blue},
        {"three round a hollow, blue", {{{30, 30}, 5}, {{37, 30}, 5}, {{33.5f, 36}, 5}}, blue},
    };
    const DetectorArgs grey = engineArgs(7, 24, 5, 5);
    for (size_t i = 0; i < std::size(clumps); ++i) {
        DrawnField field(60, 60);
        std::vector<cv::Point> cells;
        std::vector<brightfield::TrueCell> truth;
        for (const auto& [at, r] : clumps[i].cells) {
            field.over(at, r, clumps[i].passes);
            cells.push_back(at);
            truth.push_back({at.x, at.y, 2.0f * r, 2.0f * r, 0, false, false, 0});
        }
        const std::vector<bool> ways = clumps[i].passes == blue ? std::vector<bool>{false, true} : std::vector<bool>{false};
        for (bool colours : ways) {
            DetectorArgs args = grey;
            args.rgb = colours ? field.rgb() : cv::Mat();
            const std::vector<cv::Vec3f> circles = detectCircles(field.grey(), args);
            expectTheCellsAlone(circles, cells, std::string(clumps[i].what) + (colours ? ", colours" : ", grey"),
                                "stacked_dead_" + std::to_string(i) + (colours ? "_colours" : "_grey") + ".png",
                                {field.rgb(), truth}, cv::Point(30, 30), 60);
        }
    }
}

TEST(Detector, CirclesOverlappingOnOneOutlineAreOneObjectAndOverlappingCellsTwo)
{
    // Pairs of discs overlapping at 0.45 to 0.65 of their radii's sum, each
    // alone: a dark body of two discs, whose two arcs lie mostly on one circle
    // (a blob seen twice), and two live cells, whose rims do not. A circle
    // found beside a kept one is that object again only where nearly all of
    // both rims lie on one circle: share a little less and the cells are
    // joined, a little more and the blob is two. Seen as one object, the blob
    // is a dark body alone whose outline dips where its discs meet: debris,
    // so none is kept; seen as two, each hides part of the other and both
    // stay.
    struct Pair
    {
        int ra, rb;
        double overlap;  // centres' distance, share of the radii's sum
        double turn;     // direction from the first to the second, radians
        bool cells;
    };
    const std::vector<Pair> pairs = {
        {6, 4, 0.6, 0, false},    {7, 5, 0.5, 0.5, false}, {8, 4, 0.6, 0.5, false}, {4, 4, 0.65, 0.5, true},
        {4, 4, 0.65, 1, true},    {5, 4, 0.65, 0, true},   {6, 5, 0.55, 0, true},   {6, 6, 0.45, 0.5, true},
    };
    constexpr int kTile = 60;
    DrawnField field(kTile * static_cast<int>(pairs.size()), kTile);
    std::vector<cv::Point2f> middles;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const Pair& p = pairs[i];
        const cv::Point2f a(kTile * static_cast<float>(i) + 30, 30);
        const double d = p.overlap * (p.ra + p.rb);
        const cv::Point2f b =
            a + cv::Point2f(static_cast<float>(d * std::cos(p.turn)), static_cast<float>(d * std::sin(p.turn)));
        if (p.cells) {
            field.cell(a, p.ra, true);
            field.cell(b, p.rb, true);
        } else {
            field.disc(a, p.ra, cv::Scalar::all(60));
            field.disc(b, p.rb, cv::Scalar::all(60));
        }
        middles.push_back((a + b) / 2);
    }
    const std::vector<cv::Vec3f> circles = detectCircles(field.grey(), engineArgs(7, 24, 5, 5));
    for (size_t i = 0; i < pairs.size(); ++i) {
        const auto near = std::count_if(circles.begin(), circles.end(), [&](const cv::Vec3f& c) {
            return std::hypot(c[0] - middles[i].x, c[1] - middles[i].y) < 10;
        });
        EXPECT_EQ(near, pairs[i].cells ? 2 : 0) << (pairs[i].cells ? "cells" : "blob") << " at " << middles[i];
    }
}

TEST(Detector, CellsHiddenByTouchingNeighboursOrTheFrameBorderAreFound)
{
    // A cross of five touching cells: the middle one shows little of its own
    // outline. Three cells cut by the frame's edges.
    DrawnField field(160, 110);
    const std::vector<cv::Point> cells = {{60, 55}, {45, 55}, {75, 55}, {60, 40}, {60, 70},
                                          {3, 20},  {130, 2}, {157, 100}};
    for (const cv::Point& c : cells)
        field.cell(c, 8, true);
    const std::vector<cv::Vec3f> circles = detectCircles(field.grey(), engineArgs(7, 24, 5, 5));
    const auto [found, elsewhere] = tally(circles, cells);
    EXPECT_EQ(found, std::vector<bool>(cells.size(), true));
    EXPECT_EQ(elsewhere, 0);
}

// A generated slide with half its cells in clusters (a tuning seed), made once.
const slide::Slide& clumpySlide()
{
    static const slide::Slide s = [] {
        slide::SlideParams p;
        p.seed = 101;
        p.cellCount = 1500;
        p.liveFraction = 0.5;
        p.clusterFraction = 0.5;
        return slide::generateSlide(p);
    }();
    return s;
}

TEST(Detector, CellsOfAClumpThatHideEachOtherAreFoundInAnyOrder)
{
    // Four cells of a generated slide overlap so that none shows enough of its
    // own outline to be kept before another is. Mirrored, they are examined
    // in other orders.
    const slide::Slide& s = clumpySlide();
    const cv::Rect crop(552, 547, 80, 80);
    const DetectorArgs args = engineArgs(7, 24, 5, 5);
    for (int flip : {2, 0, 1, -1}) {  // none, about the x axis, the y axis, both
        cv::Mat grey = green(s.rgb)(crop).clone();
        if (flip != 2)
            cv::flip(grey, grey, flip);
        std::vector<cv::Point> cells;
        for (const slide::SlideCell& c : s.truth) {
            cv::Point at(cvRound(c.x) - crop.x, cvRound(c.y) - crop.y);
            if (!crop.contains({cvRound(c.x), cvRound(c.y)}))
                continue;
            if (flip != 0 && flip != 2)
                at.x = crop.width - 1 - at.x;
            if (flip <= 0)
                at.y = crop.height - 1 - at.y;
            cells.push_back(at);
        }
        ASSERT_EQ(cells.size(), 5u);  // the clump and a cell beside it
        const auto [found, elsewhere] = tally(detectCircles(grey, args), cells);
        EXPECT_EQ(found, std::vector<bool>(cells.size(), true)) << "flip " << flip;
        EXPECT_EQ(elsewhere, 0) << "flip " << flip;
    }
}

TEST(Detector, CellsInTheMiddleOfTightClumpsAreFound)
{
    // Cells of a generated slide whose outline shows only between neighbours
    // overlapping them; the accumulator gives them no peak of their own beside
    // the neighbours' votes, or too little of their outline shows.
    const slide::Slide& s = clumpySlide();
    const DetectorArgs args = engineArgs(7, 24, 5, 5);
    // Two cells in the middle of clumps, and one of a pair overlapping each other.
    for (const cv::Point middle : {cv::Point(752, 696), cv::Point(186, 1902), cv::Point(570, 451)}) {
        const cv::Rect crop = cv::Rect(middle.x - 40, middle.y - 40, 80, 80) & cv::Rect(0, 0, s.rgb.cols, s.rgb.rows);
        const std::vector<cv::Point> cells = cellsInCrop(s.truth, crop);
        const std::vector<cv::Vec3f> circles = detectCircles(green(s.rgb)(crop).clone(), args);
        const auto [found, elsewhere] = tally(circles, cells);
        const auto it = std::min_element(cells.begin(), cells.end(), [&](const cv::Point& a, const cv::Point& b) {
            return cv::norm(a - (middle - crop.tl())) < cv::norm(b - (middle - crop.tl()));
        });
        EXPECT_TRUE(found[static_cast<size_t>(it - cells.begin())]) << "cell at " << middle;
        EXPECT_EQ(elsewhere, 0) << "clump at " << middle;
    }
}

TEST(Detector, RingsBrokenByNoiseAreFoundAndNoiseMakesNoCircles)
{
    // Strong noise leaves Canny edges all over the frame: many point at some
    // centre by chance, and the cells' rims break up. The cells are found and
    // no circle comes from the noise alone; a lobed blob is still refused at
    // a noise level that already covers the frame with circles of chance.
    const std::vector<cv::Point> cells = {{50, 50}, {160, 60}, {260, 50}, {60, 180}, {260, 190}};
    const struct
    {
        double noise;
        bool blob;
    } cases[] = {{0, true}, {14, true}, {20, false}, {32, false}};
    for (const auto& c : cases) {
        DrawnField field(320, 240);
        for (size_t i = 0; i < cells.size(); ++i)
            field.cell(cells[i], 7 + static_cast<int>(i % 3), i % 2 == 0);
        if (c.blob)
            field.shape(star(160, 170, 9, 3, 0.25), 70);  // three lobes
        const std::vector<cv::Vec3f> circles = detectCircles(field.grey(c.noise), engineArgs(7, 24, 5, 5));
        const auto [found, elsewhere] = tally(circles, cells);
        EXPECT_EQ(found, std::vector<bool>(cells.size(), true)) << "noise " << c.noise;
        EXPECT_EQ(elsewhere, 0) << "noise " << c.noise << ", blob " << c.blob;
    }
}

TEST(Detector, ResultIsTheSameInOrderWithAnyNumberOfThreadsAndWithGivenEdgeMaps)
{
    slide::SlideParams p;
    p.seed = 3;
    p.cellCount = 1500;
    p.clusterFraction = 0.2;
    const cv::Mat grey = green(slide::generateSlide(p).rgb);
    const DetectorArgs args = engineArgs(7, 24, 5, 5);

    const std::vector<cv::Vec3f> first = detectCircles(grey, args);
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    const std::vector<cv::Vec3f> single = detectCircles(grey, args);
    cv::setNumThreads(threads);
    EXPECT_EQ(first, single);
    EXPECT_EQ(first, detectCircles(grey, args));
    // The same with the edge maps made beforehand, as the engine hands them over.
    DetectorArgs withMaps = args;
    cv::Sobel(grey, withMaps.dx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
    cv::Sobel(grey, withMaps.dy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
    cv::Canny(withMaps.dx, withMaps.dy, withMaps.edges, args.param1 / 2, args.param1, false);
    EXPECT_EQ(first, detectCircles(grey, withMaps));
    // Row by row, then left to right.
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end(), [](const cv::Vec3f& a, const cv::Vec3f& b) {
        return cvRound(a[1]) != cvRound(b[1]) ? cvRound(a[1]) < cvRound(b[1]) : a[0] < b[0];
    }));
}

}  // namespace
