/*
 * Carries out the shared calibration helpers. Both stage-centring calls move to theApp's focus
 * centre, either under a lease the arbiter takes or under the caller's lease, and log the position
 * the move reports. The camera is opened through a test-set opener when there is one, else through
 * the home screen. The progress bar is painted as an outline over two fills.
 */
#include "Settings/CalibrationSupport.h"

#include "Controller/Controller.h"
#include "Controller/StageArbiter.h"
#include "HomeDlg/HomeDlg.h"
#include "KovaCore/KovaCoreApp.h"

#include "platform/Log.h"

#include <QPainter>

namespace {

// The centring sent its move from `position` (-1: none).
void centringSent(int position)
{
    KLOG << "centring the stage: from" << position << "to" << theApp.m_nZstageCenterPos;
}

}  // namespace

void moveStageToCentre()
{
    centringSent(StageArbiter::moveTo(Controller::instance, "a calibration's centring", theApp.m_nZstageCenterPos));
}

void moveStageToCentre(const StageArbiter::Lease& lease)
{
    centringSent(lease.moveTo(theApp.m_nZstageCenterPos));
}

std::function<bool()>& calibrationCameraOpener()
{
    static std::function<bool()> opener;
    return opener;
}

bool openCalibrationCamera()
{
    // A set opener replaces the home screen path completely, and its result is returned unchanged.
    if (calibrationCameraOpener())
        return calibrationCameraOpener()();
    return theApp.m_pHomeDlg && theApp.m_pHomeDlg->openCamera();
}

void calibrationCameraNotDetected()
{
    if (HomeDlg* home = theApp.m_pHomeDlg)
        home->cameraNotDetected();
}

void drawCalibrationProgress(QWidget* dialog, int filled, const QColor& outline)
{
    const QRect bar(100, 242, kCalibrationProgressWidth, 10);
    QPainter painter(dialog);
    painter.setPen(outline);
    painter.drawRect(bar);
    painter.fillRect(QRect(bar.x(), bar.y(), filled, bar.height()), Qt::white);
    // The faint fill starts where the white one ends, so together they cover the bar: filled 120
    // paints white over x 100–219 and faint over x 220–399.
    painter.fillRect(QRect(bar.x() + filled, bar.y(), bar.width() - filled, bar.height()), QColor(255, 255, 255, 30));
}
