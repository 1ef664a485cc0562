// Both power roads taken inside the work that runs on the GUI thread, in its
// nested waits: an autofocus, Find Cells, the focus steps, a count with and
// without its autofocus and with automatic saving, the counting screen's and
// the calibration page's centrings, the focus and illumination calibrations,
// and a count, an aging run's count and an illumination calibration whose
// camera fails (message 49, then the restart), a count whose camera's
// driver stops answering in its open, and an autofocused count on a
// microcontroller that stops answering (its waits for the stage take from
// the road's budget: the power-off within two bounds), and an autofocused
// count, Find Cells and an autofocus whose camera gives buffers short of a frame or corrupt
// frames (the road taken while they wait for a frame: the switch's question
// answered within a second, the exposure file as it was, no row); each
// early, midway and late. The
// program runs whole in a probe process (the road's splash ends it) on the
// virtual instrument's microcontroller and camera. Whatever the moment: the process
// ends with the power-off's exit code after the power-off command, never in
// a crash or a wait for a thread, with the settings written, nothing half
// written and the stage still. A count keeps its row in the previous counts,
// a saved one its named result folder whole; a count whose report does not
// fit on the medium (a small file system of its own) keeps what was written
// whole and unnamed; a count voided by a restart keeps nothing. A camera
// whose driver never answers again is left to its call: the end runs no exit
// handlers while that call's thread lives.
#include "File_IO/ImReaderWriter.h"
#include "InitDlg/InitDlg.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"
#include "KovaCore/ProgramEnd.h"
#include "KovaCore/ResultTree.h"
#include "FullDisk.h"
#include "ProbeRun.h"
#include "QtPrinters.h"
#include "TempRoot.h"
#include "VirtualInstrument.h"

#include "platform/SimulatedVideo.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QRegularExpression>
#include <QTest>

#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

enum class Road { Switch, Idle };

// What a row's work leaves that the power-off must keep.
enum class Outcome {
    Nothing,
    CountRow,     // the count's row in the previous counts
    SavedResult,  // and its result folder, whole and named there
    ReportFails,  // and its folder without the report, unnamed: the report does not fit
    Voided,       // a restart voided the count: no row
    CameraLost,   // the camera failed at the count's switch to full resolution: no row
    NoPicture,    // the camera gave no sound frame: no row
};

// A kind of work and its middle and late moments, events of the work that
// it always reaches while it runs (the probe's MOMENT); early is at the press.
struct WorkRow
{
    const char* kind;
    const char* middle;  // null: the work has no event between its press and its late one
    const char* late;    // before its last wait ends; null: none after the middle
    Outcome outcome = Outcome::Nothing;
    const char* probeKind = nullptr;  // the probe's KIND, when not `kind`
    // The camera's driver stops answering for good: the probe's stop bound
    // is short, and its process ends with that call still blocked.
    bool cameraHangs = false;
    // The microcontroller stops as the work's first stage move arrives: the
    // probe's stop bound is short, and every wait of the work on the stage
    // takes from the road's budget.
    bool mcuStops = false;
    // The camera's frames from the press on (the probe's FRAMES): "short"
    // or "corrupt"; null: whole.
    const char* frames = nullptr;

    const char* probe() const { return probeKind ? probeKind : kind; }
};

// The stop bound of a probe whose camera or microcontroller stops answering,
// or whose frames are spoiled, from its press on: each wait on it gives up
// after it once the road is taken, far beyond what an answering device takes.
constexpr int kShortStopBoundMs = 2000;
// The switch's question, taken while the work waits for a frame, is answered
// at the next turn of the event loop, which that wait leaves running.
constexpr int kQuestionMs = 1000;
// What a road takes besides its waits (the writes, the releases, a screen's
// deletion), on a loaded machine.
constexpr int kRoadStepsMs = 8000;

// A count's automatic save on a medium the result's images fill (8.4 MiB
// each here): the report (3.2 MiB) that follows them fails with ENOSPC,
// though the free-space figure said there was room.
constexpr long kReportlessMediumBytes = 19L << 20;

