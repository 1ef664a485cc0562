#include "CountScreenFixture.h"

#include "CameraFaults.h"
#include "CaseName.h"
#include "StoredImage.h"

#include "Count/DiluionCalculatorDlg.h"
#include "Count/SavePrintDlg.h"
#include "DoCellCounting/DoCellCounting.h"
#include "VirtualPrinter.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "ScreenTouch.h"
#include "WhenModal.h"

#include "Algorithm/alg_Autofocus.h"
#include "File_IO/CSVReaderWriter.h"
#include "File_IO/ImReaderWriter.h"
#include "KovaCore/ResultTree.h"
#include "Message/MessageCatalogue.h"
#include "Saving/SavingThread.h"

#include "velimbio/CellCounter.h"

#include "platform/HoldCheck.h"
#include "platform/Root.h"
#include "platform/SimulatedVideo.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>

#include <opencv2/core.hpp>

#include <algorithm>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

using platform::SimulatedVideo;

namespace {

// A camera whose stream cannot start: it opens at no size.
SimulatedVideo::Faults noStream()
{
    SimulatedVideo::Faults faults;
    faults.streamOnFailure = true;
    return faults;
}

TEST_F(CountRun, CountTakesTheProtocolSnapshotStopsTheLiveViewAndReopensTheCameraAfter)
{
    enterAndWaitForTheLiveView();
    theApp.m_Loaded_Total_Protocol.gating_min_size = 7;
    const int opened = opens;
    QSignalSpy started(dlg.get(), &CountDlg::start_do_counting);
    QSignalSpy done(dlg.get(), &CountDlg::signalAppendCSVData);

    child<QPushButton>("BUTTON_COUNT")->click();

    ASSERT_EQ(started.count(), 1);
    EXPECT_FALSE(dlg->isLiveViewRunning()) << "the worker has the camera";
    EXPECT_EQ(dlg->state(), CountDlg::StateCounting);
    EXPECT_TRUE(theApp.m_bBusy);
    EXPECT_FALSE(child("BUTTON_HOME")->isEnabled());
    EXPECT_EQ(theApp.m_Counted_Total_Protocol.gating_min_size, -1);
    EXPECT_EQ(theApp.m_Counted_Total_Protocol.gating_max_size, -1);
    EXPECT_EQ(theApp.m_Counted_Total_Protocol.max_search_size, theApp.m_Loaded_Total_Protocol.max_search_size);
    EXPECT_GT(dlg->greenReference(), 100.0f) << "measured on the live frame";

    ASSERT_TRUE(done.wait(kCountWaitMs));
    EXPECT_EQ(dlg->state(), CountDlg::StateResult);
    EXPECT_EQ(opens, opened + 1);
    EXPECT_TRUE(theApp.m_pCamera->isRunning());
    EXPECT_EQ(theApp.m_pCamera->width(), 1280) << "back at the live view's size";
    EXPECT_FALSE(dlg->isLiveViewRunning()) << "the live view waits for Next Count";
    EXPECT_FALSE(theApp.m_bBusy);
    EXPECT_TRUE(child("BUTTON_HOME")->isEnabled());
    EXPECT_EQ(theApp.m_CountResult.dilution, float(theApp.m_Loaded_Total_Protocol.dilution_factor));
    EXPECT_EQ(theApp.m_CountResult.z_position, theApp.m_nZstageCurrentPos);
    EXPECT_TRUE(dlg->view() == (ImageNavigation::View{4, ImageNavigation::kResultView}));
    EXPECT_EQ(child<QPushButton>("BUTTON_RESULT_ZOOM")->text(), "    4x");
}

// A count stores where the stage stood as its frame was taken: read as the
// count starts and found unchanged as its result comes; -1 when that cannot
// be confirmed. Before, the kept number was copied, wherever the stage was.
TEST_F(CountRun, ACountStoresWhereTheStageStoodOrNoPlace)
{
    const int moved = TestInstrument::kFocus + 1000;
    const struct
    {
        const char* name;
        std::function<void(McuSimulator&)> atPress;     // as Count is pressed
        std::function<void(McuSimulator&)> atCounting;  // as the worker is asked to count
        std::set<int> stored;                           // the Z positions allowed
    } cases[] = {
        {"as it stands", {}, {}, {TestInstrument::kFocus}},
        {"moved under the count", {}, [&](McuSimulator& m) { m.setPosition(moved); }, {-1}},
        {"no read answered", [](McuSimulator& m) { m.setVerbFault("GET_POS", McuSimulator::Fault::Silence); }, {},
         {-1}},
        {"another number read first",
         [](McuSimulator& m) { m.faultReadAnswer(McuSimulator::Fault::OtherNumber); }, {},
         {TestInstrument::kFocus, -1}},
    };
    instrument.controller->setTimeouts(200, 500);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        enterAndWaitForTheLiveView();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !instrument.arbiter->isHeld(); }, kWaitMs)) << "still centring";
        ASSERT_EQ(instrument.mcu.state().position, TestInstrument::kFocus);
        if (c.atPress)
            c.atPress(instrument.mcu);
        QMetaObject::Connection atCounting;
        if (c.atCounting)
            atCounting = QObject::connect(dlg.get(), &CountDlg::start_do_counting,
                                          [&] { c.atCounting(instrument.mcu); });

        countOnce();

        QObject::disconnect(atCounting);
        instrument.mcu.setVerbFault("GET_POS", McuSimulator::Fault::None);
        EXPECT_EQ(c.stored.count(theApp.m_CountResult.z_position), 1u) << theApp.m_CountResult.z_position;
        child<QPushButton>("BUTTON_NEXT_COUNT")->setEnabled(true);
        ModalAnswerer answerer;
        answerer.plan(true);
        child<QPushButton>("BUTTON_NEXT_COUNT")->click();
        dlg->stopCamera(false);
    }
}

TEST_F(CountRun, AutofocusedCountingFocusesFirst)
{
    theApp.m_bAutofocusedCounting = true;
    theApp.m_nZstageCenterPos = TestInstrument::kFocus - 2000;
    instrument.mcu.setPosition(theApp.m_nZstageCenterPos);
    enterAndWaitForTheLiveView();
    QStringList order;
    QObject::connect(dlg.get(), &CountDlg::sig_endAutoFocusing, [&] { order << "focused"; });
    QObject::connect(dlg.get(), &CountDlg::start_do_counting, [&] { order << "counting"; });

    countOnce();

    EXPECT_EQ(order, QStringList({"focused", "counting"}));
    EXPECT_LE(std::abs(theApp.m_CountResult.z_position - TestInstrument::kFocus), alg_Autofocus::kStepSize);
}

// An autofocused count whose focus search met one position read answered
// with another number (at its sharpest stop: 10000 steps off) or one read
// that got no answer: the count was kept with the stage at a place it never
// was, or ended with message 48. A read is believed once confirmed, and one
// that got no answer is read once more: the count goes on, says nothing, and
// the stage rests at the focus, where the link and the kept position say.
TEST_F(CountRun, AnAutofocusedCountGoesOnPastACorruptedOrOneLostRead)
{
    // The sweep from 26416, 512 apart: its 12th stop, 32048, the sharpest;
    // the reads are the search's start, then one at each stop.
    constexpr int kSharpestStopsRead = 13;
    const struct
    {
        const char* what;
        McuSimulator::Fault fault;
    } cases[] = {
        {"the sharpest stop's read another number", McuSimulator::Fault::OtherNumber},
        {"the sharpest stop's read lost", McuSimulator::Fault::Silence},
    };
    theApp.m_bAutofocusedCounting = true;
    theApp.m_nZstageCenterPos = TestInstrument::kFocus - 2000;
    // Short for a lost answer, ample for the read once more under load.
    instrument.controller->setTimeouts(Controller::kWriteTimeoutMs, 1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        instrument.mcu.setPosition(theApp.m_nZstageCenterPos);
        enterAndWaitForTheLiveView();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !instrument.arbiter->isHeld(); }, kWaitMs)) << "the centring's move";
        const std::size_t rows = theApp.m_pPreviousCountCSV->csv().size();
        ModalAnswerer boxes;
        instrument.mcu.faultReadAnswer(c.fault, kSharpestStopsRead);

        countOnce();

        EXPECT_FALSE(instrument.mcu.readAnswerFaultPending());
        EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(" | ").toStdString();
        EXPECT_EQ(theApp.m_pPreviousCountCSV->csv().size(), rows + 1);
        const int stage = instrument.mcu.state().position;
        EXPECT_LE(std::abs(stage - TestInstrument::kFocus), alg_Autofocus::kStepSize);
        EXPECT_EQ(instrument.controller->currentPosition(), stage);
        EXPECT_EQ(theApp.m_nZstageCurrentPos, stage);
        EXPECT_EQ(theApp.m_CountResult.z_position, stage);
        boxes.plan(true);
        child<QPushButton>("BUTTON_NEXT_COUNT")->click();
        dlg->stopCamera(false);
    }
}

