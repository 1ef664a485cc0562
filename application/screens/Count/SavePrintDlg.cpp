/*
 * Saves a count's result files and prints its label. The name comes from the typed field or, for
 * an automatic save, from a base name and a sequence number or date suffix. The outputs come from
 * the check boxes (automatic saves take all four), and the destination is the USB stick or the
 * counting mode's folder. prepare_save checks the name, the outputs, the stick and the free space,
 * creates a folder under a free name, and thread_save calls run on one SavingThread per output in
 * turn. Their progress and completion signals fill the progress box and clear pending flags, and
 * the last completion leads to endRun. endRun names the previous-count row, ends the power hold,
 * emits runWorkEnded and runFailed, and shows the outcome once no holds remain.
 */
#include "Count/SavePrintDlg.h"

#include "Common/CommonResources.h"
#include "Common/StickEject.h"
#include "Count/CountReport.h"
#include "File_IO/CSVReaderWriter.h"
#include "HomeDlg/PowerControl.h"
#include "Keyboard/KeyboardFrame.h"
#include "Keyboard/KeyboardLook.h"
#include "KovaCore/Fonts.h"
#include "KovaCore/FreedMemory.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/MainSettings.h"
#include "KovaCore/ResultTree.h"
#include "MediaMonitor/MediaMonitor.h"
#include "Saving/SavingThread.h"
#include "platform/Log.h"
#include "platform/Root.h"
#include "ui_SavePrintDlg.h"

#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLocale>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <iterator>

#include <unistd.h>

namespace {

// One output of a run, by SavingThread type: its bit, the room it may need
// (a 2592 × 1944 RGB picture for the images and the report) and its share of
// the progress bar.
struct OutputKind
{
    // The output's bit in the kinds mask passed to thread_save.
    unsigned char bit;
    // The bytes reserved for this output when free space is checked.
    qint64 bytes;
    // The output's share of the progress bar, counted in the same units as the other rows.
    int weight;
};
// Four outputs need 3 × 15116544 + 7136000 = 52485632 bytes, which prepare_save counts as 50 MiB.
constexpr qint64 kPictureBytes = 15116544;
// Indexed by SavingThread type in planOutputs and both completion slots, so the rows follow the
// type values. The weights add up to 5100 when every output is chosen.
constexpr OutputKind kOutputs[] = {
    {8, kPictureBytes, 1500},  // analysed image
    {4, kPictureBytes, 1000},  // raw image
    {2, kPictureBytes, 2500},  // report
    {1, 7136000, 100},         // CSV
};
// Bounds the type received by the completion slots before it indexes kOutputs and m_bPending.
constexpr int kOutputCount = 4;

// The suffix-type setting that selects a zero-padded sequence number instead of a date stamp.
const QString kSequence = QStringLiteral("Sequence");

void processEvents()
{
    QCoreApplication::processEvents();
}

// A character for the name field, or none: letters come as their upper-case
// codes and are typed in lower case unless a modifier (Shift) came along.
QChar typedCharacter(const QKeyEvent& event)
{
    const int key = event.key();
    switch (key) {
    case Qt::Key_Period: return QLatin1Char('.');
    case Qt::Key_Space: return QLatin1Char(' ');
    case Qt::Key_Minus: return QLatin1Char('-');
    case Qt::Key_Underscore: return QLatin1Char('_');
    default: break;
    }
    // Qt's digit key codes equal the ASCII digits.
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return QLatin1Char(char(key));
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const QChar letter = QLatin1Char(char(key));
        // Any modifier at all, not only Shift, keeps the letter in upper case.
        return event.modifiers() == Qt::NoModifier ? letter.toLower() : letter;
    }
    return QChar();
}

}  // namespace

