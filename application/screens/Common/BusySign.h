#pragma once

#include <QTimer>
#include <QWidget>

// The sign that the instrument is working, over a screen whose work makes
// the user wait with its buttons locked: a ring of dots turning in the
// middle of the screen, above its dimming. It comes only once the wait has
// lasted kShowAfterMs (a shorter one needs none) and goes with it; a touch
// passes through it. A box shown meanwhile covers it.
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

    // A child of `screen`, hidden.
    explicit BusySign(QWidget* screen);

    // A wait begins: the sign comes kShowAfterMs from now unless the wait
    // ends first. Nothing while a wait is under way already.
    void start();
    // A wait that will hold the GUI thread (nothing is drawn until it ends):
    // the sign comes now, not once the wait has lasted. Its caller draws it.
    void showNow();
    // Called from inside a wait that holds the GUI thread, whose event loop
    // cannot run the sign's timers: once start()'s kShowAfterMs have passed
    // the sign comes, drawn now, and a call once kTurnMs have passed since
    // its last turn turns it a step. Nothing when no wait was started.
    void stillWaiting();
    // The wait has ended: the sign goes.
    void stop();
    bool isWaiting() const { return m_delay.isActive() || m_turn.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Centred over the screen, above its other widgets, turning.
    void showOnTop();
    // The next dot leads.
    void turn();

    QTimer m_delay;
    QTimer m_turn;
    int m_nStep = 0;  // the dot that leads
};
