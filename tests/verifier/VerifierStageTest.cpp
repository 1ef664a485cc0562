#include "VerifierWindowFixture.h"

#include "QtPrinters.h"
#include "ReplyTimeouts.h"
#include "Settings/VerifierSettings.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

#include <functional>

using Frames = std::vector<std::string>;

namespace {

class VerifierStageTest : public VerifierWindowTest
{
protected:
    QString position() const { return widget<QLineEdit>("EDIT_Z_POSITION")->text(); }

    // The link waits `replyMs` for its replies from now on.
    void repliesWait(int replyMs) { link->setTimeouts(Controller::kWriteTimeoutMs, replyMs); }
    // The same once `frames` frames of `verb` have gone out (setTimeoutsAfter).
    void repliesWaitAfter(const char* verb, int frames, int replyMs)
    {
        setTimeoutsAfter(*link, QString::fromLatin1(verb), frames, Controller::kWriteTimeoutMs, replyMs);
    }

    // Reply time-outs: the shipped one for a reply that comes, and a short
    // one for waiting out a reply that never comes.
    static constexpr int kReplyMs = Controller::kReadTimeoutMs;
    static constexpr int kSilentMs = 300;
};

}  // namespace

// The step and speed of the stage file reach their spin boxes once
// connected: the step clamped to the box's range, the speed shown clamped
// but kept as read.
TEST_F(VerifierStageTest, StepAndSpeedFromTheStageFile)
{
    root.writeFile(verifier::kStageIni, "[Z%20stage]\nStep=5\nSpeed=5\n");
    open();
    EXPECT_EQ(widget<QSpinBox>("SPIN_Z_STEP")->value(), 10);
    EXPECT_EQ(verifier::global_ini()->nZ_step, 10);
    EXPECT_EQ(widget<QSpinBox>("SPIN_Z_SPEED")->value(), 10);
    EXPECT_EQ(verifier::global_ini()->nZ_speed, 5);
}

// Steps by the stored step; travel with the speed shown while Z+ is held,
// then STOP and the position read at rest (two reads that agree).
TEST_F(VerifierStageTest, StepsAndTravel)
{
    open();
    mcu.setTravelRate(100.0);
    widget<QSpinBox>("SPIN_Z_STEP")->setValue(300);
    widget<QPushButton>("BUTTON_Z_MOVE_PLUS")->click();
    EXPECT_EQ(position(), "32300");
    widget<QPushButton>("BUTTON_Z_MOVE_MINUS")->click();
    widget<QPushButton>("BUTTON_Z_MOVE_MINUS")->click();
    EXPECT_EQ(position(), "31700");
    EXPECT_EQ(mcu.state().position, 31700);

    const std::size_t before = mcu.frames().size();
    auto* plus = widget<QPushButton>("BUTTON_Z_ROTATE_PLUS");
    QTest::mousePress(plus, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mcu.state().position > 31700; }, kWaitMs));
    QTest::mouseRelease(plus, Qt::LeftButton);
    EXPECT_EQ(framesFrom(before), Frames({"$,STM1,ROP,250,\r\n", "$,STM1,STOP,,\r\n", "$,STM1,GET_POS,,\r\n",
                                          "$,STM1,GET_POS,,\r\n"}));
    EXPECT_EQ(position().toInt(), mcu.state().position);
    EXPECT_GT(position().toInt(), 31700);
}

