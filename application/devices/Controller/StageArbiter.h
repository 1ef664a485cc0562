#pragma once

#include "Controller/Controller.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

// The one owner of the focus stage of a link. Every user of the stage (the
// restart handling, a count with its autofocus, Find Cells, the focus steps,
// the centrings, the calibrations) holds a Lease while it uses it and moves
// the stage, or reads the position a move starts from, through it: the
// link's stage operations are not reachable otherwise. The link refuses a
// stage move or travel unless its caller is the lease that holds the stage
// and no restart has been taken since it was taken (the gate installed on
// the link).
//
// A microcontroller restart is a numbered event (Controller::restarts()):
// a lease notes the number when it is taken and is void once another restart
// was taken. The restart report, handed in by its owner (restartReported),
// tells the holder its work is void (sig_work_voided, so a nested wait quits
// at once) and waits for the release; then the handling runs under its own
// lease: the LED level, a settled position read, one move to the kept
// position computed from that read, the wait for that move's end. Each step
// starts from the event loop, after the lines the link took meanwhile have
// been handed on, so a report that came during a step's blocking command
// (the power switch above all) is answered before the next step begins; and
// before each blocking step sig_handling_blocks() lets the screen show that
// it works. A restart taken at any step of it (inside a blocking command
// included) starts it over from the LED; a read that got no answer, or a
// move that left the stage elsewhere than the kept position (its frame
// lost, its answer given up), starts it over too, kHandlingPasses passes in
// all; only a move that ended with no new restart ends it
// (sig_restart_handled). When the passes are spent, or the link is lost,
// the handling gives up: the kept position becomes unknown and
// sig_restart_given_up() comes before sig_restart_handled(). With no kept
// position it sets the LED and moves nothing; once Targets::goOn says no
// (a power-off takes over) it ends before its next step. While
// Targets::mayStep says no (the power-off question is up) it begins no step:
// it waits, and takes the step once resumeHandling() finds it may. While a
// restart awaits its handling no lease is given out.
//
// The arbiter keeps where the stage belongs (the kept position, the one a
// restart's handling returns it to), whoever holds the stage: it follows each
// move answered under a lease once no other move is under way (or the link
// read the stage back for moves whose answers it gave up), and each
// position a lease reads at rest, but only a position the link knows
// (Controller::restingPosition): a read-back that got no answer keeps nothing,
// and a restart then returns the stage to the last position known. The
// handling's own moves keep nothing: they only return the stage there. A
// void lease puts the kept position back to what it was when the lease was
// taken as it is released, so the handling returns the stage there.
//
// Made as a child of its link (one per link); GUI thread only.
class StageArbiter : public QObject
{
    Q_OBJECT

public:
    // The longest wait of work a user starts for the stage: a restart's
    // handling may settle for the link's whole limit and then cross the travel.
    static constexpr int kUserWaitMs = 45000;
    // The passes a restart's handling makes before it leaves the stage where
    // it is: one lost answer or frame does not leave the focus lost.
    static constexpr int kHandlingPasses = 3;

    // What the restart handling restores, from the program's settings, and
    // whether it may go on. The kept position lives with the program's
    // settings; the arbiter writes it as the stage settles, as a void lease
    // ends and as a handling gives up. Empty: no position is kept.
    struct Targets
    {
        std::function<int()> ledLevel;                          // the LED brightness; null: left as it is
        std::function<std::optional<int>()> keptPosition;       // where the stage belongs
        std::function<void(std::optional<int>)> keepPosition;   // stores where the stage belongs
        std::function<bool()> goOn;  // false ends a handling before its next step; null: it goes on
        // false holds a handling before its next step until resumeHandling(); null: it steps
        std::function<bool()> mayStep;
    };

    // The stage held by one piece of work. Empty (held() false) when it could
    // not be taken. Released by release() or its destruction. Without an
    // arbiter on its link a lease still holds and voids by the restart number.
    class Lease
    {
    public:
        Lease() = default;
        ~Lease() { release(); }
        Lease(Lease&& other) noexcept { *this = std::move(other); }
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        bool held() const;
        // Another restart was taken since the lease was taken; the port's
        // waiting lines are taken first. An empty lease is not void.
        bool isVoid() const;
        // The restart number noted when it was taken.
        int restartNumber() const { return m_nRestarts; }
        void release();

        // The stage under this lease, only while it holds the stage and is
        // not void; otherwise nothing is sent (false, -1, none). Each read
        // here is a read at rest confirmed by the link
        // (Controller::confirmedPosition); one that got no answer is read once
        // more, after its time-outs, before the call fails.
        // A relative move of `steps` (either sign; 0 sends nothing), sent
        // without waiting: the link's listener takes its answer. Only from
        // a position known: when the link does not know it, the stage is
        // read first, and a read that fails sends nothing (false).
        bool moveBy(int steps) const;
        // One relative move from the position read to `target`, sent without
        // waiting. The position read; -1 when it was not read (or moves are
        // under way), and then nothing moved.
        int moveTo(int target) const;
        // Where the stage rests now, read and confirmed at this call (never
        // the link's tracked number alone): what work stores, labels or aims
        // from. None while moves are under way (a place on their way is no
        // position) or when the stage was not read.
        std::optional<int> confirmedPosition() const;
        // confirmedPosition(), -1 for none.
        int position() const;

