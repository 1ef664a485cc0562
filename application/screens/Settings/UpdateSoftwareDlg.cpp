/*
 * Runs a software update as a sequence of message states, each with its text and buttons taken
 * from the kStates table. OK presses move the dialog forward: it searches and judges the stick's
 * package, runs the worker in Prepare mode, then runs it in Install mode. The worker reports each
 * run through slotUpdated, which moves to the next state or to the failure state. Each worker run
 * holds off a power-off through m_powerHold, which is released only once the thread has ended.
 * While preparing, a timer repaints the dialog so that paintEvent can grow the progress bar.
 * Cancel and close are refused while a run is under way and after a completed install.
 */
#include "Settings/UpdateSoftwareDlg.h"

#include "ui_UpdateSoftwareDlg.h"

#include "File_IO/ini.h"
#include "HomeDlg/HomeDlg.h"
#include "HomeDlg/PowerControl.h"
#include "KovaCore/GlobalIni.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"
#include "KovaCore/MainSettings.h"
#include "Settings/CalibrationSupport.h"
#include "platform/HoldCheck.h"
#include "platform/Log.h"
#include "platform/Root.h"

#include <QCloseEvent>
#include <QLocale>

#include <algorithm>
#include <cstdio>

namespace {

// One row of the state table: the text for a state, new captions for the OK and Cancel buttons
// where given, and which buttons are placed.
struct StateLook
{
    SoftWareMessageType state;
    const char* text;
    const char* ok;      // nullptr: the button's text stays
    const char* cancel;  // likewise
    MessageButtonVisibility buttons;
};

// setMessageType scans this table for the state. A state with no row only changes m_MessageType
// and leaves the previous text and buttons on screen. Only the SOFTWARE_FOUND text has a %1, which
// is filled with the package's version.
const StateLook kStates[] = {
    {SOFTWARE_DOWNGRADE,
     "Downgrade is not allowed.<br/>Insert a USB drive that contains<br/>the latest version of software.", nullptr,
     "OK", MESSAGE_BUTTON_CANCEL},
    {SOFTWARE_INVALID_VERSION,
     "Invalid version<br/>Insert a USB drive that contains<br/>the correct version of software.", nullptr, "OK",
     MESSAGE_BUTTON_CANCEL},
    {SOFTWARE_INVALID_FILENAME,
     "Invalid filename<br/>Insert a USB drive that contains<br/>the latest version of software.", nullptr, "OK",
     MESSAGE_BUTTON_CANCEL},
    {SOFTWARE_NOT_FOUND,
     "No software update was a found.<br/>Insert a USB drive that contains<br/>the latest version of software.",
     nullptr, "OK", MESSAGE_BUTTON_CANCEL},
    {SOFTWARE_INSERT_USB, "Insert a USB drive that contains<br/>the latest version of software.", "START", "EXIT",
     MESSAGE_BUTTON_OK_CANCEL},
    {SOFTWARE_SEARCHING, "Searching for the file to update...<br/>", nullptr, nullptr, MESSAGE_BUTTON_NONE},
    {SOFTWARE_FOUND, "A software update (ver.%1) has been<br/>found. Do you want to continue?", "OK", "CANCEL",
     MESSAGE_BUTTON_OK_CANCEL},
    {SOFTWARE_PREPARING,
     "Preparing for updates ...<br/><br/>Do not remove the USB or turn off<br/>the instrument while preparing for<br/>"
     "the update.",
     nullptr, nullptr, MESSAGE_BUTTON_NONE},
    {SOFTWARE_READY, "The software update is ready.<br/>Do you want to continue?", "OK", "CANCEL",
     MESSAGE_BUTTON_OK_CANCEL},
    {SOFTWARE_UPDATING,
     "Update in Progress ...<br/><br/>Do not remove the USB or turn off<br/>the instrument during the update.", nullptr,
     nullptr, MESSAGE_BUTTON_NONE},
    {SOFTWARE_COMPLETE, "The software update is complete!<br/>Press Restart to finish the process.", "RESTART",
     nullptr, MESSAGE_BUTTON_OK},
    {SOFTWARE_FAILURE,
     "Update Failure<br/><br/>The update probably failed due to incorrectly<br/>saved or damaged software.<br/>"
     "Delete the existing file, redownload,<br/>and try the update again.",
     nullptr, "OK", MESSAGE_BUTTON_CANCEL},
    {SOFTWARE_UNAUTHORIZED,
     "An unauthorized update has been detected.<br/>Contact <b>service@kova3.example</b><br/>for further "
     "information.",
     nullptr, "OK", MESSAGE_BUTTON_CANCEL},
};

}  // namespace

