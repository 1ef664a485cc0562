// home_probe: runs the program-ending roads of the application in a process
// of their own, since they end it, under the instrument root of KOVA3_ROOT.
//
//   home_probe splash STATE [close|road]
//                                    shows InitDlg(STATE) as the power-off and
//                                    restart roads do, with a settings change
//                                    still pending in the toolkit's cache;
//                                    with "close", Escape, reject() and close()
//                                    reach it after 200 ms; with "road", within
//                                    a road's ending, whose end's stop says
//                                    what it was given ("stop given N ms")
//   home_probe camera accept|close   a camera that never opens; message 49 is
//                                    printed ("message: <text>") and then
//                                    accepted or closed
//   home_probe handling [WHEN]       the home screen started on the root's
//                                    microcontroller, which restarts as it
//                                    answers a HOLD command, and a camera
//                                    that never opens: found missing as the
//                                    restart is reported, message 49 printed
//                                    and accepted; or found missing first,
//                                    and the HOLD command sent while message
//                                    49 is up, its RESTART pressed as the
//                                    restart is reported and the home
//                                    screen's Review touched then (WHEN
//                                    "restart"), or as the restart splash
//                                    shows (WHEN
//                                    "splash", message 49 accepted). Says
//                                    "restart handled" as the restart's
//                                    handling ends and "restart splash" as
//                                    the splash shows
//   home_probe unplugged             the home screen started on the root's
//                                    microcontroller, the counting screen's
//                                    live view run and left ("live view"),
//                                    then the camera's open=fail fault alone
//                                    and Count: message 49 printed and
//                                    accepted; a live view shown on that
//                                    camera ends the probe with 4
//   home_probe poweroff              the idle power-off of a home screen whose
//                                    microcontroller never answered
//   home_probe count switch|idle [HANG]
//                                    the home screen started on the root's
//                                    microcontroller, the counting screen's
//                                    live view running, then the power switch
//                                    answered OK, or the idle limit reached;
//                                    with HANG (dequeue, streamoff, reqbufs)
//                                    the camera's driver stops answering in
//                                    that call first (for a dequeue, the road
//                                    is taken once the capture thread hangs)
//   home_probe lost                  the home screen started on the root's
//                                    microcontroller, a count on the counting
//                                    screen whose camera no longer opens at
//                                    its switch to full resolution; as
//                                    message 49 shows: "message 49 in N of
//                                    the counting screen's slots, loop level
//                                    L" (the slots the screen's queued calls
//                                    run, and the event loops under way),
//                                    then it is accepted
//   home_probe restart CALLER WHEN   the restart of CALLER (camera: message 49
//                                    accepted; update: its RESTART) with the
//                                    power switch pressed at an event of it:
//                                    WHEN is "before" (the question up before
//                                    the splash, OK once its delay has ended),
//                                    "early" (pressed and OK as the splash
//                                    shows), "late" (pressed as it shows, OK
//                                    once its delay has ended) or "cancel"
//                                    (as "late", with CANCEL)
//   home_probe question              the home screen started on the root's
//                                    microcontroller, the stage kept at 20000,
//                                    the link's settle limit 600 ms, and a
//                                    HOLD command sent (the test's
//                                    microcontroller restarts as it answers);
//                                    the power-off question answered OK at
//                                    the next turn after it shows ("question",
//                                    "OK"). Says "restart handled" as the
//                                    restart's handling ends
//   home_probe question waiting      the same, but OK touched only once the
//                                    handling has sent a command after the
//                                    question showed, or has logged that it
//                                    waits for the answer; every command
//                                    frame sent is said ("sent VERB")
//   home_probe question idle         as "waiting", but the idle limit
//                                    reached ("idle limit") instead of OK
// An exit code of 0 means the road came back, which it never should.
#include "HoldCheckFailure.h"
#include "LogCapture.h"
#include "Camera/CameraOwner.h"
#include "Controller/Controller.h"
#include "Controller/StageArbiter.h"
#include "Count/CountDlg.h"
#include "HomeDlg/HomeDlg.h"
#include "HomeDlg/PowerControl.h"
#include "InitDlg/InitDlg.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"
#include "Network/NetworkManager.h"
#include "Message/MessageDlg.h"
#include "OnShow.h"
#include "ProbeHome.h"
#include "ScreenTouch.h"
#include "Settings/UpdateSoftwareDlg.h"
#include "platform/Root.h"
#include "platform/SimulatedVideo.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

