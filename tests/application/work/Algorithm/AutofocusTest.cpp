#include "Algorithm/alg_Autofocus.h"

#include "Camera/GrabThread.h"
#include "Camera/OV5642Camera.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"
#include "KovaCore/ProgramEnd.h"

#include "CameraFrames.h"
#include "ChildEnd.h"
#include "CameraTestSupport.h"
#include "LogCapture.h"
#include "CameraFaults.h"
#include "StopBound.h"
#include "TestInstrument.h"

#include "platform/SimulatedVideo.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>

// The receiver of the end signal must not delete the object under process().
static_assert(!std::is_destructible<alg_Autofocus>::value, "alg_Autofocus is released with deleteLater()");

TEST(BrennerGradient, SumsSquaredDifferencesTwoColumnsApart)
{
    const cv::Mat ramp = (cv::Mat_<uchar>(2, 5) << 0, 10, 20, 30, 40, 5, 5, 5, 5, 255);
    const struct {
        const char* name;
        cv::Mat plane;
        double expected;
    } cases[] = {
        // Row 0: three differences of 20; row 1: one of 250.
        {"ramp", ramp, (3 * 400 + 250 * 250) / 1e6},
        {"two columns", cv::Mat(4, 2, CV_8UC1, cv::Scalar(200)), 0.0},
        {"no rows", cv::Mat(0, 10, CV_8UC1), 0.0},
        {"not one channel", cv::Mat(4, 8, CV_8UC3, cv::Scalar(0, 255, 0)), 0.0},
        // A full frame of the largest differences: every row sum near the 32-bit limit, the total far above it.
        {"full frame", [] {
             cv::Mat stripes(1944, 2592, CV_8UC1);
             for (int c = 0; c < stripes.cols; ++c)
                 stripes.col(c).setTo((c / 2) % 2 ? 255 : 0);
             return stripes;
         }(), 1944.0 * 2590 * 65025 / 1e6},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(alg_Autofocus::brennerGradient(c.plane), c.expected) << c.name;
}

TEST(AutofocusSamples, AFrameGivesOneSampleOfItsGreenPlaneAndNoFrameAZero)
{
    cv::Mat rgb(2, 4, CV_8UC3, cv::Scalar(0, 0, 0));
    rgb.at<cv::Vec3b>(0, 2) = cv::Vec3b(255, 30, 255);  // only green counts
    auto* af = new alg_Autofocus(nullptr, nullptr, rgb.cols, rgb.rows);

    af->analyze_grabbed_image_bG(rgb.data);
    af->analyze_grabbed_image_bG(nullptr);

    ASSERT_EQ(af->samples().size(), 2u);
    EXPECT_DOUBLE_EQ(af->samples()[0].focus_value, 900 / 1e6);
    EXPECT_EQ(af->samples()[1].focus_value, 0.0);
    delete static_cast<QObject*>(af);
}

namespace {

constexpr int kStep = alg_Autofocus::kStepSize;

// A stage move's command frame.
bool isMove(const std::string& frame)
{
    return frame.rfind("$,STM1,MV", 0) == 0;
}

// One run as the counting screen makes it, the object released from the end signal's slot.
struct SearchRun
{
    int ends = 0;
    int end = -1;
    bool failed = false;  // as its end tells
    bool cameraFailed = false;
    bool focusFound = false;
    std::vector<int> moves;  // sig_move_z_position
    std::vector<AutoFocusingData_s> samples;
};

class Autofocus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(vi.error(), "");
        ASSERT_TRUE(camera.open(1, kova::kCalibrationBfnIni, false));
    }

    // One run on the instrument's camera, or on `source`.
    SearchRun autofocus(int centre, int offset, bool earlyStop, bool saveImages = false,
                        int stageWaitMs = alg_Autofocus::kStageWaitMs, OV5642Camera* source = nullptr)
    {
        SearchRun run;
        // As its owner (a count, Find Cells, the focus calibration) holds it.
        const StageArbiter::Lease lease = StageArbiter::tryTake(vi.controller.get(), "an autofocus test");
        EXPECT_TRUE(lease.held());
        OV5642Camera* frames = source ? source : &camera;
        QPointer<alg_Autofocus> af = new alg_Autofocus(nullptr, frames, frames->width(), frames->height());
        af->setParam(centre, offset, earlyStop, saveImages);
        af->setWaitTimes(stageWaitMs, 100, frameWaitMs);
        QObject::connect(af, &alg_Autofocus::sig_move_z_position, [this, &run](int position) {
            run.moves.push_back(position);
            if (onMove)
                onMove(position);
        });
        alg_Autofocus* object = af;
        QObject::connect(af, &alg_Autofocus::sig_endAutoFocusing, [&run, object](int position) {
            ++run.ends;
            run.end = position;
            run.failed = object->hasFailed();
            run.cameraFailed = object->cameraFailed();
            run.focusFound = object->focusFound();
            run.samples = object->samples();
            object->deleteLater();
        });
        af->process(lease);
        EXPECT_FALSE(af.isNull()) << "released while process() was running";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(af.isNull());
        return run;
    }

    int stagePosition() const { return vi.mcu.state().position; }
    // The stage moves sent from frame `since` on.
    long movesSince(std::size_t since) const
    {
        const std::vector<std::string> frames = vi.mcu.frames();
        return std::count_if(frames.begin() + std::ptrdiff_t(since), frames.end(), isMove);
    }
    // The last stage move sent.
    std::string lastMove() const
    {
        const std::vector<std::string> frames = vi.mcu.frames();
        const auto move = std::find_if(frames.rbegin(), frames.rend(), isMove);
        return move == frames.rend() ? std::string() : *move;
    }

    TestInstrument vi;
    OV5642Camera camera;
    // Told every position the run reports while it runs.
    std::function<void(int position)> onMove;
    int frameWaitMs = alg_Autofocus::kFrameWaitMs;  // a run's bound on a stop's frame wait
};

