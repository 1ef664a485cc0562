// The counting screen's image area: the live view with its frame hand-shake
// and camera restarts, painting by page, zoom, drag and navigator, and the
// result image.
#include "Count/CountDlg.h"

#include "ui_CountDlg.h"

#include "Camera/FrameWait.h"
#include "Camera/GrabThread.h"
#include "Camera/OV5642Camera.h"
#include "KovaCore/Fonts.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/ProgramEnd.h"

#include "platform/Log.h"

#include "velimbio/CellCounter.h"

#include <QMouseEvent>
#include <QEventLoop>
#include <QPainter>
#include <QPointer>
#include <QThread>

#include <cstdint>
#include <cstring>

namespace {

const QColor kProgressBackground(25, 25, 25);
const QColor kProgressFill(62, 185, 255);
const QColor kProgressText(195, 203, 226);
// The navigator's frame (100 × 68) for the live view and the result image.
const QRect kLiveNavigatorFrame(201, 81, 99, 67);
const QRect kResultNavigatorFrame(200, 80, 99, 67);

}  // namespace

void CountDlg::startCamera(int mode, bool restartAllowed)
{
    KLOG_ENTER;
    m_nCameraMode = mode;
    m_pGrabThread = new GrabThread(this);
    connect(m_pGrabThread, &GrabThread::grabDone, this, &CountDlg::updateFrame);
    connect(m_pGrabThread, &GrabThread::signalCameraInitialize, this, &CountDlg::slotCameraInitialize);
    connect(m_pGrabThread, &GrabThread::signalTransmissionError, this, &CountDlg::slotTransmissionError);
    connect(this, &CountDlg::updateFrameDone, m_pGrabThread, &GrabThread::grab, Qt::QueuedConnection);
    m_pGrabThread->registerCamera(theApp.m_pCamera, m_pFrameBuffer[m_nCameraMode]);
    // Past the last restart a corrupt start is reported instead.
    m_pGrabThread->setReportStartupError(!restartAllowed);
    m_pGrabThread->start(QThread::InheritPriority);
}

void CountDlg::stopCamera(bool closeCamera)
{
    KLOG_ENTER;
    if (m_pGrabThread) {
        if (m_pGrabThread->isRunning()) {
            disconnect(m_pGrabThread, nullptr, this, nullptr);
            disconnect(this, &CountDlg::updateFrameDone, m_pGrabThread, nullptr);
            m_pGrabThread->requestStop();
            m_pGrabThread->quit();
        }
        if (m_pGrabThread->wait(static_cast<unsigned long>(ProgramEnd::stopBoundMs()))) {
            m_pGrabThread->deleteLater();
        } else {
            // Left running, and alive for it: deleting a running thread aborts.
            m_pGrabThread->setParent(nullptr);
            ProgramEnd::leaveRunning("live view");
        }
        m_pGrabThread = nullptr;
    }
    m_bNewFrame = false;
    m_answerTimer.stop();
    m_lastAnswer.invalidate();
    if (closeCamera)
        CameraOwner::application().close();
    emit liveViewStopped();
}

bool CountDlg::isLiveViewStreaming() const
{
    return m_pGrabThread && m_pGrabThread->startCheck() == GrabThread::Start::Streaming;
}

bool CountDlg::liveViewStartFailed() const
{
    return m_pGrabThread && m_pGrabThread->startCheck() == GrabThread::Start::Failed;
}

bool CountDlg::waitForStreamingCamera()
{
    const BusySign::During busy(m_busySign);
    for (;;) {
        QEventLoop loop;
        // Connected before the state is read: no change falls in between.
        connect(this, &CountDlg::liveViewStopped, &loop, &QEventLoop::quit);
        if (m_pGrabThread)
            connect(m_pGrabThread, &GrabThread::startDecided, &loop, &QEventLoop::quit);
        const GrabThread::Start start = m_pGrabThread ? m_pGrabThread->startCheck() : GrabThread::Start::NoCamera;
        if (start == GrabThread::Start::Streaming)
            return true;
        if (start == GrabThread::Start::NoCamera) {
            KLOG << "[Error] no live camera for the work";
            if (m_pGrabThread)
                transmissionError();
            return false;
        }
        // Checking, or failed with the camera's new start queued: that
        // stops this live view and starts the next one, or gives up.
        loop.exec();
    }
}

void CountDlg::updateFrame()
{
    // A frame a stopped thread sent before it stopped is no frame of this live view.
    if (!m_pGrabThread || sender() != m_pGrabThread)
        return;
    if (m_State == StateResult) {
        CountButtonState(true);
        update();
        applyFocusWindow(theApp.m_nZstageCurrentPos);
    } else {
        m_bNewFrame = true;
        update(m_ProgressRect);
    }
    if (!m_bFirstFrameUpdated) {
        m_bFirstFrameUpdated = true;
        emit signalFirstFrameUpdated();
    }
}

