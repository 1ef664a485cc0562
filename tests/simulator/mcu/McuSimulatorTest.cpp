#include "OpenLink.h"

#include "ControlSignals.h"
#include "McuSimulator.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Fault = McuSimulator::Fault;

namespace {

// For what comes at once on an idle machine.
constexpr int kWaitMs = 20000;
// For a reply that never comes: waited out briefly.
constexpr int kSilentMs = 300;

// The line ends (`end`: line feeds, or carriage returns) in `bytes`.
std::size_t lineCount(const std::string& bytes, char end = '\n')
{
    return std::size_t(std::count(bytes.begin(), bytes.end(), end));
}

// The host side of the line without any protocol: bytes in, bytes out.
class RawPort
{
public:
    explicit RawPort(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
    }
    ~RawPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Writes a frame and collects what comes back until `lines` line ends
    // (`end`) have arrived or the time-out has passed.
    std::string exchange(const std::string& frame, int timeoutMs = kWaitMs, std::size_t lines = 1, char end = '\n')
    {
        if (::write(m_fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
            return "write failed";
        return receive(lines, timeoutMs, end);
    }

    // What comes until `lines` line ends (`end`) have arrived or the time-out has passed.
    std::string receive(std::size_t lines, int timeoutMs = kWaitMs, char end = '\n')
    {
        std::string received;
        QDeadlineTimer deadline(timeoutMs);
        while (lineCount(received, end) < lines
               && !deadline.hasExpired()) {
            pollfd fd = {m_fd, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(deadline.remainingTime())) <= 0)
                break;
            char buffer[256];
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            received.append(buffer, static_cast<std::size_t>(got));
        }
        return received;
    }

private:
    int m_fd;
};

// A simulator serving on a root of its own, the stage at rest at `position`.
struct ServedSimulator
{
    ServedSimulator(std::chrono::microseconds stepTime, int position)
    {
        EXPECT_TRUE(sim.start());
        sim.setStepTime(stepTime);
        sim.setPosition(position);
    }

    TempRoot root;
    McuSimulator sim;
};

class McuSimulatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start());
        ASSERT_TRUE(sim.linkAt());
        // Replies that come are waited for; a test that waits out one that
        // never comes shortens the time-out for that wait only.
        controller.setTimeouts(Controller::kWriteTimeoutMs, kWaitMs);
        QSignalSpy connected(&controller, &Controller::sig_connected_controller);
        controller.openSerialPort();
        ASSERT_EQ(connected.count(), 1);
    }

    McuState stateFile() const
    {
        McuState state;
        // A file not read leaves a position no check takes for the stage's.
        state.position = -999;
        static_cast<void>(McuState::read(root.path(McuState::kStateFile), state));
        return state;
    }

    void waitForFrames(std::size_t count)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return sim.frames().size() >= count; }, kWaitMs));
    }

    TempRoot root;
    McuSimulator sim;
    OpenLink controller;
};

}  // namespace

