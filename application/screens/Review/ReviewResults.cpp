// The review screen's stored results: the storage selector and its free
// space, the result list with its pages or the stick's folders, the stick
// coming and going, and the export and deletion of results.
#include "Review/ReviewDlg.h"

#include "ui_ReviewDlg.h"

#include "FileManager/ResultFolderModel.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/ResultTree.h"
#include "MediaMonitor/MediaMonitor.h"
#include "Review/FileSystemItem.h"
#include "Message/MessageDlg.h"
#include "platform/Log.h"
#include "platform/Root.h"

#include <QDir>
#include <QFontMetrics>
#include <QScrollBar>

#include <algorithm>

namespace {

constexpr int kMessageSelectFirst = 39;
constexpr int kMessageResultUnreadable = 40;
constexpr int kMessageInsertUsb = 45;
// The stick's root path. It is an entry of m_DiskList and the base of any selected path while the
// stick is chosen.
const QString kStick = QString::fromLatin1(ResultTree::kStickMount);

// The list's look: on the internal storage the selected row opens to the
// branch cell; on the stick it is framed whole and the branches stay white.
const QString kCommonListStyle = QStringLiteral(
    "QTreeWidget { background-color: rgb(255, 255, 255); border: none; color: rgb(0, 0, 0); }\n"
    "QTreeWidget::item { height: 40px; padding-left: 5px; background-color: rgb(255, 255, 255); color: rgb(0, 0, 0); }\n"
    "QTreeWidget::branch:has-children:!has-siblings:closed, QTreeWidget::branch:closed:has-children:has-siblings "
    "{ image: url(\":/Review/branch close 2.png\"); }\n"
    "QTreeWidget::branch:open:has-children:!has-siblings, QTreeWidget::branch:open:has-children:has-siblings "
    "{ image: url(\":/Review/branch open 2.png\"); }\n");
const QString kLocalListStyle = kCommonListStyle + QStringLiteral(
    "QTreeWidget::item:selected { border: 1px solid rgb(115, 152, 255); border-left: none; "
    "background-color: rgba(115, 152, 255, 30%); }\n"
    "QTreeWidget::branch:selected { border: 1px solid rgb(115, 152, 255); border-right: none; "
    "background-color: rgb(213, 224, 255); }\n");
const QString kUsbListStyle = kCommonListStyle + QStringLiteral(
    "QTreeWidget::item:selected { border: 1px solid rgb(115, 152, 255); background-color: rgba(115, 152, 255, 30%); }\n"
    "QTreeWidget::branch { background-color: rgb(255, 255, 255); }\n");

}  // namespace

// --- the storage

QString ReviewDlg::extract_mountpoint(QString path)
{
    // Any path starting with "/KOVA" maps to "/KOVA/" whatever follows. Otherwise the text before
    // the third slash is kept: "/media/usb0/run/a" has slashes at 0, 6 and 11, which gives
    // "/media/usb0". A path with fewer than three slashes comes back whole.
    if (path.startsWith(QLatin1String("/KOVA")))
        return QStringLiteral("/KOVA/");
    int slash = -1;
    for (int found = 0; found < 3; ++found) {
        slash = path.indexOf(QLatin1Char('/'), slash + 1);
        if (slash < 0)
            return path;
    }
    return path.left(slash);
}

QString ReviewDlg::capacityText(float mib)
{
    // Values are shown to one decimal place and divided by 1024 for each larger unit: 512.25 gives
    // "512.3 MB", 1536 gives "1.5 GB" and 2097152 gives "2.0 TB". Anything from 1024 TB upward
    // reads "Unknown".
    if (mib < 1024)
        return QStringLiteral("%1 MB").arg(double(mib), 0, 'f', 1);
    const char* const units[] = {"GB", "TB"};
    double value = mib;
    for (const char* unit : units) {
        value /= 1024;
        if (value < 1024)
            return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(unit));
    }
    return QStringLiteral("Unknown");
}

QString ReviewDlg::disk_capacity_ToString(QString path)
{
    const QString mountPoint = extract_mountpoint(path);
    // extract_mountpoint returns an empty string only for an empty path, so only an empty path
    // reports "Unknown" here without asking the monitor.
    if (mountPoint.isEmpty())
        return QStringLiteral("Unknown");
    return capacityText(MediaMonitor::freeDiskSpace(mountPoint));
}

