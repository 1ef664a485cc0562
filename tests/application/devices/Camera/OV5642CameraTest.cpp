#include "CameraFaults.h"
#include "CameraFrames.h"
#include "CameraTestSupport.h"
#include "CaseName.h"
#include "ChildEnd.h"
#include "StopBound.h"

#include "Camera/CameraOwner.h"
#include "Camera/OV5642Camera.h"
#include "KovaCore/GlobalIni.h"
#include "KovaCore/KovaPaths.h"

#include "platform/SimulatedI2c.h"
#include "platform/SimulatedVideo.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sys/resource.h>

using platform::SimulatedI2c;
using platform::SimulatedVideo;

namespace {

std::uint8_t sensorRegister(std::uint16_t reg)
{
    return SimulatedI2c::registerValue(SimulatedVideo::kSensorBus, SimulatedVideo::kSensorAddress, reg).value_or(0xEE);
}

class CameraTest : public ::testing::Test
{
protected:
    CameraTest()
    {
        // A BFN table whose every value tells its mode and column apart.
        for (int mode = 0; mode < 3; ++mode) {
            for (int column = 0; column < kRegisterCount; ++column)
                global_ini()->regTables[REG_TABLE_BFN][mode][column] = 0x10 * (mode + 1) + column;
        }
    }

    // Frames until `done` holds for one, or false after a few seconds.
    bool frameUntil(OV5642Camera& camera, const std::function<bool(unsigned char*)>& done)
    {
        return QTest::qWaitFor([&] {
            OV5642Camera::Frame frame = camera.getFrame();
            return !frame.empty() && done(frame.rgb.data);
        }, 5000);
    }