TEST(McuSimulator, RepliesAsTheFirmwareDoes)
{
    TempRoot root;
    McuSimulator sim;
    ASSERT_TRUE(sim.start());
    sim.setStepTime(0us);
    sim.setPosition(700);
    sim.setFirmware("2.0.1", "b77");
    RawPort port(sim.slavePath());
    const struct {
        const char* frame;
        const char* reply;
    } cases[] = {
        {"$,DEVICE,READY,,\r\n", "$OK,DEVICE,READY,,\r\n"},
        {"$,DEVICE,FW VERSION,,\r\n", "$OK,DEVICE,FW VERSION,2.0.1,\r\n"},
        {"$,DEVICE,FW BUILD,,\r\n", "$OK,DEVICE,FW BUILD,b77,\r\n"},
        {"$,STM1,GET_POS,,\r\n", "$OK,STM1,GET_POS,700,\r\n"},
        {"$,STM1,MVN,512,\r\n", "$OK,STM1,MVN,512,\r\n"},
        {"$,STM1,MVN,512,\r\n", "$OK,STM1,MVN,188,\r\n"},  // stops at the lower limit 0
        {"$,STM1,ABS,-20,\r\n", "$OK,STM1,ABS,0,\r\n"},
        {"$,STM1,MVN,-5,\r\n", "$ERR,STM1,MVN,0,\r\n"},
        {"$,STM1,MVP,+5,\r\n", "$ERR,STM1,MVP,0,\r\n"},
        {"$,STM1,ABS,x,\r\n", "$ERR,STM1,ABS,0,\r\n"},  // refused: where the stage stays
        {"$,LED4,BRT,2000,\r\n", "$OK,LED4,BRT,1000,\r\n"},
        {"$,LED4,BRT,x,\r\n", "$ERR,LED4,BRT,,\r\n"},
        {"$,STM1,ACC,12,\r\n", "$OK,STM1,ACC,12,\r\n"},
        {"$,STM1,SELF_DIAG,,\r\n", "$OK,STM1,SELF_DIAG,0,\r\n"},
        {"$,FOO,BAR,1,\r\n", "$ERR,FOO,BAR,,\r\n"},
        {"hello\r\n", "$ERR,,,,\r\n"},
        {"$,DEVICE,PWR KILL,3000,\r\n", "$OK,DEVICE,PWR KILL,3000,\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(port.exchange(c.frame), c.reply) << c.frame;
    EXPECT_EQ(sim.frames().size(), std::size(cases));
    EXPECT_EQ(sim.frames()[4], "$,STM1,MVN,512,\r\n");
}

TEST(McuSimulator, FaultsShapeTheReplyBytes)
{
    TempRoot root;
    McuSimulator sim;
    ASSERT_TRUE(sim.start());
    sim.setPosition(42);
    sim.setLateReply(50ms);
    sim.setSplitGap(20ms);
    RawPort port(sim.slavePath());
    const std::string nul("$OK,STM1,GET_POS,42\0,\r\n", 23);
    const struct {
        Fault fault;
        std::string reply;
    } cases[] = {
        {Fault::None, "$OK,STM1,GET_POS,42,\r\n"},
        {Fault::Silence, ""},
        {Fault::LateReply, "$OK,STM1,GET_POS,42,\r\n"},
        {Fault::LowerCaseOk, "$ok,STM1,GET_POS,42,\r\n"},
        {Fault::Refused, "$ERR,STM1,GET_POS,42,\r\n"},
        {Fault::FourFields, "$OK,STM1,GET_POS,42\r\n"},
        {Fault::SixFields, "$OK,STM1,GET_POS,42,,\r\n"},
        {Fault::Nul, nul},
        {Fault::LfOnly, "$OK,STM1,GET_POS,42,\n"},
        {Fault::CrOnly, "$OK,STM1,GET_POS,42,\r"},
        {Fault::OverlongLine, std::string(2048, '#') + "$OK,STM1,GET_POS,42,\r\n"},
        {Fault::SplitLine, "$OK,STM1,GET_POS,42,\r\n"},
        {Fault::TwoLines, "$OK,STM1,GET_POS,42,\r\n$OK,DEVICE,START,,\r\n"},
        {Fault::EventInExchange, "$OK,DEVICE,PWR SW,,\r\n$OK,STM1,GET_POS,42,\r\n"},
    };
    for (const auto& c : cases) {
        sim.setFault(c.fault);
        // Silence is waited out briefly; the CR-only reply never ends a line:
        // it is waited for until its carriage return.
        const int wait = c.fault == Fault::Silence ? 200 : kWaitMs;
        const char end = c.fault == Fault::CrOnly ? '\r' : '\n';
        std::string reply = port.exchange("$,STM1,GET_POS,,\r\n", wait, 1, end);
        // The two lines of one write may be read in one piece or two.
        if (c.fault == Fault::TwoLines || c.fault == Fault::EventInExchange)
            reply += port.exchange("", c.reply.size() > reply.size() ? kWaitMs : 0);
        EXPECT_EQ(reply, c.reply) << static_cast<int>(c.fault);
    }
}

// Queued faults shape the next replies, one each, then the standing fault
// shapes them again.
TEST(McuSimulator, QueuedFaultsShapeOnlyTheNextReplies)
{
    TempRoot root;
    McuSimulator sim;
    ASSERT_TRUE(sim.start());
    sim.setFault(Fault::LowerCaseOk);
    sim.queueFaults({Fault::Silence, Fault::None});
    sim.queueFaults({Fault::Refused});
    RawPort port(sim.slavePath());
    const char* const replies[] = {"", "$OK,DEVICE,READY,,\r\n", "$ERR,DEVICE,READY,,\r\n", "$ok,DEVICE,READY,,\r\n",
                                   "$ok,DEVICE,READY,,\r\n"};
    for (const char* reply : replies)
        EXPECT_EQ(port.exchange("$,DEVICE,READY,,\r\n", *reply ? kWaitMs : 200), reply);
}

// A verb's fault shapes every reply to that verb, before the queued and the
// standing faults, until it is dropped; the other verbs' replies are shaped
// as before.
TEST(McuSimulator, AVerbsFaultShapesOnlyItsReplies)
{
    TempRoot root;
    McuSimulator sim;
    ASSERT_TRUE(sim.start());
    sim.setPosition(42);
    sim.setVerbFault("GET_POS", Fault::LowerCaseOk);
    sim.queueFaults({Fault::Refused});
    RawPort port(sim.slavePath());
    EXPECT_EQ(port.exchange("$,STM1,GET_POS,,\r\n"), "$ok,STM1,GET_POS,42,\r\n");
    EXPECT_EQ(port.exchange("$,DEVICE,READY,,\r\n"), "$ERR,DEVICE,READY,,\r\n");
    EXPECT_EQ(port.exchange("$,STM1,GET_POS,,\r\n"), "$ok,STM1,GET_POS,42,\r\n");
    EXPECT_EQ(port.exchange("$,DEVICE,READY,,\r\n"), "$OK,DEVICE,READY,,\r\n");
    sim.setVerbFault("GET_POS", Fault::None);
    EXPECT_EQ(port.exchange("$,STM1,GET_POS,,\r\n"), "$OK,STM1,GET_POS,42,\r\n");
}

// A jittering reading alternates by one step, the first one higher, and
// leaves a value that is no number as it is.
TEST(McuSimulator, AJitteringReadingAlternatesByOneStep)
{
    TempRoot root;
    McuSimulator sim;
    ASSERT_TRUE(sim.start());
    sim.setPosition(42);
    sim.setVerbFault("GET_POS", Fault::Jitter);
    RawPort port(sim.slavePath());
    for (const char* value : {"43", "42", "43", "42"})
        EXPECT_EQ(port.exchange("$,STM1,GET_POS,,\r\n"), std::string("$OK,STM1,GET_POS,") + value + ",\r\n");
    sim.setVerbFault("READY", Fault::Jitter);
    for (int reply = 0; reply < 2; ++reply)
        EXPECT_EQ(port.exchange("$,DEVICE,READY,,\r\n"), "$OK,DEVICE,READY,,\r\n");
}

TEST_F(McuSimulatorTest, AMoveTakesTimeAndStopEndsItWhereTheStageIs)
{
    sim.setStepTime(5ms);
    ASSERT_EQ(controller.z_stage_pos(), 0);
    QSignalSpy mvp(&controller, &Controller::sig_z_stage_mvp);
    ASSERT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 1000));  // five seconds
    waitForFrames(3);
    EXPECT_TRUE(controller.z_stage_stop());
    ASSERT_TRUE(mvp.wait(kWaitMs));
    const int stoppedAt = sim.state().position;
    EXPECT_LT(stoppedAt, 1000);
    EXPECT_EQ(controller.currentPosition(), stoppedAt);  // the reply carried the steps moved
    EXPECT_EQ(stateFile().position, stoppedAt);
}

