#include "HomeDlg/HomeDlg.h"

#include "Camera/CameraOwner.h"
#include "Camera/OV5642Camera.h"
#include "Common/BusySign.h"
#include "Controller/Controller.h"
#include "Controller/StageArbiter.h"
#include "Count/CountDlg.h"
#include "DoCellCounting/DoCellCounting.h"
#include "File_IO/CSVReaderWriter.h"
#include "File_IO/ImReaderWriter.h"
#include "MediaMonitor/MediaMonitor.h"
#include "Message/MessageDlg.h"
#include "HomeDlg/PowerControl.h"
#include "InitDlg/InitDlg.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"
#include "KovaCore/ProgramEnd.h"
#include "McuSimulator.h"
#include "LogCapture.h"
#include "ModalAnswerer.h"
#include "ProbeRun.h"
#include "QtPrinters.h"
#include "ScreenTouch.h"
#include "Protocol/ProtocolDlg.h"
#include "Settings/SetupDlg.h"
#include "Review/ReviewDlg.h"
#include "Saving/SavingThread.h"
#include "AppNetwork.h"
#include "CameraCloses.h"
#include "HeldScreens.h"
#include "TempRoot.h"
#include "UnreadableFile.h"
#include "WhenModal.h"
#include "platform/SimulatedVideo.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QRadioButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

using namespace std::chrono_literals;

namespace {

const QString kShellIni = QStringLiteral("/opt/KOVA3/conf/KovaShell.ini");
const QString kTotalMaster = QStringLiteral("/opt/KOVA3/log/PreviousCount_BF_TotalCellCounting.csv");
const QString kTotalCopy =
    QStringLiteral("/KOVA/anonymous/TOTAL_CELL_COUNTING/PreviousCount_BF_TotalCellCounting.csv");
const QString kViabilityCopy =
    QStringLiteral("/KOVA/anonymous/CELL_COUNTING_VIABILITY/PreviousCount_BF_CellCountingViability.csv");
// A bound on waits for what comes at once on an idle machine; generous for a loaded one.
constexpr int kWaitMs = 10000;
// The home screen's buttons that open a screen (not its power button).
const QStringList kScreenButtons = {"BUTTON_REVIEW", "BUTTON_PROTOCOL", "BUTTON_SETUP", "BUTTON_COUNT"};

bool screenButtonsOff(const QWidget& home)
{
    return std::none_of(kScreenButtons.begin(), kScreenButtons.end(),
                        [&](const QString& name) { return home.findChild<QPushButton*>(name)->isEnabled(); });
}

// The stage position read under a lease of its own, as work reads it; -1
// when the stage is taken or the read failed.
int readPosition(Controller* link)
{
    return StageArbiter::tryTake(link, "the test's position read").position();
}

// A home screen against a simulated microcontroller under a fresh root.
class HomeDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        appNetworkManager();
        QString error;
        ASSERT_TRUE(sim.start(&error)) << error.toStdString();
        ASSERT_TRUE(sim.linkAt());
        sim.setStepTime(0us);
        sim.setFirmware(QStringLiteral("7.7.1"), QStringLiteral("20260301"));
        HomeDlg::seams() = HomeDlg::Seams();
        HomeDlg::seams().onStartupStep = [this](const QString& step) { steps << step; };
        CameraOwner::seams() = CameraOwner::Seams();
        CameraOwner::seams().retryPauseMs = 0;
    }

    void TearDown() override
    {
        theApp.m_pHomeDlg = nullptr;
        theApp.m_bProgramExit = theApp.m_bFactoryReset = false;
        home.reset();
        // Before the camera it may still hold.
        delete theApp.m_pCountDlg;
        theApp.m_pCountDlg = nullptr;
        // After the counting thread has ended.
        DoCellCounting::seams() = DoCellCounting::Seams();
        theApp.m_nCurrentDialog = KOVACORE_HOME_DIALOG;
        delete theApp.m_pInitDlg;
        theApp.m_pInitDlg = nullptr;
        delete theApp.m_pCamera;
        delete theApp.m_pImReaderWriter;
        delete theApp.m_pMediaMonitor;
        delete theApp.m_pPreviousCountCSV;
        theApp.m_pCamera = nullptr;
        theApp.m_pImReaderWriter = nullptr;
        theApp.m_pMediaMonitor = nullptr;
        theApp.m_pPreviousCountCSV = nullptr;
        theApp.m_bAutoExposureOn = false;
        theApp.m_bCalibrating = false;
        CUR_CAL_INI.clear();
        HomeDlg::seams() = HomeDlg::Seams();
        CameraOwner::seams() = CameraOwner::Seams();
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        sim.stop();
    }

    // Counts the camera objects the home screen makes from now on in `made`.
    static void countCamerasMade(int& made)
    {
        CameraOwner::seams().makeCamera = [&made] {
            ++made;
            return new OV5642Camera;
        };
    }

    HomeDlg& start()
    {
        home = std::make_unique<HomeDlg>();
        theApp.m_pHomeDlg = home.get();
        return *home;
    }

    // A started home screen keeping the stage at `known`, whose stage takes
    // about a second to come back from home.
    HomeDlg& startKeeping(int known)
    {
        HomeDlg& dlg = start();
        theApp.m_nZstageCurrentPos = known;
        sim.setStepTime(50us);
        return dlg;
    }

    // A started home screen keeping the stage at 20000, shown; every
    // position read jitters (a read settles for the link's limit, 600 ms
    // here, and fails), and the power switch is pressed as the first read
    // after a restart is answered: that read's settle holds the GUI thread.
    void startForTheSwitchDuringUnsettledReads()
    {
        HomeDlg& dlg = startKeeping(20000);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        dlg.controller()->setSettleLimit(600);
        sim.setVerbFault("GET_POS", McuSimulator::Fault::Jitter);
        sim.faultReadAnswer(McuSimulator::Fault::EventInExchange);
    }

    // The probe program's home screen whose restart's handling reads a stage
    // that never comes to rest, the power switch pressed as its first read
    // is answered; `answer` ("waiting": OK, "idle": the idle limit) comes
    // once the handling waits under the question, and the probe says
    // `answerSaid` then. Ended as every answer ends it: powered off, the
    // answer right after the question (no command of the handling under
    // it), no command after it, and the handling ended after it. What the
    // probe said, in `said`.
    void expectThePowerOffRightAfter(const QString& answer, const QString& answerSaid, QStringList& said)
    {
        root.writeFile(QString::fromLatin1(InitDlg::kDisplayLayerFile), "0");
        sim.setVerbFault("GET_POS", McuSimulator::Fault::Jitter);
        // Pressed as the handling's first read is answered (the start-up reads nothing).
        sim.faultReadAnswer(McuSimulator::Fault::EventInExchange);
        sim.restartWhileAnswering("HOLD");

        const ProbeRun run = runProbe(QStringLiteral(HOME_PROBE), root, {QStringLiteral("question"), answer});

        const std::string output = run.output.toStdString();
        EXPECT_TRUE(run.exitedNormally) << output;
        EXPECT_EQ(run.exitCode, InitDlg::kExitPowerOff) << output;
        said = QString::fromUtf8(run.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const int question = said.indexOf(QStringLiteral("question"));
        const int answered = said.indexOf(answerSaid);
        ASSERT_NE(question, -1) << output;
        ASSERT_EQ(answered, question + 1) << "the handling sent a command under the question:\n" << output;
        EXPECT_EQ(said.mid(answered + 1).filter(QStringLiteral("sent ")), QStringList()) << output;
        const int handled = said.indexOf(QStringLiteral("restart handled"));
        EXPECT_GT(handled, answered) << "the handling did not end after the answer:\n" << output;
    }

    // Presses Settings; `whileOpen` runs on the settings screen and ends it.
    void runSettings(HomeDlg& dlg, std::function<void(SetupDlg*)> whileOpen)
    {
        WhenModal<SetupDlg> settings(std::move(whileOpen));
        dlg.on_BUTTON_SETUP_pressed();
        EXPECT_TRUE(settings.done()) << "no settings screen";
    }

    TempRoot root;
    McuSimulator sim;
    QStringList steps;
    std::unique_ptr<HomeDlg> home;
};

// The chain's order by its effects: at the start of every step the world
// is looked at (files under the root, frames the microcontroller saw, the
// objects the application holds), so each effect must show up right after
// its own step and before the next.
TEST_F(HomeDlgTest, StartUpChainRunsInItsOrderOnceTheMicrocontrollerAnswers)
{
    const struct
    {
        const char* name;
        std::function<bool()> seen;
    } effects[] = {
        {"firmware asked",
         [this] {
             const std::vector<std::string> frames = sim.frames();
             return std::find(frames.begin(), frames.end(), "$,DEVICE,FW VERSION,,\r\n") != frames.end();
         }},
        {"settings file", [this] { return QFile::exists(root.path(kova::kMainIni)); }},
        {"result folders", [this] { return QFileInfo(root.path("/KOVA/anonymous/TOTAL_CELL_COUNTING")).isDir(); }},
        {"protocol files",
         [this] { return QFile::exists(root.path("/opt/KOVA3/conf/PROTOCOL/TOTAL_CELL_COUNTING/DEFAULT.ini")); }},
        {"camera", [] { return theApp.m_pCamera != nullptr; }},
        {"calibration file", [] { return !CUR_CAL_INI.empty(); }},
        {"image reader/writer", [] { return theApp.m_pImReaderWriter != nullptr; }},
        {"previous counts", [] { return theApp.m_pPreviousCountCSV != nullptr; }},
        {"USB monitor", [] { return theApp.m_pMediaMonitor != nullptr; }},
        {"counting screen", [] { return theApp.m_pCountDlg != nullptr; }},
        {"clock", [] { return !theApp.m_strDateTime.isEmpty(); }},
        {"shell flag", [this] { return QFile::exists(root.path(kShellIni)); }},
    };
    theApp.m_strDateTime.clear();
    CUR_CAL_INI.clear();
    // The effects first seen at each look, in the order of the table.
    std::vector<QStringList> looks;
    QSet<QString> known;
    const auto look = [&] {
        QStringList fresh;
        for (const auto& e : effects) {
            if (!known.contains(e.name) && e.seen()) {
                known.insert(e.name);
                fresh << e.name;
            }
        }
        looks.push_back(fresh);
    };
    HomeDlg::seams().onStartupStep = [&](const QString&) { look(); };
    HomeDlg& dlg = start();
    look();  // after the last step

    // One look per step (firmware version, release timer, settings, result
    // folders, protocols, camera, calibration file, hardware check, image
    // reader/writer, previous counts, USB monitor, counting screen, clock, log
    // rotation, shell flag, mouse, network), then the final one.
    const std::vector<QStringList> expected = {
        {}, {"firmware asked"}, {}, {"settings file"}, {"result folders"}, {"protocol files"}, {"camera"},
        {"calibration file"}, {}, {"image reader/writer"}, {"previous counts"}, {"USB monitor"}, {"counting screen"},
        {"clock"}, {}, {"shell flag"}, {}, {},
    };
    EXPECT_EQ(looks, expected);
    EXPECT_TRUE(dlg.isInitialized());
    EXPECT_EQ(global_ini()->IQOQ.FW_version, "7.7.1") << "asked before the chain";
    const std::vector<std::string> frames = sim.frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0], "$,DEVICE,READY,,\r\n");
    EXPECT_EQ(frames[1], "$,DEVICE,FW VERSION,,\r\n");

    EXPECT_TRUE(QFile::exists(root.path(kova::kMainIni)));
    for (const char* folder : {"/KOVA/anonymous/TOTAL_CELL_COUNTING", "/KOVA/anonymous/CELL_COUNTING_VIABILITY"})
        EXPECT_TRUE(QFileInfo(root.path(folder)).isDir()) << folder;
    for (const char* protocol : {"/opt/KOVA3/conf/PROTOCOL/TOTAL_CELL_COUNTING/DEFAULT.ini",
                                 "/opt/KOVA3/conf/PROTOCOL/CELL_COUNTING_VIABILITY/IQOQ.ini"})
        EXPECT_TRUE(QFile::exists(root.path(protocol))) << protocol;
    EXPECT_EQ(root.readFile(kShellIni), "[ShellMode]\nOn=0\n");
    EXPECT_NE(theApp.m_pCamera, nullptr);
    EXPECT_FALSE(theApp.m_pCamera->isRunning()) << "created, opened only for counting";
    EXPECT_NE(theApp.m_pImReaderWriter, nullptr);
    EXPECT_NE(theApp.m_pMediaMonitor, nullptr);
    EXPECT_EQ(theApp.m_nCurrentDialog, KOVACORE_HOME_DIALOG);
    EXPECT_EQ(theApp.get_background_ptr(), dlg.backLabel());
    EXPECT_FALSE(dlg.backLabel()->isVisible());
    ASSERT_NE(theApp.m_pCountDlg, nullptr);
    EXPECT_FALSE(theApp.m_pCountDlg->isVisible()) << "built hidden, shown by Count";
}

