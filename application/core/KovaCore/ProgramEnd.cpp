/*
 * Keeps process-wide lists of thread stops, endings under way and wakes, each list behind its own
 * mutex. An Ending registers its deadline and then wakes every registered wait. stopBoundMs caps
 * each new wait by the smallest budget left among the endings and the calling thread's nested
 * Shares. An Aside freezes the endings' budgets by giving back, when it goes, what they had at its
 * start. end() flushes the settings file, then runs each stop that has not yet run against one
 * shared deadline, and leaves through exit(), or through _exit() once any stop failed.
 */
#include "KovaCore/ProgramEnd.h"

#include "KovaCore/KovaPaths.h"

#include "platform/Log.h"
#include "platform/Root.h"

#include <QDeadlineTimer>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace {

// The registered stops. Never destroyed: used while the process ends.
struct Registry
{
    std::mutex mutex;
    std::vector<ProgramEnd::Stop*> stops;            // guarded by mutex
    std::vector<ProgramEnd::Ending*> endings;  // under way; guarded by mutex
    std::uint64_t made = 0;                          // guarded by mutex
    bool leftRunning = false;                        // guarded by mutex
};

// The waits to wake. Never destroyed: used while the process ends.
struct Wakes
{
    std::mutex mutex;                          // held while the wakes are called
    std::vector<const ProgramEnd::Wake*> all;  // guarded by mutex
};

Wakes& wakes()
{
    // A function-local static is built on first use, so a Wake made during another file's static
    // initialisation still finds the list.
    static auto* registered = new Wakes;
    return *registered;
}

// The innermost share of the thread's step, if any.
thread_local const ProgramEnd::Share* t_share = nullptr;

Registry& registry()
{
    static auto* stops = new Registry;
    return *stops;
}

// exit() runs no destructor: what the settings file still holds in the
// toolkit's cache must reach the medium before the process goes.
void settleFiles()
{
    QSettings settings(platform::rootPath(QString::fromLatin1(kova::kMainIni)), QSettings::IniFormat);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        KLOG << "[Error]" << kova::kMainIni << "not settled, status" << settings.status();
    ::sync();
}

// kStopBoundMs, or the test's.
int configuredBoundMs()
{
    if (platform::isRealInstrument())
        return ProgramEnd::kStopBoundMs;
    // ok is false when the variable is unset or not an integer; zero or a negative value falls
    // back too. "5000" gives 5000, while "0" or "abc" gives 30000.
    bool ok = false;
    const int asked = qEnvironmentVariableIntValue(ProgramEnd::kStopBoundVariable, &ok);
    return ok && asked > 0 ? asked : ProgramEnd::kStopBoundMs;
}

}  // namespace

int ProgramEnd::stopBoundMs()
{
    qint64 bound = configuredBoundMs();
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const Ending* ending : r.endings)
        bound = std::min(bound, ending->m_deadline.remainingTime());
    // t_share is thread-local, so walking the chain needs no lock. Each Share in the chain can
    // only lower the bound.
    for (const Share* share = t_share; share; share = share->m_outer)
        bound = std::min(bound, share->m_deadline.remainingTime());
    return static_cast<int>(bound);
}

// The bound is split from the moment of making: with 30000 and parts 3, this share has 10000 ms. A
// parts of 0 or less counts as 1. m_outer takes t_share before it is replaced, so Shares must end
// in the reverse order of their making.
ProgramEnd::Share::Share(int parts) : m_deadline(configuredBoundMs() / std::max(parts, 1)), m_outer(t_share)
{
    t_share = this;
}

ProgramEnd::Share::~Share()
{
    t_share = m_outer;
}

ProgramEnd::Ending::Ending() : m_deadline(configuredBoundMs())
{
    KLOG << "an ending begins: its waits have" << m_deadline.remainingTime() << "ms together";
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.endings.push_back(this);
    }
    // The work's waits under way take the road's cut now.
    wakeWaits();
}

ProgramEnd::Ending::~Ending()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.endings.erase(std::find(r.endings.begin(), r.endings.end(), this));
}

ProgramEnd::Aside::Aside()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const Ending* ending : r.endings)
        m_endings.push_back({ending, std::max<qint64>(0, ending->m_deadline.remainingTime())});
}

ProgramEnd::Aside::~Aside()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (Ending* ending : r.endings) {
        // Only endings both still registered and present at the Aside's start are reset. Each gets
        // a new deadline of now plus what it had then: 18000 ms left before a 2000 ms step is
        // 18000 ms again after it. An ending begun during the Aside keeps its own deadline.
        const auto standing = std::find_if(m_endings.begin(), m_endings.end(),
                                           [ending](const Standing& s) { return s.ending == ending; });
        if (standing != m_endings.end())
            ending->m_deadline = QDeadlineTimer(standing->leftMs);
    }
}