TEST_F(McuSimulatorTest, MovesQueueAndStopAnswersTheWaitingOnes)
{
    sim.setStepTime(0us);
    sim.setPosition(100);
    ASSERT_EQ(controller.z_stage_pos(), 100);
    QSignalSpy mvp(&controller, &Controller::sig_z_stage_mvp);
    QSignalSpy mvn(&controller, &Controller::sig_z_stage_mvn);
    ASSERT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 10));
    ASSERT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mvp.count() == 2; }, kWaitMs));
    EXPECT_EQ(controller.currentPosition(), 130);

    // Five seconds a move: the stop comes long before the first ends. Both
    // are answered; the first answer is short of its steps, so the link reads
    // the stage back and drops the second's.
    std::vector<std::string> answers;  // under the simulator's lock
    sim.setObserver([&](const std::string& event) {
        if (event.rfind("<- $OK,STM1,MVN,", 0) == 0)
            answers.push_back(event.substr(3));
    });
    sim.setStepTime(50ms);
    ASSERT_TRUE(controller.z_stage_mvn(Controller::MODE_NON_BLOCKING, 100));
    ASSERT_TRUE(controller.z_stage_mvn(Controller::MODE_NON_BLOCKING, 100));
    waitForFrames(6);
    EXPECT_TRUE(controller.z_stage_stop());
    ASSERT_TRUE(QTest::qWaitFor([&] { return mvn.count() == 1 && controller.movesUnderWay() == 0; }, kWaitMs));
    sim.setObserver(nullptr);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], "$OK,STM1,MVN," + std::to_string(130 - sim.state().position) + ",");
    EXPECT_EQ(answers[1], "$OK,STM1,MVN,0,");
    EXPECT_EQ(controller.currentPosition(), sim.state().position);
    EXPECT_GT(sim.state().position, 30);
}

// Z+ and Z- of the verifier: a travel runs until STOP or a limit, at a rate
// set by its speed; a travel to a limit needs no STOP.
TEST_F(McuSimulatorTest, TravelRunsUntilStopOrALimit)
{
    sim.setLimits(0, 5000);
    sim.setPosition(1000);
    sim.setTravelRate(10.0);  // speed 100: 1000 steps a second
    ASSERT_TRUE(controller.z_stage_rop(100));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.state().position > 1000; }, kWaitMs));
    ASSERT_TRUE(controller.z_stage_stop());
    const int stoppedAt = stateFile().position;
    EXPECT_GT(stoppedAt, 1000);
    EXPECT_EQ(controller.z_stage_pos(), stoppedAt) << "no further travel after STOP";

    ASSERT_TRUE(controller.z_stage_ron(1000));  // 10000 steps a second: the lower limit within a second
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateFile().position == 0; }, kWaitMs));
    EXPECT_EQ(controller.z_stage_pos(), 0);
    EXPECT_FALSE(controller.z_stage_rop(0)) << "a travel needs a speed";
}

// The self-diagnosis answers its number after its delay.
TEST_F(McuSimulatorTest, DiagnosisDelay)
{
    sim.setDiagnosis(7, 100ms);
    RawPort port(sim.slavePath());
    EXPECT_EQ(port.exchange("$,STM1,SELF_DIAG,,\r\n"), "$OK,STM1,SELF_DIAG,7,\r\n");
}

