/*
 * Tests for SavingThread, which writes a counted result as a tagged image, a raw image, a PDF
 * report and a CSV table. The fixture fills a temporary root with calibration files and a result
 * folder, builds a CountedResult, and switches theApp between two counting modes through static
 * helpers. save() turns a bit set into kinds with kindsFromBits and runs each kind as a fresh
 * SavingThread on the test thread, recording progress signals, completion signals and the report
 * error notice in the order they arrive. Checks compare the written files with fixtures, decode
 * the TIFFs, or render the PDFs with host tools. The SavingThreadHelpers tests call static
 * SavingThread functions directly, with no fixture.
 */
#include "Saving/SavingThread.h"

#include "../Report/ReportFixture.h"
#include "CountedResult.h"
#include "File_IO/ImReaderWriter.h"
#include "FullDisk.h"
#include "KovaCore/KovaCoreApp.h"
#include "StoredImage.h"
#include "TempRoot.h"
#include "VirtualPrinter.h"
#include "platform/Root.h"
#include "platform/SaveFile.h"
#include "velimbio/CellCounter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Every saved TIFF must have these dimensions, and the zoom test builds its source frame at the
// same size.
constexpr int kCols = 2592;
constexpr int kRows = 1944;
// The logical folder that path() and the file checks join with the result name "N".
const char* const kDestination = "/KOVA/anonymous/CELL_COUNTING_VIABILITY";

// A fixture that cannot be opened yields a marker text instead of an empty array, so it can never
// compare equal to an empty output.
QByteArray fixture(const char* name)
{

    QFile file(QStringLiteral(KOVA_FIXTURES "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing fixture>");
}

// theApp and the engine as they stand after a count in either mode, with the
// calibration files in the root.
class SaveJob : public ::testing::Test
{
protected:
    // The two calibration files are read by createMetaData, and the .keep file makes the "N"
    // folder exist, because the job writes into that folder and does not create it.
    void SetUp() override
    {
        root.writeFile("/opt/KOVA3/conf/Calibration_BFN.ini", "[1280]\n0x3501=0x01\n0x3502=0x2A\n");
        root.writeFile("/opt/KOVA3/conf/Calibration_CUS.ini", "[1280]\n0x3501=0x01\n0x3502=0x56\n");
        root.writeFile(QStringLiteral("%1/N/.keep").arg(kDestination), "");

        // Created after the files are written; its engine is what the tests hand back to
        // theApp.m_pCellCounter.
        count = std::make_unique<CountedResult>(BF_CELL_COUNTING_VIABILITY);
    }

    // theApp is one global object shared by every test in the process, so the fields that the mode
    // helpers and the scale-bar tests change are cleared here.
    void TearDown() override
    {
        count.reset();
        theApp.m_strFinalName.clear();
        theApp.m_SaveReview.m_bEnableScaleBar = false;
    }

    // Total counting with auto exposure off and no final name; metadata_total.txt and
    // result_total.csv expect this state.
    static void totalMode()
    {
        theApp.m_CountingMode = BF_TOTAL_CELL_COUNTING;
        theApp.m_bAutoExposureOn = false;
        theApp.m_strFinalName.clear();
    }

    // Viability counting with auto exposure on and a final name; the viability fixtures expect
    // this state.
    static void viabilityMode()
    {
        theApp.m_CountingMode = BF_CELL_COUNTING_VIABILITY;
        theApp.m_bAutoExposureOn = true;
        theApp.m_strFinalName = "Jurkat_0007";
    }

    // Runs the jobs of a bit set as the save dialog does and records the signals.
    std::vector<std::string> save(unsigned char bits, const QString& destination = kDestination)
    {
        std::vector<std::string> events;
        // A fixed date string makes the metadata and the CSV match their fixtures byte for byte.
        QString date = "08 Dec 2026 14:03:22";
        // The order follows the table in the first test: bit 8 gives kind 0, 4 gives 1, 2 gives 2
        // and 1 gives 3, and the high nibble is ignored. For example, 9 gives {0, 3}.
        for (int kind : SavingThread::kindsFromBits(bits)) {
            // A new job for each kind, so no state passes from one kind to the next.
            SavingThread job;
            QObject::connect(&job, &SavingThread::signalSaveCompleted_Progress,
                             [&](int k) { events.push_back("progress " + std::to_string(k)); });
            QObject::connect(&job, &SavingThread::signalSaveCompleted, [&](int k, bool pass) {
                events.push_back("completed " + std::to_string(k) + (pass ? " pass" : " fail"));
            });
            // Where the save dialog shows its message 15.
            job.setReportErrorNotice([&] { events.push_back("report error notice"); });
            job.setType(kind);
            job.setDestination(destination, "N");
            job.set_date(date);
            // run() is called directly rather than start(), so the work and every signal happen on
            // this thread before save returns.
            job.run();
        }
        return events;
    }

    // path("") gives the result folder itself.
    QString path(const char* file) const { return root.path(QStringLiteral("%1/N/%2").arg(kDestination, file)); }

    TempRoot root;
    std::unique_ptr<CountedResult> count;
};

// Decodes a saved TIFF and checks its size, its pixels, that the first private counting field is
// zero, and that its description tag equals the metadata text.
void expectImage(const QString& logical, const cv::Mat& expected, const QString& description)
{
    ImReaderWriter reader;
    std::unique_ptr<unsigned char[]> pixels(reader.imread(logical.toStdString()));
    ASSERT_TRUE(pixels) << logical.toStdString();
    ASSERT_EQ(reader.readWidth(), uint32_t(kCols));
    ASSERT_EQ(reader.readHeight(), uint32_t(kRows));
    // The comparison covers 2592 × 1944 × 3 = 15,116,544 bytes, which is three bytes per pixel.
    EXPECT_EQ(std::memcmp(pixels.get(), expected.data, expected.total() * 3), 0) << logical.toStdString();
    EXPECT_EQ(reader.countingResult1()[0], 0.0f) << "the result files carry no private fields";

    EXPECT_EQ(tiffDescription(logical), description.toStdString());
}

}  // namespace

