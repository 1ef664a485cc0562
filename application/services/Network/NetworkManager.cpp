/*
 * Carries out the network manager's work: it reads the interface records, runs a timed media
 * check, runs ifup and ifdown through one QProcess, handles configuring requests that write a file
 * and restart the interface, and drives the wpa_cli scan cycle. A request goes through request():
 * carryOut() handles it at once (ifdown, file, ifup), or it is held in m_held while ifupdown is
 * busy. ifupdownEnded() then queues carryOutHeld(), and m_heldLimit's timeout refuses it through
 * refuseHeld(). A failure after a request was taken goes through changeFailed(). wpa_cli output
 * goes to WpaCliParser, and act() turns the parser's actions into writes and signals.
 */
#include "Network/NetworkManager.h"

#include "platform/CommandRunner.h"
#include "platform/Root.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace netconf = platform::netconf;

namespace {

// Sizes below which needsBase treats a base file as holding nothing: a 4-byte supplicant file is
// rewritten, a 5-byte one is kept.
constexpr qint64 kSupplicantBaseMinBytes = 5;
constexpr qint64 kStanzaBaseMinBytes = 10;
// Bound on the wait after kill(), used by the destructor and stopMonitor.
constexpr int kKillWaitMs = 1000;  // a killed child is reaped at once

// "UP,RUN,BRD 192.168.10.102" for the log.
QString describe(const platform::NetInterface& iface)
{
    QStringList words;
    if (iface.flags.testFlag(QNetworkInterface::IsUp))
        words << QStringLiteral("UP");
    if (iface.flags.testFlag(QNetworkInterface::IsRunning))
        words << QStringLiteral("RUN");
    if (iface.flags.testFlag(QNetworkInterface::CanBroadcast))
        words << QStringLiteral("BRD");
    QStringList addresses;
    for (const QNetworkAddressEntry& entry : iface.ipv4Entries())
        addresses << entry.ip().toString();
    return words.join(QLatin1Char(',')) + QLatin1Char(' ') + addresses.join(QLatin1Char(' '));
}

quint64 addressSum(const NetInfo& nic)
{
    quint64 sum = 0;
    for (const QNetworkAddressEntry& entry : nic.ip_addresses(false))
        sum += entry.ip().toIPv4Address();
    return sum;
}

// Needs writing: missing, not a plain file, or too short to hold anything.
bool needsBase(const QString& logicalPath, qint64 minBytes)
{
    // The logical path is mapped under the root first; a directory in that place also counts as
    // needing the base.
    const QFileInfo info(platform::rootPath(logicalPath));
    return !info.exists() || !info.isFile() || info.size() < minBytes;
}

}  // namespace

NetworkManager::NetworkManager(QObject* parent)
    : QObject(parent)
{
    qWarning() << "This is a warning from Network Manager";
    // Every end of ifup or ifdown reaches ifupdownEnded. This includes the ifdown that
    // stopConnection waits for, whose finished signal comes inside that wait.
    connect(&m_ifupdown, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &NetworkManager::ifupdownEnded);
    connect(&m_mediaTimer, &QTimer::timeout, this, &NetworkManager::slotMediaCheck);
    // Single shot: each start of the limit times one held request.
    m_heldLimit.setSingleShot(true);
    m_heldLimit.setInterval(kHeldRequestLimitMs);
    connect(&m_heldLimit, &QTimer::timeout, this, &NetworkManager::refuseHeld);
    // Merged channels let wpa_cli's error output reach the parser along with its normal output.
    m_wpaMonitor.setProcessChannelMode(QProcess::MergedChannels);
    connect(&m_wpaMonitor, &QProcess::readyRead, this, &NetworkManager::slotWifiMonitorReadyRead);
}

NetworkManager::~NetworkManager()
{
    qCDebug(nm) << Q_FUNC_INFO;
    // Timers are stopped and the connections cut before the kills, so a finished or readyRead
    // emitted during the kill wait reaches no slot of this object while it is being destroyed.
    m_mediaTimer.stop();
    m_heldLimit.stop();
    disconnect(&m_ifupdown, nullptr, this, nullptr);
    disconnect(&m_mediaTimer, nullptr, this, nullptr);
    disconnect(&m_wpaMonitor, nullptr, this, nullptr);
    for (QProcess* process : {&m_ifupdown, &m_wpaMonitor}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->kill();
        process->waitForFinished(kKillWaitMs);
    }
}

