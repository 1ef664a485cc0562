#include "DoCellCounting/DoCellCounting.h"

#include "Algorithm/alg_Autofocus.h"

#include "Camera/CameraOwner.h"
#include "Camera/OV5642Camera.h"
#include "File_IO/ImReaderWriter.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"
#include "KovaCore/ProgramEnd.h"

#include "CameraCloses.h"
#include "CaseName.h"
#include "Evaluation.h"
#include "CameraFrames.h"
#include "FreshProcess.h"
#include "StoredImage.h"
#include "TestInstrument.h"

#include "platform/Root.h"
#include "platform/SimulatedVideo.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <numeric>
#include <ostream>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr int kRows = DoCellCounting::kFrameRows;
constexpr int kCols = DoCellCounting::kFrameCols;

void expectSameRecord(const TCountImageInfo& a, const TCountImageInfo& b)
{
    EXPECT_EQ(a.total, b.total);
    EXPECT_EQ(a.total_exp, b.total_exp);
    EXPECT_EQ(a.total_cell, b.total_cell);
    EXPECT_EQ(a.live, b.live);
    EXPECT_EQ(a.live_exp, b.live_exp);
    EXPECT_EQ(a.live_cell, b.live_cell);
    EXPECT_EQ(a.dead, b.dead);
    EXPECT_EQ(a.dead_exp, b.dead_exp);
    EXPECT_EQ(a.dead_cell, b.dead_cell);
    EXPECT_EQ(a.viability, b.viability);
    EXPECT_EQ(a.average_cell_size, b.average_cell_size);
    EXPECT_EQ(a.dilution, b.dilution);
    EXPECT_EQ(a.z_position, b.z_position);
    EXPECT_EQ(a.total_histogram, b.total_histogram);
    EXPECT_EQ(a.live_histogram, b.live_histogram);
    EXPECT_EQ(a.dead_histogram, b.dead_histogram);
    EXPECT_EQ(a.cluster_histogram, b.cluster_histogram);
    EXPECT_EQ(a.gating_min, b.gating_min);
    EXPECT_EQ(a.gating_max, b.gating_max);
}

int sum(const std::vector<int32_t>& bins)
{
    return std::accumulate(bins.begin(), bins.end(), 0);
}

// The application object's fields a count reads and writes, restored after each test.
class AppState
{
public:
    AppState()
        : m_saved(snapshot())
    {
    }
    ~AppState()
    {
        theApp.m_pCamera = m_saved.camera;
        theApp.m_pImReaderWriter = m_saved.reader;
        theApp.m_CountingMode = m_saved.mode;
        theApp.m_nSkipframe = m_saved.skip;
        theApp.m_strFinalName = m_saved.name;
    }

private:
    struct Fields
    {
        OV5642Camera* camera;
        ImReaderWriter* reader;
        int32_t mode;
        int32_t skip;
        QString name;
    };
    static Fields snapshot()
    {
        return {theApp.m_pCamera, theApp.m_pImReaderWriter, theApp.m_CountingMode, theApp.m_nSkipframe,
                theApp.m_strFinalName};
    }
    Fields m_saved;
};

// The DEFAULT protocols as the counting screen loads them from their files.
void loadDefaultProtocols(DoCellCounting& worker)
{
    counting_PROTOCOL_BF_TOTAL_CELL_COUNTING_t total;
    counting_PROTOCOL_BF_CELL_COUNTING_VIABILITY_t viability;
    ASSERT_TRUE(TestInstrument::loadDefaultProtocols(total, viability));
    worker.set_parameters_BF_TOTAL_CELL_COUNTING(total);
    worker.set_parameters_BF_CELL_COUNTING_VIABILITY(viability);
}

std::unique_ptr<VelimBio::CellCounter> makeEngine()
{
    return evaluation::makeCounter(evaluation::Setup());
}

// A stored raw image as the save job writes it (LZW, RGB); false when not written.
}  // namespace

// ---------------------------------------------------------------------------
// The record from the engine's counts.

