/*
 * Builds the counting screen and drives its pages. The constructor sets up fonts, the
 * cell-counting engine, and a worker that lives on its own thread and is reached only through
 * signals. It also prepares one frame image per camera mode, whose raw bits the worker and camera
 * code write into. Init resets the screen for each new session; setMainUIState and
 * CountButtonState then switch pages and lock or unlock the controls around each step. leave and
 * the destructor undo this in a fixed order: the worker thread is stopped before the camera and
 * the child dialogs go.
 */
#include "Count/CountDlg.h"

#include "Count/DiluionCalculatorDlg.h"
#include "Count/SavePrintDlg.h"

#include "ui_CountDlg.h"

#include "Camera/OV5642Camera.h"
#include "Common/CommonResources.h"
#include "Common/ScreenHeader.h"
#include "Controller/Controller.h"
#include "Debug/DebugMessage.h"
#include "DoCellCounting/DoCellCounting.h"
#include "HomeDlg/PowerControl.h"
#include "KovaCore/Fonts.h"
#include "KovaCore/FreedMemory.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"
#include "Message/MessageDlg.h"

#include "platform/CommandRunner.h"
#include "platform/Log.h"
#include "platform/Root.h"

#include "velimbio/CellCounter.h"

#include <QKeyEvent>
#include <QThread>

#include <algorithm>

// Resources of a static library are registered from the global namespace.
static void initCountResources()
{
    initCommonResources();
    Q_INIT_RESOURCE(CountResources);
}

namespace {

constexpr float kPixelSizeUm = 1.4f;

// One row of the Result page: its title and value labels, its text, and
// whether total cell counting shows it too.
struct ResultRow
{
    QLabel* title;
    QLabel* value;
    // A reference into m_ResultTexts: the rows are built and used only inside setResult, so they
    // must not outlive that call.
    const QString& text;
    bool inTotalCounting;
};

}  // namespace

// One Seams shared by every CountDlg, made on the first call.
CountDlg::Seams& CountDlg::seams()
{
    static Seams s;
    return s;
}

