/*
 * Keeps a module-wide list of works holding the power-off; opening() logs a warning, and calls the
 * breach handler if one is set, when anything opens while a hold stands. Windows can carry a
 * property flag marking them as waiting for no touch.
 */
#include "platform/HoldCheck.h"

#include "platform/Log.h"

#include <QObject>
#include <QVariant>

#include <cstring>
#include <vector>

namespace platform::holdcheck {

namespace {

std::vector<const char*> g_held;  // one entry per hold under way, oldest first
BreachHandler g_handler = nullptr;
constexpr char kWaitsForNoTouch[] = "kovaWaitsForNoTouch";

}  // namespace

void holdTaken(const char* work)
{
    g_held.push_back(work);
}

void holdEnded(const char* work)
{
    // Matches by string contents, not by pointer, and removes only the first equal entry, so each
    // duplicate hold needs its own end; an unknown name changes nothing.
    for (auto it = g_held.begin(); it != g_held.end(); ++it)
        if (std::strcmp(*it, work) == 0) {
            g_held.erase(it);
            return;
        }
}

const char* heldWork()
{
    // The oldest hold still under way is the one named.
    return g_held.empty() ? nullptr : g_held.front();
}

void leaveHeldWork()
{
    g_held.clear();
}

void opening(const char* what)
{
    const char* work = heldWork();
    if (!work)
        return;
    // A warning, so it shows with the debug log off as well.
    qCWarning(lcKova).noquote() << "[Error] the" << what << "opens while the" << work << "holds the power-off";
    if (g_handler)
        g_handler(what, work);
}

void markWaitsForNoTouch(QObject& window)
{
    window.setProperty(kWaitsForNoTouch, true);
}

bool waitsForNoTouch(const QObject& window)
{
    return window.property(kWaitsForNoTouch).toBool();
}

void setBreachHandler(BreachHandler handler)
{
    g_handler = handler;
}

}  // namespace platform::holdcheck
