/*
 * Finds the first partitions of USB disks, keeps the first one mounted at the launcher's mount
 * point and reports the free space there. searchUSB joins the steps: it lists the devices, then
 * uses the mountpoint command and a folder listing to mount, remount or leave the mount alone.
 * Commands run on the caller's thread and block it; mount and umount report only whether they
 * started, so later checks judge the outcome.
 */
#include "MediaMonitor.h"

#include "LoaderFiles.h"

#include "platform/CommandRunner.h"
#include "platform/DiskSpace.h"
#include "platform/Log.h"
#include "platform/Root.h"

#include <QDir>

using platform::CommandRunner;

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

bool MediaMonitor::serarchConnectedDevList(std::vector<std::string>& list)
{
    // Cleared first, so a search that finds nothing leaves an empty list rather than an old one.
    list.clear();
    // Device nodes are "system" entries; under a simulated root they are links.
    const QStringList names = QDir(platform::rootPath(QStringLiteral("/dev")))
                                  .entryList({QStringLiteral("sd*1")}, QDir::AllEntries | QDir::System,
                                             QDir::Name);
    for (const QString& name : names)
        list.push_back(("/dev/" + name).toStdString());
    return !list.empty();
}

bool MediaMonitor::checkMountedUSB(const std::string& dir)
{
    return CommandRunner::run(QStringLiteral("mountpoint"), {q(dir)}).succeeded();
}

bool MediaMonitor::checkMountedUSBSync(const std::string& dir)
{
    // Hidden entries are not listed, so a folder that is empty or holds only hidden files counts
    // as not answering and leads searchUSB to remount.
    return !QDir(platform::rootPath(q(dir))).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

bool MediaMonitor::setMount(const std::string& device, const std::string& dir)
{
    return CommandRunner::run(QStringLiteral("mount"), {q(device), q(dir)}).started;
}

bool MediaMonitor::setUnmount(const std::string& dir)
{
    return CommandRunner::run(QStringLiteral("umount"), {q(dir)}).started;
}

bool MediaMonitor::searchUSB(bool mount)
{
    std::vector<std::string> devices;
    if (!serarchConnectedDevList(devices))
        return false;
    if (!mount)
        return true;

    // What the commands did shows at the mount point, which every user of
    // the stick looks at.
    const std::string mountPoint = loader::kMountPoint;
    if (!checkMountedUSB(mountPoint)) {
        // Only the first name in sorted order is mounted, for example "/dev/sda1" before
        // "/dev/sdb1".
        static_cast<void>(setMount(devices.front(), mountPoint));
    } else if (!checkMountedUSBSync(mountPoint)) {
        // Mounted but no longer answering, as after a pull while mounted.
        static_cast<void>(setUnmount(mountPoint));
        static_cast<void>(setMount(devices.front(), mountPoint));
    }
    return true;
}

float MediaMonitor::getDiskFreeSpace(DataType unit, ErrorTable_MediaMonitor& error)
{
    error = NoError;
    if (!checkMountedUSB(loader::kMountPoint))
        return 0;
    platform::DiskSpace space;
    if (!platform::diskSpace(QString::fromLatin1(loader::kMountPoint), space)) {
        error = SpaceUnreadable;
        return 0;
    }
    // Example: 1000 free blocks of 4096 bytes give 4000 KiB, so MiB returns 3.90625.
    const double kib = double(space.availableBlocks) * double(space.blockSize) / 1024.0;
    switch (unit) {
    case Bytes:
        return float(kib * 1024.0);
    case MiB:
        return float(kib / 1024.0);
    case GiB:
        return float(kib / 1048576.0);
    case KiB:
        break;
    }
    return float(kib);
}

std::string MediaMonitor::trim(std::string text, char c)
{
    // When every character is `c`, find_last_not_of gives npos, npos + 1 wraps to 0 and the whole
    // string is erased, so the result is empty.
    text.erase(text.find_last_not_of(c) + 1);
    text.erase(0, text.find_first_not_of(c));
    return text;
}
