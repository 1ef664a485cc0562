/*
 * Counts the cells of one full-resolution bright-field frame, either captured from the camera or
 * read back from a stored image, and fills m_CountInfo with counts, concentrations, viability,
 * mean size and histograms. doWork picks the path by m_bReAnalysis; both paths go through analyse,
 * which drives the engine (image, mode, protocol, object search, gating, drawing), and then
 * through setCountingResults, which reads the derived values back from the engine. A warm-up
 * counts a drawn frame twice before any real count and is refused once a count has run. One
 * two-frame buffer, allocated on first use, lets the capture keep its last sound frame while it
 * converts the next frame into the other half.
 */
#include "DoCellCounting/DoCellCounting.h"

#include "Camera/CameraOwner.h"
#include "Camera/FrameStats.h"
#include "Camera/OV5642Camera.h"
#include "File_IO/ImReaderWriter.h"
#include "KovaCore/KovaCoreApp.h"

#include "platform/Log.h"
#include "platform/Root.h"

#include "velimbio/CellCounter.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr char kErrorImageDir[] = "/root/grab_img";

// Copies `count` bins out of the engine; a null pointer gives `count` zeros, so every histogram
// has its full length and the per-bin sum in setCountingResults never indexes past one.
std::vector<int32_t> histogram(const int* bins, int count)
{
    return bins ? std::vector<int32_t>(bins, bins + count) : std::vector<int32_t>(count, 0);
}

// A full frame of dark-rimmed objects of many sizes on an even field, so
// that a count of it runs every stage of the engine.
void drawWarmUpFrame(unsigned char* frame)
{
    // The Mat wraps the caller's buffer without copying, so the drawing lands in frame buffer 0.
    // Circle centres sit 48 pixels apart, and the loops stop where a 24-pixel half cell would no
    // longer fit inside the frame. The radius is 6 + ((x + y) / 48) % 14, so it runs from 6 to 19;
    // at x = 24, y = 24 it is 6 + 1 = 7.
    constexpr int kPitch = 48;
    cv::Mat image(DoCellCounting::kFrameRows, DoCellCounting::kFrameCols, CV_8UC3, frame);
    image.setTo(cv::Scalar::all(190));
    for (int y = kPitch / 2; y + kPitch / 2 < image.rows; y += kPitch)
        for (int x = kPitch / 2; x + kPitch / 2 < image.cols; x += kPitch)
            cv::circle(image, {x, y}, 6 + (x + y) / kPitch % 14, cv::Scalar::all(60), 3);
}

// Why a wait for a frame gave none, for the log.
const char* noFrame(OV5642Camera::WaitEnd end)
{
    // Any end other than the three named ones, a timeout included, falls to the default text.
    switch (end) {
    case OV5642Camera::WaitEnd::Ending:
        return "the power-off's road cut the wait";
    case OV5642Camera::WaitEnd::Stopped:
        return "the counting thread is to end";
    case OV5642Camera::WaitEnd::NoCamera:
        return "the camera does not stream";
    default:
        return "no new frame within the wait";
    }
}

}  // namespace

DoCellCounting::Seams& DoCellCounting::seams()
{
    // A function-local static: one Seams shared by every DoCellCounting object, built on the first
    // call, so hooks a test sets reach all of them.
    static Seams s;
    return s;
}

DoCellCounting::DoCellCounting(QObject* parent)
    : QObject(parent)
{
    KLOG_ENTER;
}

void DoCellCounting::startWarmUp(const WarmUp& warmUp)
{
    KLOG_ENTER;
    // The lambda takes the WarmUp by value, so the caller's copy may go away; the queued call runs
    // the warm-up later in this object's own thread, not in the caller's.
    QMetaObject::invokeMethod(this, [this, warmUp] { this->warmUp(warmUp); }, Qt::QueuedConnection);
}

