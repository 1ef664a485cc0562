// The STAGE tab's autofocus: starting a run around the reference, following
// it, its review lines and the focus graph.
#include "KOVA_II_Plus_Verifier.h"

#include "Controller/VerifierController.h"
#include "DebugLine.h"
#include "ui_KOVA_II_Plus_Verifier.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>

namespace verifier {

namespace {

const QString kSeparator = QStringLiteral("#########################");

}  // namespace

// Refuses to start if the camera failed to open, if debug images are to be saved but no USB stick
// is found, or if the microcontroller restarted since the last accepted LED level. The || chain
// stops at the first refusal, so only one box shows. Otherwise it builds the run, wires its
// signals, resets the progress and the three per-step records, disables the button and starts the
// run.
void KOVA_II_Plus_Verifier::on_BUTTON_AUTOFOCUS_clicked()
{
    const bool saving = ui->CHECK_DEBUG_AUTOFOCUS->isChecked();
    if (refuseWithoutCamera(QStringLiteral("No autofocus")) || (saving && !stickMounted()) || refuseWithoutLight())
        return;
    // A text that is no number gives 0 as the reference.
    int reference = ui->EDIT_Z_REFERENCE->text().toInt();
    emit sig_debug_Message({VERIFIER_SIGNATURE, QStringLiteral("----->reference :"), QString::number(reference)});
    if (ui->RADIO_2CH_SLIDE->isChecked()) {
        // The two-channel slide shifts the reference by 2560, so a typed 1000 starts the run
        // around 3560.
        reference += 2560;
        emit sig_debug_Message({VERIFIER_SIGNATURE, QStringLiteral("----->2ch reference :"), QString::number(reference)});
    }
    // Held in m_pAutofocus until slot_endAutoFocusing releases it; until then the disabled button
    // keeps a second click from replacing it.
    m_pAutofocus = new alg_Autofocus(this, &m_cameraOwner, reference, m_nFrameWidth, m_nFrameHeight, saving);
    m_pAutofocus->setFrameWait(m_nAutofocusFrameWaitMs);
    connect(m_pAutofocus, &alg_Autofocus::sig_move_z_position, this, &KOVA_II_Plus_Verifier::slot_move_z_position);
    connect(m_pAutofocus, &alg_Autofocus::sig_endAutoFocusing, this, &KOVA_II_Plus_Verifier::slot_endAutoFocusing);
    connect(m_pAutofocus, &alg_Autofocus::sig_debug_Message, this, &KOVA_II_Plus_Verifier::slot_debug_Message);
    connect(m_pAutofocus, &alg_Autofocus::sig_progress_AutoFocusing, this,
            &KOVA_II_Plus_Verifier::slot_progress_AutoFocusing);
    connect(m_pAutofocus, &alg_Autofocus::sig_review_AutoFocusing, this,
            &KOVA_II_Plus_Verifier::slot_review_AutoFocusing);
    ui->PROGRESS_AUTOFOCUS->setValue(0);
    m_nProgressCount = 0;
    // Cleared so the graph and the review never show a previous run's samples; slots 0 to 2 hold
    // steps 1 to 3.
    for (int step = 0; step < 3; ++step) {
        m_AutoFocusingData[step].clear();
        m_nBestIndex[step] = 0;
    }
    ui->BUTTON_AUTOFOCUS->setEnabled(false);
    // Lets the disabled button and the empty bar paint before process() takes over.
    QCoreApplication::processEvents();
    m_pAutofocus->process();
}

void KOVA_II_Plus_Verifier::slot_move_z_position(int position)
{
    emit sig_debug_Message({VERIFIER_SIGNATURE, QString::number(position)});
    showPosition(position);
}

// m_nProgressCount counts every progress signal since the run started, whatever its step, against
// kSamples; with kSamples at 10, the fourth call shows 40%.
void KOVA_II_Plus_Verifier::slot_progress_AutoFocusing(int step)
{
    ++m_nProgressCount;
    const double percent = m_nProgressCount / double(alg_Autofocus::kSamples) * 100.0;
    ui->PROGRESS_AUTOFOCUS->setValue(int(percent));
    emit sig_debug_Message({VERIFIER_SIGNATURE, QStringLiteral("[%1]").arg(step),
                            QStringLiteral("%1/%2").arg(m_nProgressCount).arg(alg_Autofocus::kSamples),
                            QStringLiteral("%1%").arg(QString::number(percent, 'g', 6))});
}

void KOVA_II_Plus_Verifier::slot_review_AutoFocusing(int step, std::vector<AutoFocusingData_t> data, int best_index)
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    emit sig_debug_Message({kSeparator});
    // Steps are 1-based, so step 1 lands in slot 0, the record paintGraph draws. Any other step is
    // only framed by the separators. Samples are logged numbered from 1.
    if (step >= 1 && step <= 3) {
        m_AutoFocusingData[step - 1] = data;
        m_nBestIndex[step - 1] = best_index;
        emit sig_debug_Message({QStringLiteral("[%1] best_index:").arg(step), QString::number(best_index)});
        for (std::size_t k = 0; k < data.size(); ++k)
            emit sig_debug_Message({QStringLiteral("[%1](%2) focus_value:").arg(step).arg(k + 1),
                                    QString::number(data[k].focus_value, 'g', 6), QStringLiteral(", position:"),
                                    QString::number(data[k].position)});
    }
    emit sig_debug_Message({kSeparator});
}

