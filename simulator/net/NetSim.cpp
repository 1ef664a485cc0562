/*
 * Simulates a device's network tools and interfaces entirely through files under one root folder,
 * so every method is const and separate processes share the same state. installStandIns writes
 * shell scripts into <root>/sbin that re-run the simulator with "run TOOL". Those runs land in
 * runIp, runIfup or runIfdown, and each of these first passes through begin, which logs the call
 * and applies any scripted hold or exit code. Test-side setters edit the marker files under the
 * state folder. syncLink then turns the up, plugged and associated markers into the fake sysfs
 * flags, the carrier and the PHY register, while setIfstate keeps the ifstate list that marks
 * interfaces as configured.
 */
#include "NetSim.h"

#include "platform/InterfaceFiles.h"
#include "platform/SimulatedNet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAddressEntry>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTextStream>
#include <QThread>

#include <cerrno>
#include <csignal>

#ifndef KOVA_NET_SIM_PROGRAM
#error "KOVA_NET_SIM_PROGRAM names the kova-net-sim program the stand-ins run"
#endif

// Resources of a static library must be registered from the global namespace.
static void initNetResources()
{
    Q_INIT_RESOURCE(net_files);
}

namespace kovasim {

namespace {

using platform::SimulatedNet;

// Holds one "name=name" line per configured interface; isConfigured and setIfstate read and
// rewrite the whole file.
const QString kIfstate = QStringLiteral("/run/network/ifstate");
const QString kInterfacesD = QStringLiteral("/etc/network/interfaces.d");
// Each of these becomes an executable script under <root>/sbin in installStandIns.
const char* const kTools[] = {"ip", "ifup", "ifdown", "wpa_cli"};
constexpr unsigned kIffBroadcastMulticast = 0x1002;
constexpr unsigned kIffUp = 0x1;
constexpr unsigned kIffRunning = 0x40;
// The PHY's basic status register with and without the link bit (bit 2).
constexpr unsigned kBmsrLink = 0x796d;
constexpr unsigned kBmsrNoLink = 0x7969;
// begin polls the hold file at this interval, so a held tool resumes within about 20 ms of the
// file being removed.
constexpr int kHoldPollMs = 20;
// runPreUp gives each pre-up command this long; a command still running after it counts as failed.
constexpr int kPreUpTimeoutMs = 30000;

// Creates the parent folders first. Returns false on an open failure or a short write. The execute
// bits are added only after closing. Empty content leaves an empty file, which setFlag uses as a
// marker.
bool writeFile(const QString& path, const QByteArray& content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return !executable
           || file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                  | QFileDevice::ExeOther);
}

bool appendLine(const QString& path, const QString& line)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    const QByteArray bytes = line.toUtf8() + '\n';
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

// A missing or unreadable file reads as empty, so an absent state file acts as an empty list or an
// unset value.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Single-quotes the text for sh, turning each quote into '\'' so that "it's" becomes 'it'\''s'.
QString shellQuoted(const QString& text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1String("'"), QLatin1String("'\\''")) + QLatin1Char('\'');
}

// The name as wpa_cli prints it: quote, backslash and unprintable bytes escaped.
QString printed(const QByteArray& ssid)
{
    // Each byte is handled separately, so a two-byte UTF-8 character such as é becomes \xc3\xa9;
    // tabs and newlines are escaped too, so the result never breaks the tab-separated aps file.
    QString out;
    for (const char c : ssid) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            out += QStringLiteral("\\") + QLatin1Char(c);
        else if (byte < 0x20 || byte > 0x7E)
            out += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        else
            out += QLatin1Char(c);
    }
    return out;
}

