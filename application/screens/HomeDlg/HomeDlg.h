#pragma once

#include "Controller/Controller.h"
#include "Controller/StageArbiter.h"
#include "KovaCore/MainSettings.h"
#include "System/logrotate.h"

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class BusySign;
class MouseCursorSelector;
class PowerControl;
class PowerHold;
class QLabel;
class QPushButton;

namespace Ui {
class HomeDlg;
}

// The home screen and the conductor of start-up. The constructor opens the
// link to the microcontroller; once it has answered, the whole start-up chain
// runs at once, still inside the constructor, and the first tick of the
// release timer after the event loop starts swaps the splash for this screen.
// Without an answer the splash stays and nothing of the chain runs.
class HomeDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kReleaseIntervalMs = 100;
    static constexpr int kClockIntervalMs = 1000;
    static constexpr int kCameraSettleMs = 500;
    static constexpr int kCameraMode = 1;  // 1280 × 960
    // The message shown when the camera does not open (its only button restarts).
    static constexpr int kCameraNotDetectedMessage = 49;
    // The message shown when a restart's handling could not bring the stage back.
    static constexpr int kStageNotBackMessage = 57;

    // Where the start-up and the camera meet the outside world; tests replace
    // them before constructing the screen, since the chain runs inside it.
    struct Seams
    {
        // Told the name of each start-up step as it begins.
        std::function<void(const QString& step)> onStartupStep;
        // The pause after closing the camera before another screen opens.
        int cameraSettleMs = kCameraSettleMs;
        // The clock; null: the system time.
        std::function<QDateTime()> now;
    };
    static Seams& seams();
    // The time of day for every screen: the system's, or the seam's clock.
    static QDateTime clock();

    explicit HomeDlg(QWidget* parent = nullptr);
    ~HomeDlg() override;

    // Opens the camera in theApp at 1280 × 960 with the calibration file in
    // force, showing nothing, through the camera's owner
    // (CameraOwner::open: its attempts); true when it runs. Safe to call
    // from another thread (it then runs in the GUI thread).
    [[nodiscard]] bool openCamera();
    // The camera could not be opened: message 49, then the restart splash
    // (the program ends with exit code 2, or 1 should the user confirm a
    // power-off meanwhile: PowerControl::restart). Returns at once: each
    // comes from the event loop once no work holds the power-off
    // (PowerControl::whenNoHolds), so the caller's work ends and lets its
    // hold go first, and a restart's handling begun while the box was up
    // ends before the restart. Nothing when a power-off is under way by
    // then: that ends the program.
    void cameraNotDetected();
    // Refreshes the result-tree copies of both previous-counts tables from
    // their masters and loads the table of the current counting mode.
    void handle_previous_counts();
    // Creates the result folders.
    void Init_saving_report();
    // Writes and reads back a register of the power-management chip.
    [[nodiscard]] bool inspectHardware();
    // Arrow cursor when a mouse is attached at start-up.
    void detectMouse();
    // Disables (with the dim overlay) or enables (unchecked) the home
    // buttons; the screens' buttons stay off while a restart's handling runs.
    void HomeButtonState(bool enable);
    // The counting screen was left: the home buttons work again.
    void close_CountDlg();
    // The review screen asks to count a stored raw image again: the counting
    // screen comes up (its camera opened when closed) and the review screen
    // closes; true then, and the caller has the counting screen count it.
    // False without a camera, and message 49 follows.
    [[nodiscard]] bool showCountScreenForRecount();

    bool isInitialized() const { return m_bInitialized; }
    Controller* controller() const { return m_pController; }
    StageArbiter* arbiter() const { return m_pArbiter; }
    QLabel* backLabel() const { return m_pBackLabel; }
    QPushButton* powerButton() const;
    const logrotate& logRotation() const { return m_logrotate; }
    const MainSettings::IdleMinutes& idleMinutes() const { return m_IdleMinutes; }
    // The roads out of the program (power-off, idle power-off, leaving for the launcher).
    PowerControl* powerControl() const { return m_pPowerControl; }