// A negative duration makes a QDeadlineTimer that never expires, so a negative bound is clamped to
// 0.
ProgramEnd::WorkWait::WorkWait(int boundMs) : m_bound(std::max(boundMs, 0))
{
}

int ProgramEnd::WorkWait::remainingMs()
{
    // The cut is set only once, at the first look that sees an ending, to half of what is left
    // then: 20000 ms left gives a cut of 10000 ms from that look. A later ending's fresh budget
    // never moves the cut.
    if (m_cut.isForever() && isEnding())
        m_cut = QDeadlineTimer(stopBoundMs() / 2);
    // The earlier of the two deadlines wins.
    return static_cast<int>(std::max<qint64>(0, std::min(m_bound, m_cut).remainingTime()));
}

ProgramEnd::Wake::Wake(std::function<void()> wake) : m_wake(std::move(wake))
{
    Wakes& w = wakes();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.all.push_back(this);
}

ProgramEnd::Wake::~Wake()
{
    Wakes& w = wakes();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.all.erase(std::find(w.all.begin(), w.all.end(), this));
}

void ProgramEnd::wakeWaits()
{
    Wakes& w = wakes();
    std::lock_guard<std::mutex> lock(w.mutex);
    // The callbacks run with the wakes lock held. A callback that makes or destroys a Wake, or
    // calls wakeWaits, would lock this non-recursive mutex again.
    for (const Wake* wake : w.all)
        wake->m_wake();
}

bool ProgramEnd::isEnding()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return !r.endings.empty();
}

ProgramEnd::Stop::Stop(const char* name, Tier tier, std::function<bool(int waitMs)> stop)
    : m_name(name), m_tier(tier), m_stop(std::move(stop))
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    m_order = r.made++;
    r.stops.push_back(this);
}

ProgramEnd::Stop::Stop(const char* name, QThread& thread)
    : Stop(name, Tier::Work, [&thread](int waitMs) {
          thread.requestInterruption();
          wakeWaits();
          thread.quit();
          return thread.wait(static_cast<unsigned long>(waitMs));
      })
{
}

ProgramEnd::Stop::~Stop()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.stops.erase(std::find(r.stops.begin(), r.stops.end(), this));
}

void ProgramEnd::leaveRunning(const char* name)
{
    qCWarning(lcKova).noquote() << "[Error]" << name << "did not end in time: left running";
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.leftRunning = true;
}

bool ProgramEnd::isAnyLeftRunning()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.leftRunning;
}

void ProgramEnd::end(int code)
{
    // The settings file is settled before any stop runs, so it reaches the medium even if the
    // stops use up the bound.
    settleFiles();
    const int boundMs = stopBoundMs();
    // One deadline covers every stop. Each stop is handed only what is left, so a slow early stop
    // shortens the later ones, down to 0.
    QDeadlineTimer deadline(boundMs);
    bool allEnded = true;
    // Each round picks one stop under the lock and calls it outside the lock, so a stop may make
    // or destroy Stops without deadlock. m_ran makes each stop run once, and stops registered
    // meanwhile are picked up in later rounds.
    for (;;) {
        const char* name = nullptr;
        std::function<bool(int)> stop;
        {
            Registry& r = registry();
            std::lock_guard<std::mutex> lock(r.mutex);
            Stop* next = nullptr;
            for (Stop* candidate : r.stops) {
                if (candidate->m_ran)
                    continue;
                // The lower tier goes first (Work before Device), and within a tier the larger
                // m_order goes first. Work#2, Device#0 and Work#5 run as Work#5, Work#2, Device#0.
                if (!next || candidate->m_tier < next->m_tier
                    || (candidate->m_tier == next->m_tier && candidate->m_order > next->m_order))
                    next = candidate;
            }
            if (!next)
                break;
            next->m_ran = true;
            name = next->m_name;
            stop = next->m_stop;
        }
        KLOG_VALUE("stopping", name);
        if (!stop(static_cast<int>(deadline.remainingTime()))) {
            // A warning: it names the thread that keeps the program from ending, even with the debug log off.
            qCWarning(lcKova).noquote() << "[Error]" << name << "did not end within" << boundMs << "ms of the end";
            allEnded = false;
        }
    }
    KLOG_VALUE("exit", code);
    // _exit skips the static destructors that a still-running thread may be using; sync first
    // pushes the written data to the medium.
    if (!allEnded) {
        ::sync();
        ::_exit(code);
    }
    std::exit(code);
}
