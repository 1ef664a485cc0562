// After a count: the previous-counts row, the automatic save and the aging
// (endurance) run that repeats counts without a user.
#include "Count/CountDlg.h"

#include "ui_CountDlg.h"

#include "Count/SavePrintDlg.h"
#include "File_IO/CSVReaderWriter.h"
#include "HomeDlg/PowerControl.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/ResultTree.h"

#include "platform/Log.h"

#include <utility>

namespace {

// A power-off waits for the aging run: the run ends between two counts.
bool powerOffWaits()
{
    const PowerControl* power = PowerControl::instance();
    return power && power->isPowerOffWaiting();
}

}  // namespace

void CountDlg::savePreviousCount()
{
    KLOG_ENTER;
    // An aging run holds the power-off from its first result to its end.
    if (theApp.m_bAgingMode && !m_agingHold)
        m_agingHold = std::make_shared<PowerHold>(PowerControl::Work::AgingRun);
    CSVReaderWriter* table = theApp.m_pPreviousCountCSV;
    if (!table) {
        KLOG << "[Error] no previous-counts table";
        return;
    }
    const int mode = theApp.m_CountingMode;
    const QString protocol = mode == BF_TOTAL_CELL_COUNTING ? theApp.m_strTotalProtocolName
                                                            : theApp.m_strViabilityProtocolName;
    const std::string row = ResultTexts::previousCountRow(mode, theApp.m_CountResult, protocol,
                                                          QDateTime::currentDateTime());
    table->fillDataField("%s", row.c_str());
    const QString master = ResultTree::previousCountMaster(mode);
    if (!table->write(master.toUtf8().constData()))
        KLOG << "[Error] previous counts not written to" << master;
    // A copy not made is logged and made again from the master at the next refresh.
    static_cast<void>(ResultTree::refreshPreviousCountCopy(mode));
    emit signalAppendCSVData(row);
}

void CountDlg::auto_save(std::unique_ptr<PowerHold> countHold)
{
    KLOG_ENTER;
    // Dimmed first: the save dialog draws as it is made, and a tap meanwhile
    // must not reach the screen beneath.
    m_BackLabel.show();
    delete m_pSavePrintDlg;
    m_pSavePrintDlg = new SavePrintDlg;
    // The next aging cycle starts once the save run has wound up.
    if (theApp.m_SaveReview.m_bAutoSave && theApp.m_bAgingMode) {
        connect(m_pSavePrintDlg, &SavePrintDlg::sig_aging_savecompleted, this, &CountDlg::slot_aging_savecompleted,
                Qt::QueuedConnection);
        connect(m_pSavePrintDlg, &SavePrintDlg::sig_aging_savefailed, this, &CountDlg::slot_aging_savefailed,
                Qt::QueuedConnection);
        // A failed save ends the run: its hold with it, whatever boxes follow.
        connect(m_pSavePrintDlg, &SavePrintDlg::runFailed, this, [this] { m_agingHold.reset(); });
    }
    connect(m_pSavePrintDlg, &SavePrintDlg::sig_autosave_completed, this, &CountDlg::slot_autosave_completed);
    // The count's work ends with its save's: the boxes about the save hold nothing.
    std::shared_ptr<PowerHold> hold = std::move(countHold);
    connect(m_pSavePrintDlg, &SavePrintDlg::runWorkEnded, this, [hold] {
        if (hold)
            hold->release();
    });
    m_pSavePrintDlg->auto_save3();
}

void CountDlg::slot_autosave_completed()
{
    KLOG << "-------------> finished!!! ";
    m_BackLabel.hide();
    theApp.m_bBusy = false;
    // One end per save: a later signal of this dialog is none of the screen's.
    if (m_pSavePrintDlg)
        disconnect(m_pSavePrintDlg, &SavePrintDlg::sig_autosave_completed, this, &CountDlg::slot_autosave_completed);
}

void CountDlg::slot_aging_countingcompleted()
{
    auto_save(nullptr);
}

void CountDlg::slot_aging_savecompleted()
{
    on_BUTTON_NEXT_COUNT_clicked();
}

void CountDlg::slot_aging_savefailed()
{
    if (!theApp.m_bAgingMode)
        return;
    backToLiveView();
    agingStep(false);
}

void CountDlg::on_BUTTON_AGING_STOP_toggled(bool checked)
{
    KLOG_VALUE("checked", checked);
    theApp.m_bAgingMode = !checked;
    if (checked)
        m_agingHold.reset();
}

void CountDlg::endAgingRun()
{
    theApp.m_bAgingMode = false;
    m_agingHold.reset();
}

void CountDlg::transmissionError()
{
    endAgingRun();
    m_BackLabel.message(kTransmissionError);
}

void CountDlg::agingStep(bool goOn)
{
    ++theApp.m_nAgingProgress;
    ui->LABEL_AGING_CUR->setText(QString::number(theApp.m_nAgingProgress));
    KLOG_VALUE("aging", theApp.m_nAgingProgress);
    if (m_nAgingCameraError > 0) {
        m_nAgingCameraError = 0;
        endAgingRun();
        m_BackLabel.message(kAgingCameraError, QString::number(theApp.m_nAgingProgress));
    } else if (goOn && theApp.m_nAgingProgress < theApp.m_nAgingCount && !powerOffWaits()) {
        on_BUTTON_COUNT_clicked();
    } else {
        endAgingRun();
        slot_aging_finish();
    }
}

void CountDlg::slot_aging_finish()
{
    m_BackLabel.message(kAgingFinished);
}