TEST_F(CountRun, AfterFindCellsTheCountsUseTheAutoExposureRegisters)
{
    // The factory's trypan-blue calibration: the slide's levels at 1280 × 960, 0.26 of the exposure at full size.
    instrument.writeFile(kova::kCalibrationCusIni,
                         "[1280]\n0x3501=0x03\n0x3502=0xE8\n0x350A=0x00\n0x350B=0x00\n0x3400=0x05\n0x3401=0x00\n"
                         "0x3402=0x04\n0x3403=0x00\n0x3404=0x04\n0x3405=0x00\n"
                         "[5M]\n0x3501=0x01\n0x3502=0x04\n0x350A=0x00\n0x350B=0x00\n0x3400=0x05\n0x3401=0x00\n"
                         "0x3402=0x04\n0x3403=0x00\n0x3404=0x04\n0x3405=0x00\n");
    enterAndWaitForTheLiveView();
    child<QPushButton>("BUTTON_FIND_CELLS")->click();
    ASSERT_TRUE(QFile::exists(instrument.path(kova::kAutoExposureIni)));

    countOnce();
    EXPECT_EQ(CUR_CAL_INI, kova::kAutoExposureIni);
    EXPECT_GT(theApp.m_CountResult.total_cell, 0);

    // A new entry takes the counting mode's calibration again.
    dlg->stopCamera(false);
    dlg->Init();
    EXPECT_EQ(CUR_CAL_INI, kova::kCalibrationBfnIni);
}

TEST_F(CountRun, TheResultPageShowsFourRowsInTotalCountingAndNineWithViability)
{
    const char* const kAll[] = {"TOTAL_CELL_CONCENTRATION", "LIVE_CELL_CONCENTRATION", "DEAD_CELL_CONCENTRATION",
                                "VIABILITY", "AVERAGE_SIZE", "TOTAL_CELL_NUMBER", "LIVE_CELL_NUMBER",
                                "DEAD_CELL_NUMBER", "DILUTION_FACTOR"};
    const struct
    {
        int mode;
        std::vector<const char*> rows;  // shown, top to bottom
    } cases[] = {
        {BF_TOTAL_CELL_COUNTING, {"TOTAL_CELL_CONCENTRATION", "AVERAGE_SIZE", "TOTAL_CELL_NUMBER", "DILUTION_FACTOR"}},
        {BF_CELL_COUNTING_VIABILITY, {std::begin(kAll), std::end(kAll)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        useMode(c.mode);
        enterAndWaitForTheLiveView();
        countOnce();
        const TCountImageInfo& r = theApp.m_CountResult;
        for (const char* name : kAll) {
            const bool shown = std::find_if(c.rows.begin(), c.rows.end(),
                                            [&](const char* row) { return qstrcmp(row, name) == 0; })
                               != c.rows.end();
            EXPECT_EQ(child(QStringLiteral("LABEL_%1").arg(name).toLatin1())->isHidden(), !shown) << name;
            EXPECT_EQ(child(QStringLiteral("LABEL_%1_TITLE").arg(name).toLatin1())->isHidden(), !shown) << name;
        }
        for (std::size_t row = 0; row < c.rows.size(); ++row)
            EXPECT_EQ(child(QStringLiteral("LABEL_%1").arg(c.rows[row]).toLatin1())->y(), 40 + 35 * int(row));
        EXPECT_EQ(child<QLabel>("LABEL_TOTAL_CELL_NUMBER")->text(), QStringLiteral("%1 cells").arg(r.total_cell));
        EXPECT_EQ(child<QLabel>("LABEL_TOTAL_CELL_CONCENTRATION")->text(),
                  ResultTexts::concentration(r.total, r.total_exp));
        EXPECT_GT(r.total_cell, 0);
        if (c.mode == BF_TOTAL_CELL_COUNTING) {
            EXPECT_EQ(r.live_cell, 0);
            EXPECT_EQ(r.dead_cell, 0);
            EXPECT_EQ(r.viability, 0.0f);
        } else {
            EXPECT_EQ(r.live_cell + r.dead_cell, r.total_cell);
            EXPECT_EQ(child<QLabel>("LABEL_VIABILITY")->text(), QStringLiteral("%1 %").arg(double(r.viability), 0, 'f', 1));
        }
        child<QPushButton>("BUTTON_NEXT_COUNT")->setEnabled(true);
        ModalAnswerer answerer;
        answerer.plan(true);
        child<QPushButton>("BUTTON_NEXT_COUNT")->click();
        EXPECT_EQ(dlg->state(), CountDlg::StateCount);
        dlg->stopCamera(false);
    }
}

TEST_F(CountRun, TheResultImageIsThePlainPictureAndTheOverlayHasTheRings)
{
    theApp.m_SaveReview.m_bEnableScaleBar = true;
    enterAndWaitForTheLiveView();
    countOnce();
    // Each call rewrites the engine's one output image: copies of both.
    const cv::Mat tagged = theApp.m_pCellCounter->getOverlayImageData2(true).clone();
    const cv::Mat plain = theApp.m_pCellCounter->getOverlayImageData2(false).clone();
    cv::Mat difference, channels[3];
    cv::absdiff(tagged, plain, difference);
    cv::split(difference, channels);
    EXPECT_GT(cv::countNonZero(channels[0] | channels[1] | channels[2]), 10 * theApp.m_CountResult.total_cell)
        << "a ring round every cell";
    // The Image page's picture with tags and the scale bar on.
    EXPECT_GT(cv::norm(theApp.getScaleBarImg(), plain, cv::NORM_L1), 0.0);
}

TEST_F(CountRun, EachCountAddsItsRowToTheMasterAndTheNewestFirstCopy)
{
    // A full table: the oldest row goes.
    for (int row = 1; row <= 1000; ++row)
        theApp.m_pPreviousCountCSV->fillDataField("anonymous,row%d,01 Jan 2026 00:00:00,1.00e5,%d,10.0,DEFAULT", row, row);
    enterAndWaitForTheLiveView();
    QStringList appended;
    QObject::connect(dlg.get(), &CountDlg::signalAppendCSVData,
                     [&](const std::string& line) { appended << QString::fromStdString(line); });

    countOnce();

    ASSERT_EQ(appended.size(), 1);
    const QString row = appended[0];
    EXPECT_EQ(row.split(',').size(), 7);
    EXPECT_TRUE(row.endsWith(",DEFAULT"));
    const QString master = ResultTree::previousCountMaster(BF_TOTAL_CELL_COUNTING);
    EXPECT_FALSE(instrument.readFile(master).endsWith('\n')) << "no line end after the last row";
    const QStringList written = lines(master);
    ASSERT_EQ(written.size(), 1001);
    EXPECT_EQ(written[0], ResultTree::previousCountHeader(BF_TOTAL_CELL_COUNTING));
    EXPECT_TRUE(written[1].contains(",row2,")) << "row1 rolled out";
    EXPECT_EQ(written[1000], row);
    const QStringList copy = lines(ResultTree::previousCountCopy(BF_TOTAL_CELL_COUNTING));
    ASSERT_EQ(copy.size(), 1001);
    EXPECT_EQ(copy[1], row) << "newest first";
    EXPECT_TRUE(copy[1000].contains(",row2,"));
}

TEST_F(CountRun, AnAgingRunCountsUntilItsNumberAndSaysSo)
{
    CountDlg::seams().agingPauseMs = 0;
    theApp.m_bAgingMode = true;
    theApp.m_nAgingCount = 3;
    enterAndWaitForTheLiveView();
    QStringList shown;
    QObject::connect(dlg.get(), &CountDlg::signalAppendCSVData,
                     [&] { shown << child<QLabel>("LABEL_AGING_CUR")->text(); });
    ModalAnswerer answerer;
    answerer.plan(true);

    child<QPushButton>("BUTTON_COUNT")->click();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.shown.isEmpty(); }, 2 * kCountWaitMs));
    EXPECT_TRUE(answerer.shown[0].contains("Cell counting aging finish!"));
    // The label counts the finished counts as each next one starts.
    EXPECT_EQ(shown, QStringList({"", "1", "2"}));
    EXPECT_EQ(child<QLabel>("LABEL_AGING_CUR")->text(), "3");
    EXPECT_FALSE(theApp.m_bAgingMode);
    EXPECT_FALSE(theApp.m_bBusy) << "the run ended, the screen still busy";
    EXPECT_EQ(theApp.m_pPreviousCountCSV->csv().size(), 4u);
    EXPECT_EQ(answerer.unplanned, 0);
}