const WorkRow kWorks[] = {
    // Eleven moves: down to the sweep's start, nine samples up, back to the sharpest.
    {"Autofocus", "move:6", "move:11"},
    {"FindCells", "move:6", "move:11"},
    {"FocusSteps", "move:3", "move:6"},
    {"Count", "counting", "row", Outcome::CountRow},
    {"SavedCount", "counting", "row", Outcome::SavedResult},
    {"AutofocusedCount", "move:6", "row", Outcome::CountRow},
    // Late: its message 15 up.
    {"SavedCountReportFails", "row", "box", Outcome::ReportFails, "SavedCount"},
    // The microcontroller restarts at the autofocus's first move; late: its box up.
    {"VoidedCount", "move:1", "box", Outcome::Voided, "AutofocusedCount"},
    // The LED set, the position read, then the wait for the live view's first frame.
    {"CountScreenEntry", "frame:BRT:1", "frame:GET_POS:1"},
    // The position read, then the one move to the centre.
    {"CalibrationPageCentring", "frame:GET_POS:1", "move:1"},
    // Seventeen moves: down to the sweep's start, fifteen samples up, back.
    {"FocusCalibration", "move:9", "move:17"},
    // Step 1's intensity search: ten readings an exposure, the last ten the exposure it found.
    {"IlluminationCalibration", "reading:41", "reading:90"},
    // Message 49 up; late: its RESTART pressed, the restart splash up.
    {"CameraFailingCount", "box", "restart", Outcome::CameraLost},
    // Its open at full resolution given up on; then as the count above.
    {"CameraHangingCount", "box", "restart", Outcome::CameraLost, nullptr, true},
    {"CameraFailingIlluminationCalibration", "box", "restart"},
    // The first count's row; late: message 49 up, at the second count.
    {"CameraFailingAgingCount", "row", "box", Outcome::CountRow},
    // The stage's first move of the autofocus never answered, nor anything
    // after it; late: the failed autofocus's message 48 up (it moves no further).
    {"AutofocusedCountOnAStoppedStage", "move:1", "box", Outcome::Nothing, "AutofocusedCount", false, true},
    // The camera's frames spoiled at the press.
    // Its exposure search's wait is its only one: it ends on the first
    // corrupt frames, its run ended before its message.
    {"FindCellsOnCorruptFrames", nullptr, nullptr, Outcome::Nothing, "FindCells", false, false, "corrupt"},
    // Middle: the wait at the first stop of its focus search, which goes no further.
    {"AutofocusOnShortBuffers", "move:1", nullptr, Outcome::Nothing, "Autofocus", false, false, "short"},
    {"AutofocusedCountOnCorruptFrames", "move:1", "box", Outcome::NoPicture, "AutofocusedCount", false, false,
     "corrupt"},
    // Its counting thread's wait for a whole frame at full resolution; late: message 48 up.
    {"CountOnShortBuffers", "counting", "box", Outcome::NoPicture, "Count", false, false, "short"},
};

struct Row
{
    const WorkRow* work;
    int moment;  // 0 early, 1 middle, 2 late
    Road road;

    const char* at() const { return moment == 0 ? "press" : moment == 1 ? work->middle : work->late; }
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.work->kind << " at " << row.at() << ", " << (row.road == Road::Switch ? "switch" : "idle");
}

