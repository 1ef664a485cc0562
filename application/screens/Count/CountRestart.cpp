// A count of the live sample that yields no result: a microcontroller
// restart darkened the LED and homed the stage under it, or its autofocus
// failed. The screen says so once any restart has been handled.
#include "Count/CountDlg.h"

#include "Controller/StageArbiter.h"
#include "KovaCore/KovaCoreApp.h"

#include "platform/Log.h"

#include <utility>

void CountDlg::endVoidCount(const char* why)
{
    KLOG << "[Error]" << why << ": nothing of the count is kept";
    // A restart's handling waits for the stage (and returns it to where it
    // was before the count); the screen stays locked till it is done.
    m_CountLease.release();
    m_ProgressTimer.stop();
    afterRestartHandled([this] {
        endCounting();
        theApp.m_bBusy = false;
        if (std::exchange(m_bCameraLost, false)) {
            cameraNotDetected();
            return;
        }
        if (theApp.m_bAgingMode)
            KLOG << "message" << kTransmissionError << "in the aging run: the count is void, the run goes on";
        else
            m_BackLabel.message(kTransmissionError);
        // A restart during the autofocus left the live view running.
        stopCamera(false);
        backToLiveView();
        if (theApp.m_bAgingMode)
            agingStep();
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
    lease = StageArbiter::take(link, user, seams().stageWaitMs);
    if (lease.held())
        return true;
    transmissionError();
    return false;
}
