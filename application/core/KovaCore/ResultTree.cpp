/*
 * Builds the logical paths and header line of each counting mode's previous-counts tables, and
 * moves their rows between the master and its copy through CSVReaderWriter. BF_TOTAL_CELL_COUNTING
 * selects the total-count folder and header; every other value selects the viability ones.
 */
#include "KovaCore/ResultTree.h"

#include "File_IO/CSVReaderWriter.h"
#include "KovaCore/KovaCoreApp.h"
#include "platform/Log.h"
#include "platform/Root.h"

#include <QFile>

#include <unistd.h>

namespace ResultTree {
namespace {

bool isTotal(int mode)
{
    return mode == BF_TOTAL_CELL_COUNTING;
}

}  // namespace

QString modeFolder(int mode)
{
    return QStringLiteral("/KOVA/anonymous/%1")
        .arg(isTotal(mode) ? QStringLiteral("TOTAL_CELL_COUNTING") : QStringLiteral("CELL_COUNTING_VIABILITY"));
}

const char* previousCountHeader(int mode)
{
    return isTotal(mode) ? "User,File,Date,[Total cell],Total cell number,Avg. size,Protocol"
                         : "User,File,Date,[Total cell],Total cell number,[Live cell],Live cell number,"
                           "[Dead cell],Dead cell number,Viability,Avg. size,Protocol";
}

QString previousCountMaster(int mode)
{
    std::string path;
    // Any value other than the total mode is mapped to BF_CELL_COUNTING_VIABILITY before the path
    // is asked for, so unknown values share the viability master.
    KovaCoreApp::get_local_previous_count_csv_path(isTotal(mode) ? BF_TOTAL_CELL_COUNTING : BF_CELL_COUNTING_VIABILITY,
                                                   path);
    return QString::fromStdString(path);
}

QString previousCountCopy(int mode)
{
    // The copy keeps the master's file name: section -1 is the text after the last '/'. A master
    // ending in "/x.csv" gives "<mode folder>/x.csv".
    return modeFolder(mode) + QLatin1Char('/') + previousCountMaster(mode).section(QLatin1Char('/'), -1);
}

std::unique_ptr<CSVReaderWriter> readPreviousCounts(int mode)
{
    auto table = std::make_unique<CSVReaderWriter>(kPreviousCountLines, "%s", previousCountHeader(mode));
    const QString master = previousCountMaster(mode);
    // A missing master yields the header-only table, not null.
    if (QFile::exists(platform::rootPath(master)) && !table->read(master.toUtf8().constData())) {
        KLOG << "[Error] previous counts not read, kept as they are:" << master;
        return nullptr;
    }
    return table;
}

bool refreshPreviousCountCopy(int mode)
{
    CSVReaderWriter table(kPreviousCountLines, "%s", previousCountHeader(mode));
    const QString master = previousCountMaster(mode);
    const QString copy = previousCountCopy(mode);
    // An old copy kept after a failure would list counts the master may no
    // longer have; the review screen would show them.
    QFile::remove(platform::rootPath(copy));
    // When the read fails, the copy is not written. sync runs either way, so the removal also
    // reaches the medium.
    const bool ok = table.read(master.toUtf8().constData()) && table.reverseWrite(copy.toUtf8().constData());
    if (!ok)
        KLOG << "[Error] previous counts not copied from" << master << "to" << copy;
    ::sync();
    return ok;
}

}  // namespace ResultTree
