#pragma once

#include "BusyRing.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRegion>
#include <QVector>
#include <QWidget>

#include <functional>
#include <string>

class BusySign;

// What the window system holds of one window while the GUI thread is held
// (HeldWait): at each report of a held wait, after the signs' route has
// drawn, a grab of the window as the platform keeps it (QScreen::grabWindow:
// nothing painted anew, so a half-drawn screen shows as it is), with the
// busy sign looked for where it stands. A hold lasts from its first report
// to the event loop's next run.
class HeldScreenWatch : public QObject
{
public:
    struct Hold
    {
        qint64 startMs = 0;        // its first report, since the watch began
        qint64 endMs = 0;          // its last report
        RingTurns sign;            // the sign in the grabs, the times since the watch began
        // At the first report once the hold had lasted kDrawnByMs: the grab,
        // and the window painted anew then (QWidget::grab); equal when the
        // screen was drawn whole, but where it showed a picture that moves
        // by itself. Null when the hold ended before.
        QImage held;
        QImage painted;
        QRegion moving;

        qint64 lastsMs() const { return endMs - startMs; }
        // How many pixels of the held grab differ from the window painted
        // anew, out of the moving region.
        int undrawnPixels() const;
        // Writes the two images as `<stem>-held.png` and `<stem>-painted.png`,
        // for a failure's message.
        void save(const QString& stem) const;
    };

    // Where the window shows a picture that changes by itself (a live
    // camera's, whose frames come while the GUI thread is held), in its
    // coordinates, asked at a grab.
    using Moving = std::function<QRegion()>;

    // What a user may be left with: by then a hold has drawn the screen
    // whole, as it stands, with the sign; a sign that stands still longer
    // looks hung.
    static constexpr qint64 kDrawnByMs = 3000;
    static constexpr qint64 kStillAtMostMs = 3000;

    // Watches `window` for `sign` (a child of it, or of a widget on it).
    HeldScreenWatch(QWidget* window, BusySign* sign, Moving moving = {});
    ~HeldScreenWatch() override;

    const QVector<Hold>& holds() const { return m_holds; }
    // The longest hold; a default one when none came.
    Hold longest() const;
    // A line for a failure message: each hold's length, first sign and stillness.
    std::string describe() const;

private:
    void report();
    void ended();

    QPointer<QWidget> m_window;
    QPointer<BusySign> m_sign;
    Moving m_moving;
    QElapsedTimer m_clock;
    QVector<Hold> m_holds;
    bool m_bHeld = false;   // a hold under way: its end is posted
    QMetaObject::Connection m_connection;
};

// The hold lasted at least kDrawnByMs, showed the sign within it, over the
// screen drawn whole as it stood, and the sign never stood still longer than
// kStillAtMostMs; `what` names the hold in the messages (and in the file
// names of the images saved when the screen was not drawn whole).
void expectTurningOverTheWholeScreen(const HeldScreenWatch& watch, const HeldScreenWatch::Hold& hold,
                                     const std::string& what);