TEST(DoCellCountingResults, RecordFollowsTheModeAndTheCounts)
{
    AppState app;
    const struct {
        int mode;
        int live, dead;
        int totalCell, liveCell, deadCell;
        float viability;
        float dilution;
    } cases[] = {
        {BF_CELL_COUNTING_VIABILITY, 30, 10, 40, 30, 10, 75.0f, 2.0f},
        {BF_CELL_COUNTING_VIABILITY, 0, 0, 0, 0, 0, 0.0f, 2.0f},
        {BF_TOTAL_CELL_COUNTING, 150, 50, 200, 0, 0, 0.0f, 1.0f},
    };
    TempRoot root;
    const auto engine = makeEngine();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.live << "/" << c.dead);
        theApp.m_CountingMode = c.mode;
        DoCellCounting worker;
        loadDefaultProtocols(worker);
        worker.registerCellCounter(engine.get(), nullptr);
        worker.clearCountInfo();
        worker.m_CountInfo.live_cell = c.live;
        worker.m_CountInfo.dead_cell = c.dead;

        worker.setCountingResults();

        const TCountImageInfo& r = worker.m_CountInfo;
        EXPECT_EQ(r.total_cell, c.totalCell);
        EXPECT_EQ(r.live_cell, c.liveCell);
        EXPECT_EQ(r.dead_cell, c.deadCell);
        EXPECT_FLOAT_EQ(r.viability, c.viability);
        EXPECT_EQ(r.dilution, c.dilution);
        EXPECT_EQ(r.gating_min, 1);
        EXPECT_EQ(r.gating_max, 90);
        float mantissa = 0;
        int exponent = 0;
        engine->getConcentration(c.liveCell, c.dilution, mantissa, exponent);
        EXPECT_EQ(r.live, mantissa);
        EXPECT_EQ(r.live_exp, exponent);
        engine->getConcentration(c.totalCell, c.dilution, mantissa, exponent);
        EXPECT_EQ(r.total, mantissa);
        EXPECT_EQ(r.total_exp, exponent);
        if (c.totalCell == 0) {
            EXPECT_TRUE(r.total == 0.0f && r.total_exp == 0 && r.average_cell_size == 0.0f);
        }
        // Whole histograms even with nothing counted.
        EXPECT_EQ(r.total_histogram, std::vector<int32_t>(181, 0));
        EXPECT_EQ(r.live_histogram.size(), 181u);
        EXPECT_EQ(r.dead_histogram.size(), 181u);
        EXPECT_EQ(r.cluster_histogram, std::vector<int32_t>(9, 0));
    }
}

TEST(DoCellCountingResults, ResultNameIsTheFolderOfTheStoredImage)
{
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/KOVA/anonymous/x/sample01/sample01_RAW.tif", "sample01"},
        {"/mnt/KOVA/anonymous/CELL_COUNTING_VIABILITY/run 7/run 7_RAW.tif", "run 7"},
        {"sample01_RAW.tif", ""},
        {"/sample01_RAW.tif", ""},
        {"relative/sample01_RAW.tif", "relative"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DoCellCounting::resultName(c.path), QString(c.name)) << c.path;
}

TEST(DoCellCountingResults, SaveErrorDumpsAFullFrameAsItIs)
{
    TempRoot root;
    cv::Mat rgb(kRows, kCols, CV_8UC3, cv::Scalar(10, 20, 30));
    rgb.at<cv::Vec3b>(kRows - 1, kCols - 1) = cv::Vec3b(250, 0, 5);

    EXPECT_TRUE(DoCellCounting::saveError(rgb.data, 7));
    const cv::Mat saved = cv::imread(QFile::encodeName(root.path("/root/grab_img/7.tif")).toStdString(),
                                     cv::IMREAD_UNCHANGED);
    ASSERT_EQ(saved.size(), rgb.size());
    EXPECT_EQ(cv::norm(saved, rgb, cv::NORM_INF), 0.0);  // bytes unchanged, no channel swap

    EXPECT_FALSE(DoCellCounting::saveError(nullptr, 8));
    EXPECT_FALSE(QFileInfo::exists(root.path("/root/grab_img/8.tif")));
}

// ---------------------------------------------------------------------------
// Frame choice and failures, run in the test's thread.

namespace {

// The real camera under the root (open, close, checks and means), with every
// frame taken from a script, each a new one (numbered by the calls); the last
// one comes again and again. Each wait's `after` is kept.
class ScriptedCamera : public OV5642Camera
{
public:
    Awaited awaitFrameAfter(std::uint64_t after, int) override
    {
        afters.push_back(after);
        return {WaitEnd::Arrived, calls + 1};
    }
    std::uint64_t copyFrame(unsigned char* rgb) override
    {
        const cv::Mat& frame = frames[std::min<std::size_t>(calls++, frames.size() - 1)];
        std::memcpy(rgb, frame.data, frame.total() * frame.elemSize());
        return calls;
    }

