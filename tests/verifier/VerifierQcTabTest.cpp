#include "VerifierWindowFixture.h"

#include "Camera/OV5642Camera.h"
#include "Processes.h"
#include "Settings/VerifierSettings.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QTimer>

#include <string>
#include <vector>

using verifier::QC_measure;

namespace {

class VerifierQcTabTest : public VerifierWindowTest
{
protected:
    // A bright field before the camera at the sensor's reference levels.
    void openQc()
    {
        writeReferenceCalibration();
        open();
        window->setQcCaptureDelay(300);
        capture = widget<QPushButton>("BUTTON_QC_CAPTURE");
        measure = window->findChild<QC_measure*>();
        camera = window->findChild<OV5642Camera*>();
        ASSERT_TRUE(measure && camera);
    }
    bool enabled(const char* name) const { return widget<QWidget>(name)->isEnabled(); }

    QPushButton* capture = nullptr;
    QC_measure* measure = nullptr;
    OV5642Camera* camera = nullptr;
};

}  // namespace

// Capture from a preview mode switches to full resolution and waits for its
// frames with the window disabled; back to live stays at full resolution.
TEST_F(VerifierQcTabTest, CaptureSwitchesToFullResolution)
{
    openQc();
    widget<QPushButton>("BUTTON_RESOLUTION_VGA")->click();
    EXPECT_FALSE(enabled("CHECK_TARGET"));
    EXPECT_FALSE(enabled("BUTTON_QC_MEASURE"));
    capture->click();
    EXPECT_FALSE(window->isEnabled()) << "waiting for full-resolution frames";
    EXPECT_EQ(window->currentResolution(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isEnabled(); }, kWaitMs));
    EXPECT_EQ(capture->text(), "Live");
    EXPECT_TRUE(measure->isVisibleTo(window.get()));
    EXPECT_FALSE(camera->isRunning());
    EXPECT_TRUE(enabled("CHECK_TARGET"));
    EXPECT_FALSE(enabled("BUTTON_POINT_1"));
    EXPECT_TRUE(enabled("BUTTON_QC_MEASURE"));

    capture->click();
    EXPECT_EQ(capture->text(), "Capture");
    EXPECT_TRUE(window->isEnabled());
    EXPECT_EQ(window->currentResolution(), 2);
    EXPECT_TRUE(camera->isRunning());
    EXPECT_FALSE(measure->isVisibleTo(window.get()));

    // At full resolution already: at once.
    capture->click();
    EXPECT_TRUE(window->isEnabled());
    EXPECT_EQ(capture->text(), "Live");
}

// Whatever the order of the CAM tab's mode and staining buttons and QC's
// Capture and Live, one frame thread runs while the view is live and none
// while a captured frame is shown: a thread left running would go on filling
// the buffer of its own mode with frames of the next, larger one.
TEST_F(VerifierQcTabTest, OneFrameThreadWhateverTheOrderOfModesCaptureAndLive)
{
    const std::vector<std::vector<std::string>> sequences = {
        {"VGA", "Capture", "VGA", "Live", "5M"},
        {"5M", "Capture", "1280", "Live", "VGA"},
        {"VGA", "Capture", "Live", "1280", "Capture", "5M", "Live", "VGA"},
        {"1280", "Capture", "TB", "Live", "NTB", "Capture", "Live"},
    };
    const QMap<QString, const char*> buttons = {{"VGA", "BUTTON_RESOLUTION_VGA"},
                                                {"1280", "BUTTON_RESOLUTION_1280"},
                                                {"5M", "BUTTON_RESOLUTION_5M"},
                                                {"NTB", "BUTTON_STAINING_NTB"},
                                                {"TB", "BUTTON_STAINING_TB"}};
    const QByteArray frameThread = "verifier::GrabThread";
    openQc();
    for (const auto& sequence : sequences) {
        std::string done;
        for (const std::string& step : sequence) {
            done += (done.empty() ? "" : ", ") + step;
            SCOPED_TRACE(done);
            const QString name = QString::fromStdString(step);
            if (buttons.contains(name)) {
                widget<QPushButton>(buttons[name])->click();
            } else {
                ASSERT_EQ(capture->text(), name);
                capture->click();
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return window->isEnabled(); }, kWaitMs));
            const int expected = name == "Capture" ? 0 : 1;
            // A thread that was told to stop may take a moment to leave.
            ASSERT_TRUE(QTest::qWaitFor([&] { return threadsNamed(0, frameThread) == expected; }, kWaitMs))
                << threadsNamed(0, frameThread) << " frame threads";
        }
    }
}

