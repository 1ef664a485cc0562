/*
 * Drives the save-and-print dialog end to end in a temporary root. Each test opens the dialog
 * through the SavePrint fixture, types a name on its on-screen keyboard and presses a key, then
 * waits on the ModalAnswerer, which answers the message boxes planned for it and records their
 * text. The fixture writes the counted result, the previous-count master table and its copy, and
 * sets the application globals the dialog reads; TearDown clears them and fails the test if any
 * box came up with no plan for it. Event filters installed on qApp watch the saving bar, message
 * boxes and event-loop depth from outside the dialog. Tests judge results by the files on disk,
 * the settings file, signals caught by QSignalSpy and the four-digit code in each box.
 */
#include "Count/SavePrintDlg.h"

#include "Count/SavingDlg.h"
#include "Message/MessageDlg.h"
#include "CountedResult.h"
#include "File_IO/CSVReaderWriter.h"
#include "HostTool.h"
#include "KovaCore/KovaPaths.h"
#include "KovaCore/ResultTree.h"
#include "MediaMonitor/MediaMonitor.h"
#include "ModalAnswerer.h"
#include "OnShow.h"
#include "QtPrinters.h"
#include "StopBound.h"
#include "TempRoot.h"
#include "UsbSticks.h"
#include "VirtualPrinter.h"
#include "platform/DiskSpace.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Every dialog gets this clock, so timestamps in folder names, CSV rows and the printed label are
// fixed.
const QDateTime kNow(QDate(2026, 12, 8), QTime(14, 3, 22));
// Logical internal result folder; root.path maps it into the temporary root.
const QString kInternal = QStringLiteral("/KOVA/anonymous/CELL_COUNTING_VIABILITY");
// Rows written to the master table in SetUp. The second row's time matches the fixed clock to the
// minute and its second field is empty; this is the row a save fills with the chosen name.
const char* const kRows[] = {
    "anonymous,,08 Dec 2026 13:00,1.10x10e5,50,1.00x10e5,45,1.00x10e4,5,90.0,11.0,PBMC",
    "anonymous,,08 Dec 2026 14:03,2.25x10e5,100,1.80x10e5,80,4.50x10e4,20,80.0,12.3,PBMC",
};

// Hands the bar of the saving box (3 pixels a percent) to `seen` each time it
// is about to be painted.
class BarWatcher : public QObject
{
public:
    // Installed on qApp, the filter sees the paint events of every widget, including the saving
    // box the dialog creates itself.
    explicit BarWatcher(std::function<void(int bar)> seen)
        : m_seen(std::move(seen))
    {
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The bar is read on each paint, so one value can be reported several times. progress() is
        // in pixels, 3 to a percent, so 93 % reads as 279.
        if (event->type() == QEvent::Paint)
            if (auto* box = qobject_cast<SavingDlg*>(watched))
                m_seen(box->progress());
        // Returning false lets the paint go on as normal.
        return false;
    }

private:
    std::function<void(int)> m_seen;
};

// Every bar painted.
class BarRecorder : public BarWatcher
{
public:
    // The lambda captures this before `bars` is constructed. This holds because the lambda runs
    // only on paint events, which come after construction has finished.
    BarRecorder()
        : BarWatcher([this](int bar) { bars << bar; })
    {
    }
    QList<int> bars;
};

// A counted viability result in a root with the stick stand-ins, a printer,
// the report's font and two rows of previous counts; the dialog on a fixed clock.
class SavePrint : public ::testing::Test
{
protected:
    // Every path, table and copy in these tests uses the viability mode.
    SavePrint()
        : count(BF_CELL_COUNTING_VIABILITY)
    {
    }

    // A failing ASSERT returns from SetUp, and gtest then skips the test body.
    void SetUp() override
    {
        ASSERT_TRUE(sticks.installStandIns());
        ASSERT_TRUE(printer.install());
        ASSERT_TRUE(sim::installReportResources(root.root()));
        ASSERT_TRUE(QDir().mkpath(root.path(kInternal)));
        ASSERT_TRUE(QDir().mkpath(root.path("/opt/KOVA3/log")));
        // Plain frames: the files are written for real, and quickly.
        count.engine().setImages(cv::Mat(KovaCoreApp::kCanvasRows, KovaCoreApp::kCanvasCols, CV_8UC3, cv::Scalar(90, 90, 90)),
                                 cv::Mat(KovaCoreApp::kCanvasRows, KovaCoreApp::kCanvasCols, CV_8UC3, cv::Scalar(20, 200, 20)));
        // The rows go into the in-memory table and then into the master file.
        // refreshPreviousCountCopy then builds the copy that the clashing-name test reads newest
        // first.
        for (const char* row : kRows)
            table.fillDataField("%s", row);
        ASSERT_TRUE(table.write(master().toUtf8().constData()));
        ASSERT_TRUE(ResultTree::refreshPreviousCountCopy(BF_CELL_COUNTING_VIABILITY));
        // The dialog reads previous counts through this global. TearDown resets it to null because
        // `table` is destroyed with the fixture.
        theApp.m_pPreviousCountCSV = &table;
        theApp.m_bAgingMode = false;
        // A default SaveReview drops any base name, suffix type and sequence count set by an
        // earlier test.
        theApp.m_SaveReview = SaveReview_s();
    }

    void TearDown() override
    {
        theApp.m_pPreviousCountCSV = nullptr;
        theApp.m_pMediaMonitor = nullptr;
        theApp.m_bAgingMode = false;
        // A box shown with no plan counts as unplanned; its text is printed so the failure shows
        // which box it was.
        EXPECT_EQ(answerer.unplanned, 0) << answerer.shown.join("\n").toStdString();
    }

    static QString master() { return ResultTree::previousCountMaster(BF_CELL_COUNTING_VIABILITY); }

    void startMonitor()
    {
        // Assigning the unique_ptr destroys any earlier monitor, so a loop can call this once per
        // case; the global then points at the new monitor.
        monitor = std::make_unique<MediaMonitor>();
        theApp.m_pMediaMonitor = monitor.get();
    }

