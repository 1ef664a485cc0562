#pragma once

#include <cstdint>
#include <deque>
#include <optional>

// What the microcontroller link knows about the focus stage: the tracked
// position and whether it is the stage's, the moves sent without waiting
// whose answers are awaited, the late moves whose answers may still come,
// and what may still move the stage (so the next read settles first). It
// changes only through the transitions below, one per event the link meets;
// the facts are derived from it. The table of transitions, with why each
// does what it does, is in docs/architecture.md ("What the link knows about
// the stage"). A plain value: no port, no event loop.
class StageKnowledge
{
public:
    enum class Verb { Origin, Mvn, Mvp, Abs };
    // A move as asked: its verb, its argument (the steps, the target; 0 for
    // ORIGIN) and how long its answer may take (Controller::answerBound).
    struct Move
    {
        Verb verb;
        std::int64_t argument;
        int boundMs;
    };

    explicit StageKnowledge(int settleLimitMs) : m_settleLimitMs(settleLimitMs) {}

    // The longest settling, and the bound of a restart's or a travel's.
    void setSettleLimit(int limitMs) { m_settleLimitMs = limitMs; }
    int settleLimit() const { return m_settleLimitMs; }

    // --- Transitions ---
    // The port opened: nothing read on this line yet, nothing under way.
    void opened();
    // A restart report taken from the port, `answersQueued` move answers
    // ahead of it: the moves under way beyond those become late moves (how
    // many is returned), and the stage must settle within the settle limit.
    int restarted(int answersQueued);
    // A move sent without waiting; its answer is awaited after those before it.
    void sent(const Move& move);
    // The moves under way were given up (an answer overdue or garbled):
    // they become late moves, the stage to settle within their longest bound.
    void givenUp();
    // A travel began, or a STOP was not answered "OK": the stage may run
    // until a read finds it still.
    void travelled();
    // The oldest move under way was answered whole and as asked.
    void answeredAsAsked();
    // A blocking move was answered whole and as asked.
    void answeredAsAsked(const Move& blocking);
    // A move answer not as asked: of the oldest move's verb but another
    // value, of another verb, or with no move under way. Every move under
    // way is given up; with none, the stage may have moved all the same and
    // must settle within the settle limit.
    void answeredOtherwise();
    // A blocking move not answered as asked (or crossed by a restart): it
    // may still run and be answered late.
    void answeredOtherwise(const Move& blocking);
    // A move answer while late moves remain: one of theirs, dropped (true);
    // false when none remains and the answer is to be handled.
    bool lateAnswer();
    // Reads found the stage still (two agreed, or the late moves all
    // answered): nothing may move it any more.
    void cameToRest();
    // A position read believed: at rest (no move under way) it is the
    // stage's; with moves under way it is a place on their way, and their
    // answers say where they end.
    void read(int position);
    // A position read got no answer, or the stage still moved at the
    // settle's bound: as after a travel.
    void readFailed();
    // A move is about to be sent, the stage read at rest since the late
    // moves were forgotten: an answer of theirs still to come would pass
    // for the new move's, so none is dropped any more.
    void movingOn();
    // Whether a late answer came while the stage was unsettled and nothing
    // is under way: the link reads it back now. Asked once per answer.
    bool takeReadBackDue();

    // --- Facts ---
    // The tracked number; the stage's only while known().
    int position() const { return m_position; }
    // Read at rest, or reached by ORIGIN or ABS answered as asked, and
    // followed since only by answers applied as asked.
    bool known() const { return m_known; }
    // Where the stage rests, when known and no move is under way.
    std::optional<int> restingPosition() const;
    int movesUnderWay() const { return int(m_moves.size()); }
    // The oldest move under way; none when none is.
    std::optional<Move> oldestMove() const;
    int lateMoves() const { return m_lateMoves; }
    // A restart was taken or moves given up, and no read found the stage still since.
    bool unsettled() const { return m_unsettledWithinMs.has_value(); }
    // The next read settles the stage first.
    bool mustSettle() const { return unsettled() || (m_mayRun && m_moves.empty()); }
    // The bound of that settling: the longest of what may still move the stage.
    int settleBoundMs() const;
    // The last move answer taken (listened or blocking) was applied as asked.
    bool lastAnswerApplied() const { return m_lastAnswerApplied; }

private:
    // Something may still move the stage within `boundMs`.
    void unsettle(int boundMs);
    // The tracked position after `move` answered as asked.
    void apply(const Move& move);
    static int answeredPosition(const Move& move, int position);

    int m_position = 0;
    bool m_known = false;
    std::deque<Move> m_moves;  // under way, oldest first
    int m_lateMoves = 0;
    std::optional<int> m_unsettledWithinMs;  // see unsettled(); the longest bound of what ended
    bool m_mayRun = false;                   // a travel, a failed STOP or read since the last read at rest
    bool m_readBackDue = false;              // a late answer came while unsettled
    bool m_lastAnswerApplied = false;
    int m_settleLimitMs;
};
