/*
 * Searches for the sensor exposure that brings the live picture's green mean into the band around
 * the target, and stores it in the auto-exposure ini file. search drives the camera only through
 * the Camera's three functions. Each measurement writes an exposure when given one, counts one
 * picture and records its green. Any failed measurement ends the run through one path that writes
 * back the exposure read at the start. save splits an exposure into the high and low bytes of
 * 0x3501 and 0x3502 for two resolutions, then has MainSettings read those two register rows.
 */
#include "Algorithm/AutoExposure.h"

#include "File_IO/copy.h"
#include "File_IO/ini.h"
#include "KovaCore/GlobalIni.h"
#include "KovaCore/KovaPaths.h"
#include "KovaCore/MainSettings.h"

#include "platform/Log.h"
#include "platform/Root.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace AutoExposure {

namespace {

bool inBand(int green)
{
    return green >= kBandLow && green <= kBandHigh;
}

bool inRange(long exposure)
{
    return exposure >= kMinExposure && exposure <= kMaxExposure;
}

// Halves away from zero, in single precision, kept to the range.
unsigned short rounded(float exposure)
{
    // As examples, 1583.5f becomes 1584 and 4210 is clamped to 4000.
    const long value = std::lround(exposure);
    return static_cast<unsigned short>(std::clamp<long>(value, kMinExposure, kMaxExposure));
}

QString hexByte(unsigned value)
{
    // Only the low byte is printed: 411 gives "0x9B" and 411 >> 8 gives "0x01".
    return QString::asprintf("0x%02X", value & 0xFF);
}

bool fail(QString* error, const QString& reason)
{
    KLOG << "[Error]" << reason;
    if (error)
        *error = reason;
    return false;
}

}  // namespace

Result search(const Camera& camera)
{
    Result result;
    unsigned short e0 = 0;
    bool refused = false;
    // One measurement, after writing `exposure` when one is given; false when
    // the sensor refused the exposure or the camera gave no new, sound picture.
    const auto measure = [&](std::optional<unsigned short> exposure = std::nullopt) {
        if (exposure) {
            if (!camera.writeExposure(*exposure)) {
                refused = true;
                return false;
            }
            // The exposure is recorded only once the sensor has taken it, so stalled knows what
            // the register holds.
            result.exposure = *exposure;
        }
        const std::optional<int> green = camera.measureGreen();
        ++result.measurements;
        if (!green)
            return false;
        result.green = *green;
        if (exposure)
            KLOG << "auto exposure" << *exposure << "green" << result.green;
        return true;
    };
    // Ends the search: the live picture goes back to the exposure it had.
    const auto stalled = [&] {
        if (refused)
            KLOG << "[Error] auto exposure: the sensor took no exposure after" << result.measurements << "measurements";
        else
            KLOG << "[Error] auto exposure: no new, sound picture after" << result.measurements << "measurements";
        // Nothing is written back when nothing was written, or when the last exposure written is
        // already the start one. e0 is still 0 when the first measurement failed.
        if (result.exposure != 0 && result.exposure != e0 && camera.writeExposure(e0))
            result.exposure = e0;
        result.outcome = refused ? Result::Outcome::ExposureRefused : Result::Outcome::CameraStalled;
        return result;
    };

    if (!measure())
        return stalled();
    const int g0 = result.green;
    // The exposure is read after the first picture, so the estimate scales the exposure that
    // picture was taken at.
    e0 = camera.readExposure();
    // A black picture would divide by zero in the estimate below.
    if (g0 == 0) {
        result.outcome = Result::Outcome::BlackPicture;
        return result;
    }
    // For e0 = 1000 and a green of 100, the estimate is 1000 × 150 / 100 = 1500.
    const long e1 = std::lround(float(e0) * float(kTargetGreen) / float(g0));
    if (!inRange(e1)) {
        result.outcome = Result::Outcome::EstimateOutOfRange;
        return result;
    }

    unsigned short exposure = static_cast<unsigned short>(e1);
    if (!measure(exposure))
        return stalled();
    const int g1 = result.green;
    if (!inBand(g1)) {
        // A picture darker than the band walks up in steps of 100, and a brighter one walks down.
        const int step = g1 < kBandLow ? kStep : -kStep;
        int previous = exposure;
        int previousGreen = g1;
        int next = previous;
        int nextGreen = previousGreen;
        for (;;) {
            next = previous + step;
            // Beyond the range the register still takes it for one picture.
            if (!measure(static_cast<unsigned short>(next)))
                return stalled();
            nextGreen = result.green;
            const bool crossed = step < 0 ? nextGreen < kTargetGreen : nextGreen > kTargetGreen;
            // The walk ends once the green passes the target or the exposure leaves 200 … 4000.
            // The step beyond the range was still measured and is the one interpolated toward.
            if (crossed || !inRange(next))
                break;
            previous = next;
            previousGreen = nextGreen;
        }
        // This interpolates linearly to the target. From 1500 at 140 and 1600 at 152: (150 − 140)
        // × 100 / 12 + 1500 = 1583.3, rounded to 1583.
        exposure = nextGreen == previousGreen
                       ? rounded(float(next))
                       : rounded(float(kTargetGreen - previousGreen) * float(next - previous)
                                     / float(nextGreen - previousGreen)
                                 + float(previous));
    }
    // The picture is taken again even when the estimate was already in band, so the outcome rests
    // on a picture at the exposure finally written.
    if (!measure(exposure))
        return stalled();
    result.outcome = inBand(result.green) ? Result::Outcome::Converged : Result::Outcome::OutOfBand;
    return result;
}

bool save(unsigned short exposure, QString* error)
{
    // The cast truncates: 1583 × 0.26 = 411.58 gives 411.
    const unsigned fullResolution = static_cast<unsigned>(exposure * kFullResolutionShare) & 0xFFFF;
    const std::string file = kova::kAutoExposureIni;
    // The ini file is made from the calibration file only when it is missing; a non-zero result
    // from copy counts as failure.
    if (!QFile::exists(platform::rootPath(QString::fromLatin1(kova::kAutoExposureIni)))
        && copy(kova::kCalibrationCusIni, kova::kAutoExposureIni) != 0)
        return fail(error, QStringLiteral("cannot make %1 from %2").arg(kova::kAutoExposureIni, kova::kCalibrationCusIni));
    const struct
    {
        const char* group;
        unsigned value;
    } rows[] = {{"1280", exposure}, {"5M", fullResolution}};
    // The first failed write ends the save, leaving the rows written before it in the file.
    for (const auto& row : rows) {
        if (!ini_write(row.group, "0x3501", hexByte(row.value >> 8).toStdString(), file)
            || !ini_write(row.group, "0x3502", hexByte(row.value).toStdString(), file))
            return fail(error, QStringLiteral("cannot write the exposure to %1").arg(kova::kAutoExposureIni));
    }
    MainSettings::readRegisterRow(REG_TABLE_AUTO_EXPOSURE, REG_ROW_1280);
    MainSettings::readRegisterRow(REG_TABLE_AUTO_EXPOSURE, REG_ROW_5M);
    return true;
}

}  // namespace AutoExposure