TEST_F(HomeDlgTest, CountOpensTheCameraAndShowsTheCountingScreenOnItsFirstLiveFrame)
{
    HomeDlg& dlg = start();
    dlg.show();
    CountDlg* count = theApp.m_pCountDlg;
    auto* button = dlg.findChild<QPushButton*>("BUTTON_COUNT");

    theApp.m_nCurrentDialog = KOVACORE_REVIEW_DIALOG;
    button->click();
    EXPECT_FALSE(theApp.m_pCamera->isRunning()) << "only from the home screen";
    theApp.m_nCurrentDialog = KOVACORE_HOME_DIALOG;

    QSignalSpy first(count, &CountDlg::signalFirstFrameUpdated);
    button->click();
    EXPECT_EQ(theApp.m_nCurrentDialog, KOVACORE_COUNT_DIALOG);
    EXPECT_TRUE(theApp.m_pCamera->isRunning());
    EXPECT_FALSE(count->isVisible()) << "not before its first frame";
    EXPECT_FALSE(button->isEnabled());
    ASSERT_TRUE(first.wait(kWaitMs));
    EXPECT_TRUE(count->isVisible());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(dlg.backLabel()->isVisible());

    count->findChild<QPushButton*>("BUTTON_HOME")->click();
    EXPECT_FALSE(count->isVisible());
    EXPECT_FALSE(theApp.m_pCamera->isRunning());
    EXPECT_EQ(theApp.m_nCurrentDialog, KOVACORE_HOME_DIALOG);
    EXPECT_FALSE(button->isChecked());
    EXPECT_TRUE(button->isEnabled());
}

// Count while the camera gives no frame (the simulated camera's frames=none):
// the home screen stays dimmed while the counting screen's live view waits
// for a good frame, and once that wait has lasted about a second a sign that
// the instrument works shows over the dimmed screen; it goes with the wait
// (here frames come again and the counting screen is shown).
TEST_F(HomeDlgTest, CountOnACameraThatGivesNoFrameShowsThatTheInstrumentWorks)
{
    platform::SimulatedVideo::Faults noFrame;
    noFrame.noFrame = true;
    ASSERT_TRUE(platform::SimulatedVideo::setFaults(noFrame));
    HomeDlg& dlg = start();
    dlg.show();
    CountDlg* count = theApp.m_pCountDlg;
    QSignalSpy first(count, &CountDlg::signalFirstFrameUpdated);
    const auto sign = [&dlg] { return dlg.findChild<QWidget*>(QStringLiteral("BUSY_SIGN")); };
    const auto signShown = [&sign] { return sign() && sign()->isVisible(); };

    QElapsedTimer clock;
    clock.start();
    dlg.findChild<QPushButton*>("BUTTON_COUNT")->click();
    if (clock.elapsed() < BusySign::kShowAfterMs) {
        EXPECT_FALSE(signShown()) << "not for a wait that may be short";
    }
    ASSERT_TRUE(QTest::qWaitFor(signShown, kWaitMs)) << "no sign of work over the dimmed home screen";
    const QObjectList stacking = dlg.children();
    EXPECT_GT(stacking.indexOf(sign()), stacking.indexOf(dlg.backLabel())) << "under the dimming";
    EXPECT_TRUE(dlg.backLabel()->isVisible());

    ASSERT_TRUE(platform::SimulatedVideo::setFaults({}));
    ASSERT_TRUE(first.count() == 1 || first.wait(3 * kWaitMs));
    EXPECT_TRUE(count->isVisible());
    EXPECT_FALSE(signShown());
}

TEST_F(HomeDlgTest, TheClockRepaintsTheCountingScreenOnTop)
{
    QDateTime now(QDate(2026, 12, 10), QTime(13, 45, 10));
    HomeDlg::seams().now = [&now] { return now; };
    HomeDlg& dlg = start();
    CountDlg* count = theApp.m_pCountDlg;
    count->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(count));
    theApp.m_nCurrentDialog = KOVACORE_COUNT_DIALOG;
    auto* clock = count->findChild<QLabel*>("LABEL_COMMON_DATETIME");

    now = now.addSecs(60);
    dlg.notifyDateTime();
    EXPECT_TRUE(QTest::qWaitFor([&] { return clock->text() == "10 Dec 2026 13:46"; }, kWaitMs));
}

TEST_F(HomeDlgTest, ThePowerRoadsDimAndDeleteTheCountingScreen)
{
    HomeDlg& dlg = start();
    QPointer<CountDlg> count = theApp.m_pCountDlg;
    count->show();
    theApp.m_nCurrentDialog = KOVACORE_COUNT_DIALOG;
    bool dimmed = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box)
            return;
        answer.stop();
        dimmed = count->findChild<QLabel*>(QStringLiteral("DIM_OVERLAY"))->isVisible();
        box->reject();
    });
    answer.start(10);

    dlg.powerControl()->slot_POWER_OFF_KEY(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answer.isActive(); }, kWaitMs)) << "the question, answered";
    EXPECT_TRUE(dimmed) << "the counting screen is dimmed behind the question";

    dlg.powerControl()->slotProgramExit(false);
    EXPECT_TRUE(count.isNull());
    EXPECT_EQ(theApp.m_pCountDlg, nullptr);
}

TEST_F(HomeDlgTest, WithoutAnAnswerNothingRunsAndTheSplashStays)
{
    QFile::remove(root.path(QStringLiteral("/dev/ttyS2")));  // no microcontroller at the port
    theApp.m_pInitDlg = new InitDlg(StartupState);
    QPointer<InitDlg> splash = theApp.m_pInitDlg;

    HomeDlg& dlg = start();
    QTest::qWait(3 * HomeDlg::kReleaseIntervalMs);

    EXPECT_TRUE(steps.isEmpty());
    EXPECT_FALSE(dlg.isInitialized());
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(splash.isNull());
    EXPECT_FALSE(QFile::exists(root.path(kova::kMainIni)));
    EXPECT_FALSE(QFile::exists(root.path(kShellIni)));
    EXPECT_FALSE(QFile::exists(root.path(QStringLiteral("/KOVA"))));
}

// Through the probe program, since the power-off ends the process.
TEST_F(HomeDlgTest, WithoutAnAnswerAPowerOffKeepsTheStoredSettings)
{
    QFile::remove(root.path(QStringLiteral("/dev/ttyS2")));  // no microcontroller at the port
    const QByteArray stored = "[KOVA-III]\nSerial=KO3-12-34567\nAuto shutdown time=3\n";
    root.writeFile(kova::kMainIni, stored);
    const ProbeRun run = runProbe(QStringLiteral(HOME_PROBE), root, {QStringLiteral("poweroff")});
    EXPECT_TRUE(run.exitedNormally);
    EXPECT_EQ(run.exitCode, InitDlg::kExitPowerOff);
    EXPECT_EQ(root.readFile(kova::kMainIni), stored);
}

// Both power roads from the counting screen's live view, its camera's frame
// thread and the counting thread running, through the real splash: the
// process ends with 1 after the power-off command, never in a crash.
TEST_F(HomeDlgTest, EachPowerRoadFromTheLiveViewEndsTheProgramCleanly)
{
    root.writeFile(QString::fromLatin1(InitDlg::kDisplayLayerFile), "0");
    root.writeScript(QStringLiteral("/bin/systemctl"), "echo \"$*\" >> \"$(dirname \"$0\")/../systemctl.calls\"\n");
    for (const char* road : {"switch", "idle"}) {
        SCOPED_TRACE(road);
        QFile::remove(root.path(QStringLiteral("/systemctl.calls")));
        const ProbeRun run = runProbe(QStringLiteral(HOME_PROBE), root, {QStringLiteral("count"), QString::fromLatin1(road)});
        EXPECT_TRUE(run.output.contains("live view")) << run.output.toStdString();
        EXPECT_TRUE(run.exitedNormally) << "crashed on its way out";
        EXPECT_EQ(run.exitCode, InitDlg::kExitPowerOff);
        EXPECT_EQ(root.readFile(QStringLiteral("/systemctl.calls")), "poweroff\n");
        EXPECT_EQ(root.readFile(QString::fromLatin1(InitDlg::kDisplayLayerFile)), "2");
    }
}

// The camera's driver stops answering (in the capture thread's dequeue, or
// in the close's stream-off or release of the buffers) under the live view:
// neither road waits for it past the stop bound. Each gives up on the
// camera, writes the settings, shows its splash and powers off.
TEST_F(HomeDlgTest, EachPowerRoadEndsPastACameraThatNeverStops)
{
    const QString faultFile = QString::fromLatin1(platform::SimulatedVideo::kFaultFile);
    const QStringList bound{QStringLiteral("%1=1000").arg(QString::fromLatin1(ProgramEnd::kStopBoundVariable))};
    root.writeScript(QStringLiteral("/bin/systemctl"), "echo \"$*\" >> \"$(dirname \"$0\")/../systemctl.calls\"\n");
    for (const char* hang : {"dequeue", "streamoff", "reqbufs"}) {
        for (const char* road : {"switch", "idle"}) {
            SCOPED_TRACE(std::string(hang) + " " + road);
            QFile::remove(root.path(faultFile));
            QFile::remove(root.path(QStringLiteral("/systemctl.calls")));
            root.writeFile(kova::kMainIni, "[KOVA-III]\nSerial=KO3-12-34567\n");
            root.writeFile(QString::fromLatin1(InitDlg::kDisplayLayerFile), "0");
            const ProbeRun run = runProbe(QStringLiteral(HOME_PROBE), root,
                                          {QStringLiteral("count"), QString::fromLatin1(road), QString::fromLatin1(hang)},
                                          bound);
            EXPECT_TRUE(run.output.contains("live view")) << run.output.toStdString();
            EXPECT_TRUE(run.exitedNormally) << "crashed or killed on its way out";
            EXPECT_EQ(run.exitCode, InitDlg::kExitPowerOff);
            EXPECT_EQ(root.readFile(QStringLiteral("/systemctl.calls")), "poweroff\n");
            EXPECT_EQ(root.readFile(QString::fromLatin1(InitDlg::kDisplayLayerFile)), "2");
            EXPECT_TRUE(QSettings(root.path(kova::kMainIni), QSettings::IniFormat).contains("KOVA-III/Auto shutdown time"))
                << "the settings written";
        }
    }
}

