// The view area: the live frame with its navigator and cross line, panned by
// dragging, or the focus graph; the screenshot key.
#include "KOVA_II_Plus_Verifier.h"

#include "Camera/VerifierGrabThread.h"
#include "Outline.h"
#include "ui_KOVA_II_Plus_Verifier.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "File_IO/PartFile.h"
#include "platform/Root.h"

namespace verifier {

QRect KOVA_II_Plus_Verifier::navigatorRect() const
{
    struct Marker
    {
        int frameWidth, frameHeight, width, height;
    };
    // Each marker covers 640 × 480 of its frame, scaled to the 80 × 60 navigator: 80 × 640 / 1280
    // = 40 and 60 × 480 / 960 = 30; at 2592 × 1944 the values 19.75 and 14.8 are rounded to 20 and
    // 15.
    static constexpr Marker kMarkers[3] = {{640, 480, 80, 60}, {1280, 960, 40, 30}, {2592, 1944, 20, 15}};
    if (m_nCurrentResolution < 0 || m_nCurrentResolution > 2)
        return QRect();
    const Marker& m = kMarkers[m_nCurrentResolution];
    // The view offset is scaled into the navigator by the same ratio: an offset of 640 in a
    // 1280-wide frame gives 640 × 80 / 1280 = 40.
    const int left = std::max(0, m_nCurrX * 80 / m.frameWidth);
    const int top = std::max(0, m_nCurrY * 60 / m.frameHeight);
    return QRect(left, top, m.width, m.height);
}

void KOVA_II_Plus_Verifier::SetNavigatorPos()
{
    // Without a camera both offsets stay as they are. A VGA frame is exactly the view's size, so
    // it has no pan. At 1280 × 960 the offsets are capped at 640 and 480, the largest values that
    // keep the view inside the frame. The 5M mode is not capped here.
    switch (m_pCamera ? m_nCurrentResolution : -1) {
    case 0:
        m_nCurrX = 0;
        m_nCurrY = 0;
        break;
    case 1:
        m_nCurrX = std::min(m_nCurrX, 640);
        m_nCurrY = std::min(m_nCurrY, 480);
        break;
    default:
        break;
    }
}

void KOVA_II_Plus_Verifier::paintEvent(QPaintEvent* event)
{
    QMainWindow::paintEvent(event);
    QPainter painter(this);
    // The focus graph stands in for the live view, which pauses meanwhile.
    if (m_bFocusGraph)
        paintGraph(painter);
    else
        paintLive(painter);
}

void KOVA_II_Plus_Verifier::paintLive(QPainter& painter)
{
    if (!m_strCameraFailure.isEmpty()) {
        painter.fillRect(m_ViewRect, Qt::black);
        painter.setPen(QColor(255, 80, 80));
        painter.drawText(m_ViewRect.adjusted(40, 0, -40, 0), Qt::AlignCenter | Qt::TextWordWrap,
                         QStringLiteral("No live view: the camera did not open.\n%1\n\nChoose a resolution to try again.")
                             .arg(m_strCameraFailure));
        return;
    }
    if (m_nCurrentResolution < 0 || m_nFrameWidth == 0)
        return;
    // Wraps the current mode's buffer without copying it: 3 bytes per RGB888 pixel, using the size
    // of the camera that opened last.
    const QImage frame(m_FrameBuffer[m_nCurrentResolution].data(), m_nFrameWidth, m_nFrameHeight,
                       m_nFrameWidth * 3, QImage::Format_RGB888);
    if (ui->CHECK_SCALED_TO_FIT->isChecked()) {
        painter.drawImage(m_ViewRect, frame);
    } else {
        // Only the 640 × 480 part of the frame at the pan offset is drawn. The navigator box sits
        // in the top-left corner, with the marker drawn inside it.
        painter.drawImage(m_ViewRect.topLeft(), frame, QRect(m_nCurrX, m_nCurrY, 640, 480));
        painter.setPen(QColor(255, 255, 0));
        outline(painter, QRect(0, 0, 80, 60));
        outline(painter, navigatorRect());
    }
    if (ui->CHECK_CROSS_LINE->isChecked()) {
        painter.setPen(QColor(255, 0, 0));
        // The cross lines pass through the centre of the 640 × 480 view.
        painter.drawLine(0, 240, 640, 240);
        painter.drawLine(320, 0, 320, 480);
    }
    // Releases the frame thread for the next frame, but only once this frame has been drawn and
    // only while the thread runs.
    if (m_pGrabThread && m_pGrabThread->isRunning())
        emit updateFrameDone();
}

void KOVA_II_Plus_Verifier::on_CHECK_SCALED_TO_FIT_clicked(bool checked)
{
    // Scaling to fit resets the pan, so turning scaling off again starts at the frame's top-left.
    if (checked) {
        m_nCurrX = 0;
        m_nCurrY = 0;
    }
    update(m_ViewRect);
}

void KOVA_II_Plus_Verifier::mousePressEvent(QMouseEvent* event)
{
    // A press on the area's outermost pixels starts no drag.
    m_bDragging = m_ViewRect.adjusted(1, 1, -1, -1).contains(event->pos());
    if (m_bDragging)
        m_LastPos = event->pos();
}

void KOVA_II_Plus_Verifier::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = event->pos();
    // Without a frame there is nothing to pan over.
    if (!m_bDragging || !m_ViewRect.contains(position) || m_nFrameWidth == 0)
        return;
    const auto pan = [](int offset, int delta, int frameSize, int viewSize) {
        const int moved = offset + delta;
        if (moved < 0)
            return 0;
        // The delta is the previous position minus the current one, so dragging left pans right.
        // The offset is clamped between 0 and frameSize − viewSize. For example, with a 1280 frame
        // and a 640 view, an offset of 600 plus a delta of 100 gives 700, which is capped at 640.
        // When the frame equals the view, the offset stays 0.
        return moved < frameSize - viewSize + 1 ? moved : frameSize - viewSize;
    };
    m_nCurrX = pan(m_nCurrX, m_LastPos.x() - position.x(), m_nFrameWidth, m_ViewRect.width());
    m_nCurrY = pan(m_nCurrY, m_LastPos.y() - position.y(), m_nFrameHeight, m_ViewRect.height());
    m_LastPos = position;
    update(m_ViewRect);
}

