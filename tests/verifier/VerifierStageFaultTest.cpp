// Every stage user of the verifier against every fault a move's answer can
// take, on the simulated microcontroller.
#include "VerifierWindowFixture.h"

#include "LogCapture.h"
#include "QtPrinters.h"
#include "Settings/VerifierSettings.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QSettings>
#include <QPushButton>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using Fault = McuSimulator::Fault;

namespace {

constexpr int kFocus = kSlideReference + 1280;  // a sample of the sweep, not its last
constexpr int kStart = 20000;   // where a stage tab's case starts
constexpr int kReplyMs = 2000;  // ample for a reply on a loaded machine
constexpr int kBoundMs = 4000;  // the link's bound for a move of unknown length (ABS)

struct AnswerFault
{
    const char* name;
    Fault fault;
    std::chrono::milliseconds delay;  // held back, unasked
};

// The table's columns.
constexpr AnswerFault kFaults[] = {
    {"lost", Fault::Silence, 0ms},
    {"garbled", Fault::FourFields, 0ms},
    {"not a number", Fault::NotANumber, 0ms},
    {"another number", Fault::OtherNumber, 0ms},
    // Past a blocking move's reply window, within the position read's after it.
    {"held back", Fault::HeldBack, 3000ms},
    {"repeated", Fault::Repeated, 0ms},
    {"unasked", Fault::Unasked, 300ms},
};
constexpr std::size_t kFaultCount = std::size(kFaults);

// How a case may end: the work done and no failure told; either; or a box
// giving this reason.
const char kDone[] = "";
const char kEither[] = "either";
const char kMoveFailed[] = "The stage move failed";
const char kGivenUp[] = "The stage's answer was lost or garbled";
const char kStopFailed[] = "STOP failed: stage position unknown !!!";

class VerifierStageFaultTest : public VerifierWindowTest
{
protected:
    // Ref. set; the reference it took, as shown and kept (-1, and a test
    // failure, when they differ).
    int referenceSet()
    {
        widget<QPushButton>("BUTTON_Z_SET_REFERENCE")->click();
        const int kept = verifier::global_ini()->nZ_reference;
        EXPECT_EQ(widget<QLineEdit>("EDIT_Z_REFERENCE")->text(), QString::number(kept));
        return widget<QLineEdit>("EDIT_Z_REFERENCE")->text() == QString::number(kept) ? kept : -1;
    }

    // ▲ held from `start` until a box has stopped its repeat or the stage is
    // four steps up, then released.
    void holdStepUp(int start)
    {
        auto* plus = widget<QPushButton>("BUTTON_Z_MOVE_PLUS");
        const std::size_t shown = boxes.shown.size();
        const int step = verifier::global_ini()->nZ_step;
        QTest::mousePress(plus, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return boxes.shown.size() > shown || mcu.state().position >= start + 4 * step; }, 60000));
        QTest::mouseRelease(plus, Qt::LeftButton);
    }

    // The stage is `steps` or more whole steps above `start`.
    std::function<bool()> steppedUp(int start, int steps) const
    {
        return [this, start, steps] {
            const int moved = mcu.state().position - start;
            const int step = verifier::global_ini()->nZ_step;
            return moved >= steps * step && moved % step == 0;
        };
    }

    // Z+ or Z− held until the stage has left `start`, then released, with
    // `fault` armed just before the release.
    void travel(const char* button, int start, const std::function<void()>& fault)
    {
        auto* rotate = widget<QPushButton>(button);
        QTest::mousePress(rotate, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return mcu.state().position != start; }, kWaitMs));
        fault();
        QTest::mouseRelease(rotate, Qt::LeftButton);
    }

    // Until the stage is at rest and the link quiet: the simulator sends
    // nothing more and the host took it all, the window waits for no answer
    // and runs nothing, and so again once the events posted meanwhile (a
    // give-up reaches the window from the event loop) are handled. A line
    // the simulator sent last may still be on its way through the terminal
    // (the host sees none of it yet on a loaded machine), and would land in
    // the next case: a question asked at rest is answered after it, and
    // takes it in for the link to handle before the link counts as quiet.
    bool waitUntilAtRest()
    {
        const auto atRest = [this] {
            return mcu.isQuiet() && mcu.isStill() && mcu.unreadByHost() == 0 && link->movesUnderWay() == 0
                && window->isEnabled()
                && !window->autofocusRunning() && !QApplication::activeModalWidget();
        };
        const auto quiet = [&] {
            return QTest::qWaitFor(
                [&] {
                    if (!atRest())
                        return false;
                    QCoreApplication::processEvents();
                    return atRest();
                },
                60000);
        };
        return quiet() && !link->device_fw_version().isEmpty() && quiet();
    }

    // The texts of the boxes shown from `from` on, " | " between them; this
    // table judges each itself, so none counts as unplanned.
    std::string boxesFrom(std::size_t from)
    {
        QStringList texts;
        for (std::size_t i = from; i < boxes.shown.size(); ++i)
            texts << boxes.shown[i].text;
        boxes.unplanned = 0;
        return texts.join(QStringLiteral(" | ")).toStdString();
    }
};

}  // namespace

