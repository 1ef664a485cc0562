#include "VerifierAppTest.h"

#include "CaseName.h"
#include "HostTool.h"
#include "Processes.h"

#include "ControlSignals.h"
#include "McuSimulator.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTest>

#include <signal.h>

namespace {

const QString kSettings = QStringLiteral("/opt/KOVA3/conf/KOVA3.ini");
const QString kCameraFaults = QStringLiteral("/run/kova-sim/camera-faults");
const QString kCameraHung = QStringLiteral("/run/kova-sim/camera-hung");
const QString kMcuFaults = QString::fromLatin1(McuSimulator::kMoveFaultFile);

// Form places on the STAGE page and the top bar.
const QRect kPosition(15, 39, 65, 30);
const QRect kSetReference(15, 109, 65, 30);
const QRect kStepUp(100, 260, 40, 30);
const QRect kStepDown(100, 320, 40, 30);
const QRect kTravelUp(100, 230, 40, 30);
const QRect kAbs(15, 69, 65, 30);
const QRect kAbsTarget(80, 69, 60, 30);
const QRect kMoveReference(15, 139, 67, 30);
const QRect kOrigin(15, 211, 65, 30);
const QRect kAutofocus(15, 320, 65, 30);
const QPoint kConnect(700, 15);
const QPoint kSave(740, 15);
const QPoint kExit(780, 15);

// The mean brightness of an image.
double meanLevel(const QImage& image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            sum += qGray(image.pixel(x, y));
    return sum / ((image.height() / 4) * (image.width() / 4));
}

class VerifierTest : public VerifierAppTest
{
protected:
    // The virtual instrument with KOVA3.ini's `settings`, and the verifier
    // on it; a box its start-up shows (of the title `startUpBox`) answered.
    void start(const QByteArray& settings, const QString& startUpBox = QString())
    {
        instrument = startInstrument();
        ASSERT_TRUE(instrument);
        root.writeFile(kSettings, settings);
        ASSERT_TRUE(launchVerifier());
        if (!startUpBox.isEmpty()) {
            ASSERT_TRUE(answerBox(startUpBox, QStringLiteral("Return"))) << output(*verifier).toStdString();
        }
        ASSERT_TRUE(waitForVerifier());
    }

    bool stateIs(int position, int brightness)
    {
        return QTest::qWaitFor([&] {
            const McuState state = instrumentState();
            return state.position == position && state.brightness == brightness;
        }, kTimeoutMs);
    }

    // Waits until the verifier has logged `text` `count` times more than
    // `before` times.
    bool waitForMore(const QByteArray& text, int before, int count)
    {
        return QTest::qWaitFor([&] { return output(*verifier).count(text) >= before + count; }, kTimeoutMs);
    }

    // The virtual instrument's microcontroller restarts as the next command
    // frame comes, before answering it: the stage homed, the LED out.
    bool restartAtTheNextFrame()
    {
        root.writeFile(QString::fromLatin1(controlsignals::kRestartPlan), "at-frame=1\n");
        return ::kill(pid_t(instrument->processId()), SIGUSR2) == 0;
    }

    // Touches a field of a tab and types `text` over what it holds.
    bool typeInto(const QRect& field, const QString& text)
    {
        const QString window = windows(QLatin1String(kTitle)).value(0);
        return touchTab(field) && keyToWindow(window, QStringLiteral("ctrl+a")) && type(text);
    }

    // The position the verifier's link logged last comes to be the stage's
    // (its log may reach us after the box it wrote it before).
    bool trackedIsReal()
    {
        return QTest::qWaitFor([&] { return trackedPositionOf(*verifier) == instrumentState().position; },
                               kTimeoutMs);
    }

    QProcess* instrument = nullptr;
};

}  // namespace