    private:
        friend class StageArbiter;
        // Held and not void: the stage may be used.
        bool mayUse() const;
        // Runs `call` on the link as this lease's call.
        template <class Call>
        auto onLink(Call call) const;
        // Runs `read` (a call that reads the stage's position first, -1 when
        // it did not) as this lease's call, once more when its read got no
        // answer.
        template <class Read>
        int readOnceMore(Read read) const;
        QPointer<Controller> m_link;
        QPointer<StageArbiter> m_arbiter;
        quint64 m_id = 0;
        int m_nRestarts = 0;
        std::optional<int> m_nKept;  // the kept position when taken
    };

    StageArbiter(Controller* link, Targets targets);
    ~StageArbiter() override;

    // The arbiter of a link; null when it has none.
    static StageArbiter* of(const Controller* link);
    // Takes the stage of `link` without waiting: through its arbiter, or
    // unarbitrated when it has none. Empty without a link.
    static Lease tryTake(Controller* link, const char* user);
    // The same, waiting in an event loop up to `waitMs` for a holder's
    // release and the handling of a restart.
    static Lease take(Controller* link, const char* user, int waitMs = kUserWaitMs);
    // Takes the stage as take() does, moves it to `target` (Lease::moveTo)
    // and keeps the lease until the move ended. The position read; -1 when
    // the stage was not taken or not read, and then nothing moved.
    static int moveTo(Controller* link, const char* user, int target);

    bool isHeld() const { return m_holder != 0; }
    // A restart was taken that no handling has covered yet.
    bool restartPending() const;
    bool isHandling() const { return m_bHandling; }
    // Runs `then` from the event loop once no restart awaits its handling
    // (at once, queued, when none does); dropped with `context`.
    void afterRestartHandled(QObject* context, std::function<void()> then);
    // Keeps `lease` until the link has no move under way (its moves answered,
    // ended by a restart or given up by the link), then releases it.
    void releaseWhenStill(Lease lease);

public slots:
    // The link reported a restart: handled now, once the holder released the
    // stage, or by the handling under way; one already covered does nothing.
    void restartReported();
    // Targets::mayStep may say yes again: a handling waiting before its next
    // step takes it from the event loop (or ends, when Targets::goOn says no).
    void resumeHandling();

signals:
    // The holder's work was voided by a restart: its waits end now.
    void sig_work_voided();
    void sig_released();
    // A restart's handling ended: the stage back at the kept position, none
    // kept, given up or ended by a power-off.
    void sig_restart_handled();
    // A restart's handling could not bring the stage back to the kept
    // position, which is unknown now; sig_restart_handled() follows.
    void sig_restart_given_up();
    // A step of the handling is about to hold the GUI thread in a blocking
    // command (the LED's, a read that may settle for the link's whole limit):
    // what the screen is to show meanwhile must be drawn now.
    void sig_handling_blocks();

private:
    // How a restart's handling ended.
    enum class HandlingEnd {
        Back,     // the stage at the kept position
        NoneKept, // no position to return to
        GaveUp,   // the passes spent or the link lost: the kept position unknown
        PowerOff, // a power-off took over
    };
    using Step = void (StageArbiter::*)();

    Lease takeNow(const char* user);
    void handleIfPending();
    // Runs `step` of the handling from the event loop, once the lines the
    // link has taken meanwhile have been handed on.
    void nextStep(Step step);
    // Runs `step` now, or keeps it for resumeHandling() while Targets::mayStep says no.
    void runStep(Step step);
    // A pass's first step: the LED level.
    void passLed();
    // A pass's second step: the settled read and the move back.
    void passRead();
    // A pass that failed (`why`): another pass when one is left, else the end.
    void passFailed(const char* why);
    // Targets::goOn said no: the handling ends here (true).
    bool endedByPowerOff();
    bool mayTake() const;
    // Runs `call` on the link with `caller` (a lease's id, or the handling's)
    // as the caller the gate sees.
    template <class Call>
    auto callAs(quint64 caller, Call call);
    // The caller of the link's stage operation holds the stage, and no
    // restart was taken since it took it.
    bool gateOpen() const;
    void release(const Lease& lease);
    // A move was answered or the stage read back: with none other under way
    // and no restart since the holder took the stage (or, free, none still
    // to be handled), the stage rests where the link tracks it, when the
    // link knows it.
    void followMove();
    // `lease` read the stage at `position` (-1: not read): kept when the
    // stage is at rest and the lease still whole.
    void followRead(const Lease& lease, int position);
    void keep(std::optional<int> position);
    std::optional<int> keptPosition() const;
    // The handling's move ended (or a restart ended it, or the link gave it up).
    void checkHandlingMove();
    void finishHandling(int restarts, HandlingEnd end);
    void checkStill();

    QPointer<Controller> m_link;  // cleared as the link, its parent, goes
    Targets m_targets;
    quint64 m_nextId = 1;
    quint64 m_holder = 0;          // the holding lease's id; 0: free
    quint64 m_nMover = 0;          // the lease (or handling) calling a stage operation now; 0: none
    QString m_holderName;
    int m_nHolderRestarts = 0;     // the holder's restart number
    int m_nHandled = 0;            // restarts covered by the last ended handling
    bool m_bHandling = false;
    bool m_bHandlingMove = false;  // the handling waits for its move's end
    int m_nHandlingPasses = 0;     // passes of the handling under way that failed
    Step m_waitingStep = nullptr;  // the step held by Targets::mayStep; null: none
    Lease m_StillLease;            // kept by releaseWhenStill
};
