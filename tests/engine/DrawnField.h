#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

// Objects drawn by hand on a bright field, blurred as the optics do: a cell
// is a dark disc with a bright core (live) or without (dead, stained blue),
// other shapes neutral grey. The detector reads the green channel (grey)
// and, where the colours are given, the whole frame (rgb).
class DrawnField
{
public:
    DrawnField(int width, int height) : m_rgb(height, width, CV_8UC3, cv::Scalar::all(190)) {}

    void cell(cv::Point2f centre, int radius, bool live)
    {
        disc(centre, radius, live ? cv::Scalar::all(60) : kStainedBlue);
        if (live)
            disc(centre, radius - 3, cv::Scalar::all(215));
    }
    // A filled disc of the given colour (red, green, blue); centres to a quarter pixel.
    void disc(cv::Point2f centre, int radius, const cv::Scalar& colour)
    {
        cv::circle(m_rgb, cv::Point(cvRound(centre.x * 4), cvRound(centre.y * 4)), radius * 4, colour, cv::FILLED,
                   cv::LINE_AA, 2);
    }
    // A body lying over what is drawn: it passes `passes` (red, green, blue
    // shares) of the light that reaches it, so where it overlaps another the
    // light is dimmed by each in turn.
    void over(cv::Point2f centre, int radius, const cv::Scalar& passes)
    {
        cv::Mat mask(m_rgb.size(), CV_8U, cv::Scalar(0));
        cv::circle(mask, cv::Point(cvRound(centre.x * 4), cvRound(centre.y * 4)), radius * 4, cv::Scalar(255),
                   cv::FILLED, cv::LINE_AA, 2);
        for (int y = 0; y < m_rgb.rows; ++y)
            for (int x = 0; x < m_rgb.cols; ++x) {
                const double inside = mask.at<uchar>(y, x) / 255.0;
                cv::Vec3b& p = m_rgb.at<cv::Vec3b>(y, x);
                for (int k = 0; k < 3; ++k)
                    p[k] = cv::saturate_cast<uchar>(p[k] * (1 - inside * (1 - passes[k])));
            }
    }
    void shape(const std::vector<cv::Point>& outline, int level)
    {
        std::vector<cv::Point> scaled;
        for (const cv::Point& p : outline)
            scaled.push_back(p * 4);
        cv::fillPoly(m_rgb, std::vector<std::vector<cv::Point>>{scaled}, cv::Scalar::all(level), cv::LINE_AA, 2);
    }
    // Blurred; with sensor noise of `noise` grey levels (a fixed seed) when given.
    cv::Mat grey(double noise = 0) const
    {
        cv::Mat out;
        cv::extractChannel(rgb(), out, 1);
        if (noise > 0) {
            cv::Mat grain(out.size(), CV_16S);
            cv::RNG rng(17);
            rng.fill(grain, cv::RNG::NORMAL, 0, noise);
            cv::Mat sum;
            out.convertTo(sum, CV_16S);
            sum += grain;
            sum.convertTo(out, CV_8U);
        }
        return out;
    }
    cv::Mat rgb() const
    {
        cv::Mat out;
        cv::GaussianBlur(m_rgb, out, cv::Size(), 0.8);
        return out;
    }

    // Trypan blue stops red and green and passes blue.
    static inline const cv::Scalar kStainedBlue{54, 60, 114};

private:
    cv::Mat m_rgb;
};

// A star of `lobes` lobes round (x, y): radius r·(1 ± depth).
inline std::vector<cv::Point> star(int x, int y, double r, int lobes, double depth)
{
    std::vector<cv::Point> outline;
    for (int i = 0; i < 72; ++i) {
        const double a = i * 2 * CV_PI / 72, rr = r * (1 + depth * std::cos(lobes * a));
        outline.emplace_back(cvRound(x + rr * std::cos(a)), cvRound(y + rr * std::sin(a)));
    }
    return outline;
}