// Without Zig mode: the live slide, the stage at the reference; two steps up
// become the reference, saved; Exit rests the hardware and ends with 0.
TEST_F(VerifierTest, StageReferenceSavedAndHardwareRestedOnExit)
{
    ASSERT_NO_FATAL_FAILURE(start("[KOVA-III]\nZig%20mode=Off\n[Calibration]\nZ%20reference=30000\n"));
    ASSERT_TRUE(stateIs(30000, 225)) << output(*verifier).toStdString();
    QImage live;
    const bool shown = QTest::qWaitFor([&] { return meanLevel(live = view()) > 60; }, kTimeoutMs);
    if (!shown)
        keep(live, "VerifierTest-live");
    EXPECT_TRUE(shown) << "the live slide, not a black view";

    ASSERT_TRUE(touchTab(kStepUp));
    ASSERT_TRUE(stateIs(30256, 225));
    ASSERT_TRUE(touchTab(kStepUp));
    ASSERT_TRUE(stateIs(30512, 225));
    ASSERT_TRUE(touchTab(kPosition));
    ASSERT_TRUE(touchTab(kSetReference));
    ASSERT_TRUE(touch(onWindow(kSave.x(), kSave.y())));
    ASSERT_TRUE(answerBox(QStringLiteral("KOVA-III"), QStringLiteral("Return"))) << "INI saved !";
    const QSettings saved(root.path(kSettings), QSettings::IniFormat);
    EXPECT_EQ(saved.value("Calibration/Z reference").toInt(), 30512);
    EXPECT_EQ(saved.value("Calibration/Z ref 2ch").toInt(), 30512 + 2560);
    EXPECT_EQ(saved.value("Software/Version QC").toString(), "0.0.2");
    EXPECT_EQ(root.readFile(QStringLiteral("/root/Kova2/Kova2.ini")), "[Z stage]\nSpeed=250\nStep=256\n");

    ASSERT_TRUE(touch(onWindow(kExit.x(), kExit.y())));
    ASSERT_TRUE(answerBox(QStringLiteral("KOVA-III"), QStringLiteral("alt+y"))) << "Are you sure quit ?";
    ASSERT_TRUE(verifier->waitForFinished(kTimeoutMs));
    EXPECT_EQ(verifier->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(verifier->exitCode(), 0);
    const McuState rested = instrumentState();
    EXPECT_FALSE(rested.ledOn);
    EXPECT_EQ(rested.position, 0);
}

// The Z reference saved is where the stage stood at Ref. set, whatever the
// link knew before: in Zig mode before Connect (the link has read nothing:
// ▲ from 32000); after a travel whose end was never read (Z+ held, the read
// after its STOP lost) and a step; and after a stray answer (ABS 0's answer
// sent again unasked while ABS 64000 runs, its own answer lost); and after
// a step whose answer was lost but whose stage is read back where it was to
// go, which is done without a box.
TEST_F(VerifierTest, TheZReferenceSavedIsWhereTheStageStoodAtRefSet)
{
    ASSERT_NO_FATAL_FAILURE(start("[KOVA-III]\nZig%20mode=On\n"));
    ASSERT_EQ(instrumentState().position, 32000);
    const auto saved = [&] {
        const QSettings kova3(root.path(kSettings), QSettings::IniFormat);
        return kova3.value("Calibration/Z reference").toInt();
    };
    const auto setAndSave = [&] {
        return touchTab(kSetReference) && touch(onWindow(kSave.x(), kSave.y()))
            && answerBox(QStringLiteral("KOVA-III"), QStringLiteral("Return"));
    };
    const auto faultTaken = [&] {
        return QTest::qWaitFor([&] { return !QFile::exists(root.path(kMcuFaults)); }, kTimeoutMs);
    };

    // Before Connect.
    ASSERT_TRUE(touchTab(kStepUp));
    ASSERT_TRUE(stateIs(32256, 0));
    ASSERT_TRUE(setAndSave()) << "INI saved !";
    EXPECT_EQ(saved(), 32256);

    // A travel nobody read, then a step.
    ASSERT_TRUE(touch(onWindow(kConnect.x(), kConnect.y())));
    ASSERT_TRUE(stateIs(32256, 225)) << output(*verifier).toStdString();
    const QPoint travelUp = onTab(kTravelUp);
    const int travels = output(*verifier).count("a travel up");
    ASSERT_TRUE(xdotool({"mousemove", QString::number(travelUp.x()), QString::number(travelUp.y()), "mousedown", "1"}));
    // The instrument tells where a travel is only once it ends: released as it runs, it ends short of the top.
    ASSERT_TRUE(waitForMore("a travel up", travels, 1));
    root.writeFile(kMcuFaults, "read-answer=lost\n");
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(faultTaken()) << "the read after the STOP";
    const int stopped = instrumentState().position;
    ASSERT_LT(stopped, 64000 - 256) << "released before the top";
    ASSERT_TRUE(touchTab(kStepUp));
    ASSERT_TRUE(stateIs(stopped + 256, 225)) << output(*verifier).toStdString();
    ASSERT_TRUE(setAndSave()) << "INI saved !";
    EXPECT_EQ(saved(), stopped + 256);

    // A stray answer while the next move runs.
    root.writeFile(kMcuFaults, "move-answer=unasked\ndelay-ms=3000\n");
    ASSERT_TRUE(typeInto(kAbsTarget, QStringLiteral("0")) && touchTab(kAbs));
    ASSERT_TRUE(faultTaken()) << "ABS 0's answer";
    ASSERT_TRUE(stateIs(0, 225));
    root.writeFile(kMcuFaults, "move-answer=lost\n");
    ASSERT_TRUE(typeInto(kAbsTarget, QStringLiteral("64000")) && touchTab(kAbs));
    ASSERT_TRUE(faultTaken()) << "ABS 64000's answer";
    ASSERT_TRUE(stateIs(64000, 225));
    // Read back at rest as the ABS ends, before the window takes touches again.
    ASSERT_TRUE(trackedIsReal()) << trackedPositionOf(*verifier) << " tracked, " << instrumentState().position
                                 << " real";
    ASSERT_TRUE(setAndSave()) << "INI saved !";
    EXPECT_EQ(saved(), 64000);

    // A step whose answer is lost, read back a step further: done, no box.
    root.writeFile(kMcuFaults, "move-answer=lost\n");
    ASSERT_TRUE(touchTab(kStepDown));
    ASSERT_TRUE(faultTaken()) << "the step's answer";
    ASSERT_TRUE(waitForOutput(*verifier, "the stage read back at its target 63744")) << output(*verifier).toStdString();
    ASSERT_TRUE(setAndSave()) << "INI saved !";
    EXPECT_EQ(saved(), 63744);
}

// Steps of 30000 from Origin, the first step's answer coming again as the
// second step arrives: it passes for the second step's answer while the
// stage still runs to 60000, and Ref. set follows at once. The Z reference
// Save stores is where the stage rests, never a place on its way.
TEST_F(VerifierTest, ARefSetAfterAnAnswerTakenEarlyStoresWhereTheStageRests)
{
    root.writeFile(QStringLiteral("/root/Kova2/Kova2.ini"), "[Z stage]\nStep=30000\n");
    ASSERT_NO_FATAL_FAILURE(start("[KOVA-III]\nZig%20mode=Off\n[Calibration]\nZ%20reference=30000\n"));
    ASSERT_TRUE(stateIs(30000, 225)) << output(*verifier).toStdString();
    ASSERT_TRUE(touchTab(kOrigin));
    ASSERT_TRUE(stateIs(0, 225));
    root.writeFile(kMcuFaults, "move-answer=stray\n");
    ASSERT_TRUE(touchTab(kStepUp));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(root.path(kMcuFaults)); }, kTimeoutMs))
        << "the first step's answer";
    ASSERT_TRUE(stateIs(30000, 225));

    ASSERT_TRUE(touchTab(kStepUp));
    ASSERT_TRUE(touchTab(kSetReference));
    ASSERT_TRUE(touch(onWindow(kSave.x(), kSave.y())));
    ASSERT_TRUE(answerBox(QStringLiteral("KOVA-III"), QStringLiteral("Return"))) << "INI saved !";

    ASSERT_TRUE(stateIs(60000, 225));
    const QSettings saved(root.path(kSettings), QSettings::IniFormat);
    EXPECT_EQ(saved.value("Calibration/Z reference").toInt(), 60000) << output(*verifier).toStdString();
    EXPECT_TRUE(trackedIsReal()) << trackedPositionOf(*verifier) << " tracked";
}

