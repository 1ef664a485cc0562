#pragma once

#include "Controller/Controller.h"

// A microcontroller link (`Link`: the application's or the verifier's) with
// its stage operations and raw link public, for the tests of the link itself
// and of the simulated microcontroller behind it, the fuzz target and the
// link's benchmark. The application reaches the stage only through its lease
// (StageArbiter::Lease); the verifier through its own build of the link.
template <class Link>
class OpenedLink : public Link
{
public:
    using Link::moveAnswerOk;
    using Link::parsing_responseReceived;
    using Link::setPortListener;
    using Link::setStageGate;
    using Link::takeReceived;
    using Link::write_Blocking;
    using Link::write_nonBlocking;
    using Link::writeAndRead_Blocking;
    using Link::z_stage_abs;
    using Link::z_stage_move_to;
    using Link::z_stage_mvn;
    using Link::z_stage_mvp;
    using Link::z_stage_origin;
    using Link::z_stage_pos;
    using Link::z_stage_ron;
    using Link::z_stage_rop;
    using Link::z_stage_stop;
};

using OpenLink = OpenedLink<Controller>;
