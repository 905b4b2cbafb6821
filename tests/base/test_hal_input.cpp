// Board input events turned into video-menu messages.
#include "base/mcu/hal_input.h"
#include "base/mcu/mcu_uart.h"
#include "base/bus/stack_ai.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Both observers write here, so a test sees hook calls and post traces as one list in order of
// arrival. It is shared by the tests and keeps its entries until one of them clears it.
std::vector<std::string> calls;
void record(const char* name, const char* args) { calls.push_back(std::string(name) + " " + args); }

// The vector's size is passed as the read length, so a five-byte event stands for a short read.
struct Event_Case {
    std::vector<uint8_t> event;
    const char* posted;  // nullptr: nothing posted
};

TEST(HalInput, EventsBecomeVideoMenuMessages)
{
    ut::Temp_Root root;
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    hook_set_observer(record);
    post_trace_set_observer(record);
    // Bytes 0 to 2 are kind, data and status, and x and y follow from byte 4, low byte first: 0x2c
    // 0x01 gives 300. For kind 1 the status is translated (0 to 1, 1 to 4, 2 stays 2), while kinds
    // 4 and 9 keep theirs.
    const Event_Case cases[] = {
        {{1, 5, 0, 0, 0, 0, 0, 0}, "kind=1 data=5 status=1 x=0 y=0"},  // press
        {{1, 5, 1, 0, 0, 0, 0, 0}, "kind=1 data=5 status=4 x=0 y=0"},  // release
        {{1, 5, 2, 0, 0, 0, 0, 0}, "kind=1 data=5 status=2 x=0 y=0"},  // hold stays
        {{4, 0, 1, 0, 0x2c, 0x01, 0xc8, 0x00}, "kind=4 data=0 status=1 x=300 y=200"},
        {{9, 7, 3, 0, 1, 0, 2, 0}, "kind=9 data=7 status=3 x=1 y=2"},  // unknown kinds pass unchanged
        {{4, 0, 1, 0, 0x2c}, nullptr},                                  // short read
    };
    for (const auto& c : cases) {
        calls.clear();
        hal_input_process_event(c.event.data(), static_cast<int>(c.event.size()));
        if (c.posted == nullptr) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        // Asserted, not expected, because the next check indexes the first entry.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], std::string("API_add_hal_message_to_VideoMenu_queue len=20 target=10 source=1 "
                                        "type=1 ") + c.posted);
    }
    hook_set_observer(nullptr);
    post_trace_set_observer(nullptr);
}

TEST(HalInput, DipEventSetsAddressAndReportsRoom)
{
    ut::Temp_Root root;
    ut::Pty mcu(root, "/dev/ttyS0");
    ASSERT_TRUE(mcu.ok());
    Init_vdp_uart();
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    hook_set_observer(record);
    post_trace_set_observer(record);
    const uint8_t dip3[8] = {5, 3, 0, 0, 0, 0, 0, 0};
    hal_input_process_event(dip3, 8);
    // The address is 0x80 with four times the room number in the low bits: 3 x 4 = 0x0C gives
    // 0x8C.
    EXPECT_EQ(myAddr, 0x8C);
    // This test does not clear the list, so the count relies on it starting empty. The table test
    // leaves it empty, as its last case posts nothing.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("kind=5 data=3"), std::string::npos);
    // Room 3 reported to the MCU twice: packet type 6 {3}.
    const std::vector<uint8_t> report = {0x02, 0x02, 0x06, 0x03, 0x09, 0x03};
    std::vector<uint8_t> twice = report;
    twice.insert(twice.end(), report.begin(), report.end());
    EXPECT_EQ(mcu.read(twice.size(), std::chrono::seconds(10)), twice);
    const uint8_t dip40[8] = {5, 40, 0, 0, 0, 0, 0, 0};  // 40 x 4 kept to 7 bits
    hal_input_process_event(dip40, 8);
    // 40 x 4 is 0xA0, which the mask cuts to 0x20 before bit 7 is set again, giving 0xA0.
    EXPECT_EQ(myAddr, 0x80 | ((40 * 4) & 0x7f));
    hook_set_observer(nullptr);
    post_trace_set_observer(nullptr);
}

TEST(HalInput, MessageLayout)
{
    ut::Temp_Root root;
    Hal_Event e{4, 1, 2, 0, 0x1234, 0xABCD};
    uint8_t m[HAL_INPUT_MSG_SIZE];
    hal_input_msg_build(11, e, false, m);
    // The event starts at byte 12, and bytes 4 to 7 hold the time, which stays zero when the third
    // argument is false.
    const uint8_t expect[20] = {11, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 1, 2, 0, 0x34, 0x12, 0xCD, 0xAB};
    EXPECT_EQ(std::vector<uint8_t>(m, m + 20), std::vector<uint8_t>(expect, expect + 20));
    hal_input_msg_build(10, e, true, m);
    // The top byte is widened to unsigned before the shift, since 24 places could overflow a
    // signed int.
    uint32_t sec = m[4] | m[5] << 8 | m[6] << 16 | static_cast<uint32_t>(m[7]) << 24;
    EXPECT_GT(sec, 1600000000u);
}

}  // namespace