// Each stage user (the steps, ABS, Ref. move, Origin, the autofocus by its
// blocking move to the sweep's start, a blocking step of its sweep and a
// move answered without waiting) with one move's answer lost, garbled, of a
// corrupted value, held back past the reply window, repeated or followed by
// an unasked copy. Once the stage is
// at rest and the link quiet: the field and the link's position are the
// stage's; the work either did what it asked or says why it did not (a
// box, never "Finish AutoFocus !"); and the next step works.
TEST_F(VerifierStageFaultTest, EveryStageUserHoldsThroughEveryAnswerFault)
{
    struct User
    {
        const char* name;
        int start;  // where the stage stands before
        int nth;    // which of its moves' answers takes the fault
        std::function<void()> run;
        std::function<bool()> done;  // what the work asked for holds
        const char* success;         // the box that tells it done, if any
        const char* failure;         // the end of the box that tells why not
        std::array<const char*, kFaultCount> outcomes;  // by kFaults
    };
    const auto click = [this](const char* button) { widget<QPushButton>(button)->click(); };
    const auto stageAt = [this](int position) { return [this, position] { return mcu.state().position == position; }; };
    const auto setText = [this](const char* field, int value) {
        widget<QLineEdit>(field)->setText(QString::number(value));
    };
    const User users[] = {
        // clang-format off
        //                                        lost          garbled       not a number  another number held back repeated unasked
        {"step up", kStart, 1, [&] { click("BUTTON_Z_MOVE_PLUS"); }, stageAt(kStart + 256), nullptr,
         ": \u25B2 not done !!!",               {kDone,       kDone,       kDone,        kDone,         kEither, kDone,   kDone}},
        {"step down", kStart, 1, [&] { click("BUTTON_Z_MOVE_MINUS"); }, stageAt(kStart - 256), nullptr,
         ": \u25BC not done !!!",               {kDone,       kDone,       kDone,        kDone,         kEither, kDone,   kDone}},
        // Steps that follow each other, no read between them.
        {"a held step up, its third", kStart, 3, [&] { holdStepUp(kStart); }, steppedUp(kStart, 3), nullptr,
         ": \u25B2 not done !!!",               {kDone,       kDone,       kDone,        kDone,         kEither, kDone,   kDone}},
        {"ABS", kStart, 1, [&] { setText("EDIT_Z_ABS", 40000); click("BUTTON_Z_ABS"); }, stageAt(40000), nullptr,
         ": ABS not done !!!",                  {kDone,       kDone,       kDone,        kDone,         kEither, kDone,   kDone}},
        {"Ref. move", kStart, 1, [&] { setText("EDIT_Z_REFERENCE", 36000); click("BUTTON_Z_MOVE_REFERENCE"); },
         stageAt(36000), nullptr,
         ": Ref. move not done !!!",            {kDone,       kDone,       kDone,        kDone,         kEither, kDone,   kDone}},
        {"Origin", kStart, 1, [&] { click("BUTTON_Z_ORIGIN"); }, stageAt(0), nullptr,
         ": Origin not done !!!",               {kDone,       kDone,       kDone,        kDone,         kEither, kDone,   kDone}},
        {"autofocus, its move to the sweep's start", kSlideReference, 1,
         [&] { setText("EDIT_Z_REFERENCE", kSlideReference); click("BUTTON_AUTOFOCUS"); },
         [&] { return mcu.state().position == kFocus && samplePositions() == sweep(kSlideReference); },
         "Finish AutoFocus !",
         ": autofocus stopped !!!",             {kDone,       kDone,       kDone,        kDone,         kEither, kEither, kEither}},
        {"autofocus, a step of its sweep", kSlideReference, 3,
         [&] { setText("EDIT_Z_REFERENCE", kSlideReference); click("BUTTON_AUTOFOCUS"); },
         [&] { return mcu.state().position == kFocus && samplePositions() == sweep(kSlideReference); },
         "Finish AutoFocus !",
         ": autofocus stopped !!!",             {kDone,       kDone,       kDone,        kDone,         kEither, kEither, kEither}},
        {"autofocus, a move answered without waiting", kSlideReference, 2,
         [&] { setText("EDIT_Z_REFERENCE", kSlideReference); click("BUTTON_AUTOFOCUS"); },
         [&] { return mcu.state().position == kFocus && samplePositions() == sweep(kSlideReference); },
         "Finish AutoFocus !",
         ": autofocus stopped !!!",             {kDone,       kDone,       kDone,        kDone,         kEither, kEither, kEither}},
        // clang-format on
    };
    ASSERT_NO_FATAL_FAILURE(openOnSlide(kFocus));
    link->setTimeouts(Controller::kWriteTimeoutMs, kReplyMs);
    link->setSettleLimit(kBoundMs);
    const int step = verifier::global_ini()->nZ_step;
    for (const User& user : users) {
        for (std::size_t f = 0; f < kFaultCount; ++f) {
            const AnswerFault& fault = kFaults[f];
            SCOPED_TRACE(QStringLiteral("%1, its answer %2").arg(user.name, fault.name).toStdString());
            ASSERT_NO_FATAL_FAILURE(standAt(user.start));
            const std::size_t shown = boxes.shown.size();
            mcu.setLateReply(fault.delay);
            mcu.faultMoveAnswer(fault.fault, user.nth);

            user.run();

            ASSERT_TRUE(waitUntilAtRest());
            EXPECT_FALSE(mcu.moveAnswerFaultPending()) << "the fault never met its move";
            const int real = mcu.state().position;
            EXPECT_EQ(positionShown().toStdString(), std::to_string(real));
            EXPECT_EQ(link->currentPosition(), real);
            const std::string told = boxesFrom(shown);
            const std::string succeeded = user.success ? user.success : "";
            const std::string outcome = user.outcomes[f];
            const std::string failure = user.failure;
            if (outcome == kDone || (outcome == kEither && told == succeeded)) {
                EXPECT_EQ(told, succeeded);
                EXPECT_TRUE(user.done()) << "told done with the stage at " << real;
            } else if (outcome == kEither) {
                EXPECT_EQ(told.find(" | "), std::string::npos) << told;
                EXPECT_TRUE(told.size() > failure.size() && told.compare(told.size() - failure.size(), failure.size(), failure) == 0)
                    << told;
            } else {
                EXPECT_EQ(told, outcome + failure);
            }

            // Ref. set takes where the stage stands; the next step counts from there.
            const std::size_t beforeStep = boxes.shown.size();
            EXPECT_EQ(referenceSet(), real);
            click("BUTTON_Z_MOVE_PLUS");
            EXPECT_EQ(mcu.state().position, real + step);
            EXPECT_EQ(positionShown().toStdString(), std::to_string(real + step));
            EXPECT_EQ(boxesFrom(beforeStep), "");
        }
    }
}

