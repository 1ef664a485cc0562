/*
 * Simulates the instrument's microcontroller on a pseudo-terminal. start() opens the master side,
 * keeps the slave side open and runs run() on its own thread. That thread polls the master and a
 * wake pipe, splits the input into '\n'-ended frames and answers them through handleFrame,
 * handleStage and reply(). m_mutex guards all state: the public setters lock it, most private
 * helpers run with it already held, and the worker thread releases it only while polling. Timed
 * work (move and travel ends, late or split replies, power-off, planned restarts) waits in m_timed
 * and m_plannedRestarts until runDue takes it. Faults set through setters, armed counters or a
 * fault file under the root reshape or withhold the replies.
 */
#include "McuSimulator.h"

#include "platform/Root.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

namespace {

// The LED brightness ceiling: a BRT value is clamped to 0..1000 and echoed as clamped.
constexpr int kMaxBrightness = 1000;
// A PWR KILL delay is capped at one day.
constexpr long long kMaxPowerKillDelayMs = 24LL * 3600 * 1000;
// Bytes of noise before an overlong line's reply: more than a host keeps of one line.
constexpr std::size_t kOverlongNoise = 2048;
// The fault file's bounds: delay-ms must lie in 0..60000 and nth in 1..1000, or the line is
// ignored.
constexpr long long kMaxFileDelayMs = 60000;
constexpr long long kMaxFileNth = 1000;

// A whole decimal integer (optional minus sign), nothing else.
bool parseInteger(const std::string& text, long long& number)
{
    // An empty text is rejected here because strtoll would read it as 0.
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    number = std::strtoll(text.c_str(), &end, 10);
    // The checks reject what strtoll would otherwise accept. ERANGE on overflow fails. Trailing
    // text fails, so "12x" is rejected. A leading blank or '+' fails, so " 5" and "+5" are
    // rejected while "-5" is accepted.
    return errno == 0 && end && *end == '\0' && !std::isspace(static_cast<unsigned char>(text[0]))
        && text[0] != '+';
}

// Every comma starts a new field, and empty fields are kept: "$,STM1,ABS,10," gives the five
// fields "$", "STM1", "ABS", "10" and "". A text without a comma gives one field.
std::vector<std::string> splitFields(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t comma = text.find(',', begin);
        parts.push_back(text.substr(begin, comma - begin));
        if (comma == std::string::npos)
            return parts;
        begin = comma + 1;
    }
}

bool setCloseOnExec(int fd)
{
    return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

McuSimulator::McuSimulator() = default;

McuSimulator::~McuSimulator()
{
    stop();
}

bool McuSimulator::start(QString* error)
{
    // Every failure path sets errno before calling this, since its text is appended to the reason.
    // stop() then closes whatever was opened before the failure.
    auto fail = [&](const QString& reason) {
        if (error)
            *error = reason + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        stop();
        return false;
    };
    // A second start() while the worker runs changes nothing.
    if (m_thread.joinable())
        return true;
    // isRealInstrument is given EPERM by hand because no system call has failed at this point.
    if (platform::isRealInstrument()) {
        errno = EPERM;
        return fail(QStringLiteral("the simulator needs an instrument root other than /"));
    }
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || !setCloseOnExec(m_master) || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        return fail(QStringLiteral("cannot create a pseudo-terminal"));
    char name[128] = {};
    if (::ptsname_r(m_master, name, sizeof name) != 0)
        return fail(QStringLiteral("cannot name the pseudo-terminal"));
    m_slavePath = QString::fromLocal8Bit(name);

    // Held open so the line stays up between the host's sessions, and set up
    // as the real port is: raw, 115200 baud, 8N1.
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio {};
    if (m_slave < 0 || ::tcgetattr(m_slave, &tio) != 0)
        return fail(QStringLiteral("cannot open the pseudo-terminal"));
    ::cfmakeraw(&tio);
    // CLOCAL ignores modem lines and CREAD enables the receiver; cfmakeraw leaves both unset.
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    if (::tcsetattr(m_slave, TCSANOW, &tio) != 0)
        return fail(QStringLiteral("cannot set the pseudo-terminal to raw"));
    // The master is non-blocking so that run() can drain it until EAGAIN and write() can never
    // stall. The wake pipe's ends are non-blocking so that wake() never waits and the drain loop
    // ends once the pipe is empty.
    if (::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK) != 0
        || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(QStringLiteral("cannot set up the simulator"));

    // The record file is opened for appending, so frames from earlier starts stay. recordFrames()
    // only takes effect if called before start().
    if (m_recordFrames) {
        const QString record = platform::rootPath(QString::fromLatin1(kFrameRecord));
        QDir().mkpath(QFileInfo(record).path());
        m_record = ::open(QFile::encodeName(record).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (m_record < 0)
            return fail(QStringLiteral("cannot write the frame record"));
    }
    {
        // The paths are resolved under the root that is current at start. m_running is set before
        // the thread starts, so that run()'s loop condition already holds when it is first
        // checked.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statePath = platform::rootPath(QString::fromLatin1(McuState::kStateFile));
        m_moveFaultPath = platform::rootPath(QString::fromLatin1(kMoveFaultFile));
        m_running = true;
        writeState();
    }
    m_thread = std::thread(&McuSimulator::run, this);
    return true;
}

void McuSimulator::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Clearing the flag under the lock and then waking the poll lets run() leave its loop. The
        // join comes before the descriptors are closed, so the worker never uses a closed one.
        m_running = false;
    }
    wake();
    if (m_thread.joinable())
        m_thread.join();
    // Each descriptor is reset to -1, so a later stop(), such as the destructor's, closes nothing
    // twice.
    for (int* fd : {&m_master, &m_slave, &m_wake[0], &m_wake[1], &m_record}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

QString McuSimulator::slavePath() const
{
    return m_slavePath;
}

bool McuSimulator::linkAt(const QString& logicalPath) const
{
    // Before start() there is no slave path to link to.
    if (m_slavePath.isEmpty() || platform::isRealInstrument())
        return false;
    const QString physical = platform::rootPath(logicalPath);
    if (!QDir().mkpath(QFileInfo(physical).path()))
        return false;
    // Any earlier link is removed first, because QFile::link does not replace an existing file.
    QFile::remove(physical);
    return QFile::link(m_slavePath, physical);
}

void McuSimulator::setStepTime(std::chrono::microseconds perStep)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stepTime = perStep;
}

void McuSimulator::setLimits(int minimum, int maximum)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_minimum = minimum;
    m_maximum = maximum;
}

