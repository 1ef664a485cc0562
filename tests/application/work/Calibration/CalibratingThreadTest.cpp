/*
 * Tests drive CalibratingThread against a ScriptedCalibrationCamera whose readings are functions
 * of the registers the worker last wrote, so each expected exposure, gain and error code can be
 * traced by hand. The first fixture calls the exposure search, the colour balance and the settling
 * wait directly. CalibrationStepTest instead starts run() on its thread, waits for its one
 * completion code, and checks the register files, the settings file and the global theApp on a
 * temporary root. The parameterised suites check that a failed file write, or a register write the
 * sensor refuses, leaves every file and the stamp as they were before the step.
 */
#include "Calibration/CalibratingThread.h"

#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"
#include "CaseName.h"
#include "ScriptedCalibrationCamera.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace {

using Means = CalibrationCamera::Means;
// Register addresses the scripts read and check: readings follow the exposure and, in the colour
// tests, the blue gain.
constexpr std::uint16_t kExposure = 0x3501;
constexpr std::uint16_t kGreen = 0x3402;
constexpr std::uint16_t kBlue = 0x3404;

// A worker on a scripted camera (not started: its parts are called directly,
// or run() in its thread), with no settling pauses.
class CalibratingThreadTest : public ::testing::Test
{
protected:
    CalibratingThreadTest()
    {
        // The worker takes ownership of the camera; the raw pointer kept here is usable only while
        // the worker holds it, which is the fixture's whole life.
        auto owned = std::make_unique<ScriptedCalibrationCamera>();
        camera = owned.get();
        // Every gain starts at 0x0400 and the exposure at 1000, the same values the step fixture's
        // register files hold, so a file left untouched matches the sensor's start.
        camera->registers = {{0x3400, 0x0400}, {kGreen, 0x0400}, {kBlue, 0x0400}, {kExposure, 1000}};
        worker.setCamera(std::move(owned));
        // Zero settling time keeps the many scripted readings from pausing each test.
        worker.setSettleMs(0);
    }
    // A scene whose green is `green(exposure)`, blue and red the same.
    void sceneOf(std::function<float(int)> green)
    {
        // The scene is evaluated at each reading, so a reading follows whatever exposure the
        // worker wrote last; the function is captured by value and outlives this call.
        camera->scene = [green](const ScriptedCalibrationCamera& c) {
            const float g = green(c.value(kExposure));
            return Means{g, g, g};
        };
    }
    // Every value written to the exposure register, in write order, so a test checks both which
    // presets were measured and that each was written once.
    std::vector<std::uint16_t> exposures() const { return camera->writesTo(kExposure); }

    CalibratingThread worker;
    ScriptedCalibrationCamera* camera;
};