    std::vector<cv::Mat> frames;
    std::size_t calls = 0;
    std::vector<std::uint64_t> afters;
};

// A full frame whose green mean truncates to `level` (rows of level and
// level + 1); a corrupt one carries the green marks a broken transfer leaves
// in the centre column.
cv::Mat frame(int level, bool corrupt = false)
{
    cv::Mat rgb(kRows, kCols, CV_8UC3, cv::Scalar::all(level));
    for (int row = 1; row < kRows; row += 2)
        rgb.row(row).setTo(cv::Scalar::all(level + 1));
    if (corrupt) {
        for (int row = 0; row < 10; ++row)
            rgb.at<cv::Vec3b>(row, kCols / 2) = cv::Vec3b(0, 200, 0);
    }
    return rgb;
}

class WorkerRun : public ::testing::Test
{
protected:
    WorkerRun()
    {
        theApp.m_pCamera = &camera;
        theApp.m_pImReaderWriter = &reader;
        theApp.m_CountingMode = BF_CELL_COUNTING_VIABILITY;
        theApp.m_strFinalName = "previous";
        loadDefaultProtocols(worker);
        worker.registerCellCounter(engine.get(), &CameraOwner::application());
        worker.setCountingParameters(120.0f, kova::kCalibrationBfnIni);
        worker.clearCountInfo();
    }

    // A record no count would leave: it must survive a failed run.
    void markRecord()
    {
        worker.m_CountInfo.total_cell = 77;
        worker.m_CountInfo.viability = 12.5f;
        worker.m_CountInfo.total_histogram = {1, 2, 3};
        marked = worker.m_CountInfo;
    }

    void expectNothingCounted(int failures, QSignalSpy& failed, QSignalSpy& completed)
    {
        EXPECT_EQ(failed.count(), failures);
        EXPECT_EQ(completed.count(), 0);
        expectSameRecord(worker.m_CountInfo, marked);
        EXPECT_EQ(theApp.m_strFinalName, "previous");
    }

    AppState app;
    TempRoot root;
    ScriptedCamera camera;
    ImReaderWriter reader;
    std::unique_ptr<VelimBio::CellCounter> engine = makeEngine();
    DoCellCounting worker;
    TCountImageInfo marked;
};

struct FrameCase
{
    const char* name;
    int skip;
    std::vector<std::pair<int, bool>> frames;  // grey level, corrupt
    std::size_t taken;                         // attempt whose frame is counted
    std::size_t attempts;                      // frames looked at
};

std::ostream& operator<<(std::ostream& os, const FrameCase& c)
{
    return os << c.name;
}

class FrameChoice : public WorkerRun, public ::testing::WithParamInterface<FrameCase>
{
};

}  // namespace

TEST_P(FrameChoice, TakesTheFirstSoundFrameBrightEnough)
{
    const FrameCase& c = GetParam();
    theApp.m_nSkipframe = c.skip;
    for (std::size_t i = 0; i < c.frames.size(); ++i)
        camera.frames.push_back(frame(c.frames[i].first, c.frames[i].second));
    QSignalSpy completed(&worker, qOverload<>(&DoCellCounting::completed));

    worker.doWork();

    EXPECT_EQ(completed.count(), 1);
    EXPECT_EQ(camera.calls, c.attempts);
    // Each attempt a frame newer than the one the attempt before looked at.
    for (std::size_t i = 0; i < camera.afters.size(); ++i)
        EXPECT_EQ(camera.afters[i], i) << "attempt " << i;
    const cv::Mat& counted = engine->getRawImageData();
    EXPECT_EQ(cv::norm(counted, camera.frames[std::min(c.taken, camera.frames.size() - 1)], cv::NORM_INF), 0.0);
    EXPECT_EQ(camera.mode(), DoCellCounting::kFullResolutionMode);
}

// Reference 120: with a skip of 5 the green mean must be above 115.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameChoice,
    ::testing::Values(FrameCase{"first_bright_enough", 5, {{116, false}}, 0, 1},
                      FrameCase{"equal_is_refused", 5, {{115, false}, {116, false}}, 1, 2},
                      FrameCase{"no_skip", 0, {{120, false}, {121, false}}, 1, 2},
                      FrameCase{"corrupt_refused", 5, {{200, true}, {130, false}}, 1, 2},
                      FrameCase{"checked_in_every_attempt", 5,
                                {{200, true}, {200, true}, {200, true}, {200, true}, {200, true}, {200, true},
                                 {201, true}, {202, true}, {130, false}},
                                8, 9},
                      FrameCase{"fifteenth_frame_counted", 5, {{100, false}}, 14, 15},
                      FrameCase{"the_last_sound_frame_counted_never_a_corrupt_one", 5,
                                {{100, false}, {101, false}, {200, true}}, 1, 15}),
    CaseName());

// Colour-corrupt frames in every attempt: from the seventh on they were
// taken unchecked (or the last one counted whatever it showed), a corrupt
// picture counted as the slide. Now nothing is counted; the camera gave
// nothing at full resolution.
TEST_F(WorkerRun, CorruptFramesInEveryAttemptAreNoCount)
{
    theApp.m_nSkipframe = 5;
    camera.frames = {frame(200, true)};
    markRecord();
    QSignalSpy failed(&worker, &DoCellCounting::signalCameraModeChangeFailed);
    QSignalSpy completed(&worker, qOverload<>(&DoCellCounting::completed));

    worker.doWork();

    expectNothingCounted(1, failed, completed);
    EXPECT_EQ(camera.calls, std::size_t(DoCellCounting::kFrameAttempts));
}

