#include "RestartSweep.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <vector>

using namespace restartsweep;

namespace restartsweep {

// The kind by its name in the test's registered name and failures.
void PrintTo(Kind kind, std::ostream* out)
{
    *out << kindName(kind);
}

}  // namespace restartsweep

namespace {

// The seeds of each kind, a few minutes in all: more of the quick kinds.
// Together they meet one, two and three restarts, by frame, during the work
// and before its press; the long run over any seeds is bench/restart.
const std::map<Kind, std::vector<std::uint64_t>> kSeeds = {
    {Kind::Count, {1, 2}},
    {Kind::AutofocusedCount, {1, 16}},
    {Kind::FindCellsEarly, {5}},
    {Kind::FindCellsLate, {4}},
    {Kind::FocusButtons, {1, 2, 3, 4}},
    {Kind::FocusCalibration, {1}},
    {Kind::RestartHandling, {1, 2, 3, 4}},
    {Kind::CalibrationPageCentring, {1, 8}},
    {Kind::CountScreenCentring, {1, 2}},
    {Kind::PowerQuestionCancelled, {1}},
    {Kind::PowerQuestionConfirmed, {1}},
    {Kind::FreshStartPageCentring, {1, 2}},
    {Kind::Autofocus, {1, 2}},
    {Kind::IlluminationCalibration, {1, 2}},
    {Kind::AgingCount, {1}},
    // Each stage user and each answer fault at least once, and each stage
    // user with its answer again as its next move arrives (stray: during a
    // like move it passes for that move's answer): 9 to 90.
    {Kind::FaultyMoveAnswer, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 18, 19, 27, 36, 45, 54, 63, 72, 81, 90}},
    // Each fault of a read, of a move and its read-back in a row (a restart
    // after, and none), of the frames, at least once, in the middle of a
    // focus search's sweep among them; each reading user with a read
    // answered with another number (4 to 44).
    {Kind::FaultyReadAnswer, {1, 2, 3, 4, 5, 7, 9, 14, 19, 24, 29, 34, 39, 44}},
    {Kind::FaultsInARow, {4, 5}},
    {Kind::FaultyFrames, {1, 2, 3, 4}},
};
// Lines of a failing injection's record shown with it: the last ones.
constexpr int kRecordShown = 300;

// One sweep (instrument and screens) for every kind in the process.
class RestartSweepTest : public ::testing::TestWithParam<Kind>
{
protected:
    static void SetUpTestSuite() { s_sweep = new Sweep; }
    static void TearDownTestSuite()
    {
        delete s_sweep;
        s_sweep = nullptr;
    }

    static Sweep* s_sweep;
};

Sweep* RestartSweepTest::s_sweep = nullptr;

std::string report(const Injection& injection, const Verdict& verdict)
{
    std::string text = injection.describe() + ":\n  " + verdict.failures.join(QStringLiteral("\n  ")).toStdString();
    const QStringList ordering = verdict.ordering();
    const QStringList shown = ordering.mid(std::max(0, int(ordering.size()) - kRecordShown));
    return text + "\n  what happened (the last lines; bench/restart replays it whole):\n    "
        + shown.join(QStringLiteral("\n    ")).toStdString();
}

}  // namespace

// Each seed's injection into the work of the kind: the positions agree once
// the stage is still, the stage stays within the work's span, void work keeps
// nothing and says so once, and the next count is right.
TEST_P(RestartSweepTest, EveryInjectionLeavesPositionsResultsAndMessagesRight)
{
    ASSERT_TRUE(s_sweep->error().isEmpty()) << s_sweep->error().toStdString();
    int injected = 0;
    const std::vector<std::uint64_t>& seeds = kSeeds.at(GetParam());
    for (std::uint64_t seed : seeds) {
        const Injection injection = injectionFor(GetParam(), seed);
        QElapsedTimer clock;
        clock.start();
        const Verdict verdict = s_sweep->run(injection);
        std::fprintf(stderr, "%s: %s, %lld ms\n", injection.describe().c_str(),
                     verdict.failures.isEmpty() ? "ok" : "FAILED", static_cast<long long>(clock.elapsed()));
        injected += verdict.injected ? 1 : 0;
        EXPECT_TRUE(verdict.failures.isEmpty()) << report(injection, verdict);
    }
    EXPECT_EQ(injected, int(seeds.size())) << "every injection reaches its work";
}