void McuSimulator::setPosition(int position)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The position is clamped into the current limits and recorded as a place visited. The state
    // file is written only while running, since its path is set in start().
    m_state.position = std::clamp(position, m_minimum, m_maximum);
    m_extent.places.insert(m_state.position);
    if (m_running)
        writeState();
}

void McuSimulator::setFirmware(const QString& version, const QString& build)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fwVersion = version;
    m_fwBuild = build;
}

void McuSimulator::setFault(Fault fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fault = fault;
}

void McuSimulator::setVerbFault(const std::string& verb, Fault fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Setting None removes the verb's entry, so that verb's replies fall back to the queued faults
    // or the global fault.
    if (fault == Fault::None)
        m_verbFaults.erase(verb);
    else
        m_verbFaults[verb] = fault;
}

void McuSimulator::queueFaults(std::vector<Fault> faults)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each reply with no fault of its own and no fault for its verb takes the next fault in this
    // queue.
    m_queuedFaults.insert(m_queuedFaults.end(), faults.begin(), faults.end());
}

void McuSimulator::setLateReply(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lateReply = delay;
}

void McuSimulator::setSplitGap(std::chrono::milliseconds gap)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_splitGap = gap;
}

void McuSimulator::setTravelRate(double stepsPerSecondPerSpeed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_travelRate = stepsPerSecondPerSpeed;
}

void McuSimulator::setDiagnosis(int value, std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_diagnosisValue = value;
    m_diagnosisDelay = delay;
}

void McuSimulator::arm(ArmedFault& armed, Fault fault, int nth)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An nth below 1 counts as 1, and None disarms the counter. A delay left empty falls back to
    // m_lateReply when the fault is taken.
    armed = {fault, fault == Fault::None ? 0 : std::max(nth, 1), std::nullopt};
}

bool McuSimulator::pending(const ArmedFault& armed) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return armed.left > 0;
}

void McuSimulator::faultMoveAnswer(Fault fault, int nth)
{
    arm(m_moveAnswerFault, fault, nth);
    if (fault != Fault::None)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Disarming the move-answer fault also drops a stray line waiting for the next move and any
    // fault queued for the read answer after it.
    m_strayLine.clear();
    m_readAfter = Fault::None;
}

bool McuSimulator::moveAnswerFaultPending() const
{
    return pending(m_moveAnswerFault);
}

void McuSimulator::faultReadAnswer(Fault fault, int nth)
{
    arm(m_readAnswerFault, fault, nth);
}

bool McuSimulator::readAnswerFaultPending() const
{
    return pending(m_readAnswerFault);
}

void McuSimulator::faultReadAfter(Fault fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readAfter = fault;
}

void McuSimulator::armReadAfter()
{
    // Runs under the lock. When a move answer fault or a frame loss fires, the fault set by
    // faultReadAfter is moved onto the next GET_POS answer, and this happens once.
    if (m_readAfter != Fault::None)
        m_readAnswerFault = {std::exchange(m_readAfter, Fault::None), 1, std::nullopt};
}

void McuSimulator::loseFrame(const std::string& verb, int nth)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lostFrame = verb;
    // An empty verb disarms the loss. The verb "move" matches every move verb in takeFrameLoss.
    m_lostFrameLeft = verb.empty() ? 0 : std::max(nth, 1);
}

bool McuSimulator::frameLossPending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_lostFrame.empty();
}

bool McuSimulator::isMove(const std::string& verb)
{
    return verb == "MVN" || verb == "MVP" || verb == "ABS" || verb == "ORIGIN";
}