// A move answer's fault, armed by call for the nth move or by the fault file
// (which the next move takes and removes), shapes that move's answer only:
// the move runs, the replies before and after it are whole.
TEST(McuSimulator, AMoveAnswerFaultShapesOnlyItsMovesAnswer)
{
    using Fault = McuSimulator::Fault;
    const auto byFile = [](const char* text) {
        return [text](McuSimulator&, const TempRoot& root) { root.writeFile(McuSimulator::kMoveFaultFile, text); };
    };
    const struct
    {
        const char* what;
        std::function<void(McuSimulator&, const TempRoot&)> arm;
        int shapedMove;      // 1 to 3
        std::string shaped;  // its answer
    } cases[] = {
        {"lost, by call", [](McuSimulator& sim, const TempRoot&) { sim.faultMoveAnswer(Fault::Silence, 2); }, 2, ""},
        {"garbled, by call", [](McuSimulator& sim, const TempRoot&) { sim.faultMoveAnswer(Fault::FourFields, 3); }, 3,
         "$OK,STM1,MVP,10\r\n"},
        {"not a number, by call", [](McuSimulator& sim, const TempRoot&) { sim.faultMoveAnswer(Fault::NotANumber); },
         1, "$OK,STM1,MVP,#0,\r\n"},
        {"another number, by call",
         [](McuSimulator& sim, const TempRoot&) { sim.faultMoveAnswer(Fault::OtherNumber, 2); }, 2,
         "$OK,STM1,MVP,20,\r\n"},
        {"repeated, by call", [](McuSimulator& sim, const TempRoot&) { sim.faultMoveAnswer(Fault::Repeated, 3); }, 3,
         "$OK,STM1,MVP,10,\r\n$OK,STM1,MVP,10,\r\n"},
        {"no value, by call", [](McuSimulator& sim, const TempRoot&) { sim.faultMoveAnswer(Fault::EmptyValue, 2); },
         2, "$OK,STM1,MVP,,\r\n"},
        {"lost, by the file", byFile("move-answer=lost\n"), 1, ""},
        {"garbled, by the file", byFile("move-answer=garbled\n"), 1, "$OK,STM1,MVP,10\r\n"},
        {"not a number, by the file", byFile("move-answer=not-a-number\n"), 1, "$OK,STM1,MVP,#0,\r\n"},
        {"another number, by the file", byFile("move-answer=other-number\n"), 1, "$OK,STM1,MVP,20,\r\n"},
        {"repeated, by the file", byFile("move-answer=repeated\n"), 1,
         "$OK,STM1,MVP,10,\r\n$OK,STM1,MVP,10,\r\n"},
        {"no value, by the file", byFile("move-answer=empty\n"), 1, "$OK,STM1,MVP,,\r\n"},
        // The first move's answer as it is, and again as the next move arrives.
        {"stray, by the file", byFile("move-answer=stray\n"), 2, "$OK,STM1,MVP,10,\r\n$OK,STM1,MVP,10,\r\n"},
        {"a name not known, by the file", byFile("move-answer=shredded\n"), 1, "$OK,STM1,MVP,10,\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServedSimulator served(0us, 100);
        RawPort port(served.sim.slavePath());
        c.arm(served.sim, served.root);
        EXPECT_EQ(port.exchange("$,STM1,GET_POS,,\r\n"), "$OK,STM1,GET_POS,100,\r\n");
        for (int move = 1; move <= 3; ++move) {
            const bool shaped = move == c.shapedMove;
            const std::string expected = shaped ? c.shaped : "$OK,STM1,MVP,10,\r\n";
            const std::size_t lines = std::max<std::size_t>(1, lineCount(expected));
            EXPECT_EQ(port.exchange("$,STM1,MVP,10,\r\n", expected.empty() ? 300 : kWaitMs, lines), expected)
                << "move " << move;
        }
        EXPECT_EQ(port.receive(1, 300), "") << "a line more";
        EXPECT_FALSE(served.sim.moveAnswerFaultPending());
        EXPECT_FALSE(QFile::exists(served.root.path(McuSimulator::kMoveFaultFile)));
        EXPECT_EQ(served.sim.state().position, 130);
    }
}

// A read's answer fault, armed by call for the nth read or by the fault
// file, shapes that read's answer only; a lost frame, by call or by the
// file, never reaches the microcontroller (not answered, not acted on), and
// only the frame it names (the next, or the nth) is lost. The file waits for
// the frame it is for, which removes it. A read fault armed to follow a
// move's faulted answer or a lost frame takes the first read after it.
TEST(McuSimulator, AReadFaultOrALostFrameTakesOnlyTheFrameItIsFor)
{
    const std::string up = "$,STM1,MVP,10,\r\n";
    const std::string upAnswer = "$OK,STM1,MVP,10,\r\n";
    const std::string read = "$,STM1,GET_POS,,\r\n";
    const std::string stop = "$,STM1,STOP,,\r\n";
    const auto at = [](int position) { return "$OK,STM1,GET_POS," + std::to_string(position) + ",\r\n"; };
    const auto byFile = [](const char* text) {
        return [text](McuSimulator&, const TempRoot& root) { root.writeFile(McuSimulator::kMoveFaultFile, text); };
    };
    struct Exchange
    {
        std::string frame;
        std::string answer;  // empty: none comes
    };
    const struct
    {
        const char* what;
        std::function<void(McuSimulator&, const TempRoot&)> arm;
        std::vector<Exchange> exchanges;
        int position;  // where the stage ends, from 100
    } cases[] = {
        {"a read's answer lost, by call",
         [](McuSimulator& sim, const TempRoot&) { sim.faultReadAnswer(Fault::Silence, 2); },
         {{up, upAnswer}, {read, at(110)}, {read, ""}, {read, at(110)}}, 110},
        {"a read's answer garbled, by call",
         [](McuSimulator& sim, const TempRoot&) { sim.faultReadAnswer(Fault::FourFields); },
         {{read, "$OK,STM1,GET_POS,100\r\n"}, {read, at(100)}}, 100},
        {"a read's answer lost, by the file", byFile("read-answer=lost\n"),
         {{up, upAnswer}, {read, ""}, {read, at(110)}}, 110},
        // The first read takes the file; the third is faulted.
        {"the third read's answer another number, by the file", byFile("read-answer=other-number\nnth=3\n"),
         {{read, at(100)}, {up, upAnswer}, {read, at(110)}, {read, at(210)}, {read, at(110)}}, 110},
        {"a move lost, by call", [](McuSimulator& sim, const TempRoot&) { sim.loseFrame("move"); },
         {{read, at(100)}, {up, ""}, {read, at(100)}, {up, upAnswer}}, 110},
        {"a move lost, by the file", byFile("lost-frame=move\n"),
         {{read, at(100)}, {up, ""}, {up, upAnswer}}, 110},
        {"a STOP lost, by call", [](McuSimulator& sim, const TempRoot&) { sim.loseFrame("STOP"); },
         {{up, upAnswer}, {stop, ""}, {stop, "$OK,STM1,STOP,110,\r\n"}}, 110},
        {"a STOP lost, by the file", byFile("lost-frame=STOP\n"),
         {{up, upAnswer}, {stop, ""}, {stop, "$OK,STM1,STOP,110,\r\n"}}, 110},
        {"the second move lost", [](McuSimulator& sim, const TempRoot&) { sim.loseFrame("move", 2); },
         {{up, upAnswer}, {read, at(110)}, {up, ""}, {up, upAnswer}}, 120},
        // Two faults in a row: the read after the first takes the second, and the next is answered.
        {"a move's answer lost, then the read after it",
         [](McuSimulator& sim, const TempRoot&) {
             sim.faultMoveAnswer(Fault::Silence);
             sim.faultReadAfter(Fault::Silence);
         },
         {{read, at(100)}, {up, ""}, {read, ""}, {read, at(110)}}, 110},
        {"a move lost, then the read after it",
         [](McuSimulator& sim, const TempRoot&) {
             sim.loseFrame("move");
             sim.faultReadAfter(Fault::Silence);
         },
         {{read, at(100)}, {up, ""}, {read, ""}, {read, at(100)}}, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServedSimulator served(0us, 100);
        RawPort port(served.sim.slavePath());
        c.arm(served.sim, served.root);
        for (const Exchange& e : c.exchanges)
            EXPECT_EQ(port.exchange(e.frame, e.answer.empty() ? 300 : kWaitMs), e.answer) << e.frame;
        EXPECT_EQ(port.receive(1, 300), "") << "a line more";
        EXPECT_FALSE(served.sim.readAnswerFaultPending());
        EXPECT_FALSE(served.sim.frameLossPending());
        EXPECT_FALSE(QFile::exists(served.root.path(McuSimulator::kMoveFaultFile)));
        EXPECT_EQ(served.sim.state().position, c.position);
        std::vector<std::string> sent;
        for (const Exchange& e : c.exchanges)
            sent.push_back(e.frame);
        EXPECT_EQ(served.sim.frames(), sent) << "a lost frame is still the line's";
    }
}

// A lasting fault of the file shapes every answer of its kind while the
// file stands, whatever "nth=" says, and the file stays; once it is removed
// the answers are whole again.
TEST(McuSimulator, ALastingFaultOfTheFileHoldsUntilTheFileIsRemoved)
{
    const std::string read = "$,STM1,GET_POS,,\r\n";
    const auto at = [](int position) { return "$OK,STM1,GET_POS," + std::to_string(position) + ",\r\n"; };
    const struct
    {
        const char* what;
        const char* file;
        std::vector<std::string> answers;  // of reads in a row; empty: none comes
    } cases[] = {
        {"a jittering reading", "read-answer=jitter\nlasting=yes\n", {at(101), at(100), at(101), at(100)}},
        {"every read lost", "lasting=yes\nnth=3\nread-answer=lost\n", {"", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServedSimulator served(0us, 100);
        RawPort port(served.sim.slavePath());
        served.root.writeFile(McuSimulator::kMoveFaultFile, c.file);
        for (const std::string& answer : c.answers)
            EXPECT_EQ(port.exchange(read, answer.empty() ? 300 : kWaitMs), answer);
        EXPECT_TRUE(QFile::exists(served.root.path(McuSimulator::kMoveFaultFile)));
        EXPECT_EQ(port.exchange("$,STM1,MVP,10,\r\n"), "$OK,STM1,MVP,10,\r\n") << "a move is not its kind";
        ASSERT_TRUE(QFile::remove(served.root.path(McuSimulator::kMoveFaultFile)));
        for (int reads = 0; reads < 2; ++reads)
            EXPECT_EQ(port.exchange(read), at(110));
    }
}

// A held-back answer keeps the line silent for its delay, then comes with
// every line behind it, in order; an unasked one comes again after its
// delay, with nothing asked; the simulator is quiet only once nothing is
// left to come. A restart drops what is held: the restarted microcontroller
// reports only its start.
TEST(McuSimulator, AHeldBackAnswerHoldsTheLineInOrderAndAnUnaskedOneComesAgainLater)
{
    const struct
    {
        const char* what;
        Fault fault;
        const char* file;   // the same fault as the fault file states it
        std::string first;  // within the delay
        std::string later;  // after it
    } kinds[] = {
        {"held back", Fault::HeldBack, "move-answer=held\ndelay-ms=1000\n", "",
         "$OK,STM1,MVP,10,\r\n$OK,STM1,GET_POS,110,\r\n"},
        {"unasked", Fault::Unasked, "delay-ms=1000\nmove-answer=unasked\n",
         "$OK,STM1,MVP,10,\r\n$OK,STM1,GET_POS,110,\r\n", "$OK,STM1,MVP,10,\r\n"},
    };
    for (const auto& c : kinds) {
        for (const bool byFile : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (byFile ? ", by the file" : ", by call"));
            ServedSimulator served(0us, 100);
            RawPort port(served.sim.slavePath());
            if (byFile) {
                served.root.writeFile(McuSimulator::kMoveFaultFile, c.file);
            } else {
                served.sim.setLateReply(1000ms);
                served.sim.faultMoveAnswer(c.fault);
            }
            QElapsedTimer clock;
            clock.start();
            // Its answer, if any, is read with the position's.
            std::string first = port.exchange("$,STM1,MVP,10,\r\n", 0);
            // The position asked for once the move has ended (its end is the
            // simulator thread's, late on a loaded machine).
            ASSERT_TRUE(QTest::qWaitFor([&] { return !served.sim.frames().empty() && served.sim.isStill(); }, kWaitMs));
            // Lines held back are waited out briefly; those that come are waited for.
            const std::size_t firstLines = lineCount(c.first);
            first += port.exchange("$,STM1,GET_POS,,\r\n", firstLines > 0 ? kWaitMs : 100,
                                   std::max<std::size_t>(firstLines, 1));
            const bool withinDelay = clock.elapsed() < 1000;
            const bool quietWithin = served.sim.isQuiet();
            const std::string expected = c.first + c.later;
            const std::string later = port.receive(lineCount(expected) - lineCount(first), kWaitMs);
            // On a machine too loaded to ask within the delay only the order is judged.
            if (withinDelay) {
                EXPECT_EQ(first, c.first);
                EXPECT_FALSE(quietWithin) << "quiet with a line still to come";
            }
            EXPECT_EQ(first + later, expected);
            EXPECT_EQ(port.receive(1, 300), "") << "a line more";
            EXPECT_TRUE(served.sim.isQuiet());
            EXPECT_EQ(served.sim.state().position, 110);
        }
    }

    ServedSimulator served(0us, 100);
    RawPort port(served.sim.slavePath());
    served.sim.setLateReply(60000ms);
    served.sim.faultMoveAnswer(Fault::HeldBack);
    EXPECT_EQ(port.exchange("$,STM1,MVP,10,\r\n", 200), "");
    EXPECT_FALSE(served.sim.isQuiet());
    served.sim.raiseRestart();
    EXPECT_EQ(port.receive(1), "$OK,DEVICE,START,,\r\n") << "the held line outlived the restart";
    EXPECT_TRUE(served.sim.isQuiet());
    EXPECT_EQ(port.exchange("$,STM1,GET_POS,,\r\n"), "$OK,STM1,GET_POS,0,\r\n");
}

// A restart armed for the next move comes once: in that move's place (no
// answer, the stage homed, "START" reported), or before it (the move then
// runs from home and is answered after the report). Every frame received
// also goes to the record that watchers in another process read.
TEST(McuSimulator, ARestartArmedForTheNextMoveComesOnceAndTheRecordKeepsEveryFrame)
{
    const struct
    {
        const char* name;
        void (McuSimulator::*arm)();
        std::string replies;
        int position;
    } cases[] = {
        {"in its place", &McuSimulator::restartOnNextMove, "$OK,DEVICE,START,,\r\n", 0},
        {"before it", &McuSimulator::restartBeforeNextMove, "$OK,DEVICE,START,,\r\n$OK,STM1,MVP,10,\r\n", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        McuSimulator sim;
        sim.recordFrames(true);
        ASSERT_TRUE(sim.start());
        sim.setStepTime(0us);
        sim.setPosition(5000);
        RawPort port(sim.slavePath());

        (sim.*c.arm)();
        std::string replies = port.exchange("$,STM1,MVP,10,\r\n");
        while (replies.size() < c.replies.size()) {
            const std::string more = port.exchange("");
            if (more.empty())
                break;
            replies += more;
        }
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(sim.state().position, c.position);
        EXPECT_EQ(port.exchange("$,STM1,MVP,10,\r\n"), "$OK,STM1,MVP,10,\r\n") << "once only";
        EXPECT_EQ(sim.state().position, c.position + 10);
        EXPECT_EQ(root.readFile(QString::fromLatin1(McuSimulator::kFrameRecord)),
                  "$,STM1,MVP,10,\r\n$,STM1,MVP,10,\r\n");
    }
}

// A restart armed for a verb comes as the next frame of that verb is taken:
// "START" first, then the answer of the restarted microcontroller. Frames of
// other verbs before it are answered as ever, and it comes once.
TEST(McuSimulator, ARestartWhileAnsweringComesBeforeTheAnswerOfTheArmedVerbOnly)
{
    const struct
    {
        const char* verb;
        const char* frame;
        const char* answer;  // of the restarted microcontroller
        McuState after;
    } cases[] = {
        {"GET_POS", "$,STM1,GET_POS,,\r\n", "$OK,STM1,GET_POS,0,\r\n", {0, true, 0, true}},
        {"BRT", "$,LED4,BRT,300,\r\n", "$OK,LED4,BRT,300,\r\n", {0, true, 300, true}},
        {"MVP", "$,STM1,MVP,10,\r\n", "$OK,STM1,MVP,10,\r\n", {10, true, 0, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verb);
        ServedSimulator served(0us, 5000);
        McuSimulator& sim = served.sim;
        RawPort port(sim.slavePath());
        ASSERT_EQ(port.exchange("$,LED4,BRT,700,\r\n"), "$OK,LED4,BRT,700,\r\n");

        sim.restartWhileAnswering(c.verb);
        EXPECT_EQ(port.exchange("$,DEVICE,READY,,\r\n"), "$OK,DEVICE,READY,,\r\n") << "another verb";
        EXPECT_EQ(sim.state().position, 5000);
        ASSERT_EQ(port.exchange(c.frame, kWaitMs, 2), std::string("$OK,DEVICE,START,,\r\n") + c.answer);
        EXPECT_EQ(sim.state(), c.after);
        EXPECT_EQ(port.exchange(c.frame), c.answer) << "once only";
    }
}

// Restarts raised ahead come from the simulator's thread in order, each one
// `apart` after the one before; the restarts between them (which end the
// stage's moves and pending replies) do not lose the later ones.
TEST(McuSimulator, RaisedRestartsComeInOrderApartAndAllOfThem)
{
    const struct
    {
        int count;
        std::chrono::milliseconds apart;
    } cases[] = {{1, 0ms}, {3, 0ms}, {2, 3ms}, {3, 60ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " restarts " << c.apart.count() << " ms apart");
        ServedSimulator served(10ms, 5000);
        McuSimulator& sim = served.sim;
        RawPort port(sim.slavePath());
        ASSERT_EQ(port.exchange("$,STM1,MVP,1000,\r\n", 0), "") << "a move that runs ten seconds";

        const auto raised = std::chrono::steady_clock::now();
        sim.raiseRestarts(c.count, c.apart);
        std::string reports;
        for (int i = 0; i < c.count; ++i) {
            reports += port.receive(1);
            EXPECT_GE(std::chrono::steady_clock::now() - raised, c.apart * i) << "restart " << i + 1 << " came early";
        }
        std::string expected;
        for (int i = 0; i < c.count; ++i)
            expected += "$OK,DEVICE,START,,\r\n";
        EXPECT_EQ(reports, expected);
        EXPECT_EQ(port.receive(1, 200), "") << "the move ended by the restart is never answered";
        EXPECT_EQ(sim.state(), McuState());
    }
}

// Restarts planned for a frame come as that frame is taken, before its
// answer, the next ones apart after it; planned ones not yet raised can be
// dropped, and every restart is counted whatever raised it.
TEST(McuSimulator, RestartsPlannedForAFrameComeBeforeItsAnswerAndPlansCanBeDropped)
{
    ServedSimulator served(0us, 5000);
    McuSimulator& sim = served.sim;
    RawPort port(sim.slavePath());
    const std::string start = "$OK,DEVICE,START,,\r\n";

    sim.raiseRestartsAtFrame(2, 2, 0ms);
    EXPECT_EQ(port.exchange("$,DEVICE,READY,,\r\n"), "$OK,DEVICE,READY,,\r\n");
    EXPECT_EQ(port.exchange("$,STM1,GET_POS,,\r\n", kWaitMs, 3), start + "$OK,STM1,GET_POS,0,\r\n" + start);
    EXPECT_EQ(sim.restarts(), 2);
    EXPECT_EQ(port.exchange("$,STM1,GET_POS,,\r\n"), "$OK,STM1,GET_POS,0,\r\n") << "once only";

    sim.raiseRestartsAfter(60s, 2, 5ms);
    sim.raiseRestartsAtFrame(3, 3, 0ms);
    EXPECT_EQ(sim.cancelPlannedRestarts(), 5);
    EXPECT_EQ(sim.cancelPlannedRestarts(), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(port.exchange("$,DEVICE,READY,,\r\n"), "$OK,DEVICE,READY,,\r\n");
    sim.raiseRestart();
    sim.restartWhileAnswering("READY");
    EXPECT_EQ(port.exchange("$,DEVICE,READY,,\r\n", kWaitMs, 3), start + start + "$OK,DEVICE,READY,,\r\n");
    EXPECT_EQ(sim.restarts(), 4);
}

// The extent of the stage's moves: where each ended, also at a STOP, but
// neither a move a restart cut short, nor the restart's homing, nor the first
// move after it (it may have been on its way before the restart).
TEST_F(McuSimulatorTest, TheMoveExtentKeepsWhereMovesEndedButNotWhatARestartDid)
{
    sim.setStepTime(0us);
    sim.setPosition(5000);
    EXPECT_FALSE(sim.moveExtent().any);
    ASSERT_TRUE(controller.z_stage_mvp(Controller::MODE_BLOCKING, 100));
    ASSERT_TRUE(controller.z_stage_mvn(Controller::MODE_BLOCKING, 300));
    McuSimulator::MoveExtent extent = sim.moveExtent();
    EXPECT_TRUE(extent.any);
    EXPECT_EQ(extent.lowest, 4800);
    EXPECT_EQ(extent.highest, 5100);
    EXPECT_TRUE(sim.isStill());

    sim.resetMoveExtent();
    sim.setStepTime(1ms);
    QSignalSpy mvp(&controller, &Controller::sig_z_stage_mvp);
    ASSERT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 10000));  // ten seconds
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.state().position > 4850; }, kWaitMs));
    EXPECT_FALSE(sim.isStill());
    ASSERT_TRUE(controller.z_stage_stop());
    ASSERT_TRUE(mvp.wait(kWaitMs));
    const int stoppedAt = sim.state().position;
    ASSERT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.state().position > stoppedAt + 50; }, kWaitMs));
    QSignalSpy reset(&controller, &Controller::sig_device_reset);
    sim.raiseRestart();
    ASSERT_TRUE(reset.wait(kWaitMs));
    EXPECT_TRUE(sim.isStill());
    EXPECT_EQ(sim.state().position, 0);
    extent = sim.moveExtent();
    EXPECT_TRUE(extent.any);
    EXPECT_EQ(extent.lowest, stoppedAt) << "where the STOP ended the move";
    EXPECT_EQ(extent.highest, stoppedAt) << "neither where the restart cut the next nor home";

    sim.setStepTime(0us);
    ASSERT_TRUE(controller.z_stage_mvp(Controller::MODE_BLOCKING, 100000));
    EXPECT_EQ(sim.moveExtent().highest, stoppedAt) << "the first move after the restart";
    ASSERT_TRUE(controller.z_stage_mvn(Controller::MODE_BLOCKING, 64000 - 100));
    EXPECT_EQ(sim.moveExtent().lowest, 100) << "the next one";
}