SavePrintDlg::SavePrintDlg(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint)
    , m_BackLabel(this)
    , m_clock([] { return QDateTime::currentDateTime(); })
    , ui(new Ui::SavePrintDlg)
{
    KLOG_ENTER;
    initKeyboardResources();
    initCommonResources();
    Q_INIT_RESOURCE(SavePrintResources);
    ui->setupUi(this);
    setFont();
    setStatus();
    ui->EDIT_FILENAME->setFocus();
    // Clear is offered only while the name field has text.
    ui->BUTTON_KEY_CLEAR->setEnabled(!ui->EDIT_FILENAME->text().isEmpty());

    if (theApp.m_pMediaMonitor)
        connect(theApp.m_pMediaMonitor, &MediaMonitor::detectSignal, this, &SavePrintDlg::slotDetectSignal);

    // Both printer signals are connected before initialize, so any device state it reports already
    // reaches the print button.
    connect(&m_printer, &printer::SPP_R200IIG::signalConnectedDevice, this,
            &SavePrintDlg::slotConnectedPrinterDevice);
    connect(&m_printer, &printer::SPP_R200IIG::signalDisconnectedDevice, this,
            &SavePrintDlg::slotDisconnectedPrinterDevice);
    m_printer.initialize();
    // Message 5 follows message 15 once it is answered.
    connect(&m_reportErrorBox, &QDialog::finished, this,
            [this] { m_savingDlg.setMode(SavingDlg::ModeWriteFailed); });

    ui->FRAME_KEYBOARD->setObject(this);
    ui->FRAME_KEYBOARD->setMainMode(KEYBOARD_MODE_SAVE_FILE);

    // The dialog's own eject and print keys lie over the keyboard's.
    ui->BUTTON_EJECT->raise();
    ui->BUTTON_PRINT->raise();
    ui->BUTTON_PRINT->show();
    ui->BUTTON_KEY_ENTER->hide();
    connect(&m_savingDlg, &SavingDlg::sig_close_dlg, this, &SavePrintDlg::slot_close_savingdlg);
    // The stick is looked for after a delay; until then the USB and eject buttons keep their state
    // from the form.
    QTimer::singleShot(kSearchUsbDelayMs, this, &SavePrintDlg::searchUSB);
    // prepare_save and thread_save overwrite this with the run's destination, which endRun
    // compares with the stick mount.
    m_initdstpath = QStringLiteral("/KOVA/anonymous");
}

SavePrintDlg::~SavePrintDlg()
{
    delete ui;
}

// The keyboard frame is given the same clock, so both take their time from one source.
void SavePrintDlg::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
    ui->FRAME_KEYBOARD->setClock(m_clock);
}

void SavePrintDlg::setFont()
{
    for (QWidget* box : {ui->CHKBOX_ANALYZED_IMAGE_ON, ui->CHKBOX_RAW_IMAGE_ON, ui->CHKBOX_REPORT_ON})
        box->setFont(notoSans(22, QFont::Normal));
    ui->EDIT_FILENAME->setFont(notoSans(22, 57));
}

void SavePrintDlg::setStatus()
{
    ui->CHKBOX_ANALYZED_IMAGE_ON->setChecked(m_bAnalyzedImage);
    ui->CHKBOX_RAW_IMAGE_ON->setChecked(m_bRawImageOn);
    ui->CHKBOX_REPORT_ON->setChecked(m_bReportOn);
}

void SavePrintDlg::setButtonState(DSTPATH d)
{
    // Keeps the two destination buttons exclusive and records the choice that save3 reads.
    ui->BUTTON_INTERNAL->setChecked(d == DST_INTERNAL);
    ui->BUTTON_USB->setChecked(d == DST_USB);
    m_dstPath = d;
}

// --- the name field and the keyboard

void SavePrintDlg::keyPressEvent(QKeyEvent* event)
{
    // Every key is accepted here, so none of them reaches the parent.
    event->accept();
    if (event->key() == Qt::Key_Enter) {
        EDIT_FILENAME_returnPressed();
        return;
    }
    QLineEdit* edit = ui->EDIT_FILENAME;
    if (event->key() == Qt::Key_Backspace) {
        edit->backspace();
    } else {
        const QChar c = typedCharacter(*event);
        if (c.isNull())
            return;
        edit->insert(c);
    }
    // A typed key passes through the same name rule as a direct edit of the field.
    on_EDIT_FILENAME_textEdited(edit->text());
}

void SavePrintDlg::EDIT_FILENAME_returnPressed()
{
    save3();
}

void SavePrintDlg::on_EDIT_FILENAME_selectionChanged()
{
    ui->EDIT_FILENAME->setFocus();
}

void SavePrintDlg::on_EDIT_FILENAME_textChanged()
{
    if (!ui->EDIT_FILENAME->text().isEmpty())
        ui->BUTTON_KEY_CLEAR->setEnabled(true);
}

void SavePrintDlg::on_EDIT_FILENAME_textEdited(QString arg1)
{
    // The cursor stays behind the same kept character.
    QLineEdit* edit = ui->EDIT_FILENAME;
    // The cursor is the filtered length of the text before it: if the rule drops one character
    // ahead of the cursor, the cursor moves back one.
    const int cursor = KovaCoreApp::checkNameRule(arg1.left(edit->cursorPosition())).size();
    // setText does not emit textEdited, so this slot is not called again by its own change.
    edit->setText(KovaCoreApp::checkNameRule(arg1));
    edit->setCursorPosition(cursor);
}

