// The power switch at any moment: both power roads (the switch answered OK,
// the idle limit) taken at an early, a middle and a late point of every kind
// of long work, which may end well or fail. Whatever its outcome: the
// question can be answered, the power-off comes once the work has ended
// (within a generous bound, and without a box about the work's outcome to be
// answered first), no file is left half written, no unpacked update package
// is left, and the settings file is written unless an install succeeded.
#include "CountScreenFixture.h"

#include "CaseName.h"
#include "Count/SavePrintDlg.h"
#include "Count/SavingDlg.h"
#include "CountedResult.h"
#include "FolderSnapshot.h"
#include "KovaCore/KovaPaths.h"
#include "MediaMonitor/MediaMonitor.h"
#include "Message/MessageDlg.h"
#include "Message/MessageExDlg.h"
#include "OnShow.h"
#include "PowerRoadsHome.h"
#include "QtPrinters.h"
#include "Review/FileOperationDialog.h"
#include "Review/ReviewDlg.h"
#include "Review/ReviewFuncDlg.h"
#include "Settings/UpdateSoftwareDlg.h"
#include "StopBound.h"
#include "UpdateInstallation.h"
#include "UsbSticks.h"
#include "VirtualPrinter.h"
#include "WhenModal.h"
#include "platform/SaveFile.h"

#include <QDirIterator>
#include <QLineEdit>
#include <QMetaObject>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTreeWidget>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace updatetest;

namespace {

constexpr int kBoundMs = 60000;
// The program end's stop bound in these cases (PowerAfterWork sets it). A
// road waits within it for the work under way and leaves what has not ended
// running; a count or a save takes seconds on an idle machine and more than
// the product's 30 s at a load of 60. The cases check the order and the
// outcome, not the bound.
constexpr int kWorkStopBoundMs = 120000;
// From a road taken during the work to the power-off: the work's end, then
// the road's own steps.
constexpr int kPowerOffBoundMs = kWorkStopBoundMs + kBoundMs;
// How long a box about the work's outcome may stay up before the power-off,
// once the work has ended: the power-off does not wait for it.
constexpr int kBoxBoundMs = 10000;

enum class Road { Switch, Idle };
enum class Point { Early, Middle, Late };

// One case: the road, the home the roads report to, and what it saw.
class Case
{
public:
    Case(Road road, Point point) : road(road), point(point)
    {
        // Every question is answered OK as a finger does, as soon as a touch
        // on it is taken; the message boxes about the work's outcome are
        // answered once the power-off has come.
        m_hands.setInterval(5);
        QObject::connect(&m_hands, &QTimer::timeout, [this] {
            if (roads.asking() && roads.answer(true))
                answered = true;
            closeOutcomeBox();
        });
        m_hands.start();
    }

    // Takes the road once (GUI thread). The switch's question is answered
    // by the hands, later: whatever opens meanwhile must not keep it.
    void takeRoad()
    {
        if (std::exchange(taken, true))
            return;
        if (road == Road::Idle)
            roads.reachIdleLimit();
        else
            roads.power().slot_device_poweroff();
    }
    // Takes the road and waits until it is taken for good: confirmed, or
    // under way (work that the test holds back goes on only then).
    void takeRoadAndSettle()
    {
        takeRoad();
        EXPECT_TRUE(QTest::qWaitFor([this] { return road == Road::Idle || answered; }, kBoundMs))
            << "the question could not be answered";
    }
    // Takes the road from any thread: a worker at the point waits until it is taken.
    void takeRoadFromAnyThread()
    {
        if (QThread::currentThread() == qApp->thread()) {
            takeRoad();
            return;
        }
        QSemaphore settled;
        QMetaObject::invokeMethod(qApp, [this, &settled] {
            takeRoadAndSettle();
            settled.release();
        }, Qt::QueuedConnection);
        settled.acquire();
    }
    // Polls `point` in the event loop, while `scope` lives (what `point`
    // looks at), and takes the road once it holds.
    void takeRoadWhen(QObject* scope, std::function<bool()> point, bool settle = true)
    {
        auto* poll = new QTimer(scope);
        poll->setInterval(2);
        QObject::connect(poll, &QTimer::timeout, [this, poll, point = std::move(point), settle] {
            if (!point())
                return;
            poll->stop();
            if (settle)
                takeRoadAndSettle();
            else
                takeRoad();
        });
        poll->start();
    }

