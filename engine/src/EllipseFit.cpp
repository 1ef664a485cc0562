#include "EllipseFit.h"

#include <opencv2/imgproc.hpp>

#include <cfloat>
#include <cmath>

namespace VelimBio {

namespace {

// A normal-equation solve is taken while the system's condition number (an
// upper bound of it) stays below this: its error, that times the extended
// precision's, then lies far below a double's rounding, and far from where
// the decompositions would drop a direction.
constexpr long double kMostCondition = 1e10L;

// x = the solution of M x = v for a symmetric positive definite M (only its
// upper triangle is read), by Cholesky in extended precision; false when M is
// not so or its condition exceeds kMostCondition.
template <int N>
bool solveNormal(const long double (&m)[N][N], const long double (&v)[N], double (&x)[N])
{
    long double l[N][N] = {};
    for (int j = 0; j < N; ++j) {
        long double d = m[j][j];
        for (int k = 0; k < j; ++k)
            d -= l[j][k] * l[j][k];
        if (!(d > 0))
            return false;
        l[j][j] = std::sqrt(d);
        for (int i = j + 1; i < N; ++i) {
            long double s = m[j][i];
            for (int k = 0; k < j; ++k)
                s -= l[i][k] * l[j][k];
            l[i][j] = s / l[j][j];
        }
    }
    // L y = b, then Lᵀ x = y.
    const auto solve = [&l](const long double (&b)[N], long double (&out)[N]) {
        long double y[N];
        for (int i = 0; i < N; ++i) {
            long double s = b[i];
            for (int k = 0; k < i; ++k)
                s -= l[i][k] * y[k];
            y[i] = s / l[i][i];
        }
        for (int i = N - 1; i >= 0; --i) {
            long double s = y[i];
            for (int k = i + 1; k < N; ++k)
                s -= l[k][i] * out[k];
            out[i] = s / l[i][i];
        }
    };
    // trace(M) · trace(M⁻¹) bounds the largest eigenvalue over the smallest.
    long double trace = 0, inverseTrace = 0;
    for (int i = 0; i < N; ++i) {
        long double unit[N] = {}, column[N];
        unit[i] = 1;
        solve(unit, column);
        trace += m[i][i];
        inverseTrace += column[i];
    }
    if (!(trace * inverseTrace < kMostCondition))
        return false;
    long double out[N];
    solve(v, out);
    for (int i = 0; i < N; ++i)
        x[i] = static_cast<double>(out[i]);
    return true;
}

// Adds the row a (with right-hand side b) of a least-squares system to its
// normal equations.
template <int N>
void addRow(const double (&a)[N], double b, long double (&m)[N][N], long double (&v)[N])
{
    for (int i = 0; i < N; ++i) {
        const long double ai = a[i];
        for (int j = i; j < N; ++j)
            m[i][j] += ai * a[j];
        v[i] += ai * b;
    }
}

}  // namespace

cv::RotatedRect fitEllipseDirect(const std::vector<cv::Point>& points)
{
    const int n = static_cast<int>(points.size());
    if (n < 5)
        return cv::fitEllipse(points);

    // The points centred on their mean and scaled to a sum of absolute
    // coordinates of 100, every step in the types cv::fitEllipse takes.
    cv::Point2f c(0, 0);
    for (const cv::Point& p : points)
        c += cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y));
    c.x /= n;
    c.y /= n;
    double s = 0;
    for (const cv::Point& p : points) {
        const cv::Point2f q = cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y)) - c;
        s += std::fabs(q.x) + std::fabs(q.y);
    }
    const double scale = 100. / (s > FLT_EPSILON ? s : FLT_EPSILON);
    const auto scaled = [&](const cv::Point& p) {
        const cv::Point2f q = cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y)) - c;
        return cv::Point2d(q.x * scale, q.y * scale);
    };

    // The general conic -A x² - B y² - C x y + D x + E y = 10000.
    double gfp[5];
    {
        long double m[5][5] = {}, v[5] = {};
        for (const cv::Point& p : points) {
            const cv::Point2d q = scaled(p);
            addRow<5>({-q.x * q.x, -q.y * q.y, -q.x * q.y, q.x, q.y}, 10000.0, m, v);
        }
        if (!solveNormal(m, v, gfp))
            return cv::fitEllipse(points);
    }
    // Its centre, where both derivatives vanish.
    double rp[5];
    {
        const long double a = 2 * gfp[0], b = gfp[2], d = 2 * gfp[1];
        const long double det = a * d - b * b;
        const long double size = std::fmax(std::fabs(a), std::fmax(std::fabs(b), std::fabs(d)));
        if (!(std::fabs(det) > 1e-10L * size * size))
            return cv::fitEllipse(points);
        rp[0] = static_cast<double>((gfp[3] * d - b * gfp[4]) / det);
        rp[1] = static_cast<double>((a * gfp[4] - b * gfp[3]) / det);
    }
    // A, B and C again about that centre: A x² + B y² + C x y = 1.
    {
        long double m[3][3] = {}, v[3] = {};
        for (const cv::Point& p : points) {
            const cv::Point2d q = scaled(p);
            const double dx = q.x - rp[0], dy = q.y - rp[1];
            addRow<3>({dx * dx, dy * dy, dx * dy}, 1.0, m, v);
        }
        double abc[3];
        if (!solveNormal(m, v, abc))
            return cv::fitEllipse(points);
        gfp[0] = abc[0];
        gfp[1] = abc[1];
        gfp[2] = abc[2];
    }

    // Angle and axes, as cv::fitEllipse forms them.
    const double min_eps = 1e-8;
    rp[4] = -0.5 * std::atan2(gfp[2], gfp[1] - gfp[0]);
    double t;
    if (std::fabs(gfp[2]) > min_eps)
        t = gfp[2] / std::sin(-2.0 * rp[4]);
    else
        t = gfp[1] - gfp[0];
    rp[2] = std::fabs(gfp[0] + gfp[1] - t);
    if (rp[2] > min_eps)
        rp[2] = std::sqrt(2.0 / rp[2]);
    rp[3] = std::fabs(gfp[0] + gfp[1] + t);
    if (rp[3] > min_eps)
        rp[3] = std::sqrt(2.0 / rp[3]);

    cv::RotatedRect box;
    box.center.x = static_cast<float>(rp[0] / scale) + c.x;
    box.center.y = static_cast<float>(rp[1] / scale) + c.y;
    box.size.width = static_cast<float>(rp[2] * 2 / scale);
    box.size.height = static_cast<float>(rp[3] * 2 / scale);
    // The angle is set only when the axes are swapped; otherwise it stays 0.
    if (box.size.width > box.size.height) {
        std::swap(box.size.width, box.size.height);
        box.angle = static_cast<float>(90 + rp[4] * 180 / CV_PI);
    }
    if (box.angle < -180)
        box.angle += 360;
    if (box.angle > 360)
        box.angle -= 360;
    return box;
}

}  // namespace VelimBio
