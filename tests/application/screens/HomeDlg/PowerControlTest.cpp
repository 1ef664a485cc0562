#include "HomeDlg/PowerControl.h"

#include "CameraCloses.h"
#include "Camera/OV5642Camera.h"
#include "File_IO/CSVReaderWriter.h"
#include "InitDlg/InitDlg.h"
#include "MediaMonitor/MediaMonitor.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"
#include "KovaCore/ProgramEnd.h"
#include "KovaCore/ResultTree.h"
#include "Count/SavePrintDlg.h"
#include "Message/MessageDlg.h"
#include "CountedResult.h"
#include "ModalAnswerer.h"
#include "PowerRoadsHome.h"
#include "QtPrinters.h"
#include "ScreenTouch.h"
#include "StopBound.h"
#include "TempRoot.h"
#include "TestInstrument.h"
#include "UsbSticks.h"
#include "VirtualPrinter.h"
#include "WhenModal.h"
#include "platform/SaveFile.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <utility>

namespace {

// A camera that reports itself running without a device behind it.
class RunningCamera : public OV5642Camera
{
public:
    bool isRunning() const override { return true; }
};

// The home screen as the power roads see it, recording what they do to it.
class PowerRoadsTest : public ::testing::Test
{
protected:
    PowerRoadsTest()
    {
        EXPECT_TRUE(kovasim::UsbSticks(root.root()).installStandIns());
        theApp.m_nCurrentDialog = KOVACORE_HOME_DIALOG;
        theApp.m_bAutofocusing = false;
        theApp.m_bAutoShutdown = false;
        theApp.m_nAutoShutdownTime = 0;
    }
    ~PowerRoadsTest() override
    {
        theApp.m_nCurrentDialog = KOVACORE_HOME_DIALOG;
        theApp.m_bAutofocusing = false;
    }
    void TearDown() override
    {
        EXPECT_EQ(boxes.unplanned, 0) << "a question nobody expected";
        EXPECT_TRUE(boxes.allPlannedAnswered()) << "an expected question never came";
    }

    // Plans the answer to the next power-off question; `whileShown` runs while
    // it is on screen.
    void answerNextQuestion(bool ok, std::function<void()> whileShown = {})
    {
        boxes.plan(ok, [this, whileShown] {
            checkedWhileAsking = powerButton.isChecked();
            dimmedWhileAsking = overlay.isVisible();
            if (whileShown)
                whileShown();
        });
    }
    const QStringList& questions() const { return boxes.shown; }
    // The question is shown, not run: its answer comes from the event loop.
    void waitForAnswers()
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return boxes.allPlannedAnswered(); }, PowerRoadsHome::kWaitMs));
        QCoreApplication::processEvents();
    }

    TempRoot root;
    PowerRoadsHome roads;
    QDialog& home = roads.home;
    QPushButton& powerButton = roads.powerButton;
    QLabel& overlay = roads.overlay;
    MainSettings::IdleMinutes& idle = roads.idle;
    QStringList& events = roads.events;
    ModalAnswerer boxes;
    bool checkedWhileAsking = false;
    bool dimmedWhileAsking = false;
    PowerControl& power = roads.power();
};

enum class Entry { Button, Switch, Key };

void enter(PowerControl& power, Entry entry)
{
    switch (entry) {
    case Entry::Button:
        power.on_BUTTON_POWER_clicked(false);
        break;
    case Entry::Switch:
        power.slot_device_poweroff();
        break;
    case Entry::Key:
        power.slot_POWER_OFF_KEY_forOld(true);
        break;
    }
}

TEST_F(PowerRoadsTest, EveryEntryAsksAndOkPowersOffAfterWritingAndReleasing)
{
    for (Entry entry : {Entry::Button, Entry::Switch, Entry::Key}) {
        TempRoot fresh;
        ASSERT_TRUE(kovasim::UsbSticks(fresh.root()).installStandIns());
        PowerControl control(roads.hooks());
        events.clear();
        roads.settingsAtPowerOff = QByteArray();
        boxes.shown.clear();
        answerNextQuestion(true);
        enter(control, entry);
        waitForAnswers();
        SCOPED_TRACE(static_cast<int>(entry));
        ASSERT_EQ(questions().size(), 1);
        EXPECT_TRUE(questions()[0].contains("Are you sure you want to power off?"));
        EXPECT_TRUE(checkedWhileAsking);
        EXPECT_TRUE(dimmedWhileAsking);
        EXPECT_EQ(events, (QStringList{"buttons off", "counting screen deleted", "controller released", "splash 1"}));
        EXPECT_FALSE(roads.settingsAtPowerOff.isNull()) << "written before the splash";
        EXPECT_FALSE(home.isEnabled());
        home.setEnabled(true);
    }
}

