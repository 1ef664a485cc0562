#include "Controller/VerifierController.h"

#include "LostMoveAnswers.h"
#include "McuSimulator.h"
#include "TempRoot.h"
#include "WhenModal.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;
using Link = verifier::Controller;

namespace {

// The verifier's link on the simulated microcontroller, connected (unless a
// test opens it itself), with its replies fast and its shipped reply windows.
class VerifierLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mcu.start());
        ASSERT_TRUE(mcu.linkAt());
        mcu.setStepTime(0us);
    }

    void connect()
    {
        QSignalSpy connected(&link, &Link::sig_connected_controller);
        link.openSerialPort();
        ASSERT_EQ(connected.count(), 1);
    }

    // The stage at `position`, which the link then tracks.
    void trackAt(int position)
    {
        mcu.setPosition(position);
        ASSERT_EQ(link.z_stage_pos(), position);
    }

    TempRoot root;
    McuSimulator mcu;
    Link link;
};

}  // namespace

TEST_F(VerifierLinkTest, TheFirstLinkIsTheInstance)
{
    EXPECT_EQ(Link::getInstance(), &link);
}

// Zig mode opens the port and sends nothing; the handshake waits for Connect,
// which opens a port that a refused handshake closed.
TEST_F(VerifierLinkTest, ZigModeDefersTheHandshake)
{
    QSignalSpy connected(&link, &Link::sig_connected_controller);
    link.setZigMode(true);
    link.openSerialPort();
    EXPECT_TRUE(link.isOpen());
    QTest::qWait(50);
    EXPECT_TRUE(mcu.frames().empty());
    EXPECT_EQ(connected.count(), 0);

    mcu.setFault(McuSimulator::Fault::LowerCaseOk);
    EXPECT_FALSE(link.trySerialPort()) << "\"ok\" is no handshake";
    EXPECT_FALSE(link.isOpen());
    EXPECT_EQ(connected.count(), 0);

    mcu.setFault(McuSimulator::Fault::None);
    EXPECT_TRUE(link.trySerialPort());
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(connected.count(), 1);
    const std::vector<std::string> ready(2, "$,DEVICE,READY,,\r\n");
    EXPECT_EQ(mcu.frames(), ready);
}

// A move is tracked as asked when its answer says it ran as asked; one the
// travel cut short, or one answered short of its steps because the tracked
// position was wrong (the stage moved behind the link's back), is read back:
// the position the link holds is where the stage stands, never below 0.
TEST_F(VerifierLinkTest, KeptPositionAfterMoves)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    const struct {
        int tracked;
        int real;
        const char* verb;
        int steps;
        bool blocking;
        int kept;
    } cases[] = {
        {1000, 1000, "MVN", 300, true, 700},
        {300, 300, "MVN", 300, true, 0},
        {256, 256, "MVN", 300, true, 0},
        {63900, 63900, "MVP", 256, true, 64000},
        {50, 100, "MVN", 256, true, 0},
        {256, 256, "MVN", 300, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.verb) + " from " + std::to_string(c.tracked));
        ASSERT_NO_FATAL_FAILURE(trackAt(c.tracked));
        mcu.setPosition(c.real);
        if (!c.blocking) {
            QSignalSpy mvn(&link, &Link::sig_z_stage_mvn);
            EXPECT_TRUE(link.z_stage_mvn(Link::MODE_NON_BLOCKING, c.steps));
            ASSERT_TRUE(mvn.wait(5000));
        } else if (QByteArray(c.verb) == "MVN") {
            EXPECT_TRUE(link.z_stage_mvn(Link::MODE_BLOCKING, c.steps));
        } else {
            EXPECT_TRUE(link.z_stage_mvp(Link::MODE_BLOCKING, c.steps));
        }
        EXPECT_EQ(link.currentPosition(), c.kept);
        EXPECT_EQ(mcu.state().position, c.kept);
    }
}