public slots:
    void slot_connected_controller();
    void slotInitialize();
    void releaseInitDlg();
    void notifyDateTime();
    void slotFactoryReset();
    // Rewrites the eleven built-in protocol files from their tables (at
    // start-up and at a factory reset); a file that cannot be written is
    // logged and the others are still written.
    void Init_local_protocol();
    // The microcontroller restarted: handed to the stage's arbiter, which
    // voids the work holding the stage, waits for its release and then puts
    // the LED brightness and the stage back (the position last kept), each
    // step from the event loop. The screens' buttons are off under the sign
    // of work before its first step; a power-off waits for it, and once
    // taken ends its steps still to run.
    void slot_device_reset();
    void slot_z_stage_origin() {}
    void slot_z_stage_abs() {}
    void on_BUTTON_LOGOUT_clicked();
    // Only over the home screen (current-dialog id 0): runs the protocol
    // screen until it closes, with the home buttons off meanwhile.
    void on_BUTTON_PROTOCOL_pressed();
    // Opens the camera when it is closed and prepares the counting screen,
    // which reports its first live frame before it is shown; a wait for it
    // that lasts shows the busy sign over the dimmed home screen.
    void on_BUTTON_COUNT_pressed();
    void slotFirstFrameUpdated();
    // The same for the settings screen; afterwards leaves for the launcher,
    // completes a factory reset, and writes the settings, so no change waits
    // for the next power-off.
    void on_BUTTON_SETUP_pressed();
    // The same for the review screen, whose re-analysis leads to the
    // counting screen.
    void on_BUTTON_REVIEW_pressed();

    // The power roads, handed to the power control.
    void on_POWER_OFF_TIMER(bool active);
    void slot_POWER_OFF_KEY_forOld(bool pressed);
    void slot_device_poweroff();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void step(const char* name);
    void setFont();
    // Runs a message of the catalogue over the dimmed home screen; the answer is not used.
    void showMessage(int type);
    // The same over the screen on top, dimmed.
    void showMessageOnTop(int type);
    // A step of a restart's handling is to hold the GUI thread: the sign of
    // work over the screens' buttons comes now, drawn before the step.
    void showTheHandlingAtWork();
    // The handling could not bring the stage back: the screen on top says so
    // (message 57) once no work holds the power-off; an aging run only logs it.
    void stageNotBroughtBack();
    // The calibration file of the counting mode in force.
    static std::string calibrationForMode();
    // Builds the counting screen once and hands it what it needs of this screen.
    void createCountScreen();
    // Holds a power-off while a restart awaits or runs its handling: the
    // power goes only once the stage is back where it belongs. Meanwhile no
    // screen opens (one waiting for a touch would hold the power-off up):
    // their buttons are off under the sign of work.
    void holdPowerOffForTheHandling();
    // The buttons as HomeButtonState last set them and a restart's handling
    // allows; the power button always as set, its question may come under
    // any hold.
    void showButtonStates();

    bool m_bInitialized = false;
    Ui::HomeDlg* ui;
    Controller* m_pController = nullptr;
    StageArbiter* m_pArbiter = nullptr;  // the stage's owner, a child of the link
    QLabel* m_pBackLabel = nullptr;
    QLabel* m_pWorkSign = nullptr;  // over the screens' buttons while a restart's handling runs
    bool m_bButtonsOn = true;       // as HomeButtonState last set them
    BusySign* m_pBusySign = nullptr;  // over the dimmed screen while Count waits for the counting screen
    int m_nLastMinute = -1;
    QTimer m_ClockTimer;
    QTimer m_ReleaseTimer;
    QString m_strIniPath;
    logrotate m_logrotate;
    MouseCursorSelector* m_pMouseCursorSelector = nullptr;
    PowerControl* m_pPowerControl = nullptr;
    std::unique_ptr<PowerHold> m_pRestartHold;  // while a restart's handling is due
    MainSettings::IdleMinutes m_IdleMinutes;
};
