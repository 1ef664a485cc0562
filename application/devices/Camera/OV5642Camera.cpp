#include "Camera/OV5642Camera.h"

#include "Camera/FrameStats.h"
#include "KovaCore/GlobalIni.h"
#include "KovaCore/KovaPaths.h"

#include "platform/I2cBus.h"
#include "platform/Log.h"
#include "platform/VideoDevice.h"

#include <QThread>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace {

constexpr char kVideoDevice[] = "/dev/video0";
constexpr char kSensorBus[] = "/dev/i2c-1";
constexpr int kSensorAddress = 0x3C;
constexpr unsigned kRequestedBuffers = 4;
constexpr std::chrono::milliseconds kRegisterDelay{5};
constexpr std::chrono::milliseconds kCapturePoll{10};
constexpr int kCaptureWaitMs = 1000;
constexpr unsigned kMaxBuiltInRecords = 1024;

struct Mode
{
    int width;
    int height;
    const char* i2cError;
};

constexpr Mode kModeTable[OV5642Camera::kModes] = {
    {640, 480, "[Error] I2C failed: VGA"},
    {1280, 960, "[Error] I2C failed: 1280"},
    {2592, 1944, "[Error] I2C failed: 5M"},
};

// The sensor's VGA start-up setting, sent only on a full initialisation
// (which no caller asks for); ends with the end mark.
const reg_value_s ov5642_vga_crop_init_reg[] = {
    {0x3103, 0x93}, {0x3008, 0x82}, {0x3017, 0x7F}, {0x3018, 0xFC}, {0x3615, 0xF0},
    // 640 × 480 output window
    {0x3804, 0x02}, {0x3805, 0x80}, {0x3806, 0x01}, {0x3807, 0xE0},
    {0x3824, 0x13}, {0x3825, 0x08}, {0x3826, 0x01}, {0x3827, 0x00},
    {0xFFFF, 0xFFFF},
};

// The output window registers 0x3804-0x3807 and 0x3824-0x3827 by mode and crop.
constexpr unsigned short kWindowRegisters[8] = {0x3804, 0x3805, 0x3806, 0x3807,
                                                0x3824, 0x3825, 0x3826, 0x3827};
constexpr unsigned short kWindowValues[2][2][8] = {
    {{0x05, 0x00, 0x03, 0xC0, 0x11, 0xB0, 0x00, 0x08}, {0x02, 0x80, 0x01, 0xE0, 0x13, 0x08, 0x01, 0x00}},
    {{0x09, 0xFE, 0x07, 0x98, 0x11, 0xAC, 0x00, 0x0C}, {0x05, 0x00, 0x03, 0xC0, 0x13, 0x06, 0x01, 0x06}},
};

// A bus with the image sensor claimed, or a closed one.
bool openSensor(platform::I2cBus& bus)
{
    return bus.open(kSensorBus) && bus.claim(kSensorAddress);
}

// One 8-bit sensor register: its 16-bit address, high byte first, then the value.
bool writeRegister(platform::I2cBus& bus, unsigned short reg, unsigned short value)
{
    const std::uint8_t message[3] = {std::uint8_t(reg >> 8), std::uint8_t(reg & 0xFF), std::uint8_t(value & 0xFF)};
    return bus.write(message, sizeof message) == long(sizeof message);
}

// The stranded cameras of the process: changed with a camera's m_bStranded, under its call's mutex.
std::atomic<int> g_strandedCameras{0};

// What is left of a deadline, in milliseconds (0 once it has passed).
int remainingMs(QDeadlineTimer deadline)
{
    return int(std::max<qint64>(0, deadline.remainingTime()));
}

constexpr std::size_t kReadyStep = std::size_t(1) << 20;  // a close waits for one step at most
constexpr std::size_t kLargestPixels =
    std::size_t(kModeTable[OV5642Camera::kModes - 1].width) * kModeTable[OV5642Camera::kModes - 1].height;

}  // namespace

OV5642Camera::Seams& OV5642Camera::seams()
{
    static Seams s;
    return s;
}

