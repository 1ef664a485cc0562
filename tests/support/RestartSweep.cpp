#include "RestartSweep.h"

#include "AppNetwork.h"
#include "CameraFaults.h"
#include "LoadedMachine.h"
#include "LogCapture.h"
#include "ModalAnswerer.h"
#include "TempRoot.h"
#include "VirtualInstrument.h"

#include "Camera/CameraOwner.h"
#include "Camera/OV5642Camera.h"
#include "Controller/Controller.h"
#include "Count/CountDlg.h"
#include "Count/FocusWindow.h"
#include "File_IO/CSVReaderWriter.h"
#include "File_IO/ImReaderWriter.h"
#include "HomeDlg/HomeDlg.h"
#include "InitDlg/InitDlg.h"
#include "KovaCore/KovaCoreApp.h"
#include "KovaCore/KovaPaths.h"
#include "KovaCore/ResultTree.h"
#include "MediaMonitor/MediaMonitor.h"
#include "PowerRoadsHome.h"
#include "ScriptedCalibrationCamera.h"
#include "Settings/CalibrateAutofocusDlg.h"
#include "Settings/CalibrateBackgroundDlg.h"
#include "Settings/CellCountingFrame.h"
#include "Settings/UpdateCalibrationFrame.h"

#include "platform/Root.h"
#include "platform/SimulatedVideo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <set>

namespace restartsweep {

namespace {

using namespace std::chrono_literals;

// Bounds of waits for what comes at once on an idle machine; generous for a loaded one.
constexpr int kScreenWaitMs = 20000;
constexpr int kWorkWaitMs = 90000;
// Longer than the link's longest settling after a restart.
constexpr int kSettleWaitMs = Controller::kSettleLimitMs + 10000;
// Turns of the event loop over which the stage must stay settled.
constexpr int kSettledPolls = 3;
// Lines of the record kept for a failure's report.
constexpr int kRecordLines = 4000;

// The autofocus sweep's stops around its centre: from 7 steps of 512 below
// to 8 above (its 15 moves up from the first stop).
constexpr int kSweepBelow = 7 * 512;
constexpr int kSweepAbove = 8 * 512;
constexpr int kFocusWindowHalfWidth = FocusWindow::kHalfWidth;
constexpr int kFocusStep = FocusWindow::kStep;

// Where the autofocusing kinds find the slide sharp, from the centre: off the
// sweep's stops, so that the focus found is the stop nearest to it.
constexpr int kFocusOffCentre = 1300;
// The focus reference a calibration starts from: below its sweep.
constexpr int kNoReference = 5000;
// The stage's time a step for the work that meets the handling's move: its
// move back to the centre takes 0.64 s.
constexpr int kSlowStepUs = 20;
// How far a focus found may be from the slide's: half a stop, and a little.
constexpr int kFocusTolerance = 300;
// A slide type's focus reference from another's, as calibrations derive them.
constexpr int kOtherSlideOffset = 2560;
// The empty field's level the illumination calibration's first step meets:
// one it takes as it is.
constexpr float kEvenField = 196.0f;
// The aging run's message at its end.
constexpr char kAgingFinished[] = "Cell counting aging finish!";

const struct
{
    Kind kind;
    const char* name;
} kKinds[] = {
    {Kind::Count, "Count"},
    {Kind::AutofocusedCount, "AutofocusedCount"},
    {Kind::FindCellsEarly, "FindCellsEarly"},
    {Kind::FindCellsLate, "FindCellsLate"},
    {Kind::FocusButtons, "FocusButtons"},
    {Kind::FocusCalibration, "FocusCalibration"},
    {Kind::RestartHandling, "RestartHandling"},
    {Kind::CalibrationPageCentring, "CalibrationPageCentring"},
    {Kind::CountScreenCentring, "CountScreenCentring"},
    {Kind::PowerQuestionCancelled, "PowerQuestionCancelled"},
    {Kind::PowerQuestionConfirmed, "PowerQuestionConfirmed"},
    {Kind::FreshStartPageCentring, "FreshStartPageCentring"},
    {Kind::Autofocus, "Autofocus"},
    {Kind::IlluminationCalibration, "IlluminationCalibration"},
    {Kind::AgingCount, "AgingCount"},
    {Kind::FaultyMoveAnswer, "FaultyMoveAnswer"},
    {Kind::FaultyReadAnswer, "FaultyReadAnswer"},
    {Kind::FaultsInARow, "FaultsInARow"},
    {Kind::FaultyFrames, "FaultyFrames"},
};
// The stage users whose move answers the faulty kinds fault, in turn by seed.
const Kind kStageUsers[] = {Kind::FocusButtons,          Kind::AutofocusedCount,    Kind::FindCellsLate,
                            Kind::FocusCalibration,      Kind::CalibrationPageCentring, Kind::Autofocus,
                            Kind::CountScreenCentring,   Kind::IlluminationCalibration, Kind::RestartHandling,
                            Kind::AgingCount};
// The stage users that read the stage's position as they work (the focus
// steps read only where the link does not know it).
const Kind kReadingUsers[] = {Kind::AutofocusedCount,        Kind::FindCellsLate,       Kind::FocusCalibration,
                              Kind::CalibrationPageCentring, Kind::Autofocus,           Kind::CountScreenCentring,
                              Kind::IlluminationCalibration, Kind::RestartHandling,     Kind::AgingCount};
// The work that waits for the camera's frames: the count's, the exposure
// search's and the autofocus's waits.
const Kind kFrameUsers[] = {Kind::Count, Kind::AutofocusedCount, Kind::FindCellsEarly, Kind::FindCellsLate,
                            Kind::Autofocus};
// Every answer fault, as the simulator makes it (a lost frame is no answer's).
const struct
{
    AnswerFault fault;
    const char* name;
    McuSimulator::Fault simulated;
} kAnswerFaults[] = {
    {AnswerFault::Lost, "lost", McuSimulator::Fault::Silence},
    {AnswerFault::Garbled, "garbled", McuSimulator::Fault::FourFields},
    {AnswerFault::NotANumber, "not a number", McuSimulator::Fault::NotANumber},
    {AnswerFault::OtherNumber, "another number", McuSimulator::Fault::OtherNumber},
    {AnswerFault::HeldBack, "held back", McuSimulator::Fault::HeldBack},
    {AnswerFault::Repeated, "repeated", McuSimulator::Fault::Repeated},
    {AnswerFault::Unasked, "sent again unasked", McuSimulator::Fault::Unasked},
    {AnswerFault::EmptyValue, "without a value", McuSimulator::Fault::EmptyValue},
    {AnswerFault::FrameLost, "its frame lost", McuSimulator::Fault::None},
    {AnswerFault::Stray, "stray in the next move", McuSimulator::Fault::Stray},
};
// The faults of each faulty kind, in turn by seed (every move answer fault
// for FaultyMoveAnswer). A read answered with another number is a whole
// line: the link believes it only once a second read confirms it.
const AnswerFault kReadFaults[] = {AnswerFault::Lost, AnswerFault::Garbled, AnswerFault::EmptyValue,
                                   AnswerFault::FrameLost, AnswerFault::OtherNumber};
// Those that leave a move not applied as asked, so that the link reads the stage back.
const AnswerFault kFirstOfTwoFaults[] = {AnswerFault::Lost,       AnswerFault::Garbled,    AnswerFault::NotANumber,
                                         AnswerFault::OtherNumber, AnswerFault::EmptyValue, AnswerFault::FrameLost,
                                         AnswerFault::HeldBack};
const struct
{
    FrameFault fault;
    const char* name;
} kFrameFaults[] = {
    {FrameFault::ShortBuffers, "short buffers"},
    {FrameFault::Green, "green frames"},
    {FrameFault::Pink, "pink frames"},
    {FrameFault::Black, "black frames"},
};
// A seed's user and fault: each in turn, the fault shifted by one at each
// round of the users where both numbers share a divisor, so that users ×
// faults seeds in a row meet every pair (the shift needs users + 1 and
// faults without one).
std::size_t faultOf(std::uint64_t seed, std::size_t users, std::size_t faults)
{
    return std::size_t((seed + (std::gcd(users, faults) == 1 ? 0 : seed / users)) % faults);
}
static_assert(std::gcd(std::size(kStageUsers) + 1, std::size(kAnswerFaults)) == 1);
static_assert(std::gcd(std::size(kReadingUsers), std::size(kReadFaults)) == 1);
static_assert(std::gcd(std::size(kStageUsers), std::size(kFirstOfTwoFaults)) == 1);
static_assert(std::gcd(std::size(kFrameUsers), std::size(kFrameFaults)) == 1);
// The moves of an autofocus before its sweep may stop early.
constexpr int kAutofocusMoves = 8;
// A frame fault's frames: from the first to this command frame of an autofocus.
constexpr int kFrameFaultFrames = 12;
// The waits for a stop's or an exposure's frame while the frames are faulted:
// ample for a loaded machine, short of the shipped 30 s.
constexpr int kFrameFaultWaitMs = 8000;

// What the run's log and the microcontroller's line said, in order, each
// line stamped with the milliseconds since the run started. The log comes
// from any thread, the line from the simulator's. With KOVA_SWEEP_ECHO set
// each line also goes to stderr as it comes: a crash keeps the order of
// events that led to it.
class Record
{
public:
    Record()
        : m_echo(!qEnvironmentVariableIsEmpty("KOVA_SWEEP_ECHO"))
    {
        s_record = this;
        m_previous = qInstallMessageHandler(&Record::collect);
    }
    ~Record()
    {
        qInstallMessageHandler(m_previous);
        s_record = nullptr;
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    void restart()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
        m_clock.start();
    }
    void add(const QString& source, const QString& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_lines.size() >= kRecordLines)
            m_lines.removeFirst();
        m_lines << QStringLiteral("%1 ms %2 %3").arg(m_clock.elapsed(), 6).arg(source, text);
        if (m_echo)
            std::fprintf(stderr, "%s\n", qPrintable(m_lines.last()));
    }
    QStringList lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    static void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (s_record && context.category && QByteArray(context.category) == "kova")
            s_record->add(QStringLiteral("app "), message);
        else if (s_record && s_record->m_previous)
            s_record->m_previous(type, context, message);
    }

