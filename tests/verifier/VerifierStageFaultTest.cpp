// Every stage user of the verifier against every fault a move's answer can
// take, on the simulated microcontroller.
#include "VerifierWindowFixture.h"

#include "QtPrinters.h"
#include "Settings/VerifierSettings.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <array>
#include <chrono>
#include <functional>
#include <string>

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

class VerifierStageFaultTest : public VerifierWindowTest
{
protected:
    QString positionShown() const { return widget<QLineEdit>("EDIT_Z_POSITION")->text(); }

    // Puts the stage at `position`, which Position reads into the link and the field.
    void standAt(int position)
    {
        mcu.setPosition(position);
        widget<QPushButton>("BUTTON_Z_POSITION")->click();
        ASSERT_EQ(positionShown(), QString::number(position));
    }

    // Until the stage is at rest and the link quiet: the simulator sends
    // nothing more and the host took it all, the window waits for no answer
    // and runs nothing, and so again once the events posted meanwhile (a
    // give-up reaches the window from the event loop) are handled.
    bool waitUntilAtRest()
    {
        const auto atRest = [this] {
            return mcu.isQuiet() && mcu.unreadByHost() == 0 && link->movesUnderWay() == 0 && window->isEnabled()
                && !window->autofocusRunning() && !QApplication::activeModalWidget();
        };
        return QTest::qWaitFor(
            [&] {
                if (!atRest())
                    return false;
                QCoreApplication::processEvents();
                return atRest();
            },
            60000);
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
         ": \u25B2 not done !!!",               {kMoveFailed, kMoveFailed, kDone,        kDone,         kEither, kDone,   kDone}},
        {"step down", kStart, 1, [&] { click("BUTTON_Z_MOVE_MINUS"); }, stageAt(kStart - 256), nullptr,
         ": \u25BC not done !!!",               {kMoveFailed, kMoveFailed, kDone,        kDone,         kEither, kDone,   kDone}},
        {"ABS", kStart, 1, [&] { setText("EDIT_Z_ABS", 40000); click("BUTTON_Z_ABS"); }, stageAt(40000), nullptr,
         ": ABS not done !!!",                  {kGivenUp,    kGivenUp,    kDone,        kDone,         kEither, kDone,   kDone}},
        {"Ref. move", kStart, 1, [&] { setText("EDIT_Z_REFERENCE", 36000); click("BUTTON_Z_MOVE_REFERENCE"); },
         stageAt(36000), nullptr,
         ": Ref. move not done !!!",            {kMoveFailed, kMoveFailed, kDone,        kDone,         kEither, kDone,   kDone}},
        {"Origin", kStart, 1, [&] { click("BUTTON_Z_ORIGIN"); }, stageAt(0), nullptr,
         ": Origin not done !!!",               {kMoveFailed, kMoveFailed, kDone,        kDone,         kEither, kDone,   kDone}},
        {"autofocus, its move to the sweep's start", kSlideReference, 1,
         [&] { setText("EDIT_Z_REFERENCE", kSlideReference); click("BUTTON_AUTOFOCUS"); },
         [&] { return mcu.state().position == kFocus && samplePositions() == sweep(kSlideReference); },
         "Finish AutoFocus !",
         ": autofocus stopped !!!",             {kMoveFailed, kMoveFailed, kMoveFailed,  kMoveFailed,   kEither, kEither, kEither}},
        {"autofocus, a step of its sweep", kSlideReference, 3,
         [&] { setText("EDIT_Z_REFERENCE", kSlideReference); click("BUTTON_AUTOFOCUS"); },
         [&] { return mcu.state().position == kFocus && samplePositions() == sweep(kSlideReference); },
         "Finish AutoFocus !",
         ": autofocus stopped !!!",             {kMoveFailed, kMoveFailed, kMoveFailed,  kMoveFailed,   kEither, kEither, kEither}},
        {"autofocus, a move answered without waiting", kSlideReference, 2,
         [&] { setText("EDIT_Z_REFERENCE", kSlideReference); click("BUTTON_AUTOFOCUS"); },
         [&] { return mcu.state().position == kFocus && samplePositions() == sweep(kSlideReference); },
         "Finish AutoFocus !",
         ": autofocus stopped !!!",             {kGivenUp,    kGivenUp,    kMoveFailed,  kMoveFailed,   kEither, kEither, kEither}},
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

            // The next step counts from where the stage stands.
            const std::size_t beforeStep = boxes.shown.size();
            click("BUTTON_Z_MOVE_PLUS");
            EXPECT_EQ(mcu.state().position, real + step);
            EXPECT_EQ(positionShown().toStdString(), std::to_string(real + step));
            EXPECT_EQ(boxesFrom(beforeStep), "");
        }
    }
}
