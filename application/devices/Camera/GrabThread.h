#pragma once

#include "KovaCore/ProgramEnd.h"

#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstdint>

class OV5642Camera;

// The live view's frame thread. It first checks that the freshly opened
// camera delivers frames that are not colour-corrupt, each attempt a frame
// newer than the one before, then converts the newest frame into the
// screen's preview buffer (under the camera's lock: OV5642Camera::copyFrame)
// and emits grabDone(), one frame at a time: the next frame follows the
// screen's answer grab(), or, when the screen does not answer, a little more
// than 100 polls later.
class GrabThread : public QThread
{
    Q_OBJECT

public:
    static constexpr int kStartupAttempts = 10;
    static constexpr unsigned kIdlePolls = 100;

    // How the start-up check went. A thread that streams never fails later,
    // and only a failed one asks for the camera to be made anew.
    enum class Start {
        Checking,   // not yet decided
        Streaming,  // good frames: the live loop runs
        Failed,     // signalCameraInitialize or signalTransmissionError sent
        NoCamera,   // no running camera to check: the thread ended at once
    };

    explicit GrabThread(QObject* parent = nullptr);
    ~GrabThread() override = default;

    // The camera to read and the RGB24 buffer to fill (at least one frame of
    // the camera's current mode); neither is owned. Precedes start().
    void registerCamera(OV5642Camera* camera, unsigned char* preview);

    // Ends the live loop at its next poll, and the start-up check's wait for
    // a frame at once; set before quit() and wait().
    void requestStop();
    // What a failed start-up check does: false (the default) emits
    // signalCameraInitialize(); true emits signalTransmissionError() for the
    // owner to show the image transmission error (message 48) in the GUI thread.
    void setReportStartupError(bool report) { m_bReportStartupError = report; }
    // Time between two polls of the live loop (10 ms by default), and the polls
    // without an answer after which a frame is sent anyway (kIdlePolls).
    void setPollInterval(unsigned long microseconds) { m_nPollInterval = microseconds; }
    void setIdlePolls(unsigned polls) { m_nIdlePolls = polls; }
    // Any thread may ask; startDecided() follows each change.
    Start startCheck() const { return m_start; }

public slots:
    // The screen has drawn the last frame: the next one may come.
    void grab();
    // Writes an RGB24 frame of the camera's mode as the next numbered TIFF file
    // of the developer image folder.
    void saveError(uchar* buf);

signals:
    void grabDone();
    // The start-up check has ended (startCheck() is no longer Checking).
    void startDecided();
    void signalCameraInitialize();
    void signalTransmissionError();
    void sig_debug_Message(QStringList msg);

protected:
    void run() override;

private:
    // Converts the newest frame into the preview buffer: its number, 0 when there is none.
    [[nodiscard]] std::uint64_t copyFrame();
    // The start-up check: true once a frame that is not colour-corrupt came;
    // false once kStartupAttempts in a row were, or none came within
    // OV5642Camera::kFirstFrameTimeoutMs (decided), or the thread was stopped.
    [[nodiscard]] bool checkStart();
    void decide(Start start);

    OV5642Camera* m_camera = nullptr;
    unsigned char* m_pPreview = nullptr;
    std::atomic<Start> m_start{Start::Checking};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bReady{false};
    int m_nSaveCount = 0;
    std::atomic<int> m_nBadFrames{0};
    std::atomic<unsigned> m_nWaitCount{0};
    std::atomic<bool> m_bReportStartupError{false};
    std::atomic<unsigned long> m_nPollInterval{10000};
    std::atomic<unsigned> m_nIdlePolls{kIdlePolls};
    ProgramEnd::Stop m_programEnd{"live view", ProgramEnd::Tier::Work, [this](int waitMs) {
                                      requestStop();
                                      return wait(static_cast<unsigned long>(waitMs));
                                  }};
};
