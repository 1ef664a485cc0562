/*
 * Checks I2CController against a simulated I2C bus with two slaves, the board and the lens driver.
 * Each case builds a fresh I2cBench, changes the bus (removes slaves, refuses the claim, deletes
 * the device node), then compares the returned status, the bytes each slave received and the
 * output values. The status codes seen are 0 on success, 1 without a bus device, 2 when the claim
 * is refused, 3 for a write and 4 for a read to an absent slave, and 5 for a version part out of
 * range.
 */
#include "I2CController.h"

#include "platform/SimulatedI2c.h"
#include "platform/Root.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <QFile>

using platform::SimulatedI2c;

namespace {

const QString kBus = QStringLiteral("/dev/i2c-1");
constexpr int kBoard = 0x41;
constexpr int kLens = 0x60;

using Bytes = std::vector<std::vector<std::uint8_t>>;

// A bus with the board and the lens driver, each holding the version digits
// at the registers their requests ("0", "1", "2") point to.
struct I2cBench
{
    // Members are built before this body runs, so the TempRoot exists before the bus is attached
    // in it.
    I2cBench()
    {
        EXPECT_TRUE(SimulatedI2c::attach(kBus));
        for (int slave : {kBoard, kLens})
            SimulatedI2c::addDevice(kBus, slave, 1);
    }
    // Puts digits[0..2] at registers '0', '1', '2'; "107" places '1', '0', '7' there. digits needs
    // at least three characters.
    static void setVersion(int slave, const char* digits)
    {
        for (int part = 0; part < 3; ++part)
            EXPECT_TRUE(SimulatedI2c::setRegisterValue(kBus, slave, std::uint16_t('0' + part), std::uint8_t(digits[part])));
    }
    TempRoot root;
    I2CController chips;
};

}  // namespace

TEST(LauncherI2c, FirmwareVersionFromTheBoardOrElseTheLensDriver)
{
    const struct
    {
        const char* name;
        bool board;
        bool lens;
        int status;
        std::string version;
    } cases[] = {
        {"board answers", true, true, 0, "1.0.7"},
        {"board absent", false, true, 0, "2.3.4"},
        {"both absent", false, false, 3, "unchanged"},  // the lens driver's first request
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bench per case, so a slave removed in one case is back in the next.
        I2cBench bench;
        I2cBench::setVersion(kBoard, "107");
        I2cBench::setVersion(kLens, "234");
        if (!c.board)
            SimulatedI2c::removeDevice(kBus, kBoard);
        if (!c.lens)
            SimulatedI2c::removeDevice(kBus, kLens);
        // The sentinel shows that a failed request leaves the string untouched.
        std::string version = "unchanged";
        EXPECT_EQ(bench.chips.getFirmwareVersion(version), c.status);
        EXPECT_EQ(version, c.version);
        if (c.board) {
            // The board is read part by part: one single-byte write of each register pointer.
            EXPECT_EQ(SimulatedI2c::writes(kBus, kBoard), (Bytes{{'0'}, {'1'}, {'2'}}));
        }
    }
}

TEST(LauncherI2c, AVersionPartOutOfRangeWritesNothing)
{
    I2cBench bench;
    unsigned char value = 0x55;
    EXPECT_EQ(bench.chips.getFirmwareVersion_1(I2CController::VersionType(3), value), 5);
    EXPECT_EQ(bench.chips.getFirmwareVersion_2(I2CController::VersionType(3), value), 5);
    EXPECT_EQ(value, 0x55);
    EXPECT_TRUE(SimulatedI2c::writes(kBus, kBoard).empty());
    EXPECT_TRUE(SimulatedI2c::writes(kBus, kLens).empty());
    // The bus was closed again: the next request goes through.
    I2cBench::setVersion(kBoard, "9xx");
    EXPECT_EQ(bench.chips.getFirmwareVersion_1(I2CController::VERSION_MAJOR, value), 0);
    EXPECT_EQ(value, '9');
}