UpdateSoftwareDlg::UpdateSoftwareDlg(QWidget* parent) : QDialog(parent), ui(new Ui::UpdateSoftwareDlg)
{
    ui->setupUi(this);
    // The update's own progress: its run's outcome reports itself.
    platform::holdcheck::markWaitsForNoTouch(*this);
    // The starting state sets the text and buttons before setFont styles them.
    setMessageType(SOFTWARE_INSERT_USB);
    setFont();
    // RESTART stays hidden: the COMPLETE state relabels OK as RESTART, and OK in that state calls
    // on_BUTTON_RESTART_clicked.
    ui->BUTTON_RESTART->hide();
    m_ProgressTimer.setInterval(kProgressIntervalMs);
    connect(&m_thread, &UpdateSoftwareThread::signalUpdated, this, &UpdateSoftwareDlg::slotUpdated);
    // Every tick repaints the dialog. In the PREPARING state each paint adds one pixel to the bar,
    // so at 100 ms the bar grows about ten pixels a second until it reaches
    // kCalibrationProgressWidth.
    connect(&m_ProgressTimer, &QTimer::timeout, this, QOverload<>::of(&QWidget::update));
    // The prepare run's end may be reported once the install run has begun.
    connect(&m_thread, &QThread::finished, this, [this] {
        // If the Install run has already started, this finished signal belongs to the Prepare run.
        // The hold now covers the install and must stay.
        if (!m_thread.isRunning())
            m_powerHold.reset();
    });
}

UpdateSoftwareDlg::~UpdateSoftwareDlg()
{
    delete ui;
}

void UpdateSoftwareDlg::setFont()
{
    applyMessageBoxLook(this, ui->LABEL_MESSAGE, ui->BUTTON_OK, ui->BUTTON_CANCEL);
    ui->BUTTON_RESTART->setFont(ui->BUTTON_OK->font());
}

void UpdateSoftwareDlg::setMessageType(SoftWareMessageType type)
{
    KLOG_VALUE("setMessageType", type);
    m_MessageType = type;
    // The loop does not break after a match, so the last matching row would win. In kStates each
    // state appears once.
    for (const StateLook& look : kStates) {
        if (look.state != type)
            continue;
        QString text = QString::fromLatin1(look.text);
        if (type == SOFTWARE_FOUND)
            text = text.arg(m_strNewVersion.toHtmlEscaped());  // the stick's text, shown as rich text
        ui->LABEL_MESSAGE->setText(text);
        if (look.ok)
            ui->BUTTON_OK->setText(QString::fromLatin1(look.ok));
        if (look.cancel)
            ui->BUTTON_CANCEL->setText(QString::fromLatin1(look.cancel));
        setMessageButtonVisibility(look.buttons);
    }
}

void UpdateSoftwareDlg::setMessageButtonVisibility(MessageButtonVisibility visibility)
{
    placeMessageButtons(ui->BUTTON_OK, ui->BUTTON_CANCEL, visibility, kUpdateDialogAloneX);
}

SoftWareMessageType UpdateSoftwareDlg::checkNewSoftware(QFileInfo& package)
{
    setMessageType(SOFTWARE_SEARCHING);
    repaint();  // the search blocks: its text must stand before it starts
    const UpdateSoftwareThread::PackageCheck check = UpdateSoftwareThread::checkPackage(theApp.m_CurrentVersion);
    // The version type is reset to 0 on each search, and prepareforupdate passes it to the worker.
    m_ProgramVersionType = 0;
    package = check.package;
    m_strNewVersion = check.version;
    return check.outcome;
}