// Zig mode before Connect, the stage at 32000: the link has read nothing
// yet, so the field shows -1, and ▲ reads the stage first (also when that
// read got no answer, the step still going) and shows where the step took
// it, its answer lost or not. Ref. set reads the stage at rest and takes
// that, confirmed, never a number nobody read (the link's 0 plus a step) nor
// one answer corrupted on the line; when that read gets no answer it says so
// and takes nothing. Save writes what Ref. set took, else the reference read
// at start. Only the answer a case loses is waited out briefly: ▲ reads the
// stage twice (a read and the one that confirms it) before its step.
TEST_F(VerifierStageTest, RefSetBeforeConnectTakesWhereTheStageStands)
{
    using Fault = McuSimulator::Fault;
    const struct
    {
        const char* what;
        std::function<void()> beforeStep;
        std::function<void()> beforeSet;
        const char* box;
        const char* taken;
    } cases[] = {
        {"read first", [] {}, [] {}, "", "32256"},
        {"its first read lost",
         [this] {
             mcu.faultReadAnswer(Fault::Silence);
             repliesWait(kSilentMs);
             repliesWaitAfter("GET_POS", 1, kReplyMs);
         },
         [] {}, "", "32256"},
        {"the step's answer lost",
         [this] {
             mcu.faultMoveAnswer(Fault::Silence);
             repliesWaitAfter("GET_POS", 2, kSilentMs);
             repliesWaitAfter("MVP", 1, kReplyMs);
         },
         [] {}, "", "32256"},
        {"Ref. set's read lost", [] {},
         [this] {
             mcu.faultReadAnswer(Fault::Silence);
             repliesWait(kSilentMs);
             repliesWaitAfter("GET_POS", 1, kReplyMs);
         },
         "Stage position unknown !!!", "32000"},
        {"Ref. set's read another number", [] {}, [this] { mcu.faultReadAnswer(Fault::OtherNumber); }, "",
         "32256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window.reset();
        link.reset();
        mcu.setPosition(32000);
        open("[KOVA-III]\nZig%20mode=On\n");
        EXPECT_EQ(position(), "-1") << "a position nobody read";
        const std::size_t shown = boxes.shown.size();
        c.beforeStep();
        widget<QPushButton>("BUTTON_Z_MOVE_PLUS")->click();
        EXPECT_EQ(mcu.state().position, 32256);
        EXPECT_EQ(position(), "32256");
        c.beforeSet();
        widget<QPushButton>("BUTTON_Z_SET_REFERENCE")->click();
        EXPECT_EQ(boxes.shown.size() > shown ? boxes.lastText() : QString(), c.box);
        boxes.unplanned = 0;
        EXPECT_EQ(verifier::global_ini()->nZ_reference, QString(c.taken).toInt());
        boxes.plan(QMessageBox::Ok);
        widget<QPushButton>("BUTTON_SAVE_INI")->click();
        EXPECT_EQ(boxes.lastText(), "INI saved !");
        const QSettings kova3(root.path(QStringLiteral("/opt/KOVA3/conf/KOVA3.ini")), QSettings::IniFormat);
        EXPECT_EQ(kova3.value("Calibration/Z reference").toString(), c.taken);
    }
}

// Save writes the reference Ref. set took and reads nothing: a step, a Ref.
// move and a new Step after Ref. set leave it as it was taken.
TEST_F(VerifierStageTest, SaveWritesTheReferenceRefSetTook)
{
    open();
    widget<QPushButton>("BUTTON_Z_MOVE_PLUS")->click();
    widget<QPushButton>("BUTTON_Z_SET_REFERENCE")->click();
    ASSERT_EQ(widget<QLineEdit>("EDIT_Z_REFERENCE")->text(), "32256");
    widget<QPushButton>("BUTTON_Z_MOVE_MINUS")->click();
    widget<QPushButton>("BUTTON_Z_MOVE_REFERENCE")->click();
    widget<QPushButton>("BUTTON_Z_MOVE_MINUS")->click();
    widget<QSpinBox>("SPIN_Z_STEP")->setValue(500);
    const std::size_t frames = mcu.frames().size();
    boxes.plan(QMessageBox::Ok);
    widget<QPushButton>("BUTTON_SAVE_INI")->click();
    EXPECT_EQ(boxes.lastText(), "INI saved !");
    EXPECT_EQ(framesFrom(frames), Frames());
    const QSettings kova3(root.path(QStringLiteral("/opt/KOVA3/conf/KOVA3.ini")), QSettings::IniFormat);
    EXPECT_EQ(kova3.value("Calibration/Z reference").toString(), "32256");
    EXPECT_EQ(kova3.value("Calibration/Z ref 2ch").toString(), "34816");
}

// A travel whose end nobody read: (a) Z+ released, STOP answered but the
// read after it lost; (b) Z− released with its STOP frame lost, the stage
// running on to its end. Then ▲ and Ref. set: the field, the reference and
// the Z reference saved are where the stage stood at Ref. set. Only the
// lost answer is waited out briefly.
TEST_F(VerifierStageTest, ATravelNobodyReadThenAStepStoresWhereTheStageStands)
{
    using Fault = McuSimulator::Fault;
    const struct
    {
        const char* what;
        const char* button;
        std::function<void()> fault;
        const char* box;
    } cases[] = {
        {"Z+, the read after it lost", "BUTTON_Z_ROTATE_PLUS",
         [this] {
             mcu.faultReadAnswer(Fault::Silence);
             repliesWaitAfter("STOP", 1, kSilentMs);
             repliesWaitAfter("GET_POS", 1, kReplyMs);
         },
         ""},
        {"Z-, its STOP frame lost", "BUTTON_Z_ROTATE_MINUS",
         [this] {
             mcu.loseFrame("STOP");
             repliesWait(kSilentMs);
             repliesWaitAfter("STOP", 1, kReplyMs);
         },
         "STOP failed: stage position unknown !!!"},
    };
    open();
    link->setSettleLimit(10000);
    mcu.setTravelRate(100.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t shown = boxes.shown.size();
        auto* rotate = widget<QPushButton>(c.button);
        const int start = mcu.state().position;
        QTest::mousePress(rotate, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return mcu.state().position != start; }, kWaitMs));
        c.fault();
        QTest::mouseRelease(rotate, Qt::LeftButton);
        EXPECT_EQ(boxes.shown.size() > shown ? boxes.lastText() : QString(), c.box);
        boxes.unplanned = 0;
        EXPECT_EQ(position(), "-1");

        widget<QPushButton>("BUTTON_Z_MOVE_PLUS")->click();
        ASSERT_TRUE(mcu.isStill());
        const int real = mcu.state().position;
        EXPECT_EQ(position(), QString::number(real));
        widget<QPushButton>("BUTTON_Z_SET_REFERENCE")->click();
        EXPECT_EQ(widget<QLineEdit>("EDIT_Z_REFERENCE")->text(), QString::number(real));
        boxes.plan(QMessageBox::Ok);
        widget<QPushButton>("BUTTON_SAVE_INI")->click();
        EXPECT_EQ(boxes.lastText(), "INI saved !");
        const QSettings kova3(root.path(QStringLiteral("/opt/KOVA3/conf/KOVA3.ini")), QSettings::IniFormat);
        EXPECT_EQ(kova3.value("Calibration/Z reference").toInt(), real);
    }
}

