// The counting screen on the power roads when its camera or counting thread
// fails them: a camera whose driver hangs, a counting thread that never
// returns, corrupt frames while a road waits. A thread or device left
// running stays so for the rest of the process, so these tests have a
// program of their own.
#include "CountScreenFixture.h"

#include "CameraTestSupport.h"
#include "Algorithm/alg_Autofocus.h"
#include "DoCellCounting/DoCellCounting.h"
#include "KovaCore/ProgramEnd.h"
#include "LogCapture.h"
#include "Message/MessageDlg.h"
#include "PowerRoadsHome.h"
#include "ScreenTouch.h"
#include "StopBound.h"

#include "platform/SimulatedVideo.h"

#include <QElapsedTimer>
#include <QSemaphore>

namespace {

using platform::SimulatedVideo;

// Short, yet far beyond what a camera or thread that answers takes to stop.
constexpr int kStopBoundMs = 3000;

// A box about the work's outcome, closed as soon as it is up (the power
// question left alone), so that a box run under the road cannot keep it.
class OutcomeBoxes
{
public:
    explicit OutcomeBoxes(PowerRoadsHome& roads) : m_roads(roads)
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<MessageDlg*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == &m_roads.power().confirmationBox())
                return;
            shown << box->findChild<QLabel*>(QStringLiteral("LABEL_MESSAGE"))->text();
            box->findChild<QPushButton*>(QStringLiteral("BUTTON_OK"))->click();
        });
        m_timer.start();
    }

    QStringList shown;

private:
    PowerRoadsHome& m_roads;
    QTimer m_timer;
};

class CountEnding : public CountRun
{
protected:
    void SetUp() override
    {
        qputenv(ProgramEnd::kStopBoundVariable, QByteArray::number(kStopBoundMs));
        CountRun::SetUp();
        theApp.m_pImReaderWriter = nullptr;  // the fixture's, which no road may delete
    }

    void TearDown() override
    {
        // The hung driver answers again, and its given-up calls end before the
        // test does: a camera thread running on into the process's exit
        // meets the simulated device's statics destroyed under it.
        EXPECT_TRUE(SimulatedVideo::setFaults({}));
        EXPECT_TRUE(QTest::qWaitFor([] { return !OV5642Camera::anyStranded(); }, kWaitMs))
            << "a camera's driver call given up on never ended";
        CountRun::TearDown();
        DoCellCounting::seams() = DoCellCounting::Seams();
        qunsetenv(ProgramEnd::kStopBoundVariable);
    }
};

// The switch and OK while a count's switch to full resolution waits for a
// camera whose driver hangs in a dequeue. The count's wait, begun before OK,
// ends within the road's first bound: the count gives the camera up once,
// tries no camera again and shows no box (or, when its end comes as late as
// that bound, is left to it), and nothing on the road waits on the camera
// again; the power-off comes within the road's two bounds and its own steps.
TEST_F(CountEnding, ACountOnAHungCameraEndsWithinTheRoadsFirstBound)
{
    ASSERT_NO_FATAL_FAILURE(enterAndWaitForTheLiveView());
    ASSERT_TRUE(hangTheDequeue());
    PowerRoadsHome roads;
    // What the screen's deletion stops (the screen itself stays: a box it
    // ran may still return into it).
    roads.atCountScreenDeletion = [this] { dlg->stopCamera(true); };
    OutcomeBoxes boxes(roads);
    LogCapture log;

    child<QPushButton>("BUTTON_COUNT")->click();
    // The worker's close of the live camera, held up by the driver.
    ASSERT_TRUE(QTest::qWaitFor([] { return theApp.m_pCamera && !theApp.m_pCamera->isRunning(); }, kWaitMs));
    const int opensBefore = opens;
    QElapsedTimer sinceTheRoad;
    sinceTheRoad.start();
    ASSERT_TRUE(roads.confirmSwitch());
    ASSERT_TRUE(roads.waitForPowerOff(kCountWaitMs)) << roads.events.join(", ").toStdString();

    EXPECT_LT(sinceTheRoad.elapsed(), 2 * kStopBoundMs + kRoadStepsMs);
    EXPECT_EQ(opens, opensBefore) << "the camera was tried again on the road";
    // The count's give-up, told from its thread.
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.count(QStringLiteral("did not stop within")) > 0; }, kWaitMs));
    EXPECT_EQ(log.count(QStringLiteral("did not stop within")), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(boxes.shown.isEmpty()) << "a box under the road: " << boxes.shown.join(" | ").toStdString();
    EXPECT_TRUE(roads.events.contains(QStringLiteral("counting screen deleted")));
}

