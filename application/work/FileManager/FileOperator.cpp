/*
 * Runs one copy or move job in its own thread. run() first walks every source that still exists
 * with calculateCopyList to total its files and bytes, checks that total against the free space at
 * the stick mount and sends the totals. It then copies each source through copyRecursively and
 * copyInto, which make every folder under a free name before copying its entries into it. For a
 * move, the sources are erased only once all of them are copied. Paths stay logical and are mapped
 * through platform::rootPath at each file-system call, and a failure's reason reaches
 * signalPasteError through m_failure.
 */
#include "FileManager/FileOperator.h"

#include "File_IO/PartFile.h"
#include "File_IO/copy.h"
#include "KovaCore/ResultTree.h"
#include "MediaMonitor/MediaMonitor.h"
#include "platform/Log.h"
#include "platform/Root.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Added to the estimate for each folder, whatever it holds.
constexpr unsigned long kFolderBytes = 4096;
// Multiplying by this gives MiB: 10485760 bytes becomes 10.0.
constexpr double kBytesToMiB = 9.5367431640625e-07;

// Joins logical parts: "R" and "a.tif" give "R/a.tif".
QString child(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

// The entries a folder is copied with: files and folders, neither hidden nor
// system ones (a link leading nowhere, a FIFO), which no result holds and no
// copy could take.
QFileInfoList entriesOf(const QString& logicalFolder)
{
    // Callers use only each entry's name and join it back onto the logical folder, so the physical
    // paths returned here never leak out.
    return QDir(platform::rootPath(logicalFolder)).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort);
}

// Whether anything stands at `name` in the logical `folder`.
bool taken(const QString& folder, const QString& name)
{
    // The free-name loops ask this once per candidate, on the physical path.
    return nameTaken(platform::rootPath(child(folder, name)));
}

// The canonical physical form of a logical path; empty when it does not exist.
QString canonical(const QString& logical)
{
    // Links are resolved, so holds() compares where the folders really are.
    return QFileInfo(platform::rootPath(logical)).canonicalFilePath();
}

// The previous-counts tables that copying all results passes over.
bool isPreviousCountTable(const QString& name)
{
    // The match is case-sensitive: "PreviousCount_1.csv" is passed over, "previouscount.csv" is
    // copied.
    return name.startsWith(QLatin1String("PreviousCount")) && name.endsWith(QLatin1String(".csv"));
}

// Makes the folder of a copy of `name` in `folder`, under a free name and
// never through a link (mkdir makes the folder or fails). Its logical path;
// empty, errno set, when it could not be made.
QString makeFolderCopy(const QString& folder, const QString& name)
{
    const QString made = child(folder, FileOperator::rename_for_dir(folder, name));
    // mkdir fails when the name was taken after the free name was chosen, so an existing folder is
    // never reused; the mode is narrowed by the process umask.
    if (::mkdir(QFile::encodeName(platform::rootPath(made)).constData(), 0777) != 0) {
        // The log line may change errno, so the mkdir error is saved and put back for fail().
        const int error = errno;
        KLOG << "[Error] folder not made:" << made;
        errno = error;
        return QString();
    }
    return made;
}

// Where a copy of the file `fileName` goes in `folder`: a free name.
// "archive.tar.gz" is "archive.tar" and "gz"; ".profile" is "" and
// "profile"; a name without a dot ("README") is numbered as a whole.
QString fileCopyTarget(const QString& folder, const QString& fileName)
{
    // A trailing dot ("a.") gives an empty suffix, so the candidates are "a." and then "a(1).".
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return child(folder, FileOperator::rename_for_dir(folder, fileName));
    return child(folder, FileOperator::rename_for_file(folder, fileName.left(dot), fileName.mid(dot + 1)));
}

}  // namespace

void FileOperator::setData(file_operations_t data)
{
    // The job keeps only the operation and the sources.
    m_operation = data.operation;
    m_sources = data.sources;
}

void FileOperator::setDst(QFileInfo dst)
{
    m_dst = dst;
}

