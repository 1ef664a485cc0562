#include "HoldCheckFailure.h"

#include "platform/HoldCheck.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <unistd.h>

namespace kova::test {

void failTestsOnBoxUnderHold()
{
    platform::holdcheck::setBreachHandler([](const char* box, const char* work) {
        ADD_FAILURE() << "the box " << box << " opens while the " << work << " holds the power-off";
    });
}

void endProbeOnBoxUnderHold()
{
    platform::holdcheck::setBreachHandler([](const char* box, const char* work) {
        std::printf("box under hold: the box %s opens while the %s holds the power-off\n", box, work);
        std::fflush(stdout);
        _exit(kBoxUnderHoldExit);
    });
}

}  // namespace kova::test
