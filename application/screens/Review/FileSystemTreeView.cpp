/*
 * Drives the review screen's folder tree and the copy jobs started from it. A click on an item is
 * turned into a logical path and signals. copy(), copy2() and copy_all() store the operation and
 * the source list in members, and the paste calls hand these, with a destination, to runCopyJob.
 * runCopyJob starts a FileOperator thread and wires its reports to the reused progress box and to
 * whatever follows completion. It then blocks in the box's exec() until the copy is accepted or
 * the error box is dismissed.
 */
#include "Review/FileSystemTreeView.h"

#include "HomeDlg/PowerControl.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/ResultTree.h"
#include "platform/Log.h"
#include "platform/Root.h"

#include <QFileSystemModel>

#include <memory>

FileSystemTreeView::FileSystemTreeView(QWidget* parent)
    : QTreeView(parent)
    , m_pFolders(new ResultFolderModel(this))
{
    setUniformRowHeights(true);
    setIndentation(10);
    // A result folder is never renamed here.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setModel(m_pFolders->model());
    connect(m_pFolders->model(), &QFileSystemModel::rootPathChanged, this, &FileSystemTreeView::slotRootIndexUpdate);
    connect(this, &QTreeView::clicked, this, &FileSystemTreeView::slotItemClicked);
}

FileSystemTreeView::~FileSystemTreeView() = default;

void FileSystemTreeView::initialize()
{
    // Column 0 holds the name; every other column of the file-system model is hidden.
    for (int column = 1; column < m_pFolders->model()->columnCount(); ++column)
        hideColumn(column);
    m_pFolders->initialize();
}

void FileSystemTreeView::clear()
{
    clearSelection();
    clearFocus();
}

void FileSystemTreeView::copy(int)
{
    m_nOperation = file_operations_t::Copy;
}

void FileSystemTreeView::copy2(QFileInfo fi)
{
    m_nOperation = file_operations_t::Copy;
    // The existence check uses the physical path, while the list keeps the logical path that the
    // worker is given.
    if (QFileInfo::exists(platform::rootPath(fi.filePath())))
        m_srcList = QStringList{fi.filePath()};
}

bool FileSystemTreeView::paste2(QFileInfo dst)
{
    const QString path = dst.filePath();
    // A file as destination means its folder: dst.path() drops the file name.
    const bool isFile = QFileInfo(platform::rootPath(path)).isFile();
    return runCopyJob(isFile ? dst.path() : path, OnCompleted::RelistPage);
}

bool FileSystemTreeView::copy_all()
{
    m_nOperation = file_operations_t::CopyAllResults;
    // The whole folder of the current counting mode is the only source.
    m_srcList = QStringList{ResultTree::modeFolder(theApp.m_CountingMode)};
    return paste_all();
}

bool FileSystemTreeView::paste_all()
{
    return runCopyJob(m_pFolders->m_dstPath, OnCompleted::FuncComplete);
}

bool FileSystemTreeView::paste(int row, bool intoRow)
{
    const QString name = m_pFolders->rowName(row);
    QString destination = m_pFolders->selectPath();
    // Without intoRow, or for a row with no name, the copy lands in the browsed folder itself.
    if (intoRow && !name.isEmpty())
        destination += QLatin1Char('/') + name;
    return runCopyJob(destination, OnCompleted::Nothing);
}

void FileSystemTreeView::slotItemClicked(const QModelIndex& cur_node)
{
    const QFileSystemModel* model = m_pFolders->model();
    // An item whose parent is the model's root is a top-level folder; anything deeper counts as a
    // leaf.
    const bool isLeaf = model->filePath(cur_node.parent()) != model->rootPath();
    const QString path = platform::logicalPath(model->filePath(cur_node));
    if (!isLeaf)
        setExpanded(cur_node, !isExpanded(cur_node));
    emit signalItemClicked(path, isLeaf);
    // m_currentIndex is a persistent index, so it keeps pointing at the same item when rows above
    // it change. A repeated click on that item emits only signalItemClicked.
    if (cur_node != m_currentIndex) {
        m_currentIndex = cur_node;
        m_clickedPath = path;
        emit signalCurrentItemChanged(path, isLeaf);
    }
}

bool FileSystemTreeView::get_FileOperationDialog_status() const
{
    return m_FileOperationDlg.isRunning();
}

void FileSystemTreeView::slotRootIndexUpdate(const QString& new_path)
{
    setRootIndex(m_pFolders->model()->index(new_path));
    m_clickedPath.clear();
}

void FileSystemTreeView::slot_FuncComplete()
{
    emit signal_FuncComplete();
}

bool FileSystemTreeView::runCopyJob(const QString& destination, OnCompleted then)
{
    KLOG_ENTER;
    KLOG_VALUE("destination", destination);
    // The registration lets the error code travel through the queued connection from the worker
    // thread.
    qRegisterMetaType<FileOperationPasteError>("FileOperationPasteError");
    auto* worker = new FileOperator;
    // A power-off waits for the copy, which the stick stays mounted under,
    // and not for the box that shows its outcome: the hold goes with the
    // worker's last report, before the box shows it (or with the worker).
    const auto hold = std::make_shared<PowerHold>(PowerControl::Work::Export);
    // The three connections share the hold, so whichever report comes first releases it. The
    // shared pointer keeps the hold alive until the worker and its connections are gone.
    const auto release = [hold] { hold->release(); };
    connect(worker, &FileOperator::signalCompleted, worker, release);
    connect(worker, &FileOperator::signalPasteError, worker, release);
    connect(worker, &QThread::finished, worker, release);
    FileOperationDialog* box = &m_FileOperationDlg;
    connect(worker, &FileOperator::signalSetTotalFileCountAndSize, box,
            &FileOperationDialog::slotSetTotalFileCountAndSize);
    connect(worker, &FileOperator::signalSetCurrentFileCountAndSize, box,
            &FileOperationDialog::slotSetCurrentFileCountAndSize);
    connect(worker, &FileOperator::signalSyncStart, box, &FileOperationDialog::slotSyncStart);
    connect(worker, &FileOperator::signalSyncPercentage, box, &FileOperationDialog::slotSyncPercentage);
    connect(worker, &FileOperator::signalCompleted, box, &FileOperationDialog::slotCompleted);
    connect(worker, &FileOperator::signalPasteError, box, &FileOperationDialog::slotPasteError);
    if (then == OnCompleted::RelistPage)
        connect(worker, &FileOperator::signalCompleted, m_pFolders, &ResultFolderModel::slotResetPage);
    else if (then == OnCompleted::FuncComplete)
        connect(worker, &FileOperator::signalCompleted, this, &FileSystemTreeView::slot_FuncComplete);
    // The worker deletes itself once its thread ends, so nothing here keeps a pointer to it.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    m_clickedPath.clear();
    worker->setData({m_nOperation, m_srcList});
    worker->setDst(QFileInfo(destination));
    worker->start(QThread::InheritPriority);

    // Resets the reused box, hiding an OK key that an earlier error left shown, before start()
    // sets it running.
    box->initialize();
    if (then != OnCompleted::Nothing)
        box->raise();
    box->start();
    // exec() runs a nested event loop, so the queued reports from the worker reach the box while
    // this call waits.
    return box->exec() == QDialog::Accepted;
}