    CameraRoot root;
};

class CameraModes : public CameraTest, public ::testing::WithParamInterface<int> {};

TEST_P(CameraModes, OpenStreamsAndWritesTheModesCalibrationRegistersInOrder)
{
    const int mode = GetParam();
    const int widths[] = {640, 1280, 2592};
    const int heights[] = {480, 960, 1944};
    OV5642Camera camera;
    SimulatedI2c::clearWrites(SimulatedVideo::kSensorBus, SimulatedVideo::kSensorAddress);
    ASSERT_TRUE(camera.open(mode, kova::kCalibrationBfnIni, false));
    EXPECT_TRUE(camera.isRunning());
    EXPECT_EQ(camera.mode(), mode);
    EXPECT_EQ(camera.width(), widths[mode]);
    EXPECT_EQ(camera.height(), heights[mode]);
    EXPECT_EQ(camera.getWidth(), widths[mode]);
    EXPECT_EQ(camera.getHeight(), heights[mode]);
    EXPECT_EQ(camera.frameSize(), widths[mode] * heights[mode] * 3);

    std::vector<std::vector<std::uint8_t>> expected;
    for (int column = 0; column < kRegisterCount; ++column) {
        const unsigned reg = g_RegIdx[column];
        expected.push_back({std::uint8_t(reg >> 8), std::uint8_t(reg & 0xFF), std::uint8_t(0x10 * (mode + 1) + column)});
        EXPECT_EQ(camera.cachedRegister(column).reg, reg);
    }
    EXPECT_EQ(SimulatedI2c::writes(SimulatedVideo::kSensorBus, SimulatedVideo::kSensorAddress), expected);

    OV5642Camera::Frame frame = firstFrame(camera);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(frame.rgb.cols, widths[mode]);
    EXPECT_EQ(frame.rgb.rows, heights[mode]);
    int green, pink, black;
    // These calibration values overexpose: the frame is white, but not corrupt.
    camera.checkGreenPinkBlackImage(frame.rgb.data, green, pink, black, 0.3f);
    EXPECT_EQ(green + pink, 0);

    EXPECT_TRUE(camera.close());
    EXPECT_FALSE(camera.isRunning());
    EXPECT_TRUE(camera.getFrame().empty());
}

INSTANTIATE_TEST_SUITE_P(All, CameraModes, ::testing::Values(0, 1, 2));

TEST_F(CameraTest, OpenWithAnotherCalibrationFileWritesNoRegister)
{
    OV5642Camera camera;
    ASSERT_TRUE(camera.open(1, "/opt/KOVA3/conf/Other.ini", false));
    EXPECT_TRUE(SimulatedI2c::writes(SimulatedVideo::kSensorBus, SimulatedVideo::kSensorAddress).empty());
    EXPECT_EQ(camera.cachedRegister(0).reg, 0);
}

TEST_F(CameraTest, NoRegisterIsWrittenBeforeTheStreamRuns)
{
    SimulatedVideo::Faults faults;
    faults.streamOnFailure = true;
    ASSERT_TRUE(SimulatedVideo::setFaults(faults));
    OV5642Camera camera;
    EXPECT_FALSE(camera.open(1, kova::kCalibrationBfnIni, false));
    EXPECT_FALSE(camera.isRunning());
    EXPECT_TRUE(SimulatedI2c::writes(SimulatedVideo::kSensorBus, SimulatedVideo::kSensorAddress).empty());
    // Given up cleanly: the next open, with the stream allowed, runs.
    ASSERT_TRUE(SimulatedVideo::setFaults({}));
    EXPECT_TRUE(camera.open(1, kova::kCalibrationBfnIni, false));
}

TEST_F(CameraTest, OpenWithoutSensorBusStillStreams)
{
    QFile::remove(root.path(SimulatedVideo::kSensorBus));
    OV5642Camera camera;
    EXPECT_TRUE(camera.open(1, kova::kCalibrationBfnIni, false));
    EXPECT_FALSE(firstFrame(camera).empty());
}

TEST_F(CameraTest, SetRegisterWritesBothBytesAndCachesThem)
{
    OV5642Camera camera;
    SimulatedI2c::clearWrites(SimulatedVideo::kSensorBus, SimulatedVideo::kSensorAddress);
    ASSERT_TRUE(camera.setRegister(0x3501, 0x1234));
    const std::vector<std::vector<std::uint8_t>> sent = {{0x35, 0x01, 0x12}, {0x35, 0x02, 0x34}};
    EXPECT_EQ(SimulatedI2c::writes(SimulatedVideo::kSensorBus, SimulatedVideo::kSensorAddress), sent);
    EXPECT_EQ(sensorRegister(0x3501), 0x12);
    EXPECT_EQ(sensorRegister(0x3502), 0x34);
    EXPECT_EQ(camera.cachedRegister(0).reg, 0x3501);
    EXPECT_EQ(camera.cachedRegister(0).value, 0x12);
    EXPECT_EQ(camera.cachedRegister(1).reg, 0x3502);
    EXPECT_EQ(camera.cachedRegister(1).value, 0x34);
    EXPECT_EQ(camera.getRegister(0x3501), 0x1234);

    // Without the bus a read gives the cached value, or leaves an uncached register's value alone.
    QFile::remove(root.path(SimulatedVideo::kSensorBus));
    unsigned short value = 0;
    EXPECT_FALSE(camera.get(0x3501, value));
    EXPECT_EQ(value, 0x12);
    value = 77;
    EXPECT_FALSE(camera.get(0x3000, value));
    EXPECT_EQ(value, 77);
    EXPECT_FALSE(camera.set(0x3501, 0x55));
    EXPECT_EQ(camera.cachedRegister(0).value, 0x12);
}

TEST_F(CameraTest, ClosedCameraHandsOutNothing)
{
    OV5642Camera camera;
    EXPECT_TRUE(camera.getFrame().empty());
    std::vector<unsigned char> rgb(2592 * 1944 * 3);
    EXPECT_EQ(camera.copyFrame(rgb.data()), 0u);
    EXPECT_EQ(camera.awaitFrameAfter(0, 1000).end, OV5642Camera::WaitEnd::NoCamera);
    EXPECT_TRUE(camera.close());
    EXPECT_TRUE(camera.close());
    EXPECT_FALSE(camera.isRunning());
}

// A screen that owns a camera may close while it streams: the camera goes
// with it, its capture thread ended first (a thread left running would
// abort the program), and the next camera opens and streams.
TEST_F(CameraTest, AStreamingCameraGoesWithItsOwnerAndTheNextOneStreams)
{
    auto owner = std::make_unique<QObject>();
    auto* camera = new OV5642Camera(owner.get());
    ASSERT_TRUE(camera->open(1, kova::kCalibrationBfnIni, false));
    ASSERT_TRUE(frameUntil(*camera, [](unsigned char* rgb) { return rgb != nullptr; }));
    owner.reset();

    OV5642Camera next;
    ASSERT_TRUE(next.open(1, kova::kCalibrationBfnIni, false));
    EXPECT_TRUE(frameUntil(next, [](unsigned char* rgb) { return rgb != nullptr; }));
}

SimulatedVideo::Faults with(bool SimulatedVideo::Faults::*fault)
{
    SimulatedVideo::Faults faults;
    faults.*fault = true;
    return faults;
}

// What an open tells through its debug lines: the opening with its mode and
// register file, then the step that failed, if one did; and why it failed,
// for the user, through errorString.
TEST_F(CameraTest, OpenReportsItselfAndItsFailureAsDebugLines)
{
    const QStringList opening = {"bool OV5642Camera::open(int, std::string, bool)", "camera_mode:", "1", ", ini_file",
                                 QString::fromStdString(kova::kCalibrationBfnIni)};
    const struct {
        const char* name;
        SimulatedVideo::Faults faults;
        QList<QStringList> lines;
        const char* reason;
    } cases[] = {
        {"sound", {}, {opening}, ""},
        {"no device", with(&SimulatedVideo::Faults::openFailure), {opening, {"[Error] VIDIOC_S_FMT !"}},
         "no camera device at /dev/video0"},
        {"stream refused", with(&SimulatedVideo::Faults::streamOnFailure), {opening, {"[Error] VIDIOC_STREAMON !"}},
         "VIDIOC_STREAMON: Input/output error"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SimulatedVideo::setFaults(c.faults)) << c.name;
        OV5642Camera camera;
        QSignalSpy lines(&camera, &OV5642Camera::sig_debug_Message);
        EXPECT_EQ(camera.open(1, kova::kCalibrationBfnIni, false), c.lines.size() == 1) << c.name;
        EXPECT_EQ(camera.errorString(), c.reason) << c.name;
        QList<QStringList> got;
        for (const QList<QVariant>& line : lines)
            got << line.at(0).toStringList();
        EXPECT_EQ(got, c.lines) << c.name;
        static_cast<void>(camera.close());  // a camera that never opened may fail its stream-off
    }
}

struct HangCase
{
    const char* name;
    SimulatedVideo::Hang hang;
};

// Where an object was deleted: the thread, once it has been.
class DeletionWatch
{
public:
    explicit DeletionWatch(QObject* object)
    {
        QObject::connect(object, &QObject::destroyed, &m_context, [this] { m_thread = QThread::currentThread(); },
                         Qt::DirectConnection);
    }
    bool happened() const { return m_thread != nullptr; }
    // Runs the event loop (deferred deletes included) until the deletion comes.
    bool waitFor() const { return QTest::qWaitFor([this] { return happened(); }, 10000); }
    QThread* thread() const { return m_thread; }

private:
    QObject m_context;  // ends the watch with it
    std::atomic<QThread*> m_thread{nullptr};
};

// A driver that stops answering. The stop bound is an hour: a wait that took
// it instead of the bound its caller handed over never comes back.
class CameraHangTest : public CameraTest
{
protected:
    static constexpr int kWaitMs = 10000;

