#include "platform/RemoveTree.h"

#include "FreshProcess.h"
#include "ImmutableFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <climits>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Nested folders named `name` (200 characters by default) under `top`,
// `levels` deep, a file at the bottom, made by calls relative to each
// folder; the length of the bottom file's path.
int makeDeepTree(const QString& top, int levels, const std::string& name = std::string(200, 'd'))
{
    int fd = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY);
    int length = top.size();
    for (int level = 0; level < levels && fd >= 0; ++level) {
        ::mkdirat(fd, name.c_str(), 0755);
        const int below = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = below;
        length += 1 + int(name.size());
    }
    if (fd < 0)
        return 0;
    const int file = ::openat(fd, "bottom", O_WRONLY | O_CREAT, 0644);
    ::close(file);
    ::close(fd);
    return file >= 0 ? length + 7 : 0;
}

TEST(RemoveTree, RemovesWhatever)
{
    QTemporaryDir dir;
    const QString base = dir.path();

    // Deeper than any path may be long.
    QDir().mkpath(base + "/deep");
    ASSERT_GT(makeDeepTree(base + "/deep", 30), PATH_MAX);
    QString error;
    EXPECT_TRUE(platform::removeTree(base + "/deep", &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(base + "/deep"));

    // A link to a folder goes alone; what it leads to stays.
    QDir().mkpath(base + "/outside/kept");
    QDir().mkpath(base + "/tree/sub");
    QFile::link(base + "/outside", base + "/tree/sub/link");
    QFile::link(base + "/outside/kept", base + "/tree/top-link");
    EXPECT_TRUE(platform::removeTree(base + "/tree"));
    EXPECT_FALSE(QFileInfo::exists(base + "/tree"));
    EXPECT_TRUE(QFileInfo(base + "/outside/kept").isDir());

    // A plain file, a link itself, and nothing at all.
    QFile file(base + "/file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QFile::link(base + "/outside", base + "/link");
    for (const char* path : {"/file", "/link", "/nothing"}) {
        EXPECT_TRUE(platform::removeTree(base + path)) << path;
        EXPECT_FALSE(QFileInfo(base + path).exists() || QFileInfo(base + path).isSymLink()) << path;
    }
    EXPECT_TRUE(QFileInfo(base + "/outside/kept").isDir());
}

// A tree deeper than the process may have files open: the depth takes no
// file of its own (1500 levels under the common limit of 1024).
TEST(RemoveTree, RemovesATreeDeeperThanTheOpenFileLimit)
{
    constexpr int kLevels = 1500;
    constexpr rlim_t kOpenFiles = 1024;
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/deep");
    ASSERT_GT(makeDeepTree(dir.path() + "/deep", kLevels, "d"), 0);
    const QString deep = dir.path() + "/deep";
    EXPECT_TRUE(runInFreshProcess(
        [] {
            const rlimit limit{kOpenFiles, kOpenFiles};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        },
        [deep] {
            QString error;
            const bool removed = platform::removeTree(deep, &error);
            if (!removed)
                std::fprintf(stderr, "%s\n", qPrintable(error));
            return removed && !QFileInfo::exists(deep);
        }));
}

TEST(RemoveTree, AnEntryThatCannotGoIsNamedInTheReason)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/tree/stuck");
    QFile file(dir.path() + "/tree/stuck/held");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ImmutableFolder stuck(dir.path() + "/tree/stuck");
    if (!stuck.isSet())
        GTEST_SKIP() << "no immutable folders on this file system";
    QString error;
    EXPECT_FALSE(platform::removeTree(dir.path() + "/tree", &error));
    EXPECT_TRUE(error.contains("/tree/stuck/held cannot be removed")) << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.path() + "/tree/stuck/held"));
}

// A folder being removed that is moved elsewhere and replaced while the
// removal is inside it: going back up by ".." would reach the folder it was
// moved into, which the removal must leave whole.
TEST(RemoveTree, StopsWhenAFolderIsMovedOutFromUnderIt)
{
    QTemporaryDir dir;
    const QString base = dir.path();
    QDir().mkpath(base + "/tree/a/b");
    QDir().mkpath(base + "/outside/kept");
    QFile kept(base + "/outside/kept-file");
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    int moved = 0;
    platform::removeTreeSeams().atEmptied = [&](const QString& emptied) {
        if (emptied != base + "/tree/a/b" || moved++ > 0)
            return;
        // Renamed into the outside folder, a new one put in its place.
        EXPECT_EQ(std::rename(QFile::encodeName(emptied).constData(),
                              QFile::encodeName(base + "/outside/b").constData()),
                  0);
        QDir().mkpath(emptied);
    };
    QString error;
    const bool removed = platform::removeTree(base + "/tree", &error);
    platform::removeTreeSeams().atEmptied = nullptr;
    EXPECT_EQ(moved, 1);
    EXPECT_FALSE(removed);
    EXPECT_TRUE(error.contains("/tree/a/b cannot be removed")) << error.toStdString();
    EXPECT_TRUE(QFileInfo(base + "/outside/b").isDir());
    EXPECT_TRUE(QFileInfo(base + "/outside/kept").isDir());
    EXPECT_TRUE(QFileInfo::exists(base + "/outside/kept-file"));
}

}  // namespace
