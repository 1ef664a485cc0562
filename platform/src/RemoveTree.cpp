#include "platform/RemoveTree.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A folder being emptied: its stream, and its name in the folder above.
struct Level
{
    DIR* dir;
    std::string name;
};

DIR* openFolder(int at, const char* name)
{
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (!dir)
        ::close(fd);
    return dir;
}

// Whether an entry of the open folder `at` is a folder (a link is none).
bool isFolder(int at, const dirent& entry)
{
    if (entry.d_type != DT_UNKNOWN)
        return entry.d_type == DT_DIR;
    struct stat status;
    return ::fstatat(at, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

// `top` and the names below it down to `name`, for the reason alone.
QString pathOf(const QString& top, const std::vector<Level>& levels, const std::string& name)
{
    QString path = top;
    for (std::size_t i = 1; i < levels.size(); ++i)
        path += QLatin1Char('/') + QFile::decodeName(levels[i].name.c_str());
    if (!name.empty())
        path += QLatin1Char('/') + QFile::decodeName(name.c_str());
    return path;
}

bool failed(QString* errorString, const QString& what, int error)
{
    if (errorString)
        *errorString =
            QStringLiteral("%1 cannot be removed: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
    return false;
}

}  // namespace

bool removeTree(const QString& path, QString* errorString)
{
    const QByteArray top = QFile::encodeName(path);
    struct stat status;
    if (::lstat(top.constData(), &status) != 0)
        return errno == ENOENT || failed(errorString, path, errno);
    if (!S_ISDIR(status.st_mode))
        return ::unlink(top.constData()) == 0 || errno == ENOENT || failed(errorString, path, errno);

    std::vector<Level> levels;
    if (DIR* dir = openFolder(AT_FDCWD, top.constData()))
        levels.push_back({dir, {}});
    else
        return failed(errorString, path, errno);
    const auto closeAll = [&levels] {
        for (const Level& level : levels)
            ::closedir(level.dir);
    };
    while (!levels.empty()) {
        DIR* dir = levels.back().dir;
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) {
                const int error = errno;
                const QString where = pathOf(path, levels, {});
                closeAll();
                return failed(errorString, where, error);
            }
            // Emptied: the folder goes from the one above it.
            const std::string name = levels.back().name;
            ::closedir(dir);
            levels.pop_back();
            const int removed = levels.empty() ? ::rmdir(top.constData())
                                               : ::unlinkat(::dirfd(levels.back().dir), name.c_str(), AT_REMOVEDIR);
            if (removed != 0) {
                const int error = errno;
                const QString where = pathOf(path, levels, name);
                closeAll();
                return failed(errorString, where, error);
            }
            continue;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const int at = ::dirfd(dir);
        if (!isFolder(at, *entry)) {
            if (::unlinkat(at, name.c_str(), 0) == 0)
                continue;
            const int error = errno;
            const QString where = pathOf(path, levels, name);
            closeAll();
            return failed(errorString, where, error);
        }
        DIR* below = openFolder(at, name.c_str());
        if (!below) {
            const int error = errno;
            const QString where = pathOf(path, levels, name);
            closeAll();
            return failed(errorString, where, error);
        }
        levels.push_back({below, name});
    }
    return true;
}

}  // namespace platform
