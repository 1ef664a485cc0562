#include "InstrumentAppTest.h"

#include "HostTool.h"
#include "QtPrinters.h"
#include "UsbSticks.h"
#include "VirtualPrinter.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <cmath>

#include <signal.h>

namespace {

// The counting screen's Dilution.
constexpr QPoint kDilution{100, 360};
// The save dialog: its keys (the on-screen keyboard is the base fixture's).
constexpr QPoint kUsb{670, 120};
constexpr QPoint kEject{53, 440};
constexpr QPoint kPrint{130, 440};
// The dilution page: its fields, key pad and Calculate.
constexpr QPoint kDesired{225, 211};
constexpr QPoint kDesiredExponent{362, 211};
constexpr QPoint kFinalVolume{225, 297};
constexpr QPoint kKey1{557, 129};
constexpr QPoint kKey5{653, 205};
constexpr QPoint kCalculate{282, 364};
// The page's colour, and the gaps between the key pad's middle-row keys.
const QColor kDilutionPage(222, 226, 235);
constexpr QRect kGapOfKeys4And5{603, 174, 5, 62};
constexpr QRect kGapOfKeys5And6{699, 174, 5, 62};

const QString kDialog = QStringLiteral("Dialog");
const QString kResults = QStringLiteral("/KOVA/anonymous/TOTAL_CELL_COUNTING");
const QString kMaster = QStringLiteral("/opt/KOVA3/log/PreviousCount_BF_TotalCellCounting.csv");
const QString kCopy = kResults + "/PreviousCount_BF_TotalCellCounting.csv";

QStringList allFiles(const QString& name)
{
    return {name + ".csv", name + ".pdf", name + "_RAW.tif", name + "_TAG.tif"};
}

// The real application on the virtual instrument with a label printer, its
// result saved, printed and diluted on the touch screen.
class SavePrintTest : public InstrumentAppTest
{
protected:
    void SetUp() override
    {
        instrument = startInstrument();
        ASSERT_TRUE(instrument);
        ASSERT_TRUE(printer.attach());
    }

    // Boots to the home screen, opens the counting screen and counts once.
    void bootAndCountOnce()
    {
        ASSERT_TRUE(startApp());
        ASSERT_TRUE(waitForHomeScreen());
        ASSERT_TRUE(countOnce()) << output(*app).toStdString();
    }

    QStringList entries(const QString& physical) const
    {
        return QDir(physical).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }

    // A saved image: a 2592 × 1944 RGB TIFF as a TIFF tool reads it.
    static void expectTiff(const QString& path)
    {
        const auto info = runHostTool(QStringLiteral("tiffinfo"), {path});
        EXPECT_TRUE(info.succeeded()) << path.toStdString();
        EXPECT_TRUE(info.standardOutput.contains("Image Width: 2592 Image Length: 1944")) << path.toStdString();
        EXPECT_TRUE(info.standardOutput.contains("Samples/Pixel: 3")) << path.toStdString();
    }

    // Puts the stick in while the save dialog is open; true once the dialog heard of it.
    bool insertStick()
    {
        const int signals_ = int(output(*app).count("stick signal"));
        return !sticks.insert("stick").isEmpty()
               && QTest::qWaitFor([&] { return output(*app).count("stick signal") > signals_; }, kTimeoutMs);
    }

    // Touches the save dialog's Save and waits until the run has begun to
    // write into `folder` (physical).
    bool saveUntilAFileIn(const QString& folder)
    {
        return touch(kEnterKey) && QTest::qWaitFor([&] { return !entries(folder).isEmpty(); }, kTimeoutMs);
    }