    std::unique_ptr<SavePrintDlg> open()
    {
        // With the fixed clock and no settle pause, saves are predictable and quick. searchUSB
        // picks up sticks inserted before the dialog opened, which is why the stick tests insert
        // first and open second.
        auto dialog = std::make_unique<SavePrintDlg>();
        dialog->setClock([] { return kNow; });
        dialog->setSettlePause(0);
        dialog->show();
        dialog->searchUSB();
        return dialog;
    }

    template <class T = QPushButton>
    static T* child(QWidget& dialog, const QString& name)
    {
        // A missing widget fails the test with its object name but still returns nullptr, so the
        // next use of it crashes.
        T* widget = dialog.findChild<T*>(name);
        EXPECT_TRUE(widget) << name.toStdString();
        return widget;
    }

    // Types on the dialog's on-screen keyboard: Shift for capitals.
    static void typeName(QWidget& dialog, const QString& text)
    {
        // Shift is clicked only when its state differs from the character's case. So "Sample-1"
        // presses Shift, S, Shift, A, M, P, L, E, BAR, 1. Digits and signs are not upper case, so
        // Shift is released before them.
        auto* shift = child(dialog, "BUTTON_KEY_SHIFT_L");
        for (const QChar c : text) {
            if (shift->isChecked() != c.isUpper())
                shift->click();
            // Letters and digits name their key by their upper-case form, so 'a' and 'A' both
            // press BUTTON_KEY_A.
            QString key = QString(c.toUpper());
            if (c == ' ')
                key = "SPACE";
            else if (c == '-')
                key = "BAR";
            else if (c == '_')
                key = "UNDER_BAR";
            else if (c == '.')
                key = "DOT";
            child(dialog, "BUTTON_KEY_" + key)->click();
        }
        // Leaves Shift released, so the next call starts in a known state.
        if (shift->isChecked())
            shift->click();
    }

    static void pressSave(QWidget& dialog) { child(dialog, "BUTTON_ENTER")->click(); }

    // Waits until every planned box was answered.
    bool answered() { return QTest::qWaitFor([this] { return answerer.allPlannedAnswered(); }, 20000); }

    void setFreeMiB(quint64 mib) const
    {
        // Sets the simulated free space of the internal folder to `mib`, the figure the refusal
        // and just-enough cases depend on.
        ASSERT_TRUE(platform::setSimulatedDiskSpace(root.path(kInternal), {1 << 20, 1000, mib, mib}));
    }