using platform::SimulatedVideo;

namespace {

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

enum class Answer { Accept, Reject, None };

// Answers the first modal box (or not, left to `beforeAnswer`); `beforeAnswer` runs while it is up.
void answerMessageBox(Answer answer, std::function<void()> beforeAnswer = {})
{
    QTimer* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, answer, beforeAnswer] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll->stop();
        const QLabel* text = box->findChild<QLabel*>(QStringLiteral("LABEL_MESSAGE"));
        std::printf("message: %s\n", text ? qPrintable(text->text()) : "?");
        std::fflush(stdout);
        if (beforeAnswer)
            beforeAnswer();
        if (answer == Answer::Accept)
            box->accept();
        else if (answer == Answer::Reject)
            box->reject();
    });
    poll->start(10);
}

// Runs `atShow` once, as the restart splash is shown: before its delay can end.
class RestartSplashWatch : public QObject
{
public:
    explicit RestartSplashWatch(std::function<void()> atShow) : m_atShow(std::move(atShow))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const auto* splash = qobject_cast<InitDlg*>(watched);
        if (event->type() == QEvent::Show && splash && splash->state() == RestartState) {
            qApp->removeEventFilter(this);
            m_atShow();
        }
        return false;
    }

private:
    std::function<void()> m_atShow;
};

void answerQuestion(HomeDlg& home, bool ok)
{
    home.powerControl()->confirmationBox().findChild<QPushButton*>(ok ? QStringLiteral("BUTTON_OK")
                                                                     : QStringLiteral("BUTTON_CANCEL"))->click();
}

// The power switch across a restart splash, at the events WHEN names (the
// "before" press is the caller's, as the restart is asked).
void pressSwitchAcrossTheRestart(HomeDlg& home, const QString& when)
{
    const bool pressBefore = when == QLatin1String("before");
    const bool answerAtOnce = when == QLatin1String("early");
    const bool ok = when != QLatin1String("cancel");
    QTimer* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, &home, ok] {
        if (!home.powerControl()->isRestartWaiting())
            return;
        poll->stop();
        say("restart waits");
        answerQuestion(home, ok);
    });
    new RestartSplashWatch([poll, &home, pressBefore, answerAtOnce] {
        say("restart splash");
        if (answerAtOnce) {
            takePowerRoad(home, false);
            return;
        }
        if (!pressBefore)
            home.slot_device_poweroff();
        poll->start(10);
    });
}

// Runs the counting screen's queued calls (a worker's report, the live
// view's frames) itself, so that it knows when one is under way, and says
// where message 49 shows.
class CountScreenSlotsWatch : public QObject
{
public:
    explicit CountScreenSlotsWatch(QObject& countScreen)
    {
        countScreen.installEventFilter(this);
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall && watched == theApp.m_pCountDlg) {
            ++m_inside;
            watched->event(event);
            --m_inside;
            return true;
        }
        const auto* box = qobject_cast<QDialog*>(watched);
        const QLabel* text = box ? box->findChild<QLabel*>(QStringLiteral("LABEL_MESSAGE")) : nullptr;
        if (event->type() == QEvent::Show && box && box->isModal() && text && text->text().contains("0049")) {
            std::printf("message 49 in %d of the counting screen's slots, loop level %d\n", m_inside,
                        QThread::currentThread()->loopLevel());
            std::fflush(stdout);
        }
        return false;
    }

private:
    int m_inside = 0;
};

