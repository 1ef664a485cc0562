/*
 * Drives the review screen's result view through saved and hand-written results. It checks the
 * rows and protocol values the view shows, when Images and Reanalyze are enabled, how the screen's
 * CSV reader fills its outputs, and the zoom, pan and navigator of the image view. The fixture
 * saves results with the saving code, opens a new screen and waits for its list, which fills on
 * its own, to show the row. It then selects that row and presses View. Tests read widgets by
 * object name, send mouse events straight to the dialog and read pixels from a grab of it.
 */
#include "CountedResult.h"
#include "File_IO/ImReaderWriter.h"
#include "ReviewTestRoot.h"
#include "Saving/SavingThread.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>

namespace {

// Helpers on ReviewTestRoot. Every helper that reads `dlg` needs open() or view() first, because
// `dlg` is an empty unique_ptr until open() fills it.
class ResultViewer : public ReviewTestRoot
{
protected:
    // A result saved by the saving code in the mode's result folder, with
    // the outputs of `kinds`.
    void saveResult(int mode, const QString& name,
                    const QList<int>& kinds = {SavingThread::AnalysedImage, SavingThread::RawImage,
                                               SavingThread::CsvFile})
    {
        // Lives for the whole loop, so every writer below runs while it exists.
        CountedResult counted(mode);
        const QString folder = ResultTree::modeFolder(mode);
        // The result folder is made before any writer runs; mkpath also succeeds when the folder
        // is already there.
        QDir().mkpath(root.path(folder + "/" + name));
        for (int kind : kinds) {
            // One writer per kind. run() is called directly, not started, so its work happens
            // inside this call.
            SavingThread writer;
            writer.setType(kind);
            writer.setDestination(folder, name);
            // A fixed date, so what is saved does not depend on the clock.
            QString date = "08 Dec 2026 14:25";
            writer.set_date(date);
            writer.run();
        }
    }
    // Looked up by object name; findChild returns null when no child has that name.
    QLabel* label(const char* name) const { return dlg->findChild<QLabel*>(name); }
    QPushButton* button(const char* name) const { return dlg->findChild<QPushButton*>(name); }
    // Opens the screen on the mode's results and views `name`.
    void view(const QString& name)
    {
        // Replaces any earlier screen, which is destroyed, so view() can be called again for each
        // case of a loop.
        open();
        // The list fills on its own, so this polls for the row for up to 10 s instead of reading
        // the list at once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return rows().contains(name); }, 10000));
        selectRow(name);
        button("BUTTON_VIEW")->click();
        // An ASSERT inside a void helper returns only from the helper, and the calling test goes
        // on to its next line.
        ASSERT_EQ(dlg->mainUIState(), REVIEW_STEP_VIEW);
    }
    QStringList shownRows() const
    {
        // Collects each visible "_TITLE" label as "text@y", for example "Counting mode@36". Its y
        // makes the layout part of the comparison.
        QStringList shown;
        for (QLabel* title : dlg->findChild<QWidget*>("VIEW_RESULTS_FRAME")->findChildren<QLabel*>())
            if (title->objectName().endsWith("_TITLE") && !title->isHidden())
                shown << QStringLiteral("%1@%2").arg(title->text()).arg(title->y());
        // Sorted by text, so the comparison does not depend on the order in which the frame holds
        // its children.
        shown.sort();
        return shown;
    }
    void press(QPoint at, QEvent::Type type = QEvent::MouseButtonPress)
    {
        // Coordinates are the dialog's own. The event goes through sendEvent, so its effect is
        // done when press() returns.
        QMouseEvent event(type, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dlg.get(), &event);
    }
    // Renders the dialog into a picture and reads one pixel of it.
    QColor shownPixel(QPoint at) const { return dlg->grab().toImage().pixelColor(at); }
};

TEST_F(ResultViewer, ATotalResultShowsItsFourRowsAndItsProtocol)
{
    saveResult(0, "R");
    theApp.m_Counted_Total_Protocol = {};  // what the view holds comes from the file
    view("R");
    // The list is alphabetical, not top to bottom. The y values are 36, 68, 100 and 132, so the
    // four rows sit 32 apart.
    EXPECT_EQ(shownRows(), (QStringList{"Average cell size@100", "Counting mode@36", "Total cell concentration@68",
                                        "Total cell number@132"}));
    EXPECT_EQ(label("LABEL_COUNT_MODE")->text(), "Total cell counting");
    EXPECT_TRUE(label("LABEL_TOTAL_CELL_CONCENTRATION")->text().endsWith("cells/mL"));
    EXPECT_EQ(label("LABEL_TOTAL_CELL_NUMBER")->text(), QString::number(theApp.m_CountResult.total_cell));
    EXPECT_TRUE(label("LABEL_AVERAGE_SIZE")->text().endsWith(" um"));
    EXPECT_TRUE(label("LABEL_PROTOCOL_VALUE4")->isHidden()) << "no live cell sensitivity";
    // With the sensitivity row hidden, value 5 takes y 164, the slot that value 4 holds in a
    // viability result.
    EXPECT_EQ(label("LABEL_PROTOCOL_VALUE5")->y(), 164);
    // In the viability test the matching value 7 sits at 260, one 32-pixel row lower, because the
    // sensitivity row is shown there.
    EXPECT_EQ(label("LABEL_PROTOCOL_TITLE7")->y(), 228);
    // The saved protocol: DEFAULT, search from 5 µm, dilution 1.
    const auto& counted = theApp.m_Counted_Total_Protocol;
    EXPECT_EQ(counted.name, "DEFAULT");
    EXPECT_EQ(label("LABEL_PROTOCOL_NAME")->text(), "DEFAULT");
    EXPECT_EQ(counted.min_search_size, 5);
    EXPECT_EQ(label("LABEL_PROTOCOL_VALUE1")->text(), "5");
    EXPECT_EQ(counted.dilution_factor, 1);
    EXPECT_EQ(label("LABEL_PROTOCOL_VALUE6")->text(), "1");
    EXPECT_EQ(counted.gating_min_size, -1);
    EXPECT_EQ(counted.gating_max_size, -1);
    EXPECT_TRUE(button("BUTTON_VIEW_IMAGES")->isEnabled());
    EXPECT_TRUE(button("BUTTON_REANALYZE")->isEnabled());

    // The two buttons switch between the results frame and the protocol frame.
    button("BUTTON_VIEW_PROTOCOL")->click();
    EXPECT_TRUE(dlg->findChild<QWidget*>("VIEW_RESULTS_FRAME")->isHidden());
    button("BUTTON_VIEW_RESULTS")->click();
    EXPECT_FALSE(dlg->findChild<QWidget*>("VIEW_RESULTS_FRAME")->isHidden());
}

TEST_F(ResultViewer, AViabilityResultShowsNineRows)
{
    // Set before saving, so the saved result belongs to the viability mode.
    theApp.m_CountingMode = 1;
    saveResult(1, "V");
    view("V");
    EXPECT_EQ(shownRows().size(), 9);
    // Average cell size sits at 196 here against 100 in a total result: three more rows of 32
    // above it.
    EXPECT_TRUE(shownRows().contains("Average cell size@196"));
    EXPECT_TRUE(shownRows().contains("Dead cell number@292"));
    EXPECT_EQ(label("LABEL_PROTOCOL_VALUE4")->y(), 164);
    EXPECT_EQ(label("LABEL_PROTOCOL_VALUE7")->y(), 260);
    EXPECT_TRUE(label("LABEL_VIABILITY")->text().endsWith(" %")) << label("LABEL_VIABILITY")->text().toStdString();
    // U+2264 is the less-than-or-equal sign; it must come through the file and reach the label
    // unchanged.
    EXPECT_TRUE(label("LABEL_PROTOCOL_VALUE7")->text().contains(QChar(0x2264))) << "the gating's sign survives";
    EXPECT_EQ(theApp.m_Counted_Viability_Protocol.gating_min_size, -1);
}

TEST_F(ResultViewer, ImagesAndReanalysisNeedTheirFilesAndTheMode)
{
    // NoTag lacks the analysed image and NoRaw the raw image. Other has all three outputs but sits
    // in the wrong mode's folder.
    saveResult(0, "NoTag", {SavingThread::RawImage, SavingThread::CsvFile});
    saveResult(0, "NoRaw", {SavingThread::AnalysedImage, SavingThread::CsvFile});
    // A viability result copied into the total folder.
    theApp.m_CountingMode = 1;
    saveResult(1, "Other", {SavingThread::AnalysedImage, SavingThread::RawImage, SavingThread::CsvFile});
    // Moves the viability result into the total mode's folder, so that it is listed while the mode
    // is total.
    QDir().rename(root.path(ResultTree::modeFolder(1) + "/Other"), root.path(ResultTree::modeFolder(0) + "/Other"));
    theApp.m_CountingMode = 0;
    const struct
    {
        const char* name;
        bool images;
        bool reanalyze;
    } cases[] = {{"NoTag", false, true}, {"NoRaw", true, false}, {"Other", false, false}};
    for (const auto& c : cases) {
        view(c.name);
        EXPECT_EQ(button("BUTTON_VIEW_IMAGES")->isEnabled(), c.images) << c.name;
        EXPECT_EQ(button("BUTTON_REANALYZE")->isEnabled(), c.reanalyze) << c.name;
    }
}

TEST_F(ResultViewer, ShownValuesOfAHandMadeReport)
{
    const struct
    {
        const char* size;
        const char* minimum;
        const char* shownSize;
        const char* shownMinimum;
        int storedMinimum;
    } cases[] = {
        {"12.3 um", "5 um", "12.3 um", "5", 5},
        {"12", "5", "0.0 um", "", 0},  // two characters; no " um"
    };
    for (const auto& c : cases) {
        // Rewritten for each case at the same path. %1 takes the minimum and %2 the size, the
        // reverse of the struct's field order.
        root.writeFile(ResultTree::modeFolder(0) + "/H/H.csv",
                       QStringLiteral("Counting mode,Bright field cell counting\n,Total cell counting\n"
                                      "Instrument setting\nProtocol name,Hand\nMin. search size,%1\n"
                                      "Avg. size,%2\n")
                           .arg(c.minimum, c.size)
                           .toUtf8());
        // view() opens a new screen, so each case reads the file afresh.
        view("H");
        EXPECT_EQ(label("LABEL_AVERAGE_SIZE")->text(), c.shownSize);
        EXPECT_EQ(label("LABEL_PROTOCOL_VALUE1")->text(), c.shownMinimum);
        EXPECT_EQ(theApp.m_Counted_Total_Protocol.min_search_size, c.storedMinimum);
        EXPECT_EQ(theApp.m_Counted_Total_Protocol.name, "Hand");
    }
}

// The screen's own reader hands each row of a report to its own output, in
// the order of the rows it shows; a row the file lacks comes back empty.
TEST_F(ResultViewer, TheScreensReaderGivesEachRowItsOwnOutput)
{
    // A viability report whose rows each carry a distinct value, so every output can be told
    // apart. The row the reader puts between sensitivity and noise reduction is left out.
    root.writeFile(ResultTree::modeFolder(1) + "/H/H.csv",
                   "Counting mode,Bright field cell counting\n,Cell counting & Viability\nInstrument setting\n"
                   "[Total cell],T\n[Live cell],L\n[Dead cell],D\nViability,V\nAvg. size,A\nTotal cell number,TN\n"
                   "Live cell number,LN\nDead cell number,DN\nProtocol name,P\nMin. search size,7 um\n"
                   "Max. search size,30 um\nCell detection sensitivity,CS\nNoise reduction,NR\n"
                   "Dilution factor,DF\nSize gating,SG\n");
    // The 17 outputs the reader fills, in the order it takes them.
    QString f[17];
    const auto read = [&f](const QString& path) {
        // Every output is set to "before" first. An output that comes back "" was cleared by the
        // reader, not left as it was.
        std::fill(std::begin(f), std::end(f), QStringLiteral("before"));
        return ReviewDlg::get_result_from_csv(path.toStdString(), f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8],
                                              f[9], f[10], f[11], f[12], f[13], f[14], f[15], f[16]);
    };
    EXPECT_EQ(read(ResultTree::modeFolder(1) + "/H/H.csv"), 0);
    // Output 13, the row the file lacks, comes back empty; every other output gets its row's
    // value.
    EXPECT_EQ(QStringList(std::begin(f), std::end(f)),
              QStringList({"Cell counting & Viability", "T", "L", "D", "V", "A", "TN", "LN", "DN", "P", "7 um", "30 um",
                           "CS", "", "NR", "DF", "SG"}));
    // "30 um" gives "30", and "CS", with no digits, gives "".
    EXPECT_EQ(ReviewDlg::extractNumberFromString(f[11]), "30");
    EXPECT_EQ(ReviewDlg::extractNumberFromString(f[12]), "");