void ReviewDlg::showInternalFreeSpace()
{
    ui->LABEL_FREE_DISK->setText(QStringLiteral("Free | ") + disk_capacity_ToString(m_strLocalRoot));
}

void ReviewDlg::slotSetDiskSpace(QString path)
{
    // An empty path clears the free-space label instead of showing "Unknown".
    if (path.isEmpty())
        ui->LABEL_FREE_DISK->clear();
    else
        ui->LABEL_FREE_DISK->setText(QStringLiteral("Free | ") + disk_capacity_ToString(path));
}

void ReviewDlg::SearchUSB()
{
    // Asks the stick monitor again and rebuilds the selector from scratch, so a stale connection
    // flag is replaced before the list is built.
    m_bConnectUSB = stickReady();
    createDiskList();
}

void ReviewDlg::createDiskList()
{
    // The internal storage always sits at m_DiskList[0] but never becomes a LIST_DISK item, so
    // list row r stands for m_DiskList[r + 1]. The selector buttons always go back to the internal
    // storage, whatever was chosen before.
    ui->LIST_DISK->clear();
    m_DiskList.clear();
    const QString internal = ui->TREEVIEW_FILE->folders()->localDisk();
    m_strLocalRoot = internal;
    showInternalFreeSpace();
    m_DiskList << QFileInfo(internal);
    if (m_bConnectUSB) {
        ui->LABEL_DISK_DISABLE->hide();
        ui->LIST_DISK->addItem(kUsb);
        m_DiskList << QFileInfo(kStick);
    } else {
        ui->LABEL_DISK_DISABLE->raise();
        ui->LABEL_DISK_DISABLE->show();
    }
    ui->BUTTON_DISK->setText(kInternalStorage);
    ui->BUTTON_DISK_LIST->setText(kUsb);
    m_strDiskName = kInternalStorage;
}

void ReviewDlg::slotApplyDiskList(QFileInfoList entries)
{
    // Entries are matched by file path only.
    const auto holds = [](const QFileInfoList& list, const QFileInfo& entry) {
        return std::any_of(list.begin(), list.end(),
                           [&](const QFileInfo& e) { return e.filePath() == entry.filePath(); });
    };
    // A shorter list only removes entries, and a list that is not shorter only appends them. The
    // loop walks backwards so that removeAt does not shift indices it has yet to visit, and it
    // stops before index 0, so the internal storage is never removed.
    if (entries.size() < m_DiskList.size()) {
        // Every entry after the internal folder has the row of its place minus one.
        for (int i = m_DiskList.size() - 1; i >= 1; --i) {
            if (holds(entries, m_DiskList[i]))
                continue;
            // If the removed row is the current one, the selection moves to row 0 before the item
            // is taken and deleted.
            if (ui->LIST_DISK->currentRow() == i - 1)
                ui->LIST_DISK->setCurrentRow(0);
            delete ui->LIST_DISK->takeItem(i - 1);
            m_DiskList.removeAt(i);
        }
        return;
    }
    for (const QFileInfo& entry : entries) {
        if (holds(m_DiskList, entry))
            continue;
        m_DiskList << entry;
        ui->LIST_DISK->addItem(entry.fileName());
    }
}

void ReviewDlg::slotDetectSignal(int _signal)
{
    KLOG_ENTER;
    KLOG_VALUE("signal", _signal);
    // Any value other than 1 counts as a ready stick.
    if (_signal != 1) {
        m_bConnectUSB = true;
        ui->LABEL_DISK_DISABLE->hide();
        return;
    }
    m_bConnectUSB = false;
    // When the stick goes while it is selected, the selector falls back to the internal storage:
    // the list is restyled, the free space is refreshed and the change is announced. If the
    // internal storage is selected, only an open export/delete dialog is closed.
    if (m_strDiskName == kUsb) {
        ui->BUTTON_DISK->setText(kInternalStorage);
        ui->BUTTON_DISK_LIST->setText(kUsb);
        m_strDiskName = kInternalStorage;
        setViewUIState(REVIEW_PATH_LOCAL);
        showInternalFreeSpace();
        emit signalDirectorySelected3(m_strDiskName);
    } else if (m_Reviewfuncdlg.isVisible()) {
        m_Reviewfuncdlg.close();
    }
    ui->LABEL_DISK_DISABLE->raise();
    ui->LABEL_DISK_DISABLE->show();
}