McuSimulator::AnswerFault McuSimulator::takeAnswerFault(ArmedFault& armed, const char* key, const std::string& verb)
{
    // The armed counter goes down by one for each answer of its kind, and the fault fires on the
    // answer that brings it to zero. Example: with nth 3, the third move answer carries the fault.
    if (armed.left > 0 && --armed.left == 0) {
        if (&armed == &m_moveAnswerFault)
            armReadAfter();
        const ArmedFault taken = std::exchange(armed, ArmedFault());
        return {taken.fault, taken.delay.value_or(m_lateReply)};
    }
    const FileFault file = takeFaultFile(key, verb);
    // For a later answer of its kind: armed for it, this answer the first.
    if (file.answer.fault != Fault::None && file.nth > 1 && !file.lasting) {
        // A file line with nth 3 is consumed (removed) on this answer, but this answer stays
        // plain. The counter is armed with 2, so the fault lands on the third answer, counting
        // this one.
        armed = {file.answer.fault, file.nth - 1, file.answer.delay};
        return AnswerFault();
    }
    // Without a fault of its own the answer is shaped as every other reply.
    return file.answer.fault == Fault::None ? AnswerFault() : file.answer;
}

bool McuSimulator::takeFrameLoss(const std::string& line)
{
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const std::vector<std::string> parts = splitFields(text);
    // The verb is the frame's third field. A frame with fewer fields matches only an empty name.
    const std::string verb = parts.size() > 2 ? parts[2] : std::string();
    const bool ofVerb = !m_lostFrame.empty() && (m_lostFrame == verb || (m_lostFrame == "move" && isMove(verb)));
    // Only frames of the chosen verb count down. When the counter reaches zero the loss fires
    // once, disarms itself, and arms the read-after fault.
    const bool armed = ofVerb && --m_lostFrameLeft == 0;
    if (armed) {
        m_lostFrame.clear();
        armReadAfter();
    }
    // Because of short-circuiting, the fault file is not read, and so not consumed, when the armed
    // loss has already fired.
    return armed || takeFaultFile("lost-frame", verb).forThisFrame;
}

McuSimulator::FileFault McuSimulator::takeFaultFile(const char* key, const std::string& verb)
{
    QFile file(m_moveFaultPath);
    if (m_moveFaultPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    // The file is read again for every answer or frame, so a test's edits apply from the next one.
    // The value is everything after the first '='.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    FileFault taken{false, {Fault::None, kDefaultFileDelay}};
    for (const QString& line : lines) {
        const QString name = line.section(QLatin1Char('='), 0, 0).trimmed();
        const std::string value = line.section(QLatin1Char('='), 1).trimmed().toStdString();
        long long number = 0;
        // delay-ms, nth and lasting apply wherever they stand in the file. Only the line whose
        // name matches `key` decides whether this frame is meant, and a later matching line
        // overrides an earlier one.
        if (name == QLatin1String("delay-ms") && parseInteger(value, number) && number >= 0
            && number <= kMaxFileDelayMs)
            taken.answer.delay = std::chrono::milliseconds(number);
        if (name == QLatin1String("nth") && parseInteger(value, number) && number >= 1 && number <= kMaxFileNth)
            taken.nth = int(number);
        if (name == QLatin1String("lasting"))
            taken.lasting = value == "yes";
        if (name != QLatin1String(key))
            continue;
        if (name == QLatin1String("lost-frame")) {
            taken.forThisFrame = value == verb || (value == "move" && isMove(verb));
            continue;
        }
        // A read-answer line applies only to GET_POS and a move-answer line only to the four move
        // verbs. A fault name not in kAnswerFaults leaves None but still counts as meant for this
        // frame.
        taken.forThisFrame = name == QLatin1String("read-answer") ? verb == "GET_POS" : isMove(verb);
        for (const NamedFault& named : kAnswerFaults) {
            if (value == named.name)
                taken.answer.fault = named.fault;
        }
    }
    // A file not meant for this frame stays untouched for a later one.
    if (!taken.forThisFrame)
        return {};
    // A file without "lasting=yes" is removed after its one use.
    if (!taken.lasting)
        file.remove();
    return taken;
}

void McuSimulator::raisePowerButton()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The report goes out only while the microcontroller is powered.
    sendReport("PWR SW");
}

void McuSimulator::restartOnNextMove()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_restartOnNextMove = true;
}

void McuSimulator::stopOnNextMove()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopOnNextMove = true;
}

void McuSimulator::restartBeforeNextMove()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_restartBeforeNextMove = true;
}

void McuSimulator::restartWhileAnswering(const std::string& verb)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_restartWhileAnswering = verb;
}

void McuSimulator::raiseRestart()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    restart();
}

void McuSimulator::raiseRestarts(int count, std::chrono::milliseconds apart)
{
    raiseRestartsAfter(std::chrono::milliseconds(0), count, apart);
}

void McuSimulator::raiseRestartsAfter(std::chrono::milliseconds delay, int count, std::chrono::milliseconds apart)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // planRestarts wakes the worker so that its poll timeout is recomputed for the earlier
    // deadline.
    planRestarts(Clock::now() + delay, count, apart);
}

void McuSimulator::raiseRestartsAtFrame(int nth, int count, std::chrono::milliseconds apart)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The frame counter starts at nth. A count of 0 or less lets countFrameForRestarts drop the
    // plan without restarting.
    m_frameRestarts = {std::max(nth, 1), count, apart};
}

