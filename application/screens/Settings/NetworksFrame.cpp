/*
 * Shows and changes the network setup through theApp's NetworkManager. The page reads connections
 * back from the manager when it is built, and again on each connected, disconnected or device
 * signal. Apply checks a typed static address with StaticAddress::check, then hands it, or DHCP,
 * to the manager for the first linked Ethernet record. Wi-Fi credentials from the selection dialog
 * also go to the manager. Every dialog runs through runFramed so the settings screen is dimmed
 * around it, and failures of the user's own changes are taken from the manager when it signals one
 * and when the page is next shown.
 */
#include "Settings/NetworksFrame.h"

#include "ui_NetworksFrame.h"

#include "Keyboard/NumberKeypadDlg.h"
#include "KovaCore/Fonts.h"
#include "KovaCore/KovaCoreApp.h"
#include "Message/MessageDlg.h"
#include "Settings/NetworkSelectDlg.h"
#include "Settings/SettingsLook.h"

#include "platform/InterfaceFiles.h"
#include "platform/NetInterfaces.h"

#include <QCoreApplication>
#include <QEvent>
#include <QNetworkAddressEntry>

namespace netconf = platform::netconf;

namespace {

// Message numbers passed to MessageDlg, either through setMsgType or setFailure.
constexpr int kMessageConnectCable = 29;
constexpr int kMessageInvalidSettings = 30;
constexpr int kMessageWrongPassword = 55;
constexpr int kMessageWifiFailed = 56;
// The manager's reason names a file or a command: room for a path that wraps.
constexpr int kApplyReasonLines = 3;

const QString kUpdating = QStringLiteral("Updating...");
const QString kIconStyle =
    QStringLiteral("QLabel {  background: transparent;  background-image: url(:/Settings/networks/%1); border: none; }");
const QString kNoIconStyle = QStringLiteral("QLabel {  background: transparent;  border: none; }");

bool isIpv4(const QHostAddress& address)
{
    return !address.isNull() && address.protocol() == QAbstractSocket::IPv4Protocol;
}

// A stored netmask may be a prefix length ("address a/24"); the fields show masks dotted.
QString dottedMask(const QString& mask)
{
    bool ok = false;
    const int prefix = mask.toInt(&ok);
    if (!ok || prefix < 0 || prefix > 32)
        return mask;
    return QHostAddress(prefix == 0 ? 0u : ~0u << (32 - prefix)).toString();
}

}  // namespace

QString cleanup_hostaddr(const QString& text)
{
    QString clean;
    for (const QString& part : text.split(QLatin1Char('.'))) {
        bool ok = false;
        const uint value = part.toUInt(&ok, 10);
        clean += QString::number(ok ? value : 0u) + QLatin1Char('.');
    }
    // Drops the dot appended after the last part; "10.a.3" has become "10.0.3." by now.
    clean.chop(1);
    return clean;
}

StaticAddress StaticAddress::check(const QString& ipText, const QString& maskText, const QString& gatewayText)
{
    StaticAddress s;
    s.ip = QHostAddress(cleanup_hostaddr(ipText));
    s.mask = QHostAddress(cleanup_hostaddr(maskText));
    s.gateway = QHostAddress(cleanup_hostaddr(gatewayText));
    const quint32 m = s.mask.toIPv4Address();
    s.valid = isIpv4(s.ip) && s.ip.toIPv4Address() != 0 && isIpv4(s.mask) && m != 0 && ((~m + 1) & ~m) == 0;
    bool gatewayInSubnet = false;
    if (s.valid && isIpv4(s.gateway)) {
        QNetworkAddressEntry subnet;
        subnet.setIp(s.ip);
        subnet.setNetmask(s.mask);
        gatewayInSubnet = s.gateway.isInSubnet(s.ip, subnet.prefixLength());
    }
    if (!gatewayInSubnet)
        s.gateway = QHostAddress(QLatin1String(netconf::kNoGateway));
    return s;
}