// Each stage user with one position read answered with another number (a
// whole line, corrupted on its way), and with its move's answer coming again
// as the next like move arrives, which then passes for that move's answer
// while the stage still runs (each user's move runs about half a second;
// Ref. set pressed at once). The link believes a read only once confirmed:
// Ref. set takes where the stage comes to rest, and once the stage is at
// rest and the link quiet, the field, the link's position, Ref. set and the
// Z reference Save stores are where the stage rests, and no box says the
// work was not done (the autofocus may stop: its surplus answer is no answer
// of its own).
TEST_F(VerifierStageFaultTest, EveryStageUserStoresWhereTheStageRestsWhatever)
{
    const auto click = [this](const char* button) { widget<QPushButton>(button)->click(); };
    const auto setText = [this](const char* field, int value) {
        widget<QLineEdit>(field)->setText(QString::number(value));
    };
    const auto enabled = [this] { return QTest::qWaitFor([this] { return window->isEnabled(); }, kWaitMs); };
    struct User
    {
        const char* name;
        int start;
        std::chrono::microseconds stepTime;
        std::function<void()> run;  // the work once
        int likeMoves;              // the work's moves before a like one (0: run it again)
        bool toATarget;             // run again, it moves only from elsewhere
    };
    const User users[] = {
        {"step up", kStart, 2ms, [&] { click("BUTTON_Z_MOVE_PLUS"); }, 0, false},
        {"step down", kStart, 2ms, [&] { click("BUTTON_Z_MOVE_MINUS"); }, 0, false},
        {"ABS", kStart, 25us, [&] { setText("EDIT_Z_ABS", 40000); click("BUTTON_Z_ABS"); ASSERT_TRUE(enabled()); }, 0,
         true},
        {"Ref. move", kStart, 30us,
         [&] { setText("EDIT_Z_REFERENCE", 36000); click("BUTTON_Z_MOVE_REFERENCE"); }, 0, true},
        {"Origin", kStart, 25us, [&] { click("BUTTON_Z_ORIGIN"); }, 0, true},
        // A step of its sweep, the next one like it.
        {"autofocus", kSlideReference, 300us,
         [&] { setText("EDIT_Z_REFERENCE", kSlideReference); click("BUTTON_AUTOFOCUS"); }, 3, false},
    };
    const struct
    {
        const char* name;
        bool early;  // the move's answer again during a like move; else a read corrupted
    } faults[] = {{"a read answered with another number", false}, {"an answer again during a like move", true}};
    ASSERT_NO_FATAL_FAILURE(openOnSlide(kFocus));
    link->setTimeouts(Controller::kWriteTimeoutMs, kReplyMs);
    for (const User& user : users) {
        for (const auto& fault : faults) {
            SCOPED_TRACE(QStringLiteral("%1, %2").arg(user.name, fault.name).toStdString());
            mcu.setStepTime(0us);
            ASSERT_NO_FATAL_FAILURE(standAt(user.start));
            const std::size_t shown = boxes.shown.size();
            mcu.setStepTime(user.stepTime);
            if (!fault.early) {
                mcu.faultReadAnswer(Fault::OtherNumber);
            } else if (user.likeMoves > 0) {
                mcu.faultMoveAnswer(Fault::Stray, user.likeMoves);
            } else {
                mcu.faultMoveAnswer(Fault::Stray);
                ASSERT_NO_FATAL_FAILURE(user.run());
                ASSERT_TRUE(waitUntilAtRest());
                if (user.toATarget) {
                    mcu.setStepTime(0us);
                    ASSERT_NO_FATAL_FAILURE(standAt(user.start));
                    mcu.setStepTime(user.stepTime);
                }
            }

            ASSERT_NO_FATAL_FAILURE(user.run());
            // At once, the move taken for done while the stage may still run.
            const bool setAtOnce = fault.early && user.likeMoves == 0;
            const int takenAtOnce = setAtOnce ? referenceSet() : 0;

            ASSERT_TRUE(waitUntilAtRest());
            const int real = mcu.state().position;
            if (setAtOnce) {
                EXPECT_EQ(takenAtOnce, real) << "Ref. set took a place on the stage's way";
            }
            EXPECT_EQ(positionShown().toStdString(), std::to_string(real));
            EXPECT_EQ(link->currentPosition(), real);
            EXPECT_TRUE(link->positionKnown());
            const std::string told = boxesFrom(shown);
            EXPECT_EQ(told.find("not done"), std::string::npos) << told;
            // A step answered as asked reads nothing: the corrupted read may be Ref. set's.
            EXPECT_EQ(referenceSet(), real);
            EXPECT_FALSE(mcu.moveAnswerFaultPending() || mcu.readAnswerFaultPending()) << "the fault never came";
            boxes.plan(QMessageBox::Ok);
            click("BUTTON_SAVE_INI");
            EXPECT_EQ(boxes.lastText(), "INI saved !");
            const QSettings kova3(root.path(QStringLiteral("/opt/KOVA3/conf/KOVA3.ini")), QSettings::IniFormat);
            EXPECT_EQ(kova3.value("Calibration/Z reference").toInt(), real);
        }
    }
}