// An edited protocol file cannot hand the engine a search size it cannot
// afford: the worker counts with the steppers' largest.
TEST_F(WorkerRun, AProtocolOutOfRangeCountsWithinTheSteppersRanges)
{
    counting_PROTOCOL_BF_CELL_COUNTING_VIABILITY_t edited;
    edited.name = "Edited";
    edited.min_search_size = 7;
    edited.max_search_size = 2147483647;
    edited.cell_detection_sensitivity = 6;
    edited.live_cell_sensitivity = 6;
    edited.noise_reduction = 8;
    edited.dilution_factor = 1000000000;
    worker.set_parameters_BF_CELL_COUNTING_VIABILITY(edited);
    int maxRadius = -1;
    engine->setCircleDetector([&](const cv::Mat&, const VelimBio::DetectorArgs& args) {
        maxRadius = args.maxRadius;
        return std::vector<cv::Vec3f>();
    });
    camera.frames.push_back(frame(130));
    QSignalSpy completed(&worker, qOverload<>(&DoCellCounting::completed));

    worker.doWork();

    ASSERT_EQ(completed.count(), 1);
    EXPECT_EQ(maxRadius, protocol_range::kMaxSizeHigh / 2);
    EXPECT_EQ(worker.m_CountInfo.dilution, float(protocol_range::kDilutionHigh));
}

// The record a count leaves: an average size below zero (a size calibration
// with a large negative intercept) is kept as 0, and the counts stay.
TEST_F(WorkerRun, TheRecordNeverHoldsANegativeAverageSize)
{
    const struct
    {
        double intercept;
        bool positive;
    } cases[] = {{-3.0461858, true}, {-1000.0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.intercept);
        evaluation::Setup setup;
        setup.intercept = c.intercept;
        const auto calibrated = evaluation::makeCounter(setup);
        worker.registerCellCounter(calibrated.get(), &CameraOwner::application());
        worker.clearCountInfo();
        camera.calls = 0;
        camera.frames = {TestInstrument::generatedSlide().rgb};
        QSignalSpy completed(&worker, qOverload<>(&DoCellCounting::completed));

        worker.doWork();

        ASSERT_EQ(completed.count(), 1);
        EXPECT_GT(worker.m_CountInfo.total_cell, 100);
        if (c.positive)
            EXPECT_GT(worker.m_CountInfo.average_cell_size, 0.0f);
        else
            EXPECT_EQ(worker.m_CountInfo.average_cell_size, 0.0f);
    }
}

TEST_F(WorkerRun, CameraThatFailsAtFullResolutionEndsTheCountUncounted)
{
    platform::SimulatedVideo::Faults faults;
    faults.openFailure = true;
    ASSERT_TRUE(platform::SimulatedVideo::setFaults(faults));
    OV5642Camera absent;  // its device cannot be opened
    theApp.m_pCamera = &absent;
    worker.registerCellCounter(engine.get(), &CameraOwner::application());
    markRecord();
    QSignalSpy failed(&worker, &DoCellCounting::signalCameraModeChangeFailed);
    QSignalSpy completed(&worker, qOverload<>(&DoCellCounting::completed));

    worker.doWork();

    expectNothingCounted(1, failed, completed);
}

// The switch to full resolution: the sensor rests between the live view's
// mode and it whatever the close came to, even with no camera running (the
// live view may have just closed it) or a close that failed (the reopening
// still meets the sensor).
TEST_F(WorkerRun, TheSensorRestsBeforeFullResolutionWhateverTheCloseCameTo)
{
    using cameracloses::Closing;
    theApp.m_nSkipframe = 5;
    camera.frames = {frame(130)};
    const std::vector<int> rest{DoCellCounting::kCameraRestMs};
    cameracloses::expectRests({{Closing::NotRunning, rest}, {Closing::Closed, rest}, {Closing::Failed, rest}},
                              [&] { worker.doWork(); });
}

