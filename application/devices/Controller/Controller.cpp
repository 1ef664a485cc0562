#include "Controller/Controller.h"

#include "KovaCore/HeldWait.h"
#include "KovaCore/MainSettings.h"

#include "platform/Log.h"
#include "platform/Root.h"

#include <QDeadlineTimer>
#include <QSerialPort>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <poll.h>

Controller* Controller::instance = nullptr;

namespace {

const char kPortName[] = "/dev/ttyS2";
const char kOk[] = "OK";

}  // namespace

Controller::Controller(QObject* parent)
    : QObject(parent)
    , m_lineReader(kMaxLineBytes)
{
    KLOG_ENTER;
    instance = this;
    m_answerLimit.setSingleShot(true);
    connect(&m_answerLimit, &QTimer::timeout, this, &Controller::answerOverdue);
}

Controller::~Controller()
{
    KLOG_ENTER;
    delete m_pSerialPort;
    // Nobody may reach a destroyed link through the static pointer.
    if (instance == this)
        instance = nullptr;
}

void Controller::openSerialPort()
{
    KLOG_ENTER;
    // Without a handshake the port stays closed and nothing follows: the
    // start-up goes on only on sig_connected_controller().
    static_cast<void>(trySerialPort());
}

bool Controller::openPort()
{
    if (!m_pSerialPort) {
        m_pSerialPort = new QSerialPort(this);
        connect(m_pSerialPort, &QSerialPort::errorOccurred, this,
                [this](QSerialPort::SerialPortError error) { handlePortError(error); });
    }
    m_pSerialPort->setPortName(platform::rootPath(QString::fromLatin1(kPortName)));
    m_pSerialPort->setBaudRate(QSerialPort::Baud115200, QSerialPort::AllDirections);
    m_pSerialPort->setDataBits(QSerialPort::Data8);
    m_pSerialPort->setParity(QSerialPort::NoParity);
    m_pSerialPort->setStopBits(QSerialPort::OneStop);
    m_pSerialPort->setFlowControl(QSerialPort::NoFlowControl);
    if (!m_pSerialPort->open(QIODevice::ReadWrite)) {
        KLOG_VALUE("open failed", m_pSerialPort->errorString());
        return false;
    }
    m_lineReader.clear();
    m_lines.clear();
    m_stage.opened();
    stopWatchIfNone();
    m_linkError.clear();
    return true;
}

bool Controller::trySerialPort()
{
    KLOG_ENTER;
    // A port closed by an earlier failed handshake, or a lost link, is opened again.
    if (!isOpen() && !openPort())
        return false;
    if (!command_Blocking(makeFrame(QStringLiteral("DEVICE"), QStringLiteral("READY")))) {
        KLOG << "no handshake from the microcontroller";
        m_pSerialPort->close();
        return false;
    }
    KLOG << "opened serial port" << m_pSerialPort->portName();
    emit sig_connected_controller();
    setPortListener(true);
    return true;
}

void Controller::setPortListener(bool on)
{
    if (!m_pSerialPort)
        return;
    if (on)
        connect(m_pSerialPort, &QSerialPort::readyRead, this, &Controller::slot_readyRead,
                Qt::UniqueConnection);
    else
        disconnect(m_pSerialPort, &QSerialPort::readyRead, this, &Controller::slot_readyRead);
}

void Controller::takeWaiting()
{
    if (!isOpen())
        return;
    setPortListener(false);
    // Without an event loop the port's buffer fills only when asked to.
    m_pSerialPort->waitForReadyRead(0);
    receive();
    setPortListener(true);
    dispatchLater();
}

void Controller::setTimeouts(int writeTimeoutMs, int readTimeoutMs)
{
    m_nWriteTimeoutMs = writeTimeoutMs;
    m_nReadTimeoutMs = readTimeoutMs;
}

bool Controller::isOpen() const
{
    return m_pSerialPort && m_pSerialPort->isOpen();
}

void Controller::write_nonBlocking(const QString& frame)
{
    KLOG_ENTER;
    if (!isOpen())
        return;
    // What came before the command is kept for the listener, never discarded.
    receive();
    dispatchLater();
    m_pSerialPort->write(frame.toLocal8Bit());
    emit sig_debug_Controller(frame);
}