OV5642Camera::OV5642Camera(QObject* parent)
    : QObject(parent)
{
    // Not initialised: untouched memory costs nothing until it is written.
    for (auto& slot : m_FrameCopy)
        slot.reset(new unsigned char[kLargestPixels * 2]);
    KLOG_ENTER;
    m_nMode = 0;
    init();
}

OV5642Camera::~OV5642Camera()
{
    KLOG_ENTER;
    // No thread of the camera's outlives it: a stranded camera is never
    // deleted (see CameraOwner::discard), so a call given up on has
    // returned by now.
    // A close that fails here has nobody to tell: it logged why.
    if (m_thread.joinable())
        static_cast<void>(close());
    if (m_driverThread.joinable())
        m_driverThread.join();
}

void OV5642Camera::init()
{
    KLOG_ENTER;
    m_device = platform::VideoDevice::open(kVideoDevice);
    if (!m_device)
        KLOG << "[Error] open" << kVideoDevice << ":" << std::strerror(errno);
    m_pBuffers.clear();
    for (auto& mode : m_RegCache)
        std::fill(std::begin(mode), std::end(mode), reg_value_s{0, 0});
    m_RegList.clear();
    m_bRunning = false;
}

bool OV5642Camera::setGeometry(int mode)
{
    if (mode < 0 || mode >= kModes)
        return false;
    m_nMode = mode;
    m_nWidth = kModeTable[mode].width;
    m_nHeight = kModeTable[mode].height;
    m_nFrameSize = m_nWidth * m_nHeight * 3;
    m_nSlotBytes = std::size_t(m_nWidth) * m_nHeight * 2;
    return true;
}

int OV5642Camera::xioctl(unsigned long request, void* arg, const std::string& what)
{
    int ret = -1;
    if (m_device)
        ret = m_device->ioctl(request, arg);
    else
        errno = EBADF;
    if (ret < 0)
        m_nDriverErrno = errno;
    KLOG << QString::fromStdString(what) << "ret :" << ret;
    return ret;
}

bool OV5642Camera::open(int mode, std::string calibration_ini, bool full_init, int boundMs)
{
    report({QStringLiteral("bool OV5642Camera::open(int, std::string, bool)"), QStringLiteral("camera_mode:"),
            QString::number(mode), QStringLiteral(", ini_file"), QString::fromStdString(calibration_ini)});
    const QDeadlineTimer deadline(boundMs);
    if (m_bStranded)
        return failed(QStringLiteral("the camera's driver has not answered: it opens no more"));
    // What the close says is said again below, when it matters: the camera stranded.
    if (m_bRunning || m_thread.joinable() || m_givenUp)
        static_cast<void>(close(remainingMs(deadline)));
    // Asked of the call given up on, which only this thread forgets, once joined:
    // a driver answering just now still has its thread to be joined.
    if (m_givenUp)
        return failed(QStringLiteral("the camera did not close: it is not opened"));
    if (!setGeometry(mode))
        return failed(QStringLiteral("unknown camera mode %1").arg(mode));
    KLOG_VALUE("m_nWidth", m_nWidth);
    KLOG_VALUE("m_nHeight", m_nHeight);

    m_RegList.clear();
    if (full_init) {
        unsigned count = 0;
        while (count < kMaxBuiltInRecords && ov5642_vga_crop_init_reg[count].reg != 0xFFFF)
            ++count;
        if (count < kMaxBuiltInRecords)
            m_RegList.assign(ov5642_vga_crop_init_reg, ov5642_vga_crop_init_reg + count);
    }
    if (loadRegisters(calibration_ini))
        m_RegList.insert(m_RegList.end(), std::begin(m_RegCache[m_nMode]), std::end(m_RegCache[m_nMode]));

    const QString givenUp = QStringLiteral("the camera did not open within %1 ms").arg(boundMs);
    const QStringList stranded = {QStringLiteral("bool OV5642Camera::open(int, std::string, bool)"),
                                  QStringLiteral("[Error] ") + givenUp};
    // What an open given up on went on to start is stopped again by its own thread.
    if (!callDriver([this] { return startStreaming(); }, [this](bool started) { return !started || stopStreaming(); },
                    deadline, stranded))
        return failed(m_givenUp ? givenUp : m_strDriverFailure);

    {
        std::lock_guard<std::mutex> convert(m_convertMutex);
        std::lock_guard<std::mutex> lock(m_frameMutex);
        m_nNewest = -1;
        m_nReading = -1;
        m_bOpen = true;
    }
    m_bRunning = true;
    try {
        m_thread = std::thread(&OV5642Camera::video_grabber_thread, this);
    } catch (const std::system_error& error) {
        KLOG << "[Error] capture thread:" << error.what();
        // The camera is not opened, whatever the close says.
        static_cast<void>(close(remainingMs(deadline)));
        return failed(QStringLiteral("no capture thread: %1").arg(QString::fromLocal8Bit(error.what())));
    }
    m_strError.clear();
    return true;
}

