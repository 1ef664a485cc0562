#include "MediaMonitor/MediaMonitor.h"

#include "KovaCore/ProgramEnd.h"

#include "platform/CommandRunner.h"
#include "platform/DiskSpace.h"
#include "platform/Log.h"
#include "platform/Root.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <system_error>

namespace {

const QString kByUuid = QStringLiteral("/dev/disk/by-uuid");
const QString kMtab = QStringLiteral("/etc/mtab");
const QString kMountPoint = QStringLiteral("/mnt");
// The part of an unmount's bound kept for its lazy retry, which waits for no I/O.
constexpr int kLazyShareDivisor = 5;

bool isUsbStickNode(const QString& device)
{
    return device.left(7) == QLatin1String("/dev/sd") || device.left(7) == QLatin1String("/dev/ub");
}

// The device node a by-uuid link names, as a logical absolute path. udev
// writes relative links ("../../sdb1"); a link that points into the root
// folder is turned back into its logical form.
QString linkTarget(const QString& name)
{
    std::error_code error;
    const std::filesystem::path link = QFile::encodeName(platform::rootPath(kByUuid + QLatin1Char('/') + name)).toStdString();
    const std::filesystem::path target = std::filesystem::read_symlink(link, error);
    if (error)
        return QString();
    QString path = QFile::decodeName(target.c_str());
    if (!path.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(kByUuid + QLatin1Char('/') + path);
    const QString root = platform::instrumentRoot();
    if (root != QLatin1String("/") && path.startsWith(root + QLatin1Char('/')))
        path = path.mid(root.size());
    return QDir::cleanPath(path);
}

// The whole of mtab up to the first NUL byte; false when it cannot be read.
bool readMtab(QString& text)
{
    QFile file(platform::rootPath(kMtab));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    text = QString::fromUtf8(bytes);
    return true;
}

// True when the mtab text has an entry for `mountPoint` (any when empty), from
// `device` when one is given.
bool listsMount(const QString& mtab, const QString& mountPoint, const QString& device = QString())
{
    const QStringList lines = mtab.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() >= 2 && (mountPoint.isEmpty() || fields[1] == mountPoint)
            && (device.isEmpty() || fields[0] == device))
            return true;
    }
    return false;
}

bool mtabHasMount(const QString& mountPoint, const QString& device = QString())
{
    QString text;
    return readMtab(text) && listsMount(text, mountPoint, device);
}

// Why `command`, run with `boundMs`, did not do its work, for the log and the user.
QString commandFailure(const QStringList& command, const platform::CommandResult& result, int boundMs)
{
    const QString line = command.join(QLatin1Char(' '));
    if (!result.started)
        return QStringLiteral("%1 could not be run").arg(line);
    if (result.timedOut) {
        const double seconds = std::round(boundMs / 100.0) / 10;
        return QStringLiteral("%1 did not end within %2 s").arg(line, QString::number(seconds));
    }
    if (result.crashed)
        return QStringLiteral("%1 crashed").arg(line);
    QString reason = QStringLiteral("%1 failed (exit code %2)").arg(line, QString::number(result.exitCode));
    const QByteArray said = result.standardError.trimmed();
    if (!said.isEmpty())
        reason += QStringLiteral(": ") + QString::fromLocal8Bit(said.split('\n').last()).trimmed();
    return reason;
}

int remainingMs(const QDeadlineTimer& deadline)
{
    return static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
}

// When an unmount detaches lazily: never (the eject keys: a detached stick is
// not safe to pull), once a plain unmount did not unmount (a stick pulled
// while in use, the program's end), or at once (work left running still
// writes to it, so a plain one would be refused).
enum class Lazily { Never, AfterPlain, AtOnce };

// What a failed umount says of the stick.
StickUnmount::Outcome failureOf(const platform::CommandResult& result)
{
    using Outcome = StickUnmount::Outcome;
    if (result.timedOut)
        return Outcome::NoAnswer;
    if (result.started && !result.crashed && result.standardError.contains("busy"))
        return Outcome::InUse;
    return Outcome::Failed;
}

