// What code outside the microcontroller link may call on it: application
// code nothing that moves the stage or hands the link a frame or an answer
// past the stage's lease; the verifier, which has no stage owner, what its
// tools use. Each operation is detected by whether a call to it from here
// compiles, so the probe builds only while both hold.
#include "Controller/Controller.h"
#include "Controller/VerifierController.h"

#include <type_traits>
#include <utility>

namespace {

template <class Link>
Link& link();

// A call that compiles when `Op<Link>` names a type.
template <template <class> class Op, class Link, class = void>
struct Reaches : std::false_type
{
};
template <template <class> class Op, class Link>
struct Reaches<Op, Link, std::void_t<Op<Link>>> : std::true_type
{
};

// The raw link.
template <class L> using SetPortListener = decltype(link<L>().setPortListener(true));
template <class L> using WriteNonBlocking = decltype(link<L>().write_nonBlocking(QString()));
template <class L> using WriteBlocking = decltype(link<L>().write_Blocking(QString(), 0));
template <class L> using WriteAndReadBlocking = decltype(link<L>().writeAndRead_Blocking(QString(), 0, 0));
template <class L> using ParsingResponseReceived = decltype(link<L>().parsing_responseReceived(QString()));
template <class L> using TakeReceived = decltype(link<L>().takeReceived(QByteArray()));
// The stage.
template <class L> using StageStop = decltype(link<L>().z_stage_stop());
template <class L> using StageOrigin = decltype(link<L>().z_stage_origin(Controller::MODE_BLOCKING));
template <class L> using StageMvn = decltype(link<L>().z_stage_mvn(Controller::MODE_BLOCKING, 0));
template <class L> using StageMvp = decltype(link<L>().z_stage_mvp(Controller::MODE_BLOCKING, 0));
template <class L> using StageAbs = decltype(link<L>().z_stage_abs(Controller::MODE_BLOCKING, 0));
template <class L> using StagePos = decltype(link<L>().z_stage_pos());
template <class L> using StageConfirmed = decltype(link<L>().confirmedPosition());
template <class L> using StageMoveBy = decltype(link<L>().z_stage_move_by(0));
template <class L> using StageMoveTo = decltype(link<L>().z_stage_move_to(0));
template <class L> using StageRon = decltype(link<L>().z_stage_ron(0));
template <class L> using StageRop = decltype(link<L>().z_stage_rop(0));
template <class L> using SetStageGate = decltype(link<L>().setStageGate(nullptr));
// Commands that write frames of their own and move no stage.
template <class L> using LedOn = decltype(link<L>().led_on());
template <class L> using LedOff = decltype(link<L>().led_off());
template <class L> using LedBrightness = decltype(link<L>().led_brightness(0));
template <class L> using DevicePoweroff = decltype(link<L>().device_poweroff());
template <class L> using DeviceFwVersion = decltype(link<L>().device_fw_version());
template <class L> using DeviceFwBuild = decltype(link<L>().device_fw_build());

template <class Link, template <class> class... Ops>
constexpr bool reachesAll = (Reaches<Ops, Link>::value && ...);
template <class Link, template <class> class... Ops>
constexpr bool reachesNone = (!Reaches<Ops, Link>::value && ...);

using Application = ::Controller;
using Verifier = verifier::Controller;

static_assert(reachesNone<Application, SetPortListener, WriteNonBlocking, WriteBlocking, WriteAndReadBlocking,
                          ParsingResponseReceived, TakeReceived, StageStop>,
              "a frame or an answer reaches the application's link past the stage's lease");
static_assert(reachesNone<Application, StageOrigin, StageMvn, StageMvp, StageAbs, StagePos, StageConfirmed,
                          StageMoveBy, StageMoveTo, StageRon, StageRop, SetStageGate>,
              "the application's link moves the stage past its lease");
static_assert(reachesAll<Application, LedOn, LedOff, LedBrightness, DevicePoweroff, DeviceFwVersion, DeviceFwBuild>,
              "the application lost a command it needs");

static_assert(reachesAll<Verifier, SetPortListener, WriteNonBlocking, WriteAndReadBlocking, ParsingResponseReceived,
                         StageStop, StageOrigin, StageMvn, StageMvp, StageAbs, StagePos, StageConfirmed, StageRon,
                         StageRop, LedOn, LedOff, LedBrightness>,
              "the verifier lost an operation its tools use");
static_assert(reachesNone<Verifier, WriteBlocking, TakeReceived, SetStageGate>,
              "the verifier's link hands out what no tool of it uses");

}  // namespace
