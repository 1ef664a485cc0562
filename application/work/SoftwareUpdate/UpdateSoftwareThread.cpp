/*
 * Runs a software update as a thread, in two runs chosen by m_mode. Prepare checks the settings
 * and judges the package's whole tar listing with PackageListing::Judge against the free room
 * under kUnpackParent. It then backs up the installation when asked and unpacks the package into a
 * temporary folder that it keeps. Install runs the package's install script from that folder and
 * removes the folder; on failure it restores the installation from the backup archive when backups
 * are on. Each run ends with signalUpdated carrying success and the error kind, and the reason
 * stays in m_errorString. Static helpers read the VERSION inside a package within bounded waits
 * and turn version texts and file names into comparable numbers.
 */
#include "SoftwareUpdate/UpdateSoftwareThread.h"

#include "KovaCore/ResultTree.h"
#include "SoftwareUpdate/PackageListing.h"
#include "platform/CommandRunner.h"
#include "platform/DiskSpace.h"
#include "platform/InstallScript.h"
#include "platform/Log.h"
#include "platform/RemoveTree.h"
#include "platform/Root.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <unistd.h>

namespace {

// Every tar run here goes through this name: the listing, unpacking, backup, read-back and the
// VERSION read.
const QString kTar = QStringLiteral("tar");
// The unpack folders' names under kUnpackParent, as QTemporaryDir makes them.
const QString kUnpackPrefix = QStringLiteral("KOVA3_update-");

// The program files whose mode a restore sets again: the versioned main
// programs, the verifier, the touch-calibration program the launcher starts,
// and the start script.
const QStringList kProgramFiles = {
    QStringLiteral("KOVA3*_*_*"), QStringLiteral("Verifier"), QStringLiteral("PanelTrim"), QStringLiteral("kova.sh"),
};

// rwxr-xr-x (0755): only the owner may write, and everyone may read and run. restore() sets it on
// each file that kProgramFiles matches once the swap is done.
constexpr QFileDevice::Permissions kProgramMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                  | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                  | QFileDevice::ExeOther;

// An empty setting stays empty, so the checks for an unset folder still see it. Anything else is
// folded by cleanPath: "/a//b/../c/" gives "/a/c".
QString clean(const QString& logical)
{
    return logical.isEmpty() ? QString() : QDir::cleanPath(logical);
}

// Compares whole path steps: "/opt/kova" lies in "/opt", but "/optx" does not, because the folder
// must be followed by a slash.
bool liesIn(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// Removes a physical path with all it holds; a failure is logged.
void removeLogged(const QString& path)
{
    QString reason;
    if (!platform::removeTree(path, &reason))
        KLOG << "[Error]" << platform::logicalPath(path) << "was not removed:" << reason;
}

// A logical folder as tar names it from "-C /": without its leading slash.
QString relativeToRoot(const QString& logicalFolder)
{
    // "/opt/kova/" cleans to "/opt/kova" and gives "opt/kova", the member name tar uses when it
    // runs with -C on the root path.
    return QDir::cleanPath(logicalFolder).mid(1);
}

// Why a tar run failed.
QString tarFailure(const platform::CommandResult& result)
{
    if (!result.started)
        return QStringLiteral("tar did not start");
    // The limit is shown in whole minutes, rounded down by integer division: 90000 ms reads as 1.
    if (result.timedOut)
        return QStringLiteral("tar took longer than %1 minutes").arg(UpdateSoftwareThread::kTarTimeLimitMs / 60000);
    return QStringLiteral("tar failed (%1): %2")
        .arg(result.crashed ? QStringLiteral("crashed") : QString::number(result.exitCode),
             QString::fromLocal8Bit(result.standardError).trimmed());
}

// "tar <arguments>" within the tar limit; the reason when it failed.
bool runTar(const QStringList& arguments, QString* reason, QByteArray* output = nullptr)
{
    const platform::CommandResult result =
        platform::CommandRunner::run(kTar, arguments, UpdateSoftwareThread::kTarTimeLimitMs);
    // Output is handed back even when tar failed. The reason is written only on failure, so on
    // success it keeps whatever the caller put there.
    if (output)
        *output = result.standardOutput;
    if (!result.succeeded())
        *reason = tarFailure(result);
    return result.succeeded();
}

// The texts left of a file name once every prefix and suffix is taken out.
QString withoutAffixes(QString name, const QString& prefix, const QString& suffix)
{
    // QString::remove drops every occurrence, not only one at an end: with prefix "KOVA3_" and
    // suffix ".ko3", "KOVA3_3_2_1.ko3" gives "3_2_1".
    if (!prefix.isEmpty())
        name.remove(prefix, Qt::CaseSensitive);
    if (!suffix.isEmpty())
        name.remove(suffix, Qt::CaseSensitive);
    return name;
}

// A whole decimal number of a text; 0 when it is too long for an int.
int decimal(const QString& digits)
{
    bool ok = false;
    const int value = digits.toInt(&ok, 10);
    // An empty text also fails toInt and so gives 0.
    return ok ? value : 0;
}

}  // namespace

UpdateSoftwareThread::UpdateSoftwareThread()
{
    // Registered so that signalUpdated, emitted from this thread, can carry the error through
    // queued connections to receivers in other threads.
    qRegisterMetaType<SoftwareUpdaterError>("SoftwareUpdaterError");
}

UpdateSoftwareThread::~UpdateSoftwareThread()
{
    // The run is asked to stop and is joined before the folder goes, so a run still unpacking or
    // installing is not using it. pause() and the install script's stop check both watch this
    // request.
    requestInterruption();
    wait();
    removeUnpacked();  // a package prepared but never installed
}

void UpdateSoftwareThread::setBackupOn(bool on)
{
    KLOG_VALUE("setBackupOn", on);
    m_backupOn = on;
}

void UpdateSoftwareThread::setBackupFileName(const QString& name)
{
    KLOG_VALUE("setBackupFileName", name);
    m_backupFileName = name;
}

void UpdateSoftwareThread::setBackupDirPath(const QString& path)
{
    KLOG_VALUE("setBackupDirPath", path);
    m_backupDir = clean(path);
}

void UpdateSoftwareThread::setUpdateFilePath(const QString& path)
{
    KLOG_VALUE("setUpdateFilePath", path);
    m_updateFilePath = clean(path);
}

void UpdateSoftwareThread::setUpdatePath(const QString& path)
{
    KLOG_VALUE("setUpdatePath", path);
    m_UpdatePath = path;
}

void UpdateSoftwareThread::setUpdateDirPath(const QString& path)
{
    KLOG_VALUE("setUpdateDirPath", path);
    // Only a path that is an existing folder under the root is taken. Any other path leaves the
    // earlier setting in place.
    if (!path.isEmpty() && QFileInfo(platform::rootPath(path)).isDir())
        m_updateDir = clean(path);
}

void UpdateSoftwareThread::setFileInfoList(const QList<FileInfo>& files)
{
    KLOG_VALUE("setFileInfoList", files.size());
    m_fileInfoList = files;
}

void UpdateSoftwareThread::setUpdateVersionType(ProgramVersionType type)
{
    KLOG_VALUE("setUpdateVersionType", type);
    m_versionType = type;
}

QList<FileInfo> UpdateSoftwareThread::programFiles(const QString& folder)
{
    // Each version place is a single digit, and a dash and capital letters may follow:
    // "KOVA3_3_2_1-RC" matches, but "KOVA3_3_10_1" does not.
    return {{QRegExp(QStringLiteral("^KOVA3_\\d_\\d_\\d-?[A-Z]*$"), Qt::CaseSensitive, QRegExp::RegExp), folder, 0},
            {QRegExp(QStringLiteral("Verifier"), Qt::CaseSensitive, QRegExp::RegExp), folder, 0}};
}

QString UpdateSoftwareThread::message(SoftwareUpdaterError error)
{
    // Only the error's name is returned; the reason is in m_errorString. A value not listed gives
    // an empty text.
    switch (error) {
    case NoError: return QStringLiteral("NoError");
    case NoExistUpdateFile: return QStringLiteral("NoExistUpdateFile");
    case NoExistUpdateDir: return QStringLiteral("NoExistUpdateDir");
    case InvalidSettings: return QStringLiteral("InvalidSettings");
    case BackupFailed: return QStringLiteral("BackupFailed");
    case InvalidPackage: return QStringLiteral("InvalidPackage");
    case UnpackFailed: return QStringLiteral("UnpackFailed");
    case InstallFailed: return QStringLiteral("InstallFailed");
    }
    return QString();
}

void UpdateSoftwareThread::run()
{
    KLOG_ENTER;
    // Cleared first so that a reason never outlives its run. m_error keeps the last failure and is
    // not reset by a success.
    m_errorString.clear();
    SoftwareUpdaterError error = NoError;
    // A mode other than Prepare or Install does nothing and is still reported as a success.
    if (m_mode == Prepare)
        error = prepare();
    else if (m_mode == Install)
        error = install();
    if (error != NoError) {
        m_error = error;
        KLOG << "run() :" << message(error) << m_errorString;
        emit signalUpdated(false, error);
        return;
    }
    KLOG << "run() : Update completed";
    ::sync();
    emit signalUpdated(true, NoError);
}

SoftwareUpdaterError UpdateSoftwareThread::fail(SoftwareUpdaterError error, const QString& reason)
{
    // Returns the error so that callers can end with return fail(...).
    m_errorString = reason;
    return error;
}

SoftwareUpdaterError UpdateSoftwareThread::prepare()
{
    if (m_updateDir.isEmpty() || m_updateFilePath.isEmpty())
        return fail(InvalidSettings, QStringLiteral("no installation folder or no package"));
    if (!QFileInfo(platform::rootPath(m_updateDir)).isDir())
        return fail(NoExistUpdateDir, QStringLiteral("no installation folder %1").arg(m_updateDir));
    const QString package = platform::rootPath(m_updateFilePath);
    if (!QFileInfo(package).isFile())
        return fail(NoExistUpdateFile, QStringLiteral("no package %1").arg(m_updateFilePath));

    // What an earlier run left takes the room this one needs.
    removeUnpackFolders();
    // The whole listing is judged before anything of the package is written
    // anywhere; it is read as tar writes it, and a refusal ends tar at once.
    qint64 room = 0;
    // The room is the free space less a margin; see unpackRoom().
    if (!unpackRoom(room))
        return fail(UnpackFailed, QStringLiteral("the free space of %1 cannot be read").arg(kUnpackParent));
    PackageListing::Judge judge(room);
    // The callback returns false once the judge has refused, which ends tar while it is still
    // listing.
    const platform::CommandResult listed = platform::CommandRunner::run(
        kTar, PackageListing::tarArguments(package), kTarTimeLimitMs,
        [&judge](const QByteArray& piece) { return judge.read(piece); });
    // A refusal outranks tar's exit: a tar ended by the judge reports failure, and that would hide
    // the reason. Only when nothing was refused does a failed tar mean an unreadable package.
    QString reason = judge.refusal();
    if (reason.isEmpty() && !listed.succeeded())
        return fail(InvalidPackage, QStringLiteral("%1 cannot be read: %2").arg(m_updateFilePath, tarFailure(listed)));
    // Runs only after a complete listing. It reads a last line that has no newline and requires
    // regular top-level VERSION and install.sh members.
    if (reason.isEmpty())
        reason = judge.finish();
    if (!reason.isEmpty())
        return fail(InvalidPackage, QStringLiteral("%1 refused: %2").arg(m_updateFilePath, reason));

    // The installation is archived only for a package that passed the judge, and before anything
    // is unpacked. backup() has already written the reason.
    if (m_backupOn && !backup())
        return fail(BackupFailed, m_errorString);

    // QTemporaryDir replaces XXXXXX with random characters. The kUnpackPrefix at the front lets
    // removeUnpackFolders() find leftovers of any run.
    QTemporaryDir unpacked(platform::rootPath(QString::fromLatin1(kUnpackParent)) + QLatin1Char('/') + kUnpackPrefix
                           + QStringLiteral("XXXXXX"));
    if (!unpacked.isValid())
        return fail(UnpackFailed, QStringLiteral("no temporary folder: %1").arg(unpacked.errorString()));
    // Kept from here on, and removed as deep as it goes, whatever the ending.
    unpacked.setAutoRemove(false);
    m_unpackDir = unpacked.path();
    // --no-same-owner makes the unpacked files belong to the user running tar, not to the owner
    // ids stored in the archive.
    if (!runTar({QStringLiteral("-xzf"), package, QStringLiteral("-C"), m_unpackDir, QStringLiteral("--no-same-owner")},
                &reason)) {
        removeUnpacked();
        return fail(UnpackFailed, QStringLiteral("%1 did not unpack: %2").arg(m_updateFilePath, reason));
    }
    KLOG_VALUE("unpacked into", m_unpackDir);
    // Waits m_unpackPauseMs but returns early when interruption is requested.
    pause(m_unpackPauseMs);
    return NoError;
}

bool UpdateSoftwareThread::unpackRoom(qint64& bytes)
{
    platform::DiskSpace space;
    if (!platform::diskSpace(QString::fromLatin1(kUnpackParent), space))
        return false;
    // Free space is available blocks times block size, less the margin; free space below the
    // margin gives 0. For example, 1000 MiB free and a 200 MiB margin leave 800 MiB. The result is
    // capped at LLONG_MAX to fit qint64.
    const quint64 free = space.availableBlocks * space.blockSize;
    bytes = free > quint64(kUnpackMarginBytes) ? qint64(std::min<quint64>(free - kUnpackMarginBytes, LLONG_MAX)) : 0;
    return true;
}

void UpdateSoftwareThread::pause(int ms)
{
    const QDeadlineTimer end(ms);
    // Sleeps in slices of at most 100 ms, so an interruption request is noticed within that time.
    // A zero ms returns at once.
    while (!end.hasExpired() && !isInterruptionRequested())
        msleep(static_cast<unsigned long>(std::min<qint64>(end.remainingTime(), 100)));
}

SoftwareUpdaterError UpdateSoftwareThread::install()
{
    // Needs the folder that a successful Prepare run left in m_unpackDir.
    if (m_unpackDir.isEmpty() || !QFileInfo(m_unpackDir).isDir())
        return fail(InstallFailed, QStringLiteral("no unpacked package to install"));
    const platform::InstallScriptRun script =
        platform::runInstallScript(m_unpackDir, m_installTimeLimitMs, [this] { return isInterruptionRequested(); });
    // script.output holds only the tail of what the script wrote, so the log shows how much of the
    // whole it is.
    KLOG << "install script output, the last" << script.output.size() << "of" << script.outputBytes
         << "bytes:" << QString::fromLocal8Bit(script.output);
    // The folder is removed whatever the outcome, so an install is not retried without a new
    // Prepare run.
    removeUnpacked();
    if (script.succeeded)
        return NoError;
    QString reason = script.errorString;
    // The restore's outcome is added to the script's reason. restore() writes its own reason to
    // m_errorString, and fail() then replaces it.
    if (m_backupOn)
        reason += restore() ? QStringLiteral("; the installation was restored from its backup")
                            : QStringLiteral("; the installation could not be restored: %1").arg(m_errorString);
    return fail(InstallFailed, reason);
}

void UpdateSoftwareThread::removeUnpacked()
{
    // m_unpackDir is cleared even when removal failed, so the same path is never removed twice.
    if (!m_unpackDir.isEmpty())
        removeLogged(m_unpackDir);
    m_unpackDir.clear();
}

void UpdateSoftwareThread::removeUnpackFolders()
{
    // Leftovers are found by their prefix, not by path. Any entry starting with kUnpackPrefix
    // goes, including hidden entries and plain files.
    m_unpackDir.clear();
    const QString parent = platform::rootPath(QString::fromLatin1(kUnpackParent));
    const QStringList left =
        QDir(parent).entryList({kUnpackPrefix + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden | QDir::System);
    for (const QString& name : left)
        removeLogged(parent + QLatin1Char('/') + name);
}

bool UpdateSoftwareThread::backup()
{
    KLOG_ENTER;
    // Neither folder may hold the other: the backup folder is emptied.
    if (m_updateDir.isEmpty() || m_updateDir == QLatin1String("/") || m_backupDir.isEmpty()
        || liesIn(m_backupDir, m_updateDir) || liesIn(m_updateDir, m_backupDir) || m_backupFileName.isEmpty()
        || m_backupFileName.contains(QLatin1Char('/'))) {
        m_errorString = QStringLiteral("the backup folder %1 or its file name %2 does not suit the installation %3")
                            .arg(m_backupDir, m_backupFileName, m_updateDir);
        return false;
    }
    const QString folder = platform::rootPath(m_backupDir);
    if (!QDir().mkpath(folder)) {
        m_errorString = QStringLiteral("the backup folder %1 cannot be made").arg(m_backupDir);
        return false;
    }
    // The old archive stays until the new one has been read back whole.
    const QString archive = folder + QLatin1Char('/') + m_backupFileName;
    // The hidden .part file is written and then listed back whole with -tzf, which reads the
    // entire compressed stream. Its first member must be the installation's relative folder, e.g.
    // "opt/kova/".
    const QString part = folder + QStringLiteral("/.") + m_backupFileName + QStringLiteral(".part");
    QString reason;
    QByteArray members;
    const bool written =
        runTar({QStringLiteral("-czf"), part, QStringLiteral("-C"), platform::rootPath(QStringLiteral("/")),
                relativeToRoot(m_updateDir)},
               &reason)
        && runTar({QStringLiteral("-tzf"), part}, &reason, &members)
        && members.startsWith(relativeToRoot(m_updateDir).toUtf8() + '/');
    // Within one folder, std::rename replaces an existing archive in one step. On any failure the
    // part file goes and the old archive stays. An empty reason means tar succeeded but the
    // read-back check or the rename failed.
    if (!written || std::rename(QFile::encodeName(part).constData(), QFile::encodeName(archive).constData()) != 0) {
        QFile::remove(part);
        m_errorString = QStringLiteral("the backup archive %1 was not written: %2")
                            .arg(m_backupFileName, reason.isEmpty() ? QStringLiteral("not readable") : reason);
        return false;
    }
    const QFileInfoList others =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Every other entry is removed, older archives included.
    for (const QFileInfo& other : others)
        if (other.fileName() != m_backupFileName)
            removeLogged(other.filePath());
    return true;
}

bool UpdateSoftwareThread::restore()
{
    KLOG_ENTER;
    // Of the *.ko3 files, the one first by name is used.
    const QFileInfoList archives = QDir(platform::rootPath(m_backupDir))
                                       .entryInfoList({QStringLiteral("*.ko3")}, QDir::Files, QDir::Name);
    if (archives.isEmpty() || m_updateDir.isEmpty() || m_updateDir == QLatin1String("/")) {
        m_errorString = QStringLiteral("no backup archive in %1").arg(m_backupDir);
        return false;
    }
    // Unpacked beside the installation, on its medium, so that the swap is two renames.
    const QString installation = platform::rootPath(m_updateDir);
    // The staging folder sits beside the installation, in its parent folder, so both renames stay
    // on one file system. QTemporaryDir removes the staging folder, and with it the replaced
    // installation, when it goes out of scope.
    QTemporaryDir staging(QFileInfo(installation).path() + QStringLiteral("/.KOVA3_restore-XXXXXX"));
    QString reason;
    if (!staging.isValid()
        || !runTar({QStringLiteral("-xzf"), archives.first().filePath(), QStringLiteral("-C"), staging.path()}, &reason)) {
        m_errorString = QStringLiteral("%1 did not unpack: %2").arg(archives.first().fileName(), reason);
        return false;
    }
    const QString restored = staging.path() + QLatin1Char('/') + relativeToRoot(m_updateDir);
    if (!QFileInfo(restored).isDir()) {
        m_errorString = QStringLiteral("%1 holds no %2").arg(archives.first().fileName(), m_updateDir);
        return false;
    }
    // What stands there now (a failed install may have removed it) goes aside first.
    const QString replaced = staging.path() + QStringLiteral("/replaced");
    // exists() is false for a symlink whose target is missing; isSymLink() still catches it.
    const bool present = QFileInfo(installation).exists() || QFileInfo(installation).isSymLink();
    if (present && !QDir().rename(installation, replaced)) {
        m_errorString = QStringLiteral("%1 could not be moved aside").arg(m_updateDir);
        return false;
    }
    if (!QDir().rename(restored, installation)) {
        // The old installation is moved back. If that also fails, the staging folder is kept
        // because it holds the only copy.
        if (present && !QDir().rename(replaced, installation))
            staging.setAutoRemove(false);  // the only copy left
        m_errorString = QStringLiteral("the restored %1 could not be put in place").arg(m_updateDir);
        return false;
    }
    // QDir takes kProgramFiles as wildcards; symlinks are skipped.
    for (const QFileInfo& program :
         QDir(installation).entryInfoList(kProgramFiles, QDir::Files | QDir::NoSymLinks))
        QFile::setPermissions(program.filePath(), kProgramMode);
    KLOG << "restored" << m_updateDir << "from" << archives.first().fileName();
    return true;
}

QString UpdateSoftwareThread::backupFileName(const QString& version)
{
    // Dots become underscores: "3.2.1" gives "KOVA3_restore_3_2_1.ko3".
    return QStringLiteral("KOVA3_restore_%1.ko3").arg(QString(version).replace(QLatin1Char('.'), QLatin1Char('_')));
}

bool UpdateSoftwareThread::existUpdateFiles(QDir& dir, QList<QFileInfo>& list, const QStringList& nameFilters)
{
    // Only the top level of the stick is searched, sorted by name, and dir is left pointing there.
    dir.setPath(platform::rootPath(QString::fromLatin1(ResultTree::kStickMount)));
    list = dir.entryInfoList(nameFilters, QDir::Files, QDir::Name);
    return !list.isEmpty();
}

QString UpdateSoftwareThread::CheckInternalVersion(const QString& packagePath, int waitMs)
{
    // The first VERSION is enough: tar stops there instead of reading the
    // whole package. Whether the decompressor had met a damage further on by
    // then is chance, so the exit code does not judge the text; the listing
    // before unpacking judges the whole package.
    QProcess tar;
    if (!platform::CommandRunner::prepare(tar, kTar,
                                          {QStringLiteral("--to-stdout"), QStringLiteral("--occurrence=1"),
                                           QStringLiteral("-xf"), platform::rootPath(packagePath),
                                           QStringLiteral("VERSION")}))
        return QString();
    // tar's messages go to this process's stderr, so only VERSION's bytes arrive on stdout.
    tar.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tar.start(QIODevice::ReadOnly);
    if (!tar.waitForStarted(waitMs))
        return QString();
    VersionReader reader;
    const auto running = [&tar] { return tar.state() != QProcess::NotRunning; };
    // One wait for the first bytes, one for the end: each bounded.
    const QDeadlineTimer firstBytes(waitMs);
    while (running() && tar.bytesAvailable() == 0 && !firstBytes.hasExpired())
        tar.waitForReadyRead(static_cast<int>(firstBytes.remainingTime()));
    // The read counts as in time if bytes arrived or tar has already ended.
    bool inTime = tar.bytesAvailable() > 0 || !running();
    const QDeadlineTimer end(waitMs);
    // Reads until the reader has kMaxVersionBytes, tar ends or the second deadline passes. Each
    // wait lasts at most 100 ms.
    while (inTime && running() && reader.take(tar.readAll())) {
        if (end.hasExpired()) {
            inTime = false;
            break;
        }
        tar.waitForReadyRead(static_cast<int>(std::min<qint64>(end.remainingTime(), 100)));
    }
    if (running()) {
        // tar may still be decompressing after the reader is full; it is stopped here.
        tar.kill();
        tar.waitForFinished(1000);
    }
    reader.take(tar.readAll());
    // A full reader counts even when it was late. Otherwise a late read gives empty text, which
    // getVersion() rejects with -1.
    if (!inTime && !reader.full()) {
        KLOG << "VERSION of" << packagePath << "not read within" << waitMs << "ms";
        return QString();
    }
    return versionText(reader.bytes());
}

bool UpdateSoftwareThread::VersionReader::take(const QByteArray& piece)
{
    // Appends only up to kMaxVersionBytes in total. The return value says whether more is wanted.
    m_bytes += piece.left(kMaxVersionBytes - m_bytes.size());
    return !full();
}

QString UpdateSoftwareThread::versionText(const QByteArray& bytes)
{
    const QByteArray read = bytes.left(kMaxVersionBytes);
    // Text after a NUL byte is dropped, then surrounding whitespace: "3.2.1\n" gives "3.2.1".
    const int nul = read.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? read : read.left(nul)).trimmed();
}

int UpdateSoftwareThread::getVersion(const QString& text)
{
    static const QRegularExpression kVersion(
        QStringLiteral("^(?<major>\\d+)\\.(?<minor>\\d+)\\.(?<build>\\d+)(?<flavor>.*)$"));
    // The number is major × 10000 + minor × 100 + build: "3.2.15-A" gives 30215. A text without
    // three dotted numbers, or a total above INT_MAX, gives -1.
    const QRegularExpressionMatch match = kVersion.match(text);
    if (!match.hasMatch())
        return -1;
    const qint64 number = qint64(decimal(match.captured(QStringLiteral("major")))) * 10000
                          + qint64(decimal(match.captured(QStringLiteral("minor")))) * 100
                          + decimal(match.captured(QStringLiteral("build")));
    return number <= INT_MAX ? int(number) : -1;
}

UpdateSoftwareThread::PackageCheck UpdateSoftwareThread::checkPackage(const QString& runningVersion, int versionWaitMs)
{
    PackageCheck check;
    QDir stick;
    QList<QFileInfo> packages;
    if (!existUpdateFiles(stick, packages, {QString::fromLatin1(kPackageFilter)}))
        return check;
    check.package = packages.first();
    check.version = CheckInternalVersion(check.package.filePath(), versionWaitMs);
    const int running = getVersion(runningVersion);
    const int offered = getVersion(check.version);
    KLOG << "package" << check.package.fileName() << check.version << "against" << runningVersion;
    // An unreadable version on either side is invalid. An offered version of 0 ("0.0.0") or one
    // equal to or above the running version is accepted. A lower one is a downgrade. With no
    // package, the check is returned as default-constructed.
    if (running < 0 || offered < 0)
        check.outcome = SOFTWARE_INVALID_VERSION;
    else if (offered == 0 || running <= offered)
        check.outcome = SOFTWARE_FOUND;
    else
        check.outcome = SOFTWARE_DOWNGRADE;
    return check;
}

QVector<int> UpdateSoftwareThread::splitVersion(const QString& fileName)
{
    // Places may be split by "_" or ".": "KOVA3_3.2.10-A.ko3" gives {3, 2, 10}. A name that does
    // not match gives {0, 0, 0}.
    static const QRegularExpression kName(
        QStringLiteral("^KOVA3_([0-9]+)[_.]([0-9]+)[_.]([0-9]+)(.*)\\.ko3$"));
    const QRegularExpressionMatch match = kName.match(fileName);
    if (!match.hasMatch())
        return {0, 0, 0};
    return {decimal(match.captured(1)), decimal(match.captured(2)), decimal(match.captured(3))};
}

int UpdateSoftwareThread::CompareVersion(const QString& nameA, const QString& nameB)
{
    const QVector<int> a = splitVersion(nameA);
    const QVector<int> b = splitVersion(nameB);
    // The first place that differs decides: "KOVA3_3_10_0.ko3" against "KOVA3_3_9_9.ko3" gives 1,
    // because 10 > 9.
    for (int place = 0; place < std::max(a.size(), b.size()); ++place) {
        const int x = a.value(place);
        const int y = b.value(place);
        if (x != y)
            return x > y ? 1 : -1;
    }
    return 0;
}

int UpdateSoftwareThread::IntegerToSoftwareVersion(const QString& name, const QString& prefix, const QString& suffix)
{
    QString digits = withoutAffixes(name, prefix, suffix);
    // Every digit left is joined: with prefix "KOVA3_", "KOVA3_3_2_10" gives "3_2_10" and then
    // 3210.
    digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
    return decimal(digits);
}

int UpdateSoftwareThread::VersionToSoftware(SoftwareVersionType place, const QString& name, const QString& prefix,
                                            const QString& suffix)
{
    static const QRegularExpression kRun(QStringLiteral("[0-9]+"));
    QRegularExpressionMatchIterator runs = kRun.globalMatch(withoutAffixes(name, prefix, suffix));
    // Digit runs are counted from 1, and place is compared with that count. Fewer runs than place
    // gives -1.
    for (int n = 1; runs.hasNext(); ++n) {
        const QString digits = runs.next().captured();
        if (n == place)
            return decimal(digits);
    }
    return -1;
}

int UpdateSoftwareThread::MajorVersionToSoftwareVersion(const QString& name, const QString& prefix,
                                                        const QString& suffix)
{
    return VersionToSoftware(MajorVersion, name, prefix, suffix);
}

int UpdateSoftwareThread::MinorVersionToSoftwareVersion(const QString& name, const QString& prefix,
                                                        const QString& suffix)
{
    return VersionToSoftware(MinorVersion, name, prefix, suffix);
}

int UpdateSoftwareThread::BuildVersionToSoftwareVersion(const QString& name, const QString& prefix,
                                                        const QString& suffix)
{
    return VersionToSoftware(BuildVersion, name, prefix, suffix);
}

int UpdateSoftwareThread::PatchVersionToSoftwareVersion(const QString& name, const QString& prefix,
                                                        const QString& suffix)
{
    return VersionToSoftware(PatchVersion, name, prefix, suffix);
}

QString UpdateSoftwareThread::StringToSoftwareVersion(const QString& name, const QString& prefix,
                                                      const QString& suffix)
{
    QString version;
    // Digits are kept, underscores become dots and everything else is dropped: "3_2_1-A" gives
    // "3.2.1".
    for (const QChar c : withoutAffixes(name, prefix, suffix)) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            version += c;
        else if (c == QLatin1Char('_'))
            version += QLatin1Char('.');
    }
    return version;
}

bool UpdateSoftwareThread::IntegerToSoftwareVersion3(const QList<QFileInfo>& files, QFileInfo& chosen, int& version)
{
    if (files.isEmpty())
        return false;
    chosen = files.first();
    QString digits;
    // The first file's three numbers are joined as decimal text: "KOVA3_3_2_10.ko3" gives "3210"
    // and so 3210. A name that does not match gives "000" and so 0.
    for (int number : splitVersion(chosen.fileName()))
        digits += QString::number(number);
    version = decimal(digits);
    return !chosen.fileName().isEmpty();
}
