// The slide generator and the truth matching that every accuracy figure rests on.
#include "Slide.h"
#include "SlideMatch.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

slide::SlideParams smallSlide(std::uint64_t seed)
{
    slide::SlideParams p;
    p.width = 640;
    p.height = 480;
    p.seed = seed;
    p.cellCount = 60;
    p.clusterFraction = 0.3;
    p.debrisCount = 10;
    return p;
}

TEST(Slide, SameSeedSamePixelsOtherSeedOtherSlide)
{
    const slide::Slide a = slide::generateSlide(smallSlide(4));
    const slide::Slide b = slide::generateSlide(smallSlide(4));
    const slide::Slide c = slide::generateSlide(smallSlide(5));
    ASSERT_EQ(a.rgb.size(), cv::Size(640, 480));
    ASSERT_EQ(a.rgb.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(a.rgb, b.rgb, cv::NORM_INF), 0);
    EXPECT_GT(cv::norm(a.rgb, c.rgb, cv::NORM_INF), 0);
    ASSERT_EQ(a.truth.size(), b.truth.size());
    for (size_t i = 0; i < a.truth.size(); ++i)
        EXPECT_EQ(a.truth[i].x, b.truth[i].x);
}

TEST(Slide, TruthFollowsTheParameters)
{
    const slide::SlideParams p = smallSlide(6);
    const slide::Slide s = slide::generateSlide(p);
    ASSERT_EQ(static_cast<int>(s.truth.size()), p.cellCount);
    int clustered = 0;
    for (size_t i = 0; i < s.truth.size(); ++i) {
        const slide::SlideCell& c = s.truth[i];
        EXPECT_GE(c.diameter, p.minDiameter);
        EXPECT_LE(c.diameter, p.maxDiameter);
        EXPECT_LE(c.minorDiameter, c.diameter);
        EXPECT_GE(c.minorDiameter, c.diameter * (1 - p.ellipticity) - 1e-4);
        EXPECT_GE(c.x - c.diameter / 2, 0);
        EXPECT_LE(c.x + c.diameter / 2, p.width - 1);
        clustered += c.cluster > 0 ? 1 : 0;
        // Separate objects keep the gap; members of one cluster touch a fellow.
        bool touchesFellow = false;
        for (size_t j = 0; j < s.truth.size(); ++j) {
            const slide::SlideCell& o = s.truth[j];
            const double d = std::hypot(c.x - o.x, c.y - o.y), radii = (c.diameter + o.diameter) / 2;
            if (i == j)
                continue;
            if (c.cluster > 0 && c.cluster == o.cluster)
                touchesFellow = touchesFellow || d < radii;
            else
                EXPECT_GE(d, radii + p.minGap - 1e-3) << i << " " << j;
        }
        EXPECT_EQ(touchesFellow, c.cluster > 0) << i;
    }
    EXPECT_GE(clustered, p.cellCount * p.clusterFraction - 1);
}

TEST(Slide, ClustersStayWithinTheLargestSize)
{
    for (int largest : {1, 2, 4}) {
        slide::SlideParams p = smallSlide(10);
        p.clusterFraction = 0.6;
        p.maxClusterSize = largest;
        std::map<int, int> members;
        for (const slide::SlideCell& c : slide::generateSlide(p).truth)
            if (c.cluster > 0)
                ++members[c.cluster];
        EXPECT_EQ(members.empty(), largest < 2) << largest;
        for (const auto& [cluster, size] : members)
            EXPECT_LE(size, largest) << "cluster " << cluster;
    }
}

