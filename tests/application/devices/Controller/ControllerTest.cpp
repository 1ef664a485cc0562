#include "Controller/Controller.h"
#include "Controller/StageArbiter.h"

#include "LostMoveAnswers.h"
#include "McuSimulator.h"
#include "OpenLink.h"
#include "ReplyTimeouts.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using Fault = McuSimulator::Fault;

namespace {

// A link to a simulated microcontroller at <root>/dev/ttyS2, with short time-outs.
class ControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(sim.start(&error)) << error.toStdString();
        ASSERT_TRUE(sim.linkAt());
        sim.setStepTime(0us);
        controller.setTimeouts(500, kReplyMs);
    }

    bool connect()
    {
        QSignalSpy connected(&controller, &Controller::sig_connected_controller);
        controller.openSerialPort();
        return connected.count() == 1 && controller.isOpen();
    }

    // Connects with the stage at `position`, which the link then tracks.
    void connectAt(int position)
    {
        ASSERT_TRUE(connect());
        ASSERT_NO_FATAL_FAILURE(trackAt(position));
    }

    // The stage put at `position`, which a read makes the tracked position.
    void trackAt(int position)
    {
        sim.setPosition(position);
        ASSERT_EQ(controller.z_stage_pos(), position);
    }

    // Waits, without an event loop, until bytes the simulator sent wait in
    // the port; false when none came within the reply time-out.
    bool waitUntilUnread() const
    {
        QElapsedTimer clock;
        clock.start();
        while (sim.unreadByHost() == 0) {
            if (clock.elapsed() > kReplyMs)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // The command frames the microcontroller received from `from` on.
    std::vector<std::string> framesFrom(std::size_t from) const
    {
        const std::vector<std::string> all = sim.frames();
        return std::vector<std::string>(all.begin() + long(std::min(from, all.size())), all.end());
    }

    std::vector<std::string> framesAfterHandshake() const
    {
        std::vector<std::string> frames = sim.frames();
        if (!frames.empty() && frames.front() == "$,DEVICE,READY,,\r\n")
            frames.erase(frames.begin());
        return frames;
    }

    // Moves sent without waiting, for tables of cases.
    std::function<bool()> up(int steps)
    {
        return [this, steps] { return controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, steps); };
    }
    std::function<bool()> down(int steps)
    {
        return [this, steps] { return controller.z_stage_mvn(Controller::MODE_NON_BLOCKING, steps); };
    }
    std::function<bool()> absolute(int position)
    {
        return [this, position] { return controller.z_stage_abs(Controller::MODE_NON_BLOCKING, position); };
    }
    std::function<bool()> home()
    {
        return [this] { return controller.z_stage_origin(Controller::MODE_NON_BLOCKING); };
    }

    // Fences the listener: once this report has been handled, everything sent
    // before it has been handled too.
    void fence()
    {
        QSignalSpy reset(&controller, &Controller::sig_device_reset);
        sim.raiseRestart();
        ASSERT_TRUE(reset.wait(2000));
    }
    // The same with a power-switch report, which leaves the stage where it is.
    void fenceWithoutRestart()
    {
        QSignalSpy power(&controller, &Controller::sig_device_poweroff);
        sim.raisePowerButton();
        ASSERT_TRUE(power.wait(2000));
    }

    // Once `frames` command frames of `verb` ("GET_POS", "MVP") have been
    // written, every later command waits `replyMs` for its reply: for a line
    // that falls silent, or answers again, at a known frame within one call.
    void setReplyTimeoutAfter(const QString& verb, int frames, int replyMs)
    {
        setTimeoutsAfter(controller, verb, frames, 500, replyMs);
    }

    // The stage moves behind the link's back, one place per position read:
    // the next read finds it at places[0], each read after at the next
    // place, and it rests at the last. A place is set only once the read
    // before it was answered, so what each read finds never hangs on the
    // machine's speed. It moves while the returned handle lives.
    [[nodiscard]] std::unique_ptr<QObject> moveOnePlacePerRead(std::vector<int> places)
    {
        sim.setPosition(places.front());
        auto stage = std::make_unique<QObject>();
        auto next = std::make_shared<std::size_t>(1);
        QObject::connect(&controller, &Controller::sig_debug_Controller, stage.get(),
                         [this, places, next](const QString& line) {
                             const bool readAnswered =
                                 !line.startsWith(QStringLiteral("$,"))
                                 && line.section(QLatin1Char(','), 2, 2) == QStringLiteral("GET_POS");
                             if (readAnswered && *next < places.size())
                                 sim.setPosition(places[(*next)++]);
                         });
        return stage;
    }

    // Reply time-outs: ample for a reply that comes on a loaded machine, and
    // short for waiting out one that never comes.
    static constexpr int kReplyMs = 2000;
    static constexpr int kSilentMs = 150;
    TempRoot root;
    McuSimulator sim;
    OpenLink controller;
};

}  // namespace

TEST_F(ControllerTest, HandshakeOkConnectsOtherAnswersCloseThePort)
{
    const struct {
        Fault fault;
        bool connects;
    } cases[] = {{Fault::None, true}, {Fault::LowerCaseOk, false}, {Fault::Silence, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        sim.setFault(c.fault);
        Controller link;
        link.setTimeouts(500, c.fault == Fault::Silence ? kSilentMs : kReplyMs);
        QSignalSpy connected(&link, &Controller::sig_connected_controller);
        link.openSerialPort();
        EXPECT_EQ(connected.count(), c.connects ? 1 : 0);
        EXPECT_EQ(link.isOpen(), c.connects);
        EXPECT_EQ(sim.frames().back(), "$,DEVICE,READY,,\r\n");
    }
}

TEST_F(ControllerTest, WithoutAPortNothingIsSentAndEveryCommandFails)
{
    QFile::remove(root.path("/dev/ttyS2"));
    EXPECT_FALSE(connect());
    EXPECT_EQ(controller.z_stage_pos(), -1);
    EXPECT_FALSE(controller.led_on());
    EXPECT_FALSE(controller.z_stage_mvn(Controller::MODE_NON_BLOCKING, 10));
    EXPECT_EQ(controller.device_fw_version(), QString());
    EXPECT_TRUE(sim.frames().empty());
}

TEST_F(ControllerTest, InstanceIsTheLastLinkBuiltAndNeverADestroyedOne)
{
    EXPECT_EQ(Controller::instance, &controller);
    {
        Controller other;
        EXPECT_EQ(Controller::instance, &other);
    }
    EXPECT_EQ(Controller::instance, nullptr);
}

TEST_F(ControllerTest, BlockingCommandsSendTheirFramesAndReadTheReply)
{
    ASSERT_TRUE(connect());
    sim.setFirmware("3.1.4", "20260115");
    const struct {
        std::function<QString()> call;
        const char* frame;
        QString result;
    } cases[] = {
        {[&] { return controller.device_fw_version(); }, "$,DEVICE,FW VERSION,,\r\n", "3.1.4"},
        {[&] { return controller.device_fw_build(); }, "$,DEVICE,FW BUILD,,\r\n", "20260115"},
        {[&] { return QString::number(controller.led_on()); }, "$,LED4,ON,,\r\n", "1"},
        {[&] { return QString::number(controller.led_brightness(250)); }, "$,LED4,BRT,250,\r\n", "1"},
        {[&] { return QString::number(controller.led_off()); }, "$,LED4,OFF,,\r\n", "1"},
        {[&] { return QString::number(controller.z_stage_stop()); }, "$,STM1,STOP,,\r\n", "1"},
        {[&] { return QString::number(controller.z_stage_ron(5)); }, "$,STM1,RON,5,\r\n", "1"},
        {[&] { return QString::number(controller.z_stage_rop(6)); }, "$,STM1,ROP,6,\r\n", "1"},
        {[&] { return QString::number(controller.stage_kval_acc(40)); }, "$,STM1,ACC,40,\r\n", "1"},
        {[&] { return QString::number(controller.stage_kval_dec(41)); }, "$,STM1,DEC,41,\r\n", "1"},
        {[&] { return QString::number(controller.stage_kval_run(42)); }, "$,STM1,RUN,42,\r\n", "1"},
        {[&] { return QString::number(controller.stage_kval_hold(-3)); }, "$,STM1,HOLD,-3,\r\n", "1"},
        {[&] { return QString::number(controller.device_poweroff()); }, "$,DEVICE,PWR KILL,3000,\r\n", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(sim.frames().back(), c.frame);
    }
    EXPECT_EQ(sim.state().brightness, 250);
    EXPECT_FALSE(sim.state().ledOn);
    EXPECT_TRUE(sim.powerKillReceived());
}

// A blocking move answered "OK" with no restart meanwhile is tracked by what
// its answer says the stage did (the steps moved, the position reached), so
// a move the stage's travel cut short is tracked where it stopped; any other
// outcome is read back, so the tracked position is where the stage stands.
TEST_F(ControllerTest, BlockingMovesTrackOnlyWhatTheStageDid)
{
    const struct
    {
        const char* what;
        int from;
        std::function<void()> fault;
        std::function<bool()> move;
        bool answered;
        int position;  // where the stage ends
    } cases[] = {
        {"answered OK", 1000, [] {}, [&] { return controller.z_stage_mvp(Controller::MODE_BLOCKING, 300); }, true,
         1300},
        {"absolute, answered OK", 1000, [] {}, [&] { return controller.z_stage_abs(Controller::MODE_BLOCKING, 4000); },
         true, 4000},
        {"up, stopped at the top of the travel", 63900, [] {},
         [&] { return controller.z_stage_mvp(Controller::MODE_BLOCKING, 256); }, true, 64000},
        {"down, stopped at the bottom of the travel", 100, [] {},
         [&] { return controller.z_stage_mvn(Controller::MODE_BLOCKING, 256); }, true, 0},
        {"absolute, beyond the travel", 1000, [] {},
         [&] { return controller.z_stage_abs(Controller::MODE_BLOCKING, 70000); }, true, 64000},
        {"refused", 1000, [] {}, [&] { return controller.z_stage_mvp(Controller::MODE_BLOCKING, -5); }, false, 1000},
        {"restart instead of the move", 1000, [&] { sim.restartOnNextMove(); },
         [&] { return controller.z_stage_abs(Controller::MODE_BLOCKING, 30000); }, false, 0},
        {"restart, then the move from home", 1000, [&] { sim.restartWhileAnswering("MVN"); },
         [&] { return controller.z_stage_mvn(Controller::MODE_BLOCKING, 10); }, true, 0},
        {"restart before origin", 1000, [&] { sim.restartOnNextMove(); },
         [&] { return controller.z_stage_origin(Controller::MODE_BLOCKING); }, false, 0},
        {"answered with another number", 1000, [&] { sim.faultMoveAnswer(Fault::OtherNumber); },
         [&] { return controller.z_stage_mvp(Controller::MODE_BLOCKING, 300); }, true, 1300},
        {"answered with no number", 1000, [&] { sim.faultMoveAnswer(Fault::NotANumber); },
         [&] { return controller.z_stage_mvn(Controller::MODE_BLOCKING, 300); }, true, 700},
    };
    // The reply time-out stays long: a move the restart ended is waited out
    // in the same call as the read-back that follows it, which is answered.
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(trackAt(c.from));
        c.fault();
        EXPECT_EQ(c.move(), c.answered);
        EXPECT_EQ(sim.state().position, c.position);
        EXPECT_EQ(controller.currentPosition(), c.position);
    }
}

// A move never answered may still run: while the stage cannot be read the
// tracked position is not trusted, and the next read settles the stage (two
// reads that agree) before it is.
TEST_F(ControllerTest, AnUnansweredBlockingMoveIsSettledBeforeItsPositionIsTrusted)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    sim.setFault(Fault::Silence);
    controller.setTimeouts(500, kSilentMs);
    EXPECT_FALSE(controller.z_stage_mvn(Controller::MODE_BLOCKING, 5));
    sim.setFault(Fault::None);
    controller.setTimeouts(500, kReplyMs);
    const std::size_t before = sim.frames().size();
    EXPECT_EQ(controller.z_stage_pos(), sim.state().position);
    EXPECT_EQ(controller.currentPosition(), sim.state().position);
    const std::vector<std::string> all = sim.frames();
    EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()),
              std::vector<std::string>(2, "$,STM1,GET_POS,,\r\n"));
}

TEST_F(ControllerTest, NonBlockingMovesAreTrackedFromTheirReplies)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(10000));
    QSignalSpy mvn(&controller, &Controller::sig_z_stage_mvn);
    QSignalSpy mvp(&controller, &Controller::sig_z_stage_mvp);
    QSignalSpy abs(&controller, &Controller::sig_z_stage_abs);
    QSignalSpy origin(&controller, &Controller::sig_z_stage_origin);

    EXPECT_TRUE(controller.z_stage_mvn(Controller::MODE_NON_BLOCKING, 512));
    EXPECT_EQ(controller.currentPosition(), 10000);  // nothing until the reply
    ASSERT_TRUE(mvn.wait(2000));
    EXPECT_EQ(controller.currentPosition(), 9488);

    EXPECT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 256));
    ASSERT_TRUE(mvp.wait(2000));
    EXPECT_EQ(controller.currentPosition(), 9744);

    EXPECT_TRUE(controller.z_stage_abs(Controller::MODE_NON_BLOCKING, 4000));
    ASSERT_TRUE(abs.wait(2000));
    EXPECT_EQ(controller.currentPosition(), 4000);

    EXPECT_TRUE(controller.z_stage_origin(Controller::MODE_NON_BLOCKING));
    ASSERT_TRUE(origin.wait(2000));
    EXPECT_EQ(controller.currentPosition(), 0);

    // The first read on the line is confirmed by a second.
    const std::vector<std::string> expected = {"$,STM1,GET_POS,,\r\n", "$,STM1,GET_POS,,\r\n",
                                               "$,STM1,MVN,512,\r\n", "$,STM1,MVP,256,\r\n",
                                               "$,STM1,ABS,4000,\r\n", "$,STM1,ORIGIN,,\r\n"};
    EXPECT_EQ(framesAfterHandshake(), expected);
    EXPECT_EQ(controller.z_stage_pos(), sim.state().position);
}

