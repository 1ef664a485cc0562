#include "Controller/StageArbiter.h"

#include "platform/Log.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Between looks at the stage while a user waits for it: a restart still in
// the port has no report of its own yet.
constexpr int kWaitLookMs = 100;

}  // namespace

StageArbiter::Lease& StageArbiter::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        release();
        m_link = other.m_link;
        m_arbiter = other.m_arbiter;
        m_id = std::exchange(other.m_id, 0);
        m_nRestarts = other.m_nRestarts;
        m_nKept = other.m_nKept;
    }
    return *this;
}

bool StageArbiter::Lease::held() const
{
    if (m_id == 0 || !m_link)
        return false;
    return !m_arbiter || m_arbiter->m_holder == m_id;
}

bool StageArbiter::Lease::isVoid() const
{
    if (m_id == 0 || !m_link)
        return false;
    m_link->takeWaiting();
    return m_link->restarts() != m_nRestarts;
}

void StageArbiter::Lease::release()
{
    if (m_arbiter && held())
        m_arbiter->release(*this);
    m_id = 0;
}

bool StageArbiter::Lease::mayUse() const
{
    return held() && !isVoid();
}

template <class Call>
auto StageArbiter::callAs(quint64 caller, Call call)
{
    const quint64 previous = std::exchange(m_nMover, caller);
    const auto result = call(*m_link);
    m_nMover = previous;
    return result;
}

template <class Call>
auto StageArbiter::Lease::onLink(Call call) const
{
    return m_arbiter ? m_arbiter->callAs(m_id, call) : call(*m_link);
}

template <class Read>
int StageArbiter::Lease::readOnceMore(Read read) const
{
    int position = onLink(read);
    // One lost answer is no lost stage: read once more, after the first read's time-outs.
    if (position < 0 && m_link && m_link->lastReadUnanswered() && m_link->movesUnderWay() == 0 && mayUse()) {
        KLOG << "[Error] a position read got no answer: read once more";
        position = onLink(read);
    }
    return position;
}

bool StageArbiter::Lease::moveBy(int steps) const
{
    if (!mayUse())
        return false;
    // A step from a place nobody read could leave the focus window unseen.
    if (steps != 0 && !m_link->positionKnown() && !confirmedPosition()) {
        KLOG << "[Error] a move of" << steps << "steps refused: the stage's position is not known";
        return false;
    }
    return onLink([steps](Controller& link) { return link.z_stage_move_by(steps); });
}

int StageArbiter::Lease::moveTo(int target) const
{
    if (!mayUse())
        return -1;
    const int position = readOnceMore([target](Controller& link) { return link.z_stage_move_to(target); });
    // At the target already: no move sent, the read is where the stage rests.
    if (m_arbiter && position == target)
        m_arbiter->followRead(*this, position);
    return position;
}

std::optional<int> StageArbiter::Lease::confirmedPosition() const
{
    if (!mayUse())
        return std::nullopt;
    const int position = readOnceMore([](Controller& link) { return link.confirmedPosition().value_or(-1); });
    if (m_arbiter)
        m_arbiter->followRead(*this, position);
    return position >= 0 ? std::optional<int>(position) : std::nullopt;
}

int StageArbiter::Lease::position() const
{
    return confirmedPosition().value_or(-1);
}

StageArbiter::StageArbiter(Controller* link, Targets targets)
    : QObject(link)
    , m_link(link)
    , m_targets(std::move(targets))
{
    m_nHandled = link->restarts();
    link->setStageGate([this] { return gateOpen(); });
    for (auto moved : {&Controller::sig_z_stage_mvn, &Controller::sig_z_stage_mvp, &Controller::sig_z_stage_abs,
                       &Controller::sig_z_stage_origin, &Controller::sig_z_stage_settled}) {
        // First: the handling's end and a release when still come after it.
        connect(link, moved, this, &StageArbiter::followMove);
        connect(link, moved, this, &StageArbiter::checkHandlingMove);
        connect(link, moved, this, &StageArbiter::checkStill);
    }
}

