/*
 * Runs the review screen. setMainUIState switches among the results list, the view and image pages
 * and the previous-counts table, hiding the shared widgets first. The previous-counts table is
 * filled from the mode's master CSV, newest line first; the counting mode picks the columns from
 * kTotalColumns or kViabilityColumns, and cellText formats each cell. Export writes the table to a
 * temporary file, copies it to the stick under a name that no entry there holds, and removes the
 * temporary file. Delete removes the master and its copy after a confirmation and reads theApp's
 * table again. The folder model's signals feed the disk list, the free space and the page labels.
 */
#include "Review/ReviewDlg.h"

#include "ui_ReviewDlg.h"

#include "Common/CommonResources.h"
#include "Common/ScreenHeader.h"
#include "File_IO/CSVReaderWriter.h"
#include "File_IO/PartFile.h"
#include "File_IO/copy.h"
#include "Keyboard/NumberKeypadDlg.h"
#include "KovaCore/Fonts.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"
#include "KovaCore/ResultTree.h"
#include "FileManager/ResultFolderModel.h"
#include "HomeDlg/PowerControl.h"
#include "MediaMonitor/MediaMonitor.h"
#include "platform/Log.h"
#include "platform/Root.h"

#include <QFile>
#include <QHeaderView>
#include <QLocale>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <memory>

#include <unistd.h>

namespace {

// Message numbers passed to m_overlay.message(); the delete question's answer 1 goes ahead with
// the delete.
constexpr int kMessageDiskFull = 5;
constexpr int kMessageExported = 41;
constexpr int kMessageDeleteAllCounts = 42;
constexpr int kMessageInsertUsb = 45;
const QString kMountPoint = QString::fromLatin1(ResultTree::kStickMount);
// The temporary export file lies under the install directory's log folder and is written through
// its logical path.
const QString kExportTemp = QStringLiteral("%1%2/%3").arg(QLatin1String(kova::kInstallDir), QStringLiteral("/log"),
                                                          QStringLiteral("temp.csv"));
// The longest name part the User/File column shows before the name is cut and marked with dots.
constexpr int kShortened = 16;

// How a column of the previous-counts table shows its fields.
enum class Cell {
    UserFile,       // two names, each cut to 16 characters, on two lines
    Plain,          // the field as stored
    Concentration,  // "2.5e6" as "2.5 x 10e6", the cell number below
    AverageSize,    // "-nan" and "-inf" as "0.0"
};

// field indexes the parsed CSV line; second, when it is not -1, gives the value shown on the
// column's second line.
struct Column
{
    const char* title;
    int width;
    Cell cell;
    int field;        // of the stored line
    int second = -1;  // the field on the second line
};

// Each entry maps a column title and pixel width to the fields it shows. The viability table has
// three concentration columns, so its later fields are shifted along.
const Column kTotalColumns[] = {
    {"User/File", 140, Cell::UserFile, 0, 1},
    {"Date/Time", 140, Cell::Plain, 2},
    {"[Total cell]", 110, Cell::Concentration, 3, 4},
    {"Avg. size", 60, Cell::AverageSize, 5},
    {"Protocol", 140, Cell::Plain, 6},
};
const Column kViabilityColumns[] = {
    {"User/File", 140, Cell::UserFile, 0, 1},
    {"Date/Time", 140, Cell::Plain, 2},
    {"[Total cell]", 110, Cell::Concentration, 3, 4},
    {"[Live cell]", 110, Cell::Concentration, 5, 6},
    {"[Dead cell]", 110, Cell::Concentration, 7, 8},
    {"Viability", 60, Cell::Plain, 9},
    {"Avg. size", 60, Cell::AverageSize, 10},
    {"Protocol", 140, Cell::Plain, 11},
};

QString shortened(const QString& text)
{
    // A 20-character name shows as its first 16 characters followed by three dots; a name of 16
    // characters or fewer is kept whole.
    return text.size() > kShortened ? text.left(kShortened) + QStringLiteral("...") : text;
}

// A cell is filled only when the line holds all of its fields.
QString cellText(const Column& column, const QStringList& fields)
{
    // With second at -1, max() leaves only field to check. A viability line of 8 fields leaves the
    // Dead cell column (fields 7 and 8) and every column after it empty.
    if (std::max(column.field, column.second) >= fields.size())
        return QString();
    const QString first = fields[column.field];
    switch (column.cell) {
    case Cell::UserFile:
        return shortened(first) + QLatin1Char('\n') + shortened(fields[column.second]);
    case Cell::Plain:
        return first;
    case Cell::Concentration:
        // Every 'e' is replaced, so "2.5e6" with cell number "120" becomes "2.5 x 10e6" above
        // "120".
        return QString(first).replace(QLatin1Char('e'), QLatin1String(" x 10e")) + QLatin1Char('\n')
               + fields[column.second];
    case Cell::AverageSize:
        return first == QLatin1String("-nan") || first == QLatin1String("-inf") ? QStringLiteral("0.0") : first;
    }
    return QString();
}

template <size_t N>
QList<Column> columnsOf(const Column (&columns)[N])
{
    // Copies the whole array, so the list has as many entries as the table has rows.
    return QList<Column>(std::begin(columns), std::end(columns));
}

QList<Column> modeColumns()
{
    // The mode is read on every call, so headers and rows follow whatever mode is current at that
    // moment.
    return isViabilityMode() ? columnsOf(kViabilityColumns) : columnsOf(kTotalColumns);
}

}  // namespace

