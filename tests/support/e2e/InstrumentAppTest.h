#pragma once

#include "EndToEndTest.h"

#include <QPoint>

#include <functional>

// The end-to-end tests of the instrument application: KOVA3.app on the
// private screen over the virtual instrument, with its debug log on, the
// places of the message boxes and the on-screen keyboard a user touches, and
// a count saved through the counting screen.
class InstrumentAppTest : public EndToEndTest
{
protected:
    // The buttons of a message box (500 × 300 at 156, 90): OK beside CANCEL,
    // or OK alone in the middle.
    static constexpr QPoint kMessageOk{156 + 88 + 75, 90 + 214 + 23};
    static constexpr QPoint kMessageCancel{156 + 262 + 75, 90 + 214 + 23};
    static constexpr QPoint kMessageOnlyOk{156 + 174 + 75, 90 + 214 + 23};
    static constexpr QPoint kHomePowerButton{40, 40};

    // Starts KOVA3.app; false (with a test failure) when it does not start.
    bool startApp();
    // The home screen is up and the splash gone (they swap in one step, which
    // the X server may show a moment apart).
    bool waitForHomeScreen();
    // Until exactly `count` windows of the title are shown (the screens over
    // the home screen and the message boxes are all called "Dialog").
    bool waitForWindowCount(const QString& title, int count, int timeoutMs = kTimeoutMs);
    bool touch(const QPoint& point) { return EndToEndTest::touch(point.x(), point.y()); }
    using EndToEndTest::touch;
    // Touches `point` and waits until `count` "Dialog" windows are shown.
    bool touchThenDialogs(const QPoint& point, int count);
    // Answers the power button's question with OK and waits for the program
    // to end; true when it ended normally with exit code 1.
    bool powerOffFromHome();
    // The instrument's power switch (SIGUSR1 to `instrument`, the virtual
    // instrument) pressed over `dialogs` "Dialog" windows, and its question
    // answered OK.
    bool confirmPowerSwitch(QProcess& instrument, int dialogs);

    // A hand over the screen until `condition` holds: the pointer moved to and
    // fro over the screen's middle, so the program counts no idle time
    // meanwhile (the power saver's limit, however short the test made it,
    // is not reached). False when the condition did not hold within `timeoutMs`.
    bool keepAwakeUntil(const std::function<bool()>& condition, int timeoutMs = kLongTimeoutMs);

    // The home screen's Settings; on the settings screen, the Update &
    // Calibration page and its Software Update.
    static constexpr QPoint kHomeSettingsButton{700, 280};
    static constexpr QPoint kMenuUpdateCalibration{100, 440};
    static constexpr QPoint kSoftwareUpdate{687, 249};
    // From the home screen, a software update from the stick as a user runs
    // it: the settings screen, Update & Calibration, Software Update, START,
    // OK on the version found, OK on "ready"; true once `program` (the application,
    // or the launcher that passes its output on) has logged the dialog's
    // `state` within `timeoutMs`.
    bool softwareUpdateFromHome(QProcess& program, int state, int timeoutMs = kTimeoutMs);

    // The settings screen's date and power page with its date tab; there,
    // the key to the date and time dialog. The dialog's fields (day, month,
    // year, hour, minute), digit keys and Apply.
    static constexpr QPoint kMenuDatePower{100, 360};
    static constexpr QPoint kDateTimeTab{350, 100};
    static constexpr QPoint kSetDateTime{632, 280};
    static constexpr QPoint kDateFields[] = {{100, 210}, {196, 210}, {305, 210}, {100, 322}, {196, 322}};
    static constexpr QPoint kDateApply{703, 400};
    static QPoint dateDigit(int digit);
    // Opens the date dialog from the settings screen's date and power page.
    // A touch goes to the window that is shown at that moment, so each one
    // that opens a dialog waits for its window.
    void openDateDialog();
    // Fills day, month, year, hour and minute on the dialog's keys and applies.
    void enterDate(const QStringList& fields);
    // The number key pad (500 × 300 at 156, 90): a digit, Delete and Apply.
    static QPoint keypadDigit(int digit);
    static constexpr QPoint kKeypadDelete{598, 260};
    static constexpr QPoint kKeypadApply{598, 323};

    // The on-screen keyboard of a full-screen text page (its keys from y 160):
    // a letter's key, the Shift latch and the Enter (Save) key.
    static QPoint letterKey(QChar letter);
    static constexpr QPoint kShiftKey{53, 377};
    static constexpr QPoint kEnterKey{708, 440};
    // Types letters on those keys, a capital with the Shift latch.
    bool typeOnKeys(const QString& letters);

    // The home screen's Count; the counting screen's Count, Save & Print and
    // Home; the save dialog's Back.
    static constexpr QPoint kHomeCount{100, 280};
    static constexpr QPoint kCountKey{100, 120};
    static constexpr QPoint kSavePrintKey{100, 440};
    static constexpr QPoint kCountHome{40, 40};
    static constexpr QPoint kSaveBack{40, 40};
    // From the home screen: the counting screen, one count, its end in the log
    // (after the automatic save, when the settings ask for one).
    bool countOnce();
    // The counting screen's Home, its question's OK, and the screen gone: a
    // touch meant for the home screen before then lands on the counting screen.
    bool leaveCountScreen();
    // The save dialog's Save, and the box the run ends with closed.
    bool saveAndClose();
    // The shown result saved as `name` through Save & Print; the save dialog
    // closes again with its Back.
    bool saveCountAs(const QString& name);

    // The virtual instrument's microcontroller (`instrument`, SIGUSR2)
    // restarts: the stage homed. False when the signal was not sent.
    bool restartMicrocontroller(QProcess& instrument);
    // The stage position in the simulated microcontroller's state file; -1 when unknown.
    int stagePosition();
    // The command frames the microcontroller received, oldest first.
    QList<QByteArray> framesReceived();
    // Waits until a frame starting with `prefix` came after the first `after`
    // frames; its index, or -1.
    int waitForFrame(const QByteArray& prefix, int after);
    // The stage position the application's link tracks, as its log last said; -1 before any.
    int trackedPosition();

    QProcess* app = nullptr;
};