QMap<QString, QString> StaticAddress::config() const
{
    return {{QLatin1String(netconf::kAddressKey), ip.toString()},
            {QLatin1String(netconf::kNetmaskKey), mask.toString()},
            {QLatin1String(netconf::kGatewayKey), gateway.toString()}};
}

NetworksFrame::NetworksFrame(QWidget* parent)
    : QFrame(parent)
    , ui(new Ui::NetworksFrame)
{
    ui->setupUi(this);
    initialize();
    setFont();
}

NetworksFrame::~NetworksFrame()
{
    delete ui;
}

// Dereferenced without a check, so theApp's network manager must exist for as long as any page
// uses it.
NetworkManager& NetworksFrame::manager()
{
    return *theApp.m_pNetworkManager;
}

void NetworksFrame::setFont()
{
    setFonts({ui->LABEL_NETWORK_TITLE, ui->BUTTON_WIFI_ENABLE, ui->RADIO_IP_AUTO, ui->RADIO_IP_STATIC, ui->BUTTON_APPLY},
             notoSans(20, 63));
    ui->LABEL_IP_ADDRESS->setFont(notoSans(20, 57));
    setFonts({ui->EDIT_IP_STATIC, ui->EDIT_SUBNET_MASK, ui->EDIT_GATEWAY}, notoSans(20, QFont::Normal));
    setFonts({ui->LABEL_IP_TITLE, ui->LABEL_SUBNET_MASK_TITLE, ui->LABEL_GATEWAY_TITLE}, notoSans(18, QFont::Normal));
    ui->LABEL_MAC_ADDRESS->setFont(notoSans(17, QFont::Normal));
}

void NetworksFrame::initialize()
{
    ui->RADIO_IP_AUTO->setChecked(true);
    set_StatusLabel(-1, false);
    ui->LABEL_IP_ADDRESS->clear();
    set_StaticStatus(false);
    // The selection dialog's only way in stays hidden; its state still follows the adapter.
    ui->BUTTON_WIFI_ENABLE->hide();
    for (QLineEdit* edit : {ui->EDIT_IP_STATIC, ui->EDIT_SUBNET_MASK, ui->EDIT_GATEWAY})
        edit->installEventFilter(this);

    NetworkManager* network = &manager();
    connect(network, &NetworkManager::signalConnected, this, &NetworksFrame::slotNetworkStatusChanged);
    connect(network, &NetworkManager::signalDisconnected, this, &NetworksFrame::slotNetworkStatusChanged);
    connect(network, &NetworkManager::signalDeviceAdded, this, &NetworksFrame::slotNetworkDeviceChanged);
    connect(network, &NetworkManager::signalDeviceRemoved, this, &NetworksFrame::slotNetworkDeviceChanged);
    connect(network, &NetworkManager::signalBadPassword, this, &NetworksFrame::slot_BadWiFiPassword);
    connect(network, &NetworkManager::signalChangeFailed, this,
            [this](NetworkManager::ChangeId, NetworkManager::Change, NetworkManager::Asker asker,
                   const QString& reason) {
                // tellUserFailures takes all of the user's kept failures, not only the one this
                // signal names. A failure of a change the user did not ask for is only logged, and
                // the shown connection is refreshed.
                if (asker == NetworkManager::Asker::User) {
                    tellUserFailures();
                    return;
                }
                qCWarning(nm) << "an address change the user did not ask for failed:" << reason;
                updateConnectionInfo();
            });
    // The labels and radio buttons are then filled from whatever the manager holds at this point.
    network->refreshConnectionInfo(0);
    updateConnectionInfo();
    updateStaticConfig();
}

void NetworksFrame::set_StaticStatus(bool on)
{
    QWidget* const widgets[] = {ui->IP_STATIC_FRAME, ui->EDIT_IP_STATIC, ui->EDIT_SUBNET_MASK, ui->EDIT_GATEWAY};
    for (QWidget* widget : widgets)
        widget->setEnabled(on);
}