int UpdateSoftwareDlg::getVersion(const QString& text)
{
    return UpdateSoftwareThread::getVersion(text);
}

void UpdateSoftwareDlg::prepareforupdate()
{
    const QString installation = QString::fromLatin1(UpdateSoftwareThread::kInstallDir);
    m_ProgressTimer.start();
    // Every setting is handed to the worker before startWorker starts the thread.
    m_thread.setBackupOn(true);
    m_thread.setBackupDirPath(QString::fromLatin1(UpdateSoftwareThread::kBackupDir));
    m_thread.setBackupFileName(UpdateSoftwareThread::backupFileName(theApp.m_CurrentVersion));
    m_thread.setUpdateFilePath(platform::logicalPath(m_NewSoftware.filePath()));
    m_thread.setUpdatePath(platform::logicalPath(m_NewSoftware.path()));
    m_thread.setUpdateDirPath(installation);
    m_thread.setUpdateVersionType(m_ProgramVersionType);
    m_thread.setFileInfoList(UpdateSoftwareThread::programFiles(installation));
    startWorker(UpdateSoftwareThread::Prepare);
}

void UpdateSoftwareDlg::startWorker(UpdateSoftwareThread::Mode mode)
{
    // Unpacking, the install script and the restore after a failed one are
    // never cut: a power-off waits for the run's end.
    m_powerHold = std::make_unique<PowerHold>(PowerControl::Work::SoftwareUpdate);
    // Qt::UniqueConnection is needed because startWorker runs for both Prepare and Install, and a
    // second connection would call discardPrepared twice.
    if (PowerControl* power = PowerControl::instance())
        connect(power, &PowerControl::poweringOff, this, &UpdateSoftwareDlg::discardPrepared, Qt::UniqueConnection);
    // The mode is set before start, so the run reads the mode it was started for.
    m_thread.setMode(mode);
    m_thread.start();
}

void UpdateSoftwareDlg::discardPrepared()
{
    // The power-off waits while the worker runs; this runs after its end.
    if (!m_thread.isRunning())
        m_thread.removeUnpacked();
}

void UpdateSoftwareDlg::updateSoftware() {}

void UpdateSoftwareDlg::startInstall()
{
    // The dialog stays disabled until slotUpdated enables it again after the install reports.
    setEnabled(false);
    setMessageType(SOFTWARE_UPDATING);
    // Every setting is in the file before the script runs, so what the script
    // changes in it stays.
    if (!MainSettings::before_loseINI())
        KLOG << "the settings could not be written before the install";
    // The prepare run has reported, but its thread may not have ended yet;
    // a start before it has would be ignored.
    m_thread.wait();
    startWorker(UpdateSoftwareThread::Install);
}

void UpdateSoftwareDlg::on_BUTTON_OK_clicked()
{
    KLOG_VALUE("on_BUTTON_OK_clicked", m_MessageType);
    // Each OK press acts on the current state. States that offer no OK action fall to default and
    // do nothing.
    switch (m_MessageType) {
    case SOFTWARE_INSERT_USB:
        // The search outcome becomes the next state. FOUND asks whether to continue; the error
        // states show their text with only the Cancel button, relabelled OK.
        setMessageType(checkNewSoftware(m_NewSoftware));
        break;
    case SOFTWARE_FOUND:
        setEnabled(false);
        setMessageType(SOFTWARE_PREPARING);
        m_bProgressStopped = false;
        // The flags are set before the repaint, so paintEvent draws the bar from the first
        // PREPARING paint on.
        m_bProgressRunning = true;
        repaint();
        prepareforupdate();
        break;
    case SOFTWARE_READY:
        startInstall();
        break;
    case SOFTWARE_COMPLETE:
        on_BUTTON_RESTART_clicked();
        break;
    default:
        break;
    }
}