// Runs one umount of `target` within `boundMs`: true once the target is
// unmounted (the command said so, or mtab lists it no more); else `failure`
// has the outcome and the reason added.
bool runUmount(const QStringList& arguments, int boundMs, const std::function<bool()>& mounted,
               StickUnmount& failure)
{
    const auto result = platform::CommandRunner::run(QStringLiteral("umount"), arguments, boundMs);
    if (result.succeeded() || !mounted())
        return true;
    failure.outcome = failureOf(result);
    if (!failure.reason.isEmpty())
        failure.reason += QStringLiteral("; ");
    failure.reason += commandFailure(QStringList{QStringLiteral("umount")} + arguments, result, boundMs);
    return false;
}

// Unmounts a mount point or a mounted device within one stop bound. A plain
// unmount keeps all of it unless a lazy one may follow, which keeps a fifth.
StickUnmount unmountTarget(const QString& target, bool isDevice, Lazily lazily)
{
    using Outcome = StickUnmount::Outcome;
    const std::function<bool()> mounted = [&] {
        return isDevice ? mtabHasMount(QString(), target) : mtabHasMount(target);
    };
    const int boundMs = ProgramEnd::stopBoundMs();
    const QDeadlineTimer deadline(boundMs);
    StickUnmount unmount;
    if (lazily != Lazily::AtOnce) {
        const int plainMs = lazily == Lazily::Never ? boundMs : boundMs - boundMs / kLazyShareDivisor;
        if (runUmount({target}, plainMs, mounted, unmount))
            return {Outcome::Unmounted, QString()};
        if (lazily == Lazily::Never) {
            KLOG << "[Error] cannot unmount" << target << ":" << unmount.reason;
            return unmount;
        }
        KLOG << "umount did not detach, detaching lazily:" << unmount.reason;
    }
    if (runUmount({QStringLiteral("-l"), target}, remainingMs(deadline), mounted, unmount))
        return {Outcome::Detached, unmount.reason};
    KLOG << "[Error] cannot unmount" << target << ":" << unmount.reason;
    return unmount;
}

// The bool and reason of an unmount of a lost stick.
bool released(const StickUnmount& unmount, QString& errorString)
{
    if (!unmount.released())
        errorString = unmount.reason;
    return unmount.released();
}

}  // namespace

MediaMonitor::MediaMonitor(QObject* parent, Build build)
    : QObject(parent)
    , m_build(build)
{
    KLOG_ENTER;
    initialize();
    m_pWatcher = new QFileSystemWatcher(this);
    m_pWatcher->addPath(platform::rootPath(kByUuid));
    connect(m_pWatcher, &QFileSystemWatcher::directoryChanged, this, &MediaMonitor::directoryChanged);
}

// The watcher is a child and goes with the monitor.
MediaMonitor::~MediaMonitor() = default;

void MediaMonitor::initialize()
{
    KLOG_ENTER;
    QString mtab;
    if (readMtab(mtab)) {
        // A stale mount left by an earlier run; once per mention, so stacked
        // mounts all go.
        // One that stays lies under the stick mounted next, whose own mount is confirmed.
        for (int hit = mtab.indexOf(kMountPoint); hit >= 0; hit = mtab.indexOf(kMountPoint, hit + 4))
            static_cast<void>(platform::CommandRunner::run(QStringLiteral("umount"), {kMountPoint}));
    }

    QStringList list;
    if (!searchConnectedDevList(list))
        emit detectSignal(1);
    else
        mountFirstStick();
}

bool MediaMonitor::searchConnectedDevList(QStringList& list)
{
    const QDir dir(platform::rootPath(kByUuid));
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : names) {
        const QString target = linkTarget(name);
        if (isUsbStickNode(target))
            list.append(target);
    }
    m_DeviceList = list;
    return !list.isEmpty();
}

bool MediaMonitor::checkMountedUSB(QString device)
{
    QString mtab;
    if (!readMtab(mtab))
        return false;
    QStringList list;
    searchConnectedDevList(list);
    return list.contains(device) && listsMount(mtab, kMountPoint, device);
}

bool MediaMonitor::searchUSB()
{
    return checkMountedUSB(m_strCurrentDevice);
}

bool MediaMonitor::fail(const QString& reason)
{
    m_errorString = reason;
    KLOG << reason;
    return false;
}