void SavePrintDlg::on_BUTTON_KEY_CLEAR_clicked()
{
    ui->EDIT_FILENAME->clear();
    ui->BUTTON_KEY_CLEAR->setEnabled(false);
}

// --- options and destination

void SavePrintDlg::on_BUTTON_BACK_clicked()
{
    close();
}

void SavePrintDlg::on_CHKBOX_ANALYZED_IMAGE_ON_toggled(bool checked)
{
    m_bAnalyzedImage = checked;
}

void SavePrintDlg::on_CHKBOX_RAW_IMAGE_ON_toggled(bool checked)
{
    m_bRawImageOn = checked;
}

void SavePrintDlg::on_CHKBOX_REPORT_ON_toggled(bool checked)
{
    m_bReportOn = checked;
}

void SavePrintDlg::on_BUTTON_INTERNAL_clicked()
{
    setButtonState(DST_INTERNAL);
}

void SavePrintDlg::on_BUTTON_USB_clicked()
{
    setButtonState(DST_USB);
}

bool SavePrintDlg::stickMounted() const
{
    // Without a media monitor no stick counts as mounted.
    return theApp.m_pMediaMonitor && theApp.m_pMediaMonitor->searchUSB();
}

void SavePrintDlg::searchUSB()
{
    const bool mounted = stickMounted();
    ui->BUTTON_USB->setEnabled(mounted);
    ui->BUTTON_EJECT->setEnabled(mounted);
}

void SavePrintDlg::slotDetectSignal(int _signal)
{
    KLOG_VALUE("stick signal", _signal);
    // 1 means the stick is gone, as eject and showOutcome use it; any other value enables the
    // stick's buttons again.
    const bool gone = _signal == 1;
    // A chosen stick that has gone makes the internal folder the destination.
    if (gone && m_dstPath == DST_USB) {
        ui->BUTTON_USB->setChecked(false);
        ui->BUTTON_INTERNAL->setChecked(true);
        m_dstPath = DST_INTERNAL;
    }
    ui->BUTTON_USB->setEnabled(!gone);
    ui->BUTTON_EJECT->setEnabled(!gone);
}

void SavePrintDlg::on_BUTTON_EJECT_clicked()
{
    KLOG_ENTER;
    MessageDlg failure;
    // A failed eject shows its own message over the back label, and the buttons stay as they were.
    if (!ejectStick(failure)) {
        m_BackLabel.runOver(failure);
        return;
    }
    m_BackLabel.message(kStickRemovableMessage);
    ui->BUTTON_EJECT->setEnabled(false);
    // A successful eject is then handled like a removal.
    slotDetectSignal(1);
}

// --- overlay

void SavePrintDlg::set_backStatus(bool show)
{
    if (show)
        m_BackLabel.show();
    else
        m_BackLabel.hide();
    update();
}

void SavePrintDlg::slot_set_backLabel(bool bshow)
{
    m_BackLabel.request(bshow);
}

void SavePrintDlg::raisePowerOffQuestion()
{
    // Brings any power-off question back above the boxes this dialog has just opened.
    if (PowerControl* roads = PowerControl::instance())
        roads->set_top_Poweroffdlg();
}

// --- a save run

void SavePrintDlg::save3()
{
    // A manual save sends no auto-save notice and takes the stick mount or the current mode's
    // folder, and the name from the field.
    m_bAutoSaveNotify = false;
    const QString path =
        m_dstPath == DST_USB ? QString::fromLatin1(ResultTree::kStickMount) : ResultTree::modeFolder(theApp.m_CountingMode);
    m_nAutoSave = 0;
    prepare_save(path, ui->EDIT_FILENAME->text());
}

QString SavePrintDlg::autoName()
{
    SaveReview_s& settings = theApp.m_SaveReview;
    QString name = settings.m_strBaseName;
    if (settings.m_strSuffixType == kSequence) {
        // The number wraps above 99999 to 1, and 42 becomes "_00042". It advances only after a
        // completed run, in slotSaveCompleted.
        if (settings.m_nSequenceCount > 99999)
            settings.m_nSequenceCount = 1;
        name += QStringLiteral("_%1").arg(settings.m_nSequenceCount, 5, 10, QLatin1Char('0'));
    } else {
        name += m_clock().toString(QStringLiteral("_yyyyMMddhhmmss"));
    }
    return name;
}

