/*
 * Turns counted objects into concentrations, size histograms and overlay images, and serves the
 * frames and pixel readouts that callers display. draw_cellsBF() walks the gated objects, fills
 * the live and dead histograms, and draws two-pixel rings into m_overlayImage stripe by stripe. It
 * skips copying the frame when detection's overlay buffer is still untouched.
 * getOverlayImageData2() and getOverlayImageData() then read that overlay, the first as a plain
 * copy and the second merged with the grey and auxiliary images. Several getters hand back
 * references to member buffers that the next call overwrites.
 */
#include "velimbio/CellCounter.h"

#include "velimbio/Log.h"

#include "Stripes.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace VelimBio {

namespace {

// Counted objects outside 0..180 µm (open gate, negative intercept, huge
// objects) go to the end bins, so the histograms still add up to the count.
int sizeBin(float size_um)
{
    // Zero, negative and NaN sizes all fail this test and land in bin 0.
    if (!(size_um > 0.0f))
        return 0;
    if (size_um >= static_cast<float>(CellCounter::kSizeBins - 1))
        return CellCounter::kSizeBins - 1;
    // Sizes in between truncate, so 12.7 µm goes to bin 12.
    return static_cast<int>(size_um);
}

}  // namespace

// Scales the count by 1000 over the volume factor, the dilution and 1.1, then splits the result
// into a mantissa in [1, 10) and a power of ten.
void CellCounter::getConcentration(int count, float dilution, float& mantissa, int& exponent)
{
    const float c = static_cast<float>(count) * (1000.0f / m_fVolumeFactor) * dilution * 1.1f;
    if (count < 0) {
        mantissa = -1.0f;
        exponent = -1;
        return;
    }
    // A volume factor of 0 (or a non-finite one) would never normalise.
    if (!std::isfinite(c)) {
        log("CellCounter: concentration not finite, volume factor " + std::to_string(m_fVolumeFactor));
        mantissa = -1.0f;
        exponent = -1;
        return;
    }
    exponent = 0;
    // Concentrations of 1 or less report a mantissa of 0 with exponent 0.
    if (c <= 1.0f) {
        mantissa = 0.0f;
        return;
    }
    float m = c;
    // Divides by ten until one digit is left before the point; 2 356 000 gives m = 2.356 and
    // exponent 6.
    while (m / 10.0f >= 1.0f) {
        m = m / 10.0f;
        ++exponent;
    }
    // Rounded to two decimals, so 2.356 becomes 2.36.
    mantissa = static_cast<float>(std::round(static_cast<double>(m) * 100.0) / 100.0);
}

void CellCounter::draw_cellsBF(bool colour_by_viability)
{
    struct Ring
    {
        cv::Point centre;
        int r;  // the inner one's radius; the outer one's is r + 1
        cv::Scalar colour;
    };
    std::vector<Ring> rings;
    const bool byViability = colour_by_viability || m_bViabilityColours != 0;
    for (const TObj& object : m_cellObjects) {
        // Objects outside the gate get no ring and no histogram entry.
        if (object.gate_position == 0)
            continue;
        cv::Scalar colour(255, 127, 0);
        if (byViability)
            colour = object.is_live ? cv::Scalar(0, 255, 0) : cv::Scalar(255, 0, 0);
        // Ring radius is half the diameter rounded up, plus 3. A diameter of 11 px gives 6 + 3 =
        // 9, and the outer ring 10.
        rings.push_back({cv::Point(object.x, object.y), static_cast<int>(std::ceil(object.diameter_px * 0.5f) + 3.0),
                         colour});
        // Each call adds to the histograms; nothing here clears them.
        ++(object.is_live ? m_liveHistogram : m_deadHistogram)[sizeBin(object.size_um)];
    }
    // Each stripe is copied from the frame, unless detection's copy is still
    // untouched, and gets its rows of the rings, in the objects' order: a
    // one-pixel ring drawn into a stripe sets the very pixels it sets there in
    // the whole image, so the overlay is the same.
    const bool plain = m_overlayImage.data == m_plainOverlay && m_tagImage.data == m_plainOverlayOf &&
                       m_overlayImage.size() == m_tagImage.size() && m_overlayImage.type() == m_tagImage.type();
    // Cleared so that a later call copies the frame unless detection marks the buffer untouched
    // again.
    m_plainOverlay = m_plainOverlayOf = nullptr;
    // Reallocates only when the size or type differ, so a plain buffer keeps its pixels.
    m_overlayImage.create(m_tagImage.size(), m_tagImage.type());
    forEachStripe(m_tagImage.rows, kStripeRows, [&](int y0, int y1) {
        cv::Mat stripe = m_overlayImage.rowRange(y0, y1);
        if (!plain)
            m_tagImage.rowRange(y0, y1).copyTo(stripe);
        for (const Ring& ring : rings) {
            // Skips rings whose outer circle, of radius r + 1, touches none of the stripe's rows
            // [y0, y1).
            if (ring.centre.y + ring.r + 1 < y0 || ring.centre.y - ring.r - 1 >= y1)
                continue;
            // Moves the centre into stripe coordinates: a centre at y 100 in a stripe starting at
            // 96 is drawn at y 4. cv::circle clips the rest.
            const cv::Point centre(ring.centre.x, ring.centre.y - y0);
            cv::circle(stripe, centre, ring.r, ring.colour, 1, cv::LINE_8, 0);
            cv::circle(stripe, centre, ring.r + 1, ring.colour, 1, cv::LINE_8, 0);
        }
    });
}

