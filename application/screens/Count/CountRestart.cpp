// A count of the live sample that yields no result: a microcontroller
// restart darkened the LED and homed the stage under it, or its autofocus
// failed. The screen says so once any restart has been handled.
#include "Count/CountDlg.h"

#include "Controller/StageArbiter.h"
#include "HomeDlg/PowerControl.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/ProgramEnd.h"

#include "platform/Log.h"

#include <algorithm>
#include <utility>

void CountDlg::endVoidCount(const char* why, bool cameraLost, int message)
{
    KLOG << "[Error]" << why << ": nothing of the count is kept";
    m_busySign.stop();
    // A restart's handling waits for the stage (and returns it to where it
    // was before the count); the screen stays locked till it is done.
    m_CountLease.release();
    m_ProgressTimer.stop();
    afterRestartHandled([this, cameraLost, message] {
        theApp.m_bBusy = false;
        // A restart during the autofocus left the live view running.
        const auto liveViewAgain = [this] {
            stopCamera(false);
            backToLiveView();
        };
        if (cameraLost) {
            endCounting();
            cameraNotDetected();
            return;
        }
        if (theApp.m_bAgingMode) {
            KLOG << "message" << message << "in the aging run: the count is void, the run goes on";
            endCounting();
            liveViewAgain();
            agingStep();
            return;
        }
        // The count's work has ended: its hold goes now, its buttons come back with the box.
        m_countHold.reset();
        PowerControl::whenNoHolds(this, [this, liveViewAgain, message] {
            endCounting();
            m_BackLabel.message(message);
            liveViewAgain();
        });
    });
}

void CountDlg::afterRestartHandled(std::function<void()> then)
{
    if (StageArbiter* arbiter = StageArbiter::of(Controller::instance))
        arbiter->afterRestartHandled(this, std::move(then));
    else
        QMetaObject::invokeMethod(this, std::move(then), Qt::QueuedConnection);
}

bool CountDlg::takeStage(StageArbiter::Lease& lease, const char* user)
{
    Controller* link = Controller::instance;
    if (!link)
        return true;
    // Once a power-off has begun, the wait takes from its budget.
    const int waitMs = ProgramEnd::isEnding() ? std::min(seams().stageWaitMs, ProgramEnd::stopBoundMs())
                                              : seams().stageWaitMs;
    lease = StageArbiter::take(link, user, waitMs);
    if (lease.held())
        return true;
    transmissionError();
    return false;
}