// ABS sends the field's number (0 for text) and keeps the window disabled
// until its answer comes, or its reply window has passed.
TEST_F(VerifierStageTest, AbsoluteMoveDisablesTheWindowUntilAnswered)
{
    open();
    auto* field = widget<QLineEdit>("EDIT_Z_ABS");
    auto* abs = widget<QPushButton>("BUTTON_Z_ABS");
    field->setText("abc");
    std::size_t before = mcu.frames().size();
    abs->click();
    EXPECT_FALSE(window->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isEnabled(); }, kWaitMs));
    EXPECT_EQ(framesFrom(before), Frames({"$,STM1,ABS,0,\r\n", "$,STM1,GET_POS,,\r\n"}));
    EXPECT_EQ(position(), "0");

    // Its answer lost: the link gives the move up after its bound and reads
    // the stage back; the window ends the ABS on the link's word (a reply
    // window longer than the whole wait), the stage read back at its target:
    // done, no box.
    field->setText("1234");
    link->setTimeouts(Controller::kWriteTimeoutMs, 60000);
    link->setSettleLimit(1000);  // the bound of a move of unknown length
    mcu.faultMoveAnswer(McuSimulator::Fault::Silence);
    before = mcu.frames().size();
    const std::size_t shown = boxes.shown.size();
    abs->click();
    EXPECT_FALSE(window->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isEnabled(); }, kWaitMs));
    EXPECT_EQ(boxes.shown.size(), shown);
    EXPECT_EQ(framesFrom(before).front(), "$,STM1,ABS,1234,\r\n");
    EXPECT_EQ(mcu.state().position, 1234);
    EXPECT_EQ(position(), "1234");
}