void Controller::write_Blocking(const QString& frame, int write_timeout_ms)
{
    write_nonBlocking(frame);
    if (isOpen() && !m_pSerialPort->waitForBytesWritten(write_timeout_ms))
        KLOG << "errorDataWritingTimeout";
}

bool Controller::writeAndRead_Blocking(const QString& frame, int write_timeout_ms, int read_timeout_ms)
{
    KLOG_ENTER;
    if (!isOpen()) {
        KLOG << "serial port not open";
        return false;
    }
    setPortListener(false);
    // What the port holds already came before the command: no reply of it.
    m_pSerialPort->waitForReadyRead(0);
    receive();
    const int from = m_lines.size();
    write_Blocking(frame, write_timeout_ms);
    const bool replied = readReply_Blocking(frame.section(QLatin1Char(','), 2, 2), from, read_timeout_ms);
    setPortListener(true);
    dispatchLater();
    return replied;
}

bool Controller::readReply_Blocking(const QString& verb, int from, int read_timeout_ms)
{
    KLOG_ENTER;
    const QDeadlineTimer deadline(read_timeout_ms);
    for (;;) {
        for (int i = from; i < m_lines.size(); ++i) {
            // A line that does not parse may be the reply, garbled: it fails the command.
            responseInfo_t info;
            if (parseReply(m_lines[i], info) && info.command != verb)
                continue;
            m_commandResponse = m_lines.takeAt(i);
            KLOG << "m_commandResponse:" << m_commandResponse;
            emit sig_debug_Controller(m_commandResponse);
            return parsing_responseReceived(m_commandResponse);
        }
        // The time-out bounds the whole reply: bytes that never end a line
        // (noise on the line) must not hold the caller for ever.
        if (!awaitBytes(deadline)) {
            KLOG << "errorDataReadingTimeout";
            m_commandResponse.clear();
            return false;
        }
        receive();
    }
}

bool Controller::parseReply(const QString& line, responseInfo_t& info)
{
    const QStringList parts = line.mid(line.lastIndexOf(QLatin1Char('$')) + 1).split(QLatin1Char(','));
    if (parts.size() != 5)
        return false;
    info = {parts[0], parts[1], parts[2], parts[3]};
    return true;
}

Controller::LineKind Controller::kindOf(const QString& command)
{
    static const std::pair<const char*, LineKind> kinds[] = {
        {"ORIGIN", LineKind::Origin}, {"MVN", LineKind::Mvn},           {"MVP", LineKind::Mvp},
        {"ABS", LineKind::Abs},       {"PWR SW", LineKind::PowerSwitch}, {"START", LineKind::Restart},
    };
    for (const auto& [text, kind] : kinds) {
        if (command.contains(QLatin1String(text)))
            return kind;
    }
    return LineKind::Other;
}

bool Controller::answersAMove(const QString& line)
{
    responseInfo_t info;
    if (!parseReply(line, info))
        return false;
    return verbOf(kindOf(info.command)).has_value();
}

std::optional<StageKnowledge::Verb> Controller::verbOf(LineKind kind)
{
    switch (kind) {
    case LineKind::Origin:
        return StageKnowledge::Verb::Origin;
    case LineKind::Mvn:
        return StageKnowledge::Verb::Mvn;
    case LineKind::Mvp:
        return StageKnowledge::Verb::Mvp;
    case LineKind::Abs:
        return StageKnowledge::Verb::Abs;
    default:
        return std::nullopt;
    }
}

bool Controller::parsing_responseReceived(const QString& line)
{
    return parseReply(line, m_responseInfo);
}

void Controller::receive()
{
    if (isOpen())
        takeLines(m_pSerialPort->readAll());
}

void Controller::takeReceived(const QByteArray& bytes)
{
    takeLines(bytes);
    dispatchLines();
}