TEST(LauncherI2c, LensPositionBytesBothWays)
{
    I2cBench bench;
    EXPECT_EQ(bench.chips.setLiquidLensPosition(0xABC), 0);
    // Both positions give the same bytes: 0x1ABC is cut to 0xABC, sent as 0xAB and then 0xC0, the
    // low nibble moved to the high half.
    EXPECT_EQ(bench.chips.setLiquidLensPosition(0x1ABC), 0) << "bits above 11 are dropped";
    EXPECT_EQ(SimulatedI2c::writes(kBus, kLens), (Bytes{{0x78, 0xAB, 0xC0}, {0x78, 0xAB, 0xC0}}));

    // Six bytes are read from the pointer at 0x10; bytes 1 and 2 (0xAB, 0xC0) make 0xABC, the rest
    // are ignored.
    const std::uint8_t answer[6] = {0x00, 0xAB, 0xC0, 0x11, 0x22, 0x33};
    for (std::uint16_t i = 0; i < 6; ++i)
        EXPECT_TRUE(SimulatedI2c::setRegisterValue(kBus, kLens, std::uint16_t(0x10 + i), answer[i]));
    EXPECT_TRUE(SimulatedI2c::setPointer(kBus, kLens, 0x10));
    unsigned int position = 0;
    EXPECT_EQ(bench.chips.getLiquidLensPosition(position), 0);
    EXPECT_EQ(position, 0xABCu);
}

TEST(LauncherI2c, ControllerBoardPowerByte)
{
    I2cBench bench;
    EXPECT_EQ(bench.chips.setControllerBoardPower(0x01), 0);
    EXPECT_EQ(SimulatedI2c::writes(kBus, kBoard), (Bytes{{0x01}}));

    // The written byte points at the register that answers.
    EXPECT_TRUE(SimulatedI2c::setRegisterValue(kBus, kBoard, 0x02, 0xA5));
    unsigned char reply = 0;
    EXPECT_EQ(bench.chips.setControllerBoardPower2(0x02, reply), 0);
    EXPECT_EQ(reply, 0xA5);

    // The read takes the slave's current pointer, so the test sets it first.
    EXPECT_TRUE(SimulatedI2c::setPointer(kBus, kBoard, 0x02));
    unsigned char value = 0;
    EXPECT_EQ(bench.chips.getControllerBoardPower(value), 0);
    EXPECT_EQ(value, 0xA5);
}

TEST(LauncherI2c, FailuresGiveTheirStatusAndLeaveTheValues)
{
    const struct
    {
        const char* name;
        // The arrange lambdas capture nothing, so they convert to this plain function pointer.
        void (*arrange)();
        int writeStatus;
        int readStatus;
    } cases[] = {
        {"no bus device", [] { QFile::remove(platform::rootPath(kBus)); }, 1, 1},
        {"claim refused", [] { SimulatedI2c::setClaimRefused(kBus, true); }, 2, 2},
        {"slaves absent",
         [] {
             SimulatedI2c::removeDevice(kBus, kBoard);
             SimulatedI2c::removeDevice(kBus, kLens);
         },
         3, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        I2cBench bench;
        c.arrange();
        // Sentinels that would show a failed call writing its output anyway.
        unsigned char value = 0x77;
        unsigned int position = 0x777;
        std::string version = "unchanged";
        EXPECT_EQ(bench.chips.setLiquidLensPosition(0x123), c.writeStatus);
        EXPECT_EQ(bench.chips.setControllerBoardPower(1), c.writeStatus);
        EXPECT_EQ(bench.chips.setControllerBoardPower2(1, value), c.writeStatus);
        EXPECT_EQ(bench.chips.getFirmwareVersion_1(I2CController::VERSION_MINOR, value), c.writeStatus);
        EXPECT_EQ(bench.chips.getFirmwareVersion(version), c.writeStatus);
        EXPECT_EQ(bench.chips.getControllerBoardPower(value), c.readStatus);
        EXPECT_EQ(bench.chips.getLiquidLensPosition(position), c.readStatus);
        EXPECT_EQ(value, 0x77);
        EXPECT_EQ(position, 0x777u);
        EXPECT_EQ(version, "unchanged");
        // The refusal is cleared so it does not carry into the next case.
        SimulatedI2c::setClaimRefused(kBus, false);
    }
}
