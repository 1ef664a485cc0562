#include "Settings/UpdateCalibrationFrame.h"

#include "Algorithm/alg_Autofocus.h"
#include "AppNetwork.h"
#include "CameraFaults.h"
#include "Calibration/CalibratingThread.h"
#include "Camera/OV5642Camera.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"
#include "ModalAnswerer.h"
#include "PowerRoadsHome.h"
#include "ScriptedCalibrationCamera.h"
#include "Settings/CalibrateAutofocusDlg.h"
#include "platform/SimulatedVideo.h"
#include "Settings/CalibrateBackgroundDlg.h"
#include "Settings/CalibrationSupport.h"
#include "Settings/CellCountingFrame.h"
#include "Settings/IQOQDlg.h"
#include "Settings/SetupDlg.h"
#include "TestInstrument.h"
#include "WhenModal.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;

namespace {

const char* const kRegisterFiles[] = {kova::kCalibrationBfnIni, kova::kCalibrationCusIni, kova::kAutoExposureIni};

QString labelText(const QWidget* parent, const char* name)
{
    return parent->findChild<QLabel*>(QString::fromLatin1(name))->text();
}

// The page and its dialogs on the tests' virtual instrument (microcontroller
// and camera), with their waits shortened.
class UpdateCalibrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(instrument.error().isEmpty()) << instrument.error().toStdString();
        instrument.mcu.setStepTime(0us);
        CalibrateBackgroundDlg::seams().settleMs = 0;
        CalibrateBackgroundDlg::seams().startPauseMs = 0;
        CalibrateBackgroundDlg::seams().endPauseMs = 0;
        CalibrateAutofocusDlg::seams().settleMs = 0;
        calibrationCameraOpener() = [] {
            if (!theApp.m_pCamera)
                theApp.m_pCamera = new OV5642Camera;
            return theApp.m_pCamera->open(1, CUR_CAL_INI, false);
        };
        Calibration_s& calibration = theApp.m_Calibration;
        calibration = Calibration_s();
        calibration.Z_Reference = 30000;
        calibration.Last_ref_calibration = calibration.Last_calibration = QStringLiteral("-");
        theApp.m_strDateTime = QStringLiteral("09 Feb 2024 08:05");
        theApp.m_nSlideType = SLIDE_TYPE_2CH;
        theApp.m_bAutoExposureOn = theApp.m_bCalibrating = theApp.m_bAutofocusing = false;
        global_ini()->LED = platform::SimulatedVideo::kReferenceBrightness;
    }
    // The calibrated centre 2000 steps below the slide's focus, the stage kept and standing there.
    void centreBelowTheFocus()
    {
        theApp.m_nZstageCenterPos = TestInstrument::kFocus - 2000;
        theApp.m_nZstageCurrentPos = theApp.m_nZstageCenterPos;
        instrument.mcu.setPosition(theApp.m_nZstageCenterPos);
    }
    void TearDown() override
    {
        CalibrateBackgroundDlg::seams() = CalibrateBackgroundDlg::Seams();
        CalibrateAutofocusDlg::seams() = CalibrateAutofocusDlg::Seams();
        calibrationCameraOpener() = nullptr;
        delete theApp.m_pCamera;
        theApp.m_pCamera = nullptr;
        theApp.m_nCurrentDialog = KOVACORE_HOME_DIALOG;
        EXPECT_EQ(boxes.unplanned, 0);
    }

    // The 1280 × 960 exposure of a register file, written as its two bytes.
    void writeExposure(const char* file, const char* high, const char* low)
    {
        instrument.writeFile(file, QStringLiteral("[1280]\n0x3501=%1\n0x3502=%2\n").arg(high, low).toLatin1());
    }
    std::vector<std::string> framesSince(std::size_t before) const
    {
        const std::vector<std::string> frames = instrument.mcu.frames();
        return {frames.begin() + std::ptrdiff_t(before), frames.end()};
    }

    TestInstrument instrument;
    ModalAnswerer boxes;
};

TEST_F(UpdateCalibrationTest, BackgroundValueIsReadFromBothFilesAndItsChangeIsTold)
{
    UpdateCalibrationFrame page;
    page.update_Background();
    EXPECT_EQ(theApp.m_Calibration.Background_value, ", ") << "no files";

    writeExposure(kova::kCalibrationBfnIni, "0x03", "0x1E");
    writeExposure(kova::kCalibrationCusIni, "0x02", "0xBC");
    page.update_Background();
    EXPECT_EQ(theApp.m_Calibration.Background_value, "0x031E, 0x02BC");
    EXPECT_EQ(labelText(&page, "LABEL_BACKGROUND_VALUE"), "0x031E, 0x02BC");
    EXPECT_TRUE(page.backgroundChanged());

    page.update_Background();
    EXPECT_FALSE(page.backgroundChanged()) << "the same result again";
}

TEST_F(UpdateCalibrationTest, HomeAfterAChangedBackgroundLeavesAutoExposure)
{
    appNetworkManager();
    theApp.m_bAutoExposureOn = true;
    SetupDlg setup;
    setup.findChild<QPushButton*>(QStringLiteral("BUTTON_HOME"))->click();
    EXPECT_TRUE(theApp.m_bAutoExposureOn) << "nothing changed";

    SetupDlg again;
    writeExposure(kova::kCalibrationBfnIni, "0x03", "0x1E");
    again.findChild<UpdateCalibrationFrame*>()->update_Background();
    again.findChild<QPushButton*>(QStringLiteral("BUTTON_HOME"))->click();
    EXPECT_FALSE(theApp.m_bAutoExposureOn);
}

