/*
 * Checks the platform I2C access and the PMIC helpers against the simulated buses, one TempRoot
 * per test or case. A test makes a TempRoot first, attaches a simulated bus under it, and then
 * either calls setPMIC/getPMIC or opens an I2cBus, claims a slave and writes or reads.
 * SimulatedI2c's static accessors read or preset the registers and the register pointer of a chip
 * directly, so the tests can check what went over the bus. The registers belong to the root, so
 * nothing carries over from one test to the next.
 */
#include "platform/I2cBus.h"
#include "platform/Pmic.h"
#include "platform/SimulatedI2c.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

using platform::I2cBus;
using platform::SimulatedI2c;

namespace {

// Paths of the two simulated buses. Each must be attached under the current root before the code
// under test can open it.
const QString kPmicBus = QStringLiteral("/dev/i2c-0");
const QString kSensorBus = QStringLiteral("/dev/i2c-1");
// The slave address that setPMIC and getPMIC reach, as the register checks at this address show.
constexpr int kPmic = 0x34;
constexpr int kSensor = 0x3C;

}  // namespace

// getPMIC sends no register address before it reads, so its byte is whatever register the chip's
// pointer is on, not necessarily 0x35.
TEST(Pmic, SetWritesRegister0x35AndGetReadsWhereTheChipPoints)
{
    TempRoot root;
    // Attached after the TempRoot is made, because the bus belongs to that root.
    ASSERT_TRUE(SimulatedI2c::attach(kPmicBus));
    EXPECT_EQ(platform::setPMIC(0x5A), 0);
    EXPECT_EQ(SimulatedI2c::registerValue(kPmicBus, kPmic, 0x35), 0x5A);

    // No register address goes out before the read: the byte comes from the
    // chip's current register.
    EXPECT_TRUE(SimulatedI2c::setRegisterValue(kPmicBus, kPmic, 0x12, 0xC3));
    // Moves the chip's internal pointer so that the address-less read lands on register 0x12.
    EXPECT_TRUE(SimulatedI2c::setPointer(kPmicBus, kPmic, 0x12));
    unsigned char value = 0;
    EXPECT_EQ(platform::getPMIC(value), 0);
    EXPECT_EQ(value, 0xC3);
}

// A missing bus gives 1 and a refused claim gives 2 for both calls. A silent chip gives 3 for
// setPMIC but 4 for getPMIC. A failing getPMIC never writes its out parameter.
TEST(Pmic, FailuresGiveTheirCodesAndLeaveTheValue)
{
    const struct {
        const char* name;
        void (*arrange)();
        int setCode;
        int getCode;
    } cases[] = {
        {"no bus device", [] {}, 1, 1},
        {"address claim refused",
         [] {
             EXPECT_TRUE(SimulatedI2c::attach(kPmicBus));
             SimulatedI2c::setClaimRefused(kPmicBus, true);
         },
         2, 2},
        {"chip does not answer",
         [] {
             EXPECT_TRUE(SimulatedI2c::attach(kPmicBus));
             SimulatedI2c::removeDevice(kPmicBus, kPmic);
         },
         3, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root per case, so the "no bus device" case, which arranges nothing, really has no
        // bus.
        TempRoot root;
        c.arrange();
        EXPECT_EQ(platform::setPMIC(0x11), c.setCode);
        // 0x77 is a sentinel: had a failing read stored anything, the last check would see it.
        unsigned char value = 0x77;
        EXPECT_EQ(platform::getPMIC(value), c.getCode);
        EXPECT_EQ(value, 0x77);
    }
}

// The sensor's registers have 16-bit addresses, high byte first, and
// consecutive bytes go to consecutive registers.
TEST(I2cBus, SixteenBitRegisterAddressesWithAutoIncrement)
{
    TempRoot root;
    ASSERT_TRUE(SimulatedI2c::attach(kSensorBus));
    I2cBus bus;
    ASSERT_TRUE(bus.open(kSensorBus));
    EXPECT_TRUE(bus.isSimulated());
    ASSERT_TRUE(bus.claim(kSensor));

    // The first two bytes are the register address 0x3501, high byte first, and the rest is data.
    // 0x12 goes to 0x3501, then the chip steps on and 0x34 goes to 0x3502.
    const std::uint8_t write[4] = {0x35, 0x01, 0x12, 0x34};
    EXPECT_EQ(bus.write(write, sizeof write), 4);
    EXPECT_EQ(SimulatedI2c::registerValue(kSensorBus, kSensor, 0x3501), 0x12);
    EXPECT_EQ(SimulatedI2c::registerValue(kSensorBus, kSensor, 0x3502), 0x34);

    const std::uint8_t address[2] = {0x35, 0x01};
    std::uint8_t read[3] = {0xFF, 0xFF, 0xFF};
    // A write of the address alone only moves the pointer, so the following read starts at 0x3501.
    EXPECT_EQ(bus.write(address, sizeof address), 2);
    EXPECT_EQ(bus.read(read, sizeof read), 3);
    EXPECT_EQ(read[0], 0x12);
    EXPECT_EQ(read[1], 0x34);
    EXPECT_EQ(read[2], 0x00);  // never written
    // Three bytes read from 0x3501 leave the pointer three further on, at 0x3504.
    EXPECT_EQ(SimulatedI2c::pointer(kSensorBus, kSensor), 0x3504);
}

TEST(I2cBus, AbsentSlavesAndBadAddressesFail)
{
    TempRoot root;
    ASSERT_TRUE(SimulatedI2c::attach(kSensorBus));
    I2cBus bus;
    ASSERT_TRUE(bus.open(kSensorBus));
    // 0x80 lies outside the 7-bit slave range 0x00..0x7F, so the claim is refused.
    EXPECT_FALSE(bus.claim(0x80));
    ASSERT_TRUE(bus.claim(0x50));  // forced: nobody checks who is there
    const std::uint8_t byte = 0;
    std::uint8_t in = 0;
    // Cleared first, so the check sees the ENXIO set by this write for an address with no chip
    // behind it.
    errno = 0;
    EXPECT_EQ(bus.write(&byte, 1), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(bus.read(&in, 1), -1);
    // The failed write created no device: the register reads as absent rather than 0.
    EXPECT_FALSE(SimulatedI2c::registerValue(kSensorBus, 0x50, 0).has_value());
}

// Every root has its own buses, so tests in one process cannot see each other's registers.
TEST(I2cBus, RegistersBelongToTheRoot)
{
    {
        TempRoot first;
        EXPECT_TRUE(SimulatedI2c::setRegisterValue(kSensorBus, kSensor, 0x3400, 0x44));
        EXPECT_EQ(SimulatedI2c::registerValue(kSensorBus, kSensor, 0x3400), 0x44);
    }
    // A fresh root reads 0x00 where the first root held 0x44.
    TempRoot second;
    EXPECT_EQ(SimulatedI2c::registerValue(kSensorBus, kSensor, 0x3400), 0x00);
}