void ReviewDlg::on_BUTTON_DISK_clicked(bool checked)
{
    ui->BUTTON_DISK_LIST->setVisible(checked);
    if (checked)
        ui->BUTTON_DISK_LIST->raise();
}

void ReviewDlg::on_BUTTON_DISK_LIST_clicked()
{
    // The list button always offers the storage that is not selected, so pressing it swaps the two
    // labels.
    const bool toStick = ui->BUTTON_DISK_LIST->text() == kUsb;
    m_strDiskName = toStick ? kUsb : kInternalStorage;
    ui->BUTTON_DISK->setText(m_strDiskName);
    ui->BUTTON_DISK_LIST->setText(toStick ? kInternalStorage : kUsb);
    ui->BUTTON_DISK->setChecked(false);
    ui->BUTTON_DISK_LIST->hide();
    emit signalDirectorySelected3(m_strDiskName);
    setViewUIState(toStick ? REVIEW_PATH_USB : REVIEW_PATH_LOCAL);
}

void ReviewDlg::on_LIST_DISK_itemClicked(QListWidgetItem* item)
{
    // Any item text other than kUsb selects the internal storage.
    m_strDiskName = item->text() == kUsb ? kUsb : kInternalStorage;
    emit signalDirectorySelected3(m_strDiskName);
    ui->BUTTON_DISK->setText(m_strDiskName);
    if (m_strDiskName == kInternalStorage) {
        ui->TREE_PAGE->show();
        ui->TREE_PAGE->activateWindow();
        ui->TREE_PAGE->raise();
        ui->REVIEW_PAGE->show();
    }
    ui->BUTTON_DISK->setChecked(false);
    ui->LIST_DISK->hide();
}

// --- the result list

void ReviewDlg::setViewUIState(ReviewPathState state)
{
    QTreeWidget* list = ui->TREE_PAGE;
    const bool local = state == REVIEW_PATH_LOCAL;
    // Values outside the two states leave the list as it is.
    if (!local && state != REVIEW_PATH_USB)
        return;
    // The internal storage shows a shorter list without scroll bars, because it is paged. The
    // stick shows a taller list with both scroll bars on, because its folders open in place.
    // Export and Delete are enabled only on the internal storage.
    list->setGeometry(380, 118, 421, local ? 300 : 361);
    const Qt::ScrollBarPolicy bars = local ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn;
    list->setVerticalScrollBarPolicy(bars);
    list->setHorizontalScrollBarPolicy(bars);
    list->verticalScrollBar()->setEnabled(!local);
    list->horizontalScrollBar()->setEnabled(!local);
    list->setStyleSheet(local ? kLocalListStyle : kUsbListStyle);
    if (local)
        ui->REVIEW_PAGE->show();
    ui->BUTTON_EXPORT->setEnabled(local);
    ui->BUTTON_DELETE->setEnabled(local);
    list->show();
    list->activateWindow();
    list->raise();
}

int ReviewDlg::currentPage() const
{
    // The page number lives only in the label's text; text that is not a number reads as 0.
    return ui->LABEL_CURRENT_PAGE->text().toInt();
}

void ReviewDlg::goToPage(int n)
{
    ui->LABEL_CURRENT_PAGE->setText(QString::number(n));
    ui->LABEL_TOTAL_PAGE->setText(QStringLiteral("/ %1").arg(m_totalPage));
    // A reload of the folder lists the page on display, not page 1.
    ui->TREEVIEW_FILE->folders()->m_nCurrentPage = n;
    ui->TREEVIEW_FILE->folders()->page(n);
}

void ReviewDlg::on_BUTTON_PAGE_LEFT_clicked()
{
    const int page = currentPage();
    // Going left wraps from the first page to the last: with 5 pages, page 1 goes to 5 and page 3
    // to 2. A single page, or a label reading 0, does nothing.
    if (m_totalPage == 1 || page < 1)
        return;
    goToPage(page >= 2 ? page - 1 : m_totalPage);
}

void ReviewDlg::on_BUTTON_PAGE_RIGHT_clicked()
{
    const int page = currentPage();
    // Going right wraps from the last page to the first: with 5 pages, page 5 goes to 1. A label
    // beyond the page count does nothing.
    if (m_totalPage == 1 || page > m_totalPage)
        return;
    goToPage(page < m_totalPage ? page + 1 : 1);
}

