#include "FullDisk.h"
#include "HostTool.h"
#include "PowerOffFixture.h"
#include "Settings/ServiceCodes.h"

#include <signal.h>

namespace {

TEST_F(IdlePowerOffTest, OnTheLiveView)
{
    ASSERT_NO_FATAL_FAILURE(startAtHome());
    ASSERT_NO_FATAL_FAILURE(openCountingScreen());
    ASSERT_NO_FATAL_FAILURE(expectIdlePowerOffAfter("slotFirstFrameUpdated"));
}

// The limit reached while the count's automatic save writes or its box is
// still up: the result is whole and named before the power goes.
TEST_F(IdlePowerOffTest, DuringAnAutomaticSave)
{
    ASSERT_NO_FATAL_FAILURE(
        startAtHome("[Save Review]\nSave type=Auto\nBase name=idle\nSuffix type=Sequence\nSequence count=1\n"));
    ASSERT_NO_FATAL_FAILURE(openCountingScreen());
    ASSERT_TRUE(touch(kCountKey));
    ASSERT_NO_FATAL_FAILURE(expectIdlePowerOffAfter("SavePrintDlg::prepare_save"));
    const QString results = QStringLiteral("/KOVA/anonymous/TOTAL_CELL_COUNTING");
    EXPECT_EQ(QDir(root.path(results + "/idle_00001")).entryList(QDir::Files, QDir::Name),
              QStringList({"idle_00001.csv", "idle_00001.pdf", "idle_00001_RAW.tif", "idle_00001_TAG.tif"}));
    EXPECT_TRUE(root.readFile(QStringLiteral("/opt/KOVA3/log/PreviousCount_BF_TotalCellCounting.csv"))
                    .contains("anonymous,idle_00001,"));
}

// An aging run (service code on the date dialog, three counts) whose first
// automatic save is refused, the result folder being unusable: the run ends
// there, and the power-off comes with the save's box unanswered.
TEST_F(IdlePowerOffTest, DuringAnAgingRunWhoseSaveFails)
{
    root.writeFile(QStringLiteral("/KOVA/anonymous/TOTAL_CELL_COUNTING"), "not a folder");
    ASSERT_NO_FATAL_FAILURE(startAtHome("[Save Review]\nSave type=Auto\nBase name=aging\n"));
    ASSERT_TRUE(touchThenDialogs(kHomeSettingsButton, 1));
    ASSERT_NO_FATAL_FAILURE(openDateDialog());
    const int keypads = int(output(*launcher).count("NumberKeypadDlg::set_mode"));
    ASSERT_NO_FATAL_FAILURE(enterDate({QString::number(ServiceCode::kAging), "1", "2024", "8", "5"}));
    ASSERT_TRUE(waitForWindowCount(QStringLiteral("Dialog"), 3)) << "aging enabled";
    ASSERT_TRUE(touch(kMessageOnlyOk));
    ASSERT_TRUE(QTest::qWaitFor([&] { return output(*launcher).count("NumberKeypadDlg::set_mode") > keypads; },
                                kTimeoutMs))
        << "the number of counts asked";
    ASSERT_TRUE(waitForWindowCount(QStringLiteral("Dialog"), 3));
    ASSERT_TRUE(touch(keypadDigit(3)));
    ASSERT_TRUE(touchThenDialogs(kKeypadApply, 1));
    ASSERT_TRUE(touch(QPoint(40, 40)));  // the settings screen's Home
    ASSERT_TRUE(waitForNoWindow(QStringLiteral("Dialog")));
    ASSERT_NO_FATAL_FAILURE(openCountingScreen());
    ASSERT_TRUE(touch(kCountKey));
    ASSERT_NO_FATAL_FAILURE(expectIdlePowerOffAfter("refused with message"));
    EXPECT_EQ(output(*launcher).count("Finish Count ALL"), 1) << "the run ended with its save";
}

// A count's automatic save on a medium that its images fill (a small file
// system over the result folder, listed as roomy): the report does not fit
// (ENOSPC), and its box, message 15, comes up. On either road the power-off
// comes without anyone answering it; the result folder keeps the images
// whole and unnamed, with no report and no part file.
class ReportlessSaveTest : public IdlePowerOffTest
{
protected:
    // Room for the two images (8.4 MiB each), not for the report after them.
    static constexpr long kMediumBytes = 19L << 20;

