#pragma once

#include "Common/BusySign.h"

#include <QImage>
#include <QPoint>

#include <algorithm>
#include <cmath>

// The busy sign's ring as `image` shows it centred at `centre`: the dot
// that leads (0 .. BusySign::kDots - 1), or -1 when no ring is drawn there
// (most dots not clearly brighter than the gaps between them: the faintest
// dot is 15 % white over the sign's dark backdrop).
inline int ringLead(const QImage& image, const QPoint& centre)
{
    constexpr int kContrast = 20;
    const auto grey = [&](double angle) {
        const QPoint point(int(std::lround(centre.x() + BusySign::kRingRadius * std::sin(angle))),
                           int(std::lround(centre.y() - BusySign::kRingRadius * std::cos(angle))));
        return image.valid(point) ? qGray(image.pixel(point)) : 0;
    };
    int dots = 0;
    int lead = -1;
    int brightest = -1;
    for (int dot = 0; dot < BusySign::kDots; ++dot) {
        const double angle = 2.0 * M_PI * dot / BusySign::kDots;
        const int level = grey(angle);
        if (level - grey(angle + M_PI / BusySign::kDots) >= kContrast)
            ++dots;
        if (level > brightest) {
            brightest = level;
            lead = dot;
        }
    }
    return dots >= BusySign::kDots * 2 / 3 ? lead : -1;
}

// The ring's turns over successive looks at it: when it first showed, how
// often its lead moved, and the longest it stood on one dot from then on
// (a look that finds no ring counts as standing still).
class RingTurns
{
public:
    qint64 firstSignMs = -1; // -1: not shown yet
    qint64 longestStillMs = 0;
    int turns = 0;

    // One look at `nowMs`: `lead` as ringLead found it.
    void look(int lead, qint64 nowMs)
    {
        if (lead >= 0) {
            if (firstSignMs < 0)
                firstSignMs = nowMs;
            else if (lead != m_lead)
                ++turns;
            if (lead != m_lead)
                m_lastTurnMs = nowMs;
            m_lead = lead;
        }
        if (firstSignMs >= 0)
            longestStillMs = std::max(longestStillMs, nowMs - m_lastTurnMs);
    }

private:
    int m_lead = -1;
    qint64 m_lastTurnMs = 0;
};