// Without a camera there is nothing to measure on: Capture and Intensity
// say so and why (the frames of the camera before are not judged), the tab
// stays live; once a camera opens they measure again.
TEST_F(VerifierQcTabTest, CaptureWithoutAFrame)
{
    openQc();
    platform::SimulatedVideo::Faults faults;
    faults.streamOnFailure = true;
    ASSERT_TRUE(platform::SimulatedVideo::setFaults(faults));
    widget<QPushButton>("BUTTON_RESOLUTION_5M")->click();  // the camera does not stream
    const QString why = QStringLiteral("the camera did not open (VIDIOC_STREAMON: Input/output error) !!!");
    boxes.plan(QMessageBox::Ok);
    capture->click();
    EXPECT_EQ(boxes.lastText(), "No QC capture: " + why);
    EXPECT_TRUE(window->isEnabled());
    EXPECT_EQ(capture->text(), "Capture");
    EXPECT_FALSE(measure->isVisibleTo(window.get()));
    EXPECT_FALSE(enabled("BUTTON_QC_MEASURE"));
    auto* red = widget<QLineEdit>("EDIT_INTENSITY_RED");
    red->clear();
    boxes.plan(QMessageBox::Ok);
    widget<QPushButton>("BUTTON_INTENSITY")->click();
    EXPECT_EQ(boxes.lastText(), "No intensity: " + why);
    EXPECT_TRUE(red->text().isEmpty());

    ASSERT_TRUE(platform::SimulatedVideo::setFaults({}));
    widget<QPushButton>("BUTTON_RESOLUTION_5M")->click();
    EXPECT_TRUE(window->cameraFailure().isEmpty());
    widget<QPushButton>("BUTTON_INTENSITY")->click();
    EXPECT_FALSE(red->text().isEmpty());
}

// A camera that gives no frame at full resolution (the simulated camera's
// frames=none): Capture's wait for the first frame leaves the window's
// events running (a timer ticks while the window is busy), and when none
// has come within the first frame's time the tab says so, measuring
// nothing, and stays live.
TEST_F(VerifierQcTabTest, CaptureOnACameraThatGivesNoFrame)
{
    openQc();
    platform::SimulatedVideo::Faults noFrame;
    noFrame.noFrame = true;
    ASSERT_TRUE(platform::SimulatedVideo::setFaults(noFrame));
    int ticksWhileBusy = 0;
    QElapsedTimer clock;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        // Past the capture's own delay: the wait for the frame.
        if (!window->isEnabled() && clock.elapsed() > 1000)
            ++ticksWhileBusy;
    });
    boxes.plan(QMessageBox::Ok);
    clock.start();
    ticks.start(10);
    capture->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isEnabled() && boxes.allPlannedAnswered(); }, 3 * kWaitMs));
    EXPECT_EQ(boxes.lastText(), "No camera frame !!!");
    EXPECT_GT(ticksWhileBusy, 0) << "no event served during the wait";
    EXPECT_EQ(capture->text(), "Capture");
    EXPECT_FALSE(measure->isVisibleTo(window.get()));
    EXPECT_TRUE(platform::SimulatedVideo::setFaults({}));
}

// A full-resolution frame that is colour-corrupt (all green, pink or black)
// is no picture of the target: Capture says so, measures nothing, and the
// tab stays live.
TEST_F(VerifierQcTabTest, CaptureOnACorruptFrameMeasuresNothing)
{
    openQc();
    using Corruption = platform::SimulatedVideo::Corruption;
    for (const Corruption corruption : {Corruption::Green, Corruption::Pink, Corruption::Black}) {
        SCOPED_TRACE(int(corruption));
        platform::SimulatedVideo::Faults corrupt;
        corrupt.corrupt = corruption;
        ASSERT_TRUE(platform::SimulatedVideo::setFaults(corrupt));
        boxes.plan(QMessageBox::Ok);
        capture->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isEnabled() && boxes.allPlannedAnswered(); }, 3 * kWaitMs));
        EXPECT_EQ(boxes.lastText(), "The camera's frame is corrupt or dark: no QC capture !!!");
        EXPECT_EQ(capture->text(), "Capture");
        EXPECT_FALSE(measure->isVisibleTo(window.get()));
    }
    EXPECT_TRUE(platform::SimulatedVideo::setFaults({}));
}