void SavePrintDlg::auto_save3()
{
    KLOG_ENTER;
    const QString path = ResultTree::modeFolder(theApp.m_CountingMode);
    // An automatic save writes all four outputs whatever the check boxes say, and the box flags
    // keep these values afterwards.
    m_bAnalyzedImage = m_bRawImageOn = m_bReportOn = m_bCSVOn = true;
    m_bAutoSaveNotify = true;
    const QString name = autoName();
    m_nAutoSave = 1;
    prepare_save(path, name);
}

SavePrintDlg::Plan SavePrintDlg::planOutputs()
{
    // Sums the chosen rows. For the analysed image, the report and the CSV, the bits give 8|2|1 =
    // 11, the bytes 2 × 15116544 + 7136000 = 37369088, and the weight 1500 + 2500 + 100 = 4100.
    Plan plan;
    const auto add = [&plan](int type) {
        plan.kinds |= kOutputs[type].bit;
        plan.bytes += kOutputs[type].bytes;
        plan.weight += kOutputs[type].weight;
    };
    const bool chosen[] = {m_bAnalyzedImage, m_bRawImageOn, m_bReportOn};
    for (int type = SavingThread::AnalysedImage; type <= SavingThread::Report; ++type)
        if (chosen[type])
            add(type);
    // A CSV file alone is no result; the flag stays off until a run completes.
    if (plan.kinds == 0)
        m_bCSVOn = false;
    else if (m_bCSVOn)
        add(SavingThread::CsvFile);
    return plan;
}

QString SavePrintDlg::freeName(const QString& path, const QString& name)
{
    // Every entry of the destination counts, hidden ones included, and names are compared without
    // case: for "Run" with "run" and "Run(1)" present the result is "Run(2)".
    QSet<QString> taken;
    const QStringList entries = QDir(platform::rootPath(path))
                                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
        taken.insert(entry.toLower());
    QString candidate = name;
    for (int n = 1; taken.contains(candidate.toLower()); ++n)
        candidate = name + QStringLiteral("(%1)").arg(n);
    return candidate;
}

void SavePrintDlg::prepare_save(QString path, QString name)
{
    KLOG_ENTER;
    KLOG_VALUE("path", path);
    KLOG_VALUE("name", name);
    // The dialog stays disabled until the progress box or the refusal message is closed, and their
    // slots enable it again.
    setEnabled(false);
    processEvents();

    const QString trimmed = name.trimmed();
    // The name must already pass the rule after trimming, and the trimmed form names the folder.
    if (KovaCoreApp::checkNameRule(trimmed) != trimmed)
        return refuse(kInvalidNameMessage);
    if (trimmed.isEmpty())
        return refuse(kNoNameMessage);
    const Plan plan = planOutputs();
    if (plan.kinds == 0)
        return refuse(kNoOutputMessage);

    m_initdstpath = path;
    m_bWriteFailed = m_bReportFailed = false;
    // Without a stick the mount point is a bare folder of the instrument.
    if (path == QLatin1String(ResultTree::kStickMount) && !stickMounted()) {
        // The progress box still opens, so endRun can report the missing stick through it.
        openProgressBox();
        return endRun(false);
    }
    const QString physical = platform::rootPath(path);
    // The byte total is truncated to whole MiB, so 37369088 bytes ask for 35 MiB.
    const float neededMiB = float(plan.bytes >> 20);
    if (!QDir().mkpath(physical) || MediaMonitor::freeDiskSpace(path) < neededMiB)
        return refuse(kNoSpaceMessage);
    // A refused folder is reported like a lack of space.
    m_strDirName = freeName(path, trimmed);
    if (!QDir(physical).mkdir(m_strDirName)) {
        KLOG << "[Error] cannot create" << path + QLatin1Char('/') + m_strDirName;
        return refuse(kNoSpaceMessage);
    }

    m_saveTimeDone = 0;
    m_saveTimeTotal = plan.weight;
    // A power-off from here on waits until the files are written.
    m_powerHold = std::make_unique<PowerHold>(PowerControl::Work::Save);
    openProgressBox();
    // Each job's run returns before the next starts, so by the next line every output has been
    // tried and endRun has normally run.
    thread_save(plan.kinds, path);
    m_powerHold.reset();
    raisePowerOffQuestion();
}

