#pragma once

// The power roads through the real launcher on the virtual instrument: the
// application from its home screen, the idle limit reached within seconds.
#include "LauncherFixture.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

const QString kSystemctlCalls = QStringLiteral("/run/kova-sim/systemctl.calls");

// The power saver's idle limit of an hour, reached on the virtual instrument
// within seconds (its activity reports 250 ms apart), by the application the
// launcher started as on the device: held awake until the moment a test
// chooses, then left alone.
class IdlePowerOffTest : public LauncherTest
{
protected:
    // The program's stop bound where a test shortens it.
    static constexpr int kStopBoundMs = 2000;
    // What a road takes besides its waits (its splash shows for one).
    static constexpr int kRoadStepsMs = 5000;

    // Whether a count focuses first (off, unless a test turns it on before the start).
    bool autofocusedCounting = false;
    // Whether the power saver's idle limit of an hour is on (unless a test turns it off before the start).
    bool autoShutdown = true;

    static QStringList shortStopBound() { return {QStringLiteral("KOVA3_STOP_BOUND_MS=%1").arg(kStopBoundMs)}; }

    // The launcher started, and the application's home screen up.
    // `environment` ("NAME=value" each) passes on to the application.
    void startAtHome(const QByteArray& moreSettings = QByteArray(), const QStringList& environment = {})
    {
        ASSERT_NO_FATAL_FAILURE(startLauncher("[KOVA-III]\nRunMode=App\nAuto shutdown enable="
                                                  + QByteArray(autoShutdown ? "On" : "Off") + "\nAuto shutdown time=1\n"
                                              "[Cell counting]\nAutofocused counting="
                                                  + QByteArray(autofocusedCounting ? "On" : "Off") + "\n" + moreSettings,
                                              QStringList{QStringLiteral("KOVA3_IDLE_REPORT_MS=250")} + environment));
        ASSERT_TRUE(keepAwakeUntil([this] {
            return !windows(QStringLiteral("KOVA3")).isEmpty() && windows(QStringLiteral("Dialog")).isEmpty();
        })) << output(*launcher).toStdString();
    }
    // The counting screen on its live view, from the home screen.
    void openCountingScreen()
    {
        ASSERT_TRUE(touch(kHomeCount));
        ASSERT_TRUE(keepAwakeUntil([this] { return !windows(QStringLiteral("Count")).isEmpty(); }))
            << output(*launcher).toStdString();
    }
    // Held awake until the application has logged `line`; then left alone,
    // it reaches the idle limit and powers off as the device does: exit code
    // 1 after the power-off command, no closure panel, the run mode kept.
    void expectIdlePowerOffAfter(const QByteArray& line)
    {
        ASSERT_TRUE(keepAwakeUntil([&] { return output(*launcher).contains(line); })) << output(*launcher).toStdString();
        ASSERT_TRUE(waitForOutput(*launcher, "RunMode_PowerOff", kLongTimeoutMs)) << output(*launcher).toStdString();
        const QByteArray log = output(*launcher);
        EXPECT_LT(log.indexOf(line), log.indexOf("do_auto_powerOff")) << "the idle limit came before the moment";
        EXPECT_TRUE(windowsOf(*launcher).isEmpty()) << "no closure panel";
        EXPECT_EQ(runMode(), "App");
        EXPECT_EQ(root.readFile(kSystemctlCalls), "systemctl poweroff\n");
    }
    // Exit code 1 after the power-off command, no closure panel, the run mode kept.
    void expectPowerOff()
    {
        ASSERT_TRUE(waitForOutput(*launcher, "RunMode_PowerOff", kLongTimeoutMs)) << output(*launcher).toStdString();
        EXPECT_TRUE(windowsOf(*launcher).isEmpty()) << "no closure panel";
        EXPECT_EQ(runMode(), "App");
        EXPECT_EQ(root.readFile(kSystemctlCalls), "systemctl poweroff\n");
    }
    // Milliseconds until the power-off command, from now.
    qint64 msToThePowerOffCommand()
    {
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(root.path(kSystemctlCalls)); }, kLongTimeoutMs))
            << output(*launcher).toStdString();
        return clock.elapsed();
    }
};