bool OV5642Camera::startStreaming()
{
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = m_nWidth;
    format.fmt.pix.height = m_nHeight;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    if (!m_device)
        return refuseStream({QStringLiteral("[Error] VIDIOC_S_FMT !")},
                            QStringLiteral("no camera device at %1").arg(QLatin1String(kVideoDevice)));
    if (xioctl(VIDIOC_S_FMT, &format, "open:v4l2_src_fmt") < 0)
        return refuseStream({QStringLiteral("[Error] VIDIOC_S_FMT !")}, ioctlFailure("VIDIOC_S_FMT"));
    // A driver that picked another size would hand out frames read at the wrong geometry.
    if (int(format.fmt.pix.width) != m_nWidth || int(format.fmt.pix.height) != m_nHeight
        || format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV) {
        const QString taken = QStringLiteral("format not taken: %1x%2").arg(format.fmt.pix.width).arg(format.fmt.pix.height);
        return refuseStream({QStringLiteral("[Error] VIDIOC_S_FMT !"), taken}, taken);
    }
    m_nImageBytes = format.fmt.pix.sizeimage;

    v4l2_requestbuffers request{};
    request.count = kRequestedBuffers;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(VIDIOC_REQBUFS, &request, "open:vidioc_reqbuf") < 0)
        return refuseStream({QStringLiteral("[Error] VIDIOC_REQBUFS !"), QString::number(request.count)},
                            ioctlFailure("VIDIOC_REQBUFS"));
    if (request.count == 0 || request.count > VIDEO_MAX_FRAME)
        return refuseStream({QStringLiteral("[Error] VIDIOC_REQBUFS !"), QString::number(request.count)},
                            QStringLiteral("VIDIOC_REQBUFS granted %1 buffers").arg(request.count));
    m_pBuffers.assign(request.count, MappedBuffer());
    m_nBuffers = 0;
    for (unsigned index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (xioctl(VIDIOC_QUERYBUF, &buffer, "open:query_buf") < 0)
            return refuseStream({QStringLiteral("[Error] VIDIOC_QUERYBUF !")}, ioctlFailure("VIDIOC_QUERYBUF"));
        MappedBuffer& mapped = m_pBuffers[index];
        mapped.start = m_device->map(buffer.length, buffer.m.offset);
        if (!mapped.start) {
            KLOG << "[Error] mmap !";
            return refuseStream({}, QStringLiteral("mmap: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        mapped.length = buffer.length;
        if (xioctl(VIDIOC_QBUF, &buffer, "open:qbuf") < 0)
            return refuseStream({QStringLiteral("[Error] VIDIOC_QBUF !")}, ioctlFailure("VIDIOC_QBUF"));
        ++m_nBuffers;
    }

    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(VIDIOC_STREAMON, &type, "open:stream on") < 0)
        return refuseStream({QStringLiteral("[Error] VIDIOC_STREAMON !")}, ioctlFailure("VIDIOC_STREAMON"));

    if (setRegisters(static_cast<unsigned>(m_RegList.size())) < 0)
        report({QString::fromLatin1(kModeTable[m_nMode].i2cError)});
    return true;
}

bool OV5642Camera::refuseStream(const QStringList& lines, const QString& reason)
{
    if (!lines.isEmpty())
        report(lines);
    release();
    m_strDriverFailure = reason;
    return false;
}

QString OV5642Camera::ioctlFailure(const char* request) const
{
    return QStringLiteral("%1: %2").arg(QLatin1String(request), QString::fromLocal8Bit(std::strerror(m_nDriverErrno)));
}

bool OV5642Camera::failed(const QString& reason)
{
    KLOG << "[Error]" << reason;
    m_strError = reason;
    return false;
}

bool OV5642Camera::close(int boundMs)
{
    KLOG_ENTER;
    const QDeadlineTimer deadline(boundMs);
    if (m_givenUp) {
        KLOG << "the camera's driver has not answered an earlier call: waiting for it";
        return awaitGivenUp(deadline);
    }
    m_bRunning = false;
    {
        // Taken, so no waiter misses the end between its check and its sleep,
        // even while a driver that hangs keeps the capture thread.
        std::lock_guard<std::mutex> lock(m_frameMutex);
    }
    m_frameArrived.notify_all();
    emit streamEnded();
    return callDriver([this] { return stopStreaming(); }, [](bool stopped) { return stopped; }, deadline,
                      {QStringLiteral("bool OV5642Camera::close()"),
                       QStringLiteral("[Error] the camera did not stop within %1 ms").arg(boundMs)});
}

bool OV5642Camera::stopStreaming()
{
    bool result = true;
    if (m_thread.joinable()) {
        try {
            m_thread.join();
        } catch (const std::system_error& error) {
            KLOG << "[Error] join:" << error.what();
            result = false;
        }
    }
    {
        // Taken, so no waiter misses the end between its check and its sleep.
        std::lock_guard<std::mutex> lock(m_frameMutex);
    }
    m_frameArrived.notify_all();
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(VIDIOC_STREAMOFF, &type, "close:stream off") < 0) {
        report({QStringLiteral("bool OV5642Camera::close()"), QStringLiteral("[Error] VIDIOC_STREAMOFF")});
        result = false;
    }
    release();
    return result;
}