// Automatic saving on, each count named "<base>_<sequence>" from `sequence`
// on; false when the report's resources could not be installed.
bool saveEachCountAs(const char* base, int sequence)
{
    SaveReview_s& save = theApp.m_SaveReview;
    save.m_bAutoSave = true;
    save.m_strBaseName = QString::fromLatin1(base);
    save.m_strSuffixType = QStringLiteral("Sequence");
    save.m_nSequenceCount = sequence;
    return sim::installReportResources(platform::instrumentRoot());
}

// The count is saved under the settings' name, under the dimmed screen,
// through a saving box the user closes.
TEST_F(CountRun, AnAutomaticSaveAfterACountNamesTheResultByTheSettings)
{
    ASSERT_TRUE(saveEachCountAs("run", 7));
    enterAndWaitForTheLiveView();
    ModalAnswerer answerer;
    bool dimmedWhileShown = false;
    answerer.plan(true, [&] { dimmedWhileShown = !child<QLabel>("DIM_OVERLAY")->isHidden(); });

    countOnce();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.allPlannedAnswered(); }, kWaitMs));
    EXPECT_EQ(answerer.shown.value(0), "<p><br/>Save completed!</p>");
    EXPECT_TRUE(dimmedWhileShown);
    EXPECT_TRUE(child<QLabel>("DIM_OVERLAY")->isHidden());
    EXPECT_EQ(QDir(platform::rootPath(ResultTree::modeFolder(BF_TOTAL_CELL_COUNTING) + "/run_00007"))
                  .entryList(QDir::Files, QDir::Name),
              QStringList({"run_00007.csv", "run_00007.pdf", "run_00007_RAW.tif", "run_00007_TAG.tif"}));
    EXPECT_TRUE(lines(ResultTree::previousCountMaster(BF_TOTAL_CELL_COUNTING)).last().startsWith("anonymous,run_00007,"));
    EXPECT_EQ(theApp.m_SaveReview.m_nSequenceCount, 8);
    EXPECT_EQ(answerer.unplanned, 0);

    // The save's end was taken once: a later one of the same dialog leaves
    // the screen as it is.
    SavePrintDlg* save = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<SavePrintDlg*>(top))
            save = found;
    ASSERT_NE(save, nullptr);
    dlg->slot_set_backLabel(true);
    theApp.m_bBusy = true;
    emit save->sig_autosave_completed();
    EXPECT_FALSE(child<QLabel>("DIM_OVERLAY")->isHidden());
    EXPECT_TRUE(theApp.m_bBusy);
}

// Taps on Count queued while a count ends (the user tapping on) reach
// neither Next Count nor a new count before the count's automatic save has
// begun, and every previous-counts row names the result folder saved from
// its count: no row blank beside a saved folder, no name on another row.
TEST_F(CountRun, TapsQueuedWhileACountEndsKeepEachRowWithTheFolderSavedFromIt)
{
    ASSERT_TRUE(saveEachCountAs("run", 7));
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    enterAndWaitForTheLiveView();

    // From the count's first result on, Count's place is tapped again and
    // again, until the save says it is complete; any other box is confirmed
    // with taps on Count's place coming right after.
    QPushButton* count = child<QPushButton>("BUTTON_COUNT");
    const QPoint countPlace = count->mapTo(dlg->window(), count->rect().center());
    const auto tap = [&] { queueTouchOnScreen(dlg->window(), countPlace); };
    QTimer tapping;
    tapping.setInterval(10);
    QObject::connect(&tapping, &QTimer::timeout, tap);
    QObject::connect(dlg.get(), &CountDlg::signalAppendCSVData, [&] {
        if (tapping.isActive())
            return;
        tap();
        tap();
        tapping.start();
    });
    ModalAnswerer answerer;
    const QString saved = QStringLiteral("<p><br/>Save completed!</p>");
    for (int box = 0; box < 8; ++box)
        answerer.plan(true, [&] {
            if (answerer.shown.last() == saved) {
                tapping.stop();
            } else {
                tap();
                tap();
            }
        });

    countOnce();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tapping.isActive() && !theApp.m_bBusy; }, kCountWaitMs));
    EXPECT_EQ(answerer.shown, QStringList({saved}));
    EXPECT_EQ(dlg->state(), CountDlg::StateResult);

    const QDir results(platform::rootPath(ResultTree::modeFolder(BF_TOTAL_CELL_COUNTING)));
    QStringList named;
    for (const QString& row : lines(ResultTree::previousCountMaster(BF_TOTAL_CELL_COUNTING)).mid(1)) {
        SCOPED_TRACE(row.toStdString());
        const QStringList fields = row.split(',');
        ASSERT_GE(fields.size(), 5);
        const QString name = fields[1];
        named << name;
        const QString report = QString::fromUtf8(instrument.readFile(ResultTree::modeFolder(BF_TOTAL_CELL_COUNTING)
                                                                     + "/" + name + "/" + name + ".csv"));
        EXPECT_TRUE(report.contains("\nTotal cell number," + fields[4] + "\n")) << "the folder holds the row's count";
    }
    EXPECT_EQ(named, QStringList({"run_00007"}));
    EXPECT_EQ(results.entryList(QDir::Dirs | QDir::NoDotAndDotDot), named);
}

TEST_F(CountRun, AnAgingRunWithAutomaticSavingSavesEveryCountWithoutABox)
{
    ASSERT_TRUE(sim::installReportResources(platform::instrumentRoot()));
    CountDlg::seams().agingPauseMs = 0;
    theApp.m_bAgingMode = true;
    theApp.m_nAgingCount = 2;
    theApp.m_SaveReview.m_bAutoSave = true;
    theApp.m_SaveReview.m_strBaseName = "aging";
    theApp.m_SaveReview.m_strSuffixType = "Sequence";
    theApp.m_SaveReview.m_nSequenceCount = 1;
    enterAndWaitForTheLiveView();
    ModalAnswerer answerer;
    answerer.plan(true);

    child<QPushButton>("BUTTON_COUNT")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.shown.isEmpty(); }, 2 * kCountWaitMs));
    EXPECT_TRUE(answerer.shown[0].contains("Cell counting aging finish!")) << "the only box";
    const QDir folder(platform::rootPath(ResultTree::modeFolder(BF_TOTAL_CELL_COUNTING)));
    for (const char* result : {"aging_00001", "aging_00002"})
        EXPECT_EQ(QDir(folder.filePath(result)).entryList(QDir::Files).size(), 4) << result;
    EXPECT_EQ(theApp.m_SaveReview.m_nSequenceCount, 3);
    EXPECT_EQ(answerer.unplanned, 0);
}