// Z+ and Z− held, then released, with each fault the STOP and the read
// after it can meet: the STOP's answer lost or refused, or its frame lost
// (the stage runs on to its limit); the read's answer lost or garbled. A
// STOP that failed says so and the field shows -1 (no position read from a
// stage that may still run); a read that failed shows -1. Once the stage
// is still: the field shows -1 or where the stage stands, Ref. set takes
// where it stands, and the next step counts from there.
TEST_F(VerifierStageFaultTest, TravelsHoldThroughEveryStopAndReadFault)
{
    const struct
    {
        const char* name;
        std::function<void()> fault;
        const char* box;
    } faults[] = {
        {"as asked", [] {}, ""},
        {"its STOP's answer lost", [this] { mcu.queueFaults({Fault::Silence}); }, kStopFailed},
        {"its STOP refused", [this] { mcu.queueFaults({Fault::Refused}); }, kStopFailed},
        {"its STOP frame lost", [this] { mcu.loseFrame("STOP"); }, kStopFailed},
        {"the read after it lost", [this] { mcu.faultReadAnswer(Fault::Silence); }, ""},
        {"the read after it garbled", [this] { mcu.faultReadAnswer(Fault::FourFields); }, ""},
    };
    // Each travel's check steps back from the limit it may have run to.
    const struct
    {
        const char* button;
        int start;
        const char* stepBack;
    } travels[] = {{"BUTTON_Z_ROTATE_PLUS", 40000, "BUTTON_Z_MOVE_MINUS"},
                   {"BUTTON_Z_ROTATE_MINUS", 24000, "BUTTON_Z_MOVE_PLUS"}};
    open();
    link->setTimeouts(Controller::kWriteTimeoutMs, kReplyMs);
    link->setSettleLimit(kBoundMs);
    mcu.setTravelRate(100.0);  // the whole travel in under 3 s at the speed shown
    const int step = verifier::global_ini()->nZ_step;
    for (const auto& travel : travels) {
        for (const auto& fault : faults) {
            SCOPED_TRACE(QStringLiteral("%1, %2").arg(travel.button, fault.name).toStdString());
            ASSERT_NO_FATAL_FAILURE(standAt(travel.start));
            const std::size_t shown = boxes.shown.size();

            this->travel(travel.button, travel.start, fault.fault);

            EXPECT_EQ(boxesFrom(shown), fault.box);
            if (*fault.box) {
                EXPECT_EQ(positionShown(), "-1") << "read from a stage that may still run";
            }
            ASSERT_TRUE(waitUntilAtRest());
            const int real = mcu.state().position;
            EXPECT_TRUE(positionShown() == "-1" || positionShown() == QString::number(real))
                << positionShown().toStdString() << " shown, the stage at " << real;
            const std::size_t atRest = boxes.shown.size();
            EXPECT_EQ(referenceSet(), real);
            EXPECT_EQ(positionShown(), QString::number(real));
            widget<QPushButton>(travel.stepBack)->click();
            const int stepped = travel.stepBack == std::string("BUTTON_Z_MOVE_PLUS") ? real + step : real - step;
            EXPECT_EQ(mcu.state().position, stepped);
            EXPECT_EQ(positionShown(), QString::number(stepped));
            EXPECT_EQ(boxesFrom(atRest), "");
        }
    }
}