TEST_F(UpdateCalibrationTest, FocusReferenceGivesTheSlidesAndTheCentre)
{
    const struct
    {
        int slide;
        int centre;
    } rows[] = {{SLIDE_TYPE_2CH, 32560}, {SLIDE_TYPE_REUSABLE, 35120}, {SLIDE_TYPE_VALIDATION, 30000}, {5, 12345}};
    UpdateCalibrationFrame page;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.slide);
        theApp.m_nSlideType = row.slide;
        theApp.m_nZstageCurrentPos = theApp.m_nZstageCenterPos = 12345;
        const std::size_t before = instrument.mcu.frames().size();
        page.update_Autofocus();
        EXPECT_EQ(theApp.m_Calibration.Z_Reference_Validation, 30000);
        EXPECT_EQ(theApp.m_Calibration.Z_Reference_2ch, 32560);
        EXPECT_EQ(theApp.m_Calibration.Z_Reference_Reusable, 35120);
        EXPECT_EQ(theApp.m_nZstageCenterPos, row.centre);
        EXPECT_EQ(theApp.m_nZstageCurrentPos, 12345) << "the new centre is no place the stage was confirmed at";
        EXPECT_EQ(labelText(&page, "LABEL_FOCUS_VALUE"), "30000");
        EXPECT_TRUE(framesSince(before).empty()) << "no stage command";
    }
}

// The calibration view moves the stage to the centre on every press.
TEST_F(UpdateCalibrationTest, CalibrationViewMovesTheStageToTheCentre)
{
    const struct
    {
        int position;
        const char* move;
    } rows[] = {{33000, "$,STM1,MVN,1000,\r\n"}, {29000, "$,STM1,MVP,3000,\r\n"}, {32000, ""}};
    UpdateCalibrationFrame page;
    theApp.m_nZstageCenterPos = 32000;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.position);
        instrument.mcu.setPosition(row.position);
        // Known to the link: the centring's read agrees with it.
        ASSERT_EQ(instrument.readPosition(), row.position);
        theApp.m_nZstageCurrentPos = 0;
        const std::size_t before = instrument.mcu.frames().size();
        page.findChild<QPushButton*>(QStringLiteral("BUTTON_CALIBRATION"))->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return instrument.mcu.state().position == 32000; }, 5000));
        std::vector<std::string> expected = {"$,STM1,GET_POS,,\r\n"};
        if (*row.move)
            expected.push_back(row.move);
        EXPECT_EQ(framesSince(before), expected);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !instrument.arbiter->isHeld(); }, 5000));
        EXPECT_EQ(theApp.m_nZstageCurrentPos, 32000) << "kept from the move's answer, or the read when no move";
        EXPECT_FALSE(page.findChild<QWidget*>(QStringLiteral("SW_UPDATE"))->isVisible());
    }

    instrument.controller->setTimeouts(100, 200);
    instrument.mcu.setPosition(20000);
    instrument.mcu.setFault(McuSimulator::Fault::Silence);
    const std::size_t before = instrument.mcu.frames().size();
    page.InitPosition();
    // A read that got no answer is read once more.
    EXPECT_EQ(framesSince(before), std::vector<std::string>(2, "$,STM1,GET_POS,,\r\n")) << "no position: no move";
}

// The Calibration tab pressed while a restart's handling moves the stage
// back: the centring read the stage on its way and moved by the rest on top
// of the handling's move, so the stage ended off the centre. It waits for the
// handling and centres from where the stage rests.
TEST_F(UpdateCalibrationTest, TheCalibrationTabPressedDuringARestartsHandlingCentresTheStage)
{
    // The handling's move back: 2000 steps of 1 ms.
    constexpr int kCentre = 2000;
    theApp.m_nZstageCurrentPos = theApp.m_nZstageCenterPos = kCentre;
    instrument.mcu.setPosition(kCentre);
    instrument.mcu.setStepTime(1ms);
    UpdateCalibrationFrame page;
    StageArbiter* arbiter = instrument.arbiter;
    instrument.mcu.raiseRestart();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return arbiter->isHandling() && instrument.controller->movesUnderWay() > 0; }, 5000));

    page.findChild<QPushButton*>(QStringLiteral("BUTTON_CALIBRATION"))->click();

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !arbiter->isHeld() && !arbiter->restartPending() && instrument.controller->movesUnderWay() == 0
                && instrument.mcu.isStill();
        },
        10000));
    EXPECT_EQ(instrument.mcu.state().position, kCentre);
    EXPECT_EQ(instrument.controller->currentPosition(), kCentre);
    EXPECT_EQ(theApp.m_nZstageCurrentPos, kCentre);
}

// Start-up leaves the stage at the centre of the slide type read from the
// settings; the slide type is changed and the Calibration tab centres the
// stage at the new centre, the counting screen never opened. A restart then:
// its handling returned the stage to the start's centre, as nothing but the
// counting screen followed a move's answer into the kept position.
TEST_F(UpdateCalibrationTest, ARestartAfterThePagesCentringReturnsTheStageToThePagesCentre)
{
    constexpr int kStartCentre = 32048;
    constexpr int kPageCentre = 34608;
    Calibration_s& calibration = theApp.m_Calibration;
    calibration.Z_Reference_Validation = kStartCentre;
    calibration.Z_Reference_2ch = kPageCentre;
    theApp.m_nSlideType = SLIDE_TYPE_VALIDATION;
    theApp.m_nZstageCurrentPos = theApp.m_nZstageCenterPos = kStartCentre;
    instrument.mcu.setPosition(kStartCentre);
    {
        CellCountingFrame options;
        options.findChild<QRadioButton*>(QStringLiteral("RADIO_SLIDE_2CH"))->click();
    }
    ASSERT_EQ(theApp.m_nZstageCenterPos, kPageCentre);
    StageArbiter* arbiter = instrument.arbiter;
    Controller* link = instrument.controller.get();
    const auto stillAndFree = [&] {
        return !arbiter->isHeld() && !arbiter->isHandling() && !arbiter->restartPending()
            && link->movesUnderWay() == 0 && instrument.mcu.isStill();
    };
    UpdateCalibrationFrame page;

    page.findChild<QPushButton*>(QStringLiteral("BUTTON_CALIBRATION"))->click();
    ASSERT_TRUE(QTest::qWaitFor(stillAndFree, 10000));
    ASSERT_EQ(instrument.mcu.state().position, kPageCentre);
    EXPECT_EQ(theApp.m_nZstageCurrentPos, kPageCentre) << "the centring's move kept";

    QSignalSpy handled(arbiter, &StageArbiter::sig_restart_handled);
    instrument.mcu.raiseRestart();
    ASSERT_TRUE(handled.wait(10000));
    ASSERT_TRUE(QTest::qWaitFor(stillAndFree, 10000));
    EXPECT_EQ(instrument.mcu.state().position, kPageCentre);
    EXPECT_EQ(link->currentPosition(), kPageCentre);
    EXPECT_EQ(theApp.m_nZstageCurrentPos, kPageCentre);
}

