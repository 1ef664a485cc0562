// The review screen's result viewer: a saved result's values and protocol
// from its CSV file, its analysed image with zoom and panning, and its raw
// image sent to be counted again.
#include "Review/ReviewDlg.h"

#include "ui_ReviewDlg.h"

#include "File_IO/ImReaderWriter.h"
#include "KovaCore/KovaCoreApp.h"
#include "Saving/ResultReport.h"
#include "platform/Log.h"
#include "platform/Root.h"

#include <QDir>
#include <QMouseEvent>
#include <QPainter>

#include <cstring>
#include <memory>

namespace {

// Compared with the count mode read from the CSV to tell a total-count result from a viability
// one.
const QString kTotalMode = QStringLiteral("Total cell counting");
// Every row placed by placeRow keeps these two columns; only its y changes with the mode.
constexpr int kTitleX = 39;
constexpr int kValueX = 300;

// The first file of a result folder matching `pattern`, by name; "" when none.
QString firstFile(const QString& folder, const QString& pattern)
{
    // An empty folder is answered at once, before any directory is listed.
    if (folder.isEmpty())
        return QString();
    // Lists the root-mapped folder sorted by name, so the first match is the lowest name; the
    // returned path keeps the folder as given, not its mapped form.
    const QStringList files = QDir(platform::rootPath(folder)).entryList({pattern}, QDir::Files, QDir::Name);
    return files.isEmpty() ? QString() : folder + QLatin1Char('/') + files.first();
}

void placeRow(QLabel* title, QLabel* value, int y)
{
    title->move(kTitleX, y);
    value->move(kValueX, y);
}

}  // namespace

// Paired index by index with the results list built in view_current_item: nine labels, in the same
// order.
QList<QLabel*> ReviewDlg::resultValueLabels() const
{
    return {ui->LABEL_TOTAL_CELL_CONCENTRATION, ui->LABEL_LIVE_CELL_CONCENTRATION, ui->LABEL_DEAD_CELL_CONCENTRATION,
            ui->LABEL_VIABILITY, ui->LABEL_AVERAGE_SIZE, ui->LABEL_TOTAL_CELL_NUMBER, ui->LABEL_LIVE_CELL_NUMBER,
            ui->LABEL_DEAD_CELL_NUMBER, ui->LABEL_COUNT_MODE};
}

// Paired index by index with the protocol list in view_current_item: the seven values first, then
// the protocol's name, eight in all.
QList<QLabel*> ReviewDlg::protocolValueLabels() const
{
    return {ui->LABEL_PROTOCOL_VALUE1, ui->LABEL_PROTOCOL_VALUE2, ui->LABEL_PROTOCOL_VALUE3, ui->LABEL_PROTOCOL_VALUE4,
            ui->LABEL_PROTOCOL_VALUE5, ui->LABEL_PROTOCOL_VALUE6, ui->LABEL_PROTOCOL_VALUE7, ui->LABEL_PROTOCOL_NAME};
}