void ReviewDlg::slot_set_value_page(QString page)
{
    // Text that is not a number becomes 0, so it falls outside the range and is ignored.
    const int n = page.toInt();
    if (n >= 1 && n <= m_totalPage)
        goToPage(n);
}

void ReviewDlg::slotSetPage(QFileInfoList list, int totalpage)
{
    ui->TREE_PAGE->clear();
    // A total of zero or below counts as one page, so the label never reads "/ 0" and the
    // wrap-around arithmetic stays valid.
    m_totalPage = std::max(totalpage, 1);
    m_curPageList = list;
    // The last page emptied by a deletion: the page before it.
    if (currentPage() > m_totalPage) {
        // The list stays cleared, and this call fills nothing.
        goToPage(m_totalPage);
        return;
    }
    ui->LABEL_TOTAL_PAGE->setText(QStringLiteral("/ %1").arg(m_totalPage));
    if (currentPage() == 1)
        ui->LABEL_CURRENT_PAGE->setText(QStringLiteral("1"));
    // The stick's folders mirror the stick as they are opened.
    const bool stick = ResultFolderModel::isMedia(ui->TREEVIEW_FILE->folders()->selectPath());
    for (const QFileInfo& folder : list) {
        QTreeWidgetItem* item;
        // On the stick each row is a FileSystemItem rooted at its folder, so that searchSubItem
        // can list the row's subfolders when it is selected; rows of the internal storage are
        // plain items. The branch indicator stays hidden until children are known.
        if (stick) {
            auto* mirror = new fs::FileSystemItem;
            // A listed folder's path always holds a "/".
            static_cast<void>(mirror->setRootPath(folder.filePath()));
            item = mirror;
        } else {
            item = new QTreeWidgetItem;
        }
        item->setText(0, folder.fileName());
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
        ui->TREE_PAGE->addTopLevelItem(item);
    }
    update();
}

QString ReviewDlg::searchName(QTreeWidgetItem* item) const
{
    QString name;
    // Walks up through the parents and builds "/top/child/grandchild" with a leading slash, which
    // the caller strips with mid(1).
    for (QTreeWidgetItem* level = item; level; level = level->parent())
        name.prepend(QLatin1Char('/') + level->text(0));
    return name;
}

void ReviewDlg::searchSubItem(QFileInfo subFile, QTreeWidgetItem* item)
{
    // Acts only on a FileSystemItem whose path equals subFile's path; plain rows and mismatched
    // paths are left untouched.
    auto* folder = dynamic_cast<fs::FileSystemItem*>(item);
    if (!folder || folder->filePath() != subFile.filePath())
        return;
    // Listed again at each selection, and followed from then on.
    qDeleteAll(item->takeChildren());
    folder->searchSubItem(folder, false);
    const QFontMetrics metrics(ui->TREE_PAGE->font());
    bool folders = false;
    // Each visible child is sized to its text width plus 40 pixels and a height of 40, so the
    // horizontal scroll bar reaches long names. The indicator shows only when at least one child
    // is visible.
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        if (child->isHidden())
            continue;
        folders = true;
        child->setSizeHint(0, QSize(metrics.horizontalAdvance(child->text(0)) + 40, 40));
    }
    item->setChildIndicatorPolicy(folders ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicator);
    update();
}

void ReviewDlg::on_TREE_PAGE_itemSelectionChanged()
{
    const QList<QTreeWidgetItem*> selected = ui->TREE_PAGE->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem* entry = selected.first();
    m_selectPath.clear();
    // A top-level row uses its own text, and a nested row uses its chain without the leading
    // slash. For example, child "Img" under "Run1" on the stick gives kStick + "/Run1/Img".
    // m_selectPath stays empty until the subfolders have been listed.
    const QString relative = entry->parent() ? searchName(entry).mid(1) : entry->text(0);
    const QString base = m_strDiskName == kInternalStorage ? m_strLocalRoot : kStick;
    const QString full = base + QLatin1Char('/') + relative;
    if (base == kStick)
        searchSubItem(QFileInfo(full), entry);
    m_selectPath = full;
}

void ReviewDlg::on_TREE_PAGE_itemClicked(QTreeWidgetItem* item, int)
{
    // Only top-level rows expand on a click; nested stick folders are listed by selection instead.
    if (!item->parent() && item->treeWidget())
        item->treeWidget()->expandItem(item);
    update();
}