TEST_F(UpdateCalibrationTest, SystemInformationShowsTheSixRowsAsStored)
{
    IQOQ_s& system = global_ini()->IQOQ;
    system = IQOQ_s{"Maker", "Type", "1 GB", "800 x 480", "A very long operating system name that the label cuts",
                    "3.1.4", "1.0.2", "-"};
    IQOQDlg information;
    EXPECT_EQ(information.geometry(), QRect(100, 65, 600, 350));
    const char* values[][2] = {{"LABEL_CPU_MANUFACTURER_INFO", "Maker"}, {"LABEL_CPU_TYPE_INFO", "Type"},
                               {"LABEL_RAM_SIZE_INFO", "1 GB"}, {"LABEL_SCREEN_RESOLUTION_INFO", "800 x 480"},
                               {"LABEL_OPERATING_SYSTEM_INFO", "A very long operating system name that the label cuts"},
                               {"LABEL_SOFTWARE_VERSION_INFO", "1.0.2"}};
    for (const auto& [label, value] : values)
        EXPECT_EQ(labelText(&information, label), value) << label;
    information.show();
    EXPECT_FALSE(information.findChild<QLabel*>(QStringLiteral("LABEL_USB_INTERFACE"))->isVisible());
    EXPECT_FALSE(information.findChild<QLabel*>(QStringLiteral("LABEL_USB_INTERFACE_INFO"))->isVisible());

    UpdateCalibrationFrame page;
    QSignalSpy dimming(&page, &UpdateCalibrationFrame::signal_setBackStatus);
    WhenModal<IQOQDlg> ok([](IQOQDlg* dialog) { dialog->findChild<QPushButton*>(QStringLiteral("BUTTON_OK"))->click(); });
    page.findChild<QPushButton*>(QStringLiteral("BUTTON_IQOQ"))->click();
    EXPECT_TRUE(ok.done());
    EXPECT_EQ(dimming.size(), 2);
}

// The illumination calibration dialog on a scripted camera.
class BackgroundDialogTest : public UpdateCalibrationTest
{
protected:
    void SetUp() override
    {
        UpdateCalibrationTest::SetUp();
        CalibrateBackgroundDlg::seams().makeCamera = [this] {
            auto camera = std::make_unique<ScriptedCalibrationCamera>();
            camera->registers = {{0x3400, 0x0400}, {0x3402, 0x0400}, {0x3404, 0x0400}};
            camera->scene = [this, field = evenField(level, level, level)](const ScriptedCalibrationCamera& c) {
                // From the step's own thread, as the microcontroller would at any moment.
                if (restartDuringTheStep.exchange(false))
                    instrument.mcu.raiseRestart();
                return field(c);
            };
            return camera;
        };
        theApp.m_nZstageCenterPos = instrument.mcu.state().position;
    }
    void start(CalibrateBackgroundDlg& dlg)
    {
        dlg.findChild<QPushButton*>(QStringLiteral("BUTTON_START"))->click();
    }
    bool waitForState(CalibrateBackgroundDlg& dlg, CalibrateBackgroundDlg::State state)
    {
        return QTest::qWaitFor([&] { return dlg.state() == state; }, 30000);
    }
    QPushButton* button(CalibrateBackgroundDlg& dlg, const char* name)
    {
        return dlg.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    void expectExitAlone(CalibrateBackgroundDlg& dlg)
    {
        EXPECT_FALSE(button(dlg, "BUTTON_START")->isVisible());
        EXPECT_FALSE(button(dlg, "BUTTON_SKIP")->isVisible());
        EXPECT_TRUE(button(dlg, "BUTTON_EXIT")->isVisible());
        EXPECT_EQ(button(dlg, "BUTTON_EXIT")->geometry(), QRect(174, 214, 150, 46));
    }

    float level = 196.0f;
    std::atomic<bool> restartDuringTheStep{false};
};

// A restart during a step darkens the LED under its measurements: what the
// step found is void. It fails with its own code, every file it wrote is put
// back (the auto-exposure file that step 1 writes too was left written, or
// made), nothing is reloaded, and the restart's handling returns the stage.
TEST_F(BackgroundDialogTest, ARestartDuringAStepVoidsItAndPutsItsFilesBack)
{
    writeExposure(kova::kCalibrationBfnIni, "0x03", "0xE8");
    const QByteArray before = instrument.readFile(kova::kCalibrationBfnIni);
    const QByteArray settingsBefore = instrument.readFile(kova::kMainIni);
    ASSERT_FALSE(QFile::exists(instrument.path(kova::kAutoExposureIni)));
    theApp.m_nZstageCurrentPos = theApp.m_nZstageCenterPos;
    CalibrateBackgroundDlg dlg;
    dlg.show();
    restartDuringTheStep = true;

    start(dlg);

    ASSERT_TRUE(waitForState(dlg, CalibrateBackgroundDlg::STATE_FAILED));
    EXPECT_EQ(dlg.lastResult(), CalibratingThread::kVoidedByRestart);
    EXPECT_EQ(instrument.readFile(kova::kCalibrationBfnIni), before);
    EXPECT_EQ(instrument.readFile(kova::kMainIni), settingsBefore);
    EXPECT_FALSE(QFile::exists(instrument.path(kova::kAutoExposureIni)));
    expectExitAlone(dlg);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !instrument.arbiter->isHeld() && !instrument.arbiter->restartPending()
                && instrument.mcu.state().position == theApp.m_nZstageCenterPos;
        },
        20000));
}