// ABS 40000 with its answer lost, then ▲, Ref. set and Save: the field, the
// reference and the Z reference stored are where the stage stands, never
// the position before the lost move.
TEST_F(VerifierStageTest, ALostAbsoluteAnswerThenAStepStoresWhereTheStageStands)
{
    open();
    link->setSettleLimit(2000);
    mcu.faultMoveAnswer(McuSimulator::Fault::Silence);
    widget<QLineEdit>("EDIT_Z_ABS")->setText("40000");
    widget<QPushButton>("BUTTON_Z_ABS")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isEnabled(); }, kWaitMs));
    EXPECT_EQ(position(), "40000") << "the field once the window is usable";

    widget<QPushButton>("BUTTON_Z_MOVE_PLUS")->click();
    EXPECT_EQ(mcu.state().position, 40256);
    EXPECT_EQ(position(), "40256");
    widget<QPushButton>("BUTTON_Z_SET_REFERENCE")->click();
    EXPECT_EQ(widget<QLineEdit>("EDIT_Z_REFERENCE")->text(), "40256");
    boxes.plan(QMessageBox::Ok);
    widget<QPushButton>("BUTTON_SAVE_INI")->click();
    EXPECT_EQ(boxes.lastText(), "INI saved !");
    const QSettings kova3(root.path(QStringLiteral("/opt/KOVA3/conf/KOVA3.ini")), QSettings::IniFormat);
    EXPECT_EQ(kova3.value("Calibration/Z reference").toString(), "40256");
}

// An ABS that cannot be sent (the link could not read the stage back
// before it) or that a restart ends says so, with where the stage stands.
TEST_F(VerifierStageTest, AnAbsoluteMoveNotSentOrCutByARestartSaysWhy)
{
    open();
    repliesWait(kSilentMs);  // until the line answers again
    auto* abs = widget<QPushButton>("BUTTON_Z_ABS");
    widget<QLineEdit>("EDIT_Z_ABS")->setText("20000");

    // A step unanswered and not read back leaves the link to read the stage
    // before its next move.
    mcu.setFault(McuSimulator::Fault::Silence);
    boxes.plan(QMessageBox::Ok);
    widget<QPushButton>("BUTTON_Z_MOVE_PLUS")->click();
    EXPECT_EQ(position(), "-1");
    // A move's box opens from the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.allPlannedAnswered(); }, kWaitMs));
    const std::size_t before = mcu.frames().size();
    boxes.plan(QMessageBox::Ok);
    abs->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.allPlannedAnswered(); }, kWaitMs));
    EXPECT_EQ(boxes.lastText(), "The stage move failed: ABS not done !!!");
    EXPECT_TRUE(window->isEnabled());
    EXPECT_EQ(position(), "-1");
    for (const std::string& frame : framesFrom(before))
        EXPECT_EQ(frame, "$,STM1,GET_POS,,\r\n") << "sent unsettled";

    mcu.setFault(McuSimulator::Fault::None);
    repliesWait(kReplyMs);
    mcu.restartOnNextMove();
    boxes.plan(QMessageBox::Ok);
    abs->click();
    // The ABS a restart ended without an answer ends once its reply window has passed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isEnabled() && boxes.allPlannedAnswered(); },
                                kReplyMs + kWaitMs));
    EXPECT_EQ(boxes.lastText(), "The microcontroller restarted: ABS not done !!!");
    EXPECT_EQ(mcu.state().position, 0);
    EXPECT_EQ(position(), "0");
}

