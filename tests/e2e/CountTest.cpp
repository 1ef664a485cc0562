#include "InstrumentAppTest.h"

#include "BusyRing.h"
#include "CaseName.h"
#include "McuSimulator.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTest>

#include <chrono>
#include <thread>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// The counting screen's zoom and focus buttons, its pages and gate (its
// Count and Home, and the home screen's Count, are the base fixture's).
constexpr QPoint kZoom{740, 140};
constexpr QPoint kFocusDown{138, 269};
constexpr QPoint kImagePage{100, 200};  // and back to the Result page
constexpr QPoint kHistogramPage{100, 280};
constexpr QPoint kGateRight{737, 434};
constexpr QPoint kApply{739, 334};
constexpr QPoint kTag{740, 140};
constexpr QPoint kFindCells{100, 434};
constexpr int kFocus = 32000;  // the virtual instrument's slide and calibrated centre
// The progress page's caption and bar, the zoom button of the live view, and
// the home screen's Count label.
const QRect kProgressCaption(QPoint(319, 230), QPoint(678, 259));
const QRect kProgressBar(QPoint(319, 281), QPoint(678, 286));
// The busy sign stands in the clear part under the bar.
const QPoint kProgressSignCentre = QRect(QPoint(319, 287), QPoint(678, 479)).center();
const QRect kZoomButton(706, 106, 68, 68);
const QRect kHomeCountLabel(60, 320, 80, 30);
const QRect kImageArea(200, 80, 600, 400);
const QString kCountTitle = QStringLiteral("Count");
// The shown part correlates at 0.6 to 0.75, another part of the slide near 0.
constexpr double kSameSlide = 0.4;

// The cells of a grey picture without its lighting: the picture less its blur.
cv::Mat details(const cv::Mat& grey)
{
    cv::Mat picture, blurred;
    grey.convertTo(picture, CV_32F);
    cv::GaussianBlur(picture, blurred, cv::Size(), 6.0);
    return picture - blurred;
}

// The sharpness of a grey picture: the Brenner gradient over the picture's
// energy, so that a change of exposure does not count as one of focus.
double brenner(const cv::Mat& grey)
{
    cv::Mat picture, difference;
    grey.convertTo(picture, CV_32F);
    cv::subtract(picture.colRange(2, picture.cols), picture.colRange(0, picture.cols - 2), difference);
    return 1e4 * cv::sum(difference.mul(difference))[0] / cv::sum(picture.mul(picture))[0];
}

// Normalised correlation of the details of two grey pictures of the image
// area, without the corner under the navigator's red frame.
double correlation(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat da = details(a), db = details(b), result;
    const cv::Rect navigator(0, 0, 110, 80);
    da(navigator).setTo(0);
    db(navigator).setTo(0);
    cv::matchTemplate(da, db, result, cv::TM_CCOEFF_NORMED);
    return result.at<float>(0, 0);
}

// The screen, shot about every half second by the X server's own copy
// (another process's capture: what a user sees, nothing painted anew) while
// the application reads a stage that never comes to rest, until `done`: when
// the read began (the first position read the microcontroller received after
// the shooting began), when the busy sign first showed at `ringCentre` over
// a screen that `drawnWhole` finds as it stood, and the longest time the sign
// stood on one step from then on. The shots are kept under `stem`-N.png.
struct HeldShots
{
    qint64 readMs = -1;
    RingTurns sign; // the times since the shooting began
    int shots = 0;
    int signs = 0;
    int undrawn = 0;  // shots with the sign over a screen not drawn whole

    std::string describe() const
    {
        std::ostringstream out;
        out << shots << " shots, " << signs << " with the sign (" << undrawn << " over a screen not drawn whole); read at "
            << readMs << " ms, sign at " << sign.firstSignMs << " ms, still at most " << sign.longestStillMs << " ms";
        return out.str();
    }
};

// The sign within 3 s of the read's start, over the screen drawn whole, and
// never standing still over 3 s: a screen still longer looks hung.
constexpr qint64 kSignWithinMs = 3000;
constexpr qint64 kStillAtMostMs = 3000;
constexpr int kShotEveryMs = 500;

// The real application on the virtual instrument, driven on its touch screen.
class CountTest : public InstrumentAppTest
{
protected:
    void SetUp() override { ASSERT_TRUE(instrument = startInstrument()); }

    // The application up on its home screen.
    void boot()
    {
        ASSERT_TRUE(startApp());
        ASSERT_TRUE(waitForHomeScreen());
    }

    // What the image area shows, grey, from a screenshot kept beside the test's root.
    cv::Mat imageArea(const QString& name)
    {
        const QString file = QDir(root.root()).filePath(name + QStringLiteral(".png"));
        if (!screenshot(file, kImageArea))
            return cv::Mat();
        cv::Mat grey = cv::imread(QFile::encodeName(file).toStdString(), cv::IMREAD_GRAYSCALE);
        return grey;
    }

