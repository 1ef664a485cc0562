#pragma once

#include <QObject>

// A wait that holds the GUI thread (no event loop runs until it ends: the
// link's blocking commands, its reads until the stage rests) says it goes
// on before it waits and then at least every kSliceMs, so that what the user
// sees is drawn from inside it. The screens' busy sign takes it first (its
// route, set once), then the signal's receivers. Neither may use what holds
// the wait (the link): they run inside it. GUI thread only; a call from
// another thread is ignored.
class HeldWait : public QObject
{
    Q_OBJECT

public:
    // The longest piece a held wait waits between two calls of goesOn():
    // no longer than a turn of the busy sign.
    static constexpr int kSliceMs = 100;

    using Route = void (*)();

    static HeldWait& instance();
    // The one route to the screens; null: none.
    static void setRoute(Route route);
    // Called by the waiting code before it waits and between its slices.
    static void goesOn();

signals:
    // After the route, at each goesOn().
    void sig_goes_on();

private:
    HeldWait() = default;
    Route m_route = nullptr;  // GUI thread only
};
