#pragma once

#include "KovaCore/ProgramEnd.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QStringList>

#include <opencv2/core.hpp>

#include <linux/videodev2.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {
class VideoDevice;
}

// One sensor register and its value.
struct reg_value_s
{
    unsigned short reg;
    unsigned short value;
};

// The instrument's five-megapixel image sensor behind the V4L2 capture driver
// ("/dev/video0") and the I2C bus ("/dev/i2c-1", slave 0x3C). Once open, a
// capture thread dequeues frames without pause; copyFrame converts the newest
// one to packed RGB24 into memory of its caller's own. Register access,
// statistics and the corrupt-frame test serve the live view, the counting
// worker, autofocus and calibration.
//
// Frames reach copyFrame through three copy slots: the capture thread fills a
// slot that is neither the newest frame nor the one being converted, then
// publishes it, so a conversion never reads a slot being written and never
// holds the capture thread up. Only a whole frame is one: a buffer the
// driver hands out short of the frame's size, or flagged as failed, is
// dropped (the newest frame stays what it was). Frames are numbered as they
// come, so a wait for a new one never mistakes a buffer index that came
// round again, or stayed, for one. Each is told as it comes: frameArrived
// for the event loop, the frame condition for threads (awaitFrameAfter).
// The camera hands out no memory of its own: a frame converted into a
// buffer another thread rewrites could change between its check and its
// measurement.
//
// The slots are made for the largest mode with the camera and kept for its
// life, so a switch of mode allocates nothing; the first capture thread
// writes what its mode leaves of them unused once, after its first frame, so
// the first switch to full resolution (a count's) finds that memory mapped
// instead of faulting it in a page at a time.
class OV5642Camera : public QObject
{
    Q_OBJECT

public:
    static constexpr int kModes = 3;
    static constexpr int kCalibrationRegisters = 10;
    static constexpr int kCopySlots = 3;
    // The longest wait for the first frame after an open: the wait ends as
    // soon as the frame comes, and on a loaded machine the first one can
    // take several frame periods (at 2592 × 1944 one is 200 ms).
    static constexpr int kFirstFrameTimeoutMs = 5000;

    // Where the camera meets its tests.
    struct Seams
    {
        // Called in the converting thread once a conversion has taken the
        // newest frame, numbered `number`, before it converts it: frames
        // may come meanwhile. Null: nothing.
        std::function<void(std::uint64_t number)> converting;
    };
    static Seams& seams();

    // Mode 0, the device opened (init); owned by `parent` when one is given,
    // but never while stranded (see isStranded). A camera with a parent is
    // opened and closed from its own thread. Made and deleted by its
    // CameraOwner.
    explicit OV5642Camera(QObject* parent = nullptr);
    // Closes a running camera first. A stranded camera is never deleted: see
    // CameraOwner::discard.
    ~OV5642Camera() override;

    void init();
    // Mode 0 (640 × 480), 1 (1280 × 960) or 2 (2592 × 1944); the calibration
    // file's registers are written after stream-on. False when the stream
    // cannot be started (nothing is then held). The driver's calls (format,
    // buffers, stream-on, registers) run in a thread of their own; the caller
    // waits for them, and for the close of a running camera before them, at
    // most `boundMs` in all, and runs no event loop meanwhile. A driver that
    // has not answered by then strands the camera (false; see isStranded); a
    // stranded camera opens no more, false at once.
    // errorString() then says why.
    [[nodiscard]] bool open(int mode, std::string calibration_ini, bool full_init,
                            int boundMs = ProgramEnd::stopBoundMs());
    // Ends the capture thread and the stream and frees the driver's buffers,
    // in a thread of their own, waiting at most `boundMs`. A driver that
    // does not answer by then is logged and left to its call: close returns
    // false and the camera is stranded. Of a stranded camera, close waits
    // for that same call, again within its bound: its outcome once it has
    // returned. False too when a stream-off fails.
    [[nodiscard]] virtual bool close(int boundMs = ProgramEnd::stopBoundMs());
    // Why the last open failed, for the user; empty after one that succeeded.
    // The opening thread's.
    QString errorString() const { return m_strError; }
    // True between a successful open and close.
    virtual bool isRunning() const { return m_bRunning; }
    // An open or close gave up on the driver, whose call has not returned
    // yet: its thread still uses the camera, which must therefore not be
    // deleted (see CameraOwner::discard). Once the call returns the camera
    // is closed and stranded no more. Any thread may ask.
    bool isStranded() const { return m_bStranded; }
    // Some camera of the process is stranded, let go or not: a new camera
    // would meet the same driver.
    static bool anyStranded();

    int mode() const { return m_nMode; }
    int width() const { return m_nWidth; }
    int height() const { return m_nHeight; }
    // The frame size of the open mode, under the names the callers know.
    int getWidth() const { return width(); }
    int getHeight() const { return height(); }
    // Bytes of one RGB24 frame of the current mode.
    int frameSize() const { return m_nFrameSize; }

