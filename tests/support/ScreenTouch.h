#pragma once

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>

// Touches a button as a finger on the screen does: a press and release at
// its centre delivered through the window system, so that a window which a
// modal box blocks does not get it (QAbstractButton::click and QTest's
// widget clicks reach any widget). True when the button was clicked.
inline bool touchOnScreen(QAbstractButton* button)
{
    if (!button || !button->isVisible())
        return false;
    QWidget* window = button->window();
    if (!window->windowHandle())
        return false;
    bool clicked = false;
    const QMetaObject::Connection seen =
        QObject::connect(button, &QAbstractButton::clicked, [&clicked] { clicked = true; });
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      button->mapTo(window, button->rect().center()));
    QCoreApplication::processEvents();
    QObject::disconnect(seen);
    return clicked;
}

// Queues a touch at `at` (in `window`'s coordinates) as the window system
// does while the program is busy: it reaches whatever stands there when
// events are next processed, or nothing when a modal box blocks the window
// or what stands there is disabled. Unlike the window system's, it is not
// held back by event processing that excludes user input.
inline void queueTouchOnScreen(QWidget* window, const QPoint& at)
{
    QWindow* handle = window->windowHandle();
    const QPoint global = handle->mapToGlobal(at);
    QCoreApplication::postEvent(handle, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(handle, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                                        Qt::NoButton, Qt::NoModifier));
}
