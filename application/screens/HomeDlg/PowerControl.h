#pragma once

#include "KovaCore/MainSettings.h"
#include "KovaCore/ProgramEnd.h"
#include "Message/MessageDlg.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

class InitDlg;
class QAbstractButton;
class QDialog;
class QLabel;

// The roads out of the program, owned by the home screen: the power-off
// question (home power button, microcontroller power switch, held power key),
// the idle power-off, and leaving for the launcher. A confirmed or idle
// power-off ends in the power-off splash (exit code 1); leaving for the
// launcher accepts the home screen, the last window, so main returns 4.
//
// Long work of every kind registers with it through a PowerHold. Both
// power-off roads (OK on the question, the idle limit) wait for all of it
// under the shutting-down picture and come once it has ended, whatever its
// outcome. A road runs in two phases, each with an ending's budget
// (ProgramEnd::Ending) that every wait in it takes from: the first, from the
// road's start, while held work ends (its waits take from it); the road's
// own, from the event loop once the holds have gone or the first budget has
// run out, for the road's writes, releases and the end's stops (the stick's
// commands within their share of it, kStickShareParts). Work still
// held then is left as a thread that did not stop is (ProgramEnd::
// leaveRunning): logged, and what it uses kept. The question is shown, not run: it
// never blocks the code that raised it (the microcontroller's report, a
// save's progress), and it stays on top of any window opened while it is
// up, so OK and CANCEL always work.
// All of it, the holds included, runs in the GUI thread.
class PowerControl : public QObject
{
    Q_OBJECT

public:
    // The kinds of long work a power-off waits for. End is no kind: it
    // stays last, and counts the kinds.
    enum class Work { Save, Export, PreviousCountsExport, SoftwareUpdate, AgingRun, RestartHandling, Count,
                      IlluminationCalibration, End };

    static constexpr int kConfirmMessage = 0;  // "Are you sure you want to power off?"
    static constexpr int kCancelGuardMs = 3000;
    static constexpr int kCameraSettleMs = 500;
    static constexpr int kMinutesPerHour = 60;
    static constexpr char kMountPoint[] = "/mnt";
    // The stick's commands on the road's own phase keep to 1/kStickShareParts
    // of its bound, so that the steps after them keep theirs.
    static constexpr int kStickShareParts = 5;
    static constexpr char kLauncherPath[] = "/opt/KOVA3/bin/KovaLoader";

    // What the roads use of the home screen and the screens above it.
    struct Home
    {
        QDialog* dialog = nullptr;  // disabled when leaving; accepted for the launcher
        QAbstractButton* powerButton = nullptr;
        QLabel* backLabel = nullptr;  // the home screen's dim overlay
        MainSettings::IdleMinutes* idle = nullptr;  // the idle count read_INI also sets; null: its own
        // The settings file the roads write back (logical). Empty while the
        // settings were never read: writing them then would replace the
        // stored ones with defaults.
        QString iniPath;
        std::function<void(bool enable)> setButtonsEnabled;  // buttons and overlay
        std::function<void()> releaseController;  // deletes the microcontroller link
        std::function<void()> deleteCountScreen;  // deletes theApp's counting screen
        // Dims (or undims) the screen with current-dialog id 1..4 through its own overlay.
        std::function<void(int screen, bool dim)> dimScreen;
        // Shows the shutting-down splash (1 power-off, 2 restart); in the program
        // it ends the process. Empty: the splash of InitDlg.
        std::function<void(int state)> runSplash;
        int cancelGuardMs = kCancelGuardMs;
        int cameraSettleMs = kCameraSettleMs;
    };

    explicit PowerControl(Home home, QObject* parent = nullptr);
    ~PowerControl() override;

    // The power control made last, while it lives (the home screen makes
    // one for the run); null otherwise.
    static PowerControl* instance();

    // Runs `then` from the event loop once no hold is under way (at once,
    // queued, when none is), never inside its caller's frames: what a work's
    // end calls for (a box about its outcome, message 49, a restart), which
    // a hold would forbid. Not while a road's own phase runs either: a box
    // there would hold up the road, which ends the program. Asked again
    // before each call it runs, so a step after a box asks anew. In the
    // order asked; dropped with `context`. GUI thread only.
    static void whenNoHolds(QObject* context, std::function<void()> then);

    // The name of a kind of work, as the log and the box check give it.
    static const char* workName(Work work);

    bool isAsking() const { return m_poweroff_event; }
    // The power-off question is up, unanswered.
    bool isQuestionUp() const { return poweroffdlg.isVisible(); }
    // A power-off (confirmed or idle) waits for held work to end.
    bool isPowerOffWaiting() const { return m_bPowerOffWaiting; }
    // A power-off road is taken (waiting or on its way): it ends the program.
    bool isPoweringOff() const { return m_road != Road::None; }
    // The road's own phase runs (its writes, releases and splash): nothing
    // that whenNoHolds runs comes meanwhile.
    bool isFollowingRoad() const { return m_bFollowingRoad; }
    bool isCancelGuardActive() const { return m_cancelPoweroff_timer.isActive(); }
    MessageDlg& confirmationBox() { return poweroffdlg; }
    // A restart splash's delay has ended while the question was up: the
    // restart waits for the answer.
    bool isRestartWaiting() const { return m_bRestartWaiting; }