    QStringList entries(const QString& logical) const
    {
        // Sorted by name and without . and .., so lists compare in a fixed order.
        return QDir(root.path(logical)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }
    QStringList resultFiles(const QString& folder) const { return entries(kInternal + "/" + folder); }

    TempRoot root;
    kovasim::UsbSticks sticks{root.root()};
    sim::VirtualPrinter printer{root.root()};
    CountedResult count;
    CSVReaderWriter table{ResultTree::kPreviousCountLines, "%s", ResultTree::previousCountHeader(BF_CELL_COUNTING_VIABILITY)};
    std::unique_ptr<MediaMonitor> monitor;
    ModalAnswerer answerer;
};

// Exact text of the box that ends a successful save. Tests compare it with EXPECT_EQ, not
// contains.
const QString kCompleted = QStringLiteral("<p><br/>Save completed!</p>");

QStringList allFiles(const QString& name)
{
    // Given in QDir::Name order: '.' sorts before '_', and RAW before TAG, so resultFiles can be
    // compared with this list directly.
    return {name + ".csv", name + ".pdf", name + "_RAW.tif", name + "_TAG.tif"};
}

TEST_F(SavePrint, RefusalsWriteNothingAndChangeNothing)
{
    // Cases with -1 come first, before any case sets a simulated free-space figure.
    const struct {
        const char* what;
        const char* name;
        bool analysed, raw, report;
        int freeMiB;  // -1: the medium's own
        const char* code;
    } cases[] = {
        {"blank name", "   ", true, true, true, -1, "0003"},
        {"no image and no report", "Sample", false, false, false, -1, "0004"},
        {"all outputs need 50 MiB", "Sample", true, true, true, 49, "0005"},
        {"analysed image and CSV need 21 MiB", "Sample", true, false, false, 20, "0005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.freeMiB >= 0)
            setFreeMiB(quint64(c.freeMiB));
        auto dialog = open();
        QSignalSpy named(dialog.get(), &SavePrintDlg::signalFilenameReplaced);
        // The output check boxes start checked, so a box is clicked only to turn its output off.
        const bool chosen[] = {c.analysed, c.raw, c.report};
        const char* boxes[] = {"CHKBOX_ANALYZED_IMAGE_ON", "CHKBOX_RAW_IMAGE_ON", "CHKBOX_REPORT_ON"};
        for (int i = 0; i < 3; ++i)
            if (!chosen[i])
                child<QCheckBox>(*dialog, boxes[i])->click();
        typeName(*dialog, c.name);
        // Snapshots are taken after typing and before Save. A refusal must then leave the folder
        // listing, master and copy exactly as they were.
        const QStringList before = entries(kInternal);
        const QByteArray masterBefore = root.readFile(master());
        const QByteArray copyBefore = root.readFile(ResultTree::previousCountCopy(BF_CELL_COUNTING_VIABILITY));

        bool disabledWhileShown = false;
        // The callback runs while the box is up, and records whether the dialog behind it was
        // disabled.
        answerer.plan(true, [&] { disabledWhileShown = !dialog->isEnabled(); });
        pressSave(*dialog);
        ASSERT_TRUE(answered());
        EXPECT_TRUE(answerer.shown.last().contains(QStringLiteral("Code : ") + c.code)) << answerer.shown.last().toStdString();
        EXPECT_TRUE(disabledWhileShown);
        EXPECT_TRUE(dialog->isEnabled()) << "enabled again by OK";

        EXPECT_EQ(entries(kInternal), before);
        EXPECT_EQ(root.readFile(master()), masterBefore);
        EXPECT_EQ(root.readFile(ResultTree::previousCountCopy(BF_CELL_COUNTING_VIABILITY)), copyBefore);
        // A refusal must not rename any previous count.
        EXPECT_EQ(named.count(), 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(child<QCheckBox>(*dialog, boxes[i])->isChecked(), chosen[i]) << boxes[i];
        // The medium, the typed name and the chosen outputs all survive the refusal, so the user
        // can retry at once.
        EXPECT_TRUE(child(*dialog, "BUTTON_INTERNAL")->isChecked());
        EXPECT_EQ(child<QLineEdit>(*dialog, "EDIT_FILENAME")->text(), c.name);
    }
}

// Covers both sides of the space threshold. 50 MiB is exactly what all four outputs need (49 was
// refused above). 21 MiB is what the CSV plus the analysed image need (20 was refused).
TEST_F(SavePrint, JustEnoughRoomSavesWithWeightedProgress)
{
    {
        setFreeMiB(50);
        auto dialog = open();
        typeName(*dialog, "All");
        answerer.plan(true);
        pressSave(*dialog);
        ASSERT_TRUE(answered());
        EXPECT_EQ(answerer.shown.last(), kCompleted);
        EXPECT_EQ(resultFiles("All"), allFiles("All"));
    }
    {
        setFreeMiB(21);
        auto dialog = open();
        child<QCheckBox>(*dialog, "CHKBOX_RAW_IMAGE_ON")->click();
        child<QCheckBox>(*dialog, "CHKBOX_REPORT_ON")->click();
        typeName(*dialog, "Analysed");
        // Installed just before Save, so only this run's bars are recorded.
        BarRecorder recorder;
        answerer.plan(true);
        pressSave(*dialog);
        ASSERT_TRUE(answered());
        EXPECT_EQ(resultFiles("Analysed"), (QStringList{"Analysed.csv", "Analysed_TAG.tif"}));
        // The analysed image is 1500 of 1600: 93 %, then 100 %.
        EXPECT_TRUE(recorder.bars.contains(3 * 93)) << QStringList([&] {
                                                           QStringList s;
                                                           for (int b : recorder.bars)
                                                               s << QString::number(b);
                                                           return s;
                                                       }()).join(' ').toStdString();
        // 93.75 % must not be rounded up: bar 282 (94 %) never appears before the jump to 100 %.
        EXPECT_FALSE(recorder.bars.contains(3 * 94));
    }
}

// With every output off, Save is refused with 0004. With the analysed image turned back on, the
// next save writes only the TAG image into First, with no CSV. A third Save, after that run
// completed, writes CSV and TAG into First(1), because First is taken.
TEST_F(SavePrint, AfterNoOptionTheNextSaveWritesNoCsvUntilARunCompletes)
{
    auto dialog = open();
    for (const char* box : {"CHKBOX_ANALYZED_IMAGE_ON", "CHKBOX_RAW_IMAGE_ON", "CHKBOX_REPORT_ON"})
        child<QCheckBox>(*dialog, box)->click();
    typeName(*dialog, "First");
    answerer.plan(true);
    pressSave(*dialog);
    ASSERT_TRUE(answered());
    EXPECT_TRUE(answerer.shown.last().contains("Code : 0004"));

    child<QCheckBox>(*dialog, "CHKBOX_ANALYZED_IMAGE_ON")->click();
    answerer.plan(true);
    pressSave(*dialog);
    ASSERT_TRUE(answered());
    EXPECT_EQ(resultFiles("First"), QStringList{"First_TAG.tif"});

    answerer.plan(true);
    pressSave(*dialog);
    ASSERT_TRUE(answered());
    EXPECT_EQ(resultFiles("First(1)"), (QStringList{"First(1).csv", "First(1)_TAG.tif"}));
}

TEST_F(SavePrint, ClashingNamesCountUpAndNameTheNewestPreviousCount)
{
    // A lower-case "sample" folder makes the typed "Sample" taken, so the first save goes to
    // Sample(1): clashes ignore letter case.
    ASSERT_TRUE(QDir().mkpath(root.path(kInternal + "/sample")));
    auto dialog = open();
    QSignalSpy named(dialog.get(), &SavePrintDlg::signalFilenameReplaced);
    typeName(*dialog, "Sample");
    for (const char* expected : {"Sample(1)", "Sample(2)"}) {
        answerer.plan(true);
        pressSave(*dialog);
        ASSERT_TRUE(answered());
        EXPECT_EQ(resultFiles(expected), allFiles(expected));
        ASSERT_FALSE(named.isEmpty());
        // The signal carries 1 and then the new name.
        EXPECT_EQ(named.last(), (QList<QVariant>{1, QString(expected)}));

        // The master keeps its header and two rows. The older row is untouched, and the last row
        // (the one at the fixed clock's minute) has the name in its second field. On the second
        // pass that same row is renamed again, to Sample(2).
        const QList<QByteArray> rows = root.readFile(master()).split('\n');
        ASSERT_EQ(rows.size(), 3);
        EXPECT_EQ(rows[1], kRows[0]) << "older rows keep their names";
        EXPECT_TRUE(rows[2].startsWith(QByteArray("anonymous,") + expected + ",08 Dec 2026 14:03,")) << rows[2].toStdString();
        // The copy holds the same rows in reverse order, so its first data row is the master's
        // last.
        const QList<QByteArray> copy = root.readFile(ResultTree::previousCountCopy(BF_CELL_COUNTING_VIABILITY)).split('\n');
        ASSERT_EQ(copy.size(), 3);
        EXPECT_EQ(copy[1], rows[2]) << "newest first";
    }

    // A file of the name clashes as a folder does, whatever its letter case.
    root.writeFile(kInternal + "/SAMPLE(3)", "not a result");
    answerer.plan(true);
    pressSave(*dialog);
    ASSERT_TRUE(answered());
    EXPECT_EQ(resultFiles("Sample(4)"), allFiles("Sample(4)"));
    // The clashing file is skipped over, not overwritten, and the number goes on to 4.
    EXPECT_EQ(root.readFile(kInternal + "/SAMPLE(3)"), "not a result");
}

// A taken name gets its number after it as it stands: a "%" in it is no
// placeholder for the number.
TEST_F(SavePrint, AFreeNameKeepsPercentSignsAsTheyAre)
{
    // freeName appends "(n)" as literal text and takes the lowest free n. For example, "%2(%1)"
    // becomes "%2(%1)(1)", and "%2(%1)(2)" once "(1)" exists.
    for (const char* name : {"Run%1", "Run%2", "Run%%", "%1 %2", "%2(%1)"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(QDir().mkpath(root.path(kInternal + "/" + name)));
        EXPECT_EQ(SavePrintDlg::freeName(kInternal, name).toStdString(), name + std::string("(1)"));
        ASSERT_TRUE(QDir().mkpath(root.path(kInternal + "/" + name + "(1)")));
        EXPECT_EQ(SavePrintDlg::freeName(kInternal, name).toStdString(), name + std::string("(2)"));
    }
}

TEST_F(SavePrint, AutomaticSaveNamesByTheSettings)
{
    // "Sequence" pads the counter to five digits and advances it by one: 7 gives run_00007 and the
    // counter becomes 8. 100000 does not fit in five digits, so the count starts over: run_00001,
    // counter 2. "TimeStamp" appends the clock's date and time as digits and leaves the counter
    // alone.
    const struct {
        const char* suffix;
        int counter;
        const char* folder;
        int counterAfter;
    } cases[] = {
        {"Sequence", 7, "run_00007", 8},
        {"Sequence", 100000, "run_00001", 2},
        {"TimeStamp", 7, "run_20261208140322", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        theApp.m_SaveReview.m_strBaseName = "run";
        theApp.m_SaveReview.m_strSuffixType = c.suffix;
        theApp.m_SaveReview.m_nSequenceCount = c.counter;
        // auto_save3 runs without show(); the dialog stays hidden throughout.
        auto dialog = std::make_unique<SavePrintDlg>();
        dialog->setClock([] { return kNow; });
        dialog->setSettlePause(0);
        QSignalSpy completed(dialog.get(), &SavePrintDlg::sig_autosave_completed);
        int completedWhileShown = -1;
        bool underWayWhileShown = false;
        // Looked at while the completion box is up: how far the save got when
        // auto_save3 returns depends on how fast the machine is.
        answerer.plan(true, [&] {
            completedWhileShown = completed.count();
            underWayWhileShown = dialog->autoSaveUnderWay();
        });
        dialog->auto_save3();
        ASSERT_TRUE(answered());
        EXPECT_EQ(answerer.shown.last(), kCompleted);
        // While the completion box is up, the save is still under way and sig_autosave_completed
        // has not fired yet. It fires exactly once after the box is answered.
        EXPECT_EQ(completedWhileShown, 0);
        EXPECT_TRUE(underWayWhileShown);
        EXPECT_EQ(completed.count(), 1);
        EXPECT_FALSE(dialog->autoSaveUnderWay());
        EXPECT_FALSE(dialog->isVisible()) << "the dialog itself is never shown";
        EXPECT_EQ(resultFiles(c.folder), allFiles(c.folder));
        EXPECT_EQ(theApp.m_SaveReview.m_nSequenceCount, c.counterAfter);
    }
}

// The sequence number is in the settings file as soon as a save has used it,
// the file's other keys as they were: after a restart (the settings read
// anew, as at a start, with no power-off between) the next automatic save
// takes the next number, not the first again beside its clash.
TEST_F(SavePrint, TheSequenceNumberOutlivesARestart)
{
    // Keys outside the save section, which must survive the write of the sequence count.
    const QByteArray others = "[KOVA-III]\nSerial=KO3-12-34567\n";
    root.writeFile(kova::kMainIni, others + "[Save Review]\nSequence count=1\n");
    theApp.m_SaveReview.m_strBaseName = "KOVA3";
    theApp.m_SaveReview.m_strSuffixType = "Sequence";
    // Simulates a restart by reading the count from the file, as at start-up, and saving with a
    // new dialog.
    const auto startAndSave = [this] {
        const QSettings stored(root.path(kova::kMainIni), QSettings::IniFormat);
        theApp.m_SaveReview.m_nSequenceCount = stored.value("Save Review/Sequence count").toInt();
        SavePrintDlg dialog;
        dialog.setSettlePause(0);
        answerer.plan(true);
        dialog.auto_save3();
        return answered();
    };
    // The first save uses 1 and leaves 2 in the file. The middle save uses 2 from memory. The last
    // call rereads 3 from the file, so the folders run 1 to 3 with no clash and the file ends at
    // 4.
    ASSERT_TRUE(startAndSave());
    SavePrintDlg dialog;
    dialog.setSettlePause(0);
    answerer.plan(true);
    dialog.auto_save3();
    ASSERT_TRUE(answered());
    ASSERT_TRUE(startAndSave());

    EXPECT_EQ(entries(kInternal), (QStringList{"KOVA3_00001", "KOVA3_00002", "KOVA3_00003",
                                               "PreviousCount_BF_CellCountingViability.csv"}));
    EXPECT_EQ(resultFiles("KOVA3_00003"), allFiles("KOVA3_00003"));
    const QSettings stored(root.path(kova::kMainIni), QSettings::IniFormat);
    EXPECT_EQ(stored.value("Save Review/Sequence count").toInt(), 4);
    EXPECT_EQ(stored.value("KOVA-III/Serial").toString(), "KO3-12-34567") << "another key lost";
}

TEST_F(SavePrint, AutomaticBaseNamesATypedNameCouldNotHoldAreRefused)
{
    theApp.m_SaveReview.m_strSuffixType = "Sequence";
    theApp.m_SaveReview.m_nSequenceCount = 7;
    // Base names with separators, parent steps, wildcard characters or a trailing dot are refused
    // with 0006 before anything is made.
    for (const char* base : {"../x", "a/b", "*?[", "run."}) {
        SCOPED_TRACE(base);
        theApp.m_SaveReview.m_strBaseName = base;
        const QStringList before = entries("/KOVA/anonymous");
        SavePrintDlg dialog;
        QSignalSpy completed(&dialog, &SavePrintDlg::sig_autosave_completed);
        answerer.plan(true);
        dialog.auto_save3();
        ASSERT_TRUE(answered());
        EXPECT_TRUE(answerer.shown.last().contains("Code : 0006"));
        // Even a refusal emits the completion signal once, so a caller waiting for it goes on. The
        // counter was not used and stays at 7.
        EXPECT_EQ(completed.count(), 1);
        EXPECT_EQ(entries("/KOVA/anonymous"), before);
        EXPECT_EQ(entries(kInternal), QStringList{"PreviousCount_BF_CellCountingViability.csv"});
        EXPECT_EQ(theApp.m_SaveReview.m_nSequenceCount, 7);
    }
}

// A result folder that cannot be made (its name is longer than a file system
// takes) is refused with message 5, and nothing is written.
TEST_F(SavePrint, AResultFolderThatCannotBeMadeIsRefused)
{
    // 300 characters is more than a file system takes for one name, so the folder cannot be
    // created.
    theApp.m_SaveReview.m_strBaseName = QString(300, 'a');
    theApp.m_SaveReview.m_strSuffixType = "Sequence";
    theApp.m_SaveReview.m_nSequenceCount = 7;
    const QByteArray masterBefore = root.readFile(master());
    SavePrintDlg dialog;
    QSignalSpy completed(&dialog, &SavePrintDlg::sig_autosave_completed);
    answerer.plan(true);
    dialog.auto_save3();
    ASSERT_TRUE(answered());
    EXPECT_TRUE(answerer.shown.last().contains("Code : 0005")) << answerer.shown.last().toStdString();
    EXPECT_EQ(completed.count(), 1);
    EXPECT_EQ(entries(kInternal), QStringList{"PreviousCount_BF_CellCountingViability.csv"});
    EXPECT_EQ(root.readFile(master()), masterBefore);
}

TEST_F(SavePrint, AgingSavesWithoutABoxThenCallsTheNextCycle)
{
    // Aging mode shows no box. No plan is made, so any box would count as unplanned in TearDown.
    theApp.m_bAgingMode = true;
    theApp.m_SaveReview.m_strBaseName = "aging";
    theApp.m_SaveReview.m_strSuffixType = "Sequence";
    theApp.m_SaveReview.m_nSequenceCount = 1;
    SavePrintDlg dialog;
    dialog.setSettlePause(0);
    QStringList order;
    QObject::connect(&dialog, &SavePrintDlg::sig_autosave_completed, [&] { order << "autosave"; });
    QObject::connect(&dialog, &SavePrintDlg::sig_aging_savecompleted, [&] { order << "aging"; });
    dialog.auto_save3();
    // No wait is needed: both signals arrive before auto_save3 returns, completion first.
    EXPECT_EQ(order, (QStringList{"autosave", "aging"}));
    EXPECT_TRUE(answerer.shown.isEmpty());
    EXPECT_EQ(resultFiles("aging_00001"), allFiles("aging_00001"));
    EXPECT_EQ(theApp.m_SaveReview.m_nSequenceCount, 2);
}

TEST_F(SavePrint, AFailedWriteEndsInAnErrorBoxAndKeepsWhatWasWritten)
{
    // Without its font the report cannot be built: message 15, then the run
    // ends in message 5's text, not "Save completed!".
    QFile::remove(root.path("/opt/KOVA3/fonts/Arial.ttf"));
    auto dialog = open();
    typeName(*dialog, "Sample");
    // Two boxes are planned, one for 0015 and one for the closing 0005.
    answerer.plan(true);
    answerer.plan(true);
    pressSave(*dialog);
    ASSERT_TRUE(answered());
    ASSERT_EQ(answerer.shown.size(), 2);
    EXPECT_TRUE(answerer.shown[0].contains("Code : 0015")) << answerer.shown[0].toStdString();
    EXPECT_TRUE(answerer.shown[1].contains("Code : 0005")) << answerer.shown[1].toStdString();
    // The CSV and images written before the report stay on disk; only the PDF is missing.
    EXPECT_EQ(resultFiles("Sample"), (QStringList{"Sample.csv", "Sample_RAW.tif", "Sample_TAG.tif"}));
    EXPECT_TRUE(dialog->isEnabled());
}

TEST_F(SavePrint, SavesOnTheStick)
{
    // The stick goes in before open(), so searchUSB finds it and the stick buttons start enabled.
    ASSERT_FALSE(sticks.insert("stick").isEmpty());
    startMonitor();
    auto dialog = open();
    ASSERT_TRUE(child(*dialog, "BUTTON_USB")->isEnabled());
    ASSERT_TRUE(child(*dialog, "BUTTON_EJECT")->isEnabled());
    child(*dialog, "BUTTON_USB")->click();
    EXPECT_FALSE(child(*dialog, "BUTTON_INTERNAL")->isChecked());
    typeName(*dialog, "Sample");
    answerer.plan(true);
    pressSave(*dialog);
    ASSERT_TRUE(answered());
    EXPECT_EQ(answerer.shown.last(), kCompleted);
    // Every output lands on the stick, and the internal folder gets nothing but its previous-count
    // copy.
    EXPECT_EQ(QDir(sticks.stickFolder("stick") + "/Sample").entryList(QDir::Files, QDir::Name), allFiles("Sample"));
    EXPECT_EQ(entries(kInternal), QStringList{"PreviousCount_BF_CellCountingViability.csv"});
}

TEST_F(SavePrint, AStickPulledDuringARunEndsInError9)
{
    ASSERT_FALSE(sticks.insert("stick").isEmpty());
    startMonitor();
    auto dialog = open();
    child(*dialog, "BUTTON_USB")->click();
    typeName(*dialog, "Sample");
    // The stick is pulled the moment the saving box appears, so the run has already started.
    OnShow<SavingDlg> pull([&] { EXPECT_TRUE(sticks.pull("stick")); });
    answerer.plan(true);
    pressSave(*dialog);
    ASSERT_TRUE(answered());
    EXPECT_TRUE(answerer.shown.last().contains("Code : 0009")) << answerer.shown.last().toStdString();
    // After code 0009 the dialog falls back to internal storage and disables both stick buttons.
    EXPECT_FALSE(child(*dialog, "BUTTON_USB")->isEnabled());
    EXPECT_FALSE(child(*dialog, "BUTTON_USB")->isChecked());
    EXPECT_FALSE(child(*dialog, "BUTTON_EJECT")->isEnabled());
    EXPECT_TRUE(child(*dialog, "BUTTON_INTERNAL")->isChecked());
}

TEST_F(SavePrint, NoStickAtTheStartOfARunIsAsPulledAndWritesNothing)
{
    ASSERT_FALSE(sticks.insert("stick").isEmpty());
    startMonitor();
    auto dialog = open();
    child(*dialog, "BUTTON_USB")->click();
    typeName(*dialog, "Sample");
    // Pulled after USB was chosen but before Save, so the run finds no stick from its start.
    ASSERT_TRUE(sticks.pull("stick"));
    answerer.plan(true);
    pressSave(*dialog);
    ASSERT_TRUE(answered());
    EXPECT_TRUE(answerer.shown.last().contains("Code : 0009"));
    EXPECT_TRUE(QDir(sticks.stickFolder("stick")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root.path("/mnt/Sample")));
    EXPECT_TRUE(child(*dialog, "BUTTON_INTERNAL")->isChecked());
}

// The error codes of the boxes shown, in order.
QStringList codes(const QStringList& boxes)
{
    // A box without a code adds an empty string, so a list comparison also catches unexpected
    // boxes.
    QStringList found;
    for (const QString& box : boxes)
        found << QRegularExpression("Code : (\\d{4})").match(box).captured(1);
    return found;
}

// The deepest event loop that handled an event, under the test's own (0):
// a modal dialog's exec() runs one.
class LoopDepth : public QObject
{
public:
    LoopDepth() { qApp->installEventFilter(this); }
    // Every event passes this filter, so `deepest` is the highest loop level at which anything was
    // handled. A modal box's exec() would raise it above 0.
    bool eventFilter(QObject*, QEvent*) override
    {
        deepest = std::max(deepest, QThread::currentThread()->loopLevel());
        return false;
    }
    int deepest = 0;
};

// An automatic save whose report is not written: its boxes come once the
// run's frames have returned (a power-off the run's end lets go releases the
// screens only after them), and message 15 is shown, not run, so no loop of
// its own holds those frames.
TEST_F(SavePrint, AnAutomaticSavesOutcomeComesAfterItsRunWithoutALoopOfItsOwn)
{
    QFile::remove(root.path("/opt/KOVA3/fonts/Arial.ttf"));
    theApp.m_SaveReview.m_strBaseName = "run";
    theApp.m_SaveReview.m_strSuffixType = "Sequence";
    auto dialog = std::make_unique<SavePrintDlg>();
    dialog->setClock([] { return kNow; });
    dialog->setSettlePause(0);
    bool inTheRun = false;
    bool shownInTheRun = false;
    // Marks the run's frames as live. The queued reset runs before the boxes the run queued, so a
    // box shown while the flag is still true came from within the run.
    QObject::connect(dialog.get(), &SavePrintDlg::runWorkEnded, [&] {
        inTheRun = true;
        // Queued as the run's end queues its boxes: it comes first.
        QTimer::singleShot(0, [&] { inTheRun = false; });
    });
    OnShow<MessageDlg> shown([&] { shownInTheRun = shownInTheRun || inTheRun; });
    const LoopDepth loops;
    answerer.plan(true);
    // Two plans: 0015 first, then 0005.
    answerer.plan(true);

    dialog->auto_save3();

    ASSERT_TRUE(answered());
    EXPECT_EQ(codes(answerer.shown), QStringList({"0015", "0005"}));
    EXPECT_FALSE(shownInTheRun) << "a box shown in the run's frames";
    EXPECT_EQ(loops.deepest, 0) << "a box ran a loop of its own";
}

// A run that does not write its whole result names no count, and says why
// once: a pulled stick is the reason, whatever failed because of it.
TEST_F(SavePrint, AFailedRunNamesNoCountAndSaysWhyOnce)
{
    // Marks the case that never pulls the stick.
    constexpr int kNever = -1;
    const struct {
        const char* what;
        bool toStick;
        bool reportBuilds;
        int pullAtBar;  // the stick is pulled when the saving bar reaches this
        QStringList codes;
    } cases[] = {
        {"stick pulled as the run starts", true, true, 0, {"0009"}},
        {"report not written", false, false, kNever, {"0015", "0005"}},
        // Past the report's share (5000 of 5100); what the pull broke is not blamed.
        {"stick pulled after the report failed", true, false, 3 * 98, {"0009"}},
    };
    // Snapshots are taken once; every case must leave the master and copy as they were.
    const QString copy = ResultTree::previousCountCopy(BF_CELL_COUNTING_VIABILITY);
    const std::string masterBefore = root.readFile(master()).toStdString();
    const std::string copyBefore = root.readFile(copy).toStdString();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.reportBuilds)
            QFile::remove(root.path("/opt/KOVA3/fonts/Arial.ttf"));
        // An earlier case may have left the stick pulled; deviceOf is empty then, so it is
        // inserted again.
        if (sticks.deviceOf("stick").isEmpty()) {
            ASSERT_FALSE(sticks.insert("stick").isEmpty());
        }
        // A new monitor for each case replaces the one from the last case.
        startMonitor();

        auto dialog = open();
        if (c.toStick)
            child(*dialog, "BUTTON_USB")->click();
        typeName(*dialog, "Sample");
        QSignalSpy named(dialog.get(), &SavePrintDlg::signalFilenameReplaced);
        bool pulled = false;
        // Pulls once, on the first paint whose bar is at or past pullAtBar. 0 means the first
        // paint. 294 is 98 %, and 5000 of 5100 is 98.04 %, so 98 % is reached only after the
        // report's share has run.
        BarWatcher pull([&](int bar) {
            if (!pulled && c.pullAtBar != kNever && bar >= c.pullAtBar)
                pulled = sticks.pull("stick");
        });
        // One plan for each code the case expects.
        for (int box = 0; box < c.codes.size(); ++box)
            answerer.plan(true);
        pressSave(*dialog);
        // Also waits for the dialog to be enabled, since that happens after the last box.
        ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.allPlannedAnswered() && dialog->isEnabled(); }, 20000));

        EXPECT_EQ(codes(answerer.shown), c.codes);
        EXPECT_EQ(root.readFile(master()).toStdString(), masterBefore);
        EXPECT_EQ(root.readFile(copy).toStdString(), copyBefore);
        EXPECT_EQ(named.count(), 0);
        // Cleared so the next case's codes are compared on their own.
        answerer.shown.clear();
    }
}