// The power switch during long work of each kind: OK lets the work end under
// the shutting-down picture before anything is written or released; Cancel
// leaves nothing waiting.
TEST_F(PowerRoadsTest, APowerOffConfirmedDuringLongWorkWaitsForItsEnd)
{
    using W = PowerControl::Work;
    const W works[] = {W::Save, W::Export, W::PreviousCountsExport, W::SoftwareUpdate, W::AgingRun};
    const struct {
        bool ok;
        QStringList afterTheWork;
    } cases[] = {
        {true, {"buttons off", "counting screen deleted", "controller released", "splash 1"}},
        {false, {}},
    };
    for (W work : works) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(static_cast<int>(work)) + (c.ok ? " OK" : " Cancel"));
            TempRoot fresh;
            ASSERT_TRUE(kovasim::UsbSticks(fresh.root()).installStandIns());
            PowerControl control(roads.hooks());
            events.clear();
            roads.settingsAtPowerOff = QByteArray();
            auto hold = std::make_unique<PowerHold>(work);
            answerNextQuestion(c.ok);
            control.slot_device_poweroff();
            waitForAnswers();

            EXPECT_TRUE(events.isEmpty()) << events.join(", ").toStdString();
            EXPECT_FALSE(QFile::exists(fresh.path(kova::kMainIni))) << "settings written before the work's end";
            EXPECT_EQ(control.isPowerOffWaiting(), c.ok);
            EXPECT_EQ(PowerRoadsHome::waitingPictureShown(), c.ok);
            EXPECT_EQ(ProgramEnd::isEnding(), c.ok) << "the road's budget runs from OK";

            hold.reset();
            EXPECT_TRUE(QTest::qWaitFor([&] { return events.size() >= c.afterTheWork.size(); }, PowerRoadsHome::kWaitMs));
            QCoreApplication::processEvents();
            EXPECT_EQ(events, c.afterTheWork);
            EXPECT_EQ(roads.settingsAtPowerOff.isNull(), !c.ok) << "written at the power-off, not before";
            EXPECT_FALSE(control.isPowerOffWaiting());
            EXPECT_EQ(PowerRoadsHome::waitingPictureShown(), c.ok) << "the picture stays up to the end";
            EXPECT_FALSE(ProgramEnd::isEnding()) << "the budget outlived its road's splash";
            home.setEnabled(true);
        }
    }
}

// Work that overlaps: the power-off waits for the last of it. After an
// install the settings file is the new software's, so the power-off leaves
// it as the install did.
TEST_F(PowerRoadsTest, APowerOffWaitsForTheLastWorkAndKeepsAnInstalledSettingsFile)
{
    EXPECT_EQ(PowerControl::instance(), &power);
    TempRoot fresh;
    ASSERT_TRUE(kovasim::UsbSticks(fresh.root()).installStandIns());
    {
        PowerControl control(roads.hooks());
        EXPECT_EQ(PowerControl::instance(), &control) << "the one made last";
        events.clear();
        auto update = std::make_unique<PowerHold>(PowerControl::Work::SoftwareUpdate);
        auto firstExport = std::make_unique<PowerHold>(PowerControl::Work::Export);
        auto secondExport = std::make_unique<PowerHold>(PowerControl::Work::Export);
        control.keepSettingsFile();
        answerNextQuestion(true);
        control.slot_device_poweroff();
        waitForAnswers();
        firstExport->release();
        firstExport->release();  // twice is once
        secondExport.reset();
        QCoreApplication::processEvents();
        EXPECT_TRUE(events.isEmpty()) << "the update still runs";
        EXPECT_TRUE(control.isPowerOffWaiting());

        update.reset();
        EXPECT_TRUE(QTest::qWaitFor([&] { return events.size() >= 4; }, PowerRoadsHome::kWaitMs));
        EXPECT_EQ(events, (QStringList{"buttons off", "counting screen deleted", "controller released", "splash 1"}));
        EXPECT_TRUE(roads.settingsAtPowerOff.isNull()) << "the installed software's file is left alone";
        home.setEnabled(true);
    }
    EXPECT_EQ(PowerControl::instance(), nullptr) << "gone with it";
    PowerHold afterwards(PowerControl::Work::Save);  // none to hold: nothing happens
}