void ReviewDlg::on_BUTTON_VIEW_clicked(bool)
{
    KLOG_ENTER;
    if (ui->TREE_PAGE->selectedItems().isEmpty()) {
        m_overlay.message(kMessageSelectFirst);
        ui->BUTTON_VIEW->setChecked(false);
        return;
    }
    // On success the screen moves to the viewer. On failure the toggle is unchecked and the list
    // stays.
    if (view_current_item(m_selectPath)) {
        setMainUIState(REVIEW_STEP_VIEW);
        return;
    }
    m_overlay.message(kMessageResultUnreadable);
    ui->BUTTON_VIEW->setChecked(false);
}

void ReviewDlg::on_BUTTON_TEST_clicked(bool checked)
{
    if (checked) {
        ui->TREE_PAGE->hide();
        return;
    }
    ui->TREE_PAGE->show();
    ui->TREE_PAGE->activateWindow();
    ui->TREE_PAGE->raise();
}

void ReviewDlg::on_BUTTON_TEST_2_clicked()
{
    // The developer's button: no folder, nothing shown.
    static_cast<void>(view_current_item(QString()));
}

// --- export and deletion

void ReviewDlg::on_BUTTON_EXPORT_clicked(bool)
{
    KLOG_ENTER;
    // Pressed before the screen's first look for a stick: look now.
    if (!m_bConnectUSB)
        m_bConnectUSB = stickReady();
    if (!m_bConnectUSB) {
        m_overlay.message(kMessageInsertUsb);
        ui->BUTTON_EXPORT->setChecked(false);
        return;
    }
    // The Export toggle is unchecked once runChoice returns, which it does only after it has run
    // and disconnected the dialog.
    runChoice(ReviewFuncDlg::Export);
    ui->BUTTON_EXPORT->setChecked(false);
}

void ReviewDlg::on_BUTTON_DELETE_clicked(bool)
{
    KLOG_ENTER;
    runChoice(ReviewFuncDlg::Delete);
    ui->BUTTON_DELETE->setChecked(false);
}

void ReviewDlg::runChoice(int mode)
{
    // UniqueConnection keeps repeated runs from connecting twice, and the unmount signal is
    // connected only for exports. Every dialog-to-screen connection is removed after the run, and
    // the busy flag stays up only for the dialog's run.
    connect(&m_Reviewfuncdlg, &ReviewFuncDlg::sig_set_FuncnType, this, &ReviewDlg::slot_set_FuncType,
            Qt::UniqueConnection);
    if (mode == ReviewFuncDlg::Export)
        connect(&m_Reviewfuncdlg, &ReviewFuncDlg::sig_umount_usb, this, &ReviewDlg::slot_umount_usb,
                Qt::UniqueConnection);
    connect(this, &ReviewDlg::sig_select_error, &m_Reviewfuncdlg, &ReviewFuncDlg::slot_select_error,
            Qt::UniqueConnection);
    m_Reviewfuncdlg.setMode(mode);
    m_Reviewfuncdlg.setState(ReviewFuncDlg::Choose);
    // Cleared so that a new choice is accepted even if an earlier run ended without endChoice.
    m_bFuncRunning = false;
    theApp.m_bBusy = true;
    m_overlay.runOver(m_Reviewfuncdlg);
    // What the dialog's last choice left to be drawn is drawn before the screen shows again.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    disconnect(&m_Reviewfuncdlg, nullptr, this, nullptr);
    disconnect(this, &ReviewDlg::sig_select_error, &m_Reviewfuncdlg, nullptr);
    theApp.m_bBusy = false;
}

int ReviewDlg::selectedRow() const
{
    const QList<QTreeWidgetItem*> selected = ui->TREE_PAGE->selectedItems();
    // No selection, or a nested stick folder, gives -1. The row is also checked against
    // m_curPageList by name, so a list that no longer matches never maps to a different folder.
    if (selected.isEmpty() || selected.first()->parent())
        return -1;
    // The page's folders stand in the list in the order they came.
    const int row = ui->TREE_PAGE->indexOfTopLevelItem(selected.first());
    if (row < 0 || row >= m_curPageList.size() || m_curPageList[row].fileName() != selected.first()->text(0))
        return -1;
    return row;
}