// Step counts no stage can move hold the tracked position at the ends of int
// instead of wrapping it (the replies the fuzzer found first); such a count
// in a blocking command is tracked where the stage stopped.
TEST_F(ControllerTest, MovesPastTheRangeOfIntHoldThePositionAtItsEnds)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(64000));
    const auto send = [](const std::function<bool()>& move) { ASSERT_TRUE(move()); };
    ASSERT_TRUE(sendMovesWithAnswersLost(sim, 2, [&] {
        send(up(2000000000));
        send(up(2000000000));
    }));
    sim.sendRaw("$OK,STM1,MVP,2000000000,\r\n$OK,STM1,MVP,2000000000,\r\n");
    ASSERT_NO_FATAL_FAILURE(fenceWithoutRestart());
    EXPECT_EQ(controller.currentPosition(), INT_MAX);
    ASSERT_TRUE(sendMovesWithAnswersLost(sim, 1, [&] { send(down(INT_MIN)); }));
    sim.sendRaw("$OK,STM1,MVN,-2147483648,\r\n");
    ASSERT_NO_FATAL_FAILURE(fenceWithoutRestart());
    EXPECT_EQ(controller.currentPosition(), INT_MAX);
    ASSERT_TRUE(sendMovesWithAnswersLost(sim, 3, [&] {
        send([this] { return controller.z_stage_abs(Controller::MODE_NON_BLOCKING, 0); });
        send(down(INT_MAX));
        send(down(INT_MAX));
    }));
    sim.sendRaw("$OK,STM1,ABS,0,\r\n$OK,STM1,MVN,2147483647,\r\n$OK,STM1,MVN,2147483647,\r\n");
    ASSERT_NO_FATAL_FAILURE(fenceWithoutRestart());
    EXPECT_EQ(controller.currentPosition(), INT_MIN);
    EXPECT_EQ(controller.movesUnderWay(), 0);

    // After a restart the first move starts from a settled read (home).
    ASSERT_NO_FATAL_FAILURE(fence());
    EXPECT_TRUE(controller.z_stage_mvn(Controller::MODE_BLOCKING, INT_MAX));
    EXPECT_EQ(controller.currentPosition(), 0);
    EXPECT_TRUE(controller.z_stage_mvp(Controller::MODE_BLOCKING, INT_MAX));
    EXPECT_EQ(controller.currentPosition(), 64000);
    EXPECT_EQ(sim.state().position, 64000);
}

// A position asked for while a move runs is the stage on its way (or already
// there, with the acknowledgement still to be handled): the acknowledgement
// must take the tracked position to where the move ends, not count the move
// again on top of the answer.
TEST_F(ControllerTest, APositionReadDuringAMoveDoesNotCountTheMoveTwice)
{
    constexpr int kStart = 1000;
    constexpr int kSteps = 50000;
    ASSERT_NO_FATAL_FAILURE(connectAt(kStart));
    sim.setStepTime(20us);  // a second on the way
    QSignalSpy mvp(&controller, &Controller::sig_z_stage_mvp);

    EXPECT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, kSteps));
    // Blocking queries hand no acknowledgement to the listener, so each one
    // is answered before this move's acknowledgement is handled.
    int during = kStart;
    while (during == kStart)
        during = controller.z_stage_pos();
    ASSERT_GT(during, kStart);
    ASSERT_EQ(mvp.count(), 0);

    ASSERT_TRUE(QTest::qWaitFor([&] { return mvp.count() == 1; }, 10000));
    EXPECT_EQ(sim.state().position, kStart + kSteps);
    EXPECT_EQ(controller.currentPosition(), kStart + kSteps);
    // At rest, a query sets the tracked position again.
    sim.setPosition(700);
    EXPECT_EQ(controller.z_stage_pos(), 700);
    EXPECT_EQ(controller.currentPosition(), 700);
}

// A blocking move sent while moves sent without waiting are under way: the
// microcontroller answers in order, so the first answer of its verb may be
// an earlier move's, and an earlier move whose answer was lost is never
// answered. The moves under way are read back first (settled, their waiters
// told), whatever became of their answers, and never forgotten unread: the
// tracked position is where the stage stands, with no read after.
TEST_F(ControllerTest, MovesUnderWayAreReadBackBeforeABlockingMove)
{
    const struct
    {
        const char* what;
        Fault answer;  // of the move sent without waiting
        std::function<bool()> first;
        int firstEnd;  // where it takes the stage from 1000
    } cases[] = {
        {"up, its answer lost", Fault::Silence, up(500), 1500},
        {"up, its answer on its way", Fault::None, up(500), 1500},
        {"absolute, its answer lost", Fault::Silence, absolute(4000), 4000},
    };
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    sim.setStepTime(200us);  // 500 steps: 0.1 s on the way
    QSignalSpy settled(&controller, &Controller::sig_z_stage_settled);
    QSignalSpy mvp(&controller, &Controller::sig_z_stage_mvp);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(trackAt(1000));
        settled.clear();
        mvp.clear();
        sim.faultMoveAnswer(c.answer);
        ASSERT_TRUE(c.first());

        EXPECT_TRUE(controller.z_stage_mvp(Controller::MODE_BLOCKING, 200));

        EXPECT_EQ(controller.movesUnderWay(), 0);
        EXPECT_EQ(sim.state().position, c.firstEnd + 200);
        EXPECT_EQ(controller.currentPosition(), c.firstEnd + 200);
        EXPECT_EQ(settled.count(), 1) << "the first move's waiters were not told";
        ASSERT_NO_FATAL_FAILURE(fenceWithoutRestart());
        EXPECT_EQ(controller.currentPosition(), c.firstEnd + 200) << "an answer that came after moved it";
        EXPECT_EQ(mvp.count(), 0);
    }
}

// An answer moves the tracked position only when it answers the oldest move
// under way whole: status "OK", the move's verb, and exactly what was asked
// (the steps, the target; home for ORIGIN: an empty value or 0). Any other
// answer is not applied: the stage is read back, so the tracked position is
// never one the stage did not report, and the move's signal says it did not
// go as asked.
TEST_F(ControllerTest, OnlyAWholeAnswerAsAskedMovesTheTrackedPosition)
{
    const struct
    {
        const char* what;
        int from;
        Fault answer;
        std::function<bool()> move;
        int end;  // where the stage ends
        bool asAsked;
    } cases[] = {
        {"up, as asked", 1000, Fault::None, up(256), 1256, true},
        {"down, its value no number", 1000, Fault::NotANumber, down(256), 744, false},
        {"up, another number", 1000, Fault::OtherNumber, up(256), 1256, false},
        {"up, an error", 1000, Fault::Refused, up(256), 1256, false},
        {"up, cut short by the travel", 63900, Fault::None, up(256), 64000, false},
        {"absolute, as asked", 1000, Fault::None, absolute(5000), 5000, true},
        {"absolute, beyond the travel", 1000, Fault::None, absolute(70000), 64000, false},
        {"home, as asked", 1000, Fault::None, home(), 0, true},
        {"home, another number", 1000, Fault::OtherNumber, home(), 0, false},
        {"home, no value", 1000, Fault::EmptyValue, home(), 0, true},
        {"up, no value", 1000, Fault::EmptyValue, up(256), 1256, false},
        // A value due and not a number is no "at 0", though it reads as 0.
        {"absolute to 0, its value no number", 1000, Fault::NotANumber, absolute(0), 0, false},
        {"absolute to 0, no value", 1000, Fault::EmptyValue, absolute(0), 0, false},
        {"home, its value no number", 1000, Fault::NotANumber, home(), 0, false},
    };
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(trackAt(c.from));
        sim.faultMoveAnswer(c.answer);
        std::vector<bool> asAsked;
        for (auto signal : {&Controller::sig_z_stage_mvn, &Controller::sig_z_stage_mvp, &Controller::sig_z_stage_abs,
                            &Controller::sig_z_stage_origin}) {
            QObject::connect(&controller, signal, &controller, [&] { asAsked.push_back(controller.moveAnswerOk()); });
        }
        c.move();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !asAsked.empty(); }, kReplyMs));
        for (auto signal : {&Controller::sig_z_stage_mvn, &Controller::sig_z_stage_mvp, &Controller::sig_z_stage_abs,
                            &Controller::sig_z_stage_origin})
            QObject::disconnect(&controller, signal, &controller, nullptr);
        EXPECT_EQ(asAsked, std::vector<bool>{c.asAsked});
        EXPECT_EQ(controller.movesUnderWay(), 0);
        EXPECT_EQ(sim.state().position, c.end);
        EXPECT_EQ(controller.currentPosition(), c.end);
        EXPECT_TRUE(controller.positionKnown());
    }
}

// An answer of the verb of the move under way that an earlier move left
// behind (repeated late, "ABS,0" while ABS 4000 runs) is not its answer:
// the move stays a late move, the stage is read once still, so when its
// signal comes the tracked position is where the stage rests; the real
// answer, when it comes, is dropped. Blocking, the stray line is the reply
// the move waits for, and the same holds when it returns.
TEST_F(ControllerTest, AStrayAnswerDuringTheNextMoveIsReadBackAtRestAndTheRealAnswerDropped)
{
    const struct
    {
        const char* what;
        int from;
        std::function<bool()> move;
        const char* stray;
        int end;
        bool blocking;
    } cases[] = {
        {"absolute, sent without waiting", 0, absolute(4000), "$OK,STM1,ABS,0,\r\n", 4000, false},
        {"down, sent without waiting", 7000, down(4000), "$OK,STM1,MVN,640,\r\n", 3000, false},
        {"absolute, blocking", 0, [&] { return controller.z_stage_abs(Controller::MODE_BLOCKING, 4000); },
         "$OK,STM1,ABS,0,\r\n", 4000, true},
    };
    ASSERT_NO_FATAL_FAILURE(connectAt(0));
    QSignalSpy settled(&controller, &Controller::sig_z_stage_settled);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim.setStepTime(0us);
        ASSERT_NO_FATAL_FAILURE(trackAt(c.from));
        sim.setStepTime(500us);  // 4000 steps: two seconds on the way
        settled.clear();
        struct Seen
        {
            bool asAsked;
            bool known;
            int tracked;
            int stage;
            bool still;
        };
        std::vector<Seen> seen;
        const auto look = [&] {
            seen.push_back({controller.moveAnswerOk(), controller.positionKnown(), controller.currentPosition(),
                            sim.state().position, sim.isStill()});
        };
        for (auto signal : {&Controller::sig_z_stage_mvn, &Controller::sig_z_stage_abs})
            QObject::connect(&controller, signal, &controller, look);
        // The stray line once the stage is on its way, from beside the (maybe blocked) test.
        std::thread stray([&] {
            const QDeadlineTimer bound(10000);
            while (!bound.hasExpired() && sim.state().position == c.from)
                std::this_thread::sleep_for(1ms);
            sim.sendRaw(c.stray);
        });

        const bool moved = c.move();
        if (c.blocking)
            look();
        const bool ended = QTest::qWaitFor([&] { return !seen.empty(); }, 10 * kReplyMs);
        stray.join();
        ASSERT_TRUE(moved);
        ASSERT_TRUE(ended);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sim.isStill() && sim.isQuiet(); }, 10 * kReplyMs));
        ASSERT_NO_FATAL_FAILURE(fenceWithoutRestart());
        for (auto signal : {&Controller::sig_z_stage_mvn, &Controller::sig_z_stage_abs})
            QObject::disconnect(&controller, signal, &controller, nullptr);

        ASSERT_EQ(seen.size(), 1u) << "the real answer taken as well";
        EXPECT_FALSE(seen[0].asAsked);
        EXPECT_TRUE(seen[0].still) << "the move ended before the stage came to rest";
        EXPECT_TRUE(seen[0].known);
        EXPECT_EQ(seen[0].tracked, seen[0].stage) << "a position read on the way kept";
        EXPECT_EQ(seen[0].stage, c.end);
        EXPECT_EQ(settled.count(), 0) << "the real answer came with no move under way";
        EXPECT_EQ(controller.movesUnderWay(), 0);
        EXPECT_EQ(controller.currentPosition(), c.end);
    }
}

// Where the stage stands is unknown from the port's opening until a read
// answers. A relative move from a position not known reads the stage
// first, and when that read gets no answer is sent all the same (a step is
// a step), the position still unknown; an absolute move answered as asked
// makes it known, and a read that gets no answer forgets it again.
TEST_F(ControllerTest, APositionIsKnownOnlyOnceReadOrReachedByAnAbsoluteMove)
{
    sim.setPosition(32000);
    ASSERT_TRUE(connect());
    EXPECT_FALSE(controller.positionKnown()) << "a number nobody read";
    std::size_t before = sim.frames().size();

    EXPECT_TRUE(controller.z_stage_mvp(Controller::MODE_BLOCKING, 256));
    EXPECT_TRUE(controller.positionKnown());
    EXPECT_EQ(controller.currentPosition(), 32256);
    EXPECT_EQ(sim.state().position, 32256);
    // Nothing known, a second read confirms the first.
    EXPECT_EQ(framesFrom(before), (std::vector<std::string>{"$,STM1,GET_POS,,\r\n", "$,STM1,GET_POS,,\r\n",
                                                            "$,STM1,MVP,256,\r\n"}));

    controller.setTimeouts(500, kSilentMs);
    sim.faultReadAnswer(Fault::Silence);
    EXPECT_EQ(controller.z_stage_pos(), -1);
    EXPECT_FALSE(controller.positionKnown()) << "after a read that got no answer";

    // The step below is answered in the same call that waits out its lost read.
    controller.setTimeouts(500, kReplyMs);
    sim.faultReadAnswer(Fault::Silence);
    before = sim.frames().size();
    EXPECT_TRUE(controller.z_stage_mvn(Controller::MODE_BLOCKING, 512)) << "the step not sent";
    EXPECT_EQ(framesFrom(before), (std::vector<std::string>{"$,STM1,GET_POS,,\r\n", "$,STM1,MVN,512,\r\n"}));
    EXPECT_TRUE(controller.moveAnswerOk());
    EXPECT_FALSE(controller.positionKnown()) << "a step from a place nobody read";
    EXPECT_EQ(sim.state().position, 31744);

    EXPECT_TRUE(controller.z_stage_abs(Controller::MODE_BLOCKING, 20000));
    EXPECT_TRUE(controller.positionKnown());
    EXPECT_EQ(controller.currentPosition(), 20000);
    sim.setPosition(20500);  // moved behind the link's back
    EXPECT_EQ(controller.z_stage_pos(), 20500);
    EXPECT_TRUE(controller.positionKnown());
    EXPECT_EQ(controller.currentPosition(), 20500);
}

