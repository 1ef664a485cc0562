#include "Camera/GrabThread.h"

#include "Camera/FrameStats.h"
#include "Camera/OV5642Camera.h"

#include "platform/Log.h"
#include "platform/Root.h"

#include <QDir>
#include <QFile>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

// Where saveError writes; a developer's folder, mapped under the root.
constexpr char kErrorImageDir[] = "/KOVA/debug/grab";

}  // namespace

GrabThread::GrabThread(QObject* parent)
    : QThread(parent)
{
    emit sig_debug_Message(QStringList{QStringLiteral("GrabThread::GrabThread(QObject*)")});
}

void GrabThread::registerCamera(OV5642Camera* camera, unsigned char* preview)
{
    emit sig_debug_Message(QStringList{QStringLiteral("void GrabThread::registerCamera(OV5642Camera*, uchar*)")});
    m_camera = camera;
    m_pPreview = preview;
    m_bStop = false;
    m_bReady = true;
}

void GrabThread::requestStop()
{
    m_bStop = true;
    requestInterruption();
    ProgramEnd::wakeWaits();
}

std::uint64_t GrabThread::copyFrame()
{
    return m_camera->copyFrame(m_pPreview);
}

void GrabThread::decide(Start start)
{
    m_start = start;
    emit startDecided();
}

void GrabThread::run()
{
    if (!m_camera || !m_pPreview || !m_camera->isRunning()) {
        decide(Start::NoCamera);
        return;
    }
    if (!checkStart())
        return;
    decide(Start::Streaming);

    while (!m_bStop) {
        if (m_bReady) {
            if (copyFrame() > 0) {
                // Cleared first: an answer that comes during the emit must stand.
                m_bReady = false;
                emit grabDone();
            }
        } else if (m_nWaitCount++ > m_nIdlePolls) {
            // The screen did not answer: send the next frame anyway.
            m_bReady = true;
            m_nBadFrames = 0;
            m_nWaitCount = 0;
        }
        QThread::usleep(m_nPollInterval);
    }
}

bool GrabThread::checkStart()
{
    m_nBadFrames = 0;
    std::uint64_t seen = 0;  // the frame the last attempt looked at
    for (;;) {
        // A frame newer than the last one looked at: the same one again says nothing new.
        const OV5642Camera::Awaited awaited = m_camera->awaitFrameAfter(seen, OV5642Camera::kFirstFrameTimeoutMs);
        if (m_bStop)
            return false;
        const std::uint64_t number = awaited.arrived() ? copyFrame() : 0;
        int green = 0, pink = 0, black = 0;
        const bool bad = number <= seen
            || m_camera->checkGreenPinkBlackImage(m_pPreview, green, pink, black, camera::kBlackRatio);
        KLOG << " --> green, pink, black : " << green << pink << black;
        if (!bad)
            return true;
        seen = std::max(seen, number);
        // A camera that gives no new frame at all gives no good one either.
        if (number == 0 || ++m_nBadFrames >= kStartupAttempts) {
            KLOG << " --> grab emit2" << (number == 0 ? "(no new frame)" : "");
            decide(Start::Failed);
            if (m_bReportStartupError)
                emit signalTransmissionError();
            else
                emit signalCameraInitialize();
            return false;
        }
    }
}

void GrabThread::grab()
{
    m_nBadFrames = 0;
    m_nWaitCount = 0;
    m_bReady = true;
}

void GrabThread::saveError(uchar* buf)
{
    if (!m_camera || !buf)
        return;
    ++m_nSaveCount;
    const QString dir = platform::rootPath(QString::fromLatin1(kErrorImageDir));
    QDir().mkpath(dir);
    const cv::Mat rgb(m_camera->height(), m_camera->width(), CV_8UC3, buf);
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    const QString file = dir + QLatin1Char('/') + QString::number(m_nSaveCount) + QStringLiteral(".tif");
    if (!cv::imwrite(QFile::encodeName(file).toStdString(), bgr))
        KLOG << "[Error] saveError:" << file;
}
