// The power roads through the launcher past a camera that fails: a driver
// that stops answering (the simulated camera's hang faults) under the live
// view, in a count, in the camera's close or open; a camera that opens
// nothing during a count (message 49 and its RESTART).
#include "PowerOffFixture.h"

#include "CaseName.h"

#include <QElapsedTimer>
#include <QFile>

#include <ostream>
#include <string>

#include <signal.h>

namespace {

constexpr char kMessage49[] = "type : 49";
const QString kCameraFaults = QStringLiteral("/run/kova-sim/camera-faults");
const QString kCameraHung = QStringLiteral("/run/kova-sim/camera-hung");

// The roads past a failing camera: message 49 awaited, the power switch
// confirmed, and the power-off as on any day.
class CameraPowerOffTest : public IdlePowerOffTest
{
protected:
    // The application and its counting screen up, its first live frame shown.
    void startOnTheLiveView(const QStringList& environment = {})
    {
        ASSERT_NO_FATAL_FAILURE(startAtHome(QByteArray(), environment));
        ASSERT_NO_FATAL_FAILURE(openCountingScreen());
        ASSERT_TRUE(keepAwakeUntil([this] { return output(*launcher).contains("slotFirstFrameUpdated"); }));
    }
    // Message 49 up, alone over the screen.
    void waitForMessage49()
    {
        ASSERT_TRUE(keepAwakeUntil([this] {
            return output(*launcher).contains(kMessage49) && windows(QStringLiteral("Dialog")).size() == 1;
        })) << output(*launcher).toStdString();
    }
    // The switch pressed, and its question's OK touched.
    void confirmTheSwitch()
    {
        ASSERT_EQ(::kill(pid_t(instrument->processId()), SIGUSR1), 0) << "the power switch";
        ASSERT_TRUE(keepAwakeUntil([&] { return output(*launcher).contains("on_BUTTON_POWER_clicked"); }))
            << output(*launcher).toStdString();
        ASSERT_TRUE(keepAwakeUntil([&] { return touch(kMessageOk) && output(*launcher).contains("power-off confirmed"); }))
            << output(*launcher).toStdString();
    }
};

// The camera's driver stops answering under the live view, its capture
// thread hung in a dequeue (the simulated camera's hang fault): each road
// gives up on the camera after the stop bound (2 s here) and powers off as
// on any day, the settings written.
class StuckCameraPowerOffTest : public CameraPowerOffTest
{
protected:
    void hangTheCameraOnTheLiveView()
    {
        ASSERT_NO_FATAL_FAILURE(startOnTheLiveView(shortStopBound()));
        root.writeFile(kCameraFaults, "hang=dequeue\n");
        ASSERT_TRUE(keepAwakeUntil([this] { return QFile::exists(root.path(kCameraHung)); }))
            << "the capture thread hung";
    }
    void expectPowerOffPastTheCamera()
    {
        ASSERT_NO_FATAL_FAILURE(expectPowerOff());
        EXPECT_TRUE(output(*launcher).contains("the camera did not stop within"));
        EXPECT_TRUE(QSettings(root.path(kSettings), QSettings::IniFormat).contains("KOVA-III/Slope")) << "settings written";
    }
};

TEST_F(StuckCameraPowerOffTest, TheIdleRoad)
{
    ASSERT_NO_FATAL_FAILURE(hangTheCameraOnTheLiveView());
    ASSERT_NO_FATAL_FAILURE(expectPowerOffPastTheCamera());
}

TEST_F(StuckCameraPowerOffTest, TheConfirmedRoad)
{
    ASSERT_NO_FATAL_FAILURE(hangTheCameraOnTheLiveView());
    ASSERT_EQ(::kill(pid_t(instrument->processId()), SIGUSR1), 0) << "the power switch";
    ASSERT_TRUE(keepAwakeUntil([this] { return output(*launcher).contains("on_BUTTON_POWER_clicked"); }));
    ASSERT_TRUE(waitForWindowCount(QStringLiteral("Dialog"), 1)) << "the question";
    ASSERT_TRUE(touch(kMessageOk));
    ASSERT_TRUE(waitForOutput(*launcher, "power-off confirmed")) << output(*launcher).toStdString();
    ASSERT_NO_FATAL_FAILURE(expectPowerOffPastTheCamera());
}

// A count on that camera, the switch and OK while the count's switch to full
// resolution waits for the driver: the count gives the camera up at once (no
// camera tried again) within the road's first bound, which began with OK,
// and no wait on the road's way waits on the camera again. The power-off
// command comes within the road's two bounds and the few seconds of its own
// steps.
TEST_F(StuckCameraPowerOffTest, TheConfirmedRoadDuringACount)
{
    ASSERT_NO_FATAL_FAILURE(hangTheCameraOnTheLiveView());
    ASSERT_TRUE(touch(kCountKey));
    ASSERT_TRUE(keepAwakeUntil([this] { return output(*launcher).contains("run_captureAndAnalysis"); }))
        << output(*launcher).toStdString();
    ASSERT_EQ(::kill(pid_t(instrument->processId()), SIGUSR1), 0) << "the power switch";
    ASSERT_TRUE(keepAwakeUntil([this] { return output(*launcher).contains("on_BUTTON_POWER_clicked"); }));
    ASSERT_TRUE(waitForWindowCount(QStringLiteral("Dialog"), 1)) << "the question";
    ASSERT_TRUE(touch(kMessageOk));
    const qint64 toPowerOff = msToThePowerOffCommand();
    ASSERT_NO_FATAL_FAILURE(expectPowerOffPastTheCamera());
    const QByteArray log = output(*launcher);
    const int confirmed = log.indexOf("power-off confirmed");
    ASSERT_GE(confirmed, 0) << log.toStdString();
    const QByteArray road = log.mid(confirmed);
    EXPECT_FALSE(road.contains("HomeDlg::openCamera")) << "the camera was tried again on the road";
    EXPECT_LE(road.count("did not stop within"), 1) << "a wait on the camera past the one the road found";
    EXPECT_LT(toPowerOff, 2 * kStopBoundMs + kRoadStepsMs) << log.toStdString();
}

// An autofocused count on that camera, the switch pressed while the count's
// autofocus waits at its first stop for a frame: the question comes up while
// that wait goes on (the screen's events are served meanwhile), and OK's road
// ends the wait within what its budget leaves: the power-off command within
// the road's two bounds and its own steps.
TEST_F(StuckCameraPowerOffTest, TheSwitchDuringAnAutofocusedCountsWaitForAFrameAsksAtOnce)
{
    autofocusedCounting = true;
    ASSERT_NO_FATAL_FAILURE(hangTheCameraOnTheLiveView());
    const int beforeCount = framesReceived().size() - 1;
    const int countFrom = output(*launcher).size();
    ASSERT_TRUE(touch(kCountKey));
    // The move from the centre to the first stop, and the stop read at rest.
    const int firstStop = waitForFrame("$,STM1,MVN,3584,", beforeCount);
    ASSERT_GE(firstStop, 0) << output(*launcher).mid(countFrom).toStdString();
    ASSERT_GE(waitForFrame("$,STM1,GET_POS,", firstStop), 0) << output(*launcher).mid(countFrom).toStdString();

    QElapsedTimer sinceTheSwitch;
    sinceTheSwitch.start();
    ASSERT_EQ(::kill(pid_t(instrument->processId()), SIGUSR1), 0) << "the power switch";
    ASSERT_TRUE(keepAwakeUntil([this] { return output(*launcher).contains("on_BUTTON_POWER_clicked"); }));
    const qint64 askedAfterMs = sinceTheSwitch.elapsed();
    RecordProperty("question_ms", int(askedAfterMs));
    const QByteArray sinceTheCount = output(*launcher).mid(countFrom);
    // No stop scored before it: the first stop's frame was still awaited.
    EXPECT_FALSE(sinceTheCount.left(sinceTheCount.indexOf("on_BUTTON_POWER_clicked")).contains("Step:"))
        << "asked " << askedAfterMs << " ms after the switch, after the wait";
    ASSERT_TRUE(waitForWindowCount(QStringLiteral("Dialog"), 1)) << "the question";
    ASSERT_TRUE(touch(kMessageOk));
    const qint64 toPowerOff = msToThePowerOffCommand();
    RecordProperty("power_off_ms", int(toPowerOff));
    ASSERT_NO_FATAL_FAILURE(expectPowerOffPastTheCamera());
    EXPECT_LT(toPowerOff, 2 * kStopBoundMs + kRoadStepsMs) << output(*launcher).toStdString();
}

// The camera fails during a count (the simulated driver opens nothing and
// starts no stream once the live view runs): the count ends, its hold with
// it, and message 49 ("Camera is not detected", RESTART) comes up. Each
// road powers off as on any day with the box unanswered; RESTART restarts,
// unless the switch and OK come across the restart.
class CameraFailingCountTest : public CameraPowerOffTest
{
protected:
    void countOnAFailingCamera()
    {
        ASSERT_NO_FATAL_FAILURE(startOnTheLiveView());
        root.writeFile(kCameraFaults, "open=fail\nstreamon=fail\n");
        ASSERT_TRUE(touch(kCountKey));
    }
};

TEST_F(CameraFailingCountTest, TheIdleRoadPowersOffOverMessage49)
{
    ASSERT_NO_FATAL_FAILURE(countOnAFailingCamera());
    ASSERT_NO_FATAL_FAILURE(expectIdlePowerOffAfter(kMessage49));
}

TEST_F(CameraFailingCountTest, TheConfirmedRoadPowersOffOverMessage49)
{
    ASSERT_NO_FATAL_FAILURE(countOnAFailingCamera());
    ASSERT_NO_FATAL_FAILURE(waitForMessage49());
    ASSERT_NO_FATAL_FAILURE(confirmTheSwitch());
    ASSERT_NO_FATAL_FAILURE(expectPowerOff());
}

TEST_F(CameraFailingCountTest, ThePowerSwitchAcrossTheRestartPowersOff)
{
    ASSERT_NO_FATAL_FAILURE(countOnAFailingCamera());
    ASSERT_NO_FATAL_FAILURE(waitForMessage49());
    ASSERT_TRUE(touch(kMessageOnlyOk)) << "RESTART";
    ASSERT_TRUE(keepAwakeUntil([&] { return output(*launcher).contains("PowerControl::restart"); }))
        << output(*launcher).toStdString();
    ASSERT_NO_FATAL_FAILURE(confirmTheSwitch());
    ASSERT_NO_FATAL_FAILURE(expectPowerOff());
    EXPECT_FALSE(output(*launcher).contains("RunMode_Restart"));
}

TEST_F(CameraFailingCountTest, RestartAloneRestarts)
{
    ASSERT_NO_FATAL_FAILURE(countOnAFailingCamera());
    ASSERT_NO_FATAL_FAILURE(waitForMessage49());
    ASSERT_TRUE(touch(kMessageOnlyOk)) << "RESTART";
    ASSERT_TRUE(waitForOutput(*launcher, "RunMode_Restart", kLongTimeoutMs)) << output(*launcher).toStdString();
    EXPECT_FALSE(output(*launcher).contains("RunMode_PowerOff"));
    EXPECT_EQ(root.readFile(kSystemctlCalls), "");
}

// Where a driver that stops answering meets the camera on its way to a new
// opening.
enum class HangMeets {
    // Back from the live view closed the camera; the fault, then the home
    // screen's Count: the open hangs.
    TheOpenAfterACleanClose,
    // The fault on the live view: Back's close gives up on the driver, and
    // the home screen's Count finds the camera stranded.
    TheOpenAfterAStrandedClose,
    // The fault on the live view, then Count: the count's switch to full
    // resolution hangs.
    ACountsModeChange,
};

enum class Road { Idle, Switch };

struct HungCamera
{
    const char* name;
    const char* fault;  // the line of the camera's fault file
    HangMeets meets;
    Road road;
};

void PrintTo(const HungCamera& c, std::ostream* os)
{
    *os << c.name;
}

// Both roads for each way; the open's hang faults other than the buffer
// request once each, where only the open meets them.
const HungCamera kHungCameras[] = {
    {"ReqbufsOpenAfterACleanCloseIdle", "hang=reqbufs", HangMeets::TheOpenAfterACleanClose, Road::Idle},
    {"FormatOpenAfterACleanCloseSwitch", "hang=format", HangMeets::TheOpenAfterACleanClose, Road::Switch},
    {"StreamonOpenAfterACleanCloseSwitch", "hang=streamon", HangMeets::TheOpenAfterACleanClose, Road::Switch},
    {"ReqbufsOpenAfterAStrandedCloseIdle", "hang=reqbufs", HangMeets::TheOpenAfterAStrandedClose, Road::Idle},
    {"ReqbufsOpenAfterAStrandedCloseSwitch", "hang=reqbufs", HangMeets::TheOpenAfterAStrandedClose, Road::Switch},
    {"ReqbufsAtACountsModeChangeIdle", "hang=reqbufs", HangMeets::ACountsModeChange, Road::Idle},
    {"ReqbufsAtACountsModeChangeSwitch", "hang=reqbufs", HangMeets::ACountsModeChange, Road::Switch},
};

// A camera whose driver stops answering in the calls a new opening makes:
// the wait on it ends within the stop bound, the camera is stranded and no
// new camera object is made for it; message 49 comes up once no work holds
// the power-off, and either road powers off over it within the bound.
// (Before, the home screen's open ran the driver's calls on the GUI thread
// without a bound: the switch never reached the program, the idle limit
// never came.)
class HungCameraPowerOffTest : public CameraPowerOffTest, public ::testing::WithParamInterface<HungCamera>
{
protected:
    void hangTheCamera(const char* fault)
    {
        root.writeFile(kCameraFaults, QByteArray(fault) + '\n');
        m_hangFrom = output(*launcher).size();
    }
    // Back from the counting screen to the home screen.
    void leaveTheCountingScreen()
    {
        ASSERT_TRUE(touch(kCountHome));
        ASSERT_TRUE(keepAwakeUntil([this] { return windows(QStringLiteral("Count")).isEmpty(); }))
            << output(*launcher).toStdString();
    }
    // What the application logged since the fault was set.
    QByteArray logSinceTheHang() { return output(*launcher).mid(m_hangFrom); }