int McuSimulator::cancelPlannedRestarts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The count is the timed restarts still waiting plus the frame plan's whole count if that plan
    // has not fired yet.
    const int dropped = static_cast<int>(m_plannedRestarts.size())
        + (m_frameRestarts.framesLeft > 0 ? m_frameRestarts.count : 0);
    m_plannedRestarts.clear();
    m_frameRestarts = FramePlan();
    return dropped;
}

int McuSimulator::restarts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_restarts;
}

void McuSimulator::planRestarts(Clock::time_point first, int count, std::chrono::milliseconds apart)
{
    // Restarts are planned at first, first+apart, first+2·apart and so on. A count of 0 or less
    // plans nothing.
    for (int i = 0; i < count; ++i, first += apart)
        m_plannedRestarts.insert(first);
    wake();
}

void McuSimulator::countFrameForRestarts()
{
    // This runs for every frame that is not lost, before the frame is handled, so the restart
    // comes before that frame's answer. Example: with nth 2, count 3 and apart 5 ms, the second
    // frame triggers a restart at once, and two more follow 5 ms and 10 ms later.
    if (m_frameRestarts.framesLeft <= 0 || --m_frameRestarts.framesLeft > 0)
        return;
    const FramePlan plan = std::exchange(m_frameRestarts, FramePlan());
    if (plan.count <= 0)
        return;
    restart();
    planRestarts(Clock::now() + plan.apart, plan.count - 1, plan.apart);
}

void McuSimulator::restart()
{
    // A restart ends any move or travel and drops the queued moves. It also drops every timed
    // action: late or split replies, travel ends, a pending power-off and delayed SELF_DIAG
    // answers. Held bytes and the stray line are dropped too. Planned restarts are kept, so a
    // series runs on. The state returns to its defaults, with position 0 clamped into the limits.
    // m_restartedSinceMove keeps the next move's end out of the extent's lowest and highest.
    ++m_restarts;
    observe("restart");
    m_restartedSinceMove = true;
    ++m_moveId;
    m_moving = false;
    m_travelling = false;
    m_queue.clear();
    m_timed.clear();
    m_held.clear();
    m_holding = false;
    m_strayLine.clear();
    m_state = McuState();
    m_state.position = std::clamp(0, m_minimum, m_maximum);
    m_extent.places.insert(m_state.position);
    writeState();
    // START is sent only if the reset state has the power on.
    sendReport("START");
}

void McuSimulator::recordFrames(bool on)
{
    m_recordFrames = on;
}

std::vector<std::string> McuSimulator::frames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

McuState McuSimulator::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    McuState now = m_state;
    // A move or travel in progress reports where the stage is by now, not where it last stopped.
    now.position = positionNow();
    return now;
}

bool McuSimulator::powerKillReceived() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_powerKillReceived;
}

void McuSimulator::setObserver(std::function<void(const std::string& event)> observer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observer = std::move(observer);
}

void McuSimulator::observe(const std::string& event)
{
    // Runs with m_mutex held, so the observer must not call any of the simulator's locking
    // methods.
    if (!m_observer)
        return;
    std::string shown = event;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
        shown.pop_back();
    m_observer(shown);
}

bool McuSimulator::isStill() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Still means no move running, no travel and no move queued.
    return !m_moving && !m_travelling && m_queue.empty();
}

bool McuSimulator::isQuiet() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Quiet means nothing scheduled and no replies held back. Planned restarts are not counted
    // here.
    return m_timed.empty() && !m_holding;
}

int McuSimulator::unreadByHost() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // FIONREAD on the slave gives the bytes written by the simulator that the host has not read
    // yet.
    int waiting = 0;
    if (m_slave < 0 || ::ioctl(m_slave, FIONREAD, &waiting) != 0)
        return 0;
    return waiting;
}

McuSimulator::MoveExtent McuSimulator::moveExtent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_extent;
}

void McuSimulator::resetMoveExtent()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_extent = MoveExtent();
    // The fresh extent keeps the current place only when the stage is standing.
    if (!m_moving && !m_travelling)
        m_extent.places.insert(m_state.position);
}

void McuSimulator::noteMoveEnd(int position)
{
    // The first end sets both bounds. After ends at 500, 200 and 900, lowest is 200 and highest is
    // 900.
    m_extent.lowest = m_extent.any ? std::min(m_extent.lowest, position) : position;
    m_extent.highest = m_extent.any ? std::max(m_extent.highest, position) : position;
    m_extent.any = true;
}

void McuSimulator::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_running) {
        // With nothing due, the poll waits until the host writes or a setter wakes it.
        int timeoutMs = -1;
        Clock::time_point due;
        if (nextDue(due)) {
            // The extra 999 µs rounds the wait up to whole milliseconds, so poll does not return
            // just before the deadline and spin. Due in 1.2 ms gives 2 ms; an overdue action gives
            // 0.
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                due - Clock::now() + std::chrono::microseconds(999));
            timeoutMs = static_cast<int>(std::max<long long>(0, wait.count()));
        }
        // The lock is released for the poll, so that setters and raise calls can run meanwhile and
        // wake the poll with new work.
        lock.unlock();
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        ::poll(fds, 2, timeoutMs);
        char drain[64];
        while (::read(m_wake[0], drain, sizeof drain) > 0) {
        }
        lock.lock();
        if (fds[0].revents & POLLIN) {
            char buffer[512];
            ssize_t got;
            // The master is drained until EAGAIN. A partial line stays in m_input for the next
            // pass.
            while ((got = ::read(m_master, buffer, sizeof buffer)) > 0)
                m_input.append(buffer, static_cast<std::size_t>(got));
            handleInput();
        }
        runDue();
    }
}