    // The slide as the live view shows it: the 1280 × 960 frame's part `source`, scaled to the area.
    cv::Mat expectedLive(const cv::Rect& source)
    {
        const cv::Mat slide = cv::imread(QFile::encodeName(root.path("/sim/slide.png")).toStdString(),
                                         cv::IMREAD_GRAYSCALE);
        if (slide.empty())
            return slide;
        cv::Mat frame, part;
        cv::resize(slide, frame, cv::Size(1280, 960), 0, 0, cv::INTER_AREA);
        cv::resize(frame(source), part, cv::Size(kImageArea.width(), kImageArea.height()), 0, 0, cv::INTER_AREA);
        return part;
    }

    // The live picture matches the slide's part: not blank, and the cells where the slide has them.
    // Screenshots of the image area until one shows what `wanted` looks for (kept in `shown`).
    bool waitForPicture(const QString& name, cv::Mat& shown, const std::function<bool(const cv::Mat&)>& wanted)
    {
        return QTest::qWaitFor(
            [&] {
                shown = imageArea(name);
                return !shown.empty() && wanted(shown);
            },
            kTimeoutMs);
    }

    // SIGUSR2 to the virtual instrument: its microcontroller restarts (the stage homed).
    void restartMicrocontroller() { ASSERT_TRUE(InstrumentAppTest::restartMicrocontroller(*instrument)); }

    HeldShots shootWhileHeld(const QString& stem, const QPoint& ringCentre,
                             const std::function<bool(const QImage&)>& drawnWhole, const std::function<bool()>& done)
    {
        HeldShots held;
        const auto reads = [this] {
            const QList<QByteArray> frames = framesReceived();
            return std::count_if(frames.begin(), frames.end(),
                                 [](const QByteArray& frame) { return frame.startsWith("$,STM1,GET_POS,"); });
        };
        const auto readsBefore = reads();
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < kLongTimeoutMs) {
            const qint64 now = clock.elapsed();
            if (held.readMs < 0 && reads() > readsBefore)
                held.readMs = now;
            const QString file = artefact(QStringLiteral("%1-%2.png").arg(stem).arg(held.shots, 3, 10, QLatin1Char('0')));
            ++held.shots;
            QImage shot;
            if (screenshot(file) && shot.load(file)) {
                const int lead = ringLead(shot, ringCentre);
                if (lead >= 0) {
                    ++held.signs;
                    held.undrawn += drawnWhole(shot) ? 0 : 1;
                }
                held.sign.look(lead, now);
            }
            QTest::qWait(int(std::max<qint64>(0, now + kShotEveryMs - clock.elapsed())));
        }
        return held;
    }

    // The shots of a hold that lasted past kSignWithinMs: the sign came
    // within it of the read's start, over the screen drawn whole, and never
    // stood still longer than kStillAtMostMs.
    static void expectTurningOverTheWholeScreen(const HeldShots& held)
    {
        SCOPED_TRACE(held.describe());
        ASSERT_GE(held.readMs, 0) << "no position read";
        ASSERT_GE(held.sign.firstSignMs, 0) << "no sign";
        EXPECT_LE(held.sign.firstSignMs - held.readMs, kSignWithinMs + kShotEveryMs) << "the sign came late";
        EXPECT_LE(held.sign.longestStillMs, kStillAtMostMs) << "the sign stood still";
        EXPECT_EQ(held.undrawn, 0) << "the sign over a screen not drawn whole";
    }

    QProcess* instrument = nullptr;

    // KOVA3.ini's `settings`, the program started, and the counting screen
    // entered with the stage at the calibrated centre.
    void enterCountingWith(const QByteArray& settings)
    {
        root.writeFile(QStringLiteral("/opt/KOVA3/conf/KOVA3.ini"), settings);
        ASSERT_NO_FATAL_FAILURE(boot());
        ASSERT_TRUE(touch(kHomeCount));
        ASSERT_TRUE(waitForWindow(kCountTitle)) << output(*app).toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return stagePosition() == kFocus; }, kTimeoutMs));
    }

    void expectARestartVoidsTheCount(const QByteArray& settings,
                                     const std::function<void(int beforeCount)>& restartDuringTheCount);

    void expectLiveShows(const QString& name, const cv::Rect& source)
    {
        // Frames keep coming: the picture is checked once it has settled on the slide.
        cv::Mat shown;
        const cv::Mat expected = expectedLive(source);
        ASSERT_FALSE(expected.empty());
        double best = -1.0;
        for (int attempt = 0; attempt < 20 && best < kSameSlide; ++attempt) {
            shown = imageArea(name);
            ASSERT_FALSE(shown.empty()) << "no screenshot";
            best = std::max(best, correlation(shown, expected));
        }
        cv::Scalar mean, deviation;
        cv::meanStdDev(shown, mean, deviation);
        EXPECT_GT(deviation[0], 4.0) << name.toStdString() << ": not blank";
        EXPECT_GT(best, kSameSlide) << name.toStdString() << ": shows the slide (screenshot in " << root.root().toStdString()
                             << ")";
    }
};