// Exit with the camera's driver stuck in a dequeue (the simulated camera's
// hang fault; a stop bound of 2 s): the verifier ends with 0 within the
// bound, the camera left to the call that still uses it and the process
// ended without its exit handlers ("did not end within"). With the driver
// answering again before Exit, after a close that gave up on it (a mode
// switch), the camera is deleted and the end is ordinary. With the driver
// stuck throughout, every mode switch finds no camera: the view says so,
// nothing is drawn from a frame that is not there (it crashed the verifier),
// and Exit still ends with 0.
TEST_F(VerifierTest, ExitWithTheCamerasDriverStuckEndsWithinTheBound)
{
    const QRect kVga(100, 10, 40, 30);
    const QRect k1280(60, 10, 40, 30);
    const QRect k5M(20, 10, 40, 30);
    enum class Driver { Stuck, AnswersAgain, StuckThroughModeSwitches };
    const struct {
        const char* name;
        Driver driver;
    } cases[] = {{"stuck", Driver::Stuck},
                 {"answering again", Driver::AnswersAgain},
                 {"stuck through the mode switches", Driver::StuckThroughModeSwitches}};
    instrument = startInstrument();
    ASSERT_TRUE(instrument);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root.writeFile(kSettings, "[KOVA-III]\nZig%20mode=On\n");
        ASSERT_TRUE(startVerifier({QStringLiteral("KOVA3_STOP_BOUND_MS=2000")}));
        ASSERT_TRUE(waitForOutput(*verifier, "camera_mode: 1 "));
        root.writeFile(kCameraFaults, "hang=dequeue\n");
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(root.path(kCameraHung)); }, kTimeoutMs))
            << "the capture thread hung";
        if (c.driver == Driver::AnswersAgain) {
            ASSERT_TRUE(showTab(Tab::Camera) && touchTab(kVga));
            ASSERT_TRUE(waitForOutput(*verifier, "did not stop within 2000 ms")) << output(*verifier).toStdString();
            ASSERT_TRUE(QFile::remove(root.path(kCameraFaults)));
            ASSERT_TRUE(waitForOutput(*verifier, "the camera's driver answered again"));
        }
        if (c.driver == Driver::StuckThroughModeSwitches) {
            ASSERT_TRUE(showTab(Tab::Camera));
            // The next touch waits for the switch's failure: a touch on the
            // window while it works is lost.
            for (const QRect& mode : {kVga, k1280, k5M}) {
                const int failures = output(*verifier).count("it opens no more");
                ASSERT_TRUE(touchTab(mode));
                const bool failed = waitForMore("it opens no more", failures, 1);
                ASSERT_EQ(verifier->state(), QProcess::Running) << "ended: " << verifier->exitStatus();
                ASSERT_TRUE(failed) << output(*verifier).toStdString();
            }
            QImage failure;
            const bool shown = QTest::qWaitFor([&] { return meanLevel(failure = view()) < 10; }, kTimeoutMs);
            if (!shown)
                keep(failure, "VerifierTest-no-camera");
            EXPECT_TRUE(shown) << "the view dark, its failure written";
        }
        ASSERT_TRUE(touch(onWindow(kExit.x(), kExit.y())));
        ASSERT_TRUE(answerBox(QStringLiteral("KOVA-III"), QStringLiteral("alt+y"))) << "Are you sure quit ?";
        ASSERT_TRUE(verifier->waitForFinished(kTimeoutMs)) << output(*verifier).toStdString();
        const QByteArray log = output(*verifier);
        const bool answered = c.driver == Driver::AnswersAgain;
        EXPECT_EQ(verifier->exitStatus(), QProcess::NormalExit) << log.toStdString();
        EXPECT_EQ(verifier->exitCode(), 0);
        EXPECT_EQ(log.contains("camera did not end within"), !answered) << log.toStdString();
        EXPECT_EQ(log.contains("~OV5642Camera"), answered) << log.toStdString();
        // A process that ended while its call hung leaves the call named.
        QFile::remove(root.path(kCameraFaults));
        QFile::remove(root.path(kCameraHung));
    }
}

