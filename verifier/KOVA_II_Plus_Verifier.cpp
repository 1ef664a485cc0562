/*
 * Builds and tears down the verifier's main window, and handles its top-bar actions and debug
 * output. The constructor runs in a fixed order: resources and UI; settings; the once-a-second
 * sync timer; the hidden debug panels; frame buffers and the camera owner before the sensor values
 * and the 1280 live view; and last, the link's signals, Zig mode and the opening of the port. On
 * destruction or Exit, the camera is stopped before anything else goes. Debug messages are printed
 * as one line per list.
 */
#include "KOVA_II_Plus_Verifier.h"

#include "Camera/VerifierGrabThread.h"
#include "Controller/VerifierController.h"
#include "Debug/DebugController.h"
#include "Debug/VerifierDebugMessage.h"
#include "DebugLine.h"
#include "KovaCore/GlobalIni.h"
#include "Settings/VerifierSettings.h"
#include "ui_KOVA_II_Plus_Verifier.h"

#include "platform/Log.h"
#include "platform/Root.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <unistd.h>

// Resources of a static library must be registered from the global namespace.
static void initVerifierResources()
{
    Q_INIT_RESOURCE(VerifierResources);
}

namespace verifier {

namespace {

// releaseDisplayLayer writes "0" to this parameter. An open that fails, because the driver is
// absent, is ignored.
const char kDisplayLayer[] = "/sys/module/disp/parameters/disp_layer_protect";

// Tells the display driver that a program has started (nothing to report
// when the driver is not there).
void releaseDisplayLayer()
{
    QFile layer(platform::rootPath(QString::fromLatin1(kDisplayLayer)));
    if (layer.open(QIODevice::WriteOnly | QIODevice::Truncate))
        layer.write("0");
}

// Bytes of one RGB24 frame of each resolution.
constexpr int kFrameBytes[3] = {640 * 480 * 3, 1280 * 960 * 3, 2592 * 1944 * 3};

}  // namespace

KOVA_II_Plus_Verifier::KOVA_II_Plus_Verifier(QWidget* parent)
    : QMainWindow(parent)
    , m_fileSync([] { ::sync(); })
    , ui(new Ui::KOVA_II_Plus_Verifier)
{
    initVerifierResources();
    ui->setupUi(this);
    releaseDisplayLayer();
    setFixedSize(800, 480);
    // The global register table is filled from kSensorRegisters before the camera or the sensor
    // values are set up.
    std::copy(std::begin(kSensorRegisters), std::end(kSensorRegisters), g_RegIdx);

    m_strSettingsPath = QString::fromLatin1(kSettingsPath);
    {
        // The scope closes the settings file as soon as the values are read.
        QSettings settings(platform::rootPath(m_strSettingsPath), QSettings::IniFormat);
        get_INI_value(settings);
    }

    m_pTimerSync = new QTimer(this);
    connect(m_pTimerSync, &QTimer::timeout, this, &KOVA_II_Plus_Verifier::slot_Timer_sync);
    m_pTimerSync->start(1000);

    m_pDebugMessage = new DebugMessage(this);
    // Both debug panels cover the 640 × 480 view area and stay hidden until the Debug button shows
    // one.
    m_pDebugMessage->setGeometry(0, 0, 640, 480);
    m_pDebugMessage->hide();
    m_pDebugController = new DebugController(this);
    m_pDebugController->setGeometry(0, 0, 640, 480);
    m_pDebugController->hide();
    connect(this, &KOVA_II_Plus_Verifier::sig_debug_Message, this, &KOVA_II_Plus_Verifier::slot_debug_Message);

    setHighlighted(ui->BUTTON_CAPTURE, true);
    // Each buffer holds a full frame of its mode, zero-filled, so the 5M buffer has 2592 × 1944 ×
    // 3 = 15,116,544 bytes.
    for (int mode = 0; mode < 3; ++mode)
        m_FrameBuffer[mode].assign(kFrameBytes[mode], 0);
    // The camera is made before the sensor values are initialised and before the 1280 switch below
    // starts the live view.
    m_cameraOwner.make();
    initSensorValues();

    setHighlighted(ui->BUTTON_STAINING_NTB, true);
    setHighlighted(ui->BUTTON_STAINING_TB, false);
    m_bStaining = false;
    on_BUTTON_RESOLUTION_1280_clicked();

    ui->RADIO_VALIDATION_SLIDE->setChecked(true);
    // Connect is enabled only in Zig mode, where the handshake waits for it.
    ui->BUTTON_CONNECT->setEnabled(global_ini()->bZig_mode);

    m_pAbsTimer = new QTimer(this);
    // A single-shot timer fires once for each start; absAnswerOverdue handles the ABS move still
    // under way.
    m_pAbsTimer->setSingleShot(true);
    connect(m_pAbsTimer, &QTimer::timeout, this, &KOVA_II_Plus_Verifier::absAnswerOverdue);

    Controller* link = Controller::getInstance();
    // Qt::UniqueConnection keeps a second connect of the same slot to the shared link from
    // doubling the call.
    connect(link, &Controller::sig_connected_controller, this, &KOVA_II_Plus_Verifier::slot_connected_controller,
            Qt::UniqueConnection);
    connect(link, &Controller::sig_z_stage_origin, this, &KOVA_II_Plus_Verifier::slot_z_stage_origin);
    connect(link, &Controller::sig_z_stage_mvn, this, &KOVA_II_Plus_Verifier::slot_z_stage_mvn);
    connect(link, &Controller::sig_z_stage_mvp, this, &KOVA_II_Plus_Verifier::slot_z_stage_mvp);
    connect(link, &Controller::sig_z_stage_abs, this, &KOVA_II_Plus_Verifier::slot_z_stage_abs);
    connect(link, &Controller::sig_z_stage_settled, this, &KOVA_II_Plus_Verifier::slot_z_stage_settled,
            Qt::QueuedConnection);
    // Zig mode is set before openSerialPort because it decides whether opening the port sends the
    // handshake.
    link->setZigMode(global_ini()->bZig_mode);
    // Nothing read yet: no position (a read or the connection's start-up shows one).
    showKnownPosition();
    link->openSerialPort();

    // The view starts in live mode (QC mode 0) with the QC controls hidden.
    m_QC_mode = 0;
    setState_QC_widget(QC_widget_Hidden);
    connect(ui->QC_MEASURE, &QC_measure::sig_measure_point, this, &KOVA_II_Plus_Verifier::slot_measure_point);
    connect(ui->QC_MEASURE, &QC_measure::sig_measure_result, this, &KOVA_II_Plus_Verifier::slot_measure_result);
    connect(ui->QC_MEASURE, &QC_measure::sig_measure_error, this, &KOVA_II_Plus_Verifier::slot_measure_error);
}

KOVA_II_Plus_Verifier::~KOVA_II_Plus_Verifier()
{
    // The frame thread must not outlive the buffer it fills.
    stopCamera();
    // Now, not with the window's children: one whose driver is stuck is left to its call instead.
    m_cameraOwner.discard();
    delete ui;
}

void KOVA_II_Plus_Verifier::slot_Timer_sync()
{
    // The sync runs only while searchUSB reports a stick.
    if (m_UsbMonitor.searchUSB())
        m_fileSync();
}

void KOVA_II_Plus_Verifier::setHighlighted(QPushButton* button, bool on)
{
    const QFont font = button->font();
    button->setStyleSheet(QLatin1String(on ? kHighlight : kPlain));
    button->setFont(font);
}

void KOVA_II_Plus_Verifier::on_BUTTON_DEBUG_clicked(bool checked)
{
    setHighlighted(ui->BUTTON_DEBUG, checked);
    if (checked) {
        // SPIN_DEBUG picks what the button shows: 1 the message panel, 2 the controller panel, 3
        // the focus graph. Any other value only highlights the button.
        switch (ui->SPIN_DEBUG->value()) {
        case 1:
            m_pDebugMessage->show();
            m_pDebugMessage->raise();
            break;
        case 2:
            m_pDebugController->show();
            m_pDebugController->raise();
            break;
        case 3:
            m_bFocusGraph = true;
            break;
        }
    } else {
        m_pDebugMessage->hide();
        m_pDebugController->hide();
        // Unchecking hides all three views, whatever the spin box holds.
        m_bFocusGraph = false;
    }
    // The whole window is repainted, so the focus graph appears or disappears.
    update();
}

void KOVA_II_Plus_Verifier::slot_debug_Message(QStringList list)
{
    for (int i = 0; i < list.size(); ++i) {
        QString item = list[i];
        // Items of at least 3 characters that contain CRLF lose every CR and LF. The first item is
        // followed by "()", items are separated by spaces, and the line ends with CRLF.
        if (item.size() >= 3 && item.contains(QLatin1String("\r\n"))) {
            item.remove(QLatin1Char('\r'));
            item.remove(QLatin1Char('\n'));
        }
        m_pDebugMessage->insertPlainText(item);
        if (i == 0)
            m_pDebugMessage->insertPlainText(QStringLiteral("()"));
        m_pDebugMessage->insertPlainText(QStringLiteral(" "));
    }
    m_pDebugMessage->insertPlainText(QStringLiteral("\r\n"));
    m_pDebugMessage->ensureCursorVisible();
}

void KOVA_II_Plus_Verifier::slot_debug_Controller(QString text)
{
    m_pDebugController->insertPlainText(text);
    m_pDebugController->ensureCursorVisible();
}

void KOVA_II_Plus_Verifier::updateFrame()
{
    update(m_ViewRect);
}

void KOVA_II_Plus_Verifier::on_BUTTON_EXIT_clicked()
{
    emit sig_debug_Message({VERIFIER_SIGNATURE});
    const auto answer = QMessageBox::question(this, QLatin1String(kTitle), QStringLiteral("Are you sure quit ?"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer != QMessageBox::Yes)
        return;
    emit sig_debug_Message({VERIFIER_SIGNATURE, QStringLiteral("shutdown hardware")});
    // Zig mode skips the hardware shutdown. Otherwise the LED is switched off and the stage is
    // homed with a blocking call before the camera stops.
    if (!global_ini()->bZig_mode) {
        // Leaving either way: a failure is in the link's log.
        Controller* link = Controller::getInstance();
        static_cast<void>(link->led_off());
        static_cast<void>(link->z_stage_origin(Controller::MODE_BLOCKING));
    }
    // The frame thread is ended before the application quits.
    stopCamera();
    QCoreApplication::quit();
}

}  // namespace verifier
