#pragma once

#include "HomeDlg/HomeDlg.h"
#include "HomeDlg/PowerControl.h"
#include "KovaCore/KovaCoreApp.h"

#include <QPushButton>
#include <QTimer>

#include <cstdio>

// What the probe programs do with the program's home screen.

// The home screen, started on the root's microcontroller, as theApp's and
// shown; false (said on standard error) when the microcontroller never answered.
inline bool showStartedHome(HomeDlg& home)
{
    theApp.m_pHomeDlg = &home;
    if (!home.isInitialized()) {
        std::fprintf(stderr, "no answer from the microcontroller\n");
        return false;
    }
    home.show();
    return true;
}

// The idle limit reached (the minute reports as the input filter sends
// them), or the power switch pressed and its question's OK touched at the
// next turn of whatever event loop runs then.
inline void takePowerRoad(HomeDlg& home, bool idle)
{
    if (idle) {
        for (int minute = 0; minute <= home.idleMinutes().limit + 1; ++minute)
            home.on_POWER_OFF_TIMER(false);
        return;
    }
    QTimer::singleShot(0, &home, [&home] {
        home.powerControl()->confirmationBox().findChild<QPushButton*>(QStringLiteral("BUTTON_OK"))->click();
    });
    home.slot_device_poweroff();
}