namespace {

// The start-up's Ref. move to a reference near an end of the travel (or
// beyond it), then a step towards that end.
struct TravelCase
{
    const char* name;
    int reference;
    bool refused;  // the Ref. move ends with its box
    QRect step;
    int stopped;
};

class VerifierTravelTest : public VerifierTest, public ::testing::WithParamInterface<TravelCase>
{
};

}  // namespace

// A move the stage's travel cuts short shows where the stage stopped: Ref.
// set copies the Position field as the step left it, and Save stores it. A
// reference beyond the travel is no Ref. move done: its box says so.
TEST_P(VerifierTravelTest, AMoveCutShortByTheTravelShowsWhereTheStageStopped)
{
    const TravelCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(
        QStringLiteral("[KOVA-III]\nZig%20mode=Off\n[Calibration]\nZ%20reference=%1\n").arg(c.reference).toLatin1(),
        c.refused ? QStringLiteral("Error") : QString()));
    if (c.refused) {
        EXPECT_TRUE(waitForOutput(*verifier, "The stage stopped at 64000: Ref. move not done !!!"));
    }
    ASSERT_TRUE(stateIs(std::min(c.reference, 64000), 225)) << output(*verifier).toStdString();

    ASSERT_TRUE(touchTab(c.step));
    ASSERT_TRUE(stateIs(c.stopped, 225));
    ASSERT_TRUE(touchTab(kSetReference));
    ASSERT_TRUE(touch(onWindow(kSave.x(), kSave.y())));
    ASSERT_TRUE(answerBox(QStringLiteral("KOVA-III"), QStringLiteral("Return"))) << "INI saved !";
    const QSettings saved(root.path(kSettings), QSettings::IniFormat);
    EXPECT_EQ(saved.value("Calibration/Z reference").toInt(), c.stopped) << "the Position field Ref. set copied";
    EXPECT_TRUE(trackedIsReal()) << trackedPositionOf(*verifier) << " tracked, " << instrumentState().position
                                 << " real";
}

