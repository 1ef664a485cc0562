/*
 * Copies camera frames into a registered buffer from a thread of its own, one per request: run
 * copies a frame only while armed, then disarms and emits grabDone, so the buffer stays unchanged
 * until the flag is set again.
 */
#include "Camera/VerifierGrabThread.h"

#include "Camera/OV5642Camera.h"

namespace verifier {

GrabThread::GrabThread(QObject* parent)
    : QThread(parent)
{
}

// Must come before start(), since run dereferences the camera set here; the armed flag lets the
// first frame through without a request.
void GrabThread::registerCamera(OV5642Camera* camera, unsigned char* buffer)
{
    emit sig_debug_Message({QStringLiteral("void GrabThread::registerCamera(OV5642Camera*, uchar*)")});
    m_camera = camera;
    m_pBuffer = buffer;
    m_bStop = false;
    m_bGrab = true;
}

void GrabThread::run()
{
    emit sig_debug_Message({QStringLiteral("virtual void GrabThread::run()")});
    while (!m_bStop) {
        // Converted straight into the window's buffer, under the camera's lock.
        if (m_bGrab && m_camera->copyFrame(m_pBuffer) > 0) {
            m_bGrab = false;
            emit grabDone();
        }
        QThread::usleep(kPollMicroseconds);
    }
}

}  // namespace verifier