    const Road road;
    const Point point;
    PowerRoadsHome roads;
    bool taken = false;
    bool answered = false;
    // The boxes that had to be answered before the power-off came.
    QStringList boxesInTheWay;

private:
    // A box about the work's outcome is answered once the power-off has come;
    // one still up after a bound is noted when the power-off waited for it,
    // and answered so the test goes on.
    void closeOutcomeBox()
    {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        const bool aboutTheOutcome = qobject_cast<MessageDlg*>(box) || qobject_cast<MessageExDlg*>(box) ||
                                     qobject_cast<SavingDlg*>(box) || qobject_cast<FileOperationDialog*>(box);
        if (!aboutTheOutcome || box == &roads.power().confirmationBox() || !box->isVisible())
            return;
        auto* ok = box->findChild<QPushButton*>(QStringLiteral("BUTTON_OK"));
        auto* text = box->findChild<QLabel*>(QStringLiteral("LABEL_MESSAGE"));
        if (!ok || !text || !ok->isVisible())
            return;
        if (!roads.poweredOff()) {
            if (!m_boxUp.isValid())
                m_boxUp.start();
            if (m_boxUp.elapsed() < kBoxBoundMs)
                return;
            if (taken)
                boxesInTheWay << text->text();
        }
        m_boxUp.invalidate();
        ok->click();
    }

    QTimer m_hands;
    QElapsedTimer m_boxUp;
};

// Names no file is left under while it is written: the part files beside
// the targets, and the backup's own.
QStringList partFiles(const QString& folder)
{
    QStringList parts;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (const QString file = it.next(); file.endsWith(QLatin1String(".part")))
            parts << file;
    return parts;
}

QStringList unpackedPackages(const TempRoot& root)
{
    return QDir(root.path("/tmp")).entryList({"KOVA3_update-*"}, QDir::AllEntries | QDir::Hidden);
}

// The settings file as the power-off left it holds the running software's
// settings: written by the power-off, or before it and kept.
bool settingsWritten(const QByteArray& file)
{
    return file.contains("[Save%20Review]");
}

// Commits (and syncs) of whole files, counted in whichever thread writes
// them, for the cases' points.
class FileSeams
{
public:
    FileSeams()
    {
        platform::saveFileSeams().atCommit = [this](const QString&) {
            const int n = ++m_commits;
            if (atCommit)
                atCommit(n);
        };
        platform::saveFileSeams().atSync = [this](const QString& target) {
            const int n = ++m_syncs;
            return atSync ? atSync(n, target) : 0;
        };
    }
    ~FileSeams() { platform::saveFileSeams() = {}; }

    std::function<void(int n)> atCommit;
    // The error the n-th sync (of the physical `target`) fails with, 0 for none.
    std::function<int(int n, const QString& target)> atSync;

private:
    std::atomic<int> m_commits{0};
    std::atomic<int> m_syncs{0};
};

// What a case gave theApp and a confirmed power-off has not deleted.
void releaseApp()
{
    delete theApp.m_pMediaMonitor;
    theApp.m_pMediaMonitor = nullptr;
    delete theApp.m_pPreviousCountCSV;
    theApp.m_pPreviousCountCSV = nullptr;
    delete theApp.m_pCellCounter;
    theApp.m_pCellCounter = nullptr;
}

// ----- the work

// A save of the counted result through the save dialog.
enum class Save { Internal, Stick, Automatic };

void saveAt(Case& c, Save kind, CountedResult& counted)
{
    TempRoot root;
    kovasim::UsbSticks sticks(root.root());
    ASSERT_TRUE(sticks.installStandIns());
    ASSERT_TRUE(sim::installReportResources(root.root()));
    const QString results = ResultTree::modeFolder(BF_TOTAL_CELL_COUNTING);
    QDir().mkpath(root.path(results));
    QDir().mkpath(root.path(QFileInfo(ResultTree::previousCountMaster(BF_TOTAL_CELL_COUNTING)).path()));
    // theApp owns what it holds, as in the program: a confirmed power-off
    // deletes it; but the counted engine takes seconds to make, so it stays
    // the test's, and goes from theApp where the counting screen would.
    VelimBio::CellCounter* const engine = theApp.m_pCellCounter;
    theApp.m_pCellCounter = &counted.engine();
    c.roads.atCountScreenDeletion = [] { theApp.m_pCellCounter = nullptr; };
    theApp.m_pPreviousCountCSV = new CSVReaderWriter(ResultTree::kPreviousCountLines, "%s",
                                                     ResultTree::previousCountHeader(BF_TOTAL_CELL_COUNTING));
    theApp.m_pPreviousCountCSV->fillDataField("%s", "anonymous,,08 Dec 2026 14:03,2.25x10e5,100,0.0,11.0,DEFAULT");
    const SaveReview_s settings = theApp.m_SaveReview;
    theApp.m_SaveReview.m_bAutoSave = kind == Save::Automatic;
    theApp.m_SaveReview.m_strBaseName = QStringLiteral("auto");
    theApp.m_SaveReview.m_strSuffixType = QStringLiteral("Sequence");
    theApp.m_SaveReview.m_nSequenceCount = 6;
    if (kind == Save::Stick) {
        ASSERT_FALSE(sticks.insert("stick").isEmpty());
        theApp.m_pMediaMonitor = new MediaMonitor;
    }
    const QString name = kind == Save::Automatic ? QStringLiteral("auto_00006") : QStringLiteral("S");
    // On the stick itself: a confirmed power-off unmounts it.
    const QString folder =
        (kind == Save::Stick ? sticks.stickFolder("stick") : root.path(results)) + QLatin1Char('/') + name;
    const QString master = ResultTree::previousCountMaster(BF_TOTAL_CELL_COUNTING);
    c.roads.atPowerOff = [&] {
        EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 4) << "the result is whole at the power-off";
        EXPECT_EQ(partFiles(folder), QStringList());
        EXPECT_TRUE(root.readFile(master).contains("anonymous," + name.toUtf8() + ","))
            << "the count named in the previous counts at the power-off";
    };

