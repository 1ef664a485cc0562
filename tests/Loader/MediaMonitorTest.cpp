/*
 * Checks how MediaMonitor handles USB sticks, against simulated sticks under a temporary root. It
 * covers which device searchUSB picks and mounts at /mnt and when it remounts, how the device list
 * is built, how a mount check that fails is read, free space in each unit, and trim. It also
 * checks that searchUSB reaches the listing and the checks through their overrides. MonitorBench
 * builds the root, the simulated sticks and a monitor in that order, so each test starts with the
 * simulated tools installed and an empty call log. mountCalls reduces that log to the mount and
 * umount lines the tests compare.
 */
#include "MediaMonitor.h"

#include "TempRoot.h"
#include "UsbSticks.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <string>

namespace {

// The mount and umount calls the stand-ins received (mountpoint checks left out).
QStringList mountCalls(const kovasim::UsbSticks& sticks)
{
    // The list is copied into a local, so the erase below never touches the sticks' own log.
    QStringList calls = sticks.calls();
    // Erase-remove: remove_if moves the kept calls to the front in their order and erase drops the
    // tail. For example {"mountpoint /mnt", "mount /dev/sda1 /mnt"} becomes {"mount /dev/sda1
    // /mnt"}.
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [](const QString& call) { return call.startsWith("mountpoint "); }),
                calls.end());
    return calls;
}

// Members are built in declaration order: root, then the sticks on root.root(), then the monitor.
// The constructor body runs after all three, so the installation happens inside the temporary
// root.
struct MonitorBench
{
    // EXPECT rather than ASSERT, because a constructor cannot return from the test: a failed
    // installation is reported and the test goes on.
    MonitorBench() { EXPECT_TRUE(sticks.installStandIns()); }
    TempRoot root;
    // Relies on root being declared above it, since it is initialised from root.root().
    kovasim::UsbSticks sticks{root.root()};
    MediaMonitor monitor;
};

}  // namespace

// The pause flag holds nothing up: a paused monitor finds and mounts the
// stick the service panel needs as any other does.
TEST(LoaderMediaMonitor, MountsTheFirstStickOnlyWhenTheMountPointNeedsIt)
{
    // Each row runs twice, unpaused and paused, each time on a fresh bench.
    struct Case
    {
        const char* name;
        QStringList devices;  // plugged in this order
        bool mountedBefore;   // /dev/sda1 already mounted at /mnt
        bool stickHasFiles;
        // What searchUSB(true) returns, and also what the final mount check at /mnt must answer.
        bool found;
        // The mount and umount lines expected from searchUSB alone, in order.
        QStringList calls;
    };
    // The rows show the rule. A mount with files behind it is left alone, and a mount with none is
    // unmounted and mounted again. With two sticks, /dev/sda1 is taken although /dev/sdb1 was
    // plugged in first.
    const Case cases[] = {
        {"no stick", {}, false, false, false, {}},
        {"unmounted", {"/dev/sda1"}, false, true, true, {"mount /dev/sda1 /mnt"}},
        {"mounted and answering", {"/dev/sda1"}, true, true, true, {}},
        {"mounted but empty", {"/dev/sda1"}, true, false, true, {"umount /mnt", "mount /dev/sda1 /mnt"}},
        {"two sticks", {"/dev/sdb1", "/dev/sda1"}, false, true, true, {"mount /dev/sda1 /mnt"}},
    };
    for (const Case& c : cases) {
        for (const bool paused : {false, true}) {
            // Puts the row name and the pause state into any failure message.
            SCOPED_TRACE(std::string(c.name) + (paused ? ", paused" : ""));
            MonitorBench bench;
            bench.monitor.setPause(paused);
            for (const QString& device : c.devices) {
                // mid(5) strips "/dev/", so "/dev/sda1" gives the stick name "sda1", which also
                // names its folder under /run/kova-sim/usb/sticks.
                const QString name = device.mid(5);
                // insert returns the device node it made; the exact node is required so the row
                // decides which stick is sda1.
                ASSERT_EQ(bench.sticks.insert(name, device), device);
                // Only rows with stickHasFiles put a file in the stick's folder; the "mounted but
                // empty" row leaves it empty.
                if (c.stickHasFiles)
                    bench.root.writeFile("/run/kova-sim/usb/sticks/" + name + "/data.txt", "x");
            }
            // Mounts and checks first, then empties the call file, so the setup's own calls are
            // not among those compared.
            if (c.mountedBefore) {
                ASSERT_TRUE(bench.monitor.setMount("/dev/sda1", "/mnt"));
                ASSERT_TRUE(bench.monitor.checkMountedUSB("/mnt"));
                bench.root.writeFile("/run/kova-sim/usb/calls", "");
            }

            // true asks for mounting; the listing test below calls it with false and expects no
            // calls at all.
            EXPECT_EQ(bench.monitor.searchUSB(true), c.found);
            EXPECT_EQ(mountCalls(bench.sticks), c.calls);
            // Afterwards /mnt is a mount point exactly when a stick was found.
            EXPECT_EQ(bench.monitor.checkMountedUSB("/mnt"), c.found);
        }
    }
}