QString FileOperator::rename_for_file(QString folder, QString base, QString suffix)
{
    QString candidate = base + QLatin1Char('.') + suffix;
    // With "a.tif" and "a(1).tif" taken, the loop stops at "a(2).tif".
    for (qint64 n = 1; taken(folder, candidate); ++n)
        candidate = base + QStringLiteral("(%1).").arg(n) + suffix;
    return candidate;
}

QString FileOperator::rename_for_dir(QString folder, QString name)
{
    QString candidate = name;
    // With "R" taken, the loop tries "R(1)", then "R(2)", and so on.
    for (qint64 n = 1; taken(folder, candidate); ++n)
        candidate = name + QStringLiteral("(%1)").arg(n);
    return candidate;
}

void FileOperator::erase(QFileInfo fi)
{
    const QString path = platform::rootPath(fi.filePath());
    const QFileInfo physical(path);
    // QFileInfo::isDir follows links. Without the isSymLink test, a link to a folder would be
    // emptied through the link instead of being removed itself.
    const bool removed = physical.isDir() && !physical.isSymLink() ? QDir(path).removeRecursively()
                                                                   : QFile::remove(path);
    if (!removed)
        KLOG << "[Error] not all of it removed:" << fi.filePath();
}

void FileOperator::calculateCopyList(const QFileInfo& source, int& count, unsigned long& size)
{
    const QString path = source.filePath();
    // A folder adds its 4096 bytes and then its entries, rebuilt as logical paths.
    if (QFileInfo(platform::rootPath(path)).isDir()) {
        size += kFolderBytes;
        for (const QFileInfo& entry : entriesOf(path))
            calculateCopyList(QFileInfo(child(path, entry.fileName())), count, size);
        return;
    }
    // stat follows links: a link that leads nowhere fails here and adds neither a file nor bytes.
    struct stat status {};
    if (::stat(QFile::encodeName(platform::rootPath(path)).constData(), &status) == 0) {
        ++count;
        size += static_cast<unsigned long>(status.st_size);
    }
}

bool FileOperator::holds(const QFileInfo& source, const QString& folder)
{
    const QString src = canonical(source.filePath());
    const QString dst = canonical(folder);
    // A gone source (empty canonical path) never holds anything. The '/' keeps "/mnt/R" from
    // counting as holding "/mnt/R2".
    return !src.isEmpty() && (dst == src || dst.startsWith(src + QLatin1Char('/')));
}

bool FileOperator::fail(const QString& folder, int error, FileOperationPasteError otherwise)
{
    // A full medium takes priority over every other reason. Next comes a destination that has
    // vanished, and only then the caller's reason.
    if (error == ENOSPC)
        m_failure = PasteErrorDiskSpace;
    else if (!QFileInfo(platform::rootPath(folder)).isDir())
        m_failure = PasteErrorDestination;
    else
        m_failure = otherwise;
    // Returns false so a caller can end with return fail(...).
    KLOG << "[Error] in" << folder << ":" << qt_error_string(error);
    return false;
}

bool FileOperator::copyInto(const QFileInfo& source, const QString& folder, int& count, unsigned long& size)
{
    const QString path = source.filePath();
    const QFileInfo physical(platform::rootPath(path));
    if (physical.isDir()) {
        // The folder copy is made before its entries. The first entry that fails ends the whole
        // copy and leaves the partial folder in place.
        const QString made = makeFolderCopy(folder, source.fileName());
        if (made.isEmpty())
            return fail(folder, errno, PasteErrorDestination);
        for (const QFileInfo& entry : entriesOf(path)) {
            if (!copyInto(QFileInfo(child(path, entry.fileName())), made, count, size))
                return false;
        }
        return true;
    }
    if (!physical.isFile()) {
        KLOG << "[Error] neither a file nor a folder:" << path;
        m_failure = PasteErrorCopy;
        return false;
    }

    const QString fileName = source.fileName();
    // A skipped table still advances count and size below, so the running totals reach the totals
    // that calculateCopyList counted it into.
    if (!(m_operation == file_operations_t::CopyAllResults && isPreviousCountTable(fileName))) {
        const QString target = fileCopyTarget(folder, fileName);
        if (::copy(path.toUtf8().constData(), target.toUtf8().constData()) != 0) {
            // errno is read right after copy() and saved before the log line can change it.
            const int error = errno;
            KLOG << "[Error] file not copied:" << path << "to" << target;
            return fail(folder, error, PasteErrorCopy);
        }
    }
    ++count;
    size += static_cast<unsigned long>(physical.size());
    emit signalSetCurrentFileCountAndSize(count, size);
    return true;
}