struct OV5642Camera::DriverCall
{
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;     // under mutex: the call returned (and, given up on, was undone)
    bool outcome = false;  // under mutex: its outcome, once done
    bool givenUp = false;  // under mutex: its caller stopped waiting; the camera is stranded
    bool letGo = false;    // under mutex: the camera's owner gave it up while stranded
};

bool OV5642Camera::callDriver(const std::function<bool()>& call, const std::function<bool(bool)>& undo,
                              QDeadlineTimer deadline, const QStringList& stranded)
{
    auto state = std::make_shared<DriverCall>();
    try {
        m_driverThread = std::thread(&OV5642Camera::runDriverCall, this, state, call, undo);
    } catch (const std::system_error& error) {
        KLOG << "[Error] no thread for the camera's driver:" << error.what();
        return call();
    }
    bool returned;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        returned = state->returned.wait_for(lock, std::chrono::milliseconds(remainingMs(deadline)),
                                            [&state] { return state->done; });
        if (!returned) {
            state->givenUp = true;
            m_bStranded = true;
            ++g_strandedCameras;
        }
    }
    if (!returned) {
        m_givenUp = state;
        report(stranded);
        ProgramEnd::leaveRunning("camera");
        // A parent going meanwhile takes the camera along no more: it then
        // goes once nothing uses it.
        if (QObject* owner = parent()) {
            connect(owner, &QObject::destroyed, this, [this] { m_bStranded ? letGo() : deleteLater(); });
            setParent(nullptr);
        }
        return false;
    }
    m_driverThread.join();
    return state->outcome;
}

