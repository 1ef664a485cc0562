/*
 * Reads and writes the instrument's main settings file through QSettings, filling theApp and the
 * global ini record. It also loads the camera register tables and the chosen protocols. read_INI
 * takes each key through the Group helpers, which check it against a range, a set or a test, and
 * fall back to a default with a log line when the value cannot be used. update_INI writes the same
 * fields back, and create_INI writes a first file of defaults; all three take the operating-system
 * keys from one table. loadCalibrationFiles must fill g_RegIdx before any register row is read or
 * written, because every register key is built from it.
 */
#include "KovaCore/MainSettings.h"

#include "File_IO/ini.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"
#include "platform/Log.h"
#include "platform/Root.h"

#include <QFileInfo>
#include <QSettings>
#include <QVariant>

#include <climits>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <string>

namespace {

// read_INI sets the shown software version from this build constant, whatever the file's "Version
// SW" holds.
const QString kSoftwareVersion = QStringLiteral(KOVA3_VERSION);
const QString kDefaultProtocol = QStringLiteral("DEFAULT");
// Fallback for a missing or unusable "Magnification" in read_INI.
constexpr double kDefaultMagnification = 1.46;

// What the numbers of the file may mean: the LED's brightness levels (the
// stage's travel is kStageTravel), the idle hours the settings page offers, the
// five digits of a file's sequence number and a green level of a frame.
constexpr int kMaxLed = 255;
// The idle limit is hours times 60, so 1 to 24 hours gives 60 to 1440 minutes.
constexpr int kMinShutdownHours = 1;
constexpr int kMaxShutdownHours = 24;
constexpr int kMaxSequence = 99999;
constexpr int kMaxGreenLevel = 255;

const QString kOn = QStringLiteral("On");
const QString kOff = QStringLiteral("Off");
const QString kAuto = QStringLiteral("Auto");
const QString kManual = QStringLiteral("Manual");
// Built from the struct's constant so the text written and the text compared are the same string.
const QString kSequence = QString::fromLatin1(SaveReview_s::kSequence);

// Reads compare only against kOn, so any text other than "On" reads as off.
QString onOff(bool on)
{
    return on ? kOn : kOff;
}

// The operating-system facts are constants of the instrument: created, read
// (as the default) and written back alike.
struct OsKey
{
    const char* key;
    const char* value;
    // A pointer to the IQOQ_s member that receives the value, used by read_INI as
    // ini.IQOQ.*os.field.
    QString IQOQ_s::*field;
};
const OsKey kOperatingSystem[] = {
    {"CPU manufacturer", "Allwinner Technology Co., Ltd", &IQOQ_s::CPU_manufacturer},
    {"CPU type", "Dual-Core ARM Cortex-A7", &IQOQ_s::CPU_type},
    {"RAM size", "1 GB", &IQOQ_s::RAM_size},
    {"Screen resolution", "800 x 480", &IQOQ_s::Screen_resolution},
    {"Name", "Linux kernel 3.4.103", &IQOQ_s::OS_name},
};

// Groups are entered and left by each writer, so a group left open by the
// caller never prefixes a key.
class Group
{
public:
    // Opens the group for the object's lifetime; the braced blocks in the writers and the reader
    // close it at their end.
    Group(QSettings& s, const char* name)
        : m_s(s)
    {
        m_s.beginGroup(QLatin1String(name));
    }
    ~Group() { m_s.endGroup(); }
    // A copy would call endGroup a second time.
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    void set(const char* key, const QVariant& value) { m_s.setValue(QLatin1String(key), value); }
    QVariant get(const char* key, const QVariant& fallback) const { return m_s.value(QLatin1String(key), fallback); }
    QString text(const char* key, const QString& fallback) const { return get(key, fallback).toString(); }

    // A whole number in [minimum, maximum]; a missing key gives `fallback`,
    // and so, logged, does a value that is no such number (it would wrap or
    // read as 0 otherwise).
    int number(const char* key, int fallback, int minimum = INT_MIN, int maximum = INT_MAX) const
    {
        // A missing key returns early without a log line; only a present but unusable value is
        // logged.
        if (!m_s.contains(QLatin1String(key)))
            return fallback;
        bool ok = false;
        // Parsing as a 64-bit number lets an out-of-range value fail the range test instead of
        // wrapping: "4294967297" is refused, not read as 1. Blanks around the digits are trimmed.
        const qlonglong value = text(key, QString()).trimmed().toLongLong(&ok);
        if (ok && value >= minimum && value <= maximum)
            return static_cast<int>(value);
        reject(key, fallback);
        return fallback;
    }