void KOVA_II_Plus_Verifier::endAutofocusFor(const QString& work)
{
    // Does nothing without a run; with one, the stop reason is the work's name followed by "
    // pressed".
    if (m_pAutofocus)
        m_pAutofocus->stop(QStringLiteral("%1 pressed").arg(work));
}

void KOVA_II_Plus_Verifier::slot_endAutoFocusing(int position)
{
    emit sig_debug_Message({VERIFIER_SIGNATURE, QString::number(position)});
    // However the run ended, the field shows where the stage stands (-1 while a move of it still runs).
    showPosition(readStagePosition());
    // Cut first: a signal the run still sends before its deletion would otherwise reach these
    // slots with m_pAutofocus already null.
    disconnect(m_pAutofocus, nullptr, this, nullptr);
    // Read while the object is still at hand; an empty string counts as a successful run.
    const QString failure = m_pAutofocus->errorString();
    // Released from the event loop: the run may still be on the stack.
    m_pAutofocus->deleteLater();
    m_pAutofocus = nullptr;
    ui->BUTTON_AUTOFOCUS->setEnabled(true);
    // From the event loop: a stage command that ended the run (a Stop above
    // all) is done before its box waits for the user.
    QTimer::singleShot(0, this, [this, failure] {
        if (failure.isEmpty())
            QMessageBox::information(this, QLatin1String(kTitle), QStringLiteral("Finish AutoFocus !"));
        else
            QMessageBox::critical(this, QStringLiteral("Error"), failure);
    });
}

// Draws only the first step's record. Sample i sits at x = 50 + 40i, centred under its number
// label, and at y = 351 minus its focus value divided by 4 at VGA or 2 otherwise, so the axis
// labels (100 or 50 per 25 pixels) read true. A VGA focus value of 400 lands at y 251, level with
// the 400 label. The best sample is drawn last, in red, with its number label.
void KOVA_II_Plus_Verifier::paintGraph(QPainter& painter)
{
    // The corners are inclusive, so the cleared area is 640 by 480.
    painter.fillRect(QRect(QPoint(0, 0), QPoint(639, 479)), Qt::white);
    painter.drawImage(QPoint(50, 100), QImage(QStringLiteral(":/GUI/Graph.png")));
    const std::vector<AutoFocusingData_s>& record = m_AutoFocusingData[0];
    // Capped at kSamples so no point falls beyond the last number label.
    const int samples = int(std::min<std::size_t>(record.size(), alg_Autofocus::kSamples));
    // A best index outside the drawn samples marks none as chosen (-1).
    const int chosen = m_nBestIndex[0] < samples ? m_nBestIndex[0] : -1;
    const bool vga = m_nCurrentResolution == 0;

    QFont font = painter.font();
    font.setPointSize(9);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int n = 1; n <= alg_Autofocus::kSamples; ++n) {
        // The chosen sample's number is left out here and drawn in red at the end.
        if (n - 1 != chosen)
            painter.drawText(QRect(40 * n, 360, 20, 20), Qt::AlignCenter, QString::number(n));
    }
    for (int k = 0; k <= 10; ++k)
        painter.drawText(QRect(15, 341 - 25 * k, 30, 20), Qt::AlignCenter, QString::number(k * (vga ? 100 : 50)));
    // An empty record leaves only the axes and their labels.
    if (samples == 0)
        return;

    const double divisor = vga ? 4.0 : 2.0;
    const auto at = [&](int i) { return QPoint(50 + 40 * i, int(351 - record[i].focus_value / divisor)); };
    painter.setPen(QPen(QColor(0, 170, 255), 2));
    for (int i = 0; i + 1 < samples; ++i)
        painter.drawLine(at(i), at(i + 1));
    const auto sample = [&](int i, const QColor& dot, const QColor& text) {
        painter.setPen(dot);
        painter.setBrush(dot);
        painter.drawEllipse(QRect(at(i) - QPoint(3, 3), QSize(6, 6)));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(text);
        // font is captured by reference, so it stays at size 8 after the first sample; the chosen
        // label below sets 9 again to match the other numbers.
        font.setPointSize(8);
        painter.setFont(font);
        painter.drawText(QRect(30 + 40 * i, 385, 40, 20), Qt::AlignCenter, QString::number(record[i].position));
    };
    for (int i = 0; i < samples; ++i) {
        if (i != chosen)
            sample(i, QColor(0, 0, 255), Qt::black);
    }
    // Drawn after the others so its red dot lies on top of the line.
    if (chosen >= 0) {
        const QColor red(255, 0, 0);
        sample(chosen, red, red);
        font.setPointSize(9);
        painter.setFont(font);
        painter.drawText(QRect(40 * (chosen + 1), 360, 20, 20), Qt::AlignCenter, QString::number(chosen + 1));
    }
}

}  // namespace verifier