bool NetworkManager::fail(const QString& reason)
{
    m_errorString = reason;
    qCWarning(nm) << reason;
    return false;
}

void NetworkManager::initialize()
{
    qCDebug(nm) << Q_FUNC_INFO;
    // Records are read first because slotConnect picks its interface from m_interfaces.
    refreshConnectionInfo(0);
    // What did not come up is logged on the way; the page shows what stands.
    static_cast<void>(slotConnect());
}

QList<NetInfoPtr> NetworkManager::currentConnections(bool force)
{
    // A receiver of the refresh's report asking again must not read again:
    // on a system without interfaces that would never end.
    if (force || (m_interfaces.isEmpty() && !m_bRefreshing))
        refreshConnectionInfo(0);
    return m_interfaces;
}

bool NetworkManager::isBusy() const
{
    // A held request also counts as busy, so a new request made after ifup ended but before the
    // queued carryOutHeld runs is refused instead of overtaking it.
    return m_ifupdown.state() != QProcess::NotRunning || m_held;
}

int NetworkManager::isConnected()
{
    // Worked out again on each call from the stored records; the system is not read.
    m_connectFlags = ConnectNone;
    for (const NetInfoPtr& nic : qAsConst(m_interfaces)) {
        if (!nic->isRunning())
            continue;
        if (nic->type() == NetInfo::Wireless)
            m_connectFlags |= ConnectWiFi;
        else if (nic->type() == NetInfo::Ethernet)
            m_connectFlags |= ConnectLAN;
    }
    return m_connectFlags;
}

void NetworkManager::refreshConnectionInfo(int status)
{
    qCDebug(nm) << Q_FUNC_INFO << " status: " << status;
    const QList<platform::NetInterface> system = platform::netInterfaces();
    // Holders of the old records keep them; the list lets them go.
    m_interfaces.clear();
    for (const platform::NetInterface& iface : system) {
        if (NetInfo::type(iface) == NetInfo::Invalid)
            continue;
        auto nic = std::make_shared<NetInfo>(iface);
        m_interfaces.append(nic);
        qCDebug(nm) << nic->name() << describe(iface);
    }
    // The earlier flag is saved and put back, so a nested refresh made by a receiver does not
    // clear the outer refresh's flag.
    const bool nested = m_bRefreshing;
    m_bRefreshing = true;
    stateNotify();
    m_bRefreshing = nested;
}

void NetworkManager::stateNotify()
{
    qCDebug(nm) << Q_FUNC_INFO;
    emit signalConnected(nullptr);
}

void NetworkManager::slotMediaCheck()
{
    // Entries are compared as name sets. For example, {eth0, wlan0} before and {eth0} now gives
    // removed {wlan0}. On the first check m_devices is empty, so every entry counts as added.
    const QDir folder(platform::rootPath(QStringLiteral("/sys/class/net")));
    const QStringList entries = folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    const QSet<QString> current(entries.begin(), entries.end());
    const QSet<QString> removed = m_devices - current;
    const QSet<QString> added = current - m_devices;
    m_devices = current;

    bool changed = false;
    // Iterates a copy because a receiver of these signals may replace m_interfaces.
    const QList<NetInfoPtr> records = m_interfaces;  // a receiver may refresh the list
    for (const NetInfoPtr& nic : records) {
        if (removed.contains(nic->name())) {
            qCWarning(nm) << "Device removed" << nic->name();
            emit signalDeviceRemoved(nic->name());
            changed = true;
            continue;
        }
        // isMediaOk may block while it brings a down interface up.
        const bool media = nic->isMediaOk();
        if (media == nic->m_bMediaState)
            continue;
        nic->m_bMediaState = media;
        qCWarning(nm) << "Media state changed on" << nic->name() << "new state" << (media ? "true" : "false");
        changed = true;
        // When a link goes down, signalDisconnected is emitted; for a wireless link the wpa_cli
        // client is also stopped and its scan list cleared.
        if (!media) {
            emit signalDisconnected(nic.get());
            if (nic->type() == NetInfo::Wireless)
                stopMonitor();
            continue;
        }
        const quint64 sum = addressSum(*nic);
        // A link that comes up without an address stores 0. A later change of media with an
        // address then always differs from 0 and so is reported, even if it is the old address.
        if (sum == 0) {
            nic->m_nAddressSum = 0;
        } else if (sum != nic->m_nAddressSum) {
            nic->m_nAddressSum = sum;
            emit signalConnected(nic.get());
        }
    }
    for (const QString& name : added)
        emit signalDeviceAdded(name);
    // Any interface coming or going means the records are read again. That refresh emits its own
    // null report, and changed may add another.
    if (!added.isEmpty() || !removed.isEmpty())
        refreshConnectionInfo(0);
    if (changed)
        stateNotify();
}

