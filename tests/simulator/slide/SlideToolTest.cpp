// kova-slide as its users run it: options checked for range and finiteness,
// no image without its truth.
#include "FullDisk.h"
#include "HostTool.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <QDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

// Runs the tool named by KOVA_SLIDE through runHostTool; the tests here read only the exit code,
// standard output and standard error of what it returns.
platform::CommandResult slideTool(const QStringList& arguments)
{
    return runHostTool(QStringLiteral(KOVA_SLIDE), arguments);
}

// Lists the root's files with hidden ones included, so that a hidden leftover from a failed run
// still counts and fails the emptiness checks.
QStringList filesIn(const TempRoot& root)
{
    return QDir(root.root()).entryList(QDir::Files | QDir::Hidden);
}

}  // namespace

TEST(SlideTool, EveryOptionIsCheckedWithAClearMessage)
{
    TempRoot root;
    const struct
    {
        QStringList arguments;
        // A substring that standard error must contain; some cases pin the full wording, others
        // only the option's name.
        const char* message;
    } cases[] = {
        {{"--blur", "nan"}, "--blur needs a number from 0 to 50"},
        {{"--blur", "inf"}, "--blur"},
        {{"--blur", "1e12"}, "--blur"},
        {{"--min-diameter", "nan"}, "--min-diameter needs a number from 2 to 200"},
        {{"--min-diameter", "30", "--max-diameter", "20"}, "--min-diameter 30 is above --max-diameter 20"},
        {{"--live", "1.5"}, "--live"},
        {{"--noise", "-1"}, "--noise"},
        {{"--cells", "2.5"}, "--cells needs a whole number"},
        {{"--seed", "-1"}, "--seed"},
        {{"--no-such-option"}, "no-such-option"},
        {{"--target", "10,x"}, "--target needs centres"},
        {{"--target", "10;20,30"}, "--target needs centres"},
        {{"--target", "10,20", "--target-diameter", "300"}, "--target-diameter needs a number from 2 to 200"},
        {{"--blank", "--cells", "20"}, "--blank draws no --cells"},
        {{"--blank", "--target", "10,20"}, "--blank draws no --target"},
        {{"--debris-blobs", "2.5"}, "--debris-blobs needs a whole number from 0 to 1000000"},
        {{"--stained-debris", "-1"}, "--stained-debris needs a whole number from 0 to 1000000"},
        {{"--blank", "--debris-blobs", "3"}, "--blank draws no --debris-blobs"},
        {{"--blank", "--stained-debris", "3"}, "--blank draws no --stained-debris"},
        {{"--blank", "--unstained"}, "--blank draws no --unstained"},
    };
    // Each case puts the output path last, so the rejection comes from the options and not from a
    // missing path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const platform::CommandResult run = slideTool(c.arguments + QStringList{root.path("/slide.png")});
        // Exit code 2 marks bad usage, which the write-failure run below keeps apart by expecting
        // 1.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.standardError.contains(c.message)) << run.standardError.toStdString();
    }
    // After every rejected run the root must still be empty: no image and no truth file.
    EXPECT_EQ(filesIn(root), QStringList());
}