struct Start
{
    int centreOffset;  // centre - focus
    int startOffset;   // stage at the start - centre
};

// Also the test's name, which takes no '-': centreMinus1700_start0.
std::ostream& operator<<(std::ostream& os, const Start& s)
{
    const auto offset = [](int value) {
        return value < 0 ? "Minus" + std::to_string(-value) : std::to_string(value);
    };
    return os << "centre" << offset(s.centreOffset) << "_start" << offset(s.startOffset);
}

class AutofocusFromStart : public Autofocus, public ::testing::WithParamInterface<Start>
{
};

}  // namespace

TEST_P(AutofocusFromStart, EndsWithinOneStopOfTheFocus)
{
    const int focus = TestInstrument::kFocus;
    const int centre = focus + GetParam().centreOffset;
    vi.mcu.setPosition(centre + GetParam().startOffset);

    const SearchRun run = autofocus(centre, 0, true);

    EXPECT_EQ(run.ends, 1);
    EXPECT_FALSE(run.failed);
    EXPECT_TRUE(run.focusFound);
    EXPECT_LE(std::abs(run.end - focus), kStep);
    EXPECT_EQ(run.end, stagePosition());
    EXPECT_EQ(run.moves.back(), run.end);
}

INSTANTIATE_TEST_SUITE_P(Offsets, AutofocusFromStart,
                         ::testing::Values(Start{-3000, 0}, Start{-1700, 0}, Start{-600, 0}, Start{0, 0},
                                           Start{450, 0}, Start{1300, 0}, Start{3000, 0}, Start{0, -3000},
                                           Start{0, 3000}),
                         ::testing::PrintToStringParamName());

// Frames that are no picture of the slide: colour-corrupt ones, or only
// buffers short of a frame (which were copied and filled: a green picture).
// The sweep scored them (all 0, the centre taken) as if it had looked at the
// slide; now it fails at the first such stop, scores nothing and puts the
// stage back where it stood.
TEST_F(Autofocus, FramesThatAreNoPictureFailTheRun)
{
    using platform::SimulatedVideo;
    const int centre = TestInstrument::kFocus;
    const struct
    {
        const char* name;
        SimulatedVideo::Faults faults;
    } cases[] = {{"green", camerafaults::corrupt(SimulatedVideo::Corruption::Green)},
                 {"black", camerafaults::corrupt(SimulatedVideo::Corruption::Black)},
                 {"short buffers", camerafaults::shortBuffers()}};
    frameWaitMs = 1000;  // the camera's frames come every 66 ms
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vi.mcu.setPosition(centre);
        ASSERT_TRUE(camerafaults::setPastFramesOnTheirWay(c.faults));

        const SearchRun run = autofocus(centre, 0, true);

        ASSERT_TRUE(SimulatedVideo::setFaults({}));
        EXPECT_EQ(run.ends, 1);
        EXPECT_TRUE(run.failed);
        EXPECT_TRUE(run.cameraFailed);
        EXPECT_TRUE(run.samples.empty()) << run.samples.size() << " stops scored";
        EXPECT_EQ(stagePosition(), centre) << "not back where it stood before the sweep";
        EXPECT_EQ(run.end, stagePosition());
    }
}