    // Early: the progress box opens (the question, if any, comes up under
    // it); middle and late: the second and the last of the four files.
    FileSeams seams;
    const int commitAt = c.point == Point::Middle ? 2 : 4;
    seams.atCommit = [&](int n) {
        if (c.point != Point::Early && n == commitAt)
            c.takeRoad();
    };
    OnShow<SavingDlg> progress([&] {
        if (c.point == Point::Early)
            c.takeRoad();
    });

    SavePrintDlg dialog;
    dialog.setSettlePause(0);
    dialog.show();
    dialog.searchUSB();
    if (kind == Save::Automatic) {
        dialog.auto_save3();
    } else {
        if (kind == Save::Stick)
            dialog.findChild<QPushButton*>("BUTTON_USB")->click();
        dialog.findChild<QLineEdit*>("EDIT_FILENAME")->setText(name);
        dialog.EDIT_FILENAME_returnPressed();
    }
    EXPECT_TRUE(c.roads.waitForPowerOff(kPowerOffBoundMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isEnabled(); }, kBoundMs)) << "its box answered";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 4);
    EXPECT_TRUE(c.roads.settingsAtPowerOff.contains("Sequence%20count=" +
                                                    QByteArray::number(theApp.m_SaveReview.m_nSequenceCount)));
    theApp.m_pCellCounter = nullptr;
    releaseApp();
    theApp.m_SaveReview = settings;
    theApp.m_pCellCounter = engine;
}

// An export of stored results to the stick from the review screen.
enum class Export { OneCopied, AllCopied, OnePulled, AllFull };