// A travel leaves the position unknown until the stage is read at rest after
// its stop: whether the STOP was answered and its read lost, or the STOP
// itself lost and the stage running on to the end of its travel at the
// slowest speed (two reads a settling interval apart never agree on the
// way). The next step counts from where the stage came to rest.
TEST_F(ControllerTest, ATravelLeavesThePositionUnknownUntilAReadAtRestAfterItsStop)
{
    const struct
    {
        const char* what;
        int from;
        bool up;
        int speed;
        std::function<void()> fault;  // before the STOP
        bool stopAnswered;
        bool readAfterStop;  // answered
    } cases[] = {
        {"stopped, read", 20000, true, 100, [] {}, true, true},
        {"stopped, its read's answer lost", 20000, true, 100, [&] { sim.faultReadAnswer(Fault::Silence, 1); }, true,
         false},
        // The slowest speed offered: 100 steps a second, one in 10 ms.
        {"its STOP lost, slowest", 150, false, 10, [&] { sim.loseFrame("STOP"); }, false, true},
    };
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    sim.setTravelRate(10.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(trackAt(c.from));
        ASSERT_TRUE(c.up ? controller.z_stage_rop(c.speed) : controller.z_stage_ron(c.speed));
        EXPECT_FALSE(controller.positionKnown()) << "during the travel";
        ASSERT_TRUE(QTest::qWaitFor([&] { return sim.state().position != c.from; }, kReplyMs));
        c.fault();
        controller.setTimeouts(500, c.stopAnswered ? kReplyMs : kSilentMs);
        EXPECT_EQ(controller.z_stage_stop(), c.stopAnswered);
        EXPECT_FALSE(controller.positionKnown()) << "before a read after the stop";

        controller.setTimeouts(500, c.readAfterStop ? kReplyMs : kSilentMs);
        const int read = controller.z_stage_pos();
        controller.setTimeouts(500, kReplyMs);
        EXPECT_EQ(controller.positionKnown(), c.readAfterStop);
        if (c.readAfterStop) {
            EXPECT_TRUE(sim.isStill()) << "read on the way";
            EXPECT_EQ(read, sim.state().position);
        } else {
            EXPECT_EQ(read, -1);
        }
        EXPECT_TRUE(controller.z_stage_mvp(Controller::MODE_BLOCKING, 256));
        EXPECT_TRUE(controller.positionKnown());
        EXPECT_EQ(controller.currentPosition(), sim.state().position);
    }
}

// A blocking move whose answer is held back past its wait, its read-back
// and the next attempt's settling read unanswered: the late answer comes
// during a later attempt's settling read, and is dropped there, however
// many attempts found the line silent before. That attempt's move then gets
// its own answer, applied as asked.
TEST_F(ControllerTest, ALateAnswerDuringALaterAttemptsSettlingReadIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    controller.setTimeouts(500, kSilentMs);
    sim.setLateReply(1000ms);
    // Every read held too, so the line is silent until a second after the last one.
    sim.setVerbFault("GET_POS", Fault::HeldBack);
    sim.faultMoveAnswer(Fault::HeldBack);
    EXPECT_FALSE(controller.z_stage_mvp(Controller::MODE_BLOCKING, 256)) << "answered in time";
    EXPECT_FALSE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 100)) << "sent without a position read";
    sim.setVerbFault("GET_POS", Fault::None);

    QSignalSpy settled(&controller, &Controller::sig_z_stage_settled);
    std::vector<bool> asAsked;
    QObject::connect(&controller, &Controller::sig_z_stage_mvp, &controller,
                     [&] { asAsked.push_back(controller.moveAnswerOk()); });
    controller.setTimeouts(500, 10000);  // this attempt's read outlasts the line's silence
    ASSERT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 100));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !asAsked.empty(); }, kReplyMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.isQuiet() && sim.isStill(); }, kReplyMs));
    ASSERT_NO_FATAL_FAILURE(fenceWithoutRestart());

    EXPECT_EQ(asAsked, std::vector<bool>{true}) << "the late answer passed for the move's";
    EXPECT_EQ(settled.count(), 0);
    EXPECT_EQ(sim.state().position, 1356);
    EXPECT_EQ(controller.currentPosition(), 1356);
    EXPECT_TRUE(controller.positionKnown());
}

// An answer of a verb other than the oldest move's, or one that comes with
// no move under way (a surplus repeat, an unasked answer) is no move's: the
// stage is read back. A repeat while a like move is under way is taken as
// that move's answer, nothing tells them apart; that move's own answer then
// comes with none under way and is read back. An answer with none under way
// says the stage may have moved: it is read until it rests, even when the
// first read finds it where the link knew it. At rest the tracked position
// is the stage's, and known.
TEST_F(ControllerTest, AnAnswerOfAnotherVerbOrOfNoMoveUnderWayIsReadBack)
{
    const std::function<bool()> step = up(256);
    std::unique_ptr<QObject> stage;
    const struct
    {
        const char* what;
        std::function<void()> run;
        int end;
        int answersTaken;  // move signals
    } cases[] = {
        {"repeated", [&] { sim.faultMoveAnswer(Fault::Repeated); step(); }, 1256, 1},
        {"repeated with a like move under way",
         [&] {
             sim.faultMoveAnswer(Fault::Repeated);
             step();
             step();
         },
         1512, 2},
        {"unasked",
         [&] {
             sim.setLateReply(300ms);
             sim.faultMoveAnswer(Fault::Unasked);
             step();
         },
         1256, 1},
        {"no move under way", [&] { sim.sendRaw("$OK,STM1,MVP,256,\r\n"); }, 1000, 0},
        // The first read-back finds it where the link knew it, still on its way.
        {"no move under way, the stage moving behind the link's back",
         [&] {
             stage = moveOnePlacePerRead({1000, 1128, 1256});
             sim.sendRaw("$OK,STM1,MVP,256,\r\n");
         },
         1256, 0},
        // Last: the lost answer's move stays late, and an answer dropped, until the next move.
        {"another verb",
         [&] {
             sim.faultMoveAnswer(Fault::Silence);
             step();
             ASSERT_TRUE(QTest::qWaitFor([&] { return !sim.moveAnswerFaultPending() && sim.isStill(); }, kReplyMs));
             sim.sendRaw("$OK,STM1,MVN,256,\r\n");
         },
         1256, 0},
    };
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    sim.setStepTime(200us);
    QSignalSpy settled(&controller, &Controller::sig_z_stage_settled);
    QSignalSpy mvp(&controller, &Controller::sig_z_stage_mvp);
    QSignalSpy mvn(&controller, &Controller::sig_z_stage_mvn);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stage.reset();
        ASSERT_NO_FATAL_FAILURE(trackAt(1000));
        settled.clear();
        mvp.clear();
        mvn.clear();

        c.run();

        ASSERT_TRUE(settled.wait(kReplyMs)) << "not read back";
        ASSERT_TRUE(QTest::qWaitFor([&] { return sim.isStill(); }, kReplyMs));
        ASSERT_NO_FATAL_FAILURE(fenceWithoutRestart());
        EXPECT_EQ(settled.count(), 1);
        EXPECT_EQ(mvp.count() + mvn.count(), c.answersTaken);
        EXPECT_EQ(controller.movesUnderWay(), 0);
        EXPECT_EQ(sim.state().position, c.end);
        EXPECT_EQ(controller.currentPosition(), c.end);
        EXPECT_TRUE(controller.positionKnown()) << "the read-back did not confirm where the stage rests";
    }
}

// A read at rest is believed once confirmed, never on one answer's word (a
// value corrupted on the line is a whole, well-formed number): a read that
// agrees with the position known is taken; one that contradicts it is read
// again, and a second read that agrees with either confirms it; with no
// position known, a second read an interval later must agree with the first.
TEST_F(ControllerTest, AReadAtRestIsBelievedOnlyOnceConfirmed)
{
    const struct
    {
        const char* what;
        std::function<void()> before;
        int position;  // what the read gives
        std::size_t reads;
    } cases[] = {
        // First: nothing read on the line yet.
        {"nothing known yet, the first answer another number", [&] { sim.faultReadAnswer(Fault::OtherNumber); },
         32000, 3},
        {"known, the answer agrees", [] {}, 32000, 1},
        {"known, the answer another number", [&] { sim.faultReadAnswer(Fault::OtherNumber); }, 32000, 2},
        {"known, the stage moved behind the link's back", [&] { sim.setPosition(20500); }, 20500, 2},
    };
    sim.setPosition(32000);
    ASSERT_TRUE(connect());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        const std::size_t before = sim.frames().size();

        EXPECT_EQ(controller.z_stage_pos(), c.position);

        EXPECT_EQ(framesFrom(before), std::vector<std::string>(c.reads, "$,STM1,GET_POS,,\r\n"));
        EXPECT_TRUE(controller.positionKnown());
        EXPECT_EQ(controller.currentPosition(), c.position);
    }
}

// A stage moving behind the link's back, its first read another place than
// the one known: only the read right after that doubted one may confirm the
// place known. A later read that finds the stage passing there on its way is
// no rest: the stage is read until two reads in a row agree.
TEST_F(ControllerTest, AStagePassingThePlaceKnownOnItsWayIsReadUntilItRests)
{
    constexpr int kKnown = 1000;
    const struct
    {
        const char* what;
        std::vector<int> places;  // one per read; it rests at the last
    } cases[] = {
        {"up, through it at the third read", {900, 950, kKnown, 1050, 1100}},
        {"down, through it at the fourth read", {1150, 1100, 1050, kKnown, 950, 900}},
    };
    ASSERT_TRUE(connect());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(trackAt(kKnown));
        const std::unique_ptr<QObject> stage = moveOnePlacePerRead(c.places);
        const std::size_t before = sim.frames().size();

        EXPECT_EQ(controller.z_stage_pos(), c.places.back());

        // Each place read once, the last twice.
        EXPECT_EQ(framesFrom(before), std::vector<std::string>(c.places.size() + 1, "$,STM1,GET_POS,,\r\n"));
        EXPECT_TRUE(controller.positionKnown());
        EXPECT_EQ(controller.currentPosition(), c.places.back());
    }
}

// A repeated answer that comes while a like move runs passes for that move's
// answer (nothing tells them apart): the link takes the stage for at its
// target while it is still on its way. A read then contradicts the position
// that answer made known, and the stage is read until it rests: the position
// read is where it comes to rest, never a place on its way; the move's own
// answer, coming with none under way, is read back.
TEST_F(ControllerTest, AReadAfterAMoveAnsweredEarlyIsWhereTheStageComesToRest)
{
    const struct
    {
        const char* what;
        bool blocking;
    } cases[] = {{"answered without waiting", false}, {"blocking", true}};
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    QSignalSpy settled(&controller, &Controller::sig_z_stage_settled);
    QSignalSpy mvp(&controller, &Controller::sig_z_stage_mvp);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(trackAt(1000));
        sim.setStepTime(0us);
        settled.clear();
        mvp.clear();
        sim.faultMoveAnswer(Fault::Stray);  // its answer again as the next move arrives
        ASSERT_TRUE(up(2000)());
        ASSERT_TRUE(mvp.wait(kReplyMs));
        ASSERT_EQ(controller.currentPosition(), 3000);
        sim.setStepTime(500us);  // the next move runs a second

        if (c.blocking) {
            ASSERT_TRUE(controller.z_stage_mvp(Controller::MODE_BLOCKING, 2000));
        } else {
            ASSERT_TRUE(up(2000)());
            ASSERT_TRUE(QTest::qWaitFor([&] { return controller.movesUnderWay() == 0; }, kReplyMs));
        }
        EXPECT_EQ(controller.currentPosition(), 5000);

        EXPECT_EQ(controller.z_stage_pos(), 5000);
        EXPECT_TRUE(sim.isStill()) << "read on the stage's way";
        EXPECT_EQ(controller.currentPosition(), 5000);

        ASSERT_TRUE(settled.wait(kReplyMs)) << "the move's own answer not read back";
        ASSERT_TRUE(QTest::qWaitFor([&] { return sim.isQuiet(); }, kReplyMs));
        ASSERT_NO_FATAL_FAILURE(fenceWithoutRestart());
        EXPECT_EQ(sim.state().position, 5000);
        EXPECT_EQ(controller.currentPosition(), 5000);
        EXPECT_TRUE(controller.positionKnown());
    }
}

// An absolute move's answer and a restart report in one write: the answer
// is the move's (it came first), but the restart homed the stage after it,
// so the position is not known until a read at rest.
TEST_F(ControllerTest, AnAbsoluteAnswerAndARestartReportInOneWriteLeaveThePositionToBeRead)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    QSignalSpy reset(&controller, &Controller::sig_device_reset);
    sim.faultMoveAnswer(Fault::TwoLines);  // the answer, then "START", in one write
    ASSERT_TRUE(controller.z_stage_abs(Controller::MODE_NON_BLOCKING, 5000));
    ASSERT_TRUE(reset.wait(kReplyMs));

    EXPECT_FALSE(controller.positionKnown());
    const std::size_t before = sim.frames().size();
    EXPECT_EQ(controller.z_stage_pos(), 5000);
    EXPECT_EQ(sim.frames().size(), before + 2) << "settled: two reads that agree";
    EXPECT_TRUE(controller.positionKnown());
}