// A failure is replayed from its seed and kind: the same injection every
// time, and the few seeds of a short run meet one, two and three restarts,
// by frame and by time wherever the work has both; the suite's faulty
// answers meet every stage user and every fault, its faulty reads, faults in
// a row and spoiled frames each of theirs.
TEST(RestartSweepSeeds, ASeedGivesOneInjectionAndAFewSeedsCoverThePatterns)
{
    const std::set<Kind> stageUsers{Kind::FocusButtons,          Kind::AutofocusedCount,
                                    Kind::FindCellsLate,         Kind::FocusCalibration,
                                    Kind::CalibrationPageCentring, Kind::Autofocus,
                                    Kind::CountScreenCentring,   Kind::IlluminationCalibration,
                                    Kind::RestartHandling,       Kind::AgingCount};
    const std::set<AnswerFault> moveFaults{AnswerFault::Lost,       AnswerFault::Garbled,    AnswerFault::NotANumber,
                                           AnswerFault::OtherNumber, AnswerFault::HeldBack,  AnswerFault::Repeated,
                                           AnswerFault::Unasked,    AnswerFault::EmptyValue, AnswerFault::FrameLost,
                                           AnswerFault::Stray};
    // What the suite's seeds of a faulty kind meet.
    struct Met
    {
        std::set<Kind> users;
        std::set<AnswerFault> faults;
        std::set<FrameFault> frames;
        std::set<bool> restartsAfter;
    };
    const auto met = [](Kind kind) {
        Met m;
        for (std::uint64_t seed : kSeeds.at(kind)) {
            const Injection injection = injectionFor(kind, seed);
            EXPECT_EQ(injection.describe(), injectionFor(kind, seed).describe());
            EXPECT_EQ(injection.restarts, 0);
            EXPECT_GE(injection.answer, 1) << injection.describe();
            m.users.insert(injection.user);
            m.faults.insert(injection.fault);
            m.frames.insert(injection.frames);
            m.restartsAfter.insert(injection.restartAfter);
        }
        return m;
    };
    const Met moves = met(Kind::FaultyMoveAnswer);
    EXPECT_EQ(moves.users, stageUsers);
    EXPECT_EQ(moves.faults, moveFaults);
    EXPECT_EQ(met(Kind::FaultyReadAnswer).faults, (std::set<AnswerFault>{AnswerFault::Lost, AnswerFault::Garbled,
                                                                         AnswerFault::EmptyValue, AnswerFault::FrameLost,
                                                                         AnswerFault::OtherNumber}));
    // Every stage user meets a stray answer (a repeated one as its next
    // move arrives), and every reading user a read of another number.
    const auto usersMeeting = [](Kind kind, AnswerFault fault) {
        std::set<Kind> users;
        for (std::uint64_t seed : kSeeds.at(kind)) {
            const Injection injection = injectionFor(kind, seed);
            if (injection.fault == fault)
                users.insert(injection.user);
        }
        return users;
    };
    EXPECT_EQ(usersMeeting(Kind::FaultyMoveAnswer, AnswerFault::Stray), stageUsers);
    std::set<Kind> readingUsers = stageUsers;
    readingUsers.erase(Kind::FocusButtons);
    EXPECT_EQ(usersMeeting(Kind::FaultyReadAnswer, AnswerFault::OtherNumber), readingUsers);
    EXPECT_EQ(met(Kind::FaultsInARow).restartsAfter, (std::set<bool>{false, true}));
    EXPECT_EQ(met(Kind::FaultyFrames).frames, (std::set<FrameFault>{FrameFault::ShortBuffers, FrameFault::Green,
                                                                   FrameFault::Pink, FrameFault::Black}));
    // The long run's seeds in a row meet every user with every fault.
    std::set<std::pair<Kind, AnswerFault>> pairs;
    for (std::uint64_t seed = 1; seed <= stageUsers.size() * moveFaults.size(); ++seed) {
        const Injection injection = injectionFor(Kind::FaultyMoveAnswer, seed);
        pairs.insert({injection.user, injection.fault});
    }
    EXPECT_EQ(pairs.size(), stageUsers.size() * moveFaults.size());

    for (Kind kind : allKinds()) {
        if (faultsAUser(kind))
            continue;
        SCOPED_TRACE(kindName(kind));
        std::set<int> restarts;
        std::set<bool> triggers;
        for (std::uint64_t seed = 1; seed <= 6; ++seed) {
            const Injection injection = injectionFor(kind, seed);
            EXPECT_EQ(injection.describe(), injectionFor(kind, seed).describe());
            EXPECT_GE(injection.apartMs, 0);
            EXPECT_LE(injection.apartMs, 20);
            const int earliest = -(isCentring(kind) ? kBeforeCentringMs : kBeforeWorkMs);
            EXPECT_TRUE(injection.byFrame ? injection.point >= 1 : injection.point >= earliest) << injection.describe();
            restarts.insert(injection.restarts);
            triggers.insert(injection.byFrame);
        }
        EXPECT_EQ(restarts, (std::set<int>{1, 2, 3}));
        const bool framesAndTimes = kind != Kind::Count && kind != Kind::FindCellsEarly && kind != Kind::FindCellsLate
            && !startsFresh(kind);
        EXPECT_EQ(triggers.size(), framesAndTimes ? 2u : 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RestartSweepTest, ::testing::ValuesIn(allKinds()),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(kindName(info.param)); });
