#pragma once

#include "Controller/Controller.h"

// The microcontroller link with its stage operations public, for the tests
// of the link itself and of the simulated microcontroller behind it, and the
// link's benchmark. The application reaches them only through the stage's
// lease (StageArbiter::Lease); the verifier through its own build of the link.
class OpenLink : public Controller
{
public:
    using Controller::setStageGate;
    using Controller::z_stage_abs;
    using Controller::z_stage_move_to;
    using Controller::z_stage_mvn;
    using Controller::z_stage_mvp;
    using Controller::z_stage_origin;
    using Controller::z_stage_pos;
    using Controller::z_stage_ron;
    using Controller::z_stage_rop;
};