// Part files left anywhere under the root.
QStringList partFiles(const TempRoot& root)
{
    QStringList found;
    QDirIterator parts(root.root(), {QStringLiteral("*.part")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (parts.hasNext())
        found << parts.next();
    return found;
}

QDir resultsFolder(const TempRoot& root)
{
    return QDir(root.path(ResultTree::modeFolder(BF_TOTAL_CELL_COUNTING)));
}

QStringList storedResults(const TempRoot& root)
{
    return resultsFolder(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

QByteArray previousCounts(const TempRoot& root)
{
    return root.readFile(ResultTree::previousCountMaster(BF_TOTAL_CELL_COUNTING));
}

// The data lines of the previous counts, the header not counted.
int countRows(const TempRoot& root)
{
    const QList<QByteArray> lines = previousCounts(root).trimmed().split('\n');
    return lines.size() > 1 ? lines.size() - 1 : 0;
}

bool namedInPreviousCounts(const TempRoot& root, const QString& result)
{
    return previousCounts(root).contains("," + result.toUtf8() + ",");
}

// What the power-off left half written: part files anywhere, a stored
// result without its four files, or one the previous counts do not name.
QStringList halfWritten(const TempRoot& root)
{
    QStringList found = partFiles(root);
    for (const QString& result : storedResults(root)) {
        const int files = QDir(resultsFolder(root).filePath(result)).entryList(QDir::Files).size();
        if (files != 4 || !namedInPreviousCounts(root, result))
            found << QStringLiteral("%1 (%2 files%3)")
                         .arg(result)
                         .arg(files)
                         .arg(namedInPreviousCounts(root, result) ? "" : ", not named");
    }
    return found;
}

// The one result of a save whose report did not fit, as the failure left
// it: both images whole, no report, unnamed, no part file anywhere.
void expectReportlessResult(const TempRoot& root)
{
    EXPECT_EQ(partFiles(root), QStringList());
    const QStringList results = storedResults(root);
    ASSERT_EQ(results.size(), 1) << results.join(' ').toStdString();
    const QDir result(resultsFolder(root).filePath(results[0]));
    const QString logical = ResultTree::modeFolder(BF_TOTAL_CELL_COUNTING) + "/" + results[0] + "/" + results[0];
    for (const QString& image : {logical + "_TAG.tif", logical + "_RAW.tif"}) {
        ImReaderWriter reader;
        const std::unique_ptr<unsigned char[]> pixels(reader.imread(image.toStdString()));
        EXPECT_TRUE(pixels) << "not whole: " << image.toStdString();
    }
    EXPECT_FALSE(result.exists(results[0] + ".pdf")) << "a report was left";
    EXPECT_FALSE(namedInPreviousCounts(root, results[0])) << "a result without its report is named";
}

// When the probe said `what` came after its road was taken ("power-off
// splash", "question answered"); a day when it never came.
qint64 afterTheRoadMs(const QByteArray& output, const char* what)
{
    const QRegularExpression said(QStringLiteral("%1 (\\d+) ms after the road").arg(QLatin1String(what)));
    const QRegularExpressionMatch match = said.match(QString::fromUtf8(output));
    return match.hasMatch() ? match.captured(1).toLongLong() : 24LL * 3600 * 1000;
}

class PowerDuringWork : public ::testing::TestWithParam<Row>
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(m_instrument.assemble(m_options, &error)) << error.toStdString();
        ASSERT_TRUE(m_instrument.start(m_options, &error)) << error.toStdString();
    }
    void TearDown() override { m_instrument.stop(); }

    // The rest of the test runs again in a process of its own, where the
    // results folder is a small medium of its own (onSmallMedium): true
    // there, with the instrument started anew in it; false here.
    bool onReportlessMedium()
    {
        m_instrument.stop();
        const QString results = resultsFolder(m_root).path();
        if (!onSmallMedium(results, kReportlessMediumBytes))
            return false;
        EXPECT_TRUE(listAsRoomy(m_root.root(), results));
        QString error;
        EXPECT_TRUE(m_instrument.start(m_options, &error)) << error.toStdString();
        return !HasFailure();
    }

    kovasim::VirtualInstrument::Options m_options;

    TempRoot m_root;
    kovasim::VirtualInstrument m_instrument{m_root.root()};
};

TEST_P(PowerDuringWork, ThePowerOffComesCleanly)
{
    const Row row = GetParam();
    const Outcome outcome = row.work->outcome;
    if (outcome == Outcome::ReportFails && !onReportlessMedium())
        return;
    if (outcome == Outcome::Voided)
        m_instrument.mcu().restartOnNextMove();
    const bool cameraHangs = row.work->cameraHangs;
    const bool mcuStops = row.work->mcuStops;
    if (mcuStops)
        m_instrument.mcu().stopOnNextMove();
    QStringList arguments{QString::fromLatin1(row.work->probe()), QString::fromLatin1(row.at()),
                          row.road == Road::Switch ? QStringLiteral("switch") : QStringLiteral("idle")};
    if (row.work->frames)
        arguments << QString::fromLatin1(row.work->frames);
    const QByteArray exposure = m_root.readFile(QString::fromLatin1(kova::kAutoExposureIni));
    const ProbeRun run = runProbe(QStringLiteral(POWER_WORK_PROBE), m_root, arguments,
                                  cameraHangs || mcuStops || row.work->frames
                                      ? QStringList{QStringLiteral("%1=%2").arg(ProgramEnd::kStopBoundVariable)
                                                        .arg(kShortStopBoundMs)}
                                      : QStringList());
    const std::string output = run.output.toStdString();
    ASSERT_FALSE(run.killed) << "no end within " << kProbeLimitMs << " ms:\n"
                             << output << "its log's end:\n"
                             << run.log.right(4000).toStdString();
    EXPECT_TRUE(run.output.contains("road inside")) << "the road was not taken inside the work:\n" << output;
    EXPECT_TRUE(run.exitedNormally) << "crashed on its way out:\n" << output;
    EXPECT_EQ(run.exitCode, InitDlg::kExitPowerOff) << output;
    EXPECT_EQ(m_root.readFile(QString::fromLatin1(kovasim::VirtualInstrument::kSystemctlCalls)), "systemctl poweroff\n");
    EXPECT_TRUE(m_root.readFile(QString::fromLatin1(kova::kMainIni)).contains("[Save%20Review]"))
        << "the settings not written";
    if (outcome == Outcome::ReportFails) {
        expectReportlessResult(m_root);
    } else {
        EXPECT_EQ(halfWritten(m_root), QStringList()) << output;
    }
    const bool counted = outcome == Outcome::CountRow || outcome == Outcome::SavedResult
                         || outcome == Outcome::ReportFails;
    if (outcome != Outcome::Nothing) {
        EXPECT_EQ(countRows(m_root), counted ? 1 : 0) << "the count's row in the previous counts\n" << output;
    }
    if (outcome == Outcome::SavedResult) {
        EXPECT_EQ(storedResults(m_root).size(), 1) << "the count's result saved\n" << output;
    }
    EXPECT_TRUE(QTest::qWaitFor([this] { return m_instrument.mcu().isStill(); }, 10000)) << "the stage still moves";
    if (row.work->frames) {
        EXPECT_EQ(m_root.readFile(QString::fromLatin1(kova::kAutoExposureIni)), exposure) << "an exposure was kept";
        if (row.road == Road::Switch) {
            EXPECT_LT(afterTheRoadMs(run.output, "question answered"), kQuestionMs) << output;
        }
    }
    if (cameraHangs) {
        EXPECT_EQ(platform::SimulatedVideo::hungAt(), platform::SimulatedVideo::Hang::Format)
            << "the camera's open did not hang, or it went on";
        EXPECT_FALSE(run.output.contains("exited")) << "exit handlers ran under the camera's call:\n" << output;
    } else if (mcuStops || row.work->frames) {
        // The work's waits within the road's first bound, the road's own within its second.
        EXPECT_LT(afterTheRoadMs(run.output, "power-off splash"), 2 * kShortStopBoundMs + kRoadStepsMs) << output;
    }
    if (!cameraHangs && !mcuStops) {
        EXPECT_TRUE(run.output.contains("exited")) << "a thread of the program did not end, or no exit came:\n"
                                                   << output << "its log's end:\n"
                                                   << run.log.right(4000).toStdString();
    }
}

// Every kind at every moment it has on each road, a kind's rows together: each
// of the program's sixteen shards (its CMakeLists) takes every sixteenth row, so
// a whole run holds one moment and road of every other kind, not one kind's
// all.
std::vector<Row> rows()
{
    std::vector<Row> all;
    for (const WorkRow& work : kWorks)
        for (int moment = 0; moment < 3; ++moment)
            for (Road road : {Road::Switch, Road::Idle})
                if (moment == 0 || (moment == 1 ? work.middle : work.late))
                    all.push_back({&work, moment, road});
    return all;
}

std::string rowName(const ::testing::TestParamInfo<Row>& info)
{
    const Row& row = info.param;
    constexpr const char* kMoments[] = {"Early", "Middle", "Late"};
    return std::string(row.work->kind) + kMoments[row.moment] + (row.road == Road::Switch ? "Switch" : "Idle");
}

INSTANTIATE_TEST_SUITE_P(EveryKind, PowerDuringWork, ::testing::ValuesIn(rows()), rowName);

}  // namespace