void Controller::takeLines(const QByteArray& bytes)
{
    QStringList lines;
    m_lineReader.take(bytes, lines);
    for (const QString& line : lines) {
        responseInfo_t info;
        const LineKind kind = parseReply(line, info) ? kindOf(info.command) : LineKind::Other;
        // No move is sent while late moves remain (the stage is settled
        // first): a move answer now is a late one, and moves nothing.
        if (verbOf(kind) && m_stage.lateAnswer()) {
            KLOG << "late answer dropped:" << line;
            continue;
        }
        if (kind == LineKind::Restart) {
            const int ended = m_stage.restarted(moveAnswersQueued());
            KLOG_VALUE("moves ended by the restart", ended);
            stopWatchIfNone();
            ++m_nRestarts;
        }
        m_lines << line;
    }
}

QString Controller::makeFrame(const QString& target, const QString& verb, const QString& argument)
{
    return QStringLiteral("$,%1,%2,%3,\r\n").arg(target, verb, argument);
}

QString Controller::makeFrame(const QString& target, const QString& verb, qint64 argument)
{
    return makeFrame(target, verb, QString::number(argument));
}

bool Controller::command_Blocking(const QString& frame)
{
    return command_Blocking(frame, m_nReadTimeoutMs);
}

bool Controller::command_Blocking(const QString& frame, int read_timeout_ms)
{
    return writeAndRead_Blocking(frame, m_nWriteTimeoutMs, read_timeout_ms)
        && m_responseInfo.status == QLatin1String(kOk);
}

QString Controller::device_fw_version()
{
    KLOG_ENTER;
    return command_Blocking(makeFrame(QStringLiteral("DEVICE"), QStringLiteral("FW VERSION")))
        ? m_responseInfo.value : QString();
}

QString Controller::device_fw_build()
{
    KLOG_ENTER;
    return command_Blocking(makeFrame(QStringLiteral("DEVICE"), QStringLiteral("FW BUILD")))
        ? m_responseInfo.value : QString();
}

bool Controller::device_poweroff()
{
    KLOG_ENTER;
    return command_Blocking(makeFrame(QStringLiteral("DEVICE"), QStringLiteral("PWR KILL"), 3000));
}

bool Controller::led_on()
{
    KLOG_ENTER;
    return command_Blocking(makeFrame(QStringLiteral("LED4"), QStringLiteral("ON")));
}

bool Controller::led_off()
{
    KLOG_ENTER;
    return command_Blocking(makeFrame(QStringLiteral("LED4"), QStringLiteral("OFF")));
}

bool Controller::led_brightness(int level)
{
    KLOG_ENTER;
    return command_Blocking(makeFrame(QStringLiteral("LED4"), QStringLiteral("BRT"), level));
}

bool Controller::stageMayMove(const char* verb)
{
    // A restart still in the port counts before the gate is asked.
    takeWaiting();
    if (!m_stageGate || m_stageGate())
        return true;
    KLOG << "[Error] stage" << verb << "refused: the stage is not held by current work";
    return false;
}

bool Controller::settledForMove(SerialPort_Mode_e mode, bool relative)
{
    // The microcontroller answers in order: a blocking move's answer may be
    // an earlier move's, and a move whose answer was lost is never answered.
    const bool givingUp = mode == MODE_BLOCKING && movesUnderWay() > 0;
    if (givingUp) {
        KLOG << "[Error] a blocking move follows moves under way: the stage is read back first";
        m_stage.givenUp();
        stopWatchIfNone();
    }
    // After a restart or a give-up the move starts from a position known at
    // rest; a step counts from where the stage stands, so it is read first
    // when nobody knows (while moves are under way a read tells nothing).
    if (m_stage.unsettled() || (relative && !m_stage.known() && movesUnderWay() == 0)) {
        const int position = z_stage_pos();
        if (givingUp)
            emit sig_z_stage_settled();
        // Late moves may still run: an answer of theirs would pass for this move's.
        if (position < 0 && m_stage.unsettled()) {
            KLOG << "[Error] stage move not sent: the stage was not read back";
            return false;
        }
        if (position < 0)
            KLOG << "[Error] the stage was not read: the move goes from a position not known";
        // A restart taken while settling voids the work the move was for.
        if (m_stageGate && !m_stageGate()) {
            KLOG << "[Error] stage move refused after settling: the work is void";
            return false;
        }
    }
    m_stage.movingOn();
    return true;
}