TEST_F(SavePrint, EjectAndPrintKeysLieOverTheKeyboardsOwn)
{
    ASSERT_FALSE(sticks.insert("stick").isEmpty());
    startMonitor();
    auto dialog = open();
    auto* keyboard = child<QWidget>(*dialog, "FRAME_KEYBOARD");
    // Each own button must have the geometry of its keyboard key, mapped into the dialog. childAt
    // at its centre must return the own button, so it lies on top of the key.
    for (const auto& keys : {std::pair<const char*, const char*>{"BUTTON_EJECT", "BUTTON_KEY_EJECT"},
                             {"BUTTON_PRINT", "BUTTON_KEY_PRINT"}}) {
        QWidget* own = child(*dialog, keys.first);
        QWidget* under = child(*keyboard, keys.second);
        EXPECT_EQ(own->geometry(), QRect(under->mapTo(dialog.get(), QPoint()), under->size())) << keys.first;
        EXPECT_EQ(dialog->childAt(own->geometry().center()), own) << keys.first;
    }

    answerer.plan(true);
    child(*dialog, "BUTTON_EJECT")->click();
    // No wait: the eject box is already answered when click() returns.
    ASSERT_TRUE(answerer.allPlannedAnswered());
    EXPECT_TRUE(answerer.shown.last().contains("safely removed from the device."));
    EXPECT_TRUE(sticks.calls().contains("umount /mnt"));
    EXPECT_FALSE(child(*dialog, "BUTTON_EJECT")->isEnabled());
    EXPECT_FALSE(child(*dialog, "BUTTON_USB")->isEnabled());
}

