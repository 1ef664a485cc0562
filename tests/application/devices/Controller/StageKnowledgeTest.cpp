/*
 * Drives a StageKnowledge through scripted sequences of link events and checks the facts it
 * reports afterwards. Each Event is a closure, built by a small factory, that calls one method on
 * the object; some factories also check that method's return value. A table pairs each named list
 * of events with the Facts expected after it. One test replays every case on a fresh object built
 * with the same limit. A second test checks that answers consume sent moves oldest first.
 */
#include "Controller/StageKnowledge.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Verb = StageKnowledge::Verb;
using Event = std::function<void(StageKnowledge&)>;

// The limit handed to every StageKnowledge here. The cases expect it as the settle bound after a
// travel, a restart, a failed read, or an answer with no move in flight, and they use it as the
// bound of absolute and ORIGIN moves.
constexpr int kLimitMs = 1000;

// The events, as the link meets them.
Event opened() { return [](StageKnowledge& k) { k.opened(); }; }
// Records a move as its verb, argument and bound in milliseconds. The lambda captures by value, so
// the arguments outlive the factory call.
Event sent(Verb verb, int argument, int boundMs) { return [=](StageKnowledge& k) { k.sent({verb, argument, boundMs}); }; }
// restarted takes the number of answers still queued and returns how many moves it ended. With two
// moves sent and one answer queued, the table expects one ended and one still under way.
Event restarted(int answersQueued, int expectEnded)
{
    return [=](StageKnowledge& k) { EXPECT_EQ(k.restarted(answersQueued), expectEnded) << "moves ended"; };
}
Event givenUp() { return [](StageKnowledge& k) { k.givenUp(); }; }
Event travelled() { return [](StageKnowledge& k) { k.travelled(); }; }
Event answered() { return [](StageKnowledge& k) { k.answeredAsAsked(); }; }
// The blocking form passes the move along with its answer, so no earlier sent is needed. After
// read(500), an Mvn of 100 answered this way is expected to leave the position at 400.
Event answeredBlocking(Verb verb, int argument, int boundMs)
{
    return [=](StageKnowledge& k) { k.answeredAsAsked({verb, argument, boundMs}); };
}
Event answeredOtherwise() { return [](StageKnowledge& k) { k.answeredOtherwise(); }; }
// An otherwise answer to a blocking move counts that move as late. It expects mustSettle with the
// move's own bound, for example 250.
Event blockingOtherwise(Verb verb, int argument, int boundMs)
{
    return [=](StageKnowledge& k) { k.answeredOtherwise({verb, argument, boundMs}); };
}
// lateAnswer returns whether the answer was dropped. The table expects true only after a give-up
// has left late moves behind, and false when none are left.
Event lateAnswer(bool expectDropped)
{
    return [=](StageKnowledge& k) { EXPECT_EQ(k.lateAnswer(), expectDropped) << "late answer dropped"; };
}
Event cameToRest() { return [](StageKnowledge& k) { k.cameToRest(); }; }
Event read(int position) { return [=](StageKnowledge& k) { k.read(position); }; }
Event readFailed() { return [](StageKnowledge& k) { k.readFailed(); }; }
Event movingOn() { return [](StageKnowledge& k) { k.movingOn(); }; }

// What the link may conclude after the events.
struct Facts
{
    // Counted from 0 when nothing was read, so an Mvn of 100 gives -100. A step saturates instead
    // of wrapping: INT_MAX - 10 plus 100 is expected to be INT_MAX.
    int position;
    bool known;
    // Empty unless the stage is known to be still. A read taken while a move runs, or one answer
    // among two moves sent, leaves it empty.
    std::optional<int> resting;
    int moves;
    int late;
    bool mustSettle;
    // 0 when nothing must settle. Otherwise it is the longest bound to wait for: giving up moves
    // bound 200 and 300 expects 300, and a travel raises that to the limit.
    int settleBoundMs;
    bool applied;      // the last move answer was applied
    bool readBackDue;  // asked last: a late answer wants the stage read back
};

struct Case
{
    const char* name;
    std::vector<Event> events;
    Facts facts;
};

// The expected value for cases where no resting position should be reported.
const std::optional<int> kNone;

