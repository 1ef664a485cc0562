#include "VerifierWindowFixture.h"

#include "Camera/OV5642Camera.h"
#include "KovaCore/GlobalIni.h"
#include "CameraFaults.h"
#include "CameraTestSupport.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "Slide.h"
#include "Settings/VerifierSettings.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

#include <functional>
#include <optional>
#include <string>

using verifier::AutoFocusingData_s;

namespace {

constexpr int kReference = kSlideReference;

// The window at 1280 × 960 over a slide, connected, the stage at the
// reference; runs the autofocus and follows it.
class VerifierAutofocusTest : public VerifierWindowTest
{
protected:
    void openOnSlide(int focus)
    {
        ASSERT_NO_FATAL_FAILURE(VerifierWindowTest::openOnSlide(focus));
        QObject::connect(widget<QProgressBar>("PROGRESS_AUTOFOCUS"), &QProgressBar::valueChanged,
                [this](int value) { bar.push_back(value); });
    }

    // Runs one autofocus and waits for its end (its box is answered OK).
    void run()
    {
        boxes.plan(QMessageBox::Ok);
        widget<QPushButton>("BUTTON_AUTOFOCUS")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->autofocusRunning() && boxes.allPlannedAnswered(); },
                                    60000));
    }

    // The message panel's lines.
    QStringList panel() const
    {
        return window->findChild<QPlainTextEdit*>("PLAIN_DEBUG_MESSAGE")->toPlainText().split('\n');
    }

    // Arms `fault` as the progress bar reaches `percent`.
    QMetaObject::Connection atProgress(int percent, std::function<void()> fault)
    {
        return QObject::connect(widget<QProgressBar>("PROGRESS_AUTOFOCUS"), &QProgressBar::valueChanged,
                                [percent, fault](int value) {
                                    if (value == percent)
                                        fault();
                                });
    }

    std::vector<int> bar;
};

}  // namespace

// 15 samples from the reference - 3840 to + 5120; the sharpest is chosen and
// the stage ends there; the progress, the position lines and the review.
TEST_F(VerifierAutofocusTest, FindsTheSharpestSampleAndEndsThere)
{
    ASSERT_NO_FATAL_FAILURE(openOnSlide(kReference + 1280));
    ASSERT_NO_FATAL_FAILURE(run());
    EXPECT_EQ(boxes.lastText(), "Finish AutoFocus !");
    EXPECT_EQ(samplePositions(), sweep(kReference));
    EXPECT_EQ(window->autofocusBest(1), 8);
    EXPECT_EQ(mcu.state().position, kReference + 1280);
    EXPECT_EQ(widget<QLineEdit>("EDIT_Z_POSITION")->text(), "31280");
    EXPECT_TRUE(widget<QPushButton>("BUTTON_AUTOFOCUS")->isEnabled());
    EXPECT_EQ(bar, std::vector<int>({6, 13, 20, 26, 33, 40, 46, 53, 60, 66, 73, 80, 86, 93, 100}));

    const QStringList lines = panel();
    EXPECT_EQ(lines.filter(QRegularExpression("^void KOVA_II_Plus_Verifier::slot_move_z_position")).size(), 16);
    EXPECT_EQ(lines.filter("slot_progress_AutoFocusing(int)() [1] 1/15 6.66667% ").size(), 1);
    const int review = lines.indexOf(QRegularExpression("^void KOVA_II_Plus_Verifier::slot_review_AutoFocusing.*"));
    ASSERT_GE(review, 0);
    ASSERT_GE(lines.size(), review + 19);
    EXPECT_EQ(lines[review + 1], "#########################() ");
    EXPECT_EQ(lines[review + 2], "[1] best_index:() 8 ");
    const AutoFocusingData_s third = window->autofocusRecord(1)[2];
    EXPECT_EQ(lines[review + 5], QStringLiteral("[1](3) focus_value:() %1 , position: %2 ")
                                     .arg(QString::number(third.focus_value, 'g', 6))
                                     .arg(third.position));
    EXPECT_EQ(lines[review + 18], "#########################() ");
}

