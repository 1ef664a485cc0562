#include "Interior.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace VelimBio {

namespace {

// An inside passing less than this share of the light round it is dark: a
// live cell's bright core keeps its inside well above it.
constexpr double kDarkInside = 0.6;
// A body passing less than this share is darker than the light round it at
// all: pale dead cells and pale debris lie between the two.
constexpr double kShadedInside = 0.9;
// A core brighter by this share of the light than the darkest band round it
// makes the inside not flat.
constexpr double kCoreRise = 0.1;
// A stained inside passes this share of the light more in blue than in red
// (each against the light round it); debris passes less or the same.
constexpr double kStain = 0.02;
// The inside whose colour is read, and the profile's reach: shares of the radius.
constexpr float kInside = 0.6f, kProfile = 0.9f;
// The core: within this share of the radius, and at least the nearest pixel.
constexpr float kCore = 0.3f, kNearestPixel = 0.75f;
// The light round the object is sampled on circles at these shares of the
// radius, each at this many angles; the upper quartile of the samples skips
// neighbours pressed against it.
constexpr std::array<float, 3> kAround = {1.6f, 2.0f, 2.4f};
constexpr int kAngles = 16;
constexpr size_t kFewestAround = 8;

// Two bodies one over the other: the lens they share passes less than this
// share of the brighter of their own parts (the darker body passes less than
// kShadedInside of the light, a dark one far less, and blur over a thin lens
// lifts it a little); one body passes its lens as it passes the rest.
constexpr double kStackedLens = 0.85;
// Pixels this far inside an outline are clear of its blurred edge; a lens or
// an own part needs this many such pixels to be read.
constexpr float kClearOfEdge = 1.0f;
constexpr int kFewestReadable = 4;

// The directions sampled round the object.
const std::array<cv::Point2f, kAngles>& directions()
{
    static const auto d = [] {
        std::array<cv::Point2f, kAngles> out;
        for (int i = 0; i < kAngles; ++i) {
            const double a = i * 2 * CV_PI / kAngles;
            out[static_cast<size_t>(i)] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
        }
        return out;
    }();
    return d;
}

// The pixels round the circle where its light is sampled, those in the frame.
void samplesAround(cv::Size frame, float x, float y, float r, std::vector<cv::Point>& at)
{
    at.clear();
    for (float share : kAround)
        for (const cv::Point2f& d : directions()) {
            const cv::Point p(cvRound(x + share * r * d.x), cvRound(y + share * r * d.y));
            if (p.x >= 0 && p.y >= 0 && p.x < frame.width && p.y < frame.height)
                at.push_back(p);
        }
}

// The upper quartile of value(p) over the points.
template <typename Value>
double upperQuartile(const std::vector<cv::Point>& at, Value&& value)
{
    thread_local std::vector<int> v;
    v.clear();
    for (const cv::Point& p : at)
        v.push_back(value(p));
    const auto q = v.begin() + static_cast<std::ptrdiff_t>(v.size() * 3 / 4);
    std::nth_element(v.begin(), q, v.end());
    return std::max(1, *q);
}

// Calls f(pixel x, pixel y, squared distance) for the pixels of the image
// within `reach` of (x, y).
template <typename F>
void forEachPixelWithin(const cv::Mat& image, float x, float y, float reach, F&& f)
{
    const int x0 = std::max(0, static_cast<int>(std::ceil(x - reach)));
    const int x1 = std::min(image.cols - 1, static_cast<int>(std::floor(x + reach)));
    const int y0 = std::max(0, static_cast<int>(std::ceil(y - reach)));
    const int y1 = std::min(image.rows - 1, static_cast<int>(std::floor(y + reach)));
    const float limit = reach * reach;
    for (int py = y0; py <= y1; ++py) {
        const float dy2 = (py - y) * (py - y);
        for (int px = x0; px <= x1; ++px) {
            const float d2 = (px - x) * (px - x) + dy2;
            if (d2 <= limit)
                f(px, py, d2);
        }
    }
}

// The mean of the grey image within `reach` of (x, y); -1 for no pixel.
double meanWithin(const cv::Mat& grey, float x, float y, float reach)
{
    double sum = 0;
    int count = 0;
    forEachPixelWithin(grey, x, y, reach, [&](int px, int py, float) {
        sum += grey.at<uchar>(py, px);
        ++count;
    });
    return count > 0 ? sum / count : -1;
}

// Whether the grey inside has no core brighter, by kCoreRise of the light,
// than the darkest of the bands between the core and the rim.
bool flat(const cv::Mat& grey, float x, float y, float r, double light)
{
    constexpr int kBands = 5;  // the core, then four bands out to kProfile of the radius
    std::array<double, kBands> sum{};
    std::array<int, kBands> count{};
    const float core = std::max(kCore * r, kNearestPixel), core2 = core * core;
    const float step = (kProfile * r - core) / (kBands - 1);
    forEachPixelWithin(grey, x, y, kProfile * r, [&](int px, int py, float d2) {
        const int band = d2 <= core2 ? 0 : std::min(kBands - 1, 1 + static_cast<int>((std::sqrt(d2) - core) / step));
        sum[static_cast<size_t>(band)] += grey.at<uchar>(py, px);
        ++count[static_cast<size_t>(band)];
    });
    if (count[0] == 0)
        return false;
    double darkest = sum[0] / count[0];
    for (int b = 1; b < kBands; ++b)
        if (count[static_cast<size_t>(b)] > 0)
            darkest = std::min(darkest, sum[static_cast<size_t>(b)] / count[static_cast<size_t>(b)]);
    return sum[0] / count[0] - darkest < kCoreRise * light;
}

// Whether the inside passes kStain of the light more in blue than in red,
// each against the light round it (sampled at `around`).
bool stained(const cv::Mat& rgb, float x, float y, float r, const std::vector<cv::Point>& around)
{
    const double red = upperQuartile(around, [&](const cv::Point& p) { return rgb.at<cv::Vec3b>(p)[0]; });
    const double blue = upperQuartile(around, [&](const cv::Point& p) { return rgb.at<cv::Vec3b>(p)[2]; });
    double redInside = 0, blueInside = 0;
    int count = 0;
    forEachPixelWithin(rgb, x, y, kInside * r, [&](int px, int py, float) {
        const cv::Vec3b& p = rgb.at<cv::Vec3b>(py, px);
        redInside += p[0];
        blueInside += p[2];
        ++count;
    });
    return count > 0 && (blueInside / blue - redInside / red) / count >= kStain;
}

// The mean grey of the pixels clear inside circle a, within circle b
// (`within`) or clear outside it; -1 when fewer than kFewestReadable.
double meanOfPart(const cv::Mat& grey, const cv::Vec3f& a, const cv::Vec3f& b, bool within)
{
    double sum = 0;
    int count = 0;
    // A lens is too thin to keep clear of both edges: its pixels next to the
    // edges only make it look paler.
    const float clear = within ? 0.0f : kClearOfEdge;
    forEachPixelWithin(grey, a[0], a[1], a[2] - clear, [&](int px, int py, float) {
        const float d = std::hypot(px - b[0], py - b[1]);
        if (within ? d <= b[2] : d >= b[2] + kClearOfEdge) {
            sum += grey.at<uchar>(py, px);
            ++count;
        }
    });
    return count >= kFewestReadable ? sum / count : -1;
}

}  // namespace