// position, known, resting, moves, late, mustSettle, settleBoundMs, applied, readBackDue
const Case kCases[] = {
    {"a new link knows nothing", {}, {0, false, kNone, 0, 0, false, 0, false, false}},
    {"a read at rest is the stage's", {read(500)}, {500, true, 500, 0, 0, false, 0, false, false}},
    {"a read while a move runs is a place on its way",
     {sent(Verb::Mvp, 100, 200), read(700)},
     {0, false, kNone, 1, 0, false, 0, false, false}},
    {"a step answered as asked counts from the known position",
     {read(500), sent(Verb::Mvp, 100, 200), answered()},
     {600, true, 600, 0, 0, false, 0, true, false}},
    {"two steps: the first answer is no resting place",
     {read(500), sent(Verb::Mvp, 100, 200), sent(Verb::Mvn, 30, 200), answered()},
     {600, true, kNone, 1, 0, false, 0, true, false}},
    {"a step from a place nobody read stays unknown",
     {sent(Verb::Mvn, 100, 200), answered()},
     {-100, false, kNone, 0, 0, false, 0, true, false}},
    {"an absolute move answered makes the position known",
     {sent(Verb::Abs, 4000, kLimitMs), answered()},
     {4000, true, 4000, 0, 0, false, 0, true, false}},
    {"ORIGIN after a travel ends the doubt",
     {read(500), travelled(), sent(Verb::Origin, 0, kLimitMs), answered()},
     {0, true, 0, 0, 0, false, 0, true, false}},
    {"a travel: settle within the limit at the next read",
     {read(500), travelled()},
     {500, false, kNone, 0, 0, true, kLimitMs, false, false}},
    {"a travel with a move under way: its answer tells",
     {travelled(), sent(Verb::Abs, 10, kLimitMs)},
     {0, false, kNone, 1, 0, false, kLimitMs, false, false}},
    {"a restart ends the moves whose answers are not queued",
     {read(500), sent(Verb::Mvp, 100, 200), sent(Verb::Mvp, 100, 300), restarted(1, 1)},
     {500, false, kNone, 1, 1, true, kLimitMs, false, false}},
    {"a restart with no answer queued ends every move",
     {read(500), sent(Verb::Mvp, 100, 200), sent(Verb::Mvp, 100, 300), restarted(0, 2)},
     {500, false, kNone, 0, 2, true, kLimitMs, false, false}},
    {"an absolute answer and a restart in one write: to be read",
     {read(500), sent(Verb::Abs, 800, kLimitMs), restarted(1, 0), answered()},
     {800, false, kNone, 0, 0, true, kLimitMs, true, false}},
    {"moves given up settle within their longest bound",
     {read(500), sent(Verb::Mvp, 100, 200), sent(Verb::Mvn, 50, 300), givenUp()},
     {500, false, kNone, 0, 2, true, 300, false, false}},
    {"nothing to give up changes nothing",
     {read(500), givenUp()},
     {500, true, 500, 0, 0, false, 0, false, false}},
    {"an answer not as asked gives up every move",
     {read(500), sent(Verb::Mvp, 100, 200), sent(Verb::Mvp, 10, 250), answeredOtherwise()},
     {500, false, kNone, 0, 2, true, 250, false, false}},
    {"an answer not as asked after one applied",
     {read(500), sent(Verb::Mvp, 100, 200), answered(), answeredOtherwise()},
     {600, false, kNone, 0, 0, true, kLimitMs, false, false}},
    {"an answer with no move under way: the stage may have moved",
     {read(500), answeredOtherwise()},
     {500, false, kNone, 0, 0, true, kLimitMs, false, false}},
    {"a blocking move answered as asked",
     {read(500), answeredBlocking(Verb::Mvn, 100, 200)},
     {400, true, 400, 0, 0, false, 0, true, false}},
    {"a blocking move answered otherwise may still run",
     {read(500), blockingOtherwise(Verb::Mvn, 100, 250)},
     {500, false, kNone, 0, 1, true, 250, false, false}},
    {"found still after a give-up: late answers still dropped",
     {read(500), sent(Verb::Mvp, 100, 200), givenUp(), cameToRest(), read(620)},
     {620, true, 620, 0, 1, false, 0, false, false}},
    {"a move sent on forgets the late moves",
     {read(500), sent(Verb::Mvp, 100, 200), givenUp(), cameToRest(), read(620), movingOn()},
     {620, true, 620, 0, 0, false, 0, false, false}},
    {"a late answer while unsettled asks for a read-back",
     {read(500), sent(Verb::Mvp, 100, 200), givenUp(), lateAnswer(true)},
     {500, false, kNone, 0, 0, true, 200, false, true}},
    {"a late answer once still asks nothing",
     {read(500), sent(Verb::Mvp, 100, 200), givenUp(), cameToRest(), lateAnswer(true)},
     {500, false, kNone, 0, 0, false, 0, false, false}},
    {"a late answer once still asks nothing after a restart either",
     {read(500), sent(Verb::Mvp, 100, 200), givenUp(), cameToRest(), lateAnswer(true), restarted(0, 0)},
     {500, false, kNone, 0, 0, true, kLimitMs, false, false}},
    {"with no late move an answer is handled",
     {read(500), lateAnswer(false)},
     {500, true, 500, 0, 0, false, 0, false, false}},
    {"a read that failed: settle within the limit",
     {read(500), readFailed()},
     {500, false, kNone, 0, 0, true, kLimitMs, false, false}},
    {"a travel and a give-up: the longer bound",
     {read(500), travelled(), sent(Verb::Mvp, 10, 200), givenUp()},
     {500, false, kNone, 0, 1, true, kLimitMs, false, false}},
    {"a new line forgets all but the number",
     {read(500), sent(Verb::Mvp, 100, 200), givenUp(), travelled(), opened()},
     {500, false, kNone, 0, 0, false, 0, false, false}},
    {"a step never wraps the position",
     {read(INT_MAX - 10), sent(Verb::Mvp, 100, 200), answered()},
     {INT_MAX, true, INT_MAX, 0, 0, false, 0, true, false}},
};

