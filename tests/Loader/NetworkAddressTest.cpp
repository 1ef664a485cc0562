/*
 * Drives the launcher dialog's network panel against a simulated eth0 under a temporary root. A
 * Refresh click rewrites the eth0 interface file for DHCP and restarts the interface, and a later
 * address check fills the address label and the status lamp. NetworkBench zeroes the link probe's
 * bring-up pause and the dialog's delays, installs the simulated network with eth0 plugged in, and
 * builds the dialog last. Its destructor puts the probe timing back, because that timing is
 * reached through a static accessor shared by every test in the process.
 */
#include "LoaderBench.h"

#include "NetSim.h"

#include "platform/NetInterfaces.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

namespace {

// Written and read through the bench root, like every absolute path in these tests.
const QString kInterfaceFile = QStringLiteral("/etc/network/interfaces.d/eth0");
// The exact bytes expected after a successful Refresh: a DHCP stanza whose pre-up runs the link
// check script for eth0.
const QByteArray kDhcpStanza = "iface eth0 inet dhcp\n  pre-up /opt/KOVA3/bin/check-link.sh eth0\n";

// A launcher on a root with the simulated network (eth0, cable in, down),
// the address check right after the interface's restart.
struct NetworkBench : LoaderBench
{
    NetworkBench()
    {
        // A zero pause keeps each link check's bring-up from slowing the tests; the destructor
        // restores the default.
        platform::LinkProbe::timing().bringUpPauseMs = 0;
        EXPECT_TRUE(net.installStandIns());
        EXPECT_TRUE(net.add("eth0"));
        writeSettings("[KOVA-III]\nZig mode=On\n");
        LoaderTiming timing;
        timing.buttonsEnableMs = 0;
        // Both delays are zero, so the tests do not wait out the dialog's own timers.
        timing.addressCheckMs = 0;
        // Built after the network and the settings file are in place.
        dialog = std::make_unique<LoaderDlg>(nullptr, timing);
    }
    // Resets the shared timing, so later tests get the default bring-up pause again.
    ~NetworkBench() { platform::LinkProbe::timing() = platform::LinkProbe::Timing(); }

    QString address() { return labelText(*dialog, "LABEL_IP_ADDRESS"); }
    // The lamp is read through its style sheet. kRed and kGreen are the end states; orange is
    // shown while the check is pending.
    QString lamp() { return dialog->findChild<QLabel*>("LABEL_NETWORK_STATUS")->styleSheet(); }
    QPushButton* refresh() { return button(*dialog, "BUTTON_IP_LOAD"); }
    // Refresh, and the address check that follows it.
    void refreshAndWait()
    {
        refresh()->click();
        // The Refresh button comes back enabled once the address check has run, so its state marks
        // the end of a refresh.
        EXPECT_TRUE(waitFor([&] { return refresh()->isEnabled(); }));
    }
    // The calls of the network tools, without the link checks' bring-ups.
    QStringList commands() const { return net.calls().filter(QRegularExpression("^if(up|down) ")); }

    // Built on the root inherited from LoaderBench, which exists before any member here.
    kovasim::NetSim net{root.root()};
    std::unique_ptr<LoaderDlg> dialog;
};

const char kRed[] = "background-color: rgb(255, 0, 0);";
const char kGreen[] = "background-color: rgb(0, 255, 0);";

}  // namespace

TEST(LoaderNetwork, ALinkPutsEth0OnDhcpAndShowsItsAddress)
{
    NetworkBench bench;
    // The address the simulated DHCP hands out; the label must show it without the /24.
    ASSERT_TRUE(bench.net.setDhcpAddress("eth0", "192.168.10.5/24"));
    // Starts as a static stanza, so the test can see it replaced.
    bench.root.writeFile(kInterfaceFile, "iface eth0 inet static\n  address 10.0.0.2/8\n");

    // Clicked without waiting, to catch the state between the click and the address check.
    bench.refresh()->click();
    EXPECT_EQ(bench.address(), "Waiting...") << "until the check";
    EXPECT_EQ(bench.lamp(), "background-color: rgb(255, 165, 0);");
    EXPECT_FALSE(bench.refresh()->isEnabled());
    EXPECT_EQ(bench.root.readFile(kInterfaceFile), kDhcpStanza);
    // The first three calls: the link check brings the down eth0 up, then the interface is taken
    // down and brought up on the new file.
    EXPECT_EQ(bench.net.calls().mid(0, 3), (QStringList{"ip link set eth0 up", "ifdown eth0", "ifup eth0"}))
        << "a down interface is brought up for the link check";

    ASSERT_TRUE(LoaderBench::waitFor([&] { return bench.refresh()->isEnabled(); }));
    EXPECT_EQ(bench.address(), "192.168.10.5");
    EXPECT_EQ(bench.lamp(), kGreen);
}

