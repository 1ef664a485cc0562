/*
 * Copies the caller's samples into the object with load, then write picks a writer from the path's
 * extension. TIFF goes through TiffOutput into a part file that replaces the target only when the
 * file is whole, JPEG, PNG and BMP go through QImage, and raw samples go straight to the file.
 * imread checks an 8-bit RGB TIFF's header against the frame size, reads the image into a new
 * buffer and fills the private-field members from the same handle through readPrivateFields.
 * libtiff knows the private fields only after registerTagExtender has run, so imread and
 * getTiffDirectoryCounts call it before opening. load and write share the held image (m_pData8 or
 * m_pData16, m_size samples), so write needs a successful load first.
 */
#include "File_IO/ImReaderWriter.h"

#include "File_IO/PartFile.h"
#include "File_IO/TagParser.h"
#include "platform/Log.h"
#include "platform/Root.h"

#include <QFile>
#include <QImage>
#include <QMutexLocker>
#include <QVector>

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

// Shared by every object: loadAndWrite holds it across load and write, so loadAndWrite calls on
// any objects run one at a time.
QMutex ImReaderWriter::mutex_imgwrite;

namespace {

// The counted text takes a 32-bit count: libtiff 4.5 rejects counted ASCII
// fields declared with the 16-bit variable count.
const TIFFFieldInfo kPrivateFields[] = {
    {ImReaderWriter::KovaFLVersion, 1, 1, TIFF_ASCII, FIELD_CUSTOM, 0, 0, const_cast<char*>("KovaFLVersion")},
    {ImReaderWriter::KovaFLSerial, 1, 1, TIFF_ASCII, FIELD_CUSTOM, 0, 0, const_cast<char*>("KovaFLSerial")},
    {ImReaderWriter::KovaFLCalibration, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_ASCII, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("KovaFLCalibration")},
    {ImReaderWriter::KovaFLParams, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_FLOAT, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("KovaFLParams")},
    {ImReaderWriter::KovaFLCountingResult1, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_FLOAT, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("KovaFLCountingResult1")},
    {ImReaderWriter::KovaFLCountingResult2, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("KovaFLCountingResult2")},
};

// The extender installed before ours, called after our fields are merged; null when there was
// none.
TIFFExtendProc g_parentExtender = nullptr;

// Runs for each TIFF handle libtiff creates and adds the private fields, so that TIFFGetField can
// return them by tag.
void TagExtender(TIFF* tiff)
{
    TIFFMergeFieldInfo(tiff, kPrivateFields, sizeof(kPrivateFields) / sizeof(kPrivateFields[0]));
    if (g_parentExtender)
        g_parentExtender(tiff);
}

// Registered once per process and chained, so that another user of libtiff
// in the same process keeps its own extender.
void registerTagExtender()
{
    static std::once_flag once;
    std::call_once(once, [] { g_parentExtender = TIFFSetTagExtender(TagExtender); });
}

// libtiff's complaints go to the system log, per handle, instead of stderr.
int logTiffMessage(TIFF*, void*, const char* module, const char* format, va_list args)
{
    // Longer messages are cut to 511 characters, and vsnprintf always ends the text with a NUL.
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    KLOG << "libtiff:" << (module ? module : "") << text;
    // Returning 1 tells libtiff the message was handled, so its global handler is not called as
    // well.
    return 1;
}

struct TiffCloser
{
    // TIFFClose flushes, frees and closes the file, so this deleter suits only handles that
    // libtiff opened itself, as openTiff's are.
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFree
{
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

std::unique_ptr<TIFFOpenOptions, OptionsFree> openOptions()
{
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), logTiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), logTiffMessage, nullptr);
    return options;
}

TiffHandle openTiff(const std::string& physicalPath, const char* mode)
{
    // The options temporary lives until the end of the statement, past TIFFOpenExt's return.
    return TiffHandle(TIFFOpenExt(physicalPath.c_str(), mode, openOptions().get()));
}

// A new TIFF in a part file, so that closing it is checked too: a removable
// or network medium may report a failed write only then.
class TiffOutput
{
public:
    // libtiff is opened on the part's own descriptor only when the part was created; otherwise
    // m_tiff stays null, which get() reports.
    explicit TiffOutput(const QString& target) : m_part(target)
    {
        if (m_part.isOpen())
            m_tiff = TIFFFdOpenExt(m_part.handle(), QFile::encodeName(m_part.partPath()).constData(), "w",
                                   openOptions().get());
    }
    ~TiffOutput()
    {
        // TIFFCleanup frees libtiff's state without closing the descriptor, which the PartFile
        // owns; this body runs before m_part is destroyed, so libtiff lets go before the part is
        // closed and removed.
        if (m_tiff)
            TIFFCleanup(m_tiff);
    }
    TiffOutput(const TiffOutput&) = delete;
    TiffOutput& operator=(const TiffOutput&) = delete;