    // False here, where the test has run again in a process of its own with
    // the small medium (onSmallMedium); there true, the count under way.
    bool countOnAReportlessMedium()
    {
        const QString results = root.path(kResults);
        if (!onSmallMedium(results, kMediumBytes))
            return false;
        EXPECT_TRUE(listAsRoomy(root.root(), results));
        startAtHome("[Save Review]\nSave type=Auto\nBase name=full\nSuffix type=Sequence\nSequence count=1\n");
        if (!HasFatalFailure())
            openCountingScreen();
        const bool counting = !HasFatalFailure() && touch(kCountKey);
        EXPECT_TRUE(counting) << "home screen, counting screen, Count";
        return counting;
    }

    void expectTheResultAsLeft()
    {
        const QString result = root.path(kResults + "/full_00001");
        const QStringList files = QDir(result).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        EXPECT_EQ(files, QStringList({"full_00001.csv", "full_00001_RAW.tif", "full_00001_TAG.tif"}))
            << "the images and the table, no report, no part file";
        for (const char* image : {"/full_00001_RAW.tif", "/full_00001_TAG.tif"}) {
            const auto info = runHostTool(QStringLiteral("tiffinfo"), {result + image});
            EXPECT_TRUE(info.succeeded() && info.standardOutput.contains("Image Width: 2592 Image Length: 1944"))
                << "not whole: " << image;
        }
        const QByteArray master = root.readFile(QStringLiteral("/opt/KOVA3/log/PreviousCount_BF_TotalCellCounting.csv"));
        EXPECT_TRUE(master.contains("\nanonymous,")) << "the count's row";
        EXPECT_FALSE(master.contains(",full_00001,")) << "a result without its report is named";
    }

    const QString kResults = QStringLiteral("/KOVA/anonymous/TOTAL_CELL_COUNTING");
    static constexpr char kReportFailed[] = "not saved: No space left on device";
};

TEST_F(ReportlessSaveTest, TheIdleRoadDoesNotWaitForTheReportsBox)
{
    if (!countOnAReportlessMedium())
        return;
    ASSERT_NO_FATAL_FAILURE(expectIdlePowerOffAfter(kReportFailed));
    expectTheResultAsLeft();
}

TEST_F(ReportlessSaveTest, TheConfirmedRoadDoesNotWaitForTheReportsBox)
{
    if (!countOnAReportlessMedium())
        return;
    ASSERT_TRUE(keepAwakeUntil([&] { return output(*launcher).contains(kReportFailed); }))
        << output(*launcher).toStdString();
    ASSERT_EQ(::kill(pid_t(instrument->processId()), SIGUSR1), 0);
    ASSERT_TRUE(keepAwakeUntil([&] { return output(*launcher).contains("on_BUTTON_POWER_clicked"); }))
        << output(*launcher).toStdString();
    ASSERT_TRUE(keepAwakeUntil([&] { return touch(kMessageOk) && output(*launcher).contains("power-off confirmed"); }))
        << output(*launcher).toStdString();
    ASSERT_TRUE(waitForOutput(*launcher, "RunMode_PowerOff", kLongTimeoutMs)) << output(*launcher).toStdString();
    EXPECT_TRUE(windowsOf(*launcher).isEmpty()) << "no closure panel";
    EXPECT_EQ(runMode(), "App");
    EXPECT_EQ(root.readFile(QStringLiteral("/run/kova-sim/systemctl.calls")), "systemctl poweroff\n");
    expectTheResultAsLeft();
}

}  // namespace
