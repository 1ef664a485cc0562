#include "File_IO/PartFile.h"

#include "TempRoot.h"
#include "platform/SaveFile.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cerrno>

namespace {

// The part file's sync fails with `error` while it lives.
struct FailingSync
{
    explicit FailingSync(int error) { platform::saveFileSeams().atSync = [error](const QString&) { return error; }; }
    ~FailingSync() { platform::saveFileSeams() = {}; }
};

}  // namespace

// A part whose sync to the medium fails is never put in place: the write
// fails with the sync's error, a file at the target is kept and no part is left.
TEST(PartFile, AFailedSyncIsNoSave)
{
    TempRoot root;
    root.writeFile("/mnt/kept.txt", "kept");
    QString reason;
    {
        FailingSync sync(EIO);
        EXPECT_FALSE(writeWhole(root.path("/mnt/kept.txt"), "new", &reason));
        EXPECT_FALSE(writeWhole(root.path("/mnt/new.txt"), "new"));
    }
    EXPECT_EQ(reason, qt_error_string(EIO));
    EXPECT_EQ(root.readFile("/mnt/kept.txt"), QByteArray("kept"));
    EXPECT_EQ(QDir(root.path("/mnt")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"kept.txt"});

    ASSERT_TRUE(writeWhole(root.path("/mnt/new.txt"), "new")) << "the sync as it is";
    EXPECT_EQ(root.readFile("/mnt/new.txt"), QByteArray("new"));
}

// A part file already there gets a numbered one beside it, in the target's
// own folder whatever the folder's name holds; the other part is left alone.
TEST(PartFile, ANumberedPartStaysInItsTargetsFolder)
{
    TempRoot root;
    for (const char* folder : {"/mnt/d%1", "/mnt/d%2", "/mnt/d%%", "/mnt/d%1%2"}) {
        SCOPED_TRACE(folder);
        const QString target = QString::fromUtf8(folder) + "/x.txt";
        root.writeFile(target + ".part", "someone else's");
        QString reason;
        EXPECT_TRUE(writeWhole(root.path(target), "new", &reason)) << reason.toStdString();
        EXPECT_EQ(root.readFile(target), QByteArray("new"));
        EXPECT_EQ(root.readFile(target + ".part"), QByteArray("someone else's"));
        EXPECT_EQ(QDir(root.path(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{"x.txt", "x.txt.part"}));
    }
    EXPECT_EQ(QDir(root.path("/mnt")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"d%%", "d%1", "d%1%2", "d%2"}))
        << "nothing made elsewhere";
}