bool McuSimulator::nextDue(Clock::time_point& when) const
{
    if (m_timed.empty() && m_plannedRestarts.empty())
        return false;
    when = Clock::time_point::max();
    if (!m_timed.empty())
        when = m_timed.begin()->first;
    if (!m_plannedRestarts.empty())
        when = std::min(when, *m_plannedRestarts.begin());
    return true;
}

void McuSimulator::runDue()
{
    // In time order; a planned restart before a timed action due at the same
    // moment, so that action (a move's end, a late reply) is ended by it.
    Clock::time_point due;
    while (m_running && nextDue(due) && due <= Clock::now()) {
        // A planned restart and a timed action due at the same moment give the same due time here,
        // so the restart is taken first.
        if (!m_plannedRestarts.empty() && *m_plannedRestarts.begin() == due) {
            m_plannedRestarts.erase(m_plannedRestarts.begin());
            restart();
            continue;
        }
        // The action is moved out and erased before it runs, because it may schedule new actions
        // or restart, which clears m_timed. The loop then picks up anything that became due at
        // once, such as a zero-length next move.
        auto action = std::move(m_timed.begin()->second);
        m_timed.erase(m_timed.begin());
        action();
    }
}

void McuSimulator::wake()
{
    if (m_wake[1] >= 0) {
        const char byte = 1;
        // A write that fails on a full pipe can be ignored, because the bytes already in the pipe
        // wake the poll.
        [[maybe_unused]] const ssize_t ignored = ::write(m_wake[1], &byte, 1);
    }
}

void McuSimulator::schedule(Clock::time_point when, std::function<void()> action)
{
    m_timed.emplace(when, std::move(action));
    wake();
}

void McuSimulator::handleInput()
{
    std::size_t end;
    while ((end = m_input.find('\n')) != std::string::npos) {
        const std::string line = m_input.substr(0, end + 1);
        m_input.erase(0, end + 1);
        // Every complete frame is kept in m_frames and in the record file, even one that is then
        // lost.
        m_frames.push_back(line);
        if (m_record >= 0)
            [[maybe_unused]] const ssize_t ignored = ::write(m_record, line.data(), line.size());
        if (takeFrameLoss(line)) {
            observe("lost -> " + line);
            continue;
        }
        observe("-> " + line);
        countFrameForRestarts();
        handleFrame(line);
    }
}

void McuSimulator::handleFrame(const std::string& line)
{
    // A powered-off microcontroller ignores every frame, READY included, and answers nothing.
    if (!m_state.powerOn)
        return;
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const std::vector<std::string> parts = splitFields(text);
    // A valid frame has exactly five fields, starts with a bare "$" and ends with a comma, such as
    // "$,STM1,ABS,1200,\r\n". Anything else gets "$ERR,,,,".
    if (parts.size() != 5 || parts[0] != "$" || !parts[4].empty()) {
        reply("ERR", "", "", "");
        return;
    }
    const std::string& target = parts[1];
    const std::string& verb = parts[2];
    const std::string& argument = parts[3];
    // The one-shot restart happens before the frame is answered, so the host sees START first and
    // then the answer, which comes from the reset state.
    if (!m_restartWhileAnswering.empty() && verb == m_restartWhileAnswering) {
        m_restartWhileAnswering.clear();
        restart();
    }
    long long number = 0;
    const bool numeric = parseInteger(argument, number);

    if (target == "DEVICE" && verb == "READY") {
        reply("OK", target, verb, "");
    } else if (target == "DEVICE" && verb == "FW VERSION") {
        reply("OK", target, verb, m_fwVersion.toStdString());
    } else if (target == "DEVICE" && verb == "FW BUILD") {
        reply("OK", target, verb, m_fwBuild.toStdString());
    } else if (target == "DEVICE" && verb == "PWR KILL" && numeric && number >= 0) {
        m_powerKillReceived = true;
        reply("OK", target, verb, argument);
        const auto delay = std::chrono::milliseconds(std::min<long long>(number, kMaxPowerKillDelayMs));
        schedule(Clock::now() + delay, [this] {
            m_state.powerOn = false;
            m_moving = false;
            m_travelling = false;
            m_queue.clear();
            writeState();
        });
    } else if (target == "LED4" && (verb == "ON" || verb == "OFF")) {
        m_state.ledOn = verb == "ON";
        writeState();
        reply("OK", target, verb, "");
    } else if (target == "LED4" && verb == "BRT" && numeric) {
        // "BRT,1500" stores 1000 and answers 1000.
        m_state.brightness = static_cast<int>(std::clamp<long long>(number, 0, kMaxBrightness));
        writeState();
        reply("OK", target, verb, std::to_string(m_state.brightness));
    } else if (target == "STM1") {
        handleStage(verb, argument, numeric, number);
    } else {
        reply("ERR", target, verb, "");
    }
}

