#include "SimulatedVideoInternal.h"

#include "platform/SimulatedI2c.h"
#include "platform/Root.h"

#include <QFile>
#include <QSet>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <linux/videodev2.h>

#include <sanitizer/asan_interface.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxWidth = 2592;
constexpr int kMaxHeight = 1944;
constexpr unsigned kMaxBuffers = VIDEO_MAX_FRAME;
constexpr std::size_t kPage = 4096;

constexpr std::size_t pageRounded(std::size_t bytes)
{
    return (bytes + kPage - 1) / kPage * kPage;
}

std::atomic<std::uint64_t> g_framesMade{0};  // by every simulated camera of the process

// Every buffer holds the largest frame, however small the format; under the
// address sanitizer what the format leaves of it is poisoned, so a read past
// the buffer the driver reports is reported as one past an allocation.
constexpr std::size_t kBufferBytes = pageRounded(std::size_t(kMaxWidth) * kMaxHeight * 2);

// The sensor's registers as the renderer reads them.
struct SensorRegisters
{
    unsigned exposure = 0;
    unsigned gain = 0;
    unsigned whiteBalance[3] = {};
};

unsigned readPair(std::uint16_t reg)
{
    const auto high = SimulatedI2c::registerValue(SimulatedVideo::kSensorBus, SimulatedVideo::kSensorAddress, reg);
    const auto low = SimulatedI2c::registerValue(SimulatedVideo::kSensorBus, SimulatedVideo::kSensorAddress,
                                                 reg + 1);
    return (unsigned(high.value_or(0)) << 8) | low.value_or(0);
}

SensorRegisters readSensor()
{
    SensorRegisters sensor;
    sensor.exposure = readPair(0x3501);
    sensor.gain = readPair(0x350A);
    for (int c = 0; c < 3; ++c)
        sensor.whiteBalance[c] = readPair(0x3400 + 2 * c);
    return sensor;
}

// The sensor's power-on values, once per bus and process, as a real sensor
// has them from the board's power-up on.
void powerUpSensor()
{
    static std::mutex mutex;
    static QSet<QString> powered;
    std::lock_guard<std::mutex> lock(mutex);
    const QString bus = rootPath(QString::fromLatin1(SimulatedVideo::kSensorBus));
    if (powered.contains(bus))
        return;
    powered.insert(bus);
    // The board carries the sensor; one a test removed has no values to take.
    const auto set = [](std::uint16_t reg, unsigned value) {
        static_cast<void>(SimulatedI2c::setRegisterValue(SimulatedVideo::kSensorBus, SimulatedVideo::kSensorAddress,
                                                         reg, value >> 8));
        static_cast<void>(SimulatedI2c::setRegisterValue(SimulatedVideo::kSensorBus, SimulatedVideo::kSensorAddress,
                                                         reg + 1, value & 0xFF));
    };
    set(0x3501, SimulatedVideo::kReferenceExposure);
    set(0x350A, 0);
    for (int c = 0; c < 3; ++c)
        set(0x3400 + 2 * c, 0x400);
}

// The slide as decoded RGB (empty without its file), shared by every
// simulated camera of the process and decoded again only when its file's
// content changes (FileChange, then the bytes themselves: a file just written
// is read at every check for a while): decoding a full-size slide costs more
// than rendering a frame, and every open would pay it before its first frame.
// One slide at a time is kept. Read-only for its users.
cv::Mat decodedSlide(const QString& physicalPath)
{
    static std::mutex mutex;
    static FileChange change;   // guarded by mutex
    static std::size_t hash;    // guarded by mutex: of the bytes decoded
    static cv::Mat decoded;     // guarded by mutex
    std::lock_guard<std::mutex> lock(mutex);
    if (!change.check(physicalPath))
        return decoded;
    QFile file(physicalPath);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    const std::size_t bytesHash = std::hash<std::string_view>()(std::string_view(bytes.constData(), bytes.size()));
    if (!decoded.empty() && bytesHash == hash)
        return decoded;
    hash = bytesHash;
    decoded.release();
    const cv::Mat bgr = bytes.isEmpty() ? cv::Mat()
                                        : cv::imdecode(cv::Mat(1, bytes.size(), CV_8U, const_cast<char*>(bytes.constData())),
                                                       cv::IMREAD_COLOR);
    if (!bgr.empty())
        cv::cvtColor(bgr, decoded, cv::COLOR_BGR2RGB);
    return decoded;
}