INSTANTIATE_TEST_SUITE_P(EndsOfTheTravel, VerifierTravelTest,
                         ::testing::Values(TravelCase{"UpAtTheTop", 63900, false, kStepUp, 64000},
                                           TravelCase{"DownAtTheBottom", 100, false, kStepDown, 0},
                                           TravelCase{"ReferenceBeyondTheTravel", 70000, true, kStepUp, 64000}),
                         CaseName());

// Zig mode (the default): nothing reaches the microcontroller until Connect,
// which turns "O" and takes the stage to the reference.
TEST_F(VerifierTest, ZigModeConnectsOnlyOnConnect)
{
    ASSERT_NO_FATAL_FAILURE(start("[Calibration]\nZ%20reference=30000\n"));
    // The window is shown once it is built: whatever it sends unasked is sent by then.
    const McuState untouched = instrumentState();
    EXPECT_EQ(untouched.position, 32000);
    EXPECT_EQ(untouched.brightness, 0);

    ASSERT_TRUE(touch(onWindow(kConnect.x(), kConnect.y())));
    ASSERT_TRUE(stateIs(30000, 225)) << output(*verifier).toStdString();
    const QRect button(onWindow(kConnect.x() - 15, 5), QSize(30, 20));
    QImage top;
    const bool highlighted = QTest::qWaitFor([&] {
        screenshot(root.path(QStringLiteral("/connect.png")), button);
        top = QImage(root.path(QStringLiteral("/connect.png")));
        const QColor face = top.pixelColor(15, 10);  // the highlight, as the style shades it
        return face.blue() > 200 && face.red() < 160;
    }, kTimeoutMs);
    if (!highlighted)
        keep(top, "VerifierTest-connect");
    EXPECT_TRUE(highlighted) << "Connect shows \"O\" in the highlight";
    EXPECT_TRUE(QTest::qWaitFor([&] { return meanLevel(view()) > 60; }, kTimeoutMs)) << "the LED lights the slide";
}