void McuSimulator::handleStage(const std::string& verb, const std::string& argument, bool numeric,
                               long long number)
{
    const bool relative = verb == "MVN" || verb == "MVP";
    const bool move = relative || verb == "ABS" || verb == "ORIGIN";
    const bool travel = verb == "RON" || verb == "ROP";
    const bool driveLevel = verb == "ACC" || verb == "DEC" || verb == "RUN" || verb == "HOLD";
    if (verb == "GET_POS") {
        const AnswerFault fault = takeAnswerFault(m_readAnswerFault, "read-answer", verb);
        reply("OK", "STM1", verb, std::to_string(positionNow()), fault.fault, fault.delay);
    } else if (verb == "STOP") {
        // STOP is answered first, so a host waiting for that answer does not
        // take the stopped move's answer for it.
        const bool wasMoving = m_moving;
        // A running travel is settled first, so the answer and the stopped position are the same.
        endTravel();
        const int stoppedAt = positionNow();
        reply("OK", "STM1", verb, std::to_string(stoppedAt));
        if (wasMoving)
            finishMove(true, stoppedAt);
        // Moves still queued are answered as not run, after the stopped move's answer.
        for (const Move& queued : m_queue)
            reply("OK", "STM1", queued.verb, stayValue(queued.verb, stoppedAt));
        m_queue.clear();
    } else if (move && m_stopOnNextMove) {
        m_stopOnNextMove = false;
        m_fault = Fault::Silence;
    } else if (move && m_restartOnNextMove) {
        m_restartOnNextMove = false;
        restart();
    } else if (verb == "ORIGIN" || (move && numeric && !(relative && number < 0))) {
        if (m_restartBeforeNextMove) {
            m_restartBeforeNextMove = false;
            restart();
        }
        endTravel();
        // A stray answer of an earlier move arrives while this one runs.
        if (!m_strayLine.empty())
            send(std::exchange(m_strayLine, std::string()) + "\r\n");
        // The answer fault is taken when the move arrives, so armed counters count moves in the
        // order the host sent them.
        m_queue.push_back(
            {verb, static_cast<int>(std::clamp<long long>(number, INT32_MIN, INT32_MAX)),
             takeAnswerFault(m_moveAnswerFault, "move-answer", verb)});
        startNextMove();
    } else if (move) {
        reply("ERR", "STM1", verb, stayValue(verb, positionNow()));
    } else if (travel && numeric && number > 0 && !m_moving) {
        startTravel(verb == "ROP" ? 1 : -1, number);
        reply("OK", "STM1", verb, argument);
    } else if (driveLevel && numeric) {
        reply("OK", "STM1", verb, argument);
    } else if (verb == "SELF_DIAG") {
        const std::string value = std::to_string(m_diagnosisValue);
        if (m_diagnosisDelay.count() > 0)
            schedule(Clock::now() + m_diagnosisDelay, [this, value] { reply("OK", "STM1", "SELF_DIAG", value); });
        else
            reply("OK", "STM1", verb, value);
    } else {
        reply("ERR", "STM1", verb, "");
    }
}

void McuSimulator::startTravel(int direction, long long speed)
{
    // The velocity is direction × rate × speed. The end is scheduled for when the limit is
    // reached: with rate 10 and speed 50 from 0 toward a maximum of 30000, that is 500 steps/s and
    // 60 s. With a velocity of 0 the stage stays in travel without moving until STOP or a move.
    endTravel();
    m_travelFrom = m_state.position;
    m_travelLimit = direction > 0 ? m_maximum : m_minimum;
    m_travelStepsPerSecond = direction * m_travelRate * static_cast<double>(speed);
    m_travelStart = Clock::now();
    m_travelling = true;
    // The id lets a stale end action from an earlier travel recognise itself and do nothing.
    const std::uint64_t id = ++m_travelId;
    if (m_travelStepsPerSecond == 0)
        return;
    const double seconds = std::abs(m_travelLimit - m_travelFrom) / std::abs(m_travelStepsPerSecond);
    schedule(m_travelStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
             [this, id] {
                 if (m_travelling && m_travelId == id)
                     endTravel();
             });
}

void McuSimulator::endTravel()
{
    if (!m_travelling)
        return;
    // The live position is frozen into the state and noted as the travel's end.
    m_state.position = positionNow();
    m_travelling = false;
    noteMoveEnd(m_state.position);
    m_extent.places.insert(m_state.position);
    writeState();
}

std::string McuSimulator::stayValue(const std::string& verb, int position)
{
    // The host applies every move answer to its count, whatever the status:
    // a move that does not run answers 0 steps, or for ABS where the stage is.
    return verb == "ABS" ? std::to_string(position) : "0";
}

