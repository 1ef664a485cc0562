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
        if (attempt > 1) {
            discard();
            pause();
        }
        make();
        if (m_slot->open(mode, calibration, false)) {
            KLOG_VALUE("camera opened at attempt", attempt);
            m_strError.clear();
            return true;
        }
        m_strError = m_slot->errorString();
        KLOG << "[Error] camera attempt" << attempt << "failed:" << m_strError;
    }
    return false;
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
    m_strError = QStringLiteral("the camera did not open");
    if (!open())
        return Renewal::NotRunning;
    m_strError.clear();
    return Renewal::Running;
}

void CameraOwner::discard(int boundMs)
{
    OV5642Camera*& camera = m_slot;
    // Whether the close gave up is asked below: the camera is then stranded.
    if (camera && camera->isRunning())
        static_cast<void>(camera->close(boundMs));
    if (camera && camera->isStranded()) {
        KLOG << "[Error] the camera's driver has not answered: the camera is left to its call";
        camera->letGo();
    } else {
        delete camera;
    }
    camera = nullptr;
}

bool CameraOwner::refuse(const QString& reason)
{
    KLOG << "[Error]" << reason;
    m_strError = reason;
    return false;
}

void CameraOwner::pause() const
{
    QThread::msleep(static_cast<unsigned long>(seams().retryPauseMs));
}
