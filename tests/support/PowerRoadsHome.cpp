#include "PowerRoadsHome.h"

#include "ScreenTouch.h"

#include "InitDlg/InitDlg.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"
#include "platform/Root.h"

#include <QApplication>
#include <QFile>
#include <QTest>

// Saved because reachIdleLimit overwrites the application-wide flag.
PowerRoadsHome::PowerRoadsHome() : m_autoShutdown(theApp.m_bAutoShutdown)
{
    home.resize(800, 480);
    overlay.setGeometry(0, 0, 800, 480);
    overlay.hide();
    powerButton.setCheckable(true);
    // The hooks point at the members above, so PowerControl is created only after they are set up.
    m_power = std::make_unique<PowerControl>(hooks());
    home.show();
}

PowerControl::Home PowerRoadsHome::hooks()
{
    PowerControl::Home h;
    h.dialog = &home;
    h.powerButton = &powerButton;
    h.backLabel = &overlay;
    h.idle = &idle;
    h.iniPath = QString::fromLatin1(kova::kMainIni);
    h.setButtonsEnabled = [this](bool enable) { events << (enable ? "buttons on" : "buttons off"); };
    h.releaseController = [this] { events << QStringLiteral("controller released"); };
    h.deleteCountScreen = [this] {
        if (atCountScreenDeletion)
            atCountScreenDeletion();
        events << QStringLiteral("counting screen deleted");
    };
    h.dimScreen = [this](int screen, bool dim) {
        events << QStringLiteral("screen %1 %2").arg(screen).arg(dim ? "dimmed" : "undimmed");
    };
    // Reads the settings file as it stands at power-off, so a test can check what was written by
    // then; it is empty when the file cannot be opened.
    h.runSplash = [this](int state) {
        QFile settings(platform::rootPath(QString::fromLatin1(kova::kMainIni)));
        settingsAtPowerOff = settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
        if (atPowerOff)
            atPowerOff();
        events << QStringLiteral("splash %1").arg(state);
    };
    h.cancelGuardMs = 100;
    h.cameraSettleMs = 0;
    return h;
}

PowerRoadsHome::~PowerRoadsHome()
{
    theApp.m_bAutoShutdown = m_autoShutdown;
}

bool PowerRoadsHome::asking() const
{
    return m_power->confirmationBox().isVisible();
}

bool PowerRoadsHome::answer(bool ok)
{
    // False when no confirmation box is showing.
    if (!asking())
        return false;
    const QString button = ok ? QStringLiteral("BUTTON_OK") : QStringLiteral("BUTTON_CANCEL");
    // Finds the box's button by object name and touches it on screen rather than clicking it
    // directly.
    return touchOnScreen(m_power->confirmationBox().findChild<QAbstractButton*>(button));
}

bool PowerRoadsHome::confirmSwitch()
{
    m_power->slot_device_poweroff();
    // True only when the box appears within kWaitMs and the touch on OK succeeds.
    return QTest::qWaitFor([this] { return asking(); }, kWaitMs) && answer(true);
}

void PowerRoadsHome::reachIdleLimit()
{
    theApp.m_bAutoShutdown = true;
    // A limit and count of 0 leave the idle counter already at its limit.
    idle.limit = 0;
    idle.count = 0;
    m_power->on_POWER_OFF_TIMER(false);
    m_power->on_POWER_OFF_TIMER(false);
}

bool PowerRoadsHome::waitForPowerOff(int timeoutMs) const
{
    return QTest::qWaitFor([this] { return poweredOff(); }, timeoutMs);
}

// Looks for a visible InitDlg in WaitState among all top-level widgets.
bool PowerRoadsHome::waitingPictureShown()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* splash = qobject_cast<InitDlg*>(widget))
            if (splash->isVisible() && splash->state() == WaitState)
                return true;
    return false;
}