void McuSimulator::startNextMove()
{
    // Only one move runs at a time. The next one starts when the current one finishes unless that
    // one was stopped.
    if (m_moving || m_queue.empty())
        return;
    const Move next = m_queue.front();
    m_queue.erase(m_queue.begin());
    const long long from = m_state.position;
    long long target = 0;  // ORIGIN
    if (next.verb == "MVN")
        target = from - next.argument;
    else if (next.verb == "MVP")
        target = from + next.argument;
    else if (next.verb == "ABS")
        target = next.argument;
    m_move = next.verb;
    m_moveFault = next.answerFault;
    // The exchange flags only the first move after a restart.
    m_moveAfterRestart = std::exchange(m_restartedSinceMove, false);
    m_moveTarget = static_cast<int>(std::clamp<long long>(target, m_minimum, m_maximum));
    m_moveFrom = m_state.position;
    m_moveStart = Clock::now();
    // The duration is step time × steps: 100 µs per step from 1000 to MVP 500 (1500) gives 50 ms.
    m_moveEnd = m_moveStart + m_stepTime * std::abs(m_moveTarget - m_moveFrom);
    m_moving = true;
    const std::uint64_t id = ++m_moveId;
    schedule(m_moveEnd, [this, id] {
        // A move already ended by STOP or a restart has a different id or is no longer moving, so
        // its scheduled end does nothing.
        if (m_moving && m_moveId == id)
            finishMove(false, m_moveTarget);
    });
}

void McuSimulator::finishMove(bool stopped, int position)
{
    m_state.position = position;
    m_moving = false;
    // The end of the first move after a restart is kept out of lowest and highest but still
    // recorded as a place.
    if (!m_moveAfterRestart)
        noteMoveEnd(position);
    m_extent.places.insert(position);
    writeState();
    // A relative move answers the steps actually moved after clamping: MVP 500 from 29800 with a
    // maximum of 30000 answers 200. ABS and ORIGIN answer the position.
    const int moved = std::abs(m_state.position - m_moveFrom);
    const bool relative = m_move == "MVN" || m_move == "MVP";
    reply("OK", "STM1", m_move, std::to_string(relative ? moved : m_state.position), m_moveFault.fault,
          m_moveFault.delay);
    if (!stopped)
        startNextMove();
}

int McuSimulator::positionNow() const
{
    if (m_travelling) {
        const double seconds = std::chrono::duration<double>(Clock::now() - m_travelStart).count();
        const double travelled = m_travelFrom + m_travelStepsPerSecond * seconds;
        // The travel position grows linearly with time and never passes the limits.
        return static_cast<int>(std::clamp<double>(travelled, m_minimum, m_maximum));
    }
    if (!m_moving)
        return m_state.position;
    const auto total = m_moveEnd - m_moveStart;
    const auto done = std::min(Clock::now() - m_moveStart, total);
    // A move with no duration (no steps, or a step time of zero) is already at its target.
    if (total.count() <= 0)
        return m_moveTarget;
    const double fraction = static_cast<double>(done.count()) / static_cast<double>(total.count());
    // The position is interpolated linearly and truncated toward zero: from 1000 to 1500 at 40 %
    // gives 1200.
    return m_moveFrom + static_cast<int>((m_moveTarget - m_moveFrom) * fraction);
}

