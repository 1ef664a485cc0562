/*
 * Tests a logrotate class inside a temporary root. The class writes the main logrotate
 * configuration and an rsyslog drop-in byte for byte, reads a size limit back from either file,
 * and rewrites both files at start-up only for some limits. It then runs the rotation program once
 * on its own thread and reports the largest log file whose name matches given patterns. Each test
 * builds its own TempRoot, so paths under /etc and /var/log land inside it. Where a run matters, a
 * script placed at /usr/sbin/logrotate appends its arguments to a calls file, so that run can be
 * checked.
 */
#include "System/logrotate.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <limits>

namespace {

// The exact text create_to_logrotate_conf must produce; its global "minsize 10M" is the limit read
// back later.
const QByteArray kExpectedConf =
    "# see man logrotate for details\n"
    "\n"
    "# rotate log files weekly\n"
    "#weekly\n"
    "\n"
    "# keep 4 weeks worth of backlogs\n"
    "rotate 2\n"
    "\n"
    "# size\n"
    "minsize 10M\n"
    "\n"
    "# create new (empty) log files after rotating old ones\n"
    "create\n"
    "\n"
    "# uncomment this if you want your log files compressed\n"
    "#compress\n"
    "\n"
    "# packages drop log rotation information into this directory\n"
    "include /etc/logrotate.d\n"
    "\n"
    "# no packages own wtmp, or btmp -- we'll rotate them here\n"
    "/var/log/wtmp {\n"
    "\tmissingok\n"
    "\tmonthly\n"
    "\tcreate 0664 root utmp\n"
    "\trotate 1\n"
    "}\n"
    "\n"
    "/var/log/btmp {\n"
    "\tmissingok\n"
    "\tmonthly\n"
    "\tcreate 0660 root utmp\n"
    "\trotate 1\n"
    "}\n"
    "\n"
    "# system-specific logs may be configured here\n";

// The exact rsyslog drop-in: three stanzas, each keeping two rotations at a 10M minimum size.
const QByteArray kExpectedRsyslog =
    "/var/log/syslog\n"
    "{\n"
    "\trotate 2\n"
    "\tminsize 10M\n"
    "\tcreate\n"
    "}\n"
    "\n"
    "/var/log/mail.info\n"
    "/var/log/mail.warn\n"
    "/var/log/mail.err\n"
    "/var/log/mail.log\n"
    "/var/log/daemon.log\n"
    "/var/log/kern.log\n"
    "{\n"
    "\trotate 2\n"
    "\tminsize 10M\n"
    "\tcreate\n"
    "}\n"
    "/var/log/auth.log\n"
    "/var/log/user.log\n"
    "/var/log/lpr.log\n"
    "/var/log/cron.log\n"
    "/var/log/debug\n"
    "/var/log/messages\n"
    "{\n"
    "\trotate 2\n"
    "\tminsize 10M\n"
    "\tcreate\n"
    "}\n";

TEST(LogRotate, WritesBothConfigurationFilesByteExact)
{
    TempRoot root;
    // Both files already exist, and each must end up equal to its expected text with nothing of
    // the old content left.
    root.writeFile("/etc/logrotate.conf", "old text that is much longer than nothing at all\n");
    root.writeFile("/etc/logrotate.d/rsyslog", "");
    logrotate rotation;
    EXPECT_TRUE(rotation.create_to_logrotate_conf());
    EXPECT_TRUE(rotation.create_to_logrotate_d_rsyslog());
    EXPECT_EQ(root.readFile("/etc/logrotate.conf"), kExpectedConf);
    EXPECT_EQ(root.readFile("/etc/logrotate.d/rsyslog"), kExpectedRsyslog);
    // Pinning the line counts catches a newline added to or dropped from the expected constants
    // themselves.
    EXPECT_EQ(kExpectedConf.count('\n'), 36);
    EXPECT_EQ(kExpectedRsyslog.count('\n'), 29);
    // 10M reads back as 10 × 1024 × 1024 = 10485760, whether taken from the main file or the
    // drop-in.
    EXPECT_EQ(rotation.size_from_logrotate_conf("/etc/logrotate.conf"), 10485760);
    EXPECT_EQ(rotation.size_from_logrotate_conf("/etc/logrotate.d/rsyslog"), 10485760);
}

TEST(LogRotate, AFileThatCannotBeWrittenIsReportedAndLeftAlone)
{
    // Without the folder the drop-in cannot be opened, so the call fails and does not create the
    // folder.
    TempRoot root;  // no /etc/logrotate.d folder
    logrotate rotation;
    EXPECT_FALSE(rotation.create_to_logrotate_d_rsyslog());
    EXPECT_FALSE(QFileInfo::exists(root.path("/etc/logrotate.d")));
}

TEST(LogRotate, ReadsTheSizeLimit)
{
    struct Case
    {
        const char* text;  // nullptr: no file
        int limit;
    };
    // k, M and G multiply by 1024, 1024² and 1024³, so 10240k gives 10485760 and 11M gives
    // 11534336. -1 means no size line, an empty file or no file; 0 means a size line whose number
    // does not parse.
    const Case cases[] = {
        {"minsize 10M\n", 10485760},
        {"# size\nsize 10240k\n", 10485760},
        {"size 11M", 11534336},
        {"maxsize 1G\n", 1 << 30},
        {"size 100\n", 10},  // no unit: the last digit is taken for one
        {"size abcM\n", 0},
        {"size \n", 0},
        {"# size\n# no limit here\n", -1},
        {"rotate 2\n", -1},
        {"", -1},
        {nullptr, -1},
        {"size 4096G\n", std::numeric_limits<int>::max()},  // beyond int: never in range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        TempRoot root;
        if (c.text)
            root.writeFile("/etc/logrotate.conf", QByteArray(c.text));
        EXPECT_EQ(logrotate().size_from_logrotate_conf("/etc/logrotate.conf"), c.limit);
    }
}

TEST(LogRotate, StartUpRewritesOnlyAWrongLimitAndRotatesOnce)
{
    struct Case
    {
        const char* conf;  // nullptr: no file
        bool rewritten;
    };
    // Only the first three files are left as written. Every other one, a missing file included, is
    // rewritten to both expected texts.
    const Case cases[] = {
        {"minsize 10M\n", false},      {"size 10240k\n", false}, {"size 115343350\n", false},
        {"size 11M\n", true},          {"size 9M\n", true},      {"size 10485750\n", true},
        {"rotate 2\n", true},          {nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf ? c.conf : "(no file)");
        TempRoot root;
        if (c.conf)
            root.writeFile("/etc/logrotate.conf", c.conf);
        root.writeFile("/etc/logrotate.d/rsyslog", "hand-made\n");
        // The script relies on KOVA3_ROOT pointing at the temporary root, so logrotate.calls lands
        // inside it.
        root.writeScript("/usr/sbin/logrotate", "echo \"$@\" >> \"$KOVA3_ROOT/logrotate.calls\"\n");

        logrotate rotation;
        // The return value says whether a rewrite was done. wait joins the rotation thread before
        // any file is read.
        EXPECT_EQ(rotation.checkConfigurationAndStart(), c.rewritten);
        ASSERT_TRUE(rotation.wait(10000));

        // In every case the program runs exactly once, forced, on the drop-in folder.
        EXPECT_EQ(root.readFile("/logrotate.calls"), QByteArray("-f /etc/logrotate.d/\n"));
        if (c.rewritten) {
            EXPECT_EQ(root.readFile("/etc/logrotate.conf"), kExpectedConf);
            EXPECT_EQ(root.readFile("/etc/logrotate.d/rsyslog"), kExpectedRsyslog);
        } else {
            EXPECT_EQ(root.readFile("/etc/logrotate.conf"), QByteArray(c.conf));
            EXPECT_EQ(root.readFile("/etc/logrotate.d/rsyslog"), QByteArray("hand-made\n"));
        }
    }
}

// A rewrite that fails is not told as done; the rotation runs all the same.
TEST(LogRotate, StartUpTellsARewriteThatFailedAsNone)
{
    TempRoot root;  // no /etc/logrotate.d folder: its file cannot be written
    root.writeFile("/etc/logrotate.conf", "size 9M\n");
    root.writeScript("/usr/sbin/logrotate", "echo \"$@\" >> \"$KOVA3_ROOT/logrotate.calls\"\n");
    logrotate rotation;
    // A 9M limit asks for a rewrite, but the drop-in cannot be written, so false is returned.
    EXPECT_FALSE(rotation.checkConfigurationAndStart());
    ASSERT_TRUE(rotation.wait(10000));
    EXPECT_EQ(root.readFile("/logrotate.calls"), QByteArray("-f /etc/logrotate.d/\n"));
}

TEST(LogRotate, AMissingRotationProgramOnlyEndsTheThread)
{
    TempRoot root;
    root.writeFile("/etc/logrotate.conf", "minsize 10M\n");
    logrotate rotation;
    // The limit needs no rewrite and no program exists, yet the thread still starts and ends.
    EXPECT_FALSE(rotation.checkConfigurationAndStart());
    EXPECT_TRUE(rotation.wait(10000));
    EXPECT_TRUE(rotation.isFinished());
}

TEST(LogRotate, LargestLogFile)
{
    TempRoot root;
    root.writeFile("/var/log/syslog", QByteArray(10, 'x'));
    root.writeFile("/var/log/syslog.1", QByteArray(30, 'x'));
    root.writeFile("/var/log/.syslog.hidden", QByteArray(40, 'x'));
    root.writeFile("/var/log/kern.log", QByteArray(50, 'x'));
    logrotate rotation;
    // Only names matching a pattern count, so kern.log's 50 bytes never do. The hidden file counts
    // only under the explicit .syslog* pattern.
    EXPECT_EQ(rotation.max_size_for_log_files({"syslog*"}), 30);
    EXPECT_EQ(rotation.max_size_for_log_files({"syslog*", ".syslog*"}), 40);
    try {
        // When no file matches, the call throws a QString message rather than returning a size.
        rotation.max_size_for_log_files({"mail*"});
        ADD_FAILURE() << "no exception";
    } catch (const QString& message) {
        EXPECT_EQ(message, QString("the log files is not exist."));
    }
}

}  // namespace