// A search the camera failed (its frames turned short or corrupt at a stop:
// no picture to score) left the stage where its sweep stopped, the picture
// blurred until the next count refocused. It now puts the stage back where
// it stood before the sweep, and that is where the run ends and the stage is
// kept.
TEST_F(Autofocus, ASearchTheCameraFailedPutsTheStageBackWhereItStood)
{
    using platform::SimulatedVideo;
    const int centre = TestInstrument::kFocus;
    const int start = centre + 1000;  // where the user left it
    const auto stop = [&](int step) { return centre - 7 * kStep + step * kStep; };
    const struct
    {
        int failing;  // the stop whose frames are spoiled
        SimulatedVideo::Faults faults;
        int frameWaitMs;
    } cases[] = {
        // Short buffers give no frame at all: only the wait's bound ends it.
        {0, camerafaults::shortBuffers(), 1000},
        // Corrupt frames come and fail their stop at once; the stops before
        // wait for their frames as long as a loaded machine needs.
        {4, camerafaults::corrupt(SimulatedVideo::Corruption::Green), alg_Autofocus::kFrameWaitMs},
    };
    for (const auto& c : cases) {
        const int failing = c.failing;
        SCOPED_TRACE(failing);
        frameWaitMs = c.frameWaitMs;
        vi.mcu.setPosition(start);
        ASSERT_EQ(vi.readPosition(), start);
        theApp.m_nZstageCurrentPos = start;
        onMove = [&](int position) {
            if (position == stop(failing)) {
                EXPECT_TRUE(camerafaults::setPastFramesOnTheirWay(c.faults));
            }
        };

        const SearchRun run = autofocus(centre, 0, false);

        onMove = nullptr;
        ASSERT_TRUE(SimulatedVideo::setFaults({}));
        EXPECT_TRUE(run.cameraFailed);
        EXPECT_EQ(run.samples.size(), std::size_t(failing));
        ASSERT_TRUE(QTest::qWaitFor([&] { return vi.controller->movesUnderWay() == 0; }, 10000));
        EXPECT_EQ(stagePosition(), start);
        EXPECT_EQ(run.end, start);
        EXPECT_EQ(vi.controller->currentPosition(), start);
        EXPECT_EQ(theApp.m_nZstageCurrentPos, start) << "the kept position";
    }
}

// Each stop is scored on the frame it checked, beside a thread that takes
// frames as the live view does and takes a corrupt one at any moment: the
// run's copy is its own, taken under the camera's lock, so no stop scores a
// frame that thread wrote after the check (its stripes would score high).
TEST_F(Autofocus, EachStopIsScoredOnTheFrameItChecked)
{
    ASSERT_TRUE(camera.close());
    SplitCamera split;
    ASSERT_TRUE(split.open(1, kova::kCalibrationBfnIni, false));
    std::vector<unsigned char> racing(std::size_t(split.frameSize()));
    GrabThread racer;
    QObject::connect(&racer, &GrabThread::grabDone, &racer, &GrabThread::grab, Qt::DirectConnection);
    racer.setPollInterval(200);
    racer.registerCamera(&split, racing.data());
    racer.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return racer.startCheck() == GrabThread::Start::Streaming; }, 10000));
    split.racing = true;
    vi.mcu.setPosition(TestInstrument::kFocus);

    const SearchRun run = autofocus(TestInstrument::kFocus, 0, false, false, alg_Autofocus::kStageWaitMs, &split);

    racer.requestStop();
    EXPECT_TRUE(racer.wait(10000));
    EXPECT_FALSE(run.failed);
    ASSERT_EQ(run.samples.size(), std::size_t(alg_Autofocus::kSteps));
    for (const AutoFocusingData_s& sample : run.samples)
        EXPECT_EQ(sample.focus_value, 0.0) << "a frame the live view's thread wrote, at " << sample.z_position;
}

TEST_F(Autofocus, SamplesCarryTheirStopsEvenWithoutAMoveToTheFirst)
{
    // Standing at the first stop: no move, no acknowledgement before the sweep.
    const int centre = TestInstrument::kFocus;
    vi.mcu.setPosition(centre - 7 * kStep);

    const SearchRun run = autofocus(centre, 0, false);

    ASSERT_EQ(run.samples.size(), 15u);
    for (int k = 0; k < 15; ++k)
        EXPECT_EQ(run.samples[k].z_position, centre - 7 * kStep + k * kStep) << k;
    EXPECT_EQ(run.end, centre);
}

// The move to the first stop outlasts its wait; its acknowledgement then comes
// while the first sweep move runs, and must not pass for that move's: every
// sample carries its stop, read with the stage at rest.
TEST_F(Autofocus, ALateAcknowledgementNeverPassesForALaterMove)
{
    using namespace std::chrono_literals;
    const int centre = TestInstrument::kFocus;
    vi.mcu.setStepTime(50us);  // 28416 steps to the first stop: about 1.4 s
    vi.mcu.setPosition(0);

    const SearchRun run = autofocus(centre, 0, false, false, 1000);

    ASSERT_EQ(run.samples.size(), 15u);
    for (int k = 1; k < 15; ++k)
        EXPECT_EQ(run.samples[k].z_position, centre - 7 * kStep + k * kStep) << k;
    EXPECT_EQ(run.end, centre);
    EXPECT_EQ(stagePosition(), centre);
}