TEST_F(CalibratingThreadTest, SearchBracketsTheFirstPresetAboveTheTarget)
{
    struct Row
    {
        const char* name;
        std::function<float(int)> green;
        int result;
        std::uint16_t exposure;
        int presetsMeasured;
    };
    // Each green is linear in the exposure, so the bracketing pair hits the target exactly: 0.8e−5
    // reaches 150 at 193.75 and the expected 193 drops the fraction, while 0.1e+21 reaches it at
    // 1290. With 0.1e no preset reaches 150, all twelve are measured and the estimate written is
    // 0.
    const Row rows[] = {
        {"first two presets above: the third is measured, presets 2 and 3 bracket",
         [](int e) { return 0.8f * e - 5; }, 0, 193, 3},
        {"the twelfth is the first above: 11 and 12", [](int e) { return 0.1f * e + 21; }, 0, 1290, 12},
        {"none above: estimate 0, too dark there", [](int e) { return 0.1f * e; }, -1000, 0, 12},
        {"none above, but 0 happens to read 148", [](int e) { return e == 0 ? 148.0f : 0.1f * e; }, 0, 0, 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Writes are cleared per row because the expected sequence is compared whole; the exposure
        // register keeps the previous row's estimate until the search writes its first preset.
        camera->writes.clear();
        sceneOf(row.green);
        const CalibratingThread::Search search =
            worker.calibrateIntensity(1, CalibratingThread::kPresetsStep1, CalibratingThread::kTarget);
        EXPECT_EQ(search.result, row.result);
        EXPECT_EQ(search.exposure, row.exposure);
        ASSERT_EQ(int(search.points.size()), row.presetsMeasured);
        // The first presetsMeasured presets in order, followed by the estimate, which is always
        // written last.
        std::vector<std::uint16_t> expected(CalibratingThread::kPresetsStep1,
                                            CalibratingThread::kPresetsStep1 + row.presetsMeasured);
        expected.push_back(row.exposure);
        EXPECT_EQ(exposures(), expected) << "each preset once, then the estimate";
        EXPECT_EQ(camera->value(kExposure), row.exposure) << "the estimate stays in the sensor";
        // Each row writes exactly one value, 0, to this register.
        EXPECT_EQ(camera->writesTo(0x350A), std::vector<std::uint16_t>{0}) << "sensor gain off";
    }
}

// The estimate is checked once: its green, rounded, within 5 of 150.
TEST_F(CalibratingThreadTest, EstimateIsAcceptedWithinFiveOfTheTarget)
{
    const struct
    {
        float verified;
        int result;
    } rows[] = {{145.0f, 0}, {155.0f, 0}, {144.5f, 0}, {144.0f, -1000}, {156.0f, -1000}, {155.5f, -1000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.verified);
        // 140 at 700, 160 at 800: the estimate is 750, which reads `verified`.
        sceneOf([&](int e) { return e == 750 ? row.verified : 0.2f * e; });
        const CalibratingThread::Search search =
            worker.calibrateIntensity(1, CalibratingThread::kPresetsStep1, CalibratingThread::kTarget);
        EXPECT_EQ(search.exposure, 750);
        EXPECT_EQ(search.result, row.result);
    }
}

TEST_F(CalibratingThreadTest, SearchRefusesLightThatDoesNotFollowTheExposure)
{
    // A reading that ignores the exposure gives -1001; one that clips at 255 gives -1002.
    sceneOf([](int) { return 2.0f; });
    EXPECT_EQ(worker.calibrateIntensity(1, CalibratingThread::kPresetsStep1, 150.0f).result, -1001);
    sceneOf([](int e) { return std::min(0.87f * e, 255.0f); });
    EXPECT_EQ(worker.calibrateIntensity(1, CalibratingThread::kPresetsStep1, 150.0f).result, -1002);
}

TEST_F(CalibratingThreadTest, ExposureThatNeverHoldsEndsAfterTenTries)
{
    sceneOf([](int e) { return 0.2f * e; });
    // The camera drops exposure writes, so the first preset, 200, is written again and again: ten
    // attempts, then -1003.
    camera->holdsWrites = false;
    EXPECT_EQ(worker.calibrateIntensity(1, CalibratingThread::kPresetsStep1, 150.0f).result, -1003);
    EXPECT_EQ(exposures(), std::vector<std::uint16_t>(10, 200));
}

// The settling wait after an exposure write: the newest frame counts as the
// first, then each new one awaited (on the camera's condition, not polled);
// a wait that brings none ends it.
TEST_F(CalibratingThreadTest, SettlingEndsAtTheSixthNewFrameOrWhenNoneComes)
{
    const struct
    {
        const char* name;
        std::deque<std::uint64_t> numbers;
        int waits;
    } rows[] = {
        {"a new frame at every wait", {1, 2, 3, 4, 5, 6, 7}, 6},
        {"none ever", {0, 0, 0}, 1},
        {"one, then none", {2, 2, 2}, 2},
        {"two, then none", {1, 2, 2, 2}, 3},
    };
    for (const auto& row : rows) {
        // Each row gives the frame numbers the camera reports in turn; waitCalls is reset so only
        // this row's waits are counted.
        camera->numbers = row.numbers;
        camera->waitCalls = 0;
        worker.waitForSettledFrames();
        EXPECT_EQ(camera->waitCalls, row.waits) << row.name;
    }
}

TEST_F(CalibratingThreadTest, ColourSearch)
{
    struct Row
    {
        const char* name;
        std::uint16_t startGain;
        // Green stays 150 and red 0, so only the blue reading moves with the gain.
        std::map<std::uint16_t, float> blueByGain;  // anything else reads 100
        int result;
        std::uint16_t gain;
        std::vector<std::uint16_t> written;
    };
    // Gains step by 0x20 (32) toward 150. In the overshoot row, the 170 at 0x0520 does not turn
    // the search; the secant through 170 at 0x0520 and 200 at 0x0540 gives 1344 − 50·32/30 ≈
    // 1290.7, written as 0x050A. In the equal-readings row, 160.4 and 160.9 count as the same, so
    // the last gain stands. From 0x0040 with every reading high, the gain steps down to 0 and the
    // search ends there with -1003.
    const Row rows[] = {
        {"within 145 to 155: nothing written", 0x0500, {{0x0500, 146.0f}}, 0, 0x0500, {}},
        {"up in steps of 32", 0x0500, {{0x0500, 120.0f}, {0x0520, 130.0f}, {0x0540, 152.0f}}, 0, 0x0540,
         {0x0520, 0x0540}},
        {"past the band: the secant", 0x0500, {{0x0500, 120.0f}, {0x0520, 140.0f}, {0x0540, 160.0f}}, 0, 0x0530,
         {0x0520, 0x0540, 0x0530}},
        {"an overshoot in the first round is not examined", 0x0500,
         {{0x0500, 120.0f}, {0x0520, 170.0f}, {0x0540, 200.0f}}, 0, 0x050A, {0x0520, 0x0540, 0x050A}},
        {"equal readings give no secant: the last gain", 0x0500,
         {{0x0500, 120.0f}, {0x0520, 160.4f}, {0x0540, 160.9f}}, 0, 0x0540, {0x0520, 0x0540}},
        {"down to 0 and no further", 0x0040, {{0x0040, 200.0f}, {0x0020, 190.0f}, {0x0000, 180.0f}}, -1003, 0,
         {0x0020, 0x0000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        camera->writes.clear();
        // Only blue is reset per row; the scene reads no other register.
        camera->registers[kBlue] = row.startGain;
        // Copied so the scene owns its map after this iteration's row is gone.
        const std::map<std::uint16_t, float> blue = row.blueByGain;
        camera->scene = [blue](const ScriptedCalibrationCamera& c) {
            const auto found = blue.find(c.value(kBlue));
            return Means{0.0f, 150.0f, found == blue.end() ? 100.0f : found->second};
        };
        const CalibratingThread::Balance balance = worker.balanceColor2(kBlue, CalibratingThread::kTarget);
        EXPECT_EQ(balance.result, row.result);
        EXPECT_EQ(balance.gain, row.gain);
        EXPECT_EQ(camera->writesTo(kBlue), row.written);
    }
}

// A reading whose frame is not sound ends the search where it came: no
// exposure is found and no colour balanced on a corrupt frame.
TEST_F(CalibratingThreadTest, AReadingOfNoSoundFrameEndsTheSearch)
{
    // An even field of a fifth of the exposure, sound for the first `sound` readings.
    const auto soundFor = [this](int sound) {
        camera->readingCalls = 0;
        // Readings past `sound` return no frame; before that, every channel is a fifth of the
        // current exposure.
        camera->scene = [sound](const ScriptedCalibrationCamera& c) -> std::optional<Means> {
            if (c.readingCalls > sound)
                return std::nullopt;
            const float level = 0.2f * c.value(kExposure);
            return Means{level, level, level};
        };
    };
    soundFor(15);  // the first preset's ten readings, and half the second's
    const CalibratingThread::Search search = worker.calibrateIntensity(1, CalibratingThread::kPresetsStep1, 150.0f);
    EXPECT_EQ(search.result, CalibratingThread::kNoSoundFrame);
    // Only the first preset's point is kept; the second preset's readings ran out before it gave
    // one.
    EXPECT_EQ(search.points.size(), 1u);

    soundFor(3);  // the start, and two of the first step's five readings
    camera->registers[kBlue] = 0x0500;
    // The search left its last exposure in the sensor; resetting to 1000 makes every channel read
    // 200 for the balance.
    camera->registers[kExposure] = 1000;
    camera->writes.clear();
    const CalibratingThread::Balance balance = worker.balanceColor2(kBlue, CalibratingThread::kTarget);
    EXPECT_EQ(balance.result, CalibratingThread::kNoSoundFrame);
    // 0x04E0 is 0x0500 less one step of 32.
    EXPECT_EQ(camera->writesTo(kBlue), std::vector<std::uint16_t>({0x04E0})) << "200 is above the band: down";
}

TEST_F(CalibratingThreadTest, ColourThatNeverComesEndsAfter64Rounds)
{
    // Blue always reads 0 and never reaches the band, so the gain keeps stepping until 64 writes
    // are made.
    camera->scene = [](const ScriptedCalibrationCamera&) { return Means{150.0f, 150.0f, 0.0f}; };
    const CalibratingThread::Balance balance = worker.balanceColor2(kBlue, 150.0f);
    EXPECT_EQ(balance.result, -1003);
    EXPECT_EQ(camera->writesTo(kBlue).size(), 64u);
}

// A secant gain the sensor did not take is no balance: its reading is the
// last gain's, past the band.
TEST_F(CalibratingThreadTest, ASecantTheSensorRefusesEndsTheColourSearch)
{
    camera->registers[kBlue] = 0x0500;
    const std::map<std::uint16_t, float> blue{{0x0500, 120.0f}, {0x0520, 140.0f}, {0x0540, 160.0f}};
    camera->scene = [blue](const ScriptedCalibrationCamera& c) {
        const auto found = blue.find(c.value(kBlue));
        return Means{0.0f, 150.0f, found == blue.end() ? 100.0f : found->second};
    };
    // Only the secant's value 0x0530 is refused. The writes match the plain secant row of
    // ColourSearch, yet the result is -1003 instead of 0.
    camera->refuses = [](std::uint16_t reg, std::uint16_t value) { return reg == kBlue && value == 0x0530; };
    const CalibratingThread::Balance balance = worker.balanceColor2(kBlue, CalibratingThread::kTarget);
    EXPECT_EQ(balance.result, -1003);
    EXPECT_EQ(camera->writesTo(kBlue), (std::vector<std::uint16_t>{0x0520, 0x0540, 0x0530}));
}

// run() in its thread: the files a step writes, on a root with three full
// register files and a settings file.
class CalibrationStepTest : public CalibratingThreadTest
{
protected:
    CalibrationStepTest()
    {
        // Each gain pair 0x04/0x00 is 0x0400 and the exposure pair 0x03/0xE8 is 1000, matching the
        // camera's starting registers.
        const QByteArray group = "0x3400=0x04\n0x3401=0x00\n0x3402=0x04\n0x3403=0x00\n0x3404=0x04\n0x3405=0x00\n"
                                 "0x3501=0x03\n0x3502=0xE8\n0x350A=0x00\n0x350B=0x00\n";
        for (const char* file : kFiles)
            root.writeFile(file, "[1280]\n" + group + "\n[5M]\n" + group + "\n[VGA]\n" + group);
        // The stamp starts at "-" in both the file and theApp, so a test can tell whether a step
        // stamped.
        root.writeFile(kova::kMainIni, "[Calibration]\nLast calibration=-\n");
        // theApp is global and shared by every test; resetting it here keeps one test's stamp from
        // reaching the next.
        theApp.m_strDateTime = QStringLiteral("09 Feb 2024 08:05");
        theApp.m_Calibration.Last_calibration = QStringLiteral("-");
    }
    int runStep(int step)
    {
        // The spy is attached before start() so an early completion signal is not missed.
        QSignalSpy completed(&worker, &CalibratingThread::Calibrate_completed);
        worker.setStep(step);
        worker.start();
        // Waits up to sixty seconds for run() to return.
        EXPECT_TRUE(worker.wait(60000));
        EXPECT_EQ(completed.size(), 1) << "one code per run";
        EXPECT_EQ(camera->closes, 1) << "the camera is closed at the end";
        // The code is the first argument of the first completion signal.
        return completed.value(0).value(0).toInt();
    }
    // Each file a step may write: its bytes, or none when no file is there.
    std::map<QString, std::optional<QByteArray>> files() const
    {
        // A missing file is recorded as nullopt, so a before-and-after comparison also catches a
        // file that a failed step created.
        std::map<QString, std::optional<QByteArray>> contents;
        for (const char* file : {kova::kCalibrationBfnIni, kova::kCalibrationCusIni, kova::kAutoExposureIni,
                                 kova::kMainIni}) {
            if (QFileInfo(root.path(file)).isFile())
                contents[file] = root.readFile(file);
            else
                contents[file] = std::nullopt;
        }
        return contents;
    }
    // Scans lines in order: a header line sets whether the following lines belong to `group`, and
    // the first `name=` line inside it returns the text after the equals sign; an absent key
    // returns an empty array.
    QByteArray key(const char* file, const char* group, const char* name) const
    {
        const QList<QByteArray> lines = root.readFile(file).split('\n');
        bool inGroup = false;
        for (const QByteArray& line : lines) {
            if (line.startsWith('['))
                inGroup = line == QByteArray("[") + group + "]";
            else if (inGroup && line.startsWith(QByteArray(name) + "="))
                return line.mid(qstrlen(name) + 1);
        }
        return QByteArray();
    }

    // The three register files that hold gains; step one writes gains into all of them.
    static constexpr const char* kFiles[] = {kova::kCalibrationBfnIni, kova::kCalibrationCusIni,
                                              kova::kAutoExposureIni};
    TempRoot root;
};

TEST_F(CalibrationStepTest, StepOneWritesTheGainsEverywhereAndTheCountingExposureIntoBfn)
{
    camera->registers[0x3400] = 0;  // an unset red gain is made neutral first
    camera->scene = evenField(196.0f, 196.0f, 166.6f);  // blue 15 % low
    EXPECT_EQ(runStep(1), 0);
    // The unset red gain gets exactly one write, 0x0500.
    EXPECT_EQ(camera->writesTo(0x3400), std::vector<std::uint16_t>{0x0500});
    EXPECT_EQ(CUR_CAL_INI, kova::kCalibrationBfnIni);

    // The search finds 765 (green 196 at 1000); blue needs 0x04A0 there.
    for (const char* file : kFiles) {
        for (const char* group : {"VGA", "1280", "5M"}) {
            SCOPED_TRACE(std::string(file) + " " + group);
            // Gains are stored as a high and a low byte: 0x05/0x00 is 0x0500 for red and 0x04/0xA0
            // is 0x04A0 for blue, in every group of every file.
            EXPECT_EQ(key(file, group, "0x3400"), "0x05");
            EXPECT_EQ(key(file, group, "0x3401"), "0x00");
            EXPECT_EQ(key(file, group, "0x3402"), "0x04");
            EXPECT_EQ(key(file, group, "0x3403"), "0x00");
            EXPECT_EQ(key(file, group, "0x3404"), "0x04");
            EXPECT_EQ(key(file, group, "0x3405"), "0xA0");
        }
    }
    // 765 × 1.14 = 872 (0x0368); × 0.26 = 226 (0xE2).
    for (const char* group : {"VGA", "1280"}) {
        // 872 is 0x0368, stored as 0x03 and 0x68.
        EXPECT_EQ(key(kova::kCalibrationBfnIni, group, "0x3501"), "0x03");
        EXPECT_EQ(key(kova::kCalibrationBfnIni, group, "0x3502"), "0x68");
    }
    EXPECT_EQ(key(kova::kCalibrationBfnIni, "5M", "0x3501"), "0x00");
    EXPECT_EQ(key(kova::kCalibrationBfnIni, "5M", "0x3502"), "0xE2");
    EXPECT_EQ(key(kova::kCalibrationBfnIni, "5M", "0x350A"), "0x00");
    // The other two files keep the fixture's exposure of 1000.
    for (const char* file : {kova::kCalibrationCusIni, kova::kAutoExposureIni})
        EXPECT_EQ(key(file, "1280", "0x3502"), "0xE8") << file << ": exposure untouched";
    // The stamp is theApp.m_strDateTime as set in the fixture, written to both the file and
    // theApp.
    EXPECT_EQ(key(kova::kMainIni, "Calibration", "Last calibration"), "09 Feb 2024 08:05");
    EXPECT_EQ(theApp.m_Calibration.Last_calibration, "09 Feb 2024 08:05");
    EXPECT_FALSE(theApp.m_bAutoExposureOn);
}

TEST_F(CalibrationStepTest, StepTwoWritesOnlyTheViabilityExposure)
{
    // Green 120 at 1000 reaches 150 at 1250 (0x04E2); the 5M group gets 1250 × 0.26 = 325
    // (0x0145), whose low byte is 0x45.
    camera->scene = evenField(90.0f, 120.0f, 60.0f);  // 150 at 1250
    const auto before = files();
    EXPECT_EQ(runStep(2), 0);
    EXPECT_EQ(CUR_CAL_INI, kova::kCalibrationCusIni);
    EXPECT_EQ(key(kova::kCalibrationCusIni, "1280", "0x3501"), "0x04");
    EXPECT_EQ(key(kova::kCalibrationCusIni, "1280", "0x3502"), "0xE2");  // 1250
    EXPECT_EQ(key(kova::kCalibrationCusIni, "5M", "0x3502"), "0x45");     // 325
    EXPECT_EQ(key(kova::kCalibrationCusIni, "1280", "0x3404"), "0x04") << "gains stay";
    EXPECT_TRUE(camera->writesTo(kBlue).empty());
    const auto after = files();
    // Step two writes only the custom file and the stamp; the other two files compare equal byte
    // for byte.
    EXPECT_EQ(after.at(kova::kCalibrationBfnIni), before.at(kova::kCalibrationBfnIni));
    EXPECT_EQ(after.at(kova::kAutoExposureIni), before.at(kova::kAutoExposureIni));
}

TEST_F(CalibrationStepTest, FailedStepWritesNothing)
{
    const auto before = files();
    // A reading that does not follow the exposure fails the search with -1001 before any file is
    // written.
    camera->scene = evenField(2.0f, 2.0f, 2.0f);
    EXPECT_EQ(runStep(1), -1001);
    EXPECT_EQ(files(), before);
    EXPECT_EQ(theApp.m_Calibration.Last_calibration, "-");
}

TEST_F(CalibrationStepTest, UnwritableFileEndsTheStepUnstamped)
{
    // Replacing the file with a folder of the same name makes every write to that path fail.
    QFile::remove(root.path(kova::kAutoExposureIni));
    QDir().mkpath(root.path(kova::kAutoExposureIni));  // a folder where the file should be
    camera->scene = evenField(196.0f, 196.0f, 196.0f);
    EXPECT_EQ(runStep(1), -1004);
    EXPECT_EQ(key(kova::kMainIni, "Calibration", "Last calibration"), "-");
    EXPECT_EQ(theApp.m_Calibration.Last_calibration, "-");
    // The Bfn file still holds the fixture's exposure low byte.
    EXPECT_EQ(key(kova::kCalibrationBfnIni, "1280", "0x3502"), "0xE8") << "no exposure after the failure";
}

// A step whose write fails part-way, on a fresh root each.
struct WriteFailure
{
    const char* name;
    int step;
    const char* folder;   // a folder where this file should be: its writes fail
    const char* missing;  // a file that is not there before the step
};

// Prints only the row's name, so gtest shows it instead of the struct's raw bytes.
void PrintTo(const WriteFailure& row, std::ostream* out)
{
    *out << row.name;
}

class WriteFailureTest : public CalibrationStepTest, public ::testing::WithParamInterface<WriteFailure>
{
};

TEST_P(WriteFailureTest, LeavesEveryFileAsItWas)
{
    const WriteFailure& row = GetParam();
    // Step one uses the even field at 196; step two uses the field that reaches 150 at 1250.
    camera->scene = row.step == 1 ? evenField(196.0f, 196.0f, 196.0f) : evenField(90.0f, 120.0f, 60.0f);
    QFile::remove(root.path(row.folder));
    ASSERT_TRUE(QDir().mkpath(root.path(row.folder)));
    if (row.missing) {
        // Asserted so the row really starts without that file; afterwards the file must still be
        // absent.
        ASSERT_TRUE(QFile::remove(root.path(row.missing)));
    }
    const auto before = files();

    EXPECT_EQ(runStep(row.step), -1004);
    EXPECT_EQ(files(), before);
    // The failed write leaves the folder in place instead of replacing it.
    EXPECT_TRUE(QFileInfo(root.path(row.folder)).isDir());
    EXPECT_EQ(theApp.m_Calibration.Last_calibration, "-");
}

// Each row puts the failing folder at a file written later than the previous row's, so writes
// already made before the failure must also be found unchanged afterwards.
INSTANTIATE_TEST_SUITE_P(
    PartWay, WriteFailureTest,
    ::testing::Values(
        WriteFailure{"StepOneFirstRegisterFile", 1, kova::kCalibrationBfnIni, nullptr},
        WriteFailure{"StepOneSecondRegisterFileAfterTheFirstsGains", 1, kova::kCalibrationCusIni, nullptr},
        WriteFailure{"StepOneThirdRegisterFileAfterTwoFilesGains", 1, kova::kAutoExposureIni, nullptr},
        WriteFailure{"StepOneStampAfterAllGainsAndTheExposure", 1, kova::kMainIni, nullptr},
        WriteFailure{"StepOneStampWithARegisterFileNew", 1, kova::kMainIni, kova::kAutoExposureIni},
        WriteFailure{"StepTwoRegisterFile", 2, kova::kCalibrationCusIni, nullptr},
        WriteFailure{"StepTwoStampAfterTheExposure", 2, kova::kMainIni, nullptr},
        WriteFailure{"StepTwoStampWithItsRegisterFileNew", 2, kova::kMainIni, kova::kCalibrationCusIni}),
    CaseName());

// A register write the sensor refuses, on a fresh root each: the step ends
// with "a register never took its value" and writes no file, since what was
// measured after it was not measured at the value asked for.
struct Refusal
{
    const char* name;
    Means field;              // the levels at exposure 1000 and gain 1x
    std::uint16_t unsetGain;  // a gain register found at 0; 0: none
    // Returns true for each write the sensor should refuse.
    std::function<bool(std::uint16_t reg, std::uint16_t value)> refuses;
};

void PrintTo(const Refusal& row, std::ostream* out)
{
    *out << row.name;
}

class RefusalTest : public CalibrationStepTest, public ::testing::WithParamInterface<Refusal>
{
};

TEST_P(RefusalTest, EndsTheStepAndWritesNothing)
{
    const Refusal& row = GetParam();
    // A zero gain makes step one write its neutral value first, the write the first row refuses.
    if (row.unsetGain)
        camera->registers[row.unsetGain] = 0;
    camera->scene = evenField(row.field.r, row.field.g, row.field.b);
    camera->refuses = row.refuses;
    const auto before = files();

    EXPECT_EQ(runStep(1), -1003);
    EXPECT_EQ(files(), before);
    EXPECT_EQ(theApp.m_Calibration.Last_calibration, "-");
}

// TheFirstStepOfBlue refuses 0x0420, the first step of 32 up from 0x0400 while blue reads low.
INSTANTIATE_TEST_SUITE_P(
    Sensor, RefusalTest,
    ::testing::Values(
        Refusal{"TheNeutralGainOfAnUnsetRed", {196.0f, 196.0f, 166.6f}, 0x3400,
                [](std::uint16_t reg, std::uint16_t) { return reg == 0x3400; }},
        Refusal{"TheSensorGainOff", {196.0f, 196.0f, 166.6f}, 0,
                [](std::uint16_t reg, std::uint16_t) { return reg == 0x350A; }},
        // 138.6 at 900, 154 at 1000: the estimate, 974, would read 154 at 1000.
        Refusal{"TheEstimatedExposure", {154.0f, 154.0f, 154.0f}, 0,
                [](std::uint16_t reg, std::uint16_t value) { return reg == kExposure && value % 100 != 0; }},
        Refusal{"TheFirstStepOfBlue", {196.0f, 196.0f, 166.6f}, 0,
                [](std::uint16_t reg, std::uint16_t value) { return reg == kBlue && value == 0x0420; }}),
    CaseName());

TEST_F(CalibrationStepTest, CameraThatDoesNotOpenIsItsOwnCode)
{
    // -1005 is distinct from every search and write code above.
    camera->opens = false;
    EXPECT_EQ(runStep(1), -1005);
}

}  // namespace