void exportAt(Case& c, Export kind)
{
    TempRoot root;
    kovasim::UsbSticks sticks(root.root());
    ASSERT_TRUE(sticks.installStandIns());
    const QString results = ResultTree::modeFolder(BF_TOTAL_CELL_COUNTING);
    for (const QString result : {"R1", "R2"}) {
        for (const char* file : {".csv", "_RAW.tif", "_TAG.tif"})
            root.writeFile(results + "/" + result + "/" + result + file, UpdatePackage::noise(20000));
    }
    ASSERT_FALSE(sticks.insert("stick").isEmpty());
    ASSERT_TRUE(sticks.setFreeSpace("stick", quint64(1) << 30));
    theApp.m_CountingMode = BF_TOTAL_CELL_COUNTING;
    theApp.m_pMediaMonitor = new MediaMonitor;
    theApp.m_pPreviousCountCSV = new CSVReaderWriter(ResultTree::kPreviousCountLines, "%s",
                                                     ResultTree::previousCountHeader(BF_TOTAL_CELL_COUNTING));
    const bool all = kind == Export::AllCopied || kind == Export::AllFull;
    const bool fails = kind == Export::OnePulled || kind == Export::AllFull;
    const int files = all ? 6 : 3;
    // The stick itself: a confirmed power-off unmounts it.
    const QString stick = sticks.stickFolder("stick");
    // What stands on the stick is whole: each file as its source (a result
    // on its own, or in the mode's folder with all of them).
    const auto wholeOnStick = [&](bool complete) {
        EXPECT_EQ(partFiles(stick), QStringList());
        int found = 0;
        QDirIterator it(stick, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo copy(it.next());
            ++found;
            QFile file(copy.filePath());
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), root.readFile(results + "/" + copy.dir().dirName() + "/" + copy.fileName()))
                << copy.filePath().toStdString();
        }
        if (complete) {
            EXPECT_EQ(found, files);
        }
    };
    c.roads.atPowerOff = [&] { wholeOnStick(!fails); };

    // Success: the first, a middle and the last file; failure (the second
    // file's sync: the stick pulled, or full): the first file, the failure,
    // and its error on the screen.
    FileSeams seams;
    const int middle = all ? 3 : 2;
    seams.atCommit = [&](int n) {
        if ((c.point == Point::Early && n == 1) || (!fails && c.point == Point::Middle && n == middle) ||
            (!fails && c.point == Point::Late && n == files))
            c.takeRoadFromAnyThread();
    };
    seams.atSync = [&](int n, const QString&) {
        if (!fails || n < 2)
            return 0;
        if (n == 2 && c.point == Point::Middle)
            c.takeRoadFromAnyThread();
        if (kind == Export::OnePulled) {
            EXPECT_TRUE(sticks.pull("stick"));
        }
        return kind == Export::OnePulled ? EIO : ENOSPC;
    };
    ReviewDlg review;
    if (fails && c.point == Point::Late)
        c.takeRoadWhen(&review, [] {
            auto* box = qobject_cast<FileOperationDialog*>(QApplication::activeModalWidget());
            auto* ok = box ? box->findChild<QPushButton*>("BUTTON_OK") : nullptr;
            return ok && ok->isVisible();
        });
    auto* list = review.findChild<QTreeWidget*>("TREE_PAGE");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->topLevelItemCount() == 2; }, kBoundMs));
    list->setCurrentItem(list->topLevelItem(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return review.findChild<QPushButton*>("BUTTON_DISK_LIST")->text() == "USB"; },
                                kBoundMs));
    WhenModal<ReviewFuncDlg> choose([&](ReviewFuncDlg* dialog) {
        dialog->findChild<QPushButton*>(all ? "BUTTON_ALL" : "BUTTON_CURRENT")->click();
        if (dialog->isVisible())
            dialog->findChild<QPushButton*>("BUTTON_CANCEL")->click();
    });
    review.findChild<QPushButton*>("BUTTON_EXPORT")->click();
    EXPECT_TRUE(choose.done());
    EXPECT_TRUE(c.roads.waitForPowerOff(kPowerOffBoundMs));
    wholeOnStick(!fails);
    releaseApp();
}

// The previous counts, newest first, as a dated file on the stick.
void exportPreviousCountsAt(Case& c)
{
    TempRoot root;
    kovasim::UsbSticks sticks(root.root());
    ASSERT_TRUE(sticks.installStandIns());
    const QByteArray master = QByteArray(ResultTree::previousCountHeader(BF_TOTAL_CELL_COUNTING)) +
                              "\nanonymous,first,01 Dec 2026 10:00,2.5x10e6,120,0.0,12.3,DEFAULT"
                              "\nanonymous,second,01 Dec 2026 11:00,1.0x10e5,40,0.0,11.0,PBMC";
    root.writeFile(ResultTree::previousCountMaster(BF_TOTAL_CELL_COUNTING), master);
    QDir().mkpath(root.path(ResultTree::modeFolder(BF_TOTAL_CELL_COUNTING)));
    ASSERT_FALSE(sticks.insert("stick").isEmpty());
    theApp.m_CountingMode = BF_TOTAL_CELL_COUNTING;
    theApp.m_pMediaMonitor = new MediaMonitor;
    theApp.m_pPreviousCountCSV = ResultTree::readPreviousCounts(BF_TOTAL_CELL_COUNTING).release();
    ASSERT_NE(theApp.m_pPreviousCountCSV, nullptr);
    // The stick itself: a confirmed power-off unmounts it.
    const QDir stick(sticks.stickFolder("stick"));
    const auto exported = [&] { return stick.entryList({"PreviousCount_*.csv"}, QDir::Files); };
    c.roads.atPowerOff = [&] {
        EXPECT_EQ(partFiles(stick.path()), QStringList());
        ASSERT_EQ(exported().size(), 1) << "on the stick, whole, at the power-off";
        QFile table(stick.filePath(exported().first()));
        EXPECT_TRUE(table.open(QIODevice::ReadOnly));
        EXPECT_TRUE(table.readAll().endsWith("first,01 Dec 2026 10:00,2.5x10e6,120,0.0,12.3,DEFAULT"));
    };

    // The table written for the copy, the copy's sync and its commit.
    FileSeams seams;
    seams.atCommit = [&](int n) {
        if ((c.point == Point::Early && n == 1) || (c.point == Point::Late && n == 2))
            c.takeRoad();
    };
    seams.atSync = [&](int n, const QString&) {
        if (c.point == Point::Middle && n == 1)
            c.takeRoad();
        return 0;
    };
    ReviewDlg review;
    review.findChild<QPushButton*>("BUTTON_EXPORT_CSV")->click();
    EXPECT_TRUE(c.roads.waitForPowerOff(kPowerOffBoundMs));
    EXPECT_EQ(exported().size(), 1);
    releaseApp();
}

