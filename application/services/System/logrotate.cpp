/*
 * Keeps the rotation program's size limit at 10 MiB and forces a rotation on a low-priority
 * thread. checkConfigurationAndStart reads the first size entry of /etc/logrotate.conf through
 * size_from_logrotate_conf. When the limit in bytes falls outside the window from 10 MiB up to 11
 * MiB, both configuration files are rewritten from the fixed line tables through writeLines. The
 * thread is then started, and its run() calls logrotate with -f. max_size_for_log_files stands
 * apart and measures the largest matching file under /var/log.
 */
#include "System/logrotate.h"

#include "platform/CommandRunner.h"
#include "platform/Log.h"
#include "platform/Root.h"
#include "platform/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace {

const QString kLogrotateConf = QStringLiteral("/etc/logrotate.conf");
const QString kRsyslogConf = QStringLiteral("/etc/logrotate.d/rsyslog");
// A written "minsize 10M" reads back as 10 << 20 = 10485760, the lowest limit kept. "minsize 11M"
// gives 11534336 and leads to a rewrite.
constexpr qint64 kMinLimit = 10485760;  // 10 MiB
constexpr qint64 kMaxLimit = 11534336;  // 11 MiB, excluded

const char* const kLogrotateConfLines[] = {
    "# see man logrotate for details",
    "",
    "# rotate log files weekly",
    "#weekly",
    "",
    "# keep 4 weeks worth of backlogs",
    "rotate 2",
    "",
    "# size",
    "minsize 10M",
    "",
    "# create new (empty) log files after rotating old ones",
    "create",
    "",
    "# uncomment this if you want your log files compressed",
    "#compress",
    "",
    "# packages drop log rotation information into this directory",
    "include /etc/logrotate.d",
    "",
    "# no packages own wtmp, or btmp -- we'll rotate them here",
    "/var/log/wtmp {",
    "\tmissingok",
    "\tmonthly",
    "\tcreate 0664 root utmp",
    "\trotate 1",
    "}",
    "",
    "/var/log/btmp {",
    "\tmissingok",
    "\tmonthly",
    "\tcreate 0660 root utmp",
    "\trotate 1",
    "}",
    "",
    "# system-specific logs may be configured here",
};

const char* const kRsyslogLines[] = {
    "/var/log/syslog",
    "{",
    "\trotate 2",
    "\tminsize 10M",
    "\tcreate",
    "}",
    "",
    "/var/log/mail.info",
    "/var/log/mail.warn",
    "/var/log/mail.err",
    "/var/log/mail.log",
    "/var/log/daemon.log",
    "/var/log/kern.log",
    "{",
    "\trotate 2",
    "\tminsize 10M",
    "\tcreate",
    "}",
    "/var/log/auth.log",
    "/var/log/user.log",
    "/var/log/lpr.log",
    "/var/log/cron.log",
    "/var/log/debug",
    "/var/log/messages",
    "{",
    "\trotate 2",
    "\tminsize 10M",
    "\tcreate",
    "}",
};

// Through a temporary file: the rotation program and the launcher never see a
// half-written configuration, and a failed write leaves the old one in place.
template <size_t N>
bool writeLines(const QString& logicalPath, const char* const (&lines)[N])
{
    QSaveFile file(platform::rootPath(logicalPath));
    if (!platform::openSaveFile(file)) {
        KLOG << "cannot write" << logicalPath;
        return false;
    }
    // Each line gets its own newline, so the file ends with one. A short write cancels the file,
    // so commit then fails and the old file stays.
    for (const char* line : lines) {
        const QByteArray bytes = QByteArray(line) + '\n';
        if (file.write(bytes) != bytes.size()) {
            file.cancelWriting();
            break;
        }
    }
    const bool ok = file.commit();
    if (!ok)
        KLOG << "cannot write" << logicalPath;
    return ok;
}

}  // namespace

logrotate::logrotate(QObject* parent)
    : QThread(parent)
{
}

logrotate::~logrotate()
{
    // Destroying a running QThread aborts the program.
    wait();
}

