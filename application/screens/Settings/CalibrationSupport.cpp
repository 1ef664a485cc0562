#include "Settings/CalibrationSupport.h"

#include "Controller/Controller.h"
#include "Controller/StageArbiter.h"
#include "HomeDlg/HomeDlg.h"
#include "KovaCore/KovaCoreApp.h"

#include <QPainter>

void moveStageToCentre()
{
    Controller* link = Controller::instance;
    if (!link)
        return;
    // Held until the move ended; under the calibration's own lease when it holds one.
    StageArbiter* arbiter = StageArbiter::of(link);
    StageArbiter::Lease lease;
    if (!arbiter || !arbiter->isHeld()) {
        lease = StageArbiter::take(link, "a calibration's centring");
        if (!lease.held())
            return;
    }
    const int centre = theApp.m_nZstageCenterPos;
    if (link->z_stage_move_to(centre) == centre)
        theApp.m_nZstageCurrentPos = centre;
    if (arbiter && lease.held())
        arbiter->releaseWhenStill(std::move(lease));
}

std::function<void()>& calibrationCameraOpener()
{
    static std::function<void()> opener;
    return opener;
}

void openCalibrationCamera()
{
    if (calibrationCameraOpener())
        calibrationCameraOpener()();
    else if (theApp.m_pHomeDlg)
        theApp.m_pHomeDlg->openCamera();
}

void drawCalibrationProgress(QWidget* dialog, int filled, const QColor& outline)
{
    const QRect bar(100, 242, kCalibrationProgressWidth, 10);
    QPainter painter(dialog);
    painter.setPen(outline);
    painter.drawRect(bar);
    painter.fillRect(QRect(bar.x(), bar.y(), filled, bar.height()), Qt::white);
    painter.fillRect(QRect(bar.x() + filled, bar.y(), bar.width() - filled, bar.height()), QColor(255, 255, 255, 30));
}