// A software update from the stick, held back at one of its stages: the
// root's tar and the package's install script wait at gates the test arms.
enum class Stage { Ready, Backup, Unpacking, Install, Rollback };

const char* gateName(Stage stage, Point point)
{
    static const char* const names[][3] = {
        {"", "", ""},
        {"backup-early", "backup-middle", "backup-late"},
        {"unpack-early", "unpack-middle", "unpack-late"},
        {"install-early", "install-middle", "install-late"},
        {"rollback-early", "rollback-middle", "rollback-late"},
    };
    return names[static_cast<int>(stage)][static_cast<int>(point)];
}

void installGates(const TempRoot& root)
{
    // gate NAME: when the test armed NAME, says it is reached and waits until opened.
    root.writeScript("/bin/gate", "dir=\"$KOVA3_ROOT/run/gates\"\n"
                                  "[ -e \"$dir/$1.armed\" ] || exit 0\n"
                                  ": > \"$dir/$1.reached\"\n"
                                  "while [ ! -e \"$dir/$1.open\" ]; do sleep 0.02; done\n");
    // tar as the host's, gated before, during and after the backup, the
    // unpacking and the restore.
    root.writeScript("/bin/tar", "real=/usr/bin/tar; [ -x \"$real\" ] || real=/bin/tar\n"
                                 "case \"$*\" in\n"
                                 "  *-czf*) stage=backup ;;\n"
                                 "  *-xzf*KOVA3_restore_*) stage=rollback ;;\n"
                                 "  *-xzf*) stage=unpack ;;\n"
                                 "  *) exec \"$real\" \"$@\" ;;\n"
                                 "esac\n"
                                 "gate=\"$KOVA3_ROOT/bin/gate\"\n"
                                 "\"$gate\" $stage-early\n"
                                 "\"$real\" \"$@\" & pid=$!\n"
                                 "\"$gate\" $stage-middle\n"
                                 "wait $pid; status=$?\n"
                                 "\"$gate\" $stage-late\n"
                                 "exit $status\n");
    QDir().mkpath(root.path("/run/gates"));
}

