#pragma once

#include <QRect>
#include <QTimer>
#include <QWidget>

// The sign that the instrument is working, over a screen whose work makes
// the user wait with its buttons locked: a ring of dots turning, above the
// screen's dimming. It comes only once the wait has lasted kShowAfterMs (a
// shorter one needs none) and goes with it; a touch passes through it. A box
// shown meanwhile covers it.
//
// A wait that holds the GUI thread (HeldWait: the link's blocking commands)
// runs no timer of the sign: the signs' one route takes it. Once such a
// hold has lasted kShowAfterMs it draws every visible window whole, as it
// stands, with the sign of the screen on top (of the screens that have one)
// shown over it: the sign that screen's work started, else the screen's own,
// which then goes with the hold. A shown sign turns a step whenever kTurnMs
// have passed, drawn alone over what is drawn already.
class BusySign : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kShowAfterMs = 1000;
    static constexpr int kTurnMs = 100;
    static constexpr int kDots = 12;
    static constexpr int kSize = 96;
    static constexpr int kDotRadius = 7;
    // The dots' centres lie on this circle around the sign's centre.
    static constexpr int kRingRadius = kSize / 2 - kDotRadius - 1;

    // Shows the sign for as long as it lives, once the wait has lasted.
    class During
    {
    public:
        explicit During(BusySign& sign) : m_sign(sign) { m_sign.start(); }
        ~During() { m_sign.stop(); }
        During(const During&) = delete;
        During& operator=(const During&) = delete;

    private:
        BusySign& m_sign;
    };

    // A child of `screen`, hidden, centred on it.
    explicit BusySign(QWidget* screen);

    // Centres the sign in `area` of its screen (the screen's coordinates),
    // a clear part of what the screen shows; a null one: the whole screen.
    void placeIn(const QRect& area);
    // A wait begins: the sign comes kShowAfterMs from now unless the wait
    // ends first. Nothing while a wait is under way already.
    void start();
    // A wait that will hold the GUI thread begins: the sign comes now, drawn
    // with its whole window.
    void showNow();
    // The wait has ended: the sign goes.
    void stop();
    bool isWaiting() const { return m_delay.isActive() || m_turn.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The route of every held wait (HeldWait::goesOn).
    static void holdGoesOn();
    // The hold has ended (the event loop runs again): a sign it showed goes.
    static void holdEnded();
    // The sign to show during a hold: on the visible window shown last of
    // those with a sign, its sign under way, else its own; null: none.
    static BusySign* signOnTop();

    // A sign a hold showed goes no more with the hold: its screen waits.
    void keepPastTheHold();
    // Centred in its area, above its screen's other widgets, turning.
    void showOnTop();
    // The next dot leads.
    void turn();
    // Inside a hold: a step once kTurnMs have passed since the last, drawn now.
    void turnIfDue();

    QTimer m_delay;
    QTimer m_turn;
    int m_nStep = 0;  // the dot that leads
    QRect m_area;     // where it is centred; null: its whole screen
};
