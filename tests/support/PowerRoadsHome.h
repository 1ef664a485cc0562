#pragma once

#include "HomeDlg/PowerControl.h"
#include "KovaCore/MainSettings.h"

#include <QByteArray>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

#include <functional>
#include <memory>

// The home screen as the power roads see it, for the tests of the roads and
// of the work they wait for: stand-in widgets, and hooks that record what the
// roads do in order ("buttons off", "counting screen deleted", "controller
// released", "screen 2 dimmed", "splash 1"). At the splash, where the
// program would end, the settings file is read as the power-off left it. Its
// power control is PowerControl::instance() while it lives, unless a test
// makes another one from hooks(); the settings file is the instrument's under
// the current root. The guard after a cancel is short: 100 ms.
class PowerRoadsHome
{
public:
    static constexpr int kWaitMs = 30000;

    PowerRoadsHome();
    ~PowerRoadsHome();
    PowerRoadsHome(const PowerRoadsHome&) = delete;
    PowerRoadsHome& operator=(const PowerRoadsHome&) = delete;

    PowerControl& power() { return *m_power; }
    // The hooks of this home, for another power control.
    PowerControl::Home hooks();

    // The power-off question is on the screen.
    bool asking() const;
    // OK or CANCEL of the question, touched on the screen; false when the
    // touch did not reach it (a box over it took it, or no question is up).
    bool answer(bool ok);
    // The microcontroller's power switch pressed, and OK touched once its
    // question is up; false when no question came or OK was not taken.
    bool confirmSwitch();
    // The idle limit reached: automatic power-off on, a limit of no minutes,
    // and idle minute reports as the input filter sends them.
    void reachIdleLimit();

    bool poweredOff() const { return events.contains(QStringLiteral("splash 1")); }
    bool waitForPowerOff(int timeoutMs = kWaitMs) const;
    // The power-off's shutting-down picture is up while it waits for work.
    static bool waitingPictureShown();

    QStringList events;
    // The settings file at the power-off; null before it, or when there was none.
    QByteArray settingsAtPowerOff;
    // Runs at the power-off, before it is recorded: a test looks at what
    // the program leaves behind.
    std::function<void()> atPowerOff;
    // Runs where the program deletes the counting screen: a test with a real
    // one stops there what the deletion stops (its live view on the camera
    // the road releases next).
    std::function<void()> atCountScreenDeletion;
    MainSettings::IdleMinutes idle;
    QDialog home;
    QPushButton powerButton{&home};
    QLabel overlay{&home};

private:
    bool m_autoShutdown;
    std::unique_ptr<PowerControl> m_power;
};
