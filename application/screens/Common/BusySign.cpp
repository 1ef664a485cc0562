#include "Common/BusySign.h"

#include "KovaCore/HeldWait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QScopedValueRollback>

#include <cmath>

namespace {

const QColor kDot(255, 255, 255);
// Behind the dots: they read over the live picture's light grey too.
const QColor kBackdrop(0, 0, 0, 140);
// The lead dot is opaque; those behind it fade to this share of it.
constexpr double kTailOpacity = 0.15;

// Which of the program's windows was shown or raised last: the one on top,
// as the instrument's X server (no window manager) stacks them.
class WindowOrder : public QObject
{
public:
    // From the first call on; once.
    static void follow()
    {
        static WindowOrder* const order = [] {
            auto* made = new WindowOrder(qApp);
            qApp->installEventFilter(made);
            return made;
        }();
        static_cast<void>(order);
    }

    static quint64 of(const QWidget* window) { return window->property(kProperty).toULongLong(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((event->type() == QEvent::Show || event->type() == QEvent::ZOrderChange) && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->isWindow())
            watched->setProperty(kProperty, ++m_nLast);
        return false;
    }

private:
    using QObject::QObject;

    static constexpr const char* kProperty = "kovaWindowOrder";
    quint64 m_nLast = 0;  // GUI thread only
};

// The wait holding the GUI thread now, from its first report to the event
// loop's next run. GUI thread only.
struct Hold
{
    QElapsedTimer since;          // invalid: no hold
    bool drawn = false;           // the windows drawn whole in it
    bool drawing = false;         // the route runs: a wait in what it draws is not drawn again
    QPointer<BusySign> shown;     // a sign it showed of its own, to go with it
};

Hold& hold()
{
    static Hold current;
    return current;
}

}  // namespace

BusySign::BusySign(QWidget* screen) : QWidget(screen)
{
    setObjectName(QStringLiteral("BUSY_SIGN"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(kSize, kSize);
    hide();
    m_delay.setSingleShot(true);
    connect(&m_delay, &QTimer::timeout, this, &BusySign::showOnTop);
    connect(&m_turn, &QTimer::timeout, this, [this] {
        turn();
        update();
    });
    WindowOrder::follow();
    HeldWait::setRoute(&BusySign::holdGoesOn);
}

void BusySign::placeIn(const QRect& area)
{
    m_area = area;
    if (isVisible())
        showOnTop();
}

void BusySign::start()
{
    keepPastTheHold();
    if (!isWaiting())
        m_delay.start(kShowAfterMs);
}

void BusySign::showNow()
{
    keepPastTheHold();
    m_delay.stop();
    if (!m_turn.isActive())
        showOnTop();
    window()->repaint();
}

void BusySign::stop()
{
    m_delay.stop();
    m_turn.stop();
    hide();
}

void BusySign::keepPastTheHold()
{
    // A sign a hold showed is its screen's from now on.
    if (hold().shown == this)
        hold().shown = nullptr;
}

void BusySign::holdGoesOn()
{
    Hold& now = hold();
    if (now.drawing)
        return;
    const QScopedValueRollback<bool> drawing(now.drawing, true);
    if (!now.since.isValid()) {
        now.since.start();
        now.drawn = false;
        // Runs once the event loop does again: the hold has ended then.
        QMetaObject::invokeMethod(qApp, &BusySign::holdEnded, Qt::QueuedConnection);
    }
    BusySign* sign = signOnTop();
    if (now.since.elapsed() >= kShowAfterMs) {
        if (sign && !sign->isVisible()) {
            if (!sign->isWaiting())
                now.shown = sign;
            sign->m_delay.stop();
            sign->showOnTop();
        }
        if (!now.drawn) {
            // What changed just before the hold was never drawn: no event loop ran.
            now.drawn = true;
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->isVisible())
                    window->repaint();
            }
            return;
        }
    }
    // A sign shown before the hold goes on turning from its start.
    if (sign)
        sign->turnIfDue();
}

void BusySign::holdEnded()
{
    Hold& ended = hold();
    ended.since.invalidate();
    if (BusySign* sign = ended.shown.data())
        sign->stop();
    ended.shown = nullptr;
}

BusySign* BusySign::signOnTop()
{
    QWidget* top = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->findChild<BusySign*>()
            && (!top || WindowOrder::of(window) > WindowOrder::of(top)))
            top = window;
    }
    if (!top)
        return nullptr;
    for (BusySign* sign : top->findChildren<BusySign*>()) {
        if (sign->isWaiting() && sign->parentWidget()->isVisible())
            return sign;
    }
    return top->findChild<BusySign*>(QString(), Qt::FindDirectChildrenOnly);
}

void BusySign::showOnTop()
{
    if (QWidget* screen = parentWidget()) {
        const QRect area = m_area.isNull() ? screen->rect() : m_area;
        move(area.center() - rect().center());
    }
    if (!m_turn.isActive()) {
        m_nStep = 0;
        m_turn.start(kTurnMs);
    }
    raise();
    show();
}

void BusySign::turn()
{
    m_nStep = (m_nStep + 1) % kDots;
}

void BusySign::turnIfDue()
{
    // An overdue timer says 0: its timeout waits for the event loop.
    if (!m_turn.isActive() || m_turn.remainingTime() > 0)
        return;
    turn();
    m_turn.start(kTurnMs);
    repaint();
}

void BusySign::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBackdrop);
    painter.drawEllipse(rect());
    const QPointF centre = QRectF(rect()).center();
    const double radius = kRingRadius;
    for (int dot = 0; dot < kDots; ++dot) {
        const double angle = 2.0 * M_PI * dot / kDots;
        // How far the dot lags the lead one, 0 (the lead) to kDots - 1.
        const int behind = (m_nStep - dot + kDots) % kDots;
        QColor colour = kDot;
        colour.setAlphaF(1.0 - (1.0 - kTailOpacity) * behind / (kDots - 1));
        painter.setBrush(colour);
        painter.drawEllipse(centre + QPointF(radius * std::sin(angle), -radius * std::cos(angle)), kDotRadius,
                            kDotRadius);
    }
}