    QProcess* instrument = nullptr;
    sim::VirtualPrinter printer{root.root()};
    kovasim::UsbSticks sticks{root.root()};
};

TEST_F(SavePrintTest, SavedInternallyAndOnTheStickPrintedEjectedAndDiluted)
{
    ASSERT_NO_FATAL_FAILURE(bootAndCountOnce());
    ASSERT_TRUE(touchThenDialogs(kSavePrintKey, 1));
    ASSERT_TRUE(typeOnKeys("Sample"));
    ASSERT_TRUE(screenshot(artefact("save-dialog.png")));
    ASSERT_TRUE(saveAndClose()) << output(*app).toStdString();
    EXPECT_EQ(entries(root.path(kResults + "/Sample")), allFiles("Sample"));
    for (const char* image : {"/Sample/Sample_TAG.tif", "/Sample/Sample_RAW.tif"})
        expectTiff(root.path(kResults + image));
    EXPECT_TRUE(root.readFile(kMaster).split('\n').value(1).startsWith("anonymous,Sample,"));

    ASSERT_TRUE(saveAndClose());
    EXPECT_EQ(entries(root.path(kResults + "/Sample(1)")), allFiles("Sample(1)"));
    EXPECT_TRUE(root.readFile(kMaster).split('\n').value(1).startsWith("anonymous,Sample(1),"));

    // A stick: its folder gets the result.
    ASSERT_TRUE(insertStick());
    ASSERT_TRUE(touch(kUsb));
    ASSERT_TRUE(saveAndClose());
    const QString stick = sticks.stickFolder("stick");
    EXPECT_EQ(entries(stick + "/Sample"), allFiles("Sample"));

    // A full stick: message 5, nothing new.
    ASSERT_TRUE(sticks.setFreeSpace("stick", 0));
    ASSERT_TRUE(touch(kEnterKey));
    ASSERT_TRUE(waitForOutput(*app, "refused with message : 5\n")) << output(*app).toStdString();
    ASSERT_TRUE(waitForWindowCount(kDialog, 2));
    ASSERT_TRUE(touch(kMessageOnlyOk));
    ASSERT_TRUE(waitForWindowCount(kDialog, 1));
    EXPECT_EQ(entries(stick), QStringList{"Sample"});

    // Print: one job in the queue.
    ASSERT_TRUE(touch(kPrint));
    EXPECT_TRUE(QTest::qWaitFor([&] { return printer.jobs().size() == 1; }, kTimeoutMs));

    // Eject on a stick in use: it could not be ejected, and stays mounted
    // with its files at hand; it is never detached lazily.
    ASSERT_TRUE(sticks.setBusy(true));
    ASSERT_TRUE(touch(kEject));
    ASSERT_TRUE(waitForOutput(*app, "[Error] eject:")) << output(*app).toStdString();
    ASSERT_TRUE(waitForWindowCount(kDialog, 2));
    ASSERT_TRUE(touch(kMessageOnlyOk));
    ASSERT_TRUE(waitForWindowCount(kDialog, 1));
    ASSERT_TRUE(sticks.setBusy(false));
    EXPECT_TRUE(root.readFile("/etc/mtab").contains(" /mnt ")) << "let go while in use";
    EXPECT_EQ(QFileInfo(root.path("/mnt/Sample/Sample.csv")).size(), QFileInfo(stick + "/Sample/Sample.csv").size())
        << "the stick's files are not at hand through /mnt";
    EXPECT_FALSE(sticks.calls().contains("umount -l /mnt")) << sticks.calls().join('\n').toStdString();

    // Eject: the mount point is unmounted, and a box says the stick can go
    // (message 7, after the box that shows the eject at work).
    const int removableBefore = int(output(*app).count("> type : 7\n"));
    ASSERT_TRUE(touch(kEject));
    ASSERT_TRUE(QTest::qWaitFor([&] { return output(*app).count("> type : 7\n") > removableBefore; }, kTimeoutMs))
        << output(*app).toStdString();
    ASSERT_TRUE(waitForWindowCount(kDialog, 2));
    EXPECT_FALSE(root.readFile("/etc/mtab").contains(" /mnt ")) << sticks.calls().join('\n').toStdString();
    ASSERT_TRUE(touch(kMessageOnlyOk));
    ASSERT_TRUE(waitForWindowCount(kDialog, 1));
    ASSERT_TRUE(touch(kSaveBack));
    ASSERT_TRUE(waitForNoWindow(kDialog));

    // Dilution to 1.00 x 10e5 cells/mL in 1 mL, from the count's total.
    ASSERT_TRUE(touchThenDialogs(kDilution, 1));
    ASSERT_TRUE(touch(kDesired) && touch(kKey1) && touch(kDesiredExponent) && touch(kKey5) && touch(kFinalVolume) &&
                touch(kKey1) && touch(kCalculate));
    const QRegularExpression answer("Dilute ([0-9.]+) mL of cell sample in \\n  ([0-9.]+) mL");
    QRegularExpressionMatch logged;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (logged = answer.match(QString::fromUtf8(output(*app)))).hasMatch(); }, kTimeoutMs))
        << output(*app).toStdString();
    ASSERT_TRUE(screenshot(artefact("dilution.png")));
    // The key pad's gaps beside key 5 show the page, not the units of the
    // fields it does not offer, which lie under the keys.
    const QImage page(artefact("dilution.png"));
    for (const QRect& gap : {kGapOfKeys4And5, kGapOfKeys5And6}) {
        int foreign = 0;
        for (int y = gap.top(); y <= gap.bottom(); ++y)
            for (int x = gap.left(); x <= gap.right(); ++x)
                foreign += page.pixelColor(x, y) == kDilutionPage ? 0 : 1;
        EXPECT_EQ(foreign, 0) << "pixels not of the page in the gap at x " << gap.left() << ", in "
                              << artefact("dilution.png").toStdString();
    }
    const QByteArray csv = root.readFile(kResults + "/Sample/Sample.csv");
    const QRegularExpressionMatch total =
        QRegularExpression("\\[Total cell\\],([0-9.]+) x 10e([0-9]+) cells/mL").match(QString::fromUtf8(csv));
    ASSERT_TRUE(total.hasMatch()) << csv.toStdString();
    const double current = total.captured(1).toDouble() * std::pow(10.0, total.captured(2).toInt());
    ASSERT_GE(current, 1e5) << "the slide is dense enough to dilute";
    const double sample = std::round(1e5 / current * 1000.0) / 1000.0;
    EXPECT_NEAR(logged.captured(1).toDouble(), sample, 0.0011);
    EXPECT_NEAR(logged.captured(2).toDouble(), 1.0 - sample, 0.0011);
}

