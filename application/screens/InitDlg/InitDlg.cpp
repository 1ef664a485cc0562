/*
 * Shows a full-screen picture and, from the state given at construction, either resets the display
 * layer at start-up or ends the process. For the two shutting-down states, a one-second
 * single-shot timer fires PowerOff() or restartDue(). Both write layer value 2 and end with exit
 * code 1 or 2. done() refuses to close any state but start-up.
 */
#include "InitDlg/InitDlg.h"

#include "ui_InitDlg.h"

#include "KovaCore/ProgramEnd.h"
#include "platform/CommandRunner.h"
#include "platform/HoldCheck.h"
#include "platform/Log.h"
#include "platform/Root.h"

#include <QPainter>
#include <QTimer>

#include <cstdio>

InitDlg::InitDlg(InitState state, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint)
    , ui(new Ui::InitDlg)
    , m_eState(state)
{
    KLOG_ENTER;
    Q_INIT_RESOURCE(InitResources);
    ui->setupUi(this);
    // The ending splashes report as they start (PowerControl); the
    // shutting-down picture is what a power-off waits for work under.
    platform::holdcheck::markWaitsForNoTouch(*this);
    setFixedSize(800, 480);
    switch (m_eState) {
    case StartupState:
        Init();
        break;
    case PowerOffState:
        // The Aside is made before the delay, so the second and systemctl's run count against it;
        // it is reset just before the end.
        m_aside = std::make_unique<ProgramEnd::Aside>();
        QTimer::singleShot(kShutdownDelayMs, this, &InitDlg::PowerOff);
        break;
    case RestartState:
        QTimer::singleShot(kShutdownDelayMs, this, &InitDlg::restartDue);
        break;
    case WaitState:
        break;
    }
}

InitDlg::~InitDlg()
{
    delete ui;
}

void InitDlg::writeDisplayLayer(int value)
{
    const std::string path = platform::rootPath(std::string(kDisplayLayerFile));
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        KLOG << "cannot open" << kDisplayLayerFile;
        return;
    }
    std::fprintf(file, "%d", value);
    std::fclose(file);
}

void InitDlg::done(int result)
{
    // Escape, close, reject and accept all reach done(), so the waiting and shutting-down splashes
    // stay up.
    if (m_eState != StartupState) {
        KLOG << "the shutting-down splash cannot be closed";
        return;
    }
    QDialog::done(result);
}

void InitDlg::Init()
{
    KLOG_ENTER;
    writeDisplayLayer(0);
}

void InitDlg::PowerOff()
{
    KLOG_ENTER;
    writeDisplayLayer(2);
    // Waits at most kPowerOffWaitMs (3000 ms); the result is only logged, and the program ends
    // either way.
    const platform::CommandResult result =
        platform::CommandRunner::run(QStringLiteral("systemctl"), {QStringLiteral("poweroff")}, kPowerOffWaitMs);
    KLOG_VALUE("systemctl poweroff", result.succeeded() ? "started" : "failed or still running");
    m_aside.reset();
    ProgramEnd::end(kExitPowerOff);
}

void InitDlg::restartDue()
{
    // With no gate set the restart comes at once; a false answer leaves the splash up, and nothing
    // here retries.
    if (m_mayRestart && !m_mayRestart()) {
        KLOG << "the restart is held";
        return;
    }
    Reboot();
}

void InitDlg::Reboot()
{
    KLOG_ENTER;
    writeDisplayLayer(2);
    ProgramEnd::end(kExitRestart);
}

void InitDlg::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    const QPixmap picture(m_eState == StartupState ? QStringLiteral(":/Common/intro.png")
                                                   : QStringLiteral(":/Common/Shutting down.png"));
    QPainter painter(this);
    painter.drawPixmap(QRect(0, 0, 800, 480), picture);
}