void DoCellCounting::warmUp(const WarmUp& warmUp)
{
    KLOG_ENTER;
    // After a count the engine holds results the screen may still show or save.
    if (m_bCounted) {
        KLOG << "no warm-up after a count";
        return;
    }
    if (seams().onWarmUp)
        seams().onWarmUp();
    if (warmUp.memory)
        std::memset(warmUp.memory, 0, warmUp.memoryBytes);
    // Calling frameBuffer(1) first allocates the whole two-frame buffer when it does not exist
    // yet, so both halves are in place before any count.
    std::memset(frameBuffer(1), 0, kFrameBytes);
    unsigned char* frame = frameBuffer(0);
    drawWarmUpFrame(frame);
    if (warmUp.engine) {
        // Twice: the first count sets how the allocator serves this thread's
        // blocks, the second leaves it holding them.
        const EngineRun run{warmUp.engine, warmUp.countingMode, boundedForCount(warmUp.total),
                            boundedForCount(warmUp.viability)};
        for (int pass = 0; pass < 2; ++pass)
            analyse(run, frame);
        // And the images a count's result is copied out of.
        warmUp.engine->getOverlayImageData2(true);
        warmUp.engine->getRawImageData();
    }
    KLOG << "counting warm-up done";
    if (seams().onWarmedUp)
        seams().onWarmedUp();
    emit warmedUp();
}

unsigned char* DoCellCounting::frameBuffer(int which)
{
    // The buffer is allocated once at 2 × kFrameBytes and lives as long as the object; `which`
    // must be 0 or 1.
    if (!m_frame)
        m_frame.reset(new unsigned char[2 * kFrameBytes]);
    return m_frame.get() + std::size_t(which) * kFrameBytes;
}

void DoCellCounting::registerCellCounter(VelimBio::CellCounter* counter, CameraOwner* camera)
{
    KLOG_ENTER;
    m_pCellCounter = counter;
    m_pCameraOwner = camera;
}

void DoCellCounting::setCountingParameters(float green_1280, std::string ini_file)
{
    KLOG_ENTER;
    m_green_1280 = green_1280;
    m_ini_file = std::move(ini_file);
    KLOG << "m_ini_file : " << QString::fromStdString(m_ini_file);
}

void DoCellCounting::set_parameters_BF_TOTAL_CELL_COUNTING(counting_PROTOCOL_BF_TOTAL_CELL_COUNTING_t protocol)
{
    KLOG_ENTER;
    m_total_protocol = boundedForCount(protocol);
    KLOG << "min_search_size : " << protocol.min_search_size;
    KLOG << "max_search_size : " << protocol.max_search_size;
    KLOG << "cell_detection_sensitivity : " << protocol.cell_detection_sensitivity;
    KLOG << "noise_reduction : " << protocol.noise_reduction;
    KLOG << "dilution_factor : " << protocol.dilution_factor;
}

void DoCellCounting::set_parameters_BF_CELL_COUNTING_VIABILITY(
    counting_PROTOCOL_BF_CELL_COUNTING_VIABILITY_t protocol)
{
    KLOG_ENTER;
    m_viability_protocol = boundedForCount(protocol);
    KLOG << "min_search_size : " << protocol.min_search_size;
    KLOG << "max_search_size : " << protocol.max_search_size;
    KLOG << "cell_detection_sensitivity : " << protocol.cell_detection_sensitivity;
    KLOG << "live_cell_sensitivity : " << protocol.live_cell_sensitivity;
    KLOG << "noise_reduction : " << protocol.noise_reduction;
    KLOG << "dilution_factor : " << protocol.dilution_factor;
}

void DoCellCounting::clearCountInfo()
{
    KLOG_ENTER;
    TCountImageInfo& c = m_CountInfo;
    c.total = c.live = c.dead = 0.0f;
    c.total_exp = c.live_exp = c.dead_exp = 0;
    c.total_cell = c.live_cell = c.dead_cell = 0;
    c.viability = c.average_cell_size = c.dilution = 0.0f;
    c.z_position = c.gating_min = c.gating_max = 0;
}