// Without an answer from the microcontroller the settings were never read:
// powering off must not replace the stored ones with defaults.
TEST_F(PowerRoadsTest, SettingsNeverReadAreNotWrittenOver)
{
    const QByteArray stored = "[KOVA-III]\nSerial=KO3-12-34567\nAuto shutdown time=3\n";
    root.writeFile(kova::kMainIni, stored);
    PowerControl::Home h = roads.hooks();
    h.iniPath.clear();
    events.clear();
    {
        PowerControl confirmed(h);
        answerNextQuestion(true);
        confirmed.on_BUTTON_POWER_clicked(false);
        waitForAnswers();
    }
    PowerControl(h).do_auto_powerOff();

    EXPECT_EQ(events.filter(QStringLiteral("splash 1")).size(), 2) << "both roads still power off";
    EXPECT_EQ(root.readFile(kova::kMainIni), stored);
}

TEST_F(PowerRoadsTest, CancelUndimsUnchecksAndGuardsOnlyTheSwitch)
{
    // The product's own guard, not the home's short one: the checks within
    // it must not outlast it on a loaded machine.
    PowerControl::Home h = roads.hooks();
    h.cancelGuardMs = PowerControl::kCancelGuardMs;
    PowerControl guarded(h);
    answerNextQuestion(false);
    guarded.slot_device_poweroff();
    waitForAnswers();
    ASSERT_EQ(questions().size(), 1);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_FALSE(powerButton.isChecked());
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_FALSE(guarded.isAsking());
    EXPECT_TRUE(guarded.isCancelGuardActive());

    // Within the guard the switch is ignored; the key and the button still ask.
    guarded.slot_device_poweroff();
    QCoreApplication::processEvents();
    EXPECT_FALSE(guarded.confirmationBox().isVisible());
    EXPECT_EQ(questions().size(), 1);
    answerNextQuestion(false);
    guarded.slot_POWER_OFF_KEY_forOld(true);
    waitForAnswers();
    EXPECT_EQ(questions().size(), 2);

    ASSERT_TRUE(QTest::qWaitFor([&guarded] { return !guarded.isCancelGuardActive(); }, PowerRoadsHome::kWaitMs));
    answerNextQuestion(false);
    guarded.slot_device_poweroff();
    waitForAnswers();
    EXPECT_EQ(questions().size(), 3);
}

TEST_F(PowerRoadsTest, EventsDuringTheQuestionOpenNoSecondOne)
{
    answerNextQuestion(false, [this] {
        power.slot_device_poweroff();
        power.slot_POWER_OFF_KEY_forOld(true);
        power.slot_POWER_OFF_KEY(true);
        EXPECT_TRUE(power.isAsking());
    });
    power.slot_device_poweroff();
    waitForAnswers();
    EXPECT_EQ(questions().size(), 1);
    EXPECT_FALSE(power.isAsking());
}

TEST_F(PowerRoadsTest, PowerKeyIsIgnoredWhileAutofocusing)
{
    theApp.m_bAutofocusing = true;
    power.slot_POWER_OFF_KEY_forOld(true);
    EXPECT_TRUE(questions().isEmpty());
    EXPECT_FALSE(power.isAsking());

    answerNextQuestion(false);
    power.slot_device_poweroff();
    waitForAnswers();
    EXPECT_EQ(questions().size(), 1);
}

TEST_F(PowerRoadsTest, TheScreenOnTopIsDimmedThroughItsOwnOverlay)
{
    theApp.m_nCurrentDialog = KOVACORE_REVIEW_DIALOG;
    answerNextQuestion(false, [this] { events << "asked"; });
    power.slot_POWER_OFF_KEY_forOld(true);
    waitForAnswers();
    EXPECT_EQ(events, (QStringList{"screen 2 dimmed", "asked", "screen 2 undimmed"}));
}

