#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

// Answers the plain QMessageBoxes (question, information, critical) that a
// test's code runs modally, in the order they were planned: each planned box
// gets its planned button. A box nobody planned
// for is answered with its escape button (No for a question, OK for a
// notice) and counted, so a fault fails the test instead of leaving it
// waiting in the box's event loop. The catalogue's own boxes have
// ModalAnswerer.
class MessageBoxAnswerer
{
public:
    struct Shown
    {
        QString title;
        QString text;
        QMessageBox::Icon icon;
    };

    MessageBoxAnswerer()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answerOpenBox(); });
        m_timer.start();
    }

    void plan(QMessageBox::StandardButton button) { m_plan.push_back(button); }
    // The next box is answered only once `ready` holds (asked at each look,
    // never waiting), or once `boundMs` have passed since it showed, which
    // counts in `notReady`: what comes while a box is up.
    void answerWhen(std::function<bool()> ready, int boundMs)
    {
        m_ready = std::move(ready);
        m_readyBoundMs = boundMs;
        m_heldSince.invalidate();
    }
    bool allPlannedAnswered() const { return m_plan.empty(); }
    // The text of the last box answered; "" before the first.
    QString lastText() const { return shown.empty() ? QString() : shown.back().text; }

    std::vector<Shown> shown;  // every box answered, in order
    int unplanned = 0;
    int notReady = 0;  // boxes answered by answerWhen's bound

private:
    void answerOpenBox()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || holding())
            return;
        shown.push_back({box->windowTitle(), box->text(), box->icon()});
        QAbstractButton* button = nullptr;
        if (m_plan.empty()) {
            ++unplanned;
            button = box->escapeButton();
        } else {
            button = box->button(m_plan.front());
            m_plan.pop_front();
        }
        if (button)
            button->click();
        else
            box->reject();
    }

    // A box shown while answerWhen's `ready` does not hold yet, within its bound.
    bool holding()
    {
        if (!m_ready)
            return false;
        if (!m_heldSince.isValid())
            m_heldSince.start();
        const bool ready = m_ready();
        if (!ready && !m_heldSince.hasExpired(m_readyBoundMs))
            return true;
        notReady += ready ? 0 : 1;
        m_ready = nullptr;
        return false;
    }

    QTimer m_timer;
    std::deque<QMessageBox::StandardButton> m_plan;
    std::function<bool()> m_ready;
    int m_readyBoundMs = 0;
    QElapsedTimer m_heldSince;
};
