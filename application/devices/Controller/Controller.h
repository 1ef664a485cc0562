#pragma once

#include "Controller/LineReader.h"
#include "Controller/StageKnowledge.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

class QDeadlineTimer;
class QSerialPort;

// One reply of the microcontroller: "$" and five comma-separated fields,
// status, target, command, value and an ignored fifth (normally empty).
struct responseInfo_t
{
    QString status;   // "OK" is success, compared exactly
    QString target;   // DEVICE, LED4, STM1
    QString command;  // the verb answered or the event reported
    QString value;
};

// The link to the instrument's microcontroller (focus stage, LED, power) on
// the serial port "/dev/ttyS2" (mapped under the instrument root), 115200 8N1.
// Commands are text frames "$,<target>,<verb>,<argument>,\r\n". Blocking
// commands write, then wait for their reply: the first line received after the
// write that answers their verb (or does not parse). Every other line is
// handed to the listener, which turns replies to non-blocking stage moves and
// the unsolicited reports (power switch, restart) into signals: each line
// received is dispatched exactly once, in the order received, from the event
// loop (never inside the port's own notice, which a handler's box or event
// loop would hold: the port announces no more bytes until it returns), whatever
// a handler does (it may send blocking commands, or run an event loop in which
// the next lines are handed on).
//
// What the link knows about the stage is one StageKnowledge, changed only
// through its transitions: see docs/architecture.md ("What the link knows
// about the stage") for each event and why. An answer moves the tracked
// position only when it is whole and answers the oldest move under way as
// asked (status "OK", that move's verb, a value that is exactly the steps or
// the target asked for; for ORIGIN an empty value or 0); anything else, an
// answer overdue, garbled, of another verb or with no move under way, is
// read back, and every wait on the stage is bounded (answerBound,
// kSettleLimitMs). A line longer than kMaxLineBytes is dropped; a link
// whose line fails (hang-up, an error on the line) is closed, after which
// every command fails as on a time-out; a read or write error on a line that
// is up is no loss. GUI thread only: a blocking command holds it (no event
// loop runs in the link's waits) and says so as it waits (HeldWait), so the
// screens are drawn meanwhile.
//
// The stage's moves, travels, stop and the position reads a move starts
// from are protected, and so is the raw link (frames written and answers
// handed in): the application reaches the stage only through the lease of
// the stage's owner (StageArbiter::Lease), and a build of the link without
// an owner (the verifier's) makes what it uses public in its subclass.
class Controller : public QObject
{
    Q_OBJECT

public:
    // Mode of the stage moves: blocking waits for the reply in the call; any
    // other value only writes, and the listener takes the reply later.
    enum SerialPort_Mode_e { MODE_BLOCKING = 0, MODE_NON_BLOCKING = 1 };

    static constexpr int kWriteTimeoutMs = 1000;
    static constexpr int kReadTimeoutMs = 5000;
    // Longest line taken from the port; the firmware's lines are a few dozen bytes.
    static constexpr int kMaxLineBytes = 4096;
    // Between two position reads that tell a still stage from a moving one;
    // longer than a step takes at the slowest speed: a travel at the lowest
    // speed the verifier offers (10) makes a step in 10 ms, a move within its
    // bound (answerBound) one in under 0.5 ms.
    static constexpr int kSettleIntervalMs = 50;
    // The longest settling: a move over the whole travel ends within it.
    static constexpr int kSettleLimitMs = 30000;

    // The application's one link; set by the constructor.
    static Controller* instance;

    explicit Controller(QObject* parent = nullptr);
    ~Controller() override;

    // Opens the port and sends the handshake (trySerialPort).
    virtual void openSerialPort();
    // The handshake, on the port opened first when it is closed: when the
    // microcontroller answers "OK", emits sig_connected_controller() (its
    // receivers run inside this call) and listens; otherwise closes the port
    // silently and returns false.
    [[nodiscard]] bool trySerialPort();
    // Takes what the port holds now without handing it to the listener (its
    // dispatch is queued), so work that runs without an event loop learns of
    // a restart at once (restarts()).
    void takeWaiting();
    // Restart reports taken from the port since the link was made.
    int restarts() const { return m_nRestarts; }

    // The time-outs of every blocking command (1000 ms to write, 5000 ms for
    // the reply); tests shorten them.
    void setTimeouts(int writeTimeoutMs, int readTimeoutMs);
    int readTimeout() const { return m_nReadTimeoutMs; }
    // The longest settling after a restart (kSettleLimitMs); tests shorten it.
    void setSettleLimit(int limitMs) { m_stage.setSettleLimit(limitMs); }
    int settleLimit() const { return m_stage.settleLimit(); }