// A Refresh without a link touches nothing and gives the button back, so
// that, the cable plugged in, the next Refresh finds the address.
TEST(LoaderNetwork, NoLinkIsRedTouchesNothingAndCanBeTriedAgain)
{
    NetworkBench bench;
    // With the cable out, Refresh must neither write the file nor call ifdown or ifup.
    ASSERT_TRUE(bench.net.unplug("eth0"));
    bench.root.writeFile(kInterfaceFile, "old\n");
    bench.refreshAndWait();
    EXPECT_EQ(bench.address(), "[X]");
    EXPECT_EQ(bench.lamp(), kRed);
    EXPECT_TRUE(bench.commands().isEmpty());
    EXPECT_EQ(bench.root.readFile(kInterfaceFile), "old\n");

    // Plugged back in with an address ready; the same dialog's next Refresh must succeed.
    ASSERT_TRUE(bench.net.plug("eth0"));
    ASSERT_TRUE(bench.net.setDhcpAddress("eth0", "192.168.10.5/24"));
    bench.refreshAndWait();
    EXPECT_EQ(bench.address(), "192.168.10.5");
    EXPECT_EQ(bench.lamp(), kGreen);
    EXPECT_EQ(bench.root.readFile(kInterfaceFile), kDhcpStanza);
}

TEST(LoaderNetwork, OnlyTheFirstIpv4AddressOfEth0Counts)
{
    NetworkBench bench;
    // eth1 holds a valid IPv4 address, which must never be shown.
    ASSERT_TRUE(bench.net.add("eth1"));
    bench.root.writeFile("/run/kova-sim/net/eth1/addresses", "10.0.0.9/8\n");
    // eth0 with only an IPv6 address counts as no address.
    ASSERT_TRUE(bench.net.setDhcpAddress("eth0", "fd00::5/64"));
    bench.refreshAndWait();
    EXPECT_EQ(bench.address(), "[X]") << "IPv6 only; other interfaces are not looked at";
    EXPECT_EQ(bench.lamp(), kRed);

    bench.root.writeFile("/run/kova-sim/net/eth0/addresses", "fd00::5/64\n192.168.10.7/24\n192.168.10.8/24\n");
    // Runs the address check directly, without a Refresh.
    bench.dialog->slot_check_IP();
    EXPECT_EQ(bench.address(), "192.168.10.7");
    EXPECT_EQ(bench.lamp(), kGreen);
}

// The interface is not brought up on a configuration that was never written.
TEST(LoaderNetwork, AnUnwritableInterfaceFileIsRedWithoutIfup)
{
    NetworkBench bench;
    // With the folder gone, the interface file cannot be written.
    ASSERT_TRUE(QDir(bench.root.path("/etc/network/interfaces.d")).removeRecursively());
    bench.refreshAndWait();
    EXPECT_EQ(bench.address(), "[X]");
    EXPECT_EQ(bench.lamp(), kRed);
    // The interface was taken down, but not brought up on an unwritten configuration.
    EXPECT_EQ(bench.commands(), QStringList{"ifdown eth0"});
}

// The on-board controller answers from its PHY, never from the carrier file;
// any other from the carrier file.
TEST(LoaderNetwork, LinkFromThePhyOrTheCarrier)
{
    NetworkBench bench;
    ASSERT_TRUE(bench.dialog->isMediaOk());  // brings eth0 up
    // Carrier 0 while the simulated PHY still has link: link is reported, so this controller's
    // carrier file is not consulted.
    bench.root.writeFile("/sys/class/net/eth0/carrier", "0\n");
    EXPECT_TRUE(bench.dialog->isMediaOk()) << "the PHY says link";
    ASSERT_TRUE(bench.net.unplug("eth0"));
    bench.root.writeFile("/sys/class/net/eth0/carrier", "1\n");
    EXPECT_FALSE(bench.dialog->isMediaOk()) << "the PHY says none";

    // A different modalias makes eth0 count as another controller; from here on the carrier file
    // decides.
    bench.root.writeFile("/sys/class/net/eth0/device/modalias", "pci:v00008086d0000100E\n");
    EXPECT_TRUE(bench.dialog->isMediaOk()) << "the carrier says link";
    bench.root.writeFile("/sys/class/net/eth0/carrier", "0\n");
    EXPECT_FALSE(bench.dialog->isMediaOk());
}

TEST(LoaderNetwork, RepeatedChecksLeaveNoSocketOpen)
{
    NetworkBench bench;
    ASSERT_TRUE(bench.net.unplug("eth0"));
    bench.refreshAndWait();
    // Counted after one refresh, so descriptors opened once and kept for good are not counted;
    // twenty more refreshes must leave the count unchanged.
    const int open = QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
    for (int i = 0; i < 20; ++i)
        bench.refreshAndWait();
    EXPECT_EQ(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(), open);
}