// Two faults in a row: a move's answer lost or garbled, and then every read
// after it lost too, so the stage cannot be read back. The move says so and
// the field shows -1; once the reads are answered again, Ref. set takes
// where the stage stands and the next step counts from there.
TEST_F(VerifierStageFaultTest, AMoveWhoseAnswerAndReadBackFailSaysSoAndTheNextReadsAtRest)
{
    const auto click = [this](const char* button) { widget<QPushButton>(button)->click(); };
    const auto setText = [this](const char* field, int value) {
        widget<QLineEdit>(field)->setText(QString::number(value));
    };
    // A blocking move and one answered without waiting.
    const struct
    {
        const char* name;
        std::function<void()> run;
        const char* box;
        std::vector<AnswerFault> answers;  // of kFaults
    } users[] = {
        {"step up", [&] { click("BUTTON_Z_MOVE_PLUS"); }, "The stage move failed: \u25B2 not done !!!",
         {kFaults[0], kFaults[1]}},
        {"ABS", [&] { setText("EDIT_Z_ABS", 40000); click("BUTTON_Z_ABS"); },
         "The stage's answer was lost or garbled: ABS not done !!!", {kFaults[1]}},
    };
    open();
    link->setTimeouts(Controller::kWriteTimeoutMs, kReplyMs);
    link->setSettleLimit(kBoundMs);
    const int step = verifier::global_ini()->nZ_step;
    for (const auto& user : users) {
        for (const AnswerFault& answer : user.answers) {
            SCOPED_TRACE(QStringLiteral("%1, its answer %2").arg(user.name, answer.name).toStdString());
            ASSERT_NO_FATAL_FAILURE(standAt(kStart));
            const std::size_t shown = boxes.shown.size();
            mcu.faultMoveAnswer(answer.fault);
            mcu.setVerbFault("GET_POS", Fault::Silence);

            user.run();
            ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.shown.size() > shown && window->isEnabled(); }, 60000));
            mcu.setVerbFault("GET_POS", Fault::None);

            EXPECT_EQ(boxesFrom(shown), user.box);
            EXPECT_EQ(positionShown(), "-1");
            ASSERT_TRUE(waitUntilAtRest());
            EXPECT_EQ(positionShown(), "-1");
            const int real = mcu.state().position;
            const std::size_t atRest = boxes.shown.size();
            EXPECT_EQ(referenceSet(), real);
            click("BUTTON_Z_MOVE_PLUS");
            EXPECT_EQ(mcu.state().position, real + step);
            EXPECT_EQ(positionShown(), QString::number(real + step));
            EXPECT_EQ(boxesFrom(atRest), "");
        }
    }
}