TEST_F(BackgroundDialogTest, StartMovesTheStageToTheCentre)
{
    const struct
    {
        int centreOffset;
        const char* move;
    } rows[] = {{-1000, "$,STM1,MVN,1000,\r\n"}, {1000, "$,STM1,MVP,1000,\r\n"}, {0, ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.centreOffset);
        CalibrateBackgroundDlg dlg;
        dlg.show();
        // Known to the link: the centring's read agrees with it.
        const int position = instrument.readPosition();
        theApp.m_nZstageCenterPos = position + row.centreOffset;
        const std::size_t before = instrument.mcu.frames().size();
        start(dlg);
        ASSERT_TRUE(waitForState(dlg, CalibrateBackgroundDlg::STATE_STEP2));
        const std::vector<std::string> frames = framesSince(before);
        ASSERT_GE(frames.size(), 1u);
        EXPECT_EQ(frames[0], "$,STM1,GET_POS,,\r\n");
        EXPECT_EQ(frames.size() > 1 ? frames[1] : std::string(), row.move);
        EXPECT_TRUE(QTest::qWaitFor([&] { return instrument.mcu.state().position == theApp.m_nZstageCenterPos; }, 5000));
    }
}

// The step's centring is answered other than asked, or not at all, while
// the step measures: the link reads the stage back. The step let the stage
// go at its end all the same, before the link had given the lost answer up,
// and the kept position (where a restart's handling returns the stage) stayed
// where the stage no longer was. The stage is let go once its move ended.
TEST_F(BackgroundDialogTest, ACentringAnsweredOtherThanAskedLeavesTheStageKeptWhereItIs)
{
    // The instrument's bound on the answer: longer than the step.
    instrument.controller->setTimeouts(Controller::kWriteTimeoutMs, Controller::kReadTimeoutMs);
    for (const McuSimulator::Fault fault : {McuSimulator::Fault::Silence, McuSimulator::Fault::OtherNumber}) {
        SCOPED_TRACE(int(fault));
        const int centre = theApp.m_nZstageCenterPos;
        instrument.mcu.setPosition(centre + 256);
        ASSERT_EQ(instrument.readPosition(), centre + 256);
        theApp.m_nZstageCurrentPos = centre + 256;
        CalibrateBackgroundDlg dlg;
        dlg.show();
        instrument.mcu.faultMoveAnswer(fault);

        start(dlg);

        ASSERT_TRUE(waitForState(dlg, CalibrateBackgroundDlg::STATE_STEP2));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !instrument.arbiter->isHeld() && instrument.controller->movesUnderWay() == 0; }, 20000));
        EXPECT_EQ(instrument.mcu.state().position, centre);
        EXPECT_EQ(instrument.controller->currentPosition(), centre);
        EXPECT_EQ(theApp.m_nZstageCurrentPos, centre) << "kept where the stage is not";
        dlg.findChild<QPushButton*>(QStringLiteral("BUTTON_EXIT"))->click();
    }
}

TEST_F(BackgroundDialogTest, TwoStepsToCompleteThenTheTablesAreReloaded)
{
    CalibrateBackgroundDlg dlg;
    dlg.show();
    EXPECT_EQ(dlg.state(), CalibrateBackgroundDlg::STATE_STEP1);
    EXPECT_TRUE(labelText(&dlg, "LABEL_MESSAGE").contains("Calibration Step 1"));
    start(dlg);
    EXPECT_TRUE(theApp.m_bCalibrating);
    ASSERT_TRUE(waitForState(dlg, CalibrateBackgroundDlg::STATE_STEP2));
    EXPECT_EQ(dlg.lastResult(), 0);
    EXPECT_TRUE(button(dlg, "BUTTON_START")->isVisible());
    EXPECT_TRUE(button(dlg, "BUTTON_SKIP")->isVisible());
    dlg.repaint();
    EXPECT_TRUE(labelText(&dlg, "LABEL_MESSAGE").contains("Calibration Step 2"));

    global_ini()->regTables[REG_TABLE_CUS][REG_ROW_1280][1] = 0;
    start(dlg);
    ASSERT_TRUE(waitForState(dlg, CalibrateBackgroundDlg::STATE_COMPLETE));
    dlg.repaint();
    EXPECT_TRUE(labelText(&dlg, "LABEL_MESSAGE").contains("Calibration is complete!"));
    expectExitAlone(dlg);
    // Step 2 found 765 (0x02FD) for the viability file; the table has it.
    EXPECT_EQ(global_ini()->regTables[REG_TABLE_CUS][REG_ROW_1280][0], 0x02);
    EXPECT_EQ(global_ini()->regTables[REG_TABLE_CUS][REG_ROW_1280][1], 0xFD);
    EXPECT_EQ(dlg.progress(), kCalibrationProgressWidth);

    button(dlg, "BUTTON_EXIT")->click();
    EXPECT_FALSE(theApp.m_bCalibrating);
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(BackgroundDialogTest, FailedStepShowsItsCodeAndOffersOnlyExit)
{
    level = 2.0f;
    CalibrateBackgroundDlg dlg;
    dlg.show();
    start(dlg);
    ASSERT_TRUE(waitForState(dlg, CalibrateBackgroundDlg::STATE_FAILED));
    dlg.repaint();
    EXPECT_TRUE(labelText(&dlg, "LABEL_MESSAGE").contains("Calibration Failed! (error : -1001)"));
    EXPECT_TRUE(labelText(&dlg, "LABEL_MESSAGE").contains("Please repeate the calibration."));
    expectExitAlone(dlg);
    for (const char* file : kRegisterFiles)
        EXPECT_TRUE(instrument.readFile(file).isEmpty()) << file;
}

// Step 1 on the simulated camera whose frames are colour-corrupt in their
// lower half: the step measured them as the light of the exposures it set
// and balanced the colours on them. It now measures no such frame: it fails
// with its own code and writes nothing.
TEST_F(BackgroundDialogTest, AStepOnCorruptFramesFailsAndWritesNothing)
{
    using platform::SimulatedVideo;
    CalibrateBackgroundDlg::seams().makeCamera = nullptr;
    calibrationCameraOpener() = [] {
        if (!theApp.m_pCamera)
            theApp.m_pCamera = new OV5642Camera;
        // VGA: its frames come four times as often, so the step is short.
        return theApp.m_pCamera->open(0, CUR_CAL_INI, false);
    };
    ASSERT_TRUE(SimulatedVideo::setFaults(camerafaults::corrupt(SimulatedVideo::Corruption::Pink, 0.5)));
    CalibrateBackgroundDlg dlg;
    dlg.show();

    start(dlg);

    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.state() != CalibrateBackgroundDlg::STATE_STEP1; }, 120000));
    ASSERT_TRUE(SimulatedVideo::setFaults({}));
    dlg.repaint();
    EXPECT_EQ(dlg.state(), CalibrateBackgroundDlg::STATE_FAILED);
    EXPECT_TRUE(labelText(&dlg, "LABEL_MESSAGE").contains("Calibration Failed! (error : -1008)"))
        << labelText(&dlg, "LABEL_MESSAGE").toStdString();
    for (const char* file : kRegisterFiles)
        EXPECT_TRUE(instrument.readFile(file).isEmpty()) << file;
}