    // One of `allowed`; as number() for a missing key or any other value.
    int choice(const char* key, int fallback, std::initializer_list<int> allowed) const
    {
        // A non-number is already refused and logged inside number(), whose fallback is then
        // tested here. A number outside the set, e.g. Slide type 5 against {2, 9, 10}, is refused
        // here and gives the fallback 2.
        const int value = number(key, fallback);
        if (std::find(allowed.begin(), allowed.end(), value) != allowed.end())
            return value;
        reject(key, fallback);
        return fallback;
    }

    // A text that `usable` takes; as number() for a missing key or any other value.
    template <class Usable>
    QString text(const char* key, const QString& fallback, Usable usable) const
    {
        // The fallback of a missing key also goes through `usable`, so a fallback that fails the
        // test is logged as well.
        const QString value = text(key, fallback);
        if (usable(value))
            return value;
        reject(key, fallback);
        return fallback;
    }

    // A finite number rounded to `decimals`, above zero when `positive`; as
    // number() for a missing key or an unusable value.
    double real(const char* key, double fallback, int decimals, bool positive) const
    {
        if (!m_s.contains(QLatin1String(key)))
            return fallback;
        bool ok = false;
        // Rounding comes before the checks: "1.43149" with 4 decimals gives 1.4315, and "0.00004"
        // with 4 decimals rounds to 0 and is refused when `positive`. isfinite refuses an infinite
        // or NaN result.
        const double value = roundTo(text(key, QString()).trimmed().toDouble(&ok), decimals);
        if (ok && std::isfinite(value) && (!positive || value > 0.0))
            return value;
        reject(key, fallback);
        return fallback;
    }

private:
    void reject(const char* key, const QVariant& fallback) const
    {
        // The log line names the group, the key, the raw text and the value used instead.
        KLOG << "read_INI:" << m_s.group() << key << "=" << text(key, QString()) << "is not usable, using"
             << fallback.toString();
    }

    static double roundTo(double value, int decimals)
    {
        const double scale = std::pow(10.0, decimals);
        return std::round(value * scale) / scale;  // std::round: half away from zero
    }

    QSettings& m_s;
};

// Logs the file name when the write fails and passes on syncSettings' answer.
bool synced(QSettings& s, const char* what)
{
    if (!syncSettings(s)) {
        KLOG << what << ": cannot write" << s.fileName();
        return false;
    }
    return true;
}

// A register value as hexadecimal text, "0x" optional; the register is 16 bits wide.
uint16_t hexRegister(const std::string& text)
{
    // Base 16 accepts an optional "0x"; text with no hex digits gives 0, and the mask keeps the
    // low 16 bits, so "0x12345" becomes 0x2345.
    return static_cast<uint16_t>(std::strtoull(text.c_str(), nullptr, 16) & 0xFFFF);
}

// The register files by register_table_e and their groups by register_row_e.
const char* const kRegisterFiles[] = {kova::kCalibrationCusIni, kova::kCalibrationBfnIni, kova::kAutoExposureIni};
// Indexed by row: VGA, 1280, 5M.
const char* const kRegisterGroups[] = {"VGA", "1280", "5M"};

// The key is the register address of a column as "0x" and four uppercase hex digits, e.g. 0x12
// gives "0x0012".
std::string registerKey(int column)
{
    return QString::asprintf("0x%04X", g_RegIdx[column]).toStdString();
}

// Three files times three rows; each ini_read opens the file anew, so this makes 9 times
// kRegisterCount reads.
void readRegisterTables()
{
    for (int table = 0; table < 3; ++table)
        for (int row = 0; row < 3; ++row)
            MainSettings::readRegisterRow(table, row);
}

// Whether a protocol name names a file in its mode's folder and nothing
// else. Only what would lead elsewhere is refused: any name the protocol
// screen lists (dots, other letters, "x.ini" of "x.ini.ini") stays loaded
// after a restart.
bool isUsableProtocolName(const QString& name)
{
    // Refuses only empty text, "..", any slash and an embedded NUL, since each of these would
    // point outside one file of the folder.
    return !name.isEmpty() && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
           && !name.contains(QChar(0));
}

// The path of a protocol to load; `name` becomes "DEFAULT" when it cannot be
// used in a path, or (with the fallback) when its file is missing.
QString protocolPath(int type, QString& name, bool fallBackWhenMissing)
{
    // `name` is the caller's own field, so the switch to DEFAULT stays in theApp and is saved by
    // the next update_INI.
    if (!isUsableProtocolName(name)) {
        KLOG << "protocol name not usable, loading DEFAULT:" << name;
        name = kDefaultProtocol;
    }
    QString path = KovaCoreApp::gen_local_protocol_ini_path(type, name);
    // Existence is tested on the path mapped under the instrument root; without the fallback a
    // missing file's path is returned unchanged.
    if (fallBackWhenMissing && !QFileInfo::exists(platform::rootPath(path))) {
        name = kDefaultProtocol;
        path = KovaCoreApp::gen_local_protocol_ini_path(type, name);
    }
    return path;
}

}  // namespace