const QString ReviewDlg::kInternalStorage = QStringLiteral("Internal\nStorage");
const QString ReviewDlg::kUsb = QStringLiteral("USB");

ReviewDlg::Seams& ReviewDlg::seams()
{
    // One Seams object shared by every ReviewDlg, built on first use.
    static Seams s;
    return s;
}

ReviewDlg::ReviewDlg(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint)
    , ui(new Ui::ReviewDlg)
    , m_overlay(this)
{
    KLOG_ENTER;
    initCommonResources();
    Q_INIT_RESOURCE(ReviewResources);
    Q_INIT_RESOURCE(CountResources);  // the zoom key
    ui->setupUi(this);
    setFont();

    // The table stays hidden until the Previous Counts key shows it.
    ui->TABLEWIDGET_CSV->hide();
    // The column count must be set before init_tablecsv fills rows, because setItem only places
    // items in columns that exist.
    prev_counts_initialize();
    init_tablecsv();
    updateCsvButtons();

    // Without a media monitor no stick signals arrive, and stickReady() then reports no stick.
    if (theApp.m_pMediaMonitor)
        connect(theApp.m_pMediaMonitor, &MediaMonitor::detectSignal, this, &ReviewDlg::slotDetectSignal);
    ResultFolderModel* folders = ui->TREEVIEW_FILE->folders();
    connect(folders, &ResultFolderModel::signalCreateDiskList, this, &ReviewDlg::slotApplyDiskList);
    connect(folders, &ResultFolderModel::signalSetDiskSpace, this, &ReviewDlg::slotSetDiskSpace);
    connect(folders, &ResultFolderModel::sigPagecomplete, this, &ReviewDlg::slotSetPage);
    connect(this, &ReviewDlg::signalDirectorySelected2, folders, &ResultFolderModel::slotResetList2);
    connect(this, &ReviewDlg::signalDirectorySelected3, folders, &ResultFolderModel::slotResetList3);

    // A press on either page label opens the page keypad in eventFilter.
    ui->LABEL_CURRENT_PAGE->installEventFilter(this);
    ui->LABEL_TOTAL_PAGE->installEventFilter(this);
    showCountingMode(ui->LABEL_MODE, ui->LABEL_COMMON_PROTOCOL);

    // Starts as a white image of the navigation picture size.
    m_Image = QImage(ImageNavigation::pictureSize(4, true), QImage::Format_RGB888);
    m_Image.fill(Qt::white);
    // The USB search runs after kUsbSearchDelayMs, once the event loop is running, rather than
    // inside the constructor.
    QTimer::singleShot(kUsbSearchDelayMs, this, &ReviewDlg::SearchUSB);

    for (QWidget* hidden : {static_cast<QWidget*>(ui->BUTTON_REVIEW_IMAGE), static_cast<QWidget*>(ui->LIST_DISK),
                            static_cast<QWidget*>(ui->BUTTON_DISK_LIST), static_cast<QWidget*>(ui->BUTTON_TEST),
                            static_cast<QWidget*>(ui->BUTTON_TEST_2)})
        hidden->hide();
    // The form's placeholder rows; the result list fills it page by page.
    ui->TREE_PAGE->clear();
    // Starts on internal storage, with the current mode's result folder as the local root.
    m_strDiskName = kInternalStorage;
    m_strLocalRoot = ResultTree::modeFolder(theApp.m_CountingMode);
    ui->TREEVIEW_FILE->initialize();
    // Opens on the results page; this call also records m_MainUIState.
    setMainUIState(REVIEW_STEP_RESULTS);
}