class SimulatedDevice : public VideoDevice
{
public:
    SimulatedDevice() { powerUpSensor(); }

    int ioctl(unsigned long request, void* arg) override
    {
        // Unlocked, as a stuck call of a driver leaves its other calls free.
        blockWhileHung(hangOf(request));
        std::unique_lock<std::mutex> lock(m_mutex);
        switch (request) {
        case VIDIOC_S_FMT:
            return setFormat(*static_cast<v4l2_format*>(arg));
        case VIDIOC_REQBUFS:
            return requestBuffers(*static_cast<v4l2_requestbuffers*>(arg));
        case VIDIOC_QUERYBUF:
            return queryBuffer(*static_cast<v4l2_buffer*>(arg));
        case VIDIOC_QBUF:
            return queueBuffer(*static_cast<v4l2_buffer*>(arg));
        case VIDIOC_DQBUF:
            return dequeueBuffer(*static_cast<v4l2_buffer*>(arg));
        case VIDIOC_STREAMON:
        case VIDIOC_STREAMOFF:
            if (*static_cast<int*>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE)
                return fail(EINVAL);
            return request == VIDIOC_STREAMON ? streamOn() : streamOff();
        default:
            return fail(ENOTTY);
        }
    }

    void* map(std::size_t length, std::int64_t offset) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t index = offset / stride();
        if (offset < 0 || offset % stride() != 0 || index >= m_bufferCount || length > stride()) {
            errno = EINVAL;
            return nullptr;
        }
        return m_buffers[index].memory.get();
    }

    int unmap(void*, std::size_t) override { return 0; }

    int waitReadable(int timeoutMs) override
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        const bool noFrame = SimulatedVideo::faults().noFrame;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_streaming)
            return fail(EINVAL);
        for (;;) {
            const bool frameComing = !noFrame && !m_queue.empty();
            if (frameComing && Clock::now() >= m_nextFrame)
                return 1;
            const Clock::time_point until = frameComing ? std::min(deadline, m_nextFrame) : deadline;
            if (m_wake.wait_until(lock, until) == std::cv_status::timeout && until == deadline)
                return frameComing && Clock::now() >= m_nextFrame ? 1 : 0;
            if (!m_streaming)
                return fail(EINVAL);
        }
    }

    bool isSimulated() const override { return true; }