TEST_F(PowerRoadsTest, IdlePowerOff)
{
    struct Case
    {
        const char* name;
        bool enabled;
        int hours;
        int changedHours;  // the setting at the time of the reports
        QVector<QPair<bool, int>> reports;  // (active, how many)
        int powerOffAt;  // 1-based report that powers off; 0: none
    };
    const Case cases[] = {
        {"1 h: 62nd idle report", true, 1, 1, {{false, 70}}, 62},
        {"1 h: 61 idle reports", true, 1, 1, {{false, 61}}, 0},
        {"input restarts the count", true, 1, 1, {{false, 61}, {true, 1}, {false, 61}}, 0},
        {"input restarts the count, then 62", true, 1, 1, {{false, 30}, {true, 1}, {false, 62}}, 93},
        {"disabled never fires", false, 1, 1, {{false, 300}}, 0},
        {"new setting after the first hour", true, 1, 2, {{false, 130}}, 122},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PowerControl control(roads.hooks());  // a road once taken stays taken
        theApp.m_bAutoShutdown = c.enabled;
        theApp.m_nAutoShutdownTime = c.changedHours;
        idle.limit = c.hours * 60;
        idle.count = 0;
        events.clear();
        roads.settingsAtPowerOff = QByteArray();
        int report = 0;
        int firedAt = 0;
        for (const auto& run : c.reports) {
            for (int i = 0; i < run.second; ++i) {
                ++report;
                control.on_POWER_OFF_TIMER(run.first);
                if (!firedAt && !events.isEmpty())
                    firedAt = report;
            }
        }
        EXPECT_EQ(firedAt, c.powerOffAt);
        if (!c.enabled) {
            EXPECT_EQ(idle.count, 0);
        }
        if (c.powerOffAt) {
            EXPECT_EQ(events.mid(0, 2), (QStringList{"buttons off", "splash 1"}));
            EXPECT_FALSE(roads.settingsAtPowerOff.isNull());
            EXPECT_TRUE(questions().isEmpty());
        }
    }
}

class ProgramExitTest : public PowerRoadsTest
{
protected:
    ProgramExitTest() : sticks(root.root()) { EXPECT_TRUE(sticks.installStandIns()); }

    void installLauncher() { root.writeScript("/opt/KOVA3/bin/KovaLoader", "exit 0\n"); }

    kovasim::UsbSticks sticks;
};

TEST_F(ProgramExitTest, LeavingForTheLauncherUnmountsReleasesAndHandsOver)
{
    installLauncher();
    ASSERT_FALSE(sticks.insert("stick").isEmpty());
    theApp.m_pMediaMonitor = new MediaMonitor;
    ASSERT_TRUE(root.readFile("/etc/mtab").contains(" /mnt "));
    theApp.m_pPreviousCountCSV = new CSVReaderWriter(1001, "%s", "header");
    auto* camera = new RunningCamera;
    bool cameraDeleted = false;
    QObject::connect(camera, &QObject::destroyed, [&cameraDeleted] { cameraDeleted = true; });
    theApp.m_pCamera = camera;

    power.slotProgramExit(true);

    EXPECT_FALSE(root.readFile("/etc/mtab").contains(" /mnt "));
    EXPECT_TRUE(sticks.calls().contains("umount /mnt"));
    EXPECT_TRUE(cameraDeleted);
    EXPECT_EQ(theApp.m_pCamera, nullptr);
    EXPECT_EQ(theApp.m_pMediaMonitor, nullptr);
    EXPECT_EQ(theApp.m_pPreviousCountCSV, nullptr);
    EXPECT_EQ(events, (QStringList{"counting screen deleted", "controller released"}));
    EXPECT_TRUE(root.readFile("/opt/KOVA3/conf/KovaShell.ini").contains("On=1"));
    EXPECT_EQ(home.result(), QDialog::Accepted);
    EXPECT_FALSE(home.isVisible());
}

TEST_F(ProgramExitTest, WithoutALauncherTheHomeScreenStaysDisabled)
{
    root.writeFile("/opt/KOVA3/conf/KovaShell.ini", "[ShellMode]\nOn=0\n");
    power.slotProgramExit(true);
    EXPECT_TRUE(home.isVisible());
    EXPECT_FALSE(home.isEnabled());
    EXPECT_TRUE(root.readFile("/opt/KOVA3/conf/KovaShell.ini").contains("On=0"));
    // No stick monitor, so nothing mounted: nothing is run on the stick.
    EXPECT_EQ(sticks.calls(), QStringList());
}

TEST_F(ProgramExitTest, ThePowerOffRoadReleasesButDoesNotHandOver)
{
    installLauncher();
    power.slotProgramExit(false);
    EXPECT_TRUE(home.isVisible());
    EXPECT_FALSE(home.isEnabled());
    EXPECT_TRUE(root.readFile("/opt/KOVA3/conf/KovaShell.ini").isEmpty());
}

