#include "HostTool.h"
#include "McuSimulator.h"
#include "SettingsFixture.h"
#include "Settings/ServiceCodes.h"

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QTest>

#include <algorithm>

namespace {

const QString kTimedatectlCalls = QStringLiteral("/run/kova-sim/timedatectl.calls");

// Where things are on the 800 × 480 screen.
const QPoint kHome(40, 40);
const QPoint kMenuCountingOptions(100, 120);
const QPoint kViability(520, 187);
const QPoint kReusable(437, 315);
const QPoint kAutofocus(516, 399);
const QPoint kPowerSaverTab(650, 100);
const QPoint kHoursField(645, 290);
const QPoint kCalibrationTab(650, 100);
const QPoint kCalibrateBackground(683, 243);
const QPoint kCalibrateAutofocus(683, 391);
// The calibration dialogs (500 × 300 at 156, 90).
const QPoint kBackgroundStart(268, 329);
const QPoint kAutofocusStart(319, 327);
const QPoint kCalibrationExitAlone(405, 327);
// EXIT beside START, as a failed calibration offers it.
const QPoint kAutofocusExit(156 + 262 + 75, 90 + 214 + 23);

TEST_F(SettingsTest, ChoicesAndTheClockReachTheInstrument)
{
    ASSERT_NO_FATAL_FAILURE(startAtHome("[Cell counting]\nAutofocused counting=Off\n"));
    ASSERT_NO_FATAL_FAILURE(openSettings());

    ASSERT_TRUE(touch(kViability));
    ASSERT_TRUE(touch(kReusable));
    ASSERT_TRUE(touch(kAutofocus));
    ASSERT_TRUE(touch(kMenuDatePower));
    ASSERT_TRUE(touch(kPowerSaverTab));
    ASSERT_TRUE(touchThenDialogs(kHoursField, 2));
    ASSERT_TRUE(touch(kKeypadDelete));
    ASSERT_TRUE(touch(keypadDigit(5)));
    ASSERT_TRUE(touchThenDialogs(kKeypadApply, 1));
    ASSERT_NO_FATAL_FAILURE(openDateDialog());
    ASSERT_NO_FATAL_FAILURE(enterDate({"9", "2", "2024", "8", "5"}));
    EXPECT_TRUE(waitForFile(kTimedatectlCalls, "[set-time][2024-2-9 8:5:00]\n")) << output(*app).toStdString();
    ASSERT_TRUE(waitForWindowCount(QStringLiteral("Dialog"), 1)) << "the date dialog closed";

    ASSERT_TRUE(touch(kHome));
    ASSERT_TRUE(waitForNoWindow(QStringLiteral("Dialog")));
    for (const QByteArray line : {"Counting%20mode=1", "Slide%20type=9", "Autofocused%20counting=On",
                                  "Auto%20shutdown%20time=5"})
        EXPECT_TRUE(waitForFile(kSettings, line)) << line.toStdString() << "\n" << root.readFile(kSettings).toStdString();
    EXPECT_EQ(app->state(), QProcess::Running);
}

TEST_F(SettingsTest, LauncherCodeHandsOverToTheLauncher)
{
    ASSERT_NO_FATAL_FAILURE(startAtHome());
    root.writeScript(QStringLiteral("/opt/KOVA3/bin/KovaLoader"), "exit 0\n");
    ASSERT_NO_FATAL_FAILURE(openSettings());
    ASSERT_NO_FATAL_FAILURE(openDateDialog());
    ASSERT_NO_FATAL_FAILURE(enterDate({QString::number(ServiceCode::kLauncher), "1", "2024", "8", "5"}));

    ASSERT_TRUE(app->waitForFinished(kTimeoutMs)) << output(*app).toStdString();
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 4);
    EXPECT_TRUE(root.readFile(QStringLiteral("/opt/KOVA3/conf/KovaShell.ini")).contains("On=1"));
    EXPECT_TRUE(root.readFile(kTimedatectlCalls).isEmpty()) << "no clock set";
}

