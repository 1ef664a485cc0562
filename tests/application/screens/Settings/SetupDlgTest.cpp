/*
 * Tests the settings screen on the tests' virtual instrument, with a camera double that reports
 * itself running and counts its closes. The fixture sets theApp's globals and hands it the camera
 * before the dialog is made and shown, so each test starts from a known mode, slide, base name and
 * LED level. Tests press its menu buttons, radios and fields, or call its slots directly, then
 * read back page visibility, checked buttons, camera closes, LED frames sent to the
 * microcontroller, the dim overlay and the busy indicator. theApp is shared global state, so
 * TearDown undoes what the dialog changed.
 */
#include "Settings/SetupDlg.h"

#include "AppNetwork.h"
#include "Keyboard/KeyboardDlg.h"
#include "KovaCore/KovaCoreApp.h"
#include "WhenModal.h"
#include "Settings/Setup_DateTimeDlg.h"
#include "SettingsTestSupport.h"
#include "TestInstrument.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// kMenu and kPages are parallel: button() and page() index both by the same state number, so entry
// i of each must name the button and page of state i, and both need the same five entries.
const char* const kMenu[] = {"BUTTON_CELL_COUNTING", "BUTTON_SAVE_REVIEW", "BUTTON_NETWORKS", "BUTTON_DATE_POWER",
                             "BUTTON_UPDATE_CALIBRATION"};
const char* const kPages[] = {"CellCounting", "SaveReview", "Networks", "DatePower", "UpdateCalibration"};

// The settings screen on the tests' virtual instrument, with a running camera double.
class SetupDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Called before the SetupDlg is built below; its result is not kept.
        appNetworkManager();
        ASSERT_TRUE(instrument.error().isEmpty()) << instrument.error().toStdString();
        // 321 is the brightness ledFrames() looks for, so only this exact LED frame is counted.
        global_ini()->LED = 321;
        theApp.m_CountingMode = BF_TOTAL_CELL_COUNTING;
        theApp.m_nSlideType = SLIDE_TYPE_2CH;
        theApp.m_bAutoExposureOn = true;
        theApp.m_SaveReview.m_strBaseName = QStringLiteral("KOVA3");
        theApp.m_SaveReview.m_strSuffixType = QStringLiteral("Sequence");
        // The camera is set before the dialog exists; the first test expects exactly one close
        // from opening the screen.
        theApp.m_pCamera = camera;
        setup = std::make_unique<SetupDlg>();
        setup->show();
    }
    void TearDown() override
    {
        // The dialog goes first, while the camera it was given still exists; only then is the
        // pointer cleared and the camera deleted.
        setup.reset();
        theApp.m_pCamera = nullptr;
        delete camera;
        // Opening the screen makes it the current dialog, so this puts home back for the next
        // test.
        theApp.m_nCurrentDialog = KOVACORE_HOME_DIALOG;
    }

    QPushButton* button(const char* name) const { return setup->findChild<QPushButton*>(QString::fromLatin1(name)); }
    QWidget* page(int state) const { return setup->findChild<QWidget*>(QString::fromLatin1(kPages[state])); }
    QLabel* overlay() const { return setup->findChild<QLabel*>(QStringLiteral("DIM_OVERLAY")); }
    // Counts every matching frame since the instrument started, so callers compare a count before
    // and after.
    int ledFrames() const
    {
        const std::vector<std::string> frames = instrument.mcu.frames();
        return int(std::count(frames.begin(), frames.end(), "$,LED4,BRT,321,\r\n"));
    }

    TestInstrument instrument;
    // Owned by the fixture and deleted in TearDown; theApp only borrows it.
    RunningCamera* camera = new RunningCamera;
    std::unique_ptr<SetupDlg> setup;
};

TEST_F(SetupDlgTest, OpensOnTheCountingOptionsAsTheCurrentScreenWithTheCameraClosed)
{
    EXPECT_EQ(theApp.m_nCurrentDialog, KOVACORE_SETUP_DIALOG);
    EXPECT_EQ(setup->mainUIState(), SetupDlg::COUNTING_OPTIONS);
    EXPECT_EQ(camera->closes, 1);
    EXPECT_FALSE(overlay()->isVisible());
    EXPECT_FALSE(setup->findChild<QWidget*>(QStringLiteral("Progress"))->isVisible());
}

