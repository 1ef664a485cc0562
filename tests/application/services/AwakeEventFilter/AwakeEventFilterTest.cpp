/*
 * Checks AwakeEventFilter through its public hooks. Events are fed straight into eventFilter, and
 * the report timer is driven by calling timerEvent with the filter's own id, so most tests need no
 * event loop. Input events count toward a per-interval activity report, while every event is
 * passed on. A power-key press opens a window in which auto-repeat releases are counted until a
 * long press is reported. The report interval is read from the environment, which the tests set
 * before construction and unset afterwards.
 */
#include "AwakeEventFilter/AwakeEventFilter.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTimerEvent>
#include <QTouchEvent>

#include <algorithm>
#include <memory>

namespace {

// Builds the event subclass that matches each input type, so a filter that casts by type sees a
// real key, mouse or touch event; any other type gets a bare QEvent.
std::unique_ptr<QEvent> plainEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return std::make_unique<QKeyEvent>(type, Qt::Key_A, Qt::NoModifier);
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        return std::make_unique<QMouseEvent>(type, QPointF(10, 10), Qt::LeftButton, Qt::LeftButton,
                                             Qt::NoModifier);
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return std::make_unique<QTouchEvent>(type);
    default:
        return std::make_unique<QEvent>(type);
    }
}

bool feedKey(AwakeEventFilter& filter, QEvent::Type type, int key, bool autoRepeat = false)
{
    QObject target;
    // The text stays empty; autoRepeat marks the presses and releases the system sends while the
    // key is held down.
    QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
    return filter.eventFilter(&target, &event);
}

// Holding the power key: the press that opens the window, then `releases`
// auto-repeat release/press pairs. Returns how many releases were consumed.
int holdPowerKey(AwakeEventFilter& filter, int releases)
{
    EXPECT_TRUE(feedKey(filter, QEvent::KeyPress, Qt::Key_PowerOff)) << "the opening press is consumed";
    int consumed = 0;
    for (int i = 0; i < releases; ++i) {
        consumed += feedKey(filter, QEvent::KeyRelease, Qt::Key_PowerOff, true) ? 1 : 0;
        EXPECT_FALSE(feedKey(filter, QEvent::KeyPress, Qt::Key_PowerOff, true)) << "repeated presses pass";
    }
    return consumed;
}

class AwakeEventFilterTest : public ::testing::Test
{
protected:
    // Passes one event through the filter; true when it was consumed.
    bool feed(QEvent& event) { return filter.eventFilter(&target, &event); }
    // The report the minute timer would give now.
    bool report()
    {
        QSignalSpy spy(&filter, &AwakeEventFilter::signal_ReportActivity);
        // Drives the report directly with the filter's own timer id instead of waiting for the
        // interval; each call closes the interval, so the next one starts quiet.
        QTimerEvent tick(filter.reportTimerId());
        filter.timerEvent(&tick);
        EXPECT_EQ(spy.count(), 1);
        // Reads the first emission's first argument: whether any activity was seen since the
        // previous report.
        return spy.value(0).value(0).toBool();
    }

    QObject target;
    AwakeEventFilter filter;
};

TEST_F(AwakeEventFilterTest, OnlyTheListedInputCountsAsActivityAndEverythingIsPassedOn)
{
    const struct
    {
        QEvent::Type type;
        bool activity;
    } cases[] = {
        {QEvent::MouseButtonPress, true}, {QEvent::MouseMove, true},          {QEvent::KeyPress, true},
        {QEvent::WindowActivate, true},   {QEvent::Wheel, true},              {QEvent::TouchUpdate, true},
        {QEvent::TouchBegin, false},      {QEvent::TouchEnd, false},          {QEvent::MouseButtonRelease, false},
        {QEvent::KeyRelease, false},      {QEvent::Paint, false},             {QEvent::Timer, false},
    };
    // Closes the current interval first, so the first case's report reflects only its own event.
    report();  // a fresh minute
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<QEvent> event = plainEvent(c.type);
        // The event is accepted beforehand so the check below proves the filter itself clears the
        // flag.
        event->accept();
        EXPECT_FALSE(feed(*event));
        EXPECT_FALSE(event->isAccepted()) << "passed-on events are marked not accepted";
        // There is one event per interval: a TouchBegin alone reports false, while a TouchUpdate
        // alone reports true.
        EXPECT_EQ(report(), c.activity);
    }
}

TEST_F(AwakeEventFilterTest, ReportsEachMinuteOnItsOwn)
{
    EXPECT_FALSE(report());
    auto move = plainEvent(QEvent::MouseMove);
    feed(*move);
    EXPECT_TRUE(report());
    EXPECT_FALSE(report()) << "the next quiet minute is quiet again";

    QSignalSpy spy(&filter, &AwakeEventFilter::signal_ReportActivity);
    // An id that is not the report timer's must produce no report.
    QTimerEvent other(filter.reportTimerId() + 1000);
    filter.timerEvent(&other);
    EXPECT_EQ(spy.count(), 0) << "other timers are ignored";
}