void ReviewDlg::noSelection()
{
    // Only a reply of 1 closes the choice dialog through sig_select_error. Either way, the mode
    // and scope reset and the busy flag drops.
    if (m_overlay.message(kMessageSelectFirst) == 1)
        emit sig_select_error();
    m_nFuncMode = m_nFuncScope = -1;
    theApp.m_bBusy = false;
}

void ReviewDlg::endChoice()
{
    // Runs after every finished choice, so the internal free space shown is read again after a
    // copy or an erase.
    showInternalFreeSpace();
    theApp.m_bBusy = false;
    m_bFuncRunning = false;
    m_nFuncMode = m_nFuncScope = -1;
}

void ReviewDlg::slot_set_FuncType(int mode, int type)
{
    KLOG_ENTER;
    KLOG_VALUE("mode", mode);
    KLOG_VALUE("type", type);
    const bool exporting = mode == ReviewFuncDlg::Export;
    // The stick is checked again when the choice is made, because it can be removed while the
    // dialog waits.
    if (exporting && !stickReady()) {
        // Gone since the dialog opened: nothing is written; the dialog stays.
        theApp.m_bBusy = false;
        return;
    }
    // A choice that arrives while another is still running is ignored.
    if (m_bFuncRunning)
        return;
    m_nFuncMode = mode;
    m_nFuncScope = type;
    ResultFolderModel* folders = ui->TREEVIEW_FILE->folders();
    const int row = selectedRow();
    // Exporting or deleting the current result needs a valid selected folder; the All scope needs
    // none.
    if (type == ReviewFuncDlg::Current && row < 0) {
        noSelection();
        return;
    }
    m_bFuncRunning = true;
    // The model's current page is set so that its reload after a copy or an erase lists the page
    // on display.
    folders->m_nCurrentPage = currentPage();
    if (exporting) {
        bool copied;
        if (type == ReviewFuncDlg::Current) {
            // The selected folder is copied and pasted at the stick's root. For All, the
            // destination is set on the model and copy_all copies everything.
            ui->TREEVIEW_FILE->copy2(m_curPageList[row]);
            copied = ui->TREEVIEW_FILE->paste2(QFileInfo(kStick));
        } else {
            folders->m_dstPath = kStick;
            copied = ui->TREEVIEW_FILE->copy_all();
        }
        // A failed copy has shown its reason in the progress box.
        if (copied)
            m_Reviewfuncdlg.setState(ReviewFuncDlg::Done);
        else
            m_Reviewfuncdlg.close();
    } else {
        if (type == ReviewFuncDlg::Current) {
            folders->erase2(m_curPageList[row]);
        } else {
            // After everything is erased, the viewer's values, its image and re-analysis buttons
            // and the list are reset to one empty page, since no result remains to show.
            folders->erase_all();
            for (QLabel* label : resultValueLabels() + protocolValueLabels())
                label->clear();
            ui->BUTTON_VIEW_IMAGES->setEnabled(false);
            ui->BUTTON_REANALYZE->setEnabled(false);
            ui->LABEL_CURRENT_PAGE->setText(QStringLiteral("1"));
            ui->LABEL_TOTAL_PAGE->setText(QStringLiteral("/ 1"));
            ui->TREE_PAGE->clear();
        }
        // The viewed result may be gone: back to the list, still dimmed for the dialog.
        if (m_MainUIState == REVIEW_STEP_VIEW) {
            setMainUIState(REVIEW_STEP_RESULTS);
            m_overlay.show();
        }
        m_Reviewfuncdlg.setState(ReviewFuncDlg::Done);
    }
    endChoice();
}

void ReviewDlg::disconnect_ReviewFunc()
{
    // Only the choice signal is disconnected; the unmount and select-error connections stay until
    // runChoice removes them.
    disconnect(&m_Reviewfuncdlg, &ReviewFuncDlg::sig_set_FuncnType, this, &ReviewDlg::slot_set_FuncType);
}

void ReviewDlg::slot_umount_usb(bool bumount)
{
    // A successful eject is handled as if the monitor had reported the last stick gone, so the
    // selector returns to the internal storage if the stick was chosen. A failed or declined eject
    // leaves the stick state as it is.
    if (bumount)
        slotDetectSignal(1);
    theApp.m_bBusy = false;
}