bool FileOperator::copyRecursively(QFileInfo source, QFileInfo dst, int& count, unsigned long& size)
{
    // Checked once per source, before anything is made at the destination.
    if (holds(source, dst.filePath())) {
        KLOG << "[Error] the destination lies in the source:" << source.filePath();
        m_failure = PasteErrorSameFolder;
        return false;
    }
    return copyInto(source, dst.filePath(), count, size);
}

bool FileOperator::copyRecursively(QFileInfo source, QFileInfo dst)
{
    if (holds(source, dst.filePath())) {
        KLOG << "[Error] the destination lies in the source:" << source.filePath();
        // This overload leaves m_failure alone.
        return false;
    }
    return copyInto(source, dst.filePath());
}

bool FileOperator::copyInto(const QFileInfo& source, const QString& folder)
{
    const QString path = source.filePath();
    const QFileInfo physical(platform::rootPath(path));
    if (physical.isDir()) {
        const QString made = makeFolderCopy(folder, source.fileName());
        if (made.isEmpty())
            return false;
        // Whatever fails, the other entries are copied all the same.
        bool all = true;
        for (const QFileInfo& entry : entriesOf(path))
            all = copyInto(QFileInfo(child(path, entry.fileName())), made) && all;
        return all;
    }
    if (!physical.isFile()) {
        KLOG << "[Error] neither a file nor a folder:" << path;
        return false;
    }
    const QString target = fileCopyTarget(folder, source.fileName());
    if (::copy(path.toUtf8().constData(), target.toUtf8().constData()) != 0) {
        KLOG << "[Error] file not copied:" << path << "to" << target;
        return false;
    }
    return true;
}

void FileOperator::run()
{
    KLOG_ENTER;
    int totalCount = 0;
    unsigned long totalSize = 0;
    for (const QString& source : m_sources) {
        // Sources that are gone are left out here and skipped by the copy loop alike.
        if (QFileInfo::exists(platform::rootPath(source)))
            calculateCopyList(QFileInfo(source), totalCount, totalSize);
    }
    // The needed MiB is compared with what MediaMonitor::freeDiskSpace reports for the stick
    // mount, whatever the destination is.
    const float required = static_cast<float>(totalSize * kBytesToMiB);
    if (MediaMonitor::freeDiskSpace(QString::fromLatin1(ResultTree::kStickMount)) < required) {
        KLOG_VALUE("needed MiB", required);
        emit signalPasteError(PasteErrorDiskSpace);
        return;
    }
    // Sent only after the space check has passed.
    emit signalSetTotalFileCountAndSize(totalCount, totalSize);

    int count = 0;
    unsigned long size = 0;
    QStringList copied;
    for (const QString& source : m_sources) {
        if (!QFileInfo::exists(platform::rootPath(source)))
            continue;
        // The first failing source ends the job: earlier sources stay copied and, for a move,
        // nothing is erased.
        if (!copyRecursively(QFileInfo(source), m_dst, count, size)) {
            emit signalPasteError(m_failure);
            return;
        }
        copied << source;
    }
    if (m_operation == file_operations_t::Move) {
        // Only sources that were actually copied are erased, and only after every source has
        // succeeded.
        for (const QString& source : copied)
            erase(QFileInfo(source));
    }
    emit signalCompleted();
}