TEST_F(SaveJob, KindBitsWriteTheirFilesInOrderWithSignals)
{
    viabilityMode();
    // Bits 8 and 1 run kinds 0 and 3; the files show that these are the tagged image and the CSV,
    // and that no raw image is written.
    EXPECT_EQ(save(9), (std::vector<std::string>{"progress 0", "completed 0 pass", "progress 3", "completed 3 pass"}));
    EXPECT_TRUE(QFileInfo::exists(path("N_TAG.tif")));
    EXPECT_FALSE(QFileInfo::exists(path("N_RAW.tif")));
    EXPECT_TRUE(QFileInfo::exists(path("N.csv")));

    EXPECT_EQ(save(4), (std::vector<std::string>{"progress 1", "completed 1 pass"}));
    EXPECT_TRUE(QFileInfo::exists(path("N_RAW.tif")));

    // Without the report resources, kind 2 fails with a notice, as the outcome test shows.
    ASSERT_TRUE(sim::installReportResources(root.root()));
    // The earlier files are removed so that the existence checks below prove this run wrote them.
    for (const char* file : {"N_TAG.tif", "N_RAW.tif", "N.csv"})
        QFile::remove(path(file));
    EXPECT_EQ(save(15), (std::vector<std::string>{"progress 0", "completed 0 pass", "progress 1", "completed 1 pass",
                                                  "progress 2", "completed 2 pass", "progress 3", "completed 3 pass"}));
    for (const char* file : {"N_TAG.tif", "N_RAW.tif", "N.pdf", "N.csv"})
        EXPECT_TRUE(QFileInfo::exists(path(file))) << file;
    EXPECT_TRUE(root.readFile(QStringLiteral("%1/N/N.pdf").arg(kDestination)).startsWith("%PDF"));

    const struct { unsigned char bits; std::vector<int> kinds; } table[] = {
        {0, {}}, {1, {3}}, {2, {2}}, {4, {1}}, {8, {0}}, {9, {0, 3}}, {15, {0, 1, 2, 3}}, {0xF0, {}}, {0xFF, {0, 1, 2, 3}},
    };
    for (const auto& c : table)
        EXPECT_EQ(SavingThread::kindsFromBits(c.bits), c.kinds) << int(c.bits);
}

