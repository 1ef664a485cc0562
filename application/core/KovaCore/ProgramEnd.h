#pragma once

#include <cstdint>
#include <functional>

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
    // The longest wait for one thread to end.
    static constexpr int kStopBoundMs = 30000;

    // When a thread is stopped: the work (a count, the live view, a copy)
    // before the devices it uses, which it might open again meanwhile.
    enum class Tier { Work, Device };

    // A thread of the program, registered while this lives.
    class Stop
    {
    public:
        // `stop` ends the thread and waits for it, within kStopBoundMs; true once it has ended.
        Stop(const char* name, Tier tier, std::function<bool()> stop);
        // Work in a QThread: its interruption requested, its event loop quit, its end awaited.
        Stop(const char* name, QThread& thread);
        ~Stop();
        Stop(const Stop&) = delete;
        Stop& operator=(const Stop&) = delete;

    private:
        friend class ProgramEnd;
        const char* m_name;
        Tier m_tier;
        std::function<bool()> m_stop;
        std::uint64_t m_order;  // registration order, for the newest first
        bool m_ran = false;     // under the registry's lock
    };

    // Settles what the settings file still holds in the toolkit's cache, then
    // stops every registered thread (the work first, the newest first; one
    // registered meanwhile too), then exits with `code`. A thread that did not
    // end within its bound is logged, and the process then ends without
    // freeing anything (_exit), the files already on the medium.
    [[noreturn]] static void end(int code);
};