// Each menu button, pressed twice with the camera running: its page alone
// shows and its button alone is checked, and the page's own step runs on
// every press (page 0 closes the camera, page 4 sends the LED brightness).
TEST_F(SetupDlgTest, PageSwitchTable)
{
    // Per row: the state pressed, and how many camera closes and LED frames the two presses add.
    struct Row
    {
        int state;
        int cameraCloses;
        int ledFrames;
    };
    // run() is called once per row, so after the first close the double reports itself stopped;
    // row 0 therefore expects one close over two presses. Row 4 expects two LED frames, one per
    // press.
    const Row rows[] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 2}, {0, 1, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        camera->run();
        const int closesBefore = camera->closes;
        const int ledBefore = ledFrames();
        // A second press on the page already shown must keep it alone shown and checked.
        for (int press = 0; press < 2; ++press)
            button(kMenu[row.state])->click();
        for (int other = 0; other < 5; ++other) {
            EXPECT_EQ(page(other)->isVisible(), other == row.state) << kPages[other];
            EXPECT_EQ(button(kMenu[other])->isChecked(), other == row.state) << kMenu[other];
        }
        EXPECT_EQ(camera->closes - closesBefore, row.cameraCloses);
        EXPECT_EQ(ledFrames() - ledBefore, row.ledFrames);
    }
}

TEST_F(SetupDlgTest, PagesReadTheirControlsAgainOnEveryPress)
{
    // Changed after the dialog was made, so only a fresh read on the press can show them.
    theApp.m_CountingMode = BF_CELL_COUNTING_VIABILITY;
    theApp.m_nSlideType = SLIDE_TYPE_REUSABLE;
    button("BUTTON_CELL_COUNTING")->click();
    EXPECT_TRUE(setup->findChild<QRadioButton*>(QStringLiteral("RADIO_MODE_BF_V"))->isChecked());
    EXPECT_TRUE(setup->findChild<QRadioButton*>(QStringLiteral("RADIO_SLIDE_REUSABLE"))->isChecked());

    button("BUTTON_SAVE_REVIEW")->click();
    // Changed between two presses of the same page: the second press must pick it up.
    theApp.m_SaveReview.m_strBaseName = QStringLiteral("LATER");
    button("BUTTON_SAVE_REVIEW")->click();
    EXPECT_EQ(setup->findChild<QLineEdit*>(QStringLiteral("EDIT_BASE_NAME"))->text(), "LATER");
}