// A count whose result cannot be kept ends the run after the save's own
// boxes, as reaching its number does; the counts made so far stand.
TEST_F(CountRun, AFailedSaveInAnAgingRunEndsIt)
{
    const struct {
        const char* what;
        const char* baseName;
        bool reportBuilds;
        QStringList codes;  // of the save's boxes
    } cases[] = {
        {"an output not written", "aging", false, {"0015", "0005"}},
        {"a refused name", "aging.", true, {"0006"}},
    };
    CountDlg::seams().agingPauseMs = 0;
    enterAndWaitForTheLiveView();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.reportBuilds) {
            ASSERT_TRUE(sim::installReportResources(platform::instrumentRoot()));
        }
        theApp.m_bAgingMode = true;
        theApp.m_nAgingCount = 3;
        theApp.m_nAgingProgress = 0;
        theApp.m_SaveReview.m_bAutoSave = true;
        theApp.m_SaveReview.m_strBaseName = c.baseName;
        theApp.m_SaveReview.m_strSuffixType = "Sequence";
        theApp.m_SaveReview.m_nSequenceCount = 1;
        QSignalSpy started(dlg.get(), &CountDlg::start_do_counting);
        ModalAnswerer answerer;
        for (int box = 0; box <= c.codes.size(); ++box)
            answerer.plan(true);

        child<QPushButton>("BUTTON_COUNT")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.allPlannedAnswered(); }, 2 * kCountWaitMs))
            << answerer.shown.join('\n').toStdString();

        for (int box = 0; box < c.codes.size(); ++box)
            EXPECT_TRUE(answerer.shown[box].contains("Code : " + c.codes[box])) << answerer.shown[box].toStdString();
        EXPECT_TRUE(answerer.shown.last().contains("Cell counting aging finish!"))
            << answerer.shown.last().toStdString();
        EXPECT_FALSE(theApp.m_bAgingMode);
        EXPECT_EQ(child<QLabel>("LABEL_AGING_CUR")->text(), "1");
        EXPECT_EQ(started.count(), 1) << "no further count";
        EXPECT_EQ(answerer.unplanned, 0);
    }
}

TEST_F(CountRun, SaveAndDilutionOpenTheirDialogsOnTheResult)
{
    useMode(BF_CELL_COUNTING_VIABILITY);
    enterAndWaitForTheLiveView();
    countOnce();
    QSignalSpy named(dlg.get(), &CountDlg::signalFilenameReplaced);

    bool forwarded = false;
    WhenModal<SavePrintDlg> save([&](SavePrintDlg* dialog) {
        dlg->slot_set_backLabel(true);  // the power-off question over the dialog
        forwarded = !dialog->findChild<QLabel*>("DIM_OVERLAY")->isHidden() &&
                    child<QLabel>("DIM_OVERLAY")->isHidden();
        dlg->slot_set_backLabel(false);
        dialog->startFilenameReplaced("Sample");
        dialog->findChild<QPushButton*>("BUTTON_BACK")->click();
    });
    child<QPushButton>("BUTTON_SAVE_PRINT")->click();
    ASSERT_TRUE(save.done());
    EXPECT_TRUE(forwarded);
    ASSERT_EQ(named.count(), 1);
    EXPECT_EQ(named[0], (QList<QVariant>{1, QString("Sample")}));

    const TCountImageInfo& r = theApp.m_CountResult;
    QString shown;
    WhenModal<DiluionCalculatorDlg> dilution([&](DiluionCalculatorDlg* dialog) {
        shown = dialog->findChild<QLineEdit*>("EDIT_CURRENT")->text() + " " +
                dialog->findChild<QLineEdit*>("EDIT_CURRENT_EXP")->text();
        dialog->findChild<QPushButton*>("BUTTON_BACK")->click();
    });
    child<QPushButton>("BUTTON_DILUTION")->click();
    ASSERT_TRUE(dilution.done());
    EXPECT_EQ(shown, QString::number(double(round2(r.total, 100)), 'g', 2) + " " + QString::number(r.total_exp));
}

TEST_F(CountRun, StopEndsTheAgingRunAfterTheCountInProgress)
{
    CountDlg::seams().agingPauseMs = 0;
    theApp.m_bAgingMode = true;
    theApp.m_nAgingCount = 5;
    enterAndWaitForTheLiveView();
    ModalAnswerer answerer;
    QSignalSpy started(dlg.get(), &CountDlg::start_do_counting);

    child<QPushButton>("BUTTON_COUNT")->click();
    child<QPushButton>("BUTTON_AGING_STOP")->click();  // during the count
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->state() == CountDlg::StateResult; }, kCountWaitMs));
    QCoreApplication::processEvents();

    EXPECT_FALSE(theApp.m_bAgingMode);
    EXPECT_EQ(started.count(), 1) << "no further count";
    EXPECT_TRUE(answerer.shown.isEmpty()) << "no message 37";
}

// The milliseconds the log gives after `text`, at each line that holds it.
std::vector<qint64> loggedTimes(const LogCapture& log, const QString& text)
{
    std::vector<qint64> times;
    for (const QString& line : log.lines())
        if (line.contains(text))
            times.push_back(line.mid(line.indexOf(text) + text.size()).trimmed().toLongLong());
    return times;
}

// A re-count gives the count's numbers again, and times itself, not the
// count before it.
TEST_F(CountRun, ARecountOfTheStoredRawImageGivesTheSameNumbers)
{
    useMode(BF_CELL_COUNTING_VIABILITY);
    enterAndWaitForTheLiveView();
    countOnce();
    const TCountImageInfo counted = theApp.m_CountResult;
    const QString folder = ResultTree::modeFolder(BF_CELL_COUNTING_VIABILITY);
    QDir().mkpath(platform::rootPath(folder + "/sample"));
    SavingThread job;
    job.setType(SavingThread::RawImage);
    job.setDestination(folder, QStringLiteral("sample"));
    QSignalSpy saved(&job, &SavingThread::signalSaveCompleted);
    job.run();
    ASSERT_EQ(saved.count(), 1);
    ASSERT_TRUE(saved.at(0).at(1).toBool());
    theApp.m_CountResult = TCountImageInfo();

    QSignalSpy done(dlg.get(), &CountDlg::signalAppendCSVData);
    LogCapture log;
    QElapsedTimer recount;
    recount.start();
    dlg->slot_analysis(folder + "/sample/sample_RAW.tif");
    EXPECT_EQ(dlg->state(), CountDlg::StateCounting);
    ASSERT_TRUE(done.wait(kCountWaitMs));
    const qint64 tookAtMost = recount.elapsed();
    for (const char* text : {"Finish Count !!", "Finish Count ALL !!"}) {
        SCOPED_TRACE(text);
        const std::vector<qint64> times = loggedTimes(log, QString::fromLatin1(text));
        ASSERT_EQ(times.size(), 1u);
        EXPECT_GE(times[0], 0);
        EXPECT_LE(times[0], tookAtMost);
    }

    const TCountImageInfo& again = theApp.m_CountResult;
    EXPECT_EQ(again.total_cell, counted.total_cell);
    EXPECT_EQ(again.live_cell, counted.live_cell);
    EXPECT_EQ(again.dead_cell, counted.dead_cell);
    EXPECT_EQ(again.total, counted.total);
    EXPECT_EQ(again.total_exp, counted.total_exp);
    EXPECT_EQ(again.viability, counted.viability);
    EXPECT_EQ(again.average_cell_size, counted.average_cell_size);
    EXPECT_EQ(theApp.m_strFinalName, "sample");
    EXPECT_EQ(dlg->state(), CountDlg::StateResult);
}

// Reanalyze of a stored image on the screen that counted live before it:
// the image was taken at no place of the stage the screen knows, yet its
// saved result carried the live count's Z position. Saved: -1, no place.
TEST_F(CountRun, AReanalysisAfterALiveCountIsSavedWithNoZPosition)
{
    ASSERT_TRUE(saveEachCountAs("run", 1));
    enterAndWaitForTheLiveView();
    ModalAnswerer answerer;
    answerer.plan(true);
    answerer.plan(true);
    const QString saved = QStringLiteral("<p><br/>Save completed!</p>");
    const QString folder = ResultTree::modeFolder(BF_TOTAL_CELL_COUNTING);
    const auto zPosition = [](int z) { return "Counting Z Position=" + std::to_string(z) + ","; };

    countOnce();
    // A save writes four files, the report among them: seconds on a loaded machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.shown.size() == 1 && !theApp.m_bBusy; }, kCountWaitMs));
    const int liveZ = theApp.m_CountResult.z_position;
    ASSERT_GE(liveZ, 0) << "the live count read where the stage stood";
    const QString stored = folder + "/run_00001/run_00001_RAW.tif";
    ASSERT_NE(tiffDescription(stored).find(zPosition(liveZ)), std::string::npos) << tiffDescription(stored);

    QSignalSpy recounted(dlg.get(), &CountDlg::signalAppendCSVData);
    dlg->slot_analysis(stored);
    ASSERT_TRUE(recounted.wait(kCountWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.allPlannedAnswered() && !theApp.m_bBusy; }, kCountWaitMs));

    EXPECT_EQ(answerer.shown, QStringList({saved, saved}));
    EXPECT_EQ(theApp.m_CountResult.z_position, -1);
    for (const char* file : {"run_00002_RAW.tif", "run_00002_TAG.tif"}) {
        SCOPED_TRACE(file);
        const std::string description = tiffDescription(folder + "/run_00002/" + file);
        EXPECT_NE(description.find(zPosition(-1)), std::string::npos) << description;
    }
    EXPECT_EQ(answerer.unplanned, 0);
}