TEST_F(SavePrintTest, AnAutomaticSaveNamesTheCountAndTheSequenceOutlivesTheProgram)
{
    root.writeFile(QStringLiteral("/opt/KOVA3/conf/KOVA3.ini"), "[Save Review]\nSave type=Auto\n");
    ASSERT_NO_FATAL_FAILURE(bootAndCountOnce());
    ASSERT_TRUE(waitForOutput(*app, "save run")) << output(*app).toStdString();
    ASSERT_TRUE(waitForWindowCount(kDialog, 1));
    ASSERT_TRUE(touch(kMessageOnlyOk));
    ASSERT_TRUE(waitForNoWindow(kDialog));
    EXPECT_EQ(entries(root.path(kResults + "/KOVA3_00001")), allFiles("KOVA3_00001"));

    // The settings hold the next number as soon as the save used it: a
    // restart or a power cut before the next power-off does not take it back.
    const auto storedSequence = [this] {
        const QSettings settings(root.path(QStringLiteral("/opt/KOVA3/conf/KOVA3.ini")), QSettings::IniFormat);
        return settings.value(QStringLiteral("Save Review/Sequence count")).toInt();
    };
    EXPECT_EQ(storedSequence(), 2);

    // Home (asking first), then power off: the settings keep the next number.
    ASSERT_TRUE(leaveCountScreen());
    ASSERT_TRUE(powerOffFromHome());
    EXPECT_EQ(storedSequence(), 2);
}