    int m_hangFrom = 0;
};

TEST_P(HungCameraPowerOffTest, BothRoadsPowerOffOverMessage49WithinTheBound)
{
    const HungCamera& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startOnTheLiveView(shortStopBound()));
    switch (c.meets) {
    case HangMeets::TheOpenAfterACleanClose:
        ASSERT_NO_FATAL_FAILURE(leaveTheCountingScreen());
        hangTheCamera(c.fault);
        ASSERT_TRUE(touch(kHomeCount));
        break;
    case HangMeets::TheOpenAfterAStrandedClose:
        hangTheCamera(c.fault);
        ASSERT_NO_FATAL_FAILURE(leaveTheCountingScreen());
        ASSERT_TRUE(keepAwakeUntil([this] { return logSinceTheHang().contains("the camera did not stop within"); }))
            << logSinceTheHang().toStdString();
        ASSERT_TRUE(touch(kHomeCount));
        break;
    case HangMeets::ACountsModeChange:
        hangTheCamera(c.fault);
        ASSERT_TRUE(touch(kCountKey));
        break;
    }
    ASSERT_NO_FATAL_FAILURE(waitForMessage49());
    EXPECT_TRUE(QFile::exists(root.path(kCameraHung))) << "the driver's call went on";
    EXPECT_FALSE(logSinceTheHang().contains("OV5642Camera::OV5642Camera")) << "a new camera object for a stranded one";

    qint64 toPowerOff = 0;
    if (c.road == Road::Idle) {
        ASSERT_TRUE(waitForOutput(*launcher, "do_auto_powerOff", kLongTimeoutMs)) << output(*launcher).toStdString();
        toPowerOff = msToThePowerOffCommand();
    } else {
        ASSERT_NO_FATAL_FAILURE(confirmTheSwitch());
        toPowerOff = msToThePowerOffCommand();
    }
    ASSERT_NO_FATAL_FAILURE(expectPowerOff());
    EXPECT_LT(toPowerOff, kStopBoundMs + kRoadStepsMs) << output(*launcher).toStdString();
}

INSTANTIATE_TEST_SUITE_P(EveryWay, HungCameraPowerOffTest, ::testing::ValuesIn(kHungCameras),
                         CaseName());

}  // namespace