TEST(AwakeEventFilterPowerKey, LongPressTable)
{
    const struct
    {
        int releases;
        int emitted;
    } cases[] = {{1, 0}, {10, 0}, {11, 1}, {25, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.releases);
        AwakeEventFilter filter;
        QSignalSpy spy(&filter, &AwakeEventFilter::signal_PowerOffActivity);
        const int consumed = holdPowerKey(filter, c.releases);
        EXPECT_EQ(spy.count(), c.emitted);
        if (c.emitted) {
            EXPECT_TRUE(spy.value(0).value(0).toBool());
        }
        // Releases up to the report are consumed, the ones after it pass.
        EXPECT_EQ(consumed, std::min(c.releases, AwakeEventFilter::kLongPressReleases + 1));
    }
}

TEST_F(AwakeEventFilterTest, ShortPowerKeyPressIsConsumedAndIsNoActivity)
{
    report();
    QSignalSpy spy(&filter, &AwakeEventFilter::signal_PowerOffActivity);
    EXPECT_TRUE(feedKey(filter, QEvent::KeyPress, Qt::Key_PowerOff));
    // A release without autoRepeat ends a short press; it is consumed like the press, yet it
    // neither signals nor counts as activity.
    EXPECT_TRUE(feedKey(filter, QEvent::KeyRelease, Qt::Key_PowerOff));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(report());
}

TEST_F(AwakeEventFilterTest, OtherKeyReleasesInsideTheWindowPassWithoutActivity)
{
    report();
    ASSERT_TRUE(feedKey(filter, QEvent::KeyPress, Qt::Key_PowerOff));
    // Only the power key's releases are taken inside the window; another key's release passes
    // through.
    EXPECT_FALSE(feedKey(filter, QEvent::KeyRelease, Qt::Key_A));
    EXPECT_FALSE(report());
}

TEST_F(AwakeEventFilterTest, AnExpiredWindowStartsTheCountAgain)
{
    filter.setPowerKeyWindow(0);  // runs out at the next pass of the event loop
    QSignalSpy spy(&filter, &AwakeEventFilter::signal_PowerOffActivity);
    holdPowerKey(filter, 10);
    // Lets the event loop run so the zero-length window expires before the second hold.
    QTest::qWait(20);
    holdPowerKey(filter, 10);
    EXPECT_EQ(spy.count(), 0) << "ten and ten releases in two windows are no long press";
    // With the count restarted, this release is the eleventh of the second window.
    EXPECT_TRUE(feedKey(filter, QEvent::KeyRelease, Qt::Key_PowerOff, true));
    EXPECT_EQ(spy.count(), 1) << "the eleventh release of the new window is";
}

// The minute, unless the virtual instrument asks for another interval: the
// real instrument never takes one from its environment.
TEST(AwakeEventFilterReports, TheIntervalIsAMinuteUnlessTheVirtualInstrumentAsksForAnother)
{
    const struct {
        const char* root;  // "/" the real instrument, else a test root
        const char* asked;  // null: not set
        int interval;
    } cases[] = {
        {"test", "250", 250},
        {"test", nullptr, AwakeEventFilter::kReportIntervalMs},
        {"test", "0", AwakeEventFilter::kReportIntervalMs},
        {"test", "-5", AwakeEventFilter::kReportIntervalMs},
        {"test", "soon", AwakeEventFilter::kReportIntervalMs},
        {"/", "250", AwakeEventFilter::kReportIntervalMs},
    };
    const TempRoot testRoot;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.root) + ", " + (c.asked ? c.asked : "unset"));
        qputenv("KOVA3_ROOT", QByteArray(c.root) == "/" ? QByteArray("/") : testRoot.root().toLocal8Bit());
        if (c.asked)
            qputenv(AwakeEventFilter::kReportIntervalVariable, c.asked);
        // Zero, negative and non-numeric values fall back to the default, and under root "/" even
        // a valid 250 is ignored.
        EXPECT_EQ(AwakeEventFilter::reportIntervalMs(), c.interval);
        // Unset on every pass so that a case without a value does not inherit the previous case's
        // value.
        qunsetenv(AwakeEventFilter::kReportIntervalVariable);
    }
    // Leaves KOVA3_ROOT on the test root rather than "/" once the loop ends.
    qputenv("KOVA3_ROOT", testRoot.root().toLocal8Bit());
}

TEST(AwakeEventFilterReports, ComeAtTheIntervalAsked)
{
    TempRoot root;
    qputenv(AwakeEventFilter::kReportIntervalVariable, "20");
    AwakeEventFilter filter;
    // Unset right after construction: the interval is taken when the filter is built, so the 20 ms
    // reports still follow.
    qunsetenv(AwakeEventFilter::kReportIntervalVariable);
    QSignalSpy reports(&filter, &AwakeEventFilter::signal_ReportActivity);
    // Three reports at 20 ms need only about 60 ms; the 10 s limit only stops the wait if the
    // timer never fires.
    EXPECT_TRUE(QTest::qWaitFor([&] { return reports.size() >= 3; }, 10000));
    EXPECT_FALSE(reports.value(0).value(0).toBool()) << "no input: a quiet interval";
}

}  // namespace
