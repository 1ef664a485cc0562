/*
 * Simulates USB sticks under a root folder: each stick is a folder below the state folder, shown
 * as inserted by a /dev/sdX1 symlink to that folder and a /dev/disk/by-uuid link pointing back at
 * the device node. installStandIns copies the mount, umount and mountpoint scripts from the Qt
 * resources into the root's /bin and creates /etc/mtab, the by-uuid folder, the state folder and
 * /mnt, so it belongs before any insert. insert and pull add and remove the links, and deviceOf
 * finds a stick's device by resolving every link in /dev. Simulated free space and empty flag
 * files in the state folder are set here, and the calls file there is read back as lines.
 */
#include "UsbSticks.h"

#include "platform/DiskSpace.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

// Resources of a static library must be registered from the global namespace.
static void initStandInResources()
{
    Q_INIT_RESOURCE(usb_standins);
}

namespace kovasim {

namespace {

// Used both as a path under the root and, with the uuid, as the location of each stick's by-uuid
// link.
const QString kByUuid = QStringLiteral("/dev/disk/by-uuid");

bool writeFile(const QString& path, const QByteArray& content, bool executable)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    if (executable)
        return file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                   | QFileDevice::ExeOther);
    return true;
}

// Any existing file or link is removed first because QFile::link does not replace one; a stale
// device link is overwritten this way.
bool makeLink(const QString& target, const QString& link)
{
    QDir().mkpath(QFileInfo(link).path());
    QFile::remove(link);
    return QFile::link(target, link);
}

// A missing or unreadable file reads as empty, so an absent mtab holds no device and an absent
// calls file gives no calls.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The first eight upper-case hex digits of the name's SHA-1, split as XXXX-XXXX, so a given name
// always gets the same UUID.
QString defaultUuid(const QString& name)
{
    const QByteArray hex = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().toUpper();
    return QString::fromLatin1(hex.left(4) + '-' + hex.mid(4, 4));
}

}  // namespace

// An absolute root keeps KOVA3_ROOT in setFreeSpace correct even if the working directory changes
// later.
UsbSticks::UsbSticks(const QString& root)
    : m_root(QDir(root).absolutePath())
{
    initStandInResources();
}

QString UsbSticks::stateFolder() const
{
    return physical(QStringLiteral("/run/kova-sim/usb"));
}

QString UsbSticks::stickFolder(const QString& name) const
{
    return stateFolder() + QStringLiteral("/sticks/") + name;
}

bool UsbSticks::installStandIns() const
{
    for (const char* name : {"mount", "umount", "mountpoint"}) {
        QFile script(QStringLiteral(":/kovasim/usb/") + QLatin1String(name));
        if (!script.open(QIODevice::ReadOnly)
            || !writeFile(physical(QStringLiteral("/bin/")) + QLatin1String(name), script.readAll(), true))
            return false;
    }
    // Created empty only when missing, so existing mount records survive a second install.
    if (!QFileInfo::exists(physical(QStringLiteral("/etc/mtab")))
        && !writeFile(physical(QStringLiteral("/etc/mtab")), QByteArray(), false))
        return false;
    return QDir().mkpath(physical(kByUuid)) && QDir().mkpath(stateFolder())
           && (QFileInfo(physical(QStringLiteral("/mnt"))).isSymLink() || QDir().mkpath(physical(QStringLiteral("/mnt"))));
}

QString UsbSticks::deviceOf(const QString& name) const
{
    // Empty when the stick folder does not exist; the isEmpty test below then keeps dangling
    // links, whose canonical path is also empty, from matching.
    const QString folder = QFileInfo(stickFolder(name)).canonicalFilePath();
    const QDir dev(physical(QStringLiteral("/dev")));
    for (const QFileInfo& entry : dev.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.isSymLink() && !folder.isEmpty() && entry.canonicalFilePath() == folder)
            return QStringLiteral("/dev/") + entry.fileName();
    }
    return QString();
}