bool MediaMonitor::mount(QString device, QString mountPoint)
{
    KLOG_ENTER;
    KLOG_VALUE("device", device);
    // Its wait would come after the road's own steps, outside their budget.
    if (ProgramEnd::isEnding())
        return fail(QStringLiteral("the program ends: %1 is not mounted").arg(device));
    m_strCurrentDevice = device;
    m_DeviceList.append(device);
    m_DeviceList.removeDuplicates();
    QStringList arguments{device, mountPoint};
    if (m_build == Build::Application)
        arguments.prepend(QStringLiteral("-outf8"));
    const int boundMs = ProgramEnd::stopBoundMs();
    const auto result = platform::CommandRunner::run(QStringLiteral("mount"), arguments, boundMs);
    // Only a confirmed mount counts: otherwise a save would land in the
    // internal mount-point folder and be reported as done.
    if (mtabHasMount(mountPoint, device))
        return true;
    m_strCurrentDevice.clear();
    if (result.succeeded())
        return fail(QStringLiteral("mount left no mount of %1 at %2").arg(device, mountPoint));
    return fail(commandFailure(QStringList{QStringLiteral("mount")} + arguments, result, boundMs));
}

void MediaMonitor::mountFirstStick()
{
    emit detectSignal(mount(m_DeviceList.first(), kMountPoint) ? 0 : 1);
}

bool MediaMonitor::umount(QString path)
{
    KLOG_ENTER;
    KLOG_VALUE("path", path);
    m_DeviceList.removeAll(path);
    return released(unmountTarget(kMountPoint, false, Lazily::AfterPlain), m_errorString);
}

bool MediaMonitor::unmount(QString device)
{
    KLOG_ENTER;
    KLOG_VALUE("device", device);
    m_DeviceList.removeAll(device);
    return released(unmountTarget(device, true, Lazily::AfterPlain), m_errorString);
}

StickUnmount MediaMonitor::umount_usb()
{
    KLOG_ENTER;
    return unmountTarget(kMountPoint, false, Lazily::Never);
}

StickUnmount MediaMonitor::releaseAtEnd(bool abandon)
{
    KLOG_ENTER;
    KLOG_VALUE("abandon", abandon);
    if (!mtabHasMount(kMountPoint))
        return {StickUnmount::Outcome::Unmounted, QString()};
    return unmountTarget(kMountPoint, false, abandon ? Lazily::AtOnce : Lazily::AfterPlain);
}

void MediaMonitor::directoryChanged(QString _dirPath)
{
    Q_UNUSED(_dirPath);
    KLOG_ENTER;
    const QStringList oldList = m_DeviceList;
    QStringList newList;
    searchConnectedDevList(newList);

    if (checkMountedUSB(m_strCurrentDevice))
        return;

    // The stick we mounted is gone. Changes can arrive together (one stick
    // pulled and another put in), so a lost stick counts as a change even when
    // the number of sticks stayed the same.
    const bool lost = !m_strCurrentDevice.isEmpty();
    if (lost) {
        // The stick is gone whatever the unmount did (a failure is logged);
        // the next one is mounted all the same.
        static_cast<void>(m_build == Build::Verifier ? unmount(m_strCurrentDevice) : umount(m_strCurrentDevice));
        m_strCurrentDevice.clear();
    }
    if (!lost && newList.size() == oldList.size())
        return;
    if (m_DeviceList.isEmpty()) {
        if (lost || newList.size() < oldList.size())
            emit detectSignal(1);
        return;
    }
    mountFirstStick();
}

float MediaMonitor::freeDiskSpace(QString path)
{
    platform::DiskSpace space;
    quint64 freeBytes = 0;
    if (platform::diskSpace(path, space))
        freeBytes = space.blockSize * space.freeBlocks;
    const float freeMiB = static_cast<float>(freeBytes >> 20);
    KLOG << "path:" << path;
    KLOG << "free:" << freeMiB;
    return freeMiB;
}

bool MediaMonitor::enabletoExport(QString path, QString dst_path)
{
    KLOG << "  path :" << path;
    KLOG << "  dst_path : " << dst_path;
    qint64 size = 0;
    QFile file(platform::rootPath(path));
    if (QFileInfo(file.fileName()).isFile() && file.open(QIODevice::ReadOnly))
        size = file.size();
    return static_cast<float>(size) * 9.5367431640625e-07f <= freeDiskSpace(dst_path);
}

float getDiskFreeSpaceMB(char const* path)
{
    return MediaMonitor::freeDiskSpace(QFile::decodeName(path));
}
