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
constexpr int kAngles = 32;
constexpr int kFewestAround = 8;

// The upper quartile of v (reordered).
double upperQuartile(std::vector<int>& v)
{
    const auto at = v.begin() + static_cast<std::ptrdiff_t>(v.size() * 3 / 4);
    std::nth_element(v.begin(), at, v.end());
    return *at;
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

// The light round the circle in each channel of rgb (red, green, blue);
// false when too little of it lies in the frame.
bool lightAround(const cv::Mat& rgb, float x, float y, float r, cv::Vec3d& light)
{
    thread_local std::array<std::vector<int>, 3> samples;
    for (std::vector<int>& s : samples)
        s.clear();
    for (float share : kAround)
        for (int i = 0; i < kAngles; ++i) {
            const double a = i * 2 * CV_PI / kAngles;
            const int px = cvRound(x + share * r * std::cos(a)), py = cvRound(y + share * r * std::sin(a));
            if (px < 0 || py < 0 || px >= rgb.cols || py >= rgb.rows)
                continue;
            const cv::Vec3b& p = rgb.at<cv::Vec3b>(py, px);
            for (int c = 0; c < 3; ++c)
                samples[static_cast<size_t>(c)].push_back(p[c]);
        }
    if (samples[0].size() < kFewestAround)
        return false;
    for (int c = 0; c < 3; ++c)
        light[c] = std::max(1.0, upperQuartile(samples[static_cast<size_t>(c)]));
    return true;
}

// Whether the grey inside is dark and has no brighter core: the mean of the
// inside below kDarkInside of the light, the core no more than kCoreRise of
// it above the darkest of the bands between core and rim.
bool darkAndFlat(const cv::Mat& grey, float x, float y, float r, double light)
{
    constexpr int kBands = 5;  // the core, then four bands out to kProfile of the radius
    std::array<double, kBands> sum{};
    std::array<int, kBands> count{};
    double inside = 0;
    int insideCount = 0;
    const float core = std::max(kCore * r, kNearestPixel);
    const float core2 = core * core, inside2 = kInside * r * kInside * r;
    const float step = (kProfile * r - core) / (kBands - 1);
    forEachPixelWithin(grey, x, y, kProfile * r, [&](int px, int py, float d2) {
        const int g = grey.at<uchar>(py, px);
        const int band = d2 <= core2 ? 0 : std::min(kBands - 1, 1 + static_cast<int>((std::sqrt(d2) - core) / step));
        sum[static_cast<size_t>(band)] += g;
        ++count[static_cast<size_t>(band)];
        if (d2 <= inside2) {
            inside += g;
            ++insideCount;
        }
    });
    if (insideCount == 0 || count[0] == 0 || inside / insideCount >= kDarkInside * light)
        return false;
    double darkest = sum[0] / count[0];
    for (int b = 1; b < kBands; ++b)
        if (count[static_cast<size_t>(b)] > 0)
            darkest = std::min(darkest, sum[static_cast<size_t>(b)] / count[static_cast<size_t>(b)]);
    return sum[0] / count[0] - darkest < kCoreRise * light;
}

// Whether the inside passes kStain of the light more in blue than in red.
bool stained(const cv::Mat& rgb, float x, float y, float r, const cv::Vec3d& light)
{
    double red = 0, blue = 0;
    int count = 0;
    forEachPixelWithin(rgb, x, y, kInside * r, [&](int px, int py, float) {
        const cv::Vec3b& p = rgb.at<cv::Vec3b>(py, px);
        red += p[0];
        blue += p[2];
        ++count;
    });
    return count > 0 && (blue / light[2] - red / light[0]) / count >= kStain;
}

}  // namespace

bool isUnstainedDarkBody(const cv::Mat& grey, const cv::Mat& rgb, float x, float y, float r)
{
    cv::Vec3d light;
    return lightAround(rgb, x, y, r, light) && darkAndFlat(grey, x, y, r, light[1]) && !stained(rgb, x, y, r, light);
}

}  // namespace VelimBio