// Of sdc1, sda1 and sdb2, only the first partitions are listed, sorted by name, and nothing is
// mounted.
TEST(LoaderMediaMonitor, ListsFirstPartitionsInNameOrderWithoutMounting)
{
    MonitorBench bench;
    EXPECT_FALSE(bench.sticks.insert("x", "/dev/sdc1").isEmpty());
    EXPECT_FALSE(bench.sticks.insert("y", "/dev/sda1").isEmpty());
    EXPECT_FALSE(bench.sticks.insert("z", "/dev/sdb2").isEmpty());  // not a first partition
    // Starts non-empty, so the expectation shows the list is replaced rather than appended to.
    std::vector<std::string> list{"stale"};
    EXPECT_TRUE(bench.monitor.serarchConnectedDevList(list));
    EXPECT_EQ(list, (std::vector<std::string>{"/dev/sda1", "/dev/sdc1"}));
    // The call log is not filtered here: a search without mounting runs no mount, umount or
    // mountpoint command.
    EXPECT_TRUE(bench.monitor.searchUSB(false));
    EXPECT_TRUE(bench.sticks.calls().isEmpty());
}

// A mount check that cannot run says "not mounted", never "mounted".
TEST(LoaderMediaMonitor, AMountCheckThatCannotRunCountsAsNotMounted)
{
    // No MonitorBench here, so the first check runs before any mountpoint script exists under the
    // root.
    TempRoot root;
    MediaMonitor monitor;
    EXPECT_FALSE(monitor.checkMountedUSB("/mnt"));
    // The script prints an error and exits 1; the monitor must read that as not mounted.
    root.writeScript("/bin/mountpoint", "echo \"mountpoint: $1: No such file or directory\" >&2\nexit 1\n");
    EXPECT_FALSE(monitor.checkMountedUSB("/mnt"));
}

TEST(LoaderMediaMonitor, FreeSpaceOfTheMountedStickInEachUnit)
{
    MonitorBench bench;
    // Starts at SpaceUnreadable so the test can see the call set it to NoError, even with nothing
    // mounted.
    MediaMonitor::ErrorTable_MediaMonitor error = MediaMonitor::SpaceUnreadable;
    EXPECT_EQ(bench.monitor.getDiskFreeSpace(MediaMonitor::KiB, error), 0.0f) << "nothing mounted";
    EXPECT_EQ(error, MediaMonitor::NoError);

    // Only a name is given; searchUSB(true) then finds and mounts whatever node it got.
    EXPECT_FALSE(bench.sticks.insert("a").isEmpty());
    ASSERT_TRUE(bench.monitor.searchUSB(true));
    // 2048 * 1024 = 2097152 bytes, which is 2048 KiB, 2 MiB and 2/1024 GiB, the values in the
    // table.
    ASSERT_TRUE(bench.sticks.setFreeSpace("a", 2048 * 1024));
    const struct
    {
        MediaMonitor::DataType unit;
        float value;
    } cases[] = {
        {MediaMonitor::Bytes, 2097152.0f},
        {MediaMonitor::KiB, 2048.0f},
        {MediaMonitor::MiB, 2.0f},
        {MediaMonitor::GiB, 2.0f / 1024.0f},
    };
    for (const auto& c : cases) {
        // Reset before each call, so a NoError left from the previous unit cannot pass.
        error = MediaMonitor::SpaceUnreadable;
        // FLOAT_EQ allows the rounding of the unit division, which matters most for the GiB value.
        EXPECT_FLOAT_EQ(bench.monitor.getDiskFreeSpace(c.unit, error), c.value) << c.unit;
        EXPECT_EQ(error, MediaMonitor::NoError);
    }
}

// Only runs of the given character at the two ends go. The same character inside stays, and other
// characters stay (spaces when trimming '\n'). An all-matching or empty string gives "".
TEST(LoaderMediaMonitor, TrimDropsTheRunsOfTheCharacterAtBothEnds)
{
    const struct
    {
        std::string text;
        char c;
        std::string trimmed;
    } cases[] = {
        {"/dev/sda1\n", '\n', "/dev/sda1"},
        {"\n\n/dev/sda1\n\n", '\n', "/dev/sda1"},
        {"/dev/\nsda1", '\n', "/dev/\nsda1"},  // only the ends
        {"\n\n\n", '\n', ""},
        {"", '\n', ""},
        {" sdb1 ", '\n', " sdb1 "},
        {"xxsdb1x", 'x', "sdb1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MediaMonitor::trim(c.text, c.c), c.trimmed) << c.text;
}

// searchUSB goes through the virtual listing and checks, so a build that
// finds its sticks or mounts otherwise overrides only those.
TEST(LoaderMediaMonitor, SearchReachesTheListAndTheChecksThroughTheirOverrides)
{
    // The listing names /dev/sdz1, checkMountedUSB says mounted and checkMountedUSBSync says not.
    // The expected umount of /mnt followed by a mount shows the sync answer decides the remount
    // here.
    struct Scripted : MediaMonitor
    {
        bool serarchConnectedDevList(std::vector<std::string>& list) override
        {
            list = {"/dev/sdz1"};
            return true;
        }
        bool checkMountedUSB(const std::string&) override { return true; }
        bool checkMountedUSBSync(const std::string&) override { return false; }
    };
    // The bench supplies the root and the call log; its own monitor goes unused.
    MonitorBench bench;
    Scripted monitor;
    EXPECT_TRUE(monitor.searchUSB(true));
    EXPECT_EQ(mountCalls(bench.sticks), (QStringList{"umount /mnt", "mount /dev/sdz1 /mnt"}));
}
