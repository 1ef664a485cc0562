// What the counting screen shows while the GUI thread is held by the link,
// reading a stage that never comes to rest: as the window system holds it
// (grabs of the platform's copy of the window, taken at each report of the
// held wait), not as the widgets would paint anew.
#include "CountScreenFixture.h"

#include "BusyRing.h"
#include "HeldScreens.h"

#include "Common/BusySign.h"
#include "KovaCore/HeldWait.h"
#include "Message/MessageCatalogue.h"

#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <functional>
#include <string>

namespace {

// Each settle lasts well past the sign's delay, shorter than the link's 30 s.
constexpr int kSettleMs = 5000;

// An unasked answer of a move: the stage may have moved, the link reads it back.
const std::string kStrayAnswer = "$OK,STM1,MVP,100,\r\n";

class CountHold : public CountRun
{
protected:
    void SetUp() override
    {
        CountRun::SetUp();
        instrument.controller->setSettleLimit(kSettleMs);
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        enterAndWaitForTheLiveView();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !instrument.arbiter->isHeld(); }, kWaitMs)) << "the centring's move";
    }

    // The link no longer knows where the stage stands: a restart whose
    // handling had no place to return it to.
    void forgetThePosition()
    {
        theApp.m_nZstageCurrentPos.reset();
        QSignalSpy handled(instrument.arbiter, &StageArbiter::sig_restart_handled);
        instrument.mcu.raiseRestart();
        ASSERT_TRUE(handled.wait(kWaitMs));
        ASSERT_FALSE(instrument.controller->positionKnown());
    }

    BusySign* sign() const { return child<BusySign>("BUSY_SIGN"); }

    // A watch of the counting screen's sign; the live view's picture moves
    // by itself, the progress page's does not.
    HeldScreenWatch watch()
    {
        return HeldScreenWatch(dlg.get(), sign(), [this] {
            return dlg->state() == CountDlg::StateCount ? QRegion(ImageNavigation::kImageArea) : QRegion();
        });
    }
};

// Work on a stage that never comes to rest (a lasting jittering reading, or
// reads that get no answer) whose position the link does not know (the
// restart's handling had no place to return it to). Its read settled for the
// link's whole limit with the GUI thread held, the screen still and no busy
// sign, then message 48, which says nothing of the stage; then the sign was
// drawn alone from inside the settle, over a screen never drawn since the
// work began (the progress caption clipped to the sign, the zoom button left
// standing), and with reads lost it stood still for each read's 5 s. The
// held wait now draws the whole screen once it has lasted the sign's delay,
// and the sign turns between its slices; work the stage ended says so with
// the stage's message and keeps nothing; a count that focuses first is such
// work, one that does not goes on and records no place.
TEST_F(CountHold, WorkOnAStageThatNeverComesToRestShowsTheBusySignAndTellsTheStage)
{
    const struct
    {
        const char* what;
        const char* button;
        McuSimulator::Fault read;
        bool autofocusedCounting;
        bool endedByTheStage;
    } cases[] = {
        {"an autofocused count", "BUTTON_COUNT", McuSimulator::Fault::Jitter, true, true},
        {"Find Cells", "BUTTON_FIND_CELLS", McuSimulator::Fault::Jitter, false, true},
        {"the autofocus", "BUTTON_AUTO_FOCUS", McuSimulator::Fault::Jitter, false, true},
        {"an autofocused count, reads lost", "BUTTON_COUNT", McuSimulator::Fault::Silence, true, true},
        {"Find Cells, reads lost", "BUTTON_FIND_CELLS", McuSimulator::Fault::Silence, false, true},
        // Last: it ends on the Result page.
        {"a count", "BUTTON_COUNT", McuSimulator::Fault::Jitter, false, false},
    };
    ASSERT_NO_FATAL_FAILURE(forgetThePosition());
    BusySign* sign = this->sign();
    ASSERT_NE(sign, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        instrument.mcu.setVerbFault("GET_POS", c.read);
        ASSERT_FALSE(instrument.controller->positionKnown());
        theApp.m_bAutofocusedCounting = c.autofocusedCounting;
        QFile::remove(instrument.path(kova::kAutoExposureIni));
        const std::size_t rows = theApp.m_pPreviousCountCSV->csv().size();
        HeldScreenWatch watch = this->watch();
        // Told after the screen: what the first held wait found.
        bool held = false;
        bool startedAsTheHoldBegan = false;
        bool shownInTheHold = false;
        const QMetaObject::Connection reports = QObject::connect(&HeldWait::instance(), &HeldWait::sig_goes_on, [&] {
            if (!std::exchange(held, true))
                startedAsTheHoldBegan = sign->isWaiting();
            shownInTheHold = shownInTheHold || sign->isVisible();
        });
        QSignalSpy appended(dlg.get(), &CountDlg::signalAppendCSVData);
        ModalAnswerer boxes;
        if (c.endedByTheStage)
            boxes.plan(true);

        child<QPushButton>(c.button)->click();

        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const bool ended = c.endedByTheStage
                    ? !boxes.shown.isEmpty() && dlg->state() == CountDlg::StateCount && dlg->isLiveViewRunning()
                    : appended.count() == 1;
                return ended && dlg->isEnabled() && child("BUTTON_COUNT")->isEnabled()
                    && !instrument.arbiter->isHeld();
            },
            kCountWaitMs))
            << "no end, or the screen never free again";
        QObject::disconnect(reports);
        EXPECT_TRUE(held) << "no held wait";
        EXPECT_TRUE(startedAsTheHoldBegan) << "the sign was not under way as the hold began";
        EXPECT_TRUE(shownInTheHold) << "no busy sign while the hold lasted";
        expectTurningOverTheWholeScreen(watch, watch.longest(), c.what);
        EXPECT_FALSE(sign->isVisible()) << "the sign outlasted the work";
        EXPECT_FALSE(theApp.m_bBusy);
        EXPECT_EQ(boxes.unplanned, 0) << boxes.shown.join(" | ").toStdString();
        if (c.endedByTheStage) {
            ASSERT_EQ(boxes.shown.size(), 1);
            EXPECT_TRUE(boxes.shown[0].contains(MessageCatalogue::kStageNotAsAsked)) << boxes.shown[0].toStdString();
            EXPECT_EQ(theApp.m_pPreviousCountCSV->csv().size(), rows) << "a count kept";
            EXPECT_FALSE(QFile::exists(instrument.path(kova::kAutoExposureIni))) << "an exposure kept";
            EXPECT_TRUE(QDir(platform::rootPath(ResultTree::modeFolder(BF_TOTAL_CELL_COUNTING)))
                            .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                            .isEmpty())
                << "something saved";
        } else {
            EXPECT_EQ(theApp.m_pPreviousCountCSV->csv().size(), rows + 1);
            EXPECT_EQ(theApp.m_CountResult.z_position, -1) << "a place the stage never confirmed";
        }
    }
}