ReviewDlg::~ReviewDlg()
{
    delete ui;
}

bool ReviewDlg::stickReady()
{
    return theApp.m_pMediaMonitor && theApp.m_pMediaMonitor->searchUSB();
}

QDateTime ReviewDlg::now() const
{
    // Uses the clock set in seams() when there is one, so the export name can be tied to a known
    // time.
    return seams().now ? seams().now() : QDateTime::currentDateTime();
}

void ReviewDlg::setFont()
{
    const auto apply = [](std::initializer_list<QWidget*> widgets, int pixels, int weight) {
        for (QWidget* w : widgets)
            w->setFont(notoSans(pixels, weight));
    };
    apply({ui->BUTTON_REVIEW_RESULTS, ui->BUTTON_PREVIOUS_COUNTS, ui->BUTTON_VIEW, ui->BUTTON_EXPORT, ui->BUTTON_DELETE,
           ui->BUTTON_EXPORT_CSV, ui->BUTTON_DELETE_CSV},
          20, 57);
    apply({ui->BUTTON_ZOOM}, 22, 57);
    apply({ui->LABEL_REVIEW_TITLE}, 24, QFont::Bold);
    apply({ui->LABEL_CURRENT_PAGE}, 20, QFont::DemiBold);
    apply({ui->BUTTON_VIEW_RESULTS, ui->BUTTON_VIEW_PROTOCOL, ui->BUTTON_VIEW_IMAGES, ui->BUTTON_REANALYZE}, 20, 57);
    apply({ui->LABEL_TOTAL_PAGE}, 20, QFont::Normal);
    apply({ui->TREEVIEW_FILE, ui->TREE_PAGE, ui->BUTTON_DISK, ui->LABEL_DISK_DISABLE, ui->BUTTON_DISK_LIST}, 18,
          QFont::Normal);
    apply({ui->LABEL_FREE_DISK}, 18, QFont::DemiBold);
    apply({ui->LABEL_LOGIN_ID}, 15, QFont::Light);
    apply({ui->LABEL_COMMON_TITLE, ui->LABEL_COMMON_TITLE2, ui->LABEL_COMMON_DATETIME, ui->LABEL_COMMON_PROTOCOL}, 15,
          57);
    apply({ui->LABEL_COUNT_MODE, ui->LABEL_TOTAL_CELL_CONCENTRATION, ui->LABEL_LIVE_CELL_CONCENTRATION,
           ui->LABEL_DEAD_CELL_CONCENTRATION, ui->LABEL_VIABILITY, ui->LABEL_AVERAGE_SIZE, ui->LABEL_TOTAL_CELL_NUMBER,
           ui->LABEL_LIVE_CELL_NUMBER, ui->LABEL_DEAD_CELL_NUMBER, ui->LABEL_PROTOCOL_NAME, ui->LABEL_PROTOCOL_VALUE1,
           ui->LABEL_PROTOCOL_VALUE2, ui->LABEL_PROTOCOL_VALUE3, ui->LABEL_PROTOCOL_VALUE4, ui->LABEL_PROTOCOL_VALUE5,
           ui->LABEL_PROTOCOL_VALUE6, ui->LABEL_PROTOCOL_VALUE7, ui->LABEL_RESULTS_TITLE},
          18, 57);
    apply({ui->LABEL_COUNT_MODE_TITLE, ui->LABEL_TOTAL_CELL_CONCENTRATION_TITLE, ui->LABEL_LIVE_CELL_CONCENTRATION_TITLE,
           ui->LABEL_DEAD_CELL_CONCENTRATION_TITLE, ui->LABEL_VIABILITY_TITLE, ui->LABEL_AVERAGE_SIZE_TITLE,
           ui->LABEL_TOTAL_CELL_NUMBER_TITLE, ui->LABEL_LIVE_CELL_NUMBER_TITLE, ui->LABEL_DEAD_CELL_NUMBER_TITLE,
           ui->LABEL_PROTOCOL_NAME_TITLE, ui->LABEL_PROTOCOL_TITLE1, ui->LABEL_PROTOCOL_TITLE2, ui->LABEL_PROTOCOL_TITLE3,
           ui->LABEL_PROTOCOL_TITLE4, ui->LABEL_PROTOCOL_TITLE5, ui->LABEL_PROTOCOL_TITLE6, ui->LABEL_PROTOCOL_TITLE7},
          18, QFont::Normal);
}