void OV5642Camera::runDriverCall(OV5642Camera* camera, const std::shared_ptr<DriverCall>& state,
                                 const std::function<bool()>& call, const std::function<bool(bool)>& undo)
{
    bool outcome = call();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->givenUp) {
            state->outcome = outcome;
            state->done = true;
            state->returned.notify_all();
            return;
        }
    }
    // Nobody waits for this call any more: the camera is left closed.
    outcome = undo(outcome);
    std::lock_guard<std::mutex> lock(state->mutex);
    KLOG << "the camera's driver answered again: the call given up on has ended";
    state->outcome = outcome;
    state->done = true;
    camera->m_bStranded = false;
    --g_strandedCameras;
    if (state->letGo)
        camera->deleteLater();
    state->returned.notify_all();
}

bool OV5642Camera::awaitGivenUp(QDeadlineTimer deadline)
{
    bool outcome;
    {
        std::unique_lock<std::mutex> lock(m_givenUp->mutex);
        if (!m_givenUp->returned.wait_for(lock, std::chrono::milliseconds(remainingMs(deadline)),
                                          [this] { return m_givenUp->done; }))
            return false;
        outcome = m_givenUp->outcome;
    }
    m_driverThread.join();
    m_givenUp.reset();
    return outcome;
}

void OV5642Camera::letGo()
{
    std::lock_guard<std::mutex> lock(m_givenUp->mutex);
    m_givenUp->letGo = true;
    if (m_givenUp->done)
        deleteLater();
}

bool OV5642Camera::anyStranded()
{
    return g_strandedCameras > 0;
}

void OV5642Camera::report(const QStringList& lines)
{
    KLOG << lines.join(QLatin1Char(' '));
    emit sig_debug_Message(lines);
}

void OV5642Camera::release()
{
    bool hadBuffers;
    {
        std::lock_guard<std::mutex> convert(m_convertMutex);
        m_bOpen = false;
        hadBuffers = !m_pBuffers.empty();
        for (const MappedBuffer& mapped : m_pBuffers) {
            // Nothing is left to do about a mapping the driver keeps.
            if (mapped.start)
                static_cast<void>(m_device->unmap(mapped.start, mapped.length));
        }
        m_pBuffers.clear();
        m_nBuffers = 0;
        std::lock_guard<std::mutex> lock(m_frameMutex);
        m_nNewest = -1;
        m_nReading = -1;
    }
    // Unlocked: a driver that never answers holds up no frame reader.
    if (hadBuffers) {
        // Frees the driver's buffers, so the next open may set another format.
        v4l2_requestbuffers request{};
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        // Logged; buffers the driver keeps fail the next open's format, which says so.
        static_cast<void>(xioctl(VIDIOC_REQBUFS, &request, "close:reqbufs 0"));
    }
    m_RegList.clear();
}

void OV5642Camera::video_grabber_thread(OV5642Camera* camera)
{
    bool dropping = false;  // the last buffer was no whole frame
    while (camera->m_bRunning) {
        std::this_thread::sleep_for(kCapturePoll);
        if (camera->m_device->waitReadable(kCaptureWaitMs) <= 0)
            continue;
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (camera->m_device->ioctl(VIDIOC_DQBUF, &buffer) < 0)
            continue;
        const bool captured = buffer.index < camera->m_nBuffers && camera->isWholeFrame(buffer);
        // Once per run of them: a driver that keeps handing them out would fill the log.
        if (!captured && !dropping)
            KLOG << "[Error] a buffer that is no whole frame (" << buffer.bytesused << "bytes used of"
                 << std::max(camera->m_nImageBytes, camera->m_nSlotBytes) << ", flags" << Qt::hex << buffer.flags
                 << Qt::dec << "): no new frame until a whole one comes";
        else if (captured && dropping)
            KLOG << "whole frames again";
        dropping = !captured;
        if (captured)
            camera->captureFrame(buffer);
        // A buffer not taken back leaves the stream fewer; one left with none
        // stalls, which the frame waits tell.
        static_cast<void>(camera->m_device->ioctl(VIDIOC_QBUF, &buffer));
        // After the first frame, which an open's caller waits for.
        if (captured)
            camera->readyUnusedMemory();
    }
}

