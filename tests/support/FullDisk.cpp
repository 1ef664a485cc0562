/*
 * Sets up conditions in which a test's writes run out of room. runOnFullDisk caps the size of
 * every file in a fresh process. onSmallMedium first checks that a private tmpfs can be mounted
 * over the folder, then reruns the current test inside such a namespace; it passes an environment
 * marker so that the rerun's own call returns true. listAsRoomy adds the folder to the simulated
 * free-space table, so the programs' own check does not stop writes before the tmpfs fills.
 */
#include "FullDisk.h"

#include "FreshProcess.h"

#include "platform/DiskSpace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

// The outer process puts this variable into the rerun's environment; finding it set is how the
// rerun knows it already stands on the small medium.
constexpr char kSmallMediumVariable[] = "KOVA_SMALL_MEDIUM";  // set in the process that runs on it
constexpr int kSmallMediumWaitMs = 600000;                    // a whole end-to-end test

// `command` in a private user and mount namespace whose `folder` is a tmpfs of `bytes`.
QStringList onTmpfs(const QString& folder, long bytes, const QStringList& command)
{
    // -r makes the caller root in a new user namespace, which lets -m's mount namespace take the
    // tmpfs mount. The folder goes in as $0 and the command as $@, and exec hands the command's
    // exit status back as the shell's.
    return QStringList{QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("mount -t tmpfs -o size=%1 tmpfs \"$0\" && exec \"$@\"").arg(bytes), folder}
           + command;
}

}  // namespace

bool runOnFullDisk(long limitBytes, const std::function<bool()>& job)
{
    return runInFreshProcess(
        [limitBytes] {
            // Without this, a write past the limit raises SIGXFSZ and kills the process; ignored,
            // the write fails with EFBIG, which the job sees.
            std::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limits are both set, so the job cannot raise its own limit back.
            const rlimit limit{static_cast<rlim_t>(limitBytes), static_cast<rlim_t>(limitBytes)};
            setrlimit(RLIMIT_FSIZE, &limit);
        },
        job);
}

bool onSmallMedium(const QString& folder, long bytes)
{
    // Inside the rerun the marker is set, so the test simply goes on.
    if (qEnvironmentVariableIsSet(kSmallMediumVariable))
        return true;
    // The mount needs an existing mount point.
    QDir().mkpath(folder);

    QProcess probe;
    // A cheap probe runs `true` on the tmpfs to learn whether namespace and mount work before
    // paying for a whole rerun.
    probe.start(QStringLiteral("unshare"), onTmpfs(folder, bytes, {QStringLiteral("true")}));
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "unshare did not run: " << probe.errorString().toStdString();
        return false;
    }
    if (probe.exitCode() != 0) {
        const QByteArray why = probe.readAllStandardError().trimmed();
        // 127 is the shell's code for a command not found: a missing tool fails the test, while
        // any other nonzero code means the kernel refused and the test is skipped.
        if (probe.exitCode() == 127)
            ADD_FAILURE() << "a command is missing: " << why.toStdString();
        else  // GTEST_SKIP returns, from a function returning nothing
            [&] { GTEST_SKIP() << "the kernel refuses a private mount namespace (unshare -rm): " << why.data(); }();
        return false;
    }

    QProcessEnvironment environment = sharedRootEnvironment();
    environment.insert(QString::fromLatin1(kSmallMediumVariable), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    // Merged channels put all of the rerun's output in the failure message.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"), onTmpfs(folder, bytes, thisTestAgain()));
    const bool ended = child.waitForFinished(kSmallMediumWaitMs);
    // A hung rerun is killed and reaped before its exit state and output are read.
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    if (!ended || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        ADD_FAILURE() << "the test on a small medium failed (" << (ended ? "exit code " : "hung, ")
                      << child.exitCode() << "):\n" << child.readAll().toStdString();
    // Always false here: the outer run must stop, and the rerun's result has already been added as
    // failures.
    return false;
}

bool listAsRoomy(const QString& root, const QString& folder)
{
    const QString table = root + QString::fromLatin1(platform::kSimulatedDiskSpaceTable);
    QDir().mkpath(QFileInfo(table).path());
    QFile file(table);
    // canonicalPath resolves links so the entry names the physical folder; it gives an empty path
    // when the folder does not exist.
    const QByteArray line = "4096 1048576 1048576 1048576 " + QDir(folder).canonicalPath().toUtf8() + "\n";
    // Appends, so earlier entries stay; true only when the whole line was written.
    return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(line) == line.size();
}