TEST_F(HomeDlgTest, SplashIsReleasedOnTheFirstTickOfTheEventLoop)
{
    theApp.m_pInitDlg = new InitDlg(StartupState);
    theApp.m_pInitDlg->show();
    QPointer<InitDlg> splash = theApp.m_pInitDlg;

    HomeDlg& dlg = start();
    EXPECT_FALSE(splash.isNull()) << "the chain ran, but the splash waits for the event loop";
    EXPECT_FALSE(dlg.isVisible());

    EXPECT_TRUE(QTest::qWaitFor([&] { return splash.isNull(); }, kWaitMs));
    EXPECT_EQ(theApp.m_pInitDlg, nullptr);
    EXPECT_TRUE(dlg.isVisible());
}

// The chain ends by readying the counting thread for the first count: the
// warm-up runs in that thread, and the home screen comes without waiting
// for it to end.
TEST_F(HomeDlgTest, TheChainEndsWithACountingWarmUpTheHomeScreenDoesNotWaitFor)
{
    theApp.m_pInitDlg = new InitDlg(StartupState);
    theApp.m_pInitDlg->show();
    // Shared with the warm-up: woken, it still touches the semaphore after
    // this body may have returned.
    struct Hold
    {
        std::atomic<QThread*> ranIn{nullptr};
        QSemaphore released;
    };
    const auto hold = std::make_shared<Hold>();
    DoCellCounting::seams().onWarmUp = [hold] {
        hold->ranIn = QThread::currentThread();
        hold->released.acquire();
    };

    HomeDlg& dlg = start();
    // Not an assertion: the hold is released on every road out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return hold->ranIn.load() != nullptr; }, kWaitMs)) << "no warm-up";
    EXPECT_NE(hold->ranIn.load(), QThread::currentThread());
    EXPECT_TRUE(dlg.isInitialized());
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.isVisible(); }, kWaitMs)) << "shown while the warm-up is held";
    hold->released.release();
}

TEST_F(HomeDlgTest, CalibrationFileFollowsTheCountingMode)
{
    const struct
    {
        int mode;
        const char* file;
    } cases[] = {{0, kova::kCalibrationBfnIni}, {1, kova::kCalibrationCusIni}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        root.writeFile(kova::kMainIni, QStringLiteral("[Cell counting]\nCounting mode=%1\n").arg(c.mode).toLatin1());
        CUR_CAL_INI.clear();
        start();
        EXPECT_EQ(CUR_CAL_INI, c.file);
        home.reset();
    }
}

TEST_F(HomeDlgTest, LogRotationRunsInItsOwnThreadAtLowPriority)
{
    QDir().mkpath(root.path(QStringLiteral("/etc/logrotate.d")));
    // A rotation that runs until the test lets it finish.
    root.writeScript(QStringLiteral("/bin/logrotate"),
                     "echo \"$@\" > \"$(dirname \"$0\")/../etc/rotated\"\n"
                     "while [ ! -e \"$(dirname \"$0\")/../etc/release\" ]; do sleep 0.02; done\n");
    HomeDlg& dlg = start();

    const logrotate& rotation = dlg.logRotation();
    QSignalSpy finished(&rotation, &QThread::finished);
    EXPECT_TRUE(rotation.isRunning()) << "started, not awaited by the chain";
    EXPECT_EQ(rotation.priority(), QThread::LowPriority);
    EXPECT_TRUE(QFile::exists(root.path(QStringLiteral("/etc/logrotate.conf")))) << "a missing limit is rewritten";

    root.writeFile(QStringLiteral("/etc/release"), "");
    ASSERT_TRUE(finished.wait(kWaitMs));
    EXPECT_EQ(root.readFile(QStringLiteral("/etc/rotated")), "-f /etc/logrotate.d/\n");
}

TEST_F(HomeDlgTest, OpenCameraTakesUpToThreeAttemptsWithNewCameraObjects)
{
    const struct
    {
        const char* calibration;
        bool autoExposure;
        int mode;
    } choices[] = {
        {kova::kCalibrationBfnIni, false, 0},
        {kova::kCalibrationCusIni, false, 1},
        {kova::kAutoExposureIni, true, 0},
    };
    for (int openAt = 1; openAt <= CameraOwner::kAttempts; ++openAt) {
        SCOPED_TRACE(openAt);
        const auto& choice = choices[openAt - 1];
        int made = 0;
        CameraOwner::seams().makeCamera = [&made, openAt] {
            platform::SimulatedVideo::Faults faults;
            faults.openFailure = ++made < openAt;
            EXPECT_TRUE(platform::SimulatedVideo::setFaults(faults));
            return new OV5642Camera;
        };
        HomeDlg& dlg = start();
        theApp.m_CountingMode = choice.mode;
        theApp.m_bAutoExposureOn = choice.autoExposure;

        EXPECT_TRUE(dlg.openCamera());

        ASSERT_NE(theApp.m_pCamera, nullptr);
        EXPECT_TRUE(theApp.m_pCamera->isRunning());
        EXPECT_EQ(theApp.m_pCamera->width(), 1280);
        EXPECT_EQ(made, openAt) << "one camera object per attempt";
        EXPECT_EQ(CUR_CAL_INI, choice.calibration);
        EXPECT_FALSE(dlg.backLabel()->isVisible()) << "no message";
        home.reset();
        delete theApp.m_pCamera;
        theApp.m_pCamera = nullptr;
    }
}

TEST_F(HomeDlgTest, OpenCameraKeepsTheFileACalibrationChose)
{
    HomeDlg& dlg = start();
    theApp.m_bCalibrating = true;
    CUR_CAL_INI = kova::kAutoExposureIni;
    theApp.m_CountingMode = 0;
    EXPECT_TRUE(dlg.openCamera());
    EXPECT_EQ(CUR_CAL_INI, kova::kAutoExposureIni);
    EXPECT_TRUE(theApp.m_pCamera->isRunning());
}

// A camera whose driver did not answer a close is stranded: the attempts
// end at once, with no new camera object, and the stranded one is kept.
TEST_F(HomeDlgTest, AStrandedCameraEndsTheAttemptsWithoutANewObject)
{
    int made = 0;
    countCamerasMade(made);
    HomeDlg& dlg = start();
    ASSERT_TRUE(dlg.openCamera());
    OV5642Camera* const stranded = theApp.m_pCamera;
    platform::SimulatedVideo::Faults faults;
    faults.hang = platform::SimulatedVideo::Hang::StreamOff;
    ASSERT_TRUE(platform::SimulatedVideo::setFaults(faults));
    ASSERT_FALSE(stranded->close(50));
    ASSERT_TRUE(stranded->isStranded());
    made = 0;

    EXPECT_FALSE(dlg.openCamera());

    EXPECT_EQ(made, 0) << "a new camera object over a driver that does not answer";
    EXPECT_EQ(theApp.m_pCamera, stranded);
    EXPECT_FALSE(dlg.backLabel()->isVisible()) << "no message";
    ASSERT_TRUE(platform::SimulatedVideo::setFaults({}));
    EXPECT_TRUE(stranded->close(30000));  // once the driver answers again
}

// Once a power-off is under way the program is ending: the attempts try no
// camera (each a wait on the device the road would pay for), and neither
// message 49 nor a restart comes.
TEST_F(HomeDlgTest, OpenCameraTriesNothingOnceAPowerOffIsUnderWay)
{
    int made = 0;
    countCamerasMade(made);
    HomeDlg& dlg = start();
    CameraOwner::application().discard();  // the start-up's
    made = 0;
    PowerHold count(PowerControl::Work::Count);  // the idle road waits for it
    dlg.powerControl()->do_auto_powerOff();

    EXPECT_FALSE(dlg.openCamera());

    EXPECT_EQ(made, 0);
    EXPECT_EQ(theApp.m_pCamera, nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a box";
    home.reset();  // before the hold goes: the road never reaches its splash
}

// Three failures end the program: through the probe program.
TEST_F(HomeDlgTest, ThreeCameraFailuresShowMessage49AndRestartHoweverTheBoxCloses)
{
    root.writeFile(QString::fromLatin1(InitDlg::kDisplayLayerFile), "0");
    for (const char* answer : {"accept", "close"}) {
        SCOPED_TRACE(answer);
        const ProbeRun run = runProbe(QStringLiteral(HOME_PROBE), root, {QStringLiteral("camera"), QString::fromLatin1(answer)});
        EXPECT_TRUE(run.exitedNormally);
        EXPECT_EQ(run.exitCode, InitDlg::kExitRestart);
        EXPECT_TRUE(run.output.contains("message: ")) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains("0049")) << run.output.toStdString();
        EXPECT_EQ(root.readFile(QString::fromLatin1(InitDlg::kDisplayLayerFile)), "2");
    }
}

// Message 49 and its restart around a microcontroller restart's handling,
// which holds the power-off: a camera found missing as the restart is
// reported brings message 49 once the handling has ended (a box under that
// hold left a power-off waiting on the user); RESTART pressed on message 49
// as a restart is reported brings the restart splash once the handling has
// ended (the splash ends the program under the handling otherwise), and a
// touch on the home screen's Review meanwhile opens nothing; a restart
// reported while the splash shows holds the program's end until the
// handling has ended. Through the probe program, which ends on anything
// shown under a hold.
TEST_F(HomeDlgTest, Message49AndItsRestartWaitForARestartsHandlingToEnd)
{
    const struct
    {
        const char* name;
        QStringList arguments;
        std::vector<const char*> inOrder;  // lines of the probe's output
        std::chrono::microseconds stepTime;  // of the simulated stage
    } cases[] = {
        {"missing at the report", {"handling"}, {"restart handled", "0049", "restart splash"}, 0us},
        {"RESTART at the report",
         {"handling", "restart"},
         {"0049", "RESTART as the restart is reported", "Review touched", "restart handled", "restart splash"},
         0us},
        // The handling's move from home back to the focus reference (32000
        // steps, the settings' default) outlasts the splash's delay.
        {"reported in the splash's delay", {"handling", "splash"}, {"0049", "restart splash", "restart handled"}, 100us},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.setStepTime(c.stepTime);
        root.writeFile(QString::fromLatin1(InitDlg::kDisplayLayerFile), "0");
        const int restartsBefore = sim.restarts();
        sim.restartWhileAnswering("HOLD");
        const ProbeRun run = runProbe(QStringLiteral(HOME_PROBE), root, c.arguments);
        const std::string output = run.output.toStdString();
        EXPECT_EQ(sim.restarts(), restartsBefore + 1);
        EXPECT_TRUE(run.exitedNormally) << output;
        EXPECT_EQ(run.exitCode, InitDlg::kExitRestart) << output;
        int at = -1;
        for (const char* line : c.inOrder) {
            const int next = run.output.indexOf(line);
            EXPECT_GT(next, at) << line << " missing or out of order:\n" << output;
            at = next;
        }
    }
}

// The camera unplugged (the simulator's open=fail alone) after a live view,
// the program keeping its camera object: the next Count finds no camera,
// message 49 and the restart. Through the probe program.
TEST_F(HomeDlgTest, ACameraUnpluggedAfterALiveViewBringsMessage49AtTheNextCount)
{
    root.writeFile(QString::fromLatin1(InitDlg::kDisplayLayerFile), "0");
    const ProbeRun run = runProbe(QStringLiteral(HOME_PROBE), root, {QStringLiteral("unplugged")});
    EXPECT_TRUE(run.exitedNormally);
    EXPECT_EQ(run.exitCode, InitDlg::kExitRestart) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("live view\n")) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("0049")) << run.output.toStdString();
}

// A count whose camera no longer opens at its switch to full resolution:
// message 49 comes from the program's own event loop once the counting
// screen's slot that found the camera missing has returned, never inside
// it (with the count's hold gone, nothing would show the box was in the
// count's frames) nor in a loop of its own beneath the box.
TEST_F(HomeDlgTest, Message49AfterACountsCameraIsLostComesOnceTheCountsSlotHasReturned)
{
    root.writeFile(QString::fromLatin1(InitDlg::kDisplayLayerFile), "0");
    const ProbeRun run = runProbe(QStringLiteral(HOME_PROBE), root, {QStringLiteral("lost")});
    const std::string output = run.output.toStdString();
    EXPECT_TRUE(run.exitedNormally) << output;
    EXPECT_EQ(run.exitCode, InitDlg::kExitRestart) << output;
    EXPECT_TRUE(run.output.contains("message 49 in 0 of the counting screen's slots, loop level 1")) << output;
}