    // The blocking commands: true (or the value) when answered "OK".
    [[nodiscard]] QString device_fw_version();
    [[nodiscard]] QString device_fw_build();
    [[nodiscard]] bool device_poweroff();
    [[nodiscard]] bool led_on();
    [[nodiscard]] bool led_off();
    [[nodiscard]] bool led_brightness(int level);
    [[nodiscard]] bool stage_kval_acc(int value);
    [[nodiscard]] bool stage_kval_dec(int value);
    [[nodiscard]] bool stage_kval_run(int value);
    [[nodiscard]] bool stage_kval_hold(int value);

    // Where the stage rests, when the link knows it, asked with no read: none
    // while a move is under way (its answer says where it ends) or when
    // nobody read the stage since what may have moved it.
    std::optional<int> restingPosition() const { return m_stage.restingPosition(); }
    // The tracked number in motor steps, and whether it is the stage's (see
    // StageKnowledge::known): a number nobody read is neither shown, kept
    // nor moved from.
    int currentPosition() const { return m_stage.position(); }
    bool positionKnown() const { return m_stage.known(); }
    // Moves sent without waiting whose acknowledgement has not been handled
    // (and that no restart ended, nor the link settled).
    int movesUnderWay() const { return m_stage.movesUnderWay(); }
    // How long a move of `steps` (-1: a length not known here) may take to be
    // answered: the reply time-out and its way at the slowest speed the
    // settle limit allows over the travel, the settle limit at most.
    int answerBound(qint64 steps) const;
    // The last move answer taken (by the listener, or by a blocking move)
    // was applied: whole, "OK", and exactly what its move asked for. Set
    // before the listener's signal, whatever its receivers send after it:
    // work awaiting its move asks it there.
    bool moveAnswerOk() const { return m_stage.lastAnswerApplied(); }
    bool isOpen() const;

signals:
    void sig_debug_Controller(QString msg);
    void sig_connected_controller();
    void sig_z_stage_origin();
    void sig_z_stage_mvn();
    void sig_z_stage_mvp();
    void sig_z_stage_abs();
    void sig_device_poweroff();
    void sig_device_reset();
    // The moves under way were given up (an answer overdue, garbled, of
    // another verb, or a move answer with none under way; or a blocking move
    // followed them) and the stage read back: none is under way now.
    void sig_z_stage_settled();

private slots:
    void slot_readyRead();

protected:
    // The stage's owner reaches the stage operations below.
    friend class StageArbiter;

    // The raw link: frames written and answers taken past the stage's lease
    // would move the stage or the tracked position behind its owner's back.
    // The verifier's link publishes what its program uses; tests reach them
    // through a subclass of their own.
    void setPortListener(bool on);
    void write_nonBlocking(const QString& frame);
    void write_Blocking(const QString& frame, int write_timeout_ms);
    // Writes a command frame and waits for its reply; true when a well-formed
    // reply came within the read time-out, which bounds the whole wait,
    // however the bytes trickle in.
    [[nodiscard]] bool writeAndRead_Blocking(const QString& frame, int write_timeout_ms, int read_timeout_ms);
    // Fills m_responseInfo from a reply line; false (and nothing changed) when
    // the line does not have exactly five fields after its last "$".
    bool parsing_responseReceived(const QString& line);
    // Takes bytes as the port delivers them: cut into lines, and every line
    // queued handed to the listener at once, oldest first. The port's bytes
    // come in here; tests and the fuzz target hand in their own.
    void takeReceived(const QByteArray& bytes);
    // Stops a travel or the running move; one not answered "OK" may have
    // left the stage running: its position is not known then.
    [[nodiscard]] bool z_stage_stop();