void updateAt(Case& c, Stage stage)
{
    TempRoot root;
    layOutInstallation(root);
    installGates(root);
    const bool fails = stage == Stage::Rollback;
    const QByteArray script = "gate=\"$KOVA3_ROOT/bin/gate\"\nbin=\"$KOVA3_ROOT/opt/KOVA3/bin\"\n"
                              "\"$gate\" install-early\n"
                              "printf 'new program\\n' > \"$bin/KOVA3.app\"\nrm -f \"$bin/Verifier\"\n"
                              "\"$gate\" install-middle\n"
                              "cat > \"$KOVA3_ROOT/opt/KOVA3/conf/KOVA3.ini\" <<'END'\n"
                              "[Software]\nVersion%20SW=1.0.3\nEND\n"
                              "\"$gate\" install-late\n" +
                              QByteArray(fails ? "exit 3\n" : "exit 0\n");
    ASSERT_TRUE(UpdatePackage("1.0.3", script).write(root.path(kPackage)));
    const QMap<QString, QString> before = folderSnapshot(root.path(kInstall));
    theApp.m_CurrentVersion = kRunning;
    const bool installs = stage == Stage::Install || stage == Stage::Rollback;

    UpdateSoftwareDlg dialog;
    dialog.worker().setUnpackPause(0);
    dialog.show();
    const SoftWareMessageType end = stage == Stage::Install ? SOFTWARE_COMPLETE
                                    : fails                 ? SOFTWARE_FAILURE
                                                            : SOFTWARE_READY;
    const auto ended = [&] { return dialog.messageType() == end && !dialog.worker().isRunning(); };
    c.roads.atPowerOff = [&] {
        EXPECT_TRUE(ended()) << "powered off in state " << dialog.messageType();
        EXPECT_EQ(partFiles(root.path(kRestore)), QStringList());
        const QMap<QString, QString> now = folderSnapshot(root.path(kInstall));
        if (stage == Stage::Install) {
            EXPECT_EQ(root.readFile(kInstall + "/KOVA3.app"), "new program\n");
        } else {
            EXPECT_EQ(now, before) << "the installation whole";
        }
    };

    const auto ready = [&dialog] { return dialog.messageType() == SOFTWARE_READY; };
    if (stage == Stage::Ready) {
        if (c.point == Point::Early)
            c.takeRoadWhen(&dialog, ready);
        else if (c.point == Point::Middle)
            c.takeRoadWhen(&dialog, [&] { return ready() && !dialog.worker().isRunning(); });
        else
            c.takeRoadWhen(&dialog, [&, repainted = false]() mutable {
                if (!ready() || dialog.worker().isRunning())
                    return false;
                dialog.repaint();
                return std::exchange(repainted, true);
            });
    } else {
        const QString gate = root.path("/run/gates/") + gateName(stage, c.point);
        root.writeFile(QStringLiteral("/run/gates/%1.armed").arg(gateName(stage, c.point)), "");
        c.takeRoadWhen(&dialog, [gate, &c] {
            if (!QFileInfo::exists(gate + ".reached"))
                return false;
            c.takeRoadAndSettle();
            QFile open(gate + ".open");
            return open.open(QIODevice::WriteOnly);
        }, false);
    }
    auto* ok = dialog.findChild<QPushButton*>("BUTTON_OK");
    ok->click();
    ASSERT_EQ(dialog.messageType(), SOFTWARE_FOUND);
    ok->click();
    if (installs) {
        ASSERT_TRUE(QTest::qWaitFor(ready, kBoundMs));
        ok->click();
    }
    EXPECT_TRUE(QTest::qWaitFor(ended, kBoundMs)) << "state " << dialog.messageType();
    EXPECT_TRUE(c.roads.waitForPowerOff(kPowerOffBoundMs));
    EXPECT_TRUE(unpackedPackages(root).isEmpty()) << unpackedPackages(root).join(' ').toStdString();
    EXPECT_EQ(settingsWritten(c.roads.settingsAtPowerOff), stage != Stage::Install)
        << c.roads.settingsAtPowerOff.toStdString();
}

// ----- the table

struct WorkRow;

// How the aging run's automatic saves end: written, refused, a file that
// cannot be forced to the medium (EIO, no box of its own), or the report
// that does not fit (ENOSPC: message 15 comes before message 5).
enum class AgingSave { Written, Refused, Failing, ReportFails };

// The roads against one kind of long work, on the counting screen's
// instrument (the aging run counts on it for real; the other work runs in a
// root of its own).
class PowerAfterWork : public CountRun, public ::testing::WithParamInterface<const WorkRow*>
{
public:
    // An aging run of three counts with automatic saving, from the Count key.
    // Saves written: the road at the first count's end (its save to come),
    // the first save's start, and the second count's start; the run ends at
    // its next step after the road: after one count and its save, or two.
    // A save refused (a name no save may take) or failing (its first file
    // cannot be forced to the medium, or its report does not fit): the road
    // at the first count's end, at the failure, and with its box up; the run
    // ends with the failure, and its boxes (the save's, then message 37)
    // follow the power-off.
    void agingRunAt(Case& c, AgingSave save);
    // The result the saves write: plain frames, quickly written.
    CountedResult& counted();

private:
    const ScopedStopBound m_stopBound{kWorkStopBoundMs};
    std::unique_ptr<CountedResult> m_result;
};