TEST_F(SetupDlgTest, HomeClearsAutoExposureOnlyWhenTheCountingModeChanged)
{
    struct Row
    {
        const char* name;
        QStringList clicks;
        bool autoExposureAfter;
    };
    // Only a counting mode that differs from the one at opening clears auto exposure: going back
    // to total keeps it, visiting another page does not undo the change, and slide or save options
    // never count.
    const Row rows[] = {
        {"nothing", {}, true},
        {"viability", {"RADIO_MODE_BF_V"}, false},
        {"viability, then total again", {"RADIO_MODE_BF_V", "RADIO_MODE_BF_T"}, true},
        {"viability, other page, back", {"RADIO_MODE_BF_V", "BUTTON_DATE_POWER", "BUTTON_CELL_COUNTING"}, false},
        {"slide", {"RADIO_SLIDE_VALIDATION"}, true},
        {"save option", {"BUTTON_SAVE_REVIEW", "BUTTON_AUTOSAVE_ENABLE"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row restores the globals and replaces the fixture's dialog, so the previous one is
        // destroyed and the row starts from total counting with auto exposure on.
        theApp.m_CountingMode = BF_TOTAL_CELL_COUNTING;
        theApp.m_bAutoExposureOn = true;
        setup = std::make_unique<SetupDlg>();
        setup->show();
        for (const QString& name : row.clicks)
            QTest::mouseClick(setup->findChild<QAbstractButton*>(name), Qt::LeftButton);
        button("BUTTON_HOME")->click();
        EXPECT_EQ(theApp.m_bAutoExposureOn, row.autoExposureAfter);
        EXPECT_EQ(theApp.m_nCurrentDialog, KOVACORE_HOME_DIALOG);
        EXPECT_FALSE(setup->isVisible());
    }
}

TEST_F(SetupDlgTest, HeaderShowsTheProtocolAndBadgeOfTheChosenMode)
{
    // Viability is chosen below, so the protocol label must show the viability name, not the total
    // one.
    theApp.m_strTotalProtocolName = QStringLiteral("PBMC");
    theApp.m_strViabilityProtocolName = QStringLiteral("IQOQ");
    theApp.m_strDateTime = QStringLiteral("09 Feb 2024 08:05");
    setup->findChild<QRadioButton*>(QStringLiteral("RADIO_MODE_BF_V"))->click();
    setup->grab();  // paints
    EXPECT_EQ(setup->findChild<QLabel*>(QStringLiteral("LABEL_COMMON_PROTOCOL"))->text(), "IQOQ");
    EXPECT_EQ(setup->findChild<QLabel*>(QStringLiteral("LABEL_COMMON_DATETIME"))->text(), "09 Feb 2024 08:05");
    EXPECT_TRUE(setup->findChild<QLabel*>(QStringLiteral("LABEL_MODE"))->styleSheet().contains("BF_V_mode"));
}

// A paint that restyles the header's badge asks for the next paint: the
// screen painted for ever, a core busy and every timer of the program
// starved (the power-off's splash, a calibration's steps). Counted in turns
// of the event loop, not in time: a resting screen paints in none of them.
TEST_F(SetupDlgTest, AShownScreenComesToRest)
{
    struct PaintCounter : QObject
    {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            // Counts paints only; returning false lets each paint go through.
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    setup->installEventFilter(&counter);
    setup->update();
    // Waits up to 10 s for the first paint, so the count below starts after the screen has painted
    // once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 10000)) << "never painted";
    const auto turns = [] {
        for (int turn = 0; turn < 100; ++turn)
            QCoreApplication::processEvents();
    };
    turns();  // what the show still had to paint
    // Zeroed after the first 100 turns, so any paint counted next came without a change.
    counter.paints = 0;
    turns();
    EXPECT_EQ(counter.paints, 0) << "painted again in 100 turns with nothing changed";
}

// The power-off question dims the dialog on top: the date dialog, else the
// base-name keyboard, else the settings screen itself.
TEST_F(SetupDlgTest, PowerOffQuestionDimsTheDialogOnTop)
{
    button("BUTTON_DATE_POWER")->click();
    bool dateDialogDimmed = false;
    WhenModal<Setup_DateTimeDlg> dateDialog([&](Setup_DateTimeDlg* date) {
        // Called while the date dialog is modal: that dialog's own overlay must show and the
        // screen's must stay hidden.
        setup->slot_set_backLabel(true);
        dateDialogDimmed = date->findChild<QLabel*>(QStringLiteral("DIM_OVERLAY"))->isVisible() && !overlay()->isVisible();
        setup->slot_set_backLabel(false);
        EXPECT_FALSE(date->findChild<QLabel*>(QStringLiteral("DIM_OVERLAY"))->isVisible());
        date->findChild<QPushButton*>(QStringLiteral("BUTTON_BACK"))->click();
    });
    // Blocks in the modal date dialog until the callback above presses its Back button.
    setup->findChild<QPushButton*>(QStringLiteral("BUTTON_SETDATETIME"))->click();
    EXPECT_TRUE(dateDialogDimmed);

    // The base-name field lives on this page, so it is shown before the field is clicked.
    button("BUTTON_SAVE_REVIEW")->click();
    bool keyboardDimmed = false;
    WhenModal<KeyboardDlg> keyboardDialog([&](KeyboardDlg* keyboard) {
        setup->slot_set_backLabel(true);
        keyboardDimmed = keyboard->findChild<QLabel*>(QStringLiteral("DIM_OVERLAY"))->isVisible() && !overlay()->isVisible();
        setup->slot_set_backLabel(false);
        keyboard->findChild<QPushButton*>(QStringLiteral("BUTTON_BACK"))->click();
    });
    QTest::mouseClick(setup->findChild<QLineEdit*>(QStringLiteral("EDIT_BASE_NAME")), Qt::LeftButton);
    EXPECT_TRUE(keyboardDimmed);

    // With nothing on top, the screen dims itself.
    setup->slot_set_backLabel(true);
    EXPECT_TRUE(overlay()->isVisible());
    setup->slot_set_backLabel(false);
    EXPECT_FALSE(overlay()->isVisible());
}

TEST_F(SetupDlgTest, QuestionOverAKeypadLeavesTheScreenDimmedWhenCancelled)
{
    theApp.m_bAutoShutdown = true;
    // Rebuilt after the flag is set, so the new screen starts with auto shutdown on.
    setup = std::make_unique<SetupDlg>();
    setup->show();
    button("BUTTON_DATE_POWER")->click();
    setup->findChild<QPushButton*>(QStringLiteral("BUTTON_POWERSAVER"))->click();
    bool dimmedAfterCancel = false;
    WhenModal<NumberKeypadDlg> keypad([&](NumberKeypadDlg* pad) {
        setup->slot_set_backLabel(true);
        // Lifting the question while the keypad is open must leave the screen dimmed; the overlay
        // goes only when the keypad closes.
        setup->slot_set_backLabel(false);
        dimmedAfterCancel = overlay()->isVisible();
        closeKeypad(pad);
    });
    QTest::mousePress(setup->findChild<QLineEdit*>(QStringLiteral("EDIT_AUTO_SHUTDOWN_TIME")), Qt::LeftButton);
    EXPECT_TRUE(dimmedAfterCancel);
    EXPECT_FALSE(overlay()->isVisible()) << "lifted when the key pad closed";
}

TEST_F(SetupDlgTest, BusyIndicatorShowsAboveEverything)
{
    // Shows the Progress widget, and its icon label gets a movie.
    setup->slot_setProgress(true);
    QWidget* progress = setup->findChild<QWidget*>(QStringLiteral("Progress"));
    EXPECT_TRUE(progress->isVisible());
    EXPECT_NE(setup->findChild<QLabel*>(QStringLiteral("LABEL_PROGRESS_ICON"))->movie(), nullptr);
    setup->slot_setProgress(false);
    EXPECT_FALSE(progress->isVisible());
}

}  // namespace