// The simulated camera's hang fault of `name`; None for an empty or unknown name.
SimulatedVideo::Hang hangNamed(const QString& name)
{
    const std::pair<const char*, SimulatedVideo::Hang> kHangs[] = {
        {"dequeue", SimulatedVideo::Hang::Dequeue},
        {"streamoff", SimulatedVideo::Hang::StreamOff},
        {"reqbufs", SimulatedVideo::Hang::BufferRequest},
    };
    for (const auto& [hangName, hang] : kHangs) {
        if (name == QLatin1String(hangName))
            return hang;
    }
    return SimulatedVideo::Hang::None;
}

// On the live view of the counting screen, with the camera's `hang` fault
// switched on (and a hung dequeue reached), takes the road; the splash ends
// the process.
// Sets the simulated camera's faults; a probe that cannot has nothing to show.
void setCameraFaults(const SimulatedVideo::Faults& faults)
{
    if (!SimulatedVideo::setFaults(faults))
        qFatal("the camera's faults were not set");
}

// The camera's driver no longer opens it (and, with `streamOn`, no longer
// starts its stream either).
SimulatedVideo::Faults failingOpen(bool streamOn = false)
{
    SimulatedVideo::Faults faults;
    faults.openFailure = true;
    faults.streamOnFailure = streamOn;
    return faults;
}

void powerOffFromTheLiveView(HomeDlg& home, bool idle, SimulatedVideo::Hang hang)
{
    QTimer* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, &home, idle, hang] {
        if (!theApp.m_pCountDlg || !theApp.m_pCountDlg->isVisible() || !theApp.m_pCountDlg->isLiveViewStreaming())
            return;
        if (hang != SimulatedVideo::faults().hang) {
            SimulatedVideo::Faults faults;
            faults.hang = hang;
            setCameraFaults(faults);
        }
        if (hang == SimulatedVideo::Hang::Dequeue && SimulatedVideo::hungAt() != hang)
            return;
        poll->stop();
        std::printf("live view\n");
        std::fflush(stdout);
        takePowerRoad(home, idle);
    });
    poll->start(10);
}

