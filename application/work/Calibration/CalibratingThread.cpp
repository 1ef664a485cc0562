/*
 * Calibrates the camera in a worker thread: run() opens it through CalibrationCamera with
 * auto-exposure off and any zero colour gain set neutral. Step 1 then searches the exposure that
 * brings green to the target over its presets and balances the blue and then the green gain; step
 * 2 searches the exposure alone. Each wait on the camera goes through pause(), which counts new
 * frames and ends on stop() or the power-off's road. A step writes its results to its register
 * files and the settings file together or restores them all, and emits Calibrate_completed with
 * its result before the camera is closed.
 */
#include "Calibration/CalibratingThread.h"

#include "Calibration/CalibrationMath.h"
#include "Calibration/FileSnapshot.h"
#include "Calibration/RegisterFiles.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"

#include "platform/Log.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t kExposure = 0x3501;
constexpr std::uint16_t kSensorGain = 0x350A;
constexpr std::uint16_t kRedGain = 0x3400;
constexpr std::uint16_t kGreenGain = 0x3402;
constexpr std::uint16_t kBlueGain = 0x3404;
// How many readings a search point takes; each must find a sound frame (see readings()).
constexpr int kSearchReadings = 10;
constexpr int kColourReadings = 5;
// Frames waitForSettledFrames waits for, the newest existing one counting as the first.
constexpr int kSettleNewFrames = 6;
// A camera that gives no new frame for this long ends the settling wait.
constexpr int kSettleFrameWaitMs = 1000;
// A frame read while the exposure changed may show either; the next ones show the new one.
constexpr int kFreshFrames = 2;
// How long a pause waits for those frames from a camera that gives none.
constexpr int kFreshFrameWaitMs = 2000;

// Writes value at *index and advances it round a ring of n: with n 5, index 4 writes slot 4 and
// wraps to 0, so the ring holds the last n values.
void storeLast(unsigned* ring, int n, int* index, unsigned value)
{
    ring[*index] = value;
    *index = (*index + 1) % n;
}

void storeLast(float* ring, int n, int* index, float value)
{
    ring[*index] = value;
    *index = (*index + 1) % n;
}

// Only the blue gain reads the blue mean; any other register, the green gain here, reads green.
float channel(const CalibrationCamera::Means& means, std::uint16_t reg)
{
    return reg == kBlueGain ? means.b : means.g;
}

int rounded(float value)
{
    return static_cast<int>(std::lround(value));
}

// Runs `write`, which writes `registerFiles` (logical paths) and stamps the
// calibration in the settings file: kCompleted, or kFileNotWritten with each
// of those files as it was before.
int writeAllOrNone(std::vector<std::string> registerFiles, const std::function<bool(QString*)>& write)
{
    // The settings file is snapshotted with the register files, since write stamps it too and must
    // go back with them.
    registerFiles.emplace_back(kova::kMainIni);
    FileSnapshot before;
    QString error;
    // Without a snapshot nothing could be restored, so nothing is written.
    if (!before.take(registerFiles, &error)) {
        KLOG << "[Error]" << error << "; nothing written";
        return CalibratingThread::kFileNotWritten;
    }
    if (write(&error))
        return CalibratingThread::kCompleted;
    KLOG << "[Error]" << error;
    // A failed restore is only logged; the result is kFileNotWritten either way.
    if (!before.restore(&error))
        KLOG << "[Error]" << error;
    return CalibratingThread::kFileNotWritten;
}

}  // namespace

// Twelve ascending exposures, one per search point; calibrateIntensity reads all twelve when none
// brackets the target.
const std::uint16_t CalibratingThread::kPresetsStep1[12] = {200, 300, 400, 500, 600, 700,
                                                             800, 900, 1000, 1100, 1200, 1300};
const std::uint16_t CalibratingThread::kPresetsStep2[12] = {600, 800, 1000, 1200, 1400, 1600,
                                                             1800, 2000, 2200, 2400, 2600, 2800};

CalibratingThread::CalibratingThread(QObject* parent)
    : QThread(parent)
{
}

CalibratingThread::~CalibratingThread()
{
    // stop() first, so the run's waits look again and end, and wait() returns once run() has.
    stop();
    quit();
    wait();
}

void CalibratingThread::stop()
{
    requestInterruption();
    // A wait for the camera's frame looks again at once.
    ProgramEnd::wakeWaits();
}