CountDlg::CountDlg(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint)
    , m_BackLabel(this)
    , ui(new Ui::CountDlg)
{
    KLOG_ENTER;
    initCountResources();
    ui->setupUi(this);
    setFixedSize(800, 480);
    setFont();

    m_DebugMessage = new DebugMessage(this);
    m_DebugMessage->setGeometry(200, 80, 600, 400);
    m_DebugMessage->hide();
    connect(this, &CountDlg::sig_debug_Message, this, &CountDlg::slot_debug_Message);

    setMainUIState(StateCount);
    ui->BUTTON_ZOOM->setText(ImageNavigation::zoomCaption(1));
    // The buttons stay disabled while the screen is being set up; they are enabled again at the
    // end of the constructor.
    CountButtonState(false);
    ui->BUTTON_TAG->setChecked(false);

    // The engine belongs to theApp and is made only once. Later screens reuse it, so the size
    // calibration here is applied only when it is first created.
    if (!theApp.m_pCellCounter) {
        theApp.m_pCellCounter = new VelimBio::CellCounter(
            3, KovaCoreApp::kCanvasRows, KovaCoreApp::kCanvasCols, static_cast<float>(theApp.m_fVolumeFactor),
            static_cast<float>(theApp.m_fLensMagnification), kPixelSizeUm);
        theApp.m_pCellCounter->setSizeCalibration(theApp.m_fSlope, theApp.m_fIntercept);
    }

    // Registering std::string lets it travel through queued connections between this thread and
    // the counting thread.
    qRegisterMetaType<std::string>("std::string");
    m_pDoCellCounting = new DoCellCounting;
    m_pCountingThread = new QThread;
    // The worker is moved before its thread starts. Because of that, doWork and its completion
    // signals cross threads as queued calls.
    m_pDoCellCounting->moveToThread(m_pCountingThread);
    connect(this, &CountDlg::start_do_counting, m_pDoCellCounting, &DoCellCounting::doWork);
    connect(m_pDoCellCounting, qOverload<>(&DoCellCounting::completed), this, &CountDlg::receiveCountingCompleted);
    connect(m_pDoCellCounting, &DoCellCounting::signalCameraModeChangeFailed, this,
            &CountDlg::slotCameraModeChangeFailed);
    connect(m_pDoCellCounting, &DoCellCounting::signalReAnalysisFailed, this, &CountDlg::slotReAnalysisFailed);
    // The worker is deleted when its thread finishes, so the destructor only has to delete the
    // thread object.
    connect(m_pCountingThread, &QThread::finished, m_pDoCellCounting, &QObject::deleteLater);
    m_pCountingThread->start(QThread::InheritPriority);
    // Registers the thread with ProgramEnd under "counting". The destructor either resets this
    // record or deliberately keeps it alive.
    m_countingEnd = std::make_unique<ProgramEnd::Stop>("counting", *m_pCountingThread);

    connect(&m_ProgressTimer, &QTimer::timeout, this, &CountDlg::InvalidateProgressbar);
    m_answerTimer.setSingleShot(true);
    // A single-shot precise timer, so sendAnswer fires close to the interval it was started with.
    m_answerTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_answerTimer, &QTimer::timeout, this, &CountDlg::sendAnswer);

    // Indexed by mode from ModeVga to ModeFull, so there must be one size for each mode. ModeFull
    // uses the engine's canvas size.
    const QSize sizes[] = {{640, 480}, {1280, 960}, {KovaCoreApp::kCanvasCols, KovaCoreApp::kCanvasRows}};
    for (int mode = ModeVga; mode <= ModeFull; ++mode) {
        m_FrameImage[mode] = QImage(sizes[mode], QImage::Format_RGB888);
        // A raw pointer into the image's pixels. It is valid only as long as m_FrameImage[mode] is
        // not reassigned or detached.
        m_pFrameBuffer[mode] = m_FrameImage[mode].bits();
        m_FramePixmap[mode] = QPixmap(sizes[mode]);
        m_FramePixmap[mode].fill(Qt::white);
    }

    // The service controls: no page shows them.
    const QList<QWidget*> service{ui->EDIT_TEST, ui->EDIT_REG, ui->BUTTON_TEST, ui->BUTTON_TEST_2,
                                  ui->BUTTON_TEST_3, ui->BUTTON_CLUSTERMAP, ui->BUTTON_AUTO_FOCUS,
                                  ui->BUTTON_DEBUG, ui->EDIT_ALG, ui->EDIT_CALI, ui->BUTTON_SETCALI,
                                  ui->EDIT_CALI_2, ui->FRAME_TIME};
    for (QWidget* control : service)
        control->hide();
    // Hidden, but left set to the no-offset item so nothing reads a stray offset.
    ui->COMBO_AF_OFFSET->setCurrentIndex(kNoAutofocusOffsetItem);
    ui->COMBO_AF_OFFSET->hide();
    CountButtonState(true);
    // Runs last, once the pages, frame images and worker exist.
    gating_constructor();
}

void CountDlg::warmUpCounting()
{
    // Gives the worker the engine, the mode, both loaded protocols, and the full-size frame memory
    // with its byte count (bytes per line times rows).
    DoCellCounting::WarmUp warmUp;
    warmUp.engine = theApp.m_pCellCounter;
    warmUp.countingMode = theApp.m_CountingMode;
    warmUp.total = theApp.m_Loaded_Total_Protocol;
    warmUp.viability = theApp.m_Loaded_Viability_Protocol;
    warmUp.memory = m_pFrameBuffer[ModeFull];
    warmUp.memoryBytes = std::size_t(m_FrameImage[ModeFull].sizeInBytes());
    m_pDoCellCounting->startWarmUp(warmUp);
}

CountDlg::~CountDlg()
{
    KLOG_ENTER;
    // A count under way uses the camera and the engine: it ends first.
    m_pCountingThread->quit();
    // Waits at most ProgramEnd's stop bound, so a stuck count cannot block the destructor forever.
    if (m_pCountingThread->wait(static_cast<unsigned long>(ProgramEnd::stopBoundMs()))) {
        m_countingEnd.reset();
        // The worker went with the thread's end; the thread object goes now
        // rather than through an event loop that may not run again.
        delete m_pCountingThread;
    } else {
        // Left running with its objects, the thread object (which only this
        // deletes) kept for good and its stop still registered: the
        // program's end then looks at it again and frees nothing it may use.
        (void)m_countingEnd.release();
        ProgramEnd::leaveRunning("counting");
    }
    // Stopped only after the thread has been dealt with, because a running count uses the camera.
    stopCamera(true);
    delete m_pApplyMessageDlg;
    delete m_pSavePrintDlg;
    delete m_pDiluionCalculatorDlg;
    delete ui;
}