TEST_F(CountRun, AnUnreadableStoredImageReturnsToTheCountPageWithMessage40)
{
    enterAndWaitForTheLiveView();
    instrument.writeFile("/KOVA/anonymous/TOTAL_CELL_COUNTING/bad/bad_RAW.tif", "not a TIFF");
    ModalAnswerer answerer;
    answerer.plan(true);

    dlg->slot_analysis("/KOVA/anonymous/TOTAL_CELL_COUNTING/bad/bad_RAW.tif");

    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.shown.isEmpty(); }, kWaitMs));
    EXPECT_TRUE(answerer.shown[0].contains("An error occurred when opening the result"));
    EXPECT_EQ(dlg->state(), CountDlg::StateCount);
    EXPECT_TRUE(child("BUTTON_COUNT")->isEnabled());
    EXPECT_TRUE(child("BUTTON_HOME")->isEnabled());
    EXPECT_FALSE(child("BUTTON_ZOOM")->isHidden());
    EXPECT_FALSE(theApp.m_bBusy);
    EXPECT_TRUE(dlg->isLiveViewRunning());
}

// Reanalyze of a stored raw image that is no picture (solid green, as a
// camera fault once saved it): "0 cells" shown, a previous-counts row of
// zeros, Save & Print offered. It is checked as a camera frame is: message
// 40, back to the live view, nothing recorded.
TEST_F(CountRun, AStoredImageThatIsNoPictureIsNotCounted)
{
    enterAndWaitForTheLiveView();
    const QString stored = "/KOVA/anonymous/TOTAL_CELL_COUNTING/green/green_RAW.tif";
    ASSERT_TRUE(writeRawTiff(stored, cv::Mat(DoCellCounting::kFrameRows, DoCellCounting::kFrameCols, CV_8UC3,
                                             cv::Scalar(0, 255, 0))));
    theApp.m_CountResult.total_cell = 4321;  // the result shown before
    QSignalSpy appended(dlg.get(), &CountDlg::signalAppendCSVData);
    ModalAnswerer answerer;
    answerer.plan(true);

    dlg->slot_analysis(stored);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.shown.isEmpty() || appended.count() > 0; }, kCountWaitMs));
    ASSERT_FALSE(answerer.shown.isEmpty()) << "counted: " << theApp.m_CountResult.total_cell << " cells";
    EXPECT_TRUE(answerer.shown[0].contains("An error occurred when opening the result")) << answerer.shown[0].toStdString();
    EXPECT_EQ(dlg->state(), CountDlg::StateCount);
    EXPECT_EQ(appended.count(), 0);
    EXPECT_EQ(theApp.m_CountResult.total_cell, 4321);
    EXPECT_EQ(theApp.m_pPreviousCountCSV->csv().size(), 1u) << "the header alone";
    EXPECT_FALSE(theApp.m_bBusy);
    EXPECT_TRUE(child("BUTTON_COUNT")->isEnabled());
    EXPECT_TRUE(dlg->isLiveViewRunning());
}

TEST_F(CountRun, AFailedSwitchToFullResolutionReopensTheCameraAndCountsAgain)
{
    enterAndWaitForTheLiveView();
    ASSERT_TRUE(SimulatedVideo::setFaults(noStream()));  // the worker's open at full resolution fails
    beforeOpen = [] { EXPECT_TRUE(SimulatedVideo::setFaults({})); };
    QSignalSpy started(dlg.get(), &CountDlg::start_do_counting);

    countOnce();

    EXPECT_EQ(started.count(), 2) << "the count started again by itself";
    EXPECT_EQ(dlg->state(), CountDlg::StateResult);
    EXPECT_GT(theApp.m_CountResult.total_cell, 0);
}

// An aging run whose second count never gets its full-resolution frame:
// the run ends with that count, before message 48, so no power-off waits
// for the box's answer, nor for the run ever after.
TEST_F(CountRun, AnAgingRunWhoseCameraNeverSwitchesEndsBeforeMessage48)
{
    CountDlg::seams().agingPauseMs = 0;
    theApp.m_SaveReview.m_bAutoSave = false;
    theApp.m_nAgingCount = 3;
    theApp.m_nAgingProgress = 0;
    theApp.m_bAgingMode = true;
    enterAndWaitForTheLiveView();
    beforeOpen = [] { EXPECT_TRUE(SimulatedVideo::setFaults({})); };
    QSignalSpy appended(dlg.get(), &CountDlg::signalAppendCSVData);
    QObject injection;  // ends before the spy: the screen's destruction stops its live view too
    // Once the first count's row is in, before the worker's open.
    QObject::connect(dlg.get(), &CountDlg::liveViewStopped, &injection, [&appended] {
        if (appended.count() > 0) {
            EXPECT_TRUE(SimulatedVideo::setFaults(noStream()));
        }
    });
    ModalAnswerer answerer;
    answerer.plan(true);

    child<QPushButton>("BUTTON_COUNT")->click();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.shown.isEmpty(); }, 3 * kCountWaitMs));
    EXPECT_TRUE(answerer.shown[0].contains("transmission error"));
    EXPECT_FALSE(theApp.m_bAgingMode) << "the run ended with its count";
    EXPECT_EQ(platform::holdcheck::heldWork(), nullptr) << "a hold outlives the run";
    theApp.m_bAgingMode = false;
}

// An aging run whose next count cannot start once its first count is in:
// its live view gives up on corrupt start frames (past the camera's
// restarts), finds no running camera, or finds the stage taken. The run ends
// there, its hold before message 48, so no power-off waits on the box's
// answer (the hold check fails the test otherwise), nor on the run after it.
TEST_F(CountRun, AnAgingRunWhoseNextCountCannotStartEndsBeforeMessage48)
{
    struct Case
    {
        const char* what;
        std::function<void()> atReopen;  // the camera's opening after the first count, and each after it
        std::function<void()> afterRow;  // the first count's row written, the camera reopened
        bool screenLeft;
    };
    StageArbiter::Lease taken;
    const Case cases[] = {
        {"the live view gives up",
         [] {
             SimulatedVideo::Faults corrupt;
             corrupt.corrupt = SimulatedVideo::Corruption::Green;
             EXPECT_TRUE(SimulatedVideo::setFaults(corrupt));
         },
         nullptr, true},
        {"no running camera", nullptr, [] { EXPECT_TRUE(theApp.m_pCamera->close()); }, false},
        {"the stage taken", nullptr,
         [&] {
             taken = StageArbiter::tryTake(instrument.controller.get(), "the test");
             EXPECT_TRUE(taken.held());
         },
         false},
    };
    CountDlg::seams().agingPauseMs = 0;
    CountDlg::seams().stageWaitMs = 0;
    theApp.m_SaveReview.m_bAutoSave = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(SimulatedVideo::setFaults({}));
        theApp.m_nAgingCount = 3;
        theApp.m_nAgingProgress = 0;
        theApp.m_bAgingMode = true;
        useMode(BF_TOTAL_CELL_COUNTING);
        enterAndWaitForTheLiveView();
        const int closed = closes;
        beforeOpen = c.atReopen;
        QMetaObject::Connection injection;
        if (c.afterRow)
            injection = QObject::connect(dlg.get(), &CountDlg::signalAppendCSVData, c.afterRow);
        ModalAnswerer answerer;
        answerer.plan(true);

        child<QPushButton>("BUTTON_COUNT")->click();

        ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.shown.isEmpty(); }, 2 * kCountWaitMs));
        QObject::disconnect(injection);
        beforeOpen = nullptr;
        EXPECT_TRUE(answerer.shown[0].contains("transmission error")) << answerer.shown[0].toStdString();
        EXPECT_FALSE(theApp.m_bAgingMode) << "the run ended with its count";
        EXPECT_EQ(platform::holdcheck::heldWork(), nullptr) << "a hold outlives the run";
        EXPECT_EQ(theApp.m_pPreviousCountCSV->csv().size(), 2u) << "the header and the first count";
        EXPECT_EQ(closes - closed, c.screenLeft ? 1 : 0);
        EXPECT_EQ(answerer.unplanned, 0);
        taken.release();
        dlg->stopCamera(true);
    }
    theApp.m_bAgingMode = false;
}