bool Controller::z_stage_moveTracked(SerialPort_Mode_e mode, const QString& frame, const Move& move)
{
    if (!settledForMove(mode, move.verb == StageKnowledge::Verb::Mvn || move.verb == StageKnowledge::Verb::Mvp))
        return false;
    if (mode == MODE_BLOCKING)
        return moveBlocking(frame, move);
    if (!isOpen())
        return false;
    write_nonBlocking(frame);
    m_stage.sent(move);
    if (movesUnderWay() == 1)
        watchOldestMove();
    // The reply comes later to the listener; this is the status of the last one.
    return m_responseInfo.status == QLatin1String(kOk);
}

bool Controller::moveBlocking(const QString& frame, const Move& move)
{
    const int restarts = m_nRestarts;
    const bool ok = command_Blocking(frame);
    if (ok && m_nRestarts == restarts && answersAsAsked(m_responseInfo, move)) {
        m_stage.answeredAsAsked(move);
        KLOG_VALUE("m_current_pos", currentPosition());
        return true;
    }
    // A move refused, unanswered, answered otherwise than asked (a travel
    // end's short answer, a corrupted value, a stray answer of an earlier
    // move) or crossed by a restart went anywhere between its start and its
    // target or home: only the stage can say where, once still. It may
    // still run and be answered late: it is settled like a move a restart
    // ended, and its answer moves nothing.
    KLOG << "[Error] blocking move not done as sent; the position is read back";
    // Not written at all on a closed port: then no answer of it may come late.
    if (isOpen())
        m_stage.answeredOtherwise(move);
    else
        m_stage.answeredOtherwise();
    static_cast<void>(z_stage_pos());  // a read that fails leaves the position not known
    return ok;
}

bool Controller::answersAsAsked(const responseInfo_t& info, const Move& move)
{
    if (info.status != QLatin1String(kOk) || verbOf(kindOf(info.command)) != move.verb)
        return false;
    // Home is no number asked for: an empty value, or 0, says the stage is there.
    if (move.verb == StageKnowledge::Verb::Origin && info.value.isEmpty())
        return true;
    bool isNumber = false;
    const qint64 value = info.value.toLongLong(&isNumber);
    return isNumber && value == move.argument;
}

int Controller::answerBound(qint64 steps) const
{
    if (steps < 0)
        return settleLimit();
    return int(std::min<qint64>(settleLimit(), m_nReadTimeoutMs + steps * settleLimit() / MainSettings::kStageTravel));
}

void Controller::watchOldestMove()
{
    if (const std::optional<Move> oldest = m_stage.oldestMove())
        m_answerLimit.start(oldest->boundMs);
    else
        m_answerLimit.stop();
}

void Controller::stopWatchIfNone()
{
    if (movesUnderWay() == 0)
        m_answerLimit.stop();
}

void Controller::answerOverdue()
{
    // An answer already in the port is the listener's to take first.
    receive();
    dispatchLines();
    // Answered meanwhile, the next move's bound runs (or none is under way).
    if (movesUnderWay() == 0 || m_answerLimit.isActive())
        return;
    giveUpMoves("not answered within its bound");
}

void Controller::readBack(const char* why)
{
    KLOG << QStringLiteral("[Error] a stage move's answer %1: the stage is read back").arg(QLatin1String(why));
    stopWatchIfNone();
    // Unread, the next read or move settles first.
    static_cast<void>(z_stage_pos());
}

void Controller::giveUpMoves(const char* why)
{
    m_stage.givenUp();
    readBack(why);
    emit sig_z_stage_settled();
}

bool Controller::z_stage_origin(SerialPort_Mode_e mode)
{
    KLOG_ENTER;
    if (!stageMayMove("ORIGIN"))
        return false;
    return z_stage_moveTracked(mode, makeFrame(QStringLiteral("STM1"), QStringLiteral("ORIGIN")),
                               {StageKnowledge::Verb::Origin, 0, answerBound(-1)});
}

bool Controller::z_stage_mvn(SerialPort_Mode_e mode, int steps)
{
    KLOG_ENTER;
    if (!stageMayMove("MVN"))
        return false;
    return z_stage_moveTracked(mode, makeFrame(QStringLiteral("STM1"), QStringLiteral("MVN"), steps),
                               {StageKnowledge::Verb::Mvn, steps, answerBound(steps)});
}