void CountDlg::setFont()
{
    // Gives every widget in a list the same font. Each call below covers one group of widgets that
    // share a size and weight.
    const auto apply = [](std::initializer_list<QWidget*> widgets, const QFont& font) {
        for (QWidget* widget : widgets)
            widget->setFont(font);
    };
    apply({ui->BUTTON_COUNT, ui->BUTTON_FIND_CELLS, ui->BUTTON_NEXT_COUNT, ui->BUTTON_REVIEW_OR_IMAGE,
           ui->BUTTON_GRAPH, ui->BUTTON_DILUTION, ui->BUTTON_SAVE_PRINT, ui->LABEL_FOCUS_TITLE,
           ui->LABEL_FIND_CELLS_TITLE, ui->BUTTON_ZOOM, ui->BUTTON_RESULT_ZOOM, ui->BUTTON_TAG, ui->BUTTON_CELL_TYPE,
           ui->BUTTON_APPLY, ui->BUTTON_AUTO_EXPOSURE, ui->BUTTON_AUTO_FOCUS},
          notoSans(20, QFont::Medium));
    apply({ui->LABEL_COUNT_TITLE}, notoSans(24, QFont::Bold));
    apply({ui->LABEL_COMMON_DATETIME, ui->LABEL_COMMON_PROTOCOL, ui->LABEL_LOGIN_ID, ui->LABEL_COMMON_TITLE,
           ui->LABEL_COMMON_TITLE2, ui->LABEL_AGING_ALL_TITLE, ui->LABEL_AGING_ALL, ui->LABEL_AGING_CUR_TITLE,
           ui->LABEL_AGING_CUR},
          notoSans(15, QFont::Medium));
    apply({ui->LABEL_MIN_CELL_SIZE, ui->LABEL_MAX_CELL_SIZE}, notoSans(20, QFont::DemiBold));
    apply({ui->LABEL_MAX_CELL_CONCENTRATION_EXP, ui->LABEL_CELL_SIZE_UM, ui->LABEL_MAX_CELL_CONCENTRATION,
           ui->LABEL_MID_CELL_CONCENTRATION, ui->LABEL_MAX_VALUE, ui->LABEL_MID_VALUE},
          notoSans(14, QFont::Normal));
    apply({ui->LABEL_TOTAL_CELL_CONCENTRATION, ui->LABEL_LIVE_CELL_CONCENTRATION, ui->LABEL_DEAD_CELL_CONCENTRATION,
           ui->LABEL_VIABILITY, ui->LABEL_AVERAGE_SIZE, ui->LABEL_TOTAL_CELL_NUMBER, ui->LABEL_LIVE_CELL_NUMBER,
           ui->LABEL_DEAD_CELL_NUMBER, ui->LABEL_DILUTION_FACTOR, ui->BUTTON_AUTO_FOCUS_OFFSET,
           ui->BUTTON_AGING_STOP},
          notoSans(18, QFont::Medium));
    apply({ui->LABEL_CELL_SIZE, ui->COMBO_AF_OFFSET}, notoSans(16, QFont::Medium));
    apply({ui->LABEL_TOTAL_CELL_CONCENTRATION_TITLE, ui->LABEL_LIVE_CELL_CONCENTRATION_TITLE,
           ui->LABEL_DEAD_CELL_CONCENTRATION_TITLE, ui->LABEL_VIABILITY_TITLE, ui->LABEL_AVERAGE_SIZE_TITLE,
           ui->LABEL_TOTAL_CELL_NUMBER_TITLE, ui->LABEL_LIVE_CELL_NUMBER_TITLE, ui->LABEL_DEAD_CELL_NUMBER_TITLE,
           ui->LABEL_DILUTION_FACTOR_TITLE},
          notoSans(18, QFont::Normal));
}