// A power-off the user confirms across a restart splash, of either caller,
// ends the program on its own road; only a cancelled question lets the
// restart come. Through the probe program, with the real splashes.
TEST_F(HomeDlgTest, APowerOffConfirmedAcrossARestartTakesOver)
{
    QFile::remove(root.path(QStringLiteral("/dev/ttyS2")));  // the probe's home screen starts nothing
    root.writeFile(QString::fromLatin1(InitDlg::kDisplayLayerFile), "0");
    root.writeScript(QStringLiteral("/bin/systemctl"), "echo \"$*\" >> \"$(dirname \"$0\")/../systemctl.calls\"\n");
    const struct
    {
        const char* when;
        // The splash's delay must end while the question is up (early: its OK
        // comes first, unless the probe stalls for the whole delay).
        bool mustWait;
        int exitCode;
        QByteArray calls;
    } cases[] = {
        {"before", true, InitDlg::kExitPowerOff, "poweroff\n"},
        {"early", false, InitDlg::kExitPowerOff, "poweroff\n"},
        {"late", true, InitDlg::kExitPowerOff, "poweroff\n"},
        {"cancel", true, InitDlg::kExitRestart, ""},
    };
    for (const char* caller : {"camera", "update"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(caller) + ", " + c.when);
            QFile::remove(root.path(QStringLiteral("/systemctl.calls")));
            const ProbeRun run = runProbe(QStringLiteral(HOME_PROBE), root,
                                          {QStringLiteral("restart"), QString::fromLatin1(caller),
                                           QString::fromLatin1(c.when)});
            EXPECT_TRUE(run.exitedNormally);
            EXPECT_EQ(run.exitCode, c.exitCode) << run.output.toStdString();
            EXPECT_TRUE(run.output.contains("restart splash")) << run.output.toStdString();
            if (c.mustWait) {
                EXPECT_TRUE(run.output.contains("restart waits")) << run.output.toStdString();
            }
            EXPECT_EQ(root.readFile(QStringLiteral("/systemctl.calls")), c.calls);
            EXPECT_EQ(root.readFile(QString::fromLatin1(InitDlg::kDisplayLayerFile)), "2");
        }
    }
}

TEST_F(HomeDlgTest, PreviousCountsAreCopiedToTheResultTreeAndLoaded)
{
    const QByteArray master = "User,File,Date,[Total cell],Total cell number,Avg. size,Protocol\n"
                              "anonymous,a,01 Jan 2026,1.00x10e6,100,10.0,DEFAULT\n"
                              "anonymous,b,02 Jan 2026,2.00x10e6,200,11.0,PBMC";
    root.writeFile(kTotalMaster, master);
    root.writeFile(kViabilityCopy, "stale copy whose master is gone");

    start();

    EXPECT_EQ(root.readFile(kTotalCopy), master);
    EXPECT_FALSE(QFile::exists(root.path(kViabilityCopy)));
    ASSERT_NE(theApp.m_pPreviousCountCSV, nullptr);
    const std::vector<std::string> lines = theApp.m_pPreviousCountCSV->csv();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "User,File,Date,[Total cell],Total cell number,Avg. size,Protocol");
    EXPECT_EQ(lines[2], "anonymous,b,02 Jan 2026,2.00x10e6,200,11.0,PBMC");
}

// A master that is there but cannot be read is no empty table: the next
// count's row would be written over every count it holds.
TEST_F(HomeDlgTest, APreviousCountsMasterThatCannotBeReadIsNotWrittenOver)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(root.path(kTotalMaster)).path()));
    ASSERT_TRUE(makeUnreadableFile(root.path(kTotalMaster)));

    start();
    ASSERT_NE(theApp.m_pCountDlg, nullptr);
    theApp.m_pCountDlg->savePreviousCount();

    EXPECT_FALSE(QFileInfo(root.path(kTotalMaster)).isFile()) << root.readFile(kTotalMaster).toStdString();
    EXPECT_TRUE(QFileInfo::exists(root.path(kTotalMaster)));
}

TEST_F(HomeDlgTest, ViabilityModeLoadsItsOwnTableHeaderWhenTheMasterIsMissing)
{
    root.writeFile(kova::kMainIni, "[Cell counting]\nCounting mode=1\n");
    start();
    ASSERT_NE(theApp.m_pPreviousCountCSV, nullptr);
    const std::vector<std::string> lines = theApp.m_pPreviousCountCSV->csv();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "User,File,Date,[Total cell],Total cell number,[Live cell],Live cell number,"
                        "[Dead cell],Dead cell number,Viability,Avg. size,Protocol");
}

// The restart homes the stage; its handling lights the LED, reads the
// position settled (two reads that agree) and moves back by one move, or
// none when the kept position is home.
TEST_F(HomeDlgTest, DeviceResetReturnsTheStageToTheLastKnownPosition)
{
    const struct
    {
        int known;
        const char* move;  // the frame sent after the position reads, "" for none
    } cases[] = {
        {2500, "$,STM1,MVP,2500,\r\n"},
        {0, ""},
    };
    HomeDlg& dlg = start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.known);
        theApp.m_nZstageCurrentPos = c.known;
        const size_t before = sim.frames().size();
        QSignalSpy handled(dlg.arbiter(), &StageArbiter::sig_restart_handled);

        sim.raiseRestart();

        ASSERT_TRUE(handled.wait(kWaitMs));
        const std::vector<std::string> frames = sim.frames();
        ASSERT_GE(frames.size(), before + 3);
        EXPECT_EQ(frames[before], "$,LED4,BRT," + std::to_string(global_ini()->LED) + ",\r\n");
        EXPECT_EQ(frames[before + 1], "$,STM1,GET_POS,,\r\n");
        EXPECT_EQ(frames[before + 2], "$,STM1,GET_POS,,\r\n");
        EXPECT_EQ(frames.size(), before + (*c.move ? 4 : 3));
        if (*c.move) {
            EXPECT_EQ(frames[before + 3], c.move);
        }
        EXPECT_EQ(sim.state().position, c.known);
        EXPECT_EQ(dlg.controller()->currentPosition(), c.known);
    }
}

TEST_F(HomeDlgTest, DeviceResetReportedByTheMicrocontrollerRestoresTheStage)
{
    HomeDlg& dlg = start();
    theApp.m_nZstageCurrentPos = 4096;
    QSignalSpy moved(dlg.controller(), &Controller::sig_z_stage_mvp);
    sim.raiseRestart();  // the stage is homed to 0
    ASSERT_TRUE(moved.wait(kWaitMs));
    EXPECT_EQ(sim.state().position, 4096);
}

// A second restart comes as the first one's handling moves the stage back:
// that move then runs from home after it. Handled at once, the second
// handling read a position on the way and added its own move on top, far
// past where the stage belongs. It waits for the first handling's move, and
// the stage ends where the program last knew, with one move sent.
TEST_F(HomeDlgTest, ARestartDuringTheRestartHandlingsMoveIsHandledOnceThatMoveEnded)
{
    constexpr int kKnown = 20000;
    HomeDlg& dlg = startKeeping(kKnown);
    Controller* link = dlg.controller();
    QSignalSpy reset(link, &Controller::sig_device_reset);
    const std::size_t before = sim.frames().size();
    sim.restartBeforeNextMove();

    sim.raiseRestart();

    ASSERT_TRUE(QTest::qWaitFor([&] { return reset.count() == 2; }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !dlg.arbiter()->isHeld() && link->movesUnderWay() == 0 && sim.state().position == kKnown
                && link->currentPosition() == kKnown;
        },
        kWaitMs))
        << "the stage at " << sim.state().position << ", the link tracks " << link->currentPosition();
    const std::vector<std::string> frames = sim.frames();
    const auto moves = std::count_if(frames.begin() + long(before), frames.end(),
                                     [](const std::string& f) { return f.rfind("$,STM1,MV", 0) == 0; });
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(readPosition(link), kKnown);
}

// Restarts a few milliseconds apart: the second report came while the first
// one's handling waited in a blocking command. It was dispatched only after
// the handling had sent its move, taken for a restart that cut that move
// short, and handled again from a position read mid-move, adding a relative
// move on top: the stage went near its end, and the link tracked the same
// wrong number. A restart taken at any step of the handling starts it over
// from a settled read, and the stage ends where it belongs, tracked right.
TEST_F(HomeDlgTest, RestartsDuringTheHandlingStartItOverAndTheStageEndsWhereItBelongs)
{
    const struct
    {
        const char* name;
        int reports;
        std::function<void(McuSimulator&)> raise;
    } cases[] = {
        {"two back to back", 2, [](McuSimulator& m) { m.raiseRestarts(2, 0ms); }},
        {"two 3 ms apart", 2, [](McuSimulator& m) { m.raiseRestarts(2, 3ms); }},
        {"two 15 ms apart", 2, [](McuSimulator& m) { m.raiseRestarts(2, 15ms); }},
        {"three 5 ms apart", 3, [](McuSimulator& m) { m.raiseRestarts(3, 5ms); }},
        {"inside the LED's command", 2,
         [](McuSimulator& m) {
             m.restartWhileAnswering("BRT");
             m.raiseRestart();
         }},
        {"inside the position read", 2,
         [](McuSimulator& m) {
             m.restartWhileAnswering("GET_POS");
             m.raiseRestart();
         }},
        {"as the move arrives", 2,
         [](McuSimulator& m) {
             m.restartWhileAnswering("MVP");
             m.raiseRestart();
         }},
        {"a report in the LED's reply", 2,
         [](McuSimulator& m) {
             m.queueFaults({McuSimulator::Fault::TwoLines});
             m.raiseRestart();
         }},
    };
    constexpr int kKnown = 8000;  // under half a second back from home
    HomeDlg& dlg = startKeeping(kKnown);
    Controller* link = dlg.controller();
    StageArbiter* arbiter = dlg.arbiter();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QSignalSpy reset(link, &Controller::sig_device_reset);

        c.raise(sim);

        ASSERT_TRUE(QTest::qWaitFor([&] { return reset.count() == c.reports; }, kWaitMs));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return !arbiter->isHeld() && !arbiter->restartPending() && link->movesUnderWay() == 0
                    && sim.state().position == kKnown && link->currentPosition() == kKnown;
            },
            3 * kWaitMs))
            << "the stage at " << sim.state().position << ", the link tracks " << link->currentPosition();
        EXPECT_EQ(readPosition(link), kKnown);
        EXPECT_EQ(theApp.m_nZstageCurrentPos, kKnown);
    }
}

