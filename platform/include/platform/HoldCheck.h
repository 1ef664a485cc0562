#pragma once

// Long work that a power-off waits for (its holds) and the boxes that wait
// for the user's answer about an outcome. A hold covers its work and ends
// before any such box: a box opened under a hold would leave a power-off
// waiting on someone's answer. The holds and the boxes report here, so the
// rule is checked wherever either is made; the program only logs a breach,
// the tests make it a failure (setBreachHandler).
//
// GUI thread only, as the holds and the boxes are.
namespace platform::holdcheck {

// A hold of `work` (a static name) begins or ends.
void holdTaken(const char* work);
void holdEnded(const char* work);
// The work a hold is under way for, the first taken; null while none is.
const char* heldWork();

// A box waiting for an answer about an outcome opens; `box` names it
// (a static name). A breach while a hold is under way.
void boxOpening(const char* box);

// Called on a breach with the box and the held work; null: the log alone.
using BreachHandler = void (*)(const char* box, const char* work);
void setBreachHandler(BreachHandler handler);

}  // namespace platform::holdcheck