// ABS 0 answered, then ABS 64000 with a stray copy of ABS 0's answer coming
// while it runs: the link takes the stray for no answer of the move, reads
// the stage once still and drops the real answer as it comes. The field never
// shows a place on the stage's way, the ABS is done where the stage came to
// rest, and Ref. set takes that place.
TEST_F(VerifierStageFaultTest, AStrayAnswerDuringTheNextMoveLeavesNoPlaceOnItsWay)
{
    open();
    link->setTimeouts(Controller::kWriteTimeoutMs, kReplyMs);
    link->setSettleLimit(10000);
    ASSERT_NO_FATAL_FAILURE(standAt(kStart));
    mcu.setStepTime(30us);  // 64000 steps in about two seconds
    auto* field = widget<QLineEdit>("EDIT_Z_ABS");
    field->setText("0");
    widget<QPushButton>("BUTTON_Z_ABS")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isEnabled(); }, kWaitMs));
    ASSERT_EQ(positionShown(), "0");
    QStringList shownMeanwhile;
    QObject::connect(widget<QLineEdit>("EDIT_Z_POSITION"), &QLineEdit::textChanged,
                     [&](const QString& text) { shownMeanwhile << text; });
    const std::size_t shown = boxes.shown.size();

    field->setText("64000");
    widget<QPushButton>("BUTTON_Z_ABS")->click();
    mcu.sendRaw("$OK,STM1,ABS,0,\r\n");

    ASSERT_TRUE(waitUntilAtRest());
    EXPECT_EQ(mcu.state().position, 64000);
    EXPECT_EQ(positionShown(), "64000");
    EXPECT_EQ(link->currentPosition(), 64000);
    EXPECT_EQ(boxesFrom(shown), "");
    for (const QString& text : shownMeanwhile)
        EXPECT_TRUE(text == "-1" || text == "64000") << text.toStdString() << " shown on the way";
    EXPECT_EQ(referenceSet(), 64000);
}

// A stray answer the link took in before ABS was pressed is handled as
// the press lets the window paint, before the ABS is sent: the read-back it
// brings, told to the window from the event loop, comes with the ABS under
// way and ends no ABS, which is done with no box.
TEST_F(VerifierStageFaultTest, AStrayAnswerHandledAsABSIsPressedEndsNotTheABS)
{
    open();
    link->setTimeouts(Controller::kWriteTimeoutMs, kReplyMs);
    ASSERT_NO_FATAL_FAILURE(standAt(kStart));
    // Sent ahead of a read's answer, the stray waits in the link, not yet handled.
    mcu.sendRaw("$OK,STM1,MVP,256,\r\n");
    ASSERT_NO_FATAL_FAILURE(standAt(kStart));
    const std::size_t shown = boxes.shown.size();

    widget<QLineEdit>("EDIT_Z_ABS")->setText("40000");
    widget<QPushButton>("BUTTON_Z_ABS")->click();

    ASSERT_TRUE(waitUntilAtRest());
    EXPECT_EQ(boxesFrom(shown), "");
    EXPECT_EQ(mcu.state().position, 40000);
    EXPECT_EQ(positionShown().toStdString(), "40000");
    EXPECT_EQ(link->currentPosition(), 40000);
}