TEST_F(SaveJob, ImagesAreTheEnginesFramesWithTheMetadataText)
{
    viabilityMode();
    // 12 is 8 | 4, so kinds 0 and 1: the tagged image and the raw image.
    ASSERT_EQ(save(12), (std::vector<std::string>{"progress 0", "completed 0 pass", "progress 1", "completed 1 pass"}));
    const QString metadata = QString::fromUtf8(fixture("metadata_viability.txt"));
    expectImage(QStringLiteral("%1/N/N_TAG.tif").arg(kDestination), patternFrame(40), metadata);
    expectImage(QStringLiteral("%1/N/N_RAW.tif").arg(kDestination), patternFrame(0), metadata);

    // With the scale bar on, the analysed image is the application's canvas.
    const cv::Mat canvas = patternFrame(90);
    // With the switch on, the canvas set here replaces the engine's frame in the tagged image,
    // while the metadata stays the same.
    theApp.setScaleBarImg(canvas);
    theApp.m_SaveReview.m_bEnableScaleBar = true;
    ASSERT_EQ(save(8), (std::vector<std::string>{"progress 0", "completed 0 pass"}));
    expectImage(QStringLiteral("%1/N/N_TAG.tif").arg(kDestination), canvas, metadata);
}

TEST_F(SaveJob, MetadataTextOfBothModes)
{
    SavingThread job;
    QString date = "08 Dec 2026 14:03:22";
    job.set_date(date);
    totalMode();
    // The mode is read from theApp at each call, so one job gives different text after the mode
    // switch.
    EXPECT_EQ(job.createMetaData("N_TAG.tif").toUtf8(), fixture("metadata_total.txt"));
    viabilityMode();
    EXPECT_EQ(job.createMetaData("N_RAW.tif").toUtf8(), fixture("metadata_viability.txt"));
    EXPECT_FALSE(job.createMetaData("x").contains("Instrument"));

    // A calibration file without its low exposure byte keeps what there is.
    root.writeFile("/opt/KOVA3/conf/Calibration_CUS.ini", "[1280]\n0x3501=0x01\n");
    // The file is rewritten after SetUp, which shows that it is read again on each call.
    EXPECT_TRUE(job.createMetaData("x").contains(",Calibration value=0x012A 0x01,"));
}

TEST_F(SaveJob, ResultCsvOfBothModes)
{
    totalMode();
    ASSERT_EQ(save(1), (std::vector<std::string>{"progress 3", "completed 3 pass"}));
    // The second save writes the same N.csv path and replaces the first file.
    EXPECT_EQ(root.readFile(QStringLiteral("%1/N/N.csv").arg(kDestination)), fixture("result_total.csv"));

    viabilityMode();
    ASSERT_EQ(save(1), (std::vector<std::string>{"progress 3", "completed 3 pass"}));
    EXPECT_EQ(root.readFile(QStringLiteral("%1/N/N.csv").arg(kDestination)), fixture("result_viability.csv"));
}