// A value of the supplicant file: a quoted text or hex digits.
QByteArray supplicantValue(const QString& value)
{
    // The size check sends a lone quote character to the hex branch. For example, "\"home\""
    // yields home, while "0a1b" yields the two bytes 0x0a and 0x1b.
    if (value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')) && value.size() >= 2)
        return value.mid(1, value.size() - 2).toUtf8();
    return QByteArray::fromHex(value.toLatin1());
}

// The parts of one interfaces.d file that runIfup acts on.
struct Stanza
{
    QString method;  // empty: no iface line for the interface
    QStringList preUp;
    QString wpaConf;
    QString address;
    QString netmask;
};

// Splits each line into whitespace-separated words and skips lines with fewer than two. method is
// the fourth word of an "iface NAME inet METHOD" line, but only for the requested name. The other
// keys are taken from every line of the file: pre-up commands accumulate in order, and a later
// wpa-conf, address or netmask overwrites an earlier one.
Stanza readStanza(const QByteArray& text, const QString& name)
{
    Stanza stanza;
    for (const QByteArray& raw : text.split('\n')) {
        const QStringList words = QString::fromUtf8(raw).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() < 2)
            continue;
        const QString key = words[0];
        const QString rest = words.mid(1).join(QLatin1Char(' '));
        if (key == QLatin1String("iface") && words.size() >= 4 && words[1] == name)
            stanza.method = words[3];
        else if (key == QLatin1String("pre-up"))
            stanza.preUp << rest;
        else if (key == QLatin1String("wpa-conf"))
            stanza.wpaConf = rest;
        else if (key == QLatin1String("address"))
            stanza.address = rest;
        else if (key == QLatin1String("netmask"))
            stanza.netmask = rest;
    }
    return stanza;
}

// One line of the aps file. ssid is stored in its printed form and key in plain text.
struct AccessPoint
{
    QString bssid, frequency, level, flags, ssid, key;
};

QList<AccessPoint> readAccessPoints(const QString& path)
{
    QList<AccessPoint> aps;
    // Lines without exactly six tab-separated fields, including the empty piece after the final
    // newline, are dropped.
    for (const QByteArray& line : readAll(path).split('\n')) {
        const QStringList f = QString::fromUtf8(line).split(QLatin1Char('\t'));
        if (f.size() == 6)
            aps.append({f[0], f[1], f[2], f[3], f[4], f[5]});
    }
    return aps;
}

// "ip/prefix" from an address and a netmask or prefix length; empty when either is no good.
QString withPrefix(const QString& address, const QString& netmask)
{
    const QHostAddress ip(address);
    if (ip.isNull())
        return QString();
    QNetworkAddressEntry entry;
    entry.setIp(ip);
    bool ok = false;
    const int prefix = netmask.toInt(&ok);
    if (ok)
        entry.setPrefixLength(prefix);
    else
        entry.setNetmask(QHostAddress(netmask));
    // A netmask or prefix that QNetworkAddressEntry cannot accept leaves the length negative, and
    // the result is then empty.
    if (entry.prefixLength() < 0)
        return QString();
    return ip.toString() + QLatin1Char('/') + QString::number(entry.prefixLength());
}

bool processAlive(qint64 pid)
{
    // Signal 0 only tests whether the process exists. EPERM means it exists but belongs to another
    // user, so it still counts as alive.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Takes the interface name as the last argument that is not an option, so "-v eth0" gives eth0.
// With only options, the result is empty.
QString lastArgument(const QStringList& args)
{
    for (int i = args.size() - 1; i >= 0; --i) {
        if (!args[i].startsWith(QLatin1Char('-')))
            return args[i];
    }
    return QString();
}

}  // namespace

// An absolute root keeps physical paths and the KOVA3_ROOT passed to pre-up commands independent
// of the working directory.
NetSim::NetSim(const QString& root)
    : m_root(QDir(root).absolutePath())
{
    // Registers the resources that hold check-link.sh before installStandIns reads it.
    initNetResources();
}

QString NetSim::statePath(const QString& relative) const
{
    // Logical paths begin with '/', so plain concatenation with the root yields a path under it.
    return physical(QLatin1String(SimulatedNet::kStateFolder) + QLatin1Char('/') + relative);
}

QString NetSim::sysPath(const QString& name, const QString& file) const
{
    return physical(QLatin1String(SimulatedNet::kSysClassNet) + QLatin1Char('/') + name + QLatin1Char('/') + file);
}