TEST_F(WorkerRun, ReAnalysisOfAnUnusableImageEndsWithAFailure)
{
    const QString stored = "/KOVA/anonymous/CELL_COUNTING_VIABILITY/s1/s1_RAW.tif";
    const QString small = "/KOVA/anonymous/CELL_COUNTING_VIABILITY/s2/s2_RAW.tif";
    const QString green = "/KOVA/anonymous/CELL_COUNTING_VIABILITY/s3/s3_RAW.tif";
    root.writeFile(stored, "not an image at all");
    ASSERT_TRUE(writeRawTiff(small, cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(128))));
    // What a camera fault once saved: no picture, though a whole image.
    ASSERT_TRUE(writeRawTiff(green, cv::Mat(kRows, kCols, CV_8UC3, cv::Scalar(0, 255, 0))));
    const struct {
        const char* name;
        QString path;
        bool withReader;
    } cases[] = {
        {"missing", "/KOVA/anonymous/CELL_COUNTING_VIABILITY/none/none_RAW.tif", true},
        {"not a TIFF", stored, true},
        {"wrong size", small, true},
        {"no image reader", small, false},
        {"a solid green picture", green, true},
    };
    worker.m_bReAnalysis = true;
    markRecord();
    QSignalSpy failed(&worker, &DoCellCounting::signalReAnalysisFailed);
    QSignalSpy completed(&worker, qOverload<>(&DoCellCounting::completed));
    int failures = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        theApp.m_pImReaderWriter = c.withReader ? &reader : nullptr;
        worker.m_image_path = c.path;
        worker.doWork();
        expectNothingCounted(++failures, failed, completed);
    }
    EXPECT_EQ(camera.calls, 0u);
}

// ---------------------------------------------------------------------------
// The start-up warm-up.

namespace {

// What the engine holds after a count: its objects and its ringed image.
struct EngineResult
{
    std::vector<std::array<float, 4>> objects;  // x, y, size, live
    cv::Mat overlay;
};

EngineResult engineResult(VelimBio::CellCounter& engine)
{
    EngineResult result;
    for (const VelimBio::TObj& o : engine.getUngatedCellInformation())
        result.objects.push_back({float(o.x), float(o.y), o.size_um, o.is_live ? 1.0f : 0.0f});
    result.overlay = engine.getOverlayImageData2(true).clone();
    return result;
}

void expectSameEngineResult(const EngineResult& a, const EngineResult& b)
{
    EXPECT_EQ(a.objects, b.objects);
    ASSERT_EQ(a.overlay.size(), b.overlay.size());
    EXPECT_EQ(cv::norm(a.overlay, b.overlay, cv::NORM_INF), 0.0);
}

DoCellCounting::WarmUp warmUpOf(VelimBio::CellCounter* engine, int countingMode)
{
    DoCellCounting::WarmUp warmUp;
    warmUp.engine = engine;
    warmUp.countingMode = countingMode;
    EXPECT_TRUE(TestInstrument::loadDefaultProtocols(warmUp.total, warmUp.viability));
    return warmUp;
}

}  // namespace

// The warm-up counts a frame of its own, in another counting mode than the
// count here: the count after it gives the record, the objects and the image
// a fresh engine gives, and the warm-up itself leaves the record alone.
TEST_F(WorkerRun, AWarmUpLeavesNothingInTheCountAfterIt)
{
    camera.frames = {TestInstrument::generatedSlide().rgb};
    worker.doWork();
    const TCountImageInfo cold = worker.m_CountInfo;
    const EngineResult coldEngine = engineResult(*engine);
    ASSERT_GT(cold.total_cell, 100);

    DoCellCounting warmed;
    loadDefaultProtocols(warmed);
    const auto warmedEngine = makeEngine();
    warmed.registerCellCounter(warmedEngine.get(), &CameraOwner::application());
    warmed.setCountingParameters(120.0f, kova::kCalibrationBfnIni);
    warmed.clearCountInfo();
    warmed.m_CountInfo.total_cell = 77;
    QSignalSpy done(&warmed, &DoCellCounting::warmedUp);
    warmed.startWarmUp(warmUpOf(warmedEngine.get(), BF_TOTAL_CELL_COUNTING));
    ASSERT_TRUE(done.wait(60000));
    EXPECT_EQ(warmed.m_CountInfo.total_cell, 77);
    EXPECT_EQ(camera.calls, 1u) << "the camera is not the warm-up's";

    warmed.clearCountInfo();
    warmed.doWork();

    expectSameRecord(warmed.m_CountInfo, cold);
    expectSameEngineResult(engineResult(*warmedEngine), coldEngine);
}

// Once a count has begun, the engine's results are the count's (the screen
// shows and saves them): a warm-up then changes nothing.
TEST_F(WorkerRun, NoWarmUpRunsAfterACount)
{
    camera.frames = {TestInstrument::generatedSlide().rgb};
    worker.doWork();
    const TCountImageInfo counted = worker.m_CountInfo;
    const EngineResult countedEngine = engineResult(*engine);
    bool began = false;
    DoCellCounting::seams().onWarmUp = [&began] { began = true; };
    QSignalSpy done(&worker, &DoCellCounting::warmedUp);

    worker.startWarmUp(warmUpOf(engine.get(), BF_TOTAL_CELL_COUNTING));
    QCoreApplication::processEvents();
    DoCellCounting::seams() = DoCellCounting::Seams();

    EXPECT_FALSE(began);
    EXPECT_EQ(done.count(), 0);
    expectSameRecord(worker.m_CountInfo, counted);
    expectSameEngineResult(engineResult(*engine), countedEngine);
}