// A line received before a blocking command was written (in the port, not
// yet read, or read and not yet handed to the listener) is no reply of that
// command, even of its verb: it goes to the listener.
TEST_F(ControllerTest, ABlockingCommandTakesNoLineReceivedBeforeItWasWritten)
{
    ASSERT_TRUE(connect());
    sim.setFirmware("3.1.4", "20260115");
    sim.sendRaw("$OK,DEVICE,FW VERSION,9.9.9,\r\n");
    ASSERT_TRUE(waitUntilUnread());

    EXPECT_EQ(controller.device_fw_version(), QStringLiteral("3.1.4"));
}

// The microcontroller silent for a while, then answering in order: a move
// whose answer does not come in time is settled by reading the stage back,
// and that read gets no answer either. The next move is not sent then (no
// position to start from), and the late answer, when it comes, is dropped:
// it never counts for a later move.
TEST_F(ControllerTest, NoMoveIsSentAfterASettleReadThatGotNoAnswerAndTheLateAnswerCountsForNone)
{
    const struct
    {
        const char* what;
        Controller::SerialPort_Mode_e next;
    } cases[] = {{"the next move blocking", Controller::MODE_BLOCKING},
                 {"the next move sent without waiting", Controller::MODE_NON_BLOCKING}};
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    sim.setLateReply(5000ms);  // far longer than the link's silent waits below
    QSignalSpy mvp(&controller, &Controller::sig_z_stage_mvp);
    int position = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mvp.clear();
        controller.setTimeouts(500, kSilentMs);
        sim.faultMoveAnswer(Fault::HeldBack);
        EXPECT_FALSE(controller.z_stage_mvp(Controller::MODE_BLOCKING, 256)) << "answered in time";
        position += 256;
        const std::size_t before = sim.frames().size();

        EXPECT_FALSE(controller.z_stage_mvp(c.next, 256)) << "sent without a position read";

        const std::vector<std::string> frames = sim.frames();
        for (std::size_t i = before; i < frames.size(); ++i)
            EXPECT_EQ(frames[i], "$,STM1,GET_POS,,\r\n") << "a move sent unsettled";
        // Everything from here on is answered: the read-back the late answer
        // brings, and the next move.
        controller.setTimeouts(500, kReplyMs);
        // The power report comes behind every held line.
        QSignalSpy power(&controller, &Controller::sig_device_poweroff);
        sim.raisePowerButton();
        ASSERT_TRUE(power.wait(10000));

        ASSERT_TRUE(controller.z_stage_mvp(c.next, 256));
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller.movesUnderWay() == 0 && sim.isStill(); }, kReplyMs));
        position += 256;
        ASSERT_NO_FATAL_FAILURE(fenceWithoutRestart());
        EXPECT_EQ(mvp.count(), c.next == Controller::MODE_BLOCKING ? 0 : 1) << "the late answer was taken";
        EXPECT_EQ(sim.state().position, position);
        EXPECT_EQ(controller.currentPosition(), position);
    }
}

// A move given up after its bound whose read-back got no answer either (the
// line held back behind the move's answer): once the line answers again,
// the link reads the stage back by itself, so at rest it holds where the
// stage is, not where it stood before the move, till some next move.
TEST_F(ControllerTest, ALateAnswerAfterAReadBackThatGotNoAnswerBringsTheReadBack)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    controller.setTimeouts(500, kSilentMs);
    sim.setLateReply(2000ms);  // past the move's bound and the read-back's
    QSignalSpy settled(&controller, &Controller::sig_z_stage_settled);
    sim.faultMoveAnswer(Fault::HeldBack);

    ASSERT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 256));
    ASSERT_TRUE(settled.wait(kReplyMs)) << "never given up";
    // The read-back the late answer brings is answered.
    controller.setTimeouts(500, kReplyMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled.count() == 2; }, 10000)) << "the late answer brought no read-back";
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.isQuiet(); }, kReplyMs));
    ASSERT_NO_FATAL_FAILURE(fenceWithoutRestart());

    EXPECT_EQ(sim.state().position, 1256);
    EXPECT_EQ(controller.currentPosition(), 1256);
    EXPECT_EQ(settled.count(), 2) << "the read back not told";
    EXPECT_EQ(controller.movesUnderWay(), 0);
}

// Each move sent without waiting has a bound fit for its length, and the
// oldest move's bound runs from its send: a short move sent behind a long
// one must not cut the long one's bound short (a give-up while it runs),
// and the long one's lost answer is given up by its own bound.
TEST_F(ControllerTest, TheAnswerBoundIsTheOldestMovesFromItsSend)
{
    // With the reply time-out kReplyMs, a 20000-step move's bound is about
    // 11.4 s, a 10-step one's about 2 s: half the long move's way.
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    sim.setStepTime(200us);  // 20000 steps: 4 s on the way
    QSignalSpy settled(&controller, &Controller::sig_z_stage_settled);
    QSignalSpy mvp(&controller, &Controller::sig_z_stage_mvp);

    ASSERT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 20000));
    ASSERT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mvp.count() == 2 || settled.count() > 0; }, 30000));
    EXPECT_EQ(settled.count(), 0) << "given up while the long move ran";
    EXPECT_EQ(mvp.count(), 2);
    EXPECT_EQ(controller.currentPosition(), 21010);
    EXPECT_EQ(sim.state().position, 21010);

    // Both answers lost: one give-up, by the long move's bound.
    mvp.clear();
    sim.faultMoveAnswer(Fault::Silence);
    ASSERT_TRUE(controller.z_stage_mvn(Controller::MODE_NON_BLOCKING, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sim.moveAnswerFaultPending(); }, kReplyMs));
    sim.faultMoveAnswer(Fault::Silence);
    ASSERT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 10));
    ASSERT_TRUE(settled.wait(30000)) << "never given up";
    EXPECT_EQ(controller.movesUnderWay(), 0);
    EXPECT_EQ(controller.currentPosition(), 1020);
    EXPECT_EQ(sim.state().position, 1020);
    ASSERT_NO_FATAL_FAILURE(fenceWithoutRestart());
    EXPECT_EQ(settled.count(), 1);
    EXPECT_EQ(mvp.count(), 0);
}

// A restart ends the moves under way unanswered. Waiting for their answers
// would keep every position query from setting the tracked position, which
// then drifts by whatever moves follow. The restart counts where its report
// came in: a move written after it (the report read but not yet handled)
// will be answered, and a position read during that move must not be
// counted on top of its answer.
TEST_F(ControllerTest, ARestartEndsTheMovesUnderWayItCameAfter)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    QSignalSpy reset(&controller, &Controller::sig_device_reset);
    QSignalSpy mvp(&controller, &Controller::sig_z_stage_mvp);
    sim.restartOnNextMove();
    EXPECT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 500));
    ASSERT_EQ(controller.movesUnderWay(), 1);
    ASSERT_TRUE(reset.wait(2000));
    EXPECT_EQ(controller.movesUnderWay(), 0);
    EXPECT_EQ(controller.z_stage_pos(), 0) << "homed by the restart";
    EXPECT_EQ(controller.currentPosition(), 0);

    sim.restartOnNextMove();
    EXPECT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 500));
    // The blocking query reads the restart's report on its way to its own
    // answer, and leaves it to the listener.
    ASSERT_EQ(controller.z_stage_pos(), 0);
    EXPECT_EQ(controller.movesUnderWay(), 0);
    sim.setStepTime(20us);  // 50000 steps: a second on the way
    EXPECT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 50000));
    EXPECT_EQ(controller.movesUnderWay(), 1);
    ASSERT_TRUE(reset.wait(2000));
    EXPECT_EQ(controller.movesUnderWay(), 1) << "the move written after the restart is under way";
    const int during = controller.z_stage_pos();
    ASSERT_GE(during, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mvp.count() == 1; }, 10000));
    EXPECT_EQ(sim.state().position, 50000);
    EXPECT_EQ(controller.currentPosition(), 50000);
    EXPECT_EQ(reset.count(), 2);
}

// A move written just before a restart may reach the microcontroller after
// it: it then runs from home and is answered after the restart's report.
// That late answer once acknowledged the next move, so the link took the
// stage for still while it ran, read a position on the way, and kept a
// position the stage never had. The next move is sent, and the position
// read, only once the stage has settled; each answer is its own move's.
TEST_F(ControllerTest, AMoveAnsweredAfterARestartNeverAcknowledgesTheNextMove)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    sim.setStepTime(200us);  // 512 steps: about 0.1 s on the way
    QSignalSpy reset(&controller, &Controller::sig_device_reset);
    QSignalSpy mvp(&controller, &Controller::sig_z_stage_mvp);
    sim.restartBeforeNextMove();
    EXPECT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 512));  // runs from home after the restart
    ASSERT_TRUE(reset.wait(2000));

    EXPECT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 512));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.movesUnderWay() == 0; }, 10000));
    EXPECT_EQ(controller.z_stage_pos(), 1024) << "read as the link took the stage for still";
    EXPECT_EQ(sim.state().position, 1024);
    EXPECT_EQ(controller.currentPosition(), 1024);
    EXPECT_EQ(mvp.count(), 1) << "only the move sent after the restart is acknowledged";
}

// Moves the restart ended for good are never answered: two reads an
// interval apart that agree settle the stage.
TEST_F(ControllerTest, AfterARestartThatEndedAMoveThePositionIsReadOnceTheStageIsStill)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    QSignalSpy reset(&controller, &Controller::sig_device_reset);
    sim.restartOnNextMove();
    EXPECT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 512));
    ASSERT_TRUE(reset.wait(2000));
    const std::size_t before = sim.frames().size();

    EXPECT_EQ(controller.z_stage_pos(), 0);

    EXPECT_EQ(controller.currentPosition(), 0);
    const std::vector<std::string> frames = sim.frames();
    ASSERT_EQ(frames.size(), before + 2) << "two reads that agree";
    EXPECT_EQ(frames.back(), "$,STM1,GET_POS,,\r\n");
}

TEST_F(ControllerTest, ReportsBecomeSignals)
{
    ASSERT_TRUE(connect());
    QSignalSpy poweroff(&controller, &Controller::sig_device_poweroff);
    QSignalSpy reset(&controller, &Controller::sig_device_reset);
    sim.raisePowerButton();
    ASSERT_TRUE(poweroff.wait(2000));
    sim.raiseRestart();
    ASSERT_TRUE(reset.wait(2000));
    EXPECT_EQ(poweroff.count(), 1);
    EXPECT_EQ(reset.count(), 1);
}

// The command field is tested for containment, in a fixed order: an answer
// whose verb contains the oldest move's counts for it. An answer with an
// error, or a value that is no number, is no answer as asked: the stage is
// read back.
TEST_F(ControllerTest, ListenerDispatchesOnTheFirstContainedCommand)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(100));
    QSignalSpy mvn(&controller, &Controller::sig_z_stage_mvn);
    QSignalSpy mvp(&controller, &Controller::sig_z_stage_mvp);
    QSignalSpy poweroff(&controller, &Controller::sig_device_poweroff);
    QSignalSpy reset(&controller, &Controller::sig_device_reset);

    ASSERT_TRUE(sendMovesWithAnswersLost(sim, 1, [&] { ASSERT_TRUE(down(7)()); }));
    sim.sendRaw("noise$OK,STM1,xMVNx,7,\r\n");
    ASSERT_TRUE(mvn.wait(2000));
    EXPECT_TRUE(controller.moveAnswerOk());
    EXPECT_EQ(controller.currentPosition(), 93);
    ASSERT_TRUE(sendMovesWithAnswersLost(sim, 1, [&] { ASSERT_TRUE(up(5)()); }));
    sim.sendRaw("$ERR,STM1,MVP,abc,\r\n");
    ASSERT_TRUE(mvp.wait(2000));
    EXPECT_FALSE(controller.moveAnswerOk());
    EXPECT_EQ(controller.currentPosition(), 98) << "not read back where the stage stands";
    sim.sendRaw("$OK,DEVICE,START PWR SW,,\r\n");
    ASSERT_TRUE(poweroff.wait(2000));
    fence();
    EXPECT_EQ(reset.count(), 1);  // only the fence
    EXPECT_EQ(poweroff.count(), 1);
}

// A malformed line must not make the listener act on the previous reply
// again. One that comes while a move is under way may be that move's answer,
// garbled: the move is given up and the stage read back.
TEST_F(ControllerTest, ListenerIgnoresLinesThatDoNotParse)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(5000));
    QSignalSpy mvn(&controller, &Controller::sig_z_stage_mvn);
    QSignalSpy settled(&controller, &Controller::sig_z_stage_settled);
    EXPECT_TRUE(controller.z_stage_mvn(Controller::MODE_NON_BLOCKING, 512));
    ASSERT_TRUE(mvn.wait(2000));
    int position = 4488;
    ASSERT_EQ(controller.currentPosition(), position);

    for (Fault fault : {Fault::FourFields, Fault::SixFields, Fault::Nul}) {
        SCOPED_TRACE(static_cast<int>(fault));
        sim.sendRaw("$OK,STM1,MVN\r\n");
        ASSERT_NO_FATAL_FAILURE(fenceWithoutRestart());
        EXPECT_EQ(settled.count(), 0) << "no move was under way";

        sim.faultMoveAnswer(fault);
        EXPECT_TRUE(controller.z_stage_mvn(Controller::MODE_NON_BLOCKING, 512));
        position -= 512;
        ASSERT_TRUE(settled.wait(2000));
        settled.clear();
        EXPECT_EQ(controller.movesUnderWay(), 0);
        EXPECT_EQ(controller.currentPosition(), position);
        EXPECT_EQ(sim.state().position, position);
    }
    EXPECT_EQ(mvn.count(), 1);
}