bool NetSim::exists(const QString& name) const
{
    // Rejecting empty names and names with a slash keeps a name from pointing outside the sysfs
    // folder. An interface exists exactly when its sysfs directory does.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && QFileInfo(sysPath(name, QString())).isDir();
}

bool NetSim::setFlag(const QString& relative, bool on) const
{
    const QString path = statePath(relative);
    // Switching a flag on writes an empty marker file. Switching it off also succeeds when the
    // marker was already absent.
    return on ? writeFile(path, QByteArray()) : (!QFileInfo::exists(path) || QFile::remove(path));
}

bool NetSim::installStandIns(const QString& program) const
{
    // KOVA_NET_SIM_PROGRAM must be defined at build time, so this default always exists.
    const QString simulator = program.isEmpty() ? QStringLiteral(KOVA_NET_SIM_PROGRAM) : program;
    for (const char* tool : kTools) {
        // The script works out the root at run time as the parent of its own sbin folder, so the
        // root tree can be moved. It passes every argument through unchanged.
        const QByteArray script = "#!/bin/sh\n"
                                  "# Stand-in for " + QByteArray(tool) + " in a simulated instrument root: the network\n"
                                  "# simulator plays it (see simulator/net).\n"
                                  "root=$(cd \"$(dirname \"$0\")/..\" && pwd)\n"
                                  "exec " + shellQuoted(simulator).toUtf8() + " \"$root\" run " + tool + " \"$@\"\n";
        if (!writeFile(physical(QStringLiteral("/sbin/") + QLatin1String(tool)), script, true))
            return false;
    }
    QFile checkLink(QStringLiteral(":/kovasim/net/check-link.sh"));
    if (!checkLink.open(QIODevice::ReadOnly) || !writeFile(physical(QLatin1String(platform::netconf::kCheckLinkScript)), checkLink.readAll(), true))
        return false;
    // As after power-up: every interface down without addresses, nothing
    // configured, no client running; the cables stay as they are.
    QDir(statePath(QStringLiteral("wpa_cli"))).removeRecursively();
    const QDir net(physical(QLatin1String(SimulatedNet::kSysClassNet)));
    // Only the up, addresses and associated markers are cleared; plugged, dhcp and bmsr stay.
    // syncLink then rewrites the flags and removes the carrier for the now-down interface.
    for (const QString& name : net.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const char* state : {"/up", "/addresses", "/associated"})
            QFile::remove(statePath(name + QLatin1String(state)));
        if (!syncLink(name))
            return false;
    }
    return QDir().mkpath(physical(kInterfacesD)) && QDir().mkpath(net.path())
           && QDir().mkpath(statePath(QStringLiteral("wpa_cli"))) && writeFile(physical(kIfstate), QByteArray());
}

bool NetSim::add(const QString& name, const QString& modalias) const
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || exists(name))
        return false;
    // The new index is one above the highest existing ifindex and at least 2. With eth0 at 2 and
    // wlan0 at 3, the next interface gets 4 and a MAC address ending in :04; index 26 would end in
    // :1a.
    int index = 1;  // the loopback's
    const QDir net(physical(QLatin1String(SimulatedNet::kSysClassNet)));
    for (const QString& other : net.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        index = std::max(index, readAll(sysPath(other, QStringLiteral("ifindex"))).trimmed().toInt());
    ++index;
    const QString alias = !modalias.isEmpty() ? modalias
                          : name.startsWith(QLatin1String("eth")) ? QStringLiteral("platform:sunxi_gmac")
                                                                  : QString();
    // Clears state left by an earlier interface of the same name, so a stale dhcp or associated
    // marker does not carry over.
    QDir(statePath(name)).removeRecursively();
    const bool ok = writeFile(sysPath(name, QStringLiteral("ifindex")), QByteArray::number(index) + '\n')
                    && writeFile(sysPath(name, QStringLiteral("address")),
                                 QStringLiteral("02:4b:56:00:00:%1\n").arg(index, 2, 16, QLatin1Char('0')).toLatin1())
                    && (alias.isEmpty()
                        || writeFile(sysPath(name, QStringLiteral("device/modalias")), alias.toUtf8() + '\n'))
                    && (!alias.contains(QLatin1String(":sunxi_gmac"))
                        || writeFile(statePath(name + QStringLiteral("/bmsr")), QByteArray()))
                    && setFlag(name + QStringLiteral("/plugged"), true);
    return ok && syncLink(name);
}