// The autofocus's last move (down to the sharpest sample) with a stray
// answer of its verb and another length coming while it runs: the link
// takes it for no answer of the move and reads the stage once still. The
// field never shows a place on the stage's way, and the run, its stage read
// back where it was to end, is done; Ref. set takes that place.
TEST_F(VerifierStageFaultTest, AStrayAnswerDuringTheAutofocusLastMoveLeavesNoPlaceOnItsWay)
{
    ASSERT_NO_FATAL_FAILURE(openOnSlide(kFocus));
    link->setTimeouts(Controller::kWriteTimeoutMs, kReplyMs);
    link->setSettleLimit(10000);
    QStringList shownMeanwhile;
    QTimer stray;  // sends the stray once the last move is under way
    stray.setInterval(5);
    QObject::connect(&stray, &QTimer::timeout, [&] {
        if (link->movesUnderWay() == 0)
            return;
        stray.stop();
        mcu.sendRaw("$OK,STM1,MVN,1280,\r\n");
    });
    // The sweep's last sample taken, the next move is the run's last: slowed so that it runs a while.
    QObject::connect(widget<QProgressBar>("PROGRESS_AUTOFOCUS"), &QProgressBar::valueChanged, window.get(),
                     [&](int value) {
                         if (value != 100)
                             return;
                         mcu.setStepTime(300us);
                         QObject::connect(widget<QLineEdit>("EDIT_Z_POSITION"), &QLineEdit::textChanged,
                                          window.get(), [&](const QString& text) { shownMeanwhile << text; });
                         stray.start();
                     });
    const std::size_t shown = boxes.shown.size();

    widget<QLineEdit>("EDIT_Z_REFERENCE")->setText(QString::number(kSlideReference));
    widget<QPushButton>("BUTTON_AUTOFOCUS")->click();

    ASSERT_TRUE(waitUntilAtRest());
    EXPECT_FALSE(stray.isActive()) << "no stray sent";
    EXPECT_EQ(boxesFrom(shown), "Finish AutoFocus !");
    EXPECT_EQ(samplePositions(), sweep(kSlideReference));
    EXPECT_EQ(mcu.state().position, kFocus);
    EXPECT_EQ(positionShown(), QString::number(kFocus));
    for (const QString& text : shownMeanwhile)
        EXPECT_TRUE(text == "-1" || text == QString::number(kFocus)) << text.toStdString() << " shown on the way";
    EXPECT_EQ(referenceSet(), kFocus);
}

// A box that a move's end opens holds back no answer: a line that comes
// while it is up (a stray copy of the move's answer) is taken at once.
TEST_F(VerifierStageFaultTest, AnAnswerThatComesWhileABoxIsUpIsTaken)
{
    open();
    link->setTimeouts(Controller::kWriteTimeoutMs, kReplyMs);
    ASSERT_NO_FATAL_FAILURE(standAt(kStart));
    const LogCapture log;
    bool sent = false;
    boxes.answerWhen(
        [&] {
            if (!std::exchange(sent, true))
                mcu.sendRaw("$OK,STM1,ABS,64000,\r\n");
            return log.contains(QStringLiteral("late answer dropped: $OK,STM1,ABS,64000,"));
        },
        kWaitMs);
    const std::size_t shown = boxes.shown.size();

    // Beyond the travel: answered short of the target, which is no ABS done.
    widget<QLineEdit>("EDIT_Z_ABS")->setText("70000");
    widget<QPushButton>("BUTTON_Z_ABS")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.shown.size() > shown; }, kWaitMs));

    EXPECT_EQ(boxes.notReady, 0) << "the stray answer was not taken while the box was up";
    EXPECT_EQ(boxesFrom(shown), "The stage stopped at 64000: ABS not done !!!");
    ASSERT_TRUE(waitUntilAtRest());
    EXPECT_EQ(positionShown(), "64000");
    EXPECT_EQ(link->currentPosition(), 64000);
}

// A box about a move's end opens from the event loop, as the autofocus's do:
// opened inside the link's handling of the move's answer, its event loop ran
// the link's next lines inside that handling, before the answer's other
// receivers had run.
TEST_F(VerifierStageFaultTest, ABoxAboutAMovesEndOpensOnceTheLinkHandledItsAnswer)
{
    open();
    link->setTimeouts(Controller::kWriteTimeoutMs, kReplyMs);
    ASSERT_NO_FATAL_FAILURE(standAt(kStart));
    bool answerHandled = false;
    QObject::connect(link.get(), &Controller::sig_z_stage_abs, window.get(), [&] { answerHandled = true; });
    std::optional<bool> handledAtTheBox;
    boxes.answerWhen(
        [&] {
            if (!handledAtTheBox)
                handledAtTheBox = answerHandled;
            return true;
        },
        kWaitMs);
    const std::size_t shown = boxes.shown.size();

    // Beyond the travel: answered short of the target, which is no ABS done.
    widget<QLineEdit>("EDIT_Z_ABS")->setText("70000");
    widget<QPushButton>("BUTTON_Z_ABS")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.shown.size() > shown; }, kWaitMs));

    EXPECT_EQ(boxesFrom(shown), "The stage stopped at 64000: ABS not done !!!");
    ASSERT_TRUE(handledAtTheBox.has_value());
    EXPECT_TRUE(*handledAtTheBox) << "the box opened inside the link's handling of the answer";
}