namespace {

// A camera whose settled frame at each stage position has a chosen focus
// value, to the last digit: the green plane of a sound 1280 × 960 frame
// holds `value` × 50 steps of 100 grey levels, each adding 2 × 100² to the
// Brenner sum.
class FocusValueCamera : public OV5642Camera
{
public:
    FocusValueCamera(const McuSimulator& mcu, std::map<int, double> valueAt)
        : m_mcu(mcu), m_valueAt(std::move(valueAt))
    {
        EXPECT_TRUE(setGeometry(1));
        // A new frame every few milliseconds, told from the event loop.
        connect(&m_sensor, &QTimer::timeout, this, [this] { emit frameArrived(++m_made); });
        m_sensor.start(5);
    }

    bool isRunning() const override { return true; }

    std::uint64_t copyFrame(unsigned char* rgb) override
    {
        const auto value = m_valueAt.find(m_mcu.state().position);
        const int steps = value == m_valueAt.end() ? 0 : int(std::lround(value->second * 50));
        cv::Mat frame(height(), width(), CV_8UC3, rgb);
        frame.setTo(cv::Scalar::all(50));
        for (int row = 0; row < steps; ++row)
            frame.row(row).colRange(width() / 2, width()).setTo(cv::Scalar(50, 150, 50));
        return m_made;
    }

private:
    const McuSimulator& m_mcu;
    std::map<int, double> m_valueAt;
    QTimer m_sensor;
    std::uint64_t m_made = 0;
};

}  // namespace

// The rules at their edges: a best value of exactly 10.0 is a focus, one just
// below is none (back to the centre, the run not failed but no focus found),
// and of two equal best stops the earlier one wins.
TEST_F(Autofocus, ThresholdAndTiesAtTheirEdges)
{
    const int centre = TestInstrument::kFocus;
    const auto stop = [&](int step) { return centre - 7 * kStep + step * kStep; };
    const struct
    {
        const char* name;
        std::map<int, double> valueAt;
        int expected;
    } cases[] = {
        {"exactly the threshold", {{stop(3), 10.0}}, stop(3)},
        {"just below it", {{stop(3), 9.98}}, centre},
        {"a tie keeps the earlier stop", {{stop(2), 12.0}, {stop(9), 12.0}, {stop(5), 11.98}}, stop(2)},
        {"a later, sharper stop", {{stop(2), 12.0}, {stop(9), 12.02}}, stop(9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vi.mcu.setPosition(centre);
        FocusValueCamera scripted(vi.mcu, c.valueAt);
        const SearchRun run = autofocus(centre, 0, false, false, alg_Autofocus::kStageWaitMs, &scripted);
        EXPECT_EQ(run.end, c.expected);
        EXPECT_EQ(stagePosition(), c.expected);
        EXPECT_FALSE(run.failed);
        EXPECT_EQ(run.focusFound, c.expected != centre);
    }
}

// A restart of the microcontroller during the sweep ends the move under way
// unanswered and homes the stage: the run is void. It stops at once, moves
// no further (not even to a result), and the restart's handling, once the
// run's lease is released, returns the stage to where it was before the run.
// Meanwhile the stage is held.
TEST_F(Autofocus, ARestartDuringTheSweepVoidsItAndTheStageGoesBackToWhereItWas)
{
    const int centre = TestInstrument::kFocus;
    const auto stop = [&](int step) { return centre - 7 * kStep + step * kStep; };
    constexpr int kRestartStep = 4;  // the move to this stop is cut short
    vi.mcu.setPosition(centre);
    theApp.m_nZstageCurrentPos = centre;
    FocusValueCamera scripted(vi.mcu, {{stop(2), 15.0}});
    std::vector<bool> held;
    onMove = [&](int position) {
        held.push_back(vi.arbiter->isHeld());
        if (position == stop(kRestartStep - 1))
            vi.mcu.restartOnNextMove();
    };

    const SearchRun run = autofocus(centre, 0, false, false, 2000, &scripted);

    EXPECT_EQ(run.ends, 1);
    ASSERT_EQ(run.samples.size(), std::size_t(kRestartStep));
    for (int k = 0; k < kRestartStep; ++k)
        EXPECT_EQ(run.samples[k].z_position, stop(k)) << k;
    EXPECT_EQ(std::count(held.begin(), held.end(), false), 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !vi.arbiter->isHeld() && !vi.arbiter->restartPending() && stagePosition() == centre; }, 20000))
        << "the stage at " << stagePosition();
    EXPECT_EQ(vi.controller->currentPosition(), centre);
    EXPECT_EQ(theApp.m_nZstageCurrentPos, centre);
}