bool NetSim::remove(const QString& name) const
{
    if (!exists(name))
        return false;
    // Unconfigures the interface before deleting its folders. If ifstate cannot be written, the
    // result is false even though both folders were removed.
    const bool unconfigured = setIfstate(name, false);
    QDir(statePath(name)).removeRecursively();
    return QDir(sysPath(name, QString())).removeRecursively() && unconfigured;
}

bool NetSim::plug(const QString& name) const
{
    return exists(name) && setFlag(name + QStringLiteral("/plugged"), true) && syncLink(name);
}

bool NetSim::unplug(const QString& name) const
{
    return exists(name) && setFlag(name + QStringLiteral("/plugged"), false) && syncLink(name);
}

bool NetSim::setDhcpAddress(const QString& name, const QString& addressWithPrefix) const
{
    return exists(name) && !withPrefix(addressWithPrefix.section(QLatin1Char('/'), 0, 0),
                                       addressWithPrefix.section(QLatin1Char('/'), 1)).isEmpty()
           && writeFile(statePath(name + QStringLiteral("/dhcp")), addressWithPrefix.toLatin1() + '\n');
}

bool NetSim::isUp(const QString& name) const
{
    return QFileInfo::exists(statePath(name + QStringLiteral("/up")));
}

bool NetSim::setUp(const QString& name, bool up) const
{
    // The flags and carrier follow the up marker at once, through syncLink.
    return setFlag(name + QStringLiteral("/up"), up) && syncLink(name);
}

bool NetSim::syncLink(const QString& name) const
{
    const bool up = isUp(name);
    const bool plugged = QFileInfo::exists(statePath(name + QStringLiteral("/plugged")));
    // A wireless interface has a link only when it is both in reach and associated; a wired one
    // needs only its cable.
    const bool wireless = name.startsWith(QLatin1String("wl"));
    const bool link = plugged && (!wireless || QFileInfo::exists(statePath(name + QStringLiteral("/associated"))));
    // Plugged and up gives 0x1043; up without a link gives 0x1003 and carrier 0; down gives 0x1002
    // and no carrier file.
    const unsigned flags = kIffBroadcastMulticast | (up ? kIffUp : 0) | (up && link ? kIffRunning : 0);
    bool ok = writeFile(sysPath(name, QStringLiteral("flags")), QStringLiteral("0x%1\n").arg(flags, 0, 16).toLatin1());
    const QString carrier = sysPath(name, QStringLiteral("carrier"));
    ok = ok && (up ? writeFile(carrier, link ? "1\n" : "0\n") : (!QFileInfo::exists(carrier) || QFile::remove(carrier)));
    const QString bmsr = statePath(name + QStringLiteral("/bmsr"));
    // The PHY link bit follows the cable alone, whether or not the interface is up.
    if (QFileInfo::exists(bmsr))
        ok = ok && writeFile(bmsr, QStringLiteral("0x%1\n").arg(plugged ? kBmsrLink : kBmsrNoLink, 4, 16, QLatin1Char('0')).toLatin1());
    return ok;
}