bool CalibratingThread::pause(int atLeastMs)
{
    QElapsedTimer clock;
    clock.start();
    // Frames are counted from the one current at the pause's start.
    std::uint64_t last = m_camera->frameNumber();
    int fresh = 0;
    for (;;) {
        if (stopped())
            return false;
        const qint64 elapsed = clock.elapsed();
        // Two new frames, or the 2000 ms a camera gets to give them, complete the frame part; the
        // pause returns once that and atLeastMs have both passed.
        const bool framesDone = fresh >= kFreshFrames || elapsed >= kFreshFrameWaitMs;
        if (elapsed >= atLeastMs && framesDone)
            return true;
        // Woken by each frame as it comes (counted), or at the pause's end.
        const qint64 untilMs = framesDone ? atLeastMs : std::max(atLeastMs, kFreshFrameWaitMs);
        const OV5642Camera::Awaited awaited = m_camera->awaitFrameAfter(last, int(untilMs - elapsed));
        if (awaited.newest > last) {
            // The jump is capped at kFreshFrames before the int cast, so skipped frame numbers
            // count at most as the two needed.
            fresh += int(std::min<std::uint64_t>(awaited.newest - last, kFreshFrames));
            last = awaited.newest;
        }
        switch (awaited.end) {
        case OV5642Camera::WaitEnd::Ending:
            KLOG << "[Error] the power-off's road cut the calibration's wait for a frame";
            return false;
        case OV5642Camera::WaitEnd::NoCamera:
            // Nothing comes from a camera that does not stream: the readings tell.
            return !stopped();
        default:
            break;
        }
    }
}

void CalibratingThread::run()
{
    KLOG_ENTER;
    KLOG_VALUE("step", m_nStep);
    // Without a camera neither open nor close is attempted.
    if (!m_camera) {
        emit Calibrate_completed(kCameraNotRunning);
        return;
    }
    int result = setCameraMode();
    if (result == kCompleted)
        result = m_nStep == 1 ? stepOne() : stepTwo();
    KLOG_VALUE("calibration result", result);
    // The result is emitted before the camera closes.
    emit Calibrate_completed(result);
    m_camera->close();
}

int CalibratingThread::setCameraMode()
{
    theApp.m_bAutoExposureOn = false;
    CUR_CAL_INI = m_nStep == 1 ? kova::kCalibrationBfnIni : kova::kCalibrationCusIni;
    if (!m_camera->open()) {
        KLOG << "[Error] the camera does not run; no calibration";
        // An open that failed because stop() came reports kStopped rather than a missing camera.
        return stopped() ? kStopped : kCameraNotRunning;
    }
    for (std::uint16_t reg : {kRedGain, kGreenGain, kBlueGain}) {
        // Only a gain that reads 0 is set to kNeutralGain; nonzero gains stay as they are.
        if (m_camera->getRegister(reg) == 0 && !writeRegister(reg, kNeutralGain))
            return kNoConvergence;
    }
    KLOG << "gains r, g, b:" << m_camera->getRegister(kRedGain) << m_camera->getRegister(kGreenGain)
         << m_camera->getRegister(kBlueGain);
    return kCompleted;
}

int CalibratingThread::stepOne()
{
    const Search search = calibrateIntensity(1, kPresetsStep1, kTarget);
    if (search.result != kCompleted)
        return search.result;
    const calibration::StepExposures exposures = calibration::stepExposures(1, search.exposure);
    // Blue is balanced first, then green, both against the same target; either failing ends the
    // step with its result and nothing written.
    const Balance blue = balanceColor2(kBlueGain, kTarget);
    if (blue.result != kCompleted)
        return blue.result;
    const Balance green = balanceColor2(kGreenGain, kTarget);
    if (green.result != kCompleted)
        return green.result;
    const std::vector<std::string> registerFiles = {kova::kCalibrationBfnIni, kova::kCalibrationCusIni,
                                                    kova::kAutoExposureIni};
    // Both gains go to all three register files and the exposures only to kCalibrationBfnIni; any
    // failed write restores all four files, the settings file included.
    return writeAllOrNone(registerFiles, [&](QString* error) {
        for (const std::string& file : registerFiles) {
            if (!calibration::saveGainParam(green.gain, blue.gain, file, error))
                return false;
        }
        return calibration::saveRegisterValue(exposures.exposure1280, exposures.exposure5M,
                                              kova::kCalibrationBfnIni, error);
    });
}