// The road deletes the camera: one it closed rests first, for its sensor to
// settle; none when none ran, nor after a close that failed, which no wait
// mends (a stream-off refused, a driver given up on) and whose rest the
// road's bound would pay for.
TEST_F(ProgramExitTest, TheRoadRestsOnlyACameraItClosed)
{
    using cameracloses::Closing;
    constexpr int kSettleMs = 25;
    PowerControl::Home hooks = roads.hooks();
    hooks.cameraSettleMs = kSettleMs;
    PowerControl control(hooks);
    cameracloses::expectRests({{Closing::NotRunning, {}}, {Closing::Closed, {kSettleMs}}, {Closing::Failed, {}}}, [&] {
        control.slotProgramExit(false);
        EXPECT_EQ(theApp.m_pCamera, nullptr) << "the camera kept";
    });
}

// A running camera that closes at once, recording the bound each close is
// handed in the test's list (the road deletes the camera).
class BoundRecordingCamera : public OV5642Camera
{
public:
    explicit BoundRecordingCamera(QList<int>& closeBounds) : m_closeBounds(closeBounds) {}
    bool isRunning() const override { return m_running; }
    bool close(int boundMs) override
    {
        m_closeBounds << boundMs;
        m_running = false;
        return true;
    }

private:
    QList<int>& m_closeBounds;
    bool m_running = true;
};

// A stick that does not answer on the confirmed road: its commands take no
// more than their share of the road's own bound, and the steps after them,
// the counting screen's threads and the camera's stop, still have most of
// it, not nothing. The stick stays mounted; the power-off comes.
TEST_F(ProgramExitTest, AStickThatDoesNotAnswerLeavesTheLaterStepsOfTheRoadTheirShare)
{
    // The lazy retry keeps a fifth of the stick's fifth: enough to start its
    // stand-in on a loaded machine.
    constexpr int kBoundMs = 20000;
    const ScopedStopBound bound(kBoundMs);
    ASSERT_FALSE(sticks.insert("stick").isEmpty());
    theApp.m_pMediaMonitor = new MediaMonitor;
    QList<int> closeBounds;
    theApp.m_pCamera = new BoundRecordingCamera(closeBounds);
    int countScreenBoundMs = -1;
    roads.atCountScreenDeletion = [&countScreenBoundMs] { countScreenBoundMs = ProgramEnd::stopBoundMs(); };
    EXPECT_TRUE(sticks.setUnmountHangs(true));

    const bool confirmed = roads.confirmSwitch();
    const bool poweredOff = roads.waitForPowerOff();
    EXPECT_TRUE(sticks.setUnmountHangs(false));
    ASSERT_TRUE(confirmed);
    ASSERT_TRUE(poweredOff);

    EXPECT_GE(countScreenBoundMs, kBoundMs / 2) << "the counting screen's threads had what the stick left";
    ASSERT_FALSE(closeBounds.isEmpty()) << "the camera was not closed";
    EXPECT_GE(closeBounds.first(), kBoundMs / 2) << "the camera's stop had what the stick left";
    EXPECT_EQ(sticks.calls().mid(1), QStringList({"umount /mnt", "umount -l /mnt"}));
    EXPECT_TRUE(root.readFile("/etc/mtab").contains(" /mnt ")) << "a stick that never answered stays mounted";
    EXPECT_EQ(theApp.m_pMediaMonitor, nullptr);
}