bool NetSim::addAccessPoint(const QString& ssid, int level, const QString& key, int frequency) const
{
    const QString path = statePath(QStringLiteral("aps"));
    const QString shown = printed(ssid.toUtf8());
    // A key with a tab or newline would break the tab-separated line format, so it is refused.
    if (ssid.isEmpty() || key.contains(QLatin1Char('\t')) || key.contains(QLatin1Char('\n')))
        return false;
    QByteArray kept;
    for (const AccessPoint& ap : readAccessPoints(path)) {
        // Access points are matched by printed SSID, so adding an existing SSID replaces its line
        // instead of duplicating it.
        if (ap.ssid != shown)
            kept += QStringList{ap.bssid, ap.frequency, ap.level, ap.flags, ap.ssid, ap.key}.join(QLatin1Char('\t')).toUtf8() + '\n';
    }
    // The hash is padded to eight hex digits and the last eight are kept; a hash of "3f2a" becomes
    // 02:00:00:00:3f:2a.
    const QByteArray digest = QByteArray::number(qHash(shown), 16).rightJustified(8, '0').right(8);
    const QString bssid = QStringLiteral("02:00:%1:%2:%3:%4")
                              .arg(QLatin1String(digest.mid(0, 2)), QLatin1String(digest.mid(2, 2)),
                                   QLatin1String(digest.mid(4, 2)), QLatin1String(digest.mid(6, 2)));
    const QString flags = key.isEmpty() ? QStringLiteral("[ESS]") : QStringLiteral("[WPA2-PSK-CCMP][ESS]");
    kept += QStringList{bssid, QString::number(frequency), QString::number(level), flags, shown, key}
                .join(QLatin1Char('\t'))
                .toUtf8()
            + '\n';
    return writeFile(path, kept);
}

bool NetSim::setExitCode(const QString& tool, int exitCode) const
{
    const QString path = statePath(tool + QStringLiteral(".exit"));
    if (exitCode < 0)
        return !QFileInfo::exists(path) || QFile::remove(path);
    return writeFile(path, QByteArray::number(exitCode) + '\n');
}

bool NetSim::setHold(const QString& tool, bool hold) const
{
    return setFlag(tool + QStringLiteral(".hold"), hold);
}

bool NetSim::setScanBusy(bool busy) const
{
    return setFlag(QStringLiteral("scan-busy"), busy);
}

QByteArray NetSim::scanListing() const
{
    QByteArray listing;
    for (const AccessPoint& ap : readAccessPoints(statePath(QStringLiteral("aps"))))
        listing += QStringList{ap.bssid, ap.frequency, ap.level, ap.flags, ap.ssid}.join(QLatin1Char('\t')).toUtf8() + '\n';
    return listing;
}

