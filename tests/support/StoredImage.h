#pragma once

#include "File_IO/ImReaderWriter.h"

#include "platform/Root.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <opencv2/core.hpp>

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
