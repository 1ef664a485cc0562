#pragma once

#include "Count/CountDlg.h"

// The simulated camera renders every frame on the test machine's CPU:
// loaded, it is slower by far than the instrument's, and a frame or an
// exposure search that takes long is not a stalled camera here. Work that
// a test needs to reach a moment of gets windows fit for such a machine
// (a test of the stall itself sets its own bound).
inline void allowForALoadedMachine(CountDlg::Seams& seams)
{
    seams.newFrameTimeoutMs = 20000;
    seams.exposureSearchMs = 120000;
}