    // Asked before every stage move and travel; false refuses it (nothing
    // written, the call fails). Null: every move passes.
    void setStageGate(std::function<bool()> gate) { m_stageGate = std::move(gate); }
    // The stage moves. False when nothing was sent: the gate refused it, the
    // port is closed, or the stage was to be read back first (after a
    // restart, a give-up, or moves under way before a blocking move) and
    // that read got no answer. A relative one (MVN, MVP) from a position not
    // known reads the stage at rest first; when that read fails it is sent
    // all the same, and the position stays unknown. A blocking one waits for
    // its answer: applied to the tracked position when it answers as asked
    // (moveAnswerOk()) with no restart taken meanwhile; any other outcome
    // leaves it a late move and reads the position back at rest, and when
    // that read fails the next read or move settles first. It returns
    // whether its answer said "OK" (a move the travel cut short did run, and
    // is tracked where it stopped). One sent without waiting returns the
    // status of the last reply; the listener takes its answer.
    [[nodiscard]] bool z_stage_origin(SerialPort_Mode_e mode);
    [[nodiscard]] bool z_stage_mvn(SerialPort_Mode_e mode, int steps);
    [[nodiscard]] bool z_stage_mvp(SerialPort_Mode_e mode, int steps);
    [[nodiscard]] bool z_stage_abs(SerialPort_Mode_e mode, int position);
    // The stage position in motor steps as the microcontroller counts it,
    // read at rest and confirmed (a read that agrees with the position known,
    // or with a second read an interval later), and then kept as the tracked
    // position (see currentPosition). With a move sent without
    // waiting under way it is one read, a place on the move's way, and the
    // tracked position follows the move's answer. -1 means a read failed (no
    // reply, a status other than "OK", or no number: lastReadUnanswered()) or
    // the stage was still moving at the settle's bound, and then the
    // position is not known; it is never a position, so callers must check
    // for it before using the result. Each call reads: a read that failed is
    // not read again here (the stage's owner reads once more).
    [[nodiscard]] int z_stage_pos();
    // Where the stage rests, read and confirmed now (z_stage_pos): what is
    // stored, labelled or aimed from. None while moves are under way (no
    // read: a place on their way is no position) or when the read failed.
    [[nodiscard]] std::optional<int> confirmedPosition();
    // The last z_stage_pos() failed for a read that got no answer (or none
    // that holds a number), not for a stage still moving at the bound.
    bool lastReadUnanswered() const { return m_bReadUnanswered; }
    // A relative move of `steps` (either sign; 0 sends nothing and succeeds),
    // sent without waiting: the listener takes its reply. As the moves above.
    // The way to send a move without waiting: its result is only the status
    // held already, and the moves under way tell whether it went, so unlike
    // the blocking moves it may be left unused.
    bool z_stage_move_by(int steps);
    // Moves the stage from the position read at rest and confirmed
    // (z_stage_pos) to `target` by one relative move, sent without waiting
    // (the listener takes its reply). Returns the position read; -1 when the
    // read failed or moves are under way (no position at rest), and then
    // nothing moves: a failed read is no position to move from.
    int z_stage_move_to(int target);
    // Travels at a speed until stopped: downward (RON), upward (ROP). The
    // position is not known from then on until a read at rest.
    [[nodiscard]] bool z_stage_ron(int value);
    [[nodiscard]] bool z_stage_rop(int value);