TEST_F(CountRun, ACameraThatNeverSwitchesEndsTheCountWithMessage48)
{
    enterAndWaitForTheLiveView();
    // The live view's size opens, the full size never does.
    int reopened = 0;
    beforeOpen = [&reopened] {
        ++reopened;
        EXPECT_TRUE(SimulatedVideo::setFaults({}));
    };
    // Before the worker's open: set at its start, the worker could open first.
    QObject::connect(dlg.get(), &CountDlg::liveViewStopped, [] { EXPECT_TRUE(SimulatedVideo::setFaults(noStream())); });
    ModalAnswerer answerer;
    answerer.plan(true);

    child<QPushButton>("BUTTON_COUNT")->click();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.shown.isEmpty(); }, 2 * kCountWaitMs));
    EXPECT_TRUE(answerer.shown[0].contains("transmission error"));
    EXPECT_EQ(reopened, CountDlg::kCameraRestarts);
    EXPECT_EQ(dlg->state(), CountDlg::StateCount);
    EXPECT_FALSE(theApp.m_bBusy);
    EXPECT_TRUE(child("BUTTON_COUNT")->isEnabled());
    EXPECT_TRUE(dlg->isLiveViewRunning());
}

// The live view's camera is re-initialised when its start-up frames are
// corrupt: the camera object is deleted and made anew. Work pressed while
// that was pending (the sweep's early Count, under load) took the old object
// and went on with it after the deletion, and its autofocus crashed in the
// camera. Work now starts only on a live view that streams good frames; the
// re-initialisation happens first, and the work runs on the new camera.
TEST_F(CountRun, WorkPressedWhileTheLiveViewReinitialisesTheCameraWaitsForIt)
{
    struct Case
    {
        const char* button;
        bool autofocused;
        bool counts;
    };
    const Case cases[] = {{"BUTTON_COUNT", true, true}, {"BUTTON_COUNT", false, true},
                          {"BUTTON_FIND_CELLS", false, false}, {"BUTTON_AUTO_FOCUS", false, false}};
    // No centring move on entry: the stage is free at once.
    instrument.mcu.setPosition(theApp.m_nZstageCenterPos);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + (c.autofocused ? " autofocused" : ""));
        theApp.m_bAutofocusedCounting = c.autofocused;
        SimulatedVideo::Faults black;
        black.corrupt = SimulatedVideo::Corruption::Black;
        ASSERT_TRUE(SimulatedVideo::setFaults(black));
        beforeOpen = nullptr;
        enter();
        // The camera made anew streams good frames.
        beforeOpen = [] { EXPECT_TRUE(SimulatedVideo::setFaults({})); };
        ASSERT_FALSE(instrument.arbiter->isHeld());
        // The start-up check failed: the re-initialisation waits in the event queue.
        GrabThread* first = liveThread();
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(first->wait(kWaitMs));
        ASSERT_EQ(dlg->cameraRestarts(), 0) << "not yet handled";
        bool deletedUnderWork = false;
        QObject::connect(theApp.m_pCamera, &QObject::destroyed,
                         [&] { deletedUnderWork = theApp.m_bBusy || theApp.m_bAutofocusing; });
        QSignalSpy appended(dlg.get(), &CountDlg::signalAppendCSVData);
        ModalAnswerer answerer;

        child<QPushButton>(c.button)->click();

        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (!c.counts || appended.count() == 1) && !theApp.m_bBusy && dlg->isEnabled(); },
            kCountWaitMs));
        EXPECT_FALSE(deletedUnderWork) << "the camera was deleted under the work";
        EXPECT_EQ(dlg->cameraRestarts(), 1);
        EXPECT_TRUE(answerer.shown.isEmpty()) << answerer.shown.value(0).toStdString();
        if (c.counts) {
            EXPECT_GT(theApp.m_CountResult.total_cell, 0);
        }
        dlg->stopCamera(true);
    }
}

// Raises a restart of the microcontroller the first time `signal` comes; with
// `told`, returns once the screen has been told, before the worker can end.
// (Inside the link's own handling the report waits for it to return.)
template <class Signal>
QMetaObject::Connection restartOnFirst(CountDlg* dlg, Signal signal, TestInstrument& instrument, bool told)
{
    auto raised = std::make_shared<bool>(false);
    return QObject::connect(dlg, signal, dlg, [raised, told, &instrument] {
        if (std::exchange(*raised, true))
            return;
        QSignalSpy reset(instrument.controller.get(), &Controller::sig_device_reset);
        instrument.mcu.raiseRestart();
        if (told) {
            EXPECT_TRUE(reset.wait(10000)) << "no restart reported";
        }
    });
}

// A restart of the microcontroller darkens the LED and homes the stage. A
// count it came during went on, focused and captured in the dark, and its
// empty result was shown, saved and added to the previous counts. Now the
// count yields nothing: message 48, then the live view again.
TEST_F(CountRun, ARestartDuringACountYieldsNoResultButMessage48)
{
    ASSERT_TRUE(sim::installReportResources(platform::instrumentRoot()));
    theApp.m_SaveReview.m_bAutoSave = true;
    const struct
    {
        const char* name;
        bool autofocused;
    } cases[] = {{"during the capture", false}, {"during the autofocus", true}};
    enterAndWaitForTheLiveView();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        theApp.m_bAutofocusedCounting = c.autofocused;
        theApp.m_CountResult.total_cell = 4321;  // the result shown before
        const QMetaObject::Connection restart =
            c.autofocused ? restartOnFirst(dlg.get(), &CountDlg::sig_debug_Message, instrument, false)
                          : restartOnFirst(dlg.get(), &CountDlg::start_do_counting, instrument, true);
        QSignalSpy appended(dlg.get(), &CountDlg::signalAppendCSVData);
        ModalAnswerer answerer;
        answerer.plan(true);

        child<QPushButton>("BUTTON_COUNT")->click();

        ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.shown.isEmpty(); }, 2 * kCountWaitMs)) << "no message";
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->isLiveViewRunning(); }, kWaitMs));
        expectNoCountKept(answerer, appended, 4321);
        QObject::disconnect(restart);
        ASSERT_TRUE(instrument.controller->led_brightness(global_ini()->LED));
    }
}

// Frames that are no picture of the slide, where the count measures: buffers
// short of the frame (copied, their missing part filled: a green picture) or
// colour-corrupt frames in every attempt (the seventh frame on was taken
// unchecked), at the capture or in the count's autofocus. The count was
// shown, saved and added to the previous counts (0 cells); now it yields
// nothing: message 48, then the live view again.
struct NoPictureCase
{
    const char* name;
    bool autofocused;
    unsigned bytesUsed;
    SimulatedVideo::Corruption corrupt;
};

std::ostream& operator<<(std::ostream& os, const NoPictureCase& c)
{
    return os << c.name;
}

class NoPictureCount : public CountRun, public ::testing::WithParamInterface<NoPictureCase> {};