// All cases run in one test, so a failing case does not stop the remaining ones.
TEST(StageKnowledge, EachSequenceOfEventsLeavesTheFactsItShould)
{
    for (const Case& c : kCases) {
        // Tags each failed expectation in this iteration with the case name, since every case
        // shares the same EXPECT lines.
        SCOPED_TRACE(c.name);
        // A new object per case keeps one case's moves, late moves and settle state from leaking
        // into the next.
        StageKnowledge knowledge(kLimitMs);
        for (const Event& event : c.events)
            event(knowledge);
        const Facts& f = c.facts;
        EXPECT_EQ(knowledge.position(), f.position);
        EXPECT_EQ(knowledge.known(), f.known);
        EXPECT_EQ(knowledge.restingPosition(), f.resting);
        EXPECT_EQ(knowledge.movesUnderWay(), f.moves);
        EXPECT_EQ(knowledge.lateMoves(), f.late);
        EXPECT_EQ(knowledge.mustSettle(), f.mustSettle);
        EXPECT_EQ(knowledge.settleBoundMs(), f.settleBoundMs);
        EXPECT_EQ(knowledge.lastAnswerApplied(), f.applied);
        // In the table, only a late answer arriving while the stage is still unsettled expects
        // true here.
        EXPECT_EQ(knowledge.takeReadBackDue(), f.readBackDue);
    }
}

// The oldest move's bound is what the link's answer limit runs.
TEST(StageKnowledge, TheOldestMoveIsTheOneAnsweredNext)
{
    // Mvp 100 with bound 200 is sent first, then Abs 50 with bound 900. The first answer consumes
    // the Mvp, the second consumes the Abs, and the answered absolute move fixes the resting place
    // at 50.
    StageKnowledge knowledge(kLimitMs);
    // With nothing sent, the result is empty, so no answer limit applies.
    EXPECT_FALSE(knowledge.oldestMove());
    knowledge.sent({Verb::Mvp, 100, 200});
    knowledge.sent({Verb::Abs, 50, 900});
    EXPECT_EQ(knowledge.oldestMove()->boundMs, 200);
    knowledge.answeredAsAsked();
    // ASSERT rather than EXPECT, so the test stops before the lines below dereference an empty
    // result.
    ASSERT_TRUE(knowledge.oldestMove());
    EXPECT_EQ(knowledge.oldestMove()->verb, Verb::Abs);
    EXPECT_EQ(knowledge.oldestMove()->boundMs, 900);
    knowledge.answeredAsAsked();
    EXPECT_FALSE(knowledge.oldestMove());
    EXPECT_EQ(knowledge.restingPosition(), 50);
}

}  // namespace