bool DoCellCounting::compareInt(float green_5m)
{
    KLOG << "--------green_1280 : " << m_green_1280;
    KLOG << "--------green_5m : " << green_5m;
    // True when the frame's green mean is above m_green_1280 minus theApp.m_nSkipframe. With 150
    // and 10, the mean must exceed 140; a mean of exactly 140 fails.
    return green_5m > m_green_1280 - static_cast<float>(theApp.m_nSkipframe);
}

void DoCellCounting::doWork()
{
    KLOG_ENTER;
    // Set before either path runs, even one that fails, so every later warm-up is refused.
    m_bCounted = true;
    if (m_bReAnalysis)
        run_reAnalysis();
    else
        run_captureAndAnalysis();
}

void DoCellCounting::run_captureAndAnalysis()
{
    KLOG_ENTER;
    // Full resolution: the sensor rests between the live view's mode and it.
    if (m_pCameraOwner)
        m_pCameraOwner->close(ProgramEnd::stopBoundMs(), CameraOwner::Rest::always(kCameraRestMs));
    // The same object, reopened: the owner replaces none while a count has it.
    m_pCamera = m_pCameraOwner ? m_pCameraOwner->camera() : nullptr;
    // The short-circuit order matters: reopen runs only with both pointers present. The frame size
    // must equal kFrameBytes, because the buffers and the engine take a whole full frame.
    if (!m_pCellCounter || !m_pCamera || !m_pCameraOwner->reopen(kFullResolutionMode, m_ini_file)
        || std::size_t(m_pCamera->frameSize()) != kFrameBytes) {
        KLOG << "[Error] the camera did not open at full resolution";
        emit signalCameraModeChangeFailed();
        return;
    }
    KLOG << "Cell counting start";
    unsigned char* frame = captureFrame();
    if (!frame) {
        KLOG << "[Error] no sound frame at full resolution";
        emit signalCameraModeChangeFailed();
        return;
    }
    analyse(frame);
    setCountingResults();
    KLOG << "--------cell counting end";
    emit completed();
}

unsigned char* DoCellCounting::captureFrame()
{
    // Starting at 0, the first wait accepts any frame numbered above 0.
    std::uint64_t seen = 0;    // the number of the frame the last attempt looked at
    unsigned char* kept = nullptr;  // the last sound frame, in one of the two buffers
    for (int attempt = 0; attempt < kFrameAttempts; ++attempt) {
        const OV5642Camera::Awaited awaited = m_pCamera->awaitFrameAfter(seen, seams().frameWaitMs);
        if (!awaited.arrived()) {
            KLOG << "[Error] no frame at attempt" << attempt << ":" << noFrame(awaited.end);
            return nullptr;
        }
        // Converted into the buffer the kept frame is not in, under the
        // camera's lock: the frame checked is the one measured and counted.
        unsigned char* into = frameBuffer(kept == frameBuffer(0) ? 1 : 0);
        const std::uint64_t number = m_pCamera->copyFrame(into);
        // The camera opened anew meanwhile (its frames go on numbering): no frame of this wait.
        if (number <= seen) {
            KLOG << "[Error] the camera gave no new frame at attempt" << attempt;
            return nullptr;
        }
        seen = number;
        // A corrupt frame is never counted, whatever the attempt.
        if (!m_pCamera->isSoundFrame(into)) {
            KLOG << "Trial Count-1:" << attempt;
            continue;
        }
        kept = into;
        // When no attempt is bright enough, the loop ends and the last sound frame is returned
        // anyway; nullptr is returned only when no attempt gave a sound frame.
        if (compareInt(static_cast<float>(m_pCamera->getGreenMean(into)))) {
            KLOG << "Trial Count-2: " << attempt;
            return kept;
        }
        KLOG << "R, G, B:" << 0 << 0 << 0;
    }
    if (!kept)
        KLOG << "[Error] no sound frame in" << kFrameAttempts << "attempts";
    return kept;
}