bool stacked(const cv::Mat& grey, const cv::Vec3f& a, const cv::Vec3f& b)
{
    const double lens = meanOfPart(grey, a, b, true);
    const double ownA = meanOfPart(grey, a, b, false), ownB = meanOfPart(grey, b, a, false);
    return lens >= 0 && ownA >= 0 && ownB >= 0 && lens < kStackedLens * std::max(ownA, ownB);
}

Inside insideOf(const cv::Mat& grey, const cv::Mat& rgb, float x, float y, float r)
{
    // Most objects are live cells: their bright inside ends the reading early.
    thread_local std::vector<cv::Point> around;
    samplesAround(grey.size(), x, y, r, around);
    if (around.size() < kFewestAround)
        return {};
    const double light = upperQuartile(around, [&](const cv::Point& p) { return grey.at<uchar>(p); });
    // A core this bright leaves the inside either bright or not flat.
    if (meanWithin(grey, x, y, std::max(kCore * r, kNearestPixel)) >= (kShadedInside + kCoreRise) * light)
        return {};
    const double inside = meanWithin(grey, x, y, kInside * r);
    if (inside < 0 || inside >= kShadedInside * light || !flat(grey, x, y, r, light))
        return {};
    Inside out;
    out.coreless = true;
    out.darkAndFlat = inside < kDarkInside * light;
    out.unstained = out.darkAndFlat && !rgb.empty() && !stained(rgb, x, y, r, around);
    return out;
}

}  // namespace VelimBio