    static Record* s_record;
    const SystemDebugLog m_debug{true};  // the log's debug lines, while it records
    QtMessageHandler m_previous = nullptr;
    const bool m_echo;
    mutable std::mutex m_mutex;
    QStringList m_lines;    // under m_mutex
    QElapsedTimer m_clock;  // under m_mutex
};

Record* Record::s_record = nullptr;

// What work may leave behind, to tell kept from void.
struct Kept
{
    QByteArray master;
    QByteArray autoExposure;
    QByteArray settings;
    QByteArray illumination;  // the camera register files the illumination calibration writes
    std::size_t previousCounts = 0;
    int zReference = 0;
    QString zReferenceDate;
    int state = CountDlg::StateCount;
};

// What work left behind, from what was there before it to what is after.
struct Changes
{
    Changes(const Kept& before, const Kept& after)
        : before(before)
        , after(after)
        , rowAdded(after.master != before.master || after.previousCounts != before.previousCounts)
        , resultShown(after.state == CountDlg::StateResult)
        , exposureKept(after.autoExposure != before.autoExposure)
        , settingsChanged(after.settings != before.settings)
        , referenceKept(after.zReference != before.zReference || after.zReferenceDate != before.zReferenceDate)
        , illuminationKept(after.illumination != before.illumination)
    {
    }

    bool any() const
    {
        return rowAdded || resultShown || exposureKept || settingsChanged || referenceKept || illuminationKept;
    }
    QString text() const
    {
        QStringList what;
        if (rowAdded)
            what << QStringLiteral("a previous-counts row");
        if (resultShown)
            what << QStringLiteral("a result shown");
        if (exposureKept)
            what << QStringLiteral("an AutoExposure.ini change");
        if (settingsChanged)
            what << QStringLiteral("a KOVA3.ini change");
        if (referenceKept)
            what << QStringLiteral("the focus reference %1 (%2)").arg(after.zReference).arg(after.zReferenceDate);
        if (illuminationKept)
            what << QStringLiteral("a camera register file");
        return what.join(QStringLiteral(", "));
    }

    const Kept before;
    const Kept after;
    const bool rowAdded;
    const bool resultShown;
    const bool exposureKept;
    const bool settingsChanged;
    const bool referenceKept;
    const bool illuminationKept;
};

// The stage's positions once it is still, for the rules and their messages.
struct Positions
{
    int simulator = 0;
    int tracked = 0;
    bool known = false;   // the link knows where the stage stands
    bool keptKnown = false;  // a position is kept
    int kept = 0;
    // The counting screen's focus indicator, where it shows the stage (the
    // live view up, no work running): its y, and the y of the stage's place.
    bool showing = false;
    int shown = 0;
    int shownOfStage = 0;
    std::set<int> places;  // where the stage stood still since the run began
    int brightness = 0;
    int movesUnderWay = 0;
    bool still = false;
    bool quiet = false;   // nothing more comes on the line by itself
    int unread = 0;       // bytes of the line the application has not read
    int restarts = 0;     // raised by the simulator
    int restartsSeen = 0;  // reported by the link
    bool linkOpen = false;

    // Everything said on the line has reached the application, the LED is
    // lit as set, and where the link knows the stage's position, the stage,
    // the link, the kept and the shown position agree. Where it does not (a
    // read that got no answer, `unknownAllowed`), the kept position is one
    // where the stage stood still, or none: never a number nobody read.
    bool agree(int led, bool unknownAllowed = false) const
    {
        const bool positions = known
            ? tracked == simulator && keptKnown && kept == simulator && (!showing || shown == shownOfStage)
            : unknownAllowed && (!keptKnown || places.count(kept) == 1);
        return linkOpen && still && quiet && unread == 0 && restartsSeen == restarts && movesUnderWay == 0
            && brightness == led && positions;
    }
    QString text() const
    {
        return QStringLiteral("simulator %1, link %2%3, kept %4%5, LED %6, moves under way %7, restarts %8 of %9 "
                              "reported")
                   .arg(simulator)
                   .arg(tracked)
                   .arg(known ? "" : " (not known)")
                   .arg(keptKnown ? QString::number(kept) : QStringLiteral("none"))
                   .arg(showing ? QStringLiteral(", shown at y %1 (the stage's %2)").arg(shown).arg(shownOfStage)
                                : QString())
                   .arg(brightness)
                   .arg(movesUnderWay)
                   .arg(restartsSeen)
                   .arg(restarts)
            + (still ? "" : ", stage moving") + (quiet ? "" : ", a line still to come")
            + (unread == 0 ? QString() : QStringLiteral(", %1 bytes unread").arg(unread))
            + (linkOpen ? QString() : QStringLiteral(", the link closed"))
            + (known ? QString() : QStringLiteral(", still at %1").arg(placesText()));
    }
    QString placesText() const
    {
        QStringList list;
        for (int place : places)
            list << QString::number(place);
        return list.join(QStringLiteral(", "));
    }
};

bool asksThePowerQuestion(Kind kind)
{
    return kind == Kind::PowerQuestionCancelled || kind == Kind::PowerQuestionConfirmed;
}

// The kinds whose work finds the focus itself, and whose next count does too.
bool focusesItself(Kind kind)
{
    return kind == Kind::AutofocusedCount || kind == Kind::FindCellsEarly || kind == Kind::FindCellsLate
        || kind == Kind::FocusCalibration || kind == Kind::Autofocus || kind == Kind::AgingCount;
}

// The kinds whose work starts by moving the stage from above the centre to it.
bool centresTheStage(Kind kind)
{
    return isCentring(kind) || kind == Kind::IlluminationCalibration;
}

QByteArray readLogical(const QString& logical)
{
    QFile file(platform::rootPath(logical));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The total cell number of a total-counting previous-counts row.
int countedCells(const std::string& row)
{
    return QString::fromStdString(row).split(',').value(4).toInt();
}

}  // namespace

bool faultsAUser(Kind kind)
{
    return kind == Kind::FaultyMoveAnswer || kind == Kind::FaultyReadAnswer || kind == Kind::FaultsInARow
        || kind == Kind::FaultyFrames;
}

bool isCentring(Kind kind)
{
    return kind == Kind::CalibrationPageCentring || kind == Kind::CountScreenCentring;
}

bool startsFresh(Kind kind)
{
    return kind == Kind::FreshStartPageCentring;
}

bool keepsAResult(Kind kind)
{
    return kind == Kind::Count || kind == Kind::AutofocusedCount || kind == Kind::FindCellsEarly
        || kind == Kind::FindCellsLate || kind == Kind::FocusCalibration || kind == Kind::Autofocus
        || kind == Kind::IlluminationCalibration || kind == Kind::AgingCount;
}

const char* answerFaultName(AnswerFault fault)
{
    for (const auto& f : kAnswerFaults)
        if (f.fault == fault)
            return f.name;
    return "?";
}

const char* frameFaultName(FrameFault fault)
{
    for (const auto& f : kFrameFaults)
        if (f.fault == fault)
            return f.name;
    return "?";
}

bool Injection::answerNotApplied() const
{
    switch (fault) {
    case AnswerFault::Lost:
    case AnswerFault::Garbled:
    case AnswerFault::NotANumber:
    case AnswerFault::OtherNumber:
    case AnswerFault::EmptyValue:
    case AnswerFault::FrameLost:
        return true;
    case AnswerFault::HeldBack:
        return pastBound;
    case AnswerFault::Repeated:
    case AnswerFault::Unasked:
    case AnswerFault::Stray:
        break;
    }
    return false;
}

bool Injection::answerSurplus() const
{
    return fault == AnswerFault::Repeated || fault == AnswerFault::Unasked || fault == AnswerFault::Stray;
}

const std::vector<Kind>& allKinds()
{
    static const std::vector<Kind> kinds = [] {
        std::vector<Kind> all;
        for (const auto& k : kKinds)
            all.push_back(k.kind);
        return all;
    }();
    return kinds;
}

const char* kindName(Kind kind)
{
    for (const auto& k : kKinds)
        if (k.kind == kind)
            return k.name;
    return "?";
}

bool kindFromName(const QString& name, Kind& kind)
{
    for (const auto& k : kKinds) {
        if (name == QLatin1String(k.name)) {
            kind = k.kind;
            return true;
        }
    }
    return false;
}

std::string Injection::describe() const
{
    QString text = QStringLiteral("seed %1, %2: ").arg(seed).arg(kindName(kind));
    if (faultsAUser(kind)) {
        text += QStringLiteral("%1, ").arg(kindName(user));
        if (answer == 0)
            text += QStringLiteral("no fault (the work alone)");
        else if (kind == Kind::FaultyFrames)
            text += QStringLiteral("%1 %2").arg(frameFaultName(frames),
                                                 byFrame ? QStringLiteral("from frame %1").arg(point)
                                                         : QStringLiteral("from the press"));
        else
            text += QStringLiteral("%1 %2 %3")
                        .arg(kind == Kind::FaultyReadAnswer ? "position read" : "move answer")
                        .arg(answer)
                        .arg(answerFaultName(fault));
        if (answer > 0 && fault == AnswerFault::HeldBack && kind != Kind::FaultyFrames)
            text += QStringLiteral(" %1 ms%2").arg(heldMs).arg(pastBound ? " past its bound" : "");
        else if (answer > 0 && fault == AnswerFault::Unasked && kind != Kind::FaultyFrames)
            text += QStringLiteral(" %1 ms later").arg(heldMs);
        if (answer > 0 && kind == Kind::FaultsInARow)
            text += restartAfter ? QStringLiteral(", its read-back unanswered, then a restart")
                                 : QStringLiteral(", its read-back unanswered");
        if (user == Kind::FocusButtons)
            text += QStringLiteral(", %1 steps up and down").arg(focusPresses);
        else if (centresTheStage(user))
            text += QStringLiteral(", from %1 steps above the centre").arg(focusPresses * kFocusStep);
        return (text + QStringLiteral(", step %1 us").arg(stepTimeUs)).toStdString();
    }
    if (restarts == 0)
        return (text + QStringLiteral("no restart (the work alone), step %1 us").arg(stepTimeUs)).toStdString();
    text += QStringLiteral("%1 restart%2").arg(restarts).arg(restarts > 1 ? "s" : "");
    if (restarts > 1)
        text += QStringLiteral(" %1 ms apart").arg(apartMs);
    if (byFrame)
        text += QStringLiteral(" at frame %1").arg(point);
    else if (startsFresh(kind))
        text += QStringLiteral(" %1 ms after the centring").arg(point);
    else if (point < 0)
        text += QStringLiteral(" %1 ms before the press").arg(-point);
    else
        text += QStringLiteral(" at %1 ms").arg(point);
    if (kind == Kind::FocusButtons)
        text += QStringLiteral(", %1 steps up and down%2").arg(focusPresses).arg(pressAtOnce ? " at once" : "");
    if (centresTheStage(kind))
        text += QStringLiteral(", from %1 steps above the centre").arg(focusPresses * kFocusStep);
    text += QStringLiteral(", step %1 us").arg(stepTimeUs);
    return text.toStdString();
}