void NetworkManager::registerNotify()
{
    qCDebug(nm) << Q_FUNC_INFO;
    // Whichever interval is set applies from the next timeout; unregisterNotify only lengthens the
    // interval, so the check keeps running.
    m_mediaTimer.setInterval(kNotifyIntervalMs);
    if (!m_mediaTimer.isActive())
        m_mediaTimer.start();
}

void NetworkManager::unregisterNotify()
{
    qCDebug(nm) << Q_FUNC_INFO;
    m_mediaTimer.setInterval(kIdleIntervalMs);
}

bool NetworkManager::startConnection(const NetInfo& nic)
{
    qCDebug(nm) << Q_FUNC_INFO;
    if (isBusy())
        return fail(QStringLiteral("an ifup or ifdown still runs"));
    if (nic.name().isEmpty())
        return fail(QStringLiteral("no interface"));
    qCDebug(nm) << "Starting connection " << nic.name();
    if (!platform::CommandRunner::prepare(m_ifupdown, QStringLiteral("/sbin/ifup"), {nic.name()}))
        return fail(QStringLiteral("ifup is not available"));
    // Only the start is awaited; the outcome of ifup arrives later in ifupdownEnded.
    m_ifupdown.start();
    return m_ifupdown.waitForStarted(kIfupStartMs) || fail(QStringLiteral("ifup did not start"));
}

bool NetworkManager::stopConnection(const NetInfo& nic)
{
    qCDebug(nm) << Q_FUNC_INFO;
    if (isBusy())
        return fail(QStringLiteral("an ifup or ifdown still runs"));
    if (nic.name().isEmpty())
        return fail(QStringLiteral("no interface"));
    qCDebug(nm) << "Stopping connection " << nic.name();
    if (!platform::CommandRunner::prepare(m_ifupdown, QStringLiteral("/sbin/ifdown"), {nic.name()}))
        return fail(QStringLiteral("ifdown is not available"));
    m_ifupdown.start();
    // Blocks the GUI thread for up to kIfdownMs. If it times out, ifdown keeps running and isBusy
    // stays true.
    if (!m_ifupdown.waitForFinished(kIfdownMs))
        return fail(QStringLiteral("ifdown %1 did not end").arg(nic.name()));
    // True only for a normal exit with code 0.
    return (m_ifupdown.exitStatus() == QProcess::NormalExit && m_ifupdown.exitCode() == 0)
           || fail(QStringLiteral("ifdown %1 failed").arg(nic.name()));
}

int NetworkManager::slotConnect()
{
    qCDebug(nm) << Q_FUNC_INFO;
    if (slotConnectLAN())
        return ConnectLAN;
    return slotConnectWiFi() ? ConnectWiFi : ConnectNone;
}

