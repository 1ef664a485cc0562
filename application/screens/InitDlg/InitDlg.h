#pragma once

#include "KovaCore/ProgramEnd.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <utility>

namespace Ui {
class InitDlg;
}

// What the splash is shown for.
enum InitState {
    StartupState = 0,   // the start-up picture while the home screen starts
    PowerOffState = 1,  // shutting down: powers the system off, exit code 1
    RestartState = 2,   // shutting down: ends for a restart, exit code 2
    WaitState = 3,      // the shutting-down picture while the last work ends; ends nothing
};

// The full-screen picture over the display while the program starts, and for
// the last second before it powers the system off or ends for a restart. The
// two shutting-down states end the process themselves, through the program's
// one end (ProgramEnd: every thread stopped first), and never return:
// nothing ends them early (Escape, close, reject or accept are ignored), since
// the road that shows them is past its return (the settings written, the
// buttons off). The waiting state shows the same picture, shown (not run)
// until one of them follows. A restart may be held at the end of its delay
// by its gate (setRestartGate), never shortened.
class InitDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kShutdownDelayMs = 1000;
    static constexpr int kPowerOffWaitMs = 3000;
    static constexpr int kExitPowerOff = 1;
    static constexpr int kExitRestart = 2;
    // The display driver's layer-protection parameter (logical path).
    static constexpr char kDisplayLayerFile[] = "/sys/module/disp/parameters/disp_layer_protect";

    explicit InitDlg(InitState state, QWidget* parent = nullptr);
    ~InitDlg() override;

    InitState state() const { return m_eState; }

    void done(int result) override;

    // Asked in a restart splash when its delay has ended, before the
    // program ends: false holds the restart until Reboot() is called (or
    // another road ends the program). Unset: the restart comes at once.
    void setRestartGate(std::function<bool()> mayRestart) { m_mayRestart = std::move(mayRestart); }

public slots:
    void Init();
    void PowerOff();
    void Reboot();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // "0" while the program runs, "2" before it ends; a file that cannot be
    // opened is skipped.
    static void writeDisplayLayer(int value);
    // The restart's delay has ended: Reboot(), unless the gate holds it.
    void restartDue();

    Ui::InitDlg* ui;
    InitState m_eState;
    // The power-off's second and systemctl's run: the road's budget is the
    // end's stops' (a road whose waits left them nothing did not wait here).
    std::unique_ptr<ProgramEnd::Aside> m_aside;
    std::function<bool()> m_mayRestart;
};