TEST_P(NoPictureCount, YieldsNoResultButMessage48)
{
    const NoPictureCase& c = GetParam();
    ASSERT_TRUE(sim::installReportResources(platform::instrumentRoot()));
    theApp.m_SaveReview.m_bAutoSave = true;
    theApp.m_bAutofocusedCounting = c.autofocused;
    theApp.m_CountResult.total_cell = 4321;  // the result shown before
    // A camera that gives nothing new says so within a second: its frames come every 66 or 200 ms.
    DoCellCounting::seams().frameWaitMs = 1000;
    CountDlg::seams().autofocusFrameWaitMs = 1000;
    // The camera made anew for the live view streams good frames.
    beforeOpen = [] { EXPECT_TRUE(SimulatedVideo::setFaults({})); };
    enterAndWaitForTheLiveView();
    SimulatedVideo::Faults faults;
    faults.bytesUsed = c.bytesUsed;
    faults.corrupt = c.corrupt;
    const auto inject = [faults] { EXPECT_TRUE(SimulatedVideo::setFaults(faults)); };
    const QMetaObject::Connection injection =
        c.autofocused ? QObject::connect(dlg.get(), &CountDlg::sig_debug_Message, inject)
                      : QObject::connect(dlg.get(), &CountDlg::liveViewStopped, inject);
    QSignalSpy appended(dlg.get(), &CountDlg::signalAppendCSVData);
    ModalAnswerer answerer;
    answerer.plan(true, [&] {
        QObject::disconnect(injection);
        EXPECT_TRUE(SimulatedVideo::setFaults({}));
    });

    child<QPushButton>("BUTTON_COUNT")->click();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.shown.isEmpty() || appended.count() > 0; }, 4 * kCountWaitMs))
        << "no message";
    QObject::disconnect(injection);
    ASSERT_TRUE(SimulatedVideo::setFaults({}));
    ASSERT_FALSE(answerer.shown.isEmpty()) << "counted: " << theApp.m_CountResult.total_cell << " cells";
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->isLiveViewStreaming(); }, kWaitMs));
    expectNoCountKept(answerer, appended, 4321);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NoPictureCount,
    ::testing::Values(NoPictureCase{"shortBuffersAtTheCapture", false, 100, SimulatedVideo::Corruption::None},
                      NoPictureCase{"pinkFramesAtTheCapture", false, 0, SimulatedVideo::Corruption::Pink},
                      NoPictureCase{"shortBuffersInTheAutofocus", true, 100, SimulatedVideo::Corruption::None},
                      NoPictureCase{"blackFramesInTheAutofocus", true, 0, SimulatedVideo::Corruption::Black}),
    CaseName());

// The green reference a count's full frames are judged by, on a live view
// whose frames turned corrupt as Count is pressed: it was measured on the
// corrupt frame (or an earlier count's value stayed) and handed to the
// worker. Now it is cleared, nothing is counted, and the count ends in
// message 48 as for the other frame faults.
TEST_F(CountRun, NoGreenReferenceFromACorruptFrame)
{
    enterAndWaitForTheLiveView();
    ASSERT_TRUE(dlg->slot_check_intensity());
    ASSERT_GT(dlg->greenReference(), 50.0f) << "the reference of a sound live frame";
    theApp.m_CountResult.total_cell = 4321;  // the result shown before
    QSignalSpy started(dlg.get(), &CountDlg::start_do_counting);
    QSignalSpy appended(dlg.get(), &CountDlg::signalAppendCSVData);
    ModalAnswerer answerer;
    answerer.plan(true, [] { EXPECT_TRUE(SimulatedVideo::setFaults({})); });
    ASSERT_TRUE(camerafaults::setPastFramesOnTheirWay(camerafaults::corrupt(SimulatedVideo::Corruption::Green)));
    // Made is not taken: on a loaded machine the camera's newest frame may
    // still be a sound one made before the fault.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const OV5642Camera::Frame newest = theApp.m_pCamera->getFrame();
            return !newest.empty() && !theApp.m_pCamera->isSoundFrame(newest.data());
        },
        kWaitMs))
        << "the camera took no corrupt frame";

    child<QPushButton>("BUTTON_COUNT")->click();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.shown.isEmpty() || appended.count() > 0; }, 4 * kCountWaitMs))
        << "no message";
    ASSERT_TRUE(SimulatedVideo::setFaults({}));
    EXPECT_EQ(dlg->greenReference(), 0.0f) << "a reference measured on a corrupt frame, or an earlier one";
    EXPECT_EQ(started.count(), 0) << "the worker was asked to count";
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->isLiveViewStreaming(); }, kWaitMs));
    expectNoCountKept(answerer, appended, 4321);
}

// Count pressed at once after a restart, while its handling moves the stage
// back from home: the count's autofocus took the stage without waiting, read
// a position on the way and swept from it, ended far off the focus, and its
// wrong count was shown and kept. The count now waits for the handling and
// counts the slide at its focus (or, were it voided, ends with message 48).
TEST_F(CountRun, ACountPressedAtOnceAfterARestartCountsTheSlideAtItsFocus)
{
    using namespace std::chrono_literals;
    constexpr int kSharp = 29500;  // away from the calibrated centre
    theApp.m_bAutofocusedCounting = true;
    ASSERT_TRUE(instrument.showSlide(TestInstrument::generatedSlide().rgb, kSharp));
    enterAndWaitForTheLiveView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !instrument.arbiter->isHeld(); }, kWaitMs));
    instrument.mcu.setStepTime(50us);  // the way back from home: about 1.6 s
    QSignalSpy reset(instrument.controller.get(), &Controller::sig_device_reset);
    instrument.mcu.raiseRestart();
    ASSERT_TRUE(reset.wait(kWaitMs));
    // The handling's steps run from the event loop: its move follows its read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return instrument.controller->movesUnderWay() > 0; }, kWaitMs))
        << "the handling's move not under way";
    QSignalSpy appended(dlg.get(), &CountDlg::signalAppendCSVData);
    ModalAnswerer answerer;
    answerer.plan(true);

    child<QPushButton>("BUTTON_COUNT")->click();

    ASSERT_TRUE(QTest::qWaitFor([&] { return appended.count() == 1 || !answerer.shown.isEmpty(); }, 2 * kCountWaitMs));
    if (appended.count() == 1) {
        EXPECT_LE(std::abs(theApp.m_CountResult.z_position - kSharp), alg_Autofocus::kStepSize);
        EXPECT_LE(std::abs(instrument.mcu.state().position - kSharp), alg_Autofocus::kStepSize);
        const int truth = int(TestInstrument::generatedSlide().truth.size());
        EXPECT_NEAR(theApp.m_CountResult.total_cell, truth, truth / 5) << "counted off the focus";
    } else {
        EXPECT_TRUE(answerer.shown[0].contains("transmission error")) << answerer.shown[0].toStdString();
        EXPECT_EQ(theApp.m_pPreviousCountCSV->csv().size(), 1u) << "the header alone";
    }
}

// The screen destroyed while its worker counts (its owner leaving, a test
// ending): the screen closed the camera under the worker, which crashed. The
// worker's count ends first, then the camera closes.
TEST_F(CountRun, TheScreenDestroyedDuringACountWaitsForItsWorker)
{
    enterAndWaitForTheLiveView();
    QSignalSpy started(dlg.get(), &CountDlg::start_do_counting);
    QObject::connect(dlg.get(), &CountDlg::start_do_counting, dlg.get(), [this] {
        // Queued behind the worker's start: the worker has the camera by then.
        QTimer::singleShot(0, [this] { dlg.reset(); });
    });

    child<QPushButton>("BUTTON_COUNT")->click();

    ASSERT_TRUE(started.count() == 1 || started.wait(kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg == nullptr; }, kWaitMs));
    EXPECT_NE(theApp.m_pCamera, nullptr);
}

// In an aging run the voided count's message is only logged, and the run
// goes on with its next count.
TEST_F(CountRun, ARestartDuringAnAgingCountIsLoggedAndTheRunGoesOn)
{
    CountDlg::seams().agingPauseMs = 0;
    theApp.m_bAgingMode = true;
    theApp.m_nAgingCount = 2;
    enterAndWaitForTheLiveView();
    restartOnFirst(dlg.get(), &CountDlg::start_do_counting, instrument, true);
    // The next count sees the LED lit again.
    QObject::connect(
        instrument.controller.get(), &Controller::sig_device_reset, dlg.get(),
        [this] { EXPECT_TRUE(instrument.controller->led_brightness(global_ini()->LED)); }, Qt::QueuedConnection);
    ModalAnswerer answerer;
    answerer.plan(true);
    LogCapture log;

    child<QPushButton>("BUTTON_COUNT")->click();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.shown.isEmpty(); }, 2 * kCountWaitMs));
    EXPECT_EQ(answerer.shown.size(), 1);
    EXPECT_TRUE(answerer.shown[0].contains("Cell counting aging finish!")) << answerer.shown[0].toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("message 48")));
    EXPECT_EQ(child<QLabel>("LABEL_AGING_CUR")->text(), "2");
    EXPECT_EQ(theApp.m_pPreviousCountCSV->csv().size(), 2u) << "the header and the second count";
    EXPECT_EQ(answerer.unplanned, 0);
}

