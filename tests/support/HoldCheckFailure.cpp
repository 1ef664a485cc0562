/*
 * Installs one of two breach handlers for the power-off hold check: one fails the running gtest
 * test, the other prints the breach and ends the process at once with kBoxUnderHoldExit.
 */
#include "HoldCheckFailure.h"

#include "platform/HoldCheck.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <unistd.h>

namespace kova::test {

void failTestsOnBoxUnderHold()
{
    platform::holdcheck::setBreachHandler([](const char* what, const char* work) {
        ADD_FAILURE() << "the " << what << " opens while the " << work << " holds the power-off";
    });
}

void endProbeOnBoxUnderHold()
{
    platform::holdcheck::setBreachHandler([](const char* what, const char* work) {
        std::printf("opened under hold: the %s opens while the %s holds the power-off\n", what, work);
        std::fflush(stdout);
        // _exit skips stdio flushing, hence the explicit fflush before it.
        _exit(kBoxUnderHoldExit);
    });
}

}  // namespace kova::test
