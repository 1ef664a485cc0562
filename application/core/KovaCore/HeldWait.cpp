#include "KovaCore/HeldWait.h"

#include <QCoreApplication>
#include <QThread>

HeldWait& HeldWait::instance()
{
    static HeldWait wait;
    return wait;
}

void HeldWait::setRoute(Route route)
{
    instance().m_route = route;
}

void HeldWait::goesOn()
{
    // Only the GUI thread draws; a worker's wait holds no screen.
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    HeldWait& wait = instance();
    if (wait.m_route)
        wait.m_route();
    emit wait.sig_goes_on();
}
