#pragma once

#include "McuState.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The instrument's microcontroller, simulated on a pseudo-terminal: the host
// opens the slave side as it would open the real serial port, and a thread of
// the simulator serves the master side.
//
// It speaks the command frames "$,<target>,<verb>,<argument>,\r\n" and answers
// each with one line "$<status>,<target>,<verb>,<value>,\r\n" (status "OK", or
// "ERR" for a command or argument it does not take). It models the focus
// stage (position within limits; a move takes stepTime per step and is
// answered when it ends, with the steps actually moved, or for ABS the
// position reached; moves queue behind each other; STOP is answered, then
// ends the running move where it is and answers the queued ones with 0
// steps; ROP and RON start a travel up or down at travelRate steps a second
// per unit of their speed, answered at once, until STOP or a limit; SELF_DIAG
// answers a set number after a set delay), the LED (on/off, brightness 0..1000), the firmware version and
// build, and PWR KILL (answered,
// then the power goes off after the given milliseconds and the simulator falls
// silent until a restart). The power-button ("PWR SW") and restart ("START")
// reports are raised on demand. Every change of the stage position, LED or
// power is written to the state file (McuState) under the instrument root that
// was current at start().
//
// Faults shape every reply until changed, or only the next few replies, one
// each (reports raised on demand are sent as they are), so a test can drive
// the host through each of them.
class McuSimulator
{
public:
    enum class Fault {
        None,
        Silence,          // no reply at all
        LateReply,        // the reply comes lateReply after it is due
        LowerCaseOk,      // "ok" instead of "OK"
        Refused,          // "ERR" instead of "OK"
        FourFields,       // the last comma is missing
        SixFields,        // one comma too many
        Nul,              // a NUL byte before the last comma
        LfOnly,           // ends with LF only
        CrOnly,           // ends with CR only (never a whole line)
        OverlongLine,     // the reply ends a line longer than any reply (noise before it)
        SplitLine,        // the line goes out in two writes, splitGap apart
        TwoLines,         // the reply and a "START" report in one write
        EventInExchange,  // a "PWR SW" report and then the reply, in one write
        NotANumber,       // the value's first character is '#' (one byte corrupted, the line whole)
        OtherNumber,      // the value's first digit one higher (9 becomes 0): another number
        HeldBack,         // the reply and every line after it wait lateReply, then come in order
        Repeated,         // the reply twice, one write each
        Unasked,          // the reply, then lateReply later the same line again, nothing asked for it
        EmptyValue,       // the value field empty, the line whole
        Stray,            // the reply, then the same line again as the next stage move arrives: a stray
                          // answer while that move runs
        Jitter,           // the value one higher in every other reply of this fault, the first among
                          // them: a reading that never comes to rest
    };

    McuSimulator();
    ~McuSimulator();
    McuSimulator(const McuSimulator&) = delete;
    McuSimulator& operator=(const McuSimulator&) = delete;

    // Opens the pseudo-terminal (slave in raw 115200 8N1, as the real port
    // is), writes the first state file and starts serving. False with a
    // reason when the terminal cannot be made.
    [[nodiscard]] bool start(QString* error = nullptr);
    void stop();
    // The slave side's device path, e.g. "/dev/pts/7" (empty before start).
    QString slavePath() const;
    // Makes the logical path (under the current root, never the real "/") a
    // symbolic link to the slave side, replacing what is there.
    bool linkAt(const QString& logicalPath = QStringLiteral("/dev/ttyS2")) const;