TEST(Slide, CellsLookLikeBrightFieldCells)
{
    // Green channel (the engine's grey image): a live cell has a dark rim and
    // a core brighter than the background; a dead one is dark to the centre
    // and, stained, passes more blue than green; unstained, it is neutral on
    // a neutral field.
    for (const bool unstained : {false, true}) {
        SCOPED_TRACE(unstained ? "unstained" : "stained");
        slide::SlideParams p = smallSlide(7);
        p.noise = 0;
        p.gradient = 0;
        p.minDiameter = p.maxDiameter = 20;
        p.clusterFraction = 0;
        p.unstained = unstained;
        const slide::Slide s = slide::generateSlide(p);
        const cv::Vec3b field = s.rgb.at<cv::Vec3b>(0, 0);
        const double background = field[1];
        EXPECT_EQ(field[0] == field[2], unstained);
        int dead = 0;
        for (const slide::SlideCell& c : s.truth) {
            const cv::Vec3b centre = s.rgb.at<cv::Vec3b>(cvRound(c.y), cvRound(c.x));
            const cv::Vec3b rim = s.rgb.at<cv::Vec3b>(cvRound(c.y), cvRound(c.x + c.minorDiameter / 2 - 1.5f));
            if (c.live) {
                EXPECT_GT(centre[1], background);
                EXPECT_LT(rim[1], background / 2);
                continue;
            }
            ++dead;
            EXPECT_LT(centre[1], 35);
            if (unstained)
                EXPECT_LE(std::max(std::abs(centre[2] - centre[1]), std::abs(centre[0] - centre[1])), 1);
            else
                EXPECT_GT(centre[2], centre[1] + 20);
        }
        EXPECT_GT(dead, 0);
    }
}

// One debris blob as the camera shows it: its extent, how much of the
// smallest circle round it it fills (a round blob nearly all), its inside's
// transmission per channel (red, green, blue), and how much darker in green
// its darkest pixel is than the body's typical inside (where lobes overlap,
// if they darkened each other).
struct BlobLook
{
    int across = 0;
    double fill = 0;
    cv::Vec3d transmission;
    double darkestBelowBody = 0;
};