void OV5642Camera::readyUnusedMemory()
{
    if (m_bMemoryReady)
        return;
    const auto ready = [this](unsigned char* memory, std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to && m_bRunning; at += kReadyStep)
            std::memset(memory + at, 0, std::min(kReadyStep, to - at));
    };
    for (auto& slot : m_FrameCopy)
        ready(slot.get(), m_nSlotBytes, kLargestPixels * 2);
    m_bMemoryReady = m_bRunning;
}

int OV5642Camera::freeSlot() const
{
    for (int slot = 0; slot < kCopySlots; ++slot) {
        if (slot != m_nNewest && slot != m_nReading)
            return slot;
    }
    return 0;  // not reached: three slots, at most two taken
}

bool OV5642Camera::isWholeFrame(const v4l2_buffer& buffer) const
{
    if (buffer.flags & V4L2_BUF_FLAG_ERROR)
        return false;
    // A driver may claim more than it mapped; only what is there counts.
    const std::size_t there = std::min(std::size_t(buffer.bytesused), m_pBuffers[buffer.index].length);
    return there >= std::max(m_nImageBytes, m_nSlotBytes);
}

void OV5642Camera::captureFrame(const v4l2_buffer& buffer)
{
    int slot;
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        slot = freeSlot();
    }
    // Only this thread writes a free slot, so the copy runs unlocked.
    std::memcpy(m_FrameCopy[slot].get(), m_pBuffers[buffer.index].start, m_nSlotBytes);
    std::uint64_t number;
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        m_nNewest = slot;
        number = m_SlotNumber[slot] = ++m_nFrameNumber;
    }
    m_frameArrived.notify_all();
    emit frameArrived(number);
}

std::uint64_t OV5642Camera::copyFrame(unsigned char* rgb)
{
    std::lock_guard<std::mutex> convert(m_convertMutex);
    return m_bOpen ? convertNewest(rgb) : 0;
}

OV5642Camera::Frame OV5642Camera::getFrame()
{
    Frame frame;
    if (m_nWidth <= 0 || m_nHeight <= 0)
        return frame;
    cv::Mat rgb(m_nHeight, m_nWidth, CV_8UC3);
    // Of the mode the conversion took: a switch meanwhile is another size.
    frame.number = copyFrame(rgb.data);
    if (frame.number > 0 && rgb.total() * rgb.elemSize() == std::size_t(m_nFrameSize))
        frame.rgb = rgb;
    return frame;
}

std::uint64_t OV5642Camera::lastFrameNumber() const
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    return m_nFrameNumber;
}

std::uint64_t OV5642Camera::newestNumber() const
{
    return m_nNewest >= 0 ? m_SlotNumber[m_nNewest] : 0;
}

OV5642Camera::Awaited OV5642Camera::awaitFrameAfter(std::uint64_t after, int boundMs)
{
    ProgramEnd::WorkWait wait(boundMs);
    QThread* thread = QThread::currentThread();
    // Woken to look again whether it ends (a road begun, a stop asked).
    const ProgramEnd::Wake wake([this] {
        { std::lock_guard<std::mutex> lock(m_frameMutex); }
        m_frameArrived.notify_all();
    });
    std::unique_lock<std::mutex> lock(m_frameMutex);
    for (;;) {
        Awaited awaited;
        awaited.newest = newestNumber();
        if (awaited.newest > after)
            awaited.end = WaitEnd::Arrived;
        else if (!m_bRunning)
            awaited.end = WaitEnd::NoCamera;
        else if (thread && thread->isInterruptionRequested())
            awaited.end = WaitEnd::Stopped;
        else if (const int leftMs = wait.remainingMs(); leftMs == 0)
            awaited.end = wait.cutByTheRoad() ? WaitEnd::Ending : WaitEnd::TimedOut;
        else {
            m_frameArrived.wait_for(lock, std::chrono::milliseconds(leftMs));
            continue;
        }
        return awaited;
    }
}