// The caller goes on while the warm-up runs in the worker's thread, and the
// memory it is handed is mapped when it ends.
TEST(DoCellCountingWarmUp, RunsInTheWorkersThreadWhileTheCallerGoesOn)
{
    TempRoot root;
    const auto engine = makeEngine();
    QThread thread;
    auto* worker = new DoCellCounting;
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();

    constexpr std::size_t kBytes = std::size_t(kRows) * kCols * 3;
    void* memory = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    std::atomic<QThread*> ranIn{nullptr};
    QSemaphore held;
    DoCellCounting::seams().onWarmUp = [&] {
        ranIn = QThread::currentThread();
        held.acquire();
    };
    QSignalSpy done(worker, &DoCellCounting::warmedUp);
    DoCellCounting::WarmUp warmUp = warmUpOf(engine.get(), BF_CELL_COUNTING_VIABILITY);
    warmUp.memory = static_cast<unsigned char*>(memory);
    warmUp.memoryBytes = kBytes;

    worker->startWarmUp(warmUp);
    // Back here while the warm-up is held in its thread.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ranIn.load() != nullptr; }, 60000));
    EXPECT_EQ(done.count(), 0);
    held.release();

    EXPECT_TRUE(done.count() == 1 || done.wait(60000));
    EXPECT_EQ(ranIn.load(), &thread);
    const std::size_t pages = (kBytes + 4095) / 4096;
    std::vector<unsigned char> resident(pages);
    ASSERT_EQ(::mincore(memory, kBytes, resident.data()), 0);
    EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }),
              std::ptrdiff_t(pages));

    DoCellCounting::seams() = DoCellCounting::Seams();
    thread.quit();
    thread.wait();
    ::munmap(memory, kBytes);
}

namespace {

constexpr int kEndCode = 42;
std::atomic<bool> g_warmUpEnded{false};

// The process's end as it goes on after the exit handlers a warm-up may
// have set: the code tells whether the warm-up had ended by then.
void endTellingWhetherTheWarmUpEnded()
{
    ::_exit(g_warmUpEnded ? kEndCode : kEndCode + 1);
}

}  // namespace