    static QString makeFrame(const QString& target, const QString& verb, const QString& argument = QString());
    static QString makeFrame(const QString& target, const QString& verb, qint64 argument);
    // Configures and opens the port, with nothing received yet; false when it
    // does not open.
    [[nodiscard]] bool openPort();
    // One blocking exchange; true when its reply was well-formed with status "OK".
    [[nodiscard]] bool command_Blocking(const QString& frame);
    [[nodiscard]] bool command_Blocking(const QString& frame, int read_timeout_ms);
    // The last reply that parsed.
    const responseInfo_t& response() const { return m_responseInfo; }
    // A listened line that answers no stage move: the power-switch ("PWR SW")
    // and restart ("START") reports become signals.
    virtual void handleReport(const QString& command);

private:
    // What a listened line is, by the first text its command field contains,
    // in this order.
    enum class LineKind { Origin, Mvn, Mvp, Abs, PowerSwitch, Restart, Other };
    using Move = StageKnowledge::Move;
    static LineKind kindOf(const QString& command);
    static bool parseReply(const QString& line, responseInfo_t& info);
    // The move a line of `kind` answers; none for a report or another line.
    static std::optional<StageKnowledge::Verb> verbOf(LineKind kind);
    // True for a line the listener takes as a stage move's answer.
    static bool answersAMove(const QString& line);
    // Cuts received bytes into lines queued for the listener; a restart
    // report among them ends the moves under way whose answers are not
    // queued before it at once, before a command written after it can count
    // a move of its own: they become late moves, and their answers, as they
    // come, are dropped here.
    void takeLines(const QByteArray& bytes);
    // One position query; -1 when it got no answer, or none that holds a
    // number (m_bReadUnanswered).
    [[nodiscard]] int readPosition();
    // Waits for bytes from the port until `deadline`; false when none came
    // by then, or the port failed or closed. The wait holds the GUI thread:
    // it waits in slices, and says it goes on before each (HeldWait).
    [[nodiscard]] bool awaitBytes(const QDeadlineTimer& deadline);
    // Waits kSettleIntervalMs between two reads, taking what comes in
    // without handing it to the listener.
    void pauseBetweenReads();
    // Reads the position (`first` is a read made already) until the late
    // moves are all answered or two reads an interval apart agree, within
    // `boundMs`; the read right after `first` may also agree with `known`
    // (the position the link knew, which a corrupted `first` contradicted).
    // The position the stage came to rest at; -1 when a read failed or the
    // stage still moved at the bound, and then the late moves stay and the
    // next read settles again.
    [[nodiscard]] int settle(int first, int boundMs, std::optional<int> known = std::nullopt);
    // A read at rest that is not the position known (or none is known):
    // believed once confirmed (see z_stage_pos); -1 when it was not.
    [[nodiscard]] int confirm(int first);
    // False (logged) when the gate refuses a stage move or travel.
    bool stageMayMove(const char* verb);
    // The move answers waiting in m_lines.
    int moveAnswersQueued() const;
    // Before a move: a blocking one gives up the moves under way; the stage
    // is read back (settled) when it is unsettled, and before a `relative`
    // one when its position is not known. False when a settling read got no
    // answer or a restart meanwhile closed the gate: nothing may be sent.
    // Otherwise the late moves are cleared.
    [[nodiscard]] bool settledForMove(SerialPort_Mode_e mode, bool relative);
    // Sends `move` in its frame, once settled (settledForMove); after a
    // blocking one, the tracked position (moveBlocking).
    [[nodiscard]] bool z_stage_moveTracked(SerialPort_Mode_e mode, const QString& frame, const Move& move);
    // Writes a blocking move and waits for its answer: the tracked position
    // as asked when it answered so, else read back.
    [[nodiscard]] bool moveBlocking(const QString& frame, const Move& move);
    // The reply `info` answers `move` whole and as asked.
    static bool answersAsAsked(const responseInfo_t& info, const Move& move);
    // Runs the bound of the oldest move under way from now; none: stopped.
    void watchOldestMove();
    // No move under way: no bound runs.
    void stopWatchIfNone();
    // The oldest move under way was not answered within its bound.
    void answerOverdue();
    // Reads the stage back after the moves under way were given up (`why`
    // logged). A read that fails leaves the stage unsettled and its position
    // not known.
    void readBack(const char* why);
    // Gives up the moves under way, reads back, then sig_z_stage_settled().
    void giveUpMoves(const char* why);
    // Moves the bytes waiting in the port into the line reader, and the lines
    // they complete into m_lines.
    void receive();
    // Waits for the reply to `verb` among the lines from index `from` of
    // m_lines on, takes it out of the queue and parses it.
    [[nodiscard]] bool readReply_Blocking(const QString& verb, int from, int read_timeout_ms);
    // Hands every queued line to the listener, oldest first; now, or from the
    // event loop.
    void dispatchLines();
    void dispatchLater();
    // Acts on one reply line taken by the listener.
    void handleListenedLine(const QString& line);
    // Closes the link once its line is lost; an error on a line that is up
    // (see lineIsUp) is dropped and the port keeps listening.
    void handlePortError(int error);
    // The port's line neither hung up nor failed: a read or write error on it
    // is a passing one.
    bool lineIsUp() const;
    void closeLostLink();

    QSerialPort* m_pSerialPort = nullptr;
    QString m_commandResponse;
    responseInfo_t m_responseInfo;
    StageKnowledge m_stage{kSettleLimitMs};  // changed only through its transitions
    QTimer m_answerLimit;         // runs the oldest move under way's bound
    int m_nRestarts = 0;          // restart reports taken from the port
    bool m_bReadUnanswered = false;  // see lastReadUnanswered()
    std::function<bool()> m_stageGate;
    int m_nWriteTimeoutMs = kWriteTimeoutMs;
    int m_nReadTimeoutMs = kReadTimeoutMs;
    LineReader m_lineReader;
    QStringList m_lines;         // whole lines not yet taken, oldest first
    QString m_linkError;         // why the link was lost, once it was
};