TEST_F(CountTest, CountShowsTheLiveSlideWhichZoomsAndHomeReturnsAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_TRUE(touch(kHomeCount));
    ASSERT_TRUE(waitForWindow(kCountTitle)) << output(*app).toStdString();
    expectLiveShows(QStringLiteral("live-1x"), cv::Rect(21, 41, 1200, 800));

    ASSERT_TRUE(touch(kZoom));
    expectLiveShows(QStringLiteral("live-2x"), cv::Rect(341, 281, 600, 400));
    ASSERT_TRUE(touch(kZoom));
    expectLiveShows(QStringLiteral("live-4x"), cv::Rect(494, 380, 298, 199));
    ASSERT_TRUE(touch(kZoom));
    expectLiveShows(QStringLiteral("live-back-1x"), cv::Rect(21, 41, 1200, 800));

    ASSERT_TRUE(touch(kCountHome));
    EXPECT_TRUE(waitForNoWindow(kCountTitle));
    EXPECT_TRUE(windows(QStringLiteral("Dialog")).isEmpty()) << "no question from the Count page";
    EXPECT_FALSE(windows(QStringLiteral("KOVA3")).isEmpty());

    // And Count works again.
    ASSERT_TRUE(touch(kHomeCount));
    EXPECT_TRUE(waitForWindow(kCountTitle)) << output(*app).toStdString();
}

TEST_F(CountTest, FocusButtonsMoveTheStageAndFindCellsMakesTheLiveSlideSharp)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_TRUE(touch(kHomeCount));
    ASSERT_TRUE(waitForWindow(kCountTitle)) << output(*app).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stagePosition() == kFocus; }, kTimeoutMs));
    // At 2x a picture pixel is a screen pixel: the blur shows undiminished.
    ASSERT_TRUE(touch(kZoom));
    cv::Mat start;
    const cv::Mat twice = expectedLive(cv::Rect(341, 281, 600, 400));
    ASSERT_TRUE(waitForPicture(QStringLiteral("focus"), start,
                               [&](const cv::Mat& shown) { return correlation(shown, twice) > kSameSlide; }));
    const double atFocus = brenner(start);

    constexpr int kPresses = 12;
    for (int press = 1; press <= kPresses; ++press) {
        ASSERT_TRUE(touch(kFocusDown));
        ASSERT_TRUE(QTest::qWaitFor([&] { return stagePosition() == kFocus - 256 * press; }, kTimeoutMs))
            << "press " << press << ": at " << stagePosition();
    }
    cv::Mat blurred;
    ASSERT_TRUE(waitForPicture(QStringLiteral("defocused"), blurred,
                               [&](const cv::Mat& shown) { return brenner(shown) < atFocus / 2; }))
        << "the live slide blurs: " << brenner(blurred) << " against " << atFocus << " at focus";

    ASSERT_TRUE(touch(kFindCells));
    ASSERT_TRUE(waitForOutput(*app, "autofocus ms")) << "the run ended";
    EXPECT_LE(std::abs(stagePosition() - kFocus), 512);
    cv::Mat sharp;
    EXPECT_TRUE(waitForPicture(QStringLiteral("found"), sharp,
                               [&](const cv::Mat& shown) { return brenner(shown) > 0.8 * atFocus; }))
        << "the live slide is sharp again: " << brenner(sharp) << " against " << atFocus << " at the start";
    EXPECT_TRUE(QFile::exists(root.path(QStringLiteral("/opt/KOVA3/conf/AutoExposure.ini"))));
}

// The slide's truth as kova-instrument wrote it: its cells and the live ones.
struct Truth
{
    int cells = 0;
    int live = 0;
};

Truth readTruth(const QByteArray& csv)
{
    Truth truth;
    const QList<QByteArray> lines = csv.trimmed().split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        ++truth.cells;
        truth.live += lines[i].split(',').value(5) == "1";
    }
    return truth;
}

TEST_F(CountTest, ACountMatchesTheSlideAndItsRowOutlivesTheProgram)
{
    // Viability counting, the DEFAULT protocol.
    root.writeFile(QStringLiteral("/opt/KOVA3/conf/KOVA3.ini"), "[Cell counting]\nCounting mode=1\n");
    ASSERT_NO_FATAL_FAILURE(boot());
    const Truth truth = readTruth(root.readFile(QStringLiteral("/sim/slide-truth.csv")));
    ASSERT_GT(truth.cells, 100);
    const QString master = QStringLiteral("/opt/KOVA3/log/PreviousCount_BF_CellCountingViability.csv");
    const QString copy = QStringLiteral("/KOVA/anonymous/CELL_COUNTING_VIABILITY/PreviousCount_BF_CellCountingViability.csv");

    ASSERT_TRUE(touch(kHomeCount));
    ASSERT_TRUE(waitForWindow(kCountTitle)) << output(*app).toStdString();
    ASSERT_TRUE(touch(kCountKey));
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.readFile(master).split('\n').size() == 2; }, kTimeoutMs))
        << output(*app).toStdString();
    EXPECT_TRUE(waitForOutput(*app, "Finish Count ALL"));
    EXPECT_TRUE(screenshot(artefact(QStringLiteral("result-page.png"))));
    ASSERT_TRUE(touch(kImagePage));
    EXPECT_TRUE(QTest::qWaitFor([&] { return screenshot(artefact(QStringLiteral("image-page.png"))); }, kTimeoutMs));

    // User, file, date, total, number, live, number, dead, number, viability, size, protocol.
    const QByteArray row = root.readFile(master).split('\n').value(1);
    const QList<QByteArray> fields = row.split(',');
    ASSERT_EQ(fields.size(), 12) << row.toStdString();
    const int counted = fields[4].toInt();
    EXPECT_NEAR(counted, truth.cells, 0.05 * truth.cells) << row.toStdString();
    EXPECT_NEAR(fields[9].toDouble(), 100.0 * truth.live / truth.cells, 5.0) << row.toStdString();
    EXPECT_EQ(fields[11], "DEFAULT");
    EXPECT_EQ(root.readFile(copy).split('\n').value(1), row) << "the newest-first copy";

    // Home (asking first), power off, start again: the row is still there.
    ASSERT_TRUE(leaveCountScreen());
    ASSERT_TRUE(powerOffFromHome());
    ASSERT_TRUE(startApp());
    ASSERT_TRUE(waitForHomeScreen());
    EXPECT_EQ(root.readFile(master).split('\n').value(1), row);
    EXPECT_EQ(root.readFile(copy).split('\n').value(1), row);
}