StageArbiter::~StageArbiter()
{
    if (m_link)
        m_link->setStageGate(nullptr);
}

StageArbiter* StageArbiter::of(const Controller* link)
{
    return link ? link->findChild<StageArbiter*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

StageArbiter::Lease StageArbiter::tryTake(Controller* link, const char* user)
{
    if (!link)
        return {};
    if (StageArbiter* arbiter = of(link)) {
        link->takeWaiting();
        if (!arbiter->mayTake()) {
            KLOG << "stage not taken by" << user << ": held by" << arbiter->m_holderName
                 << "or a restart awaits its handling";
            return {};
        }
        return arbiter->takeNow(user);
    }
    Lease lease;
    lease.m_link = link;
    lease.m_id = 1;
    lease.m_nRestarts = link->restarts();
    return lease;
}

StageArbiter::Lease StageArbiter::take(Controller* link, const char* user, int waitMs)
{
    const QPointer<StageArbiter> arbiter = of(link);
    if (!arbiter)
        return tryTake(link, user);
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        link->takeWaiting();
        if (arbiter->mayTake())
            return arbiter->takeNow(user);
        if (deadline.hasExpired()) {
            KLOG << "[Error] the stage was not free for" << user << "within" << waitMs << "ms";
            return {};
        }
        QEventLoop loop;
        QTimer look;
        look.setSingleShot(true);
        connect(arbiter, &StageArbiter::sig_released, &loop, &QEventLoop::quit);
        connect(arbiter, &StageArbiter::sig_restart_handled, &loop, &QEventLoop::quit);
        connect(arbiter, &QObject::destroyed, &loop, &QEventLoop::quit);
        connect(&look, &QTimer::timeout, &loop, &QEventLoop::quit);
        look.start(int(std::min<qint64>(kWaitLookMs, std::max<qint64>(0, deadline.remainingTime()))));
        loop.exec();
        if (!arbiter)
            return {};
    }
}

int StageArbiter::moveTo(Controller* link, const char* user, int target)
{
    Lease lease = take(link, user);
    const int position = lease.moveTo(target);
    if (StageArbiter* arbiter = of(link))
        arbiter->releaseWhenStill(std::move(lease));
    return position;
}

bool StageArbiter::restartPending() const
{
    return m_link && m_link->restarts() > m_nHandled;
}

bool StageArbiter::mayTake() const
{
    return !isHeld() && !m_bHandling && !restartPending();
}

bool StageArbiter::gateOpen() const
{
    return isHeld() && m_nMover == m_holder && m_link->restarts() == m_nHolderRestarts;
}

StageArbiter::Lease StageArbiter::takeNow(const char* user)
{
    Lease lease;
    lease.m_link = m_link;
    lease.m_arbiter = this;
    lease.m_id = m_nextId++;
    lease.m_nRestarts = m_link->restarts();
    lease.m_nKept = keptPosition();
    m_holder = lease.m_id;
    m_holderName = QString::fromLatin1(user);
    m_nHolderRestarts = lease.m_nRestarts;
    return lease;
}

void StageArbiter::followMove()
{
    // The handling's moves return the stage to the kept position; one that
    // did not get there is no place the stage belongs.
    if (!m_link || m_bHandling)
        return;
    // A number nobody read (a read-back that got no answer) is no place to
    // return the stage to, nor one on the way of a move still under way.
    const std::optional<int> resting = m_link->restingPosition();
    if (!resting)
        return;
    // Free, the stage moves only by a read-back of work that let it go (a
    // late line): kept unless a restart is still to be handled, which
    // returns the stage to where it was kept.
    const bool current = isHeld() ? m_link->restarts() == m_nHolderRestarts : !restartPending();
    if (current)
        keep(resting);
}

void StageArbiter::followRead(const Lease& lease, int position)
{
    if (position >= 0 && lease.m_id == m_holder && m_link->movesUnderWay() == 0
        && m_link->restarts() == m_nHolderRestarts)
        keep(position);
}