void ReviewDlg::setMainUIState(ReviewSteps state)
{
    // Widgets that only some steps show are hidden first, so each case shows just its own. The
    // function mode and scope are reset on every switch.
    for (QWidget* w : {static_cast<QWidget*>(ui->REVIEW_RESULTS), static_cast<QWidget*>(ui->PREVIOUS_COUNTS),
                       static_cast<QWidget*>(ui->BUTTON_CLOSE), static_cast<QWidget*>(ui->BUTTON_ZOOM),
                       static_cast<QWidget*>(ui->LISTWIDGET_FILELIST), static_cast<QWidget*>(ui->TREE_PAGE)})
        w->hide();
    ui->BUTTON_HOME->show();
    ui->BUTTON_PREVIOUS_COUNTS->setChecked(false);
    m_nFuncMode = m_nFuncScope = -1;

    switch (state) {
    case REVIEW_STEP_RESULTS:
        ui->BUTTON_REVIEW_RESULTS->setChecked(true);
        ui->BUTTON_VIEW->setChecked(false);
        ui->LABEL_REVIEW_TITLE->setText(QStringLiteral("Review Results"));
        // The results keys are stacked 80 pixels apart, with Previous Counts placed below them.
        ui->BUTTON_VIEW->move(0, 80);
        ui->BUTTON_EXPORT->move(0, 160);
        ui->BUTTON_DELETE->move(0, 240);
        ui->BUTTON_PREVIOUS_COUNTS->move(0, 320);
        for (QWidget* w : {ui->BUTTON_VIEW, ui->BUTTON_EXPORT, ui->BUTTON_DELETE})
            w->show();
        ui->REVIEW_RESULTS->show();
        ui->TREE_PAGE->show();
        ui->TREE_PAGE->activateWindow();
        ui->TREE_PAGE->raise();
        for (QWidget* w : {static_cast<QWidget*>(ui->BUTTON_DELETE_CSV), static_cast<QWidget*>(ui->BUTTON_EXPORT_CSV),
                           static_cast<QWidget*>(ui->VIEW_FRAME), static_cast<QWidget*>(ui->LABEL_FAKE)})
            w->hide();
        break;
    // The view step leaves the title and the left-hand keys as they were and opens the results tab
    // of the view frame.
    case REVIEW_STEP_VIEW:
        ui->BUTTON_VIEW->setChecked(true);
        ui->BUTTON_REVIEW_RESULTS->setChecked(false);
        ui->VIEW_FRAME->show();
        ui->VIEW_RESULTS_FRAME->show();
        ui->VIEW_RESULTS_FRAME->raise();
        ui->VIEW_IMAGE_FRAME->hide();
        ui->BUTTON_VIEW_RESULTS->setChecked(true);
        ui->BUTTON_VIEW_PROTOCOL->setChecked(false);
        ui->REVIEW_MENU->setEnabled(true);
        break;
    // The image step disables the review menu while the image frame is shown.
    case REVIEW_STEP_IMAGE:
        ui->VIEW_IMAGE_FRAME->show();
        ui->VIEW_IMAGE_FRAME->raise();
        ui->BUTTON_ZOOM->show();
        ui->BUTTON_CLOSE->show();
        ui->VIEW_FRAME->hide();
        ui->VIEW_RESULTS_FRAME->hide();
        ui->REVIEW_MENU->setEnabled(false);
        break;
    case REVIEW_STEP_PREVIOUS_COUNTS:
        ui->BUTTON_PREVIOUS_COUNTS->setChecked(true);
        ui->BUTTON_REVIEW_RESULTS->setChecked(false);
        ui->BUTTON_VIEW->setChecked(false);
        ui->LABEL_REVIEW_TITLE->setText(QStringLiteral("Previous Counts"));
        for (QWidget* w : {ui->BUTTON_VIEW, ui->BUTTON_EXPORT, ui->BUTTON_DELETE})
            w->hide();
        // Previous Counts moves up to the first slot, and the CSV keys take the places the results
        // keys had.
        ui->BUTTON_PREVIOUS_COUNTS->move(0, 80);
        ui->BUTTON_EXPORT_CSV->move(0, 160);
        ui->BUTTON_DELETE_CSV->move(0, 240);
        ui->BUTTON_EXPORT_CSV->show();
        ui->BUTTON_DELETE_CSV->show();
        ui->PREVIOUS_COUNTS->show();
        ui->PREVIOUS_COUNTS->raise();
        ui->LABEL_FAKE->show();
        ui->VIEW_FRAME->hide();
        break;
    default:
        // An unknown step returns before m_MainUIState is set, leaving the shared widgets hidden.
        return;
    }
    m_MainUIState = state;
}