QStringList Verdict::ordering() const
{
    static const QRegularExpression telling(QStringLiteral(
        "^ *\\d+ ms (line|sweep)|Controller::|HomeDlg::|restart|RESET|pos|MessageDlg|type :|Autofocus|"
        "autofocus|findcells|Find|Calibrat|aging|lost|Error|handled|Arbiter|"
        "CountDlg::(on_|receive|endCount|slot_stage|slot_device)"));
    return record.filter(telling);
}

namespace {

// A number from `from` to `to`. The generator's raw numbers are the same
// everywhere (the standard's distributions are not): ranges are taken by
// remainder.
int pickIn(std::mt19937_64& random, int from, int to)
{
    return from + int(random() % std::uint64_t(to - from + 1));
}

// The work the frames of a FaultyFrames injection spoil from a command frame
// of its autofocus; the other work's from its press.
bool spoilsAtAFrame(Kind user)
{
    return user == Kind::AutofocusedCount || user == Kind::FindCellsLate || user == Kind::Autofocus;
}

// An injection of a faulty kind: the user and the fault in turn by seed, the
// move or read among those the user's work makes (each focus step awaited,
// so each press moves).
Injection faultedUserFor(Kind kind, std::uint64_t seed, std::mt19937_64& random)
{
    const auto pick = [&random](int from, int to) { return pickIn(random, from, to); };
    Injection injection;
    injection.kind = kind;
    injection.seed = seed;
    injection.restarts = 0;
    injection.stepTimeUs = pick(0, 1) * 20;
    if (kind == Kind::FaultyFrames) {
        injection.user = kFrameUsers[seed % std::size(kFrameUsers)];
        injection.frames = kFrameFaults[faultOf(seed, std::size(kFrameUsers), std::size(kFrameFaults))].fault;
        injection.byFrame = spoilsAtAFrame(injection.user);
        injection.point = injection.byFrame ? pick(1, kFrameFaultFrames) : 0;
        injection.answer = 1;
        return injection;
    }
    if (kind == Kind::FaultyReadAnswer) {
        injection.user = kReadingUsers[seed % std::size(kReadingUsers)];
        injection.fault = kReadFaults[faultOf(seed, std::size(kReadingUsers), std::size(kReadFaults))];
    } else if (kind == Kind::FaultsInARow) {
        injection.user = kStageUsers[seed % std::size(kStageUsers)];
        injection.fault = kFirstOfTwoFaults[faultOf(seed, std::size(kStageUsers), std::size(kFirstOfTwoFaults))];
        injection.restartAfter = pick(0, 1) == 1;
    } else {
        injection.user = kStageUsers[seed % std::size(kStageUsers)];
        injection.fault = kAnswerFaults[faultOf(seed, std::size(kStageUsers), std::size(kAnswerFaults))].fault;
    }
    if (injection.fault == AnswerFault::HeldBack) {
        // Past the bound: the read back that follows the give-up is answered
        // once the line comes back, within the read's own time-out.
        injection.pastBound = kind == Kind::FaultsInARow || pick(0, 1) == 1;
        injection.heldMs = injection.pastBound ? pick(500, 3000) : pick(200, 2000);
    } else if (injection.fault == AnswerFault::Unasked) {
        injection.heldMs = pick(100, 3000);
    }
    // The moves the user makes, or its reads: one before each stop of a
    // focus search and one at its stop, one of a centring, the handling's
    // reads until two agree.
    int moves = kAutofocusMoves;
    if (injection.user == Kind::FocusButtons) {
        injection.focusPresses = pick(1, 3);
        moves = 2 * injection.focusPresses;
    } else if (centresTheStage(injection.user)) {
        // From above the centre, so that the centring moves.
        injection.focusPresses = pick(1, 2);
        injection.stepTimeUs = kSlowStepUs;
        moves = 1;
    } else if (injection.user == Kind::RestartHandling) {
        moves = kind == Kind::FaultyReadAnswer ? 2 : 1;
    }
    injection.answer = pick(1, moves);
    return injection;
}

}  // namespace

Injection injectionFor(Kind kind, std::uint64_t seed)
{
    std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(kind) + 1);
    const auto pick = [&random](int from, int to) { return pickIn(random, from, to); };
    Injection injection;
    injection.kind = kind;
    injection.seed = seed;
    if (faultsAUser(kind))
        return faultedUserFor(kind, seed, random);
    // The number of restarts and the trigger follow the seed in turn, so
    // that a few seeds cover them all.
    injection.restarts = 1 + int(seed % 3);
    injection.byFrame = seed % 2 == 1;
    injection.apartMs = pick(0, 20);
    injection.stepTimeUs = pick(0, 1) * 20;
    // Points spread over each work as a run on an idle machine shows it: its
    // command frames, and its length in milliseconds. A quarter of the times
    // fall before the press instead (up to kBeforeWorkMs): the work starts
    // while the restarts are handled.
    struct Window
    {
        int frames;    // 0: the work sends none
        int ms;        // 0: by frame only
        int beforeMs;  // the press may come up to this long after the restarts (0: never)
        bool mostlyBefore = false;  // three times in four, not one
    };
    Window window{0, 0, 0};
    switch (kind) {
    case Kind::Count:
        window = {0, 1200, kBeforeWorkMs};
        break;
    case Kind::AutofocusedCount:
        window = {23, 2800, kBeforeWorkMs};
        break;
    case Kind::FindCellsEarly:
        window = {0, 700, kBeforeWorkMs};
        break;
    case Kind::FindCellsLate:
        window = {23, 0, 0};
        break;
    case Kind::FocusButtons:
        injection.focusPresses = pick(1, 3);
        injection.pressAtOnce = pick(0, 1) == 1;
        window = {2 * injection.focusPresses, 150, kBeforeWorkMs};
        break;
    case Kind::FocusCalibration:
        window = {35, 2600, kBeforeWorkMs};
        break;
    case Kind::RestartHandling:
        window = {4, 40, 0};
        break;
    case Kind::CalibrationPageCentring:
    case Kind::CountScreenCentring:
        // Mostly the press meets the handling of restarts before it: the
        // calibration page's centring then starts while the handling moves
        // the stage back; the home screen's Count waits for the handling's
        // end (its button is off meanwhile).
        injection.focusPresses = pick(0, 2);
        injection.stepTimeUs = kSlowStepUs;
        window = {injection.focusPresses > 0 ? 2 : 1, 100, kBeforeCentringMs, true};
        break;
    case Kind::PowerQuestionCancelled:
    case Kind::PowerQuestionConfirmed:
        // Restarts at the handling's frames or times, as for RestartHandling;
        // the question comes once one of its moves is under way.
        injection.stepTimeUs = kSlowStepUs;
        window = {4, 40, 0};
        break;
    case Kind::FreshStartPageCentring:
        // From the end of the centring's move: the handling's move back
        // meets nothing of it.
        injection.stepTimeUs = kSlowStepUs;
        window = {0, 100, 0};
        break;
    case Kind::Autofocus:
        window = {29, 2200, kBeforeWorkMs};
        break;
    case Kind::IlluminationCalibration:
        // Its centring's position read and move; the step's pauses and its measurements.
        injection.focusPresses = pick(1, 2);
        injection.stepTimeUs = kSlowStepUs;
        window = {2, 1300, kBeforeWorkMs};
        break;
    case Kind::AgingCount:
        window = {58, 6000, kBeforeWorkMs};
        break;
    case Kind::FaultyMoveAnswer:  // faultedUserFor
    case Kind::FaultyReadAnswer:
    case Kind::FaultsInARow:
    case Kind::FaultyFrames:
        break;
    }
    if (window.frames == 0)
        injection.byFrame = false;
    else if (window.ms == 0)
        injection.byFrame = true;
    const bool before = window.beforeMs > 0 && (pick(0, 3) == 0) != window.mostlyBefore;
    if (injection.byFrame)
        injection.point = pick(1, window.frames);
    else
        injection.point = before ? -pick(1, window.beforeMs) : pick(0, window.ms);
    return injection;
}

// The instrument, the application and one injection's run.
class Sweep::Bench
{
public:
    Bench();
    ~Bench();

    Verdict run(const Injection& injection);
    // An injection ran on this application.
    bool used() const { return m_bUsed; }