void StageArbiter::keep(std::optional<int> position)
{
    if (!m_targets.keepPosition || (m_targets.keptPosition && m_targets.keptPosition() == position))
        return;
    KLOG_VALUE("the stage kept at", position ? QString::number(*position) : QStringLiteral("no known position"));
    m_targets.keepPosition(position);
}

std::optional<int> StageArbiter::keptPosition() const
{
    return m_targets.keptPosition ? m_targets.keptPosition() : std::nullopt;
}

void StageArbiter::release(const Lease& lease)
{
    // Void work keeps nothing: the handling returns the stage to where it was before it.
    if (lease.isVoid()) {
        KLOG << "[Error] the work of" << m_holderName << "was voided by a restart";
        keep(lease.m_nKept);
    }
    m_holder = 0;
    m_holderName.clear();
    emit sig_released();
    QMetaObject::invokeMethod(this, &StageArbiter::handleIfPending, Qt::QueuedConnection);
}

void StageArbiter::restartReported()
{
    KLOG_ENTER;
    checkStill();
    if (m_bHandling) {
        // The pass under way sees the new number at its next step; a move it
        // waits for may just have been ended.
        checkHandlingMove();
        return;
    }
    if (!restartPending()) {
        KLOG << "restart already handled";
        return;
    }
    if (isHeld()) {
        KLOG << "restart handled once" << m_holderName << "releases the stage";
        emit sig_work_voided();
        return;
    }
    handleIfPending();
}

void StageArbiter::handleIfPending()
{
    if (m_bHandling || isHeld() || !restartPending())
        return;
    m_bHandling = true;
    m_nHandlingPasses = 0;
    m_holder = m_nextId++;
    m_holderName = QStringLiteral("the restart handling");
    // Not inside the report's own dispatch: its receivers (the home screen's
    // sign of work) come first.
    nextStep(&StageArbiter::passLed);
}

