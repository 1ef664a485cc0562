#pragma once

#include <QAbstractButton>
#include <QCoreApplication>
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