// Records what the stick's stand-ins had run when the box that says an
// eject is at work came up, and when it went.
class EjectingBoxWatch : public QObject
{
public:
    // Holds a reference, so `sticks` must outlive the watch.
    explicit EjectingBoxWatch(const kovasim::UsbSticks& sticks) : m_sticks(sticks) { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        auto* box = qobject_cast<MessageDlg*>(watched);
        if (!box || (type != QEvent::Show && type != QEvent::Hide))
            return false;
        const auto* label = box->findChild<QLabel*>(QStringLiteral("LABEL_MESSAGE"));
        if (label && label->text().contains(QLatin1String("Ejecting")))
            (type == QEvent::Show ? callsAtShow : callsAtHide) = m_sticks.calls();
        return false;
    }
    // Sentinel lists make a box that never appeared fail both comparisons.
    QStringList callsAtShow{QStringLiteral("never shown")};
    QStringList callsAtHide{QStringLiteral("never hidden")};

private:
    const kovasim::UsbSticks& m_sticks;
};

// Eject on a stick that will not let go, busy or not answering: a box says
// the instrument is at work while the unmount runs, and then, within one
// bound, that the stick could not be ejected, in words for its user (the
// commands and bounds go to the log). It is never detached lazily: it stays
// mounted and usable, Eject at hand again.
TEST_F(SavePrint, EjectOnAStickThatWillNotLetGoSaysSoAndKeepsItMounted)
{
    constexpr int kBoundMs = 4000;
    const ScopedStopBound bound(kBoundMs);
    const struct
    {
        const char* title;
        // Pointer to a UsbSticks member that switches one failure mode on or off.
        bool (kovasim::UsbSticks::*fault)(bool) const;
        const char* reason;
    } cases[] = {
        {"busy", &kovasim::UsbSticks::setBusy, "It is still in use and stays usable."},
        {"no answer", &kovasim::UsbSticks::setUnmountHangs, "It did not answer."},
    };
    ASSERT_FALSE(sticks.insert("stick").isEmpty());
    startMonitor();
    auto dialog = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const QStringList before = sticks.calls();
        EjectingBoxWatch working(sticks);
        // Set before the click and cleared after it, so the next case and TearDown see a stick
        // that lets go.
        EXPECT_TRUE((sticks.*c.fault)(true));
        QElapsedTimer clock;
        qint64 boxAtMs = -1;
        // Time from the click to the final box, measured in that box's callback.
        answerer.plan(true, [&] { boxAtMs = clock.elapsed(); });
        clock.start();
        child(*dialog, "BUTTON_EJECT")->click();
        EXPECT_TRUE((sticks.*c.fault)(false));

        // The box is up before umount runs and hides only after it, so the user sees it for the
        // whole unmount.
        EXPECT_EQ(working.callsAtShow, before) << "not up before the unmount";
        EXPECT_EQ(working.callsAtHide, before + QStringList{"umount /mnt"}) << "not up while it ran";
        EXPECT_GE(boxAtMs, 0);
        // The final box must come within the stop bound plus the allowed overrun, even when umount
        // never answers.
        EXPECT_LT(boxAtMs, kBoundMs + kCommandOverrunMs);
        ASSERT_EQ(answerer.shown.size(), 1);
        // takeFirst empties the list, so the next case can check for exactly one box again.
        const QString box = answerer.shown.takeFirst();
        EXPECT_TRUE(box.contains("The USB flash drive could not be ejected.")) << box.toStdString();
        EXPECT_TRUE(box.contains(c.reason)) << box.toStdString();
        EXPECT_FALSE(box.contains("umount")) << "commands in the box: " << box.toStdString();
        // Exactly one plain umount is issued; no lazy detach follows.
        EXPECT_EQ(sticks.calls(), before + QStringList{"umount /mnt"}) << "never detached lazily";
        // /etc/mtab still lists /mnt, so the stick stays mounted.
        EXPECT_TRUE(root.readFile("/etc/mtab").contains(" /mnt ")) << "the stick was let go";
        EXPECT_TRUE(child(*dialog, "BUTTON_EJECT")->isEnabled());
        EXPECT_TRUE(child(*dialog, "BUTTON_USB")->isEnabled());
    }
}