// Puts the screen back at the live view with every per-count flag cleared. The controls stay
// disabled until the camera has been started at 1280.
void CountDlg::Init()
{
    KLOG_ENTER;
    CountButtonState(false);
    setMainUIState(StateCount);
    ui->BUTTON_ZOOM->setText(ImageNavigation::zoomCaption(1));

    // Any other counting mode keeps the calibration file chosen before.
    if (theApp.m_CountingMode == BF_CELL_COUNTING_VIABILITY)
        CUR_CAL_INI = kova::kCalibrationCusIni;
    else if (theApp.m_CountingMode == BF_TOTAL_CELL_COUNTING)
        CUR_CAL_INI = kova::kCalibrationBfnIni;

    m_bCounting = m_bCounted = m_bFocusingBeforeCount = m_bImagePage = false;
    m_bTagOn = false;
    ui->BUTTON_TAG->setChecked(false);
    m_bFirstFrameUpdated = false;
    m_bMousePressed = false;
    m_nAgingCameraError = 0;
    m_nCameraInitRetry = 0;
    m_nZoom = 1;
    m_nViewX = ImageNavigation::kStartView.x();
    m_nViewY = ImageNavigation::kStartView.y();

    // Skipped when there is no controller. A failure is only logged, and Init goes on.
    if (Controller::instance && !Controller::instance->led_brightness(global_ini()->LED))
        KLOG << "[Error] the LED level was not set";
    InitPosition();

    ui->BUTTON_REVIEW_OR_IMAGE->setText(QStringLiteral("Image"));
    ui->BUTTON_CELL_TYPE->setText(QStringLiteral("Total"));
    m_bFindCells = false;
    theApp.m_bAutoExposureOn = false;

    if (theApp.m_bAutofocusDebug) {
        m_DebugMessage->show();
        m_DebugMessage->raise();
    } else {
        m_DebugMessage->hide();
    }

    if (theApp.m_bAgingMode) {
        ui->AGING_MODE->show();
        ui->BUTTON_AGING_STOP->setChecked(false);
        ui->LABEL_AGING_ALL->setText(QString::number(theApp.m_nAgingCount));
        ui->LABEL_AGING_CUR->clear();
    } else {
        ui->AGING_MODE->hide();
    }

    showCountingMode(ui->LABEL_MODE, ui->LABEL_COMMON_PROTOCOL);
    startCamera(Mode1280, true);
    m_nAutofocusOffset = 0;
    theApp.m_nAutofocusOffset = 0;
    showAutofocusOffset();
    ui->FRAME_TIME->hide();
    CountButtonState(true);
}

// Sets the focus window to centre ± kHalfWidth. With centre c, the stage may move from c −
// kHalfWidth to c + kHalfWidth.
void CountDlg::InitPosition()
{
    KLOG_ENTER;
    const int centre = theApp.m_nZstageCenterPos;
    m_nZstageMaxPos = centre + FocusWindow::kHalfWidth;
    m_nZstageMinPos = centre - FocusWindow::kHalfWidth;
    setFocusIndicator(centre);

    Controller* controller = Controller::instance;
    // Without a controller, the bounds and indicator are still set, but nothing is connected and
    // nothing moves.
    if (!controller)
        return;
    // UniqueConnection: Init runs for every session, and connecting again would call the slot more
    // than once for each stage move.
    connect(controller, &Controller::sig_z_stage_mvn, this, &CountDlg::slot_z_stage_moved, Qt::UniqueConnection);
    connect(controller, &Controller::sig_z_stage_mvp, this, &CountDlg::slot_z_stage_moved, Qt::UniqueConnection);
    connect(controller, &Controller::sig_z_stage_settled, this, &CountDlg::slot_z_stage_moved, Qt::UniqueConnection);
    // Held until the move ended, so no other work moves the stage in between.
    StageArbiter::moveTo(controller, "the counting screen's centring", centre);
}

