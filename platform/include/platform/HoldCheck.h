#pragma once

// Long work that a power-off waits for (its holds) and what waits for the
// user's touch. A hold covers its work and ends before anything that waits
// for the user: a box, a dialog run modally, a restart or shut-down splash,
// or a work's outcome shown in its own progress display. Opened under a
// hold, it would leave a power-off waiting on someone's touch, or a restart
// on a power-off that waits for the hold. The holds report here, and so does
// whatever sees such an opening (the screens watch every modal window shown
// and the splashes as they start), so the rule is checked wherever either
// is made; the program logs a breach, the tests make it a failure
// (setBreachHandler).
//
// GUI thread only, as the holds and the screens are.
class QObject;

namespace platform::holdcheck {

// A hold of `work` (a static name) begins or ends.
void holdTaken(const char* work);
void holdEnded(const char* work);
// The work a hold is under way for, the first taken; null while none is.
const char* heldWork();
// A power-off went on without the work under way (it held past the road's
// bound): its holds count no more, and their ends are none.
void leaveHeldWork();

// Something that waits for the user's touch opens: `what` names it ("box
// MessageDlg", "restart splash"). A breach while a hold is under way.
void opening(const char* what);

// A window that waits for no touch marks itself once made, so the screens'
// watch lets it open under a hold: a work's own progress display (whose
// states that tell an outcome report through opening()), the shutting-down
// picture.
void markWaitsForNoTouch(QObject& window);
bool waitsForNoTouch(const QObject& window);

// Called on a breach with what opened and the held work; null: the log alone.
using BreachHandler = void (*)(const char* what, const char* work);
void setBreachHandler(BreachHandler handler);

}  // namespace platform::holdcheck