void KOVA_II_Plus_Verifier::mouseReleaseEvent(QMouseEvent*)
{
    m_bDragging = false;
}

void KOVA_II_Plus_Verifier::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Print) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    // The Print key is accepted here so it goes no further.
    event->accept();
    takeScreenshot();
}

void KOVA_II_Plus_Verifier::takeScreenshot()
{
    if (!stickMounted())
        return;
    // Numbers already on the stick are kept, not overwritten.
    QString file;
    // Starts at the current count and skips names that are taken. With 0001 and 0002 already on
    // the stick, the file becomes 0003 and the count 3. If every number up to 9999 is taken, the
    // count ends at 10000 and the save is refused below.
    do {
        file = QString::asprintf("/mnt/VelimCap-%04d.png", m_nScreenshotCount);
    } while (nameTaken(platform::rootPath(file)) && ++m_nScreenshotCount <= 9999);
    QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    // A display that cannot give the whole screen still shows the window, which fills it.
    if (screen.isNull())
        screen = grab();
    // The PNG is encoded in memory and then written to the file in one call.
    QByteArray png;
    QBuffer buffer(&png);
    if (m_nScreenshotCount > 9999 || screen.isNull() || !buffer.open(QIODevice::WriteOnly)
        || !screen.save(&buffer, "png") || !writeWhole(platform::rootPath(file), png)) {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("%1 saving failed !!!").arg(file));
        return;
    }
    // The count moves past the saved number, and the stick is synced before the success box
    // appears.
    ++m_nScreenshotCount;
    m_fileSync();
    QMessageBox::information(this, QLatin1String(kTitle), QStringLiteral("%1 saved !").arg(file));
}

}  // namespace verifier