// Every call re-shows the header labels and then shows and hides the page's own widgets. The busy
// sign is re-centred for the new state.
void CountDlg::setMainUIState(int state)
{
    KLOG_VALUE("state", state);
    m_State = state;
    // The progress page's caption and bar stand where the screen's centre is.
    m_busySign.placeIn(state == StateCounting ? kProgressSignArea : QRect());
    for (QWidget* header : {static_cast<QWidget*>(ui->LABEL_COUNT_TITLE), static_cast<QWidget*>(ui->LABEL_COMMON_PROTOCOL),
                            static_cast<QWidget*>(ui->LABEL_COMMON_DATETIME), static_cast<QWidget*>(ui->LABEL_COMMON_TITLE),
                            static_cast<QWidget*>(ui->LABEL_COMMON_TITLE2)})
        header->show();
    // The graph button stays checked only while the histogram page is shown.
    if (ui->BUTTON_GRAPH->isChecked() && state != StateHistogram)
        ui->BUTTON_GRAPH->setChecked(false);

    struct Page
    {
        const char* title;
        std::initializer_list<QWidget*> shown;
        std::initializer_list<QWidget*> hidden;
    };
    // Hides first and then shows, so a widget listed in both ends up visible.
    const auto show = [this](const Page& page) {
        ui->LABEL_COUNT_TITLE->setText(QString::fromLatin1(page.title));
        for (QWidget* widget : page.hidden)
            widget->hide();
        for (QWidget* widget : page.shown)
            widget->show();
    };
    switch (state) {
    case StateCount:
        show({"Count", {ui->BUTTON_HOME, ui->BEFORE_COUNT, ui->BUTTON_ZOOM},
              {ui->AFTER_COUNT, ui->RESULT_RESULTS, ui->RESULT_IMAGE, ui->HISTOGRAM_GATING, ui->BUTTON_TAG,
               ui->BUTTON_RESULT_ZOOM}});
        break;
    case StateResult:
        show({"Result", {ui->AFTER_COUNT, ui->BUTTON_HOME, ui->RESULT_RESULTS},
              {ui->RESULT_IMAGE, ui->BEFORE_COUNT, ui->BUTTON_ZOOM, ui->HISTOGRAM_GATING, ui->BUTTON_TAG,
               ui->BUTTON_RESULT_ZOOM}});
        break;
    case StateHistogram:
        show({"Histogram & Gating", {ui->BUTTON_HOME, ui->AFTER_COUNT, ui->HISTOGRAM_GATING},
              {ui->RESULT_RESULTS, ui->RESULT_IMAGE, ui->BUTTON_ZOOM, ui->BEFORE_COUNT, ui->BUTTON_TAG,
               ui->BUTTON_RESULT_ZOOM}});
        // Keeps the after-count buttons above the page widgets just shown, which stack among its
        // siblings.
        ui->AFTER_COUNT->raise();
        break;
    case StateImage:
        show({"Image", {ui->BUTTON_HOME, ui->AFTER_COUNT, ui->RESULT_IMAGE, ui->BUTTON_RESULT_ZOOM, ui->BUTTON_TAG},
              {ui->RESULT_RESULTS, ui->BEFORE_COUNT, ui->HISTOGRAM_GATING}});
        ui->AFTER_COUNT->raise();
        break;
    // Other states, such as StateCounting, keep the current title and widgets; only m_State and
    // the sign's area change.
    default:
        break;
    }
    // Back at the live view: the stage may have moved while a count or its
    // autofocus ignored its moves (a restart's handling returned it).
    if (state == StateCount)
        slot_z_stage_moved();
}

// Every control a user could use to start work or leave. Callers disable them around a step and
// enable them again afterwards.
void CountDlg::CountButtonState(bool enable)
{
    for (QWidget* widget :
         {static_cast<QWidget*>(ui->BUTTON_HOME), static_cast<QWidget*>(ui->LABEL_FOCUS_BACK),
          static_cast<QWidget*>(ui->BUTTON_COUNT), static_cast<QWidget*>(ui->BUTTON_AUTO_FOCUS),
          static_cast<QWidget*>(ui->BUTTON_AUTO_EXPOSURE), static_cast<QWidget*>(ui->BUTTON_AUTO_FOCUS_MINUS),
          static_cast<QWidget*>(ui->BUTTON_AUTO_FOCUS_PLUS), static_cast<QWidget*>(ui->LABEL_FOCUS_TITLE),
          static_cast<QWidget*>(ui->LABEL_FIND_CELLS_TITLE), static_cast<QWidget*>(ui->BUTTON_NEXT_COUNT),
          static_cast<QWidget*>(ui->BUTTON_DILUTION), static_cast<QWidget*>(ui->BUTTON_GRAPH),
          static_cast<QWidget*>(ui->BUTTON_REVIEW_OR_IMAGE), static_cast<QWidget*>(ui->BUTTON_SAVE_PRINT),
          static_cast<QWidget*>(ui->BUTTON_FIND_CELLS), static_cast<QWidget*>(ui->BUTTON_AUTO_FOCUS_OFFSET)})
        widget->setEnabled(enable);
    ui->BUTTON_APPLY->setEnabled(enable);
}

