// Application code moving the stage on the link itself, around the stage's
// lease. It must not compile: its test builds it and expects the compiler to
// refuse the link's stage operations.
#include "Controller/Controller.h"

void moveAroundTheLease()
{
    Controller* link = Controller::instance;
    link->z_stage_move_to(link->z_stage_pos() + 256);
}