    // A frame of the camera's converted into memory of the taker's own: the
    // camera's frames are numbered 1, 2, ... as they come, over its whole
    // life and whatever the mode.
    struct Frame
    {
        cv::Mat rgb;  // height × width, three channels, red first; empty: no frame
        std::uint64_t number = 0;

        bool empty() const { return rgb.empty(); }
        const unsigned char* data() const { return rgb.data; }
    };

    // How a wait for a frame ended.
    enum class WaitEnd {
        Arrived,   // the frame came
        TimedOut,  // the wait's bound passed first
        Ending,    // a power-off's road cut it (ProgramEnd::WorkWait)
        NoCamera,  // no camera streams (not open, closed or gone)
        Stopped,   // the waiting thread was asked to stop
    };
    struct Awaited
    {
        WaitEnd end = WaitEnd::NoCamera;
        std::uint64_t newest = 0;  // the newest frame's number as it ended (0: none since the open)

        bool arrived() const { return end == WaitEnd::Arrived; }
    };

    // The newest frame converted into `rgb` (one RGB24 frame of the open
    // mode, the caller's memory) under the camera's lock, so nothing another
    // thread takes meanwhile touches it: what a caller checks and measures
    // is one frame of its own. Its number; 0, nothing written, when the
    // camera is not open or has given no frame since it opened. Never waits
    // for a frame (awaitFrameAfter, FrameWait).
    [[nodiscard]] virtual std::uint64_t copyFrame(unsigned char* rgb);
    // The newest frame as a copy of the caller's own (copyFrame into a new
    // image); empty when copyFrame gives nothing.
    [[nodiscard]] Frame getFrame();
    // The number the camera's last frame got (0 before its first): a frame
    // numbered above it is one that came after this call. Any thread may ask.
    std::uint64_t lastFrameNumber() const;
    // Blocks the calling thread until a frame numbered above `after` has
    // come since the open: at most `boundMs`, and once a power-off's road
    // has begun by its cut (ProgramEnd::WorkWait); a stream that ends, or the
    // calling thread asked to stop (QThread::requestInterruption, then
    // ProgramEnd::wakeWaits), ends it too. For threads of work; the event
    // loop's waits are FrameWait's, on frameArrived.
    [[nodiscard]] virtual Awaited awaitFrameAfter(std::uint64_t after, int boundMs);
    // The number of the newest frame since the open, without converting it
    // or waiting for one. False before the first frame since the open.
    [[nodiscard]] virtual bool newestFrame(std::uint64_t& number) const;

    [[nodiscard]] bool get(unsigned short reg, unsigned short& value);
    [[nodiscard]] bool set(unsigned short reg, unsigned short value);
    unsigned short getRegister(unsigned short reg);
    [[nodiscard]] bool setRegister(unsigned short reg, unsigned short value);
    [[nodiscard]] int setRegisters(unsigned int count);
    [[nodiscard]] bool loadRegisters(std::string ini);
    static int getRegisterIndex(unsigned short reg);
    [[nodiscard]] bool setCrop(bool crop);

    int getGreenMean(unsigned char* rgb);
    void getIntensityMean(unsigned char* rgb, float& c0, float& c1, float& c2);
    float getIntensityMean(unsigned char* rgb, unsigned short reg);
    void getIntensityMeanStd(unsigned char* rgb, float& m2, float& m1, float& m0, float& s2, float& s1,
                             float& s0);
    bool checkGreenPinkBlackImage(unsigned char* rgb, int& green, int& pink, int& black, float black_ratio);
    // A frame of the open mode fit to be measured (camera::isSoundFrame).
    bool isSoundFrame(const unsigned char* rgb) const;

    // The cached value of a calibration register in the current mode.
    reg_value_s cachedRegister(int column) const { return m_RegCache[m_nMode][column]; }

    static void sws_yuv2rgb24(int width, int height, unsigned char* yuyv, unsigned char* rgb);

signals:
    // A whole frame has come, numbered `number`: emitted from the capture
    // thread (queued to the event loop's waits, FrameWait).
    void frameArrived(quint64 number);
    // The camera stopped streaming (a close begins): emitted from the closing thread.
    void streamEnded();
    // A debug line: the opening's signature with its mode and register file,
    // and each failure of an open or close; logged as well. Nothing in the
    // programs shows it yet.
    void sig_debug_Message(QStringList msg);

protected:
    // Takes the frame size of `mode`; false for an unknown mode.
    [[nodiscard]] bool setGeometry(int mode);

private:
    // Lets a stranded camera go (letGo).
    friend class CameraOwner;

    struct MappedBuffer
    {
        void* start = nullptr;
        std::size_t length = 0;
    };

    // What a run of the driver's calls in a thread of its own shares with its caller.
    struct DriverCall;