// The CAM tab's modes, QC's Capture and its way back to Live in the order
// that crashed the verifier (a frame thread of the VGA view left running
// filled its buffer with full-resolution frames): one frame thread at a
// time, none while the captured frame is shown, and the live view goes on.
TEST_F(VerifierTest, TheLiveViewSurvivesModesCaptureAndLiveInAnyOrder)
{
    const QRect kVga(100, 10, 40, 30);
    const QRect k5M(20, 10, 40, 30);
    const QRect kCaptureOrLive(80, 212, 60, 30);
    ASSERT_NO_FATAL_FAILURE(start("[KOVA-III]\nZig%20mode=Off\n[Calibration]\nZ%20reference=30000\n"));
    const auto frameThreads = [&] { return threadsNamed(verifier->processId(), "verifier::GrabThread"); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return frameThreads() == 1; }, kTimeoutMs)) << "the live view at start";
    const struct
    {
        const char* name;
        Tab tab;
        QRect button;
        const char* opened;  // the camera's opening the step makes
        const char* done;    // logged after it once the step is through
        int frameThreads;
    } steps[] = {
        {"1 CAM VGA", Tab::Camera, kVga, "camera_mode: 0 ", "setRegisters", 1},
        // Full resolution, then the frame taken and the camera closed.
        {"2 QC Capture", Tab::Qc, kCaptureOrLive, "camera_mode: 2 ", "OV5642Camera::close", 0},
        {"3 CAM VGA", Tab::Camera, kVga, "camera_mode: 0 ", "setRegisters", 1},
        {"4 QC Live", Tab::Qc, kCaptureOrLive, "camera_mode: 0 ", "setRegisters", 1},
        {"5 CAM 5M", Tab::Camera, k5M, "camera_mode: 2 ", "setRegisters", 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The next touch waits until the step is through: a touch on the
        // window while it works is lost.
        const int from = output(*verifier).size();
        const auto through = [&] {
            const QByteArray since = output(*verifier).mid(from);
            const int opened = since.indexOf(step.opened);
            return opened >= 0 && since.indexOf(step.done, opened) > opened;
        };
        ASSERT_TRUE(showTab(step.tab) && touchTab(step.button));
        ASSERT_TRUE(QTest::qWaitFor(through, kTimeoutMs)) << output(*verifier).mid(from).toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return frameThreads() == step.frameThreads; }, kTimeoutMs))
            << frameThreads() << " frame threads";
    }
    QImage live;
    const bool shown = QTest::qWaitFor([&] { return meanLevel(live = view()) > 60; }, kTimeoutMs);
    if (!shown)
        keep(live, "VerifierTest-live-at-5M");
    EXPECT_TRUE(shown) << "the live slide at full resolution";
    EXPECT_EQ(verifier->state(), QProcess::Running);
    EXPECT_EQ(frameThreads(), 1);
}

