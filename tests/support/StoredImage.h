#pragma once

#include "File_IO/ImReaderWriter.h"

#include "platform/Root.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <opencv2/core.hpp>

#include <tiffio.h>

#include <string>

// Writes `rgb` (8-bit, three channels, red first) as a stored result's raw
// TIFF at the logical path, its folder made; false when it was not written.
inline bool writeRawTiff(const QString& logical, const cv::Mat& rgb)
{
    QDir().mkpath(QFileInfo(platform::rootPath(logical)).path());
    ImReaderWriter writer;
    std::string path = logical.toStdString();
    return writer.loadAndWrite(rgb.data, rgb.cols, rgb.rows, 8, 3, 5, 2, path, "");
}

// The description field of the stored TIFF at the logical path (the text a
// save writes with the result); empty when the file or the field is missing.
inline std::string tiffDescription(const QString& logical)
{
    TIFF* tiff = TIFFOpen(platform::rootPath(logical).toLocal8Bit().constData(), "r");
    if (!tiff)
        return {};
    char* text = nullptr;
    std::string description;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &text) && text)
        description = text;
    TIFFClose(tiff);
    return description;
}
