/*
 * Reruns the current test in a child process on the shared root, with a chosen environment
 * variable set and logging on, and collects how it ended. The child and the parent share a record
 * file in the root: noteEnd appends to it and endRecord reads it back, while noteExitHandlers
 * registers an atexit hook that notes whether the exit handlers ran.
 */
#include "ChildEnd.h"

#include "FreshProcess.h"

#include "platform/Root.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr char kRecord[] = "/end.record";
// The child has two minutes; after that it counts as hung and is killed.
constexpr int kChildWaitMs = 120000;

}  // namespace

ChildEnd runThisTestAsChild(const char* variable, const QByteArray& value)
{
    QProcess child;
    QProcessEnvironment environment = sharedRootEnvironment();
    environment.insert(QString::fromLatin1(variable), QString::fromLatin1(value));
    environment.insert(QStringLiteral("KOVA_TEST_LOG"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList command = thisTestAgain();
    child.start(command.first(), command.mid(1));
    const bool ended = child.waitForFinished(kChildWaitMs);
    EXPECT_TRUE(ended) << "the child hung";
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    ChildEnd end;
    end.output = child.readAll();
    // A hang, a kill or a crash all give -1.
    end.exitCode = ended && child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return end;
}

void noteEnd(const char* line)
{
    QFile record(platform::rootPath(QString::fromLatin1(kRecord)));
    if (record.open(QIODevice::Append))
        record.write(QByteArray(line) + '\n');
}

void noteExitHandlers()
{
    std::atexit([] { noteEnd("exit handlers"); });
}

QByteArray endRecord()
{
    QFile record(platform::rootPath(QString::fromLatin1(kRecord)));
    return record.open(QIODevice::ReadOnly) ? record.readAll() : QByteArray();
}