    // A file that is not there gives -1; the file read above gave 0.
    EXPECT_EQ(read(ResultTree::modeFolder(1) + "/H/missing.csv"), -1);
}

TEST_F(ResultViewer, ZoomPanAndTheNavigator)
{
    saveResult(0, "R");
    view("R");
    button("BUTTON_VIEW_IMAGES")->click();
    ASSERT_EQ(dlg->mainUIState(), REVIEW_STEP_IMAGE);
    EXPECT_FALSE(dlg->findChild<QWidget*>("REVIEW_MENU")->isEnabled());
    // The origin at 1x when the images open. After the zoom goes round, 1x comes back with origin
    // (21, 82) instead.
    EXPECT_EQ(dlg->imageView().origin, QPoint(21, 41));
    EXPECT_NE(shownPixel({500, 300}), QColor(Qt::white)) << "the saved image is shown";

    // The navigator box within the 100 × 68 frame at (200, 80): the origin
    // scaled by 100 / width and 68 / height of the zoom's picture.
    const struct { int zoom; QPoint origin; const char* caption; QRect navigator; } steps[] = {
        {2, {341, 281}, "    2x", {226, 99, 47, 29}},
        {4, {997, 893}, "    4x", {238, 111, 24, 14}},
        {1, {21, 82}, "    1x", {203, 91, 94, 57}},
    };
    // Each press steps the zoom: 1x to 2x to 4x and back to 1x.
    for (const auto& s : steps) {
        button("BUTTON_ZOOM")->click();
        EXPECT_EQ(dlg->imageView().zoom, s.zoom);
        EXPECT_EQ(dlg->imageView().origin, s.origin) << s.zoom;
        EXPECT_EQ(button("BUTTON_ZOOM")->text(), s.caption);
        QRect navigator;
        // Fills the rectangle passed in with the navigator box for the current zoom and origin.
        dlg->SetNavigatorRect(navigator);
        EXPECT_EQ(navigator, s.navigator) << s.zoom;
    }

    // At 1x the picture follows the finger, within its edges.
    press({500, 300});
    press({400, 200}, QEvent::MouseMove);
    // The 100-pixel drag left and up does not move the origin by a full 100 pixels. The origin
    // ends at (40, 80), held within the picture's edges.
    EXPECT_EQ(dlg->imageView().origin, QPoint(40, 80));
    press({400, 200}, QEvent::MouseButtonRelease);
    // A press on the area's edge moves nothing.
    press({200, 300});
    press({300, 300}, QEvent::MouseMove);
    EXPECT_EQ(dlg->imageView().origin, QPoint(40, 80));

    // The spy is attached before Reanalyze, so it records only that click's signal.
    QSignalSpy analysis(dlg.get(), &ReviewDlg::signal_analysis);
    button("BUTTON_CLOSE")->click();
    EXPECT_EQ(dlg->mainUIState(), REVIEW_STEP_VIEW);
    button("BUTTON_REANALYZE")->click();
    ASSERT_EQ(analysis.count(), 1);
    // Reanalysis is asked for with the saved raw image of the viewed result.
    EXPECT_EQ(analysis.first().at(0).toString(), ResultTree::modeFolder(0) + "/R/R_RAW.tif");
}

// An image the instrument did not save (another size, or unreadable) is
// never copied into the viewer: it shows white.
TEST_F(ResultViewer, AnImageOfAnotherSizeShowsWhite)
{
    // Only the report is saved. The tagged image is written next, at a size other than the one the
    // viewer shows.
    saveResult(0, "R", {SavingThread::CsvFile});
    cv::Mat small(100, 100, CV_8UC3, cv::Scalar(0, 0, 0));
    ImReaderWriter writer;
    std::string path = (ResultTree::modeFolder(0) + "/R/R_TAG.tif").toStdString();
    ASSERT_TRUE(writer.loadAndWrite(small.data, 100, 100, 8, 3, 1, 2, path, ""));
    view("R");
    button("BUTTON_VIEW_IMAGES")->click();
    // A point the small image would cover, had it been copied in, still shows white.
    EXPECT_EQ(shownPixel({250, 120}), QColor(Qt::white));
}

}  // namespace