void NetworksFrame::set_StatusLabel(int kind, bool active)
{
    QString image;
    if (kind == 0)
        image = active ? QStringLiteral("Ethernet_1.png") : QStringLiteral("Ethernet_2.png");
    else if (kind == 1 && active)
        image = QStringLiteral("wifi_1.png");
    ui->LABEL_NETWORK_STATUS->setStyleSheet(image.isEmpty() ? kNoIconStyle : kIconStyle.arg(image));
    // Only the fields are disabled; the radio buttons keep their state.
    if (kind == 1 && active)
        set_StaticStatus(false);
}

void NetworksFrame::on_RADIO_IP_AUTO_clicked()
{
    ui->RADIO_IP_AUTO->setChecked(true);
    ui->RADIO_IP_STATIC->setChecked(false);
    set_StaticStatus(false);
}

void NetworksFrame::on_RADIO_IP_STATIC_clicked()
{
    ui->RADIO_IP_STATIC->setChecked(true);
    ui->RADIO_IP_AUTO->setChecked(false);
    set_StaticStatus(true);
}

void NetworksFrame::updateConnectionInfo()
{
    QString hardware;
    const NetInfo* chosen = nullptr;
    for (const NetInfoPtr& nic : manager().currentConnections(false)) {
        // Wireless records are always walked, and Ethernet records only with a link. The hardware
        // address is overwritten for each walked record, so the address shown belongs to the
        // chosen record or, without one, to the last walked.
        const bool walked = nic->type() == NetInfo::Wireless || (nic->type() == NetInfo::Ethernet && nic->isMediaOk());
        if (!walked)
            continue;
        hardware = nic->hwaddress().replace(QLatin1Char(':'), QLatin1Char('-'));
        if (!nic->ip_addresses(false).isEmpty()) {
            chosen = nic.get();
            ui->LABEL_IP_ADDRESS->setText(nic->ip_addresses(false).first().ip().toString());
            set_StatusLabel(nic->type() == NetInfo::Ethernet ? 0 : 1, true);
            break;
        }
    }
    if (!chosen) {
        set_StatusLabel(-1, false);
        // "Updating..." stays while the manager is busy, so a pending Apply does not look like a
        // lost connection.
        ui->LABEL_IP_ADDRESS->setText(manager().isBusy() ? kUpdating : QString());
    }
    ui->LABEL_MAC_ADDRESS->setText(QStringLiteral("MAC address : %1").arg(hardware));
}

void NetworksFrame::updateStaticConfig()
{
    const QList<NetInfoPtr> records = manager().currentConnections(false);
    if (records.isEmpty())
        return;
    // The first record is used whatever its type, so the radio buttons follow it even when it is
    // wireless.
    switch (manager().connectionType(*records.first())) {
    case netconf::Dhcp:
        on_RADIO_IP_AUTO_clicked();
        break;
    case netconf::Static: {
        on_RADIO_IP_STATIC_clicked();
        const QMap<QString, QString> config = manager().connectionConfig(*records.first());
        // With no stored values the static radio is still chosen, and the fields keep their
        // previous text.
        if (config.isEmpty())
            break;
        ui->EDIT_IP_STATIC->setText(config.value(QLatin1String(netconf::kAddressKey)));
        ui->EDIT_SUBNET_MASK->setText(dottedMask(config.value(QLatin1String(netconf::kNetmaskKey))));
        ui->EDIT_GATEWAY->setText(config.value(QLatin1String(netconf::kGatewayKey)));
        break;
    }
    case netconf::NoConfig:
        break;
    }
}

int NetworksFrame::runFramed(QDialog& dialog)
{
    // exec is modal, so the dimming lasts exactly as long as the dialog runs.
    emit signal_setBackStatus(true);
    const int result = dialog.exec();
    emit signal_setBackStatus(false);
    return result;
}

