/*
 * Test helpers for the install-progress tests. CapturedOutput gathers what is written to a C
 * stream in a memory buffer. ScriptedChild runs a shell loop that copies each command line to the
 * child's standard output or error, so a test can make the child write chosen text on a chosen
 * channel and wait until it arrives. layOutPackage fills a package folder with an install script
 * fixture, or with none.
 */
#include "ProgressTestSupport.h"

#include "platform/CommandRunner.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstdlib>

namespace {

// Upper bound for every wait here: start, arrival, finish and the reaping after a kill.
constexpr int kWaitMs = 10000;

}  // namespace

CapturedOutput::CapturedOutput()
    : m_file(open_memstream(&m_buffer, &m_size))
{
}

CapturedOutput::~CapturedOutput()
{
    std::fclose(m_file);
    std::free(m_buffer);
}

QByteArray CapturedOutput::text() const
{
    // open_memstream updates m_buffer and m_size only on flush or close, so without this the text
    // could miss recent writes.
    std::fflush(m_file);
    return QByteArray(m_buffer, static_cast<int>(m_size));
}

ScriptedChild::ScriptedChild(const TempRoot& root)
{
    // "o TEXT" writes TEXT to standard output, "e TEXT" to standard error,
    // each with its backslash escapes and in one write.
    root.writeScript("/scripted.sh",
                     "while IFS= read -r command; do\n"
                     "    case \"$command\" in\n"
                     "        o\\ *) printf '%b' \"${command#o }\" ;;\n"
                     "        e\\ *) printf '%b' \"${command#e }\" >&2 ;;\n"
                     "    esac\n"
                     "done\n");
    EXPECT_TRUE(platform::CommandRunner::prepare(process, QStringLiteral("/scripted.sh"), QStringList()));
}

ScriptedChild::~ScriptedChild()
{
    // Kills a child still reading commands, so the QProcess is not destroyed while it runs.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(kWaitMs);
    }
}

bool ScriptedChild::start()
{
    process.start();
    return process.waitForStarted(kWaitMs);
}

bool ScriptedChild::write(Channel channel, const QByteArray& text)
{
    QSignalSpy arrived(&process, channel == Out ? &QProcess::readyReadStandardOutput
                                                : &QProcess::readyReadStandardError);
    QByteArray escaped = text;
    // Backslashes are doubled before newlines become "\n", or the inserted escapes would be
    // doubled too. A raw newline would end the command line early. printf %b in the script undoes
    // both.
    escaped.replace('\\', "\\\\").replace('\n', "\\n");
    process.write((channel == Out ? "o " : "e ") + escaped + '\n');
    // Returns false if no readyRead signal for that channel comes within kWaitMs.
    return arrived.wait(kWaitMs);
}

bool ScriptedChild::end()
{
    process.closeWriteChannel();
    return process.waitForFinished(kWaitMs);
}

QString layOutPackage(const TempRoot& root, const QString& name)
{
    const QString folder = root.path(QStringLiteral("/pkg"));
    // An empty name gives a package folder without install.sh.
    if (name.isEmpty()) {
        root.writeFile(QStringLiteral("/pkg/README"), "no install script\n");
        return folder;
    }
    root.copyFile(QStringLiteral(KOVA_FIXTURES "/install-progress/") + name, QStringLiteral("/pkg/install.sh"));
    return folder;
}