TEST_F(SaveJob, ResultCsvEdgeValues)
{
    viabilityMode();
    theApp.m_CountResult.total_cell = 0;
    theApp.m_CountResult.average_cell_size = std::numeric_limits<float>::quiet_NaN();
    theApp.m_Counted_Viability_Protocol.gating_min_size = -1;
    theApp.m_Counted_Viability_Protocol.gating_max_size = 40;
    theApp.m_nAutofocusOffset = 7;
    theApp.m_nSlideType = 3;
    // With no objects, zero cells and a NaN average, both the viability and the size must print as
    // 0.0.
    count->engine().setObjects({});
    ASSERT_EQ(save(1), (std::vector<std::string>{"progress 3", "completed 3 pass"}));
    const QByteArray csv = root.readFile(QStringLiteral("%1/N/N.csv").arg(kDestination));
    // Most pieces are framed by newlines, so each must match a whole row.
    for (const char* expected : {"\nViability,0.0%\n", "\nAvg. size,0.0 um\n", "\nSize gating,-1 \xe2\x89\xa4 x < 40 um\n",
                                 "\nAutofocus offset, 2\n", "\nSlide type,2 channel slide\n",
                                 "Classification,Gating\n\nGraph\n"})
        EXPECT_TRUE(csv.contains(expected)) << expected;
}

// The dialog must learn that an output is missing; the next outputs still run.
TEST_F(SaveJob, OutcomeIsReportedAsItIs)
{
    totalMode();
    // Kind 0 reports progress before it fails; the CSV reports no progress because its progress
    // follows a successful commit.
    EXPECT_EQ(save(9, "/KOVA/anonymous/missing-folder"),
              (std::vector<std::string>{"progress 0", "completed 0 fail", "completed 3 fail"}));

    theApp.m_pCellCounter = nullptr;  // nothing counted yet: no frame to save
    // 14 is 8 | 4 | 2; with no engine, each of the three kinds reports progress and then fails.
    EXPECT_EQ(save(14), (std::vector<std::string>{"progress 0", "completed 0 fail", "progress 1", "completed 1 fail",
                                                  "progress 2", "completed 2 fail"}));
    EXPECT_FALSE(QFileInfo::exists(path("N_TAG.tif")));
    EXPECT_FALSE(QFileInfo::exists(path("N.pdf")));

    SavingThread unknown;
    // Starting at true means that a completion signal which never arrives also fails the check.
    bool reported = true;
    QObject::connect(&unknown, &SavingThread::signalSaveCompleted, [&](int kind, bool pass) {
        EXPECT_EQ(kind, 7);
        reported = pass;
    });
    unknown.setType(7);
    unknown.run();
    EXPECT_FALSE(reported);

    // Restores the engine so the remaining saves have a frame.
    theApp.m_pCellCounter = &count->engine();
    // A CSV file that could not be committed never reports its progress.
    EXPECT_TRUE(runOnFullDisk(512, [&] { return save(1) == std::vector<std::string>{"completed 3 fail"}; }));
    EXPECT_FALSE(QFileInfo::exists(path("N.csv")));
    // The tagged image must not end in a pass under this limit, and it must leave no file under
    // its name.
    EXPECT_FALSE(runOnFullDisk(64 * 1024, [&] { return save(8).back() == "completed 0 pass"; }));
    EXPECT_FALSE(QFileInfo::exists(path("N_TAG.tif")));

    // A counted image but no logo or report font in the installation: one notice, no report.
    EXPECT_EQ(save(2), (std::vector<std::string>{"report error notice", "progress 2", "completed 2 fail"}));
    EXPECT_FALSE(QFileInfo::exists(path("N.pdf")));
}

// A stick pulled as the CSV file is put in place: the save says it failed.
TEST_F(SaveJob, ACsvFileThatCannotBePutInPlaceFails)
{
    totalMode();
    // The hook deletes the result folder just as the CSV is put in place.
    platform::saveFileSeams().atCommit = [&](const QString&) { QDir(path("")).removeRecursively(); };
    const std::vector<std::string> events = save(1);
    // The seams are reset before any check so the hook cannot reach later saves.
    platform::saveFileSeams() = {};
    EXPECT_EQ(events, std::vector<std::string>{"completed 3 fail"});
    // The failed save does not recreate the folder.
    EXPECT_FALSE(QDir(path("")).exists());
}

