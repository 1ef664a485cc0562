// The STAGE tab: steps, travel, absolute moves, homing, the Z reference, the
// self-diagnosis and the connection.
#include "KOVA_II_Plus_Verifier.h"

#include "Controller/VerifierController.h"
#include "DebugLine.h"
#include "Settings/VerifierSettings.h"
#include "ui_KOVA_II_Plus_Verifier.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

namespace verifier {

namespace {

Controller* link()
{
    return Controller::getInstance();
}

QString checkedText(bool checked)
{
    return checked ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

template <class Command>
void KOVA_II_Plus_Verifier::busyButton(QPushButton* button, Command command)
{
    setHighlighted(button, true);
    button->setEnabled(false);
    QCoreApplication::processEvents();
    command();
    setHighlighted(button, false);
    button->setEnabled(true);
    repaint();
}

template <class Move>
void KOVA_II_Plus_Verifier::moveToOnButton(QPushButton* button, int target, const QString& work, Move move)
{
    endAutofocusFor(work);
    link()->takeWaiting();
    const int restarts = link()->restarts();
    bool moved = false;
    busyButton(button, [&moved, &move] { moved = move(); });
    endMoveTo(target, restarts, link()->stageFailure(restarts, moved), moved && link()->moveAnswerOk(), work);
}

void KOVA_II_Plus_Verifier::showPosition(int position)
{
    ui->EDIT_Z_POSITION->setText(QString::number(position));
}

int KOVA_II_Plus_Verifier::knownStagePosition()
{
    return link()->restingPosition().value_or(-1);
}

void KOVA_II_Plus_Verifier::showKnownPosition()
{
    showPosition(knownStagePosition());
}

int KOVA_II_Plus_Verifier::readStagePosition()
{
    return link()->confirmedPosition().value_or(-1);
}

int KOVA_II_Plus_Verifier::showStagePosition(bool applied)
{
    // A move answered as asked from a position nobody read leaves a number nobody read.
    const std::optional<int> resting = applied ? link()->restingPosition() : std::nullopt;
    const int position = resting ? *resting : readStagePosition();
    showPosition(position);
    return position;
}

void KOVA_II_Plus_Verifier::stageWorkFailed(const QString& cause, const QString& work)
{
    const QString message = cause + QStringLiteral(": %1 not done !!!").arg(work);
    KLOG << "[Error]" << message;
    // Not inside the link's handling of an answer: its next lines would be
    // handled from the box's event loop, inside that handling.
    QTimer::singleShot(0, this, [this, message] { QMessageBox::critical(this, QStringLiteral("Error"), message); });
}

bool KOVA_II_Plus_Verifier::doneAt(int target, int since, const QString& cause, const QString& work)
{
    if (link()->restarts() != since || link()->restingPosition() != target)
        return false;
    if (!cause.isEmpty())
        KLOG << cause << "; the stage read back at its target" << target << ":" << work << "done";
    return true;
}

void KOVA_II_Plus_Verifier::endMoveTo(int target, int since, QString cause, bool applied, const QString& work)
{
    const int position = showStagePosition(cause.isEmpty() && applied);
    if (doneAt(target, since, cause, work))
        return;
    // A restart homed the stage and put the LED out, wherever it stands now.
    if (link()->restarts() != since)
        cause = link()->stageFailure(since, true);
    else if (cause.isEmpty())
        cause = position < 0 ? QStringLiteral("Stage position unknown")
                             : QStringLiteral("The stage stopped at %1").arg(position);
    stageWorkFailed(cause, work);
}

void KOVA_II_Plus_Verifier::stepStage(QPushButton* button, int steps)
{
    endAutofocusFor(button->text());
    link()->takeWaiting();
    const int restarts = link()->restarts();
    // Where a step should end counts from where it began: read first when
    // nobody knows, as the link would for the step.
    const int known = knownStagePosition();
    const int from = known >= 0 ? known : readStagePosition();
    const bool moved = steps > 0 ? link()->z_stage_mvp(Controller::MODE_BLOCKING, steps)
                                 : link()->z_stage_mvn(Controller::MODE_BLOCKING, -steps);
    // A step the travel cut short is answered "OK" with the steps it made: no failure.
    const QString cause = link()->stageFailure(restarts, moved);
    showStagePosition(cause.isEmpty() && link()->moveAnswerOk());
    if (cause.isEmpty() || (from >= 0 && doneAt(from + steps, restarts, cause, button->text())))
        return;
    // A held button repeats its click under the box: one box for the press.
    button->setDown(false);
    stageWorkFailed(cause, button->text());
}

bool KOVA_II_Plus_Verifier::stopStage()
{
    if (link()->z_stage_stop())
        return true;
    // It may still run: no position is read from it.
    showPosition(-1);
    const QString message = QStringLiteral("STOP failed: stage position unknown !!!");
    KLOG << "[Error]" << message;
    QMessageBox::critical(this, QStringLiteral("Error"), message);
    return false;
}

void KOVA_II_Plus_Verifier::travel(QPushButton* button, bool up)
{
    endAutofocusFor(button->text());
    const int speed = ui->SPIN_Z_SPEED->value();
    // Sent or not, the release stops it.
    static_cast<void>(up ? link()->z_stage_rop(speed) : link()->z_stage_ron(speed));
    showKnownPosition();
}

void KOVA_II_Plus_Verifier::endTravel()
{
    if (stopStage())
        on_BUTTON_Z_POSITION_clicked();
}

void KOVA_II_Plus_Verifier::endAbs(const QString& cause)
{
    m_pAbsTimer->stop();
    m_absMove.pending = false;
    setEnabled(true);
    endMoveTo(m_absMove.target, m_absMove.restarts, cause, false, QStringLiteral("ABS"));
}

void KOVA_II_Plus_Verifier::absAnswerOverdue()
{
    // The link ends a move within its bound, by its answer or by giving it
    // up (told from the event loop, maybe not yet); a restart ends it
    // without either.
    if (link()->moveUnderWay(m_absMove.restarts))
        m_pAbsTimer->start(link()->readTimeout());
    else
        endAbs(link()->givenUpFailure(m_absMove.restarts));
}

void KOVA_II_Plus_Verifier::on_SPIN_Z_STEP_valueChanged(int value)
{
    global_ini()->nZ_step = value;
}

void KOVA_II_Plus_Verifier::on_SPIN_Z_SPEED_valueChanged(int value)
{
    global_ini()->nZ_speed = value;
}

void KOVA_II_Plus_Verifier::on_BUTTON_Z_MOVE_PLUS_clicked()
{
    stepStage(ui->BUTTON_Z_MOVE_PLUS, global_ini()->nZ_step);
}

void KOVA_II_Plus_Verifier::on_BUTTON_Z_MOVE_MINUS_clicked()
{
    stepStage(ui->BUTTON_Z_MOVE_MINUS, -global_ini()->nZ_step);
}

void KOVA_II_Plus_Verifier::on_BUTTON_Z_ROTATE_PLUS_pressed()
{
    travel(ui->BUTTON_Z_ROTATE_PLUS, true);
}

void KOVA_II_Plus_Verifier::on_BUTTON_Z_ROTATE_MINUS_pressed()
{
    travel(ui->BUTTON_Z_ROTATE_MINUS, false);
}

void KOVA_II_Plus_Verifier::on_BUTTON_Z_ROTATE_PLUS_released()
{
    endTravel();
}

void KOVA_II_Plus_Verifier::on_BUTTON_Z_ROTATE_MINUS_released()
{
    endTravel();
}

void KOVA_II_Plus_Verifier::on_BUTTON_Z_STOP_clicked()
{
    endAutofocusFor(ui->BUTTON_Z_STOP->text());
    if (stopStage())
        showKnownPosition();
}

void KOVA_II_Plus_Verifier::on_BUTTON_Z_ORIGIN_clicked()
{
    moveToOnButton(ui->BUTTON_Z_ORIGIN, 0, QStringLiteral("Origin"),
                   [] { return link()->z_stage_origin(Controller::MODE_BLOCKING); });
}

void KOVA_II_Plus_Verifier::on_BUTTON_Z_POSITION_clicked()
{
    showPosition(readStagePosition());
}

void KOVA_II_Plus_Verifier::on_BUTTON_Z_ABS_clicked()
{
    endAutofocusFor(QStringLiteral("ABS"));
    setEnabled(false);
    QCoreApplication::processEvents();
    link()->takeWaiting();
    m_absMove = {true, ui->EDIT_Z_ABS->text().toInt(), link()->restarts()};
    const int before = link()->movesUnderWay();
    // Whether it was sent the moves under way tell: a move sent without
    // waiting returns the last reply's status.
    static_cast<void>(link()->z_stage_abs(Controller::MODE_NON_BLOCKING, m_absMove.target));
    if (link()->movesUnderWay() > before)
        m_pAbsTimer->start(link()->readTimeout());
    else
        endAbs(link()->stageFailure(m_absMove.restarts, false));
}

void KOVA_II_Plus_Verifier::on_BUTTON_Z_SET_REFERENCE_clicked()
{
    // A factory calibration is a place the stage stood at, read at rest,
    // never a number shown earlier; -1 is no position.
    const int position = readStagePosition();
    showPosition(position);
    if (position < 0) {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Stage position unknown !!!"));
        return;
    }
    global_ini()->nZ_reference = position;
    ui->EDIT_Z_REFERENCE->setText(QString::number(position));
}

void KOVA_II_Plus_Verifier::on_BUTTON_Z_MOVE_REFERENCE_clicked()
{
    const int reference = ui->EDIT_Z_REFERENCE->text().toInt();
    moveToOnButton(ui->BUTTON_Z_MOVE_REFERENCE, reference, QStringLiteral("Ref. move"),
                   [reference] { return link()->z_stage_abs(Controller::MODE_BLOCKING, reference); });
}

void KOVA_II_Plus_Verifier::on_BUTTON_Z_DIAGNOSIS_clicked()
{
    busyButton(ui->BUTTON_Z_DIAGNOSIS,
               [this] { ui->EDIT_Z_DIAGNOSIS->setText(QString::number(link()->z_stage_diagnosis())); });
}

void KOVA_II_Plus_Verifier::on_RADIO_VALIDATION_SLIDE_clicked()
{
    emit sig_debug_Message({VERIFIER_SIGNATURE, QStringLiteral("----->check validation slide"),
                            QStringLiteral("----->2ch check : "), checkedText(ui->RADIO_2CH_SLIDE->isChecked())});
}

void KOVA_II_Plus_Verifier::on_RADIO_2CH_SLIDE_clicked()
{
    emit sig_debug_Message({VERIFIER_SIGNATURE, QStringLiteral("----->check 2ch slide"),
                            QStringLiteral("----->vali check : "),
                            checkedText(ui->RADIO_VALIDATION_SLIDE->isChecked())});
}

void KOVA_II_Plus_Verifier::on_BUTTON_CONNECT_clicked()
{
    endAutofocusFor(QStringLiteral("Connect"));
    setHighlighted(ui->BUTTON_CONNECT, false);
    ui->BUTTON_CONNECT->setText(QStringLiteral("X"));
    QCoreApplication::processEvents();
    static_cast<void>(link()->trySerialPort());
}

void KOVA_II_Plus_Verifier::slot_connected_controller()
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    if (global_ini()->bZig_mode) {
        setHighlighted(ui->BUTTON_CONNECT, true);
        ui->BUTTON_CONNECT->setText(QStringLiteral("O"));
        repaint();
    }
    static_cast<void>(link()->z_stage_origin(Controller::MODE_BLOCKING));
    apply_INI_value();
}

void KOVA_II_Plus_Verifier::slot_z_stage_origin()
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    showPosition(readStagePosition());
    setEnabled(true);
}

void KOVA_II_Plus_Verifier::slot_z_stage_mvn()
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    showPosition(readStagePosition());
}

void KOVA_II_Plus_Verifier::slot_z_stage_mvp()
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    showPosition(readStagePosition());
}

void KOVA_II_Plus_Verifier::slot_z_stage_abs()
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    if (m_absMove.pending)
        endAbs(link()->stageFailure(m_absMove.restarts, true));
}

void KOVA_II_Plus_Verifier::slot_z_stage_settled()
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    if (!m_absMove.pending) {
        showKnownPosition();  // read back by the link itself: a late or stray answer
        return;
    }
    // Queued: a give-up posted before the ABS was sent (a stray answer
    // handled as it was pressed) arrives with the ABS under way, and is
    // none of its end.
    if (!link()->moveUnderWay(m_absMove.restarts))
        endAbs(link()->givenUpFailure(m_absMove.restarts));
}

}  // namespace verifier