    bool created() const { return m_part.isOpen(); }
    TIFF* get() const { return m_tiff; }

    // Writes what libtiff still holds (the directory) and puts the file in
    // place when `complete` and every step succeeds; false otherwise, the
    // part then removed.
    bool commit(bool complete)
    {
        // The flush is tried only for a complete image, and ok is decided before the cleanup,
        // which reports nothing.
        bool ok = complete && m_tiff && TIFFFlush(m_tiff) == 1;
        if (m_tiff)
            TIFFCleanup(m_tiff);
        // Nulled so that the destructor does not clean up a second time.
        m_tiff = nullptr;
        if (!ok) {
            m_part.discard();
            return false;
        }
        // The part's commit syncs, closes and renames the part, and its result is the result.
        return m_part.commit();
    }

private:
    PartFile m_part;
    TIFF* m_tiff = nullptr;
};

// Removes the item whose key is exactly `key`, up to and including its ",",
// leaving other items that merely mention the word alone.
void eraseItem(std::string& text, const std::string& key)
{
    // For key "Instrument" in "Instrument=X,Name=Y", the match at 0 starts an item and is followed
    // by "=", so characters 0 to 12 are erased, leaving "Name=Y"; in "MyInstrument=X" the match
    // follows "y", not a comma, and is passed over.
    std::string::size_type at = 0;
    while ((at = text.find(key, at)) != std::string::npos) {
        const std::string::size_type end = at + key.size();
        const bool itemStart = at == 0 || text[at - 1] == ',';
        const bool keyEnd = end == text.size() || text[end] == '=' || text[end] == ',';
        if (itemStart && keyEnd) {
            const std::string::size_type comma = text.find(',', at);
            // A last item without a comma is erased to the end of the text, so "A=1,Instrument=X"
            // becomes "A=1,".
            text.erase(at, comma == std::string::npos ? std::string::npos : comma - at + 1);
            return;
        }
        ++at;
    }
}

}  // namespace

ImReaderWriter::ImReaderWriter() = default;

ImReaderWriter::~ImReaderWriter() = default;

bool ImReaderWriter::loadAndWrite(void* data, uint32_t width, uint32_t height, uint16_t bitsPerSample,
                                  uint16_t samplesPerPixel, uint16_t compression, uint16_t photometric,
                                  std::string& path, std::string metadata)
{
    // The lock is static, so it serialises loadAndWrite across all objects, not only this one.
    QMutexLocker lock(&mutex_imgwrite);
    // write runs only when load succeeded; metadata is moved because write takes it by value.
    return load(data, width, height, bitsPerSample, samplesPerPixel, compression, photometric)
           && write(path, std::move(metadata));
}

bool ImReaderWriter::load(void* data, uint32_t width, uint32_t height, uint16_t bitsPerSample,
                          uint16_t samplesPerPixel, uint16_t compression, uint16_t photometric)
{
    // A new geometry never pairs with an earlier image's samples.
    m_pData16.reset();
    m_pData8.reset();

    // The geometry is kept even when the load then fails.
    m_width = width;
    m_height = height;
    m_bitsPerSample = bitsPerSample;
    m_samplesPerPixel = samplesPerPixel;
    m_compression = compression;
    m_photometric = photometric;
    // Bits per pixel: 8 or 16 for one grey sample, 24 or 48 for three RGB samples of 8 or 16 bits;
    // any other depth holds no image.
    m_depth = static_cast<uint16_t>(samplesPerPixel * bitsPerSample);
    // m_size counts samples, not bytes: 640 × 480 RGB at 16 bits gives 640 × 3 × 480 = 921600
    // samples, copied as 1843200 bytes.
    const uint64_t size = uint64_t(width) * samplesPerPixel * height;
    // A count that does not fit 32 bits becomes 0, so the load fails instead of wrapping.
    m_size = size <= UINT32_MAX ? static_cast<uint32_t>(size) : 0;
    if (!data || m_size == 0)
        return false;

    if (m_depth == 16 || m_depth == 48) {
        // nothrow turns a failed allocation into false rather than an exception.
        m_pData16.reset(new (std::nothrow) uint16_t[m_size]);
        if (m_pData16)
            std::memcpy(m_pData16.get(), data, size_t(m_size) * 2);
        return bool(m_pData16);
    }
    if (m_depth == 8 || m_depth == 24) {
        m_pData8.reset(new (std::nothrow) uint8_t[m_size]);
        if (m_pData8)
            std::memcpy(m_pData8.get(), data, m_size);
        return bool(m_pData8);
    }
    return false;
}