void DoCellCounting::run_reAnalysis()
{
    KLOG_ENTER;
    KLOG << "Cell counting start";
    ImReaderWriter* reader = theApp.m_pImReaderWriter;
    // The unique_ptr takes the buffer imread returns and frees it with delete[] on every return
    // path of this method.
    const std::unique_ptr<unsigned char[]> image(
        reader ? reader->imread(m_image_path.toUtf8().toStdString()) : nullptr);
    KLOG << "filename :  " << m_image_path;
    // The engine copies a whole full frame from the buffer: anything smaller
    // would be read past its end.
    if (!m_pCellCounter || !image || reader->readWidth() != uint32_t(kFrameCols)
        || reader->readHeight() != uint32_t(kFrameRows)) {
        KLOG << "[Error] not a readable" << kFrameCols << "x" << kFrameRows << "RGB image:" << m_image_path;
        emit signalReAnalysisFailed();
        return;
    }
    // Checked as a camera frame is: an image a camera fault left (solid
    // green, a broken transfer's marks) is no picture to count.
    if (!camera::isSoundFrame(image.get(), kFrameCols, kFrameRows)) {
        KLOG << "[Error] the stored image is no picture to count:" << m_image_path;
        emit signalReAnalysisFailed();
        return;
    }
    analyse(image.get());
    KLOG << "After m_CountInfo.live_cell" << m_CountInfo.live_cell;
    KLOG << "After m_CountInfo.dead_cell" << m_CountInfo.dead_cell;
    setCountingResults();
    KLOG << "--------cell counting end";
    emit completed();
}

void DoCellCounting::analyse(unsigned char* frame)
{
    m_CountInfo.live_cell = 0;
    m_CountInfo.dead_cell = 0;
    const Counted counted =
        analyse({m_pCellCounter, theApp.m_CountingMode, m_total_protocol, m_viability_protocol}, frame);
    m_CountInfo.live_cell = counted.live;
    m_CountInfo.dead_cell = counted.dead;
}

DoCellCounting::Counted DoCellCounting::analyse(const EngineRun& run, unsigned char* frame)
{
    VelimBio::CellCounter& engine = *run.engine;
    // The image must be prepared, and the mode and protocol set, before findObjects_BF runs. The
    // total-count protocol passes 1 where the viability protocol passes its live-cell sensitivity.
    engine.prepareImageData(frame);
    KLOG << "theApp.m_CountingMode : " << run.countingMode;
    engine.set_countMode(run.countingMode, 0.0, 0.0);
    if (run.countingMode == BF_TOTAL_CELL_COUNTING) {
        const counting_PROTOCOL_BF_TOTAL_CELL_COUNTING_t& p = run.total;
        engine.set_BF_Protocol(p.min_search_size, p.max_search_size, 1, 180, p.cell_detection_sensitivity, 1,
                               p.noise_reduction, p.dilution_factor);
    } else {
        const counting_PROTOCOL_BF_CELL_COUNTING_VIABILITY_t& p = run.viability;
        engine.set_BF_Protocol(p.min_search_size, p.max_search_size, 1, 180, p.cell_detection_sensitivity,
                               p.live_cell_sensitivity, p.noise_reduction, p.dilution_factor);
    }
    engine.findObjects_BF();
    // The count itself runs with the gate open, whatever the protocol's gating.
    Counted counted;
    engine.histogramsAndGating_BF(1.0f, 181.0f, counted.live, counted.dead);
    engine.draw_cellsBF(false);
    return counted;
}

