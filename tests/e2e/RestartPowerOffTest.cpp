// The power switch during a microcontroller restart's handling, through the
// real launcher on the virtual instrument, on a stage whose reading never
// comes to rest (the simulator's lasting jitter on every position read).
#include "PowerOffFixture.h"

#include "McuSimulator.h"

#include <QElapsedTimer>

#include <algorithm>

#include <signal.h>

namespace {

constexpr char kMessage57[] = "type : 57";
constexpr char kPositionRead[] = "$,STM1,GET_POS,";
// The question comes at most this long after a press that came while the
// stage was read until still: the link's settle limit (30 s, as shipped)
// and the write and reply time-outs of the read under way then.
constexpr int kQuestionBoundMs = 36000;
// The switch's way through the virtual instrument's serial line, and the
// log line's through the launcher to the test, on a loaded machine: a
// wall-clock allowance only, beside the bound the product states.
constexpr int kSeenAllowanceMs = 5000;

// The stage kept where the counting screen put it, back on the home screen
// with the power saver off; then every position read jitters, the
// microcontroller restarts, and its power switch is pressed as the
// handling's first read is sent, the power-off shortening its stop bound.
class RestartPowerOffTest : public IdlePowerOffTest
{
protected:
    RestartPowerOffTest() { autoShutdown = false; }

    // Up to the question on the screen, which came within its bound of the press.
    void askDuringTheHandlingsRead()
    {
        ASSERT_NO_FATAL_FAILURE(startAtHome(QByteArray(), shortStopBound()));
        ASSERT_NO_FATAL_FAILURE(openCountingScreen());
        ASSERT_TRUE(keepAwakeUntil([this] { return output(*launcher).contains("the stage kept at"); }))
            << output(*launcher).toStdString();
        ASSERT_TRUE(touch(kCountHome));
        ASSERT_TRUE(keepAwakeUntil([this] { return windows(QStringLiteral("Count")).isEmpty(); }))
            << output(*launcher).toStdString();
        root.writeFile(QString::fromLatin1(McuSimulator::kMoveFaultFile), "read-answer=jitter\nlasting=yes\n");
        const int beforeRestart = framesReceived().size() - 1;
        m_logFrom = output(*launcher).size();
        ASSERT_TRUE(restartMicrocontroller(*instrument));
        ASSERT_GE(waitForFrame(kPositionRead, beforeRestart), 0) << "the handling read nothing";

        QElapsedTimer sinceThePress;
        sinceThePress.start();
        ASSERT_EQ(::kill(pid_t(instrument->processId()), SIGUSR1), 0) << "the power switch";
        ASSERT_TRUE(waitForOutput(*launcher, "on_BUTTON_POWER_clicked", kLongTimeoutMs)) << logSinceTheRestart();
        const qint64 askedAfterMs = sinceThePress.elapsed();
        RecordProperty("question_ms", int(askedAfterMs));
        EXPECT_LT(askedAfterMs, kQuestionBoundMs + kSeenAllowanceMs) << logSinceTheRestart();
        ASSERT_TRUE(waitForWindowCount(QStringLiteral("Dialog"), 1)) << "the question";
    }
    // The frames the microcontroller took from the `after`th on.
    QList<QByteArray> framesFrom(int after) { return framesReceived().mid(after); }
    // How many of `frames` start with `prefix`.
    static int starting(const QList<QByteArray>& frames, const char* prefix)
    {
        return int(std::count_if(frames.begin(), frames.end(),
                                 [prefix](const QByteArray& frame) { return frame.startsWith(prefix); }));
    }
    std::string logSinceTheRestart() { return output(*launcher).mid(m_logFrom).toStdString(); }

    int m_logFrom = 0;
};

// OK as soon as the question shows: the handling, waiting under the
// question, ends there; no position read goes out after OK, and the
// power-off command comes within the road's two bounds and its own steps.
// Before, the handling's next pass read under the question, and OK was
// taken only once that read had settled for 30 s.
TEST_F(RestartPowerOffTest, OKAsTheQuestionShowsPowersOffWithoutAnotherRead)
{
    ASSERT_NO_FATAL_FAILURE(askDuringTheHandlingsRead());
    const int beforeOk = framesReceived().size() - 1;
    ASSERT_TRUE(touch(kMessageOk));
    const qint64 toPowerOff = msToThePowerOffCommand();
    RecordProperty("power_off_ms", int(toPowerOff));
    ASSERT_NO_FATAL_FAILURE(expectPowerOff());
    EXPECT_TRUE(output(*launcher).contains("power-off confirmed"));
    EXPECT_EQ(starting(framesFrom(beforeOk), kPositionRead), 0) << "position reads after OK\n" << logSinceTheRestart();
    EXPECT_LT(toPowerOff, 2 * kStopBoundMs + kRoadStepsMs) << logSinceTheRestart();
}

// CANCEL: the handling goes on with its passes, each reading a stage that
// never rests, moves nothing, and gives up with message 57; no power-off.
TEST_F(RestartPowerOffTest, CancelLetsTheHandlingGoOnAndGiveUp)
{
    ASSERT_NO_FATAL_FAILURE(askDuringTheHandlingsRead());
    const int beforeCancel = framesReceived().size() - 1;
    ASSERT_TRUE(touch(kMessageCancel));
    ASSERT_TRUE(waitForOutput(*launcher, kMessage57, kLongTimeoutMs)) << logSinceTheRestart();
    const QList<QByteArray> frames = framesFrom(beforeCancel);
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_TRUE(frames.first().startsWith("$,LED4,BRT,")) << "the next pass begins with the light";
    EXPECT_GT(starting(frames, kPositionRead), 0) << "the handling read no more";
    EXPECT_EQ(starting(frames, "$,STM1,MV"), 0) << "a move from a reading that never rested";
    EXPECT_FALSE(output(*launcher).contains("power-off confirmed"));
    EXPECT_EQ(root.readFile(kSystemctlCalls), "");
}

}  // namespace