// A restart reported while an autofocus or a count has the stage waits for
// the count's end: handled in between, its moves answered in the
// autofocus's place. The count it came during yields nothing: it went on in
// the dark and its empty result was shown and added to the previous counts.
// Message 48 comes once the restart has been handled (the LED lit again, the
// stage back), the stage and the positions kept agree, and a restart when
// nothing runs is handled at once.
TEST_F(HomeDlgTest, ARestartDuringAnAutofocusedCountEndsItWithMessage48OnceTheRestartIsHandled)
{
    HomeDlg& dlg = start();
    ASSERT_TRUE(theApp.m_bAutofocusedCounting) << "the settings' default";
    ASSERT_FALSE(theApp.m_SaveReview.m_bAutoSave);
    dlg.show();
    CountDlg* count = theApp.m_pCountDlg;
    Controller* link = dlg.controller();
    QSignalSpy first(count, &CountDlg::signalFirstFrameUpdated);
    dlg.findChild<QPushButton*>("BUTTON_COUNT")->click();
    ASSERT_TRUE(first.wait(kWaitMs));

    // The autofocus reports each stop it reached: the move after the first stop is cut short.
    bool armed = false;
    QObject::connect(count, &CountDlg::sig_debug_Message, [&] {
        if (!armed)
            sim.restartOnNextMove();
        armed = true;
    });
    const std::size_t countStart = sim.frames().size();
    const auto brightnessFrames = [&](std::size_t from, std::size_t to) {
        const std::vector<std::string> frames = sim.frames();
        return std::count_if(frames.begin() + long(from), frames.begin() + long(std::min(to, frames.size())),
                             [](const std::string& f) { return f.rfind("$,LED4,BRT,", 0) == 0; });
    };
    QSignalSpy appended(count, &CountDlg::signalAppendCSVData);
    ModalAnswerer answerer;
    std::size_t atMessage = 0;
    bool stageInUseAtMessage = true;
    answerer.plan(true, [&] {
        atMessage = sim.frames().size();
        stageInUseAtMessage = dlg.arbiter()->isHeld();
    });
    count->findChild<QPushButton*>("BUTTON_COUNT")->click();

    ASSERT_TRUE(armed) << "no autofocus";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.shown.isEmpty(); }, 3 * kWaitMs)) << "no message";
    EXPECT_TRUE(answerer.shown[0].contains("transmission error")) << answerer.shown[0].toStdString();
    EXPECT_EQ(appended.count(), 0) << "a count of the dark slide was kept";
    EXPECT_EQ(brightnessFrames(countStart, atMessage), 1) << "the restart was not handled before the message";
    EXPECT_FALSE(stageInUseAtMessage) << "the stage was still on its way back";
    ASSERT_TRUE(QTest::qWaitFor([&] { return count->isLiveViewRunning(); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return link->movesUnderWay() == 0; }, kWaitMs));
    ASSERT_TRUE(theApp.m_nZstageCurrentPos.has_value());
    const int kept = *theApp.m_nZstageCurrentPos;
    EXPECT_EQ(sim.state().position, kept);
    EXPECT_EQ(link->currentPosition(), kept);
    EXPECT_EQ(readPosition(link), kept);

    // With the stage free, a restart is handled at once: the stage goes home, then back.
    QSignalSpy returned(link, &Controller::sig_z_stage_mvp);
    sim.raiseRestart();
    ASSERT_TRUE(returned.wait(kWaitMs));
    EXPECT_EQ(sim.state().position, kept);
    EXPECT_EQ(link->currentPosition(), kept);
}

// A restart's handling holds the power-off while it brings the stage back:
// a touch on any screen's button then opens nothing (a screen opened under
// that hold keeps a power-off waiting on the user), the buttons showing
// that work goes on; the power switch still brings its question, and the
// power button stays. Once the handling has ended, a touch opens its screen.
// The touches and the switch come as the restart is reported: before the
// handling's move can be answered, whatever the machine's load.
TEST_F(HomeDlgTest, ATouchDuringARestartsHandlingOpensNothingAndThePowerSwitchStillAsks)
{
    HomeDlg& dlg = startKeeping(20000);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    PowerControl* power = dlg.powerControl();
    QPushButton* review = dlg.findChild<QPushButton*>("BUTTON_REVIEW");
    {
        QObject scope;  // of the watches below
        // A screen opened is noted and closed, the question (which comes on top) or not.
        QStringList opened;
        QTimer closeScreens;
        QObject::connect(&closeScreens, &QTimer::timeout, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* open = qobject_cast<QDialog*>(window);
                if (open && open != &power->confirmationBox() && open->isVisible() && open->isModal()) {
                    opened << open->metaObject()->className();
                    open->reject();
                }
            }
        });
        closeScreens.start(5);
        bool signShown = false, screensOff = false, powerOn = false, askedDuringHandling = false;
        bool reported = false;
        QObject::connect(dlg.controller(), &Controller::sig_device_reset, &scope, [&] {
            if (std::exchange(reported, true))
                return;
            const QWidget* sign = dlg.findChild<QWidget*>("RESTART_HANDLING_SIGN");
            const BusySign* turning = sign ? sign->findChild<BusySign*>() : nullptr;
            signShown = sign && sign->isVisible() && turning && turning->isWaiting();
            screensOff = screenButtonsOff(dlg);
            powerOn = dlg.powerButton()->isEnabled();
            for (const QString& name : kScreenButtons) {
                const QPushButton* button = dlg.findChild<QPushButton*>(name);
                queueTouchOnScreen(&dlg, button->mapTo(&dlg, button->rect().center()));
            }
            sim.raisePowerButton();
        });
        QObject::connect(dlg.controller(), &Controller::sig_device_poweroff, &scope, [&] {
            askedDuringHandling = power->confirmationBox().isVisible()
                                  && (dlg.arbiter()->isHandling() || dlg.arbiter()->restartPending());
        });
        QSignalSpy handled(dlg.arbiter(), &StageArbiter::sig_restart_handled);

        sim.raiseRestart();

        ASSERT_TRUE(QTest::qWaitFor([&] { return power->confirmationBox().isVisible(); }, kWaitMs)) << "no question";
        power->confirmationBox().reject();
        ASSERT_TRUE(handled.wait(kWaitMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return review->isEnabled(); }, kWaitMs)) << "the buttons stay off";
        EXPECT_TRUE(signShown);
        EXPECT_TRUE(screensOff);
        EXPECT_TRUE(powerOn);
        EXPECT_TRUE(askedDuringHandling);
        EXPECT_EQ(opened, QStringList());
        EXPECT_EQ(theApp.m_nCurrentDialog, KOVACORE_HOME_DIALOG);
        EXPECT_FALSE(theApp.m_pCountDlg->isVisible());
        const QWidget* sign = dlg.findChild<QWidget*>("RESTART_HANDLING_SIGN");
        EXPECT_TRUE(sign && !sign->isVisible());
    }

    WhenModal<ReviewDlg> reviewScreen([](ReviewDlg* open) { open->findChild<QPushButton*>("BUTTON_HOME")->click(); });
    // Its click comes only after the screen has closed, and the button is no longer down then.
    touchOnScreen(review);
    EXPECT_TRUE(reviewScreen.done()) << "the review screen after the handling";
}

// A handling whose reads get no answer moves nothing and gives up after its
// passes: the kept position is unknown from then on (a restart then moves
// nothing, reading nothing), and the box says the stage was not brought back.
TEST_F(HomeDlgTest, FailedPositionQueryMovesNothingAndGivesUp)
{
    HomeDlg& dlg = start();
    dlg.controller()->setTimeouts(100, 200);
    theApp.m_nZstageCurrentPos = 1500;
    sim.setFault(McuSimulator::Fault::Silence);  // the restart's report still comes
    const size_t before = sim.frames().size();
    QSignalSpy handled(dlg.arbiter(), &StageArbiter::sig_restart_handled);
    QSignalSpy gaveUp(dlg.arbiter(), &StageArbiter::sig_restart_given_up);
    ModalAnswerer answerer;
    answerer.plan(true);

    sim.raiseRestart();

    ASSERT_TRUE(handled.wait(kWaitMs));
    // Each pass of the handling sets the brightness and asks for the position, and moves nothing.
    const std::vector<std::string> frames = sim.frames();
    ASSERT_EQ(frames.size(), before + 2 * StageArbiter::kHandlingPasses);
    for (std::size_t i = before; i < frames.size(); i += 2) {
        EXPECT_EQ(frames[i].rfind("$,LED4,BRT,", 0), 0u) << frames[i];
        EXPECT_EQ(frames[i + 1], "$,STM1,GET_POS,,\r\n");
    }
    EXPECT_EQ(gaveUp.count(), 1);
    EXPECT_FALSE(theApp.m_nZstageCurrentPos.has_value());
    EXPECT_EQ(sim.state().position, 0) << "where the restart left it";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.shown.isEmpty(); }, kWaitMs));
    EXPECT_TRUE(answerer.shown[0].contains("0057")) << answerer.shown[0].toStdString();

    // Nothing kept: the next restart sets the LED and leaves the stage alone.
    const size_t afterGiveUp = sim.frames().size();
    sim.raiseRestart();
    ASSERT_TRUE(handled.wait(kWaitMs));
    const std::vector<std::string> next = sim.frames();
    ASSERT_EQ(next.size(), afterGiveUp + 1);
    EXPECT_EQ(next.back().rfind("$,LED4,BRT,", 0), 0u) << next.back();
    EXPECT_EQ(gaveUp.count(), 1) << "nothing to give up on";
    EXPECT_EQ(answerer.shown.size(), 1);
}

// What happens around a restart's handling, in the order it happens: the
// commands as the microcontroller takes them ("BRT", "GET_POS", "MVP", from
// the simulator's thread) and the GUI thread's events ("sign drawn": the
// handling's sign painted over the home screen; "turning drawn": its
// turning dots painted; "question": the power-off question shown). Ends the
// simulator's reports as it goes.
class HandlingEvents : public QObject
{
public:
    HandlingEvents(McuSimulator& sim, HomeDlg& home) : m_sim(sim), m_question(&home.powerControl()->confirmationBox())
    {
        m_sim.setObserver([this](const std::string& event) {
            if (event.rfind("-> ", 0) != 0)
                return;
            note(QString::fromStdString(event).section(QLatin1Char(','), 2, 2));
        });
        QWidget* sign = home.findChild<QWidget*>(QStringLiteral("RESTART_HANDLING_SIGN"));
        if (sign) {
            sign->installEventFilter(this);
            m_turning = sign->findChild<BusySign*>();
        }
        if (m_turning)
            m_turning->installEventFilter(this);
        m_question->installEventFilter(this);
    }
    ~HandlingEvents() override { m_sim.setObserver(nullptr); }

    QStringList events() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    // The commands the microcontroller took after the event at `index`.
    QStringList commandsAfter(int index) const
    {
        QStringList commands;
        for (const QString& event : events().mid(index + 1)) {
            if (!kScreenEvents.contains(event))
                commands << event;
        }
        return commands;
    }
    // Where `event` came the `nth` time (1: the first) in the events; -1: never.
    int at(const QString& event, int nth = 1) const
    {
        const QStringList all = events();
        for (int i = 0; i < all.size(); ++i) {
            if (all[i] == event && --nth == 0)
                return i;
        }
        return -1;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched == m_turning)
            note(QStringLiteral("turning drawn"));
        else if (event->type() == QEvent::Paint && watched != m_question)
            note(QStringLiteral("sign drawn"));
        if (event->type() == QEvent::Show && watched == m_question)
            note(QStringLiteral("question"));
        return false;
    }

private:
    inline static const QStringList kScreenEvents = {QStringLiteral("sign drawn"), QStringLiteral("turning drawn"),
                                                     QStringLiteral("question")};

    void note(const QString& event)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events << event;
    }

    McuSimulator& m_sim;
    QObject* m_question;
    QObject* m_turning = nullptr;
    mutable std::mutex m_lock;
    QStringList m_events;  // under m_lock
};