void CountDlg::slotCameraInitialize()
{
    KLOG_ENTER;
    if (!liveViewStartFailed())
        return;
    ++m_nCameraInitRetry;
    KLOG_VALUE("m_nCameraInitRetry", m_nCameraInitRetry);
    stopCamera(true);
    const CameraOwner::Renewal renewal = renewCamera();
    // The program is ending: the camera is not tried again, and an aging
    // run waiting for this live view ends, its hold with it.
    if (renewal == CameraOwner::Renewal::Ending) {
        KLOG << "[Error] a power-off is under way: the live view is not started again";
        endAgingRun();
        return;
    }
    if (renewal == CameraOwner::Renewal::NotRunning) {
        // Not detected: the screen is left, an aging run ends with its hold, then message 49.
        KLOG << "[Error] the camera did not reopen";
        leave();
        cameraNotDetected();
        return;
    }
    startCamera(Mode1280, m_nCameraInitRetry < kCameraRestarts);
}

void CountDlg::slotTransmissionError()
{
    KLOG_ENTER;
    if (liveViewStartFailed())
        giveUpLiveView();
}

void CountDlg::giveUpLiveView()
{
    stopCamera(true);
    transmissionError();
    leave();
}

void CountDlg::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    ui->LABEL_COMMON_DATETIME->setText(theApp.m_strDateTime);
    QPainter painter(this);
    switch (m_State) {
    case StateCount:
        paintLive(painter);
        break;
    case StateCounting:
        paintProgress(painter);
        break;
    case StateImage:
        if (m_bCounted)
            paintResult(painter);
        break;
    default:
        break;
    }
}