void ReviewDlg::on_BUTTON_REVIEW_RESULTS_clicked(bool)
{
    setMainUIState(REVIEW_STEP_RESULTS);
}

void ReviewDlg::on_BUTTON_PREVIOUS_COUNTS_clicked()
{
    setMainUIState(REVIEW_STEP_PREVIOUS_COUNTS);
    // The table was hidden at construction, so this step shows it explicitly.
    ui->TABLEWIDGET_CSV->show();
}

void ReviewDlg::on_BUTTON_HOME_clicked()
{
    // Home is chosen by setting the app's current dialog before the screen closes.
    theApp.m_nCurrentDialog = KOVACORE_HOME_DIALOG;
    close();
}

bool ReviewDlg::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == ui->LABEL_CURRENT_PAGE || watched == ui->LABEL_TOTAL_PAGE)
        && event->type() == QEvent::MouseButtonPress) {
        // A local keypad, destroyed at the end of this block; a chosen page reaches
        // slot_set_value_page through signal_set_value.
        NumberKeypadDlg keypad;
        keypad.set_mode(NUMBER_KEYPAD_NUMBER);
        connect(&keypad, &NumberKeypadDlg::signal_set_value, this, &ReviewDlg::slot_set_value_page);
        keypad.set_range_value(999, 1, 3);
        m_overlay.runOver(keypad);
    }
    // The press is handed on to QDialog's filter rather than consumed here.
    return QDialog::eventFilter(watched, event);
}


void ReviewDlg::prev_counts_initialize()
{
    QTableWidget* table = ui->TABLEWIDGET_CSV;
    const QList<Column> columns = modeColumns();
    table->setColumnCount(columns.size());
    for (int i = 0; i < columns.size(); ++i) {
        table->setHorizontalHeaderItem(i, new QTableWidgetItem(QLatin1String(columns[i].title)));
        table->setColumnWidth(i, columns[i].width);
    }
    table->horizontalHeader()->setFixedHeight(40);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    table->verticalHeader()->hide();
    table->setFont(notoSans(12, 57));
}

void ReviewDlg::init_tablecsv()
{
    QTableWidget* table = ui->TABLEWIDGET_CSV;
    // Starts from no rows, so a reread after a delete leaves no stale rows behind.
    table->setRowCount(0);
    const std::unique_ptr<CSVReaderWriter> master = ResultTree::readPreviousCounts(theApp.m_CountingMode);
    const std::vector<std::string> lines = master ? master->csv() : std::vector<std::string>();
    // Newest first, without the header (line 0); a master not read shows none.
    for (std::size_t i = lines.size(); i > 1; --i)
        fillRow(table->rowCount(), lines[i - 1]);
    table->resizeRowsToContents();
}

void ReviewDlg::fillRow(int row, const std::string& line)
{
    std::vector<std::string> parsed;
    // Fields the line lacks leave their cells empty through cellText's bound check.
    CSVReaderWriter::parse(line, parsed);
    QStringList fields;
    for (const std::string& field : parsed)
        fields << QString::fromStdString(field);
    QTableWidget* table = ui->TABLEWIDGET_CSV;
    // Inserting at `row` shifts the rows below it down by one.
    table->insertRow(row);
    const QList<Column> columns = modeColumns();
    for (int i = 0; i < columns.size(); ++i) {
        auto* item = new QTableWidgetItem(cellText(columns[i], fields));
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        table->setItem(row, i, item);
    }
}

void ReviewDlg::slotAppendCSVData(std::string line)
{
    // A new count goes to row 0, which keeps the newest-first order that init_tablecsv builds.
    fillRow(0, line);
    ui->TABLEWIDGET_CSV->resizeRowsToContents();
}

void ReviewDlg::slotFilenameReplaced(int row, QString name)
{
    // A missing row, or a row with an empty first cell, is ignored.
    QTableWidgetItem* userFile = ui->TABLEWIDGET_CSV->item(row, 0);
    if (!userFile)
        return;
    // Keeps the first line (the user) and replaces the file line with `name` as given, not cut to
    // 16 characters.
    userFile->setText(userFile->text().section(QLatin1Char('\n'), 0, 0) + QLatin1Char('\n') + name);
}