namespace {

// The value with one byte corrupted: its first character, or its first digit.
std::string corruptedValue(std::string value, McuSimulator::Fault fault)
{
    // NotANumber puts '#' in place of the first character: "120" becomes "#20".
    if (fault == McuSimulator::Fault::NotANumber) {
        if (value.empty())
            return "#";
        value[0] = '#';
        return value;
    }
    // OtherNumber raises the first digit by one, wrapping 9 to 0: "129" becomes "229" and "-9"
    // becomes "-0". A value without digits gets a "1" appended.
    const auto digit =
        std::find_if(value.begin(), value.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (digit == value.end())
        return value + "1";
    *digit = static_cast<char>('0' + (*digit - '0' + 1) % 10);
    return value;
}

// A number one higher; anything else as it is.
std::string steppedValue(const std::string& value)
{
    char* end = nullptr;
    const long long number = std::strtoll(value.c_str(), &end, 10);
    // "41" becomes "42", while an empty or non-numeric value is returned unchanged.
    return !value.empty() && end && *end == '\0' ? std::to_string(number + 1) : value;
}

}  // namespace

void McuSimulator::reply(const std::string& status, const std::string& target, const std::string& verb,
                         const std::string& value, Fault fault, std::optional<std::chrono::milliseconds> delay)
{
    // The fault is chosen in this order: the one passed in, the verb's fault, the next queued
    // fault, then the global fault. A queued fault is used up only when neither of the first two
    // applies.
    const auto byVerb = m_verbFaults.find(verb);
    if (fault == Fault::None && byVerb != m_verbFaults.end()) {
        fault = byVerb->second;
    } else if (fault == Fault::None && !m_queuedFaults.empty()) {
        fault = m_queuedFaults.front();
        m_queuedFaults.pop_front();
    } else if (fault == Fault::None) {
        fault = m_fault;
    }
    const std::chrono::milliseconds wait = delay.value_or(m_lateReply);
    std::string shownStatus = status;
    // Only an OK status is rewritten; ERR answers keep their status.
    if (status == "OK" && fault == Fault::LowerCaseOk)
        shownStatus = "ok";
    else if (status == "OK" && fault == Fault::Refused)
        shownStatus = "ERR";
    std::string shownValue = value;
    if (fault == Fault::NotANumber || fault == Fault::OtherNumber)
        shownValue = corruptedValue(value, fault);
    else if (fault == Fault::EmptyValue)
        shownValue.clear();
    else if (fault == Fault::Jitter && std::exchange(m_bJitterUp, !m_bJitterUp))
        shownValue = steppedValue(value);
    std::string line = "$" + shownStatus + "," + target + "," + verb + "," + shownValue + ",";
    switch (fault) {
    case Fault::Silence:
        return;
    // The whole line is sent after the wait. As a timed action, it is dropped by a restart.
    case Fault::LateReply:
        schedule(Clock::now() + wait, [this, line] { send(line + "\r\n"); });
        return;
    case Fault::HeldBack:
        // Holding covers this line, which is sent below, and every later send until the deadline.
        holdUntil(Clock::now() + wait);
        break;
    case Fault::Repeated:
        // Sent here and once more below, so the host gets the line twice.
        send(line + "\r\n");
        break;
    case Fault::Unasked:
        // Sent now and again after the wait, the second time unasked.
        schedule(Clock::now() + wait, [this, line] { send(line + "\r\n"); });
        break;
    case Fault::Stray:
        // The line is sent now and kept, to be sent again when the next move starts.
        m_strayLine = line;
        break;
    case Fault::FourFields:
        // Dropping the trailing comma leaves four fields, as in "$OK,STM1,ABS,10".
        line.pop_back();
        break;
    case Fault::SixFields:
        line += ",";
        break;
    case Fault::Nul:
        // The NUL goes just before the closing comma.
        line.insert(line.size() - 1, 1, '\0');
        break;
    case Fault::LfOnly:
        send(line + "\n");
        return;
    case Fault::CrOnly:
        send(line + "\r");
        return;
    case Fault::OverlongLine:
        send(std::string(kOverlongNoise, '#') + line + "\r\n");
        return;
    case Fault::SplitLine: {
        const std::string whole = line + "\r\n";
        // The first half goes out now and the rest after m_splitGap. A restart in between drops
        // the rest.
        const std::size_t half = whole.size() / 2;
        send(whole.substr(0, half));
        schedule(Clock::now() + m_splitGap, [this, rest = whole.substr(half)] { send(rest); });
        return;
    }
    case Fault::TwoLines:
        // An unasked START report follows the answer in the same write.
        send(line + "\r\n$OK,DEVICE,START,,\r\n");
        return;
    case Fault::EventInExchange:
        // An unasked power-switch report comes just ahead of the answer.
        send("$OK,DEVICE,PWR SW,,\r\n" + line + "\r\n");
        return;
    case Fault::None:
    case Fault::LowerCaseOk:
    case Fault::Refused:
    case Fault::NotANumber:
    case Fault::OtherNumber:
    case Fault::EmptyValue:
    case Fault::Jitter:
        break;
    }
    send(line + "\r\n");
}

void McuSimulator::holdUntil(Clock::time_point until)
{
    m_holding = true;
    // Each hold only extends the deadline and schedules its own check. Example: holds until t+100
    // and then until t+300 make the t+100 check see that it is still early, and the t+300 one
    // releases.
    m_holdUntil = std::max(m_holdUntil, until);
    schedule(until, [this] {
        // A later hold's own action releases it.
        if (Clock::now() >= m_holdUntil)
            releaseHeld();
    });
}

void McuSimulator::releaseHeld()
{
    m_holding = false;
    // The held bytes go out in their order, through write(), which skips the hold.
    for (const std::string& bytes : std::exchange(m_held, {}))
        write(bytes);
}

void McuSimulator::sendRaw(const std::string& bytes)
{
    // Locks for each chunk only, so the caller must not hold m_mutex. A full buffer is retried for
    // up to 10 s, polling with the lock released. Unlike send(), nothing is held back or shown to
    // the observer.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::size_t done = 0;
    while (done < bytes.size() && Clock::now() < deadline) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_master < 0)
            return;
        const ssize_t written = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EINTR)
            return;
        // Full: wait for the host to read, without holding up the simulator.
        pollfd room{m_master, POLLOUT, 0};
        lock.unlock();
        ::poll(&room, 1, 100);
    }
}

void McuSimulator::sendReport(const std::string& verb)
{
    // The report has the form "$OK,DEVICE,PWR SW,,".
    if (m_state.powerOn)
        send("$OK,DEVICE," + verb + ",,\r\n");
}

void McuSimulator::send(const std::string& bytes)
{
    // While replies are held back, bytes queue in order for releaseHeld.
    if (m_holding) {
        m_held.push_back(bytes);
        return;
    }
    write(bytes);
}

void McuSimulator::write(const std::string& bytes)
{
    // Non-blocking: a host that reads nothing must not stall the simulator;
    // what does not fit into the terminal's buffer is lost, as on a real line.
    observe("<- " + bytes);
    std::size_t done = 0;
    while (m_master >= 0 && done < bytes.size()) {
        const ssize_t written = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        // On 0 or EAGAIN the rest of the bytes is dropped.
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

void McuSimulator::writeState()
{
    // Only watchers read the file; the microcontroller runs on without it.
    if (!m_statePath.isEmpty())
        static_cast<void>(m_state.write(m_statePath));
}