TEST_F(CountRun, ACameraErrorInAnAgingRunEndsItWithMessage38)
{
    CountDlg::seams().agingPauseMs = 0;
    theApp.m_bAgingMode = true;
    theApp.m_nAgingCount = 5;
    enterAndWaitForTheLiveView();
    ASSERT_TRUE(SimulatedVideo::setFaults(noStream()));
    beforeOpen = [] { EXPECT_TRUE(SimulatedVideo::setFaults({})); };
    ModalAnswerer answerer;
    answerer.plan(true);

    child<QPushButton>("BUTTON_COUNT")->click();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.shown.isEmpty(); }, 2 * kCountWaitMs));
    EXPECT_TRUE(answerer.shown[0].contains("The aging count is 1 cycles."));
    EXPECT_FALSE(theApp.m_bAgingMode);
}

}  // namespace

// Work whose focus search had a move answered other than asked (the link
// read the stage back instead of applying it) reported success: the count
// was kept, Find Cells kept its exposure, the autofocus ended silently, each
// on a search that rests on a move that did not go as asked. Each now keeps
// nothing and says so once (the stage's message, 58), the stage where the
// link read it; the next autofocused count counts the slide.
TEST_F(CountRun, WorkWhoseFocusSearchMovedOtherThanAskedKeepsNothingAndSaysSoOnce)
{
    const struct
    {
        const char* what;
        const char* button;
        bool autofocusedCounting;
    } cases[] = {
        {"an autofocused count", "BUTTON_COUNT", true},
        {"Find Cells", "BUTTON_FIND_CELLS", false},
        {"the autofocus", "BUTTON_AUTO_FOCUS", false},
    };
    theApp.m_nZstageCenterPos = TestInstrument::kFocus - 2000;
    instrument.mcu.setPosition(theApp.m_nZstageCenterPos);
    enterAndWaitForTheLiveView();
    const auto atRest = [this] {
        const int stage = instrument.mcu.state().position;
        return !instrument.arbiter->isHeld() && instrument.controller->movesUnderWay() == 0
            && instrument.controller->currentPosition() == stage && theApp.m_nZstageCurrentPos == stage;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        theApp.m_bAutofocusedCounting = c.autofocusedCounting;
        QFile::remove(instrument.path(kova::kAutoExposureIni));
        const std::size_t rows = theApp.m_pPreviousCountCSV->csv().size();
        const bool autoExposure = theApp.m_bAutoExposureOn;
        ModalAnswerer boxes;
        boxes.plan(true);
        instrument.mcu.faultMoveAnswer(McuSimulator::Fault::OtherNumber, 3);

        child<QPushButton>(c.button)->click();

        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !boxes.shown.isEmpty() && dlg->isEnabled() && dlg->state() == CountDlg::StateCount
                    && dlg->isLiveViewRunning() && child("BUTTON_COUNT")->isEnabled() && atRest();
            },
            kCountWaitMs))
            << "no message, or the screen never free again";
        EXPECT_EQ(boxes.shown.size(), 1);
        EXPECT_TRUE(boxes.shown[0].contains(MessageCatalogue::kStageNotAsAsked)) << boxes.shown[0].toStdString();
        EXPECT_EQ(theApp.m_pPreviousCountCSV->csv().size(), rows) << "a count kept";
        EXPECT_FALSE(QFile::exists(instrument.path(kova::kAutoExposureIni))) << "an exposure kept";
        EXPECT_EQ(theApp.m_bAutoExposureOn, autoExposure);
        EXPECT_FALSE(theApp.m_bBusy);
        EXPECT_EQ(boxes.unplanned, 0);
    }

    theApp.m_bAutofocusedCounting = true;
    countOnce();
    EXPECT_LE(std::abs(theApp.m_CountResult.z_position - TestInstrument::kFocus), alg_Autofocus::kStepSize);
    EXPECT_TRUE(QTest::qWaitFor(atRest, kWaitMs));
}

// In an aging run such a count is void as a restart's is: nothing of it
// kept, no message, and the run goes on to its end.
TEST_F(CountRun, AnAgingRunGoesOnPastACountWhoseFocusSearchMovedOtherThanAsked)
{
    CountDlg::seams().agingPauseMs = 0;
    theApp.m_bAgingMode = true;
    theApp.m_nAgingCount = 2;
    theApp.m_bAutofocusedCounting = true;
    theApp.m_nZstageCenterPos = TestInstrument::kFocus - 2000;
    instrument.mcu.setPosition(theApp.m_nZstageCenterPos);
    enterAndWaitForTheLiveView();
    const std::size_t rows = theApp.m_pPreviousCountCSV->csv().size();
    ModalAnswerer answerer;
    answerer.plan(true);
    instrument.mcu.faultMoveAnswer(McuSimulator::Fault::OtherNumber, 3);

    child<QPushButton>("BUTTON_COUNT")->click();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.shown.isEmpty(); }, 3 * kCountWaitMs));
    EXPECT_EQ(answerer.shown.size(), 1);
    EXPECT_TRUE(answerer.shown[0].contains("Cell counting aging finish!")) << answerer.shown[0].toStdString();
    EXPECT_EQ(theApp.m_pPreviousCountCSV->csv().size(), rows + 1) << "only the second count kept";
    EXPECT_FALSE(theApp.m_bAgingMode);
    EXPECT_FALSE(theApp.m_bBusy);
}

namespace {

// A counting screen whose focus step's answer the microcontroller loses,
// garbles, or sends whole with a corrupted value.
class CountRunAfterAFaultyAnswer : public CountRun, public ::testing::WithParamInterface<McuSimulator::Fault>
{
};

// A focus step whose answer is lost or comes garbled held the stage for good
// (the link waited for it until a restart): the next focus step found the
// stage taken, and the count gave up waiting for it with message 48. One
// whose value is corrupted (no number, another number) moved the tracked and
// kept position by what it said. The link reads the stage back once the
// answer is overdue, garbled or not as asked, and the step's lease ends: the
// next focus step and an autofocused count work, and the link, the kept
// position and the stage agree.
TEST_P(CountRunAfterAFaultyAnswer, TheNextFocusStepAndAnAutofocusedCountWork)
{
    theApp.m_bAutofocusedCounting = true;
    enterAndWaitForTheLiveView();
    const auto agree = [this](int position) {
        return !instrument.arbiter->isHeld() && instrument.controller->movesUnderWay() == 0
            && instrument.controller->currentPosition() == position && theApp.m_nZstageCurrentPos == position
            && instrument.mcu.state().position == position;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return agree(TestInstrument::kFocus); }, kWaitMs));
    ModalAnswerer answerer;
    instrument.mcu.faultMoveAnswer(GetParam());

    child<QPushButton>("BUTTON_AUTO_FOCUS_PLUS")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return agree(TestInstrument::kFocus + FocusWindow::kStep); }, kWaitMs))
        << "the step's lease never ended: the link tracks " << instrument.controller->currentPosition() << ", "
        << instrument.controller->movesUnderWay() << " moves under way";
    child<QPushButton>("BUTTON_AUTO_FOCUS_PLUS")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return agree(TestInstrument::kFocus + 2 * FocusWindow::kStep); }, kWaitMs))
        << "the next step";

    countOnce();
    EXPECT_LE(std::abs(theApp.m_CountResult.z_position - TestInstrument::kFocus), alg_Autofocus::kStepSize);
    EXPECT_TRUE(QTest::qWaitFor([&] { return agree(instrument.mcu.state().position); }, kWaitMs));
    EXPECT_TRUE(answerer.shown.isEmpty()) << answerer.shown.join(" / ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(EachKind, CountRunAfterAFaultyAnswer,
                         ::testing::Values(McuSimulator::Fault::Silence, McuSimulator::Fault::FourFields,
                                           McuSimulator::Fault::NotANumber, McuSimulator::Fault::OtherNumber),
                         [](const ::testing::TestParamInfo<McuSimulator::Fault>& info) {
                             switch (info.param) {
                             case McuSimulator::Fault::Silence:
                                 return std::string("Lost");
                             case McuSimulator::Fault::FourFields:
                                 return std::string("Garbled");
                             case McuSimulator::Fault::NotANumber:
                                 return std::string("NotANumber");
                             default:
                                 return std::string("OtherNumber");
                             }
                         });

}  // namespace
