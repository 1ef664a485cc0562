#include "KovaCore/ProgramEnd.h"

#include "KovaCore/KovaPaths.h"

#include "platform/Log.h"
#include "platform/Root.h"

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
    std::vector<ProgramEnd::Stop*> stops;  // guarded by mutex
    std::uint64_t made = 0;                // guarded by mutex
};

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

}  // namespace

ProgramEnd::Stop::Stop(const char* name, Tier tier, std::function<bool()> stop)
    : m_name(name), m_tier(tier), m_stop(std::move(stop))
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    m_order = r.made++;
    r.stops.push_back(this);
}

ProgramEnd::Stop::Stop(const char* name, QThread& thread)
    : Stop(name, Tier::Work, [&thread] {
          thread.requestInterruption();
          thread.quit();
          return thread.wait(kStopBoundMs);
      })
{
}

ProgramEnd::Stop::~Stop()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.stops.erase(std::find(r.stops.begin(), r.stops.end(), this));
}

void ProgramEnd::end(int code)
{
    settleFiles();
    bool allEnded = true;
    for (;;) {
        const char* name = nullptr;
        std::function<bool()> stop;
        {
            Registry& r = registry();
            std::lock_guard<std::mutex> lock(r.mutex);
            Stop* next = nullptr;
            for (Stop* candidate : r.stops) {
                if (candidate->m_ran)
                    continue;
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
        if (!stop()) {
            KLOG << "[Error]" << name << "did not end within" << kStopBoundMs << "ms";
            allEnded = false;
        }
    }
    KLOG_VALUE("exit", code);
    if (!allEnded) {
        ::sync();
        ::_exit(code);
    }
    std::exit(code);
}