TEST_F(SavePrint, PrintFollowsThePrinterAndPrintsOneLabelPage)
{
    auto dialog = open();
    auto* print = child(*dialog, "BUTTON_PRINT");
    // Installed but not attached. Print follows attach and detach, and each change gets up to 20 s
    // to show.
    EXPECT_FALSE(print->isEnabled()) << "installed, not attached";
    ASSERT_TRUE(printer.attach());
    EXPECT_TRUE(QTest::qWaitFor([&] { return print->isEnabled(); }, 20000));
    ASSERT_TRUE(printer.detach());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !print->isEnabled(); }, 20000));
    ASSERT_TRUE(printer.attach());
    ASSERT_TRUE(QTest::qWaitFor([&] { return print->isEnabled(); }, 20000));

    typeName(*dialog, "Sample-1");
    print->click();
    // Printing finishes within click(), so the job is already in the list.
    const QStringList jobs = printer.jobs();
    ASSERT_EQ(jobs.size(), 1);
    // pdfinfo must report one page; pdftotext with -layout gives text to search for the label
    // lines.
    const auto info = runHostTool("pdfinfo", {jobs[0]});
    EXPECT_TRUE(QString::fromUtf8(info.standardOutput).contains(QRegularExpression("Pages: +1\n")))
        << info.standardOutput.toStdString();
    const auto text = runHostTool("pdftotext", {"-layout", jobs[0], "-"});
    const QString label = QString::fromUtf8(text.standardOutput);
    for (const char* line : {"Cell count report", "File name : Sample- 1", "Date : 08 Dec 2026 14:03:22",
                             "[Dead cell] : 4.50 x 10e4 cells/mL", "Dead cell number : 20"})
        EXPECT_TRUE(label.contains(line)) << line << "\n" << label.toStdString();
    EXPECT_TRUE(print->isEnabled());
}