// Lines that arrive together are all handled, not one per readyRead.
TEST_F(ControllerTest, ListenerHandlesEveryLineOfAChunk)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(2000));
    QSignalSpy mvp(&controller, &Controller::sig_z_stage_mvp);
    QSignalSpy reset(&controller, &Controller::sig_device_reset);
    QSignalSpy poweroff(&controller, &Controller::sig_device_poweroff);

    ASSERT_TRUE(sendMovesWithAnswersLost(sim, 2, [&] {
        ASSERT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 10));
        ASSERT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 20));
    }));
    sim.sendRaw("$OK,STM1,MVP,10,\r\n$OK,STM1,MVP,20,\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return mvp.count() == 2; }, 2000));
    EXPECT_EQ(controller.currentPosition(), 2030);

    sim.setFault(Fault::TwoLines);  // the reply and a restart report in one write
    ASSERT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 5));
    ASSERT_TRUE(reset.wait(2000));
    EXPECT_EQ(mvp.count(), 3);
    EXPECT_EQ(controller.currentPosition(), 2035);
    // After the restart report the stage's own count is read, settled.
    sim.setFault(Fault::None);
    EXPECT_EQ(controller.z_stage_pos(), 2035);
    EXPECT_EQ(controller.currentPosition(), 2035);

    sim.setFault(Fault::EventInExchange);  // a power-switch report before the reply
    ASSERT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mvp.count() == 4; }, 2000));
    EXPECT_EQ(poweroff.count(), 1);
    EXPECT_EQ(controller.currentPosition(), 2040);
}

// Every fault of the microcontroller ends in a defined result within the time-out.
TEST_F(ControllerTest, BlockingCommandsUnderEveryFault)
{
    const struct {
        Fault fault;
        int position;
        bool ledOn;
        QString version;
    } cases[] = {
        {Fault::Silence, -1, false, ""},
        {Fault::LowerCaseOk, -1, false, ""},
        {Fault::FourFields, -1, false, ""},
        {Fault::SixFields, -1, false, ""},
        {Fault::Nul, -1, false, ""},
        {Fault::LfOnly, 1234, true, "3.1.4"},  // a line ends at LF; the CR is optional
        {Fault::CrOnly, -1, false, ""},        // never a whole line
        {Fault::SplitLine, 1234, true, "3.1.4"},
        // Each read comes with a restart's report: the stage is never known still.
        {Fault::TwoLines, -1, true, "3.1.4"},
        // The report goes to the listener; the reply is still the reply.
        {Fault::EventInExchange, 1234, true, "3.1.4"},
        // Last: the late replies come after every other case.
        {Fault::LateReply, -1, false, ""},
    };
    sim.setPosition(1234);
    sim.setFirmware("3.1.4", "1");
    sim.setLateReply(3000ms);
    sim.setSplitGap(20ms);
    ASSERT_TRUE(connect());
    controller.setSettleLimit(1000);
    QSignalSpy poweroff(&controller, &Controller::sig_device_poweroff);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        sim.setFault(Fault::None);
        controller.setTimeouts(500, kReplyMs);
        ASSERT_EQ(controller.z_stage_pos(), 1234);  // a good reply is held before each case
        sim.setFault(c.fault);
        const bool replies = c.fault != Fault::Silence && c.fault != Fault::CrOnly && c.fault != Fault::LateReply;
        controller.setTimeouts(500, replies ? kReplyMs : kSilentMs);
        EXPECT_EQ(controller.z_stage_pos(), c.position);
        EXPECT_EQ(controller.led_on(), c.ledOn);
        EXPECT_EQ(controller.device_fw_version(), c.version);
        EXPECT_EQ(controller.currentPosition(), 1234);  // -1 is never taken as a position
        EXPECT_EQ(controller.positionKnown(), c.position >= 0);
    }
    // Each report that came inside an exchange is dispatched once, after it.
    sim.setFault(Fault::None);
    fence();
    EXPECT_EQ(poweroff.count(), 3);
}

// A garbled reply is the command's reply: the command fails on it, and does
// not wait out its time-out for a better one. A whole reply follows the
// garbled one on the line: a command still waiting would take that instead.
TEST_F(ControllerTest, AGarbledReplyFailsTheCommandWithoutWaitingOutItsTimeOut)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(1234));
    controller.setTimeouts(500, 60000);
    const auto garbledSent = std::make_shared<std::atomic<bool>>(false);
    sim.setObserver([garbledSent](const std::string& event) {
        if (event.rfind("<- ", 0) == 0 && event.find("GET_POS") != std::string::npos)
            *garbledSent = true;
    });
    for (Fault fault : {Fault::FourFields, Fault::SixFields, Fault::Nul}) {
        SCOPED_TRACE(static_cast<int>(fault));
        sim.setFault(fault);
        *garbledSent = false;
        std::thread better([&] {
            const QDeadlineTimer bound(10 * kReplyMs);
            while (!*garbledSent && !bound.hasExpired())
                std::this_thread::sleep_for(1ms);
            sim.sendRaw("$OK,STM1,GET_POS,1234,\r\n");
        });
        const int position = controller.z_stage_pos();
        better.join();
        EXPECT_EQ(position, -1) << "waited for a reply after the garbled one";
        ASSERT_NO_FATAL_FAILURE(fenceWithoutRestart());
    }
    sim.setObserver(nullptr);
}

// The default reply time-out leaves room for the stage's longest blocking
// moves: one of three seconds is answered in time.
TEST_F(ControllerTest, AMoveOfSecondsSucceedsWithTheDefaultTimeOuts)
{
    sim.setPosition(1000);
    sim.setStepTime(1ms);
    OpenLink link;
    QSignalSpy connected(&link, &Controller::sig_connected_controller);
    link.openSerialPort();
    ASSERT_EQ(connected.count(), 1);
    EXPECT_TRUE(link.z_stage_mvp(Controller::MODE_BLOCKING, 3000));
    EXPECT_EQ(sim.state().position, 4000);
}

// The longest line taken is kMaxLineBytes with its line end; one byte more
// is dropped. Either way it may come whole or in pieces.
TEST_F(ControllerTest, ALineOfTheLongestLengthIsTakenAndOneByteMoreIsDropped)
{
    const QByteArray reply = "$OK,STM1,MVP,10,";
    const struct
    {
        int bytes;
        bool taken;
    } cases[] = {{Controller::kMaxLineBytes, true}, {Controller::kMaxLineBytes + 1, false}};
    ASSERT_NO_FATAL_FAILURE(connectAt(100));
    QSignalSpy mvp(&controller, &Controller::sig_z_stage_mvp);
    int position = 100;
    for (const auto& c : cases) {
        for (const bool inPieces : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.bytes << (inPieces ? " bytes in pieces" : " bytes whole"));
            ASSERT_TRUE(sendMovesWithAnswersLost(sim, 1, [&] { ASSERT_TRUE(up(10)()); }));
            position += 10;
            mvp.clear();
            // The ignored fifth field fills the line.
            const QByteArray line = reply + QByteArray(c.bytes - reply.size() - 2, 'x') + "\r\n";
            ASSERT_EQ(line.size(), c.bytes);
            if (inPieces) {
                controller.takeReceived(line.left(c.bytes - 1));
                controller.takeReceived(line.right(1));
            } else {
                controller.takeReceived(line);
            }
            EXPECT_EQ(mvp.count(), c.taken ? 1 : 0);
            if (!c.taken)
                controller.takeReceived(reply + "\r\n");
            EXPECT_EQ(controller.movesUnderWay(), 0);
            EXPECT_EQ(controller.currentPosition(), position);
        }
    }
}

// A handler that sends a blocking command (the link's own read-back of an
// answer that came with no move under way, and its receiver's position
// query) must not cost the lines that came behind the one it handles: every
// line is dispatched once, in order.
TEST_F(ControllerTest, EveryLineIsDispatchedOnceInOrderWhateverAHandlerDoes)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(3000));
    std::vector<std::string> events;
    QObject::connect(&controller, &Controller::sig_z_stage_settled, [&] {
        events.push_back(controller.z_stage_pos() >= 0 ? "read back, then the position" : "no position");
    });
    QObject::connect(&controller, &Controller::sig_device_poweroff, [&] { events.push_back("power"); });
    QObject::connect(&controller, &Controller::sig_device_reset, [&] { events.push_back("reset"); });

    constexpr int kRounds = 100;
    std::vector<std::string> expected;
    for (int i = 0; i < kRounds; ++i) {
        // One write, so one read: an answer to no move, then a report behind it.
        sim.sendRaw("$OK,STM1,MVN,1,\r\n$OK,DEVICE,PWR SW,,\r\n");
        expected.insert(expected.end(), {"read back, then the position", "power"});
    }
    sim.raiseRestart();
    expected.push_back("reset");
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() >= expected.size(); }, 20000));
    EXPECT_EQ(events, expected);
}

// A line that never ends is dropped once it passes the cap, with whatever
// completes it; the lines after it are read as before.
TEST_F(ControllerTest, AnOverlongLineIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(100));
    QSignalSpy mvp(&controller, &Controller::sig_z_stage_mvp);
    QSignalSpy settled(&controller, &Controller::sig_z_stage_settled);
    ASSERT_TRUE(sendMovesWithAnswersLost(sim, 1, [&] { ASSERT_TRUE(up(10)()); }));
    // Parsed whole, the line would read as another answer.
    std::string overlong;
    while (overlong.size() < 16 * Controller::kMaxLineBytes)
        overlong += "$OK,STM1,MVP,1,";
    // More than the terminal holds: sent beside the host, which reads it.
    std::thread sender([&] { sim.sendRaw(overlong + "\r\n$OK,STM1,MVP,10,\r\n"); });
    const bool handled = mvp.wait(15000);
    sender.join();
    ASSERT_TRUE(handled);
    fence();
    EXPECT_EQ(mvp.count(), 1);
    EXPECT_TRUE(controller.moveAnswerOk());
    EXPECT_EQ(settled.count(), 0);
    EXPECT_EQ(controller.currentPosition(), 110);
}

// A link that hangs up after the handshake (the microcontroller's side is
// gone) is closed once: no busy thread, and commands fail at once.
TEST_F(ControllerTest, ALostLinkIsClosedAndCommandsFail)
{
    ASSERT_TRUE(connect());
    controller.setTimeouts(500, 60000);
    sim.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.isOpen(); }, 5000));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(controller.z_stage_pos(), -1);
    EXPECT_FALSE(controller.led_on());
    // Only the wall clock tells a wait from none: each command waiting for
    // its reply would take a minute; half of that is far above what two
    // calls that fail at once take on a loaded machine.
    EXPECT_LT(clock.elapsed(), 30000) << "waited for a reply on a closed port";
}

// The event loop sees a report arrive, and a command run from a queued call
// of the same turn takes it first; the port's own read notice then finds
// nothing, which the port reports as a read error named after whatever
// failed last on the thread ("Unknown error", "No such file or directory"),
// or, when that was EAGAIN, as a resource error that stops its read notices.
// The line is up: the link stays open and its listener hears what comes next.
TEST_F(ControllerTest, AReadThatFoundNothingLeavesTheLinkOpenAndListening)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    QSignalSpy mvp(&controller, &Controller::sig_z_stage_mvp);
    const struct {
        int leftBehind;  // errno as the queued command leaves it
        const char* reported;
    } cases[] = {{0, "Unknown error"}, {ENOENT, "No such file or directory"}, {EAGAIN, "a resource error"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        QSignalSpy reset(&controller, &Controller::sig_device_reset);
        sim.raiseRestart();
        ASSERT_TRUE(waitUntilUnread());
        int position = -2;
        QMetaObject::invokeMethod(
            &controller,
            [&] {
                position = controller.z_stage_pos();
                errno = c.leftBehind;
            },
            Qt::QueuedConnection);
        ASSERT_TRUE(reset.wait(kReplyMs));
        EXPECT_EQ(position, 0);

        ASSERT_NO_FATAL_FAILURE(fence()) << "the listener hears nothing more";
        EXPECT_TRUE(controller.isOpen());
        const int answered = mvp.count();
        EXPECT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 300));
        ASSERT_TRUE(QTest::qWaitFor([&] { return mvp.count() > answered; }, kReplyMs));
        EXPECT_EQ(controller.currentPosition(), 300);
        EXPECT_EQ(sim.state().position, 300);
    }
}

// Bytes that never end a line keep arriving: the reply wait still ends at its
// time-out, not when the noise stops.
TEST_F(ControllerTest, NoiseWithoutALineEndCannotHoldABlockingCommand)
{
    ASSERT_TRUE(connect());
    sim.setFault(Fault::Silence);
    controller.setTimeouts(500, kSilentMs);
    std::atomic<bool> stop{false};
    std::atomic<bool> noiseRanOut{false};
    std::thread noise([&] {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!stop) {
            if (std::chrono::steady_clock::now() > end) {
                noiseRanOut = true;
                return;
            }
            sim.sendRaw("x");
            std::this_thread::sleep_for(10ms);
        }
    });

    const int position = controller.z_stage_pos();
    stop = true;
    noise.join();

    EXPECT_EQ(position, -1);
    EXPECT_FALSE(noiseRanOut);
}

// A move the restart did not end runs from home, slowly (45 ms a step): two
// reads a settling interval apart always find it a step or more further, so
// the stage is not taken for still on its way; the read that settles it is
// where the move ends, and its late answer is dropped.
TEST_F(ControllerTest, ASlowStageIsNotTakenForStillOnItsWay)
{
    constexpr int kSteps = 20;
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    sim.setStepTime(45ms);
    QSignalSpy reset(&controller, &Controller::sig_device_reset);
    QSignalSpy mvp(&controller, &Controller::sig_z_stage_mvp);
    sim.restartBeforeNextMove();
    EXPECT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, kSteps));  // runs from home after the restart
    ASSERT_TRUE(reset.wait(kReplyMs));

    EXPECT_EQ(controller.z_stage_pos(), kSteps);
    EXPECT_EQ(controller.currentPosition(), kSteps);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.isStill(); }, 10 * kReplyMs));
    ASSERT_NO_FATAL_FAILURE(fenceWithoutRestart());
    EXPECT_EQ(mvp.count(), 0) << "the late answer acknowledged a move";
    EXPECT_EQ(controller.currentPosition(), kSteps);
    EXPECT_EQ(sim.state().position, kSteps);
}