TEST_F(BackgroundDialogTest, SkipTwiceCompletesAndExitStillReloads)
{
    CalibrateBackgroundDlg dlg;
    dlg.show();
    button(dlg, "BUTTON_SKIP")->click();
    EXPECT_EQ(dlg.state(), CalibrateBackgroundDlg::STATE_STEP2);
    button(dlg, "BUTTON_SKIP")->click();
    EXPECT_EQ(dlg.state(), CalibrateBackgroundDlg::STATE_COMPLETE);
    expectExitAlone(dlg);
    writeExposure(kova::kCalibrationBfnIni, "0x04", "0x4D");
    button(dlg, "BUTTON_EXIT")->click();
    EXPECT_EQ(global_ini()->regTables[REG_TABLE_BFN][REG_ROW_1280][0], 0x04);
    EXPECT_EQ(global_ini()->regTables[REG_TABLE_BFN][REG_ROW_1280][1], 0x4D);
    EXPECT_TRUE(theApp.m_Calibration.Background_value.startsWith("0x044D, "));
}

TEST_F(BackgroundDialogTest, TheThreeSpareFieldsStayHidden)
{
    CalibrateBackgroundDlg dlg;
    dlg.show();
    for (const char* name : {"EDIT_1", "EDIT_5M1", "EDIT_2"}) {
        auto* field = dlg.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(field, nullptr) << name;
        EXPECT_TRUE(field->isHidden()) << name;
    }
}

// The dialog goes while its step waits for the camera, which only the
// dialog's own thread could open: no deadlock, and the camera stays closed.
TEST_F(BackgroundDialogTest, DestroyingTheDialogMidStepDoesNotWaitForItself)
{
    CalibrateBackgroundDlg::seams().makeCamera = nullptr;
    int openings = 0;
    calibrationCameraOpener() = [&openings] { return ++openings > 0; };
    auto dlg = std::make_unique<CalibrateBackgroundDlg>();
    start(*dlg);
    dlg.reset();
    QTest::qWait(50);  // the abandoned opening, had it stayed queued, would run now
    EXPECT_EQ(openings, 0);
}

// Holds the first frame a camera is asked for until the test opens it, and
// tells whether the camera went meanwhile.
class FrameGate
{
public:
    // In the camera's call: waits while the gate is shut; false when the
    // camera was deleted meanwhile (nothing of it may be touched then).
    bool pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_holding = !m_open;
        m_changed.wait(lock, [this] { return m_open; });
        m_holding = false;
        return !m_deleted;
    }
    void open()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void cameraDeleted()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_deleted = true;
        m_deletedWhileHeld = m_holding;
    }
    bool holding() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_holding;
    }
    bool deletedWhileHeld() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_deletedWhileHeld;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;      // under m_mutex
    bool m_holding = false;   // under m_mutex: a call waits at the gate
    bool m_deleted = false;   // under m_mutex
    bool m_deletedWhileHeld = false;  // under m_mutex
};

// theApp's camera on the simulated sensor, its first frame held at a gate.
class GatedCamera : public OV5642Camera
{
public:
    explicit GatedCamera(FrameGate& gate) : m_gate(gate) {}
    ~GatedCamera() override { m_gate.cameraDeleted(); }

    std::uint64_t copyFrame(unsigned char* rgb) override
    {
        FrameGate& gate = m_gate;  // the camera may be gone once the gate opens
        if (!gate.pass())
            return 0;
        return OV5642Camera::copyFrame(rgb);
    }

private:
    FrameGate& m_gate;
};

