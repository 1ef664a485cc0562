#pragma once

// Makes anything that waits for the user's touch opened under a power-off
// hold (see platform/HoldCheck.h) a failure of the test or probe that runs:
// every test main and probe main calls it before anything else.
namespace kova::test {

// In a test program: the running test fails (gtest's ADD_FAILURE).
void failTestsOnBoxUnderHold();
// In a probe program: the breach is written to standard output and the
// process ends at once with kBoxUnderHoldExit, which no road gives.
inline constexpr int kBoxUnderHoldExit = 86;
void endProbeOnBoxUnderHold();

}  // namespace kova::test
