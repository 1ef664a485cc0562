/*
 * Filters every application event for two purposes. It marks user activity and reports the mark on
 * a repeating timer, clearing it after each report. It also turns a held power key into one
 * power-off signal. The first power-key press opens a window timed by m_PowerKeyTimer and is
 * swallowed. Power-key releases inside the window are counted, and past kLongPressReleases the
 * signal fires once.
 */
#include "AwakeEventFilter/AwakeEventFilter.h"

#include "platform/Log.h"
#include "platform/Root.h"

#include <QKeyEvent>
#include <QTimerEvent>

AwakeEventFilter::AwakeEventFilter(QObject* parent)
    : QObject(parent)
{
    m_nReportTimerId = startTimer(reportIntervalMs(), Qt::CoarseTimer);
    m_PowerKeyTimer.setSingleShot(true);
    m_PowerKeyTimer.setInterval(kPowerKeyWindowMs);
    // The armed flag stays as it is: a window that reported stays reported
    // until the next press opens a new one.
    connect(&m_PowerKeyTimer, &QTimer::timeout, this, [this] { m_nPowerKeyReleaseCount = 0; });
}

int AwakeEventFilter::reportIntervalMs()
{
    // On the real instrument the environment variable is ignored.
    if (platform::isRealInstrument())
        return kReportIntervalMs;
    bool ok = false;
    const int asked = qEnvironmentVariableIntValue(kReportIntervalVariable, &ok);
    // An unset, non-numeric, zero or negative value falls back to the minute.
    if (!ok || asked <= 0)
        return kReportIntervalMs;
    KLOG_VALUE("activity report interval (ms)", asked);
    return asked;
}

bool AwakeEventFilter::isPowerKey(const QEvent* event)
{
    // The cast is unchecked, so callers must pass key events only. Both callers test for KeyPress
    // or KeyRelease first.
    return static_cast<const QKeyEvent*>(event)->key() == Qt::Key_PowerOff;
}

bool AwakeEventFilter::isActivity(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::WindowActivate:
    case QEvent::Wheel:
    case QEvent::TouchUpdate:
        return true;
    default:
        return false;
    }
}

bool AwakeEventFilter::eventFilter(QObject* watched, QEvent* event)
{
    Q_UNUSED(watched);
    // While the window is open, presses are not swallowed and fall through to the activity check.
    if (!m_PowerKeyTimer.isActive()) {
        if (event->type() == QEvent::KeyPress && isPowerKey(event)) {
            m_PowerKeyTimer.start();
            m_nPowerKeyReleaseCount = 0;
            m_bPowerKeyArmed = true;
            return true;
        }
    } else if (m_bPowerKeyArmed && event->type() == QEvent::KeyRelease) {
        if (!isPowerKey(event)) {
            event->ignore();
            return false;
        }
        // With kLongPressReleases at 10, the eleventh release emits the signal. Disarming stops
        // later releases in the same window from emitting again.
        if (++m_nPowerKeyReleaseCount > kLongPressReleases) {
            m_bPowerKeyArmed = false;
            KLOG << "pop up!";
            emit signal_PowerOffActivity(true);
        }
        return true;
    }
    if (isActivity(event))
        m_bActivity = true;
    event->ignore();
    return false;
}

void AwakeEventFilter::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_nReportTimerId)
        return;
    // The mark is reported and then cleared, so each report covers only the events since the
    // previous one.
    emit signal_ReportActivity(m_bActivity);
    m_bActivity = false;
}