// A power-off during a step, by the switch or the idle limit, the step
// ending well or voided by a restart. The step's worker uses theApp's camera
// from its own thread, which the confirmed road closed and deleted under it;
// the idle road ended the program in the middle of the step. Both wait under
// the shutting-down picture until the step has ended (a voided one's files
// put back), then power off.
TEST_F(BackgroundDialogTest, APowerOffDuringAStepWaitsForItsEnd)
{
    CalibrateBackgroundDlg::seams().makeCamera = nullptr;
    theApp.m_nZstageCurrentPos = theApp.m_nZstageCenterPos;
    const struct
    {
        bool idle;
        bool restart;
        CalibrateBackgroundDlg::State end;
    } cases[] = {
        {false, false, CalibrateBackgroundDlg::STATE_STEP2},
        {true, false, CalibrateBackgroundDlg::STATE_STEP2},
        {false, true, CalibrateBackgroundDlg::STATE_FAILED},
        {true, true, CalibrateBackgroundDlg::STATE_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.idle ? "idle" : "switch") + (c.restart ? ", a restart" : ""));
        std::vector<QByteArray> filesBefore;
        for (const char* file : kRegisterFiles)
            filesBefore.push_back(instrument.readFile(file));
        FrameGate gate;
        calibrationCameraOpener() = [&gate] {
            if (!theApp.m_pCamera)
                theApp.m_pCamera = new GatedCamera(gate);
            // VGA: its frames come four times as often, so the step is short.
            return theApp.m_pCamera->open(0, CUR_CAL_INI, false);
        };
        PowerRoadsHome roads;
        CalibrateBackgroundDlg dlg;
        dlg.show();
        CalibrateBackgroundDlg::State atPowerOff = CalibrateBackgroundDlg::STATE_STEP1;
        std::vector<QByteArray> filesAtPowerOff;
        roads.atPowerOff = [&] {
            atPowerOff = dlg.state();
            for (const char* file : kRegisterFiles)
                filesAtPowerOff.push_back(instrument.readFile(file));
        };
        start(dlg);
        // Not an assertion: the gate is opened below whatever happened.
        EXPECT_TRUE(QTest::qWaitFor([&] { return gate.holding(); }, 30000)) << "the step asked for no frame";

        if (c.idle) {
            roads.reachIdleLimit();
        } else {
            boxes.plan(true);
            roads.power().slot_device_poweroff();
            EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.allPlannedAnswered(); }, 5000));
        }
        QCoreApplication::processEvents();
        EXPECT_FALSE(roads.poweredOff()) << "powered off under the step";
        EXPECT_TRUE(roads.power().isPowerOffWaiting());
        EXPECT_TRUE(PowerRoadsHome::waitingPictureShown());
        if (c.restart)
            instrument.mcu.raiseRestart();

        gate.open();
        EXPECT_TRUE(roads.waitForPowerOff()) << "then it powers off";
        EXPECT_FALSE(gate.deletedWhileHeld()) << "the camera deleted under the step";
        EXPECT_EQ(atPowerOff, c.end) << "powered off before the step had ended";
        if (c.restart) {
            EXPECT_EQ(dlg.lastResult(), CalibratingThread::kVoidedByRestart);
            EXPECT_EQ(filesAtPowerOff, filesBefore) << "powered off before the files were put back";
        }
        delete theApp.m_pCamera;
        theApp.m_pCamera = nullptr;
        StageArbiter* arbiter = instrument.arbiter;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !arbiter->isHeld() && !arbiter->restartPending(); }, 20000));
    }
}

// The focus calibration with the real autofocus on the tests' instrument.
TEST_F(UpdateCalibrationTest, FocusCalibrationTakesTheEndOfTheSearchAsReference)
{
    centreBelowTheFocus();
    theApp.m_bAutoExposureOn = true;
    CalibrateAutofocusDlg dlg;
    dlg.show();
    std::vector<int> positions;
    // Queued: each move's report is noted once the dialog has taken its position.
    QObject::connect(
        &dlg, &CalibrateAutofocusDlg::sig_debug_Message, &dlg,
        [&] { positions.push_back(theApp.m_nZstageCurrentPos.value_or(-1)); }, Qt::QueuedConnection);
    dlg.findChild<QPushButton*>(QStringLiteral("BUTTON_START"))->click();

    EXPECT_EQ(dlg.messageType(), CalibrateAutofocusDlg::MESSAGE_COMPLETE);
    EXPECT_NEAR(theApp.m_Calibration.Z_Reference, TestInstrument::kFocus, 256);
    EXPECT_EQ(theApp.m_Calibration.Z_Reference, instrument.mcu.state().position);
    EXPECT_EQ(theApp.m_Calibration.Last_ref_calibration, "09 Feb 2024 08:05");
    EXPECT_GE(positions.size(), 15u) << "every stop of the sweep";
    EXPECT_EQ(positions.front(), theApp.m_nZstageCenterPos - 7 * 512);
    EXPECT_FALSE(theApp.m_pCamera->isRunning());
    EXPECT_FALSE(theApp.m_bAutoExposureOn);
    EXPECT_FALSE(theApp.m_bCalibrating);
    EXPECT_FALSE(theApp.m_bAutofocusing);
    EXPECT_EQ(CUR_CAL_INI, kova::kCalibrationBfnIni);
    EXPECT_EQ(dlg.findChild<QPushButton*>(QStringLiteral("BUTTON_EXIT"))->geometry(), QRect(174, 214, 150, 46));
}

// A restart during the focus calibration: the sweep ran in the dark from
// home, found nothing, and the centre was stored as the focus reference with
// its date ("Calibration Complete!"). The search is void: the dialog says the
// calibration failed once the restart is handled and offers Start again, and
// no reference, date or derived reference changes.
TEST_F(UpdateCalibrationTest, ARestartDuringTheFocusCalibrationFailsItAndStoresNothing)
{
    centreBelowTheFocus();
    CalibrateAutofocusDlg dlg;
    dlg.show();
    bool raised = false;
    QObject::connect(&dlg, &CalibrateAutofocusDlg::sig_debug_Message, &dlg, [&] {
        if (!std::exchange(raised, true))
            instrument.mcu.restartOnNextMove();
    });

    dlg.findChild<QPushButton*>(QStringLiteral("BUTTON_START"))->click();

    ASSERT_TRUE(raised);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.messageType() == CalibrateAutofocusDlg::MESSAGE_FAILED; }, 20000));
    EXPECT_FALSE(instrument.arbiter->restartPending());
    EXPECT_FALSE(instrument.arbiter->isHeld());
    EXPECT_EQ(theApp.m_Calibration.Z_Reference, 30000);
    EXPECT_EQ(theApp.m_Calibration.Last_ref_calibration, "-");
    EXPECT_TRUE(dlg.findChild<QPushButton*>(QStringLiteral("BUTTON_START"))->isVisible()) << "Start offered again";
    EXPECT_EQ(instrument.mcu.state().position, theApp.m_nZstageCenterPos) << "back where it was before";
    EXPECT_FALSE(theApp.m_bCalibrating);
    EXPECT_FALSE(theApp.m_bAutofocusing);
}