bool NetworkManager::slotConnectLAN()
{
    qCDebug(nm_eth) << Q_FUNC_INFO;
    NetInfoPtr candidate;
    // A copy, because an ifdown run by setAutoConfig may refresh m_interfaces while the loop runs.
    const QList<NetInfoPtr> records = m_interfaces;
    for (const NetInfoPtr& nic : records) {
        if (nic->type() != NetInfo::Ethernet)
            continue;
        qCWarning(nm_eth) << "Trying" << nic->name();
        if (!nic->isMediaOk())
            continue;
        // An interface that runs with an address ends the search at once. Otherwise the last
        // Ethernet record with media becomes the candidate, since later records overwrite earlier
        // ones.
        if (nic->isRunning() && !nic->ip_addresses(false).isEmpty()) {
            qCWarning(nm_eth) << "Connection is up and running already";
            return true;
        }
        candidate = nic;
    }
    if (!candidate) {
        qCCritical(nm_eth) << "Unsuccessful";
        return false;
    }
    // Without a configuration file the program asks for DHCP itself; otherwise ifup uses the file
    // that exists.
    if (connectionType(*candidate) == netconf::NoConfig) {
        qCWarning(nm_eth) << "Applying auto config for" << candidate->name();
        return setAutoConfig(*candidate, Asker::Program);
    }
    qCWarning(nm_eth) << "Starting connection" << candidate->name();
    return startConnection(*candidate);
}

bool NetworkManager::slotConnectWiFi()
{
    qCDebug(nm_wlan) << Q_FUNC_INFO;
    const QList<NetInfoPtr> records = m_interfaces;
    for (const NetInfoPtr& nic : records) {
        // Only the first wireless record that is not both running and activated is tried; the
        // result for that one is returned, and no other record is tried.
        if (nic->type() != NetInfo::Wireless || (nic->isRunning() && nic->isActivated()))
            continue;
        return createWlanBaseConfig(nic.get()) && startConnection(*nic);
    }
    return false;
}

bool NetworkManager::slotConnectWiFi(const NetInfo* nic, const QString& ssid, const QString& pass)
{
    qCDebug(nm_wlan) << Q_FUNC_INFO;
    if (!nic)
        return fail(QStringLiteral("no interface"));
    QByteArray text;
    QString reason;
    // The ssid is unescaped from wpa_cli's printed form, and the file text is built and checked
    // before any file or process is touched.
    if (!netconf::supplicantText(WpaCliParser::unescape(ssid), pass, text, &reason))
        return fail(reason);
    // Whatever the interface's state: the supplicant reads its file when ifup starts it.
    return request(*nic,
                   {Change::WifiNetwork, Asker::User, nic->name(), QLatin1String(netconf::kSupplicantFile), text});
}

NetworkManager::NetConfType NetworkManager::connectionType(const NetInfo& nic) const
{
    qCDebug(nm) << Q_FUNC_INFO;
    return netconf::readConnectionType(nic.name());
}

QMap<QString, QString> NetworkManager::connectionConfig(const NetInfo& nic) const
{
    qCDebug(nm) << Q_FUNC_INFO;
    return netconf::readConnectionConfig(nic.name());
}

bool NetworkManager::request(const NetInfo& nic, Request wanted)
{
    // An identity is used up even by a request that then fails. For example, a first request
    // refused in carryOut leaves m_changesAsked at 1 and lastChange at 0; the next one taken gets
    // id 2.
    wanted.id = ++m_changesAsked;
    if (!isBusy()) {
        if (!carryOut(nic, wanted))
            return false;
    } else if (m_held) {
        // A file written while ifupdown runs would stand unapplied; waiting
        // here would freeze the screen while ifup runs.
        return fail(QStringLiteral("another network change waits for %1 to end").arg(command()));
    } else {
        qCWarning(nm) << "Held until" << command() << "ends:" << wanted.logicalPath;
        // Only one request is held; the limit starts now and is stopped in ifupdownEnded.
        m_held = wanted;
        m_heldLimit.start();
    }
    m_lastChange = wanted.id;
    return true;
}

