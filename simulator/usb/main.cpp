// kova-usb-sim: plugs the virtual instrument's USB sticks in and out.
#include "UsbSticks.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <utility>

namespace {

// Prints the synopsis to stderr and returns 2, so a malformed command line is told apart from a
// command whose UsbSticks call failed, which exits 1.
int usage()
{
    QTextStream(stderr) << "usage: kova-usb-sim ROOT install\n"
                           "       kova-usb-sim ROOT insert NAME [DEVICE [UUID]]\n"
                           "       kova-usb-sim ROOT pull NAME\n"
                           "       kova-usb-sim ROOT full NAME [FREE_BYTES]\n"
                           "       kova-usb-sim ROOT fail-mount|busy|hang-mount|hang-umount on|off\n"
                           "       kova-usb-sim ROOT calls\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // mid(1) drops the program name, so args[0] is ROOT and args[1] the command.
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2)
        return usage();
    const kovasim::UsbSticks sticks(args[0]);
    const QString command = args[1];
    // value() yields an empty string past the end, so insert, pull and full without NAME fall
    // through to usage; for the fault commands this slot holds on or off.
    const QString name = args.value(2);
    QTextStream out(stdout);

    if (command == QLatin1String("install"))
        return sticks.installStandIns() ? 0 : 1;
    if (command == QLatin1String("insert") && !name.isEmpty()) {
        // Omitted DEVICE and UUID arrive as empty strings, which insert takes as its defaults.
        const QString device = sticks.insert(name, args.value(3), args.value(4));
        if (device.isEmpty())
            return 1;
        out << device << " " << sticks.stickFolder(name) << "\n";
        return 0;
    }
    if (command == QLatin1String("pull") && !name.isEmpty())
        return sticks.pull(name) ? 0 : 1;
    if (command == QLatin1String("full") && !name.isEmpty()) {
        bool ok = true;
        // Without FREE_BYTES the stick is made full (0); a value toULongLong cannot parse clears
        // ok, so the command exits 1 without calling setFreeSpace.
        const quint64 freeBytes = args.size() > 3 ? args[3].toULongLong(&ok) : 0;
        return ok && sticks.setFreeSpace(name, freeBytes) ? 0 : 1;
    }
    using Fault = bool (kovasim::UsbSticks::*)(bool) const;
    // Pointer-to-member table: every fault setter shares the signature bool(bool) const, so one
    // loop serves all four commands.
    const std::pair<const char*, Fault> faults[] = {
        {"fail-mount", &kovasim::UsbSticks::setMountFails},
        {"busy", &kovasim::UsbSticks::setBusy},
        {"hang-mount", &kovasim::UsbSticks::setMountHangs},
        {"hang-umount", &kovasim::UsbSticks::setUnmountHangs},
    };
    for (const auto& [fault, set] : faults) {
        // Any word other than on or off matches no entry and ends in usage.
        if (command == QLatin1String(fault) && (name == QLatin1String("on") || name == QLatin1String("off")))
            return (sticks.*set)(name == QLatin1String("on")) ? 0 : 1;
    }
    if (command == QLatin1String("calls")) {
        for (const QString& line : sticks.calls())
            out << line << "\n";
        return 0;
    }
    return usage();
}