// The blobs of a noiseless, even slide with nothing else on it.
std::vector<BlobLook> blobsOf(const slide::SlideParams& p)
{
    const slide::Slide s = slide::generateSlide(p);
    const cv::Vec3d field = cv::Vec3d(s.rgb.at<cv::Vec3b>(0, 0));
    cv::Mat ratio;
    s.rgb.convertTo(ratio, CV_32FC3);
    ratio = ratio.mul(cv::Scalar(1 / field[0], 1 / field[1], 1 / field[2]));
    cv::Mat mean;
    cv::transform(ratio, mean, cv::Matx13f(1.f / 3, 1.f / 3, 1.f / 3));
    const cv::Mat mask = mean < 0.97;
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids);
    std::vector<BlobLook> blobs;
    for (int i = 1; i < n; ++i) {
        BlobLook b;
        b.across = std::max(stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        std::vector<cv::Point> pixels;
        cv::findNonZero(labels == i, pixels);
        cv::Point2f centre;
        float radius = 0;
        cv::minEnclosingCircle(pixels, centre, radius);
        b.fill = pixels.size() / (CV_PI * (radius + 0.5) * (radius + 0.5));
        cv::Mat inside;
        cv::erode(labels == i, inside, cv::Mat(), cv::Point(-1, -1), 2);
        const cv::Scalar t = cv::mean(ratio, inside);
        b.transmission = cv::Vec3d(t[0], t[1], t[2]);
        // The body is the green level most of the inside's pixels have.
        std::map<int, int> levels;
        for (int y = 0; y < labels.rows; ++y)
            for (int x = 0; x < labels.cols; ++x)
                if (inside.at<uchar>(y, x) != 0)
                    ++levels[s.rgb.at<cv::Vec3b>(y, x)[1]];
        const auto body = std::max_element(levels.begin(), levels.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        b.darkestBelowBody = (body->first - levels.begin()->first) / field[1];
        blobs.push_back(b);
    }
    return blobs;
}

slide::SlideParams blobsOnly(int blobs, int stained)
{
    slide::SlideParams p = smallSlide(11);
    p.cellCount = 0;
    p.debrisCount = 0;
    p.debrisBlobCount = blobs;
    p.stainedDebrisCount = stained;
    p.noise = 0;
    p.gradient = 0;
    return p;
}

TEST(Slide, DebrisBlobsAreFlatLobedAndTintedEveryWay)
{
    const std::vector<BlobLook> blobs = blobsOf(blobsOnly(60, 0));
    ASSERT_EQ(blobs.size(), 60u);
    int across[2] = {100, 0};
    double green[2] = {1, 0};
    int towards[3] = {};  // blobs whose strongest channel is red, green, blue
    int lumpy = 0;
    for (const BlobLook& b : blobs) {
        // Lobes, not one disc: a disc of these sizes fills 0.77 to 0.92.
        EXPECT_LT(b.fill, 0.82);
        lumpy += b.fill < 0.75 ? 1 : 0;
        EXPECT_GE(b.across, 7);
        EXPECT_LE(b.across, 21);
        // Flat: overlapping lobes are no darker than one lobe.
        EXPECT_LT(b.darkestBelowBody, 0.08);
        across[0] = std::min(across[0], b.across), across[1] = std::max(across[1], b.across);
        green[0] = std::min(green[0], b.transmission[1]), green[1] = std::max(green[1], b.transmission[1]);
        int strongest = 0;
        for (int k = 1; k < 3; ++k)
            strongest = b.transmission[k] > b.transmission[strongest] ? k : strongest;
        ++towards[strongest];
    }
    EXPECT_LT(across[0], 12);
    EXPECT_GT(across[1], 15);
    EXPECT_LT(green[0], 0.45) << "dark blobs";
    EXPECT_GT(green[1], 0.7) << "pale blobs";
    EXPECT_GT(lumpy, 40);
    for (int k = 0; k < 3; ++k)
        EXPECT_GE(towards[k], 6) << "channel " << k;
}

TEST(Slide, StainedDebrisPassesMostlyBlue)
{
    const std::vector<BlobLook> blobs = blobsOf(blobsOnly(0, 30));
    ASSERT_EQ(blobs.size(), 30u);
    for (const BlobLook& b : blobs) {
        EXPECT_GT(b.transmission[2], b.transmission[0] + 0.02);
        EXPECT_GT(b.transmission[2], b.transmission[1] + 0.05);
        EXPECT_LT(b.darkestBelowBody, 0.08);
    }
}

// Blobs are added last: the cells, their looks and the specks stay where a
// slide without blobs has them, so figures on either slide compare.
TEST(Slide, BlobsLeaveTheRestOfTheSlideAsItWas)
{
    slide::SlideParams p = smallSlide(12);
    const slide::Slide plain = slide::generateSlide(p);
    p.debrisBlobCount = 15;
    p.stainedDebrisCount = 5;
    const slide::Slide withBlobs = slide::generateSlide(p);
    ASSERT_EQ(plain.truth.size(), withBlobs.truth.size());
    for (size_t i = 0; i < plain.truth.size(); ++i) {
        EXPECT_EQ(plain.truth[i].x, withBlobs.truth[i].x);
        EXPECT_EQ(plain.truth[i].diameter, withBlobs.truth[i].diameter);
    }
    cv::Mat changed;
    cv::cvtColor(plain.rgb != withBlobs.rgb, changed, cv::COLOR_RGB2GRAY);
    const int pixels = cv::countNonZero(changed);
    EXPECT_GT(pixels, 20 * 40) << "every blob drawn";
    EXPECT_LT(pixels, 20 * 20 * 20) << "nothing else";
}

TEST(SlideMatch, PairsNearestDetectionsAndCountsTheRest)
{
    std::vector<slide::SlideCell> truth(3);
    truth[0].x = 10, truth[0].y = 10, truth[0].diameter = 10;
    truth[1].x = 40, truth[1].y = 10, truth[1].diameter = 10;
    truth[2].x = 80, truth[2].y = 10, truth[2].diameter = 10;
    const std::vector<slide::Detection> found = {
        {11, 10, 12},  // cell 0
        {13, 10, 10},  // cell 0 again, farther: a duplicate
        {40, 10, 9},   // cell 1
        {60, 10, 10},  // between cells: nobody's
    };
    const slide::Match m = slide::matchDetections(truth, found);
    EXPECT_EQ(m.matched, 2);
    EXPECT_EQ(m.duplicates, 1);
    EXPECT_DOUBLE_EQ(m.recall, 2.0 / 3);
    EXPECT_DOUBLE_EQ(m.precision, 2.0 / 4);
    EXPECT_DOUBLE_EQ(m.maxCentreError, 1.0);
    EXPECT_DOUBLE_EQ(m.meanDiameterError, 0.5);
    EXPECT_DOUBLE_EQ(m.meanAbsDiameterError, 1.5);
    EXPECT_EQ(m.cellOf, (std::vector<int>{0, -1, 1, -1}));
}

}  // namespace