namespace MainSettings {

void loadCalibrationFiles()
{
    // g_RegIdx must hold the addresses before readRegisterTables, because registerKey builds every
    // key from it.
    std::copy(std::begin(kSensorRegisters), std::end(kSensorRegisters), g_RegIdx);
    readRegisterTables();
    // BFN first, then CUS, as Calibration_s documents for Background_value.
    theApp.m_Calibration.Background_value =
        QStringLiteral("%1, %2").arg(exposureText(kova::kCalibrationBfnIni), exposureText(kova::kCalibrationCusIni));
}

void readRegisterRow(int table, int row)
{
    for (int i = 0; i < kRegisterCount; ++i) {
        std::string value;
        // A missing register key reads as "0x0000" and so stores 0.
        ini_read(kRegisterGroups[row], registerKey(i), "0x0000", value, kRegisterFiles[table]);
        global_ini()->regTables[table][row][i] = hexRegister(value);
    }
}

bool writeRegisterRow(int table, int row, QString* error)
{
    std::vector<std::pair<std::string, std::string>> values;
    // Values are written with at least two hex digits: 0x5 gives "0x05", 0x123 gives "0x123";
    // hexRegister reads any width back.
    for (int i = 0; i < kRegisterCount; ++i)
        values.emplace_back(registerKey(i),
                            QString::asprintf("0x%02X", global_ini()->regTables[table][row][i]).toStdString());
    // One write for the whole row; on failure `error` receives the logical path of the file that
    // could not be written.
    if (ini_write(kRegisterGroups[row], values, kRegisterFiles[table]))
        return true;
    if (error)
        *error = QString::fromLatin1(kRegisterFiles[table]);
    return false;
}

QString exposureText(const char* file)
{
    std::string high;
    std::string low;
    // High and low bytes of the exposure from the 1280 group; a missing key gives empty text.
    ini_read("1280", "0x3501", "", high, file);
    ini_read("1280", "0x3502", "", low, file);
    QString joined = QString::fromStdString(high + low);
    // The search starts at 1 to skip the leading "0x" and removes the second one: "0x00" and
    // "0x23" join to "0x000x23" and become "0x0023". With either part empty no second "0x" is
    // found and nothing is removed.
    const int second = joined.indexOf(QLatin1String("0x"), 1);
    if (second >= 0)
        joined.remove(second, 2);
    return joined;
}

// Writes the first file's defaults. "Exposure" and "Save directory" are written here, but neither
// read_INI nor update_INI touches them, so the file keeps them as they are. No Network group is
// written; read_INI then uses its fallbacks.
bool create_INI(QSettings& s)
{
    {
        Group g(s, "KOVA-III");
        g.set("Serial", QStringLiteral("KO7-00-00000"));
        g.set("Magnification", QStringLiteral("1.431"));
        g.set("Volume factor", QStringLiteral("0.48242"));
        g.set("Slope", QStringLiteral("0.98946396"));
        g.set("Intercept", QStringLiteral("-3.0461858"));
        g.set("Auto shutdown enable", kOn);
        g.set("Auto shutdown time", 8);
    }
    {
        Group g(s, "Ch. BF");
        g.set("Exposure", 35);
        g.set("LED", 225);
    }
    {
        Group g(s, "Protocol");
        g.set("BF Cell counting Viability", kDefaultProtocol);
        g.set("BF Total cell counting", kDefaultProtocol);
    }
    {
        Group g(s, "Cell counting");
        g.set("Counting mode", 0);
        g.set("Slide type", 2);
        g.set("Autofocused counting", kOn);
        g.set("Skip frame", 1);
    }
    {
        Group g(s, "Save Review");
        g.set("Save type", kManual);
        g.set("Base name", QStringLiteral("KOVA3"));
        g.set("Suffix type", kSequence);
        g.set("Sequence count", 1);
        g.set("Scale bar", kOff);
    }
    {
        Group g(s, "Calibration");
        g.set("Z reference", 32000);
        g.set("Z reset pos", 43000);
        g.set("Z ref 2ch", 32000);
        g.set("Z ref Reusable", 32000);
        g.set("Z ref Validation", 32000);
        g.set("Last ref calibration", QStringLiteral("-"));
        g.set("Last calibration", QStringLiteral("-"));
    }
    {
        Group g(s, "Software");
        g.set("Last update", QStringLiteral("-"));
        g.set("Version SW", QStringLiteral("0.0.0"));
        g.set("Version FW", QStringLiteral("0.0.0"));
    }
    {
        Group g(s, "Miscellaneous");
        g.set("Save directory", QStringLiteral("KOVA"));
    }
    {
        Group g(s, "Operating system");
        for (const OsKey& os : kOperatingSystem)
            g.set(os.key, QString::fromLatin1(os.value));
    }
    // Nothing reaches the medium until this sync; a failed write is logged and returns false.
    return synced(s, "create_INI");
}

// Order matters. The register files come first. The protocol names must be read before
// loadProtocols. The Calibration group must be read before Cell counting, whose slide type picks
// one of the Z references just read.
void read_INI(QSettings& s, IdleMinutes& idle)
{
    KLOG_ENTER;
    KovaCoreApp& app = theApp;
    global_ini_s& ini = *global_ini();

    loadCalibrationFiles();

    {
        Group g(s, "KOVA-III");
        app.m_SerialNumber = g.text("Serial", QStringLiteral("KO3-00-00000"));
        // The magnification divides into the pixel size, the volume factor
        // and the slope scale every concentration and size.
        app.m_fLensMagnification = g.real("Magnification", kDefaultMagnification, 4, true);
        app.m_fVolumeFactor = g.real("Volume factor", 0.48979, 5, true);
        app.m_fSlope = g.real("Slope", 1.0, 8, true);
        app.m_fIntercept = g.real("Intercept", 0.0, 7, false);
        // Only the exact text "On" turns the automatic shutdown on.
        app.m_bAutoShutdown = g.text("Auto shutdown enable", kOn) == kOn;
        app.m_nAutoShutdownTime = g.number("Auto shutdown time", 8, kMinShutdownHours, kMaxShutdownHours);
    }
    app.m_bAutofocusDebug = false;
    // E.g. 8 hours gives an idle limit of 480 minutes, and the idle count starts again from 0.
    idle.limit = app.m_nAutoShutdownTime * 60;
    idle.count = 0;

    {
        Group g(s, "Ch. BF");
        ini.LED = g.number("LED", 225, 0, kMaxLed);
    }
    {
        Group g(s, "Protocol");
        app.m_strTotalProtocolName = g.text("BF Total cell counting", kDefaultProtocol);
        app.m_strViabilityProtocolName = g.text("BF Cell counting Viability", kDefaultProtocol);
    }
    // With the fallback, a protocol whose file is gone loads DEFAULT and its stored name changes
    // to DEFAULT.
    loadProtocols(true);

    {
        Group g(s, "Save Review");
        SaveReview_s& save = app.m_SaveReview;
        save.m_bAutoSave = g.text("Save type", kManual) == kAuto;
        // What the settings page could not have stored would name every
        // automatic save wrongly or make it fail.
        save.m_strSuffixType = g.text("Suffix type", kSequence, [](const QString& suffix) {
            // Only the two exact constant texts pass; the comparison is case-sensitive.
            return suffix == kSequence || suffix == QLatin1String(SaveReview_s::kTimeStamp);
        });
        save.m_strBaseName = g.text("Base name", QStringLiteral("KOVA3"), &SaveReview_s::isUsableBaseName);
        // Sequence numbers run from 0 to 99999, the five digits of a file's number.
        save.m_nSequenceCount = g.number("Sequence count", 1, 0, kMaxSequence);
        save.m_bEnableScaleBar = g.text("Scale bar", kOff) == kOn;
    }
    {
        Group g(s, "Network");
        app.m_Network.m_strSSID = g.text("WiFi SSiD", QString());
        app.m_Network.m_strPSK = g.text("WiFi PSK", QString());
        app.m_Network.m_bAutoIP = g.text("Get IP settings", kAuto) == kAuto;
        // toStringList turns a single text into a one-element list.
        app.m_Network.m_listStaticIP = g.get("Static IP", QStringLiteral("192.168.0.10")).toStringList();
        app.m_Network.m_listStaticSubnet = g.get("Static subnet", QStringLiteral("255.255.255.0")).toStringList();
        app.m_Network.m_listStaticGateway = g.get("Static gateway", QStringLiteral("192.168.0.1")).toStringList();
    }
    {
        Group g(s, "Calibration");
        Calibration_s& cal = app.m_Calibration;
        // Each Z position must lie within the stage's travel, 0 to kStageTravel.
        cal.Z_Reference = g.number("Z reference", 32000, 0, kStageTravel);
        cal.Z_ResetPosition = g.number("Z reset pos", 43000, 0, kStageTravel);
        cal.Z_Reference_2ch = g.number("Z ref 2ch", 32000, 0, kStageTravel);
        cal.Z_Reference_Reusable = g.number("Z ref Reusable", 32000, 0, kStageTravel);
        cal.Z_Reference_Validation = g.number("Z ref Validation", 32000, 0, kStageTravel);
        cal.Last_ref_calibration = g.text("Last ref calibration", QStringLiteral("-"));
        cal.Last_calibration = g.text("Last calibration", QStringLiteral("-"));
    }
    {
        Group g(s, "Cell counting");
        app.m_CountingMode = g.number("Counting mode", BF_TOTAL_CELL_COUNTING, BF_TOTAL_CELL_COUNTING,
                                      BF_CELL_COUNTING_VIABILITY);
        app.m_nSlideType =
            g.choice("Slide type", SLIDE_TYPE_2CH, {SLIDE_TYPE_2CH, SLIDE_TYPE_REUSABLE, SLIDE_TYPE_VALIDATION});
        // choice() has already limited the slide type to these three values, so one case always
        // sets the centre.
        switch (app.m_nSlideType) {
        case SLIDE_TYPE_2CH:
            app.m_nZstageCenterPos = app.m_Calibration.Z_Reference_2ch;
            break;
        case SLIDE_TYPE_REUSABLE:
            app.m_nZstageCenterPos = app.m_Calibration.Z_Reference_Reusable;
            break;
        case SLIDE_TYPE_VALIDATION:
            app.m_nZstageCenterPos = app.m_Calibration.Z_Reference_Validation;
            break;
        }
        // The centre is where the stage goes, not where it stands: nothing read it yet.
        app.m_nZstageCurrentPos.reset();
        app.m_bAutofocusedCounting = g.text("Autofocused counting", kOn) == kOn;
        app.m_bAutoExposureOn = false;
        // Falls back to 5 when missing, while create_INI writes 1.
        app.m_nSkipframe = g.number("Skip frame", 5, 0, kMaxGreenLevel);
    }
    {
        Group g(s, "Software");
        ini.IQOQ.Last_update = g.text("Last update", QStringLiteral("-"));
        app.m_strLastUpdate = ini.IQOQ.Last_update;
        // The file's version is not used; the build's version replaces it both in the ini record
        // and in theApp.
        ini.IQOQ.SW_version = kSoftwareVersion;
        app.m_CurrentVersion = kSoftwareVersion;
    }
    {
        Group g(s, "Operating system");
        for (const OsKey& os : kOperatingSystem)
            ini.IQOQ.*os.field = g.text(os.key, QString::fromLatin1(os.value));
    }
}

bool update_INI(QSettings& s)
{
    KLOG_ENTER;
    // Refuses before changing anything when QSettings reports the file as not writable.
    if (!s.isWritable()) {
        KLOG << "update_INI: not writable" << s.fileName();
        return false;
    }
    // Closes every group the caller left open, so that no key written below is prefixed by a group
    // name.
    while (!s.group().isEmpty())
        s.endGroup();

    const KovaCoreApp& app = theApp;
    const global_ini_s& ini = *global_ini();
    {
        Group g(s, "KOVA-III");
        g.set("Serial", app.m_SerialNumber);
        // Doubles are written at full precision; read_INI rounds them again on the next start.
        g.set("Magnification", app.m_fLensMagnification);
        g.set("Volume factor", app.m_fVolumeFactor);
        g.set("Slope", app.m_fSlope);
        g.set("Intercept", app.m_fIntercept);
        g.set("Auto shutdown enable", onOff(app.m_bAutoShutdown));
        g.set("Auto shutdown time", app.m_nAutoShutdownTime);
    }
    {
        Group g(s, "Ch. BF");
        g.set("LED", ini.LED);
    }
    {
        Group g(s, "Protocol");
        g.set("BF Cell counting Viability", app.m_strViabilityProtocolName);
        g.set("BF Total cell counting", app.m_strTotalProtocolName);
    }
    {
        Group g(s, "Cell counting");
        g.set("Counting mode", app.m_CountingMode);
        g.set("Slide type", app.m_nSlideType);
        g.set("Autofocused counting", onOff(app.m_bAutofocusedCounting));
        g.set("Skip frame", app.m_nSkipframe);
    }
    {
        Group g(s, "Save Review");
        g.set("Save type", app.m_SaveReview.m_bAutoSave ? kAuto : kManual);
        g.set("Base name", app.m_SaveReview.m_strBaseName);
        g.set("Suffix type", app.m_SaveReview.m_strSuffixType);
        g.set("Sequence count", app.m_SaveReview.m_nSequenceCount);
        g.set("Scale bar", onOff(app.m_SaveReview.m_bEnableScaleBar));
    }
    {
        // "Z reset pos" is not written here, so the file keeps whatever it holds for that key.
        Group g(s, "Calibration");
        const Calibration_s& cal = app.m_Calibration;
        g.set("Z reference", cal.Z_Reference);
        g.set("Z ref 2ch", cal.Z_Reference_2ch);
        g.set("Z ref Reusable", cal.Z_Reference_Reusable);
        g.set("Z ref Validation", cal.Z_Reference_Validation);
        g.set("Last ref calibration", cal.Last_ref_calibration);
        g.set("Last calibration", cal.Last_calibration);
    }
    {
        Group g(s, "Software");
        g.set("Last update", ini.IQOQ.Last_update);
        g.set("Version SW", ini.IQOQ.SW_version);
        g.set("Version FW", ini.IQOQ.FW_version);
    }
    {
        Group g(s, "Operating system");
        // Written from the constants, not from ini.IQOQ, so any other value read from the file is
        // replaced.
        for (const OsKey& os : kOperatingSystem)
            g.set(os.key, QString::fromLatin1(os.value));
    }
    return synced(s, "update_INI");
}

bool before_loseINI(const QString& logicalPath)
{
    // An empty path means the main settings file.
    const QString path = logicalPath.isEmpty() ? QString::fromLatin1(kova::kMainIni) : logicalPath;
    QSettings s(platform::rootPath(path), QSettings::IniFormat);
    return update_INI(s);
}

bool storeSequenceCount()
{
    // With no settings file yet nothing is written and true is returned; the number stays in
    // theApp until update_INI writes the whole file.
    if (!QFileInfo::exists(platform::rootPath(QString::fromLatin1(kova::kMainIni)))) {
        KLOG << "no settings file yet: the sequence number waits for the settings' next write";
        return true;
    }
    // Rewrites only this key, through ini_write's temporary file and rename.
    return ini_write("Save Review", "Sequence count", std::to_string(theApp.m_SaveReview.m_nSequenceCount),
                     kova::kMainIni);
}

// Reads each mode's protocol file into its record and converts it into the loaded counting form,
// first total counting and then viability. Either name held in theApp may be changed to DEFAULT on
// the way.
void loadProtocols(bool fallBackWhenMissing)
{
    KovaCoreApp& app = theApp;

    PROTOCOL_BF_TOTAL_CELL_COUNTING_t total;
    const QString totalPath = protocolPath(BF_TOTAL_CELL_COUNTING, app.m_strTotalProtocolName, fallBackWhenMissing);
    KovaCoreApp::get_local_protocol_BF_TOTAL_CELL_COUNTING(app.m_strTotalProtocolName, totalPath, total);
    convert_protocol(total, app.m_Loaded_Total_Protocol);

    PROTOCOL_BF_CELL_COUNTING_VIABILITY_t viability;
    const QString viabilityPath =
        protocolPath(BF_CELL_COUNTING_VIABILITY, app.m_strViabilityProtocolName, fallBackWhenMissing);
    KovaCoreApp::get_local_protocol_BF_CELL_COUNTING_VIABILITY(app.m_strViabilityProtocolName, viabilityPath,
                                                               viability);
    convert_protocol(viability, app.m_Loaded_Viability_Protocol);
}

}  // namespace MainSettings