ImReaderWriter::IMAGE_TYPE ImReaderWriter::_getImageType(std::string& path)
{
    const std::string::size_type dot = path.rfind('.');
    // Up to three characters after the last dot are compared case-sensitively: "a.jpg" and
    // "a.jpgx" give JPEG, while "a.JPG" and "a.jpeg" give TIFF; a path without a dot is judged by
    // its first three characters.
    const std::string extension = path.substr(dot == std::string::npos ? 0 : dot + 1, 3);
    if (extension == "jpg")
        return IMAGE_JPEG;
    if (extension == "png")
        return IMAGE_PNG;
    if (extension == "bmp")
        return IMAGE_BMP;
    if (extension == "raw")
        return IMAGE_RAW;
    return IMAGE_TIFF;
}

bool ImReaderWriter::write(std::string& path, std::string metadata)
{
    // Either buffer means load succeeded; each writer picks the buffer its format uses.
    if (!m_pData8 && !m_pData16) {
        KLOG << "ImReaderWriter::write: no image held for" << QString::fromStdString(path);
        return false;
    }
    switch (_getImageType(path)) {
    case IMAGE_JPEG:
        return _write_qt(path, "JPG");
    case IMAGE_PNG:
        return _write_qt(path, "PNG");
    case IMAGE_BMP:
        return _write_qt(path, "BMP");
    case IMAGE_RAW:
        return _write_raw(path);
    case IMAGE_TIFF:
        break;
    }
    // Any unrecognised extension also ends here as TIFF.
    return _write_tiff(path, metadata);
}

bool ImReaderWriter::_write_tiff(std::string& path, std::string& metadata)
{
    // Written beside the image and put in its place once whole: a failed
    // save (a full disk) keeps the image that was there.
    const QString target = QString::fromStdString(platform::rootPath(path));
    TiffOutput tiff(target);
    if (!tiff.created()) {
        KLOG << "ImReaderWriter: cannot create a part of" << target;
        return false;
    }
    if (!tiff.get()) {
        // A full disk can leave an empty file without even its header.
        KLOG << "ImReaderWriter: cannot start" << target;
        // commit(false) removes the part and returns false.
        return tiff.commit(false);
    }
    TIFF* t = tiff.get();
    // TIFFSetField reads these as variadic arguments: width and length are 32-bit, the rest
    // 16-bit, matching the member types.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, m_width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, m_height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, m_bitsPerSample);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, m_samplesPerPixel);
    TIFFSetField(t, TIFFTAG_COMPRESSION, m_compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, m_photometric);
    // Samples are interleaved per pixel, as load copied them.
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);

    // Without metadata, neither Software nor ImageDescription is set.
    if (!metadata.empty()) {
        const auto items = TagParser().parse(metadata);
        const auto instrument = items.find("Instrument");
        if (instrument != items.end()) {
            TIFFSetField(t, TIFFTAG_SOFTWARE, instrument->second.c_str());
            // The Instrument item moves to the Software tag and out of the description; metadata
            // is write's own copy, so the caller's text is untouched.
            eraseItem(metadata, "Instrument");
        }
        TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, metadata.c_str());
    }

    tmsize_t written;
    tmsize_t expected;
    if (m_pData16) {
        // 12-bit samples sit in the low bits; the file keeps them in the high bits.
        std::unique_ptr<uint16_t[]> rotated(new (std::nothrow) uint16_t[m_size]);
        if (!rotated)
            return tiff.commit(false);
        for (uint32_t i = 0; i < m_size; ++i)
            rotated[i] = static_cast<uint16_t>(m_pData16[i] << 4 | m_pData16[i] >> 12);
        expected = tmsize_t(m_size) * 2;
        // The whole image goes into strip 0, its byte count twice the sample count.
        written = TIFFWriteEncodedStrip(t, 0, rotated.get(), expected);
    } else {
        expected = tmsize_t(m_size);
        written = TIFFWriteEncodedStrip(t, 0, m_pData8.get(), expected);
    }
    // A full disk shows here: a short strip, a directory that cannot be
    // written or a part that cannot be forced to the medium or renamed.
    if (!tiff.commit(written == expected)) {
        KLOG << "ImReaderWriter: writing failed" << target;
        return false;
    }
    return true;
}