    // Model and fault settings; may be changed while running.
    void setStepTime(std::chrono::microseconds perStep);
    void setLimits(int minimum, int maximum);
    void setPosition(int position);
    void setFirmware(const QString& version, const QString& build);
    void setFault(Fault fault);
    // Every reply to a frame of `verb` ("GET_POS", "MVP", ...) takes `fault`
    // until changed, before the faults below; Fault::None drops it.
    void setVerbFault(const std::string& verb, Fault fault);
    // The next replies take these faults, one each in order (Silence: that
    // reply is lost); after them the fault of setFault shapes them again.
    void queueFaults(std::vector<Fault> faults);
    void setLateReply(std::chrono::milliseconds delay);
    void setSplitGap(std::chrono::milliseconds gap);
    // Steps a second of a travel (ROP, RON) per unit of its speed.
    void setTravelRate(double stepsPerSecondPerSpeed);
    // What SELF_DIAG answers, and after how long.
    void setDiagnosis(int value, std::chrono::milliseconds delay);
    // The answer of the nth stage move (MVN, MVP, ABS, ORIGIN) taken from now
    // on (1: the next) takes `fault` (Silence: the move runs, its answer is
    // lost; FourFields: it comes garbled; NotANumber, OtherNumber: a whole
    // line with a corrupted value; EmptyValue: a whole line with no value;
    // HeldBack: it and all behind it held back in order; Repeated; Unasked:
    // it comes again later; Stray: it comes again as the next move arrives),
    // its delay the lateReply set when the move is taken; other replies are
    // shaped as before. Replaces an earlier one not taken yet; Fault::None
    // drops it, a stray line still waiting for its move, and a fault of
    // faultReadAfter.
    void faultMoveAnswer(Fault fault, int nth = 1);
    // A fault of faultMoveAnswer still waits for its move.
    bool moveAnswerFaultPending() const;
    // The same for the answer of the nth position read (GET_POS) from now on
    // (Silence: its answer is lost).
    void faultReadAnswer(Fault fault, int nth = 1);
    bool readAnswerFaultPending() const;
    // The first position read after the fault of faultMoveAnswer or the
    // frame loss of loseFrame came (two faults in a row: a move's answer not
    // as asked, then the read back of it) takes `fault` (as faultReadAnswer).
    void faultReadAfter(Fault fault);
    // The nth command frame of `verb` ("STOP", "GET_POS", ...; "move": of
    // any stage move) from now on (1: the next) is lost on its way: the
    // microcontroller never sees it, nor answers it (frames() still shows
    // it: the line carried it). Empty drops it.
    void loseFrame(const std::string& verb, int nth = 1);
    bool frameLossPending() const;
    // The file under the root that faults the next move's or read's answer,
    // or loses the next frame, for a simulator in another process, lines of
    // key=value naming one fault: "move-answer=" or "read-answer=" one of
    // kAnswerFaults' names, for "held" and "unasked" with "delay-ms=" 0 to
    // 60000 (kDefaultFileDelay when missing or out of range), with "nth=" 1
    // to 1000 for the nth answer of its kind, the one that takes the file
    // the first (1 when missing or out of range), or "lost-frame=" a verb or
    // "move" (as loseFrame). The frame the fault is for, or the first of its
    // kind with "nth=", takes it and removes the file, so its absence tells
    // that it was taken; a name not known faults nothing. With "lasting=yes"
    // every answer of its kind takes the fault while the file stands ("nth="
    // then means nothing): it is left in place, and removing it ends the
    // fault (a reading that never comes to rest, every read lost).
    static constexpr char kMoveFaultFile[] = "/run/kova-sim/mcu-faults";
    static constexpr std::chrono::milliseconds kDefaultFileDelay{1000};
    struct NamedFault
    {
        const char* name;
        Fault fault;
    };
    static constexpr NamedFault kAnswerFaults[] = {
        {"lost", Fault::Silence},
        {"garbled", Fault::FourFields},
        {"not-a-number", Fault::NotANumber},
        {"other-number", Fault::OtherNumber},
        {"empty", Fault::EmptyValue},
        {"held", Fault::HeldBack},
        {"repeated", Fault::Repeated},
        {"unasked", Fault::Unasked},
        {"stray", Fault::Stray},
        {"jitter", Fault::Jitter},
    };
    // The next stage move never runs: the microcontroller restarts as it
    // arrives (as raiseRestart), so the move is never answered.
    void restartOnNextMove();
    // The microcontroller stops as the next stage move arrives: that move
    // never runs, and from then on nothing is answered (as setFault(Silence)).
    void stopOnNextMove();
    // The microcontroller restarts as the next stage move arrives, before
    // taking it (as raiseRestart); the move then runs from home and is
    // answered after the "START" report: a move that was on its way when the
    // restart came.
    void restartBeforeNextMove();
    // The next command frame with this verb ("BRT", "GET_POS", "MVP", ...) is
    // taken, then the microcontroller restarts (as raiseRestart) and the frame
    // is answered as the restarted one answers it: GET_POS the homed position,
    // BRT applied to the restarted LED, a move run from home. So the "START"
    // report comes while the host waits for that answer.
    void restartWhileAnswering(const std::string& verb);

    // Unsolicited reports, sent at once.
    void raisePowerButton();
    // The microcontroller restarts to its power-up state (LED on at brightness 0,
    // stage homed, power on), then reports "START".
    void raiseRestart();
    // Restarts from the simulator's thread, as raiseRestart: the first at once,
    // each next `apart` after the one before (0: back to back), in that order.
    // Returns at once.
    void raiseRestarts(int count, std::chrono::milliseconds apart);
    // The same, the first `delay` from now.
    void raiseRestartsAfter(std::chrono::milliseconds delay, int count, std::chrono::milliseconds apart);
    // The same, the first as the `nth` command frame from now on (1: the
    // next) is taken, before it is answered (as restartWhileAnswering); the
    // next `apart` after it. Replaces an earlier plan of this kind.
    void raiseRestartsAtFrame(int nth, int count, std::chrono::milliseconds apart);
    // Drops the restarts planned and not raised yet (by time or by frame);
    // how many they were.
    int cancelPlannedRestarts();
    // Restarts so far, whatever raised them.
    int restarts() const;
    // Any bytes, as they are: lines no firmware sends, for the host's edge
    // cases. Unlike replies, they are never lost to a full terminal: the call
    // waits (up to 10 s) until the host has taken them all, so more than the
    // terminal holds must come from a thread other than the host's.
    void sendRaw(const std::string& bytes);