// A stage still moving at the settle's bound after a restart (a late move
// that goes on) is not read: a position on its way is none. The read fails,
// the position stays unknown and no move is sent while the late move may
// run; once the stage rests (stopped), the next read settles and keeps it.
TEST_F(ControllerTest, AStageStillMovingAtTheSettleLimitIsNotRead)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    controller.setSettleLimit(300);
    sim.setStepTime(10ms);  // 1000 steps: ten seconds
    QSignalSpy reset(&controller, &Controller::sig_device_reset);
    sim.restartBeforeNextMove();
    EXPECT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 1000));
    ASSERT_TRUE(reset.wait(kReplyMs));

    EXPECT_EQ(controller.z_stage_pos(), -1) << "read on the way";
    EXPECT_FALSE(controller.positionKnown());
    EXPECT_EQ(controller.movesUnderWay(), 0);
    const std::size_t before = sim.frames().size();
    EXPECT_FALSE(controller.z_stage_mvn(Controller::MODE_NON_BLOCKING, 10)) << "sent while the late move ran";
    const std::vector<std::string> frames = sim.frames();
    for (std::size_t i = before; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], "$,STM1,GET_POS,,\r\n");

    ASSERT_TRUE(controller.z_stage_stop());
    ASSERT_TRUE(sim.isStill());
    const int stopped = sim.state().position;
    EXPECT_EQ(controller.z_stage_pos(), stopped);
    EXPECT_TRUE(controller.positionKnown());
    EXPECT_EQ(controller.currentPosition(), stopped);
}

// The shipped settle limit outlasts a stage that comes to rest seconds after
// a restart (a move on its way when the restart came, run from home at a
// step a millisecond): the read that settles it is where the move ends.
TEST_F(ControllerTest, TheShippedSettleLimitWaitsForAStageThatRestsSecondsAfterARestart)
{
    constexpr int kSteps = 5000;  // about 5 s on the way
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    ASSERT_EQ(controller.settleLimit(), Controller::kSettleLimitMs);
    sim.setStepTime(1ms);
    QSignalSpy reset(&controller, &Controller::sig_device_reset);
    sim.restartBeforeNextMove();
    EXPECT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, kSteps));
    ASSERT_TRUE(reset.wait(kReplyMs));

    EXPECT_EQ(controller.z_stage_pos(), kSteps);
    EXPECT_EQ(controller.currentPosition(), kSteps);
    EXPECT_TRUE(sim.isStill());
}

// Restarts are counted in the order their reports come from the port, also
// when one comes inside a blocking command's wait, before it is dispatched;
// takeWaiting() takes what waits in the port without dispatching it.
TEST_F(ControllerTest, RestartsAreCountedAsTheirReportsAreTakenBeforeTheyAreDispatched)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    QSignalSpy reset(&controller, &Controller::sig_device_reset);
    ASSERT_EQ(controller.restarts(), 0);

    sim.queueFaults({Fault::TwoLines});  // the reply, then a restart report, in one write
    ASSERT_TRUE(controller.led_brightness(500));
    EXPECT_EQ(controller.restarts(), 1) << "the report inside the blocking command";
    EXPECT_EQ(reset.count(), 0);

    // No event loop meanwhile, as in work that waits for camera frames.
    sim.raiseRestart();
    QElapsedTimer clock;
    clock.start();
    while (controller.restarts() < 2 && clock.elapsed() < kReplyMs) {
        QThread::msleep(5);
        controller.takeWaiting();
    }
    EXPECT_EQ(controller.restarts(), 2);
    EXPECT_EQ(reset.count(), 0) << "taken, not dispatched";
    ASSERT_TRUE(QTest::qWaitFor([&] { return reset.count() == 2; }, kReplyMs));
    EXPECT_EQ(controller.restarts(), 2) << "each report counted once";
}

// After any restart the stage is trusted only from a settled read: two reads
// an interval apart that agree, also when no move was under way.
TEST_F(ControllerTest, AfterAnyRestartTheFirstReadSettles)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    ASSERT_NO_FATAL_FAILURE(fence());
    const std::size_t before = sim.frames().size();

    EXPECT_EQ(controller.z_stage_pos(), 0);
    EXPECT_EQ(sim.frames().size(), before + 2) << "two reads that agree";

    EXPECT_EQ(controller.z_stage_pos(), 0);
    EXPECT_EQ(sim.frames().size(), before + 3) << "settled: one read";
}

// A restart that ended a move for good leaves a late move whose answer never
// comes. The next move, sent with no read in between, must settle first:
// sent at once, its own answer passed for the late one and was dropped, and
// the link waited for it for ever.
TEST_F(ControllerTest, TheFirstMoveAfterARestartThatEndedAMoveSettlesFirst)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    QSignalSpy reset(&controller, &Controller::sig_device_reset);
    QSignalSpy mvp(&controller, &Controller::sig_z_stage_mvp);
    sim.restartOnNextMove();
    EXPECT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 512));
    ASSERT_TRUE(reset.wait(kReplyMs));

    EXPECT_TRUE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 300));

    ASSERT_TRUE(mvp.wait(kReplyMs)) << "the move's answer was dropped as a late one";
    EXPECT_EQ(controller.movesUnderWay(), 0);
    EXPECT_EQ(controller.currentPosition(), 300);
    EXPECT_EQ(sim.state().position, 300);
}

// The stage arbiter's gate: a refused move or travel writes nothing and
// fails; a position read, a stop and the LED pass.
TEST_F(ControllerTest, AClosedGateRefusesEveryStageMoveAndTravelAndNothingElse)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(1000));
    bool open = false;
    controller.setStageGate([&] { return open; });
    const std::size_t before = sim.frames().size();

    EXPECT_FALSE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 10));
    EXPECT_FALSE(controller.z_stage_mvn(Controller::MODE_BLOCKING, 10));
    EXPECT_FALSE(controller.z_stage_abs(Controller::MODE_NON_BLOCKING, 10));
    EXPECT_FALSE(controller.z_stage_origin(Controller::MODE_BLOCKING));
    EXPECT_FALSE(controller.z_stage_rop(5));
    EXPECT_FALSE(controller.z_stage_ron(5));
    EXPECT_EQ(controller.z_stage_move_to(0), 1000) << "read, then refused";
    EXPECT_EQ(sim.frames().size(), before + 1) << "only the read";
    EXPECT_EQ(controller.currentPosition(), 1000);
    EXPECT_EQ(controller.movesUnderWay(), 0);
    EXPECT_TRUE(controller.z_stage_stop());
    EXPECT_TRUE(controller.led_brightness(100));

    open = true;
    EXPECT_TRUE(controller.z_stage_abs(Controller::MODE_BLOCKING, 10));
    EXPECT_EQ(sim.state().position, 10);
}

namespace {

// The stage's arbiter on a connected link, its restarts handed to it, the
// kept position a plain number (-1: none kept).
class StageArbiterTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(connectAt(1000));
        StageArbiter::Targets targets;
        targets.ledLevel = [] { return 500; };
        targets.keptPosition = [this] { return kept >= 0 ? std::optional<int>(kept) : std::nullopt; };
        targets.keepPosition = [this](std::optional<int> position) { kept = position.value_or(-1); };
        targets.goOn = [this] { return !poweringOff; };
        targets.mayStep = [this] { return !questionUp; };
        arbiter = new StageArbiter(&controller, targets);
        QObject::connect(&controller, &Controller::sig_device_reset, arbiter, &StageArbiter::restartReported);
    }

    // The power switch's report puts the power-off question up.
    void askOnThePowerSwitch()
    {
        QObject::connect(&controller, &Controller::sig_device_poweroff, arbiter, [this] { questionUp = true; });
    }

    // The question goes away (CANCEL), and the arbiter is told, as the home
    // screen tells it.
    void closeTheQuestion()
    {
        questionUp = false;
        arbiter->resumeHandling();
    }

    // Runs the event loop until `turns` rounds of the GUI thread's queue
    // have passed: what was queued before, and what that queued in its turn,
    // up to that depth, has run. (A handling's step takes two turns.)
    static void passTurns(int turns)
    {
        const auto left = std::make_shared<int>(turns);
        queueTurn(left);
        ASSERT_TRUE(QTest::qWaitFor([&] { return *left == 0; }, kReplyMs));
    }
    static void queueTurn(std::shared_ptr<int> left)
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [left] { if (--*left > 0) queueTurn(left); }, Qt::QueuedConnection);
    }

    int kept = 1000;
    bool poweringOff = false;  // a power-off taken: the handling goes no further
    bool questionUp = false;   // the power-off question is up: the handling takes no step
    StageArbiter* arbiter = nullptr;  // a child of the link
};

}  // namespace

// A restart while work holds the stage voids the work at once (its waits end,
// its moves are refused) and is handled only once the work let go: the
// handling's commands never come between the work's. The void work's kept
// position goes back to where it was when the work took the stage, and the
// handling returns the stage there.
TEST_F(StageArbiterTest, TheHandlingWaitsForTheHoldersReleaseAndReturnsTheStageToWhereTheWorkFoundIt)
{
    StageArbiter::Lease work = StageArbiter::tryTake(&controller, "work");
    ASSERT_TRUE(work.held());
    QSignalSpy moved(&controller, &Controller::sig_z_stage_mvp);
    ASSERT_EQ(work.moveTo(5000), 1000);
    ASSERT_TRUE(moved.wait(kReplyMs));
    ASSERT_EQ(kept, 5000) << "the work's answered move kept";
    QSignalSpy voided(arbiter, &StageArbiter::sig_work_voided);
    QSignalSpy handled(arbiter, &StageArbiter::sig_restart_handled);
    const std::size_t before = sim.frames().size();

    sim.raiseRestart();

    ASSERT_TRUE(voided.wait(kReplyMs));
    EXPECT_TRUE(work.isVoid());
    EXPECT_FALSE(StageArbiter::tryTake(&controller, "other work").held());
    EXPECT_FALSE(work.moveBy(10)) << "a void lease moves nothing";
    EXPECT_EQ(work.position(), -1) << "nor reads for a move";
    EXPECT_EQ(sim.frames().size(), before) << "the handling ran while the work held the stage";
    EXPECT_EQ(handled.count(), 0);

    work.release();

    EXPECT_EQ(kept, 1000) << "the void work's kept position goes back";
    ASSERT_TRUE(handled.wait(kReplyMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !arbiter->isHeld(); }, kReplyMs));
    const std::vector<std::string> frames = sim.frames();
    ASSERT_GE(frames.size(), before + 1);
    EXPECT_EQ(frames[before], "$,LED4,BRT,500,\r\n");
    EXPECT_EQ(sim.state().position, 1000);
    EXPECT_EQ(controller.currentPosition(), 1000);
    EXPECT_TRUE(StageArbiter::tryTake(&controller, "other work").held());
}

// Where the stage belongs follows every move answered under a lease once no
// other is under way, and a lease's read of the stage at rest, whoever holds
// it; a move still under way keeps nothing yet.
TEST_F(StageArbiterTest, TheKeptPositionFollowsSettledMovesAndReadsUnderAnyLease)
{
    // As each answer is taken (after the arbiter's own receiver).
    std::vector<int> keptAtAnswers;
    QObject::connect(&controller, &Controller::sig_z_stage_mvp, [&] { keptAtAnswers.push_back(kept); });
    QSignalSpy down(&controller, &Controller::sig_z_stage_mvn);
    {
        StageArbiter::Lease first = StageArbiter::tryTake(&controller, "first work");
        ASSERT_TRUE(first.moveBy(300));
        ASSERT_TRUE(first.moveBy(200));
        EXPECT_EQ(kept, 1000) << "kept before any answer";
        ASSERT_TRUE(QTest::qWaitFor([&] { return keptAtAnswers.size() == 2; }, kReplyMs));
        EXPECT_EQ(keptAtAnswers, (std::vector<int>{1000, 1500})) << "kept with a move still under way";
    }
    {
        StageArbiter::Lease second = StageArbiter::tryTake(&controller, "second work");
        ASSERT_EQ(second.moveTo(1200), 1500);
        ASSERT_TRUE(down.wait(kReplyMs));
        EXPECT_EQ(kept, 1200);
    }
    kept = 0;
    EXPECT_EQ(StageArbiter::tryTake(&controller, "a read").position(), 1200);
    EXPECT_EQ(kept, 1200) << "the stage read at rest";
    kept = 0;
    EXPECT_EQ(StageArbiter::tryTake(&controller, "a centring").moveTo(1200), 1200);
    EXPECT_EQ(kept, 1200) << "at its target already: no move, the read kept";
}