bool Controller::z_stage_mvp(SerialPort_Mode_e mode, int steps)
{
    KLOG_ENTER;
    if (!stageMayMove("MVP"))
        return false;
    return z_stage_moveTracked(mode, makeFrame(QStringLiteral("STM1"), QStringLiteral("MVP"), steps),
                               {StageKnowledge::Verb::Mvp, steps, answerBound(steps)});
}

bool Controller::z_stage_abs(SerialPort_Mode_e mode, int position)
{
    KLOG_ENTER;
    if (!stageMayMove("ABS"))
        return false;
    return z_stage_moveTracked(mode, makeFrame(QStringLiteral("STM1"), QStringLiteral("ABS"), position),
                               {StageKnowledge::Verb::Abs, position, answerBound(-1)});
}

bool Controller::z_stage_stop()
{
    KLOG_ENTER;
    if (command_Blocking(makeFrame(QStringLiteral("STM1"), QStringLiteral("STOP"))))
        return true;
    KLOG << "the stage may be moving: a STOP not answered OK; its position is read at rest first";
    m_stage.travelled();
    return false;
}

int Controller::readPosition()
{
    if (!command_Blocking(makeFrame(QStringLiteral("STM1"), QStringLiteral("GET_POS")))) {
        m_bReadUnanswered = true;
        return -1;
    }
    bool isNumber = false;
    const int position = m_responseInfo.value.toInt(&isNumber);
    m_bReadUnanswered = !isNumber;
    return isNumber ? position : -1;
}

int Controller::moveAnswersQueued() const
{
    return int(std::count_if(m_lines.cbegin(), m_lines.cend(), answersAMove));
}

bool Controller::awaitBytes(const QDeadlineTimer& deadline)
{
    // No event loop runs here (its timers and posted steps would run between
    // a settle's reads): the screens are told between slices instead.
    for (;;) {
        HeldWait::goesOn();
        if (!isOpen() || deadline.hasExpired())
            return false;
        const qint64 slice = std::min<qint64>(deadline.remainingTime(), HeldWait::kSliceMs);
        if (m_pSerialPort->waitForReadyRead(int(slice)))
            return true;
        if (m_pSerialPort->error() != QSerialPort::TimeoutError)
            return false;
    }
}

void Controller::pauseBetweenReads()
{
    // The pause takes what comes in without handing it to the listener:
    // its handlers may send commands of their own.
    setPortListener(false);
    const QDeadlineTimer pause(kSettleIntervalMs);
    while (isOpen() && !pause.hasExpired()) {
        if (awaitBytes(pause))
            receive();
    }
    setPortListener(true);
}

int Controller::settle(int first, int boundMs, std::optional<int> known)
{
    KLOG << "settling; late moves" << m_stage.lateMoves() << "within" << boundMs << "ms";
    const QDeadlineTimer limit(std::min(boundMs, settleLimit()));
    // Without late moves only two reads that agree tell a still stage.
    const bool lateMoves = m_stage.lateMoves() > 0;
    int previous = first;
    for (;;) {
        pauseBetweenReads();
        // Every late move answered before this read: they have all ended.
        const bool ended = lateMoves && m_stage.lateMoves() == 0;
        const int restarts = m_nRestarts;
        const int position = readPosition();
        const bool expired = limit.hasExpired();
        if (position < 0)
            return -1;
        // A restart taken meanwhile may have stopped the stage between reads.
        const bool still = m_nRestarts == restarts && (ended || position == previous || position == known);
        if (still) {
            m_stage.cameToRest();
            return position;
        }
        // A read on the way is no position: the next read settles again.
        if (expired) {
            KLOG << "[Error] the stage still moved at the settle's bound: not read";
            return -1;
        }
        previous = position;
        // Only the read right after a doubted one may confirm the position known.
        known.reset();
    }
}