void StageArbiter::nextStep(Step step)
{
    // Two turns of the event loop: the first takes what the port holds and
    // queues its dispatch, which then runs before the step.
    QMetaObject::invokeMethod(
        this,
        [this, step] {
            if (m_link)
                m_link->takeWaiting();
            QMetaObject::invokeMethod(this, [this, step] { runStep(step); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void StageArbiter::runStep(Step step)
{
    // A power-off ends the handling at its step, whether or not it may step.
    if (m_targets.mayStep && !m_targets.mayStep() && (!m_targets.goOn || m_targets.goOn())) {
        if (!m_waitingStep)
            KLOG << "restart handling: waits for the power-off question's answer";
        m_waitingStep = step;
        return;
    }
    m_waitingStep = nullptr;
    (this->*step)();
}

void StageArbiter::resumeHandling()
{
    if (Step step = std::exchange(m_waitingStep, nullptr))
        nextStep(step);
}

bool StageArbiter::endedByPowerOff()
{
    if (!m_targets.goOn || m_targets.goOn())
        return false;
    KLOG << "restart handling: a power-off takes over; the passes still to run end";
    finishHandling(m_nHolderRestarts, HandlingEnd::PowerOff);
    return true;
}

void StageArbiter::passLed()
{
    const int restarts = m_link ? m_link->restarts() : 0;
    m_nHolderRestarts = restarts;
    if (endedByPowerOff())
        return;
    if (!m_link || !m_link->isOpen()) {
        finishHandling(restarts, keptPosition() ? HandlingEnd::GaveUp : HandlingEnd::NoneKept);
        return;
    }
    emit sig_handling_blocks();
    if (m_targets.ledLevel && !m_link->led_brightness(m_targets.ledLevel()))
        KLOG << "[Error] the LED level was not set again after a restart";
    nextStep(&StageArbiter::passRead);
}

void StageArbiter::passRead()
{
    const int restarts = m_nHolderRestarts;
    if (endedByPowerOff())
        return;
    if (!m_link || m_link->restarts() != restarts) {
        nextStep(&StageArbiter::passLed);
        return;
    }
    // Nowhere to return the stage to: the next work reads it first.
    const std::optional<int> kept = keptPosition();
    if (!kept) {
        KLOG << "restart handling: no position kept; the stage stays";
        finishHandling(restarts, HandlingEnd::NoneKept);
        return;
    }
    emit sig_handling_blocks();
    // Settled: a position read mid-move is none to move from.
    const int position = m_link->z_stage_pos();
    if (m_link->restarts() != restarts) {
        nextStep(&StageArbiter::passLed);
        return;
    }
    if (position < 0) {
        passFailed("the stage's position was not read");
        return;
    }
    const int difference = *kept - position;
    KLOG << "restart handling: from" << position << "by" << difference;
    if (difference == 0) {
        finishHandling(restarts, HandlingEnd::Back);
        return;
    }
    const int before = m_link->movesUnderWay();
    callAs(m_holder, [difference](Controller& link) { return link.z_stage_move_by(difference); });
    if (m_link->movesUnderWay() == before) {
        if (m_link->restarts() != restarts)
            nextStep(&StageArbiter::passLed);
        else
            passFailed("its move was not sent");
        return;
    }
    // The link's bound on its answer ends the wait for it.
    m_bHandlingMove = true;
}

void StageArbiter::passFailed(const char* why)
{
    if (++m_nHandlingPasses < kHandlingPasses) {
        KLOG << "[Error] restart handling:" << why << "; it starts over";
        nextStep(&StageArbiter::passLed);
        return;
    }
    KLOG << "[Error] restart handling:" << why << "; the stage stays";
    finishHandling(m_nHolderRestarts, keptPosition() ? HandlingEnd::GaveUp : HandlingEnd::NoneKept);
}

void StageArbiter::checkHandlingMove()
{
    if (!m_bHandlingMove || !m_link)
        return;
    if (m_link->movesUnderWay() > 0)
        return;
    m_bHandlingMove = false;
    m_link->takeWaiting();
    // A restart ended or followed the move: from the LED and a settled read again.
    if (m_link->restarts() != m_nHolderRestarts) {
        nextStep(&StageArbiter::passLed);
        return;
    }
    // A move that never ran (its frame lost) or that the link gave up left
    // the stage elsewhere, or nobody knows where.
    const std::optional<int> resting = m_link->restingPosition();
    if (!resting || resting != keptPosition()) {
        passFailed("its move left the stage elsewhere");
        return;
    }
    finishHandling(m_nHolderRestarts, HandlingEnd::Back);
}

void StageArbiter::finishHandling(int restarts, HandlingEnd end)
{
    KLOG_VALUE("restart handled; restarts", restarts);
    m_nHandled = std::max(m_nHandled, restarts);
    m_bHandling = false;
    m_bHandlingMove = false;
    m_holder = 0;
    m_holderName.clear();
    if (end == HandlingEnd::GaveUp) {
        KLOG << "[Error] the stage could not be brought back after a restart: no position is kept";
        keep(std::nullopt);
        emit sig_restart_given_up();
    }
    emit sig_restart_handled();
    emit sig_released();
    // A restart taken after the last check.
    QMetaObject::invokeMethod(this, &StageArbiter::handleIfPending, Qt::QueuedConnection);
}

void StageArbiter::afterRestartHandled(QObject* context, std::function<void()> then)
{
    if (!restartPending() && !m_bHandling) {
        QMetaObject::invokeMethod(context, std::move(then), Qt::QueuedConnection);
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        this, &StageArbiter::sig_restart_handled, context,
        [this, connection, then = std::move(then)] {
            if (restartPending() || m_bHandling)
                return;
            disconnect(*connection);
            then();
        },
        Qt::QueuedConnection);
}

void StageArbiter::releaseWhenStill(Lease lease)
{
    m_StillLease = std::move(lease);
    checkStill();
}

void StageArbiter::checkStill()
{
    if (m_StillLease.held() && m_link && m_link->movesUnderWay() == 0)
        m_StillLease.release();
}