bool OV5642Camera::newestFrame(std::uint64_t& number) const
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    if (m_nNewest < 0)
        return false;
    number = newestNumber();
    return true;
}

std::uint64_t OV5642Camera::convertNewest(unsigned char* rgb)
{
    int slot;
    std::uint64_t number;
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        if (m_nNewest < 0)
            return 0;
        slot = m_nNewest;
        number = m_SlotNumber[slot];
        m_nReading = slot;
    }
    if (seams().converting)
        seams().converting(number);
    sws_yuv2rgb24(m_nWidth, m_nHeight, m_FrameCopy[slot].get(), rgb);
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        m_nReading = -1;
    }
    return number;
}

void OV5642Camera::sws_yuv2rgb24(int width, int height, unsigned char* yuyv, unsigned char* rgb)
{
    SwsContext* context = sws_getContext(width, height, AV_PIX_FMT_YUYV422, width, height, AV_PIX_FMT_RGB24,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!context) {
        KLOG << "[Error] sws_getContext";
        return;
    }
    const uint8_t* source[1] = {yuyv};
    const int sourceStride[1] = {width * 2};
    uint8_t* destination[1] = {rgb};
    const int destinationStride[1] = {width * 3};
    sws_scale(context, source, sourceStride, 0, height, destination, destinationStride);
    sws_freeContext(context);
}

bool OV5642Camera::set(unsigned short reg, unsigned short value)
{
    platform::I2cBus bus;
    bool written = false;
    if (openSensor(bus)) {
        written = writeRegister(bus, reg, value);
        std::this_thread::sleep_for(kRegisterDelay);
    }
    bus.close();
    const int column = getRegisterIndex(reg);
    if (written && column >= 0)
        m_RegCache[m_nMode][column] = {reg, value};
    return written;
}

bool OV5642Camera::get(unsigned short reg, unsigned short& value)
{
    platform::I2cBus bus;
    std::uint8_t byte = 0;
    bool done = false;
    if (openSensor(bus)) {
        const std::uint8_t address[2] = {std::uint8_t(reg >> 8), std::uint8_t(reg & 0xFF)};
        const bool sent = bus.write(address, 2) == 2;
        std::this_thread::sleep_for(kRegisterDelay);
        done = sent && bus.read(&byte, 1) == 1;
    }
    std::this_thread::sleep_for(kRegisterDelay);
    bus.close();
    if (done) {
        value = byte;
        return true;
    }
    const int column = getRegisterIndex(reg);
    if (column >= 0)
        value = m_RegCache[m_nMode][column].value;
    return false;
}

unsigned short OV5642Camera::getRegister(unsigned short reg)
{
    unsigned short high = 0;
    unsigned short low = 0;
    // A byte not read reads as the one last written (cached), else 0.
    static_cast<void>(get(reg, high));
    static_cast<void>(get(reg + 1, low));
    return static_cast<unsigned short>((high << 8) + (low & 0xFF));
}

bool OV5642Camera::setRegister(unsigned short reg, unsigned short value)
{
    const bool high = set(reg, value >> 8);
    const bool low = set(reg + 1, value & 0xFF);
    return high && low;
}

int OV5642Camera::setRegisters(unsigned int count)
{
    KLOG_ENTER;
    platform::I2cBus bus;
    if (!openSensor(bus))
        return 0;
    count = std::min<unsigned>(count, static_cast<unsigned>(m_RegList.size()));
    int result = static_cast<int>(count);
    for (unsigned i = 0; i < count; ++i) {
        if (!writeRegister(bus, m_RegList[i].reg, m_RegList[i].value))
            result = -1;
        std::this_thread::sleep_for(kRegisterDelay);
    }
    return result;
}