bool ImReaderWriter::_write_qt(std::string& path, const char* format)
{
    // Only 8-bit data is drawn through QImage, so 16-bit images give false here.
    if (!m_pData8)
        return false;
    QImage image;
    // Rows of the held image are packed; QImage assumes 32-bit aligned rows
    // unless told otherwise.
    if (m_depth == 8) {
        // QImage uses m_pData8 in place without a copy, so the buffer must outlive the save; a
        // bytesPerLine of width keeps the rows packed.
        image = QImage(m_pData8.get(), int(m_width), int(m_height), int(m_width), QImage::Format_Indexed8);
        // Indexed8 needs a colour table; entry i maps to grey level i, so pixel values show as
        // they are.
        QVector<QRgb> grey(256);
        for (int i = 0; i < 256; ++i)
            grey[i] = qRgba(i, i, i, 255);
        image.setColorTable(grey);
    } else if (m_depth == 24) {
        image = QImage(m_pData8.get(), int(m_width), int(m_height), int(m_width) * 3, QImage::Format_RGB888);
    }
    const QString file = platform::rootPath(QString::fromStdString(path));
    // A depth matching neither branch leaves a null QImage, whose save fails; -1 keeps Qt's
    // default quality.
    return image.save(file, format, -1);
}

bool ImReaderWriter::_write_raw(std::string& path)
{
    // Written in place rather than through a part file: the target is truncated first, so a failed
    // write leaves it short.
    QFile file(platform::rootPath(QString::fromStdString(path)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The samples as held: 16-bit ones in host byte order and without the TIFF rotation.
    const char* bytes = m_pData16 ? reinterpret_cast<const char*>(m_pData16.get())
                                  : reinterpret_cast<const char*>(m_pData8.get());
    const qint64 size = qint64(m_size) * (m_pData16 ? 2 : 1);
    const bool ok = file.write(bytes, size) == size && file.flush();
    file.close();
    // close flushes what is left, so the error is checked after it.
    return ok && file.error() == QFileDevice::NoError;
}

unsigned char* ImReaderWriter::imread(std::string path)
{
    // Called before opening, so the handle is created knowing the private fields.
    registerTagExtender();
    // Reset first, so that every early return leaves readOk false and the sizes zero.
    m_bReadOk = false;
    m_readWidth = 0;
    m_readHeight = 0;

    const std::string file = platform::rootPath(path);
    TiffHandle tiff = openTiff(file, "r");
    if (!tiff) {
        KLOG << "ImReaderWriter::imread: cannot open" << QString::fromStdString(file);
        return nullptr;
    }
    TIFF* t = tiff.get();
    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0, compression = 0;
    // Each tag must be present, because TIFFGetField fails on an absent tag that has no default.
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height)
        || !TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bitsPerSample)
        || !TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel)
        || !TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) || !TIFFGetField(t, TIFFTAG_COMPRESSION, &compression)) {
        KLOG << "ImReaderWriter::imread: base fields missing in" << QString::fromStdString(file);
        return nullptr;
    }

    // The buffer is width × height × 3 bytes and callers take it as such:
    // anything but contiguous 8-bit RGB would not fit it.
    uint16_t planar = PLANARCONFIG_CONTIG;
    // The defaulted getter lets files without the tag count as contiguous.
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    const uint64_t rowBytes = uint64_t(width) * 3;
    if (bitsPerSample != 8 || samplesPerPixel != 3 || photometric != PHOTOMETRIC_RGB
        || planar != PLANARCONFIG_CONTIG || width == 0 || height == 0
        || uint64_t(TIFFScanlineSize64(t)) != rowBytes) {
        KLOG << "ImReaderWriter::imread: not an 8-bit RGB image:" << QString::fromStdString(file);
        return nullptr;
    }
    // With the limits, the largest buffer is 2592 × 3 × 1944 = 15116544 bytes.
    if (width > kMaxReadWidth || height > kMaxReadHeight) {
        KLOG << "ImReaderWriter::imread: larger than a frame:" << width << "x" << height << QString::fromStdString(file);
        return nullptr;
    }
    // True from here on, and cleared again by any later failure.
    m_bReadOk = true;

    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[rowBytes * height]);
    if (!buffer) {
        m_bReadOk = false;
        return nullptr;
    }
    // Read before the rows, from the same first directory.
    readPrivateFields(t);

    for (uint32_t row = 0; row < height; ++row) {
        // Each row goes to its place in the buffer; a negative result aborts the whole read, and
        // the unique_ptr frees the buffer.
        if (TIFFReadScanline(t, buffer.get() + rowBytes * row, row, 0) < 0) {
            KLOG << "ImReaderWriter::imread: row" << row << "unreadable in" << QString::fromStdString(file);
            m_bReadOk = false;
            return nullptr;
        }
    }
    m_readWidth = width;
    m_readHeight = height;
    // The sizes are set only after a full read; ownership of the buffer passes to the caller.
    return buffer.release();
}