// A save cut short names no count after a result that is not whole: a stick
// pulled during the save leaves both previous-count tables as they were, and
// the power switch during a save lets it end, named, before the power goes.
TEST_F(SavePrintTest, APulledStickNamesNothingAndThePowerSwitchLetsASaveEnd)
{
    root.writeFile(QStringLiteral("/opt/KOVA3/conf/KOVA3.ini"),
                   "[Save Review]\nSave type=Auto\nBase name=via\nSequence count=6\n");
    ASSERT_NO_FATAL_FAILURE(bootAndCountOnce());
    ASSERT_TRUE(waitForOutput(*app, "save run")) << output(*app).toStdString();
    ASSERT_TRUE(waitForWindowCount(kDialog, 1));
    ASSERT_TRUE(touch(kMessageOnlyOk));
    ASSERT_TRUE(waitForNoWindow(kDialog));
    const QByteArray master = root.readFile(kMaster);
    const QByteArray copy = root.readFile(kCopy);
    ASSERT_TRUE(master.split('\n').last().startsWith("anonymous,via_00006,")) << master.toStdString();

    // "zz" to the stick, pulled once the save writes there: error 0009, and no
    // table names the count "zz".
    ASSERT_TRUE(touchThenDialogs(kSavePrintKey, 1));
    ASSERT_TRUE(typeOnKeys("zz"));
    ASSERT_TRUE(insertStick());
    ASSERT_TRUE(touch(kUsb));
    const QString onStick = sticks.stickFolder("stick") + "/zz";
    ASSERT_TRUE(saveUntilAFileIn(onStick)) << output(*app).toStdString();
    ASSERT_TRUE(sticks.pull("stick"));
    ASSERT_TRUE(waitForOutput(*app, "the stick is gone", kLongTimeoutMs)) << output(*app).toStdString();
    ASSERT_TRUE(waitForWindowCount(kDialog, 2));
    EXPECT_LT(entries(onStick).size(), 4) << entries(onStick).join(' ').toStdString();
    EXPECT_EQ(root.readFile(kMaster).toStdString(), master.toStdString());
    EXPECT_EQ(root.readFile(kCopy).toStdString(), copy.toStdString());
    EXPECT_TRUE(screenshot(artefact("stick-pulled.png")));
    ASSERT_TRUE(touch(kMessageOnlyOk));
    ASSERT_TRUE(waitForWindowCount(kDialog, 1));

    // "zz" again, internally now; the power switch once the save writes, and
    // OK: the save ends whole and named, then the instrument powers off.
    const QString internal = root.path(kResults + "/zz");
    ASSERT_TRUE(saveUntilAFileIn(internal)) << output(*app).toStdString();
    ASSERT_TRUE(confirmPowerSwitch(*instrument, 2));
    ASSERT_TRUE(app->waitForFinished(kLongTimeoutMs));
    EXPECT_EQ(app->exitCode(), 1);
    EXPECT_TRUE(output(*app).contains("power-off waits for the save to end")) << output(*app).toStdString();
    EXPECT_EQ(entries(internal), allFiles("zz"));
    const QList<QByteArray> rows = root.readFile(kMaster).split('\n');
    EXPECT_TRUE(rows.last().startsWith("anonymous,zz,")) << rows.last().toStdString();
    EXPECT_EQ(root.readFile(kCopy).split('\n').value(1), rows.last());
}


// The power switch pressed while the count runs, with automatic saving: the
// count ends under the question and the save's progress box comes up after
// it. The question stays on top and takes OK, a second press of the switch
// is handled, and the save ends whole before the power goes.
TEST_F(SavePrintTest, TheQuestionAskedDuringACountIsAnsweredOverTheAutomaticSave)
{
    root.writeFile(QStringLiteral("/opt/KOVA3/conf/KOVA3.ini"),
                   "[Save Review]\nSave type=Auto\nBase name=via\nSequence count=6\n"
                   "[Cell counting]\nAutofocused counting=Off\n");
    ASSERT_TRUE(startApp());
    ASSERT_TRUE(waitForHomeScreen());
    ASSERT_TRUE(touch(kHomeCount) && waitForWindow(QStringLiteral("Count")));
    ASSERT_TRUE(touch(kCountKey));
    ASSERT_TRUE(waitForOutput(*app, "slot_do_counting")) << output(*app).toStdString();

    ASSERT_EQ(::kill(pid_t(instrument->processId()), SIGUSR1), 0);
    ASSERT_TRUE(waitForOutput(*app, "on_BUTTON_POWER_clicked", kLongTimeoutMs)) << output(*app).toStdString();
    ASSERT_TRUE(waitForOutput(*app, "SavingThread::run", kLongTimeoutMs)) << output(*app).toStdString();
    ASSERT_FALSE(output(*app).contains("save run")) << "the question came after the save";
    ASSERT_TRUE(output(*app).indexOf("on_BUTTON_POWER_clicked") < output(*app).indexOf("SavingThread::run"))
        << "the question is up as the save begins";

    ASSERT_EQ(::kill(pid_t(instrument->processId()), SIGUSR1), 0);
    EXPECT_TRUE(waitForOutput(*app, "asking already: the question is kept on top", kLongTimeoutMs))
        << "the second press of the switch never came";
    EXPECT_TRUE(screenshot(artefact("question-over-the-save.png")));
    ASSERT_TRUE(touch(kMessageOk));
    ASSERT_TRUE(app->waitForFinished(kLongTimeoutMs)) << "no power-off: " << output(*app).toStdString();
    EXPECT_EQ(app->exitCode(), 1);
    EXPECT_EQ(entries(root.path(kResults + "/via_00006")), allFiles("via_00006"));
    const QSettings settings(root.path(QStringLiteral("/opt/KOVA3/conf/KOVA3.ini")), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("Save Review/Sequence count")).toInt(), 7);
}

}  // namespace