    // Every command line received, exactly as its bytes came ("$,STM1,MVN,512,\r\n").
    std::vector<std::string> frames() const;
    // Told, from the simulator's thread and under its lock (so it must not
    // call the simulator), of every command line taken ("-> $,STM1,MVN,512,"),
    // every line sent ("<- $OK,DEVICE,START,,") and every restart
    // ("restart"), in their order; null: nobody. For a record that shows
    // the order of what happened on the line.
    void setObserver(std::function<void(const std::string& event)> observer);
    // From start() on, also appends every command line received to the file
    // kFrameRecord under the root, for a watcher in another process. Call
    // before start().
    void recordFrames(bool on);
    static constexpr char kFrameRecord[] = "/run/kova-sim/frames";
    McuState state() const;
    bool powerKillReceived() const;
    // No stage move running or waiting, and no travel.
    bool isStill() const;
    // Bytes sent that the host has not read from the terminal yet.
    int unreadByHost() const;
    // Nothing is still to come by itself: no line held back, late, split or
    // sent again unasked, and no move's end (or other timed action) pending.
    bool isQuiet() const;

    // The lowest and highest positions where stage moves (and travels) ended,
    // at their target, a limit or a STOP: where the host took the stage. Not
    // counted: a move a restart cut short (it went no further than its way
    // there), the restart's homing, and the first move after a restart, run
    // from home: it may be one the host sent before the restart reached it.
    // `any` is false before the first. `places`: every position the stage
    // stood still at, where it stood at the reset, every move's end (those
    // not counted above included) and a restart's home: the only positions a
    // read at rest could give.
    struct MoveExtent
    {
        bool any = false;
        int lowest = 0;
        int highest = 0;
        std::set<int> places;
    };
    MoveExtent moveExtent() const;
    void resetMoveExtent();

private:
    using Clock = std::chrono::steady_clock;

    // A move answer's fault and the delay it takes (HeldBack, Unasked).
    struct AnswerFault
    {
        Fault fault = Fault::None;
        std::optional<std::chrono::milliseconds> delay;  // none: lateReply's
    };

    struct Move
    {
        std::string verb;
        int argument = 0;  // steps, or the position for ABS
        AnswerFault answerFault;  // shapes its answer
    };

    void run();
    void wake();
    void schedule(Clock::time_point when, std::function<void()> action);
    // When the thread must act next (planned restarts and timed actions), if ever.
    bool nextDue(Clock::time_point& when) const;
    void runDue();
    void handleInput();
    void handleFrame(const std::string& line);
    void handleStage(const std::string& verb, const std::string& argument, bool numeric, long long number);
    void startNextMove();
    void finishMove(bool stopped, int position);
    void startTravel(int direction, long long speed);
    void endTravel();
    static std::string stayValue(const std::string& verb, int position);
    int positionNow() const;
    // A reply shaped by `fault` (its delay: `delay`, else lateReply), or by
    // its verb's, the queued and setFault's when None.
    void reply(const std::string& status, const std::string& target, const std::string& verb,
               const std::string& value, Fault fault = Fault::None,
               std::optional<std::chrono::milliseconds> delay = std::nullopt);
    // A fault armed for the nth answer of a kind (moves, reads) or for the
    // next frame of a verb.
    struct ArmedFault
    {
        Fault fault = Fault::None;
        int left = 0;  // 0: none armed
        std::optional<std::chrono::milliseconds> delay;  // none: lateReply's
    };
    // Arms `armed` for the nth answer from now (Fault::None: disarms it).
    void arm(ArmedFault& armed, Fault fault, int nth);
    // A fault of faultMoveAnswer or a frame loss came: faultReadAfter's fault
    // for the next read.
    void armReadAfter();
    bool pending(const ArmedFault& armed) const;
    // What the fault file names, for the frame of `verb` taken now.
    struct FileFault
    {
        bool forThisFrame = false;
        AnswerFault answer;
        int nth = 1;  // the frame of its kind it is for, this one the first
        bool lasting = false;  // the file stays: every frame of its kind takes it
    };
    // The answer fault of a stage move (or a read) taken now: the armed one
    // when its turn has come, else the fault file's for `verb` (taken and
    // removed).
    AnswerFault takeAnswerFault(ArmedFault& armed, const char* key, const std::string& verb);
    // The fault file's fault under `key` when it is for a frame of `verb`;
    // then the file is removed, unless its fault is lasting.
    FileFault takeFaultFile(const char* key, const std::string& verb);
    // The frame `line` is lost: loseFrame's, or the fault file's.
    bool takeFrameLoss(const std::string& line);
    static bool isMove(const std::string& verb);
    // What goes on the line: held back while a HeldBack reply holds it.
    void send(const std::string& bytes);
    // Holds the line until `until` (or a later hold's end).
    void holdUntil(Clock::time_point until);
    void releaseHeld();
    void sendReport(const std::string& verb);
    // The restart to the power-up state, reported with "START".
    void restart();
    // Writes to the terminal at once.
    void write(const std::string& bytes);
    void writeState();
    void observe(const std::string& event);
    // Notes where a move or travel ended, in m_extent.
    void noteMoveEnd(int position);
    // The frame-armed restarts, as a frame is taken.
    void countFrameForRestarts();
    void planRestarts(Clock::time_point first, int count, std::chrono::milliseconds apart);