int CalibratingThread::stepTwo()
{
    const Search search = calibrateIntensity(2, kPresetsStep2, kTarget);
    if (search.result != kCompleted)
        return search.result;
    const calibration::StepExposures exposures = calibration::stepExposures(2, search.exposure);
    // Step two writes no gains, only its exposures to kCalibrationCusIni (and the settings stamp).
    return writeAllOrNone({kova::kCalibrationCusIni}, [&](QString* error) {
        return calibration::saveRegisterValue(exposures.exposure1280, exposures.exposure5M,
                                              kova::kCalibrationCusIni, error);
    });
}

std::optional<CalibrationCamera::Means> CalibratingThread::readings(int count)
{
    std::optional<CalibrationCamera::Means> means;
    // Every reading must find a sound frame; the means returned are the last reading's, not an
    // average.
    for (int i = 0; i < count; ++i) {
        means = m_camera->reading();
        if (!means) {
            KLOG << "[Error] a reading found no sound frame";
            return std::nullopt;
        }
    }
    return means;
}

bool CalibratingThread::settle()
{
    if (!pause(m_nSettleMs))
        return false;
    // Its end is not checked: only the two pauses report a stop.
    waitForSettledFrames();
    return pause(m_nSettleMs);
}

void CalibratingThread::waitForSettledFrames()
{
    // The newest frame counts as the first, as a look at the camera found it.
    std::uint64_t last = 0;
    for (int newFrames = 0; newFrames < kSettleNewFrames && !stopped(); ++newFrames) {
        const OV5642Camera::Awaited awaited = m_camera->awaitFrameAfter(last, kSettleFrameWaitMs);
        // A camera that gives no new frame within 1000 ms ends the wait early without failing the
        // step.
        if (!awaited.arrived())
            return;
        last = awaited.newest;
    }
}

bool CalibratingThread::writeRegister(std::uint16_t reg, std::uint16_t value)
{
    if (m_camera->setRegister(reg, value))
        return true;
    KLOG << "[Error] the sensor did not take" << Qt::hex << reg << value << Qt::dec;
    return false;
}

bool CalibratingThread::writeExposure(std::uint16_t exposure)
{
    for (int attempt = 0; attempt < kReadBackTries; ++attempt) {
        // What the sensor holds is read back.
        static_cast<void>(m_camera->setRegister(kExposure, exposure));
        if (m_camera->getRegister(kExposure) == exposure)
            return true;
    }
    KLOG << "[Error] the exposure register does not hold" << exposure;
    return false;
}

CalibratingThread::Search CalibratingThread::calibrateIntensity(int step, const std::uint16_t* presets, float target)
{
    KLOG_VALUE("intensity search of step", step);
    Search search;
    // Sensor gain 0 first, so the search varies the exposure alone.
    if (!writeRegister(kSensorGain, 0)) {
        search.result = kNoConvergence;
        return search;
    }
    bool bracketed = false;
    // 12 is the length of each preset table.
    for (int i = 0; i < 12; ++i) {
        if (!writeExposure(presets[i])) {
            search.result = kNoConvergence;
            return search;
        }
        if (!settle()) {
            search.result = kStopped;
            return search;
        }
        const std::optional<CalibrationCamera::Means> read = readings(kSearchReadings);
        if (!read) {
            search.result = kNoSoundFrame;
            return search;
        }
        const float intensity = read->g;
        KLOG << "exposure" << presets[i] << "green" << intensity;
        search.points.emplace_back(presets[i], intensity);
        // The search stops at the first point from the third on whose green exceeds the target, so
        // a bracket always has at least three points.
        if (i >= 2 && intensity > target) {
            bracketed = true;
            break;
        }
    }
    // isCorrectSlope judges all points gathered, bracketed or not.
    search.result = calibration::isCorrectSlope(search.points);
    if (search.result != kCompleted)
        return search;
    // Only a bracket estimates an exposure, from the last two points; without one search.exposure
    // stays as Search initialised it.
    if (bracketed) {
        const auto& [x1, y1] = search.points[search.points.size() - 2];
        const auto& [x2, y2] = search.points.back();
        search.exposure = calibration::estimateExposure(x1, y1, x2, y2, target);
    }
    // The estimate is written once, without the read-back check writeExposure makes.
    if (!writeRegister(kExposure, search.exposure)) {
        search.result = kNoConvergence;
        return search;
    }
    if (!settle()) {
        search.result = kStopped;
        return search;
    }
    const std::optional<CalibrationCamera::Means> read = readings(kSearchReadings);
    if (!read) {
        search.result = kNoSoundFrame;
        return search;
    }
    const float verified = read->g;
    KLOG << "estimated exposure" << search.exposure << "green" << verified;
    // Both sides are rounded before comparing: a target of 120.4 and a reading of 122.6 differ by
    // 3, which completes only for a tolerance of at least 3.
    search.result = std::abs(rounded(verified) - rounded(target)) <= kTolerance ? kCompleted : kNotReached;
    return search;
}