// A restart in the autofocus sweep, and in Ref. move: each ends with its
// reason in an error box, never "Finish AutoFocus !", and the position the
// link tracks is where the stage stands.
TEST_F(VerifierTest, ARestartEndsTheAutofocusAndRefMoveWithTheirReasons)
{
    ASSERT_NO_FATAL_FAILURE(start("[KOVA-III]\nZig%20mode=Off\n[Calibration]\nZ%20reference=30000\n"));
    ASSERT_TRUE(stateIs(30000, 225)) << output(*verifier).toStdString();

    const int moves = int(output(*verifier).count("z_stage_mvp"));
    ASSERT_TRUE(touchTab(kAutofocus));
    ASSERT_TRUE(waitForMore("z_stage_mvp", moves, 5)) << "in the sweep";
    ASSERT_TRUE(restartAtTheNextFrame());
    ASSERT_TRUE(answerBox(QStringLiteral("Error"), QStringLiteral("Return"))) << output(*verifier).toStdString();
    // The box's title tells it from "Finish AutoFocus !"; the log gives its reason.
    EXPECT_TRUE(waitForOutput(*verifier, "The microcontroller restarted: autofocus stopped !!!"));
    EXPECT_TRUE(trackedIsReal()) << trackedPositionOf(*verifier) << " tracked, " << instrumentState().position << " real";

    ASSERT_TRUE(touchTab(kOrigin));
    ASSERT_TRUE(QTest::qWaitFor([&] { return instrumentState().position == 0; }, kTimeoutMs));
    ASSERT_TRUE(restartAtTheNextFrame());
    ASSERT_TRUE(touchTab(kMoveReference));
    ASSERT_TRUE(answerBox(QStringLiteral("Error"), QStringLiteral("Return"))) << output(*verifier).toStdString();
    EXPECT_TRUE(trackedIsReal()) << trackedPositionOf(*verifier) << " tracked, " << instrumentState().position << " real";
}

namespace {

// Form places of the factory calibration.
const QRect kQcCapture(80, 212, 60, 30);
const QRect kTarget(16, 212, 63, 30);
const QRect kPoint1(20, 242, 35, 30);
const QRect kPoint2(20, 272, 35, 30);
const QRect kMeasure(80, 311, 60, 30);
const QRect kMagnification(60, 341, 80, 30);
const QRect kSerialMidfix(50, 8, 40, 30);
const QRect kSerialSuffix(90, 8, 50, 30);
const QPoint kRunQc(110, 235);  // on the launcher's service panel
// The QC target's discs, in the first view of the captured frame.
const QPoint kDisc1(100, 240);
const QPoint kDisc2(530, 240);

class FactoryCalibrationTest : public VerifierTest
{
protected:
    // A QC target under the camera, sharp where the stage starts (32000): a
    // grid of discs as far apart as the two measured (enough edges for the
    // autofocus to tell its focus from the sensor's noise).
    void layOutTarget()
    {
        QDir().mkpath(root.path("/sim"));
        const int pitch = kDisc2.x() - kDisc1.x();
        QStringList centres;
        for (int y = kDisc1.y(); y < 1944; y += pitch)
            for (int x = kDisc1.x(); x < 2592; x += pitch)
                centres << QStringLiteral("%1,%2").arg(x).arg(y);
        const platform::CommandResult drawn =
            runHostTool(QStringLiteral(KOVA_SLIDE),
                        {"--target", centres.join(';'), "--target-diameter", "30", root.path("/sim/slide.png")});
        ASSERT_TRUE(drawn.succeeded()) << drawn.standardError.toStdString();
    }

};

}  // namespace

