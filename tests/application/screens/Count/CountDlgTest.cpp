#include "CountScreenFixture.h"

#include "Debug/DebugPanel.h"

#include "platform/SimulatedVideo.h"

#include <QComboBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using platform::SimulatedVideo;

namespace {

// ---------------------------------------------------------------------------
// Pages

struct PageCase
{
    int state;
    const char* title;  // null: unchanged
    std::vector<const char*> shown;
    std::vector<const char*> hidden;
};

TEST_F(CountScreen, EachStateShowsItsPage)
{
    const char* const kHeader[] = {"LABEL_COUNT_TITLE", "LABEL_COMMON_PROTOCOL", "LABEL_COMMON_DATETIME",
                                   "LABEL_COMMON_TITLE", "LABEL_COMMON_TITLE2"};
    const PageCase cases[] = {
        {0, "Count", {"BUTTON_HOME", "BEFORE_COUNT", "BUTTON_ZOOM"},
         {"AFTER_COUNT", "RESULT_RESULTS", "RESULT_IMAGE", "HISTOGRAM_GATING", "BUTTON_TAG", "BUTTON_RESULT_ZOOM"}},
        {1, "Result", {"AFTER_COUNT", "BUTTON_HOME", "RESULT_RESULTS"},
         {"RESULT_IMAGE", "BEFORE_COUNT", "BUTTON_ZOOM", "HISTOGRAM_GATING", "BUTTON_TAG", "BUTTON_RESULT_ZOOM"}},
        {2, "Histogram & Gating", {"BUTTON_HOME", "AFTER_COUNT", "HISTOGRAM_GATING"},
         {"RESULT_RESULTS", "RESULT_IMAGE", "BUTTON_ZOOM", "BEFORE_COUNT", "BUTTON_TAG", "BUTTON_RESULT_ZOOM"}},
        {3, "Image", {"BUTTON_HOME", "AFTER_COUNT", "RESULT_IMAGE", "BUTTON_RESULT_ZOOM", "BUTTON_TAG"},
         {"RESULT_RESULTS", "BEFORE_COUNT", "HISTOGRAM_GATING"}},
        {5, nullptr, {}, {}},
        {-1, nullptr, {}, {}},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.state);
        // From a page that shows everything the next one might hide, with the graph button down.
        dlg->setMainUIState(CountDlg::StateImage);
        child<QPushButton>("BUTTON_GRAPH")->setChecked(true);
        for (const char* name : kHeader)
            child(name)->hide();
        child<QLabel>("LABEL_COUNT_TITLE")->setText(QStringLiteral("before"));

        dlg->setMainUIState(c.state);

        EXPECT_EQ(dlg->state(), c.state);
        EXPECT_EQ(child<QLabel>("LABEL_COUNT_TITLE")->text(), c.title ? QString::fromUtf8(c.title) : "before");
        for (const char* name : kHeader)
            EXPECT_FALSE(child(name)->isHidden()) << name;
        for (const char* name : c.shown)
            EXPECT_FALSE(child(name)->isHidden()) << name;
        for (const char* name : c.hidden)
            EXPECT_TRUE(child(name)->isHidden()) << name;
        EXPECT_EQ(child<QPushButton>("BUTTON_GRAPH")->isChecked(), c.state == 2);
    }
}

