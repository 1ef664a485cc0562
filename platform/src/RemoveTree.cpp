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

// A folder on the way down: its name in the folder above, and which folder
// it is, to know it again when the removal comes back up to it.
struct Level
{
    std::string name;
    dev_t device;
    ino_t inode;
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

// Adds the open folder to the way down; false when it cannot be told.
bool addLevel(DIR* dir, const std::string& name, std::vector<Level>& levels)
{
    struct stat status;
    if (::fstat(::dirfd(dir), &status) != 0)
        return false;
    levels.push_back({name, status.st_dev, status.st_ino});
    return true;
}

// The folder above the open one, which must be the one recorded for it: a
// tree moved while it is removed is left, not followed elsewhere.
DIR* openAbove(DIR* dir, const Level& above)
{
    DIR* parent = openFolder(::dirfd(dir), "..");
    if (!parent)
        return nullptr;
    struct stat status;
    if (::fstat(::dirfd(parent), &status) == 0 && status.st_dev == above.device && status.st_ino == above.inode)
        return parent;
    ::closedir(parent);
    errno = ESTALE;
    return nullptr;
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

    // One folder open at a time, whatever the depth: going down closes the
    // folder above, coming back up opens it again and reads it anew.
    std::vector<Level> levels;
    DIR* dir = openFolder(AT_FDCWD, top.constData());
    if (!dir)
        return failed(errorString, path, errno);
    const auto fail = [&](const std::string& name, int error) {
        const QString where = pathOf(path, levels, name);
        ::closedir(dir);
        return failed(errorString, where, error);
    };
    if (!addLevel(dir, {}, levels))
        return fail({}, errno);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                return fail({}, errno);
            // Emptied: the folder goes from the one above it.
            if (levels.size() == 1) {
                ::closedir(dir);
                return ::rmdir(top.constData()) == 0 || failed(errorString, path, errno);
            }
            if (removeTreeSeams().atEmptied)
                removeTreeSeams().atEmptied(pathOf(path, levels, {}));
            DIR* above = openAbove(dir, levels[levels.size() - 2]);
            if (!above)
                return fail({}, errno);
            const std::string name = levels.back().name;
            ::closedir(dir);
            dir = above;
            levels.pop_back();
            if (::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0)
                return fail(name, errno);
            continue;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const int at = ::dirfd(dir);
        if (!isFolder(at, *entry)) {
            if (::unlinkat(at, name.c_str(), 0) != 0)
                return fail(name, errno);
            continue;
        }
        DIR* below = openFolder(at, name.c_str());
        if (!below)
            return fail(name, errno);
        if (!addLevel(below, name, levels)) {
            const int error = errno;
            ::closedir(below);
            return fail(name, error);
        }
        ::closedir(dir);
        dir = below;
    }
}

}  // namespace platform