// What a lease's work stores, labels or aims from is read at the call and
// confirmed: one corrupted answer is never a position. A read that got no
// answer is read once more, after its time-outs, so one lost answer does not
// fail the work; a second lost one fails the call, and then nothing moves:
// no step goes from a position nobody read. While a move runs there is no
// position at rest to give, and nothing is read.
TEST_F(StageArbiterTest, ALeaseTakesOnlyAConfirmedPositionAndReadsOnceMoreAfterALostAnswer)
{
    const struct
    {
        const char* what;
        std::function<void()> fault;
        int lost;   // the reads whose answers are lost, the first ones
        bool read;  // the position is read in the end
    } faults[] = {
        {"its answer another number", [&] { sim.faultReadAnswer(Fault::OtherNumber); }, 0, true},
        {"one answer lost", [&] { sim.faultReadAnswer(Fault::Silence); }, 1, true},
        {"two answers lost", [&] { sim.setVerbFault("GET_POS", Fault::Silence); }, 2, false},
    };
    const struct
    {
        const char* what;
        bool fromUnknown;  // the link does not know the position before
        std::function<bool(const StageArbiter::Lease&)> call;  // true: it gave the position or moved
        int end;           // where the stage rests when it did
    } calls[] = {
        {"the position confirmed", false,
         [](const StageArbiter::Lease& lease) { return lease.confirmedPosition() == std::optional<int>(1000); }, 1000},
        {"a move to a target", false, [](const StageArbiter::Lease& lease) { return lease.moveTo(1500) == 1000; },
         1500},
        {"a step from a position not known", true, [](const StageArbiter::Lease& lease) { return lease.moveBy(256); },
         1256},
    };
    for (const auto& call : calls) {
        for (const auto& fault : faults) {
            SCOPED_TRACE(std::string(call.what) + ", " + fault.what);
            ASSERT_NO_FATAL_FAILURE(trackAt(1000));
            if (call.fromUnknown) {
                controller.setTimeouts(500, kSilentMs);
                sim.faultReadAnswer(Fault::Silence);
                ASSERT_EQ(controller.z_stage_pos(), -1);
                ASSERT_FALSE(controller.positionKnown());
            }
            kept = 1000;
            StageArbiter::Lease lease = StageArbiter::tryTake(&controller, "work");
            const std::size_t before = sim.frames().size();
            fault.fault();
            // The lost answers waited out, the reads after them answered.
            controller.setTimeouts(500, fault.lost > 0 ? kSilentMs : kReplyMs);
            if (fault.lost > 0)
                setReplyTimeoutAfter(QStringLiteral("GET_POS"), fault.lost, kReplyMs);

            EXPECT_EQ(call.call(lease), fault.read);

            sim.setVerbFault("GET_POS", Fault::None);
            arbiter->releaseWhenStill(std::move(lease));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !arbiter->isHeld() && sim.isStill(); }, kReplyMs));
            const std::vector<std::string> sent = framesFrom(before);
            const bool moved = std::any_of(sent.begin(), sent.end(),
                                           [](const std::string& frame) { return frame != "$,STM1,GET_POS,,\r\n"; });
            EXPECT_EQ(moved, fault.read && call.end != 1000) << "moved from a position nobody read";
            EXPECT_EQ(sim.state().position, fault.read ? call.end : 1000);
            if (controller.positionKnown()) {
                EXPECT_EQ(controller.currentPosition(), sim.state().position);
            }
            EXPECT_EQ(kept, sim.state().position);
        }
    }

    ASSERT_NO_FATAL_FAILURE(trackAt(1000));
    StageArbiter::Lease lease = StageArbiter::tryTake(&controller, "work");
    const std::size_t before = sim.frames().size();
    ASSERT_TRUE(lease.moveBy(100));
    EXPECT_FALSE(lease.confirmedPosition().has_value()) << "a place on the move's way";
    EXPECT_EQ(lease.moveTo(0), -1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.movesUnderWay() == 0; }, kReplyMs));
    EXPECT_EQ(framesFrom(before), std::vector<std::string>{"$,STM1,MVP,100,\r\n"}) << "read or moved meanwhile";
}

// A move whose answer is lost, comes garbled, or comes only after the bound
// fit for the move's length: the link reads the stage back (settled),
// forgets the move, and the lease that waits for its end ends. The link and
// the kept position then agree with the stage, the answer that comes after
// moves nothing, and the next move is answered as usual.
TEST_F(StageArbiterTest, AMoveAnswerLostGarbledOrLateIsSettledAndItsLeaseEnds)
{
    // The bound of a 500-step move: about 2.2 s with the reply time-out
    // kReplyMs, which its read-backs need; the late answer comes well after it.
    sim.setLateReply(std::chrono::milliseconds(3 * kReplyMs));
    // Shared with the simulator's thread, which outlives this body when an
    // assertion ends it.
    const auto answersSent = std::make_shared<std::atomic<int>>(0);
    sim.setObserver([answersSent](const std::string& event) {
        if (event.rfind("<- $OK,STM1,MVP,", 0) == 0)
            ++*answersSent;
    });
    const struct
    {
        const char* what;
        Fault fault;
        bool comes;
    } cases[] = {{"lost", Fault::Silence, false}, {"garbled", Fault::FourFields, true}, {"late", Fault::LateReply, true}};
    int position = 1000;
    QSignalSpy mvp(&controller, &Controller::sig_z_stage_mvp);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        *answersSent = 0;
        mvp.clear();
        sim.faultMoveAnswer(c.fault);
        StageArbiter::Lease step = StageArbiter::tryTake(&controller, "a step");
        ASSERT_TRUE(step.moveBy(500));
        arbiter->releaseWhenStill(std::move(step));
        position += 500;

        ASSERT_TRUE(QTest::qWaitFor([&] { return !arbiter->isHeld(); }, 10 * kReplyMs)) << "the lease never ended";
        EXPECT_EQ(controller.movesUnderWay(), 0);
        EXPECT_EQ(sim.state().position, position);
        EXPECT_EQ(controller.currentPosition(), position);
        EXPECT_EQ(kept, position);
        if (c.comes) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return *answersSent == 1; }, 10 * kReplyMs));
        }
        ASSERT_NO_FATAL_FAILURE(fenceWithoutRestart());
        EXPECT_EQ(mvp.count(), 0) << "an answer that came after moved the tracked position";
        EXPECT_EQ(controller.currentPosition(), position);
    }
    sim.setObserver(nullptr);
    StageArbiter::Lease next = StageArbiter::tryTake(&controller, "the next step");
    ASSERT_TRUE(next.moveBy(100));
    ASSERT_TRUE(mvp.wait(kReplyMs));
    EXPECT_EQ(controller.currentPosition(), position + 100);
    EXPECT_EQ(kept, position + 100);
}

// Work whose move was given up, its read-back unanswered, lets the stage go
// (it failed); the line answers later and the link reads the stage back:
// the kept position follows it, as a restart's handling would return the
// stage to where it was kept.
TEST_F(StageArbiterTest, AReadBackAfterTheWorkLetGoIsKept)
{
    controller.setTimeouts(500, kSilentMs);
    sim.setLateReply(2000ms);  // past the move's bound and the read-back's
    sim.faultMoveAnswer(Fault::HeldBack);
    QSignalSpy settled(&controller, &Controller::sig_z_stage_settled);
    StageArbiter::Lease work = StageArbiter::tryTake(&controller, "work");
    ASSERT_TRUE(work.moveBy(256));
    ASSERT_TRUE(settled.wait(kReplyMs)) << "never given up";
    controller.setTimeouts(500, kReplyMs);  // the read-back the late answer brings is answered
    work.release();

    ASSERT_TRUE(QTest::qWaitFor([&] { return settled.count() == 2; }, 10000)) << "never read back";
    EXPECT_EQ(sim.state().position, 1256);
    EXPECT_EQ(controller.currentPosition(), 1256);
    EXPECT_EQ(kept, 1256);
}

// A restart whose handling's return move is given up, its read-back
// unanswered (every line held back), and whose next passes get no answer
// either: the handling gives up. The kept position is then none, never the
// number the link could not read; a second restart moves nothing, and the
// next work's read finds the stage where that restart put it.
TEST_F(StageArbiterTest, AHandlingThatGetsNoAnswerGivesUpKeepingNoPosition)
{
    sim.setLateReply(60000ms);  // until the second restart drops what is held
    QSignalSpy handled(arbiter, &StageArbiter::sig_restart_handled);
    QSignalSpy gaveUp(arbiter, &StageArbiter::sig_restart_given_up);
    QSignalSpy settled(&controller, &Controller::sig_z_stage_settled);
    sim.faultMoveAnswer(Fault::HeldBack);  // the handling's move from home
    // Answered up to that move; nothing after it is.
    setReplyTimeoutAfter(QStringLiteral("MVP"), 1, kSilentMs);
    sim.raiseRestart();
    ASSERT_TRUE(handled.wait(3 * StageArbiter::kHandlingPasses * kReplyMs));
    ASSERT_EQ(settled.count(), 1) << "the handling's move not given up";
    EXPECT_FALSE(controller.positionKnown());
    EXPECT_EQ(gaveUp.count(), 1);
    EXPECT_EQ(kept, -1) << "a read-back that got no answer kept";

    handled.clear();
    const std::size_t before = sim.frames().size();
    controller.setTimeouts(500, kReplyMs);  // the restart drops what is held: the line answers again
    sim.raiseRestart();
    ASSERT_TRUE(handled.wait(3 * kReplyMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !arbiter->isHeld() && sim.isStill(); }, kReplyMs));
    const std::vector<std::string> frames = sim.frames();
    EXPECT_EQ(std::vector<std::string>(frames.begin() + long(before), frames.end()),
              std::vector<std::string>{"$,LED4,BRT,500,\r\n"})
        << "nothing kept: the LED alone";
    EXPECT_EQ(gaveUp.count(), 1);
    EXPECT_EQ(sim.state().position, 0);
    EXPECT_EQ(StageArbiter::tryTake(&controller, "the test's read").position(), 0);
    EXPECT_EQ(kept, 0) << "the read at rest kept";
}

// A restart whose handling's move never ran (its frame lost on its way, so
// the link gave it up and read the stage at home) or whose position read
// got no answer: home is no place the stage belongs, and the handling
// tries again, returning the stage to where it was kept. (The read-back
// was kept, and the stage stayed home with the focus lost.)
TEST_F(StageArbiterTest, AHandlingWhoseMoveOrReadFailedTriesAgainAndKeepsWhereTheStageBelongs)
{
    const struct
    {
        const char* what;
        std::function<void()> fault;
    } cases[] = {
        {"its move lost on its way", [&] { sim.loseFrame("move"); }},
        {"its read unanswered", [&] { sim.faultReadAnswer(Fault::Silence); }},
        {"its read lost on its way", [&] { sim.loseFrame("GET_POS"); }},
    };
    // The reply time-out stays long: each pass's answered commands run in
    // the same turns as the one whose answer never comes.
    QSignalSpy handled(arbiter, &StageArbiter::sig_restart_handled);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        handled.clear();
        c.fault();
        sim.raiseRestart();
        ASSERT_TRUE(handled.wait(10 * kReplyMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !arbiter->isHeld() && sim.isStill(); }, kReplyMs));
        EXPECT_FALSE(sim.frameLossPending() || sim.readAnswerFaultPending()) << "the fault never came";
        EXPECT_EQ(sim.state().position, 1000);
        EXPECT_EQ(controller.currentPosition(), 1000);
        EXPECT_TRUE(controller.positionKnown());
        EXPECT_EQ(kept, 1000);
    }
}

// The link's own read-back of a stage the work let go, which a restart
// crosses (the report comes as it reads): the read is the homed stage, no
// place the stage belongs; the handling returns it to where it was kept.
TEST_F(StageArbiterTest, AReadBackCrossedByARestartIsNotKept)
{
    controller.setTimeouts(500, kSilentMs);
    sim.setLateReply(2000ms);  // past the move's bound and the read-back's
    sim.faultMoveAnswer(Fault::HeldBack);
    QSignalSpy settled(&controller, &Controller::sig_z_stage_settled);
    QSignalSpy handled(arbiter, &StageArbiter::sig_restart_handled);
    StageArbiter::Lease work = StageArbiter::tryTake(&controller, "work");
    ASSERT_TRUE(work.moveBy(256));
    ASSERT_TRUE(settled.wait(kReplyMs)) << "never given up";
    controller.setTimeouts(500, kReplyMs);  // the read-back and the handling are answered
    work.release();
    EXPECT_EQ(kept, 1000);
    // The link's next read is the one that reads back once the line answers.
    sim.restartWhileAnswering("GET_POS");

    ASSERT_TRUE(handled.wait(10000)) << "the restart never handled";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !arbiter->isHeld() && sim.isStill(); }, kReplyMs));
    EXPECT_EQ(sim.state().position, 1000);
    EXPECT_EQ(controller.currentPosition(), 1000);
    EXPECT_EQ(kept, 1000);
}

// A corrupted answer (a whole line, its value no number or another number)
// at a focus step or at the restart handling's own move is not applied: the
// link reads the stage back, the kept position follows the stage, and a
// restart afterwards returns the stage to where it stood.
TEST_F(StageArbiterTest, ACorruptedAnswerIsReadBackAndARestartReturnsTheStageWhereItStood)
{
    const struct
    {
        const char* what;
        Fault answer;
        bool handlingsMove;  // else a focus step's
    } cases[] = {
        {"a focus step, no number", Fault::NotANumber, false},
        {"a focus step, another number", Fault::OtherNumber, false},
        {"the handling's move, no number", Fault::NotANumber, true},
        {"the handling's move, another number", Fault::OtherNumber, true},
    };
    QSignalSpy handled(arbiter, &StageArbiter::sig_restart_handled);
    const auto restartAndWait = [&] {
        handled.clear();
        sim.raiseRestart();
        ASSERT_TRUE(handled.wait(3 * kReplyMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !arbiter->isHeld() && sim.isStill(); }, kReplyMs));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(StageArbiter::moveTo(&controller, "back to the start", 1000), controller.currentPosition());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !arbiter->isHeld() && sim.isStill(); }, kReplyMs));
        ASSERT_EQ(kept, 1000);
        sim.faultMoveAnswer(c.answer);
        int position = 1000;
        if (c.handlingsMove) {
            ASSERT_NO_FATAL_FAILURE(restartAndWait());  // from home back to 1000
        } else {
            StageArbiter::Lease step = StageArbiter::tryTake(&controller, "a focus step");
            ASSERT_TRUE(step.moveBy(-256));
            arbiter->releaseWhenStill(std::move(step));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !arbiter->isHeld(); }, kReplyMs));
            position = 744;
        }
        EXPECT_FALSE(sim.moveAnswerFaultPending());
        EXPECT_EQ(sim.state().position, position);
        EXPECT_EQ(controller.currentPosition(), position);
        EXPECT_EQ(kept, position);

        ASSERT_NO_FATAL_FAILURE(restartAndWait());
        EXPECT_EQ(sim.state().position, position) << "the restart moved the stage off where it stood";
        EXPECT_EQ(controller.currentPosition(), position);
    }
}