void ReviewDlg::updateCsvButtons()
{
    // Two lines mean the header and at least one count. This reads theApp's loaded table, not the
    // file.
    const bool counts = theApp.m_pPreviousCountCSV && theApp.m_pPreviousCountCSV->csv().size() >= 2;
    ui->BUTTON_EXPORT_CSV->setEnabled(counts);
    ui->BUTTON_DELETE_CSV->setEnabled(counts);
}

QString ReviewDlg::exportName() const
{
    const QDateTime time = now();
    // The C locale keeps the month abbreviation in English whatever the system locale is. The name
    // is the mode's stem, then day, month and year, an underscore, and the time to the second.
    const QString stem = QStringLiteral("PreviousCount_%1%2%3")
                             .arg(isViabilityMode() ? QStringLiteral("BF_CellCountingViability_")
                                                    : QStringLiteral("BF_TotalCellCounting_"),
                                  QLocale::c().toString(time.date(), QStringLiteral("ddMMMyyyy_")),
                                  time.time().toString(QStringLiteral("hhmmss")));
    QString name = stem + QStringLiteral(".csv");
    // Anything at a name takes it, a dangling link included: nothing on the stick is replaced.
    for (int n = 1; nameTaken(platform::rootPath(kMountPoint + QLatin1Char('/') + name)); ++n)
        name = stem + QStringLiteral(" (%1).csv").arg(n);
    return name;
}

void ReviewDlg::on_BUTTON_EXPORT_CSV_clicked(bool)
{
    KLOG_ENTER;
    // The stick is asked now: it may have gone since it was last reported.
    if (!stickReady()) {
        m_overlay.message(kMessageInsertUsb);
    } else {
        // The busy flag is raised only while exporting, but it is cleared on both paths.
        theApp.m_bBusy = true;
        m_overlay.message(exportPreviousCounts() ? kMessageExported : kMessageDiskFull);
    }
    // The key is unchecked after the message, whatever the outcome.
    ui->BUTTON_EXPORT_CSV->setChecked(false);
    theApp.m_bBusy = false;
}

bool ReviewDlg::exportPreviousCounts() const
{
    // The power hold lasts for the whole function, so a power-off waits for the temporary write,
    // the copy and the sync.
    const PowerHold hold(PowerControl::Work::PreviousCountsExport);
    const QString temp = platform::rootPath(kExportTemp);
    const std::unique_ptr<CSVReaderWriter> master = ResultTree::readPreviousCounts(theApp.m_CountingMode);
    // A master that can't be read or written out ends the export before any name on the stick is
    // chosen.
    if (!master || !master->reverseWrite(kExportTemp.toUtf8().constData())) {
        KLOG << "[Error] the table to export was not written:" << kExportTemp;
        return false;
    }
    const QString destination = kMountPoint + QLatin1Char('/') + exportName();
    // enabletoExport is asked first, and a false answer skips the copy; ::copy reports success
    // with 0.
    const bool copied = MediaMonitor::enabletoExport(kExportTemp, kMountPoint)
                        && ::copy(kExportTemp.toUtf8().constData(), destination.toUtf8().constData()) == 0;
    // The temporary file is removed whether or not the copy succeeded.
    QFile::remove(temp);
    if (!copied) {
        // A failed copy leaves nothing under the name.
        KLOG << "[Error] the table was not copied to" << destination;
        return false;
    }
    ::sync();
    return true;
}

void ReviewDlg::on_BUTTON_DELETE_CSV_clicked(bool)
{
    KLOG_ENTER;
    theApp.m_bBusy = true;
    // Any answer other than 1 leaves the files and the table as they are, but still unchecks the
    // key and clears the busy flag.
    if (m_overlay.message(kMessageDeleteAllCounts) == 1) {
        const int mode = theApp.m_CountingMode;
        for (const QString& file : {ResultTree::previousCountMaster(mode), ResultTree::previousCountCopy(mode)}) {
            const QString physical = platform::rootPath(file);
            // A file that is already absent is not logged; only a failed removal that leaves the
            // file in place is.
            if (!QFile::remove(physical) && QFile::exists(physical))
                KLOG << "[Error] not removed:" << file;
        }
        // The app's loaded table is freed and replaced by a fresh read, so updateCsvButtons judges
        // the files as they now are.
        delete theApp.m_pPreviousCountCSV;
        theApp.m_pPreviousCountCSV = ResultTree::readPreviousCounts(theApp.m_CountingMode).release();
        // What is left of the master, which is nothing once it is gone.
        init_tablecsv();
        updateCsvButtons();
    }
    ui->BUTTON_DELETE_CSV->setChecked(false);
    theApp.m_bBusy = false;
}