QString UsbSticks::insert(const QString& name, QString device, QString uuid) const
{
    // Refuses empty names, names containing '/', and a stick that already has a device; every
    // failure returns an empty string.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || !deviceOf(name).isEmpty())
        return QString();
    if (!QDir().mkpath(stickFolder(name)))
        return QString();
    if (device.isEmpty()) {
        // Like the kernel, never reuse a name that a stale mount still holds.
        const QByteArray mtab = readAll(physical(QStringLiteral("/etc/mtab")));
        // Takes the first of sda1 to sdz1 that is neither present nor in mtab; the trailing space
        // keeps /dev/sda1 from matching a /dev/sda10 line. With sda1 present and sdb1 mounted,
        // sdc1 is chosen; with all 26 taken, device stays empty and the check below refuses it.
        for (char letter = 'a'; letter <= 'z' && device.isEmpty(); ++letter) {
            const QString candidate = QStringLiteral("/dev/sd") + QLatin1Char(letter) + QLatin1Char('1');
            if (!QFileInfo(physical(candidate)).isSymLink() && !QFileInfo::exists(physical(candidate))
                && !mtab.contains((candidate + QLatin1Char(' ')).toUtf8()))
                device = candidate;
        }
    }
    // The device must sit directly in /dev, as /dev/sdc1 (two slashes), and a link already there,
    // another stick's device, is never overwritten.
    if (!device.startsWith(QStringLiteral("/dev/")) || device.count(QLatin1Char('/')) != 2
        || QFileInfo(physical(device)).isSymLink())
        return QString();
    if (uuid.isEmpty())
        uuid = defaultUuid(name);
    // The device node first, so the by-uuid change never shows a dangling link.
    if (!makeLink(stickFolder(name), physical(device))
        || !makeLink(QStringLiteral("../..") + device.mid(4), physical(kByUuid + QLatin1Char('/') + uuid)))
        return QString();
    return device;
}

bool UsbSticks::pull(const QString& name) const
{
    const QString device = deviceOf(name);
    if (device.isEmpty())
        return false;
    const QString folder = QFileInfo(stickFolder(name)).canonicalFilePath();
    const QDir byUuid(physical(kByUuid));
    // Every by-uuid link resolving to the stick folder is removed, whatever its uuid; only
    // removing the device node decides the result.
    for (const QFileInfo& entry : byUuid.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.isSymLink() && entry.canonicalFilePath() == folder)
            QFile::remove(entry.filePath());
    }
    return QFile::remove(physical(device));
}

bool UsbSticks::setFreeSpace(const QString& name, quint64 freeBytes) const
{
    // The table lives under this root, whichever root the process is set to.
    const bool hadRoot = qEnvironmentVariableIsSet("KOVA3_ROOT");
    const QByteArray previousRoot = qgetenv("KOVA3_ROOT");
    qputenv("KOVA3_ROOT", QFile::encodeName(m_root));

    // One-byte blocks keep any figure exact; the stick holds 8 GiB.
    platform::DiskSpace space;
    space.blockSize = 1;
    space.freeBlocks = space.availableBlocks = freeBytes;
    // At least 8 GiB (8 << 30 bytes), but never less than the free space: 10 GiB free gives 10 GiB
    // in total.
    space.blocks = std::max<quint64>(freeBytes, quint64(8) << 30);
    // The stick folder is created first, so space can be set before the stick is inserted.
    const bool ok = QDir().mkpath(stickFolder(name)) && platform::setSimulatedDiskSpace(stickFolder(name), space);

    if (hadRoot)
        qputenv("KOVA3_ROOT", previousRoot);
    else
        qunsetenv("KOVA3_ROOT");
    return ok;
}

bool UsbSticks::setFlag(const QString& flag, bool on) const
{
    const QString path = stateFolder() + QLatin1Char('/') + flag;
    // Turning a flag off succeeds when the file is already absent, so repeating it is harmless.
    return on ? writeFile(path, QByteArray(), false) : (!QFileInfo::exists(path) || QFile::remove(path));
}

bool UsbSticks::setMountFails(bool fails) const
{
    return setFlag(QStringLiteral("fail-mount"), fails);
}

bool UsbSticks::setBusy(bool busy) const
{
    return setFlag(QStringLiteral("busy"), busy);
}

bool UsbSticks::setMountHangs(bool hangs) const
{
    return setFlag(QStringLiteral("hang-mount"), hangs);
}

bool UsbSticks::setUnmountHangs(bool hangs) const
{
    return setFlag(QStringLiteral("hang-umount"), hangs);
}

QStringList UsbSticks::calls() const
{
    // One entry per non-empty line of the calls file in the state folder.
    return QString::fromUtf8(readAll(stateFolder() + QStringLiteral("/calls"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace kovasim