// The step to the 7th sample answered as asked, the stage 100 steps above
// where it was to take it (it slipped): that sample and those after it are
// labelled where the stage stood for their frames, in the review and the
// record, and the run ends at the sharpest frame's place, not 100 steps off.
TEST_F(VerifierAutofocusTest, ASampleIsLabelledWhereTheStageStandsNotWhereItsMoveAimed)
{
    constexpr int kSlip = 100;
    ASSERT_NO_FATAL_FAILURE(openOnSlide(kReference + 1280 + kSlip));
    const QMetaObject::Connection slip =
        atProgress(40, [this] { mcu.setPosition(mcu.state().position + kSlip); });
    ASSERT_NO_FATAL_FAILURE(run());
    QObject::disconnect(slip);
    EXPECT_EQ(boxes.lastText(), "Finish AutoFocus !");
    std::vector<int> expected = sweep(kReference);
    for (std::size_t k = 6; k < expected.size(); ++k)
        expected[k] += kSlip;
    EXPECT_EQ(samplePositions(), expected);
    const QStringList seventh = panel().filter("[1](7) focus_value:() ");
    ASSERT_EQ(seventh.size(), 1);
    EXPECT_TRUE(seventh.first().endsWith(QStringLiteral(", position: %1 ").arg(kReference + kSlip)))
        << seventh.first().toStdString();
    EXPECT_EQ(window->autofocusBest(1), 8);
    EXPECT_EQ(mcu.state().position, kReference + 1280 + kSlip);
    EXPECT_EQ(positionShown(), QString::number(kReference + 1280 + kSlip));
}

// The debug log only tells: a run with it on sends the stage the same
// commands as one with it off, both from the reference, whatever the run's
// own log rules are.
TEST_F(VerifierAutofocusTest, TheDebugLogSendsTheStageNothingMore)
{
    ASSERT_NO_FATAL_FAILURE(openOnSlide(kReference + 1280));
    std::vector<std::string> sent[2];
    for (const bool logged : {false, true}) {
        SCOPED_TRACE(logged ? "debug log on" : "debug log off");
        ASSERT_NO_FATAL_FAILURE(standAt(kReference));
        const SystemDebugLog debug(logged);
        std::optional<LogCapture> log;
        if (logged)
            log.emplace();
        const std::size_t before = mcu.frames().size();
        ASSERT_NO_FATAL_FAILURE(run());
        EXPECT_EQ(boxes.lastText(), "Finish AutoFocus !");
        sent[logged] = framesFrom(before);
        if (log) {
            EXPECT_TRUE(log->contains(QStringLiteral("------------> target : "))) << "the run logged nothing";
        }
    }
    EXPECT_EQ(sent[true], sent[false]);
}

// The last sample sharpest: the stage stands there already, no final move.
TEST_F(VerifierAutofocusTest, TheLastSampleNeedsNoFinalMove)
{
    ASSERT_NO_FATAL_FAILURE(openOnSlide(kReference + 5120));
    ASSERT_NO_FATAL_FAILURE(run());
    EXPECT_EQ(window->autofocusBest(1), 14);
    EXPECT_EQ(mcu.state().position, kReference + 5120);
    EXPECT_EQ(panel().filter(QRegularExpression("^void KOVA_II_Plus_Verifier::slot_move_z_position")).size(), 15);
}

// A switch of resolution in the middle of a run (as its progress is shown),
// the camera unplugged and at once plugged in again: the object held does
// not open, the owner's next attempt makes a new one, and the run takes its
// remaining frames from that one (the object it began with is gone).
TEST_F(VerifierAutofocusTest, ARunGoesOnWithTheCameraASwitchMadeAnew)
{
    ASSERT_NO_FATAL_FAILURE(openOnSlide(kReference + 1280));
    const QPointer<OV5642Camera> first(window->findChild<OV5642Camera*>());
    CameraOwner::seams().makeCamera = [this] {
        EXPECT_TRUE(platform::SimulatedVideo::setFaults({}));
        return new OV5642Camera(window.get());
    };
    const QMetaObject::Connection unplugged = atProgress(33, [&] {
        platform::SimulatedVideo::Faults faults;
        faults.openFailure = true;
        EXPECT_TRUE(platform::SimulatedVideo::setFaults(faults));
        widget<QPushButton>("BUTTON_RESOLUTION_1280")->click();
        EXPECT_TRUE(first.isNull()) << "the object the run began with is kept";
    });
    ASSERT_NO_FATAL_FAILURE(run());
    QObject::disconnect(unplugged);
    EXPECT_TRUE(window->cameraFailure().isEmpty()) << window->cameraFailure().toStdString();
    EXPECT_EQ(boxes.lastText(), "Finish AutoFocus !");
    EXPECT_EQ(samplePositions(), sweep(kReference));
    EXPECT_EQ(mcu.state().position, kReference + 1280);
}