void SavePrintDlg::refuse(int message)
{
    KLOG_VALUE("refused with message", message);
    emit runWorkEnded();
    emit runFailed();
    msg_dlg.setMsgType(message);
    // UniqueConnection keeps repeated refusals from connecting twice, and slot_close_msgdlg
    // disconnects once it has run.
    connect(&msg_dlg, &MessageExDlg::sig_close_dlg, this, &SavePrintDlg::slot_close_msgdlg, Qt::UniqueConnection);
    set_backStatus(true);
    msg_dlg.show();
    msg_dlg.raise();
    msg_dlg.activateWindow();
    raisePowerOffQuestion();
}

void SavePrintDlg::openProgressBox()
{
    set_backStatus(true);
    m_savingDlg.start();
    m_savingDlg.show();
    // The events are processed between show and raise so the box is painted before the jobs keep
    // the event loop busy.
    processEvents();
    m_savingDlg.raise();
    m_savingDlg.activateWindow();
    m_savingDlg.setProgress(1);
    processEvents();
}

void SavePrintDlg::thread_save(unsigned char kinds, QString path)
{
    // Every pending flag is set before the first job, so an early completion cannot find the run
    // finished.
    std::fill(std::begin(m_bPending), std::end(m_bPending), false);
    for (int type : SavingThread::kindsFromBits(kinds))
        m_bPending[type] = true;
    m_initdstpath = path;

    // One date for every file of the run.
    QString date = QLocale::c().toString(m_clock(), QStringLiteral("dd MMM yyyy hh:mm:ss"));
    for (int type : SavingThread::kindsFromBits(kinds)) {
        SavingThread job;
        connect(&job, &SavingThread::signalSaveCompleted_Progress, this, &SavePrintDlg::slotSaveCompleted_Progress);
        connect(&job, &SavingThread::signalSaveCompleted, this, &SavePrintDlg::slotSaveCompleted);
        job.setType(type);
        job.setDestination(path, m_strDirName);
        job.set_date(date);
        // Told at the run's end: a stick pulled meanwhile is the reason then.
        job.setReportErrorNotice([this] { m_bReportFailed = true; });
        job.run();
    }
}

void SavePrintDlg::slotSaveCompleted_Progress(int type)
{
    // For a run weighing 4100, the analysed image alone brings 1500, or 36 %.
    if (type >= 0 && type < kOutputCount)
        m_saveTimeDone += kOutputs[type].weight;
    const int percent = m_saveTimeTotal > 0 ? int(float(m_saveTimeDone) / float(m_saveTimeTotal) * 100.0f) : 0;
    m_savingDlg.setProgress(percent);
    processEvents();
}

void SavePrintDlg::slotSaveCompleted(int type, bool pass)
{
    KLOG_VALUE("output", type);
    KLOG_VALUE("written", pass);
    if (type >= 0 && type < kOutputCount)
        m_bPending[type] = false;
    // One failed output fails the whole run.
    if (!pass)
        m_bWriteFailed = true;
    for (bool pending : m_bPending)
        if (pending)
            return;

    SaveReview_s& settings = theApp.m_SaveReview;
    // Only an automatic save with the Sequence suffix advances the number; it wraps to 1 above
    // 99999 and is written back to the settings.
    if (m_nAutoSave != 0 && settings.m_strSuffixType == kSequence) {
        ++settings.m_nSequenceCount;
        if (settings.m_nSequenceCount > 99999)
            settings.m_nSequenceCount = 1;
        if (!MainSettings::storeSequenceCount())
            KLOG << "[Error] the next sequence number" << settings.m_nSequenceCount << "is not in the settings file";
    }
    ::sync();
    QThread::msleep(static_cast<unsigned long>(m_settlePauseMs));
    endRun(!m_bWriteFailed);
}

void SavePrintDlg::endRun(bool written)
{
    // CSV is re-armed for the next run, since planOutputs turns it off when no other output is
    // chosen.
    m_bCSVOn = true;
    m_savingDlg.setProgress(100);
    m_savingDlg.complete();
    processEvents();
    // A pulled stick is the one reason given, whatever failed because of it.
    const bool stickGone = m_initdstpath == QLatin1String(ResultTree::kStickMount) && !stickMounted();
    m_bRunFailed = stickGone || !written;
    // Only a whole result names the count. That ends the run's work: a
    // power-off waits no longer, not for the boxes about its outcome.
    if (!m_bRunFailed)
        startFilenameReplaced(m_strDirName);
    m_powerHold.reset();
    // The report's and the images' passing memory.
    returnFreedMemory();
    emit runWorkEnded();
    if (m_bRunFailed)
        emit runFailed();
    // An aging run that succeeds closes the progress box at once and continues without any box.
    if (!m_bRunFailed && theApp.m_bAgingMode) {
        KLOG_VALUE("save run", "completed in an aging run");
        m_savingDlg.close();
        slot_close_savingdlg();
        emit sig_aging_savecompleted();
        return;
    }
    // From the event loop once no work holds: a power-off that the run's end
    // lets go releases the screens only once the run's frames have returned,
    // never under them, and no box opens under another work's hold.
    PowerControl::whenNoHolds(this, [this, stickGone, written] { showOutcome(stickGone, written); });
}

