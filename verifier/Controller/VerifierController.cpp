/*
 * Provides the verifier's single microcontroller link and the stage checks built on it.
 * getInstance creates the link on first use, while the constructor registers whichever instance is
 * made first, such as a test's. openSerialPort either listens again on a port that is already
 * open, or opens it and runs the handshake unless Zig mode is set. The failure checks first take
 * the port's waiting lines and then compare the link's restart count with the number the work
 * started at.
 */
#include "Controller/VerifierController.h"

#include "platform/Log.h"

namespace verifier {

Controller* Controller::s_instance = nullptr;

Controller* Controller::getInstance()
{
    if (!s_instance)
        new Controller();  // registers itself; lives as long as the program
    return s_instance;
}

Controller::Controller(QObject* parent)
    : ::Controller(parent)
{
    // Only the first instance becomes the shared one; a later instance leaves it in place, and its
    // destructor does not clear it.
    if (!s_instance)
        s_instance = this;
}

Controller::~Controller()
{
    if (s_instance == this)
        s_instance = nullptr;
}

void Controller::openSerialPort()
{
    KLOG_ENTER;
    if (isOpen()) {
        KLOG << "the serial port is already open";
        setPortListener(true);
        return;
    }
    // A refused handshake closes the port again; Connect retries it.
    if (openPort() && !m_bZigMode)
        static_cast<void>(trySerialPort());
}

int Controller::z_stage_diagnosis()
{
    KLOG_ENTER;
    // Returns -1 when there is no "OK" answer within m_nDiagnosisTimeoutMs; otherwise it returns
    // the answer's value, which toInt turns into 0 when it holds no number.
    if (!command_Blocking(makeFrame(QStringLiteral("STM1"), QStringLiteral("SELF_DIAG")), m_nDiagnosisTimeoutMs))
        return -1;
    return response().value.toInt();
}

QString Controller::stageFailure(int since, bool moved)
{
    // Taking the waiting lines first means a restart report still queued on the port is counted
    // before restarts() is compared.
    takeWaiting();
    if (restarts() != since)
        return QStringLiteral("The microcontroller restarted");
    if (!moved)
        return QStringLiteral("The stage move failed");
    return QString();
}

QString Controller::givenUpFailure(int since)
{
    // Passing moved as true limits the check to a restart, so an empty result means only that the
    // answer was lost.
    const QString restarted = stageFailure(since, true);
    return restarted.isEmpty() ? QStringLiteral("The stage's answer was lost or garbled") : restarted;
}

bool Controller::moveUnderWay(int since)
{
    takeWaiting();
    // A restart since `since` ends the move even when the link still counts it as under way.
    return restarts() == since && movesUnderWay() > 0;
}

void Controller::handleReport(const QString& command)
{
    KLOG << "report not acted on:" << command;
}

}  // namespace verifier
