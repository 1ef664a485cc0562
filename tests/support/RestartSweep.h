#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A seeded sweep of microcontroller restarts and faulty move answers over
// the stage's kinds of work, on the application's own home, counting and
// calibration screens in this process over the virtual instrument
// (simulated microcontroller, camera and slide).
//
// Each injection starts from the counting screen entered afresh (live view,
// stage at the focus centre; for the kinds that start fresh, from an
// application just started instead), plans restarts in the simulator (one, two or
// three, 0-20 ms apart, the first at the n-th command frame of the work or
// after a delay from its start; or, for the faulty kinds, no restart but the
// n-th move answer or position read of a stage user's work faulted as
// AnswerFault says, two faults in a row, or the camera's frames spoiled while
// the work waits for them), runs the work as a user would and checks:
//  - once the stage is still and the line quiet (nothing more to come by
//    itself), where the link knows the stage's position (positionKnown) its
//    tracked position, the kept position (theApp.m_nZstageCurrentPos), the
//    position the counting screen shows and the simulator's agree; where it
//    does not (a read that got no answer), the kept position is one where
//    the stage stood still, or none (never a number nobody read); and the
//    LED is lit again at the brightness set;
//  - no stage move ended outside the work's own span or the kept position;
//  - work the restarts voided kept nothing (no previous-counts row, no result
//    shown, no AutoExposure.ini or settings change, no focus reference, no
//    calibration file) and said so once; work they did not void kept a right
//    result and said nothing; a restart at a frame inside the work must void
//    it, and so must a move answer of its focus search that was not applied
//    as asked (lost, garbled, a value other than asked or none, its frame
//    lost, held back past its bound): its result rests on a move that did
//    not go as asked. One held back within its bound voids nothing; a
//    repeated, unasked or stray one may void it (the surplus is read back,
//    and may have passed for a later move's, a like one's while it ran); a
//    position read that got no answer is read once more and one answered
//    with another number is confirmed by a second, so neither voids the
//    work; a count, Find Cells or autofocus whose frames are short or
//    corrupt keeps nothing and says so once;
//  - a restart after a read-back that got no answer returns the stage to
//    the last position the link knew;
//  - a centring ends with the stage at the centre, or (a restart voided it)
//    where it was kept before; restarts after a centring ended leave it at
//    the centre;
//  - a power-off confirmed during a restart's handling comes once the
//    handling has ended, with the positions agreeing;
//  - the next count on the same slide is within kCountTolerance of the
//    slide's truth.
namespace restartsweep {

enum class Kind {
    Count,             // Count pressed, autofocused counting off
    AutofocusedCount,  // Count pressed, autofocused counting on
    FindCellsEarly,    // restarts during Find Cells' exposure search
    FindCellsLate,     // restarts during Find Cells' autofocus
    FocusButtons,      // focus steps up and down
    FocusCalibration,  // the focus calibration's search (settings)
    RestartHandling,   // restarts during the handling of a restart
    CalibrationPageCentring,  // the calibration page's tab, its centring meeting the handling
    CountScreenCentring,      // the counting screen entered, its centring meeting the handling
    PowerQuestionCancelled,   // the power question asked during the handling's move, CANCEL
    PowerQuestionConfirmed,   // the same, OK: the power-off waits for the handling
    FreshStartPageCentring,   // a fresh start, the slide type changed, the calibration page's tab
                              // first: restarts once its centring ended
    Autofocus,                // the counting screen's Autofocus
    IlluminationCalibration,  // the illumination calibration's first step (settings), its centring
    AgingCount,               // an aging run of kAgingCounts autofocused counts
    FaultyMoveAnswer,         // no restart: a move answer of a stage user's work faulted (AnswerFault)
    FaultyReadAnswer,         // no restart: a position read of a stage user's work faulted
    FaultsInARow,             // a move answer not as asked, then its read-back unanswered; a restart after, or not
    FaultyFrames,             // no restart: the camera's frames short or corrupt while the work waits for them
};

// What becomes of the faulted move answer of FaultyMoveAnswer (the move
// itself runs as asked).
enum class AnswerFault {
    Lost,         // never comes
    Garbled,      // a line that does not parse
    NotANumber,   // a whole line, its value no number
    OtherNumber,  // a whole line, its value another number than asked
    HeldBack,     // it and every line behind it held back in order, within or past its bound
    Repeated,     // comes twice
    Unasked,      // comes again later, no move asked for it
    EmptyValue,   // a whole line, its value empty
    FrameLost,    // the command frame lost on its way: the microcontroller never sees it
    Stray,        // comes again as the next move arrives: a stray answer during that move
};

// The camera's frames while the work waits for them (FaultyFrames).
enum class FrameFault {
    ShortBuffers,  // buffers claiming 100 bytes: no new frame
    Green,         // corrupt frames: green,
    Pink,          // pink,
    Black,         // or black
};

const std::vector<Kind>& allKinds();
// False for the kinds that keep no result (the focus steps, the centrings,
// the handling).
bool keepsAResult(Kind kind);
const char* answerFaultName(AnswerFault fault);
const char* frameFaultName(FrameFault fault);
// The kinds that fault a stage user's work (its `user`) instead of restarting it.
bool faultsAUser(Kind kind);
// The calibration page's and the counting screen's centrings, from the
// counting screen's focus steps.
bool isCentring(Kind kind);
// Kinds run on an application just started, its counting screen never opened.
bool startsFresh(Kind kind);
const char* kindName(Kind kind);
// The kind of a name as kindName gives it; false for none.
bool kindFromName(const QString& name, Kind& kind);

// The share of the slide's cells a right count may be off by.
inline constexpr double kCountTolerance = 0.1;
// The counts of an AgingCount run.
inline constexpr int kAgingCounts = 2;
// Restarts this long before a press at most: its work starts while they are
// handled. For a centring, up to the handling's whole move back to the centre.
inline constexpr int kBeforeWorkMs = 40;
inline constexpr int kBeforeCentringMs = 800;

// Restarts planned into one run of a kind of work; a pure function of the
// kind and the seed (injectionFor), so a failure is replayed from both.
struct Injection
{
    Kind kind = Kind::Count;
    std::uint64_t seed = 0;
    int restarts = 1;     // 1 to 3; 0 runs the work alone (the harness's own check)
    int apartMs = 0;      // between one restart and the next, 0 to 20
    // The first restart at the point-th command frame of the work, or else
    // point ms after its start (before it when negative).
    bool byFrame = false;
    int point = 0;
    int stepTimeUs = 0;   // the stage's time a motor step
    int focusPresses = 0;  // FocusButtons: steps up, then as many down; the centrings: steps up before
    bool pressAtOnce = false;  // FocusButtons: presses without waiting for each answer
    // The faulty kinds: the work (a kind of the others), and the answer of
    // its answer-th move (FaultyMoveAnswer, FaultsInARow) or position read
    // (FaultyReadAnswer) faulted (0: none, the work alone). HeldBack holds
    // the line heldMs, or that long past the answer bound of the user's
    // longest move (pastBound); Unasked sends the answer again heldMs later.
    // FaultsInARow: the read back of that move gets no answer either, and a
    // restart follows once the work ended (restartAfter). FaultyFrames: the
    // frames spoiled (answer 1) at the point-th command frame of the work
    // (byFrame) or at its press.
    Kind user = Kind::Count;
    int answer = 0;
    AnswerFault fault = AnswerFault::Lost;
    int heldMs = 0;
    bool pastBound = false;
    bool restartAfter = false;
    FrameFault frames = FrameFault::ShortBuffers;