// Returns false only when the folder holds no CSV file; otherwise it fills the labels and returns
// true, whatever the CSV reader reported.
bool ReviewDlg::view_current_item(QString folder)
{
    KLOG_ENTER;
    KLOG_VALUE("folder", folder);
    const QString csv = firstFile(folder, QStringLiteral("*.csv"));
    if (csv.isEmpty())
        return false;
    ResultReport report;
    ::get_result_from_csv(csv.toStdString(), report);
    // Puts a space before the percent sign, e.g. "85.2%" becomes "85.2 %".
    report.viability.replace(QLatin1Char('%'), QLatin1String(" %"));
    const QString size = report.averageSize;
    // Drops the last three characters and appends the unit: "9.8765" keeps "9.8" and shows "9.8
    // um"; anything shorter than three characters shows as "0.0 um".
    report.averageSize = (size.size() < 3 ? QStringLiteral("0.0") : size.left(size.size() - 3)) + QLatin1String(" um");
    report.minSearchSize = extractNumberFromString(report.minSearchSize);
    report.maxSearchSize = extractNumberFromString(report.maxSearchSize);

    // The mode is the application's current counting mode, not the CSV's, so a result of the other
    // mode is still converted with this mode's protocol layout.
    const bool viability = theApp.m_CountingMode != BF_TOTAL_CELL_COUNTING;
    if (viability) {
        // Field order follows the protocol text struct; the viability layout carries the live-cell
        // sensitivity that the total layout below lacks.
        PROTOCOL_BF_CELL_COUNTING_VIABILITY_t text{report.protocolName,     report.minSearchSize,
                                                   report.maxSearchSize,    report.cellDetectionSensitivity,
                                                   report.liveCellSensitivity, report.noiseReduction,
                                                   report.dilutionFactor};
        convert_protocol(text, m_ReviewViabilityProtocol);
        // Both gating limits are set to -1 after conversion, and the whole protocol is then copied
        // to the application as its counted viability protocol.
        m_ReviewViabilityProtocol.gating_min_size = m_ReviewViabilityProtocol.gating_max_size = -1;
        theApp.m_Counted_Viability_Protocol = m_ReviewViabilityProtocol;
    } else {
        PROTOCOL_BF_TOTAL_CELL_COUNTING_t text{report.protocolName,  report.minSearchSize,
                                               report.maxSearchSize, report.cellDetectionSensitivity,
                                               report.noiseReduction, report.dilutionFactor};
        convert_protocol(text, m_ReviewTotalProtocol);
        m_ReviewTotalProtocol.gating_min_size = m_ReviewTotalProtocol.gating_max_size = -1;
        theApp.m_Counted_Total_Protocol = m_ReviewTotalProtocol;
    }

    // The viability mode's rows, shown only there.
    for (QLabel* label : {ui->LABEL_LIVE_CELL_CONCENTRATION, ui->LABEL_DEAD_CELL_CONCENTRATION, ui->LABEL_VIABILITY,
                          ui->LABEL_LIVE_CELL_NUMBER, ui->LABEL_DEAD_CELL_NUMBER, ui->LABEL_LIVE_CELL_CONCENTRATION_TITLE,
                          ui->LABEL_DEAD_CELL_CONCENTRATION_TITLE, ui->LABEL_VIABILITY_TITLE,
                          ui->LABEL_LIVE_CELL_NUMBER_TITLE, ui->LABEL_DEAD_CELL_NUMBER_TITLE, ui->LABEL_PROTOCOL_TITLE4,
                          ui->LABEL_PROTOCOL_VALUE4})
        label->setVisible(viability);
    // These lists must keep the length and order of the label lists, since each loop below indexes
    // the values by the label count.
    const QStringList results{report.totalConcentration, report.liveConcentration, report.deadConcentration,
                              report.viability,          report.averageSize,       report.totalNumber,
                              report.liveNumber,         report.deadNumber,        report.countMode};
    const QStringList protocol{report.minSearchSize,  report.maxSearchSize,  report.cellDetectionSensitivity,
                               report.liveCellSensitivity, report.noiseReduction, report.dilutionFactor,
                               report.sizeGating,     report.protocolName};
    const QList<QLabel*> resultLabels = resultValueLabels();
    const QList<QLabel*> protocolLabels = protocolValueLabels();
    for (int i = 0; i < resultLabels.size(); ++i)
        resultLabels[i]->setText(results[i]);
    for (int i = 0; i < protocolLabels.size(); ++i)
        protocolLabels[i]->setText(protocol[i]);

    // The rows close up where the viability rows are left out.
    placeRow(ui->LABEL_AVERAGE_SIZE_TITLE, ui->LABEL_AVERAGE_SIZE, viability ? 196 : 100);
    // Total mode moves these two result rows up by 96 pixels, into the room left by the hidden
    // viability rows.
    placeRow(ui->LABEL_TOTAL_CELL_NUMBER_TITLE, ui->LABEL_TOTAL_CELL_NUMBER, viability ? 228 : 132);
    // Protocol rows 5 to 7 move up by 32 pixels in total mode, one row's spacing, closing the gap
    // of the hidden row 4.
    placeRow(ui->LABEL_PROTOCOL_TITLE5, ui->LABEL_PROTOCOL_VALUE5, viability ? 196 : 164);
    placeRow(ui->LABEL_PROTOCOL_TITLE6, ui->LABEL_PROTOCOL_VALUE6, viability ? 228 : 196);
    placeRow(ui->LABEL_PROTOCOL_TITLE7, ui->LABEL_PROTOCOL_VALUE7, viability ? 260 : 228);

    // A result of the other mode is shown but neither viewed as images nor counted again.
    const bool sameMode = (report.countMode == kTotalMode) == !viability;
    // Example: in total mode with a CSV reading "Total cell counting", both sides are true and the
    // button depends only on a *_TAG.tif file; a viability CSV there makes sameMode false and
    // disables it.
    ui->BUTTON_VIEW_IMAGES->setEnabled(sameMode && !firstFile(folder, QStringLiteral("*_TAG.tif")).isEmpty());
    ui->BUTTON_REANALYZE->setEnabled(sameMode && !firstFile(folder, QStringLiteral("*_RAW.tif")).isEmpty());
    return true;
}