TEST(SlideTool, WritesTheImageAndItsTruthOrNeither)
{
    TempRoot root;
    const QStringList arguments{"--cells", "20", root.path("/slide.png")};
    // runOnFullDisk gives the run 64 * 1024 = 65536 bytes of disk, and a 20-cell slide must not
    // succeed there or leave either file behind.
    EXPECT_FALSE(runOnFullDisk(64 * 1024, [&] { return slideTool(arguments).exitCode == 0; }));
    EXPECT_EQ(filesIn(root), QStringList());

    // A plain file called blocked makes any path under it unwritable, so the truth cannot be
    // written; exit 1 with only blocked remaining shows the image was not kept without it.
    root.writeFile("/blocked", "a file, not a folder");
    EXPECT_EQ(slideTool({"--cells", "20", "--truth", root.path("/blocked/truth.csv"), root.path("/slide.png")})
                  .exitCode,
              1);
    EXPECT_EQ(filesIn(root), QStringList{"blocked"});

    const platform::CommandResult run = slideTool(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    // With no --truth, the truth goes next to the image with .csv in place of .png, as slide.csv
    // beside slide.png shows.
    EXPECT_EQ(run.standardOutput, "20 cells\n");
    EXPECT_EQ(filesIn(root), (QStringList{"blocked", "slide.csv", "slide.png"}));
}

// A QC target: dark discs at the given centres on an even bright field.
TEST(SlideTool, DrawsAQcTarget)
{
    TempRoot root;
    // The second centre has a fractional x of 530.5: the truth keeps it exactly, while the pixel
    // check reads column 530.
    const platform::CommandResult run =
        slideTool({"--target", "100,240;530.5,240", "--target-diameter", "30", root.path("/target.png")});
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_EQ(run.standardOutput, "2 discs\n");
    const cv::Mat image = cv::imread(root.path("/target.png").toStdString());
    // 2592 × 1944 is the size the tool writes when no size is given.
    ASSERT_EQ(image.size(), cv::Size(2592, 1944));
    EXPECT_EQ(image.at<cv::Vec3b>(240, 100), cv::Vec3b(30, 30, 30));
    EXPECT_EQ(image.at<cv::Vec3b>(240, 530), cv::Vec3b(30, 30, 30));
    // Column 117 is 17 pixels from a disc of diameter 30 (radius 15), so it lies outside the disc
    // and must show the field's 196, not the disc's 30.
    EXPECT_EQ(image.at<cv::Vec3b>(240, 100 + 17), cv::Vec3b(196, 196, 196));
    // A point far from both discs, which must also show the field level.
    EXPECT_EQ(image.at<cv::Vec3b>(500, 300), cv::Vec3b(196, 196, 196));
    // Each row gives the diameter twice (as diameter and minor_diameter), with angle, live and
    // cluster at 0.
    EXPECT_EQ(root.readFile("/target.csv"),
              "x,y,diameter,minor_diameter,angle,live,cluster\n100,240,30,30,0,0,0\n530.5,240,30,30,0,0,0\n");
}

// A blank of the stain: the generated slides' faintly blue background, with
// nothing on it darker than its fall-off and noise.
TEST(SlideTool, DrawsABlankFieldOfTheStain)
{
    TempRoot root;
    const platform::CommandResult run = slideTool({"--blank", root.path("/blank.png")});
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_EQ(run.standardOutput, "0 cells\n");
    // A blank's truth is the header line alone, so its readers count zero cells.
    EXPECT_EQ(root.readFile("/blank.csv"), "x,y,diameter,minor_diameter,angle,live,cluster\n");
    const cv::Mat bgr = cv::imread(root.path("/blank.png").toStdString());
    ASSERT_EQ(bgr.size(), cv::Size(2592, 1944));
    cv::Mat green;
    // Channel 1 of OpenCV's BGR order is green, the plane the darkest-pixel check reads.
    cv::extractChannel(bgr, green, 1);
    double darkest = 0;
    cv::minMaxLoc(green, &darkest);
    // A cell or a speck would bring some pixel's green to 140 or below.
    EXPECT_GT(darkest, 140) << "no cell or speck";
    const cv::Scalar mean = cv::mean(bgr);
    // The stain shows in the channel means as blue above green, and green above red.
    EXPECT_GT(mean[0], mean[1]) << "blue over green";
    EXPECT_GT(mean[1], mean[2]) << "green over red";
}

// The sample kinds are there for a user to find, each draws what it names,
// and they add no rows to the truth: readers of it count every row after the
// header as a cell.
TEST(SlideTool, SampleKindsAreListedAndLeaveTheTruthToTheCells)
{
    // Each sample kind must be named in the --help output.
    const platform::CommandResult help = slideTool({"--help"});
    for (const char* option : {"--unstained", "--debris-blobs", "--stained-debris"})
        EXPECT_TRUE(help.standardOutput.contains(option)) << option;

    TempRoot root;
    // A fixed seed makes the plain run and each kind run place the same 30 cells, so their truth
    // files can be compared byte for byte.
    const QStringList cells{"--seed", "4", "--cells", "30"};
    ASSERT_EQ(slideTool(cells + QStringList{root.path("/plain.png")}).exitCode, 0);
    const cv::Mat plain = cv::imread(root.path("/plain.png").toStdString());
    for (const QStringList& kind : {QStringList{"--debris-blobs", "40"}, QStringList{"--stained-debris", "40"},
                                    QStringList{"--unstained"}}) {
        SCOPED_TRACE(kind.join(' ').toStdString());
        const platform::CommandResult run = slideTool(cells + kind + QStringList{root.path("/kind.png")});
        ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
        EXPECT_EQ(run.standardOutput, "30 cells\n");
        EXPECT_EQ(root.readFile("/kind.csv"), root.readFile("/plain.csv"));
        // 31 newlines are the header plus one line for each of the 30 cells, so the kind added no
        // rows.
        EXPECT_EQ(root.readFile("/kind.csv").count('\n'), 31);
        const cv::Mat image = cv::imread(root.path("/kind.png").toStdString());
        ASSERT_EQ(image.size(), plain.size());
        cv::Mat changed;
        // image != plain gives 255 in each differing channel, and converting to grey leaves a
        // pixel nonzero when any of its channels differs, so changed marks the differing pixels.
        cv::cvtColor(image != plain, changed, cv::COLOR_BGR2GRAY);
        // More than 40 * 20 = 800 changed pixels shows that the kind drew visibly on the slide.
        EXPECT_GT(cv::countNonZero(changed), 40 * 20);
        // Without stain the field is clear glass: no channel above another.
        const cv::Scalar mean = cv::mean(image);
        // Blue and red means within 1 of each other must hold for --unstained and fail for both
        // debris kinds, whose stained field keeps the two apart.
        EXPECT_EQ(std::abs(mean[0] - mean[2]) < 1, kind.front() == "--unstained");
    }
}
