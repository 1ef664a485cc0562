#pragma once

// Hands the memory the program has freed back to the system. The allocator
// keeps freed blocks for their reuse, so the heap of a thread that held a
// big image for a moment (a count's result taken over, a save's report)
// stays that big long after: called where such work has ended, so that what
// is over keeps nothing on an instrument of 1 GB. Costs a few milliseconds;
// the next work makes its memory anew, a page fault at a time.
void returnFreedMemory();