void DoCellCounting::setCountingResults()
{
    KLOG_ENTER;
    VelimBio::CellCounter& engine = *m_pCellCounter;
    TCountImageInfo& c = m_CountInfo;
    const bool total = theApp.m_CountingMode == BF_TOTAL_CELL_COUNTING;

    // In total mode only the total concentration is computed. total_cell is always the sum of the
    // live and dead counts, for example 80 + 20 = 100 in viability mode.
    c.dilution = static_cast<float>(total ? m_total_protocol.dilution_factor : m_viability_protocol.dilution_factor);
    if (!total) {
        engine.getConcentration(c.live_cell, c.dilution, c.live, c.live_exp);
        engine.getConcentration(c.dead_cell, c.dilution, c.dead, c.dead_exp);
    }
    c.total_cell = c.live_cell + c.dead_cell;
    engine.getConcentration(c.total_cell, c.dilution, c.total, c.total_exp);

    // The recorded gating is fixed at these values, whatever the protocol's gating and the 1 to
    // 181 gate the count itself used.
    c.gating_min = 1;
    c.gating_max = 90;

    // Zeroed only after total_cell has taken their sum, so in total mode the viability is computed
    // from 0 live and 0 dead, and the stored counts read 0.
    if (total) {
        c.live_cell = 0;
        c.dead_cell = 0;
    }
    engine.getViability(c.live_cell, c.dead_cell, c.viability);
    engine.getAvgCellSize(c.average_cell_size);
    // A negative average from the engine is stored as 0.
    if (c.average_cell_size < 0.0f)
        c.average_cell_size = 0.0f;

    constexpr int kSizeBins = VelimBio::CellCounter::kSizeBins;
    c.live_histogram = histogram(engine.getHistogram2(0), kSizeBins);
    c.dead_histogram = histogram(engine.getHistogram2(1), kSizeBins);
    c.cluster_histogram = histogram(engine.getHistogram2(2), VelimBio::CellCounter::kClusterBins);
    // Each total bin is the sum of the live and dead bins; both histograms have kSizeBins entries
    // through histogram().
    c.total_histogram.assign(kSizeBins, 0);
    for (int i = 0; i < kSizeBins; ++i)
        c.total_histogram[i] = c.live_histogram[i] + c.dead_histogram[i];

    // These names are only logged; the final name comes from resultName, and only when
    // re-analysing.
    const QStringList names = m_image_path.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    theApp.m_strFinalName = m_bReAnalysis ? resultName(m_image_path) : QString();

    KLOG_VALUE("m_CountInfo.live", c.live);
    KLOG_VALUE("m_CountInfo.live_exp", c.live_exp);
    KLOG_VALUE("m_CountInfo.dead", c.dead);
    KLOG_VALUE("m_CountInfo.dead_exp", c.dead_exp);
    KLOG_VALUE("m_CountInfo.total", c.total);
    KLOG_VALUE("m_CountInfo.total_exp", c.total_exp);
    KLOG_VALUE("m_CountInfo.live_cell", c.live_cell);
    KLOG_VALUE("m_CountInfo.dead_cell", c.dead_cell);
    KLOG_VALUE("m_CountInfo.total_cell", c.total_cell);
    KLOG_VALUE("average_cell_size", c.average_cell_size);
    KLOG_VALUE("viability", c.viability);
    KLOG_VALUE("namelist", names.join(QStringLiteral(", ")));
    KLOG_VALUE("namelist.size()", names.size());
    KLOG_VALUE("finalname", theApp.m_strFinalName);
}

QString DoCellCounting::resultName(const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    // Returns the next-to-last '/'-separated part. "/a/run7/img.tif" splits into "", "a", "run7",
    // "img.tif", giving "run7"; a path with no '/' gives an empty name.
    return parts.size() >= 2 ? parts.at(parts.size() - 2) : QString();
}

bool DoCellCounting::saveError(unsigned char* rgb24, int number)
{
    if (!rgb24) {
        KLOG << "[Error] saveError: no frame";
        return false;
    }
    // The directory is mapped under the instrument root. mkpath's result is not checked; a
    // directory that cannot be made shows up as the imwrite failure.
    const QString dir = platform::rootPath(QString::fromLatin1(kErrorImageDir));
    QDir().mkpath(dir);
    const QString file = dir + QStringLiteral("/%1.tif").arg(number);
    // The Mat wraps the caller's frame with a row step of kFrameCols × 3 bytes and copies nothing.
    // The file "<number>.tif" replaces any earlier file of the same number.
    const cv::Mat frame(kFrameRows, kFrameCols, CV_8UC3, rgb24, std::size_t(kFrameCols) * 3);
    if (!cv::imwrite(QFile::encodeName(file).toStdString(), frame)) {
        KLOG << "[Error] saveError:" << file;
        return false;
    }
    return true;
}
