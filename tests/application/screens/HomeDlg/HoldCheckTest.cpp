// The check that nothing waiting for the user's touch opens while a hold of
// long work is under way: which openings it sees (every modal window, the
// ending splashes, the outcome states of a work's own progress display),
// which it lets pass, and when that is a breach.
#include "Common/DimOverlay.h"
#include "Count/SavingDlg.h"
#include "HoldCheckFailure.h"
#include "HomeDlg/PowerControl.h"
#include "InitDlg/InitDlg.h"
#include "Message/MessageDlg.h"
#include "Message/MessageExDlg.h"
#include "PowerRoadsHome.h"
#include "Review/FileOperationDialog.h"
#include "Settings/UpdateSoftwareDlg.h"
#include "platform/HoldCheck.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The handler installed in `SetUp` captures nothing, so the breaches are collected here.
std::vector<std::string> g_breaches;  // "what/work", as the check reported them

class HoldCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Cleared per test so one test's breaches never reach another's checks.
        g_breaches.clear();
        // Records each breach as a "what/work" string instead of the default failure, so the tests
        // can compare the exact reports.
        platform::holdcheck::setBreachHandler(
            [](const char* what, const char* work) { g_breaches.push_back(std::string(what) + "/" + work); });
    }
    // Back to the failure every test has.
    void TearDown() override { kova::test::failTestsOnBoxUnderHold(); }
};

// Something opened one way, and what the check says of it under a hold.
struct BoxCase
{
    const char* name;
    std::function<void()> open;
    // A null `breach` means the opening must not be reported at all.
    const char* breach;  // "what/work", or null: no breach
};

// `show` is enough for the check to see the opening without running an event loop. `close` ends it
// before the next case.
void showAndClose(QDialog& box)
{
    box.show();
    box.close();
}

const std::vector<BoxCase>& boxCases()
{
    static const std::vector<BoxCase> cases = {
        {"a message with OK, shown",
         [] {
             MessageDlg box;
             box.setMsgType(15);
             showAndClose(box);
         },
         "box MessageDlg/save"},
        {"a message with OK, run",
         [] {
             MessageDlg box;
             box.setMsgType(15);
             // The zero-delay timer fires inside `exec`'s own loop, so `exec` returns and the case
             // ends on its own.
             QTimer::singleShot(0, &box, &QDialog::accept);
             box.exec();
         },
         "box MessageDlg/save"},
        {"a message run over a screen",
         [] {
             QWidget screen;
             DimOverlay overlay(&screen);
             // The overlay creates its box internally, so the box is found as the active modal
             // widget once the loop runs.
             QTimer::singleShot(0, [] {
                 if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                     box->accept();
             });
             overlay.message(5);
         },
         "box MessageDlg/save"},
        {"any dialog run modally",
         [] {
             // A plain `QDialog` is reported as well, so the check does not depend on the
             // application's own dialog classes.
             QDialog dialog;
             QTimer::singleShot(0, &dialog, &QDialog::accept);
             dialog.exec();
         },
         "box QDialog/save"},
        {"a message without a button (progress)",
         [] {
             MessageDlg box;
             box.setMsgType(14);
             showAndClose(box);
         },
         nullptr},
        {"the power-off question",
         [] {
             PowerRoadsHome roads;
             roads.power().slot_device_poweroff();
             roads.answer(false);
         },
         nullptr},
        {"a saving error box",
         [] {
             MessageExDlg box;
             box.setMsgType(5);
             showAndClose(box);
         },
         "box MessageExDlg/save"},
        {"the saving box while saving",
         [] {
             SavingDlg box;
             // After `start`, the saving mode is the progress state and is let pass. The outcome
             // mode in the next case is a breach.
             box.start();
             box.setMode(SavingDlg::ModeSaving);
             showAndClose(box);
         },
         nullptr},
        {"the saving box telling the outcome",
         [] {
             SavingDlg box;
             box.setMode(SavingDlg::ModeCompleted);
             showAndClose(box);
         },
         "box SavingDlg/save"},
        {"the copy's progress box, run",
         [] {
             FileOperationDialog box;
             QTimer::singleShot(0, &box, &QDialog::accept);
             box.exec();
         },
         nullptr},
        {"the copy's progress box telling its paste error",
         [] {
             FileOperationDialog box;
             box.show();
             // The paste error is reported as its own opening, separate from the progress box,
             // which passed in the case before.
             box.slotPasteError(PasteErrorCopy);
             box.close();
         },
         "paste error of FileOperationDialog/save"},
        {"the update dialog, run",
         [] {
             UpdateSoftwareDlg dialog;
             QTimer::singleShot(0, &dialog, &QDialog::reject);
             dialog.exec();
         },
         nullptr},
        {"the update dialog telling the failure of its run",
         [] {
             UpdateSoftwareDlg dialog;
             dialog.show();
             // `false` reports a failed update run, an outcome the user must see.
             dialog.slotUpdated(false, InvalidPackage);
             dialog.close();
         },
         "outcome of UpdateSoftwareDlg/save"},
        {"the shutting-down picture",
         [] {
             InitDlg picture(WaitState);
             showAndClose(picture);
         },
         nullptr},
        {"the restart splash",
         [] {
             PowerRoadsHome roads;  // its splash recorded, not run
             // The restart itself records the splash opening that the case expects as its breach.
             PowerControl::restart();
         },
         "restart splash/save"},
    };
    return cases;
}

TEST_F(HoldCheckTest, ABoxAboutAnOutcomeUnderAHoldIsABreach)
{
    // `SCOPED_TRACE` names the case in any failure.
    for (const BoxCase& box : boxCases()) {
        SCOPED_TRACE(box.name);
        // Cleared per case so each case is compared only with its own reports.
        g_breaches.clear();
        {
            // The hold ends with this block, before the check. Every expected breach ends in
            // "/save" because the work held is `Save`.
            const PowerHold hold(PowerControl::Work::Save);
            box.open();
        }
        EXPECT_EQ(g_breaches, box.breach ? std::vector<std::string>{box.breach} : std::vector<std::string>{});
    }
}

TEST_F(HoldCheckTest, NoBreachWithoutAHold)
{
    for (const BoxCase& box : boxCases()) {
        SCOPED_TRACE(box.name);
        PowerHold ended(PowerControl::Work::Count);
        // The second `release` must not end anything more, so no hold is under way when the box
        // opens.
        ended.release();
        ended.release();  // again: still one end
        box.open();
    }
    // One check after all cases, so a breach from any case shows up here.
    EXPECT_EQ(g_breaches, std::vector<std::string>{});
}

// Holds counted by kind, the first taken named; each end takes one away.
TEST_F(HoldCheckTest, TheOldestHoldUnderWayIsNamed)
{
    // Taken in the order count, save, save: two holds of the same kind are counted, not merged.
    auto count = std::make_unique<PowerHold>(PowerControl::Work::Count);
    auto save = std::make_unique<PowerHold>(PowerControl::Work::Save);
    auto secondSave = std::make_unique<PowerHold>(PowerControl::Work::Save);
    EXPECT_STREQ(platform::holdcheck::heldWork(), "count");
    count.reset();
    save.reset();
    // With count and one save released, the second save still keeps "save" named.
    EXPECT_STREQ(platform::holdcheck::heldWork(), "save");
    secondSave.reset();
    // A null name once every hold has ended.
    EXPECT_EQ(platform::holdcheck::heldWork(), nullptr);
}

}  // namespace