// The name field's Enter saves as the Save key does; the hidden large save
// key and the spare controls off the screen do nothing.
TEST_F(SavePrint, TheFieldsEnterSavesAndTheHiddenSaveKeyDoesNothing)
{
    auto dialog = open();
    // The spare controls must lie wholly outside the dialog's rectangle.
    for (const char* spare : {"BUTTON_ANALYZED_IMAGE_ON", "BUTTON_RAW_IMAGE_ON", "BUTTON_REPORT_ON",
                              "LABEL_ANALYZED_IMAGE", "LABEL_RAW_IMAGE", "LABEL_REPORT"})
        EXPECT_FALSE(dialog->rect().intersects(child<QWidget>(*dialog, spare)->geometry())) << spare;

    auto* saveKey = child(*dialog, "BUTTON_KEY_ENTER");
    EXPECT_TRUE(saveKey->isHidden());
    EXPECT_EQ(saveKey->geometry(), QRect(654, 278, 144, 133));
    typeName(*dialog, "Sample");
    const QStringList before = entries(kInternal);
    saveKey->click();
    // Lets any queued handling run, so "nothing happened" is checked after it.
    QCoreApplication::processEvents();
    EXPECT_EQ(entries(kInternal), before);
    EXPECT_TRUE(answerer.shown.isEmpty());

    answerer.plan(true);
    // The slot is called directly, as the field does on Enter.
    dialog->EDIT_FILENAME_returnPressed();
    ASSERT_TRUE(answered());
    EXPECT_EQ(answerer.shown.last(), kCompleted);
    EXPECT_EQ(resultFiles("Sample"), allFiles("Sample"));
}