// A held ▼ whose steps fail (not answered, the stage not read back) says
// so once: its repeat stops with the box, and the release clicks no more.
TEST_F(VerifierStageTest, AHeldStepThatFailsSaysSoOnce)
{
    open();
    link->setTimeouts(Controller::kWriteTimeoutMs, 300);
    mcu.setFault(McuSimulator::Fault::Silence);
    auto* minus = widget<QPushButton>("BUTTON_Z_MOVE_MINUS");
    boxes.plan(QMessageBox::Ok);
    QTest::mousePress(minus, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.allPlannedAnswered(); }, kWaitMs));
    QTest::qWait(3 * minus->autoRepeatInterval() + minus->autoRepeatDelay());
    QTest::mouseRelease(minus, Qt::LeftButton);
    QTest::qWait(minus->autoRepeatInterval());
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.lastText(), QString::fromUtf8("The stage move failed: \u25BC not done !!!"));
    EXPECT_FALSE(minus->isDown());
    EXPECT_EQ(position(), "-1");
}

// A step the travel cuts short shows where the stage stopped, as its answer
// says: ▲ at the top, ▼ at the bottom; a ▼ whose result falls below 0 (the
// tracked position was wrong: the stage was moved behind the link's back)
// reads the stage back.
TEST_F(VerifierStageTest, AStepCutShortByTheTravelShowsWhereTheStageStopped)
{
    open();
    const struct
    {
        const char* what;
        int from;      // sent as ABS, then tracked
        int real;      // where the stage stands before the step
        const char* button;
        int shown;
    } cases[] = {
        {"up at the top", 63900, 63900, "BUTTON_Z_MOVE_PLUS", 64000},
        {"down at the bottom", 100, 100, "BUTTON_Z_MOVE_MINUS", 0},
        {"down, tracked below where it stands", 50, 100, "BUTTON_Z_MOVE_MINUS", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        widget<QLineEdit>("EDIT_Z_ABS")->setText(QString::number(c.from));
        widget<QPushButton>("BUTTON_Z_ABS")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isEnabled(); }, kWaitMs));
        ASSERT_EQ(link->currentPosition(), c.from);
        mcu.setPosition(c.real);
        widget<QPushButton>(c.button)->click();
        EXPECT_EQ(position(), QString::number(c.shown));
        EXPECT_EQ(link->currentPosition(), c.shown);
        EXPECT_EQ(mcu.state().position, c.shown);
    }
}