// Fills the Result page and lays out its rows according to the counting mode.
void CountDlg::setResult()
{
    const ResultTexts::Texts& t = m_ResultTexts;
    const ResultRow rows[] = {
        {ui->LABEL_TOTAL_CELL_CONCENTRATION_TITLE, ui->LABEL_TOTAL_CELL_CONCENTRATION, t.totalConcentration, true},
        {ui->LABEL_LIVE_CELL_CONCENTRATION_TITLE, ui->LABEL_LIVE_CELL_CONCENTRATION, t.liveConcentration, false},
        {ui->LABEL_DEAD_CELL_CONCENTRATION_TITLE, ui->LABEL_DEAD_CELL_CONCENTRATION, t.deadConcentration, false},
        {ui->LABEL_VIABILITY_TITLE, ui->LABEL_VIABILITY, t.viability, false},
        {ui->LABEL_AVERAGE_SIZE_TITLE, ui->LABEL_AVERAGE_SIZE, t.averageSize, true},
        {ui->LABEL_TOTAL_CELL_NUMBER_TITLE, ui->LABEL_TOTAL_CELL_NUMBER, t.totalCells, true},
        {ui->LABEL_LIVE_CELL_NUMBER_TITLE, ui->LABEL_LIVE_CELL_NUMBER, t.liveCells, false},
        {ui->LABEL_DEAD_CELL_NUMBER_TITLE, ui->LABEL_DEAD_CELL_NUMBER, t.deadCells, false},
        {ui->LABEL_DILUTION_FACTOR_TITLE, ui->LABEL_DILUTION_FACTOR, t.dilution, true},
    };
    // The rows shown stand one under the other, in the form's order.
    const bool viability = theApp.m_CountingMode == BF_CELL_COUNTING_VIABILITY;
    int y = kResultFirstRowY;
    for (const ResultRow& row : rows) {
        // All nine rows are shown only in viability counting. For example, total counting shows
        // four rows: total concentration, average size, total cells and dilution.
        const bool shown = viability || row.inTotalCounting;
        row.title->setVisible(shown);
        row.value->setVisible(shown);
        if (!shown)
            continue;
        row.value->setText(row.text);
        for (QLabel* label : {row.title, row.value})
            label->move(label->x(), y);
        // Hidden rows take no space. The four rows in total counting sit at kResultFirstRowY plus
        // 0, 1, 2 and 3 times kResultRowStep.
        y += kResultRowStep;
    }
}

// The button's caption names the page it leads to, and m_bImagePage says which page is shown now.
void CountDlg::on_BUTTON_REVIEW_OR_IMAGE_clicked()
{
    KLOG_ENTER;
    CountButtonState(false);
    if (ui->BUTTON_GRAPH->isChecked())
        ui->BUTTON_GRAPH->setChecked(false);
    if (!m_bImagePage) {
        m_bImagePage = true;
        ui->BUTTON_REVIEW_OR_IMAGE->setText(QStringLiteral("Result"));
        m_bMousePressed = false;
        setMainUIState(StateImage);
    } else {
        m_bImagePage = false;
        ui->BUTTON_REVIEW_OR_IMAGE->setText(QStringLiteral("Image"));
        // The rows are filled before the page is shown, so it never appears with the previous
        // count's texts.
        setResult();
        setMainUIState(StateResult);
    }
    // Paints at once, before the buttons are enabled again.
    repaint();
    CountButtonState(true);
}

void CountDlg::on_BUTTON_GRAPH_clicked()
{
    KLOG_ENTER;
    CountButtonState(false);
    if (ui->BUTTON_GRAPH->isChecked())
        setMainUIState(StateHistogram);
    repaint();
    CountButtonState(true);
}

