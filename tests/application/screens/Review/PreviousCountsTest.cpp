/*
 * Tests the review screen's previous-count table and its Export and Delete All buttons on a
 * fixture derived from ReviewTestRoot. That base supplies the file tree root, sticks, scripted
 * message answers in boxes, and the writeMaster, loadTable, open and insertStick steps. Each test
 * writes master lines for a counting mode, loads and opens the screen, presses buttons through
 * press(), then checks table rows, files on the stick and under the root, and the messages shown
 * against MessageCatalogue. SetUp pins ReviewDlg's clock so export names are predictable, and
 * TearDown clears the seams and expects the busy flag down.
 */
#include "ImmutableFolder.h"
#include "ReviewTestRoot.h"
#include "UnreadableFile.h"
#include "platform/DiskSpace.h"

#include <QPushButton>
#include <QTableWidget>

namespace {

// Fields are user, file name, date, concentration, count, a value and protocol. The -nan and -inf
// values show as 0.0. The third line has a 17-character user name, cut to 16 plus "...", and a
// 16-character file name, shown whole.
const QStringList kThreeCounts{
    "anonymous,first,01 Dec 2026 10:00,2.5e6,120,12.3,DEFAULT",
    "anonymous,second,01 Dec 2026 11:00,1.0e5,40,-nan,PBMC",
    "a-user-name-of-17,file-name-16char,01 Dec 2026 12:00,3.1e6,150,-inf,Mine",
};
// Stamped from the clock pinned in SetUp, so repeated exports only add a " (n)" suffix.
const QString kExported = "/mnt/PreviousCount_BF_TotalCellCounting_08Dec2026_142501.csv";

class PreviousCounts : public ReviewTestRoot
{
protected:
    void SetUp() override
    {
        ReviewTestRoot::SetUp();
        ReviewDlg::seams().now = [] { return QDateTime(QDate(2026, 12, 8), QTime(14, 25, 1)); };
    }
    void TearDown() override
    {
        // Clears every seam, so the pinned clock cannot reach another fixture.
        ReviewDlg::seams() = {};
        // Checked after every test, failed or not, so each export and delete path must lower the
        // flag.
        EXPECT_FALSE(theApp.m_bBusy) << "the busy flag is down on every path";
        ReviewTestRoot::TearDown();
    }

    QTableWidget* table() const { return dlg->findChild<QTableWidget*>("TABLEWIDGET_CSV"); }
    QPushButton* button(const char* name) const { return dlg->findChild<QPushButton*>(name); }
    QStringList row(int r) const
    {
        QStringList cells;
        for (int c = 0; c < table()->columnCount(); ++c)
            cells << (table()->item(r, c) ? table()->item(r, c)->text() : QString("<none>"));
        return cells;
    }
    // Presses a menu button, answering the message it is expected to raise.
    QString press(const char* name, bool ok = true)
    {
        // Queues the answer for the next message; the callback copies the busy flag at that moment
        // into busyWhileAsked.
        boxes.plan(ok, [this] { busyWhileAsked = theApp.m_bBusy; });
        button(name)->click();
        // value() on index -1 gives an empty string when the press raised no message.
        return boxes.shown.value(boxes.shown.size() - 1);
    }
    static QString message(int type) { return MessageCatalogue::text(type); }

    bool busyWhileAsked = false;
};

// The file is shown bottom line first. The trailing short line comes first and fills only column
// 0, with a short row padding the rest with empty cells. Column 0 holds user and file name on two
// lines, and concentration and count share one cell as "2.5 x 10e6" over the count. Mode 1 shows
// eight columns.
TEST_F(PreviousCounts, TableShowsTheMasterNewestFirst)
{
    writeMaster(0, kThreeCounts + QStringList{"short,line"});
    loadTable();
    open();
    EXPECT_EQ(table()->columnCount(), 5);
    ASSERT_EQ(table()->rowCount(), 4);
    EXPECT_EQ(row(0), (QStringList{"short\nline", "", "", "", ""})) << "a short line leaves the rest empty";
    EXPECT_EQ(row(1), (QStringList{"a-user-name-of-1...\nfile-name-16char", "01 Dec 2026 12:00",
                                   "3.1 x 10e6\n150", "0.0", "Mine"}));
    EXPECT_EQ(row(2), (QStringList{"anonymous\nsecond", "01 Dec 2026 11:00", "1.0 x 10e5\n40", "0.0", "PBMC"}));
    EXPECT_EQ(row(3), (QStringList{"anonymous\nfirst", "01 Dec 2026 10:00", "2.5 x 10e6\n120", "12.3", "DEFAULT"}));
    EXPECT_EQ(table()->horizontalHeaderItem(2)->text(), "[Total cell]");
    EXPECT_EQ(table()->item(1, 0)->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));