bool NetworkManager::carryOut(const NetInfo& nic, const Request& wanted)
{
    // An interface ifupdown does not hold for up fails its ifdown, and is
    // configured all the same; only one still going down stops the change.
    if (wanted.change == Change::WifiNetwork || nic.isRunning())
        static_cast<void>(stopConnection(nic));
    if (isBusy())
        return fail(QStringLiteral("ifdown %1 did not end").arg(nic.name()));
    QString reason;
    if (!netconf::writeFile(wanted.logicalPath, wanted.text, &reason))
        return fail(reason);
    // The request is remembered only once ifup has started, so ifupdownEnded can tell which
    // request that ifup ended.
    if (!startConnection(nic))
        return false;
    m_ifupRequest = wanted;
    return true;
}

void NetworkManager::carryOutHeld()
{
    // If ifupdown has started again before this queued call runs, the request stays held.
    if (!m_held || m_ifupdown.state() != QProcess::NotRunning)
        return;
    // m_held is cleared before carryOut, so isBusy inside carryOut reflects only the process.
    const Request held = *std::exchange(m_held, std::nullopt);
    bool done = false;
    const QList<NetInfoPtr> records = m_interfaces;
    // The interface is looked up again by name, because the records the request was made with may
    // have been replaced.
    const auto nic = std::find_if(records.begin(), records.end(),
                                  [&](const NetInfoPtr& record) { return record->name() == held.name; });
    if (nic == records.end())
        fail(QStringLiteral("%1 is gone").arg(held.name));
    else
        done = carryOut(**nic, held);
    if (!done)
        changeFailed(held, m_errorString);
}

void NetworkManager::refuseHeld()
{
    if (!m_held)
        return;
    const Request held = *std::exchange(m_held, std::nullopt);
    // The interval is shown in seconds: 30000 ms gives "30 s".
    fail(QStringLiteral("%1 still ran after %2 s").arg(command(), QString::number(m_heldLimit.interval() / 1000.0)));
    changeFailed(held, m_errorString);
}

void NetworkManager::changeFailed(const Request& failed, const QString& reason)
{
    // Only the user's failures are kept for takeUserFailures; the signal is emitted for both kinds
    // of asker.
    if (failed.asker == Asker::User)
        m_userFailures.append({failed.id, failed.change, reason});
    emit signalChangeFailed(failed.id, failed.change, failed.asker, reason);
}

void NetworkManager::ifupdownEnded(int exitCode, QProcess::ExitStatus status)
{
    // The ended request is taken before the refresh, so any ifup started from inside that
    // refresh's report is not confused with this one.
    const std::optional<Request> ended = std::exchange(m_ifupRequest, std::nullopt);
    refreshConnectionInfo(exitCode);
    if (m_held) {
        m_heldLimit.stop();
        // Not from inside the process's own report: the request may run it again.
        QMetaObject::invokeMethod(this, &NetworkManager::carryOutHeld, Qt::QueuedConnection);
    }
    // Only address changes are reported here; the ifup of a join is left to the supplicant's
    // report.
    if (!ended || ended->change != Change::Address)
        return;
    if (status == QProcess::NormalExit && exitCode == 0) {
        emit signalChangeDone(ended->id, ended->change);
        return;
    }
    QString reason = status == QProcess::NormalExit
                         ? QStringLiteral("%1 failed (exit code %2)").arg(command(), QString::number(exitCode))
                         : QStringLiteral("%1 crashed").arg(command());
    // The last line of error output is added to the reason. Empty output splits into one empty
    // element, so nothing is added.
    const QList<QByteArray> said = m_ifupdown.readAllStandardError().trimmed().split('\n');
    if (!said.last().isEmpty())
        reason += QStringLiteral(": ") + QString::fromLocal8Bit(said.last()).trimmed();
    fail(reason);
    changeFailed(*ended, reason);
}

QString NetworkManager::command() const
{
    // For example, "/sbin/ifup" with arguments ["eth0"] gives "ifup eth0".
    return (QStringList{QFileInfo(m_ifupdown.program()).fileName()} + m_ifupdown.arguments()).join(QLatin1Char(' '));
}