// A move of the focus calibration's search answered other than asked: the
// link read the stage back, yet the search's end was stored as the focus
// reference ("Calibration Complete!"), a search that rests on a move that did
// not go as asked. The calibration fails and says why, stores nothing, and
// offers Start again; the stage is where the link and the kept position say.
TEST_F(UpdateCalibrationTest, AFocusCalibrationWhoseMoveWentOtherThanAskedFailsAndStoresNothing)
{
    centreBelowTheFocus();
    CalibrateAutofocusDlg dlg;
    dlg.show();
    instrument.mcu.faultMoveAnswer(McuSimulator::Fault::NotANumber, 4);
    auto* start = dlg.findChild<QPushButton*>(QStringLiteral("BUTTON_START"));

    start->click();

    // Told once any restart is handled: from the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !theApp.m_bCalibrating && start->isVisible(); }, 20000));
    const QString said = dlg.findChild<QLabel*>(QStringLiteral("LABEL_MESSAGE"))->text();
    EXPECT_TRUE(said.contains("Calibration Failed!")) << said.toStdString();
    EXPECT_TRUE(said.contains("did not move as asked")) << said.toStdString();
    EXPECT_EQ(theApp.m_Calibration.Z_Reference, 30000);
    EXPECT_EQ(theApp.m_Calibration.Last_ref_calibration, "-");
    EXPECT_FALSE(theApp.m_bAutofocusing);
    EXPECT_FALSE(instrument.arbiter->isHeld());
    EXPECT_EQ(instrument.controller->currentPosition(), instrument.mcu.state().position);
    EXPECT_EQ(theApp.m_nZstageCurrentPos, instrument.mcu.state().position);
}

// The stage moved by itself after the search had read where its final move
// ended, before the dialog read it again to store it (a step lost, a knock):
// that other place was stored as the focus reference ("Calibration
// Complete!"). The calibration fails as a stage that did not move as asked,
// stores nothing, and offers Start again; the kept position is where the
// stage rests.
TEST_F(UpdateCalibrationTest, AStageMovedAfterTheSearchsEndFailsTheFocusCalibrationAndStoresNothing)
{
    centreBelowTheFocus();
    CalibrateAutofocusDlg dlg;
    dlg.show();
    // One report for each move's read: the move to the sweep's start, its stops, the final move.
    constexpr int kFinalMovesReport = 1 + alg_Autofocus::kSteps + 1;
    constexpr int kKnock = 300;
    int reports = 0;
    std::size_t framesAtTheKnock = 0;
    QObject::connect(&dlg, &CalibrateAutofocusDlg::sig_debug_Message, &dlg, [&] {
        if (++reports != kFinalMovesReport)
            return;
        instrument.mcu.setPosition(instrument.mcu.state().position + kKnock);
        framesAtTheKnock = instrument.mcu.frames().size();
    });
    auto* start = dlg.findChild<QPushButton*>(QStringLiteral("BUTTON_START"));

    start->click();

    // Told once any restart is handled: from the event loop.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dlg.messageType() != CalibrateAutofocusDlg::MESSAGE_PROCESSING; }, 20000));
    ASSERT_EQ(reports, kFinalMovesReport);
    const std::vector<std::string> afterTheKnock = framesSince(framesAtTheKnock);
    ASSERT_FALSE(afterTheKnock.empty()) << "the stage was read after the knock";
    for (const std::string& frame : afterTheKnock)
        EXPECT_NE(frame.find(",GET_POS,"), std::string::npos) << "no move after the final one: " << frame;
    const QString said = labelText(&dlg, "LABEL_MESSAGE");
    EXPECT_TRUE(said.contains("Calibration Failed!")) << said.toStdString();
    EXPECT_TRUE(said.contains("did not move as asked")) << said.toStdString();
    EXPECT_EQ(theApp.m_Calibration.Z_Reference, 30000);
    EXPECT_EQ(theApp.m_Calibration.Last_ref_calibration, "-");
    EXPECT_TRUE(start->isVisible()) << "Start offered again";
    EXPECT_FALSE(theApp.m_bCalibrating);
    EXPECT_FALSE(instrument.arbiter->isHeld());
    EXPECT_EQ(theApp.m_nZstageCurrentPos, instrument.mcu.state().position);
}