// A restart as a sweep move arrives: that move runs from home after the
// restart and is answered late. The run is void and stops there; the late
// answer must not pass for the restart handling's move either: the handling
// moves from a settled read, the stage ends where it was before the run, and
// the link tracks it.
TEST_F(Autofocus, AMoveAnsweredAfterARestartVoidsTheRunAndNeverAcknowledgesTheHandlingsMove)
{
    using namespace std::chrono_literals;
    const int centre = TestInstrument::kFocus;
    const int firstStop = centre - 7 * kStep;
    vi.mcu.setPosition(centre);
    theApp.m_nZstageCurrentPos = centre;
    vi.mcu.setStepTime(200us);  // a stop's move: about 0.1 s
    FocusValueCamera scripted(vi.mcu, {{3 * kStep, 15.0}});
    onMove = [&](int position) {
        if (position == firstStop)
            vi.mcu.restartBeforeNextMove();
    };

    const SearchRun run = autofocus(centre, 0, false, false, 5000, &scripted);

    EXPECT_EQ(run.ends, 1);
    ASSERT_EQ(run.samples.size(), 1u);
    EXPECT_EQ(run.samples[0].z_position, firstStop);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !vi.arbiter->isHeld() && !vi.arbiter->restartPending() && vi.controller->movesUnderWay() == 0
                && stagePosition() == centre;
        },
        20000))
        << "the stage at " << stagePosition();
    EXPECT_EQ(vi.readPosition(), centre);
    EXPECT_EQ(vi.controller->currentPosition(), centre);
}

// A move whose answer the link could not apply as asked (lost, and given
// up after its bound; garbled; a whole line with another value or none) is
// read back, not applied: a stop's sample, or the end, would rest on a move
// that did not go as asked. The run fails there: no further move, not even
// the final one. So too when the position reads fail as well from that move
// on: the link then refuses moves until it has read the stage, and the run
// never ends at a position it tracked but could not read.
TEST_F(Autofocus, AMoveNotAppliedAsAskedFailsTheRunWhichMovesNoFurther)
{
    using Fault = McuSimulator::Fault;
    const struct
    {
        const char* what;
        Fault answer;
        bool readsFail;
    } cases[] = {
        {"lost", Fault::Silence, false},
        {"garbled", Fault::FourFields, false},
        {"not a number", Fault::NotANumber, false},
        {"another number", Fault::OtherNumber, false},
        {"lost, every position read failing", Fault::Silence, true},
    };
    constexpr int kFaulted = 3;  // the move to the second stop
    const int centre = TestInstrument::kFocus;
    // A lost answer given up within a second.
    vi.controller->setTimeouts(1000, 500);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vi.mcu.setPosition(centre);
        ASSERT_EQ(vi.readPosition(), centre);
        FocusValueCamera scripted(vi.mcu, {{centre, 15.0}});
        vi.mcu.faultMoveAnswer(c.answer, kFaulted);
        // The reads fail from the stop before the faulted move on.
        int stops = 0;
        onMove = [&](int) {
            if (c.readsFail && ++stops == kFaulted - 1)
                vi.mcu.setVerbFault("GET_POS", Fault::Silence);
        };
        const std::size_t before = vi.mcu.frames().size();

        const SearchRun run = autofocus(centre, 0, false, false, 2000, &scripted);

        onMove = nullptr;
        vi.mcu.setVerbFault("GET_POS", Fault::None);
        EXPECT_EQ(run.ends, 1);
        EXPECT_TRUE(run.failed);
        EXPECT_EQ(movesSince(before), kFaulted) << "a move after the one not applied";
        EXPECT_LT(run.samples.size(), std::size_t(kFaulted));
        ASSERT_TRUE(QTest::qWaitFor([&] { return vi.controller->movesUnderWay() == 0 && vi.mcu.isStill(); }, 5000));
        if (!c.readsFail) {
            EXPECT_EQ(run.end, stagePosition()) << "the end is where the link read the stage back";
            EXPECT_EQ(vi.controller->currentPosition(), stagePosition());
        } else {
            // Not read back: the link's number is no place the stage is known at.
            EXPECT_EQ(run.moves.size(), std::size_t(kFaulted - 1)) << "a position nobody read reported";
        }
    }
}