// The program's end tears down the engine's thread-local data with the rest
// of the process (an OpenCV exception in the worker's thread then ended it in
// a crash). The worker's thread registered as the counting screen registers
// it, ending the program while a warm-up runs waits for the warm-up to end.
TEST(DoCellCountingWarmUp, TheProgramEndingMeanwhileWaitsForIt)
{
    constexpr char kChild[] = "KOVA_TEST_END_DURING_WARM_UP";
    TempRoot root;
    if (qEnvironmentVariableIsSet(kChild)) {
        std::atexit(&endTellingWhetherTheWarmUpEnded);
        // Left to the process's end.
        auto* engine = makeEngine().release();
        auto* thread = new QThread;
        auto* worker = new DoCellCounting;
        worker->moveToThread(thread);
        QObject::connect(worker, &DoCellCounting::warmedUp, [] { g_warmUpEnded = true; });
        thread->start();
        new ProgramEnd::Stop("counting", *thread);
        std::atomic<bool> began{false};
        DoCellCounting::seams().onWarmUp = [&began] { began = true; };
        worker->startWarmUp(warmUpOf(engine, BF_CELL_COUNTING_VIABILITY));
        EXPECT_TRUE(QTest::qWaitFor([&began] { return began.load(); }, 60000));
        ProgramEnd::end(0);
    }
    QProcess child;
    QProcessEnvironment environment = sharedRootEnvironment();
    environment.insert(QString::fromLatin1(kChild), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList command = thisTestAgain();
    child.start(command.first(), command.mid(1));
    ASSERT_TRUE(child.waitForFinished(180000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << child.readAll().toStdString();
    EXPECT_EQ(child.exitCode(), kEndCode) << "ended before the warm-up";
}

// ---------------------------------------------------------------------------
// Whole counts on the virtual instrument, in the worker's own thread.

namespace {

class WorkerOnInstrument : public ::testing::TestWithParam<int>
{
protected:
    WorkerOnInstrument()
    {
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        thread.start();
        theApp.m_pCamera = &camera;
        theApp.m_pImReaderWriter = &reader;
        theApp.m_nSkipframe = 5;
        theApp.m_strFinalName = "previous";
    }

    void SetUp() override { ASSERT_EQ(vi.error(), ""); }

    ~WorkerOnInstrument() override
    {
        thread.quit();
        thread.wait();
    }

    // One count started as the counting screen starts it; false when it did not complete.
    bool count()
    {
        QSignalSpy completed(worker, qOverload<>(&DoCellCounting::completed));
        QMetaObject::invokeMethod(worker, &DoCellCounting::doWork, Qt::QueuedConnection);
        return completed.wait(60000);
    }

    AppState app;
    TestInstrument vi;
    OV5642Camera camera;
    ImReaderWriter reader;
    std::unique_ptr<VelimBio::CellCounter> engine = makeEngine();
    DoCellCounting* worker = new DoCellCounting;
    QThread thread;
};

}  // namespace

TEST_P(WorkerOnInstrument, CountsTheSlideAndReAnalysisOfItsRawImageAgrees)
{
    const int mode = GetParam();
    theApp.m_CountingMode = mode;
    const slide::Slide& slide = TestInstrument::generatedSlide();
    const int trueTotal = static_cast<int>(slide.truth.size());
    int trueLive = 0;
    for (const slide::SlideCell& cell : slide.truth)
        trueLive += cell.live ? 1 : 0;

    // The live view runs at 1280 × 960; its green mean is the reference.
    ASSERT_TRUE(camera.open(1, kova::kCalibrationBfnIni, false));
    const float liveGreen = static_cast<float>(camera.getGreenMean(firstFrame(camera).rgb.data));
    loadDefaultProtocols(*worker);
    worker->registerCellCounter(engine.get(), &CameraOwner::application());
    worker->setCountingParameters(liveGreen, kova::kCalibrationBfnIni);
    worker->m_bReAnalysis = false;
    worker->clearCountInfo();

    ASSERT_TRUE(count());

    const TCountImageInfo captured = worker->m_CountInfo;
    EXPECT_NEAR(captured.total_cell, trueTotal, 0.05 * trueTotal);
    EXPECT_EQ(camera.mode(), DoCellCounting::kFullResolutionMode);
    EXPECT_TRUE(camera.isRunning());
    EXPECT_EQ(theApp.m_strFinalName, "");
    EXPECT_EQ(captured.gating_min, 1);
    EXPECT_EQ(captured.gating_max, 90);
    ASSERT_EQ(captured.total_histogram.size(), 181u);
    for (int i = 0; i < 181; ++i)
        EXPECT_EQ(captured.total_histogram[i], captured.live_histogram[i] + captured.dead_histogram[i]) << i;
    EXPECT_EQ(sum(captured.total_histogram), captured.total_cell);
    EXPECT_GT(captured.average_cell_size, 0.0f);
    EXPECT_GT(captured.total, 0.0f);
    if (mode == BF_CELL_COUNTING_VIABILITY) {
        EXPECT_NEAR(captured.viability, 100.0 * trueLive / trueTotal, 5.0);
        EXPECT_EQ(captured.live_cell + captured.dead_cell, captured.total_cell);
        EXPECT_EQ(captured.dilution, 2.0f);
    } else {
        EXPECT_EQ(captured.live_cell, 0);
        EXPECT_EQ(captured.dead_cell, 0);
        EXPECT_EQ(captured.viability, 0.0f);
        EXPECT_TRUE(captured.live == 0.0f && captured.live_exp == 0 && captured.dead == 0.0f && captured.dead_exp == 0);
        EXPECT_GT(sum(captured.live_histogram), 0);
        EXPECT_GT(sum(captured.dead_histogram), 0);
        EXPECT_EQ(captured.dilution, 1.0f);
    }

    // The same frame stored as a result's raw image and counted again.
    const QString stored = "/KOVA/anonymous/TOTAL_CELL_COUNTING/sample01/sample01_RAW.tif";
    ASSERT_TRUE(writeRawTiff(stored, engine->getRawImageData()));
    worker->m_bReAnalysis = true;
    worker->m_image_path = stored;
    worker->clearCountInfo();

    ASSERT_TRUE(count());

    expectSameRecord(worker->m_CountInfo, captured);
    EXPECT_EQ(theApp.m_strFinalName, "sample01");
}

INSTANTIATE_TEST_SUITE_P(Modes, WorkerOnInstrument,
                         ::testing::Values(int(BF_TOTAL_CELL_COUNTING), int(BF_CELL_COUNTING_VIABILITY)),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == BF_TOTAL_CELL_COUNTING ? "Total" : "Viability";
                         });

// A full-resolution camera that gives no sound frame: buffers short of the
// frame, or frames corrupt in every attempt. A count took the seventh frame
// on unchecked, or the last one whatever it showed, and counted a green
// picture as a result. Now it counts nothing and says the camera
// gave nothing at full resolution; each attempt looked at a frame of its own.
TEST_F(WorkerOnInstrument, NoSoundFrameAtFullResolutionIsNoCount)
{
    using platform::SimulatedVideo;
    const struct
    {
        const char* name;
        unsigned bytesUsed;
        SimulatedVideo::Corruption corrupt;
        double share;
    } cases[] = {
        {"short buffers", 100, SimulatedVideo::Corruption::None, 1.0},
        {"green", 0, SimulatedVideo::Corruption::Green, 1.0},
        {"the bottom half green", 0, SimulatedVideo::Corruption::Green, 0.5},
    };
    theApp.m_CountingMode = BF_TOTAL_CELL_COUNTING;
    loadDefaultProtocols(*worker);
    worker->registerCellCounter(engine.get(), &CameraOwner::application());
    // Set before the run, so the worker's thread reads it after.
    DoCellCounting::seams().frameWaitMs = 1000;  // full frames come every 200 ms
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SimulatedVideo::setFaults({}));
        ASSERT_TRUE(camera.open(1, kova::kCalibrationBfnIni, false));
        worker->setCountingParameters(float(camera.getGreenMean(firstFrame(camera).rgb.data)), kova::kCalibrationBfnIni);
        worker->m_bReAnalysis = false;
        worker->clearCountInfo();
        worker->m_CountInfo.total_cell = 77;
        SimulatedVideo::Faults faults;
        faults.bytesUsed = c.bytesUsed;
        faults.corrupt = c.corrupt;
        faults.corruptShare = c.share;
        ASSERT_TRUE(SimulatedVideo::setFaults(faults));
        QSignalSpy failed(worker, &DoCellCounting::signalCameraModeChangeFailed);
        QSignalSpy completed(worker, qOverload<>(&DoCellCounting::completed));
        const std::uint64_t made = SimulatedVideo::framesMade();

        QMetaObject::invokeMethod(worker, &DoCellCounting::doWork, Qt::QueuedConnection);

        ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() + completed.count() > 0; }, 60000));
        EXPECT_EQ(failed.count(), 1);
        EXPECT_EQ(completed.count(), 0);
        EXPECT_EQ(worker->m_CountInfo.total_cell, 77) << "a record was filled";
        if (c.bytesUsed == 0) {
            EXPECT_GE(SimulatedVideo::framesMade() - made, std::uint64_t(DoCellCounting::kFrameAttempts))
                << "attempts looked at the same frame";
        }
    }
    DoCellCounting::seams() = DoCellCounting::Seams();
    ASSERT_TRUE(SimulatedVideo::setFaults({}));
}