// The power switch pressed as a restart's handling reads a stage whose
// readings never agree: each pass's read settles for the link's whole limit
// and fails. The passes ran one after the other without the event loop, so
// the question came only once every pass had failed (89 s on the
// instrument), and the sign of work came only after the first pass. The
// question now comes before the next pass's first command, and the sign is
// drawn before the first pass's; CANCEL lets the passes go on. By the order
// of events, not by seconds.
TEST_F(HomeDlgTest, ThePowerSwitchDuringTheHandlingsUnsettledReadsIsAskedBeforeTheNextPass)
{
    ASSERT_NO_FATAL_FAILURE(startForTheSwitchDuringUnsettledReads());
    HomeDlg& dlg = *home;
    HandlingEvents events(sim, dlg);
    ModalAnswerer answerer;
    answerer.plan(false);  // the question: CANCEL
    answerer.plan(true);   // the stage not brought back
    QSignalSpy handled(dlg.arbiter(), &StageArbiter::sig_restart_handled);

    sim.raiseRestart();

    ASSERT_TRUE(handled.wait(6 * kWaitMs));
    const QStringList order = events.events();
    SCOPED_TRACE(order.join(QLatin1Char(' ')).toStdString());
    ASSERT_NE(events.at("question"), -1) << "no question";
    EXPECT_NE(events.at("sign drawn"), -1);
    EXPECT_LT(events.at("sign drawn"), events.at("BRT")) << "the sign after the first pass began";
    EXPECT_LT(events.at("BRT"), events.at("question"));
    EXPECT_LT(events.at("question"), events.at("BRT", 2)) << "the question after the next pass began";
    EXPECT_EQ(order.count("BRT"), StageArbiter::kHandlingPasses) << "CANCEL goes on with the passes";
    EXPECT_EQ(order.count("MVP") + order.count("MVN"), 0);
}

// A restart's handling holds the GUI thread in its LED command first, whose
// answer may come late: nothing is drawn until it comes. The turning sign
// is drawn before that command is sent, over the home screen's buttons
// already off, or the screen looks idle while it cannot be touched.
TEST_F(HomeDlgTest, TheTurningSignIsDrawnBeforeTheHandlingsLedCommand)
{
    HomeDlg& dlg = startKeeping(20000);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const QWidget* sign = dlg.findChild<QWidget*>(QStringLiteral("RESTART_HANDLING_SIGN"));
    ASSERT_TRUE(sign);
    const BusySign* turning = sign->findChild<BusySign*>();
    ASSERT_TRUE(turning);
    // As the handling's first LED command is written, the GUI thread about to wait for its answer.
    bool atLed = false, turningShown = false, screensOff = false;
    QObject scope;  // of the watch below, which ends before what it writes
    QObject::connect(dlg.controller(), &Controller::sig_debug_Controller, &scope, [&](const QString& line) {
        if (atLed || !line.startsWith(QStringLiteral("$,LED4,BRT,")))
            return;
        atLed = true;
        turningShown = turning->isVisible();
        screensOff = screenButtonsOff(dlg);
    });
    HandlingEvents events(sim, dlg);
    QSignalSpy handled(dlg.arbiter(), &StageArbiter::sig_restart_handled);

    sim.raiseRestart();

    ASSERT_TRUE(handled.wait(kWaitMs));
    const QStringList order = events.events();
    SCOPED_TRACE(order.join(QLatin1Char(' ')).toStdString());
    ASSERT_TRUE(atLed) << "no LED command";
    EXPECT_TRUE(turningShown);
    EXPECT_TRUE(screensOff);
    ASSERT_NE(events.at("BRT"), -1);
    EXPECT_NE(events.at("turning drawn"), -1);
    EXPECT_LT(events.at("turning drawn"), events.at("BRT")) << "the turning sign drawn only after the LED command";
}

// The holds below: each of the link's settles lasts well past the sign's
// delay, shorter than its 30 s.
constexpr int kHeldSettleMs = 5000;

// The home screen's Count on a stage whose position the link does not know
// (a restart's handling had no place to return it to) and whose reading
// never comes to rest: the counting screen's centring read the stage for the
// link's 30 s, holding the GUI thread, the home screen dimmed and still with
// no sign at all (the home screen's sign had no route into the hold). It
// now turns over the home screen drawn whole, as it stood at the press.
TEST_F(HomeDlgTest, CountOnAStageThatNeverRestsTurnsTheSignOverTheWholeHomeScreen)
{
    HomeDlg& dlg = start();
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QSignalSpy handled(dlg.arbiter(), &StageArbiter::sig_restart_handled);
    sim.raiseRestart();
    ASSERT_TRUE(handled.wait(kWaitMs));
    ASSERT_FALSE(dlg.controller()->positionKnown());
    QPushButton* count = dlg.findChild<QPushButton*>("BUTTON_COUNT");
    ASSERT_TRUE(QTest::qWaitFor([&] { return count->isEnabled(); }, kWaitMs)) << "the handling's end";
    dlg.controller()->setSettleLimit(kHeldSettleMs);
    sim.setVerbFault("GET_POS", McuSimulator::Fault::Jitter);
    HeldScreenWatch watch(&dlg, dlg.findChild<BusySign*>(QStringLiteral("BUSY_SIGN"), Qt::FindDirectChildrenOnly));
    QSignalSpy first(theApp.m_pCountDlg, &CountDlg::signalFirstFrameUpdated);

    count->click();

    ASSERT_TRUE(first.count() == 1 || first.wait(3 * kWaitMs)) << "the counting screen never came";
    expectTurningOverTheWholeScreen(watch, watch.longest(), "the counting screen's centring");
}

// A restart's handling on a stage that never comes to rest (a lasting
// jittering reading, or reads that get no answer, each waited out for the
// read's 5 s): its sign was drawn once as each read began and stood still
// for the whole read, 30 s at a time with the jittering reading. Each pass's
// read now turns it over the home screen drawn whole.
TEST_F(HomeDlgTest, TheRestartHandlingsReadsOnAStageThatNeverRestsTurnItsSign)
{
    const struct
    {
        const char* what;
        McuSimulator::Fault read;
    } cases[] = {
        {"a jittering reading", McuSimulator::Fault::Jitter},
        {"reads lost", McuSimulator::Fault::Silence},
    };
    HomeDlg& dlg = startKeeping(1500);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.controller()->setSettleLimit(kHeldSettleMs);
    const auto* handlingSign = dlg.findChild<QWidget*>(QStringLiteral("RESTART_HANDLING_SIGN"));
    ASSERT_NE(handlingSign, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        theApp.m_nZstageCurrentPos = 1500;
        sim.setVerbFault("GET_POS", c.read);
        HeldScreenWatch watch(&dlg, handlingSign->findChild<BusySign*>());
        QSignalSpy handled(dlg.arbiter(), &StageArbiter::sig_restart_handled);
        ModalAnswerer answerer;
        answerer.plan(true);  // the stage not brought back

        sim.raiseRestart();

        ASSERT_TRUE(handled.wait(StageArbiter::kHandlingPasses * (Controller::kReadTimeoutMs + kHeldSettleMs)));
        int reads = 0;
        for (const HeldScreenWatch::Hold& hold : watch.holds()) {
            if (hold.lastsMs() < HeldScreenWatch::kDrawnByMs)
                continue;
            ++reads;
            expectTurningOverTheWholeScreen(watch, hold, c.what);
        }
        EXPECT_EQ(reads, StageArbiter::kHandlingPasses) << watch.describe();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.shown.isEmpty(); }, kWaitMs));
        EXPECT_TRUE(answerer.shown[0].contains("0057")) << answerer.shown[0].toStdString();
    }
}

// The power switch pressed as the handling's LED command waits for its
// answer, and OK on the question it brings at once: the handling reads the
// stage no more. The report is handed on, and the power-off asked, between
// the LED's step and the read. Through the probe program, which the
// power-off ends.
TEST_F(HomeDlgTest, OKOnTheQuestionTheSwitchBroughtDuringTheLedCommandComesBeforeAnyRead)
{
    root.writeFile(QString::fromLatin1(InitDlg::kDisplayLayerFile), "0");
    sim.setVerbFault("BRT", McuSimulator::Fault::EventInExchange);
    sim.restartWhileAnswering("HOLD");

    const ProbeRun run = runProbe(QStringLiteral(HOME_PROBE), root, {QStringLiteral("question")});

    const std::string output = run.output.toStdString();
    EXPECT_TRUE(run.exitedNormally) << output;
    EXPECT_EQ(run.exitCode, InitDlg::kExitPowerOff) << output;
    EXPECT_EQ(sim.restarts(), 1);
    EXPECT_NE(run.output.indexOf("question\nOK\n"), -1) << output;
    EXPECT_NE(run.output.indexOf("restart handled"), -1) << output;
    const std::vector<std::string> frames = sim.frames();
    const auto restart = std::find_if(frames.begin(), frames.end(),
                                      [](const std::string& frame) { return frame.rfind("$,STM1,HOLD,", 0) == 0; });
    ASSERT_NE(restart, frames.end()) << "no restart";
    const auto sent = [&](const char* verb) {
        return std::count_if(restart + 1, frames.end(), [verb](const std::string& frame) {
            return frame.find(std::string(",") + verb + ",") != std::string::npos;
        });
    };
    EXPECT_EQ(sent("BRT"), 1);
    EXPECT_EQ(sent("GET_POS"), 0) << "the stage read after OK";
    EXPECT_EQ(sent("MVP") + sent("MVN"), 0);
}

// OK on the question the power switch brought during a restart's handling
// ends the handling's passes still to run: the power road takes over. The
// passes used to run on (three, each a read settling for the link's whole
// limit) before the question could even come. Through the probe program,
// which the power-off ends.
TEST_F(HomeDlgTest, OKOnTheQuestionDuringTheHandlingEndsItsPassesStillToRun)
{
    root.writeFile(QString::fromLatin1(InitDlg::kDisplayLayerFile), "0");
    sim.setVerbFault("GET_POS", McuSimulator::Fault::Jitter);
    // Pressed as the handling's first read is answered (the start-up reads nothing).
    sim.faultReadAnswer(McuSimulator::Fault::EventInExchange);
    std::atomic<int> restarts{0};
    std::mutex lock;
    QStringList taken;  // under lock, after the restart
    sim.setObserver([&](const std::string& event) {
        if (event == "restart")
            restarts.fetch_add(1);
        if (event.rfind("-> ", 0) != 0 || restarts == 0)
            return;
        std::lock_guard<std::mutex> guard(lock);
        taken << QString::fromStdString(event).section(QLatin1Char(','), 2, 2);
    });
    sim.restartWhileAnswering("HOLD");

    const ProbeRun run = runProbe(QStringLiteral(HOME_PROBE), root, {QStringLiteral("question")});

    sim.setObserver(nullptr);
    const std::string output = run.output.toStdString();
    EXPECT_TRUE(run.exitedNormally) << output;
    EXPECT_EQ(run.exitCode, InitDlg::kExitPowerOff) << output;
    EXPECT_EQ(restarts, 1);
    const int question = run.output.indexOf("question\nOK\n");
    EXPECT_NE(question, -1) << output;
    EXPECT_GT(run.output.indexOf("restart handled"), question) << output;
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_LT(taken.count("BRT"), StageArbiter::kHandlingPasses) << taken.join(' ').toStdString();
    EXPECT_EQ(taken.count("MVP") + taken.count("MVN"), 0) << taken.join(' ').toStdString();
}

