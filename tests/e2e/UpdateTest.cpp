#include "FolderSnapshot.h"
#include "HostTool.h"
#include "SettingsFixture.h"
#include "UpdatePackage.h"
#include "UsbSticks.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

// The text of "Software/Last update" in the settings file.
QString lastUpdate(const QByteArray& settings)
{
    const QRegularExpressionMatch match =
        QRegularExpression("Last(%20| )update=([^\n]*)").match(QString::fromUtf8(settings));
    return match.captured(2);
}

// Two software updates from a stick, as a user runs them: a package that
// installs, through RESTART; then one whose script changes the installation
// and fails, which leaves it as it was.
TEST_F(SettingsTest, SoftwareUpdateFromAStickInstallsAndAFailedOneIsRolledBack)
{
    const QString install = QStringLiteral("/opt/KOVA3/bin");
    const QString restore = QStringLiteral("/opt/KOVA3/restore");
    ASSERT_NO_FATAL_FAILURE(startAtHome());
    const kovasim::UsbSticks sticks(root.root());
    const QString package = sticks.stickFolder("update") + "/KOVA3_1_0_3.ko3";
    ASSERT_TRUE(UpdatePackage("1.0.3", "pwd > \"$KOVA3_ROOT/opt/KOVA3/bin/installed-from\"\n").write(package));
    ASSERT_FALSE(sticks.insert("update").isEmpty());
    ASSERT_TRUE(waitForFile("/etc/mtab", " /mnt "));

    ASSERT_NO_FATAL_FAILURE(runUpdate(6));
    EXPECT_TRUE(output(*app).contains("SoftwareUpdateDialog::slotUpdated(1, 0) \n"));
    ASSERT_TRUE(touch(kMessageOnlyOk)) << "RESTART";
    ASSERT_TRUE(app->waitForFinished(kTimeoutMs));
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 2);
    EXPECT_TRUE(root.readFile(install + "/installed-from").contains("/tmp/KOVA3_update-"));
    EXPECT_EQ(QDir(root.path(restore)).entryList(QDir::Files | QDir::Hidden), QStringList{"KOVA3_restore_1_0_2.ko3"});
    const QString updated = lastUpdate(root.readFile(kSettings));
    EXPECT_TRUE(QRegularExpression("^\\d\\d [A-Z][a-z][a-z] \\d{4} \\d\\d:\\d\\d$").match(updated).hasMatch())
        << updated.toStdString();
    EXPECT_TRUE(QDir(root.path("/tmp")).entryList({"KOVA3_update-*"}, QDir::AllEntries).isEmpty());

    const QMap<QString, QString> installed = folderSnapshot(root.path(install));
    ASSERT_TRUE(UpdatePackage("1.0.3", "echo broken > \"$KOVA3_ROOT/opt/KOVA3/bin/installed-from\"\n"
                                       "echo new > \"$KOVA3_ROOT/opt/KOVA3/bin/added\"\nexit 3\n")
                    .write(package));
    ASSERT_TRUE(startApp());
    ASSERT_TRUE(waitForHomeScreen());
    ASSERT_NO_FATAL_FAILURE(runUpdate(7));
    EXPECT_TRUE(output(*app).contains("SoftwareUpdateDialog::slotUpdated(0, 7) \n"));
    EXPECT_EQ(folderSnapshot(root.path(install)), installed);
    EXPECT_EQ(lastUpdate(root.readFile(kSettings)), updated);
    EXPECT_TRUE(QDir(root.path("/tmp")).entryList({"KOVA3_update-*"}, QDir::AllEntries).isEmpty());
    ASSERT_TRUE(touchThenDialogs(kMessageOnlyOk, 1)) << "OK closes the failure";
    EXPECT_EQ(app->state(), QProcess::Running);
}

// An install script that removes the programs and then prints far more than
// the application's memory could hold: the application, its address space
// limited, reads the output as it comes, ends in "Update Failure" and puts
// the programs back byte for byte.
TEST_F(SettingsTest, AFloodingInstallScriptEndsInUpdateFailureWithTheProgramsPutBack)
{
    const QString install = QStringLiteral("/opt/KOVA3/bin");
    ASSERT_NO_FATAL_FAILURE(startAtHome());
    const kovasim::UsbSticks sticks(root.root());
    ASSERT_TRUE(UpdatePackage("1.0.3", "rm -rf \"$KOVA3_ROOT/opt/KOVA3/bin\"\n"
                                       "yes 'cp: cannot stat' | dd bs=1M count=1024 iflag=fullblock 2>/dev/null\n"
                                       "exit 1\n")
                    .write(sticks.stickFolder("update") + "/KOVA3_1_0_3.ko3"));
    ASSERT_FALSE(sticks.insert("update").isEmpty());
    ASSERT_TRUE(waitForFile("/etc/mtab", " /mnt "));
    const QMap<QString, QString> installed = folderSnapshot(root.path(install));
    ASSERT_FALSE(installed.isEmpty());
    ASSERT_TRUE(limitAddressSpace(*app, 512 << 20));

    ASSERT_NO_FATAL_FAILURE(runUpdate(7, kLongTimeoutMs));
    EXPECT_TRUE(output(*app).contains("SoftwareUpdateDialog::slotUpdated(0, 7) \n"));
    EXPECT_EQ(folderSnapshot(root.path(install)), installed);
    EXPECT_TRUE(QDir(root.path("/tmp")).entryList({"KOVA3_update-*"}, QDir::AllEntries).isEmpty());
    ASSERT_TRUE(touchThenDialogs(kMessageOnlyOk, 1)) << "OK closes the failure";
    EXPECT_EQ(app->state(), QProcess::Running);
}

