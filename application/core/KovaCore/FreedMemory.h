#pragma once

// Hands the memory the program has freed back to the system. The allocator
// keeps freed blocks for their reuse, so the heap of a thread that held big
// images for a moment (a save's report, the counts of a visit to the
// counting screen) stays that big long after: called where such work has
// ended, so that what is over keeps nothing on an instrument of 1 GB. Costs
// a few milliseconds; the next work makes its memory anew, a page fault at a
// time.
void returnFreedMemory();