// The listener takes the stage answers in order, each for the oldest move
// under way (a verb that holds the move's word counts), and acts on no
// report. An answer with an error is no move done as asked: the stage is
// read back.
TEST_F(VerifierLinkTest, ListenedLinesInOrderAndReportsIgnored)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    QStringList seen;
    QObject::connect(&link, &Link::sig_z_stage_mvp, [&] { seen << QStringLiteral("MVP %1").arg(link.currentPosition()); });
    QObject::connect(&link, &Link::sig_z_stage_mvn, [&] { seen << QStringLiteral("MVN %1").arg(link.currentPosition()); });
    QSignalSpy origin(&link, &Link::sig_z_stage_origin);
    QSignalSpy abs(&link, &Link::sig_z_stage_abs);
    QSignalSpy powerOff(&link, &Link::sig_device_poweroff);
    QSignalSpy reset(&link, &Link::sig_device_reset);

    ASSERT_NO_FATAL_FAILURE(trackAt(100));
    ASSERT_TRUE(sendMovesWithAnswersLost(mcu, 1, [&] { EXPECT_TRUE(link.z_stage_abs(Link::MODE_NON_BLOCKING, 123)); }));
    mcu.setPosition(200);  // behind the link's back
    mcu.sendRaw("$ERR,STM1,ABS,123,\r\n");
    ASSERT_TRUE(abs.wait(5000));
    EXPECT_FALSE(link.moveAnswerOk());
    EXPECT_EQ(link.currentPosition(), 200) << "the status is looked at";

    ASSERT_TRUE(sendMovesWithAnswersLost(mcu, 3, [&] {
        EXPECT_TRUE(link.z_stage_mvn(Link::MODE_NON_BLOCKING, 90));
        EXPECT_TRUE(link.z_stage_mvp(Link::MODE_NON_BLOCKING, 10));
        EXPECT_TRUE(link.z_stage_origin(Link::MODE_NON_BLOCKING));
    }));
    // Three answers and two reports in one write: all, in order, as they came.
    mcu.sendRaw("$OK,STM1,MVN,90,\r\n$OK,STM1,MVP,10,\r\n$OK,STM1,xORIGINx,,\r\n$OK,DEVICE,PWR SW,,\r\n"
                "$OK,DEVICE,START,,\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return origin.count() == 1 && link.restarts() == 1; }, 5000));
    EXPECT_EQ(seen, QStringList({"MVN 110", "MVP 120"}));
    EXPECT_TRUE(link.moveAnswerOk()) << "a verb that holds the word counts";
    EXPECT_EQ(link.currentPosition(), 0);
    EXPECT_EQ(link.movesUnderWay(), 0);
    EXPECT_EQ(powerOff.count(), 0);
    EXPECT_EQ(reset.count(), 0);
}

TEST_F(VerifierLinkTest, UnansweredQueriesFailAndKeepThePosition)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(trackAt(4321));
    mcu.setFault(McuSimulator::Fault::Silence);
    link.setTimeouts(500, 100);
    EXPECT_EQ(link.z_stage_pos(), -1);
    EXPECT_EQ(link.currentPosition(), 4321);
    link.setDiagnosisTimeout(100);
    EXPECT_EQ(link.z_stage_diagnosis(), -1);
}

// The self-diagnosis has a reply window of its own, far longer than the
// other commands'.
TEST_F(VerifierLinkTest, DiagnosisAnsweredAfterTheOrdinaryReplyWindow)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    link.setTimeouts(500, 100);
    link.setDiagnosisTimeout(10000);
    mcu.setDiagnosis(42, 400ms);
    EXPECT_EQ(link.z_stage_diagnosis(), 42);
    EXPECT_EQ(mcu.frames().back(), "$,STM1,SELF_DIAG,,\r\n");
}

// A move's end that opens a box (as the stage tab's ABS does when the stage
// stopped elsewhere) runs the box's own event loop: an answer that comes
// through the port meanwhile is taken there, not left unread behind it
// until some next command.
TEST_F(VerifierLinkTest, AnAnswerThatComesWhileAMovesBoxIsUpIsTaken)
{
    connect();
    trackAt(1000);
    // The link's own bound on the answer (which would read it at last) far past the box's.
    link.setTimeouts(Link::kWriteTimeoutMs, 60000);
    QSignalSpy up(&link, &Link::sig_z_stage_mvp);
    bool boxShown = false;
    int answersUnderTheBox = -1;
    QObject::connect(&link, &Link::sig_z_stage_abs, &link, [&] {
        if (std::exchange(boxShown, true))
            return;
        // The next move, answered while the box is up.
        static_cast<void>(link.z_stage_mvp(Link::MODE_NON_BLOCKING, 10));
        EXPECT_EQ(link.movesUnderWay(), 1);
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("ABS not done !!!"));
        WhenModal<QMessageBox> answered([&](QMessageBox*) { return up.count() > 0; },
                                        [](QMessageBox* shown) { shown->accept(); });
        QTimer::singleShot(10000, &box, &QMessageBox::reject);
        box.exec();
        answersUnderTheBox = up.count();
    });

    ASSERT_TRUE(link.z_stage_abs(Link::MODE_NON_BLOCKING, 2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answersUnderTheBox >= 0; }, 20000));
    EXPECT_EQ(answersUnderTheBox, 1) << "the answer stayed unread behind the box";
    EXPECT_EQ(link.movesUnderWay(), 0);
    EXPECT_EQ(link.currentPosition(), 2010);
    EXPECT_EQ(mcu.state().position, 2010);
}