bool NetworkManager::setStaticConfig(const NetInfo& nic, const QMap<QString, QString>& config, Asker asker)
{
    qCDebug(nm) << Q_FUNC_INFO;
    QByteArray text;
    QString reason;
    if (nic.name().isEmpty())
        return fail(QStringLiteral("no interface"));
    // staticText refuses a bad value before any file is written or any request is taken.
    if (!netconf::staticText(nic.name(), nic.type() == NetInfo::Ethernet, config, text, &reason))
        return fail(reason);
    qCWarning(nm) << "Applying static configuration for" << nic.name();
    return request(nic, {Change::Address, asker, nic.name(), netconf::interfaceFile(nic.name()), text});
}

bool NetworkManager::setAutoConfig(const NetInfo& nic, Asker asker)
{
    qCDebug(nm) << Q_FUNC_INFO;
    if (nic.name().isEmpty())
        return fail(QStringLiteral("no interface"));
    qCWarning(nm) << "Applying dynamic configuration for" << nic.name();
    return request(nic, {Change::Address, asker, nic.name(), netconf::interfaceFile(nic.name()),
                         netconf::dhcpText(nic.name(), nic.type() == NetInfo::Ethernet)});
}

bool NetworkManager::createWlanBaseConfig(const NetInfo* nic)
{
    if (!nic || nic->name().isEmpty() || nic->type() != NetInfo::Wireless)
        return fail(QStringLiteral("no wireless interface"));
    QString reason;
    const QString supplicant = QLatin1String(netconf::kSupplicantFile);
    const QString stanza = netconf::interfaceFile(nic->name());
    // Each base file is written only when it is missing or too short, so a configured network is
    // not overwritten.
    if (needsBase(supplicant, kSupplicantBaseMinBytes)
        && !netconf::writeFile(supplicant, netconf::supplicantBaseText(), &reason))
        return fail(reason);
    if (needsBase(stanza, kStanzaBaseMinBytes) && !netconf::writeFile(stanza, netconf::wlanBaseText(nic->name()), &reason))
        return fail(reason);
    return true;
}

void NetworkManager::registerWifiScan(const NetInfo* nic)
{
    qCWarning(nm_wlan) << Q_FUNC_INFO;
    // A client that is already running only has its scan cycle restarted.
    if (m_wpaMonitor.state() != QProcess::NotRunning) {
        act(m_wpa.restartScan());
        return;
    }
    // The client starts whatever the adapter did: one not up lists nothing.
    static_cast<void>(slotConnectWiFi());
    m_wpa.reset();
    // With no record, or when wpa_cli cannot be prepared, nothing is started; the parser has
    // already been reset.
    if (!nic || !platform::CommandRunner::prepare(m_wpaMonitor, QStringLiteral("wpa_cli"),
                                                 {QStringLiteral("-i") + nic->name()}))
        return;
    m_wpaMonitor.start();
    m_wpaMonitor.waitForStarted(kMonitorStartMs);
    act(m_wpa.setScanWanted(true));
}

void NetworkManager::unregisterWifiScan()
{
    qCWarning(nm_wlan) << Q_FUNC_INFO;
    m_wpa.setScanWanted(false);
}

QHash<QString, APInfo> NetworkManager::scanResults() const
{
    return m_wpa.scanResults();
}

void NetworkManager::slotWifiMonitorReadyRead()
{
    // Output arrives in chunks of any size, and the parser returns the actions that each chunk
    // completes.
    act(m_wpa.feed(m_wpaMonitor.readAll()));
}

void NetworkManager::act(const WpaCliParser::Actions& actions)
{
    for (const WpaCliParser::Action& action : actions) {
        switch (action.kind) {
        case WpaCliParser::Action::Send:
            m_wpaMonitor.write(action.command);
            break;
        case WpaCliParser::Action::ScanComplete:
            emit signalScanComplete();
            break;
        case WpaCliParser::Action::BadPassword:
            emit signalBadPassword();
            break;
        }
    }
}

void NetworkManager::stopMonitor()
{
    if (m_wpaMonitor.state() == QProcess::NotRunning)
        return;
    // The scan list is cleared after the kill, so results from the stopped client are not offered
    // again.
    m_wpaMonitor.kill();
    m_wpaMonitor.waitForFinished(kKillWaitMs);
    m_wpaMonitor.close();
    m_wpa.clearScanList();
}