// What a work's end calls for through the gate runs once, from the event
// loop, once no hold is under way: a hold taken and released while its box
// is up (the release asks the gate again) opens it no second time.
TEST(PowerGate, AnEntryRunsOnceWhateverHoldsComeAndGoWhileItsBoxIsUp)
{
    PowerRoadsHome roads;
    QObject context;
    int runs = 0;
    int answered = 0;
    // OK on every box up, once the events posted before have been handled.
    const auto answerLater = [&answered] {
        QMetaObject::invokeMethod(
            qApp,
            [&answered] {
                for (QWidget* window : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<MessageDlg*>(window); box && box->isVisible() && box->asks()) {
                        ++answered;
                        box->findChild<QPushButton*>(QStringLiteral("BUTTON_OK"))->click();
                    }
            },
            Qt::QueuedConnection);
    };
    auto hold = std::make_unique<PowerHold>(PowerControl::Work::Save);
    PowerControl::whenNoHolds(&context, [&runs, &answerLater] {
        MessageDlg box;
        box.setMsgType(15);
        if (++runs == 1)
            QMetaObject::invokeMethod(
                qApp,
                [&answerLater] {
                    PowerHold another(PowerControl::Work::Export);
                    another.release();
                    answerLater();
                },
                Qt::QueuedConnection);
        else
            answerLater();
        box.exec();
    });
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0) << "run while a hold was under way";

    hold.reset();
    ASSERT_TRUE(QTest::qWaitFor([&answered] { return answered > 0; }, PowerRoadsHome::kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(answered, 1);
}

// The power switch pressed while the count ends, and the automatic save
// starting under its question: the save's progress box (application-modal,
// opened with show()) comes up over it, and the question comes back on top
// by itself, takes OK while the save still writes, and a second press of the
// switch still reaches the roads.
TEST(PowerQuestion, StaysAnswerableOverABoxOpenedWhileItIsUp)
{
    TestInstrument instrument;
    ASSERT_TRUE(instrument.error().isEmpty()) << instrument.error().toStdString();
    ASSERT_TRUE(sim::installReportResources(instrument.root()));
    QDir().mkpath(instrument.path(ResultTree::modeFolder(BF_TOTAL_CELL_COUNTING)));
    const CountedResult counted(BF_TOTAL_CELL_COUNTING);
    const SaveReview_s settings = theApp.m_SaveReview;
    theApp.m_SaveReview.m_strBaseName = QStringLiteral("auto");
    theApp.m_SaveReview.m_strSuffixType = QStringLiteral("Sequence");
    PowerRoadsHome roads;
    // The engine stays the test's: it goes from theApp where the counting screen would.
    roads.atCountScreenDeletion = [] { theApp.m_pCellCounter = nullptr; };
    Controller& link = *instrument.controller;
    QObject::connect(&link, &Controller::sig_device_poweroff, &roads.power(), &PowerControl::slot_device_poweroff);
    QSignalSpy presses(&link, &Controller::sig_device_poweroff);
    bool writing = false;
    bool okTaken = false;
    bool secondPressReported = false;
    // The save's first file written: its progress box is up.
    platform::saveFileSeams().atCommit = [&](const QString&) {
        if (std::exchange(writing, true))
            return;
        okTaken = roads.answer(true);
        instrument.mcu.raisePowerButton();
        secondPressReported = QTest::qWaitFor([&] { return presses.size() == 2; }, PowerRoadsHome::kWaitMs);
    };
    instrument.mcu.raisePowerButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return roads.asking(); }, PowerRoadsHome::kWaitMs));

    SavePrintDlg save;
    save.setSettlePause(0);
    save.auto_save3();
    platform::saveFileSeams() = {};
    theApp.m_SaveReview = settings;
    EXPECT_TRUE(writing);
    EXPECT_TRUE(okTaken) << "the box opened over the question took the touch";
    EXPECT_TRUE(secondPressReported) << "the second press never reached the roads";
    EXPECT_TRUE(roads.waitForPowerOff(PowerRoadsHome::kWaitMs));
}