// The result navigation's captions; "&&" shows one "&", each line starts flush.
TEST_F(CountScreen, ResultNavigationCaptions)
{
    const struct
    {
        const char* button;
        const char* caption;
    } cases[] = {
        {"BUTTON_NEXT_COUNT", "Next Count"}, {"BUTTON_REVIEW_OR_IMAGE", "Image"},
        {"BUTTON_GRAPH", "Histogram \n&& Gating"}, {"BUTTON_DILUTION", "Dilution"},
        {"BUTTON_SAVE_PRINT", "Save && Print"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(child<QPushButton>(c.button)->text(), c.caption) << c.button;
}

TEST_F(CountScreen, ImageAndResultAlternateAndTheGraphButtonOpensTheHistogram)
{
    dlg->setMainUIState(CountDlg::StateResult);
    auto* toggle = child<QPushButton>("BUTTON_REVIEW_OR_IMAGE");
    auto* graph = child<QPushButton>("BUTTON_GRAPH");

    toggle->click();
    EXPECT_EQ(dlg->state(), CountDlg::StateImage);
    EXPECT_EQ(toggle->text(), "Result");
    graph->click();
    EXPECT_EQ(dlg->state(), CountDlg::StateHistogram);
    EXPECT_TRUE(graph->isChecked());
    // From the histogram the button opens the page its caption names.
    toggle->click();
    EXPECT_EQ(dlg->state(), CountDlg::StateResult);
    EXPECT_EQ(toggle->text(), "Image");
    EXPECT_FALSE(graph->isChecked());
    EXPECT_TRUE(toggle->isEnabled());
}

// Apply goes with the others: the screen has no cluster-map switch to hold
// it off (the cluster view hides it instead; see the gating tests).
TEST_F(CountScreen, ButtonsGoTogetherApplyIncluded)
{
    dlg->CountButtonState(false);
    for (const char* name : {"BUTTON_HOME", "BUTTON_COUNT", "BUTTON_AUTO_FOCUS_PLUS", "BUTTON_AUTO_FOCUS_MINUS",
                             "BUTTON_NEXT_COUNT", "BUTTON_SAVE_PRINT", "BUTTON_FIND_CELLS", "BUTTON_APPLY",
                             "LABEL_FOCUS_TITLE"})
        EXPECT_FALSE(child(name)->isEnabled()) << name;
    dlg->CountButtonState(true);
    for (const char* name : {"BUTTON_HOME", "BUTTON_COUNT", "BUTTON_GRAPH", "BUTTON_DILUTION",
                             "BUTTON_AUTO_FOCUS_OFFSET", "BUTTON_APPLY"})
        EXPECT_TRUE(child(name)->isEnabled()) << name;
}

// ---------------------------------------------------------------------------
// Leaving, dimming, keys, debug panel

TEST_F(CountScreen, HomeAsksOnlyOutsideTheCountPageAndARejectionKeepsEverything)
{
    enterAndWaitForTheLiveView();
    dlg->show();
    theApp.m_bAutoExposureOn = true;
    ModalAnswerer answerer;

    dlg->setMainUIState(CountDlg::StateResult);
    answerer.plan(false);
    child<QPushButton>("BUTTON_HOME")->click();
    EXPECT_EQ(answerer.shown.size(), 1);
    EXPECT_TRUE(answerer.shown.value(0).contains("Leaving will reset the cell counting results."));
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->state(), CountDlg::StateResult);
    EXPECT_TRUE(dlg->isLiveViewRunning());
    EXPECT_TRUE(theApp.m_bAutoExposureOn);
    EXPECT_EQ(theApp.m_nCurrentDialog, KOVACORE_COUNT_DIALOG);

    answerer.plan(true);
    child<QPushButton>("BUTTON_HOME")->click();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_FALSE(dlg->isLiveViewRunning());
    EXPECT_FALSE(theApp.m_pCamera->isRunning());
    EXPECT_FALSE(theApp.m_bAutoExposureOn);
    EXPECT_EQ(theApp.m_nCurrentDialog, KOVACORE_HOME_DIALOG);

    // From the Count page no question.
    enterAndWaitForTheLiveView();
    child<QPushButton>("BUTTON_HOME")->click();
    EXPECT_EQ(answerer.shown.size(), 2);
    EXPECT_EQ(answerer.unplanned, 0);
    EXPECT_EQ(closes, 2);
}

TEST_F(CountScreen, TheDimOverlayStaysWhenItWasShownBeforeTheQuestion)
{
    dlg->show();
    auto* overlay = child<QLabel>("DIM_OVERLAY");

    const struct
    {
        bool shownBefore;
        bool shownAfter;
    } cases[] = {{false, false}, {true, true}};
    for (const auto& c : cases) {
        overlay->setVisible(c.shownBefore);
        dlg->slot_set_backLabel(true);
        EXPECT_TRUE(overlay->isVisible());
        dlg->slot_set_backLabel(false);
        EXPECT_EQ(overlay->isVisible(), c.shownAfter) << c.shownBefore;
    }
}

TEST_F(CountScreen, KeysOnlyShowAndHideTheDebugPanel)
{
    dlg->show();
    auto* panel = dlg->findChild<DebugPanel*>();
    ASSERT_NE(panel, nullptr);
    const auto press = [&](int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(dlg.get(), &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(panel->isHidden());
    EXPECT_TRUE(press(Qt::Key_F9));
    EXPECT_FALSE(panel->isHidden());
    EXPECT_TRUE(press(Qt::Key_F12));
    EXPECT_TRUE(panel->isHidden());
    EXPECT_TRUE(press(Qt::Key_F12));
    EXPECT_TRUE(press(Qt::Key_Escape));
    EXPECT_TRUE(press(Qt::Key_Return));
    EXPECT_TRUE(dlg->isVisible()) << "no key closes the screen";
}

TEST_F(CountScreen, DebugLinesJoinTheirItemsAndDropLineBreaksInsideLongerOnes)
{
    auto* text = dlg->findChild<QPlainTextEdit*>();
    ASSERT_NE(text, nullptr);
    dlg->slot_debug_Message({"move", "1234", "a\r\nb"});
    dlg->slot_debug_Message({});
    dlg->slot_debug_Message({"\r\n", "x"});
    // Line breaks read back as line feeds from the text area.
    EXPECT_EQ(text->toPlainText(), "move() 1234 ab \n\n\n() x \n");
}

TEST_F(CountScreen, FreeMemoryAddsTheThreeMeminfoValuesThroughAwk)
{
    instrument.writeFile("/proc/meminfo", "MemFree: 1 kB\n");
    // The root's awk answers by the field its program names; a field it cannot read counts as 0.
    instrument.writeScript("/bin/awk", "case \"$1\" in\n"
                                        "  *MemFree*) echo 123400 ;;\n"
                                        "  *Buffers*) echo '  5600  ' ;;\n"
                                        "  *) echo 'no number' ;;\n"
                                        "esac\n");
    EXPECT_EQ(dlg->getFreeMem(), "mem = 129000 KB");
    instrument.writeScript("/bin/awk", "exit 2\n");
    EXPECT_EQ(dlg->getFreeMem(), "mem = 0 KB");
}

// ---------------------------------------------------------------------------
// Entering the screen

TEST_F(CountScreen, InitChoosesTheCalibrationByModeAndShowsItsIconAndProtocol)
{
    const struct
    {
        int mode;
        const char* calibration;
        const char* icon;
        const char* protocol;
    } cases[] = {
        {BF_TOTAL_CELL_COUNTING, kova::kCalibrationBfnIni, "BF_T_mode.png", "DEFAULT"},
        {BF_CELL_COUNTING_VIABILITY, kova::kCalibrationCusIni, "BF_V_mode.png", "PBMC"},
        {7, "unchanged", "BF_V_mode.png", "PBMC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        theApp.m_CountingMode = c.mode;
        CUR_CAL_INI = "unchanged";
        dlg->Init();
        EXPECT_EQ(CUR_CAL_INI, c.calibration);
        EXPECT_TRUE(child<QLabel>("LABEL_MODE")->styleSheet().contains(c.icon));
        EXPECT_EQ(child<QLabel>("LABEL_COMMON_PROTOCOL")->text(), c.protocol);
        EXPECT_EQ(dlg->state(), CountDlg::StateCount);
        EXPECT_TRUE(dlg->isLiveViewRunning());
        dlg->stopCamera(true);
    }
}

// The service controls: hidden from the start, the time frame again on every
// entry, and the list of offsets changes no offset.
TEST_F(CountScreen, ServiceControlsStayHiddenAndTheOffsetListChangesNothing)
{
    for (const char* name : {"EDIT_TEST", "EDIT_REG", "BUTTON_TEST", "BUTTON_TEST_2", "BUTTON_TEST_3",
                             "BUTTON_CLUSTERMAP", "BUTTON_AUTO_FOCUS", "BUTTON_DEBUG", "EDIT_ALG", "EDIT_CALI",
                             "BUTTON_SETCALI", "EDIT_CALI_2", "COMBO_AF_OFFSET", "FRAME_TIME"})
        EXPECT_TRUE(child(name)->isHidden()) << name;

    auto* offsets = child<QComboBox>("COMBO_AF_OFFSET");
    QStringList items;
    for (int i = 0; i < offsets->count(); ++i)
        items << offsets->itemText(i);
    EXPECT_EQ(items, QString("7 6 5 4 3 2 1 0 -1 -2 -3 -4 -5 -6 -7").split(' '));
    EXPECT_EQ(offsets->currentIndex(), 7);
    EXPECT_EQ(offsets->currentText(), "0");

    child<QPushButton>("BUTTON_AUTO_FOCUS_OFFSET")->click();
    const int shared = theApp.m_nAutofocusOffset;
    for (int index : {0, 14}) {
        offsets->setCurrentIndex(index);
        EXPECT_EQ(dlg->autofocusOffset(), 1) << index;
        EXPECT_EQ(theApp.m_nAutofocusOffset, shared) << index;
    }

    child("FRAME_TIME")->show();
    dlg->Init();
    EXPECT_TRUE(child("FRAME_TIME")->isHidden());
    dlg->stopCamera(true);
}

// The centring moves by what a read confirmed at rest says: one answer
// corrupted on the line (another number: 10000 steps off) once sent the
// stage 10000 steps away from the centre while the link took it for there.
TEST_F(CountScreen, InitSwitchesTheLedOnAndBringsTheStageBackToTheCentre)
{
    const int centre = TestInstrument::kFocus;
    const struct
    {
        const char* name;
        int position;
        bool corrupted;                 // the centring's read answered with another number
        std::vector<std::string> move;  // the stage command after the position reads
    } cases[] = {
        {"above", centre + 700, false, {"$,STM1,MVN,700,\r\n"}},
        {"below", centre - 300, false, {"$,STM1,MVP,300,\r\n"}},
        {"at the centre", centre, false, {}},
        {"at the centre, its read another number", centre, true, {}},
        {"above, its read another number", centre + 700, true, {"$,STM1,MVN,700,\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        instrument.mcu.setPosition(c.position);
        ASSERT_EQ(instrument.readPosition(), c.position);
        theApp.m_nZstageCurrentPos = 1;
        if (c.corrupted)
            instrument.mcu.faultReadAnswer(McuSimulator::Fault::OtherNumber);
        const std::size_t before = instrument.mcu.frames().size();

        dlg->Init();

        // The move is answered later; its answer tells the screen where the stage is.
        EXPECT_TRUE(QTest::qWaitFor([&] { return theApp.m_nZstageCurrentPos == centre; }, kWaitMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return instrument.mcu.isStill() && !instrument.arbiter->isHeld(); }, kWaitMs));
        const std::vector<std::string> frames = instrument.mcu.frames();
        const std::vector<std::string> sent(frames.begin() + before, frames.end());
        std::vector<std::string> expected = {"$,LED4,BRT,225,\r\n", "$,STM1,GET_POS,,\r\n"};
        // A contradicting read is read again, and the second agrees.
        if (c.corrupted)
            expected.push_back("$,STM1,GET_POS,,\r\n");
        expected.insert(expected.end(), c.move.begin(), c.move.end());
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(instrument.mcu.state().position, centre);
        EXPECT_EQ(instrument.controller->currentPosition(), centre);
        dlg->stopCamera(true);
    }
}

// A read that got no answer is read once more; when that one gets none
// either, nothing moves and the kept position stays.
TEST_F(CountScreen, AFailedPositionQueryMovesNothingAndKeepsTheLastPosition)
{
    instrument.controller->setTimeouts(100, 200);
    instrument.mcu.setFault(McuSimulator::Fault::Silence);
    theApp.m_nZstageCurrentPos = 31234;
    const std::size_t before = instrument.mcu.frames().size();

    dlg->InitPosition();

    const std::vector<std::string> frames = instrument.mcu.frames();
    EXPECT_EQ(std::vector<std::string>(frames.begin() + before, frames.end()),
              std::vector<std::string>(2, "$,STM1,GET_POS,,\r\n"));
    EXPECT_EQ(theApp.m_nZstageCurrentPos, 31234);
}

TEST_F(CountScreen, InitShowsTheAgingFrameOnlyInAnAgingRun)
{
    // STOP! down from a run before (which ended it), then a new run.
    child<QPushButton>("BUTTON_AGING_STOP")->setChecked(true);
    child<QLabel>("LABEL_AGING_CUR")->setText("5");
    theApp.m_bAgingMode = true;
    theApp.m_nAgingCount = 12;
    dlg->Init();
    EXPECT_FALSE(child("AGING_MODE")->isHidden());
    EXPECT_FALSE(child<QPushButton>("BUTTON_AGING_STOP")->isChecked());
    EXPECT_EQ(child<QLabel>("LABEL_AGING_ALL")->text(), "12");
    EXPECT_EQ(child<QLabel>("LABEL_AGING_CUR")->text(), "");
    dlg->stopCamera(true);

    theApp.m_bAgingMode = false;
    dlg->Init();
    EXPECT_TRUE(child("AGING_MODE")->isHidden());
}

// ---------------------------------------------------------------------------
// The live view's frame hand-shake

// The live-view thread's frames, logged in that thread as they are
// delivered: when each came, and how many brought a frame the sensor made
// since the one before (the new pictures a screen gets). The log is shared
// with the connection, which a running thread may still call as this goes.
class FrameLog
{
public:
    using Time = std::chrono::steady_clock::time_point;

    explicit FrameLog(GrabThread* thread)
    {
        m_connection = QObject::connect(
            thread, &GrabThread::grabDone, thread, [log = m_log] { log->add(); }, Qt::DirectConnection);
    }
    ~FrameLog() { QObject::disconnect(m_connection); }
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    std::vector<Time> times() const
    {
        std::lock_guard<std::mutex> lock(m_log->mutex);
        return m_log->times;
    }
    std::size_t count() const { return times().size(); }
    std::uint64_t newFrames() const
    {
        std::lock_guard<std::mutex> lock(m_log->mutex);
        return m_log->newFrames;
    }

private:
    struct Log
    {
        void add()
        {
            const std::uint64_t made = SimulatedVideo::framesMade();
            std::lock_guard<std::mutex> lock(mutex);
            times.push_back(std::chrono::steady_clock::now());
            newFrames += made != lastMade ? 1 : 0;
            lastMade = made;
        }
        std::mutex mutex;
        std::vector<Time> times;                                // under mutex
        std::uint64_t lastMade = SimulatedVideo::framesMade();  // under mutex
        std::uint64_t newFrames = 0;                            // under mutex
    };
    std::shared_ptr<Log> m_log = std::make_shared<Log>();
    QMetaObject::Connection m_connection;
};

// Runs the program's own event loop until `done` (looked at every 10 ms)
// or `boundMs` ran out; false then. A wait that sleeps between its rounds of
// events would pace the screen's answers itself.
bool runOwnLoopUntil(const std::function<bool()>& done, int boundMs)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(boundMs, &loop, [&] { loop.exit(1); });
    return loop.exec() == 0;
}

// The live-view thread sends a frame at (nearly) every poll of its own,
// answered or not: one always waits to be drawn.
void sendAFrameAtEveryPoll(GrabThread* thread)
{
    thread->setIdlePolls(0);
    thread->setPollInterval(1000);
}

TEST_F(CountScreen, TheFirstFrameIsReportedOncePerEntryEvenWhileHidden)
{
    QSignalSpy first(dlg.get(), &CountDlg::signalFirstFrameUpdated);
    enter();
    ASSERT_TRUE(first.wait(kWaitMs));
    EXPECT_FALSE(dlg->isVisible());
    FrameLog frames(liveThread());
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.count() >= 1; }, kWaitMs));
    EXPECT_EQ(first.count(), 1) << "later frames are not reported again";

    dlg->stopCamera(false);
    dlg->Init();
    ASSERT_TRUE(first.wait(kWaitMs));
    EXPECT_EQ(first.count(), 2);
}

// A painted screen answers each drawn frame, but a pace after its last
// answer (sooner, the live-view thread would only convert the same frame
// again), and soon enough that the sensor's new frames are drawn: counted
// against the frames the sensor made, not the clock, so a loaded machine
// only lengthens the gaps.
TEST_F(CountScreen, AHiddenScreenGetsAboutAFrameASecondAndAPaintedOneAsOftenAsTheSensorMakesThem)
{
    enterAndWaitForTheLiveView();
    std::vector<std::chrono::steady_clock::time_point> answers;
    const QObject answering;  // ends the connection with the vector it fills
    QObject::connect(dlg.get(), &CountDlg::updateFrameDone, &answering,
                     [&answers] { answers.push_back(std::chrono::steady_clock::now()); });
    {
        FrameLog hidden(liveThread());
        ASSERT_TRUE(QTest::qWaitFor([&] { return hidden.count() >= 2; }, kWaitMs));
        EXPECT_EQ(answers.size(), 0u) << "nothing drawn, nothing acknowledged";
        // Only the thread's own fallback, a hundred polls of 10 ms, brings the
        // next one. Both times are taken in the thread as it sends, so every
        // poll's sleep lies between them: a loaded machine only adds to it.
        const std::vector<FrameLog::Time> times = hidden.times();
        EXPECT_GE(times[1] - times[0], GrabThread::kIdlePolls * std::chrono::milliseconds(10));
    }
    dlg->show();
    answers.clear();
    FrameLog painted(liveThread());
    const std::uint64_t madeBefore = SimulatedVideo::framesMade();
    ASSERT_TRUE(runOwnLoopUntil([&] { return SimulatedVideo::framesMade() - madeBefore >= 30; }, 3 * kWaitMs))
        << "the sensor made no 30 frames";
    const std::uint64_t made = SimulatedVideo::framesMade() - madeBefore;
    ASSERT_GE(answers.size(), 4u) << "each drawn frame asks for the next";
    // Each new frame taken at most about twice: no two answers within the
    // screen's pace, itself no shorter than half the sensor's frame period.
    // The screen starts its pace once an answer has reached its receivers,
    // this one among them, so the clock here sees the pace in full however
    // late a delivery comes.
    EXPECT_GE(2 * CountDlg::kLiveAnswerMs, SimulatedVideo::framePeriodMs(1280));
    auto shortest = std::chrono::steady_clock::duration::max();
    for (std::size_t i = 1; i < answers.size(); ++i)
        shortest = std::min(shortest, answers[i] - answers[i - 1]);
    EXPECT_GE(shortest, std::chrono::milliseconds(CountDlg::kLiveAnswerMs))
        << std::chrono::duration_cast<std::chrono::microseconds>(shortest).count() << " us between two answers";
    // Even a drawing that took two of the sensor's frame periods draws a third of its frames.
    EXPECT_GE(3 * painted.newFrames(), made) << painted.newFrames() << " new pictures drawn of " << made << " made";
}

// An answer whose delivery is held up (here a receiver that takes twice the
// pace, on a loaded machine any delay): the next answer still waits the
// screen's whole pace from when the held one was out, not from when it
// began. A frame waits to be drawn as each delivery ends; the gap is taken
// as one delivery ends and the next begins.
TEST_F(CountScreen, AnAnswerHeldUpInItsDeliveryLeavesTheWholePaceBeforeTheNext)
{
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kPace(CountDlg::kLiveAnswerMs);
    enterAndWaitForTheLiveView();
    dlg->show();
    sendAFrameAtEveryPoll(liveThread());
    struct Delivery
    {
        Clock::time_point began;
        Clock::time_point ended;
    };
    std::vector<Delivery> deliveries;
    const QObject receiving;  // ends the connection with the vector it fills
    QObject::connect(dlg.get(), &CountDlg::updateFrameDone, &receiving, [&] {
        const Clock::time_point began = Clock::now();
        std::this_thread::sleep_until(began + 2 * kPace);
        deliveries.push_back({began, Clock::now()});
    });

    ASSERT_TRUE(runOwnLoopUntil([&] { return deliveries.size() >= 6; }, 3 * kWaitMs))
        << "the screen answered " << deliveries.size() << " drawn frames";

    for (std::size_t i = 1; i < deliveries.size(); ++i) {
        SCOPED_TRACE(i);
        using us = std::chrono::microseconds;
        const long long gap = std::chrono::duration_cast<us>(deliveries[i].began - deliveries[i - 1].ended).count();
        EXPECT_GE(gap, us(kPace).count()) << "microseconds from one answer's end to the next";
    }
}

// Frames that keep coming while an answer waits for its time (the live-view
// thread's own fallback sends them when answers are late, as on a loaded
// machine), one of them drawn once that time has passed but before the wait
// has ended: the screen answers it at once, and that answer is the only one.
// The wait still under way answered again right after it. The test draws
// each round's frames itself: the first at once after an answer (its answer
// then waits), the second once the pace has run out.
TEST_F(CountScreen, AFrameDrawnAsAnAnswersWaitRunsOutIsAnsweredOnce)
{
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kPace(CountDlg::kLiveAnswerMs);
    enterAndWaitForTheLiveView();
    dlg->show();
    GrabThread* thread = liveThread();
    sendAFrameAtEveryPoll(thread);
    enum class Round { Answered, FirstDrawn, Left } round = Round::Left;
    std::vector<Clock::time_point> answers;
    int roundsMade = 0;
    const QObject watching;  // ends the connections with what they fill
    QObject::connect(dlg.get(), &CountDlg::updateFrameDone, &watching, [&] {
        answers.push_back(Clock::now());
        round = Round::Answered;
    });
    // Queued after the screen's own receiver, which took the frame: drawn now,
    // the frame is answered or its answer waits.
    QObject::connect(thread, &GrabThread::grabDone, &watching, [&] {
        if (round == Round::Answered) {
            // Well within the pace: its answer waits.
            round = Clock::now() - answers.back() < kPace / 2 ? Round::FirstDrawn : Round::Left;
            if (round == Round::FirstDrawn)
                dlg->repaint();
        } else if (round == Round::FirstDrawn) {
            // No answer since: the wait is still under way. Drawn once its time has passed.
            round = Round::Left;
            ++roundsMade;
            std::this_thread::sleep_until(answers.back() + kPace + kPace / 2);
            dlg->repaint();
        }
    });

    ASSERT_TRUE(runOwnLoopUntil([&] { return roundsMade >= 3; }, 3 * kWaitMs)) << roundsMade << " rounds made";

    for (std::size_t i = 1; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        using us = std::chrono::microseconds;
        const long long gap = std::chrono::duration_cast<us>(answers[i] - answers[i - 1]).count();
        EXPECT_GE(gap, us(kPace).count()) << "microseconds between two answers";
    }
}

TEST_F(CountScreen, CorruptStartFramesRestartTheCameraOnce)
{
    SimulatedVideo::Faults corrupt;
    corrupt.corrupt = SimulatedVideo::Corruption::Green;
    ASSERT_TRUE(SimulatedVideo::setFaults(corrupt));
    ASSERT_TRUE(theApp.m_pCamera->open(CountDlg::Mode1280, kova::kCalibrationBfnIni, false));
    beforeOpen = [] { EXPECT_TRUE(SimulatedVideo::setFaults({})); };
    QSignalSpy first(dlg.get(), &CountDlg::signalFirstFrameUpdated);

    enter();

    ASSERT_TRUE(first.wait(kWaitMs));
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(dlg->cameraRestarts(), 1);
    EXPECT_TRUE(theApp.m_pCamera->isRunning());
    EXPECT_EQ(closes, 0);
}

TEST_F(CountScreen, CorruptFramesAfterTheThirdRestartEndInMessage48AndTheHomeScreen)
{
    SimulatedVideo::Faults corrupt;
    corrupt.corrupt = SimulatedVideo::Corruption::Pink;
    ASSERT_TRUE(SimulatedVideo::setFaults(corrupt));
    ModalAnswerer answerer;
    answerer.plan(true);

    enter();

    ASSERT_TRUE(QTest::qWaitFor([&] { return closes == 1; }, 4 * kWaitMs));
    EXPECT_EQ(opens, 1 + CountDlg::kCameraRestarts) << "the entry's open and three restarts";
    EXPECT_EQ(dlg->cameraRestarts(), CountDlg::kCameraRestarts);
    ASSERT_EQ(answerer.shown.size(), 1);
    EXPECT_TRUE(answerer.shown[0].contains("transmission error"));
    EXPECT_FALSE(dlg->isLiveViewRunning());
    EXPECT_FALSE(theApp.m_pCamera->isRunning());
    EXPECT_EQ(theApp.m_nCurrentDialog, KOVACORE_HOME_DIALOG);
}

// ---------------------------------------------------------------------------
// Zoom, drag, progress bar, scale bar

TEST_F(CountScreen, ZoomButtonCyclesTheLiveViewAndNamesTheZoom)
{
    auto* zoom = child<QPushButton>("BUTTON_ZOOM");
    const struct
    {
        const char* caption;
        ImageNavigation::View view;
    } steps[] = {{"    2x", {2, {341, 281}}}, {"    4x", {4, {494, 380}}}, {"    1x", {1, {21, 41}}}};
    for (const auto& step : steps) {
        zoom->click();
        EXPECT_EQ(zoom->text(), step.caption);
        EXPECT_TRUE(dlg->view() == step.view) << step.caption;
    }
}

TEST_F(CountScreen, ADragStartsOnlyStrictlyInsideTheImageAreaAndMovesByHalfAt4x)
{
    dlg->show();
    const auto drag = [&](QPoint from, QPoint to) {
        QTest::mousePress(dlg.get(), Qt::LeftButton, Qt::NoModifier, from);
        QMouseEvent move(QEvent::MouseMove, to, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(dlg.get(), &move);
        QTest::mouseRelease(dlg.get(), Qt::LeftButton, Qt::NoModifier, to);
    };
    drag({200, 300}, {150, 300});
    EXPECT_EQ(dlg->view().origin, QPoint(21, 41)) << "on the border: no drag";
    drag({500, 300}, {490, 295});
    EXPECT_EQ(dlg->view().origin, QPoint(31, 46));
    drag({500, 300}, {100, 300});
    EXPECT_EQ(dlg->view().origin, QPoint(31, 46)) << "outside: ignored";

    child<QPushButton>("BUTTON_ZOOM")->click();
    child<QPushButton>("BUTTON_ZOOM")->click();
    const ImageNavigation::View four = dlg->view();
    drag({500, 300}, {480, 290});
    EXPECT_EQ(dlg->view().origin, four.origin + QPoint(10, 5));
}

// The length of the progress bar's fill in a grab of the screen.
int progressFill(const QImage& screen)
{
    int x = 319;
    while (x < screen.width() && QColor(screen.pixel(x, 283)) == QColor(62, 185, 255))
        ++x;
    return x - 319;
}

// The progress bar grows a pixel at each tick of its timer, up to 360, and
// not as it is painted: the busy sign turning over the page paints the page
// too, and a bar grown by paints ran ahead while the sign turned.
TEST_F(CountScreen, TheProgressBarGrowsAPixelATickUpTo360)
{
    dlg->setMainUIState(CountDlg::StateCounting);
    dlg->InvalidateProgressbar();
    EXPECT_EQ(progressFill(dlg->grab().toImage()), 1);
    EXPECT_EQ(progressFill(dlg->grab().toImage()), 1) << "grown by a paint";
    dlg->InvalidateProgressbar();
    EXPECT_EQ(progressFill(dlg->grab().toImage()), 2);
    for (int tick = 0; tick < 400; ++tick)
        dlg->InvalidateProgressbar();
    const QImage screen = dlg->grab().toImage();
    EXPECT_EQ(progressFill(screen), CountDlg::kProgressMax);
    EXPECT_EQ(QColor(screen.pixel(678, 283)), QColor(62, 185, 255));
    EXPECT_EQ(QColor(screen.pixel(679, 283)), QColor(25, 25, 25));
}

TEST_F(CountScreen, PicturesBrighterThan200GreenGetTheDarkScaleBar)
{
    theApp.m_SaveReview.m_bEnableScaleBar = false;
    dlg->set_ScalebarImage(cv::Mat(1944, 2592, CV_8UC3, cv::Scalar(255, 201, 255)));
    EXPECT_TRUE(dlg->darkness());
    dlg->set_ScalebarImage(cv::Mat());
    EXPECT_TRUE(dlg->darkness()) << "an empty image changes nothing";
    dlg->set_ScalebarImage(cv::Mat(1944, 2592, CV_8UC3, cv::Scalar(0, 200, 0)));
    EXPECT_FALSE(dlg->darkness()) << "exactly 200 is not brighter";

    // With the scale bar on, the picture is kept with the bar drawn into it.
    theApp.m_SaveReview.m_bEnableScaleBar = true;
    const cv::Mat picture(1944, 2592, CV_8UC3, cv::Scalar(0, 200, 0));
    dlg->set_ScalebarImage(picture);
    const cv::Mat canvas = theApp.getScaleBarImg();
    EXPECT_GT(cv::norm(canvas, picture, cv::NORM_L1), 0.0);
    EXPECT_EQ(canvas.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 200, 0));
}

// A frame to measure (auto exposure's) is a sound, new one. After ten
// corrupt takes the last one was given all the same: a black picture
// measured as the slide's light. And a camera of one buffer, whose frames
// all come in buffer 0, gave "no new frame": the buffer's index never
// changed. Now a corrupt camera gives none, and a new frame is told by its
// number.
TEST_F(CountScreen, GetFrameGivesOnlyASoundNewFrame)
{
    SimulatedVideo::Faults corrupt, oneBuffer;
    corrupt.corrupt = SimulatedVideo::Corruption::Black;
    oneBuffer.grant = 1;
    ASSERT_TRUE(SimulatedVideo::setFaults(corrupt));
    EXPECT_TRUE(dlg->getFrame(0).empty()) << "no camera running";
    ASSERT_TRUE(theApp.m_pCamera->open(CountDlg::Mode1280, kova::kCalibrationBfnIni, false));
    EXPECT_TRUE(dlg->getFrame(5).empty()) << "ten corrupt takes";

    ASSERT_TRUE(theApp.m_pCamera->close());
    ASSERT_TRUE(SimulatedVideo::setFaults(oneBuffer));
    ASSERT_TRUE(theApp.m_pCamera->open(CountDlg::Mode1280, kova::kCalibrationBfnIni, false));
    const std::uint64_t before = theApp.m_pCamera->lastFrameNumber();
    const OV5642Camera::Frame frame = dlg->getFrame(5);
    ASSERT_FALSE(frame.empty());
    EXPECT_TRUE(theApp.m_pCamera->isSoundFrame(frame.data()));
    EXPECT_GE(frame.number, before + 6) << "taken before the sixth new frame";
    ASSERT_TRUE(SimulatedVideo::setFaults({}));
}

}  // namespace
