#include "SimulatedVideoInternal.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace platform::videosim {

namespace {

// Grey level of an empty, evenly lit field at the reference light.
constexpr double kBareField = 196.0;

// Light before clipping in fixed point, 1/64 of a level (kLevelShift bits),
// and the most an exposure holds: beyond it, and beyond the noise's bound, a
// value clips to 255 whatever its noise.
constexpr int kLevelShift = 6;
constexpr double kMaxLevel = 300;

// Sensor noise comes from one table of Gaussian samples per spread, each
// plane row of a frame reading its noise from a place the frame's seed and the
// row choose: drawing a Gaussian number per value costs more than all the
// rest of a frame.
constexpr int kNoiseSamples = 1 << 18;
constexpr int kMaxWidth = 2592;
constexpr double kNoiseBound = 6.0;

// The narrowest kernel, in pixels of the scaled image, of a blur made at a
// smaller scale.
constexpr double kScaledSigma = 6.0;

// The table of `sigma` in fixed point, kNoiseSamples long and then its first
// kMaxWidth again, so that a row reads it without wrapping; made once per
// spread and kept for the process (read-only then).
const std::vector<std::int16_t>& noiseTable(double sigma)
{
    CV_Assert(sigma >= 0 && 255 + kNoiseBound * sigma < kMaxLevel);
    static std::mutex mutex;
    static std::map<double, std::vector<std::int16_t>> tables;  // guarded by mutex
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::int16_t>& table = tables[sigma];
    if (table.empty()) {
        cv::RNG rng(0x5EED);
        table.resize(kNoiseSamples + kMaxWidth);
        for (int i = 0; i < kNoiseSamples; ++i) {
            const double sample = std::clamp(rng.gaussian(1.0), -kNoiseBound, kNoiseBound) * sigma;
            table[i] = static_cast<std::int16_t>(std::lround(sample * (1 << kLevelShift)));
        }
        std::copy_n(table.begin(), kMaxWidth, table.begin() + kNoiseSamples);
    }
    return table;
}

// Where plane row `row` of the frame of `seed` starts reading the noise table.
std::size_t noiseOffset(std::uint64_t seed, int row)
{
    // splitmix64: neighbouring seeds and rows land far apart.
    std::uint64_t z = seed * 0x9E3779B97F4A7C15u + static_cast<std::uint64_t>(row) + 1;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return static_cast<std::size_t>((z ^ (z >> 31)) % kNoiseSamples);
}

// One plane row of light with its noise, rounded and clipped to 8 bits.
void noisyRow(const std::int16_t* light, const std::int16_t* noise, int width, std::uint8_t* out)
{
    constexpr int kStep = cv::v_uint8x16::nlanes;
    int x = 0;
    for (; x + kStep <= width; x += kStep) {
        const cv::v_int16x8 low = (cv::v_load(light + x) + cv::v_load(noise + x)) >> kLevelShift;
        const cv::v_int16x8 high = (cv::v_load(light + x + kStep / 2) + cv::v_load(noise + x + kStep / 2)) >> kLevelShift;
        cv::v_store(out + x, cv::v_pack_u(low, high));
    }
    for (; x < width; ++x)
        out[x] = cv::saturate_cast<std::uint8_t>((light[x] + noise[x]) >> kLevelShift);
}

// BT.601 video range in 16-bit fixed point: Y of one pixel, U and V of the
// sums of a pair's channels (so each factor is half a pixel's), with the
// offsets and the rounding's half. The vector code multiplies 16-bit pairs,
// so Y's green factor, past 16 bits, is split in two.
constexpr int kFixedShift = 16;
constexpr int fixedPoint(double coefficient)
{
    return static_cast<int>(coefficient * (1 << kFixedShift) + (coefficient < 0 ? -0.5 : 0.5));
}
constexpr int kYR = fixedPoint(65.481 / 255), kYG = fixedPoint(128.553 / 255), kYB = fixedPoint(24.966 / 255);
constexpr int kYG1 = kYG / 2, kYG2 = kYG - kYG1;
constexpr int kUR = fixedPoint(-37.797 / 510), kUG = fixedPoint(-74.203 / 510), kUB = -kUR - kUG;
constexpr int kVR = kUB, kVG = fixedPoint(-93.786 / 510), kVB = -kVR - kVG;
constexpr int kYOffset = (16 << kFixedShift) + (1 << (kFixedShift - 1));
constexpr int kCOffset = (128 << kFixedShift) + (1 << (kFixedShift - 1));

inline std::uint8_t lumaOf(int r, int g, int b)
{
    return static_cast<std::uint8_t>((kYR * r + kYG * g + kYB * b + kYOffset) >> kFixedShift);
}
inline std::uint8_t chromaOf(int rSum, int gSum, int bSum, int kr, int kg, int kb)
{
    return static_cast<std::uint8_t>((kr * rSum + kg * gSum + kb * bSum + kCOffset) >> kFixedShift);
}

// The factor pair (k0, k1) in every pair of 16-bit lanes.
cv::v_int16x8 factorPair(int k0, int k1)
{
    return cv::v_reinterpret_as_s16(cv::v_setall_u32((std::uint32_t(k1) << 16) | (std::uint32_t(k0) & 0xFFFF)));
}

// a·ka + b·kb + c·kc + d·kd + offset, shifted back to levels, over 8 lanes
// of 16-bit values (the sum within 31 bits).
cv::v_int16x8 weighted(const cv::v_int16x8& a, const cv::v_int16x8& b, const cv::v_int16x8& c,
                       const cv::v_int16x8& d, const cv::v_int16x8& kab, const cv::v_int16x8& kcd, int offset)
{
    cv::v_int16x8 ab[2], cd[2];
    cv::v_zip(a, b, ab[0], ab[1]);
    cv::v_zip(c, d, cd[0], cd[1]);
    const cv::v_int32x4 start = cv::v_setall_s32(offset);
    return cv::v_pack((cv::v_dotprod(ab[0], kab) + cv::v_dotprod(cd[0], kcd) + start) >> kFixedShift,
                      (cv::v_dotprod(ab[1], kab) + cv::v_dotprod(cd[1], kcd) + start) >> kFixedShift);
}

// The 16 values of an 8-bit vector as two 16-bit halves.
void widen(const cv::v_uint8x16& v, cv::v_int16x8 halves[2])
{
    cv::v_uint16x8 low, high;
    cv::v_expand(v, low, high);
    halves[0] = cv::v_reinterpret_as_s16(low);
    halves[1] = cv::v_reinterpret_as_s16(high);
}

// Packs a row of three planes as YUYV.
void packYuyv(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, int width, std::uint8_t* out)
{
    constexpr int kPixels = 2 * cv::v_uint8x16::nlanes;
    const cv::v_int16x8 kLumaRG = factorPair(kYR, kYG1), kLumaBG = factorPair(kYB, kYG2),
                        kURG = factorPair(kUR, kUG), kUB0 = factorPair(kUB, 0), kVRG = factorPair(kVR, kVG),
                        kVB0 = factorPair(kVB, 0);
    int x = 0;
    for (; x + kPixels <= width; x += kPixels, out += 2 * kPixels) {
        cv::v_uint8x16 even[3], odd[3];
        cv::v_load_deinterleave(r + x, even[0], odd[0]);
        cv::v_load_deinterleave(g + x, even[1], odd[1]);
        cv::v_load_deinterleave(b + x, even[2], odd[2]);
        cv::v_int16x8 e[3][2], o[3][2];
        for (int c = 0; c < 3; ++c) {
            widen(even[c], e[c]);
            widen(odd[c], o[c]);
        }
        cv::v_int16x8 yEven[2], yOdd[2], u[2], v[2];
        for (int h = 0; h < 2; ++h) {
            yEven[h] = weighted(e[0][h], e[1][h], e[2][h], e[1][h], kLumaRG, kLumaBG, kYOffset);
            yOdd[h] = weighted(o[0][h], o[1][h], o[2][h], o[1][h], kLumaRG, kLumaBG, kYOffset);
            const cv::v_int16x8 rSum = e[0][h] + o[0][h], gSum = e[1][h] + o[1][h], bSum = e[2][h] + o[2][h];
            u[h] = weighted(rSum, gSum, bSum, cv::v_setzero_s16(), kURG, kUB0, kCOffset);
            v[h] = weighted(rSum, gSum, bSum, cv::v_setzero_s16(), kVRG, kVB0, kCOffset);
        }
        cv::v_store_interleave(out, cv::v_pack_u(yEven[0], yEven[1]), cv::v_pack_u(u[0], u[1]),
                               cv::v_pack_u(yOdd[0], yOdd[1]), cv::v_pack_u(v[0], v[1]));
    }
    for (; x < width; x += 2, out += 4) {
        const int rSum = r[x] + r[x + 1], gSum = g[x] + g[x + 1], bSum = b[x] + b[x + 1];
        out[0] = lumaOf(r[x], g[x], b[x]);
        out[1] = chromaOf(rSum, gSum, bSum, kUR, kUG, kUB);
        out[2] = lumaOf(r[x + 1], g[x + 1], b[x + 1]);
        out[3] = chromaOf(rSum, gSum, bSum, kVR, kVG, kVB);
    }
}

}  // namespace