// Links standing at the names of a result's files (planted on a stick):
// each file is written as a file of its own, never where a link leads.
TEST_F(SaveJob, LinksAtTheNamesOfTheFilesAreNeverWrittenThrough)
{
    viabilityMode();
    // Each link points into /outside, which does not exist, so writing through a link would create
    // it.
    for (const char* name : {"N_TAG.tif", "N_RAW.tif.part", "N.csv"})
        ASSERT_TRUE(QFile::link(root.path("/outside/") + name, path(name)));
    // 13 is 8 | 4 | 1, so kinds 0, 1 and 3.
    EXPECT_EQ(save(13), (std::vector<std::string>{"progress 0", "completed 0 pass", "progress 1", "completed 1 pass",
                                                  "progress 3", "completed 3 pass"}));
    for (const char* name : {"N_TAG.tif", "N_RAW.tif", "N.csv"})
        EXPECT_TRUE(QFileInfo(path(name)).isFile() && !QFileInfo(path(name)).isSymLink()) << name;
    EXPECT_FALSE(QFileInfo::exists(root.path("/outside")));
}

// The destination slot sets what setDestination sets.
TEST_F(SaveJob, ReceivedSavingInfoIsTheDestination)
{
    totalMode();
    root.writeFile("/KOVA/anonymous/other/M/.keep", "");
    SavingThread job;
    job.setType(SavingThread::CsvFile);
    // The name given here, not the one from setDestination, is what the CSV's "File name" row
    // shows.
    job.ReceiveSavingInfo("/KOVA/anonymous/other", "M", 7);
    job.run();
    EXPECT_TRUE(root.readFile("/KOVA/anonymous/other/M/M.csv").contains("File name,M.csv"));
}

// The job's own scale bar is the application's bar, drawn the same way; it
// follows the application's switch and only draws, never paints, by itself.
TEST_F(SaveJob, OwnScaleBarIsDrawnAsTheApplicationDrawsIt)
{
    // A generic lambda, so the job and the reference app are painted onto identical black
    // canvases.
    const auto painted = [](auto& owner) {
        cv::Mat canvas(kRows, kCols, CV_8UC3, cv::Scalar::all(0));
        owner.paintScaleBar(canvas);
        return canvas;
    };
    for (bool black : {false, true}) {
        SCOPED_TRACE(black);
        theApp.m_SaveReview.m_bEnableScaleBar = false;
        SavingThread job;
        job.prepareScalebar(black);
        EXPECT_EQ(cv::countNonZero(painted(job).reshape(1)), 0) << "no bar while the switch is off";

        theApp.m_SaveReview.m_bEnableScaleBar = true;
        job.prepareScalebar(black);
        // A separate application object drawn as the reference, sharing theApp's lens
        // magnification.
        KovaCoreApp app;
        app.m_fLensMagnification = theApp.m_fLensMagnification;
        // 0 for a black bar and 255 for a white bar, on each channel.
        const int c = black ? 0 : 255;
        ASSERT_TRUE(app.createScaleBar(1.4f / 1.431f, 100.0f, c, c, c));
        const cv::Mat own = painted(job);
        // The infinity norm is zero only if every pixel is equal.
        EXPECT_EQ(cv::norm(own, painted(app), cv::NORM_INF), 0.0);
        // A black bar on a black canvas leaves every pixel zero, so only the white bar is checked
        // for drawn pixels.
        if (!black) {
            EXPECT_GT(cv::countNonZero(own.reshape(1)), 1000);
        }
    }
    SavingThread job;
    // A zero scale and a scale so small that the bar would be wider than the image are both
    // refused.
    EXPECT_FALSE(job.createScaleBar(0.0f, 100.0f, 1, 2, 3));
    EXPECT_FALSE(job.createScaleBar(0.01f, 100.0f, 1, 2, 3));  // wider than the image
    EXPECT_TRUE(job.createScaleBar(1.0f, 100.0f, 1, 2, 3));
}