    // The driver's call `hang` blocks from now on.
    static bool hangAt(SimulatedVideo::Hang hang)
    {
        SimulatedVideo::Faults faults;
        faults.hang = hang;
        return SimulatedVideo::setFaults(faults);
    }
    // A call blocks in `hang` now, or does within a few seconds.
    static bool reached(SimulatedVideo::Hang hang)
    {
        return QTest::qWaitFor([hang] { return SimulatedVideo::hungAt() == hang; }, kWaitMs);
    }
    // A camera streaming at mode 1 whose capture thread is stuck in a dequeue.
    static void stuckInADequeue(OV5642Camera& camera)
    {
        ASSERT_TRUE(camera.open(1, "", false, kWaitMs));
        ASSERT_TRUE(hangAt(SimulatedVideo::Hang::Dequeue));
        ASSERT_TRUE(reached(SimulatedVideo::Hang::Dequeue));
    }

    ScopedStopBound bound{ScopedStopBound::kHours};
};

class CameraHang : public CameraHangTest, public ::testing::WithParamInterface<HangCase>
{
protected:
    // A streaming camera whose close, given 50 ms, has just given up on the
    // driver stuck in the case's call.
    void strand(OV5642Camera& camera)
    {
        const SimulatedVideo::Hang hang = GetParam().hang;
        ASSERT_TRUE(camera.open(1, "", false));
        ASSERT_TRUE(hangAt(hang));
        if (hang == SimulatedVideo::Hang::Dequeue) {
            ASSERT_TRUE(reached(hang));
        }
        ASSERT_FALSE(camera.close(50));
        // The driver is reached (a close may give up before its stream-off) and never lets go by itself.
        ASSERT_TRUE(reached(hang));
    }
};

// A driver that stops answering, in the capture thread's dequeue, the
// stream-off or the release of the buffers: close gives up after its bound
// and says so, the driver still blocked; the camera is stranded (it opens
// no more, at once). Once the driver answers again a later close sees the
// same stopping end: no thread of the camera's outlives the test (one
// running on past the program's end aborts it).
TEST_P(CameraHang, CloseGivesUpOnADriverThatDoesNotAnswer)
{
    auto* camera = new OV5642Camera;
    QSignalSpy debug(camera, &OV5642Camera::sig_debug_Message);
    ASSERT_NO_FATAL_FAILURE(strand(*camera));
    ASSERT_TRUE(camera->isStranded());
    ASSERT_EQ(debug.count(), 2);  // the opening, then the close's failure
    EXPECT_TRUE(debug[1][0].toStringList().join(' ').contains("did not stop within 50 ms"));
    EXPECT_FALSE(camera->close(50));
    EXPECT_FALSE(camera->open(1, "", false));

    ASSERT_TRUE(SimulatedVideo::setFaults({}));
    EXPECT_TRUE(camera->close(kWaitMs));  // returns once the stopping ends
    EXPECT_FALSE(camera->isStranded());
    CameraOwner(camera).discard();
    EXPECT_EQ(camera, nullptr);
}

// The parent of a stranded camera goes (the verifier's window closed with
// the driver stuck): it does not take the camera along, whose threads still
// use it; the thread of the call that gave up frees it on the owner's thread
// once the driver answers.
TEST_P(CameraHang, AStrandedCameraOutlivesItsParentUntilItsDriverAnswers)
{
    auto owner = std::make_unique<QObject>();
    auto* camera = new OV5642Camera(owner.get());
    const DeletionWatch deletion(camera);
    ASSERT_NO_FATAL_FAILURE(strand(*camera));
    owner.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(deletion.happened());

    ASSERT_TRUE(SimulatedVideo::setFaults({}));
    ASSERT_TRUE(deletion.waitFor());
    EXPECT_EQ(deletion.thread(), QThread::currentThread());
}

INSTANTIATE_TEST_SUITE_P(Calls, CameraHang,
                         ::testing::Values(HangCase{"dequeue", SimulatedVideo::Hang::Dequeue},
                                           HangCase{"streamOff", SimulatedVideo::Hang::StreamOff},
                                           HangCase{"bufferRequest", SimulatedVideo::Hang::BufferRequest}),
                         CaseName());

class CameraOpenHang : public CameraHangTest, public ::testing::WithParamInterface<HangCase> {};

// A driver that stops answering while the camera opens (its format, its
// buffer request, its stream-on): the open gives up after the bound it was
// handed and the camera, stranded, counts as not opened; it opens no more,
// at once, while the driver is stuck. Let go meanwhile, it is freed on its
// owner's thread once the driver answers again.
TEST_P(CameraOpenHang, OpenGivesUpAndTheCameraIsFreedOnceTheDriverAnswers)
{
    const SimulatedVideo::Hang hang = GetParam().hang;
    ASSERT_TRUE(hangAt(hang));
    auto* camera = new OV5642Camera;
    const DeletionWatch deletion(camera);
    EXPECT_FALSE(camera->open(1, kova::kCalibrationBfnIni, false, 50));
    EXPECT_EQ(camera->errorString(), "the camera did not open within 50 ms");
    ASSERT_TRUE(reached(hang));
    EXPECT_TRUE(camera->isStranded());
    EXPECT_FALSE(camera->isRunning());
    EXPECT_TRUE(camera->getFrame().empty());
    EXPECT_FALSE(camera->open(1, kova::kCalibrationBfnIni, false));
    EXPECT_EQ(camera->errorString(), "the camera's driver has not answered: it opens no more");

    CameraOwner(camera).discard();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(deletion.happened());
    EXPECT_TRUE(OV5642Camera::anyStranded()) << "let go, and stranded still";
    ASSERT_TRUE(SimulatedVideo::setFaults({}));
    ASSERT_TRUE(deletion.waitFor());
    EXPECT_EQ(deletion.thread(), QThread::currentThread());
    EXPECT_FALSE(OV5642Camera::anyStranded());
}

// Kept by its owner, a camera whose open was given up on is closed by the
// time its driver answers (whatever that open went on to start is undone)
// and opens again.
TEST_P(CameraOpenHang, TheCameraOpensAgainOnceItsDriverAnswers)
{
    const SimulatedVideo::Hang hang = GetParam().hang;
    ASSERT_TRUE(hangAt(hang));
    OV5642Camera camera;
    EXPECT_FALSE(camera.open(1, "", false, 50));
    ASSERT_TRUE(reached(hang));
    ASSERT_TRUE(SimulatedVideo::setFaults({}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !camera.isStranded(); }, kWaitMs));
    EXPECT_FALSE(camera.isRunning());
    EXPECT_TRUE(camera.getFrame().empty());

