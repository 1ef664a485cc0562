// The install-progress window on the 800 × 480 screen, with the fonts
// scripts/setup installs: no label shows a text wider or, wrapped, taller
// than its box, at work after an hour or after a failure, whatever its reason.
#include "ProgressView.h"

#include "ClippedText.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>

#include <functional>

namespace {

// A script's standard error as a failed one leaves it.
QByteArray reason(int lines)
{
    QByteArray text;
    for (int line = 1; line <= lines; ++line)
        text += "install.sh: line " + QByteArray::number(line)
                + ": cp: cannot stat '/opt/KOVA3/bin/KOVA3_1_0_3': No such file or directory\n";
    return text;
}

// The view of a script that wrote `error` and failed.
void failWith(ProgressView& view, QProcess& script, const QByteArray& error)
{
    script.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("cat >&2; exit 1")});
    ASSERT_TRUE(script.waitForStarted());
    script.write(error);
    script.closeWriteChannel();
    ASSERT_TRUE(script.waitForFinished());
    view.showEnd(false);
}

TEST(ProgressViewText, NoTextWiderThanItsBox)
{
    const QByteArray oneLong = "install.sh: " + QByteArray("the programs could not be replaced ").repeated(100) + "END\n";
    // About 10 kB without a blank each: the path breaks at its slashes only,
    // the word nowhere.
    const QByteArray longPath = "install.sh: cannot create /opt/KOVA3/"
                                + QByteArray("a_folder_name_of_some_length/").repeated(350)
                                + "KOVA3.app: File name too long\n";
    const QByteArray oneWord = "install.sh:" + QByteArray("0123456789abcdef").repeated(640) + ":no_room_left\n";
    const auto failedWith = [](const QByteArray& error) {
        return [error](ProgressView& view, QProcess& script) { failWith(view, script, error); };
    };
    const struct
    {
        const char* state;
        std::function<void(ProgressView&, QProcess&)> bringAbout;
        const char* lastShown;  // the end of the reason, shown
        bool cut;               // its start left out, marked so
    } states[] = {
        {"starting", [](ProgressView&, QProcess&) {}, "", false},
        {"an hour on", [](ProgressView& view, QProcess&) { view.slotOnReadyRead(59 * 60 + 59); }, "", false},
        {"failed", [](ProgressView& view, QProcess&) { view.showEnd(false); }, "", false},
        {"failed with a two-line reason", failedWith(reason(2)), "line 2: cp: cannot stat", false},
        {"failed with a long reason", failedWith(reason(40)), "line 40: cp: cannot stat", false},
        {"failed with one long line", failedWith(reason(3) + oneLong), "replaced END", true},
        {"failed with a long path", failedWith(reason(3) + longPath), "File name too long", true},
        {"failed with one unbroken word", failedWith(oneWord), ":no_room_left", true},
    };
    for (const auto& s : states) {
        QProcess script;
        ProgressView view(nullptr, &script);
        s.bringAbout(view, script);
        const QList<ClippedText> clipped = renderedClippedTexts(&view);
        EXPECT_TRUE(clipped.isEmpty()) << s.state << ":\n" << describe(clipped);
        // As read: without the invisible places to break a word.
        const QString task = view.findChild<QLabel*>(QStringLiteral("currentTask"))->text().remove(QChar(0x200B));
        EXPECT_TRUE(task.contains(QLatin1String(s.lastShown))) << s.state << ": " << task.toStdString();
        EXPECT_EQ(task.contains(QChar(0x2026)), s.cut) << s.state << ": " << task.toStdString();
    }
}

}  // namespace