// What the boxes say matches what happened: a move whose answer was lost but
// whose read-back finds the stage at its target is done, with no box; a
// move that could not be read back says so; the user's own Connect, Origin
// or Stop during an autofocus sweep ends the run naming that press, never a
// lost answer. Once still, the field and Ref. set are where the stage stands.
TEST_F(VerifierStageFaultTest, BoxesSayWhatHappened)
{
    const auto click = [this](const char* button) { widget<QPushButton>(button)->click(); };
    const auto setText = [this](const char* field, int value) {
        widget<QLineEdit>(field)->setText(QString::number(value));
    };
    // Presses `button` from the event loop once the sweep has taken a third of its samples.
    const auto duringTheSweep = [this, setText](const char* button) {
        return [this, setText, button] {
            setText("EDIT_Z_REFERENCE", kSlideReference);
            QMetaObject::Connection* pressed = new QMetaObject::Connection;
            *pressed = QObject::connect(widget<QProgressBar>("PROGRESS_AUTOFOCUS"), &QProgressBar::valueChanged,
                                        window.get(), [this, button, pressed](int value) {
                                            if (value < 33)
                                                return;
                                            QObject::disconnect(*pressed);
                                            delete pressed;
                                            QTimer::singleShot(0, window.get(), [this, button] {
                                                widget<QPushButton>(button)->click();
                                            });
                                        });
            widget<QPushButton>("BUTTON_AUTOFOCUS")->click();
        };
    };
    const auto lostAnswer = [this] { mcu.faultMoveAnswer(Fault::Silence); };
    const struct
    {
        const char* name;
        int start;
        std::function<void()> fault;
        std::function<void()> run;
        const char* box;
        std::function<bool()> where;  // where the stage is to stand
    } cases[] = {
        {"ABS, its answer lost, read back at its target", kStart, lostAnswer,
         [&] { setText("EDIT_Z_ABS", 40000); click("BUTTON_Z_ABS"); }, "",
         [this] { return mcu.state().position == 40000; }},
        {"\u25B2, its answer lost, read back a step further", kStart, lostAnswer, [&] { click("BUTTON_Z_MOVE_PLUS"); },
         "", [this] { return mcu.state().position == kStart + 256; }},
        {"ABS beyond the travel", kStart, [] {}, [&] { setText("EDIT_Z_ABS", 70000); click("BUTTON_Z_ABS"); },
         "The stage stopped at 64000: ABS not done !!!", [this] { return mcu.state().position == 64000; }},
        // The connection's start-up homes the stage and moves it to the reference.
        {"Connect during an autofocus sweep", kSlideReference, [] {}, duringTheSweep("BUTTON_CONNECT"),
         "Connect pressed: autofocus stopped !!!",
         [this] { return mcu.state().position == verifier::global_ini()->nZ_reference; }},
        {"Origin during an autofocus sweep", kSlideReference, [] {}, duringTheSweep("BUTTON_Z_ORIGIN"),
         "Origin pressed: autofocus stopped !!!", [this] { return mcu.state().position == 0; }},
        {"Stop during an autofocus sweep", kSlideReference, [] {}, duringTheSweep("BUTTON_Z_STOP"),
         "Stop pressed: autofocus stopped !!!", [] { return true; }},
    };
    // Zig mode, so that Connect may be pressed again.
    static const cv::Mat slide = previewSlide(400);
    writeReferenceCalibration();
    ASSERT_TRUE(showSlide(slide, kFocus));
    open("[KOVA-III]\nZig%20mode=On\n[Calibration]\nZ%20reference=30000\n");
    widget<QPushButton>("BUTTON_CONNECT")->click();
    ASSERT_EQ(mcu.state().position, kSlideReference);
    link->setTimeouts(Controller::kWriteTimeoutMs, kReplyMs);
    link->setSettleLimit(kBoundMs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(standAt(c.start));
        const std::size_t shown = boxes.shown.size();
        c.fault();

        c.run();

        ASSERT_TRUE(waitUntilAtRest());
        EXPECT_EQ(boxesFrom(shown), c.box);
        EXPECT_TRUE(c.where()) << "the stage at " << mcu.state().position;
        const int real = mcu.state().position;
        EXPECT_TRUE(positionShown() == "-1" || positionShown() == QString::number(real))
            << positionShown().toStdString() << " shown, the stage at " << real;
        EXPECT_EQ(referenceSet(), real);
    }
}