// An ordinary autofocused count: the turning ring stood in the middle of the
// screen, over the progress page's caption ("Autofocusing ...") and bar for
// the whole autofocus. It stands under the bar: as drawn, it covers neither.
TEST_F(CountHold, TheSignOfAnAutofocusedCountLeavesTheProgressCaptionAndBarFree)
{
    theApp.m_bAutofocusedCounting = true;
    // An autofocus that lasts past the sign's delay on any machine.
    instrument.mcu.setStepTime(std::chrono::microseconds(150));
    BusySign* sign = this->sign();
    int grabs = 0;
    int ringsSeen = 0;
    QStringList covered;
    QTimer looking;
    QObject::connect(&looking, &QTimer::timeout, [&] {
        if (dlg->state() != CountDlg::StateCounting || !sign->isVisible())
            return;
        ++grabs;
        const QImage shown = dlg->screen()->grabWindow(dlg->winId()).toImage();
        const QRect ring(sign->mapTo(dlg.get(), QPoint(0, 0)), sign->size());
        if (ringLead(shown, ring.center()) < 0)
            return;
        ++ringsSeen;
        if (ring.intersects(CountDlg::kProgressCaption) || ring.intersects(CountDlg::kProgressBar))
            covered << QStringLiteral("(%1, %2)").arg(ring.x()).arg(ring.y());
    });
    looking.start(50);

    countOnce();

    EXPECT_GT(ringsSeen, 0) << "the ring never seen in " << grabs << " grabs of the progress page";
    EXPECT_EQ(covered, QStringList()) << "the ring over the caption or bar at these places";
}

// A count whose stage the link no longer knows after the worker started (an
// unasked move answer: the stage may have moved): the link reads it back
// while the worker counts, and the count reads it again at its end to know
// whether the frame was taken there. Both reads hold the screen with no
// work's sign of its own under way (the worker's progress shows); each shows
// the sign, under the progress bar, over the page drawn whole.
TEST_F(CountHold, TheCountsFinalReadOnAStageMadeUnknownShowsTheSign)
{
    ASSERT_TRUE(instrument.controller->positionKnown());
    HeldScreenWatch watch = this->watch();
    QObject::connect(dlg.get(), &CountDlg::start_do_counting, [&] {
        instrument.mcu.setVerbFault("GET_POS", McuSimulator::Fault::Jitter);
        instrument.mcu.sendRaw(kStrayAnswer);
    });

    countOnce();

    EXPECT_EQ(theApp.m_CountResult.z_position, -1) << "a place the stage never confirmed";
    int longHolds = 0;
    for (const HeldScreenWatch::Hold& hold : watch.holds()) {
        if (hold.lastsMs() < kSettleMs)
            continue;
        ++longHolds;
        expectTurningOverTheWholeScreen(watch, hold, "a read during the count");
    }
    EXPECT_GE(longHolds, 2) << "the read-back and the final read: " << watch.describe();
    EXPECT_FALSE(sign()->isVisible()) << "the sign outlasted the reads";
}

// A stray answer during the live view: the link reads the stage back until
// it rests, holding the screen though no work of the screen's runs. The
// screen's own sign comes over it, and goes with the hold.
TEST_F(CountHold, AStrayAnswersReadBackDuringTheLiveViewShowsTheSign)
{
    HeldScreenWatch watch = this->watch();
    QSignalSpy settled(instrument.controller.get(), &Controller::sig_z_stage_settled);
    instrument.mcu.setVerbFault("GET_POS", McuSimulator::Fault::Jitter);

    instrument.mcu.sendRaw(kStrayAnswer);

    ASSERT_TRUE(settled.wait(kWaitMs + kSettleMs)) << "no read-back";
    expectTurningOverTheWholeScreen(watch, watch.longest(), "the read-back");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sign()->isVisible(); }, kWaitMs)) << "the sign outlasted the hold";
}

}  // namespace