// The power switch while an autofocused count waits at its first stop for a
// frame of a camera whose driver hangs in a dequeue: the question comes up
// while that wait goes on (the screen's events are served meanwhile, its
// buttons in sight all off and a touch on Home taken by none), and once its OK has
// started the road the wait ends within what the road's budget leaves: the
// power-off within the road's two bounds and its own steps.
TEST_F(CountEnding, TheSwitchDuringAnAutofocusedCountsWaitForAFrameAsksAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(enterAndWaitForTheLiveView());
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    theApp.m_bAutofocusedCounting = true;
    ASSERT_TRUE(hangTheDequeue());
    PowerRoadsHome roads;
    roads.atCountScreenDeletion = [this] { dlg->stopCamera(true); };
    QObject::connect(instrument.controller.get(), &Controller::sig_device_poweroff, &roads.power(),
                     &PowerControl::slot_device_poweroff);
    OutcomeBoxes boxes(roads);
    LogCapture log;
    auto* home = child<QPushButton>("BUTTON_HOME");
    const QList<QPushButton*> buttons = dlg->findChildren<QPushButton*>();

    const int firstStop = TestInstrument::kFocus - alg_Autofocus::kStepsBelowCentre * alg_Autofocus::kStepSize;
    QElapsedTimer sinceTheSwitch;
    QElapsedTimer sinceOk;
    qint64 askedAfterMs = -1;
    bool askedDuringTheWait = false;
    QStringList enabled;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!sinceTheSwitch.isValid()) {
            // At rest at the first stop: the wait for its frame comes next.
            if (theApp.m_bAutofocusing && instrument.mcu.state().position == firstStop
                && instrument.controller->movesUnderWay() == 0) {
                queueTouchOnScreen(dlg.get(), home->geometry().center());
                sinceTheSwitch.start();
                instrument.mcu.raisePowerButton();
            }
            return;
        }
        if (!roads.asking())
            return;
        watch.stop();
        askedAfterMs = sinceTheSwitch.elapsed();
        // No stop scored yet: its frame is still awaited.
        askedDuringTheWait = log.count(QStringLiteral("Step:")) == 0;
        for (QPushButton* button : buttons)
            if (button->isVisible() && button->isEnabled())
                enabled << button->objectName();
        sinceOk.start();
        EXPECT_TRUE(roads.answer(true));
    });
    watch.start(5);

    child<QPushButton>("BUTTON_COUNT")->click();
    ASSERT_TRUE(roads.waitForPowerOff(kCountWaitMs)) << roads.events.join(", ").toStdString();

    RecordProperty("question_ms", int(askedAfterMs));
    EXPECT_TRUE(askedDuringTheWait) << "asked " << askedAfterMs << " ms after the switch, after the wait";
    EXPECT_TRUE(enabled.isEmpty()) << "usable during the count: " << enabled.join(' ').toStdString();
    EXPECT_EQ(closes, 0) << "the touch on Home left the screen";
    ASSERT_TRUE(sinceOk.isValid());
    EXPECT_LT(sinceOk.elapsed(), 2 * kStopBoundMs + kRoadStepsMs);
    // The count, left to itself at the road's first bound or ending just
    // before it, says once that its autofocus failed: answered here, not
    // under the fixture's end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.shown.size() == 1; }, kCountWaitMs))
        << boxes.shown.join(" | ").toStdString();
}

// Corrupt start frames while a power-off waits for work: the live view is
// not started again (no camera tried, no box), whatever work the road waits for.
TEST_F(CountEnding, CorruptStartFramesRestartNothingOnceAPowerOffIsUnderWay)
{
    SimulatedVideo::Faults corrupt;
    corrupt.corrupt = SimulatedVideo::Corruption::Green;
    ASSERT_TRUE(SimulatedVideo::setFaults(corrupt));
    ASSERT_TRUE(theApp.m_pCamera->open(CountDlg::Mode1280, kova::kCalibrationBfnIni, false));
    PowerRoadsHome roads;
    OutcomeBoxes boxes(roads);
    PowerHold work(PowerControl::Work::Save);  // the road waits for it
    roads.reachIdleLimit();

    enter();

    ASSERT_TRUE(QTest::qWaitFor([this] { return dlg->cameraRestarts() == 1; }, kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(opens, 0) << "the camera was tried again";
    EXPECT_FALSE(dlg->isLiveViewRunning());
    EXPECT_TRUE(boxes.shown.isEmpty()) << "a box under the road: " << boxes.shown.join(" | ").toStdString();
}

// A counting thread that does not end within the bound when the confirmed
// road deletes the counting screen: it is recorded as left running, and the
// road keeps what that thread may still use (the engine, the microcontroller's
// link) instead of freeing it under it.
TEST_F(CountEnding, ACountingThreadLeftRunningKeepsWhatItUses)
{
    // Never let go: the thread would go on into the screen's image the road deleted.
    auto* never = new QSemaphore;
    std::atomic<bool> stuck{false};
    DoCellCounting::seams().onWarmUp = [&stuck, never] {
        stuck = true;
        never->acquire();
    };
    dlg->warmUpCounting();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stuck.load(); }, kWaitMs));
    VelimBio::CellCounter* const engine = theApp.m_pCellCounter;
    PowerRoadsHome roads;
    roads.atCountScreenDeletion = [this] { dlg.reset(); };

    ASSERT_TRUE(roads.confirmSwitch());
    ASSERT_TRUE(roads.waitForPowerOff(kCountWaitMs)) << roads.events.join(", ").toStdString();

    EXPECT_TRUE(ProgramEnd::isAnyLeftRunning());
    EXPECT_EQ(theApp.m_pCellCounter, engine) << "the engine deleted under the counting thread";
    EXPECT_FALSE(roads.events.contains(QStringLiteral("controller released")));
}

}  // namespace