private:
    static SimulatedVideo::Hang hangOf(unsigned long request)
    {
        switch (request) {
        case VIDIOC_DQBUF:
            return SimulatedVideo::Hang::Dequeue;
        case VIDIOC_STREAMOFF:
            return SimulatedVideo::Hang::StreamOff;
        case VIDIOC_REQBUFS:
            return SimulatedVideo::Hang::BufferRequest;
        case VIDIOC_S_FMT:
            return SimulatedVideo::Hang::Format;
        case VIDIOC_STREAMON:
            return SimulatedVideo::Hang::StreamOn;
        default:
            return SimulatedVideo::Hang::None;
        }
    }

    static int fail(int error)
    {
        errno = error;
        return -1;
    }

    std::size_t frameBytes() const { return static_cast<std::size_t>(m_width) * m_height * 2; }
    std::size_t stride() const { return pageRounded(frameBytes()); }

    int setFormat(v4l2_format& format)
    {
        // Unplugged: a program that holds the device meets it at its next
        // open, whose first call this is; a stream already running goes on.
        if (SimulatedVideo::faults().openFailure)
            return fail(ENODEV);
        if (format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        if (m_bufferCount > 0)
            return fail(EBUSY);
        v4l2_pix_format& pix = format.fmt.pix;
        m_width = std::clamp<int>(pix.width & ~1u, 2, kMaxWidth);
        m_height = std::clamp<int>(pix.height, 1, kMaxHeight);
        pix.width = m_width;
        pix.height = m_height;
        pix.pixelformat = V4L2_PIX_FMT_YUYV;
        pix.field = V4L2_FIELD_NONE;
        pix.bytesperline = m_width * 2;
        pix.sizeimage = frameBytes();
        pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
        return 0;
    }

    int requestBuffers(v4l2_requestbuffers& request)
    {
        if (request.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || request.memory != V4L2_MEMORY_MMAP)
            return fail(EINVAL);
        if (m_streaming)
            return fail(EBUSY);
        const int grant = SimulatedVideo::faults().grant;
        const unsigned count = request.count == 0 ? 0 : (grant > 0 ? unsigned(grant) : request.count);
        request.count = std::min(count, kMaxBuffers);
        m_queue.clear();
        m_bufferCount = request.count;
        // Kept once made, as a driver's memory stays the driver's: a switch of
        // format allocates nothing. Not initialised: what a format leaves
        // unused is written once as a frame is made (readyUnused).
        while (m_buffers.size() < m_bufferCount)
            m_buffers.push_back({std::unique_ptr<std::uint8_t[]>(new std::uint8_t[kBufferBytes]), false});
        for (Buffer& buffer : m_buffers)
            fitToFormat(buffer);
        return 0;
    }

    int queryBuffer(v4l2_buffer& buffer) const
    {
        if (buffer.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer.index >= m_bufferCount)
            return fail(EINVAL);
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.length = frameBytes();
        buffer.m.offset = buffer.index * stride();
        buffer.flags = isQueued(buffer.index) ? V4L2_BUF_FLAG_QUEUED : 0;
        return 0;
    }

    bool isQueued(unsigned index) const
    {
        return std::find(m_queue.begin(), m_queue.end(), index) != m_queue.end();
    }

    int queueBuffer(const v4l2_buffer& buffer)
    {
        if (buffer.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer.memory != V4L2_MEMORY_MMAP
            || buffer.index >= m_bufferCount || isQueued(buffer.index))
            return fail(EINVAL);
        m_queue.push_back(buffer.index);
        m_wake.notify_all();
        return 0;
    }

    int dequeueBuffer(v4l2_buffer& buffer)
    {
        if (buffer.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer.memory != V4L2_MEMORY_MMAP || !m_streaming)
            return fail(EINVAL);
        const SimulatedVideo::Faults faults = SimulatedVideo::faults();
        const Clock::time_point now = Clock::now();
        if (m_queue.empty() || faults.noFrame || now < m_nextFrame)
            return fail(EAGAIN);
        const unsigned index = m_queue.front();
        m_queue.pop_front();
        std::uint8_t* frame = m_buffers[index].memory.get();
        if (faults.numberedFrames)
            videosim::numberYuyv(frame, m_width, m_height, m_sequence + 1);
        else
            render(frame);
        videosim::corruptYuyv(frame, m_width, m_height, faults.corrupt, faults.corruptShare);
        readyUnused(m_buffers[index]);
        ++g_framesMade;

        const auto period = std::chrono::milliseconds(SimulatedVideo::framePeriodMs(m_width));
        m_nextFrame = std::max(m_nextFrame + period, now);
        const auto since = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch());
        buffer.index = index;
        buffer.bytesused = faults.bytesUsed > 0 ? faults.bytesUsed : frameBytes();
        buffer.length = frameBytes();
        buffer.m.offset = index * stride();
        buffer.flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC
            | (faults.bufferError ? V4L2_BUF_FLAG_ERROR : 0);
        buffer.field = V4L2_FIELD_NONE;
        buffer.sequence = m_sequence++;
        buffer.timestamp.tv_sec = since.count() / 1000000;
        buffer.timestamp.tv_usec = since.count() % 1000000;
        return 0;
    }

    int streamOn()
    {
        if (m_bufferCount == 0)
            return fail(EINVAL);
        if (SimulatedVideo::faults().streamOnFailure)
            return fail(EIO);
        if (!m_streaming) {
            m_streaming = true;
            m_sequence = 0;
            m_nextFrame = Clock::now() + std::chrono::milliseconds(SimulatedVideo::framePeriodMs(m_width));
        }
        return 0;
    }

    int streamOff()
    {
        m_streaming = false;
        m_queue.clear();
        m_wake.notify_all();
        return SimulatedVideo::faults().streamOffFailure ? fail(EIO) : 0;
    }

    struct Buffer
    {
        std::unique_ptr<std::uint8_t[]> memory;  // kBufferBytes
        bool ready = false;  // written whole once
    };

    // Writes once what the current format leaves of a buffer unused, so that
    // a later switch to a larger format (a count's) finds it mapped: done as
    // the buffer's first frame is made, by the thread that takes frames.
    void readyUnused(Buffer& buffer)
    {
        if (buffer.ready)
            return;
        ASAN_UNPOISON_MEMORY_REGION(buffer.memory.get() + frameBytes(), kBufferBytes - frameBytes());
        std::memset(buffer.memory.get() + frameBytes(), 0, kBufferBytes - frameBytes());
        buffer.ready = true;
        fitToFormat(buffer);
    }

    // Under the address sanitizer, a buffer is as long as the format's frame
    // (the length the driver reports): the rest is poisoned. Nothing otherwise.
    void fitToFormat(Buffer& buffer) const
    {
        ASAN_UNPOISON_MEMORY_REGION(buffer.memory.get(), kBufferBytes);
        ASAN_POISON_MEMORY_REGION(buffer.memory.get() + frameBytes(), kBufferBytes - frameBytes());
    }

    // The scene at this moment, through the optics and the sensor.
    void render(std::uint8_t* yuyv)
    {
        QHash<QByteArray, QByteArray> slide;
        readKeyValues(SimulatedVideo::kSlideFile, slide);
        bool ok = false;
        int focus = slide.value("focus").toInt(&ok);
        if (!ok)
            focus = SimulatedVideo::kDefaultFocus;
        focus = slideTypeFocus(focus);
        const QString image = QString::fromUtf8(slide.value("image", SimulatedVideo::kDefaultSlideImage));

        int position = focus;
        double light = 1.0;
        QHash<QByteArray, QByteArray> mcu;
        if (readKeyValues(SimulatedVideo::kMcuStateFile, mcu)) {
            position = mcu.value("position").toInt();
            const bool dark = mcu.value("power") == "off" || mcu.value("led") == "off";
            light = dark ? 0.0 : mcu.value("brightness").toDouble() / SimulatedVideo::kReferenceBrightness;
        }

        // Blur in full-resolution pixels, as the optics make it, then at the frame's scale.
        const double sigma = std::abs(position - focus) * SimulatedVideo::kDefocusPerStep * m_width / kMaxWidth;
        const cv::Mat& optical = opticalImage(image, std::round(sigma * 100) / 100);

        const SensorRegisters sensor = readSensor();
        // At full resolution a sensor line takes longer: 0.26 of the preview's
        // exposure lines give the same light, as the calibration stores them.
        const double lineTime = m_width == kMaxWidth ? 1.0 / 0.26 : 1.0;
        const double exposed = light * lineTime * videosim::exposureFactor(sensor.exposure, sensor.gain);
        const cv::Vec3d led(SimulatedVideo::kLedRedShare, 1.0, 1.0);
        cv::Vec3d gains;
        for (int c = 0; c < 3; ++c)
            gains[c] = exposed * led[c] * videosim::whiteBalanceFactor(sensor.whiteBalance[c]);
        videosim::exposeYuyv(optical, gains, SimulatedVideo::kNoiseSigma, m_sequence, yuyv);
    }

    // The slide fitted to the frame and defocused; kept while nothing changes.
    const cv::Mat& opticalImage(const QString& logicalImage, double sigma)
    {
        const cv::Mat slide = decodedSlide(rootPath(logicalImage));
        // Another slide is another decoding: the one held is not freed meanwhile.
        if (slide.data != m_slide.data) {
            m_slide = slide;
            m_fitted.release();
        }
        const cv::Size size(m_width, m_height);
        if (m_fitted.size() != size) {
            m_fitted = videosim::fitSlide(m_slide, size);
            m_optical.release();
        }
        if (m_optical.empty() || sigma != m_opticalSigma) {
            m_optical = videosim::defocus(m_fitted, sigma);
            m_opticalSigma = sigma;
        }
        return m_optical;
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_width = 640;
    int m_height = 480;
    std::vector<Buffer> m_buffers;  // made as first asked for, never fewer
    unsigned m_bufferCount = 0;     // granted by the last request
    std::deque<unsigned> m_queue;
    bool m_streaming = false;
    std::uint32_t m_sequence = 0;
    Clock::time_point m_nextFrame;

    cv::Mat m_slide;
    cv::Mat m_fitted;
    cv::Mat m_optical;
    double m_opticalSigma = 0;
};

}  // namespace

std::uint64_t SimulatedVideo::framesMade()
{
    return g_framesMade;
}

std::unique_ptr<VideoDevice> SimulatedVideo::open()
{
    if (faults().openFailure) {
        errno = ENODEV;
        return nullptr;
    }
    return std::make_unique<SimulatedDevice>();
}

}  // namespace platform
