#pragma once

#include "McuSimulator.h"

#include <QTest>

#include <cstddef>
#include <functional>

// Moves a link sends without waiting whose answers the microcontroller loses
// (`send` sends `moves` of them), so that a test hands in answers of its own
// for moves really under way. True once the simulator took them all and
// every one ended, within `waitMs`; its replies are whole again after.
inline bool sendMovesWithAnswersLost(McuSimulator& sim, std::size_t moves, const std::function<void()>& send,
                                     int waitMs = 2000)
{
    const std::size_t before = sim.frames().size();
    sim.setFault(McuSimulator::Fault::Silence);
    send();
    const bool taken = QTest::qWaitFor([&] { return sim.frames().size() >= before + moves && sim.isStill(); }, waitMs);
    sim.setFault(McuSimulator::Fault::None);
    return taken;
}