    mutable std::mutex m_mutex;
    std::thread m_thread;
    bool m_running = false;
    int m_master = -1;
    int m_slave = -1;
    int m_wake[2] = {-1, -1};
    QString m_slavePath;
    QString m_statePath;

    std::string m_input;
    std::vector<std::string> m_frames;
    std::multimap<Clock::time_point, std::function<void()>> m_timed;

    std::chrono::microseconds m_stepTime{20};
    std::chrono::milliseconds m_lateReply{300};
    std::chrono::milliseconds m_splitGap{20};
    int m_minimum = 0;
    int m_maximum = 64000;
    QString m_fwVersion = QStringLiteral("3.1.4");
    QString m_fwBuild = QStringLiteral("20260115");
    Fault m_fault = Fault::None;
    std::deque<Fault> m_queuedFaults;  // for the next replies, before m_fault; under m_mutex
    std::map<std::string, Fault> m_verbFaults;  // by verb, before m_queuedFaults; under m_mutex
    double m_travelRate = 10.0;
    int m_diagnosisValue = 0;
    std::chrono::milliseconds m_diagnosisDelay{0};
    // The line held back by a HeldBack reply, in order, and until when; a
    // restart drops it (the restarted microcontroller never sends it).
    std::vector<std::string> m_held;  // what send() was given, in order; under m_mutex
    bool m_holding = false;          // under m_mutex
    Clock::time_point m_holdUntil;   // under m_mutex
    ArmedFault m_moveAnswerFault;  // under m_mutex
    ArmedFault m_readAnswerFault;  // under m_mutex
    std::string m_lostFrame;       // the verb, "move", or empty; under m_mutex
    int m_lostFrameLeft = 0;       // frames of m_lostFrame's verb until the lost one; under m_mutex
    Fault m_readAfter = Fault::None;  // faultReadAfter's; under m_mutex
    std::string m_strayLine;       // a Stray answer waiting for the next move; under m_mutex
    bool m_bJitterUp = true;       // the next Jitter reply is one higher; under m_mutex
    QString m_moveFaultPath;
    bool m_restartOnNextMove = false;
    bool m_stopOnNextMove = false;         // under m_mutex
    bool m_restartBeforeNextMove = false;  // under m_mutex
    std::string m_restartWhileAnswering;   // the verb, or empty; under m_mutex
    // Restarts raised ahead, kept apart from m_timed, which a restart clears; under m_mutex.
    std::multiset<Clock::time_point> m_plannedRestarts;
    struct FramePlan
    {
        int framesLeft = 0;  // 0: none armed
        int count = 0;
        std::chrono::milliseconds apart{0};
    };
    FramePlan m_frameRestarts;  // under m_mutex
    int m_restarts = 0;         // under m_mutex
    MoveExtent m_extent;        // under m_mutex
    std::function<void(const std::string&)> m_observer;  // under m_mutex
    bool m_recordFrames = false;
    int m_record = -1;  // the frame record's file, while it is kept

    McuState m_state;
    bool m_powerKillReceived = false;
    std::vector<Move> m_queue;   // moves waiting behind the running one
    bool m_moving = false;
    std::string m_move;  // verb of the running move
    AnswerFault m_moveFault;  // shapes the running move's answer
    bool m_moveAfterRestart = false;  // the running move is the first since a restart
    bool m_restartedSinceMove = false;  // no move started since the last restart
    int m_moveFrom = 0;
    int m_moveTarget = 0;
    Clock::time_point m_moveStart;
    Clock::time_point m_moveEnd;
    std::uint64_t m_moveId = 0;  // tells a stale completion from the running move
    bool m_travelling = false;
    int m_travelFrom = 0;
    int m_travelLimit = 0;           // the limit the travel heads for
    double m_travelStepsPerSecond = 0;  // signed: down is negative
    Clock::time_point m_travelStart;
    std::uint64_t m_travelId = 0;
};