TEST_F(SettingsTest, FactoryResetCodeRunsTheScriptAndHomeStoresTheFactoryValues)
{
    ASSERT_NO_FATAL_FAILURE(startAtHome("[Save Review]\nBase name=CELLS\n[KOVA-III]\nAuto shutdown time=3\n"
                                        "[Cell counting]\nCounting mode=1\n"));
    ASSERT_NO_FATAL_FAILURE(openSettings());
    ASSERT_NO_FATAL_FAILURE(openDateDialog());
    ASSERT_NO_FATAL_FAILURE(enterDate({QString::number(ServiceCode::kFactoryReset), "1", "2024", "8", "5"}));

    ASSERT_TRUE(waitForWindowCount(QStringLiteral("Dialog"), 3)) << "factory reset?";
    ASSERT_TRUE(touch(kMessageOk));
    EXPECT_TRUE(waitForFile(QStringLiteral("/run/kova-sim/factory-reset.calls"), "Factory_Reset.sh"));
    ASSERT_TRUE(waitForWindowCount(QStringLiteral("Dialog"), 3)) << "factory reset done";
    ASSERT_TRUE(touch(kMessageOnlyOk));
    ASSERT_TRUE(waitForWindowCount(QStringLiteral("Dialog"), 1)) << "the date dialog closed";

    ASSERT_TRUE(touch(kHome));
    ASSERT_TRUE(waitForNoWindow(QStringLiteral("Dialog")));
    for (const QByteArray line : {"Base%20name=KOVA3", "Auto%20shutdown%20time=8", "Counting%20mode=0"})
        EXPECT_TRUE(waitForFile(kSettings, line)) << line.toStdString() << "\n" << root.readFile(kSettings).toStdString();
}

// Both calibrations through the update and calibration page: the
// illumination's two steps (an empty field, then a blank of the stain) write
// the register files and stamp the settings; the focus calibration on the
// validation slide finds its focus off the centre, HOME stores it, and the
// 2-chamber reference derived from it is where a 2-chamber slide is sharp.
TEST_F(SettingsTest, CalibrationsReachTheFiles)
{
    const QString bfn = QStringLiteral("/opt/KOVA3/conf/Calibration_BFN.ini");
    QDir().mkpath(root.path("/sim"));
    const platform::CommandResult blank =
        runHostTool(QStringLiteral(KOVA_SLIDE), {"--blank", root.path("/sim/trypan-blue.png")});
    ASSERT_TRUE(blank.succeeded()) << blank.standardError.toStdString();
    ASSERT_NO_FATAL_FAILURE(startAtHome("[Calibration]\nZ ref Validation=30000\n[Cell counting]\nSlide type=10\n"));
    const QByteArray factoryBfn = root.readFile(bfn);
    ASSERT_NO_FATAL_FAILURE(openSettings());
    ASSERT_TRUE(touch(kMenuUpdateCalibration));
    ASSERT_TRUE(touch(kCalibrationTab));
    EXPECT_TRUE(waitForFile(QStringLiteral("/run/kova-sim/state"), "position=30000\n")) << "the stage at the centre";

    showSlide("/sim/none.png", 32000);
    ASSERT_TRUE(touchThenDialogs(kCalibrateBackground, 2));
    ASSERT_TRUE(touch(kBackgroundStart));
    ASSERT_TRUE(waitForOutput(*app, "calibration state : 1", kLongTimeoutMs)) << output(*app).toStdString();
    showSlide("/sim/trypan-blue.png", 32000);
    ASSERT_TRUE(touch(kBackgroundStart));
    ASSERT_TRUE(waitForOutput(*app, "calibration state : 2", kLongTimeoutMs)) << output(*app).toStdString();
    ASSERT_TRUE(touch(kCalibrationExitAlone));
    ASSERT_TRUE(waitForWindowCount(QStringLiteral("Dialog"), 1));
    EXPECT_NE(root.readFile(bfn), factoryBfn);
    EXPECT_TRUE(root.readFile(bfn).contains("0x3400=0x05")) << "the red gain the calibration sets";
    EXPECT_TRUE(root.readFile(QStringLiteral("/opt/KOVA3/conf/Calibration_CUS.ini")).contains("0x3400=0x05"));
    EXPECT_TRUE(waitForFile(kSettings, "Last calibration=")) << root.readFile(kSettings).toStdString();
    EXPECT_FALSE(root.readFile(kSettings).contains("Last calibration=-"));

    const int twoChamberFocus = 34000;
    showSlide("/sim/slide.png", twoChamberFocus);
    ASSERT_TRUE(touchThenDialogs(kCalibrateAutofocus, 2));
    ASSERT_TRUE(touch(kAutofocusStart));
    ASSERT_TRUE(waitForOutput(*app, "focus reference", kLongTimeoutMs)) << output(*app).toStdString();
    ASSERT_TRUE(touch(kCalibrationExitAlone));
    ASSERT_TRUE(waitForWindowCount(QStringLiteral("Dialog"), 1));
    ASSERT_TRUE(touch(kHome));
    ASSERT_TRUE(waitForNoWindow(QStringLiteral("Dialog")));
    ASSERT_TRUE(waitForFile(kSettings, "Z%20reference="));
    const QByteArray settings = root.readFile(kSettings);
    const auto number = [&](const QByteArray& key) {
        const int at = settings.indexOf("\n" + key + "=") + key.size() + 2;
        return settings.mid(at, settings.indexOf('\n', at) - at).toInt();
    };
    EXPECT_NEAR(number("Z%20reference"), twoChamberFocus - 2560, 256) << settings.toStdString();
    EXPECT_NEAR(number("Z%20ref%202ch"), twoChamberFocus, 256) << settings.toStdString();
}

