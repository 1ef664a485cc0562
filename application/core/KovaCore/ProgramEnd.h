#pragma once

#include <QDeadlineTimer>

#include <cstdint>
#include <functional>
#include <vector>

class QThread;

// The one way the application's process ends: the power-off and restart
// splashes, and main once its event loop has ended, all end here, whatever
// road led there. exit() frees static data (the toolkit's, the simulated
// devices', the engine's thread-local data) while any other thread would go
// on using it, so every thread the program starts is stopped first: its owner
// keeps a ProgramEnd::Stop registered for as long as the thread may run.
class ProgramEnd
{
public:
    // The longest wait for a device or thread to stop, and for all the waits
    // of an ending together.
    static constexpr int kStopBoundMs = 30000;
    // On the virtual instrument (a root other than "/") a test may set a
    // shorter bound in milliseconds, so that a stop that never comes costs
    // it no half minute.
    static constexpr char kStopBoundVariable[] = "KOVA3_STOP_BOUND_MS";

    // The bound of a wait that starts now: kStopBoundMs (or the test's), and
    // while an ending is under way no more than what is left of its budget
    // (0 once it has run out: a look, no wait), nor more than what is left
    // of the calling thread's shares (Share).
    static int stopBoundMs();

    // One ending's budget: the bound in force, from the moment the road
    // that makes it starts (a power-off confirmed or reached idle), for
    // every wait on its way together (the counting thread, the live view,
    // the camera, the stick's unmount, end's stops), through stopBoundMs.
    // It belongs to that road, which keeps it until its splash: a road taken
    // again later (a test's) has a new one.
    class Ending
    {
    public:
        Ending();
        ~Ending();
        Ending(const Ending&) = delete;
        Ending& operator=(const Ending&) = delete;

    private:
        friend class ProgramEnd;
        QDeadlineTimer m_deadline;  // guarded by the registry's lock: an Aside holds it still
    };
    // A step of an ending's road that is no wait for the program's threads
    // or devices (the power-off splash's second, systemctl's run): while it
    // lives, the budgets of the endings under way at its start stand still,
    // so the end's stops after it keep what the road's waits left them.
    class Aside
    {
    public:
        Aside();
        ~Aside();
        Aside(const Aside&) = delete;
        Aside& operator=(const Aside&) = delete;

    private:
        struct Standing
        {
            const Ending* ending;
            qint64 leftMs;  // of its budget as the step began
        };
        std::vector<Standing> m_endings;  // under way as the step began
    };
    // An ending is under way: work that retries a device gives up instead,
    // since the program ends.
    static bool isEnding();

    // A wait of the program's work for a device (a camera's frame, the
    // stage's answer), with the one rule for its end once a power-off's road
    // has begun: its own bound, and from the moment it first sees a road
    // (asked at every look) no longer than half of what the road's budget
    // had left then (stopBoundMs), however long its bound. The other half is
    // the work's own end (its failure, its hold let go), so the road waiting
    // for that work sees it end within its budget; a later phase's fresh
    // budget never extends a wait that saw the first. Not shared between threads.
    class WorkWait
    {
    public:
        explicit WorkWait(int boundMs);
        // What is left of the wait in milliseconds, 0 once it is over.
        int remainingMs();
        bool hasExpired() { return remainingMs() == 0; }
        // The road's cut, not the wait's own bound, ends it (or ended it).
        bool cutByTheRoad() const { return m_cut < m_bound; }

    private:
        QDeadlineTimer m_bound;
        QDeadlineTimer m_cut{QDeadlineTimer::Forever};  // set when a road is first seen
    };

    // While it lives, `wake` is called (on the thread that calls wakeWaits)
    // whenever a wait of work is to look again whether it ends: a road
    // begins (Ending), or a thread of the program is asked to stop. A thread
    // blocked in a wait registers one that wakes it; it must not take a lock
    // the waker holds meanwhile.
    class Wake
    {
    public:
        explicit Wake(std::function<void()> wake);
        ~Wake();
        Wake(const Wake&) = delete;
        Wake& operator=(const Wake&) = delete;

    private:
        friend class ProgramEnd;
        std::function<void()> m_wake;
    };
    // Calls every registered Wake: a thread asked to stop (its interruption
    // requested) or a road begun is looked at by the waits under way.
    static void wakeWaits();

    // A step of the calling thread that keeps to its share of the bound, so
    // that the steps after it keep theirs: while it lives, stopBoundMs() on
    // that thread hands out no more than what is left of 1/`parts` of the
    // bound from its making (a hung stick's unmount cannot take the camera's
    // stop and the end's stops with it). Shares nest; the smallest rest wins.
    class Share
    {
    public:
        explicit Share(int parts);
        ~Share();
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

    private:
        friend class ProgramEnd;
        const QDeadlineTimer m_deadline;
        const Share* const m_outer;  // the share in force before it, on its thread
    };

    // When a thread is stopped: the work (a count, the live view, a copy)
    // before the devices it uses, which it might open again meanwhile.
    enum class Tier { Work, Device };

    // A thread of the program, registered while this lives.
    class Stop
    {
    public:
        // `stop` ends the thread and waits for it at most the milliseconds it
        // is handed (0: only a look); true once it has ended.
        Stop(const char* name, Tier tier, std::function<bool(int waitMs)> stop);
        // Work in a QThread: its interruption requested (its waits woken),
        // its event loop quit, its end awaited.
        Stop(const char* name, QThread& thread);
        ~Stop();
        Stop(const Stop&) = delete;
        Stop& operator=(const Stop&) = delete;

    private:
        friend class ProgramEnd;
        const char* m_name;
        Tier m_tier;
        std::function<bool(int waitMs)> m_stop;
        std::uint64_t m_order;  // registration order, for the newest first
        bool m_ran = false;     // under the registry's lock
    };

    // An owner gave up waiting for its thread `name` (a device's, or work's):
    // logged; the thread keeps its objects and its registered stop for good,
    // and what the program's threads share is freed no more.
    static void leaveRunning(const char* name);
    // Some thread was left running.
    static bool isAnyLeftRunning();

    // Settles what the settings file still holds in the toolkit's cache, then
    // stops every registered thread (the work first, the newest first; one
    // registered meanwhile too), all of them within one stop bound (what is
    // left of the ending's, when one is under way), then exits with `code`.
    // A thread that did not end by then is logged, and the process then ends
    // without freeing anything (_exit), the files already on the medium.
    [[noreturn]] static void end(int code);
};