void UpdateSoftwareDlg::on_BUTTON_CANCEL_clicked()
{
    // The overridden reject ignores this press while mustStay holds.
    reject();
}

void UpdateSoftwareDlg::on_BUTTON_RESTART_clicked()
{
    // Both buttons are disabled and painted before the restart, so a second press cannot start
    // another restart.
    ui->BUTTON_OK->setEnabled(false);
    ui->BUTTON_RESTART->setEnabled(false);
    repaint();
    PowerControl::restart();
}

void UpdateSoftwareDlg::slotUpdated(bool success, SoftwareUpdaterError error)
{
    std::printf("SoftwareUpdateDialog::slotUpdated(%d, %d) \n", success ? 1 : 0, static_cast<int>(error));
    std::fflush(stdout);
    // The bar's repaint timer stops on every outcome, including success.
    m_ProgressTimer.stop();
    // The report is the run's last act: its hold goes before its outcome shows.
    m_thread.wait();
    m_powerHold.reset();
    platform::holdcheck::opening("outcome of UpdateSoftwareDlg");
    // A failure from either run shows FAILURE. A success moves PREPARING to READY, or UPDATING to
    // COMPLETE. A success in any other state only repaints and enables the dialog.
    if (!success) {
        KLOG << "software update failed:" << m_thread.errorString();
        setMessageType(SOFTWARE_FAILURE);
    } else if (m_MessageType == SOFTWARE_PREPARING) {
        setMessageType(SOFTWARE_READY);
    } else if (m_MessageType == SOFTWARE_UPDATING) {
        // The file is the new software's now: no power-off writes it over.
        if (PowerControl* power = PowerControl::instance())
            power->keepSettingsFile();
        recordUpdate();
        setMessageType(SOFTWARE_COMPLETE);
    }
    repaint();
    // The dialog was disabled when the run started, either in on_BUTTON_OK_clicked or in
    // startInstall.
    setEnabled(true);
}

void UpdateSoftwareDlg::InvalidateProgressbar()
{
    if (m_bProgressRunning && !m_bProgressStopped)
        repaint();
}

void UpdateSoftwareDlg::ReceiveUpdatingResult(bool) {}

void UpdateSoftwareDlg::recordUpdate()
{
    // The C locale gives a two-digit day, an English month abbreviation, a four-digit year and a
    // 24-hour time, whatever the system locale is.
    const QString now = QLocale::c().toString(HomeDlg::clock(), QStringLiteral("dd MMM yyyy hh:mm"));
    theApp.m_strLastUpdate = now;
    global_ini()->IQOQ.Last_update = now;
    // This key alone: the rest of the file may be the new software's now. The
    // update is done either way; only the date would be missing.
    if (!ini_write("Software", "Last update", now.toStdString(), kova::kMainIni))
        KLOG << "the date of the update could not be written to the settings file";
}

bool UpdateSoftwareDlg::mustStay() const
{
    // READY is not listed, so Cancel can dismiss a prepared package that waits for OK. FOUND and
    // the error states can be dismissed as well.
    return m_MessageType == SOFTWARE_PREPARING || m_MessageType == SOFTWARE_UPDATING
           || m_MessageType == SOFTWARE_COMPLETE;
}

void UpdateSoftwareDlg::reject()
{
    // The cancel is dropped silently and the dialog stays open.
    if (mustStay())
        return;
    QDialog::reject();
}

void UpdateSoftwareDlg::closeEvent(QCloseEvent* event)
{
    // The close is ignored under the same rule as reject.
    if (mustStay())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void UpdateSoftwareDlg::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    // The bar is drawn only while preparing; the UPDATING state has no bar.
    if (m_MessageType != SOFTWARE_PREPARING || !m_bProgressRunning || m_bProgressStopped)
        return;
    // The value is clamped at kCalibrationProgressWidth, so the bar stops at full width if the run
    // lasts longer.
    m_nProgress = std::min(m_nProgress + 1, kCalibrationProgressWidth);
    drawCalibrationProgress(this, m_nProgress, QColor(255, 255, 255, 30));
}