void PowerAfterWork::agingRunAt(Case& c, AgingSave save)
{
    useMode(BF_TOTAL_CELL_COUNTING);
    const QString results = platform::rootPath(ResultTree::modeFolder(BF_TOTAL_CELL_COUNTING));
    QDir(results).removeRecursively();
    QDir().mkpath(results);
    QFile::remove(platform::rootPath(QString::fromLatin1(kova::kMainIni)));
    theApp.m_bAgingMode = true;
    theApp.m_nAgingCount = 3;
    theApp.m_nAgingProgress = 0;
    theApp.m_SaveReview.m_bAutoSave = true;
    theApp.m_SaveReview.m_strBaseName = save == AgingSave::Refused ? QStringLiteral("aging.") : QStringLiteral("aging");
    theApp.m_SaveReview.m_strSuffixType = QStringLiteral("Sequence");
    theApp.m_SaveReview.m_nSequenceCount = 1;
    c.roads.atCountScreenDeletion = [this] { dlg->stopCamera(true); };
    dlg = std::make_unique<CountDlg>();
    // The screen goes with its case, whatever its outcome, as leaving it
    // does: a run or a count still under way ends here, its holds released
    // to this case's roads, not to the next case's.
    const auto leave = qScopeGuard([this] {
        theApp.m_bAgingMode = false;
        dlg.reset();
    });
    CountDlg::Home home;
    home.openCamera = [this] { return openCamera(); };
    home.closed = [this] { ++closes; };
    dlg->setHome(home);
    ASSERT_NO_FATAL_FAILURE(enterAndWaitForTheLiveView());

    int counts = 0;
    QObject::connect(dlg.get(), &CountDlg::signalAppendCSVData, [&] {
        if (++counts == 1 && c.point == Point::Early)
            c.takeRoad();
    });
    const bool written = save == AgingSave::Written;
    FileSeams seams;
    seams.atSync = [&](int n, const QString& target) {
        const bool report = target.endsWith(QLatin1String(".pdf"));
        if (!(save == AgingSave::Failing && n == 1) && !(save == AgingSave::ReportFails && report))
            return 0;
        if (c.point == Point::Middle)
            c.takeRoad();
        return save == AgingSave::Failing ? EIO : ENOSPC;
    };
    OnShow<SavingDlg> saving([&] {
        if (written && c.point == Point::Middle)
            c.takeRoad();
    });
    OnShow<MessageExDlg> refused([&] {
        if (save == AgingSave::Refused && c.point == Point::Middle)
            c.takeRoad();
    });
    if (c.point == Point::Late) {
        if (written) {
            c.takeRoadWhen(dlg.get(), [this] { return child<QLabel>("LABEL_AGING_CUR")->text() == "1"; }, false);
        } else {
            // The failure's box up, and drawn.
            c.takeRoadWhen(dlg.get(), [repainted = false]() mutable {
                auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                auto* ok = box ? box->findChild<QPushButton*>("BUTTON_OK") : nullptr;
                const bool outcome = qobject_cast<SavingDlg*>(box) || qobject_cast<MessageExDlg*>(box)
                                     || qobject_cast<MessageDlg*>(box);
                if (!ok || !ok->isVisible() || !outcome)
                    return false;
                box->repaint();
                return std::exchange(repainted, true);
            }, false);
        }
    }
    const int expected = !written ? 1 : c.point == Point::Late ? 2 : 1;
    const auto whole = [&] {
        EXPECT_EQ(partFiles(results), QStringList());
        const QByteArray master = instrument.readFile(ResultTree::previousCountMaster(BF_TOTAL_CELL_COUNTING));
        for (int n = 1; written && n <= expected; ++n) {
            const QString name = QStringLiteral("aging_%1").arg(n, 5, 10, QLatin1Char('0'));
            EXPECT_EQ(QDir(results + "/" + name).entryList(QDir::Files).size(), 4) << n;
            EXPECT_TRUE(master.contains("," + name.toUtf8() + ",")) << "named in the previous counts: " << n;
        }
    };
    c.roads.atPowerOff = [&] {
        // A failed save ends the run; its flag goes with the boxes that follow.
        if (written) {
            EXPECT_FALSE(theApp.m_bAgingMode) << "the run ended before the power-off";
        }
        EXPECT_EQ(counts, expected);
        whole();
    };
    child<QPushButton>("BUTTON_COUNT")->click();
    // A count and its save before the road (at the late point), then the road.
    EXPECT_TRUE(c.roads.waitForPowerOff(kWorkStopBoundMs + kPowerOffBoundMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !theApp.m_bAgingMode; }, kBoundMs));
    EXPECT_EQ(counts, expected) << "no count after the power-off";
    whole();
    EXPECT_TRUE(settingsWritten(c.roads.settingsAtPowerOff));
}

CountedResult& PowerAfterWork::counted()
{
    if (!m_result) {
        VelimBio::CellCounter* const engine = theApp.m_pCellCounter;
        m_result = std::make_unique<CountedResult>(BF_TOTAL_CELL_COUNTING);
        theApp.m_pCellCounter = engine;  // the saves lend it theApp
        const cv::Mat plain(KovaCoreApp::kCanvasRows, KovaCoreApp::kCanvasCols, CV_8UC3, cv::Scalar(90, 90, 90));
        m_result->engine().setImages(plain, plain);
    }
    return *m_result;
}

// Every kind of long work, with the outcomes it may have; each its own test.
// The program runs whole in shards (its CMakeLists), each taking every
// n-th row, so that each holds a share of every group of kinds.
struct WorkRow
{
    const char* group;  // "aging", "save" or "transfer"
    const char* name;
    void (*run)(PowerAfterWork& test, Case& c);
};

