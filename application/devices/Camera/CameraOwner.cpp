/*
 * Owns a camera object held in a caller's pointer slot, taken by reference, so every make,
 * replacement and clearing is seen through that slot. open retries up to kAttempts times. Before
 * each attempt it checks whether the program is ending or a camera is stranded; after the first it
 * discards the failed object and pauses. renew discards, then runs the caller's open; close
 * reports a Closing, and restAfter sleeps as its Rest says. Tests replace the construction, the
 * pause and the rest through the static Seams.
 */
#include "Camera/CameraOwner.h"

#include "Camera/OV5642Camera.h"
#include "KovaCore/KovaCoreApp.h"

#include "platform/Log.h"

#include <QThread>

namespace {

const QString kEnding = QStringLiteral("a power-off is under way: the camera is not tried");
const QString kStranded = QStringLiteral("the camera's driver has not answered: it opens no more");

}  // namespace

CameraOwner::Seams& CameraOwner::seams()
{
    // Built on first use; a test's settings last for the whole process.
    static Seams s;
    return s;
}

CameraOwner& CameraOwner::application()
{
    static CameraOwner owner(theApp.m_pCamera);
    return owner;
}

CameraOwner::CameraOwner(OV5642Camera*& slot, QObject* parent)
    : m_slot(slot)
    , m_parent(parent)
{
}

bool CameraOwner::isRunning() const
{
    return m_slot && m_slot->isRunning();
}

void CameraOwner::make()
{
    // A test's makeCamera, when set, replaces the plain constructor.
    if (!m_slot)
        m_slot = seams().makeCamera ? seams().makeCamera() : new OV5642Camera(m_parent);
}

bool CameraOwner::open(int mode, const std::string& calibration)
{
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (ProgramEnd::isEnding())
            return refuse(kEnding);
        // The stranded one may have been let go already.
        if (OV5642Camera::anyStranded())
            return refuse(kStranded);
        // The first attempt uses whatever object the slot holds. Later ones start from a new
        // object made after the pause.
        if (attempt > 1) {
            discard();
            pause();
        }
        make();
        if (m_slot->open(mode, calibration, false)) {
            KLOG_VALUE("camera opened at attempt", attempt);
            setError(QString());
            return true;
        }
        setError(m_slot->errorString());
        KLOG << "[Error] camera attempt" << attempt << "failed:" << m_slot->errorString();
    }
    // After the last failure, errorString holds the last attempt's reason, and the slot keeps that
    // failed object.
    return false;
}

bool CameraOwner::reopen(int mode, const std::string& calibration, int boundMs)
{
    if (!m_slot)
        return refuse(QStringLiteral("no camera object"));
    // The camera logged why.
    const bool opened = m_slot->open(mode, calibration, false, boundMs);
    setError(opened ? QString() : m_slot->errorString());
    return opened;
}

CameraOwner::Closing CameraOwner::close(int boundMs, Rest rest)
{
    Closing closing = Closing::NotRunning;
    if (m_slot && m_slot->isRunning()) {
        // A camera that is not running is left untouched, but restAfter still applies, so
        // Rest::always rests anyway.
        closing = m_slot->close(boundMs) ? Closing::Closed : Closing::Failed;
        // Said again by the next open, while the camera stays stranded.
        if (closing == Closing::Failed)
            KLOG << "[Error] the camera did not close" << (m_slot->isStranded() ? "(stranded)" : "");
    }
    restAfter(closing, rest);
    return closing;
}

CameraOwner::Renewal CameraOwner::renew(const std::function<bool()>& open)
{
    discard();
    if (ProgramEnd::isEnding()) {
        refuse(kEnding);
        return Renewal::Ending;
    }
    pause();
    // Said again by the owner's attempts, when `open` runs them.
    setError(QStringLiteral("the camera did not open"));
    if (!open())
        return Renewal::NotRunning;
    setError(QString());
    return Renewal::Running;
}

void CameraOwner::discard(int boundMs)
{
    // Whether the close gave up is asked below: the camera is then stranded.
    close(boundMs);
    OV5642Camera*& camera = m_slot;
    // Stranded is checked after the close, since a close that ran out of its bound strands the
    // camera. A stranded object is never deleted here.
    if (camera && camera->isStranded()) {
        KLOG << "[Error] the camera's driver has not answered: the camera is left to its call";
        camera->letGo();
    } else {
        delete camera;
    }
    camera = nullptr;
}

QString CameraOwner::errorString() const
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return m_strError;
}

bool CameraOwner::refuse(const QString& reason)
{
    KLOG << "[Error]" << reason;
    setError(reason);
    return false;
}

void CameraOwner::setError(const QString& reason)
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    m_strError = reason;
}

void CameraOwner::pause() const
{
    QThread::msleep(static_cast<unsigned long>(seams().retryPauseMs));
}

void CameraOwner::restAfter(Closing closing, Rest rest)
{
    bool rests = false;
    switch (rest.after) {
    case Rest::After::Nothing:
        break;
    case Rest::After::Running:
        rests = closing != Closing::NotRunning;
        break;
    case Rest::After::Closed:
        rests = closing == Closing::Closed;
        break;
    case Rest::After::Any:
        rests = true;
        break;
    }
    if (!rests)
        return;
    if (seams().rest)
        seams().rest(rest.ms);
    else
        QThread::msleep(static_cast<unsigned long>(rest.ms));
}