int NetworksFrame::showMessage(int type, const QString& arg2, const QString& arg3, const QString& arg4)
{
    MessageDlg box;
    box.m_strArg2 = arg2;
    box.m_strArg3 = arg3;
    box.m_strArg4 = arg4;
    box.setMsgType(type);
    return runFramed(box);
}

void NetworksFrame::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // From the event loop: the page is drawn first, and no box runs inside the show.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The page may be hidden again before the queued call runs; its failures then wait for
            // the next show.
            if (isVisible())
                tellUserFailures();
        },
        Qt::QueuedConnection);
}

void NetworksFrame::tellUserFailures()
{
    for (const NetworkManager::Failure& failure : manager().takeUserFailures()) {
        // Address changes are boxed through applyFailed, and every other change through
        // wifiFailed, one box per failure in the order taken.
        if (failure.change == NetworkManager::Change::Address)
            applyFailed(failure.reason);
        else
            wifiFailed(failure.reason);
    }
}

void NetworksFrame::applyFailed(const QString& reason)
{
    // Nothing more will report back: the page shows what stands and may be applied again.
    qCWarning(nm) << "Apply:" << reason;
    ui->BUTTON_APPLY->setEnabled(true);
    updateConnectionInfo();
    MessageDlg box;
    box.setFailure(kMessageInvalidSettings, QStringLiteral("The network settings could not be applied."), reason,
                   kApplyReasonLines);
    runFramed(box);
}

bool NetworksFrame::eventFilter(QObject* watched, QEvent* event)
{
    // A press on a disabled field opens nothing, and the event is always passed on to QFrame.
    if (event->type() == QEvent::MouseButtonPress) {
        const QLineEdit* fields[] = {ui->EDIT_IP_STATIC, ui->EDIT_SUBNET_MASK, ui->EDIT_GATEWAY};
        for (int field = 0; field < 3; ++field) {
            if (watched == fields[field] && fields[field]->isEnabled())
                editAddress(field);
        }
    }
    return QFrame::eventFilter(watched, event);
}

void NetworksFrame::editAddress(int field)
{
    // Rows are indexed in the same order as eventFilter's field array: 0 address, 1 mask, 2
    // gateway.
    const struct
    {
        QLineEdit* edit;
        eNumberKeyPadMode mode;
        void (NetworksFrame::*slot)(QString);
    } fields[] = {
        {ui->EDIT_IP_STATIC, NUMBER_KEYPAD_IP_ADDRESS, &NetworksFrame::slot_set_value_IP_Address},
        {ui->EDIT_SUBNET_MASK, NUMBER_KEYPAD_SUBNET_MASK, &NetworksFrame::slot_set_value_Subnet_Mask},
        {ui->EDIT_GATEWAY, NUMBER_KEYPAD_DEFAULT_GATEWAY, &NetworksFrame::slot_set_value_Default_Gateway},
    };
    NumberKeypadDlg keypad;
    keypad.set_mode(fields[field].mode);
    keypad.set_value(fields[field].edit->text());
    // The keypad writes its value back through the matching slot; the connection ends with the
    // keypad when this method returns.
    connect(&keypad, &NumberKeypadDlg::signal_set_value, this, fields[field].slot);
    runFramed(keypad);
}

void NetworksFrame::slot_set_value_IP_Address(QString value)
{
    ui->EDIT_IP_STATIC->setText(value);
}

void NetworksFrame::slot_set_value_Subnet_Mask(QString value)
{
    ui->EDIT_SUBNET_MASK->setText(value);
}

void NetworksFrame::slot_set_value_Default_Gateway(QString value)
{
    ui->EDIT_GATEWAY->setText(value);
}