namespace {

// A variable-count private field with exactly `count` values, or null.
template <typename T>
const T* fieldValues(TIFF* tiff, uint32_t tag, uint16_t count)
{
    // For these variable fields, libtiff returns a 16-bit count and then a pointer into its own
    // storage, which stays valid while the handle is open.
    uint16_t found = 0;
    T* values = nullptr;
    // A wrong count counts as absent, so the fixed-size copy never reads past the values.
    if (TIFFGetField(tiff, tag, &found, &values) && values && found == count)
        return values;
    return nullptr;
}

template <typename T, size_t N>
void copyOrZero(const T* values, T (&target)[N])
{
    // A null source zeroes all N slots.
    for (size_t i = 0; i < N; ++i)
        target[i] = values ? values[i] : T(0);
}

}  // namespace

void ImReaderWriter::readPrivateFields(TIFF* t)
{
    char* text = nullptr;
    // The pointer is libtiff's; assigning it to the member copies the text.
    m_version = TIFFGetField(t, KovaFLVersion, &text) && text ? text : "";
    text = nullptr;
    m_serial = TIFFGetField(t, KovaFLSerial, &text) && text ? text : "";

    // Calibration is TIFF_VARIABLE2, so its count is 32-bit.
    uint32_t length = 0;
    text = nullptr;
    if (TIFFGetField(t, KovaFLCalibration, &length, &text) && text)
        m_calibration.assign(text, strnlen(text, length));
    else
        m_calibration.clear();

    copyOrZero(fieldValues<float>(t, KovaFLParams, 4), m_params);
    copyOrZero(fieldValues<float>(t, KovaFLCountingResult1, 8), m_countingResult1);
    const uint32_t* r2 = fieldValues<uint32_t>(t, KovaFLCountingResult2, 10);
    for (size_t i = 0; i < 10; ++i)
        m_countingResult2[i] = r2 ? static_cast<int32_t>(r2[i]) : 0;
}

int ImReaderWriter::getTiffDirectoryCounts(std::string path)
{
    registerTagExtender();
    TiffHandle tiff = openTiff(platform::rootPath(path), "r");
    if (!tiff)
        return 0;
    // A new handle stands at the first directory, and TIFFReadDirectory returns 1 only when it can
    // move on to a second one.
    return TIFFReadDirectory(tiff.get()) == 1 ? 1 : 0;
}

void ImReaderWriter::setCountedResults(float total, int totalExp, float live, int liveExp, float dead, int deadExp,
                                       float viability, float averageSize, int dilution, int totalCells,
                                       int liveCells, int deadCells, float r1_6, int r2_6, int r2_8, float r1_7,
                                       int r2_7, int r2_9)
{
    float* r1 = m_countingResult1;
    int32_t* r2 = m_countingResult2;
    r1[0] = total;
    r2[0] = totalExp;
    r1[1] = live;
    r2[1] = liveExp;
    r1[2] = dead;
    r2[2] = deadExp;
    r1[3] = viability;
    r1[4] = averageSize;
    r1[5] = static_cast<float>(dilution);
    r2[3] = totalCells;
    r2[4] = liveCells;
    r2[5] = deadCells;
    r1[6] = r1_6;
    r2[6] = r2_6;
    // r2_8 fills slot 8 before slot 7, following the parameter order.
    r2[8] = r2_8;
    r1[7] = r1_7;
    r2[7] = r2_7;
    r2[9] = r2_9;
}