int Controller::confirm(int first)
{
    // One answer may be corrupted on the line, and a move's answer may have
    // been taken early (a repeated answer during a like move) while the
    // stage still runs: a second read an interval later agrees with the
    // first, or with the position known (the first was the fault); otherwise
    // the stage is read until it rests, as long as a move may take.
    const std::optional<int> known = m_stage.restingPosition();
    if (known)
        KLOG << "[Error] a position read of" << first << "contradicts the position known," << *known << ": read again";
    return settle(first, settleLimit(), known);
}

int Controller::z_stage_pos()
{
    KLOG_ENTER;
    m_bReadUnanswered = false;
    int position = readPosition();
    // The read may itself have taken a restart's report. With a move under
    // way the stage moves anyway, and its answer says where it ends.
    if (position >= 0 && m_stage.mustSettle())
        position = settle(position, m_stage.settleBoundMs());
    else if (position >= 0 && movesUnderWay() == 0 && m_stage.restingPosition() != position)
        position = confirm(position);
    if (position < 0) {
        KLOG << "the stage may be moving:"
             << (m_bReadUnanswered ? "a position read got no answer" : "it still moved at the settle's bound")
             << "; its position is read at rest first";
        m_stage.readFailed();
        return -1;
    }
    m_stage.read(position);
    KLOG_VALUE("m_current_pos", currentPosition());
    return position;
}

std::optional<int> Controller::confirmedPosition()
{
    if (movesUnderWay() > 0)
        return std::nullopt;
    const int position = z_stage_pos();
    return position >= 0 ? std::optional<int>(position) : std::nullopt;
}

bool Controller::z_stage_move_by(int steps)
{
    if (steps == 0)
        return true;
    return steps > 0 ? z_stage_mvp(MODE_NON_BLOCKING, steps) : z_stage_mvn(MODE_NON_BLOCKING, -steps);
}

int Controller::z_stage_move_to(int target)
{
    // A read while moves run is a place on their way: none to move from.
    const std::optional<int> position = confirmedPosition();
    if (!position) {
        KLOG << "[Error] moves under way or the stage not read; the stage stays";
        return -1;
    }
    // Whether it went the moves under way tell: a move sent without waiting
    // returns the last reply's status.
    static_cast<void>(z_stage_move_by(target - *position));
    return *position;
}

bool Controller::z_stage_ron(int value)
{
    KLOG_ENTER;
    if (!stageMayMove("RON"))
        return false;
    KLOG << "the stage may be moving: a travel down; its position is read at rest first";
    m_stage.travelled();
    return command_Blocking(makeFrame(QStringLiteral("STM1"), QStringLiteral("RON"), value));
}

bool Controller::z_stage_rop(int value)
{
    KLOG_ENTER;
    if (!stageMayMove("ROP"))
        return false;
    KLOG << "the stage may be moving: a travel up; its position is read at rest first";
    m_stage.travelled();
    return command_Blocking(makeFrame(QStringLiteral("STM1"), QStringLiteral("ROP"), value));
}

bool Controller::stage_kval_acc(int value)
{
    KLOG_ENTER;
    return command_Blocking(makeFrame(QStringLiteral("STM1"), QStringLiteral("ACC"), value));
}

bool Controller::stage_kval_dec(int value)
{
    KLOG_ENTER;
    return command_Blocking(makeFrame(QStringLiteral("STM1"), QStringLiteral("DEC"), value));
}

bool Controller::stage_kval_run(int value)
{
    KLOG_ENTER;
    return command_Blocking(makeFrame(QStringLiteral("STM1"), QStringLiteral("RUN"), value));
}

bool Controller::stage_kval_hold(int value)
{
    KLOG_ENTER;
    return command_Blocking(makeFrame(QStringLiteral("STM1"), QStringLiteral("HOLD"), value));
}

void Controller::slot_readyRead()
{
    // The lines are handed on from the event loop: a handler's box or event
    // loop run inside this notice would hold back every byte after it, which
    // the port announces only once the notice has returned.
    receive();
    dispatchLater();
}

void Controller::dispatchLines()
{
    // Each line leaves the queue before it is handled, so a handler that
    // sends a command, or runs an event loop that comes back here, neither
    // loses the lines behind it nor sees one twice.
    while (!m_lines.isEmpty()) {
        const QString line = m_lines.takeFirst();
        KLOG << "response:" << line;
        handleListenedLine(line);
    }
    // Otherwise the link would hold a position from before the late move
    // until some next move or read.
    if (m_stage.takeReadBackDue())
        giveUpMoves("came late, after a read-back that got no answer");
}