    theApp.m_CountingMode = 1;
    writeMaster(1, {"u,f,d,2.5e6,120,2.0e6,100,5.0e5,20,80.0%,11.1,HeLa"});
    loadTable();
    open();
    ASSERT_EQ(table()->columnCount(), 8);
    EXPECT_EQ(row(0), (QStringList{"u\nf", "d", "2.5 x 10e6\n120", "2.0 x 10e6\n100", "5.0 x 10e5\n20", "80.0%", "11.1",
                                   "HeLa"}));
}

// An empty master leaves no rows, so both buttons are disabled.
TEST_F(PreviousCounts, ExportAndDeleteAllNeedACount)
{
    writeMaster(0, {});
    loadTable();
    open();
    EXPECT_EQ(table()->rowCount(), 0);
    EXPECT_FALSE(button("BUTTON_EXPORT_CSV")->isEnabled());
    EXPECT_FALSE(button("BUTTON_DELETE_CSV")->isEnabled());
}

// No stick gives 45. Success gives 41 and writes the header plus lines in reverse file order. A
// second export takes the " (1)" name, and the master is untouched. Zero free space gives 5 and
// adds nothing. A stick pulled since it was reported gives 45 again. The temporary file under log
// is gone after each try.
TEST_F(PreviousCounts, ExportWritesADatedCopyNewestFirstOnTheStick)
{
    writeMaster(0, kThreeCounts);
    loadTable();
    open();
    EXPECT_EQ(press("BUTTON_EXPORT_CSV"), message(45)) << "no stick";

    insertStick();
    const QByteArray master = root.readFile(ResultTree::previousCountMaster(0));
    EXPECT_EQ(press("BUTTON_EXPORT_CSV"), message(41));
    EXPECT_TRUE(busyWhileAsked);
    EXPECT_EQ(root.readFile(kExported),
              (QStringList{ResultTree::previousCountHeader(0), kThreeCounts[2], kThreeCounts[1], kThreeCounts[0]})
                  .join('\n')
                  .toUtf8());
    EXPECT_EQ(press("BUTTON_EXPORT_CSV"), message(41));
    EXPECT_TRUE(QFile::exists(root.path("/mnt/PreviousCount_BF_TotalCellCounting_08Dec2026_142501 (1).csv")));
    EXPECT_EQ(root.readFile(ResultTree::previousCountMaster(0)), master) << "the master stays";
    EXPECT_FALSE(QFile::exists(root.path("/opt/KOVA3/log/temp.csv")));
    EXPECT_FALSE(button("BUTTON_EXPORT_CSV")->isChecked());

    // A stick without room: nothing new on it.
    ASSERT_TRUE(sticks.setFreeSpace("stick", 0));
    // The listing before and after shows that the failed export leaves no partial file.
    const QStringList before = QDir(root.path("/mnt")).entryList(QDir::Files);
    EXPECT_EQ(press("BUTTON_EXPORT_CSV"), message(5));
    EXPECT_EQ(QDir(root.path("/mnt")).entryList(QDir::Files), before);
    EXPECT_FALSE(QFile::exists(root.path("/opt/KOVA3/log/temp.csv")));

    // A stick pulled since it was last reported.
    ASSERT_TRUE(sticks.setFreeSpace("stick", 1 << 30));
    ASSERT_TRUE(sticks.pull("stick"));
    EXPECT_EQ(press("BUTTON_EXPORT_CSV"), message(45));
}

// A copy that fails on the stick says so, and leaves no part of the file.
TEST_F(PreviousCounts, AFailedCopyShowsMessage5)
{
    writeMaster(0, kThreeCounts);
    loadTable();
    insertStick();
    open();
    // Where the folder cannot be made immutable, the test skips rather than passing silently.
    ImmutableFolder locked(sticks.stickFolder("stick"));
    if (!locked.isSet())
        GTEST_SKIP() << "no immutable folders here";
    EXPECT_EQ(press("BUTTON_EXPORT_CSV"), message(5));
    EXPECT_FALSE(QFile::exists(root.path(kExported)));
    EXPECT_FALSE(QFile::exists(root.path("/opt/KOVA3/log/temp.csv")));
}

// A master that cannot be read when Export is pressed is no empty table:
// the export fails, and nothing lands on the stick.
TEST_F(PreviousCounts, AMasterThatCannotBeReadIsNotExported)
{
    writeMaster(0, kThreeCounts);
    loadTable();
    insertStick();
    open();
    // The table was loaded while the file could be read, so Export must read the master again and
    // fail instead of writing an empty table.
    ASSERT_TRUE(makeUnreadableFile(root.path(ResultTree::previousCountMaster(0))));
    const QStringList before = QDir(root.path("/mnt")).entryList(QDir::Files);

    EXPECT_EQ(press("BUTTON_EXPORT_CSV"), message(5));
    EXPECT_EQ(QDir(root.path("/mnt")).entryList(QDir::Files), before);
    EXPECT_FALSE(QFile::exists(root.path("/opt/KOVA3/log/temp.csv")));
}