    [[nodiscard]] int xioctl(unsigned long request, void* arg, const std::string& what);
    // Logs `lines` and sends them as sig_debug_Message.
    void report(const QStringList& lines);
    static void video_grabber_thread(OV5642Camera* camera);
    // open's calls to the driver, in the order they must come; false (the
    // buffers released, the reason in m_strDriverFailure) when one failed.
    [[nodiscard]] bool startStreaming();
    // A step of startStreaming failed: `lines` reported (none: only logged
    // before), what it started released and `reason` kept; false.
    bool refuseStream(const QStringList& lines, const QString& reason);
    // "<request>: <the error of the driver's last failed call>".
    QString ioctlFailure(const char* request) const;
    // close's calls to the driver, in the order they must come; false when
    // the stream-off failed.
    [[nodiscard]] bool stopStreaming();
    // An open failed for `reason`: logged and kept for errorString; false.
    bool failed(const QString& reason);
    // Runs `call` in a thread of its own, waiting for it until `deadline`.
    // One that has not returned by then strands the camera (reporting
    // `stranded`): false, and once it returns, its thread runs `undo` with
    // its outcome, to leave the camera closed, and frees a camera let go
    // meanwhile.
    [[nodiscard]] bool callDriver(const std::function<bool()>& call, const std::function<bool(bool)>& undo,
                    QDeadlineTimer deadline, const QStringList& stranded);
    // The body of callDriver's thread.
    static void runDriverCall(OV5642Camera* camera, const std::shared_ptr<DriverCall>& state,
                              const std::function<bool()>& call, const std::function<bool(bool)>& undo);
    // Waits until `deadline` for the call given up on: false while it runs,
    // else its outcome (its thread joined, the camera closed).
    [[nodiscard]] bool awaitGivenUp(QDeadlineTimer deadline);
    // The owner gave a stranded camera up: the call's thread frees it.
    void letGo();
    // A buffer the capture thread dequeued holds a whole frame: not flagged
    // as failed, and its bytes used (within its mapping) reach the frame's size.
    bool isWholeFrame(const v4l2_buffer& buffer) const;
    void captureFrame(const v4l2_buffer& buffer);
    int freeSlot() const;
    // The newest frame's number, 0 while none came since the open; under m_frameMutex.
    std::uint64_t newestNumber() const;
    // Converts the newest frame into `rgb`: its number, 0 (nothing written)
    // while none came since the open; under m_convertMutex.
    std::uint64_t convertNewest(unsigned char* rgb);
    // Once per camera, in the capture thread: writes the parts of the slots
    // beyond the open mode's frame (no one else touches them meanwhile); left
    // for a later open when the camera closes first.
    void readyUnusedMemory();
    void release();

    std::unique_ptr<platform::VideoDevice> m_device;  // held for the object's whole life
    std::vector<MappedBuffer> m_pBuffers;
    std::thread m_thread;
    int m_nMode = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nFrameSize = 0;
    reg_value_s m_RegCache[kModes][kCalibrationRegisters] = {};
    std::atomic<bool> m_bRunning{false};
    // Set by the caller that gave up on a driver's call, cleared by the call's
    // thread as it ends, both under m_givenUp's mutex.
    std::atomic<bool> m_bStranded{false};
    std::thread m_driverThread;            // the driver's calls of an open or close; joined once they returned
    std::shared_ptr<DriverCall> m_givenUp;  // the call a caller gave up on, until its thread is joined
    bool m_bOpen = false;                     // under m_convertMutex: copyFrame converts frames
    bool m_bMemoryReady = false;              // the capture threads' (one at a time)
    unsigned int m_nBuffers = 0;
    std::vector<reg_value_s> m_RegList;
    QString m_strError;           // the opening thread's: why its last open failed
    int m_nDriverErrno = 0;       // the driver's calls' thread (one at a time): errno of its last failed call
    QString m_strDriverFailure;   // the same thread's: why startStreaming failed; read once it is joined

    // The frame hand-over between the capture thread and getFrame.
    mutable std::mutex m_frameMutex;
    std::condition_variable m_frameArrived;
    std::array<std::unique_ptr<unsigned char[]>, kCopySlots> m_FrameCopy;  // YUYV, the largest mode's each
    std::size_t m_nSlotBytes = 0;  // YUYV bytes of the open mode's frame
    // The frame size the driver took with the format; written by open's calls
    // to the driver before the capture thread starts, read by it.
    std::size_t m_nImageBytes = 0;
    std::array<std::uint64_t, kCopySlots> m_SlotNumber = {};  // under m_frameMutex
    std::uint64_t m_nFrameNumber = 0;  // under m_frameMutex: the last frame's number
    int m_nNewest = -1;   // under m_frameMutex: slot of the newest frame; -1 before the first
    int m_nReading = -1;  // under m_frameMutex: slot being converted
    std::mutex m_convertMutex;  // one conversion at a time (m_nReading is one slot)
    // The capture thread ends before the process does; declared last, so it goes first.
    // A stranded camera had its bound: the end does not wait for it again.
    ProgramEnd::Stop m_programEnd{"camera", ProgramEnd::Tier::Device, [this](int waitMs) {
                                      if (m_bStranded)
                                          return false;
                                      return !(m_thread.joinable() || m_givenUp) || close(waitMs);
                                  }};
};