CalibratingThread::Balance CalibratingThread::balanceColor2(std::uint16_t reg, float target)
{
    Balance balance;
    balance.gain = m_camera->getRegister(reg);
    const std::optional<CalibrationCamera::Means> first = readings(1);
    if (!first) {
        balance.result = kNoSoundFrame;
        return balance;
    }
    float intensity = channel(*first, reg);
    const int low = rounded(target - kTolerance);
    const int high = rounded(target + kTolerance);
    const int aim = rounded(target);
    // Already in the band: the gain read is returned unchanged and no register is written.
    if (rounded(intensity) >= low && rounded(intensity) <= high)
        return balance;
    // The direction is fixed by the first reading; every round steps that way.
    const bool up = rounded(intensity) < low;
    for (int round = 0; round < kColourRounds; ++round) {
        if (stopped()) {
            balance.result = kStopped;
            return balance;
        }
        // A gain never wraps: at 0 (or at the top) there is no further step.
        if (up ? balance.gain > 0xFFFF - kGainStep : balance.gain == 0)
            break;
        // Stepping down clamps at 0: a gain below kGainStep goes to 0, not below.
        balance.gain = up ? balance.gain + kGainStep : std::max(0, balance.gain - kGainStep);
        if (!writeRegister(reg, balance.gain)) {
            balance.result = kNoConvergence;
            return balance;
        }
        // pause(0) waits only for two fresh frames (or 2000 ms), so the readings come from frames
        // after the write.
        if (!pause(0)) {
            balance.result = kStopped;
            return balance;
        }
        const std::optional<CalibrationCamera::Means> read = readings(kColourReadings);
        if (!read) {
            balance.result = kNoSoundFrame;
            return balance;
        }
        intensity = channel(*read, reg);
        // Both rings are members shared by the blue and green balances; round >= 1 below ensures
        // their two newest entries are this balance's.
        storeLast(m_lastGain, 5, &m_nLastGainIndex, balance.gain);
        storeLast(m_fLastIntensity, 5, &m_nLastIntensityIndex, intensity);
        KLOG << "gain" << Qt::hex << reg << balance.gain << Qt::dec << "reads" << intensity;
        if (std::abs(rounded(intensity) - aim) <= kTolerance)
            return balance;
        // Passed means the reading crossed the band to the far side from where it started.
        const bool passed = up ? rounded(intensity) > high : rounded(intensity) < low;
        if (round >= 1 && passed) {
            // The slot written `back` stores ago: an index of 0 gives 4 for the newest and 3 for
            // the one before.
            const auto newest = [](int index, int back) { return (index + 5 - back) % 5; };
            // The secant through the last two (gain, intensity) points aims at the target.
            const std::uint16_t secant = calibration::secantGain(
                m_lastGain[newest(m_nLastGainIndex, 2)], m_fLastIntensity[newest(m_nLastIntensityIndex, 2)],
                m_lastGain[newest(m_nLastGainIndex, 1)], m_fLastIntensity[newest(m_nLastIntensityIndex, 1)], target);
            if (secant != balance.gain) {
                balance.gain = secant;
                if (!writeRegister(reg, secant)) {
                    balance.result = kNoConvergence;
                    return balance;
                }
            }
            // Logged only: the gain rests on the readings before it.
            if (const std::optional<CalibrationCamera::Means> read = readings(kColourReadings))
                KLOG << "secant gain" << secant << "reads" << channel(*read, reg);
            // The secant gain is the result although its reading was not checked against the band.
            return balance;
        }
    }
    // Reached after kColourRounds steps without a hit, or when the gain met its bound.
    KLOG << "[Error] the colour of gain" << Qt::hex << reg << Qt::dec << "does not reach" << target;
    balance.result = kNoConvergence;
    return balance;
}