// Links planted on the stick under the names of the next export, leading out
// of it: the table goes under the first name nothing stands at, and nothing
// is written where a link leads.
TEST_F(PreviousCounts, ExportTakesNoNameALinkStandsAt)
{
    writeMaster(0, kThreeCounts);
    loadTable();
    insertStick();
    open();
    const QString stem = "/mnt/PreviousCount_BF_TotalCellCounting_08Dec2026_142501";
    // Both links point into /outside, which does not exist. Export must skip both names, write "
    // (2)", and leave the links and their missing target as they were.
    for (const QString& name : {stem + ".csv", stem + " (1).csv"})
        ASSERT_TRUE(QFile::link(root.path("/outside/table.csv"), root.path(name)));
    EXPECT_EQ(press("BUTTON_EXPORT_CSV"), message(41));
    EXPECT_TRUE(root.readFile(stem + " (2).csv").startsWith(ResultTree::previousCountHeader(0)));
    EXPECT_FALSE(QFileInfo::exists(root.path("/outside")));
    EXPECT_EQ(QFileInfo(root.path(stem + ".csv")).symLinkTarget(), root.path("/outside/table.csv"));
}

// Updates of the shown table in place, which nothing connects while the screen is open.
TEST_F(PreviousCounts, AStoredLineGoesOnTopAndAFileNameIsReplacedWhole)
{
    writeMaster(0, kThreeCounts);
    loadTable();
    open();
    // The appended line becomes row 0, pushing the three loaded rows down to rows 1 to 3.
    dlg->slotAppendCSVData("anonymous,fourth,02 Dec 2026 09:00,4.0e6,200,9.5,DEFAULT");
    ASSERT_EQ(table()->rowCount(), 4);
    EXPECT_EQ(row(0), (QStringList{"anonymous\nfourth", "02 Dec 2026 09:00", "4.0 x 10e6\n200", "9.5", "DEFAULT"}));
    EXPECT_EQ(table()->item(0, 4)->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));
    EXPECT_EQ(row(1).first(), "a-user-name-of-1...\nfile-name-16char");

    // Only the file-name line of column 0 changes; the user part stays cut, and a 26-character
    // file name is shown whole. Rows -1 and 4 lie outside the four rows and change nothing.
    dlg->slotFilenameReplaced(1, "a-name-longer-than-sixteen");
    EXPECT_EQ(row(1).first(), "a-user-name-of-1...\na-name-longer-than-sixteen");
    for (int outside : {-1, 4})
        dlg->slotFilenameReplaced(outside, "x");
    EXPECT_EQ(row(0).first(), "anonymous\nfourth");
    EXPECT_EQ(row(3).first(), "anonymous\nfirst");
}

// Cancel keeps the rows, the master and the enabled button. OK removes mode 0's master and copy,
// leaves one entry in the in-memory CSV, and disables both buttons. Mode 1's files stay.
TEST_F(PreviousCounts, DeleteAllRemovesTheModesCountsOnly)
{
    writeMaster(0, kThreeCounts);
    writeMaster(1, {"u,f,d,2.5e6,120,2.0e6,100,5.0e5,20,80.0%,11.1,HeLa"});
    loadTable();
    open();

    EXPECT_EQ(press("BUTTON_DELETE_CSV", false), message(42));
    EXPECT_EQ(table()->rowCount(), 3);
    EXPECT_TRUE(QFile::exists(root.path(ResultTree::previousCountMaster(0))));
    EXPECT_TRUE(button("BUTTON_DELETE_CSV")->isEnabled());

    EXPECT_EQ(press("BUTTON_DELETE_CSV"), message(42));
    EXPECT_TRUE(busyWhileAsked);
    EXPECT_EQ(table()->rowCount(), 0);
    EXPECT_FALSE(QFile::exists(root.path(ResultTree::previousCountMaster(0))));
    EXPECT_FALSE(QFile::exists(root.path(ResultTree::previousCountCopy(0))));
    EXPECT_EQ(theApp.m_pPreviousCountCSV->csv().size(), 1u);
    EXPECT_FALSE(button("BUTTON_EXPORT_CSV")->isEnabled());
    EXPECT_FALSE(button("BUTTON_DELETE_CSV")->isEnabled());
    EXPECT_FALSE(button("BUTTON_DELETE_CSV")->isChecked());
    EXPECT_TRUE(QFile::exists(root.path(ResultTree::previousCountMaster(1))));
    EXPECT_TRUE(QFile::exists(root.path(ResultTree::previousCountCopy(1))));
}

}  // namespace
