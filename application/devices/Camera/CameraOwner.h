#pragma once

#include "KovaCore/ProgramEnd.h"

#include <QString>

#include <functional>
#include <mutex>
#include <string>

class OV5642Camera;
class QObject;

// The one owner of a program's camera object: only it makes the object,
// opens it (over several attempts, or once on the same object for a switch
// of mode), closes it and deletes it. The object lives in the slot the
// owner is given (theApp's in the application, the window's in the
// verifier); the rest of the program uses it there between the owner's
// calls and never keeps it past one that may replace or clear it (make,
// open, renew, discard).
//
// A camera whose driver did not answer is stranded (OV5642Camera::
// isStranded): the owner never deletes it but lets it go to the call its
// driver has not returned from, and while any camera of the process is
// stranded it makes no new object, which would meet the same driver. Once
// the program is ending (ProgramEnd::isEnding) it tries no camera at all:
// each attempt is a wait on the device that the ending would pay for.
//
// Threads. The owner's thread (the application's GUI thread, the verifier
// window's) makes, opens over the attempts, renews and discards: only it
// changes the object in the slot. Work that has the camera to itself for a
// while (a count's switch to full resolution on the counting thread, a
// step of the illumination calibration on its worker) may close and reopen
// the object held from its own thread meanwhile: neither makes nor deletes
// one, and the owner's thread changes the slot only once that work has
// handed the camera back.
class CameraOwner
{
public:
    static constexpr int kAttempts = 3;
    // Before each object made anew for a camera that failed.
    static constexpr int kRetryPauseMs = 1000;

    // Where the owners meet their tests.
    struct Seams
    {
        // Makes each camera object; null: a plain OV5642Camera, a child of
        // the owner's parent.
        std::function<OV5642Camera*()> makeCamera;
        int retryPauseMs = kRetryPauseMs;
        // Takes a close's rest of `ms`; null: the calling thread sleeps.
        std::function<void(int ms)> rest;
    };
    static Seams& seams();

    // The owner of theApp's camera.
    static CameraOwner& application();

    // Owns the object in `slot`; the objects it makes are children of `parent`.
    explicit CameraOwner(OV5642Camera*& slot, QObject* parent = nullptr);
    CameraOwner(const CameraOwner&) = delete;
    CameraOwner& operator=(const CameraOwner&) = delete;

    OV5642Camera* camera() const { return m_slot; }
    bool isRunning() const;

    // Makes a camera object when the slot holds none.
    void make();
    // Opens the camera at `mode` with the register file `calibration`, up
    // to kAttempts times, each after the first with a new object made after
    // the pause; the first uses the object held, if any. Ends at once, with
    // no new object, while a camera is stranded or once the program is
    // ending. True when the camera runs; errorString() otherwise says why.
    [[nodiscard]] bool open(int mode, const std::string& calibration);

    // Opens the object held at `mode` with the register file `calibration`,
    // once (a running camera is closed first, within the same bound): a
    // switch of mode by work that has the camera to itself, from its own
    // thread. Makes and deletes nothing; false with no object held, or when
    // it did not open (errorString() says why). Tried while the program is
    // ending too: that work is waited for, and a switch it cannot make ends
    // it.
    [[nodiscard]] bool reopen(int mode, const std::string& calibration, int boundMs = ProgramEnd::stopBoundMs());

    // What a close came to.
    enum class Closing {
        NotRunning,  // no camera ran: nothing was done
        Closed,      // the camera ran and is closed
        Failed,      // its stream-off failed, or the driver did not answer within the bound: the camera is
                     // then stranded, which the next open says
    };
    // The rest a caller takes after a close, for the sensor to settle
    // before what comes next, and after which outcomes it takes it.
    struct Rest
    {
        enum class After { Nothing, Running, Closed, Any };
        After after = After::Nothing;
        int ms = 0;

        // After the close of a camera that ran, whether it closed or not.
        static Rest ifItRan(int ms) { return {After::Running, ms}; }
        // After a close that closed it.
        static Rest ifClosed(int ms) { return {After::Closed, ms}; }
        // Whatever the close came to, even with no camera running.
        static Rest always(int ms) { return {After::Any, ms}; }
    };
    // Closes the camera held when it runs, waiting for its driver at most
    // `boundMs`, then rests as `rest` says. A close that failed is logged
    // here, and the camera is then stranded, which the next open says: what
    // it came to is for the callers that show it. The owner's thread, or
    // that of work that has the camera to itself.
    Closing close(int boundMs, Rest rest);
    Closing close(int boundMs = ProgramEnd::stopBoundMs()) { return close(boundMs, Rest()); }

    // What a camera's renewal came to.
    enum class Renewal {
        Running,     // the camera opened anew
        NotRunning,  // it did not (not detected)
        Ending,      // the program is ending: nothing was tried
    };
    // The camera failed: the object goes (discard), and unless the program
    // is ending by then, `open` (the caller's way of opening, its attempts)
    // runs after the pause, on an empty slot.
    [[nodiscard]] Renewal renew(const std::function<bool()>& open);

    // Closes the camera when it runs (within `boundMs`), deletes it and
    // clears the slot. A stranded camera is let go instead: the thread of
    // its driver's call frees it on the camera's thread once the call
    // returns.
    void discard(int boundMs = ProgramEnd::stopBoundMs());

    // Why the last open, reopening or renewal left no camera running; empty
    // after one that opened it.
    QString errorString() const;

private:
    // No camera runs, for `reason`: logged and kept for errorString; false.
    bool refuse(const QString& reason);
    void setError(const QString& reason);
    void pause() const;
    // Takes `rest` after a close that came to `closing`.
    static void restAfter(Closing closing, Rest rest);

    OV5642Camera*& m_slot;
    QObject* m_parent;
    mutable std::mutex m_errorMutex;
    QString m_strError;  // under m_errorMutex: a reopening writes it from its work's thread
};
