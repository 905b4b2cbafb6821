// Conversions between wired-bus addresses and Global_Addr. The unit's
// interface is lo, so its own address is 127.0.0.1.
#include "net/udp/addr_convert.h"

#include "base/util/util_net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>

namespace {

// Flattens the fields into one string, so a single EXPECT_EQ compares the whole address and a
// mismatch prints all of it.
std::string text(const Global_Addr& a)
{
    char out[64];
    snprintf(out, sizeof out, "node=%u ip=%u.%u.%u.%u class=%u number=%u", Global_Addr_Node(a), a.ip[0], a.ip[1],
             a.ip[2], a.ip[3], a.dev_class, a.number);
    return out;
}

// Expected for a bus value that names no device: even the unit's own IP is left out, unlike a
// known device on an interface without an address.
const std::string kZero = "node=0 ip=0.0.0.0 class=0 number=0";

// The chosen interface outlasts a test, so TearDown selects wlan0 again, also after a test that
// switched to a missing interface.
struct Addr : ::testing::Test {
    void SetUp() override { ASSERT_EQ(util_net_set_interface("lo"), 0); }
    void TearDown() override { util_net_set_interface("wlan0"); }
};

TEST_F(Addr, BusAddressToGlobalAddr)
{
    struct Case {
        uint16_t bus;
        std::string expect;
    };
    // From 0x80 to 0xFF the low two bits are the class and the next five the number: 0x89 is 1
    // 00010 01, so class 1, number 2. Values above 0xFF must not be cut to a byte, or 0x184 would
    // pass as 0x84.
    const Case cases[] = {
        {0x80, "node=0 ip=127.0.0.1 class=0 number=32"},  // room 0 is room 32
        {0xFF, "node=0 ip=127.0.0.1 class=3 number=31"},
        {0x84, "node=0 ip=127.0.0.1 class=0 number=1"},
        {0x89, "node=0 ip=127.0.0.1 class=1 number=2"},
        {0x83, "node=0 ip=127.0.0.1 class=3 number=32"},
        {52, "node=0 ip=127.0.0.1 class=10 number=0"},
        {55, "node=0 ip=127.0.0.1 class=10 number=3"},
        {60, "node=0 ip=127.0.0.1 class=16 number=0"},
        {56, kZero},
        {51, kZero},
        {59, kZero},
        {61, kZero},
        {127, kZero},
        {0, kZero},
        {0x100, kZero},
        {0x184, kZero},
    };
    for (const auto& c : cases) {
        Global_Addr a;
        memset(&a, 0xEE, sizeof a);  // every byte is written
        WqAddr_Trs2_IpGlobalAddr(&a, c.bus);
        EXPECT_EQ(text(a), c.expect) << c.bus;
    }
}

TEST_F(Addr, GlobalAddrToBusAddress)
{
    struct Case {
        uint8_t dev_class;
        uint8_t number;
        uint16_t expect;
    };
    // Numbers 32 and 0 both give 0x80. Class 16 has one bus address, so its number is ignored; a
    // class with no bus address gives 0.
    const Case cases[] = {
        {0, 32, 0x80}, {0, 0, 0x80}, {3, 31, 0xFF}, {1, 2, 0x89}, {2, 5, 0x96},
        {10, 0, 52},   {10, 3, 55},  {16, 0, 60},   {16, 7, 60},  {30, 1, 0}, {31, 0, 0}, {11, 0, 0},
    };
    for (const auto& c : cases) {
        Global_Addr a{};
        a.dev_class = c.dev_class;
        a.number = c.number;
        Global_Addr_SetIp(a, inet_addr("198.18.0.9"));  // the address plays no part
        EXPECT_EQ(IpGlobalAddr_Trs2_WqAddr(&a), c.expect) << int(c.dev_class) << "/" << int(c.number);
    }
    EXPECT_EQ(IpGlobalAddr_Trs2_WqAddr(nullptr), 0);

    // Every address the bus side produces converts back to itself.
    for (uint16_t bus = 0; bus < 0x100; bus++) {
        Global_Addr a;
        WqAddr_Trs2_IpGlobalAddr(&a, bus);
        // Other values are left out because they become all zeros, which reads as class 0, number
        // 0 and converts back to 0x80.
        bool known = bus >= 128 || (bus >= 52 && bus <= 55) || bus == 60;
        if (known) {
            EXPECT_EQ(IpGlobalAddr_Trs2_WqAddr(&a), bus) << bus;
        }
    }
}

TEST_F(Addr, LocalAddressAndNoAddress)
{
    Global_Addr a;
    memset(&a, 0xEE, sizeof a);
    GetLocal_IpGlobalAddr(&a);
    EXPECT_EQ(text(a), "node=0 ip=127.0.0.1 class=30 number=0");

    // No address on the interface: 0.0.0.0, not the failure value.
    ASSERT_EQ(util_net_set_interface("nosuch0"), 0);
    GetLocal_IpGlobalAddr(&a);
    EXPECT_EQ(text(a), "node=0 ip=0.0.0.0 class=30 number=0");
    // A missing IP doesn't make the device unknown: class 10 and number 53 - 52 = 1 are still
    // filled in.
    WqAddr_Trs2_IpGlobalAddr(&a, 53);
    EXPECT_EQ(text(a), "node=0 ip=0.0.0.0 class=10 number=1");
}

}  // namespace