    ASSERT_TRUE(camera.open(2, "", false));
    EXPECT_FALSE(firstFrame(camera).empty());
}

INSTANTIATE_TEST_SUITE_P(Calls, CameraOpenHang,
                         ::testing::Values(HangCase{"format", SimulatedVideo::Hang::Format},
                                           HangCase{"bufferRequest", SimulatedVideo::Hang::BufferRequest},
                                           HangCase{"streamOn", SimulatedVideo::Hang::StreamOn}),
                         CaseName());

// An open of a running camera closes it first; a close that gives up fails
// the open (which starts no capture thread over the one still stuck) and
// strands the camera.
TEST_F(CameraHangTest, AnOpenWhoseCloseGivesUpFails)
{
    OV5642Camera camera;
    ASSERT_NO_FATAL_FAILURE(stuckInADequeue(camera));
    EXPECT_FALSE(camera.open(2, "", false, 50));
    EXPECT_EQ(camera.errorString(), "the camera did not close: it is not opened");
    EXPECT_TRUE(camera.isStranded());
    EXPECT_FALSE(camera.isRunning());

    ASSERT_TRUE(SimulatedVideo::setFaults({}));
    EXPECT_TRUE(camera.close(kWaitMs));
    EXPECT_TRUE(camera.open(2, "", false));
    EXPECT_EQ(camera.errorString(), "");
}