// The pixels of a screenshot in the rings' colour of total counting.
int ringPixels(const QString& file)
{
    const cv::Mat bgr = cv::imread(QFile::encodeName(file).toStdString(), cv::IMREAD_COLOR);
    cv::Mat ring;
    cv::inRange(bgr, cv::Scalar(0, 110, 235), cv::Scalar(20, 145, 255), ring);
    return cv::countNonZero(ring);
}

// The cell sizes of the objects in a saved per-result CSV.
std::vector<double> objectSizes(const QByteArray& csv)
{
    std::vector<double> sizes;
    bool objects = false;
    for (const QByteArray& line : csv.split('\n')) {
        if (line.startsWith("Object number,")) {
            objects = true;
        } else if (objects) {
            if (line.trimmed().isEmpty())
                break;
            sizes.push_back(line.split(',').value(3).toDouble());
        }
    }
    return sizes;
}

TEST_F(CountTest, TheGateAppliedCountsTheSavedObjectsWithinItAndTagShowsTheRings)
{
    // Each count saved at once, under the automatic name "KOVA3_00001".
    root.writeFile(QStringLiteral("/opt/KOVA3/conf/KOVA3.ini"), "[Save Review]\nSave type=Auto\n");
    ASSERT_NO_FATAL_FAILURE(boot());
    const QString master = QStringLiteral("/opt/KOVA3/log/PreviousCount_BF_TotalCellCounting.csv");
    ASSERT_TRUE(touch(kHomeCount));
    ASSERT_TRUE(waitForWindow(kCountTitle)) << output(*app).toStdString();
    ASSERT_TRUE(touch(kCountKey));
    ASSERT_TRUE(waitForOutput(*app, "save run")) << output(*app).toStdString();
    ASSERT_TRUE(touchThenDialogs(kMessageOnlyOk, 0)) << "the save's notice closed";
    const int counted = root.readFile(master).split('\n').value(1).split(',').value(4).toInt();
    const std::vector<double> sizes =
        objectSizes(root.readFile(QStringLiteral("/KOVA/anonymous/TOTAL_CELL_COUNTING/KOVA3_00001/KOVA3_00001.csv")));
    ASSERT_EQ(int(sizes.size()), counted) << "the open gate counts every object";

    // The lower gate up by 10 µm: from the open 1 … 181 to 11 … 90.
    ASSERT_TRUE(touch(kHistogramPage));
    EXPECT_TRUE(screenshot(artefact(QStringLiteral("histogram-page.png"))));
    for (int step = 0; step < 10; ++step)
        ASSERT_TRUE(touch(kGateRight));
    ASSERT_TRUE(touch(kApply));
    ASSERT_TRUE(waitForOutput(*app, "gated 11 90 :")) << output(*app).right(2000).toStdString();
    const QByteArray log = output(*app);
    const int gated = log.mid(log.indexOf("gated 11 90 :") + 13).trimmed().split(' ').value(0).toInt();
    const int below = int(std::count_if(sizes.begin(), sizes.end(), [](double size) { return size < 11.0; }));
    const int above = int(std::count_if(sizes.begin(), sizes.end(), [](double size) { return size >= 90.0; }));
    EXPECT_GT(below, 0);
    EXPECT_EQ(gated, counted - below - above);
    EXPECT_EQ(root.readFile(master).split('\n').value(1).split(',').value(4).toInt(), counted)
        << "the previous count stays as it was made";

    // The Image page, then the Result page filled anew.
    ASSERT_TRUE(touch(kImagePage));
    const QString plain = artefact(QStringLiteral("image-plain.png"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenshot(plain, kImageArea); }, kTimeoutMs));
    ASSERT_TRUE(touch(kTag));
    const QString tagged = artefact(QStringLiteral("image-tagged.png"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return screenshot(tagged, kImageArea) && ringPixels(tagged) > 50; }, kTimeoutMs))
        << "rings on the tagged image";
    EXPECT_EQ(ringPixels(plain), 0);
    ASSERT_TRUE(touch(kTag));
    const QString again = artefact(QStringLiteral("image-untagged.png"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return screenshot(again, kImageArea) && ringPixels(again) == 0; }, kTimeoutMs))
        << "no rings again";
    ASSERT_TRUE(touch(kImagePage));
    EXPECT_TRUE(screenshot(artefact(QStringLiteral("result-page-gated.png"))));
}


