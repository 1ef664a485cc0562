// The window's side of the settings files: loading them into the fields,
// the Save button and applying the settings once connected.
#include "KOVA_II_Plus_Verifier.h"

#include "Controller/VerifierController.h"
#include "File_IO/ini.h"
#include "KovaCore/GlobalIni.h"
#include "Settings/VerifierSettings.h"
#include "ui_KOVA_II_Plus_Verifier.h"

#include "platform/Root.h"

#include <QMessageBox>
#include <QSettings>

namespace verifier {

void KOVA_II_Plus_Verifier::get_INI_value(QSettings& settings)
{
    // readSettings fills the shared record first; the fields below are then read from that record.
    readSettings(settings);
    const global_ini_s* record = global_ini();
    ui->EDIT_SKIP_FRAME->setText(QString::number(record->nSkip_frame));
    // "KO3-07-00012" splits into three parts, giving midfix "07" and suffix "00012". With fewer
    // than three parts both fields keep their old text.
    const QStringList serial = record->serial.split(QLatin1Char('-'));
    if (serial.size() >= 3) {
        ui->EDIT_SERIAL_MIDFIX->setText(serial[1]);
        ui->EDIT_SERIAL_SUFFIX->setText(serial[2]);
    }
    ui->EDIT_MAGNIFICATION->setText(QString::asprintf("%.3f", record->System.Magnification));
    ui->EDIT_VOLUME_FACTOR->setText(QString::asprintf("%.5f", record->System.Volume_factor));
}

bool KOVA_II_Plus_Verifier::set_INI_value(QSettings& settings, QString* failedFile)
{
    bool written = true;
    // Only the open tab's values are written: 0 stage, 1 camera, 2 QC. Any other index writes only
    // the version.
    switch (ui->TAB_MENU->currentIndex()) {
    case 0:
        written = writeStageSettings(settings, failedFile);
        break;
    case 1:
        written = writeCameraSettings(settings, failedFile);
        break;
    case 2:
        // toInt turns text that is not a number into 0, and "07" becomes 7.
        writeQcSettings(settings, ui->EDIT_SERIAL_MIDFIX->text().toInt(), ui->EDIT_SERIAL_SUFFIX->text().toInt());
        break;
    }
    writeVersion(settings, ui->LABEL_VERSION->text());
    // A failed sync fails the whole save, even when the tab's own writes succeeded. Its path
    // replaces any file named earlier.
    if (!syncSettings(settings)) {
        *failedFile = m_strSettingsPath;
        written = false;
    }
    return written;
}

void KOVA_II_Plus_Verifier::on_BUTTON_SAVE_INI_clicked()
{
    QString failedFile;
    bool saved;
    {
        // The inner scope ends the QSettings before any message box opens.
        QSettings settings(platform::rootPath(m_strSettingsPath), QSettings::IniFormat);
        saved = set_INI_value(settings, &failedFile);
    }
    if (saved)
        QMessageBox::information(this, QLatin1String(kTitle), QStringLiteral("INI saved !"));
    else
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("%1 saving failed !!!").arg(failedFile));
}

void KOVA_II_Plus_Verifier::apply_INI_value()
{
    getCamera_reg();
    const int led = ::global_ini()->LED;
    ui->EDIT_LED->setText(QString::number(led));
    sendLedLevel(led);
    // The LED up-step works only below kMaxLed, and the down-step only at level 1 or above.
    enableLedSteps(led < int(kMaxLed), led >= 1);

    const global_ini_s* record = global_ini();
    ui->SPIN_Z_STEP->setValue(record->nZ_step);
    {
        // valueChanged is blocked while loading, so on_SPIN_Z_SPEED_valueChanged and any other
        // slot on the speed box do not run for this value.
        const QSignalBlocker quiet(ui->SPIN_Z_SPEED);
        ui->SPIN_Z_SPEED->setValue(record->nZ_speed);
    }
    ui->EDIT_Z_REFERENCE->setText(QString::number(record->nZ_reference));
    // Moves the stage to the reference that was just loaded into the field.
    on_BUTTON_Z_MOVE_REFERENCE_clicked();
}

}  // namespace verifier