// The older one-page report, read by the host's PDF tools.
TEST_F(SaveJob, OnePageReportIsAPdfOfOneA4Page)
{
    ASSERT_TRUE(sim::installReportResources(root.root()));
    totalMode();
    theApp.m_SaveReview.m_bEnableScaleBar = true;  // not drawn on this report
    SavingThread job;
    int progress = -1;
    QObject::connect(&job, &SavingThread::signalSaveCompleted_Progress, [&](int kind) { progress = kind; });
    QString date = "08 Dec 2026 14:03:22";
    job.setDestination(kDestination, "N");
    job.set_date(date);
    ASSERT_TRUE(job.savingReport());
    EXPECT_EQ(progress, SavingThread::Report);

    const auto info = runHostTool("pdfinfo", {path("N.pdf")});
    ASSERT_TRUE(info.succeeded()) << info.standardError.toStdString();
    const QString text = QString::fromUtf8(info.standardOutput);
    EXPECT_TRUE(QRegExp("Pages:\\s+1\\n").indexIn(text) >= 0) << text.toStdString();
    // A4 is 210 × 297 mm, which is 595.276 × 841.89 points at 72 points per inch.
    EXPECT_TRUE(text.contains("595.276 x 841.89 pts (A4)")) << text.toStdString();
    const QString page = pageText(path("N.pdf"), 1);
    EXPECT_TRUE(page.contains(QStringLiteral("Toatl cell number : %1").arg(theApp.m_CountResult.total_cell)))
        << page.toStdString();
    EXPECT_TRUE(page.contains(date));
}

// A page as the two-page report begins one: the background over the whole
// A4 page and the logo in its lower right corner.
TEST_F(SaveJob, PreparedPageCarriesBackgroundAndLogo)
{
    QImage logo(64, 64, QImage::Format_RGB888);
    logo.fill(Qt::red);
    QDir().mkpath(root.path("/opt/KOVA3/conf/Logo"));
    ASSERT_TRUE(logo.save(root.path("/opt/KOVA3/conf/Logo/icon_default.png")));
    QImage background(248, 351, QImage::Format_RGB888);
    background.fill(Qt::green);

    PdfErrors errors;
    HPDF_Doc doc = HPDF_New(WhenHaruGotError, &errors);
    // 2480 × 3508 pixels at 0.24 point each is 595.2 × 841.9 points, which fills the A4 page.
    HPDF_Page page = SavingThread::prepareNewPDFPage(doc, 2480, 3508, background);
    ASSERT_TRUE(page);
    EXPECT_NEAR(HPDF_Page_GetWidth(page), 595.276, 0.01);
    const QString file = root.path("/page.pdf");
    ASSERT_EQ(HPDF_SaveToFile(doc, QFile::encodeName(file).constData()), HPDF_OK);
    HPDF_Free(doc);
    EXPECT_FALSE(errors.failed()) << errors.errorString().toStdString();

    const QString prefix = root.path("/page");
    // Rendering at 72 dpi makes one pixel one point, so the samples are in points measured from
    // the top.
    ASSERT_TRUE(runHostTool("pdftoppm", {"-r", "72", "-png", file, prefix}).succeeded());
    const QImage shown(prefix + "-1.png");
    ASSERT_GE(shown.width(), 595);
    ASSERT_GE(shown.height(), 842);
    // The logo spans (2227, 48) to (2387, 208) in units of 0.24 point.
    const struct { QPoint at; QColor colour; } samples[] = {
        {{2, 2}, Qt::green}, {{590, 400}, Qt::green}, {{4, 838}, Qt::green}, {{575, 820}, Qt::green},
        {{537, 828}, Qt::red}, {{571, 794}, Qt::red}, {{553, 812}, Qt::red},
    };
    for (const auto& s : samples) {
        const QColor c = shown.pixelColor(s.at);
        // The tolerance on the summed red and green differences allows for colours softened by
        // rendering at the edges.
        EXPECT_LT(std::abs(c.red() - s.colour.red()) + std::abs(c.green() - s.colour.green()), 60)
            << s.at.x() << "," << s.at.y();
    }
    // When a check fails, the rendering is saved and its file name is reported as a further
    // failure.
    if (HasFailure() && shown.save("prepared-page.png"))
        ADD_FAILURE() << "the rendered page: prepared-page.png";
}