cv::Mat& CellCounter::getOverlayImageData2(bool bTAGon)
{
    // With bTAGon the ringed overlay is copied, otherwise the raw frame. The returned reference
    // stays valid until the next call refills m_overlayOutput.
    copyInStripes(bTAGon ? m_overlayImage : m_rawImage, m_overlayOutput);
    return m_overlayOutput;
}

cv::Mat& CellCounter::getRawImageData()
{
    copyInStripes(m_rawImage, m_rawOutput);
    return m_rawOutput;
}

std::vector<TObj>& CellCounter::getUngatedCellInformation()
{
    return m_ungatedCellObjects;
}

cv::Mat CellCounter::getOverlayImageData(bool with_rings, bool grey_base, bool use_first, bool use_second,
                                         bool first_is_aux1, bool second_is_aux2, int grey_offset, int first_offset,
                                         int second_offset)
{
    cv::Mat result;
    if (m_grayImage.empty() || m_auxImage1.empty() || m_auxImage2.empty())
        return result;

    const cv::Mat zero = cv::Mat::zeros(m_rows, m_cols, CV_8UC1);
    // Shares m_grayImage's pixels, so a nonzero offset is added into the stored image itself, and
    // added again on every call.
    cv::Mat grey = m_grayImage;
    if (grey_offset != 0)
        cv::add(grey, cv::Scalar(grey_offset), grey);

    // An auxiliary image (shared, offset in place) and where it outshines the grey image.
    auto auxiliary = [&](bool use, bool isAux, cv::Mat& aux, cv::Mat& channel, int offset, cv::Mat& brighter) {
        if (!use)
            return zero;
        cv::Mat image = isAux ? aux : channel;
        if (offset != 0)
            cv::add(image, cv::Scalar(offset), image);
        // The mask is set where this image is brighter than the grey image, and only those pixels
        // replace grey in the grey-based view.
        cv::compare(image, grey, brighter, cv::CMP_GT);
        return image;
    };
    cv::Mat firstMask, secondMask;
    const cv::Mat first = auxiliary(use_first, first_is_aux1, m_auxImage1, m_channel2Image, first_offset, firstMask);
    const cv::Mat second =
        auxiliary(use_second, second_is_aux2, m_auxImage2, m_channel3Image, second_offset, secondMask);

    cv::Mat p1, p2, p3;
    if (!grey_base) {
        p1 = zero.clone();
        p2 = first.clone();
        p3 = second.clone();
    } else {
        p1 = grey.clone();
        p2 = grey.clone();
        p3 = grey.clone();
        if (use_second)
            second.copyTo(p3, secondMask);
        if (use_first)
            first.copyTo(p2, firstMask);
    }

    if (with_rings && !m_overlayImage.empty()) {
        cv::Mat planes[3];
        cv::split(m_overlayImage, planes);
        cv::Mat ringGrey;
        cv::cvtColor(m_overlayImage, ringGrey, cv::COLOR_BGR2GRAY);
        // Every pixel where the overlay is not black, whether ring or copied frame, takes the
        // overlay's colour.
        const cv::Mat drawn = ringGrey != 0;
        planes[2].copyTo(p3, drawn);
        planes[1].copyTo(p2, drawn);
        planes[0].copyTo(p1, drawn);
    }

    // p1 goes into the last channel, so the overlay's channels land in the result in reverse
    // order.
    cv::merge(std::vector<cv::Mat>{p3, p2, p1}, result);
    return result;
}

void CellCounter::getAvgStdDev(unsigned char* data, float& mean, float& stddev, int width, int height)
{
    // Wraps the caller's buffer without copying; it must hold width × height × 3 bytes in
    // contiguous rows.
    const cv::Mat image(height, width, CV_8UC3, data);
    cv::Scalar means, deviations;
    cv::meanStdDev(image, means, deviations);
    // Only the first channel's mean and deviation are returned.
    mean = static_cast<float>(means[0]);
    stddev = static_cast<float>(deviations[0]);
}

std::vector<int> CellCounter::getLineIntensity(cv::Mat& image, int mode, int channel)
{
    m_lineIntensity.clear();
    // Reading a byte beyond the pixel would leave the image.
    if (image.empty() || image.type() != CV_8UC3 || channel < 0 || channel > 2)
        return m_lineIntensity;

    int firstRow = 0, lastRow = image.rows, firstCol = 0, lastCol = image.cols;
    // Mode 0 reads the middle row (row 240 of a 480-row image, 640 values), mode 1 every pixel row
    // by row, and mode 2 the middle column. Any other mode returns an empty list.
    switch (mode) {
    case 0:
        firstRow = image.rows / 2;
        lastRow = firstRow + 1;
        break;
    case 1:
        break;
    case 2:
        firstCol = image.cols / 2;
        lastCol = firstCol + 1;
        break;
    default:
        return m_lineIntensity;
    }
    for (int row = firstRow; row < lastRow; ++row) {
        const cv::Vec3b* pixels = image.ptr<cv::Vec3b>(row);
        for (int col = firstCol; col < lastCol; ++col)
            m_lineIntensity.push_back(pixels[col][channel]);
    }
    return m_lineIntensity;
}

int CellCounter::getImageSize(int mode)
{
    switch (mode) {
    case 0:
        // Bytes in an 8-bit three-channel frame: 640 × 480 × 3 = 921 600.
        return 640 * 480 * 3;
    case 1:
        return 1280 * 960 * 3;
    case 2:
        return 2592 * 1944 * 3;
    default:
        return 0;
    }
}

}  // namespace VelimBio
