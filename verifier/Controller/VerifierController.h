#pragma once

#include "Controller/Controller.h"

namespace verifier {

// The verifier's microcontroller link: the application's link with these
// differences. One instance, made on first use. In Zig mode the port is
// opened without the handshake, which the Connect button runs later
// (trySerialPort, which also opens a port that a failed handshake closed).
// The power-switch and restart reports change nothing.
// The stage's self-diagnosis waits up to 25 s for its answer. The verifier
// has no stage owner: its tabs and its autofocus drive the stage directly.
class Controller : public ::Controller
{
    Q_OBJECT

public:
    static constexpr int kDiagnosisTimeoutMs = 25000;

    // The raw link its tools use, and the stop of a travel.
    using ::Controller::moveAnswerOk;
    using ::Controller::parsing_responseReceived;
    using ::Controller::setPortListener;
    using ::Controller::write_nonBlocking;
    using ::Controller::writeAndRead_Blocking;
    using ::Controller::z_stage_stop;
    using ::Controller::confirmedPosition;
    using ::Controller::z_stage_abs;
    using ::Controller::z_stage_mvn;
    using ::Controller::z_stage_move_by;
    using ::Controller::z_stage_mvp;
    using ::Controller::z_stage_origin;
    using ::Controller::z_stage_pos;
    using ::Controller::z_stage_ron;
    using ::Controller::z_stage_rop;

    // The one link: the one constructed first (a test's), else made now.
    static Controller* getInstance();

    explicit Controller(QObject* parent = nullptr);
    ~Controller() override;

    // Zig mode: opening the port sends nothing. Set before openSerialPort.
    void setZigMode(bool on) { m_bZigMode = on; }
    // Opens the port; without Zig mode the handshake follows. A port that is
    // already open is only listened to again.
    void openSerialPort() override;

    // The stage's self-diagnosis number (0 when the answer holds none); -1
    // when it is not answered "OK" within the diagnosis window.
    [[nodiscard]] int z_stage_diagnosis();
    // Why stage work begun at restart number `since` (restarts()) is void,
    // its last move `moved` as the move returned: the microcontroller
    // restarted meanwhile (the stage homed, the LED out), or the move was not
    // done. Empty when neither; the port's waiting lines count first.
    QString stageFailure(int since, bool moved);
    // The same once the link gave the move up (sig_z_stage_settled): its
    // answer lost, garbled or not its own, unless a restart came first.
    [[nodiscard]] QString givenUpFailure(int since);
    // A move sent without waiting at restart number `since` is still under
    // way: its answer or the link's give-up within its bound will end it. A
    // restart ends it without either; the port's waiting lines count first.
    [[nodiscard]] bool moveUnderWay(int since);
    // The diagnosis window (25 s by default); tests shorten it.
    void setDiagnosisTimeout(int timeoutMs) { m_nDiagnosisTimeoutMs = timeoutMs; }

protected:
    void handleReport(const QString& command) override;

private:
    static Controller* s_instance;
    bool m_bZigMode = false;
    int m_nDiagnosisTimeoutMs = kDiagnosisTimeoutMs;
};

}  // namespace verifier
