#pragma once

#include "platform/SimulatedVideo.h"

#include <QByteArray>
#include <QHash>

#include <opencv2/core.hpp>

#include <cstdint>

#include <sys/types.h>

// Pieces of the simulated camera shared by its source files only.
namespace platform {

// Whether a file is to be read again, told without reading it: by its
// identity (device and inode), size and change times. File times move in the
// kernel's clock ticks, so a rewrite of the same size in place within one
// tick keeps them all: a file read within kSettleMs of its last change is
// read again at every check until that time has passed. Not thread-safe.
class FileChange
{
public:
    static constexpr int kSettleMs = 2000;

    // True on the first check, for another path than the last check's, and
    // when the file may differ from what it was at the last true (appeared,
    // gone, changed, or not yet settled then); the caller then reads it.
    bool check(const QString& physicalPath);

private:
    struct Stamp
    {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modifiedNs = 0;
        std::int64_t changedNs = 0;

        bool operator==(const Stamp& other) const;
    };

    bool m_checked = false;
    QString m_path;
    Stamp m_stamp;
    bool m_settled = false;
};

// The "key=value" lines of a small text file under the root (logical path);
// false when it cannot be read. Read again only when it changed (FileChange).
bool readKeyValues(const QString& logicalPath, QHash<QByteArray, QByteArray>& values);

// Blocks while the camera's faults hang the call `at`, naming it in the
// hung file meanwhile; returns at once when they do not.
void blockWhileHung(SimulatedVideo::Hang at);

// Where the slide of the type the settings hold is sharp, for the focus of a
// 2-chamber slide.
int slideTypeFocus(int twoChamberFocus);

// The simulated camera's optics and sensor as plain functions over images.
namespace videosim {

// The slide as the sensor sees it: `slide` (8-bit RGB, any size; empty for a
// bare bright field) scaled to `size`; the slide itself when it has that size
// (shared: neither is written).
cv::Mat fitSlide(const cv::Mat& slide, cv::Size size);

// Defocus: a Gaussian blur of `sigma` pixels (none below a hundredth).
cv::Mat defocus(const cv::Mat& image, double sigma);

// Scales the three channels of `image` (8-bit RGB) by `gains` (8-bit look-up
// tables in fixed point), adds Gaussian noise of `noiseSigma` (the same for
// the same `seed`, another for another), rounds and clips to 8 bits and
// packs the result as YUYV (BT.601 video range) into `yuyv`, width × height
// × 2 bytes, a row at a time: nothing of a frame's size is made. The width
// is even, at most 2592.
void exposeYuyv(const cv::Mat& image, const cv::Vec3d& gains, double noiseSigma, std::uint64_t seed,
                std::uint8_t* yuyv);

// Overwrites the bottom `share` of the rows of a YUYV frame as a corrupt
// frame of `kind` shows it.
void corruptYuyv(std::uint8_t* yuyv, int width, int height, SimulatedVideo::Corruption kind,
                 double share);

// Writes `number`'s lowest SimulatedVideo::kNumberBits bits into a YUYV
// frame as the numbered frames show them (see SimulatedVideo).
void numberYuyv(std::uint8_t* yuyv, int width, int height, std::uint64_t number);

// The sensor's light factor of its exposure and gain registers, and the
// white-balance factor of a 12-bit gain (0x400 = 1).
double exposureFactor(unsigned exposure, unsigned gain);
double whiteBalanceFactor(unsigned value);

}  // namespace videosim
}  // namespace platform