// A restart of the microcontroller during a count darkens the LED and homes
// the stage under it. The count went on in the dark, and its empty result
// was shown, saved and added to the previous counts. It yields nothing now:
// once the restart has been handled (the LED lit again, the stage back where
// the program keeps it), message 48, then the live view; nothing saved, no
// previous count. A second restart with nothing running brings the stage
// back there too. `settings` are KOVA3.ini's; `restartDuringTheCount` sends
// the restart at its moment, given the frames received before the count.
void CountTest::expectARestartVoidsTheCount(const QByteArray& settings,
                                            const std::function<void(int beforeCount)>& restartDuringTheCount)
{
    // Each count saved at once.
    root.writeFile(QStringLiteral("/opt/KOVA3/conf/KOVA3.ini"), "[Save Review]\nSave type=Auto\n" + settings);
    ASSERT_NO_FATAL_FAILURE(boot());
    const QString master = QStringLiteral("/opt/KOVA3/log/PreviousCount_BF_TotalCellCounting.csv");
    ASSERT_TRUE(touch(kHomeCount));
    ASSERT_TRUE(waitForWindow(kCountTitle)) << output(*app).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stagePosition() == kFocus; }, kTimeoutMs));
    const QByteArray previousCounts = root.readFile(master);

    const int beforeCount = framesReceived().size() - 1;
    ASSERT_TRUE(touch(kCountKey));
    ASSERT_NO_FATAL_FAILURE(restartDuringTheCount(beforeCount));

    ASSERT_TRUE(waitForOutput(*app, "type : 48", kLongTimeoutMs)) << output(*app).right(3000).toStdString();
    const QList<QByteArray> atMessage = framesReceived();
    EXPECT_TRUE(std::any_of(atMessage.begin() + beforeCount, atMessage.end(),
                            [](const QByteArray& frame) { return frame.startsWith("$,LED4,BRT,"); }))
        << "the message came before the restart was handled";
    EXPECT_TRUE(screenshot(artefact(QStringLiteral("restart-message.png"))));
    const int liveViews = output(*app).count("CountDlg::startCamera");
    ASSERT_TRUE(touch(kMessageOnlyOk));
    ASSERT_TRUE(QTest::qWaitFor([&] { return output(*app).count("CountDlg::startCamera") > liveViews; }, kTimeoutMs))
        << "no live view after the message";

    EXPECT_FALSE(output(*app).contains("save run")) << "the count was saved";
    EXPECT_FALSE(QDir(root.path(QStringLiteral("/KOVA/anonymous/TOTAL_CELL_COUNTING/KOVA3_00001"))).exists());
    EXPECT_EQ(root.readFile(master), previousCounts) << "a previous count was added";
    const int kept = trackedPosition();
    EXPECT_TRUE(QTest::qWaitFor([&] { return stagePosition() == kept; }, kTimeoutMs))
        << "the stage at " << stagePosition() << ", the link tracks " << kept;

    const int beforeRestart = framesReceived().size() - 1;
    ASSERT_NO_FATAL_FAILURE(restartMicrocontroller());
    ASSERT_GE(waitForFrame("$,STM1,GET_POS,", beforeRestart), 0) << "the restart was not handled";
    EXPECT_TRUE(QTest::qWaitFor([&] { return stagePosition() == kept && trackedPosition() == kept; }, kTimeoutMs))
        << "the stage at " << stagePosition() << ", the link tracks " << trackedPosition() << ", kept " << kept
        << "; frames since: " << framesReceived().mid(beforeRestart).join(' ').toStdString();
}

// Autofocused counting (the default): the restart as the autofocus makes its
// first move, from the centre to its first stop, 3584 steps below.
TEST_F(CountTest, ARestartDuringTheAutofocusOfACountEndsItWithMessage48AndKeepsNothing)
{
    expectARestartVoidsTheCount({}, [this](int beforeCount) {
        const int firstMove = waitForFrame("$,STM1,MVN,3584,", beforeCount);
        ASSERT_GE(firstMove, 0) << output(*app).right(3000).toStdString();
        ASSERT_NO_FATAL_FAILURE(restartMicrocontroller());
    });
}

// A plain count: the restart as the worker starts to capture.
TEST_F(CountTest, ARestartDuringTheCaptureOfACountEndsItWithMessage48AndKeepsNothing)
{
    expectARestartVoidsTheCount("[Cell counting]\nAutofocused counting=Off\n", [this](int) {
        ASSERT_TRUE(waitForOutput(*app, "Cell counting start")) << output(*app).right(3000).toStdString();
        ASSERT_NO_FATAL_FAILURE(restartMicrocontroller());
    });
}

// The total cell number of the newest row of a previous-counts table; -1 without one.
int newestTotal(const QByteArray& table)
{
    const QList<QByteArray> fields = table.split('\n').value(1).split(',');
    return fields.size() > 4 ? fields[4].toInt() : -1;
}