bool OV5642Camera::loadRegisters(std::string ini)
{
    KLOG_ENTER;
    if (ini.empty())
        return false;
    register_table_e table;
    if (ini == kova::kCalibrationCusIni)
        table = REG_TABLE_CUS;
    else if (ini == kova::kCalibrationBfnIni)
        table = REG_TABLE_BFN;
    else if (ini == kova::kAutoExposureIni)
        table = REG_TABLE_AUTO_EXPOSURE;
    else
        return false;
    const global_ini_s* settings = global_ini();
    for (int i = 0; i < kCalibrationRegisters; ++i) {
        reg_value_s& record = m_RegCache[m_nMode][i];
        record = {g_RegIdx[i], settings->regTables[table][m_nMode][i]};
        if (table == REG_TABLE_AUTO_EXPOSURE)
            KLOG << QString("[AE_CAL_INI] 0x%1, 0x%2")
                        .arg(record.reg, 4, 16, QLatin1Char('0'))
                        .arg(record.value, 4, 16, QLatin1Char('0'));
    }
    return true;
}

int OV5642Camera::getRegisterIndex(unsigned short reg)
{
    // The fixed column order of the calibration tables, never the g_RegIdx in force.
    const auto found = std::find(std::begin(kSensorRegisters), std::end(kSensorRegisters), reg);
    return found == std::end(kSensorRegisters) ? -1 : int(found - std::begin(kSensorRegisters));
}

bool OV5642Camera::setCrop(bool crop)
{
    KLOG_ENTER;
    if (m_nMode > 1)
        return false;
    bool result = false;
    for (int i = 0; i < 8; ++i)
        result = set(kWindowRegisters[i], kWindowValues[m_nMode][crop][i]);
    return result;
}

int OV5642Camera::getGreenMean(unsigned char* rgb)
{
    if (!rgb || m_nWidth == 0)
        return 0;
    // Whole sums and an integer division: the floating mean of a uniform frame
    // can fall just below its level and truncate one too low.
    const auto sum = static_cast<uint64_t>(camera::channelSums(rgb, m_nWidth, m_nHeight)[1]);
    return static_cast<int>(sum / (static_cast<uint64_t>(m_nWidth) * static_cast<uint64_t>(m_nHeight)));
}

void OV5642Camera::getIntensityMean(unsigned char* rgb, float& c0, float& c1, float& c2)
{
    if (!rgb || m_nWidth == 0)
        return;
    const cv::Scalar mean = camera::channelMeans(rgb, m_nWidth, m_nHeight);
    c0 = float(mean[0]);
    c1 = float(mean[1]);
    c2 = float(mean[2]);
}

float OV5642Camera::getIntensityMean(unsigned char* rgb, unsigned short reg)
{
    float means[3] = {0, 0, 0};
    getIntensityMean(rgb, means[0], means[1], means[2]);
    KLOG << "-------------> r,g,b : " << means[0] << means[1] << means[2];
    const int column = getRegisterIndex(reg);
    const int channel = column >= 4 ? (column - 4) / 2 : 0;
    return means[channel];
}

void OV5642Camera::getIntensityMeanStd(unsigned char* rgb, float& m2, float& m1, float& m0, float& s2,
                                       float& s1, float& s0)
{
    if (!rgb || m_nWidth == 0)
        return;
    cv::Scalar mean, stdDev;
    camera::channelMeanStdDev(rgb, m_nWidth, m_nHeight, mean, stdDev);
    m2 = float(mean[2]);
    m1 = float(mean[1]);
    m0 = float(mean[0]);
    s2 = float(stdDev[2]);
    s1 = float(stdDev[1]);
    s0 = float(stdDev[0]);
}

bool OV5642Camera::checkGreenPinkBlackImage(unsigned char* rgb, int& green, int& pink, int& black,
                                            float black_ratio)
{
    if (!rgb || m_nWidth == 0) {
        green = pink = black = 0;
        return true;  // no frame is no good frame
    }
    return camera::isCorruptFrame(rgb, m_nWidth, m_nHeight, black_ratio, green, pink, black);
}

bool OV5642Camera::isSoundFrame(const unsigned char* rgb) const
{
    return camera::isSoundFrame(rgb, m_nWidth, m_nHeight);
}