TEST_F(SavePrint, TheNameFieldKeepsOnlyNameCharacters)
{
    // Letters, digits, space, '-' and '_' are kept and '.' is dropped. The third case types 35
    // characters, and only the first 32 are kept.
    const struct {
        const char* typed;
        const char* name;
    } cases[] = {
        {"Sample 1-b_C", "Sample 1-b_C"},
        {"a.b", "ab"},
        {"0123456789abcdefghijABCDEFGHIJ-_xyz", "0123456789abcdefghijABCDEFGHIJ-_"},
    };
    for (const auto& c : cases) {
        auto dialog = open();
        typeName(*dialog, c.typed);
        EXPECT_EQ(child<QLineEdit>(*dialog, "EDIT_FILENAME")->text(), c.name) << c.typed;
    }

    auto dialog = open();
    auto* edit = child<QLineEdit>(*dialog, "EDIT_FILENAME");
    auto* clear = child(*dialog, "BUTTON_KEY_CLEAR");
    // Clear is enabled only while the name has text.
    EXPECT_FALSE(clear->isEnabled());
    typeName(*dialog, "abcd");
    EXPECT_TRUE(clear->isEnabled());
    // The cursor sits between "ab" and "cd". The dropped '.' leaves it there, so Backspace then
    // deletes 'b', giving "acd".
    edit->setCursorPosition(2);
    typeName(*dialog, ".");
    EXPECT_EQ(edit->text(), "abcd");
    EXPECT_EQ(edit->cursorPosition(), 2) << "a full stop leaves the name and the cursor";
    child(*dialog, "BUTTON_KEY_BACK_SPACE")->click();
    EXPECT_EQ(edit->text(), "acd");
    // A physical '/' key press is filtered out like the other non-name characters.
    QTest::keyClick(dialog.get(), Qt::Key_Slash);
    EXPECT_EQ(edit->text(), "acd");
    clear->click();
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_FALSE(clear->isEnabled());
}

}  // namespace