cv::Mat fitSlide(const cv::Mat& slide, cv::Size size)
{
    if (slide.empty())
        return cv::Mat(size, CV_8UC3, cv::Scalar::all(kBareField));
    if (slide.size() == size)
        return slide;
    cv::Mat fitted;
    const bool shrinking = size.width < slide.cols && size.height < slide.rows;
    cv::resize(slide, fitted, size, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
    return fitted;
}

cv::Mat defocus(const cv::Mat& image, double sigma)
{
    if (sigma < 0.01)
        return image;
    // A wide blur's kernel costs a second a full-size frame, which a loaded
    // machine stretches past the first frame's bound: blurred at 1/scale, its
    // kernel at least kScaledSigma pixels there, it differs by under a level.
    const int scale = int(sigma / kScaledSigma);
    cv::Mat blurred;
    if (scale < 2) {
        cv::GaussianBlur(image, blurred, cv::Size(), sigma, sigma, cv::BORDER_REFLECT);
        return blurred;
    }
    cv::Mat small;
    cv::resize(image, small, cv::Size(), 1.0 / scale, 1.0 / scale, cv::INTER_AREA);
    cv::GaussianBlur(small, small, cv::Size(), sigma / scale, sigma / scale, cv::BORDER_REFLECT);
    cv::resize(small, blurred, image.size(), 0, 0, cv::INTER_LINEAR);
    return blurred;
}

void exposeYuyv(const cv::Mat& image, const cv::Vec3d& gains, double noiseSigma, std::uint64_t seed,
                std::uint8_t* yuyv)
{
    CV_Assert(image.type() == CV_8UC3 && image.cols % 2 == 0 && image.cols <= kMaxWidth);
    const int width = image.cols;
    const std::int16_t* noise = noiseTable(noiseSigma).data();
    // Each channel's light by level, half a level more so that the noisy row's shift rounds.
    std::int16_t levels[3][256];
    for (int c = 0; c < 3; ++c) {
        for (int level = 0; level < 256; ++level)
            levels[c][level] = static_cast<std::int16_t>(
                std::lround(std::min(level * gains[c], kMaxLevel) * (1 << kLevelShift)) + (1 << (kLevelShift - 1)));
    }
    // One row at a time, as three planes: its light, then its levels.
    std::vector<std::int16_t> light(width * 3);
    std::vector<std::uint8_t> rgb(width * 3);
    for (int y = 0; y < image.rows; ++y) {
        const std::uint8_t* in = image.ptr<std::uint8_t>(y);
        for (int x = 0; x < width; ++x, in += 3) {
            for (int c = 0; c < 3; ++c)
                light[c * width + x] = levels[c][in[c]];
        }
        for (int c = 0; c < 3; ++c)
            noisyRow(light.data() + c * width, noise + noiseOffset(seed, 3 * y + c), width, rgb.data() + c * width);
        packYuyv(rgb.data(), rgb.data() + width, rgb.data() + 2 * width, width,
                 yuyv + static_cast<std::size_t>(y) * width * 2);
    }
}

void corruptYuyv(std::uint8_t* yuyv, int width, int height, SimulatedVideo::Corruption kind,
                 double share)
{
    const int rows = static_cast<int>(std::lround(std::clamp(share, 0.0, 1.0) * height));
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 2;
    std::uint8_t* first = yuyv + (height - rows) * rowBytes;
    const std::size_t bytes = rows * rowBytes;
    switch (kind) {
    case SimulatedVideo::Corruption::None:
        break;
    case SimulatedVideo::Corruption::Green:  // a buffer the sensor never filled
        std::memset(first, 0x00, bytes);
        break;
    case SimulatedVideo::Corruption::Pink:
        std::memset(first, 0xFF, bytes);
        break;
    case SimulatedVideo::Corruption::Black:
        for (std::size_t i = 0; i < bytes; i += 2) {
            first[i] = 16;
            first[i + 1] = 128;
        }
        break;
    }
}

void numberYuyv(std::uint8_t* yuyv, int width, int height, std::uint64_t number)
{
    // Video-range white and black without colour: both come back as 255 and 0.
    constexpr std::uint8_t kWhite = 235;
    constexpr std::uint8_t kBlack = 16;
    constexpr std::uint8_t kNoColour = 128;
    const int bitWidth = width / SimulatedVideo::kNumberBits;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 2);
    for (int x = 0; x < width; ++x) {
        const int bit = SimulatedVideo::kNumberBits - 1 - x / bitWidth;
        const bool one = bit >= 0 && ((number >> bit) & 1);
        row[2 * x] = one ? kWhite : kBlack;
        row[2 * x + 1] = kNoColour;
    }
    for (int y = 0; y < height; ++y)
        std::memcpy(yuyv + y * row.size(), row.data(), row.size());
}

double exposureFactor(unsigned exposure, unsigned gain)
{
    // Bits 0-3 of the gain add sixteenths; every higher bit doubles.
    double factor = 1.0 + (gain & 0x0F) / 16.0;
    for (unsigned bits = (gain >> 4) & 0x3F; bits; bits >>= 1) {
        if (bits & 1)
            factor *= 2;
    }
    return factor * exposure / SimulatedVideo::kReferenceExposure;
}

double whiteBalanceFactor(unsigned value)
{
    return (value & 0x0FFF) / double(0x400);
}

}  // namespace platform::videosim