// The focus calibration on the validation slide with one position read of
// its sweep answered with another number (its first digit one higher): the
// read after the move to the sharpest stop. That number was stored as the
// focus reference, 10000 steps off. The reference HOME stores is the slide's
// focus, or the calibration stores nothing and says so; the link tracks the
// stage where it rests.
TEST_F(SettingsTest, AFocusCalibrationWithACorruptedReadStoresTheSlidesFocusOrNothing)
{
    // The validation slide sharp at 31440, the stop of the sweep (around
    // 30000, 512 apart from 26416) nearest to it the 11th, 31536.
    constexpr int kTwoChamberFocus = 34000;
    // The reads of the search: its start, then one at each stop.
    constexpr int kSharpestStopsRead = 12;
    ASSERT_NO_FATAL_FAILURE(
        startAtHome("[Calibration]\nZ reference=30000\nZ ref Validation=30000\n[Cell counting]\nSlide type=10\n"));
    ASSERT_NO_FATAL_FAILURE(openSettings());
    ASSERT_TRUE(touch(kMenuUpdateCalibration));
    ASSERT_TRUE(touch(kCalibrationTab));
    ASSERT_TRUE(waitForFile(QStringLiteral("/run/kova-sim/state"), "position=30000\n")) << "the stage at the centre";
    showSlide("/sim/slide.png", kTwoChamberFocus);
    ASSERT_TRUE(touchThenDialogs(kCalibrateAutofocus, 2));
    root.writeFile(QString::fromLatin1(McuSimulator::kMoveFaultFile),
                   QStringLiteral("read-answer=other-number\nnth=%1\n").arg(kSharpestStopsRead).toLatin1());
    ASSERT_TRUE(touch(kAutofocusStart));
    // Stored, or said failed.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return output(*app).contains("focus reference") || output(*app).contains("nothing stored"); },
        kLongTimeoutMs))
        << output(*app).toStdString();
    EXPECT_FALSE(QFile::exists(root.path(QString::fromLatin1(McuSimulator::kMoveFaultFile)))) << "the fault never came";
    EXPECT_TRUE(output(*app).contains("GET_POS,41536")) << "the sharpest stop's read not corrupted";

    const bool stored = output(*app).contains("focus reference");
    ASSERT_TRUE(touch(stored ? kCalibrationExitAlone : kAutofocusExit));
    ASSERT_TRUE(waitForWindowCount(QStringLiteral("Dialog"), 1));
    ASSERT_TRUE(touch(kHome));
    ASSERT_TRUE(waitForNoWindow(QStringLiteral("Dialog")));
    ASSERT_TRUE(waitForFile(kSettings, "Z%20reference="));
    const QByteArray settings = root.readFile(kSettings);
    const QByteArray key = "\nZ%20reference=";
    const int at = settings.indexOf(key) + key.size();
    const int reference = settings.mid(at, settings.indexOf('\n', at) - at).toInt();
    if (stored) {
        EXPECT_NEAR(reference, kTwoChamberFocus - 2560, 256) << settings.toStdString();
    } else {
        EXPECT_EQ(reference, 30000) << settings.toStdString();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return trackedPosition() == stagePosition(); }, kTimeoutMs))
        << "the stage at " << stagePosition() << ", the link tracks " << trackedPosition();
}