void CountDlg::on_BUTTON_HOME_clicked()
{
    KLOG_ENTER;
    // Leaving the live view needs no question. From any other page the screen leaves only when the
    // box answers 1.
    if (m_State != StateCount && m_BackLabel.message(kLeaveQuestion) != 1)
        return;
    leave();
}

// The camera stops first, then the controls lock. The save dialog is deleted and set to null so
// that slot_set_backLabel no longer routes to it. Only then are theApp and the home callback told,
// and the screen closes.
void CountDlg::leave()
{
    theApp.m_bAutoExposureOn = false;
    stopCamera(true);
    CountButtonState(false);
    m_BackLabel.hide();
    delete m_pSavePrintDlg;
    m_pSavePrintDlg = nullptr;
    theApp.m_nCurrentDialog = KOVACORE_HOME_DIALOG;
    // The counts' passing memory, which the next count would have reused.
    returnFreedMemory();
    if (m_home.closed)
        m_home.closed();
    close();
}

void CountDlg::slot_set_backLabel(bool bshow)
{
    KLOG_VALUE("bshow", bshow);
    // The save dialog is asked first, then the dilution calculator, then this screen's own
    // dimming. Only a visible dialog takes the request.
    if (m_pSavePrintDlg && m_pSavePrintDlg->isVisible())
        m_pSavePrintDlg->slot_set_backLabel(bshow);
    else if (m_pDiluionCalculatorDlg && m_pDiluionCalculatorDlg->isVisible())
        m_pDiluionCalculatorDlg->slot_set_backLabel(bshow);
    else
        m_BackLabel.request(bshow);  // dimmed for an automatic save: stays so
}

void CountDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_F9:
        m_DebugMessage->show();
        m_DebugMessage->raise();
        break;
    case Qt::Key_F12:
        if (!m_DebugMessage->isHidden())
            m_DebugMessage->hide();
        break;
    default:
        break;
    }
    // No key closes the screen or presses a button.
    event->accept();
}

// Writes one line per message: the first item followed by "()", and a space after each item. For
// example, {"focus","12"} becomes "focus() 12 \r\n".
void CountDlg::slot_debug_Message(QStringList msg)
{
    for (int i = 0; i < msg.size(); ++i) {
        QString item = msg.at(i);
        // Carriage returns and line feeds are removed only from items longer than two characters
        // that contain "\r\n". An item that is exactly "\r\n" is kept as it is.
        if (item.size() > 2 && item.contains(QLatin1String("\r\n")))
            item.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        m_DebugMessage->insertPlainText(item);
        if (i == 0)
            m_DebugMessage->insertPlainText(QStringLiteral("()"));
        m_DebugMessage->insertPlainText(QStringLiteral(" "));
    }
    m_DebugMessage->insertPlainText(QStringLiteral("\r\n"));
    m_DebugMessage->ensureCursorVisible();
}

void CountDlg::on_BUTTON_DEBUG_clicked()
{
    // Toggles the debug pane: hidden becomes shown, and shown becomes hidden.
    m_DebugMessage->setVisible(m_DebugMessage->isHidden());
}

// Adds the MemFree, Buffers and Cached kB values from meminfo, running awk once for each with a
// timeout. For example, 100000 + 2000 + 50000 gives "mem = 152000 KB".
QString CountDlg::getFreeMem()
{
    const QString meminfo = platform::rootPath(QStringLiteral("/proc/meminfo"));
    long long total = 0;
    for (const char* field : {"MemFree", "Buffers", "Cached"}) {
        const platform::CommandResult result = platform::CommandRunner::run(
            QStringLiteral("awk"), {QStringLiteral("/^%1:/ {print $2}").arg(QLatin1String(field)), meminfo},
            kMemoryQueryTimeoutMs);
        // A run that fails or prints no number counts as nothing.
        total += result.succeeded() ? result.standardOutput.trimmed().toLongLong() : 0;
    }
    return QStringLiteral("mem = %1 KB").arg(total);
}

void CountDlg::InvalidateProgressbar()
{
    // Does nothing outside the progress page, so a timer left running paints nothing.
    if (m_State != StateCounting)
        return;
    // Paced by its timer: the busy sign turning over the page paints it too.
    m_nProgress = std::min(m_nProgress + 1, kProgressMax);
    // Repaints only the bar's rectangle, not the whole screen.
    update(m_ProgressRect);
}
