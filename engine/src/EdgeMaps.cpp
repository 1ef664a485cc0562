#include "EdgeMaps.h"

#include "Stripes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace VelimBio {

namespace {

// The gradient's direction is told by comparing |dy| with |dx| times
// tan 22.5° in fixed point, as cv::Canny does.
constexpr int kShift = 15;
constexpr int kTan22 = static_cast<int>(0.4142135623730950488016887242097 * (1 << kShift) + 0.5);

// A map's pixels while it is made: no edge, a local maximum above the low
// threshold (an edge if connected to one), an edge.
constexpr uchar kNone = 0, kWeak = 1, kEdge = 255;

// The integer levels cv::Canny compares L1 magnitudes with.
struct Levels
{
    int low, high;
};

Levels levelsOf(CannyThresholds t)
{
    if (t.low > t.high)
        std::swap(t.low, t.high);
    return {cvFloor(t.low), cvFloor(t.high)};
}

// A pixel of one of the two maps that may continue an edge beyond a stripe.
struct Reach
{
    int map, x, y;
};

class PairOfMaps
{
public:
    PairOfMaps(const cv::Mat& dx, const cv::Mat& dy, std::array<Levels, 2> levels, std::array<cv::Mat*, 2> maps)
        : m_dx(dx), m_dy(dy), m_levels(levels), m_maps(maps), m_rows(dx.rows), m_cols(dx.cols)
    {
    }

    // Marks the local maxima of the rows [y0, y1) in both maps and follows
    // their edges within those rows; edges that go on beyond them are added
    // to `beyond`.
    void stripe(int y0, int y1, std::vector<Reach>& beyond) const;
    // Follows the edges that went on beyond a stripe, anywhere.
    void follow(const std::vector<Reach>& beyond) const;
    // The maps' pixels as 0 or 255, rows [y0, y1).
    void finish(int y0, int y1) const;

private:
    // magnitude[x + 1] = |dx| + |dy| of row y (0 beyond the frame and at 0 and cols + 1).
    void magnitudes(int y, std::vector<int>& magnitude) const;
    // Pushes the weak neighbours of (x, y) in map k within rows [y0, y1)
    // onto `stack` as edges; those beyond the rows go to `beyond`.
    void grow(int k, int x, int y, int y0, int y1, std::vector<int>& stack, std::vector<Reach>& beyond) const;

    const cv::Mat& m_dx;
    const cv::Mat& m_dy;
    std::array<Levels, 2> m_levels;
    std::array<cv::Mat*, 2> m_maps;
    int m_rows, m_cols;
};

void PairOfMaps::magnitudes(int y, std::vector<int>& magnitude) const
{
    if (y < 0 || y >= m_rows) {
        std::fill(magnitude.begin(), magnitude.end(), 0);
        return;
    }
    const short* gx = m_dx.ptr<short>(y);
    const short* gy = m_dy.ptr<short>(y);
    int* m = magnitude.data() + 1;
    const int cols = m_cols;
    for (int x = 0; x < cols; ++x)
        m[x] = std::abs(static_cast<int>(gx[x])) + std::abs(static_cast<int>(gy[x]));
}

void PairOfMaps::stripe(int y0, int y1, std::vector<Reach>& beyond) const
{
    const int cols = m_cols;
    const size_t width = static_cast<size_t>(cols) + 2;
    std::vector<int> above(width, 0), here(width, 0), below(width, 0);
    std::vector<uchar> over(static_cast<size_t>(m_cols) + 8, 0);
    std::array<std::vector<int>, 2> stacks;
    const int lowest = std::min(m_levels[0].low, m_levels[1].low);
    magnitudes(y0 - 1, above);
    magnitudes(y0, here);
    for (int y = y0; y < y1; ++y) {
        magnitudes(y + 1, below);
        std::array<uchar*, 2> rows = {m_maps[0]->ptr<uchar>(y), m_maps[1]->ptr<uchar>(y)};
        std::memset(rows[0], kNone, static_cast<size_t>(m_cols));
        std::memset(rows[1], kNone, static_cast<size_t>(m_cols));
        const int *a = above.data() + 1, *h = here.data() + 1, *b = below.data() + 1;
        uchar* o = over.data();
        for (int x = 0; x < cols; ++x)
            o[x] = h[x] > lowest;
        const short* gx = m_dx.ptr<short>(y);
        const short* gy = m_dy.ptr<short>(y);
        for (int x = 0; x < cols; ++x) {
            // Most pixels are below both low levels: eight at a time are passed over.
            std::uint64_t word;
            std::memcpy(&word, o + x, sizeof word);
            if (!word) {
                x += 7;
                continue;
            }
            if (!o[x])
                continue;
            // A local maximum across the edge: along the gradient's direction,
            // rounded to horizontal, vertical or one of the diagonals.
            const int m = h[x];
            const int xs = gx[x], ys = gy[x];
            const std::int64_t ax = std::abs(xs), ay = static_cast<std::int64_t>(std::abs(ys)) << kShift;
            const std::int64_t tan22 = ax * kTan22;
            bool peak;
            if (ay < tan22) {
                peak = m > h[x - 1] && m >= h[x + 1];
            } else if (ay > tan22 + (ax << (kShift + 1))) {
                peak = m > a[x] && m >= b[x];
            } else {
                const int s = (xs ^ ys) < 0 ? -1 : 1;
                peak = m > a[x - s] && m > b[x + s];
            }
            if (!peak)
                continue;
            for (int k = 0; k < 2; ++k)
                if (m > m_levels[static_cast<size_t>(k)].low) {
                    const bool strong = m > m_levels[static_cast<size_t>(k)].high;
                    rows[static_cast<size_t>(k)][x] = strong ? kEdge : kWeak;
                    if (strong)
                        stacks[static_cast<size_t>(k)].push_back(y * cols + x);
                }
        }
        above.swap(here);
        here.swap(below);
    }
    // Hysteresis within the stripe's rows: the weak pixels connected to an
    // edge are edges.
    for (int k = 0; k < 2; ++k) {
        std::vector<int>& stack = stacks[static_cast<size_t>(k)];
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            grow(k, at % cols, at / cols, y0, y1, stack, beyond);
        }
    }
}