TEST_F(McuSimulatorTest, TheStageStaysWithinItsLimits)
{
    sim.setStepTime(0us);
    sim.setLimits(0, 2000);
    sim.setPosition(1900);
    ASSERT_EQ(controller.z_stage_pos(), 1900);
    QSignalSpy mvp(&controller, &Controller::sig_z_stage_mvp);
    QSignalSpy mvn(&controller, &Controller::sig_z_stage_mvn);
    QSignalSpy abs(&controller, &Controller::sig_z_stage_abs);
    ASSERT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 500));
    ASSERT_TRUE(mvp.wait(kWaitMs));
    EXPECT_EQ(controller.currentPosition(), 2000);
    ASSERT_TRUE(controller.z_stage_mvn(Controller::MODE_NON_BLOCKING, 5000));
    ASSERT_TRUE(mvn.wait(kWaitMs));
    EXPECT_EQ(controller.currentPosition(), 0);
    ASSERT_TRUE(controller.z_stage_abs(Controller::MODE_NON_BLOCKING, 99999));
    ASSERT_TRUE(abs.wait(kWaitMs));
    EXPECT_EQ(controller.currentPosition(), 2000);
    EXPECT_EQ(controller.z_stage_pos(), 2000);
}

TEST_F(McuSimulatorTest, StateFileFollowsStageLedAndPower)
{
    sim.setStepTime(0us);
    ASSERT_TRUE(controller.led_brightness(300));
    ASSERT_TRUE(controller.led_on());
    ASSERT_TRUE(controller.z_stage_abs(Controller::MODE_BLOCKING, 1500));
    McuState expected;
    expected.position = 1500;
    expected.ledOn = true;
    expected.brightness = 300;
    EXPECT_EQ(stateFile(), expected);
    EXPECT_EQ(sim.state(), expected);

    // The power goes off 3000 ms after the kill; then nothing answers until a restart.
    ASSERT_TRUE(controller.device_poweroff());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stateFile().powerOn; }, kWaitMs));
    controller.setTimeouts(Controller::kWriteTimeoutMs, kSilentMs);
    EXPECT_EQ(controller.z_stage_pos(), -1);
    controller.setTimeouts(Controller::kWriteTimeoutMs, kWaitMs);
    QSignalSpy reset(&controller, &Controller::sig_device_reset);
    sim.raiseRestart();
    ASSERT_TRUE(reset.wait(kWaitMs));
    EXPECT_EQ(stateFile(), McuState());  // power-up: LED on at brightness 0, stage homed, power on
    EXPECT_EQ(controller.z_stage_pos(), 0);
}