// The power switch pressed as a restart's handling reads a stage whose
// readings never come to rest: while the question is up, the handling begins
// no step (its read would hold the GUI thread for the link's settle limit,
// and the answer with it); it waits. CANCEL lets it go on: its passes fail
// on the reading and it gives up with message 57. The next pass used to
// begin under the question, so an OK tapped then was taken a whole settle
// later.
TEST_F(HomeDlgTest, WhileThePowerQuestionIsUpTheHandlingTakesNoStepAndCancelLetsItGoOn)
{
    ASSERT_NO_FATAL_FAILURE(startForTheSwitchDuringUnsettledReads());
    HomeDlg& dlg = *home;
    HandlingEvents events(sim, dlg);
    LogCapture log;
    QSignalSpy handled(dlg.arbiter(), &StageArbiter::sig_restart_handled);
    QSignalSpy gaveUp(dlg.arbiter(), &StageArbiter::sig_restart_given_up);
    MessageDlg& question = dlg.powerControl()->confirmationBox();

    sim.raiseRestart();

    ASSERT_TRUE(QTest::qWaitFor([&] { return question.isVisible(); }, 3 * kWaitMs)) << "no question";
    const int asked = events.at("question");
    const auto commandsSinceAsked = [&] { return events.commandsAfter(asked); };
    // Until the handling either stepped under the question or said it waits.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !commandsSinceAsked().isEmpty() || log.contains("waits for the power-off question"); },
        kWaitMs));
    EXPECT_EQ(commandsSinceAsked(), QStringList()) << "a step of the handling under the question";
    EXPECT_TRUE(question.isVisible());
    EXPECT_TRUE(handled.isEmpty());

    ModalAnswerer answerer;
    answerer.plan(true);  // the stage not brought back
    question.findChild<QPushButton*>(QStringLiteral("BUTTON_CANCEL"))->click();

    ASSERT_TRUE(handled.wait(6 * kWaitMs));
    const QStringList order = events.events();
    SCOPED_TRACE(order.join(QLatin1Char(' ')).toStdString());
    EXPECT_EQ(order.count("BRT"), StageArbiter::kHandlingPasses) << "CANCEL goes on with the passes";
    EXPECT_EQ(order.count("MVP") + order.count("MVN"), 0);
    EXPECT_EQ(gaveUp.count(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.shown.isEmpty(); }, kWaitMs)) << "nothing said";
    EXPECT_TRUE(answerer.shown[0].contains("0057")) << answerer.shown[0].toStdString();
    EXPECT_EQ(answerer.unplanned, 0);
}

// OK tapped while the handling waits under the question (or, were it to
// step, as its next step is sent): no command of the handling between the
// question and OK, none after OK (no position read holds the power-off up),
// and the power-off comes. Through the probe program, which the power-off
// ends; its frames said in one stream with the question and OK.
TEST_F(HomeDlgTest, OKWhileTheHandlingWaitsUnderTheQuestionPowersOffWithoutAnotherRead)
{
    QStringList said;
    ASSERT_NO_FATAL_FAILURE(expectThePowerOffRightAfter(QStringLiteral("waiting"), QStringLiteral("OK"), said));
    EXPECT_EQ(said.filter(QStringLiteral("sent BRT")).size(), 1) << said.join(QLatin1Char('\n')).toStdString();
}

// The idle limit reached while the handling waits under the question: the
// idle road takes the question away, and the handling, told so, ends before
// its next step (a power-off is under way) without another command; the
// power-off comes once it has ended. Never told, it kept its step, and the
// power-off left it running only once the first phase's bound had run out.
TEST_F(HomeDlgTest, TheIdleLimitWhileTheHandlingWaitsUnderTheQuestionEndsItAndPowersOff)
{
    QStringList said;
    ASSERT_NO_FATAL_FAILURE(
        expectThePowerOffRightAfter(QStringLiteral("idle"), QStringLiteral("idle limit"), said));
}

// A handling that gives up (no read of the stage answered) leaves the stage
// where the restart put it: the screen on top says so in a box once the
// handling's hold has gone, the kept position is unknown, and the next count
// stores no place (-1) as long as no read confirms one. Before, nothing was
// said, and the count stored the kept number, a place the stage had left.
// An aging run only logs it.
TEST_F(HomeDlgTest, AHandlingThatGivesUpSaysSoAndTheNextCountStoresNoPlace)
{
    HomeDlg& dlg = start();
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    theApp.m_bAutofocusedCounting = false;
    CountDlg* count = theApp.m_pCountDlg;
    Controller* link = dlg.controller();
    QSignalSpy first(count, &CountDlg::signalFirstFrameUpdated);
    dlg.findChild<QPushButton*>("BUTTON_COUNT")->click();
    ASSERT_TRUE(first.wait(kWaitMs));
    const int centre = theApp.m_nZstageCenterPos;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !dlg.arbiter()->isHeld() && link->movesUnderWay() == 0 && sim.state().position == centre; },
        kWaitMs));
    ASSERT_EQ(theApp.m_nZstageCurrentPos, centre);
    link->setTimeouts(100, 300);
    sim.setVerbFault("GET_POS", McuSimulator::Fault::Silence);
    ModalAnswerer answerer;
    answerer.plan(true);
    QSignalSpy handled(dlg.arbiter(), &StageArbiter::sig_restart_handled);

    sim.raiseRestart();

    ASSERT_TRUE(handled.wait(kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.shown.isEmpty(); }, kWaitMs)) << "nothing said";
    EXPECT_TRUE(answerer.shown[0].contains("could not be brought")) << answerer.shown[0].toStdString();
    EXPECT_TRUE(answerer.shown[0].contains("restart the instrument")) << answerer.shown[0].toStdString();
    EXPECT_EQ(answerer.unplanned, 0);
    EXPECT_FALSE(theApp.m_nZstageCurrentPos.has_value()) << "kept at " << *theApp.m_nZstageCurrentPos;
    EXPECT_EQ(sim.state().position, 0) << "where the restart left it";

    QSignalSpy counted(count, &CountDlg::signalAppendCSVData);
    count->findChild<QPushButton*>("BUTTON_COUNT")->click();
    ASSERT_TRUE(counted.count() == 1 || counted.wait(3 * kWaitMs)) << "no count";
    EXPECT_EQ(theApp.m_CountResult.z_position, -1);
    EXPECT_TRUE(SavingThread().createMetaData(QString()).contains("Counting Z Position=-1,"));
    EXPECT_EQ(answerer.shown.size(), 1);

    // An aging run goes on unattended: the next give-up is only logged.
    sim.setVerbFault("GET_POS", McuSimulator::Fault::None);
    ASSERT_EQ(readPosition(link), 0);
    ASSERT_EQ(theApp.m_nZstageCurrentPos, 0) << "a read at rest kept";
    sim.setVerbFault("GET_POS", McuSimulator::Fault::Silence);
    theApp.m_bAgingMode = true;
    LogCapture log;
    sim.raiseRestart();
    ASSERT_TRUE(handled.wait(kWaitMs));
    // Through the gate after whatever the handling's end asked of it.
    bool gateReached = false;
    PowerControl::whenNoHolds(&dlg, [&] { gateReached = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return gateReached; }, kWaitMs));
    theApp.m_bAgingMode = false;
    EXPECT_EQ(answerer.shown.size(), 1) << "a box in an aging run";
    EXPECT_EQ(answerer.unplanned, 0);
    EXPECT_TRUE(log.contains("could not be brought back"));
}

TEST_F(HomeDlgTest, FactoryResetRewritesProtocolsAndReloadsTheLoadedOnes)
{
    HomeDlg& dlg = start();
    const QString pbmc = root.path(QStringLiteral("/opt/KOVA3/conf/PROTOCOL/TOTAL_CELL_COUNTING/PBMC.ini"));
    QFile::remove(pbmc);
    theApp.m_strTotalProtocolName = QStringLiteral("PBMC");
    theApp.m_Loaded_Total_Protocol = {};
    theApp.m_nCurrentDialog = KOVACORE_SETUP_DIALOG;
    theApp.m_CountingMode = 1;

    dlg.slotFactoryReset();

    EXPECT_TRUE(QFile::exists(pbmc));
    EXPECT_EQ(theApp.m_Loaded_Total_Protocol.name, "PBMC");
    EXPECT_GT(theApp.m_Loaded_Total_Protocol.max_search_size, 0);
    EXPECT_EQ(theApp.m_nCurrentDialog, KOVACORE_HOME_DIALOG);
    EXPECT_EQ(CUR_CAL_INI, kova::kCalibrationCusIni);
    EXPECT_EQ(theApp.m_pPreviousCountCSV->csv().front().find("[Live cell]") != std::string::npos, true);
}

TEST_F(HomeDlgTest, InitLocalProtocolRestoresEveryBuiltInFileAndKeepsKeysAddedByHand)
{
    HomeDlg& dlg = start();
    const QString folder = root.path(QStringLiteral("/opt/KOVA3/conf/PROTOCOL"));
    QDir(folder).removeRecursively();
    const QString hela = folder + QStringLiteral("/CELL_COUNTING_VIABILITY/HeLa.ini");
    QDir().mkpath(QFileInfo(hela).path());
    {
        QSettings edited(hela, QSettings::IniFormat);
        edited.setValue(QStringLiteral("Dilution factor/Value"), 77);
        edited.setValue(QStringLiteral("Added/Key"), QStringLiteral("kept"));
    }

    dlg.Init_local_protocol();

    const QStringList total = QDir(folder + QStringLiteral("/TOTAL_CELL_COUNTING")).entryList(QDir::Files);
    const QStringList viability = QDir(folder + QStringLiteral("/CELL_COUNTING_VIABILITY")).entryList(QDir::Files);
    EXPECT_EQ(total.size() + viability.size(), 11) << total.join(' ').toStdString() << " / "
                                                   << viability.join(' ').toStdString();
    QSettings restored(hela, QSettings::IniFormat);
    EXPECT_EQ(restored.value(QStringLiteral("Dilution factor/Value")).toInt(), 2);
    EXPECT_EQ(restored.value(QStringLiteral("Added/Key")).toString(), "kept");
}

TEST_F(HomeDlgTest, ClockTextChangesOncePerMinute)
{
    QDateTime now(QDate(2026, 12, 10), QTime(13, 45, 10));
    HomeDlg::seams().now = [&now] { return now; };
    HomeDlg& dlg = start();
    EXPECT_EQ(theApp.m_strDateTime, "10 Dec 2026 13:45");

    theApp.m_strDateTime = QStringLiteral("untouched");
    now = now.addSecs(30);
    dlg.notifyDateTime();
    EXPECT_EQ(theApp.m_strDateTime, "untouched") << "same minute";

    now = now.addSecs(30);
    dlg.notifyDateTime();
    EXPECT_EQ(theApp.m_strDateTime, "10 Dec 2026 13:46");
}

TEST_F(HomeDlgTest, HomeButtonStateDimsAndDisablesThenRestores)
{
    HomeDlg& dlg = start();
    dlg.show();
    const QStringList names = {"BUTTON_COUNT", "BUTTON_POWER", "BUTTON_REVIEW", "BUTTON_PROTOCOL", "BUTTON_SETUP"};
    for (const QString& name : names)
        dlg.findChild<QPushButton*>(name)->setChecked(true);

    dlg.HomeButtonState(false);
    EXPECT_TRUE(dlg.backLabel()->isVisible());
    for (const QString& name : names)
        EXPECT_FALSE(dlg.findChild<QPushButton*>(name)->isEnabled()) << name.toStdString();

    dlg.HomeButtonState(true);
    EXPECT_FALSE(dlg.backLabel()->isVisible());
    for (const QString& name : names) {
        const QPushButton* button = dlg.findChild<QPushButton*>(name);
        EXPECT_TRUE(button->isEnabled()) << name.toStdString();
        EXPECT_FALSE(button->isChecked()) << name.toStdString();
    }
}

TEST_F(HomeDlgTest, PowerButtonAndSwitchAskAndCancelLeavesTheScreenAsItWas)
{
    HomeDlg& dlg = start();
    dlg.show();
    const struct
    {
        const char* road;
        std::function<void()> press;
    } roads[] = {
        // The switch first: a cancel guards it (not the button) for a while.
        {"microcontroller switch", [&] {
             QSignalSpy reported(dlg.controller(), &Controller::sig_device_poweroff);
             sim.raisePowerButton();
             ASSERT_TRUE(reported.wait(kWaitMs));
         }},
        {"home power button", [&] { QTest::mouseClick(dlg.powerButton(), Qt::LeftButton); }},
    };
    for (const auto& r : roads) {
        SCOPED_TRACE(r.road);
        QString asked;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!box)
                return;
            answer.stop();
            asked = box->findChild<QLabel*>(QStringLiteral("LABEL_MESSAGE"))->text();
            EXPECT_TRUE(dlg.backLabel()->isVisible()) << "dimmed while asking";
            box->reject();
        });
        answer.start(10);

        r.press();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !answer.isActive(); }, kWaitMs)) << "the question, answered";
        QCoreApplication::processEvents();

        EXPECT_TRUE(asked.contains("power off")) << asked.toStdString();
        EXPECT_FALSE(dlg.powerButton()->isChecked());
        EXPECT_FALSE(dlg.backLabel()->isVisible());
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_TRUE(dlg.powerControl()->isCancelGuardActive());
    }
}