    QString error;
    int slideCells = 0;

private:
    CountDlg* count() const { return theApp.m_pCountDlg; }
    Controller* link() const { return Controller::instance; }
    template <class T = QPushButton>
    T* countChild(const char* name) const
    {
        return count() ? count()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    bool waitFor(const std::function<bool()>& done, int ms) const { return QTest::qWaitFor(done, ms); }

    bool startApplication();
    // The counting screen entered afresh: live view, stage at the centre.
    bool enterCountScreen(QString& why);
    // The home screen's Count, until the live view runs.
    bool pressHomeCount(QString& why);
    bool leaveCountScreen(QString& why);
    // From a shown result back to the live view (Next Count, its question answered).
    bool nextCountPage(QString& why);
    bool countScreenIdle() const;

    Positions positions() const;
    // Waits until the stage is still and every position agrees (or, where
    // `unknownAllowed`, the link does not know it and the kept one is a place
    // where the stage stood).
    bool settle(Positions& seen, bool unknownAllowed = false) const;
    Kept kept() const;

    // The work of a kind, until it ended; false when it did not end.
    bool work(const Injection& injection, QString& why);
    bool countWork(bool autofocus, QString& why);
    bool findCellsWork(QString& why);
    bool focusButtonsWork(const Injection& injection, QString& why);
    bool autofocusWork(QString& why);
    bool calibrationWork(QString& why);
    // The illumination calibration's first step, until it ended or failed.
    bool illuminationWork(QString& why);
    // An aging run of kAgingCounts autofocused counts, until it ended.
    bool agingWork(QString& why);
    // The calibration page's tab or the home screen's Count, until the
    // centring let the stage go.
    bool centringWork(Kind kind, QString& why);
    // A fresh start's slide type changed, the calibration page's tab pressed;
    // the injection's restarts once its centring let the stage go.
    bool freshPageCentringWork(const Injection& injection, QString& why);
    // Another slide type, its reference apart from the start's, chosen as a
    // user does in the settings; false when the centre did not follow.
    bool changeSlideType(QString& why);
    // Focus steps up from the centre on the counting screen, each awaited:
    // the kept position a centring starts from.
    bool stepAboveCentre(int presses, QString& why);
    // From the live view, a focus step up and one back (down and back at the
    // window's top), each until the positions agree where it went.
    bool stepAndBack(QString& why);
    // A restart, and the power question asked once the handling moves the
    // stage back, answered OK or CANCEL; OK until the power-off came.
    bool powerQuestionWork(bool ok, QString& why);
    // At the power-off: what it found kept, and whether the handling had ended.
    void notePowerOff();
    // The calibration dialogs' own words that their work failed.
    bool calibrationSaysFailed() const;
    bool illuminationFailed() const;
    // The work's span, and the kept position, for the stage's moves.
    std::pair<int, int> span(Kind kind, int kept) const;

    // The counting screen entered afresh for the work (left again for the
    // calibration), the slide's focus and the stage's speed set.
    bool prepare(const Injection& injection, QString& why);
    // Plans the restarts in the simulator (those before the work raised, and
    // the work's press put off by as much), or the faults of a faulty kind.
    void arm(const Injection& injection);
    void armFaultyUser(const Injection& injection);
    // The camera's frames spoiled from now on.
    void spoilFrames(FrameFault fault);
    // The waits for a frame short while the frames are faulted (a camera
    // that gives none is waited for within them), else fit for a loaded machine.
    static void setFrameWaits(bool faulted);
    // A restart once the work ended: the handling returns the stage to the
    // last position the link knew, which the kept one is.
    void restartAfterTheWork(QStringList& failures);
    // The faults of a faulty kind came (those of two in a row both).
    bool faultTaken(const Injection& injection) const;
    // Every fault not taken dropped, the camera's frames whole again.
    void disarm();
    // How the work ended, for the rules.
    struct Ending
    {
        int told = 0;             // its messages (the dialogs' failures among them)
        int agingFinished = 0;    // the aging run's final messages, not in `told`
        bool byFrameFired = false;  // a restart came at a frame inside the work
        int stage = 0;            // where the stage came to rest
    };
    // The rules on what the work kept and said.
    void judge(const Injection& injection, const Kept& before, const Ending& ending, Verdict& verdict);
    // A count's: kept whole and right, or not at all. True when it kept something.
    bool judgeCount(const Changes& changes, QStringList& failures) const;
    // An aging run's: every count it kept right, nothing else kept, no
    // message but its end's. True when it kept every count.
    bool judgeAging(const Changes& changes, const Ending& ending, QStringList& failures) const;
    // A count of the slide from the live view; its cells, or a reason.
    bool countTheSlide(bool autofocus, int& cells, QString& why);

    TempRoot m_root;
    kovasim::VirtualInstrument m_instrument;
    McuSimulator& m_mcu;
    std::unique_ptr<HomeDlg> m_home;
    std::unique_ptr<CalibrateAutofocusDlg> m_calibration;
    std::unique_ptr<CalibrateBackgroundDlg> m_illumination;
    std::unique_ptr<UpdateCalibrationFrame> m_calibrationPage;
    // The power roads of a power question: the program's question and holds,
    // its power-off recorded instead of taken (the counting screen deleted
    // as the program deletes it).
    std::unique_ptr<PowerRoadsHome> m_roads;
    std::optional<Kept> m_atPowerOff;  // what the power-off found kept
    QString m_powerOffFault;           // why the power-off came too early; empty: it did not
    ModalAnswerer m_boxes;
    Record m_record;
    int m_centre = 0;        // the focus centre the application starts with
    int m_focus = 0;         // where the slide is sharp in this run
    int m_restartsSeen = 0;  // restart reports the link gave
    bool m_bUsed = false;    // see used()
    std::unique_ptr<QTimer> m_spoiler;  // spoils the frames at a command frame of the work
    bool m_framesSpoiled = false;       // the camera's frames are faulted
};

Sweep::Bench::Bench()
    : m_instrument(m_root.root())
    , m_mcu(m_instrument.mcu())
{
    kovasim::VirtualInstrument::Options options;
    if (!m_instrument.assemble(options, &error) || !m_instrument.start(options, &error))
        return;
    m_mcu.setObserver([this](const std::string& event) {
        m_record.add(QStringLiteral("line"), QString::fromStdString(event));
    });
    const QList<QByteArray> truth = readLogical(QString::fromLatin1(kovasim::VirtualInstrument::kSlideTruth))
                                        .trimmed()
                                        .split('\n');
    slideCells = truth.size() - 1;
    if (!startApplication())
        return;
    m_centre = theApp.m_nZstageCenterPos;
    if (m_centre != options.focus) {
        error = QStringLiteral("the focus centre %1 is not the slide's %2").arg(m_centre).arg(options.focus);
        return;
    }
    m_focus = m_centre;
}

Sweep::Bench::~Bench()
{
    m_mcu.setObserver(nullptr);
    m_roads.reset();
    m_calibrationPage.reset();
    m_calibration.reset();
    m_illumination.reset();
    theApp.m_pHomeDlg = nullptr;
    m_home.reset();
    delete theApp.m_pCountDlg;
    theApp.m_pCountDlg = nullptr;
    delete theApp.m_pCamera;
    theApp.m_pCamera = nullptr;
    delete theApp.m_pImReaderWriter;
    theApp.m_pImReaderWriter = nullptr;
    delete theApp.m_pMediaMonitor;
    theApp.m_pMediaMonitor = nullptr;
    delete theApp.m_pPreviousCountCSV;
    theApp.m_pPreviousCountCSV = nullptr;
    theApp.m_nCurrentDialog = KOVACORE_HOME_DIALOG;
    // What work that never ended may have left set: the next application starts clear.
    theApp.m_bBusy = theApp.m_bAutofocusing = theApp.m_bCalibrating = theApp.m_bAutoExposureOn = false;
    theApp.m_bAgingMode = false;
    CUR_CAL_INI.clear();
    CameraOwner::seams() = CameraOwner::Seams();
    HomeDlg::seams() = HomeDlg::Seams();
    CountDlg::seams() = CountDlg::Seams();
    CalibrateAutofocusDlg::seams() = CalibrateAutofocusDlg::Seams();
    CalibrateBackgroundDlg::seams() = CalibrateBackgroundDlg::Seams();
    m_instrument.stop();
}

bool Sweep::Bench::startApplication()
{
    appNetworkManager();
    // The fastest honest settings: no pauses for a camera made anew or a
    // stage that settles (a simulated one does not shake).
    CameraOwner::seams() = CameraOwner::Seams();
    CameraOwner::seams().retryPauseMs = 0;
    HomeDlg::seams() = HomeDlg::Seams();
    HomeDlg::seams().cameraSettleMs = 0;
    CountDlg::seams() = CountDlg::Seams();
    // Restarts are planned at frames of the work: it must not end early for a slow camera.
    allowForALoadedMachine(CountDlg::seams());
    CalibrateAutofocusDlg::seams() = CalibrateAutofocusDlg::Seams();
    CalibrateAutofocusDlg::seams().settleMs = 0;
    // The illumination calibration measures an evenly lit empty field: its
    // result rests on the light, not on the stage it centres.
    CalibrateBackgroundDlg::seams() = CalibrateBackgroundDlg::Seams();
    CalibrateBackgroundDlg::seams().settleMs = 0;
    CalibrateBackgroundDlg::seams().makeCamera = [] {
        auto camera = std::make_unique<ScriptedCalibrationCamera>();
        camera->registers = {{0x3400, 0x0400}, {0x3402, 0x0400}, {0x3404, 0x0400}};
        camera->scene = evenField(kEvenField, kEvenField, kEvenField);
        return camera;
    };
    CountDlg::seams().agingPauseMs = 0;
    m_home = std::make_unique<HomeDlg>();
    theApp.m_pHomeDlg = m_home.get();
    if (!m_home->isInitialized() || !count() || !link()) {
        error = QStringLiteral("the home screen did not start");
        return false;
    }
    QObject::connect(link(), &Controller::sig_device_reset, [this] { ++m_restartsSeen; });
    m_home->show();
    theApp.m_SaveReview.m_bAutoSave = false;
    return true;
}

bool Sweep::Bench::countScreenIdle() const
{
    const QPushButton* button = countChild("BUTTON_COUNT");
    return count() && count()->isVisible() && count()->state() == CountDlg::StateCount
        && count()->isLiveViewRunning() && button && button->isEnabled() && !theApp.m_bBusy;
}

bool Sweep::Bench::leaveCountScreen(QString& why)
{
    if (!count() || !count()->isVisible())
        return true;
    QPushButton* home = countChild("BUTTON_HOME");
    if (!waitFor([&] { return home->isEnabled() && !theApp.m_bBusy; }, kScreenWaitMs)) {
        why = QStringLiteral("Home never usable");
        return false;
    }
    if (count()->state() != CountDlg::StateCount)
        m_boxes.plan(true);
    home->click();
    if (!waitFor([&] { return !count()->isVisible(); }, kScreenWaitMs)) {
        why = QStringLiteral("the screen stayed");
        return false;
    }
    return true;
}

bool Sweep::Bench::pressHomeCount(QString& why)
{
    auto* button = m_home->findChild<QPushButton*>(QStringLiteral("BUTTON_COUNT"));
    if (!waitFor([&] { return button->isEnabled(); }, kScreenWaitMs)) {
        why = QStringLiteral("the home screen's Count never usable");
        return false;
    }
    button->click();
    if (!waitFor([&] { return countScreenIdle(); }, kScreenWaitMs)) {
        why = QStringLiteral("no live view");
        return false;
    }
    return true;
}

bool Sweep::Bench::enterCountScreen(QString& why)
{
    if (!leaveCountScreen(why) || !pressHomeCount(why))
        return false;
    Positions seen;
    if (!settle(seen)) {
        why = QStringLiteral("the stage never came to the centre: ") + seen.text();
        return false;
    }
    return true;
}

bool Sweep::Bench::nextCountPage(QString& why)
{
    if (count()->state() == CountDlg::StateResult) {
        m_boxes.plan(true);
        countChild("BUTTON_NEXT_COUNT")->click();
    }
    if (!waitFor([&] { return countScreenIdle(); }, kScreenWaitMs)) {
        why = QStringLiteral("no live view after the result");
        return false;
    }
    return true;
}

Positions Sweep::Bench::positions() const
{
    Positions p;
    const McuState state = m_mcu.state();
    p.simulator = state.position;
    p.brightness = state.brightness;
    p.still = m_mcu.isStill();
    p.quiet = m_mcu.isQuiet();
    p.unread = m_mcu.unreadByHost();
    p.restarts = m_mcu.restarts();
    p.restartsSeen = m_restartsSeen;
    p.keptKnown = theApp.m_nZstageCurrentPos.has_value();
    p.kept = theApp.m_nZstageCurrentPos.value_or(0);
    p.places = m_mcu.moveExtent().places;
    if (const Controller* l = link()) {
        p.tracked = l->currentPosition();
        p.known = l->positionKnown();
        p.movesUnderWay = l->movesUnderWay();
        p.linkOpen = l->isOpen();
    }
    // The indicator follows the stage while the live view shows and no work runs.
    const auto* indicator = countChild<QLabel>("LABEL_FOCUS_GUIDE_LINE");
    p.showing = indicator && countScreenIdle() && !theApp.m_bAutofocusing;
    if (p.showing) {
        p.shown = indicator->y();
        p.shownOfStage = FocusWindow::indicatorY(p.simulator, theApp.m_nZstageCenterPos - kFocusWindowHalfWidth);
    }
    return p;
}

bool Sweep::Bench::settle(Positions& seen, bool unknownAllowed) const
{
    // Held over a few turns of the event loop: a line read and not yet
    // handed on, or a handling's next step, comes within them.
    int held = 0;
    return waitFor(
        [&] {
            seen = positions();
            held = seen.agree(global_ini()->LED, unknownAllowed) ? held + 1 : 0;
            return held >= kSettledPolls;
        },
        kSettleWaitMs);
}

Kept Sweep::Bench::kept() const
{
    Kept k;
    k.master = readLogical(ResultTree::previousCountMaster(theApp.m_CountingMode));
    k.autoExposure = readLogical(QString::fromLatin1(kova::kAutoExposureIni));
    k.settings = readLogical(QString::fromLatin1(kova::kMainIni));
    k.illumination = readLogical(QString::fromLatin1(kova::kCalibrationBfnIni))
        + readLogical(QString::fromLatin1(kova::kCalibrationCusIni));
    k.previousCounts = theApp.m_pPreviousCountCSV ? theApp.m_pPreviousCountCSV->csv().size() : 0;
    k.zReference = theApp.m_Calibration.Z_Reference;
    k.zReferenceDate = theApp.m_Calibration.Last_ref_calibration;
    k.state = count() ? count()->state() : CountDlg::StateCount;
    return k;
}

std::pair<int, int> Sweep::Bench::span(Kind kind, int kept) const
{
    const int centre = theApp.m_nZstageCenterPos;
    int low = kept;
    int high = kept;
    switch (kind) {
    case Kind::AutofocusedCount:
    case Kind::FindCellsEarly:
    case Kind::FindCellsLate:
    case Kind::FocusCalibration:
    case Kind::Autofocus:
    case Kind::AgingCount:
        low = centre - kSweepBelow;
        high = centre + kSweepAbove;
        break;
    case Kind::FocusButtons:
        low = centre - kFocusWindowHalfWidth;
        high = centre + kFocusWindowHalfWidth;
        break;
    case Kind::CalibrationPageCentring:
    case Kind::CountScreenCentring:
    case Kind::FreshStartPageCentring:
    case Kind::IlluminationCalibration:
        low = high = centre;
        break;
    case Kind::Count:
    case Kind::RestartHandling:
    case Kind::PowerQuestionCancelled:
    case Kind::PowerQuestionConfirmed:
    case Kind::FaultyMoveAnswer:  // its user's span
    case Kind::FaultyReadAnswer:
    case Kind::FaultsInARow:
    case Kind::FaultyFrames:
        break;
    }
    return {std::min(low, kept), std::max(high, kept)};
}

bool Sweep::Bench::countWork(bool autofocus, QString& why)
{
    theApp.m_bAutofocusedCounting = autofocus;
    countChild("BUTTON_COUNT")->click();
    const bool ended = waitFor(
        [&] {
            const QPushButton* button = countChild("BUTTON_COUNT");
            return !theApp.m_bBusy && button->isEnabled()
                && (count()->state() == CountDlg::StateResult
                    || (count()->state() == CountDlg::StateCount && count()->isLiveViewRunning()));
        },
        kWorkWaitMs);
    if (!ended)
        why = QStringLiteral("the count never ended");
    return ended;
}

bool Sweep::Bench::findCellsWork(QString& why)
{
    countChild("BUTTON_FIND_CELLS")->click();
    const bool ended = waitFor(
        [&] { return !theApp.m_bBusy && count()->isEnabled() && countScreenIdle(); }, kWorkWaitMs);
    if (!ended)
        why = QStringLiteral("Find Cells never ended");
    return ended;
}

bool Sweep::Bench::focusButtonsWork(const Injection& injection, QString& why)
{
    const auto answered = [&] { return link()->movesUnderWay() == 0; };
    for (const char* name : {"BUTTON_AUTO_FOCUS_PLUS", "BUTTON_AUTO_FOCUS_MINUS"}) {
        for (int i = 0; i < injection.focusPresses; ++i) {
            countChild(name)->click();
            if (!injection.pressAtOnce && !waitFor(answered, kScreenWaitMs)) {
                why = QStringLiteral("a focus step never answered");
                return false;
            }
        }
    }
    if (!waitFor(answered, kScreenWaitMs)) {
        why = QStringLiteral("the focus steps never answered");
        return false;
    }
    return true;
}

bool Sweep::Bench::calibrationSaysFailed() const
{
    const auto* start = m_calibration->findChild<QPushButton*>(QStringLiteral("BUTTON_START"));
    const QString text = m_calibration->findChild<QLabel*>(QStringLiteral("LABEL_MESSAGE"))->text();
    return start->isVisible() && !text.contains(QLatin1String("Complete"))
        && !text.contains(QLatin1String("Step 1"));
}

bool Sweep::Bench::calibrationWork(QString& why)
{
    m_calibration = std::make_unique<CalibrateAutofocusDlg>();
    m_calibration->show();
    m_calibration->findChild<QPushButton*>(QStringLiteral("BUTTON_START"))->click();
    const bool ended = waitFor(
        [&] {
            return !theApp.m_bCalibrating
                && (m_calibration->findChild<QPushButton*>(QStringLiteral("BUTTON_EXIT"))->isVisible());
        },
        kWorkWaitMs);
    if (!ended)
        why = QStringLiteral("the calibration never ended");
    return ended;
}

bool Sweep::Bench::autofocusWork(QString& why)
{
    countChild("BUTTON_AUTO_FOCUS")->click();
    const bool ended = waitFor([&] { return count()->isEnabled() && countScreenIdle(); }, kWorkWaitMs);
    if (!ended)
        why = QStringLiteral("the autofocus never ended");
    return ended;
}

bool Sweep::Bench::illuminationFailed() const
{
    return m_illumination && m_illumination->state() == CalibrateBackgroundDlg::STATE_FAILED;
}

bool Sweep::Bench::illuminationWork(QString& why)
{
    m_illumination = std::make_unique<CalibrateBackgroundDlg>();
    m_illumination->show();
    m_illumination->findChild<QPushButton*>(QStringLiteral("BUTTON_START"))->click();
    // Its end runs in one turn of the event loop: its state changes last.
    const bool ended
        = waitFor([&] { return m_illumination->state() != CalibrateBackgroundDlg::STATE_STEP1; }, kWorkWaitMs);
    if (!ended)
        why = QStringLiteral("the illumination calibration's step never ended");
    return ended;
}

bool Sweep::Bench::agingWork(QString& why)
{
    theApp.m_bAutofocusedCounting = true;
    theApp.m_nAgingProgress = 0;
    theApp.m_nAgingCount = kAgingCounts;
    theApp.m_bAgingMode = true;
    countChild("BUTTON_COUNT")->click();
    const bool ended = waitFor([&] { return !theApp.m_bAgingMode && countScreenIdle(); }, kAgingCounts * kWorkWaitMs);
    if (!ended)
        why = QStringLiteral("the aging run never ended");
    return ended;
}

bool Sweep::Bench::stepAndBack(QString& why)
{
    // Where the stage stands: a step from a position the link does not know reads it first.
    const int from = m_mcu.state().position;
    const bool up = countChild("BUTTON_AUTO_FOCUS_PLUS")->isEnabled();
    const struct
    {
        const char* button;
        int to;
    } steps[] = {{up ? "BUTTON_AUTO_FOCUS_PLUS" : "BUTTON_AUTO_FOCUS_MINUS", from + (up ? kFocusStep : -kFocusStep)},
                 {up ? "BUTTON_AUTO_FOCUS_MINUS" : "BUTTON_AUTO_FOCUS_PLUS", from}};
    for (const auto& s : steps) {
        countChild(s.button)->click();
        Positions seen;
        const bool there = waitFor(
            [&] {
                seen = positions();
                return !m_home->arbiter()->isHeld() && seen.agree(global_ini()->LED) && seen.simulator == s.to;
            },
            kSettleWaitMs);
        if (!there) {
            why = QStringLiteral("a step to %1 ended with ").arg(s.to) + seen.text();
            return false;
        }
    }
    return true;
}

bool Sweep::Bench::stepAboveCentre(int presses, QString& why)
{
    for (int press = 1; press <= presses; ++press) {
        countChild("BUTTON_AUTO_FOCUS_PLUS")->click();
        const int above = m_centre + press * kFocusStep;
        if (!waitFor([&] { return theApp.m_nZstageCurrentPos == above && !m_home->arbiter()->isHeld(); },
                     kScreenWaitMs)) {
            why = QStringLiteral("a focus step never answered");
            return false;
        }
    }
    return true;
}

bool Sweep::Bench::changeSlideType(QString& why)
{
    const int start = theApp.m_nZstageCenterPos;
    const int centre = start + kOtherSlideOffset;
    const bool twoChannel = theApp.m_nSlideType == SLIDE_TYPE_2CH;
    // The other slide's reference apart from the start's, as a focus calibration derives them.
    Calibration_s& calibration = theApp.m_Calibration;
    (twoChannel ? calibration.Z_Reference_Validation : calibration.Z_Reference_2ch) = centre;
    CellCountingFrame options;
    options.findChild<QRadioButton*>(twoChannel ? "RADIO_SLIDE_VALIDATION" : "RADIO_SLIDE_2CH")->click();
    m_record.add(QStringLiteral("sweep"), QStringLiteral("slide type %1: centre %2, from %3")
                                              .arg(theApp.m_nSlideType)
                                              .arg(theApp.m_nZstageCenterPos)
                                              .arg(start));
    if (theApp.m_nZstageCenterPos != centre) {
        why = QStringLiteral("the slide type's centre %1, not %2").arg(theApp.m_nZstageCenterPos).arg(centre);
        return false;
    }
    return true;
}

bool Sweep::Bench::freshPageCentringWork(const Injection& injection, QString& why)
{
    m_calibrationPage = std::make_unique<UpdateCalibrationFrame>();
    m_calibrationPage->show();
    m_calibrationPage->findChild<QPushButton*>(QStringLiteral("BUTTON_CALIBRATION"))->click();
    const StageArbiter* arbiter = m_home->arbiter();
    if (!waitFor([&] { return !arbiter->isHeld() && link()->movesUnderWay() == 0 && m_mcu.isStill(); },
                 kWorkWaitMs)) {
        why = QStringLiteral("the centring never ended");
        return false;
    }
    m_record.add(QStringLiteral("sweep"), QStringLiteral("the centring ended"));
    if (injection.restarts > 0)
        m_mcu.raiseRestartsAfter(std::chrono::milliseconds(injection.point), injection.restarts,
                                 std::chrono::milliseconds(injection.apartMs));
    return true;
}

bool Sweep::Bench::centringWork(Kind kind, QString& why)
{
    if (kind == Kind::CalibrationPageCentring) {
        m_calibrationPage = std::make_unique<UpdateCalibrationFrame>();
        m_calibrationPage->show();
        m_calibrationPage->findChild<QPushButton*>(QStringLiteral("BUTTON_CALIBRATION"))->click();
    } else if (!pressHomeCount(why)) {
        return false;
    }
    // Its lease goes once its move ended.
    if (!waitFor([&] { return !m_home->arbiter()->isHeld(); }, kWorkWaitMs)) {
        why = QStringLiteral("the stage stayed taken");
        return false;
    }
    return true;
}

bool Sweep::Bench::powerQuestionWork(bool ok, QString& why)
{
    m_mcu.raiseRestart();
    const StageArbiter* arbiter = m_home->arbiter();
    const auto handlingMoves = [&] { return arbiter->isHandling() && link()->movesUnderWay() > 0; };
    if (!waitFor(handlingMoves, kSettleWaitMs)) {
        why = QStringLiteral("the handling never moved the stage");
        return false;
    }
    m_boxes.plan(ok, [this, handlingMoves] {
        m_record.add(QStringLiteral("sweep"), QStringLiteral("question answered %1 the handling's move")
                                                  .arg(handlingMoves() ? "during" : "after"));
    });
    // As the microcontroller's power switch raises it.
    m_roads->power().slot_device_poweroff();
    if (!waitFor([&] { return m_boxes.allPlannedAnswered(); }, kScreenWaitMs)) {
        why = QStringLiteral("the power question never came");
        return false;
    }
    if (ok && !waitFor([&] { return m_roads->poweredOff(); }, kSettleWaitMs)) {
        why = QStringLiteral("the confirmed power-off never came");
        return false;
    }
    return true;
}

void Sweep::Bench::notePowerOff()
{
    m_atPowerOff = kept();
    const Positions at = positions();
    const StageArbiter* arbiter = m_home->arbiter();
    m_record.add(QStringLiteral("sweep"), QStringLiteral("power-off: ") + at.text());
    if (arbiter->isHandling() || arbiter->restartPending())
        m_powerOffFault = QStringLiteral("the power-off came during a restart's handling: ") + at.text();
    else if (!at.agree(global_ini()->LED))
        m_powerOffFault = QStringLiteral("at the power-off the positions disagree: ") + at.text();
}

bool Sweep::Bench::work(const Injection& injection, QString& why)
{
    switch (injection.work()) {
    case Kind::Count:
        return countWork(false, why);
    case Kind::AutofocusedCount:
        return countWork(true, why);
    case Kind::FindCellsEarly:
    case Kind::FindCellsLate:
        return findCellsWork(why);
    case Kind::FocusButtons:
        return focusButtonsWork(injection, why);
    case Kind::FocusCalibration:
        return calibrationWork(why);
    case Kind::Autofocus:
        return autofocusWork(why);
    case Kind::IlluminationCalibration:
        return illuminationWork(why);
    case Kind::AgingCount:
        return agingWork(why);
    case Kind::RestartHandling: {
        m_mcu.raiseRestart();
        Positions seen;
        if (!settle(seen))
            why = QStringLiteral("the handling never ended: ") + seen.text();
        return why.isEmpty();
    }
    case Kind::CalibrationPageCentring:
    case Kind::CountScreenCentring:
        return centringWork(injection.work(), why);
    case Kind::PowerQuestionCancelled:
    case Kind::PowerQuestionConfirmed:
        return powerQuestionWork(injection.work() == Kind::PowerQuestionConfirmed, why);
    case Kind::FreshStartPageCentring:
        return freshPageCentringWork(injection, why);
    case Kind::FaultyMoveAnswer:  // its user's work
    case Kind::FaultyReadAnswer:
    case Kind::FaultsInARow:
    case Kind::FaultyFrames:
        break;
    }
    return false;
}

namespace {

// What the rules ask of the result of work that keeps one.
enum class Expected {
    Kept,    // a right result, nothing said
    Void,    // nothing kept, said once
    Either,  // one or the other
};

// A restart at a frame inside the work voids it; a move answer of a focus
// search not applied as asked voids its result, which rests on that move; a
// surplus answer may pass for a later move's, and so may void it. One
// position read that got no answer is read once more, and one answered with
// another number is confirmed by a second: the work goes on. Work whose
// frames were spoiled while it waited for them keeps nothing. The work
// alone, or a fault that left every move and read as asked, keeps its result.
Expected expectedOf(const Injection& injection, bool byFrameFired)
{
    if (injection.alone())
        return Expected::Kept;
    if (!faultsAUser(injection.kind))
        return byFrameFired ? Expected::Void : Expected::Either;
    if (injection.kind == Kind::FaultyFrames)
        return Expected::Void;
    if (!focusesItself(injection.user) || injection.kind == Kind::FaultyReadAnswer)
        return Expected::Kept;
    if (injection.kind != Kind::FaultyMoveAnswer || injection.answerNotApplied())
        return Expected::Void;
    return injection.answerSurplus() ? Expected::Either : Expected::Kept;
}

// Why the work must be void, for its failure.
QString whyVoid(const Injection& injection)
{
    switch (injection.kind) {
    case Kind::FaultyMoveAnswer:
    case Kind::FaultsInARow:
        return QStringLiteral("a move answer %1 was not applied as asked").arg(answerFaultName(injection.fault));
    case Kind::FaultyFrames:
        return QStringLiteral("its frames were %1").arg(frameFaultName(injection.frames));
    default:
        return QStringLiteral("a restart came inside the work");
    }
}

}  // namespace

void Sweep::Bench::judge(const Injection& injection, const Kept& before, const Ending& ending, Verdict& verdict)
{
    // The power-off releases the screens and tables: what it found is what the work left.
    const bool poweredOff = injection.work() == Kind::PowerQuestionConfirmed && m_atPowerOff;
    const Changes changes(before, poweredOff ? *m_atPowerOff : kept());
    QStringList& failures = verdict.failures;
    const Expected expected = expectedOf(injection, ending.byFrameFired);
    const int told = ending.told;
    bool keptAResult = false;
    switch (injection.work()) {
    case Kind::Count:
    case Kind::AutofocusedCount:
        keptAResult = judgeCount(changes, failures);
        break;
    case Kind::AgingCount:
        verdict.voided = !judgeAging(changes, ending, failures);
        if (expected == Expected::Void && !verdict.voided)
            failures << QStringLiteral("every count of the aging run kept though %1").arg(whyVoid(injection));
        if (expected == Expected::Kept && verdict.voided)
            failures << QStringLiteral("a count of the aging run void");
        return;
    case Kind::FindCellsEarly:
    case Kind::FindCellsLate:
    case Kind::Autofocus:
        // Kept: the stage at the focus found (and Find Cells' exposure, or
        // none found to keep), nothing said.
        keptAResult = told == 0;
        if (changes.rowAdded || changes.resultShown || changes.settingsChanged || changes.referenceKept
            || changes.illuminationKept || (injection.work() == Kind::Autofocus && changes.exposureKept))
            failures << QStringLiteral("the focus search kept %1").arg(changes.text());
        if (keptAResult && std::abs(ending.stage - m_focus) > kFocusTolerance)
            failures << QStringLiteral("the focus search ended at %1 (the slide is sharp at %2)")
                            .arg(ending.stage)
                            .arg(m_focus);
        break;
    case Kind::FocusCalibration:
        keptAResult = changes.referenceKept;
        if (keptAResult && std::abs(changes.after.zReference - m_focus) > kFocusTolerance)
            failures << QStringLiteral("a focus reference of %1 kept (the slide is sharp at %2)")
                            .arg(changes.after.zReference)
                            .arg(m_focus);
        if (changes.rowAdded || changes.resultShown || changes.exposureKept || changes.illuminationKept)
            failures << QStringLiteral("the calibration kept %1").arg(changes.text());
        break;
    case Kind::IlluminationCalibration:
        // Its step's register files (the same values may be written again)
        // and the settings; nothing when it failed.
        keptAResult = !illuminationFailed();
        if (changes.rowAdded || changes.resultShown || changes.referenceKept)
            failures << QStringLiteral("the illumination calibration kept %1").arg(changes.text());
        break;
    case Kind::PowerQuestionConfirmed:
        if (!m_atPowerOff)
            failures << QStringLiteral("no power-off");
        else if (!m_powerOffFault.isEmpty())
            failures << m_powerOffFault;
        [[fallthrough]];
    case Kind::FocusButtons:
    case Kind::RestartHandling:
    case Kind::CalibrationPageCentring:
    case Kind::CountScreenCentring:
    case Kind::FreshStartPageCentring:
    case Kind::PowerQuestionCancelled:
    case Kind::FaultyMoveAnswer:  // judged as its user
    case Kind::FaultyReadAnswer:
    case Kind::FaultsInARow:
    case Kind::FaultyFrames:
        // Nothing to keep: a step cut short leaves the kept position, and the handling keeps none.
        if (changes.any())
            failures << QStringLiteral("kept %1").arg(changes.text());
        if (told != 0)
            failures << QStringLiteral("%1 messages where none is due").arg(told);
        return;
    }
    verdict.voided = !keptAResult;
    if (keptAResult && told != 0)
        failures << QStringLiteral("kept %1 and gave %2 messages as for void work").arg(changes.text()).arg(told);
    if (!keptAResult && told != 1)
        failures << QStringLiteral("void work gave %1 messages, not one").arg(told);
    if (!keptAResult && changes.any())
        failures << QStringLiteral("void work kept %1").arg(changes.text());
    if (keptAResult && expected == Expected::Void)
        failures << QStringLiteral("the work was not void though %1: kept %2")
                        .arg(whyVoid(injection), changes.any() ? changes.text() : QStringLiteral("its result"));
    if (!keptAResult && expected == Expected::Kept)
        failures << QStringLiteral("the work was void (%1 messages), though nothing voided it").arg(told);
}

bool Sweep::Bench::judgeAging(const Changes& changes, const Ending& ending, QStringList& failures) const
{
    const std::vector<std::string> rows = theApp.m_pPreviousCountCSV->csv();
    const int counted = int(changes.after.previousCounts) - int(changes.before.previousCounts);
    for (int row = int(rows.size()) - std::max(counted, 0); row < int(rows.size()); ++row) {
        const int cells = countedCells(rows[std::size_t(row)]);
        if (std::abs(cells - slideCells) > kCountTolerance * slideCells)
            failures << QStringLiteral("an aging count of %1 cells kept (the slide has %2)").arg(cells).arg(slideCells);
    }
    if (counted < 0 || counted > kAgingCounts)
        failures << QStringLiteral("%1 aging counts kept of %2").arg(counted).arg(kAgingCounts);
    if (changes.exposureKept || changes.settingsChanged || changes.referenceKept || changes.illuminationKept)
        failures << QStringLiteral("the aging run kept %1").arg(changes.text());
    // A void count says nothing: the run goes on.
    if (ending.told != 0)
        failures << QStringLiteral("%1 messages in the aging run").arg(ending.told);
    if (ending.agingFinished != 1)
        failures << QStringLiteral("the aging run's end told %1 times").arg(ending.agingFinished);
    return counted == kAgingCounts;
}

bool Sweep::Bench::judgeCount(const Changes& changes, QStringList& failures) const
{
    const bool counted = changes.rowAdded || changes.resultShown;
    if (!counted)
        return changes.any();
    const std::vector<std::string> rows = theApp.m_pPreviousCountCSV->csv();
    const int cells = rows.size() > 1 ? countedCells(rows.back()) : -1;
    if (!changes.rowAdded || !changes.resultShown || changes.after.previousCounts != changes.before.previousCounts + 1)
        failures << QStringLiteral("a count kept in part: %1").arg(changes.text());
    else if (std::abs(cells - slideCells) > kCountTolerance * slideCells)
        failures << QStringLiteral("a count of %1 cells kept (the slide has %2)").arg(cells).arg(slideCells);
    return true;
}

bool Sweep::Bench::countTheSlide(bool autofocus, int& cells, QString& why)
{
    if (!nextCountPage(why))
        return false;
    const std::size_t rows = theApp.m_pPreviousCountCSV->csv().size();
    const int boxes = m_boxes.shown.size();
    if (!countWork(autofocus, why))
        return false;
    const std::vector<std::string> table = theApp.m_pPreviousCountCSV->csv();
    if (m_boxes.shown.size() != boxes) {
        why = QStringLiteral("a message: ") + m_boxes.shown.mid(boxes).join(QStringLiteral(" / "));
        return false;
    }
    if (count()->state() != CountDlg::StateResult || table.size() != rows + 1) {
        why = QStringLiteral("no result");
        return false;
    }
    cells = countedCells(table.back());
    return true;
}

bool Sweep::Bench::prepare(const Injection& injection, QString& why)
{
    m_mcu.setStepTime(std::chrono::microseconds(0));
    const bool fresh = startsFresh(injection.work());
    if (fresh && !changeSlideType(why))
        return false;
    // The autofocusing kinds find a slide away from the centre, so that a
    // focus taken from the centre, not found, shows. A changed slide type
    // has its own centre, where the next count finds the slide.
    m_focus = (fresh ? theApp.m_nZstageCenterPos : m_centre) + (focusesItself(injection.work()) ? kFocusOffCentre : 0);
    if (!platform::SimulatedVideo::setSlide(QString::fromLatin1(kovasim::VirtualInstrument::kSlideImage), m_focus)) {
        why = QStringLiteral("the slide's focus not written");
        return false;
    }
    if (!fresh && !enterCountScreen(why))
        return false;
    if (centresTheStage(injection.work())
        && (!stepAboveCentre(injection.focusPresses, why) || !leaveCountScreen(why)))
        return false;
    if (asksThePowerQuestion(injection.work())) {
        m_atPowerOff.reset();
        m_powerOffFault.clear();
        m_roads = std::make_unique<PowerRoadsHome>();
        QObject::connect(&m_roads->power(), &PowerControl::poweringOff, [this] { notePowerOff(); });
        m_roads->atCountScreenDeletion = [] {
            delete theApp.m_pCountDlg;
            theApp.m_pCountDlg = nullptr;
        };
    }
    if (injection.work() == Kind::FocusCalibration) {
        if (!leaveCountScreen(why))
            return false;
        // A reference no search finds here, so that a stored one shows.
        theApp.m_Calibration.Z_Reference = m_centre - kNoReference;
        theApp.m_Calibration.Last_ref_calibration = QStringLiteral("-");
    }
    setFrameWaits(injection.kind == Kind::FaultyFrames);
    m_mcu.setStepTime(std::chrono::microseconds(injection.stepTimeUs));
    return true;
}

void Sweep::Bench::spoilFrames(FrameFault fault)
{
    using platform::SimulatedVideo;
    const SimulatedVideo::Faults faults = fault == FrameFault::ShortBuffers ? camerafaults::shortBuffers()
        : camerafaults::corrupt(fault == FrameFault::Green  ? SimulatedVideo::Corruption::Green
                                : fault == FrameFault::Pink ? SimulatedVideo::Corruption::Pink
                                                            : SimulatedVideo::Corruption::Black);
    m_framesSpoiled = SimulatedVideo::setFaults(faults);
    m_record.add(QStringLiteral("sweep"), QStringLiteral("frames: %1%2").arg(frameFaultName(fault),
                                                                              m_framesSpoiled ? "" : " NOT SET"));
}

void Sweep::Bench::armFaultyUser(const Injection& injection)
{
    if (injection.kind == Kind::FaultyFrames) {
        if (!injection.byFrame) {
            spoilFrames(injection.frames);
            return;
        }
        // At the point-th command frame of the work: the waits for frames after it meet the fault.
        const std::size_t at = m_mcu.frames().size() + std::size_t(injection.point);
        m_spoiler = std::make_unique<QTimer>();
        QObject::connect(m_spoiler.get(), &QTimer::timeout, [this, at, fault = injection.frames] {
            if (m_mcu.frames().size() < at)
                return;
            m_spoiler->stop();
            spoilFrames(fault);
        });
        m_spoiler->start(2);
        return;
    }
    // Past the bound of the longest move the user makes: the handling's
    // from home, a focus search's back from its last stop.
    int longest = kSweepBelow + kSweepAbove;
    if (injection.user == Kind::FocusButtons || centresTheStage(injection.user))
        longest = std::max(injection.focusPresses, 1) * kFocusStep;
    else if (injection.user == Kind::RestartHandling)
        longest = theApp.m_nZstageCurrentPos.value_or(kSweepBelow + kSweepAbove);
    const int delay = injection.heldMs + (injection.pastBound ? link()->answerBound(longest) : 0);
    m_mcu.setLateReply(std::chrono::milliseconds(delay));
    const char* verb = injection.kind == Kind::FaultyReadAnswer ? "GET_POS" : "move";
    if (injection.kind == Kind::FaultsInARow)
        m_mcu.faultReadAfter(McuSimulator::Fault::Silence);
    if (injection.fault == AnswerFault::FrameLost) {
        m_mcu.loseFrame(verb, injection.answer);
        return;
    }
    for (const auto& f : kAnswerFaults) {
        if (f.fault != injection.fault)
            continue;
        if (injection.kind == Kind::FaultyReadAnswer)
            m_mcu.faultReadAnswer(f.simulated, injection.answer);
        else
            m_mcu.faultMoveAnswer(f.simulated, injection.answer);
    }
}

bool Sweep::Bench::faultTaken(const Injection& injection) const
{
    if (injection.kind == Kind::FaultyFrames)
        return m_framesSpoiled;
    const bool first = injection.fault == AnswerFault::FrameLost ? !m_mcu.frameLossPending()
        : injection.kind == Kind::FaultyReadAnswer               ? !m_mcu.readAnswerFaultPending()
                                                                 : !m_mcu.moveAnswerFaultPending();
    // Two in a row: the read after the first fault took the second.
    return first && (injection.kind != Kind::FaultsInARow || !m_mcu.readAnswerFaultPending());
}

void Sweep::Bench::setFrameWaits(bool faulted)
{
    CountDlg::Seams& seams = CountDlg::seams();
    allowForALoadedMachine(seams);
    seams.autofocusFrameWaitMs = CountDlg::Seams().autofocusFrameWaitMs;
    if (faulted)
        seams.newFrameTimeoutMs = seams.autofocusFrameWaitMs = kFrameFaultWaitMs;
}

void Sweep::Bench::restartAfterTheWork(QStringList& failures)
{
    if (!theApp.m_nZstageCurrentPos) {
        failures << QStringLiteral("no position kept before the restart that followed");
        return;
    }
    const int lastKnown = *theApp.m_nZstageCurrentPos;
    m_record.add(QStringLiteral("sweep"), QStringLiteral("a restart, the stage kept at %1").arg(lastKnown));
    m_mcu.raiseRestart();
    Positions back;
    if (!settle(back))
        failures << QStringLiteral("after the restart that followed, the positions disagree: ") + back.text();
    else if (back.simulator != lastKnown)
        failures << QStringLiteral("the restart that followed returned the stage to %1, not to the last position "
                                   "known, %2")
                        .arg(back.simulator)
                        .arg(lastKnown);
}

void Sweep::Bench::disarm()
{
    m_spoiler.reset();
    m_mcu.faultMoveAnswer(McuSimulator::Fault::None);
    m_mcu.faultReadAnswer(McuSimulator::Fault::None);
    m_mcu.loseFrame(std::string());
    if (m_framesSpoiled) {
        m_framesSpoiled = false;
        if (!camerafaults::setPastFramesOnTheirWay({}))
            m_record.add(QStringLiteral("sweep"), QStringLiteral("the camera's frames not whole again"));
    }
}

void Sweep::Bench::arm(const Injection& injection)
{
    if (faultsAUser(injection.kind)) {
        if (injection.answer > 0)
            armFaultyUser(injection);
        return;
    }
    const auto apart = std::chrono::milliseconds(injection.apartMs);
    // The work alone, or the work arms them itself.
    if (injection.restarts == 0 || startsFresh(injection.work()))
        return;
    if (injection.byFrame) {
        m_mcu.raiseRestartsAtFrame(injection.point, injection.restarts, apart);
    } else if (injection.point >= 0) {
        m_mcu.raiseRestartsAfter(std::chrono::milliseconds(injection.point), injection.restarts, apart);
    } else {
        // Before the work: its press comes while the restarts are handled.
        m_mcu.raiseRestarts(injection.restarts, apart);
        QTest::qWait(-injection.point);
    }
}

Verdict Sweep::Bench::run(const Injection& injection)
{
    Verdict verdict;
    QStringList& failures = verdict.failures;
    m_bUsed = true;
    m_record.restart();
    m_record.add(QStringLiteral("sweep"), QString::fromStdString(injection.describe()));
    QString why;
    if (!prepare(injection, why)) {
        failures << QStringLiteral("no start: ") + why;
        verdict.record = m_record.lines();
        return verdict;
    }
    const Kept before = kept();
    // An application just started has read no position yet: the stage is where it rests.
    if (!theApp.m_nZstageCurrentPos && !startsFresh(injection.work()))
        failures << QStringLiteral("no position kept before the work");
    const int keptBefore = theApp.m_nZstageCurrentPos.value_or(m_mcu.state().position);
    const std::pair<int, int> allowed = span(injection.work(), keptBefore);
    const int boxesBefore = m_boxes.shown.size();
    const int ownRestarts = injection.work() == Kind::RestartHandling || asksThePowerQuestion(injection.work()) ? 1 : 0;
    const int restartsBefore = m_mcu.restarts();
    const std::size_t framesBefore = m_mcu.frames().size();
    m_mcu.resetMoveExtent();

    arm(injection);
    m_record.add(QStringLiteral("sweep"), QStringLiteral("work starts"));
    QElapsedTimer clock;
    clock.start();
    const bool ended = work(injection, why);
    m_record.add(QStringLiteral("sweep"), QStringLiteral("work ended after %1 ms, %2 frames")
                                              .arg(clock.elapsed())
                                              .arg(m_mcu.frames().size() - framesBefore));
    if (!ended)
        failures << why;

    // A frame past the work's last one never comes.
    const bool fired = m_mcu.restarts() > restartsBefore + ownRestarts;
    verdict.injected = injection.restarts > 0 && (!injection.byFrame || fired);
    if (faultsAUser(injection.kind)) {
        verdict.injected = injection.answer > 0 && faultTaken(injection);
        disarm();
    } else if (!verdict.injected)
        m_mcu.cancelPlannedRestarts();
    else if (!waitFor([&] { return m_mcu.restarts() == restartsBefore + ownRestarts + injection.restarts; },
                      kScreenWaitMs + std::max(injection.point, 0) + injection.restarts * injection.apartMs))
        failures << QStringLiteral("%1 of %2 restarts came")
                        .arg(m_mcu.restarts() - restartsBefore - ownRestarts)
                        .arg(injection.restarts);

    // A read that got no answer leaves the position unknown until the next read.
    const bool unreadAllowed = injection.kind == Kind::FaultyReadAnswer || injection.kind == Kind::FaultsInARow;
    Positions still;
    if (!settle(still, unreadAllowed))
        failures << QStringLiteral("once still, the positions disagree: ") + still.text();
    else if (injection.kind == Kind::FaultsInARow && injection.restartAfter && verdict.injected)
        restartAfterTheWork(failures);
    const McuSimulator::MoveExtent extent = m_mcu.moveExtent();
    if (extent.any && (extent.lowest < allowed.first || extent.highest > allowed.second))
        failures << QStringLiteral("the stage went to %1 .. %2, beyond %3 .. %4")
                        .arg(extent.lowest)
                        .arg(extent.highest)
                        .arg(allowed.first)
                        .arg(allowed.second);
    if (centresTheStage(injection.work()) && still.simulator != m_centre && still.simulator != keptBefore)
        failures << QStringLiteral("the centring left the stage at %1: neither the centre %2 nor where it was kept, %3")
                        .arg(still.simulator)
                        .arg(m_centre)
                        .arg(keptBefore);
    if (startsFresh(injection.work()) && still.simulator != theApp.m_nZstageCenterPos)
        failures << QStringLiteral("restarts after the centring left the stage at %1, not at the page's centre %2")
                        .arg(still.simulator)
                        .arg(theApp.m_nZstageCenterPos);
    const bool calibration = injection.work() == Kind::FocusCalibration;
    const QStringList shown = m_boxes.shown.mid(boxesBefore);
    Ending ending;
    ending.agingFinished = shown.filter(QLatin1String(kAgingFinished)).size();
    // The power question is the work's own box; the calibration dialogs say their failure themselves.
    ending.told = shown.size() - ending.agingFinished - (asksThePowerQuestion(injection.work()) ? 1 : 0)
        + (calibration && m_calibration && calibrationSaysFailed() ? 1 : 0) + (illuminationFailed() ? 1 : 0);
    ending.byFrameFired = injection.byFrame && fired;
    ending.stage = still.simulator;
    judge(injection, before, ending, verdict);
    m_record.add(QStringLiteral("sweep"),
                 QStringLiteral("%1 restarts, %2 frames, %3 messages: %4")
                     .arg(m_mcu.restarts() - restartsBefore)
                     .arg(m_mcu.frames().size() - framesBefore)
                     .arg(ending.told)
                     .arg(shown.join(QStringLiteral(" / "))));

    // The next focus steps and count on the same slide, as the user goes on.
    m_mcu.setStepTime(std::chrono::microseconds(0));
    setFrameWaits(false);
    m_roads.reset();
    m_calibrationPage.reset();
    if (m_illumination) {
        m_illumination->findChild<QPushButton*>(QStringLiteral("BUTTON_EXIT"))->click();
        m_illumination.reset();
    }
    if (calibration || centresTheStage(injection.work()) || startsFresh(injection.work())) {
        m_calibration.reset();
        if (!enterCountScreen(why))
            failures << QStringLiteral("after the work: ") + why;
    }
    // After a power-off there is no counting screen to count on.
    const bool poweredOff = injection.work() == Kind::PowerQuestionConfirmed;
    int cells = 0;
    if ((verdict.injected || injection.restarts == 0) && !poweredOff) {
        if (!stepAndBack(why))
            failures << QStringLiteral("the next focus steps: ") + why;
        else if (!countTheSlide(focusesItself(injection.work()), cells, why))
            failures << QStringLiteral("the next count: ") + why;
        else if (std::abs(cells - slideCells) > kCountTolerance * slideCells)
            failures << QStringLiteral("the next count found %1 cells (the slide has %2)").arg(cells).arg(slideCells);
        else if (!settle(still))
            failures << QStringLiteral("after the next count, the positions disagree: ") + still.text();
    }
    verdict.record = m_record.lines();
    return verdict;
}

Sweep::Sweep()
    : m_bench(std::make_unique<Bench>())
{
}

Sweep::~Sweep() = default;

const QString& Sweep::error() const
{
    return m_bench->error;
}

int Sweep::slideCells() const
{
    return m_bench->slideCells;
}

void Sweep::newBench()
{
    // One instrument at a time: the old one goes first.
    m_bench.reset();
    m_bench = std::make_unique<Bench>();
}

Verdict Sweep::run(const Injection& injection)
{
    if (startsFresh(injection.work()) && m_bench->used())
        newBench();
    Verdict verdict = m_bench->run(injection);
    // A failure may leave the application in any state, a power-off
    // releases its screens, and a fresh start's slide type stays changed:
    // the next injection starts on a new instrument and application, so each
    // stands alone.
    if (!verdict.failures.isEmpty() || injection.work() == Kind::PowerQuestionConfirmed
        || startsFresh(injection.work()))
        newBench();
    return verdict;
}

}  // namespace restartsweep
