// Both power roads taken inside the work that runs on the GUI thread, in its
// nested waits: an autofocus, Find Cells, the focus steps, a count with and
// without its autofocus and with automatic saving, the counting screen's and
// the calibration page's centrings, the focus and illumination calibrations;
// each early, midway and late (one test program a moment). The program runs
// whole in a probe process (the road's splash ends it) on the virtual
// instrument's microcontroller and camera. Whatever the moment: the process
// ends with the power-off's exit code after the power-off command, never in
// a crash or a wait for a thread, with the settings written, nothing half
// written and the stage still.
#include "InitDlg/InitDlg.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"
#include "KovaCore/ResultTree.h"
#include "ProbeRun.h"
#include "QtPrinters.h"
#include "TempRoot.h"
#include "VirtualInstrument.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QTest>

#include <ostream>
#include <vector>

namespace {

enum class Road { Switch, Idle };

// A kind of work and its middle and late moments, events of the work that
// it always reaches while it runs (the probe's MOMENT); early is at the press.
struct WorkRow
{
    const char* kind;
    const char* middle;
    const char* late;  // before its last wait ends
};

const WorkRow kWorks[] = {
    // Eleven moves: down to the sweep's start, nine samples up, back to the sharpest.
    {"Autofocus", "move:6", "move:11"},
    {"FindCells", "move:6", "move:11"},
    {"FocusSteps", "move:3", "move:6"},
    {"Count", "counting", "row"},
    {"SavedCount", "counting", "row"},
    {"AutofocusedCount", "move:6", "row"},
    // The LED set, the position read, then the wait for the live view's first frame.
    {"CountScreenEntry", "frame:BRT:1", "frame:GET_POS:1"},
    // The position read, then the one move to the centre.
    {"CalibrationPageCentring", "frame:GET_POS:1", "move:1"},
    // Seventeen moves: down to the sweep's start, fifteen samples up, back.
    {"FocusCalibration", "move:9", "move:17"},
    // Step 1's intensity search: ten readings an exposure, the last ten the exposure it found.
    {"IlluminationCalibration", "reading:41", "reading:90"},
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

// What the power-off left half written: part files anywhere, a stored
// result without its four files, or one the previous counts do not name.
QStringList halfWritten(const TempRoot& root)
{
    QStringList found;
    QDirIterator parts(root.root(), {QStringLiteral("*.part")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (parts.hasNext())
        found << parts.next();
    const QByteArray master = root.readFile(ResultTree::previousCountMaster(BF_TOTAL_CELL_COUNTING));
    const QDir results(root.path(ResultTree::modeFolder(BF_TOTAL_CELL_COUNTING)));
    for (const QString& result : results.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const int files = QDir(results.filePath(result)).entryList(QDir::Files).size();
        if (files != 4 || !master.contains("," + result.toUtf8() + ","))
            found << QStringLiteral("%1 (%2 files%3)").arg(result).arg(files).arg(master.contains(result.toUtf8()) ? "" : ", not named");
    }
    return found;
}

class PowerDuringWork : public ::testing::TestWithParam<Row>
{
protected:
    void SetUp() override
    {
        QString error;
        kovasim::VirtualInstrument::Options options;
        ASSERT_TRUE(m_instrument.assemble(options, &error)) << error.toStdString();
        ASSERT_TRUE(m_instrument.start(options, &error)) << error.toStdString();
    }
    void TearDown() override { m_instrument.stop(); }

    TempRoot m_root;
    kovasim::VirtualInstrument m_instrument{m_root.root()};
};

TEST_P(PowerDuringWork, ThePowerOffComesCleanly)
{
    const Row row = GetParam();
    const ProbeRun run = runProbe(QStringLiteral(POWER_WORK_PROBE), m_root,
                                  {QString::fromLatin1(row.work->kind), QString::fromLatin1(row.at()),
                                   row.road == Road::Switch ? QStringLiteral("switch") : QStringLiteral("idle")});
    const std::string output = run.output.toStdString();
    ASSERT_FALSE(run.killed) << "no end within " << kProbeLimitMs << " ms:\n" << output;
    EXPECT_TRUE(run.output.contains("road inside")) << "the road was not taken inside the work:\n" << output;
    EXPECT_TRUE(run.exitedNormally) << "crashed on its way out:\n" << output;
    EXPECT_EQ(run.exitCode, InitDlg::kExitPowerOff) << output;
    EXPECT_EQ(m_root.readFile(QString::fromLatin1(kovasim::VirtualInstrument::kSystemctlCalls)), "systemctl poweroff\n");
    EXPECT_TRUE(m_root.readFile(QString::fromLatin1(kova::kMainIni)).contains("[Save%20Review]"))
        << "the settings not written";
    EXPECT_EQ(halfWritten(m_root), QStringList()) << output;
    EXPECT_TRUE(QTest::qWaitFor([this] { return m_instrument.mcu().isStill(); }, 10000)) << "the stage still moves";
    EXPECT_TRUE(run.output.contains("exited")) << "a thread of the program did not end, or no exit came:\n" << output;
}

// This program's moment: one program a moment keeps each program's whole run short.
int programMoment()
{
    const std::string moment = POWER_WORK_MOMENT;
    return moment == "early" ? 0 : moment == "middle" ? 1 : 2;
}

std::vector<Row> rows()
{
    std::vector<Row> all;
    for (const WorkRow& work : kWorks)
        for (Road road : {Road::Switch, Road::Idle})
            all.push_back({&work, programMoment(), road});
    return all;
}

std::string rowName(const ::testing::TestParamInfo<Row>& info)
{
    const Row& row = info.param;
    return std::string(row.work->kind) + (row.road == Road::Switch ? "Switch" : "Idle");
}

INSTANTIATE_TEST_SUITE_P(EveryKind, PowerDuringWork, ::testing::ValuesIn(rows()), rowName);

}  // namespace