    // The kind of work run: the user's for the faulty kinds, else the kind's own.
    Kind work() const { return faultsAUser(kind) ? user : kind; }
    // Nothing injected: the work alone.
    bool alone() const { return faultsAUser(kind) ? answer == 0 : restarts == 0; }
    // The faulted answer cannot be applied as asked: the link reads the stage back.
    bool answerNotApplied() const;
    // The answer comes once more than asked for: the surplus is read back.
    bool answerSurplus() const;

    // "seed 17, AutofocusedCount: 2 restarts 7 ms apart at frame 12, step 20 us"
    std::string describe() const;
};
Injection injectionFor(Kind kind, std::uint64_t seed);

struct Verdict
{
    bool injected = false;  // the planned restarts came (a frame past the work's last one never comes)
    bool voided = false;    // the work kept nothing (of a kind that keeps a result)
    QStringList failures;   // each broken rule with its numbers
    QStringList record;     // the run's log and line, in order

    // The record's lines that show the order of events: the line, the
    // sweep's marks and the application's lines about the link, the stage,
    // restarts and messages (not the camera's chatter).
    QStringList ordering() const;
};

// The instrument and the application; one per process, with a QApplication.
class Sweep
{
public:
    Sweep();
    ~Sweep();
    Sweep(const Sweep&) = delete;
    Sweep& operator=(const Sweep&) = delete;

    // Empty once the instrument and the screens stand; else what failed.
    const QString& error() const;
    // The cells of the slide under the camera.
    int slideCells() const;

    // One injection, its checks and the next count.
    Verdict run(const Injection& injection);

private:
    class Bench;
    // A new instrument and application for the next injection.
    void newBench();
    std::unique_ptr<Bench> m_bench;
};

}  // namespace restartsweep