TEST_F(HomeDlgTest, IdleLimitComesFromTheSettings)
{
    root.writeFile(kova::kMainIni, "[KOVA-III]\nAuto shutdown enable=On\nAuto shutdown time=2\n");
    HomeDlg& dlg = start();
    EXPECT_EQ(dlg.idleMinutes().limit, 120);
    dlg.on_POWER_OFF_TIMER(false);
    dlg.on_POWER_OFF_TIMER(false);
    EXPECT_EQ(dlg.idleMinutes().count, 2) << "the minute reports reach the idle count";
    dlg.on_POWER_OFF_TIMER(true);
    EXPECT_EQ(dlg.idleMinutes().count, 0);
}

TEST_F(HomeDlgTest, FormHasItsButtonsAndEscapeDoesNotClose)
{
    HomeDlg& dlg = start();
    dlg.show();
    EXPECT_EQ(dlg.size(), QSize(800, 480));
    EXPECT_EQ(dlg.findChild<QPushButton*>("BUTTON_COUNT")->text(), "\n\n\nCount");
    EXPECT_EQ(dlg.findChild<QPushButton*>("BUTTON_SETUP")->geometry(), QRect(600, 80, 200, 400));
    EXPECT_FALSE(dlg.findChild<QPushButton*>("BUTTON_LOGOUT")->isVisible());
    EXPECT_EQ(dlg.findChild<QLabel*>("LABEL_ID")->text(), "velim01");

    QTest::keyClick(&dlg, Qt::Key_Escape);
    QTest::keyClick(&dlg, Qt::Key_Return);
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(HomeDlgTest, MouseAtStartUpShowsTheArrow)
{
    QDir().mkpath(root.path(QStringLiteral("/dev/input/by-id")));
    root.writeFile(QStringLiteral("/dev/input/event3"), "");
    QFile::link(root.path(QStringLiteral("/dev/input/event3")),
                root.path(QStringLiteral("/dev/input/by-id/usb-Maker_Optical-event-mouse")));
    QApplication::setOverrideCursor(QCursor(Qt::BlankCursor));

    start();

    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::ArrowCursor);
}

// The protocol and review screens run over the home screen, which dims
// them for the power-off question and repaints their clock; HOME brings the
// home screen back. A button acts only over the home screen.
TEST_F(HomeDlgTest, ScreenButtonsRunTheirScreensOverTheHomeScreen)
{
    QDateTime now(QDate(2026, 12, 10), QTime(13, 45, 10));
    HomeDlg::seams().now = [&now] { return now; };
    HomeDlg& dlg = start();
    dlg.show();
    const struct
    {
        const char* button;
        int id;
        std::function<QDialog*()> open;
    } screens[] = {
        {"BUTTON_PROTOCOL", KOVACORE_PROTOCOL_DIALOG, [] { return theApp.m_pProtocolDlg; }},
        {"BUTTON_REVIEW", KOVACORE_REVIEW_DIALOG, [] { return theApp.m_pReviewDlg; }},
    };
    for (const auto& s : screens) {
        auto* button = dlg.findChild<QPushButton*>(s.button);
        theApp.m_nCurrentDialog = KOVACORE_SETUP_DIALOG;
        emit button->pressed();
        EXPECT_EQ(s.open(), nullptr) << s.button << " only over the home screen";
        theApp.m_nCurrentDialog = KOVACORE_HOME_DIALOG;

        ModalAnswerer boxes;
        bool whileOpen = false, dimmedForQuestion = false, undimmedAfter = false;
        QString clock;
        WhenModal<QDialog> screen([&](QDialog* open) {
            whileOpen = s.open() == open && theApp.m_nCurrentDialog == s.id && button->isChecked()
                        && !button->isEnabled();
            QLabel* overlay = open->findChild<QLabel*>("DIM_OVERLAY");
            boxes.plan(false, [&] { dimmedForQuestion = overlay->isVisible(); });
            dlg.powerControl()->slot_POWER_OFF_KEY(true);
            EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.allPlannedAnswered(); }, kWaitMs));
            undimmedAfter = !overlay->isVisible();
            now = now.addSecs(60);
            dlg.notifyDateTime();
            QApplication::processEvents();
            clock = open->findChild<QLabel*>("LABEL_COMMON_DATETIME")->text();
            open->findChild<QPushButton*>("BUTTON_HOME")->click();
        });
        emit button->pressed();

        ASSERT_TRUE(screen.done()) << s.button;
        EXPECT_TRUE(whileOpen) << s.button;
        EXPECT_TRUE(dimmedForQuestion) << s.button;
        EXPECT_TRUE(undimmedAfter) << s.button;
        EXPECT_EQ(clock, theApp.m_strDateTime) << s.button;
        EXPECT_EQ(s.open(), nullptr) << s.button;
        EXPECT_EQ(theApp.m_nCurrentDialog, KOVACORE_HOME_DIALOG) << s.button;
        EXPECT_FALSE(button->isChecked()) << s.button;
        EXPECT_TRUE(button->isEnabled()) << s.button;
        EXPECT_EQ(boxes.unplanned, 0) << s.button;
    }
    EXPECT_EQ(theApp.m_strDateTime, "10 Dec 2026 13:47");
}

// Reanalyze on the review screen: the review screen goes, the counting screen
// comes up with its camera and counts the raw image (here an unreadable one,
// which it answers with message 40).
TEST_F(HomeDlgTest, ReanalyzeOnTheReviewScreenCountsOnTheCountingScreen)
{
    const QString raw = QStringLiteral("/KOVA/anonymous/TOTAL_CELL_COUNTING/R/R_RAW.tif");
    root.writeFile(raw, "not a TIFF");
    HomeDlg& dlg = start();
    dlg.show();
    CountDlg* count = theApp.m_pCountDlg;
    auto* button = dlg.findChild<QPushButton*>("BUTTON_REVIEW");
    ModalAnswerer boxes;
    boxes.plan(true);

    QPointer<ReviewDlg> review;
    WhenModal<ReviewDlg> screen([&](ReviewDlg* open) {
        review = open;
        emit open->signal_analysis(raw);
        if (open->isVisible())  // not left: the test goes on without it
            open->findChild<QPushButton*>("BUTTON_HOME")->click();
    });
    emit button->pressed();

    ASSERT_TRUE(screen.done());
    EXPECT_TRUE(review.isNull()) << "closed and deleted";
    EXPECT_EQ(theApp.m_pReviewDlg, nullptr);
    EXPECT_EQ(theApp.m_nCurrentDialog, KOVACORE_COUNT_DIALOG);
    EXPECT_TRUE(count->isVisible());
    EXPECT_TRUE(theApp.m_pCamera->isRunning());
    EXPECT_FALSE(button->isChecked());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.shown.isEmpty(); }, kWaitMs)) << "the count never ran";
    EXPECT_TRUE(boxes.shown[0].contains("An error occurred when opening the result"));
    EXPECT_EQ(count->state(), CountDlg::StateCount);
    EXPECT_EQ(boxes.unplanned, 0);
}

TEST_F(HomeDlgTest, SettingsScreenRunsAloneAndWhatChangedReachesTheFileWhenItCloses)
{
    HomeDlg::seams().cameraSettleMs = 0;
    HomeDlg& dlg = start();
    root.writeFile(QStringLiteral("/opt/KOVA3/log/PreviousCount_BF_CellCountingViability.csv"), "viability table");
    theApp.m_bAutoExposureOn = true;
    runSettings(dlg, [&](SetupDlg* settings) {
        EXPECT_EQ(theApp.m_nCurrentDialog, KOVACORE_SETUP_DIALOG);
        EXPECT_EQ(theApp.m_pSetupDlg, settings);
        settings->findChild<QRadioButton*>(QStringLiteral("RADIO_MODE_BF_V"))->click();
        dlg.on_BUTTON_SETUP_pressed();  // a second press while it runs does nothing
        settings->findChild<QPushButton*>(QStringLiteral("BUTTON_HOME"))->click();
    });
    EXPECT_EQ(theApp.m_pSetupDlg, nullptr);
    EXPECT_EQ(theApp.m_nCurrentDialog, KOVACORE_HOME_DIALOG);
    EXPECT_FALSE(theApp.m_bAutoExposureOn);
    EXPECT_EQ(root.readFile(kViabilityCopy), "viability table") << "the previous counts follow the mode";
    EXPECT_TRUE(root.readFile(kova::kMainIni).contains("Counting%20mode=1"));
}

// Settings: the settings' pages open the camera their own way, so a camera
// that ran rests before the screen is made (whose first page closes a
// running camera with no rest), whether its stream-off succeeded or not;
// none ran, no rest.
TEST_F(HomeDlgTest, SettingsRestACameraThatRanBeforeTheScreenIsMade)
{
    using cameracloses::Closing;
    constexpr int kSettleMs = 25;
    HomeDlg::seams().cameraSettleMs = kSettleMs;
    HomeDlg& dlg = start();
    cameracloses::expectRests({{Closing::NotRunning, {}}, {Closing::Closed, {kSettleMs}}, {Closing::Failed, {kSettleMs}}},
                              [&] {
                                  runSettings(dlg, [](SetupDlg* settings) {
                                      settings->findChild<QPushButton*>(QStringLiteral("BUTTON_HOME"))->click();
                                  });
                                  EXPECT_FALSE(CameraOwner::application().isRunning());
                              });
}

TEST_F(HomeDlgTest, FactoryResetOfTheSettingsCompletesOnceWhenTheScreenCloses)
{
    HomeDlg::seams().cameraSettleMs = 0;
    HomeDlg& dlg = start();
    const QString pbmc = root.path(QStringLiteral("/opt/KOVA3/conf/PROTOCOL/TOTAL_CELL_COUNTING/PBMC.ini"));
    QFile::remove(pbmc);
    runSettings(dlg, [](SetupDlg* settings) {
        theApp.m_bFactoryReset = true;  // as the service function leaves it
        settings->findChild<QPushButton*>(QStringLiteral("BUTTON_HOME"))->click();
    });
    EXPECT_TRUE(QFile::exists(pbmc));
    EXPECT_FALSE(theApp.m_bFactoryReset) << "not again at the next visit";
}

TEST_F(HomeDlgTest, PowerOffQuestionOverTheSettingsDimsThem)
{
    HomeDlg::seams().cameraSettleMs = 0;
    HomeDlg& dlg = start();
    dlg.show();
    ModalAnswerer boxes;
    bool settingsDimmed = false;
    runSettings(dlg, [&](SetupDlg* settings) {
        QLabel* overlay = settings->findChild<QLabel*>("DIM_OVERLAY");
        boxes.plan(false, [&] { settingsDimmed = overlay->isVisible(); });
        dlg.powerControl()->slot_POWER_OFF_KEY(true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.allPlannedAnswered(); }, kWaitMs));
        EXPECT_FALSE(overlay->isVisible()) << "cancelled";
        settings->findChild<QPushButton*>(QStringLiteral("BUTTON_HOME"))->click();
    });
    EXPECT_TRUE(settingsDimmed);
    EXPECT_FALSE(dlg.backLabel()->isVisible());
    EXPECT_TRUE(boxes.allPlannedAnswered());
}

}  // namespace