bool logrotate::create_to_logrotate_conf()
{
    KLOG_ENTER;
    return writeLines(kLogrotateConf, kLogrotateConfLines);
}

bool logrotate::create_to_logrotate_d_rsyslog()
{
    KLOG_ENTER;
    return writeLines(kRsyslogConf, kRsyslogLines);
}

int logrotate::size_from_logrotate_conf(QString path)
{
    QFile file(platform::rootPath(path));
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return -1;
    QByteArray bytes = file.readAll();
    // Text after the first NUL byte is dropped before the UTF-8 decoding.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    const QString text = QString::fromUtf8(bytes);

    QStringList parts;
    // Every occurrence counts, including the one inside "minsize" and those in comments. For "#
    // size" the rest of the line is just "size", one part, so the search moves on; for "minsize
    // 10M" it is "size 10M", two parts, and the search stops.
    for (int hit = text.indexOf(QLatin1String("size")); hit >= 0; hit = text.indexOf(QLatin1String("size"), hit + 1)) {
        const int end = text.indexOf(QLatin1Char('\n'), hit);
        parts = text.mid(hit, end < 0 ? -1 : end - hit).split(QLatin1Char(' '));
        if (parts.size() > 1)
            break;
    }
    // The result is -1 when no occurrence is followed by a space-separated value.
    if (parts.size() < 2)
        return -1;

    const QString value = parts[1];
    // Two spaces after "size" leave an empty second part, which reads as 0; that is below the
    // window and leads to a rewrite.
    if (value.isEmpty())
        return 0;
    // The last character is taken as the unit and cut off: "10M" gives 10, then 10 << 20 =
    // 10485760. A "k" multiplies by 1024 and a "G" shifts by 30.
    qint64 size = value.left(value.size() - 1).toLongLong();
    const QChar unit = value.back();
    if (unit == QLatin1Char('k'))
        size *= 1024;
    else if (unit == QLatin1Char('M'))
        size <<= 20;
    else if (unit == QLatin1Char('G'))
        size <<= 30;
    // A limit beyond int is out of range anyway; saturate rather than wrap
    // into the accepted window.
    if (size > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (size < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(size);
}

int logrotate::max_size_for_log_files(QStringList filters)
{
    const QDir dir(platform::rootPath(QStringLiteral("/var/log")));
    const QFileInfoList files =
        dir.entryInfoList(filters, QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    // Hidden and system files count too, and no order is needed to find a maximum.
    if (files.isEmpty())
        throw QString(QStringLiteral("the log files is not exist."));
    qint64 largest = 0;
    for (const QFileInfo& info : files)
        largest = std::max(largest, info.size());
    // A size above the int range comes back as its maximum.
    return static_cast<int>(std::min<qint64>(largest, std::numeric_limits<int>::max()));
}

void logrotate::force_run_logrotate()
{
    KLOG_ENTER;
    // A rotation that fails leaves the logs to the next start's.
    static_cast<void>(platform::CommandRunner::run(QStringLiteral("logrotate"),
                                                   {QStringLiteral("-f"), QStringLiteral("/etc/logrotate.d/")},
                                                   platform::CommandRunner::kDefaultTimeoutMs));
}

void logrotate::run()
{
    // This is what the started thread executes, so the rotation does not hold up the thread that
    // called start.
    force_run_logrotate();
}

bool logrotate::checkConfigurationAndStart()
{
    const int limit = size_from_logrotate_conf(kLogrotateConf);
    KLOG_VALUE("logrotate size", limit);
    bool rewritten = false;
    // A result of -1 for a missing file or entry also falls below the window and leads to a
    // rewrite.
    if (limit < kMinLimit || limit >= kMaxLimit) {
        // Both are tried: each file stands for itself.
        const bool conf = create_to_logrotate_conf();
        // The rsyslog write stands left of && and the conf write ran before it, so neither call
        // can be skipped.
        rewritten = create_to_logrotate_d_rsyslog() && conf;
    }
    // The rotation starts whether or not anything was rewritten, and also when a rewrite failed.
    start(QThread::LowPriority);
    return rewritten;
}