// The factory calibration as a technician runs it, from the launcher's RUN
// QC: connect, autofocus, the reference saved, a QC target measured, the
// serial number saved; the launcher then shows what was saved.
TEST_F(FactoryCalibrationTest, FromTheLauncherToItsInformationPanel)
{
    ASSERT_NO_FATAL_FAILURE(layOutTarget());
    ASSERT_TRUE(startInstrument());
    ASSERT_TRUE(installVerifier());
    // The sweep's samples lie 640 apart from the reference - 3840: the slide's focus is one of them.
    root.writeFile(kSettings, "[KOVA-III]\nRunMode=QC\nZig%20mode=On\n[Calibration]\nZ%20reference=30720\n");
    QProcess* launcher = startProgram(QStringLiteral(KOVA_LOADER), {}, {"QT_LOGGING_RULES=kova.debug=true"});
    ASSERT_TRUE(launcher && waitForWindowOf(*launcher)) << (launcher ? output(*launcher).toStdString() : "");
    ASSERT_TRUE(waitForOutput(*launcher, "information:"));
    ASSERT_TRUE(touch(kRunQc));
    ASSERT_TRUE(waitForVerifier()) << output(*launcher).toStdString();

    ASSERT_TRUE(touch(onWindow(kConnect.x(), kConnect.y())));
    ASSERT_TRUE(stateIs(30720, 225)) << output(*launcher).toStdString();
    ASSERT_TRUE(touchTab(kAutofocus));
    ASSERT_TRUE(answerBox(QStringLiteral("KOVA-III"), QStringLiteral("Return"))) << "Finish AutoFocus !";
    EXPECT_EQ(instrumentState().position, 32000);
    ASSERT_TRUE(touchTab(kSetReference));
    ASSERT_TRUE(touch(onWindow(kSave.x(), kSave.y())));
    ASSERT_TRUE(answerBox(QStringLiteral("KOVA-III"), QStringLiteral("Return"))) << "INI saved !";

    ASSERT_TRUE(showTab(Tab::Qc));
    ASSERT_TRUE(touchTab(kQcCapture));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QImage shown = view();
        // The disc dark on the bright field at 1:1 (a view not drawn yet may show black).
        return !shown.isNull() && qGray(shown.pixel(kDisc1)) < 60 && qGray(shown.pixel(kDisc1 + QPoint(40, 0))) > 150;
    }, kTimeoutMs)) << "the captured target";
    ASSERT_TRUE(touchTab(kTarget));
    // Each search and the measurement run with the window disabled: the
    // next touch waits until their outcome shows.
    for (const auto& [disc, button] : {std::pair{kDisc1, kPoint1}, std::pair{kDisc2, kPoint2}}) {
        ASSERT_TRUE(touch(onWindow(disc.x(), disc.y())));
        ASSERT_TRUE(touchTab(button));
        ASSERT_TRUE(QTest::qWaitFor([&, at = disc] { return view().pixelColor(at) == QColor(255, 0, 0); }, kTimeoutMs))
            << "the point's red cross";
    }
    const QRect magnificationField = inWindow(kMagnification);
    const QImage before = shot(magnificationField);
    ASSERT_TRUE(touchTab(kMeasure));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shot(magnificationField) != before; }, kTimeoutMs))
        << "the magnification shown";
    ASSERT_TRUE(typeInto(kSerialMidfix, QStringLiteral("12")));
    ASSERT_TRUE(typeInto(kSerialSuffix, QStringLiteral("34567")));
    ASSERT_TRUE(touch(onWindow(kSave.x(), kSave.y())));
    ASSERT_TRUE(answerBox(QStringLiteral("KOVA-III"), QStringLiteral("Return"))) << "INI saved !";

    ASSERT_TRUE(touch(onWindow(kExit.x(), kExit.y())));
    ASSERT_TRUE(answerBox(QStringLiteral("KOVA-III"), QStringLiteral("alt+y"))) << "Are you sure quit ?";
    ASSERT_TRUE(waitForNoWindow(QLatin1String(kTitle)));

    const QSettings saved(root.path(kSettings), QSettings::IniFormat);
    EXPECT_EQ(saved.value("Calibration/Z reference").toInt(), 32000);
    EXPECT_EQ(saved.value("KOVA-III/Serial").toString(), "KO3-12-34567");
    // 430 pixels apart, within a pixel: magnification 1.505, volume factor 0.43603.
    const double magnification = saved.value("KOVA-III/Magnification").toDouble();
    const double volume = saved.value("KOVA-III/Volume factor").toDouble();
    EXPECT_NEAR(magnification, 1.505, 0.0036);
    EXPECT_NEAR(volume, 0.43603, 0.0021);
    const QByteArray shown = QStringLiteral("information: serial KO3-12-34567 magnification %1 volume factor %2 QC version 0.0.2")
                                 .arg(QString::asprintf("%.3f", magnification), QString::asprintf("%.5f", volume))
                                 .toLatin1();
    EXPECT_TRUE(waitForOutput(*launcher, shown)) << output(*launcher).toStdString();
}
