/*
 * Records each stretch in which HeldWait reports the GUI thread as held. A report either starts a
 * hold, posting a queued ended() that can run only once the event loop turns again, or extends the
 * current one. Once a hold reaches kDrawnByMs, the first grab of what the window system keeps is
 * stored beside a freshly painted QWidget::grab for comparison. Every grab is also passed to the
 * hold's sign record. longest, describe and expectTurningOverTheWholeScreen then judge what was
 * recorded.
 */
#include "HeldScreens.h"

#include "Common/BusySign.h"
#include "KovaCore/HeldWait.h"

#include <QDir>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <utility>

namespace {

QImage held(QWidget* window)
{
    QScreen* screen = window->screen();
    if (!screen || !window->isVisible())
        return QImage();
    // RGB32 gives the same pixel format as the painted image, so undrawnPixels can compare words
    // directly.
    return screen->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

int HeldScreenWatch::Hold::undrawnPixels() const
{
    // A missing or mismatched grab returns one more than any possible count, so it never passes; a
    // null grab gives 0*0+1 = 1.
    if (held.isNull() || held.size() != painted.size())
        return held.width() * held.height() + 1;
    int differing = 0;
    // Compares only the RGB bits, with alpha masked off, and skips every pixel inside the moving
    // region.
    for (int y = 0; y < held.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(held.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(painted.constScanLine(y));
        for (int x = 0; x < held.width(); ++x)
            differing += (a[x] & 0xffffff) != (b[x] & 0xffffff) && !moving.contains(QPoint(x, y));
    }
    return differing;
}

void HeldScreenWatch::Hold::save(const QString& stem) const
{
    held.save(stem + QStringLiteral("-held.png"));
    painted.save(stem + QStringLiteral("-painted.png"));
}

HeldScreenWatch::HeldScreenWatch(QWidget* window, BusySign* sign, Moving moving)
    : m_window(window)
    , m_sign(sign)
    , m_moving(std::move(moving))
{
    m_clock.start();
    // The connection is kept so the destructor can cut it explicitly.
    m_connection = connect(&HeldWait::instance(), &HeldWait::sig_goes_on, this, [this] { report(); });
}

HeldScreenWatch::~HeldScreenWatch()
{
    disconnect(m_connection);
}

void HeldScreenWatch::report()
{
    const qint64 now = m_clock.elapsed();
    // First report of a new hold: record its start and post its end behind the hold.
    if (!m_bHeld) {
        m_bHeld = true;
        m_holds.append(Hold());
        m_holds.last().startMs = now;
        // The event loop runs again only once the hold has ended.
        QMetaObject::invokeMethod(this, [this] { ended(); }, Qt::QueuedConnection);
    }
    Hold& hold = m_holds.last();
    hold.endMs = now;
    // QPointer clears when the window or sign is destroyed; the hold's timing is still kept.
    if (!m_window || !m_sign)
        return;
    const QImage grab = held(m_window);
    // Stored once per hold, at the first non-null grab at or past kDrawnByMs. With reports at 0,
    // 1500 and 3100 ms, the capture happens at 3100.
    if (!grab.isNull() && hold.held.isNull() && now - hold.startMs >= kDrawnByMs) {
        hold.held = grab;
        hold.painted = m_window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (m_moving)
            hold.moving = m_moving();
    }
    // The sign's centre is mapped into window coordinates; every non-null grab goes to the sign
    // record, before and after the capture.
    if (!grab.isNull())
        hold.sign.look(ringLead(grab, m_sign->mapTo(m_window.data(), m_sign->rect().center())), now);
}

void HeldScreenWatch::ended()
{
    m_bHeld = false;
}

HeldScreenWatch::Hold HeldScreenWatch::longest() const
{
    Hold found;
    for (const Hold& hold : m_holds) {
        // >= lets the later hold win a tie; with no holds, the default hold of length 0 comes
        // back.
        if (hold.lastsMs() >= found.lastsMs())
            found = hold;
    }
    return found;
}

std::string HeldScreenWatch::describe() const
{
    std::ostringstream out;
    out << m_holds.size() << " holds:";
    for (const Hold& hold : m_holds) {
        // The sign time is relative to the hold's start, or -1 when the sign was never seen.
        out << " [" << hold.lastsMs() << " ms, sign at "
            << (hold.sign.firstSignMs < 0 ? -1 : hold.sign.firstSignMs - hold.startMs) << " ms, " << hold.sign.turns
            << " turns, still at most " << hold.sign.longestStillMs << " ms]";
    }
    return out.str();
}

void expectTurningOverTheWholeScreen(const HeldScreenWatch& watch, const HeldScreenWatch::Hold& hold,
                                     const std::string& what)
{
    SCOPED_TRACE(what + ": " + watch.describe());
    // ASSERT returns at once, so the remaining checks never run on a hold too short to judge.
    ASSERT_GE(hold.lastsMs(), HeldScreenWatch::kDrawnByMs) << "no hold long enough to tell";
    ASSERT_GE(hold.sign.firstSignMs, 0) << "no sign in the held screen";
    EXPECT_LE(hold.sign.firstSignMs - hold.startMs, HeldScreenWatch::kDrawnByMs) << "the sign came late";
    EXPECT_LE(hold.sign.longestStillMs, HeldScreenWatch::kStillAtMostMs) << "the sign stood still";
    const int undrawn = hold.undrawnPixels();
    if (undrawn != 0) {
        // Spaces in `what` become dashes in the saved file names.
        const QString stem =
            QDir::temp().filePath(QStringLiteral("held-%1").arg(QString::fromStdString(what).replace(QLatin1Char(' '), QLatin1Char('-'))));
        hold.save(stem);
        ADD_FAILURE() << undrawn << " pixels of the held screen not as the screen stands (" << stem.toStdString()
                      << "-held.png beside -painted.png)";
    }
}