// Copies each field of the shared CSV parse into the caller's references and passes its return
// value through unchanged.
int ReviewDlg::get_result_from_csv(std::string path, QString& countMode, QString& totalConcentration,
                                   QString& liveConcentration, QString& deadConcentration, QString& viability,
                                   QString& averageSize, QString& totalNumber, QString& liveNumber,
                                   QString& deadNumber, QString& protocolName, QString& minSearchSize,
                                   QString& maxSearchSize, QString& cellDetectionSensitivity,
                                   QString& liveCellSensitivity, QString& noiseReduction, QString& dilutionFactor,
                                   QString& sizeGating)
{
    ResultReport report;
    const int read = ::get_result_from_csv(std::move(path), report);
    countMode = report.countMode;
    totalConcentration = report.totalConcentration;
    liveConcentration = report.liveConcentration;
    deadConcentration = report.deadConcentration;
    viability = report.viability;
    averageSize = report.averageSize;
    totalNumber = report.totalNumber;
    liveNumber = report.liveNumber;
    deadNumber = report.deadNumber;
    protocolName = report.protocolName;
    minSearchSize = report.minSearchSize;
    maxSearchSize = report.maxSearchSize;
    cellDetectionSensitivity = report.cellDetectionSensitivity;
    liveCellSensitivity = report.liveCellSensitivity;
    noiseReduction = report.noiseReduction;
    dilutionFactor = report.dilutionFactor;
    sizeGating = report.sizeGating;
    return read;
}

QString ReviewDlg::extractNumberFromString(QString text)
{
    return ::extractNumberFromString(std::move(text));
}

void ReviewDlg::on_BUTTON_VIEW_RESULTS_clicked()
{
    // Toggles and frames are set as a pair so that only one of results and protocol shows; raise
    // puts the shown frame above its siblings.
    ui->BUTTON_VIEW_RESULTS->setChecked(true);
    ui->BUTTON_VIEW_PROTOCOL->setChecked(false);
    ui->VIEW_RESULTS_FRAME->raise();
    ui->VIEW_RESULTS_FRAME->show();
    ui->VIEW_PROTOCOL_FRAME->hide();
}

void ReviewDlg::on_BUTTON_VIEW_PROTOCOL_clicked()
{
    ui->BUTTON_VIEW_PROTOCOL->setChecked(true);
    ui->BUTTON_VIEW_RESULTS->setChecked(false);
    ui->VIEW_PROTOCOL_FRAME->raise();
    ui->VIEW_PROTOCOL_FRAME->show();
    ui->VIEW_RESULTS_FRAME->hide();
}

// --- the image viewer

void ReviewDlg::loadImage()
{
    ImReaderWriter reader;
    // The unique_ptr owns the reader's buffer and frees it with delete[] on every path out of this
    // method.
    const std::unique_ptr<unsigned char[]> pixels(reader.imread(m_strImagePath.toStdString()));
    // Only an image of the size the instrument saves fills the buffer.
    if (pixels && reader.readWidth() == uint32_t(m_Image.width()) && reader.readHeight() == uint32_t(m_Image.height())) {
        // Three bytes per pixel, copied line by line because a QImage scanline can be padded
        // beyond width*3; e.g. a 4-pixel-wide image copies 12 bytes per row.
        const int row = m_Image.width() * 3;
        for (int y = 0; y < m_Image.height(); ++y)
            std::memcpy(m_Image.scanLine(y), pixels.get() + size_t(y) * row, size_t(row));
    } else {
        KLOG << "[Error] no 2592 x 1944 image in" << m_strImagePath;
        // A missing or mis-sized image leaves a white picture rather than the previous image's
        // pixels.
        m_Image.fill(Qt::white);
    }
    // The pixmap is rendered at the zoom's picture size once here, so painting only crops it; at
    // m_Image's own size no scaling is done.
    const QSize picture = ImageNavigation::pictureSize(m_view.zoom, true);
    m_Pixmap = QPixmap::fromImage(picture == m_Image.size() ? m_Image
                                                            : m_Image.scaled(picture, Qt::IgnoreAspectRatio,
                                                                             Qt::SmoothTransformation));
}