// Two restarts 3 ms apart on the live view: the second report came while the
// first one's handling waited in a blocking command, and the stage went to
// its end with the link tracking the same wrong number; the next count (no
// autofocus) counted nothing and kept it. The stage comes back where it was
// and the count counts the slide.
TEST_F(CountTest, TwoRestartsMillisecondsApartThenACountCountsTheSlide)
{
    ASSERT_NO_FATAL_FAILURE(
        enterCountingWith("[Save Review]\nSave type=Auto\n[Cell counting]\nAutofocused counting=Off\n"));
    const Truth truth = readTruth(root.readFile(QStringLiteral("/sim/slide-truth.csv")));
    ASSERT_GT(truth.cells, 100);
    const QString master = QStringLiteral("/opt/KOVA3/log/PreviousCount_BF_TotalCellCounting.csv");

    const int beforeRestarts = framesReceived().size() - 1;
    ASSERT_NO_FATAL_FAILURE(restartMicrocontroller());
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    ASSERT_NO_FATAL_FAILURE(restartMicrocontroller());
    ASSERT_GE(waitForFrame("$,STM1,MV", beforeRestarts), 0) << "the restarts were not handled";
    EXPECT_TRUE(QTest::qWaitFor([&] { return stagePosition() == kFocus && trackedPosition() == kFocus; }, kTimeoutMs))
        << "the stage at " << stagePosition() << ", the link tracks " << trackedPosition()
        << "; frames since: " << framesReceived().mid(beforeRestarts).join(' ').toStdString();

    ASSERT_TRUE(touch(kCountKey));
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.readFile(master).split('\n').size() >= 2; }, kLongTimeoutMs))
        << output(*app).right(3000).toStdString();
    EXPECT_NEAR(newestTotal(root.readFile(master)), truth.cells, 0.05 * truth.cells);
}

// A restart, then Count at once, with the slide sharp at 29 500 (off the
// calibrated centre) and autofocused counting on: the count's autofocus took
// the stage while the restart's handling moved it, swept from a position
// read on the way, and counted and kept a few cells far off the focus. The
// count waits for the handling: it counts the slide, or ends with message 48
// and keeps nothing; never a wrong count.
TEST_F(CountTest, ARestartThenCountAtOnceCountsTheSlideOrSaysSo)
{
    constexpr int kSharp = 29500;
    ASSERT_NO_FATAL_FAILURE(enterCountingWith("[Save Review]\nSave type=Auto\n"));
    root.writeFile(QStringLiteral("/sim/slide.txt"), QStringLiteral("image=/sim/slide.png\nfocus=%1\n").arg(kSharp).toUtf8());
    const Truth truth = readTruth(root.readFile(QStringLiteral("/sim/slide-truth.csv")));
    ASSERT_GT(truth.cells, 100);
    const QString master = QStringLiteral("/opt/KOVA3/log/PreviousCount_BF_TotalCellCounting.csv");

    ASSERT_NO_FATAL_FAILURE(restartMicrocontroller());
    ASSERT_TRUE(touch(kCountKey));

    bool told = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            told = output(*app).contains("type : 48");
            return told || root.readFile(master).split('\n').size() >= 2;
        },
        kLongTimeoutMs))
        << output(*app).right(3000).toStdString();
    if (told) {
        EXPECT_EQ(root.readFile(master).split('\n').size(), 1) << "a void count was kept";
        ASSERT_TRUE(touch(kMessageOnlyOk));
    } else {
        EXPECT_NEAR(newestTotal(root.readFile(master)), truth.cells, 0.05 * truth.cells) << "counted off the focus";
        EXPECT_LE(std::abs(stagePosition() - kSharp), 512);
    }
}