void Controller::dispatchLater()
{
    // Lines already taken from the port get no readyRead of their own.
    if (!m_lines.isEmpty())
        QMetaObject::invokeMethod(this, &Controller::dispatchLines, Qt::QueuedConnection);
}

void Controller::handlePortError(int error)
{
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError
        && error != QSerialPort::WriteError)
        return;
    if (!m_linkError.isEmpty())
        return;
    // The port reports a read that found nothing as an error, named after
    // whatever failed last on this thread: its notice of bytes the event loop
    // saw come, taken meanwhile by a blocking command of the same turn. Only a
    // line that hung up or failed is lost.
    if (lineIsUp()) {
        KLOG_VALUE("serial port error on a line that is up, ignored", m_pSerialPort->errorString());
        m_pSerialPort->clearError();
        // A resource error stopped the port's read notices; the listener lives on them.
        m_pSerialPort->setReadBufferSize(m_pSerialPort->readBufferSize());
        return;
    }
    m_linkError = m_pSerialPort->errorString();
    // Closed from the event loop, not inside the port's own error report: a
    // hung-up line stays readable for ever and would keep the thread busy.
    QMetaObject::invokeMethod(this, &Controller::closeLostLink, Qt::QueuedConnection);
}

bool Controller::lineIsUp() const
{
    pollfd line{static_cast<int>(m_pSerialPort->handle()), POLLIN | POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&line, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready >= 0 && !(line.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void Controller::closeLostLink()
{
    KLOG_VALUE("serial link lost", m_linkError);
    if (m_pSerialPort)
        m_pSerialPort->close();
}

void Controller::handleListenedLine(const QString& line)
{
    // A line that does not parse is dropped; acting on the previous reply
    // again would move the tracked position twice. With a move under way it
    // may be that move's answer, garbled: nothing else will answer it.
    if (!parsing_responseReceived(line)) {
        if (movesUnderWay() > 0)
            giveUpMoves("came garbled");
        return;
    }
    const std::optional<StageKnowledge::Verb> verb = verbOf(kindOf(m_responseInfo.command));
    if (!verb) {
        handleReport(m_responseInfo.command);
        return;
    }
    // Before any signal: its receivers may ask how the move went, and where the stage rests.
    const std::optional<Move> oldest = m_stage.oldestMove();
    if (!oldest || verb != oldest->verb) {
        m_stage.answeredOtherwise();
        readBack(oldest ? "is of another verb than the oldest move's" : "came with no move under way");
        emit sig_z_stage_settled();
        return;
    }
    if (answersAsAsked(m_responseInfo, *oldest)) {
        m_stage.answeredAsAsked();
        // The microcontroller runs the next move once this one ended.
        watchOldestMove();
    } else {
        // Its own answer cut short, or a stray one of an earlier move while
        // it still runs: the stage is read once still, and an answer of its
        // own that may still come is dropped with those of the moves behind it.
        m_stage.answeredOtherwise();
        readBack("is not what was asked");
    }
    switch (*verb) {
    case StageKnowledge::Verb::Origin:
        emit sig_z_stage_origin();
        break;
    case StageKnowledge::Verb::Mvn:
        KLOG << "After MVN, m_current_pos:" << currentPosition();
        emit sig_z_stage_mvn();
        break;
    case StageKnowledge::Verb::Mvp:
        KLOG << "After MVP, m_current_pos:" << currentPosition();
        emit sig_z_stage_mvp();
        break;
    case StageKnowledge::Verb::Abs:
        emit sig_z_stage_abs();
        break;
    }
}

void Controller::handleReport(const QString& command)
{
    switch (kindOf(command)) {
    case LineKind::PowerSwitch:
        KLOG << "Signal PWR SW!!!!! need to show power off popup";
        emit sig_device_poweroff();
        break;
    case LineKind::Restart:
        KLOG << "Signal device RESET! need to show power off popup";
        emit sig_device_reset();
        break;
    default:
        break;
    }
}
