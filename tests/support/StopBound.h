#pragma once

#include "KovaCore/ProgramEnd.h"

#include <QByteArray>
#include <QtGlobal>

// What a command run within a bound takes past it on a loaded machine (a
// load average near 30 on 8 cores): its stand-in's start, and its kill and
// reaping once the bound has passed. A wall-clock allowance only, for a
// bound the product states itself.
inline constexpr int kCommandOverrunMs = 8000;
// What a power road takes besides its waits (the writes, the releases), on
// a loaded machine. A wall-clock allowance only, beside the road's bound.
inline constexpr int kRoadStepsMs = 10000;

// The program end's stop bound (read under a test root) set to `ms` for this
// object's life, the one before restored afterwards.
class ScopedStopBound
{
public:
    // An hour: a wait that takes the stop bound instead of a shorter one it
    // was handed never comes back within a test's time.
    static constexpr int kHours = 3600 * 1000;

    explicit ScopedStopBound(int ms)
        : m_previous(qgetenv(ProgramEnd::kStopBoundVariable))
        , m_hadPrevious(qEnvironmentVariableIsSet(ProgramEnd::kStopBoundVariable))
    {
        qputenv(ProgramEnd::kStopBoundVariable, QByteArray::number(ms));
    }
    ~ScopedStopBound()
    {
        if (m_hadPrevious)
            qputenv(ProgramEnd::kStopBoundVariable, m_previous);
        else
            qunsetenv(ProgramEnd::kStopBoundVariable);
    }
    ScopedStopBound(const ScopedStopBound&) = delete;
    ScopedStopBound& operator=(const ScopedStopBound&) = delete;

private:
    QByteArray m_previous;
    bool m_hadPrevious;
};