// Target enables the point buttons; the located points, the result and the
// errors reach the tab.
TEST_F(VerifierQcTabTest, PointsResultAndErrors)
{
    openQc();
    widget<QPushButton>("BUTTON_RESOLUTION_5M")->click();
    capture->click();
    auto* target = widget<QCheckBox>("CHECK_TARGET");
    target->click();
    EXPECT_TRUE(enabled("BUTTON_POINT_1"));
    EXPECT_TRUE(enabled("BUTTON_POINT_2"));
    target->click();
    EXPECT_FALSE(enabled("BUTTON_POINT_1"));
    EXPECT_TRUE(enabled("BUTTON_QC_MEASURE"));

    emit measure->sig_measure_point(0, 1234, 567);
    EXPECT_EQ(widget<QLineEdit>("EDIT_POINT_1")->text(), "1234, 567");
    emit measure->sig_measure_result({430, 0.4f, 0.930233f, 1.43f, 4.36f, 0.48242f});
    EXPECT_EQ(widget<QLineEdit>("EDIT_MAGNIFICATION")->text(), "1.430");
    EXPECT_EQ(widget<QLineEdit>("EDIT_VOLUME_FACTOR")->text(), "0.48242");
    EXPECT_FLOAT_EQ(float(verifier::global_ini()->System.Magnification), 1.43f);

    // The bright field holds no target: P1 finds nothing, Measure has no points.
    target->click();
    boxes.plan(QMessageBox::Ok);
    widget<QPushButton>("BUTTON_POINT_1")->click();
    EXPECT_EQ(boxes.lastText(), "Cell not detected !");
    boxes.plan(QMessageBox::Ok);
    widget<QPushButton>("BUTTON_QC_MEASURE")->click();
    EXPECT_EQ(boxes.lastText(), "Locate P1 and P2 first !");
    EXPECT_TRUE(window->isEnabled());
}

TEST_F(VerifierQcTabTest, IntensityOfTheLiveFrame)
{
    openQc();
    // Each drawn frame asks for the next; the first came before the LED was lit.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        window->grab();
        return window->frameBuffer(1)[0] != 0;
    }, kWaitMs)) << "a lit frame arrived";
    widget<QPushButton>("BUTTON_INTENSITY")->click();
    const QString red = widget<QLineEdit>("EDIT_INTENSITY_RED")->text();
    EXPECT_TRUE(QRegExp("\\d+\\.\\d").exactMatch(red)) << red.toStdString();
    EXPECT_GT(red.toDouble(), 0.0);
}

// A restart puts the LED out: until its level is set again, Intensity and
// Capture are refused with the reason instead of reading a dark frame.
TEST_F(VerifierQcTabTest, AfterARestartTheLightMustBeSetAgain)
{
    openQc();
    auto* red = widget<QLineEdit>("EDIT_INTENSITY_RED");
    const QString before = red->text();
    mcu.raiseRestart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link->restarts() == 1; }, kWaitMs));
    for (const char* button : {"BUTTON_INTENSITY", "BUTTON_QC_CAPTURE"}) {
        SCOPED_TRACE(button);
        boxes.plan(QMessageBox::Ok);
        widget<QPushButton>(button)->click();
        EXPECT_EQ(boxes.lastText(), "The microcontroller restarted: the LED is out, set its level again !!!");
        EXPECT_TRUE(window->isEnabled());
    }
    EXPECT_EQ(red->text(), before);
    EXPECT_EQ(capture->text(), "Capture");

    window->set_LED(225);
    EXPECT_EQ(mcu.state().brightness, 225);
    widget<QPushButton>("BUTTON_INTENSITY")->click();
    EXPECT_TRUE(QRegExp("\\d+\\.\\d").exactMatch(red->text())) << red->text().toStdString();
}

// The password script's outcome is told as it was. Only the script that
// never ends has a short time-out; the others have time to start and end
// on a loaded machine (the time-out bounds the start too).
TEST_F(VerifierQcTabTest, PasswordScriptOutcome)
{
    openQc();
    const struct {
        const char* script;
        int timeoutMs;
        const char* box;
    } cases[] = {
        {nullptr, kWaitMs, "set_password.sh not found !!!"},
        {"#!/bin/sh\nexit 3\n", kWaitMs, "set_password.sh failed (3) !!!"},
        {"#!/bin/sh\nexec sleep 600\n", 2000, "set_password.sh did not finish !!!"},
        {"#!/bin/sh\nexit 0\n", kWaitMs, "The serial number has been set as the password!"},
    };
    for (const auto& c : cases) {
        if (c.script)
            root.writeScript("/opt/KOVA3/bin/set_password.sh", c.script);
        window->setPasswordScriptTimeout(c.timeoutMs);
        boxes.plan(QMessageBox::Ok);
        widget<QPushButton>("BUTTON_PASSWORD")->click();
        EXPECT_EQ(boxes.lastText(), c.box);
    }
}