QStringList NetSim::calls() const
{
    return QString::fromUtf8(readAll(statePath(QStringLiteral("calls")))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int NetSim::begin(const QString& tool, const QStringList& args) const
{
    // The call is logged before the hold, so a test sees it while the tool is still waiting.
    appendLine(statePath(QStringLiteral("calls")), (QStringList{tool} + args).join(QLatin1Char(' ')));
    while (QFileInfo::exists(statePath(tool + QStringLiteral(".hold"))))
        QThread::msleep(kHoldPollMs);
    bool ok = false;
    // The exit file is read only after the hold ends, so a test can set the code while the tool
    // waits. A missing or non-numeric file gives -1, and the tool then runs normally. A scripted 0
    // ends the tool with success without it doing anything.
    const int code = readAll(statePath(tool + QStringLiteral(".exit"))).trimmed().toInt(&ok);
    return ok ? code : -1;
}

bool NetSim::isConfigured(const QString& name) const
{
    // Requires an exact line match, such as "eth0=eth0".
    return readAll(physical(kIfstate)).split('\n').contains((name + QLatin1Char('=') + name).toUtf8());
}

bool NetSim::setIfstate(const QString& name, bool configured) const
{
    QList<QByteArray> lines = readAll(physical(kIfstate)).split('\n');
    // Drops blank lines and every copy of the entry, then appends it once when it is being
    // configured. An empty list writes an empty file.
    lines.removeAll(QByteArray());
    lines.removeAll((name + QLatin1Char('=') + name).toUtf8());
    if (configured)
        lines << (name + QLatin1Char('=') + name).toUtf8();
    return writeFile(physical(kIfstate), lines.isEmpty() ? QByteArray() : lines.join('\n') + '\n');
}

QString NetSim::eventQueue(const QString& name, qint64 pid) const
{
    // For example, wlan0 and pid 1234 give wpa_cli/wlan0.1234.events.
    return statePath(QStringLiteral("wpa_cli/%1.%2.events").arg(name, QString::number(pid)));
}

void NetSim::sendEvent(const QString& name, const QString& event) const
{
    const QDir clients(statePath(QStringLiteral("wpa_cli")));
    for (const QString& file : clients.entryList({name + QStringLiteral(".*.events")}, QDir::Files)) {
        // The pid is the second-to-last dot-separated part. Queues of dead clients are deleted
        // instead of written to, and each event line is prefixed with "<3>".
        const qint64 pid = file.section(QLatin1Char('.'), -2, -2).toLongLong();
        if (processAlive(pid))
            appendLine(clients.filePath(file), QStringLiteral("<3>") + event);
        else
            QFile::remove(clients.filePath(file));
    }
}

bool NetSim::associate(const QString& name, const QString& wpaConf) const
{
    // Cleared first, so every failure path below leaves the interface unassociated.
    QFile::remove(statePath(name + QStringLiteral("/associated")));
    QByteArray ssid, psk;
    bool open = false;
    // The last matching line of each setting wins, and any key_mgmt other than NONE means a
    // secured network.
    static const QRegularExpression setting(QStringLiteral("^\\s*(ssid|psk|key_mgmt)=(.*)$"));
    for (const QByteArray& line : readAll(physical(wpaConf)).split('\n')) {
        const QRegularExpressionMatch m = setting.match(QString::fromUtf8(line));
        if (!m.hasMatch())
            continue;
        if (m.captured(1) == QLatin1String("ssid"))
            ssid = supplicantValue(m.captured(2).trimmed());
        else if (m.captured(1) == QLatin1String("psk"))
            psk = supplicantValue(m.captured(2).trimmed());
        else
            open = m.captured(2).trimmed() == QLatin1String("NONE");
    }
    if (ssid.isEmpty())
        return false;
    for (const AccessPoint& ap : readAccessPoints(statePath(QStringLiteral("aps")))) {
        if (ap.ssid != printed(ssid))
            continue;
        // When the security type differs, the function fails without emitting any event.
        if (ap.key.isEmpty() != open)
            return false;  // the security does not match: the supplicant never tries
        // The psk is compared as its decoded bytes: quoted passphrase text, or the bytes of its
        // hex digits. A wrong key sends a temp-disabled event to every live client.
        if (!open && psk != ap.key.toUtf8()) {
            sendEvent(name, QStringLiteral("CTRL-EVENT-SSID-TEMP-DISABLED id=0 ssid=\"%1\" auth_failures=1 "
                                           "duration=10 reason=WRONG_KEY")
                                .arg(ap.ssid));
            return false;
        }
        sendEvent(name, QStringLiteral("CTRL-EVENT-CONNECTED - Connection to %1 completed [id=0 id_str=]").arg(ap.bssid));
        return writeFile(statePath(name + QStringLiteral("/associated")), ssid + '\n');
    }
    // An SSID that is not in reach fails without emitting any event.
    return false;
}

bool NetSim::runPreUp(const QString& command) const
{
    const QStringList words = command.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return true;
    // An absolute program path is mapped into the root; a bare name is left for QProcess to find.
    // The words are split on spaces with no shell quoting.
    const QString program = words.front().startsWith(QLatin1Char('/')) ? physical(words.front()) : words.front();
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KOVA3_ROOT"), m_root);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, words.mid(1));
    // A program that fails to start, crashes, times out or exits non-zero all count as failure.
    return process.waitForFinished(kPreUpTimeoutMs) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

int NetSim::runIp(const QStringList& args) const
{
    const int scripted = begin(QStringLiteral("ip"), args);
    if (scripted >= 0)
        return scripted;
    QStringList rest = args;
    // Needs at least "link set IF STATE". Each takeFirst consumes a word, so rest starts at the
    // interface or "dev".
    if (rest.size() < 4 || rest.takeFirst() != QLatin1String("link") || rest.takeFirst() != QLatin1String("set")) {
        QTextStream(stderr) << "ip: only \"link set [dev] IF up|down\" is simulated\n";
        return 1;
    }
    if (rest.front() == QLatin1String("dev"))
        rest.removeFirst();
    const QString name = rest.value(0);
    const QString state = rest.value(1);
    if (state != QLatin1String("up") && state != QLatin1String("down")) {
        QTextStream(stderr) << "ip: only \"link set [dev] IF up|down\" is simulated\n";
        return 1;
    }
    if (!exists(name)) {
        QTextStream(stderr) << "Cannot find device \"" << name << "\"\n";
        return 1;
    }
    // "up" sets the interface up; anything that reaches here is otherwise "down". A failed write
    // gives 1.
    return setUp(name, state == QLatin1String("up")) ? 0 : 1;
}

int NetSim::runIfup(const QStringList& args) const
{
    const int scripted = begin(QStringLiteral("ifup"), args);
    if (scripted >= 0)
        return scripted;
    QTextStream err(stderr);
    const QString name = lastArgument(args);
    // An interface that is already configured counts as success and changes nothing.
    if (isConfigured(name)) {
        err << "ifup: interface " << name << " already configured\n";
        return 0;
    }
    // The stanza is checked before the device, so a missing stanza reports "unknown interface"
    // even when the device is also missing.
    const Stanza stanza = readStanza(readAll(physical(platform::netconf::interfaceFile(name))), name);
    if (stanza.method.isEmpty()) {
        err << "ifup: unknown interface " << name << "\n";
        return 1;
    }
    if (!exists(name)) {
        err << "Cannot find device \"" << name << "\"\n";
        return 1;
    }
    // Pre-up commands run in file order before the link comes up. The first failure stops ifup
    // with the interface still down.
    for (const QString& command : stanza.preUp) {
        if (!runPreUp(command)) {
            err << "ifup: failed to bring up " << name << "\n";
            return 1;
        }
    }
    if (!setUp(name, true))
        return 1;
    // syncLink runs again after association, since the associated marker is what turns on carrier
    // and RUNNING for a wireless interface.
    if (!stanza.wpaConf.isEmpty() && (!associate(name, stanza.wpaConf) || !syncLink(name))) {
        err << "wpa_supplicant: " << name << " not associated\n";
        return 1;
    }
    QString address;
    if (stanza.method == QLatin1String("static")) {
        address = withPrefix(stanza.address.section(QLatin1Char('/'), 0, 0),
                             stanza.address.contains(QLatin1Char('/')) ? stanza.address.section(QLatin1Char('/'), 1)
                                                                        : stanza.netmask);
        if (address.isEmpty()) {
            err << "ifup: bad address " << stanza.address << " for " << name << "\n";
            return 1;
        }
    } else if (stanza.method == QLatin1String("dhcp")) {
        // DHCP needs carrier "1", which syncLink writes only when the interface is up and has a
        // link.
        if (readAll(sysPath(name, QStringLiteral("carrier"))).trimmed() != "1") {
            err << "No DHCPOFFERS received.\n";
            return 1;
        }
        address = QString::fromLatin1(readAll(statePath(name + QStringLiteral("/dhcp"))).trimmed());
        if (address.isEmpty()) {
            const int index = readAll(sysPath(name, QStringLiteral("ifindex"))).trimmed().toInt();
            address = QStringLiteral("192.168.10.%1/24").arg(100 + index);
        }
    }
    // Methods other than static and dhcp set no address, but the interface is still recorded as
    // configured.
    if (!address.isEmpty() && !writeFile(statePath(name + QStringLiteral("/addresses")), address.toLatin1() + '\n'))
        return 1;
    return setIfstate(name, true) ? 0 : 1;
}

int NetSim::runIfdown(const QStringList& args) const
{
    const int scripted = begin(QStringLiteral("ifdown"), args);
    if (scripted >= 0)
        return scripted;
    const QString name = lastArgument(args);
    // An interface that is not configured counts as success and is left untouched.
    if (!isConfigured(name)) {
        QTextStream(stderr) << "ifdown: interface " << name << " not configured\n";
        return 0;
    }
    // Addresses and association go first, so the following setUp's syncLink sees no link.
    QFile::remove(statePath(name + QStringLiteral("/addresses")));
    QFile::remove(statePath(name + QStringLiteral("/associated")));
    return setUp(name, false) && setIfstate(name, false) ? 0 : 1;
}

}  // namespace kovasim