// A restart taken at the read a lease's move starts from: the lease was whole
// as the move began, and only the gate's restart number stands between that
// move and a stage the restart homed. Neither that move nor the next is sent,
// and the handling returns the stage to where it belongs.
TEST_F(StageArbiterTest, ARestartAtTheReadOfALeasesMoveRefusesThatMoveAndTheNext)
{
    StageArbiter::Lease work = StageArbiter::tryTake(&controller, "work");
    ASSERT_TRUE(work.held());
    QSignalSpy handled(arbiter, &StageArbiter::sig_restart_handled);
    sim.restartWhileAnswering("GET_POS");
    const std::size_t before = sim.frames().size();

    work.moveTo(5000);
    const bool nextSent = work.moveBy(10);

    EXPECT_EQ(controller.restarts(), 1);
    const std::vector<std::string> frames = sim.frames();
    for (std::size_t i = before; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], "$,STM1,GET_POS,,\r\n") << "a move sent after the restart";
    EXPECT_FALSE(nextSent);
    EXPECT_TRUE(work.isVoid());
    EXPECT_EQ(controller.movesUnderWay(), 0);
    EXPECT_EQ(sim.state().position, 0) << "homed by the restart, not moved";

    work.release();
    ASSERT_TRUE(handled.wait(kReplyMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !arbiter->isHeld() && sim.isStill(); }, kReplyMs));
    EXPECT_EQ(kept, 1000);
    EXPECT_EQ(sim.state().position, 1000);
}

// Only the lease that holds the stage moves it: a caller going around it
// (the link's own operations, as a test's link exposes them) is refused while
// another lease holds the stage, and a lease that let the stage go moves it
// no more.
TEST_F(StageArbiterTest, OnlyTheLeaseThatHoldsTheStageMovesIt)
{
    StageArbiter::Lease work = StageArbiter::tryTake(&controller, "work");
    ASSERT_TRUE(work.held());
    const std::size_t before = sim.frames().size();

    EXPECT_FALSE(controller.z_stage_mvp(Controller::MODE_NON_BLOCKING, 10));
    EXPECT_FALSE(controller.z_stage_abs(Controller::MODE_BLOCKING, 10));
    EXPECT_FALSE(controller.z_stage_rop(5));
    EXPECT_EQ(sim.frames().size(), before) << "a second caller's move reached the line";
    EXPECT_EQ(sim.state().position, 1000);

    QSignalSpy moved(&controller, &Controller::sig_z_stage_mvp);
    work.moveBy(10);
    ASSERT_TRUE(moved.wait(kReplyMs));
    EXPECT_EQ(sim.state().position, 1010) << "the holder's own move";
    EXPECT_EQ(work.position(), 1010);

    work.release();
    const std::size_t released = sim.frames().size();
    EXPECT_FALSE(work.moveBy(10));
    EXPECT_EQ(work.moveTo(0), -1);
    EXPECT_EQ(work.position(), -1);
    EXPECT_EQ(sim.frames().size(), released) << "a released lease reached the line";
}

// Work that runs without an event loop (a count waiting for camera frames)
// asks its lease whether it is void: a restart whose report still waits in
// the port, unread, voids it.
TEST_F(StageArbiterTest, ARestartReportStillInThePortVoidsTheLease)
{
    StageArbiter::Lease work = StageArbiter::tryTake(&controller, "work");
    ASSERT_TRUE(work.held());
    ASSERT_FALSE(work.isVoid());

    sim.raiseRestart();
    ASSERT_TRUE(waitUntilUnread());

    EXPECT_TRUE(work.isVoid());
    EXPECT_EQ(controller.restarts(), 1);
}

// Work a user starts waits for the holder and the restart's handling, within
// its bound; a lease taken after the handling is not void, and a report for a
// restart the handling covered does nothing.
TEST_F(StageArbiterTest, UsersWaitWithinTheirBoundAndACoveredRestartDoesNothing)
{
    StageArbiter::Lease work = StageArbiter::tryTake(&controller, "work");
    ASSERT_TRUE(work.held());
    EXPECT_FALSE(StageArbiter::take(&controller, "a count", 200).held()) << "the bound ran out";

    // The work lets go once the restart's report has voided it, from the
    // event loop the count waits in.
    QObject releasing;
    QObject::connect(arbiter, &StageArbiter::sig_work_voided, &releasing, [&] { work.release(); },
                     Qt::QueuedConnection);
    sim.raiseRestart();
    StageArbiter::Lease count = StageArbiter::take(&controller, "a count", 10 * kReplyMs);

    ASSERT_TRUE(count.held());
    EXPECT_FALSE(count.isVoid());
    EXPECT_FALSE(arbiter->restartPending());
    EXPECT_EQ(sim.state().position, 1000);
    count.release();
    const std::size_t before = sim.frames().size();
    arbiter->restartReported();
    EXPECT_EQ(sim.frames().size(), before);
}

// The order the restart sweep met under load: the first restart's report is
// taken while the second's arrives, and its handling runs from the event
// loop's queue in the turn that saw the second come. The handling's commands
// take that report before the port's own notice does, which then finds
// nothing. The link stays up, the handling starts over from a settled read,
// and its move reaches the line: the stage ends where it belongs.
TEST_F(StageArbiterTest, ARestartArrivingAsItsPredecessorsHandlingRunsLeavesTheLinkUp)
{
    QSignalSpy handled(arbiter, &StageArbiter::sig_restart_handled);
    sim.raiseRestart();
    ASSERT_TRUE(waitUntilUnread());
    controller.takeWaiting();  // taken; its dispatch queued
    ASSERT_EQ(controller.restarts(), 1);
    sim.raiseRestart();
    ASSERT_TRUE(waitUntilUnread());

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return handled.count() > 0 && !arbiter->isHandling() && !arbiter->restartPending(); },
        3 * kReplyMs));
    EXPECT_TRUE(controller.isOpen());
    EXPECT_EQ(controller.restarts(), 2);
    EXPECT_EQ(sim.state().position, 1000);
    EXPECT_EQ(controller.currentPosition(), 1000);
    EXPECT_EQ(controller.movesUnderWay(), 0);
}

// The power switch pressed while the handling's LED command waits for its
// answer, a power-off taken on its report: the report is handed on before
// the handling's next step, which then ends it without reading the stage.
TEST_F(StageArbiterTest, APowerOffReportedDuringTheLedStepEndsTheHandlingBeforeItsRead)
{
    QObject::connect(&controller, &Controller::sig_device_poweroff, arbiter, [this] { poweringOff = true; });
    sim.setVerbFault("BRT", Fault::EventInExchange);
    QSignalSpy handled(arbiter, &StageArbiter::sig_restart_handled);
    const std::size_t before = sim.frames().size();

    sim.raiseRestart();

    ASSERT_TRUE(handled.wait(3 * kReplyMs));
    EXPECT_TRUE(poweringOff) << "the switch never reported";
    EXPECT_EQ(framesFrom(before), std::vector<std::string>{"$,LED4,BRT,500,\r\n"})
        << "the stage read after the power-off";
    EXPECT_EQ(sim.state().position, 0) << "where the restart left it";
    EXPECT_FALSE(arbiter->isHandling());
}

// A restart whose report comes as the handling's read waits for an answer
// that never comes, on the last pass the lost reads before it left: the
// handling starts over from the LED and returns the stage to where it was
// kept. The restart is no failed read: counted as one, the handling would
// give up there, the kept position lost and the stage left home.
TEST_F(StageArbiterTest, ARestartDuringAnUnansweredReadOfTheLastPassStartsTheHandlingOver)
{
    // Each pass sends the LED's level, then reads: no read of any pass is answered.
    std::vector<Fault> replies;
    for (int pass = 0; pass < StageArbiter::kHandlingPasses; ++pass)
        replies.insert(replies.end(), {Fault::None, Fault::Silence});
    sim.queueFaults(replies);
    const int restartFrame = 2 * StageArbiter::kHandlingPasses;  // the last pass's read
    sim.raiseRestartsAtFrame(restartFrame, 1, 0ms);
    QSignalSpy handled(arbiter, &StageArbiter::sig_restart_handled);
    QSignalSpy gaveUp(arbiter, &StageArbiter::sig_restart_given_up);
    const std::size_t before = sim.frames().size();

    sim.raiseRestart();

    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.restarts() == 2; }, 3 * StageArbiter::kHandlingPasses * kReplyMs))
        << "the last pass's read never came";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return handled.count() > 0 && !arbiter->isHandling() && !arbiter->restartPending(); },
        10 * kReplyMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !arbiter->isHeld() && sim.isStill(); }, kReplyMs));
    const std::vector<std::string> frames = framesFrom(before);
    ASSERT_GT(frames.size(), std::size_t(restartFrame));
    EXPECT_EQ(frames[restartFrame - 1], "$,STM1,GET_POS,,\r\n");
    EXPECT_EQ(frames[restartFrame], "$,LED4,BRT,500,\r\n") << "the light not set again after the restart";
    EXPECT_EQ(gaveUp.count(), 0);
    EXPECT_EQ(sim.state().position, 1000);
    EXPECT_EQ(controller.currentPosition(), 1000);
    EXPECT_EQ(kept, 1000);
}

// The power switch pressed just as the handling's LED command is answered,
// its report in a write of its own right behind that answer: the report is
// handed on, and its question asked, before the handling's next step, which
// then waits for the answer and reads nothing meanwhile (the read would hold
// the GUI thread, and the answer with it). CANCEL lets it go on.
TEST_F(StageArbiterTest, ASwitchReportRightBehindTheLedAnswerIsAskedBeforeTheHandlingReads)
{
    askOnThePowerSwitch();
    const std::size_t before = sim.frames().size();
    bool pressed = false;
    bool reportWaits = false;
    QObject scope;  // of the watch below, which ends before what it writes
    QObject::connect(&controller, &Controller::sig_debug_Controller, &scope, [&](const QString& line) {
        const bool ledAnswered =
            !line.startsWith(QStringLiteral("$,")) && line.section(QLatin1Char(','), 2, 2) == QStringLiteral("BRT");
        if (!ledAnswered || std::exchange(pressed, true))
            return;
        sim.raisePowerButton();
        reportWaits = waitUntilUnread();
    });
    std::vector<std::string> framesAtQuestion;
    QObject::connect(&controller, &Controller::sig_device_poweroff, &scope,
                     [&] { framesAtQuestion = framesFrom(before); });
    QSignalSpy handled(arbiter, &StageArbiter::sig_restart_handled);

    sim.raiseRestart();

    ASSERT_TRUE(QTest::qWaitFor([&] { return questionUp || handled.count() > 0; }, 3 * kReplyMs));
    ASSERT_TRUE(pressed) << "no LED command";
    ASSERT_TRUE(reportWaits) << "the report never reached the port";
    ASSERT_TRUE(questionUp) << "the handling ended before the report was handed on";
    const std::vector<std::string> ledOnly{"$,LED4,BRT,500,\r\n"};
    EXPECT_EQ(framesAtQuestion, ledOnly) << "the handling read before the question was asked";
    ASSERT_NO_FATAL_FAILURE(passTurns(4));
    EXPECT_EQ(framesFrom(before), ledOnly) << "a step of the handling under the question";
    EXPECT_EQ(handled.count(), 0);

    closeTheQuestion();

    ASSERT_TRUE(handled.wait(3 * kReplyMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !arbiter->isHeld() && sim.isStill(); }, kReplyMs));
    const std::vector<std::string> frames = framesFrom(before);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[1], "$,STM1,GET_POS,,\r\n");
    EXPECT_EQ(sim.state().position, 1000);
    EXPECT_EQ(kept, 1000);
}

// A step the handling kept while the question was up runs once, from the
// event loop (not inside the call that closed the question), and is then
// forgotten: a question asked and cancelled after the handling has ended
// sends nothing, and the work holding the stage meanwhile keeps it. Run
// again, the old step would read the stage and end a handling in the
// holder's place.
TEST_F(StageArbiterTest, AStepKeptUnderTheQuestionRunsOnceAndALaterQuestionResumesNothing)
{
    askOnThePowerSwitch();
    // The question comes between the LED and the read: the read is the step kept.
    sim.setVerbFault("BRT", Fault::EventInExchange);
    QSignalSpy handled(arbiter, &StageArbiter::sig_restart_handled);
    sim.raiseRestart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return questionUp || handled.count() > 0; }, 3 * kReplyMs));
    ASSERT_TRUE(questionUp) << "the handling ended before the report was handed on";
    ASSERT_NO_FATAL_FAILURE(passTurns(4));
    sim.setVerbFault("BRT", Fault::None);
    ASSERT_EQ(handled.count(), 0);
    std::size_t before = sim.frames().size();

    closeTheQuestion();

    EXPECT_EQ(sim.frames().size(), before) << "the step ran inside the call that closed the question";
    ASSERT_TRUE(handled.wait(3 * kReplyMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !arbiter->isHeld() && sim.isStill(); }, kReplyMs));
    EXPECT_EQ(sim.state().position, 1000);

    StageArbiter::Lease work = StageArbiter::tryTake(&controller, "work");
    ASSERT_TRUE(work.held());
    before = sim.frames().size();
    questionUp = true;
    closeTheQuestion();
    ASSERT_NO_FATAL_FAILURE(passTurns(4));

    EXPECT_EQ(framesFrom(before), std::vector<std::string>()) << "the ended handling's step ran again";
    EXPECT_TRUE(work.held()) << "the stage taken from the work";
    EXPECT_EQ(handled.count(), 1);
    EXPECT_TRUE(work.moveBy(10));
}
