#include "Common/StickEject.h"

#include "KovaCore/KovaCoreApp.h"
#include "MediaMonitor/MediaMonitor.h"
#include "Message/MessageDlg.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QThread>
#include <QWindow>

namespace {

// The error code of the box: the eject's own message (the stick may be pulled).
constexpr int kStickRemovableMessage = 7;
constexpr int kReasonLines = 2;
// How long the window system may take to put the box on the screen, and how
// often it is looked at meanwhile.
constexpr int kShowWaitMs = 500;
constexpr int kShowLookMs = 5;

const QString kEjecting = QStringLiteral("<p><b>Ejecting the USB flash drive ...</b><br/><br/>Please wait.</p>");

// What a lab user reads of an eject that failed; the commands, their bounds
// and what they said go to the log.
QString readableReason(StickUnmount::Outcome outcome)
{
    switch (outcome) {
    case StickUnmount::Outcome::InUse:
        return QStringLiteral("It is still in use and stays usable. Try again in a moment.");
    case StickUnmount::Outcome::NoAnswer:
        return QStringLiteral("It did not answer. Try again, or remove it once the instrument is off.");
    default:
        return QStringLiteral("Try again, or remove it once the instrument is off.");
    }
}

// Says the instrument is at work while the unmount runs on this thread: the
// box is on the screen before the wait begins, and a touch made during the
// wait lands on it, not on the screen under it.
class EjectingBox
{
public:
    EjectingBox()
    {
        m_box.setMessage(kEjecting);
        m_box.setMessageButtonVisibility(MESSAGE_BUTTON_NONE);
        m_box.setModal(true);
        m_box.show();
        m_box.raise();
        // The wait that follows runs no events: the box is drawn first.
        const QDeadlineTimer shown(kShowWaitMs);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        while (!exposed() && !shown.hasExpired()) {
            QThread::msleep(kShowLookMs);
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    }
    ~EjectingBox()
    {
        // The touches made meanwhile, while the box still stands over the screen.
        QCoreApplication::processEvents();
        m_box.hide();
    }
    EjectingBox(const EjectingBox&) = delete;
    EjectingBox& operator=(const EjectingBox&) = delete;

private:
    bool exposed() const { return m_box.windowHandle() && m_box.windowHandle()->isExposed(); }

    MessageDlg m_box;
};

}  // namespace

bool ejectStick(MessageDlg& box)
{
    QPointer<MediaMonitor> monitor = theApp.m_pMediaMonitor;
    if (!monitor)
        return true;
    StickUnmount unmount;
    {
        const EjectingBox working;
        // The events run while the box came up may have ended the program's monitor.
        if (monitor)
            unmount = monitor->umount_usb();
        else
            unmount.reason = QStringLiteral("the stick monitor ended before the unmount");
    }
    if (unmount.unmounted())
        return true;
    KLOG << "[Error] eject:" << unmount.reason;
    box.setFailure(kStickRemovableMessage, QStringLiteral("The USB flash drive could not be ejected."),
                   readableReason(unmount.outcome), kReasonLines);
    return false;
}