TEST(McuSimulatorProgram, LinksItsPortRaisesReportsOnSignalsAndCleansUp)
{
    TempRoot root;
    QProcess program;
    program.start(QStringLiteral(KOVA_MCU_SIM_PROGRAM), QStringList());
    ASSERT_TRUE(program.waitForReadyRead(kWaitMs));
    EXPECT_TRUE(program.readLine().startsWith("kova-mcu-sim: " + root.path("/dev/ttyS2").toLocal8Bit()));
    EXPECT_TRUE(QFileInfo(root.path("/dev/ttyS2")).isSymLink());

    OpenLink controller;
    QSignalSpy connected(&controller, &Controller::sig_connected_controller);
    QSignalSpy poweroff(&controller, &Controller::sig_device_poweroff);
    controller.openSerialPort();
    ASSERT_EQ(connected.count(), 1);
    ::kill(static_cast<pid_t>(program.processId()), SIGUSR1);
    ASSERT_TRUE(poweroff.wait(kWaitMs));

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(kWaitMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(QFileInfo(root.path("/dev/ttyS2")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(root.path(McuState::kStateFile)));
}

// With a restart plan under the root, one SIGUSR2 raises its restarts; the
// plan is read on each signal.
TEST(McuSimulatorProgram, ASignalRaisesTheRestartsOfThePlan)
{
    TempRoot root;
    QProcess program;
    program.start(QStringLiteral(KOVA_MCU_SIM_PROGRAM), QStringList());
    ASSERT_TRUE(program.waitForReadyRead(kWaitMs));
    RawPort port(root.path("/dev/ttyS2"));
    const std::string start = "$OK,DEVICE,START,,\r\n";
    const struct
    {
        const char* plan;  // nullptr: none
        int restarts;
    } cases[] = {{nullptr, 1}, {"count=2\napart-ms=3\n", 2}, {"count=3\n", 3}, {"count=0\napart-ms=x\n", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan ? c.plan : "no plan");
        if (c.plan)
            root.writeFile(QString::fromLatin1(controlsignals::kRestartPlan), c.plan);
        ::kill(static_cast<pid_t>(program.processId()), SIGUSR2);
        std::string expected;
        for (int i = 0; i < c.restarts; ++i)
            expected += start;
        EXPECT_EQ(port.receive(c.restarts), expected);
        EXPECT_EQ(port.receive(1, 200), "") << "no more";
    }
    // Planned at a frame: the restart comes as the frame is taken, before its answer.
    root.writeFile(QString::fromLatin1(controlsignals::kRestartPlan), "at-frame=1\n");
    ::kill(static_cast<pid_t>(program.processId()), SIGUSR2);
    EXPECT_EQ(port.receive(1, 200), "") << "none before the frame";
    EXPECT_EQ(port.exchange("$,LED4,ON,,\r\n", kWaitMs, 2), start + "$OK,LED4,ON,,\r\n");
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(kWaitMs));
}

TEST(McuSimulatorProgram, ThePlanKeepsItsDefaultsForWhatItCannotTake)
{
    TempRoot root;
    const struct
    {
        const char* text;  // nullptr: no file
        int count;
        int apartMs;
        int atFrame;
    } cases[] = {
        {nullptr, 1, 0, 0},
        {"count=2\napart-ms=3\n", 2, 3, 0},
        {" count = 4 \r\n# note\napart-ms=15\nat-frame=2", 4, 15, 2},
        {"count=0\napart-ms=-1\nat-frame=-1\n", 1, 0, 0},
        {"count=101\napart-ms=60001\nat-frame=1001\n", 1, 0, 0},
        {"count=two\n=5\napart-ms\nat-frame=x\n", 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "no file");
        QFile::remove(root.path(controlsignals::kRestartPlan));
        if (c.text)
            root.writeFile(QString::fromLatin1(controlsignals::kRestartPlan), c.text);
        const controlsignals::RestartPlan plan = controlsignals::readRestartPlan();
        EXPECT_EQ(plan.count, c.count);
        EXPECT_EQ(plan.apartMs, c.apartMs);
        EXPECT_EQ(plan.atFrame, c.atFrame);
    }
}

TEST(McuSimulatorProgram, RefusesTheRealRoot)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KOVA3_ROOT"), QStringLiteral("/"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(KOVA_MCU_SIM_PROGRAM), QStringList());
    ASSERT_TRUE(program.waitForFinished(kWaitMs));
    EXPECT_EQ(program.exitCode(), 1);
}