// A position read that gets no answer, or not "OK" ("ok"), is no position:
// read once more, and when that one fails too, the run moves nothing from it
// (not the first move, counted from the read it starts from, nor a later
// one) and fails; neither the link's tracked count nor -1 stands in for it.
TEST_F(Autofocus, AReadThatGetsNoAnswerTwiceFailsTheRunWhichMovesNoFurther)
{
    using Fault = McuSimulator::Fault;
    const struct
    {
        const char* what;
        std::size_t from;   // the reads are lost once this many stops were reported
        Fault fault;
        long moves;         // sent before it
    } cases[] = {
        {"the read it starts from and the one after it lost", 0, Fault::Silence, 0},
        {"the reads after the second stop's move lost", 1, Fault::Silence, 2},
        {"every read answered \"ok\"", 0, Fault::LowerCaseOk, 0},
    };
    const int centre = TestInstrument::kFocus;
    vi.controller->setTimeouts(1000, 500);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vi.mcu.setPosition(centre);
        ASSERT_EQ(vi.readPosition(), centre);
        FocusValueCamera scripted(vi.mcu, {{centre, 15.0}});
        std::size_t stops = 0;
        const auto loseReads = [&] {
            if (stops == c.from)
                vi.mcu.setVerbFault("GET_POS", c.fault);
        };
        loseReads();
        onMove = [&](int) {
            ++stops;
            loseReads();
        };
        const std::size_t before = vi.mcu.frames().size();

        const SearchRun run = autofocus(centre, 0, false, false, 2000, &scripted);

        onMove = nullptr;
        vi.mcu.setVerbFault("GET_POS", Fault::None);
        EXPECT_EQ(run.ends, 1);
        EXPECT_TRUE(run.failed);
        EXPECT_EQ(movesSince(before), c.moves) << "a move counted from a position nobody read";
        EXPECT_EQ(run.moves.size(), c.from) << "a stop reported unread";
        for (int position : run.moves)
            EXPECT_GE(position, 0);
    }
}

// One read answered with another number (a whole line, corrupted on its
// way), or not answered at all, at the stop where the slide is sharpest or
// at the run's start: the sample is labelled, and the result aimed, only
// from where the stage rests, confirmed; a lost read is read once more, and
// the run goes on as if nothing had happened.
TEST_F(Autofocus, ACorruptedOrOneLostReadNeitherMislabelsAStopNorEndsTheRun)
{
    using Fault = McuSimulator::Fault;
    constexpr int kSharpest = 7;  // the centre's stop
    // The reads: the run's start, then one at each stop from the first on.
    constexpr int kSharpestRead = kSharpest + 2;
    const struct
    {
        const char* what;
        Fault fault;
        int read;
    } cases[] = {
        {"the sharpest stop's read another number", Fault::OtherNumber, kSharpestRead},
        {"the sharpest stop's read lost", Fault::Silence, kSharpestRead},
        {"the read it starts from lost", Fault::Silence, 1},
    };
    const int centre = TestInstrument::kFocus;
    // Short for a lost answer, ample for the read once more under load.
    vi.controller->setTimeouts(1000, 1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vi.mcu.setPosition(centre);
        ASSERT_EQ(vi.readPosition(), centre);
        FocusValueCamera scripted(vi.mcu, {{centre, 15.0}});
        vi.mcu.faultReadAnswer(c.fault, c.read);

        const SearchRun run = autofocus(centre, 0, false, false, 2000, &scripted);

        EXPECT_FALSE(vi.mcu.readAnswerFaultPending());
        EXPECT_EQ(run.ends, 1);
        EXPECT_FALSE(run.failed);
        EXPECT_TRUE(run.focusFound);
        ASSERT_EQ(run.samples.size(), std::size_t(alg_Autofocus::kSteps));
        for (int k = 0; k < alg_Autofocus::kSteps; ++k)
            EXPECT_EQ(run.samples[k].z_position, centre - 7 * kStep + k * kStep) << k;
        EXPECT_EQ(run.end, centre);
        EXPECT_EQ(stagePosition(), centre);
        EXPECT_EQ(vi.controller->currentPosition(), centre);
        EXPECT_TRUE(vi.controller->positionKnown());
    }
}

// Far from the focus neighbouring stops differ by less than the sensor
// noise of the frames they took (which frames, a loaded machine decides):
// the rise is told by the last stop, the sharpest, well above the first.
TEST_F(Autofocus, FocusRisingToTheLastStopEndsThere)
{
    const int centre = TestInstrument::kFocus - 5000;

    const SearchRun run = autofocus(centre, 0, true);

    ASSERT_EQ(run.samples.size(), 15u);
    const auto sharpest = std::max_element(run.samples.begin(), run.samples.end(),
                                           [](const AutoFocusingData_s& a, const AutoFocusingData_s& b) {
                                               return a.focus_value < b.focus_value;
                                           });
    EXPECT_EQ(sharpest - run.samples.begin(), 14);
    EXPECT_GT(run.samples.back().focus_value, run.samples.front().focus_value + alg_Autofocus::kEarlyStopDrop);
    EXPECT_EQ(run.end, centre + 7 * kStep);
}