void SavePrintDlg::showOutcome(bool stickGone, bool written)
{
    // Priority: a gone stick first, then a failed report (whose box is followed by the
    // write-failed message when answered), then any other failure.
    if (stickGone) {
        KLOG_VALUE("save run", "the stick is gone");
        m_savingDlg.setMode(SavingDlg::ModeStickRemoved);
        processEvents();
        slotDetectSignal(1);
    } else if (!written && m_bReportFailed) {
        KLOG_VALUE("save run", "the report was not written");
        m_reportErrorBox.setMsgType(kReportErrorMessage);
        m_reportErrorBox.show();
        m_reportErrorBox.raise();
        m_reportErrorBox.activateWindow();
        raisePowerOffQuestion();
    } else if (!written) {
        KLOG_VALUE("save run", "an output was not written");
        m_savingDlg.setMode(SavingDlg::ModeWriteFailed);
    } else {
        KLOG_VALUE("save run", "completed");
        m_savingDlg.setMode(SavingDlg::ModeCompleted);
        processEvents();
    }
}

void SavePrintDlg::slot_close_savingdlg()
{
    // Closing the progress box reports the run's own failure to an automatic save.
    set_backStatus(false);
    setEnabled(true);
    processEvents();
    autoSaveEnded(m_bRunFailed);
}

void SavePrintDlg::slot_close_msgdlg()
{
    set_backStatus(false);
    setEnabled(true);
    // A refusal always counts as a failure for an automatic save.
    autoSaveEnded(true);
    disconnect(&msg_dlg, &MessageExDlg::sig_close_dlg, this, &SavePrintDlg::slot_close_msgdlg);
}

void SavePrintDlg::autoSaveEnded(bool failed)
{
    // Fires only once per automatic save; save3 clears the flag, so manual saves never notify.
    if (!m_bAutoSaveNotify)
        return;
    m_bAutoSaveNotify = false;
    emit sig_autosave_completed();
    if (failed && theApp.m_bAgingMode)
        emit sig_aging_savefailed();
}

void SavePrintDlg::startFilenameReplaced(QString name)
{
    KLOG_ENTER;
    const int mode = theApp.m_CountingMode;
    CSVReaderWriter* table = theApp.m_pPreviousCountCSV;
    // The master file is rewritten only when replaceName reports a change; the copy is refreshed
    // in either case.
    if (table && table->replaceName(name.toStdString(), 1)) {
        const QString master = ResultTree::previousCountMaster(mode);
        if (!table->write(master.toUtf8().constData()))
            KLOG << "[Error] previous counts not written to" << master;
    }
    // A copy not made is logged and made again from the master at the next refresh.
    static_cast<void>(ResultTree::refreshPreviousCountCopy(mode));
    emit signalFilenameReplaced(1, name);
}

// --- the printer

void SavePrintDlg::slotConnectedPrinterDevice()
{
    ui->BUTTON_PRINT->setEnabled(true);
}

void SavePrintDlg::slotDisconnectedPrinterDevice()
{
    ui->BUTTON_PRINT->setEnabled(false);
}

void SavePrintDlg::on_BUTTON_PRINT_clicked()
{
    prepare_print();
}

void SavePrintDlg::on_BUTTON_KEY_ENTER_clicked()
{
}

void SavePrintDlg::count_result_to_text(QString& text)
{
    // Appends to the caller's text rather than replacing it.
    text += CountReport::text(ui->EDIT_FILENAME->text(), m_clock());
}

void SavePrintDlg::prepare_print()
{
    KLOG_ENTER;
    QString text;
    count_result_to_text(text);
    // The whole report goes to the printer as one label page.
    QList<QString> pages{CountReport::labelText(text)};
    m_printer.setData2(pages);
    const int result = m_printer.print2();
    KLOG_VALUE("print result", result);
    // A printer that fails says so itself; the dialog stays as it was.
    if (result == printer::PRINT_OK)
        ui->BUTTON_PRINT->setEnabled(true);
}