TEST(SavingThreadHelpers, ConcentrationSplitForPrinting)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct { double value; QString mantissa, exponent; } cases[] = {
        {2.35e+06, "2.35", "6"}, {-2.35e+06, "-2.35", "6"}, {9.999e+06, "1.00", "7"}, {1.0, "1.00", "0"},
        {1.5e-03, "0.0015", ""}, {-4.2e-05, "-4.2e-05", ""}, {nan, "nan", ""}, {inf, "inf", ""}, {-inf, "-inf", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SavingThread::separate_convalue(c.value), (QStringList{c.mantissa, c.exponent})) << c.value;
}

TEST(SavingThreadHelpers, GatingColumnRoundingAndZoom)
{
    for (const auto& c : std::vector<std::pair<int, QString>>{{1, "Y"}, {0, "N"}, {-1, ""}, {2, ""}})
        EXPECT_EQ(SavingThread::get_sizeGating2(c.first), c.second) << c.first;

    // Halves round away from zero at the given scale: 0.5 becomes 1 and -0.5 becomes -1.
    const struct { float value, scale, expected; } rounding[] = {
        {2.345f, 100, 2.35f}, {-2.345f, 100, -2.35f}, {2.344f, 100, 2.34f}, {0.5f, 1, 1.0f}, {-0.5f, 1, -1.0f}, {0, 100, 0},
    };
    for (const auto& c : rounding)
        EXPECT_EQ(round2(c.value, c.scale), c.expected) << c.value;

    // Each pixel knows where it came from: column in channel 0, row in channel 1 (scaled).
    cv::Mat source(kRows, kCols, CV_16UC2);
    // Coordinates are scaled by 16 so they survive interpolation; the largest value, 2591 × 16 =
    // 41,456, fits in 16 bits.
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kCols; ++x)
            source.at<cv::Vec2w>(y, x) = cv::Vec2w(uint16_t(x * 16), uint16_t(y * 16));
    cv::Mat zoomed;
    SavingThread::zoom_image(2, source, zoomed);
    ASSERT_EQ(zoomed.size(), cv::Size(kCols, kRows));
    // Zoom 2 keeps the image size and shows the centre half, so output (0, 0) comes from source
    // (2592/4, 1944/4) = (648, 486).
    EXPECT_EQ(zoomed.at<cv::Vec2w>(0, 0), cv::Vec2w(648 * 16, 486 * 16));
    const cv::Vec2w last = zoomed.at<cv::Vec2w>(kRows - 1, kCols - 1);
    // The last pixel comes from about 648 + 1295; the tolerance of 16 allows one source pixel of
    // interpolation.
    EXPECT_NEAR(last[0], (648 + 1295) * 16, 16);
    EXPECT_NEAR(last[1], (486 + 971) * 16, 16);

    SavingThread::zoom_image(1, source, zoomed);
    // Zoom 1 leaves every pixel unchanged.
    EXPECT_EQ(cv::norm(zoomed, source, cv::NORM_INF), 0.0);

    // The expected values are y0 − step × index; for example, 100 − 12.5 × 3 = 62.5, and 0 − (−2)
    // × 2 = 4.
    const struct { float y0, step; int index; float expected; } lines[] = {
        {100.0f, 12.5f, 0, 100.0f}, {100.0f, 12.5f, 3, 62.5f}, {10.0f, 4.0f, 5, -10.0f}, {0.0f, -2.0f, 2, 4.0f},
    };
    for (const auto& c : lines)
        EXPECT_EQ(SavingThread::get_ypos(c.y0, c.step, c.index), c.expected) << c.index;
}