// The result files (TIFF, PDF, CSV) under the results folder.
QStringList resultFiles(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, {QStringLiteral("*.tif*"), QStringLiteral("*.pdf"), QStringLiteral("*.csv")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// An autofocused count, saved automatically, on a stage whose reading
// jitters for good and whose position the program does not know (a restart
// whose handling got no read answered gave up): the screen stood still for
// the settle's 30 s with no busy sign, then message 48 ("image data
// transmission error"); later the sign turned alone in a dark square over
// the last live picture, with a fragment of the progress caption and a dark
// square where the zoom button was. The progress page is drawn whole with
// the sign turning under its bar while the stage is read, then the stage's
// message; nothing is saved and no previous count added.
TEST_F(CountTest, ACountOnAStageThatNeverComesToRestShowsTheBusySignAndTheStagesMessage)
{
    ASSERT_NO_FATAL_FAILURE(enterCountingWith("[Save Review]\nSave type=Auto\n"));
    const QString master = QStringLiteral("/opt/KOVA3/log/PreviousCount_BF_TotalCellCounting.csv");
    const QByteArray previousCounts = root.readFile(master);
    const QString faults = QString::fromLatin1(McuSimulator::kMoveFaultFile);
    root.writeFile(faults, "read-answer=lost\nlasting=yes\n");
    ASSERT_NO_FATAL_FAILURE(restartMicrocontroller());
    ASSERT_TRUE(waitForOutput(*app, "type : 57", kLongTimeoutMs)) << output(*app).right(3000).toStdString();
    ASSERT_TRUE(touchThenDialogs(kMessageOnlyOk, 0));
    root.writeFile(faults, "read-answer=jitter\nlasting=yes\n");

    ASSERT_TRUE(touch(kCountKey));

    // The progress page as it stands: its caption's text, its bar, and its
    // dark ground where the zoom button was.
    const auto progressPage = [](const QImage& shot) {
        int caption = 0;
        for (int y = kProgressCaption.top(); y <= kProgressCaption.bottom(); ++y)
            for (int x = kProgressCaption.left(); x <= kProgressCaption.right(); ++x)
                caption += qGray(shot.pixel(x, y)) > 120;
        bool ground = true;
        for (int y = kZoomButton.top(); y <= kZoomButton.bottom(); y += 4)
            for (int x = kZoomButton.left(); x <= kZoomButton.right(); x += 4)
                ground = ground && qGray(shot.pixel(x, y)) < 60;
        return caption > 200 && ground && qGray(shot.pixel(kProgressBar.center())) > 200;
    };
    const HeldShots held = shootWhileHeld(QStringLiteral("count-reading-the-stage"),
                                          kProgressSignCentre, progressPage,
                                          [&] { return output(*app).contains("type : 58"); });
    expectTurningOverTheWholeScreen(held);
    ASSERT_TRUE(waitForOutput(*app, "type : 58", kLongTimeoutMs)) << output(*app).right(3000).toStdString();
    EXPECT_TRUE(screenshot(artefact(QStringLiteral("stage-message.png"))));
    EXPECT_FALSE(output(*app).contains("type : 48"));
    ASSERT_TRUE(touch(kMessageOnlyOk));
    EXPECT_FALSE(output(*app).contains("save run")) << "the count was saved";
    EXPECT_EQ(resultFiles(root.path(QStringLiteral("/KOVA"))), QStringList());
    EXPECT_EQ(root.readFile(master), previousCounts) << "a previous count was added";
}

// The home screen's Count on a stage whose reading jitters for good and
// whose position the program does not know (nothing read it since the
// start): the counting screen's centring read the stage for the link's 30 s
// with the home screen dimmed and still, no sign at all. The sign turns over
// the dimmed home screen, then the counting screen comes.
TEST_F(CountTest, TheHomeScreensCountOnAStageThatNeverComesToRestTurnsTheSign)
{
    ASSERT_NO_FATAL_FAILURE(boot());
    root.writeFile(QString::fromLatin1(McuSimulator::kMoveFaultFile), "read-answer=jitter\nlasting=yes\n");

    ASSERT_TRUE(touch(kHomeCount));

    // The home screen dimmed: its Count label's white text at half.
    const auto dimmedHome = [](const QImage& shot) {
        int brightest = 0;
        for (int y = kHomeCountLabel.top(); y <= kHomeCountLabel.bottom(); ++y)
            for (int x = kHomeCountLabel.left(); x <= kHomeCountLabel.right(); ++x)
                brightest = std::max(brightest, qGray(shot.pixel(x, y)));
        return brightest > 60 && brightest < 160;
    };
    const HeldShots held = shootWhileHeld(QStringLiteral("home-count-reading-the-stage"), QPoint(400, 240), dimmedHome,
                                          [&] { return !windows(kCountTitle).isEmpty(); });
    expectTurningOverTheWholeScreen(held);
    EXPECT_TRUE(waitForWindow(kCountTitle)) << output(*app).right(3000).toStdString();
}

// The instrument's microcontroller faults a focus step's answer (its fault
// file): lost, garbled, a whole line with a corrupted value, held back in
// order past the answer's bound, repeated, or followed by an answer to no
// move. A lost one held the stage until the next restart (the next step did
// nothing, a count with autofocus ended with message 48); a corrupted value
// was applied as it came. The link applies only an answer as asked and reads
// the stage back otherwise: the next step moves the stage, the count counts
// the slide, and the link tracks where the stage stands.
struct FaultyAnswer
{
    const char* name;
    const char* file;  // the fault file's text
    // What the application logs once it has handled the fault's last line
    // (the stage at rest after it); null: the step's own end tells.
    const char* handled;
};

void PrintTo(const FaultyAnswer& answer, std::ostream* out)
{
    *out << answer.name;
}

class CountAfterAFaultyAnswer : public CountTest, public ::testing::WithParamInterface<FaultyAnswer>
{
};

TEST_P(CountAfterAFaultyAnswer, TheNextFocusStepAndAnAutofocusedCountWork)
{
    ASSERT_NO_FATAL_FAILURE(enterCountingWith("[Save Review]\nSave type=Auto\n"));
    const Truth truth = readTruth(root.readFile(QStringLiteral("/sim/slide-truth.csv")));
    ASSERT_GT(truth.cells, 100);
    const QString master = QStringLiteral("/opt/KOVA3/log/PreviousCount_BF_TotalCellCounting.csv");
    const QString faults = QString::fromLatin1(McuSimulator::kMoveFaultFile);
    const auto stageAndLinkAt = [&](int position) {
        return QTest::qWaitFor([&] { return stagePosition() == position && trackedPosition() == position; },
                               kTimeoutMs);
    };

    root.writeFile(faults, GetParam().file);
    ASSERT_TRUE(touch(kFocusDown));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(root.path(faults)); }, kTimeoutMs)) << "not taken";
    if (GetParam().handled) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return output(*app).contains(GetParam().handled); }, kTimeoutMs))
            << "never handled";
    }
    EXPECT_TRUE(stageAndLinkAt(kFocus - 256)) << "the stage at " << stagePosition() << ", the link tracks "
                                             << trackedPosition();
    ASSERT_TRUE(touch(kFocusDown));
    EXPECT_TRUE(stageAndLinkAt(kFocus - 512)) << "the next step: the stage at " << stagePosition()
                                             << ", the link tracks " << trackedPosition();

    ASSERT_TRUE(touch(kCountKey));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return output(*app).contains("type : 48") || root.readFile(master).split('\n').size() >= 2; },
        kLongTimeoutMs))
        << output(*app).right(3000).toStdString();
    EXPECT_FALSE(output(*app).contains("type : 48")) << "the count found the stage taken";
    EXPECT_NEAR(newestTotal(root.readFile(master)), truth.cells, 0.05 * truth.cells);
    EXPECT_TRUE(stageAndLinkAt(stagePosition())) << "the stage at " << stagePosition() << ", the link tracks "
                                                 << trackedPosition();
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, CountAfterAFaultyAnswer,
    ::testing::Values(
        FaultyAnswer{"lost", "move-answer=lost\n", nullptr}, FaultyAnswer{"garbled", "move-answer=garbled\n", nullptr},
        FaultyAnswer{"notANumber", "move-answer=not-a-number\n", nullptr},
        FaultyAnswer{"otherNumber", "move-answer=other-number\n", nullptr},
        // Longer than a step's answer bound (about 5.1 s): given up, then dropped as it comes.
        FaultyAnswer{"heldBack", "move-answer=held\ndelay-ms=7000\n", "late answer dropped"},
        FaultyAnswer{"repeated", "move-answer=repeated\n", "with no move under way"},
        FaultyAnswer{"unasked", "move-answer=unasked\ndelay-ms=1000\n", "with no move under way"}),
    CaseName());