// One position read of the focus calibration answered with another number
// (a whole line, corrupted on its way): the one after the sweep's move to
// its sharpest stop (its first digit one higher: 10000 steps off), the last
// one, or the first. The stored reference was that number, and the counting
// screen then centred on a blank picture. Now a read is believed only once
// confirmed: the slide's focus is stored (or nothing, and the dialog says so),
// and the link and the kept position are where the stage rests.
TEST_F(UpdateCalibrationTest, AFocusCalibrationWithACorruptedReadStoresTheSlidesFocusOrNothing)
{
    centreBelowTheFocus();
    // The reads: the search's start, one at each of its 15 stops and one
    // after its sweep's last move, then the final move's.
    const struct
    {
        const char* what;
        int read;
    } cases[] = {{"the sharpest stop's read", 13}, {"the last read", 18}, {"the first read", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        theApp.m_Calibration.Z_Reference = 30000;
        theApp.m_Calibration.Last_ref_calibration = QStringLiteral("-");
        instrument.mcu.setPosition(theApp.m_nZstageCenterPos);
        CalibrateAutofocusDlg dlg;
        dlg.show();
        instrument.mcu.faultReadAnswer(McuSimulator::Fault::OtherNumber, c.read);
        auto* start = dlg.findChild<QPushButton*>(QStringLiteral("BUTTON_START"));

        start->click();

        ASSERT_TRUE(QTest::qWaitFor([&] { return !theApp.m_bCalibrating && !instrument.arbiter->isHeld(); }, 20000));
        EXPECT_FALSE(instrument.mcu.readAnswerFaultPending());
        const int resting = instrument.mcu.state().position;
        if (dlg.messageType() == CalibrateAutofocusDlg::MESSAGE_COMPLETE) {
            EXPECT_NEAR(theApp.m_Calibration.Z_Reference, TestInstrument::kFocus, 256);
            EXPECT_EQ(theApp.m_Calibration.Z_Reference, resting);
        } else {
            EXPECT_EQ(theApp.m_Calibration.Z_Reference, 30000);
            EXPECT_EQ(theApp.m_Calibration.Last_ref_calibration, "-");
        }
        EXPECT_EQ(instrument.controller->currentPosition(), resting);
        EXPECT_TRUE(instrument.controller->positionKnown());
        EXPECT_EQ(theApp.m_nZstageCurrentPos, resting);
    }
}

// A search that found no focus: on an empty field (a flat picture at every
// stop), on colour-corrupt frames, or on a camera that gives only buffers
// short of a frame (which were copied and filled: a green picture). The
// search's centre was stored as the focus reference under "Calibration
// Complete!". Now nothing is stored, and the dialog says the calibration
// failed and why, and offers Start again.
TEST_F(UpdateCalibrationTest, AFocusCalibrationThatFoundNoFocusFailsAndStoresNothing)
{
    using platform::SimulatedVideo;
    centreBelowTheFocus();
    const CalibrateAutofocusDlg::Seams shipped;
    const struct
    {
        const char* name;
        bool emptyField;
        SimulatedVideo::Faults faults;
        int frameWaitMs;
        const char* said;
    } cases[] = {
        {"an empty field", true, {}, shipped.frameWaitMs, "No focus was found"},
        {"green frames", false, camerafaults::corrupt(SimulatedVideo::Corruption::Green), shipped.frameWaitMs,
         "The camera gave no usable picture"},
        // Nothing new comes: the frames of the open come every 66 ms.
        {"short buffers", false, camerafaults::shortBuffers(), 1000, "The camera gave no usable picture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrateAutofocusDlg::seams().frameWaitMs = c.frameWaitMs;
        if (c.emptyField) {
            ASSERT_TRUE(SimulatedVideo::setSlide(QStringLiteral("/sim/no-slide.png"), TestInstrument::kFocus));
        }
        CalibrateAutofocusDlg dlg;
        dlg.show();
        // The camera is opened afresh for the search: the fault from its first frame on.
        calibrationCameraOpener() = [&c] {
            if (!theApp.m_pCamera)
                theApp.m_pCamera = new OV5642Camera;
            const bool opened = theApp.m_pCamera->open(1, CUR_CAL_INI, false);
            EXPECT_TRUE(SimulatedVideo::setFaults(c.faults));
            return opened;
        };
        auto* start = dlg.findChild<QPushButton*>(QStringLiteral("BUTTON_START"));

        start->click();

        ASSERT_TRUE(QTest::qWaitFor([&] { return !theApp.m_bCalibrating && start->isVisible(); }, 60000))
            << "said: " << labelText(&dlg, "LABEL_MESSAGE").toStdString();
        ASSERT_TRUE(SimulatedVideo::setFaults({}));
        const QString said = labelText(&dlg, "LABEL_MESSAGE");
        EXPECT_TRUE(said.contains("Calibration Failed!")) << said.toStdString();
        EXPECT_TRUE(said.contains(c.said)) << said.toStdString();
        EXPECT_EQ(theApp.m_Calibration.Z_Reference, 30000);
        EXPECT_EQ(theApp.m_Calibration.Last_ref_calibration, "-");
        EXPECT_FALSE(theApp.m_bAutofocusing);
        EXPECT_FALSE(instrument.arbiter->isHeld());
        ASSERT_TRUE(instrument.showSlide(TestInstrument::generatedSlide().rgb));
    }
}

TEST_F(UpdateCalibrationTest, FocusCalibrationLeftAtOnceTouchesNothing)
{
    theApp.m_bAutoExposureOn = true;
    CUR_CAL_INI = kova::kAutoExposureIni;
    const std::size_t before = instrument.mcu.frames().size();
    UpdateCalibrationFrame page;
    WhenModal<CalibrateAutofocusDlg> exit(
        [](CalibrateAutofocusDlg* dlg) { dlg->findChild<QPushButton*>(QStringLiteral("BUTTON_EXIT"))->click(); });
    page.findChild<QPushButton*>(QStringLiteral("BUTTON_CALIBRATE_AUTOFOCUS"))->click();
    ASSERT_TRUE(exit.done());
    EXPECT_EQ(theApp.m_pCamera, nullptr);
    EXPECT_TRUE(theApp.m_bAutoExposureOn);
    EXPECT_EQ(CUR_CAL_INI, kova::kAutoExposureIni);
    EXPECT_EQ(theApp.m_Calibration.Z_Reference, 30000);
    EXPECT_EQ(theApp.m_Calibration.Last_ref_calibration, "-");
    EXPECT_TRUE(framesSince(before).empty());
    EXPECT_EQ(theApp.m_nZstageCenterPos, 32560) << "the references are derived again all the same";
}

}  // namespace