void PairOfMaps::grow(int k, int x, int y, int y0, int y1, std::vector<int>& stack, std::vector<Reach>& beyond) const
{
    cv::Mat& map = *m_maps[static_cast<size_t>(k)];
    if (x > 0 && x + 1 < m_cols && y > y0 && y + 1 < y1) {
        // Inside the rows and columns, as nearly all are: no bounds to test.
        const int step = static_cast<int>(map.step[0]);
        uchar* centre = map.ptr<uchar>(y) + x;
        const int at = y * m_cols + x;
        for (const int dy : {-1, 0, 1})
            for (const int dx : {-1, 0, 1}) {
                uchar& pixel = centre[dy * step + dx];
                if (pixel == kWeak) {
                    pixel = kEdge;
                    stack.push_back(at + dy * m_cols + dx);
                }
            }
        return;
    }
    for (int ny = y - 1; ny <= y + 1; ++ny) {
        if (ny < 0 || ny >= m_rows)
            continue;
        const bool inside = ny >= y0 && ny < y1;
        uchar* row = map.ptr<uchar>(ny);
        for (int nx = std::max(0, x - 1); nx <= std::min(m_cols - 1, x + 1); ++nx) {
            if (!inside) {
                beyond.push_back({k, nx, ny});
            } else if (row[nx] == kWeak) {
                row[nx] = kEdge;
                stack.push_back(ny * m_cols + nx);
            }
        }
    }
}

void PairOfMaps::follow(const std::vector<Reach>& beyond) const
{
    std::vector<Reach> none;  // nothing lies beyond the whole frame
    for (const Reach& r : beyond) {
        uchar& pixel = m_maps[static_cast<size_t>(r.map)]->ptr<uchar>(r.y)[r.x];
        if (pixel != kWeak)
            continue;
        pixel = kEdge;
        std::vector<int> stack = {r.y * m_cols + r.x};
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            grow(r.map, at % m_cols, at / m_cols, 0, m_rows, stack, none);
        }
    }
}

void PairOfMaps::finish(int y0, int y1) const
{
    const int cols = m_cols;
    for (cv::Mat* map : m_maps)
        for (int y = y0; y < y1; ++y) {
            uchar* row = map->ptr<uchar>(y);
            for (int x = 0; x < cols; ++x)
                row[x] = row[x] == kEdge ? kEdge : kNone;
        }
}

}  // namespace

void cannyPair(const cv::Mat& dx, const cv::Mat& dy, CannyThresholds firstThresholds, CannyThresholds secondThresholds,
               cv::Mat& first, cv::Mat& second)
{
    CV_Assert(dx.type() == CV_16SC1 && dy.type() == CV_16SC1 && dx.size() == dy.size());
    first.create(dx.size(), CV_8UC1);
    second.create(dx.size(), CV_8UC1);
    CV_Assert(first.data != second.data);
    const PairOfMaps maps(dx, dy, {levelsOf(firstThresholds), levelsOf(secondThresholds)}, {&first, &second});
    const int stripes = (dx.rows + kStripeRows - 1) / kStripeRows;
    std::vector<std::vector<Reach>> beyond(static_cast<size_t>(stripes));
    forEachStripe(dx.rows, kStripeRows,
                  [&](int y0, int y1) { maps.stripe(y0, y1, beyond[static_cast<size_t>(y0 / kStripeRows)]); });
    for (const std::vector<Reach>& b : beyond)
        maps.follow(b);
    forEachStripe(dx.rows, kStripeRows, [&](int y0, int y1) { maps.finish(y0, y1); });
}

}  // namespace VelimBio