// The power switch confirmed at "Update in Progress": the instrument powers
// off only once the install script, and the restore after a failed one, have
// ended, so the next boot finds whole programs. The script removes the
// programs, waits until the test has seen the confirmed power-off held back
// (or the power-off under way), then writes the new programs and records
// whether the power-off came first.
TEST_F(SettingsTest, APowerOffConfirmedDuringAnInstallWaitsForItsEnd)
{
    const QString install = QStringLiteral("/opt/KOVA3/bin");
    const QString started = QStringLiteral("/run/install-started");
    const QString gate = QStringLiteral("/run/install-go");
    const QString ended = QStringLiteral("/run/install-ended");
    const QString systemctlCalls = QStringLiteral("/run/kova-sim/systemctl.calls");
    const QByteArray script = "bin=\"$KOVA3_ROOT/opt/KOVA3/bin\"\n"
                              "rm -rf \"$bin\"\n"
                              ": > \"$KOVA3_ROOT/run/install-started\"\n"
                              "for i in $(seq 600); do [ -e \"$KOVA3_ROOT/run/install-go\" ] && break; sleep 0.1; done\n"
                              "mkdir \"$bin\"\n"
                              "printf 'new program\\n' > \"$bin/KOVA3.app\"\n"
                              "printf 'new verifier\\n' > \"$bin/KOVA3_Verifier\"\n"
                              "if grep -qs poweroff \"$KOVA3_ROOT/run/kova-sim/systemctl.calls\"; then echo after; "
                              "else echo before; fi > \"$KOVA3_ROOT/run/install-ended\"\n";
    const struct
    {
        const char* name;
        QByteArray lastLine;  // of the script
        bool succeeds;        // else the installation is restored
    } cases[] = {
        {"install", "", true},
        {"failed install, restored", "exit 3\n", false},
    };
    ASSERT_NO_FATAL_FAILURE(startAtHome());
    const kovasim::UsbSticks sticks(root.root());
    ASSERT_FALSE(sticks.insert("update").isEmpty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& file : {started, gate, ended, systemctlCalls})
            QFile::remove(root.path(file));
        ASSERT_TRUE(UpdatePackage("1.0.3", script + c.lastLine)
                        .write(sticks.stickFolder("update") + "/KOVA3_1_0_3.ko3"));
        if (app->state() != QProcess::Running) {
            ASSERT_TRUE(startApp());
            ASSERT_TRUE(waitForHomeScreen());
        }
        ASSERT_TRUE(waitForFile("/etc/mtab", " /mnt "));
        const QMap<QString, QString> before = folderSnapshot(root.path(install));

        ASSERT_NO_FATAL_FAILURE(runUpdate(5));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(root.path(started)); }, kTimeoutMs));
        ASSERT_TRUE(confirmPowerSwitch(*instrument, 2)) << "over the settings screen and the update dialog";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return output(*app).contains("power-off waits for the software update to end")
                       || root.readFile(systemctlCalls).contains("poweroff");
            },
            kLongTimeoutMs))
            << output(*app).toStdString();
        root.writeFile(gate, "");

        ASSERT_TRUE(app->waitForFinished(kLongTimeoutMs));
        EXPECT_EQ(app->exitCode(), 1);
        EXPECT_EQ(root.readFile(ended), "before\n") << "the install's end came before the power-off";
        EXPECT_EQ(root.readFile(systemctlCalls), "systemctl poweroff\n");
        EXPECT_TRUE(output(*app).contains(QStringLiteral("SoftwareUpdateDialog::slotUpdated(%1")
                                              .arg(c.succeeds ? "1, 0" : "0, 7")
                                              .toUtf8()))
            << output(*app).toStdString();
        if (c.succeeds) {
            const QDir bin(root.path(install));
            EXPECT_EQ(bin.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      (QStringList{"KOVA3.app", "KOVA3_Verifier"}));
            EXPECT_EQ(root.readFile(install + "/KOVA3.app"), "new program\n");
            EXPECT_EQ(root.readFile(install + "/KOVA3_Verifier"), "new verifier\n");
        } else {
            EXPECT_EQ(folderSnapshot(root.path(install)), before) << "put back before the power-off";
        }
        EXPECT_TRUE(QDir(root.path("/tmp")).entryList({"KOVA3_update-*"}, QDir::AllEntries).isEmpty());
    }
}

}  // namespace