// As on the instrument: the stage starts 3000 steps off the focus, autofocus
// finds it, and the count that follows is within 3 % of the slide.
class AutofocusThenCount : public WorkerOnInstrument
{
};

TEST_P(AutofocusThenCount, CountsWithinThreePercentOfTheSlide)
{
    theApp.m_CountingMode = BF_CELL_COUNTING_VIABILITY;
    const int trueTotal = static_cast<int>(TestInstrument::generatedSlide().truth.size());
    ASSERT_TRUE(camera.open(1, kova::kCalibrationBfnIni, false));
    const int centre = TestInstrument::kFocus + GetParam();
    vi.mcu.setPosition(centre);

    int end = -1;
    // The stage held as a count holds it.
    const StageArbiter::Lease lease = StageArbiter::tryTake(vi.controller.get(), "the test's count");
    alg_Autofocus* af = new alg_Autofocus(nullptr, &camera, camera.width(), camera.height());
    af->setParam(centre, 0, true, false);
    QObject::connect(af, &alg_Autofocus::sig_endAutoFocusing, [&end, af](int position) {
        end = position;
        af->deleteLater();
    });
    af->process(lease);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_LE(std::abs(end - TestInstrument::kFocus), alg_Autofocus::kStepSize);

    const float liveGreen = static_cast<float>(camera.getGreenMean(firstFrame(camera).rgb.data));
    loadDefaultProtocols(*worker);
    worker->registerCellCounter(engine.get(), &CameraOwner::application());
    worker->setCountingParameters(liveGreen, kova::kCalibrationBfnIni);
    worker->m_bReAnalysis = false;
    worker->clearCountInfo();
    ASSERT_TRUE(count());
    EXPECT_NEAR(worker->m_CountInfo.total_cell, trueTotal, 0.03 * trueTotal) << "autofocus ended at " << end;
}

INSTANTIATE_TEST_SUITE_P(StageOffFocus, AutofocusThenCount, ::testing::Values(-3000, 3000),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param < 0 ? "Below" : "Above";
                         });