void ReviewDlg::on_BUTTON_VIEW_IMAGES_clicked()
{
    // Looks up the tagged image in m_selectPath; without one the screen does not change.
    const QString image = firstFile(m_selectPath, QStringLiteral("*_TAG.tif"));
    if (image.isEmpty())
        return;
    setMainUIState(REVIEW_STEP_IMAGE);
    // Each opening starts from the default view, so zoom and pan from an earlier image do not
    // carry over.
    m_view = ImageNavigation::View();
    ui->BUTTON_ZOOM->setText(ImageNavigation::zoomCaption(m_view.zoom));
    m_strImagePath = image;
    m_bImageShown = true;
    loadImage();
    update(ImageNavigation::kImageArea);
}

// The hidden image button of the form shows the image as "Images >" does.
void ReviewDlg::on_BUTTON_REVIEW_IMAGE_clicked()
{
    on_BUTTON_VIEW_IMAGES_clicked();
}

void ReviewDlg::on_BUTTON_ZOOM_clicked()
{
    // zoomStep gives the next zoom and a view fitted to it; the image is re-scaled only if shown,
    // otherwise the new zoom applies at the next loadImage.
    m_view = ImageNavigation::zoomStep(m_view, true);
    ui->BUTTON_ZOOM->setText(ImageNavigation::zoomCaption(m_view.zoom));
    if (m_bImageShown && !m_strImagePath.isEmpty())
        loadImage();
    update(ImageNavigation::kImageArea);
}

void ReviewDlg::on_BUTTON_CLOSE_clicked()
{
    // With the flag cleared, paintEvent no longer draws the image and mouse presses start no drag.
    m_bImageShown = false;
    setMainUIState(REVIEW_STEP_VIEW);
}

void ReviewDlg::on_BUTTON_REANALYZE_clicked()
{
    // Sends the raw image's path to be counted again; a result without a *_RAW.tif file sends
    // nothing.
    const QString raw = firstFile(m_selectPath, QStringLiteral("*_RAW.tif"));
    if (!raw.isEmpty())
        emit signal_analysis(raw);
}

void ReviewDlg::mousePressEvent(QMouseEvent* event)
{
    if (!m_bImageShown)
        return;
    const QPoint point = event->localPos().toPoint();
    // A press on the area's edge starts no drag.
    m_bDragging = ImageNavigation::kImageArea.contains(point, true);
    // m_last is kept relative to the image area's top-left, the same frame drag() receives in
    // mouseMoveEvent.
    if (m_bDragging)
        m_last = point - ImageNavigation::kImageArea.topLeft();
}

void ReviewDlg::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->localPos().toPoint();
    // Moves outside the area are ignored but do not end the drag; it carries on when the pointer
    // comes back inside.
    if (!m_bDragging || !ImageNavigation::kImageArea.contains(point))
        return;
    const QPoint current = point - ImageNavigation::kImageArea.topLeft();
    m_view = ImageNavigation::drag(m_view, m_last, current, true);
    // Updating m_last makes each move apply only the offset since the previous event.
    m_last = current;
    update(ImageNavigation::kImageArea);
}

void ReviewDlg::mouseReleaseEvent(QMouseEvent*)
{
    m_bDragging = false;
}

void ReviewDlg::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    if (m_bImageShown) {
        QPainter painter(this);
        const QRect area = ImageNavigation::kImageArea;
        // Crops the pre-scaled pixmap at the view's origin to the area's size, so panning changes
        // only the source rectangle.
        painter.drawPixmap(area.topLeft(), m_Pixmap, QRect(m_view.origin, area.size()));
        painter.setPen(QColor(255, 0, 0));
        // A fixed 100x68 red frame at the area's top-left, with the navigator rectangle drawn
        // after it in the same pen.
        painter.drawRect(QRect(area.topLeft(), QSize(100, 68)));
        QRect navigator;
        SetNavigatorRect(navigator);
        painter.drawRect(navigator);
    }
    // The header clock label is refreshed on every repaint of the dialog, with or without an
    // image.
    ui->LABEL_COMMON_DATETIME->setText(theApp.m_strDateTime);
}

void ReviewDlg::SetNavigatorRect(QRect& rect)
{
    // Derived from the current view at each paint, so it follows every zoom and drag.
    rect = ImageNavigation::navigatorRect(m_view, true);
}
