#include "Controller/StageKnowledge.h"

#include <algorithm>
#include <climits>

void StageKnowledge::opened()
{
    m_moves.clear();
    m_lateMoves = 0;
    m_unsettledWithinMs.reset();
    m_mayRun = false;
    // Whatever the number says, nobody has read the stage on this line yet.
    m_known = false;
    m_readBackDue = false;
}

int StageKnowledge::restarted(int answersQueued)
{
    // The answers queued before the report acknowledge their moves; the
    // others may still run after the restart, and be answered late.
    const int ended = std::max(0, movesUnderWay() - answersQueued);
    m_lateMoves += ended;
    m_moves.resize(m_moves.size() - std::size_t(ended));
    // Homed, or running a move that reached it after the restart.
    unsettle(m_settleLimitMs);
    return ended;
}

void StageKnowledge::sent(const Move& move)
{
    m_moves.push_back(move);
}

void StageKnowledge::givenUp()
{
    if (m_moves.empty())
        return;
    int bound = 0;
    for (const Move& move : m_moves)
        bound = std::max(bound, move.boundMs);
    m_lateMoves += movesUnderWay();
    m_moves.clear();
    unsettle(bound);
}

void StageKnowledge::travelled()
{
    m_mayRun = true;
    m_known = false;
}

void StageKnowledge::answeredAsAsked()
{
    if (m_moves.empty())
        return;
    const Move move = m_moves.front();
    m_moves.pop_front();
    answeredAsAsked(move);
}

void StageKnowledge::answeredAsAsked(const Move& blocking)
{
    m_lastAnswerApplied = true;
    apply(blocking);
}

void StageKnowledge::answeredOtherwise()
{
    // Its own answer cut short, a stray one of an earlier move, or one no
    // move asked for: only the stage can say where it went, once still.
    m_lastAnswerApplied = false;
    if (m_moves.empty()) {
        // Nobody knows which move it answers, nor how long that one runs.
        unsettle(m_settleLimitMs);
        return;
    }
    givenUp();
}

void StageKnowledge::answeredOtherwise(const Move& blocking)
{
    m_lastAnswerApplied = false;
    ++m_lateMoves;
    unsettle(blocking.boundMs);
}

bool StageKnowledge::lateAnswer()
{
    if (m_lateMoves == 0)
        return false;
    --m_lateMoves;
    // The line answers again: a stage its read-back missed can be read now.
    m_readBackDue = unsettled();
    return true;
}

void StageKnowledge::cameToRest()
{
    // The late moves' answers that may still come stay dropped until the next move.
    m_unsettledWithinMs.reset();
    m_mayRun = false;
}

void StageKnowledge::read(int position)
{
    // With a move under way its answer counts the whole move.
    if (!m_moves.empty())
        return;
    m_position = position;
    m_known = true;
}

void StageKnowledge::readFailed()
{
    // Nobody knows whether the stage stopped.
    travelled();
}

void StageKnowledge::movingOn()
{
    m_lateMoves = 0;
}

bool StageKnowledge::takeReadBackDue()
{
    const bool due = m_readBackDue && unsettled() && m_moves.empty();
    m_readBackDue = false;
    return due;
}

std::optional<int> StageKnowledge::restingPosition() const
{
    if (!m_known || !m_moves.empty())
        return std::nullopt;
    return m_position;
}

std::optional<StageKnowledge::Move> StageKnowledge::oldestMove() const
{
    if (m_moves.empty())
        return std::nullopt;
    return m_moves.front();
}

int StageKnowledge::settleBoundMs() const
{
    return std::max(m_unsettledWithinMs.value_or(0), m_mayRun ? m_settleLimitMs : 0);
}

void StageKnowledge::unsettle(int boundMs)
{
    m_unsettledWithinMs = std::max(m_unsettledWithinMs.value_or(0), boundMs);
    m_known = false;
}

void StageKnowledge::apply(const Move& move)
{
    m_position = answeredPosition(move, m_position);
    // Home and a target are places of their own; a step counts from where
    // the stage was. A restart taken behind the answer (in the same write)
    // leaves the stage to be read at rest first.
    if (move.verb == Verb::Origin || move.verb == Verb::Abs) {
        m_mayRun = false;
        m_known = !unsettled();
    }
}

int StageKnowledge::answeredPosition(const Move& move, int position)
{
    // Held within int: a step count from a reply or a file never wraps the position.
    const auto held = [](std::int64_t value) { return int(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX)); };
    switch (move.verb) {
    case Verb::Origin:
        return 0;
    case Verb::Mvn:
        return held(std::int64_t(position) - move.argument);
    case Verb::Mvp:
        return held(std::int64_t(position) + move.argument);
    case Verb::Abs:
        return held(move.argument);
    }
    return position;
}