// The camera's frame faults a user meets at Count (`camera-faults` of the
// virtual instrument): buffers that claim 100 bytes, buffers the driver flags
// as failed, and corrupt frames. A plain count, saved at once, has no sound
// frame to count: message 48, then the live view; nothing saved, no previous
// count. Each fault comes over a live view that runs sound (one whose start
// check meets it ends at the home screen instead).
struct FrameFault
{
    const char* name;
    const char* fault;  // the fault file's line
};

class CountOnFramesThatAreNone : public CountTest, public ::testing::WithParamInterface<FrameFault>
{
};

TEST_P(CountOnFramesThatAreNone, EndsWithMessage48AndWritesNothing)
{
    const QString master = QStringLiteral("/opt/KOVA3/log/PreviousCount_BF_TotalCellCounting.csv");
    const QString faults = QStringLiteral("/run/kova-sim/camera-faults");
    ASSERT_NO_FATAL_FAILURE(
        enterCountingWith("[Save Review]\nSave type=Auto\n[Cell counting]\nAutofocused counting=Off\n"));
    const QByteArray previousCounts = root.readFile(master);
    root.writeFile(faults, QByteArray(GetParam().fault) + '\n');
    ASSERT_TRUE(touch(kCountKey));
    // The count meets the fault at its green reference (a live frame) or at
    // its own frame, by when the live view's next frame came: either ends so.
    ASSERT_TRUE(waitForOutput(*app, "CountDlg::on_BUTTON_COUNT_clicked")) << output(*app).right(3000).toStdString();
    ASSERT_TRUE(waitForOutput(*app, "type : 48", kLongTimeoutMs)) << output(*app).right(3000).toStdString();
    ASSERT_TRUE(waitForWindowCount(QStringLiteral("Dialog"), 1)) << "no message box over the counting screen";
    const int liveViews = output(*app).count("CountDlg::startCamera");
    ASSERT_TRUE(QFile::remove(root.path(faults)));
    ASSERT_TRUE(touch(kMessageOnlyOk));
    ASSERT_TRUE(QTest::qWaitFor([&] { return output(*app).count("CountDlg::startCamera") > liveViews; }, kTimeoutMs))
        << "no live view after the message";
    EXPECT_EQ(output(*app).count("type : 48"), 1) << "one message";
    EXPECT_FALSE(output(*app).contains("save run")) << "the count was saved";
    EXPECT_EQ(QDir(root.path(QStringLiteral("/KOVA/anonymous/TOTAL_CELL_COUNTING")))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList())
        << "a result folder was made";
    EXPECT_EQ(root.readFile(master), previousCounts) << "a previous count was added";
}

INSTANTIATE_TEST_SUITE_P(EachFault, CountOnFramesThatAreNone,
                         ::testing::Values(FrameFault{"shortBuffers", "bytesused=100"},
                                           FrameFault{"errorFlagged", "flags=error"},
                                           FrameFault{"green", "corrupt=green"}),
                         CaseName());

}  // namespace
