/*
 * Stores the simulated camera's controls as small key=value text files under the root. setFaults
 * writes the fault file that faults() parses back; setSlide writes the slide file; slideTypeFocus
 * shifts a focus by the slide type held in the settings file. Reads go through parsedFile, which
 * keeps one parsed value per physical path and parses again only when FileChange says the file may
 * differ. Writes go through writeSimulatorFile, which refuses on a real instrument. blockWhileHung
 * names the hung call in the hung file and polls faults() until the hang is cleared.
 */
#include "SimulatedVideoInternal.h"

#include "platform/Root.h"
#include "platform/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <time.h>

namespace platform {

namespace {

// Shared by faults() and setFaults so a written name reads back as the same kind; Corruption::None
// has no entry, so it writes no line and reads back as the default.
constexpr std::pair<SimulatedVideo::Corruption, const char*> kCorruptionNames[] = {
    {SimulatedVideo::Corruption::Green, "green"},
    {SimulatedVideo::Corruption::Pink, "pink"},
    {SimulatedVideo::Corruption::Black, "black"},
};

// hangNamed turns any name not listed here, empty included, into Hang::None.
constexpr std::pair<SimulatedVideo::Hang, const char*> kHangNames[] = {
    {SimulatedVideo::Hang::Dequeue, "dequeue"},
    {SimulatedVideo::Hang::StreamOff, "streamoff"},
    {SimulatedVideo::Hang::BufferRequest, "reqbufs"},
    {SimulatedVideo::Hang::Format, "format"},
    {SimulatedVideo::Hang::StreamOn, "streamon"},
};

SimulatedVideo::Hang hangNamed(const QByteArray& name)
{
    for (const auto& [hang, hangName] : kHangNames) {
        if (name == hangName)
            return hang;
    }
    return SimulatedVideo::Hang::None;
}

// Returns false on a real instrument, when the directory cannot be made, or when the write or
// commit fails; the save file replaces the target only at commit.
bool writeSimulatorFile(const QString& logicalPath, const QByteArray& text)
{
    if (isRealInstrument())
        return false;
    const QString physical = rootPath(logicalPath);
    if (!QDir().mkpath(QFileInfo(physical).path()))
        return false;
    QSaveFile file(physical);
    return openSaveFile(file) && file.write(text) == text.size() && file.commit();
}

}  // namespace

bool FileChange::Stamp::operator==(const Stamp& other) const
{
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size
        && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}

bool FileChange::check(const QString& physicalPath)
{
    // Example: tv_sec 2 and tv_nsec 5 give 2000000005.
    const auto nanoseconds = [](const timespec& time) { return std::int64_t(time.tv_sec) * 1000000000 + time.tv_nsec; };
    struct stat status;
    Stamp stamp;
    // A failed stat leaves the default stamp with exists false, so one missing file compares equal
    // to another.
    if (::stat(QFile::encodeName(physicalPath).constData(), &status) == 0)
        stamp = {true, status.st_dev, status.st_ino, status.st_size, nanoseconds(status.st_mtim),
                 nanoseconds(status.st_ctim)};
    // An equal stamp counts as unchanged only once it settled; a stamp taken within kSettleMs of
    // its change makes every later check return true.
    if (m_checked && m_settled && physicalPath == m_path && stamp == m_stamp)
        return false;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    m_checked = true;
    m_path = physicalPath;
    m_stamp = stamp;
    // Example: changed at t and checked at t+1.5 s, the file is not settled, so the next check
    // rereads it; checked at t+2.5 s, it is. A missing file settles at once.
    m_settled = !stamp.exists
        || nanoseconds(now) - std::max(stamp.modifiedNs, stamp.changedNs) > std::int64_t(kSettleMs) * 1000000;
    return true;
}

namespace {

// What `parse` makes of the file at a physical path, made again only when
// the file changed (FileChange); one value kept per path, for the process.
template <auto parse>
auto parsedFile(const QString& physicalPath)
{
    struct Parsed
    {
        FileChange change;
        decltype(parse(physicalPath)) value;
    };
    // Each instantiation has its own mutex and map. The lock is held through the parse, so parses
    // by the same parser never overlap.
    static std::mutex mutex;
    static std::map<QString, Parsed> files;  // guarded by mutex
    std::lock_guard<std::mutex> lock(mutex);
    // A new entry's FileChange has not checked yet, so its first check returns true and the file
    // is parsed.
    Parsed& file = files[physicalPath];
    if (file.change.check(physicalPath))
        file.value = parse(physicalPath);
    // Returned by value, built while the lock is held.
    return file.value;
}

std::optional<QHash<QByteArray, QByteArray>> parseKeyValues(const QString& physicalPath)
{
    QFile file(physicalPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QHash<QByteArray, QByteArray> values;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Lines without '=' or starting with it are skipped; a repeated key keeps its last value.
        const int equals = line.indexOf('=');
        if (equals > 0)
            values.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return values;
}

int parseSlideType(const QString& physicalPath)
{
    // A missing file or key gives 0, which matches no step in slideTypeFocus.
    return QSettings(physicalPath, QSettings::IniFormat).value(QStringLiteral("Cell counting/Slide type")).toInt();
}

}  // namespace

bool readKeyValues(const QString& logicalPath, QHash<QByteArray, QByteArray>& values)
{
    // Existing entries are kept unless the file has the same key.
    const auto read = parsedFile<parseKeyValues>(rootPath(logicalPath));
    if (read)
        values.insert(*read);
    return read.has_value();
}

int slideTypeFocus(int twoChamberFocus)
{
    // The application's slide types: 2 two chambers, 9 reusable, 10 validation.
    constexpr std::pair<int, int> kSteps[] = {{9, 1}, {10, -1}};
    // Example: type 9 gives twoChamberFocus + kSlideTypeStep, type 10 subtracts it, and any other
    // type leaves the focus unchanged.
    const int type = parsedFile<parseSlideType>(rootPath(QString::fromLatin1(SimulatedVideo::kSettingsFile)));
    for (const auto& [slideType, steps] : kSteps) {
        if (type == slideType)
            return twoChamberFocus + steps * SimulatedVideo::kSlideTypeStep;
    }
    return twoChamberFocus;
}

bool SimulatedVideo::Faults::operator==(const Faults& other) const
{
    return openFailure == other.openFailure && streamOnFailure == other.streamOnFailure
        && streamOffFailure == other.streamOffFailure && noFrame == other.noFrame
        && numberedFrames == other.numberedFrames && corrupt == other.corrupt && corruptShare == other.corruptShare
        && grant == other.grant && bytesUsed == other.bytesUsed && bufferError == other.bufferError && hang == other.hang;
}

SimulatedVideo::Faults SimulatedVideo::faults()
{
    Faults faults;
    QHash<QByteArray, QByteArray> values;
    // On a real instrument, or without a readable fault file, every fault keeps its default.
    if (isRealInstrument() || !readKeyValues(kFaultFile, values))
        return faults;
    faults.openFailure = values.value("open") == "fail";
    faults.streamOnFailure = values.value("streamon") == "fail";
    faults.streamOffFailure = values.value("streamoff") == "fail";
    faults.noFrame = values.value("frames") == "none";
    faults.numberedFrames = values.value("frames") == "numbered";
    for (const auto& [kind, name] : kCorruptionNames) {
        if (values.value("corrupt") == name)
            faults.corrupt = kind;
    }
    bool ok = false;
    // A missing or non-numeric share leaves the default.
    const double share = values.value("corrupt-share").toDouble(&ok);
    if (ok)
        faults.corruptShare = share;
    // A missing value gives 0, which setFaults also writes as no line.
    faults.grant = values.value("grant").toInt();
    faults.bytesUsed = values.value("bytesused").toUInt();
    faults.bufferError = values.value("flags") == "error";
    faults.hang = hangNamed(values.value("hang"));
    return faults;
}

bool SimulatedVideo::setFaults(const Faults& faults)
{
    QByteArray text;
    if (faults.openFailure)
        text += "open=fail\n";
    if (faults.streamOnFailure)
        text += "streamon=fail\n";
    if (faults.streamOffFailure)
        text += "streamoff=fail\n";
    // noFrame takes precedence, because both share the frames key.
    if (faults.noFrame)
        text += "frames=none\n";
    else if (faults.numberedFrames)
        text += "frames=numbered\n";
    // The share is written only with a named corruption, so with Corruption::None it does not
    // round-trip.
    for (const auto& [kind, name] : kCorruptionNames) {
        if (faults.corrupt == kind)
            text += QByteArray("corrupt=") + name + "\ncorrupt-share="
                + QByteArray::number(faults.corruptShare) + '\n';
    }
    if (faults.grant > 0)
        text += "grant=" + QByteArray::number(faults.grant) + '\n';
    if (faults.bytesUsed > 0)
        text += "bytesused=" + QByteArray::number(faults.bytesUsed) + '\n';
    if (faults.bufferError)
        text += "flags=error\n";
    for (const auto& [hang, name] : kHangNames) {
        if (faults.hang == hang)
            text += QByteArray("hang=") + name + '\n';
    }
    return writeSimulatorFile(kFaultFile, text);
}

SimulatedVideo::Hang SimulatedVideo::hungAt()
{
    if (isRealInstrument())
        return Hang::None;
    QFile file(rootPath(QString::fromLatin1(kHungFile)));
    if (!file.open(QIODevice::ReadOnly))
        return Hang::None;
    // Read directly rather than through the cache, so the latest write is seen at once.
    return hangNamed(file.readAll().trimmed());
}

void blockWhileHung(SimulatedVideo::Hang at)
{
    // Returns at once unless the hang in the faults is this very call.
    if (at == SimulatedVideo::Hang::None || SimulatedVideo::faults().hang != at)
        return;
    QByteArray name;
    for (const auto& [hang, hangName] : kHangNames) {
        if (hang == at)
            name = hangName;
    }
    // Written before blocking so that a watcher can see which call is stuck; a failed write is
    // ignored.
    writeSimulatorFile(SimulatedVideo::kHungFile, name + '\n');
    constexpr auto kRecheck = std::chrono::milliseconds(20);
    // faults() reads through the cache, so each 20 ms poll parses the file again only after it
    // changes.
    while (SimulatedVideo::faults().hang == at)
        std::this_thread::sleep_for(kRecheck);
    QFile::remove(rootPath(QString::fromLatin1(SimulatedVideo::kHungFile)));
}

bool SimulatedVideo::setSlide(const QString& logicalImage, int focus)
{
    return writeSimulatorFile(kSlideFile, "image=" + logicalImage.toUtf8() + "\nfocus="
                                              + QByteArray::number(focus) + '\n');
}

int SimulatedVideo::framePeriodMs(int width)
{
    // The sensor's rates: 30 frames a second at VGA, 15 at 1280, 5 at full size.
    if (width <= 640)
        return 33;
    // Example: width 1280 gives 66 ms, and anything wider, such as 2592, gives 200 ms.
    return width <= 1280 ? 66 : 200;
}

}  // namespace platform