void CountDlg::paintLive(QPainter& painter)
{
    m_FramePixmap[Mode1280] = QPixmap::fromImage(m_FrameImage[Mode1280]);
    const QRect source = ImageNavigation::liveSource(view());
    if (!source.isNull())
        painter.drawPixmap(m_ProgressRect.topLeft().x(), m_ProgressRect.top(), m_ProgressRect.width(),
                           m_ProgressRect.height(), m_FramePixmap[Mode1280], source.x(), source.y(),
                           source.width(), source.height());
    painter.setPen(QColor(255, 0, 0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(kLiveNavigatorFrame);
    QRect box;
    SetNavigatorRect(box);
    painter.drawRect(box);
    if (m_bNewFrame) {
        m_bNewFrame = false;
        answerFrame();
    }
}

void CountDlg::answerFrame()
{
    const qint64 waitMs = m_lastAnswer.isValid() ? kLiveAnswerMs - m_lastAnswer.elapsed() : 0;
    if (waitMs <= 0)
        sendAnswer();
    else if (!m_answerTimer.isActive())
        m_answerTimer.start(int(waitMs));
}

void CountDlg::sendAnswer()
{
    // One answer covers every frame drawn before it: a wait still under way
    // (its time passed, its end not yet taken) would answer again at once.
    m_answerTimer.stop();
    emit updateFrameDone();
    // The pace counts from when the answer is out: started before it, a
    // delivery held up (a loaded machine) would shorten the next gap.
    m_lastAnswer.start();
}

void CountDlg::paintProgress(QPainter& painter)
{
    painter.fillRect(m_ProgressRect, kProgressBackground);
    painter.setPen(Qt::white);
    painter.setBrush(Qt::white);
    painter.fillRect(kProgressBar, Qt::white);
    painter.fillRect(QRect(kProgressBar.topLeft(), QPoint(kProgressBar.left() - 1 + m_nProgress, kProgressBar.bottom() + 1)),
                     kProgressFill);
    painter.setFont(notoSans(20, QFont::Medium));
    painter.setPen(kProgressText);
    const bool focusing = theApp.m_bAutofocusedCounting && m_bFocusingBeforeCount;
    painter.drawText(kProgressCaption, Qt::AlignCenter,
                     focusing ? QStringLiteral("Autofocusing ...") : QStringLiteral("Counting cells ..."));
}

void CountDlg::paintResult(QPainter& painter)
{
    const int index = m_nZoom == 1 ? ModeVga : m_nZoom == 2 ? Mode1280 : ModeFull;
    painter.drawPixmap(m_ProgressRect.topLeft(), m_FramePixmap[index],
                       QRect(QPoint(m_nViewX, m_nViewY), m_ProgressRect.size()));
    painter.setPen(QColor(255, 0, 0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(kResultNavigatorFrame);
    QRect box;
    SetNavigatorRect(box);
    painter.drawRect(box);
}

void CountDlg::SetNavigatorRect(QRect& rect)
{
    rect = ImageNavigation::navigatorRect(view(), m_bCounted);
}

void CountDlg::mousePressEvent(QMouseEvent* event)
{
    if (m_bCounting && !m_bCounted)
        return;
    const QPoint point = event->localPos().toPoint();
    m_bMousePressed = m_ProgressRect.contains(point, true);
    if (m_bMousePressed) {
        m_nPressX = point.x() - m_ProgressRect.left();
        m_nPressY = point.y() - m_ProgressRect.top();
    }
}

void CountDlg::mouseReleaseEvent(QMouseEvent*)
{
    m_bMousePressed = false;
}

void CountDlg::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->localPos().toPoint();
    if (!m_bMousePressed || !m_ProgressRect.contains(point))
        return;
    const QPoint now = point - m_ProgressRect.topLeft();
    const ImageNavigation::View moved = ImageNavigation::drag(view(), QPoint(m_nPressX, m_nPressY), now, m_bCounted);
    m_nViewX = moved.origin.x();
    m_nViewY = moved.origin.y();
    m_nPressX = now.x();
    m_nPressY = now.y();
    update(m_ProgressRect);
}

void CountDlg::on_BUTTON_ZOOM_clicked()
{
    stepZoom(ui->BUTTON_ZOOM);
}

void CountDlg::on_BUTTON_RESULT_ZOOM_clicked()
{
    stepZoom(ui->BUTTON_RESULT_ZOOM);
}

void CountDlg::stepZoom(QPushButton* button)
{
    KLOG_ENTER;
    const ImageNavigation::View next = ImageNavigation::zoomStep(view(), m_bCounted);
    if (next.zoom == m_nZoom)
        return;
    m_nZoom = next.zoom;
    m_nViewX = next.origin.x();
    m_nViewY = next.origin.y();
    button->setText(ImageNavigation::zoomCaption(m_nZoom));
    if (m_bCounted)
        rebuildResultImage();
    update(m_ProgressRect);
}

void CountDlg::rebuildResultImage()
{
    VelimBio::CellCounter* engine = theApp.m_pCellCounter;
    if (!engine)
        return;
    const cv::Mat source = m_bTagOn && theApp.m_SaveReview.m_bEnableScaleBar ? theApp.getScaleBarImg()
                                                                             : engine->getOverlayImageData2(m_bTagOn);
    if (!copyResultImage(source))
        return;
    switch (m_nZoom) {
    case 1:
        m_FramePixmap[ModeVga] = QPixmap::fromImage(m_FrameImage[ModeFull].scaled(
            m_FrameImage[ModeVga].size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        break;
    case 2:
        m_FramePixmap[Mode1280] = QPixmap::fromImage(m_FrameImage[ModeFull].scaled(
            m_FrameImage[Mode1280].size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        break;
    default:
        m_FramePixmap[ModeFull] = QPixmap::fromImage(m_FrameImage[ModeFull]);
        break;
    }
}

bool CountDlg::copyResultImage(const cv::Mat& image)
{
    const std::size_t bytes = std::size_t(m_FrameImage[ModeFull].sizeInBytes());
    // Anything but a whole full-resolution image would be read past its end.
    if (!image.isContinuous() || image.total() * image.elemSize() != bytes) {
        KLOG << "[Error] no full-resolution result image to show";
        return false;
    }
    std::memcpy(m_pFrameBuffer[ModeFull], image.data, bytes);
    return true;
}

void CountDlg::set_ScalebarImage(cv::Mat image)
{
    if (!image.data || image.empty())
        return;
    m_bdarkness = cv::mean(image)[1] > kDarkGreenMean;
    if (theApp.m_SaveReview.m_bEnableScaleBar) {
        theApp.setScaleBarImg(image);
        theApp.prepareScalebar(m_bdarkness);
    }
}

OV5642Camera::Frame CountDlg::getFrame(int skip, QDeadlineTimer deadline)
{
    const QPointer<OV5642Camera> camera = theApp.m_pCamera;
    if (!camera || !camera->isRunning())
        return {};
    // Each take is a frame newer than the one before, the first newer than
    // any before the call, awaited from the event loop: the screen's events
    // go on meanwhile.
    for (int take = 1; take < kFrameChecks; ++take) {
        if (deadline.hasExpired())
            return {};
        QDeadlineTimer wait(seams().newFrameTimeoutMs);
        if (deadline < wait)
            wait = deadline;
        if (!FrameWait::await(camera, 1, int(wait.remainingTime())).arrived() || !camera) {
            KLOG << "[Error] the camera gave no new frame";
            return {};
        }
        if (take <= skip)
            continue;
        OV5642Camera::Frame frame = camera->getFrame();
        if (!frame.empty() && camera->isSoundFrame(frame.data()))
            return frame;
    }
    KLOG << "[Error] the camera gave no sound frame";
    return {};
}
