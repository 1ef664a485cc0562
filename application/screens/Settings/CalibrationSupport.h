#pragma once

#include "Controller/StageArbiter.h"

#include <QColor>

#include <functional>

class QWidget;

// What the update and calibration page and its dialogs share.

// Moves the focus stage to theApp's focus centre without waiting for the move
// (the stage's owner keeps the position once the move is answered, or the
// read when the stage is at the centre already), under a lease of its own
// held until the move ended (taken once the stage is free: after a restart's
// handling). A position the microcontroller could not tell (-1), or a stage
// that stays taken, moves nothing.
void moveStageToCentre();
// The same under `lease`, the caller's, which holds the stage for its work.
void moveStageToCentre(const StageArbiter::Lease& lease);

// Opens theApp's camera at 1280 × 960 with CUR_CAL_INI, showing nothing:
// through the home screen's openCamera (the camera owner's attempts), or
// through the opener a test sets. True when it runs.
[[nodiscard]] bool openCalibrationCamera();
std::function<bool()>& calibrationCameraOpener();
// The camera could not be opened: the home screen's message 49 and restart,
// which come from the event loop once no work holds the power-off (the
// calibration's step first); nothing without a home screen.
void calibrationCameraNotDetected();

// The progress bar of the calibration dialogs and the software update
// dialog, 300 × 10 at (100, 242): an outline (opaque white unless `outline`
// says otherwise), white over the first `filled` pixels, faint white after
// them. Call from the dialog's paintEvent.
inline constexpr int kCalibrationProgressWidth = 300;
void drawCalibrationProgress(QWidget* dialog, int filled, const QColor& outline = Qt::white);