// The 2Ch slide sweeps around the reference + 2560; with Debug every frame
// and the sample list go to the stick, which Debug needs.
TEST_F(VerifierAutofocusTest, TwoChannelSlideAndRecordsOnTheStick)
{
    ASSERT_NO_FATAL_FAILURE(openOnSlide(kReference + 2560));
    widget<QCheckBox>("CHECK_DEBUG_AUTOFOCUS")->setChecked(true);
    const std::size_t before = mcu.frames().size();
    boxes.plan(QMessageBox::Ok);
    widget<QPushButton>("BUTTON_AUTOFOCUS")->click();
    EXPECT_EQ(boxes.lastText(), "Please insert USB disk !!!");
    EXPECT_FALSE(window->autofocusRunning());
    EXPECT_EQ(mcu.frames().size(), before);
    window.reset();
    link.reset();

    ASSERT_FALSE(sticks.insert(QStringLiteral("stick")).isEmpty());
    ASSERT_NO_FATAL_FAILURE(openOnSlide(kReference + 2560));
    widget<QCheckBox>("CHECK_DEBUG_AUTOFOCUS")->setChecked(true);
    widget<QRadioButton>("RADIO_2CH_SLIDE")->setChecked(true);
    ASSERT_NO_FATAL_FAILURE(run());
    EXPECT_EQ(samplePositions(), sweep(kReference + 2560));
    EXPECT_EQ(window->autofocusBest(1), 6);

    const QDir runs(sticks.stickFolder("stick") + "/KOVA-II/Autofocus");
    ASSERT_EQ(runs.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    const QDir step(runs.filePath(runs.entryList(QDir::Dirs | QDir::NoDotAndDotDot).first() + "/Step1"));
    QStringList images;
    QByteArray csv;
    const auto& record = window->autofocusRecord(1);
    ASSERT_EQ(record.size(), 15u);
    for (std::size_t i = 0; i < record.size(); ++i) {
        const QString value = QString::number(record[i].focus_value, 'g', 6);
        images << QString::asprintf("Autofocus_%02d_%d_", int(i + 1), record[i].position) + value + ".tiff";
        csv += QStringLiteral("%1,%2,%3\n").arg(i + 1).arg(record[i].position).arg(value).toLatin1();
    }
    csv += QStringLiteral("\n7,%1,%2").arg(record[6].position).arg(QString::number(record[6].focus_value, 'g', 6)).toLatin1();
    images.sort();
    EXPECT_EQ(step.entryList({"*.tiff"}, QDir::Files, QDir::Name), images);
    QFile list(step.filePath("best_focus_value.csv"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(list.readAll(), csv);
}

// A restart at the sweep's first move (never answered) or at a later one
// (run from home after it) ends the run with the restart's box, never
// "Finish AutoFocus !", the tracked position where the stage stands. The
// LED the restart put out must be set again before the next run.
TEST_F(VerifierAutofocusTest, ARestartEndsTheRunWithItsBox)
{
    ASSERT_NO_FATAL_FAILURE(openOnSlide(kReference + 1280));
    const struct
    {
        const char* what;
        int atProgress;  // armed when the bar shows it; 0: before the run
        std::function<void()> restart;
    } cases[] = {
        {"at the first move", 0, [this] { mcu.restartOnNextMove(); }},
        {"in the sweep", 40, [this] { mcu.restartWhileAnswering("MVP"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int restarts = mcu.restarts();
        if (c.atProgress == 0)
            c.restart();
        const QMetaObject::Connection arm = QObject::connect(
            widget<QProgressBar>("PROGRESS_AUTOFOCUS"), &QProgressBar::valueChanged, [&c](int value) {
                if (c.atProgress != 0 && value == c.atProgress)
                    c.restart();
            });
        ASSERT_NO_FATAL_FAILURE(run());
        QObject::disconnect(arm);
        EXPECT_EQ(mcu.restarts(), restarts + 1);
        EXPECT_EQ(boxes.lastText(), "The microcontroller restarted: autofocus stopped !!!");
        EXPECT_EQ(link->currentPosition(), mcu.state().position);
        EXPECT_TRUE(widget<QPushButton>("BUTTON_AUTOFOCUS")->isEnabled());
        // Ref. set copies the field: it must show where the stage stands.
        EXPECT_EQ(positionShown(), QString::number(mcu.state().position));
        widget<QPushButton>("BUTTON_Z_SET_REFERENCE")->click();
        EXPECT_EQ(verifier::global_ini()->nZ_reference, mcu.state().position);
        widget<QLineEdit>("EDIT_Z_REFERENCE")->setText(QString::number(kReference));

        boxes.plan(QMessageBox::Ok);
        widget<QPushButton>("BUTTON_AUTOFOCUS")->click();
        EXPECT_EQ(boxes.lastText(), "The microcontroller restarted: the LED is out, set its level again !!!");
        EXPECT_FALSE(window->autofocusRunning());
        window->set_LED(225);
    }
}

// ABS 40000 with its answer lost, then Autofocus: the run sweeps around its
// reference from where the stage stands, never from where it stood before
// the lost move, and "Finish AutoFocus !" comes only at the sharpest sample.
TEST_F(VerifierAutofocusTest, ALostAbsoluteAnswerThenAutofocusSweepsAroundTheReference)
{
    ASSERT_NO_FATAL_FAILURE(openOnSlide(kReference + 1280));
    // The link's bound for the move (that of a move of unknown length)
    // longer than the window's own wait, the shipped reply window, which the
    // read-back's answers have too.
    constexpr int kMoveBoundMs = 2 * Controller::kReadTimeoutMs;
    link->setSettleLimit(kMoveBoundMs);
    mcu.faultMoveAnswer(McuSimulator::Fault::Silence);
    widget<QLineEdit>("EDIT_Z_ABS")->setText("40000");
    widget<QPushButton>("BUTTON_Z_ABS")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isEnabled(); }, kMoveBoundMs + kWaitMs));
    EXPECT_EQ(positionShown(), "40000");

    ASSERT_NO_FATAL_FAILURE(run());
    for (const auto& box : boxes.shown) {
        if (box.text == "Finish AutoFocus !") {
            EXPECT_EQ(mcu.state().position, kReference + 1280) << "finished away from the sharpest";
        }
    }
    EXPECT_EQ(boxes.lastText(), "Finish AutoFocus !");
    EXPECT_EQ(samplePositions(), sweep(kReference));
    EXPECT_EQ(positionShown(), QString::number(mcu.state().position));
}

// A step whose answer came neither in time nor read back leaves the link
// without a position: the run reads the stage at rest before it counts its
// sweep's start from it, and sweeps around its reference; when that read
// gets no answer it ends with its box, the stage sent nowhere.
TEST_F(VerifierAutofocusTest, ARunFromAPositionNobodyReadReadsTheStageFirst)
{
    ASSERT_NO_FATAL_FAILURE(openOnSlide(kReference + 1280));
    const auto stepNobodyRead = [this] {
        link->setTimeouts(Controller::kWriteTimeoutMs, 300);
        mcu.setFault(McuSimulator::Fault::Silence);
        boxes.plan(QMessageBox::Ok);
        widget<QPushButton>("BUTTON_Z_MOVE_PLUS")->click();
        ASSERT_EQ(positionShown(), "-1");
        ASSERT_FALSE(link->positionKnown());
        mcu.setFault(McuSimulator::Fault::None);
    };
    ASSERT_NO_FATAL_FAILURE(stepNobodyRead());
    link->setTimeouts(Controller::kWriteTimeoutMs, Controller::kReadTimeoutMs);
    ASSERT_NO_FATAL_FAILURE(run());
    EXPECT_EQ(boxes.lastText(), "Finish AutoFocus !");
    EXPECT_EQ(samplePositions(), sweep(kReference));
    EXPECT_EQ(mcu.state().position, kReference + 1280);
    EXPECT_EQ(positionShown(), QString::number(mcu.state().position));

    ASSERT_NO_FATAL_FAILURE(stepNobodyRead());
    const int stood = mcu.state().position;
    const std::size_t frames = mcu.frames().size();
    mcu.faultReadAnswer(McuSimulator::Fault::Silence);
    ASSERT_NO_FATAL_FAILURE(run());
    EXPECT_EQ(boxes.lastText(), "Stage position unknown: autofocus stopped !!!");
    EXPECT_EQ(mcu.state().position, stood);
    for (const std::string& frame : framesFrom(frames))
        EXPECT_EQ(frame, "$,STM1,GET_POS,,\r\n") << "a move from a position nobody read";
}

// A run that cannot go on ends at once, says why and leaves the stage be:
// a lost answer, no position to end from, no camera.
TEST_F(VerifierAutofocusTest, EndsWithItsReasonWhenItCannotGoOn)
{
    ASSERT_NO_FATAL_FAILURE(openOnSlide(kReference));

    // Once the last sample is taken the microcontroller falls silent. Only
    // the answers never to come meet a short wait; the sweep's answers have
    // the shipped one.
    QMetaObject::Connection silence = atProgress(100, [this] {
        link->setTimeouts(500, 300);
        mcu.setFault(McuSimulator::Fault::Silence);
    });
    ASSERT_NO_FATAL_FAILURE(run());
    QObject::disconnect(silence);
    link->setTimeouts(Controller::kWriteTimeoutMs, Controller::kReadTimeoutMs);
    EXPECT_EQ(boxes.lastText(), "Stage position unknown: autofocus stopped !!!");
    EXPECT_EQ(mcu.state().position, kReference + 5120) << "no move from an unknown position";
    mcu.setFault(McuSimulator::Fault::None);

    // A camera that did not open: no run starts on a frame that is not
    // there; the stage and the last review stay.
    platform::SimulatedVideo::Faults faults;
    faults.streamOnFailure = true;
    ASSERT_TRUE(platform::SimulatedVideo::setFaults(faults));
    widget<QPushButton>("BUTTON_RESOLUTION_1280")->click();
    const int stood = mcu.state().position;
    const std::vector<int> reviewed = samplePositions();
    ASSERT_NO_FATAL_FAILURE(run());
    EXPECT_EQ(boxes.lastText(), "No autofocus: the camera did not open (VIDIOC_STREAMON: Input/output error) !!!");
    EXPECT_EQ(mcu.state().position, stood);
    EXPECT_EQ(samplePositions(), reviewed);
}

// Frames that show nothing of the slide: colour-corrupt (all bytes 0, video
// black) or buffers short of a frame (which were copied and filled: a green
// picture). Every sample scored 0, the run took the sweep's first place and
// said "Finish AutoFocus !", ready to be set as the factory's reference. Now
// the run ends with its reason in a box, the field showing where the stage
// stands.
TEST_F(VerifierAutofocusTest, FramesThatShowNothingEndTheRunWithItsReason)
{
    using platform::SimulatedVideo;
    constexpr int kShippedWaitMs = verifier::alg_Autofocus::kFrameWaitMs;
    ASSERT_NO_FATAL_FAILURE(openOnSlide(kReference + 1280));
    const struct
    {
        const char* name;
        SimulatedVideo::Faults faults;
        int frameWaitMs;
        const char* reason;
    } cases[] = {
        // Corrupt frames keep coming: the shipped wait, which a busy machine's late frame is within.
        {"green", camerafaults::corrupt(SimulatedVideo::Corruption::Green), kShippedWaitMs,
         "The camera's frame is corrupt: autofocus stopped !!!"},
        {"black", camerafaults::corrupt(SimulatedVideo::Corruption::Black), kShippedWaitMs,
         "The camera's frame is corrupt: autofocus stopped !!!"},
        // None comes: the wait runs out, a short one (the camera's frames come every 66 ms).
        {"short buffers", camerafaults::shortBuffers(), 1000, "No frame from the camera: autofocus stopped !!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->setAutofocusFrameWait(c.frameWaitMs);
        ASSERT_TRUE(camerafaults::setPastFramesOnTheirWay(c.faults));
        ASSERT_NO_FATAL_FAILURE(run());
        ASSERT_TRUE(SimulatedVideo::setFaults({}));
        EXPECT_EQ(boxes.lastText().toStdString(), c.reason);
        EXPECT_EQ(positionShown(), QString::number(mcu.state().position));
        EXPECT_TRUE(widget<QPushButton>("BUTTON_AUTOFOCUS")->isEnabled());
    }
    for (const auto& box : boxes.shown)
        EXPECT_NE(box.text.toStdString(), "Finish AutoFocus !");
}

// An empty field (the slide port's image missing: nothing but the sensor's
// noise) at each camera mode. Every sweep of noise passed for a focus,
// "Finish AutoFocus !" at a place of chance, which Ref. set and Save then
// stored as the factory's Z reference; the application's focus calibration
// said no focus was found. The application's rule, its threshold scaled to
// the frame's area, now ends the run in a box with no sample chosen and the
// stage where the sweep stopped; a slide of cells and a QC target (a grid
// of discs) still focus at each mode.
TEST_F(VerifierAutofocusTest, AnEmptyFieldFindsNoFocusAtAnyModeAndASlideStillDoes)
{
    ASSERT_NO_FATAL_FAILURE(openOnSlide(kReference + 1280));
    // At full resolution a sensor line takes longer: the factory's exposure
    // there is 0.26 of the preview's (260), so no frame is saturated.
    for (register_table_e table : {REG_TABLE_BFN, REG_TABLE_CUS}) {
        global_ini()->regTables[table][2][0] = 0x01;
        global_ini()->regTables[table][2][1] = 0x04;
    }
    std::vector<cv::Point2f> grid;
    for (float y = 120; y < 960; y += 215)
        for (float x = 50; x < 1280; x += 215)
            grid.emplace_back(x, y);
    const std::pair<const char*, cv::Mat> slides[] = {{"cells", previewSlide(400)},
                                                      {"QC target", slide::drawTarget(1280, 960, grid, 15).rgb}};
    const cv::Mat empty(960, 1280, CV_8UC3, cv::Scalar::all(190));
    for (const char* mode : {"BUTTON_RESOLUTION_VGA", "BUTTON_RESOLUTION_1280", "BUTTON_RESOLUTION_5M"}) {
        SCOPED_TRACE(mode);
        widget<QPushButton>(mode)->click();
        ASSERT_TRUE(window->cameraFailure().isEmpty()) << window->cameraFailure().toStdString();

        ASSERT_TRUE(showSlide(empty, kReference + 1280));
        ASSERT_NO_FATAL_FAILURE(run());
        EXPECT_EQ(boxes.lastText().toStdString(), "The frames show nothing to focus on: autofocus stopped !!!");
        EXPECT_TRUE(window->autofocusRecord(1).empty()) << "a sample chosen";
        EXPECT_EQ(mcu.state().position, kReference + 5120) << "sent on from where the sweep stopped";

        for (const auto& [name, slide] : slides) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(showSlide(slide, kReference + 1280));
            ASSERT_NO_FATAL_FAILURE(run());
            EXPECT_EQ(boxes.lastText().toStdString(), "Finish AutoFocus !");
            EXPECT_EQ(mcu.state().position, kReference + 1280);
        }
    }
}

// The move to the sharpest sample with its answer lost: the run ends when
// the link gives the move up and has read the stage back, so the field shows
// where the stage came to rest: told at once, the reply window longer than
// the whole wait; on a slow stage still on its way when a reply window has
// passed (the shipped one, which the read-back's answers have too). Read
// back at the sharpest sample, the run is done; stopped short of it (at a
// limit of its travel), the box says the answer was lost.
TEST_F(VerifierAutofocusTest, ALostFinalAnswerEndsTheRunOnTheLinksReadBack)
{
    const char kDone[] = "Finish AutoFocus !";
    const struct
    {
        const char* what;
        int replyMs;
        int settleLimitMs;  // the bound's cap
        std::chrono::microseconds stepTime;
        int lowest;  // the stage's lower limit for the final move
        const char* box;
        int end;  // where the stage comes to rest
    } cases[] = {
        {"told at once", 120000, 1000, std::chrono::microseconds(0), 0, kDone, kReference},
        // The final move's way about 6.1 s, its bound about 7.4 s.
        {"on a slow stage", Controller::kReadTimeoutMs, Controller::kSettleLimitMs, std::chrono::microseconds(1200), 0,
         kDone, kReference},
        {"stopped short", 120000, 1000, std::chrono::microseconds(0), kReference + 640,
         "The stage's answer was lost or garbled: autofocus stopped !!!", kReference + 640},
    };
    ASSERT_NO_FATAL_FAILURE(openOnSlide(kReference));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QMetaObject::Connection lost = atProgress(100, [this, &c] {
            link->setTimeouts(Controller::kWriteTimeoutMs, c.replyMs);
            link->setSettleLimit(c.settleLimitMs);
            mcu.setStepTime(c.stepTime);
            mcu.setLimits(c.lowest, 64000);
            mcu.faultMoveAnswer(McuSimulator::Fault::Silence);
        });
        ASSERT_NO_FATAL_FAILURE(run());
        QObject::disconnect(lost);
        EXPECT_EQ(boxes.lastText(), c.box);
        EXPECT_TRUE(mcu.isStill());
        EXPECT_EQ(positionShown(), QString::number(mcu.state().position));
        EXPECT_EQ(mcu.state().position, c.end) << "the final move ran";
        link->setTimeouts(Controller::kWriteTimeoutMs, Controller::kReadTimeoutMs);
        link->setSettleLimit(Controller::kSettleLimitMs);
        mcu.setStepTime(std::chrono::microseconds(0));
        mcu.setLimits(0, 64000);
    }
}

// A move answered with an error, no restart meanwhile: the stage read back
// at rest says whether it was done. At its target, the run goes on; stopped
// short of it (at a limit of its travel), a sweep's step (a blocking move)
// or the move to the sharpest sample (sent without waiting) ends the run
// with its box, the field showing where the stage stands.
TEST_F(VerifierAutofocusTest, AMoveAnsweredWithAnErrorIsDoneOnlyAtItsTarget)
{
    ASSERT_NO_FATAL_FAILURE(openOnSlide(kReference + 1280));
    const char kFailed[] = "The stage move failed: autofocus stopped !!!";
    const struct
    {
        const char* what;
        int atProgress;
        std::vector<McuSimulator::Fault> replies;  // from the next one on
        int lowest, highest;                        // the stage's limits from then on
        const char* box;
    } cases[] = {
        // The 7th sample's step, to the reference.
        {"a step of the sweep, at its target", 40, {McuSimulator::Fault::Refused}, 0, 64000, "Finish AutoFocus !"},
        {"a step of the sweep, stopped short", 40, {McuSimulator::Fault::Refused}, 0, kReference - 320, kFailed},
        // The position read first, then the move down from the sweep's end.
        {"the move to the sharpest, stopped short", 100, {McuSimulator::Fault::None, McuSimulator::Fault::Refused},
         kReference + 1600, 64000, kFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int restarts = mcu.restarts();
        const QMetaObject::Connection arm = atProgress(c.atProgress, [this, &c] {
            mcu.setLimits(c.lowest, c.highest);
            mcu.queueFaults(c.replies);
        });
        ASSERT_NO_FATAL_FAILURE(run());
        QObject::disconnect(arm);
        mcu.setLimits(0, 64000);
        EXPECT_EQ(mcu.restarts(), restarts);
        EXPECT_EQ(boxes.lastText(), c.box);
        EXPECT_EQ(positionShown(), QString::number(mcu.state().position));
        EXPECT_EQ(link->currentPosition(), mcu.state().position);
        EXPECT_TRUE(widget<QPushButton>("BUTTON_AUTOFOCUS")->isEnabled());
    }
}

// The camera's driver hangs in a dequeue: the run's wait for its first
// sample's frame leaves the window's events running (a timer's ticks come
// meanwhile, the link's handling having returned), and once the wait's bound
// has passed the run ends with its reason in a box, at the first sample's
// place, the stage sent nowhere further.
TEST_F(VerifierAutofocusTest, TheWindowAnswersWhileTheRunWaitsForAFrameOfAHungCamera)
{
    constexpr int kFrameWaitMs = 1500;
    ASSERT_NO_FATAL_FAILURE(openOnSlide(kReference));
    window->setAutofocusFrameWait(kFrameWaitMs);
    ASSERT_TRUE(hangTheDequeue());
    auto* progress = widget<QProgressBar>("PROGRESS_AUTOFOCUS");
    int ticksWhileWaiting = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        if (window->autofocusRunning() && progress->value() == 0
            && !panel().filter(QStringLiteral("alg_Autofocus::trigger_image_grab()")).isEmpty())
            ++ticksWhileWaiting;
    });
    ticks.start(10);
    QElapsedTimer clock;
    clock.start();

    ASSERT_NO_FATAL_FAILURE(run());
    const qint64 ranMs = clock.elapsed();
    ticks.stop();
    EXPECT_TRUE(platform::SimulatedVideo::setFaults({}));
    EXPECT_GT(ticksWhileWaiting, 0) << "no event served during the wait";
    EXPECT_EQ(boxes.lastText(), "No frame from the camera: autofocus stopped !!!");
    EXPECT_GE(ranMs, kFrameWaitMs);
    EXPECT_EQ(mcu.state().position, kReference - 3840);
    EXPECT_TRUE(widget<QPushButton>("BUTTON_AUTOFOCUS")->isEnabled());
}