    // Runs the restart splash, which ends the program with exit code 2 and
    // never returns; every restart starts here. A power-off the user
    // confirms meanwhile takes over: its question up when the splash's
    // delay ends holds the restart until it is answered, and its OK, before
    // or after, ends the program on the power-off road (exit code 1); a
    // cancel lets the restart come. Work that holds the power-off when the
    // delay ends (a restart's handling begun meanwhile) holds the restart
    // until it has ended. Without a power control (a tool, a test), the
    // plain splash.
    static void restart();

signals:
    // A power-off is on its way (held work has ended): the last moment to
    // put away what must not outlive the program. Sent once per road, before
    // the settings are written.
    void poweringOff();
    // The question went away (OK, CANCEL, or the idle road took over), sent
    // once its answer has taken effect (a road taken is under way).
    void questionClosed();

public slots:
    // Shows message 0 and returns; OK then writes the settings, releases
    // everything and powers off, once no work holds it. While the question is
    // up, a second call only brings it to the top again.
    void on_BUTTON_POWER_clicked(bool checked = false);
    // The microcontroller's switch: ignored within the guard time after a cancel.
    void slot_device_poweroff();
    // Dims the screen on top and asks, once per question; a press while it
    // asks brings the question to the top again.
    void slot_POWER_OFF_KEY(bool pressed = true);
    // The held power key: as slot_POWER_OFF_KEY, but not while autofocusing.
    void slot_POWER_OFF_KEY_forOld(bool pressed = true);
    void slot_cancel_poweroff();
    void slot_stop_cancelPoweroff();
    void set_top_Poweroffdlg();
    // Once a minute; true when there was input in that minute.
    void on_POWER_OFF_TIMER(bool active);
    // The idle road: no question; waits for held work as a confirmed
    // power-off does, then writes the settings and powers off.
    void do_auto_powerOff();
    // Lets the stick go, releases the screens and the hardware; with a
    // launcher installed and `toLoader`, hands over to it and ends the loop.
    void slotProgramExit(bool toLoader);

    // Writes the settings file the roads keep (not before the settings were read).
    void writeSettings();

    // The settings file is the installed software's now (an install wrote
    // it and succeeded): no road writes it any more.
    void keepSettingsFile() { m_bKeepSettingsFile = true; }

protected:
    // Keeps the question on top of the windows shown while it is up.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class PowerHold;
    enum class Road { None, Confirmed, Idle };
    static constexpr int kWorkKinds = static_cast<int>(Work::End);

    void hold(Work work);
    void release(Work work);
    // Some long work holds the power-off.
    bool isHeld() const;
    void questionAnswered(int result);
    // Takes the road now, or once held work has ended.
    void takeRoad(Road road);
    // The road's writes, releases and splash; nothing while work holds it.
    void followRoad();
    // For the log: the first of the work under way.
    const char* heldWork() const;
    // Brings the question to the top again, and back to the input when a
    // modal window shown after it took the input.
    void keepQuestionOnTop();
    void queueKeepOnTop();
    void dimCurrentScreen(bool dim);
    void runSplash(int state);
    void runRestartSplash();
    // The restart splash's gate: false while a power-off is under way or
    // asked, or work holds (the restart then comes once the holds have gone).
    bool mayRestart();
    // The first phase's budget has run out: the work still held is left.
    void leaveHeldWork();
    // Some work left at the first phase's end is of a kind that `uses` the
    // stick, or the camera.
    bool leftWorkUses(bool (*uses)(Work)) const;
    // Lets the stick go through its owner, within the stick's share.
    void releaseStick();
    void releaseCamera();

    Home m_home;
    MainSettings::IdleMinutes m_ownIdle;
    MessageDlg poweroffdlg;
    bool m_poweroff_event = false;
    bool m_bPoweroff_cancel = false;
    QTimer m_cancelPoweroff_timer;
    std::array<int, kWorkKinds> m_held{};  // holds under way, by Work
    Road m_road = Road::None;  // the road taken, if any
    // The budget of the road's phase under way: its first while work holds
    // it, then its own, up to its splash.
    std::unique_ptr<ProgramEnd::Ending> m_ending;
    QTimer m_firstPhase;  // runs out with the first phase's budget
    std::array<bool, kWorkKinds> m_left{};  // held past the first phase, by Work
    bool m_bPowerOffWaiting = false;
    bool m_bFollowingRoad = false;  // from the road's own phase's start to its splash's end
    bool m_bKeepQueued = false;  // a keepQuestionOnTop is on its way
    bool m_bKeepSettingsFile = false;
    std::unique_ptr<InitDlg> m_waitSplash;  // up while a power-off waits
    QPointer<InitDlg> m_restartSplash;  // up from a restart's start to the program's end
    bool m_bRestartWaiting = false;  // its delay ended while the question was up
};

// Long work a power-off waits for, from the hold's making until its release
// (or its end). A power-off confirmed or reached meanwhile shows the
// shutting-down picture and comes once the last hold has gone, whatever the
// work's outcome: release it when the work itself ends, never when a box
// about its outcome is closed. It registers with the power control made
// last, when there is one (none in a tool or a test without it), and
// always with the hold check (platform/HoldCheck.h), which anything that
// waits for the user's touch opened meanwhile breaches: while a hold is
// under way every modal window shown is checked, but the power-off question
// and a work's own progress.
class PowerHold
{
public:
    explicit PowerHold(PowerControl::Work work);
    ~PowerHold();
    PowerHold(const PowerHold&) = delete;
    PowerHold& operator=(const PowerHold&) = delete;

    // Ends the hold; again does nothing.
    void release();

private:
    QPointer<PowerControl> m_control;
    PowerControl::Work m_work;
    bool m_bHeld = true;
};