// A reference beyond the travel: the start-up's Ref. move is answered short
// of it, which is no Ref. move done; its box says where the stage stopped,
// and the next step counts from there.
TEST_F(VerifierStageTest, ARefMoveAnsweredShortOfItsTargetEndsWithItsBox)
{
    boxes.plan(QMessageBox::Ok);
    open("[KOVA-III]\nZig%20mode=Off\n[Calibration]\nZ%20reference=70000\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.allPlannedAnswered(); }, kWaitMs));
    EXPECT_EQ(boxes.lastText(), "The stage stopped at 64000: Ref. move not done !!!");
    EXPECT_EQ(position(), "64000");
    EXPECT_EQ(link->currentPosition(), 64000);

    widget<QPushButton>("BUTTON_Z_MOVE_MINUS")->click();
    EXPECT_EQ(position(), "63744");
    EXPECT_EQ(mcu.state().position, 63744);
}

// Ref. set takes the position shown, but never a failed query's -1; Ref.
// move and Origin show where they took the stage, which Ref. set copies.
TEST_F(VerifierStageTest, ReferenceSetAndMove)
{
    open();
    auto* reference = widget<QLineEdit>("EDIT_Z_REFERENCE");
    widget<QPushButton>("BUTTON_Z_MOVE_PLUS")->click();
    widget<QPushButton>("BUTTON_Z_SET_REFERENCE")->click();
    EXPECT_EQ(reference->text(), "32256");
    EXPECT_EQ(verifier::global_ini()->nZ_reference, 32256);

    widget<QPushButton>("BUTTON_Z_ORIGIN")->click();
    EXPECT_EQ(mcu.state().position, 0);
    EXPECT_EQ(position(), "0");
    widget<QPushButton>("BUTTON_Z_MOVE_REFERENCE")->click();
    EXPECT_EQ(mcu.state().position, 32256);
    EXPECT_EQ(position(), "32256");

    mcu.setFault(McuSimulator::Fault::Silence);
    link->setTimeouts(500, 100);
    widget<QPushButton>("BUTTON_Z_POSITION")->click();
    EXPECT_EQ(position(), "-1");
    boxes.plan(QMessageBox::Ok);
    widget<QPushButton>("BUTTON_Z_SET_REFERENCE")->click();
    EXPECT_EQ(boxes.lastText(), "Stage position unknown !!!");
    EXPECT_EQ(reference->text(), "32256");
    EXPECT_EQ(verifier::global_ini()->nZ_reference, 32256);
}

// A restart during Ref. move, the move lost or run from home after it: the
// move ends with its box and the position shown and tracked is where the
// stage stands.
TEST_F(VerifierStageTest, ARestartDuringTheReferenceMoveEndsItWithItsBox)
{
    const struct
    {
        const char* what;
        std::function<void()> restart;
        int position;
    } cases[] = {
        {"the move lost", [this] { mcu.restartOnNextMove(); }, 0},
        {"the move run from home", [this] { mcu.restartWhileAnswering("ABS"); }, 30000},
    };
    open("[KOVA-III]\nZig%20mode=Off\n[Calibration]\nZ%20reference=30000\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        widget<QPushButton>("BUTTON_Z_ORIGIN")->click();
        ASSERT_EQ(mcu.state().position, 0);
        c.restart();
        boxes.plan(QMessageBox::Ok);
        widget<QPushButton>("BUTTON_Z_MOVE_REFERENCE")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.allPlannedAnswered(); }, kWaitMs));
        EXPECT_EQ(boxes.lastText(), "The microcontroller restarted: Ref. move not done !!!");
        EXPECT_EQ(mcu.state().position, c.position);
        EXPECT_EQ(link->currentPosition(), c.position);
        EXPECT_EQ(position(), QString::number(c.position));
        EXPECT_TRUE(widget<QPushButton>("BUTTON_Z_MOVE_REFERENCE")->isEnabled());
    }
}

// Connect homes the stage and moves it to the reference: the field shows it
// there, so a Ref. set right after stores where the stage stands.
TEST_F(VerifierStageTest, TheFieldShowsWhereConnectLeavesTheStage)
{
    mcu.setPosition(12000);
    open("[KOVA-III]\nZig%20mode=On\n[Calibration]\nZ%20reference=30000\n");
    widget<QPushButton>("BUTTON_CONNECT")->click();
    ASSERT_EQ(widget<QPushButton>("BUTTON_CONNECT")->text(), "O");
    EXPECT_EQ(mcu.state().position, 30000);
    EXPECT_EQ(position(), "30000");
}

TEST_F(VerifierStageTest, DiagnosisShowsTheNumber)
{
    open();
    mcu.setDiagnosis(17, std::chrono::milliseconds(0));
    widget<QPushButton>("BUTTON_Z_DIAGNOSIS")->click();
    EXPECT_EQ(widget<QLineEdit>("EDIT_Z_DIAGNOSIS")->text(), "17");
    EXPECT_TRUE(widget<QPushButton>("BUTTON_Z_DIAGNOSIS")->isEnabled());
}
