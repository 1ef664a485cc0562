/*
 * A frameless, always-on-top dialog that asks whether to export or delete the current result or
 * all of them, then reports the outcome. setMode picks Export or Delete, and setState switches
 * between the select frame and the finish frame. The Current and All buttons emit
 * sig_set_FuncnType, then disable the select frame so a second press cannot emit again. Deleting
 * all first asks for confirmation. After an export, OK tries to eject the stick and reports
 * whether it worked through sig_umount_usb; Cancel reports false.
 */
#include "Review/ReviewFuncDlg.h"

#include "ui_ReviewFuncDlg.h"

#include "Common/StickEject.h"
#include "KovaCore/Fonts.h"
#include "Message/MessageDlg.h"
#include "platform/Log.h"

namespace {

constexpr int kMessageDeleteAllResults = 43;

}  // namespace

ReviewFuncDlg::ReviewFuncDlg(QWidget* parent) : QDialog(parent), ui(new Ui::ReviewFuncDlg)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint);
    setGeometry(156, 90, 500, 300);
    setFont();
    ui->FRAME_FINISH->hide();
    ui->FRAME_SELECT->show();
}

ReviewFuncDlg::~ReviewFuncDlg()
{
    delete ui;
}

void ReviewFuncDlg::setFont()
{
    ui->LABEL_FUNC->setFont(notoSans(22, QFont::Bold));
    for (QWidget* button : {ui->BUTTON_CURRENT, ui->BUTTON_ALL, ui->BUTTON_OK, ui->BUTTON_CANCEL})
        button->setFont(notoSans(22, QFont::DemiBold));
    ui->LABEL_MSG->setFont(notoSans(22, QFont::Normal));
}

void ReviewFuncDlg::setMode(int mode)
{
    KLOG_ENTER;
    KLOG_VALUE("mode", mode);
    // Any value other than Export is treated as Delete, so the icons and the title always match
    // one of the two modes.
    m_mode = mode == Export ? Export : Delete;
    ui->LABEL_ICON_EXPORT->setVisible(exporting());
    ui->LABEL_ICON_DELETE->setVisible(!exporting());
    ui->LABEL_FUNC->setText(exporting() ? QStringLiteral("Export") : QStringLiteral("Delete"));
    update();
}

void ReviewFuncDlg::setState(int state)
{
    KLOG_ENTER;
    m_State = state == Choose ? Choose : Done;
    KLOG_VALUE("state", m_State);
    if (m_State == Choose) {
        ui->FRAME_FINISH->hide();
        ui->FRAME_SELECT->show();
        ui->FRAME_SELECT->setEnabled(true);
    } else {
        if (exporting()) {
            ui->LABEL_MSG->setText(QStringLiteral("Export completed!\n\nDo you want to remove the USB?"));
            // When Cancel is shown for the removal question, OK moves left to share the row with
            // it; after a deletion OK sits centred on its own.
            ui->BUTTON_OK->move(88, 164);
            ui->BUTTON_CANCEL->show();
        } else {
            ui->LABEL_MSG->setText(QStringLiteral("Delete completed!"));
            ui->BUTTON_OK->move(174, 164);
            ui->BUTTON_CANCEL->hide();
        }
        ui->FRAME_FINISH->show();
        ui->FRAME_SELECT->hide();
    }
    update();
}

void ReviewFuncDlg::on_BUTTON_CURRENT_clicked()
{
    emit sig_set_FuncnType(m_mode, Current);
    ui->FRAME_SELECT->setEnabled(false);
}

void ReviewFuncDlg::on_BUTTON_ALL_clicked()
{
    if (exporting()) {
        emit sig_set_FuncnType(Export, All);
    } else {
        MessageDlg question;
        question.setMsgType(kMessageDeleteAllResults);
        // Only a reply of 1 from the question box counts as confirmation; any other reply closes
        // this dialog with reject and emits nothing.
        if (question.exec() == 1)
            emit sig_set_FuncnType(Delete, All);
        else
            reject();
    }
    ui->FRAME_SELECT->setEnabled(false);
}

void ReviewFuncDlg::on_BUTTON_OK_clicked()
{
    if (exporting()) {
        MessageDlg failure;
        // ejectStick fills the failure box, which is shown only when the eject fails; the outcome
        // is emitted either way.
        const bool ejected = ejectStick(failure);
        if (!ejected)
            failure.exec();
        emit sig_umount_usb(ejected);
    }
    accept();
}

void ReviewFuncDlg::on_BUTTON_CANCEL_clicked()
{
    if (exporting())
        emit sig_umount_usb(false);
    accept();
}

void ReviewFuncDlg::on_BUTTON_X_clicked()
{
    reject();
}

void ReviewFuncDlg::slot_select_error()
{
    reject();
}