const WorkRow kWorks[] = {
    {"aging", "AgingRun", [](PowerAfterWork& t, Case& c) { t.agingRunAt(c, AgingSave::Written); }},
    {"aging", "AgingRunWhoseSaveIsRefused", [](PowerAfterWork& t, Case& c) { t.agingRunAt(c, AgingSave::Refused); }},
    {"aging", "AgingRunWhoseSaveFails", [](PowerAfterWork& t, Case& c) { t.agingRunAt(c, AgingSave::Failing); }},
    {"aging", "AgingRunWhoseReportFails", [](PowerAfterWork& t, Case& c) { t.agingRunAt(c, AgingSave::ReportFails); }},
    {"save", "SaveToTheStorage", [](PowerAfterWork& t, Case& c) { saveAt(c, Save::Internal, t.counted()); }},
    {"save", "SaveToAStick", [](PowerAfterWork& t, Case& c) { saveAt(c, Save::Stick, t.counted()); }},
    {"save", "AutomaticSave", [](PowerAfterWork& t, Case& c) { saveAt(c, Save::Automatic, t.counted()); }},
    {"transfer", "ExportOfOneCopied", [](PowerAfterWork&, Case& c) { exportAt(c, Export::OneCopied); }},
    {"transfer", "ExportOfAllCopied", [](PowerAfterWork&, Case& c) { exportAt(c, Export::AllCopied); }},
    {"transfer", "ExportOfOneStickPulled", [](PowerAfterWork&, Case& c) { exportAt(c, Export::OnePulled); }},
    {"transfer", "ExportOfAllStickFull", [](PowerAfterWork&, Case& c) { exportAt(c, Export::AllFull); }},
    {"transfer", "PreviousCountsExport", [](PowerAfterWork&, Case& c) { exportPreviousCountsAt(c); }},
    {"transfer", "UpdateAtReady", [](PowerAfterWork&, Case& c) { updateAt(c, Stage::Ready); }},
    {"transfer", "UpdateDuringTheBackup", [](PowerAfterWork&, Case& c) { updateAt(c, Stage::Backup); }},
    {"transfer", "UpdateDuringTheUnpacking", [](PowerAfterWork&, Case& c) { updateAt(c, Stage::Unpacking); }},
    {"transfer", "UpdateDuringTheInstall", [](PowerAfterWork&, Case& c) { updateAt(c, Stage::Install); }},
    {"transfer", "UpdateDuringTheRollback", [](PowerAfterWork&, Case& c) { updateAt(c, Stage::Rollback); }},
};

void PrintTo(const WorkRow* work, std::ostream* os)
{
    *os << work->group << ": " << work->name;
}

TEST_P(PowerAfterWork, ThePowerRoadsComeAfterItWhateverItsOutcome)
{
    ASSERT_TRUE(sim::installReportResources(platform::instrumentRoot()));
    CountDlg::seams().agingPauseMs = 0;
    theApp.m_pImReaderWriter = nullptr;  // the fixture's, which no power-off may delete
    for (Point point : {Point::Early, Point::Middle, Point::Late}) {
        for (Road road : {Road::Switch, Road::Idle}) {
            SCOPED_TRACE(QStringLiteral("%1 point, %2")
                             .arg(point == Point::Early ? "early" : point == Point::Middle ? "middle" : "late",
                                  road == Road::Switch ? "switch and OK" : "idle limit")
                             .toStdString());
            // theApp owns what it holds, as in the program: a confirmed power-off deletes it.
            if (!theApp.m_pCamera)
                theApp.m_pCamera = new OV5642Camera;
            if (!theApp.m_pImReaderWriter)
                theApp.m_pImReaderWriter = new ImReaderWriter;
            Case c(road, point);
            GetParam()->run(*this, c);
            EXPECT_TRUE(c.taken) << "the point never came";
            EXPECT_TRUE(road == Road::Idle || c.answered) << "the question could not be answered";
            EXPECT_TRUE(c.roads.waitForPowerOff(kBoundMs)) << c.roads.events.join(", ").toStdString();
            EXPECT_EQ(c.boxesInTheWay, QStringList()) << "the power-off waited for a box";
            if (HasFatalFailure())
                return;
        }
    }
    delete theApp.m_pImReaderWriter;
    theApp.m_pImReaderWriter = &reader;
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfWork, PowerAfterWork, ::testing::ValuesIn([] {
                             std::vector<const WorkRow*> rows;
                             for (const WorkRow& row : kWorks)
                                 rows.push_back(&row);
                             return rows;
                         }()),
                         CaseName());

}  // namespace