// An open waits for its driver the bound it is handed, not the program's
// stop bound: neither less (a give-up before it) nor the stop bound (30 s
// here), whether the driver hangs in the open's own calls or in the close
// of the running camera before them.
TEST_F(CameraHangTest, AnOpenTakesTheBoundItIsHanded)
{
    constexpr int kBoundMs = 300;
    const ScopedStopBound stop(30000);
    const struct {
        const char* name;
        bool streaming;  // a running camera stuck in a dequeue, else a closed one hanging in its format
    } cases[] = {{"the open's format", false}, {"the close of a running camera", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* camera = new OV5642Camera;
        if (c.streaming) {
            ASSERT_NO_FATAL_FAILURE(stuckInADequeue(*camera));
        } else {
            ASSERT_TRUE(hangAt(SimulatedVideo::Hang::Format));
        }
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(camera->open(2, "", false, kBoundMs));
        const qint64 took = clock.elapsed();
        EXPECT_GE(took, kBoundMs - 10);
        EXPECT_LT(took, kBoundMs + 10000) << "the stop bound taken instead";
        CameraOwner(camera).discard();
        ASSERT_TRUE(SimulatedVideo::setFaults({}));
        EXPECT_TRUE(QTest::qWaitFor([] { return !OV5642Camera::anyStranded(); }, kWaitMs));
    }
}

// Once a strand has ended, discard deletes the next camera as it would any
// other: nothing of that strand keeps a healthy camera's buffers alive.
TEST_F(CameraHangTest, DiscardFreesEveryCameraThatIsNotStranded)
{
    auto* stranded = new OV5642Camera;
    const DeletionWatch strandEnded(stranded);
    ASSERT_NO_FATAL_FAILURE(stuckInADequeue(*stranded));
    ASSERT_FALSE(stranded->close(50));
    CameraOwner(stranded).discard(kWaitMs);
    ASSERT_TRUE(SimulatedVideo::setFaults({}));
    ASSERT_TRUE(strandEnded.waitFor());

    // Each call within a bound of its own: an owner that waited on the
    // strand (or a strand that outlived its call) fails here, not at ctest's time-out.
    auto* healthy = new OV5642Camera;
    const DeletionWatch deletion(healthy);
    ASSERT_TRUE(healthy->open(1, "", false, kWaitMs)) << healthy->errorString().toStdString();
    CameraOwner(healthy).discard(kWaitMs);
    EXPECT_TRUE(deletion.happened()) << "a healthy camera not freed";
    EXPECT_EQ(healthy, nullptr);
}

constexpr char kEndChild[] = "KOVA_TEST_CAMERA_END";
constexpr int kEndCode = 7;

// The program ends with the capture thread stuck in a dequeue and no close
// before: the camera's stop gives up within the end's bound and says so,
// and the process ends with its code but without its exit handlers, which
// would free what that thread still uses.
TEST_F(CameraHangTest, TheProgramsEndLeavesAStuckCameraToItsThreads)
{
    if (qEnvironmentVariableIsSet(kEndChild)) {
        const ScopedStopBound endBound(200);
        noteExitHandlers();
        auto* camera = new OV5642Camera;  // the end comes before any delete
        ASSERT_NO_FATAL_FAILURE(stuckInADequeue(*camera));
        noteEnd("stuck");
        ProgramEnd::end(kEndCode);
    }
    const ChildEnd end = runThisTestAsChild(kEndChild);
    EXPECT_EQ(end.exitCode, kEndCode) << end.output.toStdString();
    EXPECT_EQ(endRecord().toStdString(), "stuck\n");
    EXPECT_TRUE(end.output.contains("camera did not end within")) << end.output.toStdString();
}

TEST_F(CameraTest, DeviceThatCannotOpenFailsEveryOpen)
{
    SimulatedVideo::Faults faults;
    faults.openFailure = true;
    ASSERT_TRUE(SimulatedVideo::setFaults(faults));
    OV5642Camera camera;
    EXPECT_FALSE(camera.open(1, kova::kCalibrationBfnIni, false));
    EXPECT_FALSE(camera.isRunning());
    EXPECT_TRUE(camera.getFrame().empty());
    EXPECT_FALSE(camera.close());
}

TEST_F(CameraTest, MoreBuffersThanAskedAreAllServed)
{
    SimulatedVideo::Faults faults;
    faults.grant = 7;
    ASSERT_TRUE(SimulatedVideo::setFaults(faults));
    OV5642Camera camera;
    ASSERT_TRUE(camera.open(1, "", false));
    // Each buffer is given back as it was taken: frames go on coming, round
    // every buffer of the grant twice (one kept would stall the stream).
    ASSERT_FALSE(firstFrame(camera).empty());
    // Fifteen frames take a second at the sensor's pace, and the first round
    // writes some 70 MB never touched before (the driver's buffers and the
    // camera's slots hold the largest frame): page faults, which a loaded
    // machine stretches many times over. The wait ends as the frames come.
    EXPECT_TRUE(camera.awaitFrameAfter(camera.lastFrameNumber() + 14, 60000).arrived());
}

// Buffers the driver hands out short of the frame or flagged as failed: no
// frame, so the newest whole one stays and a wait for a new one sees none
// (a short one was copied and its missing part filled: a green picture).
// A claim beyond the buffer is a whole frame, copied no further than the buffer.
struct BufferCase
{
    const char* name;
    unsigned bytesUsed;
    bool flaggedError;
    bool whole;
};

class CameraBuffers : public CameraTest, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(CameraBuffers, AreFramesOnlyWhenWhole)
{
    const BufferCase& c = GetParam();
    OV5642Camera camera;
    ASSERT_TRUE(camera.open(1, "", false));
    ASSERT_TRUE(camera.isSoundFrame(firstFrame(camera).data()));
    SimulatedVideo::Faults faults;
    faults.bytesUsed = c.bytesUsed;
    faults.bufferError = c.flaggedError;
    // Past the buffers in the driver's hands as the fault came.
    ASSERT_TRUE(camerafaults::setPastFramesOnTheirWay(faults, 6));

    // The second new frame: the one being exposed now may be on its way already.
    const OV5642Camera::Awaited awaited =
        camera.awaitFrameAfter(camera.lastFrameNumber() + 1, c.whole ? 20000 : 1000);
    EXPECT_EQ(awaited.arrived(), c.whole);
    OV5642Camera::Frame frame = camera.getFrame();
    ASSERT_FALSE(frame.empty());
    EXPECT_TRUE(camera.isSoundFrame(frame.data()));
    EXPECT_GT(camera.getGreenMean(frame.rgb.data), 100);
}

INSTANTIATE_TEST_SUITE_P(Claims, CameraBuffers,
                         ::testing::Values(BufferCase{"aHundredBytes", 100, false, false},
                                           BufferCase{"halfAFrame", 1280 * 960, false, false},
                                           BufferCase{"oneByteShort", 1280 * 960 * 2 - 1, false, false},
                                           BufferCase{"flaggedAsAnError", 0, true, false},
                                           BufferCase{"farBeyondTheBuffer", 0xFFFFFFF0u, false, true}),
                         CaseName());

// One buffer granted: every frame comes in buffer 0, so its index never
// tells a new frame from the last; the frame's number does.
TEST_F(CameraTest, ASingleBufferStillGivesNewFrames)
{
    SimulatedVideo::Faults faults;
    faults.grant = 1;
    ASSERT_TRUE(SimulatedVideo::setFaults(faults));
    OV5642Camera camera;
    ASSERT_TRUE(camera.open(1, "", false));
    ASSERT_FALSE(firstFrame(camera).empty());
    // The number first: a frame the simulator made may still be on its way
    // to the camera (one at most, with one buffer), so the count of frames
    // made can run one ahead of the camera's numbers, never behind.
    const std::uint64_t from = camera.lastFrameNumber();
    const std::uint64_t made = SimulatedVideo::framesMade();
    EXPECT_TRUE(camera.awaitFrameAfter(from + 1, 20000).arrived());
    EXPECT_FALSE(camera.getFrame().empty());
    EXPECT_GE(SimulatedVideo::framesMade(), made + 1) << "told before a second new frame";
}

// Before the first frame since an open there is none to hand out (it was a
// black one), and a wait for one keeps its bound.
TEST_F(CameraTest, NoFrameYetGivesNone)
{
    SimulatedVideo::Faults faults;
    faults.noFrame = true;
    ASSERT_TRUE(SimulatedVideo::setFaults(faults));
    OV5642Camera camera;
    ASSERT_TRUE(camera.open(1, "", false));
    std::vector<unsigned char> rgb(std::size_t(camera.frameSize()), 77);
    EXPECT_EQ(camera.copyFrame(rgb.data()), 0u);
    EXPECT_EQ(rgb.front(), 77) << "written";
    EXPECT_TRUE(camera.getFrame().empty());
    std::uint64_t newest = 0;
    EXPECT_FALSE(camera.newestFrame(newest));
    EXPECT_EQ(camera.awaitFrameAfter(0, 200).end, OV5642Camera::WaitEnd::TimedOut);
}

TEST_F(CameraTest, FramesFollowExposureAndStage)
{
    OV5642Camera camera;
    ASSERT_TRUE(camera.open(1, "", false));
    const int reference = camera.getGreenMean(firstFrame(camera).rgb.data);
    EXPECT_GT(reference, 100);

    ASSERT_TRUE(camera.setRegister(0x3501, 500));
    EXPECT_TRUE(frameUntil(camera, [&](unsigned char* rgb) { return camera.getGreenMean(rgb) < reference * 0.6; }));
    ASSERT_TRUE(camera.setRegister(0x3501, SimulatedVideo::kReferenceExposure));
    EXPECT_TRUE(frameUntil(camera, [&](unsigned char* rgb) { return camera.getGreenMean(rgb) >= reference - 2; }));

    const double sharp = brenner(greenPlane(camera.getFrame().data(), 1280, 960));
    root.setStage(CameraRoot::kFocus + 2048);
    EXPECT_TRUE(frameUntil(camera, [&](unsigned char* rgb) {
        return brenner(greenPlane(rgb, 1280, 960)) < sharp / 2;
    }));
}

TEST_F(CameraTest, ReopensInAnotherMode)
{
    OV5642Camera camera;
    ASSERT_TRUE(camera.open(1, kova::kCalibrationBfnIni, false));
    ASSERT_TRUE(camera.close());
    ASSERT_TRUE(camera.open(2, "", false));
    EXPECT_EQ(camera.width(), 2592);
    int green, pink, black;
    EXPECT_FALSE(camera.checkGreenPinkBlackImage(firstFrame(camera).rgb.data, green, pink, black, 0.3f));
    // The register cache keeps the 1280 values apart from the full-size ones.
    EXPECT_EQ(camera.cachedRegister(0).value, 0);
}

// The calling thread's minor page faults so far.
long threadPageFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// A count switches the live view's camera to full resolution. The memory
// that switch uses (the camera's frame copies, the simulated
// device's buffers) was written while the live view ran, so the switch and
// its first frame find it mapped instead of faulting it in a page at a time
// (some 20 000 pages, seconds on a loaded machine).
TEST_F(CameraTest, TheFirstSwitchToFullResolutionFindsItsMemoryMapped)
{
    OV5642Camera camera;
    ASSERT_TRUE(camera.open(1, kova::kCalibrationBfnIni, false));
    // A frame after the first comes once the memory is readied.
    ASSERT_TRUE(camera.awaitFrameAfter(1, 60000).arrived());
    ASSERT_TRUE(camera.close());
    // The taker's buffer, as the counting worker's, is its own and written already.
    std::vector<unsigned char> rgb(2592 * 1944 * 3, 0);

    const long before = threadPageFaults();
    ASSERT_TRUE(camera.open(2, kova::kCalibrationBfnIni, false));
    ASSERT_TRUE(camera.awaitFrameAfter(0, OV5642Camera::kFirstFrameTimeoutMs).arrived());
    ASSERT_GT(camera.copyFrame(rgb.data()), 0u);
    const long faults = threadPageFaults() - before;

    constexpr long kFullFramePages = 2592 * 1944 * 3 / 4096;
    EXPECT_LT(faults, kFullFramePages / 8);
}

// At full size a floating mean of a uniform frame came out just under its
// level, so a frame at exactly the reference was refused by the worker.
TEST_F(CameraTest, GreenMeanOfAUniformFullFrameIsItsLevel)
{
    OV5642Camera camera;
    ASSERT_TRUE(camera.open(2, "", false));
    ASSERT_EQ(camera.width(), 2592);
    for (unsigned char level : {1, 116, 254, 255}) {
        const std::vector<unsigned char> frame(2592 * 1944 * 3, level);
        EXPECT_EQ(camera.getGreenMean(const_cast<unsigned char*>(frame.data())), level);
    }
    std::vector<unsigned char> almost(2592 * 1944 * 3, 116);
    almost[1] = 115;  // one green byte below: the mean truncates to 115
    EXPECT_EQ(camera.getGreenMean(almost.data()), 115);
}

TEST_F(CameraTest, StatisticsOfAFrame)
{
    OV5642Camera camera;
    ASSERT_TRUE(camera.open(0, "", false));
    std::vector<unsigned char> frame(640 * 480 * 3);
    for (std::size_t i = 0; i < frame.size(); i += 3) {
        frame[i] = 30;
        frame[i + 1] = 60;
        frame[i + 2] = (i / 3) % 2 ? 100 : 80;
    }
    EXPECT_EQ(camera.getGreenMean(frame.data()), 60);
    EXPECT_FLOAT_EQ(camera.getIntensityMean(frame.data(), 0x3401), 30);
    EXPECT_FLOAT_EQ(camera.getIntensityMean(frame.data(), 0x3402), 60);
    EXPECT_FLOAT_EQ(camera.getIntensityMean(frame.data(), 0x3405), 90);
    EXPECT_FLOAT_EQ(camera.getIntensityMean(frame.data(), 0x3501), 30);
    float m2, m1, m0, s2, s1, s0;
    camera.getIntensityMeanStd(frame.data(), m2, m1, m0, s2, s1, s0);
    EXPECT_FLOAT_EQ(m2, 90);
    EXPECT_FLOAT_EQ(m0, 30);
    EXPECT_FLOAT_EQ(s2, 10);
    EXPECT_FLOAT_EQ(s0, 0);
}

// A camera streaming the simulator's numbered frames (each shows its number
// in its pixels) at VGA, the quickest; the camera's seam is the test's.
class NumberedFramesTest : public CameraTest
{
protected:
    // Frames come every 33 ms: the bound only ends a wait for ones that never come.
    static constexpr int kFramesBoundMs = 20000;
    // A conversion held this many frames would have seen each of the camera's
    // slots written over, were its own among them.
    static constexpr std::uint64_t kFramesMeanwhile = OV5642Camera::kCopySlots;

    void SetUp() override
    {
        SimulatedVideo::Faults faults;
        faults.numberedFrames = true;
        ASSERT_TRUE(SimulatedVideo::setFaults(faults));
        ASSERT_TRUE(camera.open(0, "", false));
        awaitFrameAfter(0);
    }

    ~NumberedFramesTest() override { OV5642Camera::seams() = {}; }

    // Blocks the calling thread until the camera has numbered a frame above `after`.
    void awaitFrameAfter(std::uint64_t after)
    {
        EXPECT_TRUE(camera.awaitFrameAfter(after, kFramesBoundMs).arrived()) << "no frame after " << after;
    }

    // The numbers a frame of the camera's shows: one frame's shows its own only.
    std::set<std::uint64_t> shown(const unsigned char* rgb) const
    {
        return numbersShown(rgb, camera.width(), camera.height());
    }

    OV5642Camera camera;
};

using Numbers = std::set<std::uint64_t>;

// Frames keep coming while a measurement converts: none is written into the
// frame it converts, so it measures that frame whole.
TEST_F(NumberedFramesTest, AConversionHeldWhileFramesComeGivesTheFrameItTook)
{
    OV5642Camera::seams().converting = [this](std::uint64_t taken) { awaitFrameAfter(taken + kFramesMeanwhile); };
    std::vector<unsigned char> rgb(std::size_t(camera.frameSize()));
    const std::uint64_t number = camera.copyFrame(rgb.data());
    ASSERT_GT(number, 0u);
    EXPECT_EQ(shown(rgb.data()), Numbers{number});
}

// A second measurement (the live view's beside a count's) while the first
// converts and frames keep coming: each measures a whole frame of its own.
TEST_F(NumberedFramesTest, AMeasurementDuringAnotherLeavesBothTheirFrames)
{
    // Frames the second measurement has to reach its conversion in, were it
    // let in beside the first (a few instructions: a loaded machine's
    // scheduling delay is far less). A camera that keeps it out is not
    // waited for: it converts once the first has ended.
    constexpr std::uint64_t kSecondBegins = 8;
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t held = 0;   // under mutex: the frame the first conversion took, as it waits
    std::uint64_t begun = 0;  // under mutex: the newest frame as the second measurement began
    OV5642Camera::seams().converting = [&](std::uint64_t taken) {
        std::unique_lock<std::mutex> lock(mutex);
        if (held == 0) {
            held = taken;
            changed.notify_all();
        }
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::milliseconds(kFramesBoundMs), [&] { return begun > 0; }));
        const std::uint64_t until = begun + kSecondBegins;
        lock.unlock();
        awaitFrameAfter(until);
    };

    std::vector<unsigned char> first(std::size_t(camera.frameSize()));
    std::vector<unsigned char> second(first.size());
    std::uint64_t firstNumber = 0;
    std::thread firstMeasurement([&] { firstNumber = camera.copyFrame(first.data()); });
    std::uint64_t firstTook = 0;
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::milliseconds(kFramesBoundMs), [&] { return held > 0; }));
        firstTook = held;
    }
    // A newer frame than the first took: the second takes another.
    awaitFrameAfter(firstTook);
    {
        std::lock_guard<std::mutex> lock(mutex);
        begun = camera.lastFrameNumber();
        changed.notify_all();
    }
    const std::uint64_t secondNumber = camera.copyFrame(second.data());
    firstMeasurement.join();

    ASSERT_GT(firstNumber, 0u);
    EXPECT_EQ(shown(first.data()), Numbers{firstNumber});
    ASSERT_GT(secondNumber, firstNumber);
    EXPECT_EQ(shown(second.data()), Numbers{secondNumber});
}

// A frame handed out is its taker's: the next one handed out changes nothing of it.
TEST_F(NumberedFramesTest, AFrameHeldStaysAsItWasWhenTheNextIsTaken)
{
    const OV5642Camera::Frame held = camera.getFrame();
    ASSERT_FALSE(held.empty());
    ASSERT_EQ(shown(held.data()), Numbers{held.number});
    awaitFrameAfter(held.number);

    const OV5642Camera::Frame next = camera.getFrame();
    ASSERT_GT(next.number, held.number);
    EXPECT_EQ(shown(next.data()), Numbers{next.number});
    EXPECT_EQ(shown(held.data()), Numbers{held.number}) << "the frame held was written over";
}

}  // namespace