// The end of the process drawn out, as on a loaded machine: registered
// first, it runs after the static data of everything made later is gone, so
// a thread of the program still running then meets what exit has freed.
void lingerAtTheEnd()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "count") == 0)
        std::atexit(&lingerAtTheEnd);
    QLoggingCategory::setFilterRules(QStringLiteral("kova.debug=false"));
    QApplication app(argc, argv);
    kova::test::endProbeOnBoxUnderHold();
    theApp.m_pNetworkManager = new NetworkManager;  // as the program's start-up makes it
    const QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args[0] == QLatin1String("splash")) {
        // Left alive on purpose: a change only the toolkit's cache holds.
        auto* pending = new QSettings(platform::rootPath(QString::fromLatin1(kova::kMainIni)), QSettings::IniFormat);
        pending->setValue(QStringLiteral("Probe/pending"), QStringLiteral("written"));
        if (args.value(2) == QLatin1String("road")) {
            new ProgramEnd::Ending;  // the road's, alive to the end
            new ProgramEnd::Stop("work", ProgramEnd::Tier::Work, [](int waitMs) {
                std::printf("stop given %d ms\n", waitMs);
                std::fflush(stdout);
                return true;
            });
        }
        InitDlg splash(static_cast<InitState>(args[1].toInt()));
        if (args.value(2) == QLatin1String("close")) {
            QTimer::singleShot(200, &splash, [&splash] {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(&splash, &escape);
                splash.reject();
                splash.close();
            });
        }
        splash.exec();
        return 0;
    }
    if (args.size() == 2 && args[0] == QLatin1String("camera")) {
        setCameraFaults(failingOpen());
        CameraOwner::seams().retryPauseMs = 0;
        HomeDlg home;  // no microcontroller here: nothing of the start-up runs
        answerMessageBox(args[1] == QLatin1String("accept") ? Answer::Accept : Answer::Reject);
        if (!home.openCamera())
            home.cameraNotDetected();
        QApplication::exec();
        return 0;
    }
    if (args.size() == 3 && args[0] == QLatin1String("restart")) {
        CameraOwner::seams().retryPauseMs = 0;
        HomeDlg home;  // no microcontroller: nothing of the start-up runs
        const bool pressBefore = args[2] == QLatin1String("before");
        pressSwitchAcrossTheRestart(home, args[2]);
        if (args[1] == QLatin1String("camera")) {
            setCameraFaults(failingOpen());
            answerMessageBox(Answer::Accept, [&home, pressBefore] {
                if (pressBefore)
                    home.slot_device_poweroff();
            });
            if (!home.openCamera())
                home.cameraNotDetected();
            QApplication::exec();
            return 0;
        }
        UpdateSoftwareDlg update;
        update.setMessageType(SOFTWARE_COMPLETE);
        update.show();
        if (pressBefore)
            home.slot_device_poweroff();
        update.findChild<QPushButton*>(QStringLiteral("BUTTON_OK"))->click();
        return 0;
    }
    if ((args.size() == 1 || args.size() == 2) && args[0] == QLatin1String("handling")) {
        HomeDlg home;  // the chain runs on the root's microcontroller
        if (!showStartedHome(home))
            return 3;
        setCameraFaults(failingOpen());
        QObject::connect(home.arbiter(), &StageArbiter::sig_restart_handled, [] { say("restart handled"); });
        const QString when = args.value(1);
        new RestartSplashWatch([&home, when] {
            say("restart splash");
            if (when == QLatin1String("splash"))
                static_cast<void>(home.controller()->stage_kval_hold(0));
        });
        if (when == QLatin1String("splash")) {
            answerMessageBox(Answer::Accept);
            if (!home.openCamera())
                home.cameraNotDetected();
        } else if (when == QLatin1String("restart")) {
            // RESTART as the restart is reported, its handling under way.
            QObject::connect(home.controller(), &Controller::sig_device_reset, &home, [&home] {
                if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                    say("RESTART as the restart is reported");
                    box->accept();
                    // The home screen shows again while the restart waits for the handling.
                    const QPushButton* review = home.findChild<QPushButton*>(QStringLiteral("BUTTON_REVIEW"));
                    queueTouchOnScreen(&home, review->mapTo(&home, review->rect().center()));
                    say("Review touched");
                }
            });
            answerMessageBox(Answer::None, [&home] { static_cast<void>(home.controller()->stage_kval_hold(0)); });
            if (!home.openCamera())
                home.cameraNotDetected();
        } else {
            answerMessageBox(Answer::Accept);
            // Found missing while the restart's handling holds the power-off.
            QObject::connect(home.controller(), &Controller::sig_device_reset, &home,
                             [&home] { home.cameraNotDetected(); });
            // The test's microcontroller restarts as it answers.
            static_cast<void>(home.controller()->stage_kval_hold(0));
        }
        QApplication::exec();
        return 0;
    }
    if (!args.isEmpty() && args[0] == QLatin1String("question")) {
        const bool idle = args.value(1) == QLatin1String("idle");
        const bool waiting = idle || args.value(1) == QLatin1String("waiting");
        LogCapture log;
        HomeDlg home;  // the chain runs on the root's microcontroller
        if (!showStartedHome(home))
            return 3;
        theApp.m_nZstageCurrentPos = 20000;
        home.controller()->setSettleLimit(600);
        QObject::connect(home.arbiter(), &StageArbiter::sig_restart_handled, [] { say("restart handled"); });
        MessageDlg& question = home.powerControl()->confirmationBox();
        // OK, or the idle road that takes the question away.
        const auto answer = [&question, &home, idle] {
            if (idle) {
                say("idle limit");
                takePowerRoad(home, true);
                return;
            }
            say("OK");
            question.findChild<QPushButton*>(QStringLiteral("BUTTON_OK"))->click();
        };
        bool asked = false;
        QTimer waits;
        if (waiting) {
            QObject::connect(home.controller(), &Controller::sig_debug_Controller, [&](const QString& frame) {
                if (!frame.startsWith(QLatin1String("$,")))
                    return;  // an answer
                say(qPrintable(QStringLiteral("sent ") + frame.section(QLatin1Char(','), 2, 2)));
                if (std::exchange(asked, false))
                    QTimer::singleShot(0, &question, answer);
            });
            QObject::connect(&waits, &QTimer::timeout, [&] {
                if (asked && log.contains(QStringLiteral("waits for the power-off question"))) {
                    asked = false;
                    answer();
                }
            });
            waits.start(10);
        }
        new OnShow<MessageDlg>([&question, &asked, waiting, answer] {
            if (!question.isVisible())
                return;
            say("question");
            if (waiting)
                asked = true;
            else
                QTimer::singleShot(0, &question, answer);
        });
        static_cast<void>(home.controller()->stage_kval_hold(0));
        QApplication::exec();
        return 0;
    }
    if (args.size() == 1 && args[0] == QLatin1String("unplugged")) {
        CameraOwner::seams().retryPauseMs = 0;
        HomeDlg home;  // the chain runs on the root's microcontroller
        if (!showStartedHome(home))
            return 3;
        answerMessageBox(Answer::Accept);
        CountDlg* count = theApp.m_pCountDlg;
        int shown = 0;
        QObject::connect(count, &CountDlg::signalFirstFrameUpdated, &home, [&home, count, &shown] {
            if (++shown > 1) {
                say("a live view on an unplugged camera");
                QCoreApplication::exit(4);
                return;
            }
            say("live view");
            // Left, as the user leaves it, once the first live frame is shown.
            QTimer::singleShot(0, count, [&home, count] {
                count->findChild<QPushButton*>(QStringLiteral("BUTTON_HOME"))->click();
                setCameraFaults(failingOpen());
                home.on_BUTTON_COUNT_pressed();
            });
        });
        home.on_BUTTON_COUNT_pressed();
        return QApplication::exec();
    }
    if (args.size() == 1 && args[0] == QLatin1String("poweroff")) {
        HomeDlg home;  // no microcontroller: the settings are never read
        home.powerControl()->do_auto_powerOff();
        return 0;
    }
    if (args.size() == 1 && args[0] == QLatin1String("lost")) {
        HomeDlg home;  // the chain runs on the root's microcontroller
        if (!showStartedHome(home))
            return 3;
        home.on_BUTTON_COUNT_pressed();
        CountScreenSlotsWatch watch(*theApp.m_pCountDlg);
        answerMessageBox(Answer::Accept);
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll] {
            CountDlg* count = theApp.m_pCountDlg;
            if (!count->isVisible() || !count->isLiveViewStreaming())
                return;
            poll->stop();
            setCameraFaults(failingOpen(true));
            theApp.m_bAutofocusedCounting = false;
            count->findChild<QPushButton*>(QStringLiteral("BUTTON_COUNT"))->click();
        });
        poll->start(10);
        QApplication::exec();
        return 0;
    }
    if ((args.size() == 2 || args.size() == 3) && args[0] == QLatin1String("count")) {
        HomeDlg home;  // the chain runs on the root's microcontroller
        if (!showStartedHome(home))
            return 3;
        home.on_BUTTON_COUNT_pressed();
        powerOffFromTheLiveView(home, args[1] == QLatin1String("idle"), hangNamed(args.value(2)));
        QApplication::exec();
        return 0;
    }
    std::fprintf(stderr, "usage: home_probe splash STATE [close] | camera accept|close | handling [restart|splash]"
                         " | lost | unplugged | poweroff"
                         " | count switch|idle [HANG]"
                         " | restart camera|update before|early|late|cancel\n");
    return 3;
}