// A restart, and the Calibration tab touched while its handling moves the
// stage back to the centre: the page's centring read the stage on its way and
// moved by the rest on top, so the stage ended thousands of steps above the
// centre, and each round went further, to the end of the travel. Three rounds
// with the touch inside the handling: each time the handling returns the
// stage to the centre it keeps, the centring finds it there, and the link
// tracks it there.
TEST_F(SettingsTest, TheCalibrationTabTouchedDuringARestartsHandlingLeavesTheStageAtTheCentre)
{
    constexpr int kCentre = 32000;
    constexpr int kRounds = 3;
    // A touch that came after the handling's end does not count; under load
    // that happens now and then.
    constexpr int kAttempts = 10;
    ASSERT_NO_FATAL_FAILURE(startAtHome());
    ASSERT_NO_FATAL_FAILURE(openSettings());
    ASSERT_TRUE(touch(kMenuUpdateCalibration));
    ASSERT_TRUE(touch(kCalibrationTab));
    // The page's own centring done before the first restart: the stage stands
    // at the centre from the start already, and under load the page centres
    // it later than that shows (a restart then cut the centring's move).
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return output(*app).contains("centring the stage") && stagePosition() == kCentre
                   && trackedPosition() == kCentre;
        },
        kTimeoutMs))
        << output(*app).toStdString();

    int rounds = 0;
    for (int attempt = 0; attempt < kAttempts && rounds < kRounds; ++attempt) {
        SCOPED_TRACE(attempt);
        const QByteArray logBefore = output(*app);
        const int handledBefore = int(logBefore.count("restart handled"));
        const int framesBefore = framesReceived().size() - 1;
        ASSERT_TRUE(restartMicrocontroller(*instrument));
        // The handling's move back from home: by the kept position.
        const int move = waitForFrame("$,STM1,MVP,", framesBefore);
        ASSERT_GE(move, 0) << output(*app).mid(logBefore.size()).toStdString();
        EXPECT_EQ(framesReceived().value(move).trimmed(), QByteArray("$,STM1,MVP,32000,")) << "the kept position moved";
        ASSERT_TRUE(touch(kCalibrationTab));

        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QByteArray log = output(*app).mid(logBefore.size());
                return log.count("restart handled") > 0 && log.contains("centring the stage");
            },
            kTimeoutMs))
            << output(*app).mid(logBefore.size()).toStdString();
        const QByteArray log = output(*app).mid(logBefore.size());
        EXPECT_EQ(int(output(*app).count("restart handled")), handledBefore + 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return stagePosition() == kCentre && trackedPosition() == kCentre; },
                                    kTimeoutMs))
            << "the stage at " << stagePosition() << ", the link tracks " << trackedPosition()
            << "; frames since: " << framesReceived().mid(framesBefore).join(' ').toStdString();
        const QList<QByteArray> since = framesReceived().mid(move + 1);
        const auto isMove = [](const QByteArray& frame) { return frame.startsWith("$,STM1,MV"); };
        EXPECT_FALSE(std::any_of(since.begin(), since.end(), isMove))
            << "a move on top of the handling's: " << framesReceived().mid(framesBefore).join(' ').toStdString();
        // The centring entered while the handling ran.
        const int entered = log.indexOf("UpdateCalibrationFrame::InitPosition");
        if (entered >= 0 && entered < log.indexOf("restart handled"))
            ++rounds;
    }
    EXPECT_EQ(rounds, kRounds) << "touches inside the handling";
}

}  // namespace
