#include "Common/StickEject.h"

#include "KovaCore/KovaCoreApp.h"
#include "MediaMonitor/MediaMonitor.h"
#include "Message/MessageDlg.h"

#include "platform/Log.h"

namespace {

// The error code of the box: the eject's own message (the stick may be pulled).
constexpr int kStickRemovableMessage = 7;
// The reason names the commands and their bounds.
constexpr int kReasonLines = 3;

}  // namespace

bool ejectStick(MessageDlg& box)
{
    MediaMonitor* monitor = theApp.m_pMediaMonitor;
    if (!monitor || monitor->umount_usb())
        return true;
    KLOG << "[Error] eject:" << monitor->errorString();
    box.setFailure(kStickRemovableMessage, QStringLiteral("The USB flash drive could not be ejected."),
                   monitor->errorString(), kReasonLines);
    return false;
}