// The question goes away on OK, on CANCEL, and when the idle limit is
// reached while it is up (the idle road takes over: nothing is left to ask).
// Each way says so once, its answer in effect by then (a road taken is under
// way): what waits under the question, a restart's handling holding its next
// step, goes on, and a power-off that waits for it is not held up until its
// bound runs out.
TEST(PowerQuestion, SaysItClosedOnceWhicheverWayItGoes)
{
    const struct
    {
        const char* way;
        std::function<bool(PowerRoadsHome&)> close;  // false: it did not reach the question
        bool powersOff;
    } ways[] = {
        {"OK", [](PowerRoadsHome& roads) { return roads.answer(true); }, true},
        {"CANCEL", [](PowerRoadsHome& roads) { return roads.answer(false); }, false},
        {"the idle limit",
         [](PowerRoadsHome& roads) {
             roads.reachIdleLimit();
             return true;
         },
         true},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        TempRoot root;
        PowerRoadsHome roads;
        PowerControl& power = roads.power();
        auto handling = std::make_unique<PowerHold>(PowerControl::Work::RestartHandling);
        int closed = 0;
        bool upAtClose = false;
        bool poweringOffAtClose = false;
        QObject::connect(&power, &PowerControl::questionClosed, &power, [&] {
            ++closed;
            upAtClose = power.isQuestionUp();
            poweringOffAtClose = power.isPoweringOff();
        });
        power.slot_device_poweroff();
        ASSERT_TRUE(QTest::qWaitFor([&] { return roads.asking(); }, PowerRoadsHome::kWaitMs));

        ASSERT_TRUE(way.close(roads));

        EXPECT_EQ(closed, 1) << "the question went without a word";
        EXPECT_FALSE(upAtClose);
        EXPECT_EQ(poweringOffAtClose, way.powersOff);
        EXPECT_FALSE(roads.asking());
        EXPECT_EQ(power.isPowerOffWaiting(), way.powersOff) << "the road waits for the handling";
        handling.reset();
        if (way.powersOff) {
            EXPECT_TRUE(roads.waitForPowerOff());
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(closed, 1);
    }
}

// The idle limit reached during long work: the idle road waits for its end
// as the confirmed road does, under the shutting-down picture, then writes
// the settings and powers off.
TEST(PowerIdleRoad, WaitsForLongWorkToEnd)
{
    using W = PowerControl::Work;
    for (W work : {W::Save, W::Export, W::PreviousCountsExport, W::SoftwareUpdate, W::AgingRun}) {
        SCOPED_TRACE(static_cast<int>(work));
        TempRoot root;
        PowerRoadsHome roads;
        auto hold = std::make_unique<PowerHold>(work);
        roads.reachIdleLimit();
        roads.power().on_POWER_OFF_TIMER(false);  // another idle minute changes nothing
        QCoreApplication::processEvents();
        EXPECT_TRUE(roads.events.isEmpty()) << roads.events.join(", ").toStdString();
        EXPECT_TRUE(PowerRoadsHome::waitingPictureShown());
        EXPECT_TRUE(ProgramEnd::isEnding()) << "the road's budget runs from the idle limit";

        hold.reset();
        ASSERT_TRUE(roads.waitForPowerOff());
        QCoreApplication::processEvents();
        EXPECT_FALSE(ProgramEnd::isEnding()) << "the budget outlived its road's splash";
        EXPECT_EQ(roads.events, (QStringList{"buttons off", "splash 1"}));
        EXPECT_FALSE(roads.settingsAtPowerOff.isEmpty()) << "the settings are written";
    }
}

// A stick put in while a power-off waits for work, on either road: nothing
// is mounted (the stick's mount would never return), so the power-off comes
// as the work ends, within the road's bound and its own steps.
TEST(PowerRoadStick, AStickPutInDuringARoadIsNotMounted)
{
    constexpr int kStopBoundMs = 5000;
    const struct
    {
        const char* road;
        std::function<bool(PowerRoadsHome&)> take;
    } roads[] = {
        {"idle", [](PowerRoadsHome& home) { home.reachIdleLimit(); return true; }},
        {"confirmed", [](PowerRoadsHome& home) { return home.confirmSwitch(); }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        const ScopedStopBound bound(kStopBoundMs);
        TempRoot root;
        kovasim::UsbSticks sticks(root.root());
        ASSERT_TRUE(sticks.installStandIns());
        EXPECT_TRUE(sticks.setMountHangs(true));
        theApp.m_pMediaMonitor = new MediaMonitor;
        QSignalSpy seen(theApp.m_pMediaMonitor->findChild<QFileSystemWatcher*>(),
                        &QFileSystemWatcher::directoryChanged);
        PowerRoadsHome home;
        auto hold = std::make_unique<PowerHold>(PowerControl::Work::Export);
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(road.take(home));

        ASSERT_FALSE(sticks.insert("stick").isEmpty());
        const bool looked = seen.wait(PowerRoadsHome::kWaitMs);
        hold.reset();
        const bool poweredOff = home.waitForPowerOff();
        const qint64 elapsedMs = clock.elapsed();
        EXPECT_TRUE(sticks.setMountHangs(false));
        delete std::exchange(theApp.m_pMediaMonitor, nullptr);

        EXPECT_TRUE(looked) << "the monitor saw the stick during the road";
        EXPECT_TRUE(poweredOff);
        EXPECT_LT(elapsedMs, kStopBoundMs + kRoadStepsMs);
        EXPECT_FALSE(sticks.calls().join('\n').contains("mount -outf8")) << sticks.calls().join('\n').toStdString();
        EXPECT_FALSE(root.readFile("/etc/mtab").contains(" /mnt "));
    }
}

}  // namespace
