#pragma once

#include "KovaCore/TCountImageInfo.h"
#include "Protocol/ProtocolRecords.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class CameraOwner;
class OV5642Camera;
namespace VelimBio {
class CellCounter;
}

// One cell count away from the GUI thread. A count either captures a fresh
// full-resolution frame, checks it and runs the engine on it, or reads the raw
// image of an earlier result and runs the same engine steps (re-analysis).
// Either way the result lands in m_CountInfo and completed() follows.
//
// The counting screen moves the worker onto its own thread, sets everything a
// run reads (registerCellCounter, the parameters, m_bReAnalysis and
// m_image_path, clearCountInfo) and then starts doWork() through a queued
// signal; the queued completed() hands the record back. Nothing is locked.
//
// A process's first count would also be the first to write much memory (the
// engine's buffers in this thread, the frame buffer, the screen's result
// image), a page fault at a time; startWarmUp pays that at start-up instead.
class DoCellCounting : public QObject
{
    Q_OBJECT

public:
    static constexpr int kFrameRows = 1944;
    static constexpr int kFrameCols = 2592;
    static constexpr std::size_t kFrameBytes = std::size_t(kFrameRows) * kFrameCols * 3;
    static constexpr int kFullResolutionMode = 2;
    static constexpr int kFrameAttempts = 15;
    // An attempt's longest wait for a frame newer than the last it looked at
    // (the camera's condition, OV5642Camera::awaitFrameAfter: cut by a
    // power-off's road, ended when the counting thread is asked to stop): a
    // full frame comes every 200 ms, on a loaded machine many times later.
    static constexpr int kFrameWaitMs = 5000;
    static constexpr int kCameraRestMs = 100;

    // What a warm-up readies: the engine's counting steps in this thread,
    // with the mode and protocols the next count will most likely take, and
    // memory of the caller's that the first count will write first (its
    // content is left undefined).
    struct WarmUp
    {
        VelimBio::CellCounter* engine = nullptr;
        int countingMode = 0;  // counting_mode_e
        counting_PROTOCOL_BF_TOTAL_CELL_COUNTING_t total;
        counting_PROTOCOL_BF_CELL_COUNTING_VIABILITY_t viability;
        unsigned char* memory = nullptr;
        std::size_t memoryBytes = 0;
    };

    // Test hooks.
    struct Seams
    {
        // Called in the worker's thread as a warm-up begins, and as it has ended.
        std::function<void()> onWarmUp;
        std::function<void()> onWarmedUp;
        int frameWaitMs = kFrameWaitMs;
    };
    static Seams& seams();

    explicit DoCellCounting(QObject* parent = nullptr);

    // Neither is owned. A capture run has the owner's camera to itself: it
    // closes the camera and reopens the same object at full resolution from
    // the worker's thread (see CameraOwner's threads).
    void registerCellCounter(VelimBio::CellCounter* counter, CameraOwner* camera);
    // green_1280: green mean of the live image, the reference a full frame
    // must reach (less the application's skip tolerance); ini_file: the camera
    // calibration for the full-resolution capture.
    void setCountingParameters(float green_1280, std::string ini_file);
    // The protocol of the next count, bounded to what the protocol screen
    // allows (boundedForCount): an edited file cannot stall or crash a count.
    void set_parameters_BF_TOTAL_CELL_COUNTING(counting_PROTOCOL_BF_TOTAL_CELL_COUNTING_t protocol);
    void set_parameters_BF_CELL_COUNTING_VIABILITY(counting_PROTOCOL_BF_CELL_COUNTING_VIABILITY_t protocol);
    // Zeroes every number of m_CountInfo; the histograms stay.
    void clearCountInfo();
    // True when a full frame's green mean is bright enough to be taken
    // (strictly above the reference less the skip tolerance).
    bool compareInt(float green_5m);
    // Fills the rest of m_CountInfo from the engine after a count, and the
    // application's result name.
    void setCountingResults();

    // The folder name that holds a stored image: the second-to-last part of
    // the path split at "/"; empty when there is none.
    static QString resultName(const QString& path);

    // Developer aid: writes a full RGB24 frame, bytes as they are, as
    // "<number>.tif" in the developer's dump folder "/root/grab_img".
    // False for a null frame or a file that could not be written.
    [[nodiscard]] static bool saveError(unsigned char* rgb24, int number);

    TCountImageInfo m_CountInfo;
    QString m_image_path;  // raw image of a re-analysis (logical path)
    bool m_bReAnalysis = false;

    // Queues a warm-up into the worker's thread and returns at once; a count
    // started meanwhile runs after it. The engine runs a count of a frame of
    // its own twice there and fills its result images (its results are then
    // that frame's, which the next count replaces whole), the frame buffer of
    // the captures is made, and `memory` is written. Nothing the caller or
    // the worker's record holds is read or changed; warmedUp() follows. Once
    // a count has begun, a warm-up does nothing (and signals nothing): the
    // engine's results are the count's.
    void startWarmUp(const WarmUp& warmUp);

public slots:
    void doWork();

signals:
    // The count ran through the engine; m_CountInfo holds its result.
    void completed();
    // Never emitted: a count ends with completed() or one of the failures below.
    void workFinished();
    void completed(OV5642Camera* camera);
    void completed3();
    // A warm-up has ended.
    void warmedUp();
    // The camera did not open at full resolution, or gave no new or no sound
    // frame there; nothing was counted.
    void signalCameraModeChangeFailed();
    // The stored image could not be read, is not a full 2592 × 1944 RGB
    // frame, or fails the frame check a camera's frame passes
    // (camera::isSoundFrame); nothing was counted and m_CountInfo is as it was.
    void signalReAnalysisFailed();

private:
    // The engine and what it counts with.
    struct EngineRun
    {
        VelimBio::CellCounter* engine;
        int countingMode;
        counting_PROTOCOL_BF_TOTAL_CELL_COUNTING_t total;
        counting_PROTOCOL_BF_CELL_COUNTING_VIABILITY_t viability;
    };
    struct Counted
    {
        int live = 0;
        int dead = 0;
    };

    void run_captureAndAnalysis();
    void run_reAnalysis();
    void warmUp(const WarmUp& warmUp);
    // The two frame buffers of the captures (0 and 1), made once for the
    // worker's life: an attempt converts into the one the last sound frame
    // is not in, so a corrupt one after it never takes its place.
    unsigned char* frameBuffer(int which);
    // The first of up to kFrameAttempts frames that is sound and bright
    // enough, each newer than the one before, in one of the frame buffers;
    // with none bright enough, the last sound one. Null when the camera
    // gives no new frame within an attempt's wait, or no sound one.
    [[nodiscard]] unsigned char* captureFrame();
    // The engine's steps of one count on a full frame.
    static Counted analyse(const EngineRun& run, unsigned char* frame);
    // analyse() with this worker's engine and protocols, its counts into m_CountInfo.
    void analyse(unsigned char* frame);

    std::unique_ptr<unsigned char[]> m_frame;  // this thread's only: the two frame buffers
    bool m_bCounted = false;                   // this thread's only: a run has begun
    VelimBio::CellCounter* m_pCellCounter = nullptr;
    CameraOwner* m_pCameraOwner = nullptr;
    OV5642Camera* m_pCamera = nullptr;  // this thread's: the object of the capture run under way, the owner's
    float m_green_1280 = 0.0f;
    std::string m_ini_file;
    counting_PROTOCOL_BF_TOTAL_CELL_COUNTING_t m_total_protocol;
    counting_PROTOCOL_BF_CELL_COUNTING_VIABILITY_t m_viability_protocol;
};
