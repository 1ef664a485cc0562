#include "Common/BusySign.h"

#include <QPainter>

#include <cmath>

namespace {

const QColor kDot(255, 255, 255);
// The lead dot is opaque; those behind it fade to this share of it.
constexpr double kTailOpacity = 0.15;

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
}

void BusySign::start()
{
    if (!isWaiting())
        m_delay.start(kShowAfterMs);
}

void BusySign::showNow()
{
    m_delay.stop();
    if (!m_turn.isActive())
        showOnTop();
}

void BusySign::stillWaiting()
{
    // An overdue timer says 0: its timeout waits for the event loop.
    if (m_turn.isActive()) {
        if (m_turn.remainingTime() > 0)
            return;
        turn();
        m_turn.start(kTurnMs);
    } else {
        if (!m_delay.isActive() || m_delay.remainingTime() > 0)
            return;
        m_delay.stop();
        showOnTop();
    }
    repaint();
}

void BusySign::stop()
{
    m_delay.stop();
    m_turn.stop();
    hide();
}

void BusySign::showOnTop()
{
    if (QWidget* screen = parentWidget())
        move(screen->rect().center() - rect().center());
    m_nStep = 0;
    m_turn.start(kTurnMs);
    raise();
    show();
}

void BusySign::turn()
{
    m_nStep = (m_nStep + 1) % kDots;
}

void BusySign::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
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