void NetworksFrame::on_BUTTON_APPLY_clicked()
{
    const bool dhcp = ui->RADIO_IP_AUTO->isChecked();
    StaticAddress address;
    if (!dhcp) {
        address = StaticAddress::check(ui->EDIT_IP_STATIC->text(), ui->EDIT_SUBNET_MASK->text(),
                                       ui->EDIT_GATEWAY->text());
        if (!address.valid) {
            // An invalid address skips the subnet test, so the gateway shown here is always
            // netconf::kNoGateway's address.
            showMessage(kMessageInvalidSettings, address.ip.toString(), address.mask.toString(),
                        address.gateway.toString());
            return;
        }
    }
    // Only the first linked Ethernet record is changed. Without one nothing happens and Apply
    // stays enabled.
    for (const NetInfoPtr& nic : manager().currentConnections(false)) {
        if (nic->type() != NetInfo::Ethernet || !nic->isMediaOk())
            continue;
        // Apply stays disabled until slotNetworkStatusChanged or applyFailed enables it again.
        ui->BUTTON_APPLY->setEnabled(false);
        ui->LABEL_IP_ADDRESS->setText(kUpdating);
        set_StatusLabel(0, nic->isMediaOk());
        // Lets "Updating..." and the icon repaint before the manager call, without accepting new
        // taps meanwhile.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const NetworkManager::Asker user = NetworkManager::Asker::User;
        const bool started =
            dhcp ? manager().setAutoConfig(*nic, user) : manager().setStaticConfig(*nic, address.config(), user);
        // A refusal at the start is reported at once; failures after the manager took the change
        // arrive later through signalChangeFailed.
        if (!started)
            applyFailed(manager().errorString());
        return;
    }
}

void NetworksFrame::slotNetworkStatusChanged(const NetInfo* info)
{
    // Only a wireless status change ends the busy indicator, while any status change enables Apply
    // again.
    if (info && info->type() == NetInfo::Wireless)
        emit signal_setProgress(false);
    ui->BUTTON_APPLY->setEnabled(true);
    updateConnectionInfo();
}

void NetworksFrame::slotNetworkDeviceChanged(QString name)
{
    const platform::NetInterface iface = platform::netInterfaceFromName(name);
    // A "wl" name that no longer resolves is a wireless adapter that went away. Other names that
    // do not resolve leave the button as it is.
    if (!iface.isValid() && name.startsWith(QLatin1String("wl")))
        ui->BUTTON_WIFI_ENABLE->setEnabled(false);
    else if (iface.isValid() && NetInfo::type(iface) == NetInfo::Wireless)
        ui->BUTTON_WIFI_ENABLE->setEnabled(true);
}

void NetworksFrame::slot_BadWiFiPassword()
{
    emit signal_setProgress(false);
    showMessage(kMessageWrongPassword);
}

void NetworksFrame::on_BUTTON_WIFI_ENABLE_clicked()
{
    // Only the first wireless record gets the selection dialog; with none, the click does nothing.
    for (const NetInfoPtr& nic : manager().currentConnections(false)) {
        if (nic->type() != NetInfo::Wireless)
            continue;
        NetworkSelectDlg dialog(nic);
        connect(&dialog, &NetworkSelectDlg::signal_sendNetInfo, this, &NetworksFrame::slot_receiveNetInfo);
        runFramed(dialog);
        return;
    }
}

void NetworksFrame::slot_receiveNetInfo(const NetInfo* nic, QString name, QString password)
{
    emit signal_setProgress(true);
    // The busy indicator started above is ended by wifiFailed here, or later by a wireless status
    // change, a bad password or a reported failure.
    if (!manager().slotConnectWiFi(nic, name, password))
        wifiFailed(manager().errorString());
}

void NetworksFrame::wifiFailed(const QString& reason)
{
    qCWarning(nm_wlan) << "Wi-Fi:" << reason;
    emit signal_setProgress(false);
    showMessage(kMessageWifiFailed);
}

void NetworksFrame::on_BUTTON_NETWORK_INFO_clicked()
{
    showMessage(kMessageConnectCable);
}