TEST_F(Autofocus, EarlyStopIsTestedFromTheCentreStopOn)
{
    // Sharp at the fourth stop (step 3).
    const int centre = TestInstrument::kFocus + 4 * kStep;
    const struct {
        bool earlyStop;
        std::size_t samples;
        const char* finalMove;  // from one stop past the last analysed one back to the best
    } cases[] = {{true, 8, "$,STM1,MVN,2560,\r\n"}, {false, 15, "$,STM1,MVN,6144,\r\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.earlyStop);
        vi.mcu.setPosition(centre);
        const SearchRun run = autofocus(centre, 0, c.earlyStop);
        EXPECT_EQ(run.samples.size(), c.samples);
        EXPECT_EQ(run.end, TestInstrument::kFocus);
        EXPECT_EQ(lastMove(), c.finalMove);
    }
}

TEST_F(Autofocus, ResultIsTheBestStopOrTheCentreShiftedByTheOffset)
{
    const int centre = TestInstrument::kFocus + 2 * kStep;
    const struct {
        bool blank;
        int offset;
        int expected;
    } cases[] = {
        {false, 0, TestInstrument::kFocus},
        {false, -2, TestInstrument::kFocus - 2 * kStep},
        {false, 1, TestInstrument::kFocus + kStep},
        {true, 0, centre},
        {true, 1, centre + kStep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "blank " << c.blank << " offset " << c.offset);
        if (c.blank) {
            ASSERT_TRUE(vi.showBlankSlide());
        }
        vi.mcu.setPosition(centre);
        const SearchRun run = autofocus(centre, c.offset, true);
        EXPECT_EQ(run.end, c.expected);
        EXPECT_EQ(stagePosition(), c.expected);
        double best = 0;
        for (const AutoFocusingData_s& sample : run.samples)
            best = std::max(best, sample.focus_value);
        EXPECT_EQ(best < alg_Autofocus::kFocusThreshold, c.blank) << best;
    }
}

// A stage silent from the run's first move on fails the run at that move,
// once the link has given its answer up: no wait for each move of the
// sweep, no further move, nothing sampled. (Frames come at once, so the
// waits are all the time there is.)
TEST_F(Autofocus, ASilentStageFailsTheRunAtItsFirstMove)
{
    vi.controller->setTimeouts(100, 200);
    // The position read before it answers.
    vi.mcu.stopOnNextMove();
    FocusValueCamera scripted(vi.mcu, {});
    constexpr int kWaitMs = 2000;
    const std::size_t before = vi.mcu.frames().size();
    QElapsedTimer clock;
    clock.start();

    const SearchRun run = autofocus(TestInstrument::kFocus, 0, false, false, kWaitMs, &scripted);

    // Seventeen moves: a wait for each would take 34 s.
    EXPECT_LT(clock.elapsed(), 17 * kWaitMs / 2);
    EXPECT_EQ(run.ends, 1);
    EXPECT_TRUE(run.failed);
    EXPECT_TRUE(run.samples.empty());
    EXPECT_EQ(movesSince(before), 1);
}

// Once a power-off's road has begun, the wait for a silent stage takes from
// its budget, not the link's bound on the answer: the road's first phase
// then sees the work end instead of leaving it running.
TEST_F(Autofocus, OnceAnEndingIsUnderWayASilentStageIsWaitedForWithinItsBudget)
{
    constexpr int kLinkBoundMs = 20000;
    vi.controller->setTimeouts(100, kLinkBoundMs);
    // Silent from the first move on: the position read before it answers.
    vi.mcu.stopOnNextMove();
    FocusValueCamera scripted(vi.mcu, {});
    const ScopedStopBound bound(300);
    const ProgramEnd::Ending road;
    QElapsedTimer clock;
    clock.start();

    const SearchRun run = autofocus(TestInstrument::kFocus, 0, false, false, 2000, &scripted);

    EXPECT_LT(clock.elapsed(), kLinkBoundMs / 2);
    EXPECT_TRUE(run.failed);
    EXPECT_TRUE(run.samples.empty());
}

// A camera whose driver hangs in a dequeue: the first stop's wait for its
// frames serves the thread's events meanwhile (a timer ticks) and ends at
// its bound, failing the run as the camera's failure, scoring nothing. Once
// a power-off's road has begun, that wait takes no longer than the budget
// leaves, and the run fails there too.
TEST_F(Autofocus, AHungCamerasFramesAreAwaitedFromTheEventLoopWithinTheirBound)
{
    ASSERT_TRUE(hangTheDequeue());
    frameWaitMs = 400;
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(10);
    {
        LogCapture log;
        const SearchRun run = autofocus(TestInstrument::kFocus, 0, false);
        EXPECT_TRUE(run.failed);
        EXPECT_TRUE(run.cameraFailed);
        EXPECT_TRUE(run.samples.empty());
        EXPECT_EQ(log.count(QStringLiteral("new frames:")), 1);
        EXPECT_GT(ticks, 0) << "no event served during the wait";
    }
    // The first run ended at the first stop: the next one's first move leads there again.
    vi.mcu.setPosition(TestInstrument::kFocus);
    {
        // The road begins as the stage has come to rest at the first stop.
        const ScopedStopBound bound(1000);
        std::optional<ProgramEnd::Ending> road;
        onMove = [&road](int position) {
            if (!road && position == TestInstrument::kFocus - alg_Autofocus::kStepsBelowCentre * kStep)
                road.emplace();
        };
        frameWaitMs = ScopedStopBound::kHours;
        LogCapture log;
        const SearchRun run = autofocus(TestInstrument::kFocus, 0, false);
        EXPECT_TRUE(road.has_value());
        EXPECT_TRUE(run.failed);
        EXPECT_TRUE(run.samples.empty());
        EXPECT_TRUE(log.contains(QStringLiteral("the power-off's road cut the wait for the camera's frame")));
        EXPECT_EQ(stagePosition(), TestInstrument::kFocus - alg_Autofocus::kStepsBelowCentre * kStep)
            << "moved back after the road cut the search";
        onMove = nullptr;
    }
    EXPECT_TRUE(platform::SimulatedVideo::setFaults({}));
}

// The power-off's road deletes the counting screen, and with it its
// autofocus, from inside the autofocus's own wait, and ends the process
// there without returning to it; the end's stops then wake every wait under
// way. Nothing of the destroyed autofocus may be left to wake: its memory is
// poisoned as a heap that reused it would leave it, so a wake that reaches
// it crashes the child.
TEST(AutofocusOnTheRoad, AnAutofocusDestroyedInsideItsWaitLeavesNothingToWake)
{
    constexpr char kChild[] = "KOVA_AUTOFOCUS_DESTROYED_IN_ITS_WAIT";
    constexpr int kWokenSafely = 7;
    // The child's instrument is its own, on this root: this process holds none.
    if (!qEnvironmentVariableIsSet(kChild)) {
        const TempRoot root;
        const ChildEnd end = runThisTestAsChild(kChild);
        EXPECT_EQ(end.exitCode, kWokenSafely) << end.output.toStdString();
        return;
    }
    TestInstrument vi;
    ASSERT_EQ(vi.error(), "");
    OV5642Camera camera;
    ASSERT_TRUE(camera.open(1, kova::kCalibrationBfnIni, false));
    // Its first move never answered: the run waits for it.
    vi.mcu.stopOnNextMove();
    const StageArbiter::Lease lease = StageArbiter::tryTake(vi.controller.get(), "an autofocus test");
    ASSERT_TRUE(lease.held());
    alignas(alg_Autofocus) static unsigned char storage[sizeof(alg_Autofocus)];
    auto* af = new (storage) alg_Autofocus(nullptr, &camera, camera.width(), camera.height());
    af->setParam(TestInstrument::kFocus, 0, false, false);
    // The road, at the first turn of the move's wait.
    const std::size_t before = vi.mcu.frames().size();
    QTimer road;
    QObject::connect(&road, &QTimer::timeout, [&vi, af, before] {
        const std::vector<std::string> frames = vi.mcu.frames();
        if (std::none_of(frames.begin() + std::ptrdiff_t(before), frames.end(), isMove))
            return;
        static_cast<QObject*>(af)->~QObject();
        std::memset(storage, 0xA5, sizeof storage);
        ProgramEnd::wakeWaits();
        std::_Exit(kWokenSafely);
    });
    road.start(1);
    af->process(lease);
    ADD_FAILURE() << "the run ended before its first move's wait";
}

TEST_F(Autofocus, SavesEveryAnalysedFrameUnderTheStick)
{
    const int centre = TestInstrument::kFocus;
    vi.mcu.setPosition(centre);

    const SearchRun run = autofocus(centre, 0, false, true);

    QStringList files;
    QDirIterator it(vi.path("/mnt/KOVA-3/Autofocus"), {"*.tiff"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    ASSERT_EQ(files.size(), 15);
    const QRegularExpression name(R"(/mnt/KOVA-3/Autofocus/\d{8}_\d{6}/Step1/Autofocus_(\d\d)_(\d+)_([0-9.e+]+)\.tiff$)");
    for (int k = 0; k < files.size(); ++k) {
        const QRegularExpressionMatch m = name.match(files[k]);
        ASSERT_TRUE(m.hasMatch()) << files[k].toStdString();
        EXPECT_EQ(m.captured(1).toInt(), k + 1);
        EXPECT_EQ(m.captured(2).toInt(), run.samples[k].z_position);
        EXPECT_EQ(m.captured(3), QString::number(run.samples[k].focus_value, 'g', 6));
    }
    const cv::Mat saved = cv::imread(QFile::encodeName(files.front()).toStdString());
    EXPECT_EQ(saved.size(), cv::Size(1280, 960));
}
