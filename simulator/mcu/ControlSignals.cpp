/*
 * Reads the restart plan from under the instrument root and turns the process's signals into calls
 * on the simulator. block() masks SIGINT, SIGTERM, SIGUSR1 and SIGUSR2 so that serve() can take
 * them one at a time with sigwait instead of through asynchronous handlers. SIGUSR2 reads the plan
 * again on each signal, so a test may rewrite it between signals.
 */
#include "ControlSignals.h"

#include "McuSimulator.h"

#include "platform/Root.h"

#include <QFile>

#include <pthread.h>

namespace controlsignals {

namespace {

// Bounds that keep a mistyped plan from stalling the simulator for long.
constexpr int kMaxPlannedRestarts = 100;
constexpr int kMaxApartMs = 60 * 1000;
constexpr int kMaxAtFrame = 1000;

}  // namespace

// The plan is read line by line and split at the first '='. A line is skipped if it has no key, or
// if its value is not an integer. A value out of its key's range leaves the field as it was, so
// "count=0" keeps 1 restart. A later valid line of the same key overrides an earlier one.
RestartPlan readRestartPlan(const char* logicalPath)
{
    RestartPlan plan;
    QFile file(platform::rootPath(QString::fromLatin1(logicalPath)));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return plan;
    while (!file.atEnd()) {
        // readLine(256) returns at most 255 bytes, so a longer line is read in pieces, and each
        // piece is parsed as a line of its own.
        const QByteArray line = file.readLine(256).trimmed();
        const int equals = line.indexOf('=');
        bool ok = false;
        const int value = line.mid(equals + 1).trimmed().toInt(&ok);
        if (equals <= 0 || !ok)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        if (key == "count" && value >= 1 && value <= kMaxPlannedRestarts)
            plan.count = value;
        else if (key == "apart-ms" && value >= 0 && value <= kMaxApartMs)
            plan.apartMs = value;
        else if (key == "at-frame" && value >= 0 && value <= kMaxAtFrame)
            plan.atFrame = value;
    }
    return plan;
}

sigset_t block()
{
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2})
        sigaddset(&handled, signal);
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    return handled;
}

void serve(const sigset_t& handled, McuSimulator& simulator)
{
    for (;;) {
        int signal = 0;
        // A failed wait is retried rather than taken as a request to stop.
        if (sigwait(&handled, &signal) != 0)
            continue;
        if (signal == SIGUSR1)
            simulator.raisePowerButton();
        else if (signal == SIGUSR2) {
            const RestartPlan plan = readRestartPlan();
            // A positive at-frame hands the series to the frame counter. Otherwise the first
            // restart happens at once and the rest follow apart-ms apart.
            if (plan.atFrame > 0)
                simulator.raiseRestartsAtFrame(plan.atFrame, plan.count, std::chrono::milliseconds(plan.apartMs));
            else
                simulator.raiseRestarts(plan.count, std::chrono::milliseconds(plan.apartMs));
        }
        else
            return;
    }
}

}  // namespace controlsignals
