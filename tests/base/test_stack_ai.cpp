// The wired-bus stack task in this process, on the MCU link to the
// simulator's MCU and bus: what it puts on the bus, what it makes of the
// frames the bus devices send, and what its requesters are told.
#include "base/bus/go_server.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/mcu/hal_input.h"
#include "base/mcu/mcu_uart.h"
#include "base/bus/obj_AiLayer.h"
#include "base/bus/obj_L2Layer.h"
#include "base/bus/obj_OneDeviceCheck.h"
#include "base/runtime/os_timer.h"
#include "base/bus/stack_ai.h"
#include "base/hw/talk.h"
#include "base/runtime/task_control.h"
#include "base/bus/wq_old_cmd.h"
#include "io_files.h"
#include "pages/call/call_scene_page.h"
#include "platform/hook.h"
#include "platform/plat_time.h"
#include "stack_on_bus.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>

namespace {

using namespace std::chrono_literals;

using namespace bus_test;

std::vector<int> busy_at_post_120;  // the link's state when command 120 was posted

// The name list's entry points as the stack calls them, seen as hook lines.
// Set before any test starts the stack's thread.
struct Name_List_Fakes : ::testing::Environment {
    void SetUp() override
    {
        stack_hooks.namelist_start = [] { hook_call("API_NamelistUpdate_Start"); return 0; };
        stack_hooks.namelist_entry = [](int n, int len, const uint8_t* entry) {
            char hex[200];
            hook_call("API_NameListUpdate_List", "entry=%d len=%d data=%s", n, len,
                      hook_hex(hex, sizeof hex, entry, len));
            return 0;
        };
        stack_hooks.namelist_end = [] { hook_call("API_NamelistUpdate_End"); return 0; };
    }
};
[[maybe_unused]] ::testing::Environment* const name_list_fakes =
    ::testing::AddGlobalTestEnvironment(new Name_List_Fakes);

TEST_F(Stack_On_Bus, ReceiptCommandsAreResentOneSecondApartUntilTheReceipt)
{
    struct Case {
        const char* answer;   // how door station 1 answers
        int sends;
    };
    // The late receipt (1.5 s) comes between the second and the third send.
    const Case cases[] = {{"off", 3}, {"on", 1}, {"late 1500", 2}};
    for (const auto& c : cases) {
        cmd_ok(std::string("bus-answer door1 ") + c.answer);
        cmd_ok("bus-clear");
        int receipts = count_calls(post_of(52, 0x84, 126));
        ASSERT_EQ(AI_PushOneCmdIntoQueue(AI_KIND_UNICAST, 52, 129, 0, 0, nullptr), 0);
        settle_output();
        EXPECT_EQ(bus_count("unit 129"), c.sends) << c.answer;
        auto t = frame_times("unit", 129);
        for (size_t i = 1; i < t.size(); i++) {
            EXPECT_GE(t[i] - t[i - 1], 950) << c.answer << ": resend " << i;
            EXPECT_LE(t[i] - t[i - 1], 1800) << c.answer << ": resend " << i;
        }
        if (c.sends < 3) {
            EXPECT_TRUE(wait_call(post_of(52, 0x84, 126), receipts + 1)) << "the receipt is posted";
        }
    }
}

struct Input_Case {
    uint8_t me;
    const char* from;
    int src;
    int dst;
    int cmd;
    bool posted;
    bool receipt;   // answered with 131
};

TEST_F(Stack_On_Bus, LegacyInputIsFilteredReceiptedAndPosted)
{
    cmd_ok("bus-add indoor 0x87 neighbour");  // another unit of room 1
    const Input_Case cases[] = {
        // 112 from a door station: every sub-unit up to the addressed one takes it.
        {0x84, "door1", 52, 0x84, 112, true, true},
        {0x85, "door1", 52, 0x84, 112, true, false},
        {0x84, "door1", 52, 0x86, 112, false, false},
        {0x85, "door1", 52, 0x86, 112, false, false},
        {0x86, "door1", 52, 0x86, 112, true, true},
        // 120, 113: only at the exact address.
        {0x84, "door1", 52, 0x84, 120, true, true},
        {0x84, "door1", 52, 0x85, 120, false, false},
        {0x84, "door1", 52, 0x84, 113, true, false},
        {0x84, "door1", 52, 0x85, 113, false, false},
        // 123 is not for the room's first unit of rooms 0 and 16; 125 only for those.
        {0x84, "door1", 52, 0x84, 123, true, false},
        {0x80, "door1", 52, 0x80, 123, false, false},
        {0x80, "door1", 52, 0x80, 125, true, true},
        {0x84, "door1", 52, 0x84, 125, false, false},
        // 152 intercom: from another room or the guard unit, not from this room.
        {0x84, "guard", 60, 0x84, 152, true, false},
        {0x84, "indoor2", 0x88, 0x84, 152, true, false},
        {0x84, "neighbour", 0x87, 0x84, 152, false, false},
        // Any other command is posted with its data.
        {0x84, "door1", 52, 0x84, 168, true, true},
        {0x84, "door1", 52, 0x38, 145, true, false},
    };
    for (const auto& c : cases) {
        myAddr = c.me;
        std::ostringstream what;
        what << "cmd " << c.cmd << " from " << c.from << " to 0x" << std::hex << c.dst << " at 0x" << int(c.me);
        int receipts = bus_count("unit 131");
        int posts = count_calls(post_of(c.src, c.dst, c.cmd));
        cmd_ok("bus-send " + std::string(c.from) + " " + std::to_string(c.dst) + " " + std::to_string(c.cmd));
        settle_input();
        settle_output();  // a receipt may still be on its way to the MCU
        EXPECT_EQ(count_calls(post_of(c.src, c.dst, c.cmd)) - posts, c.posted ? 1 : 0) << what.str();
        EXPECT_EQ(bus_count("unit 131") - receipts, c.receipt ? 1 : 0) << what.str();
    }
    // Data travels with the post; name-list commands go to the name list only.
    myAddr = 0x84;
    cmd_ok("bus-send door1 unit 150 01 02 03");
    cmd_ok("bus-send door1 unit 151 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10");
    cmd_ok("bus-send door1 unit 93");
    cmd_ok("bus-send door1 unit 64 33 41 42 43 44");
    cmd_ok("bus-send door1 unit 94");
    settle_input();
    EXPECT_EQ(count_calls(post_of(52, 0x84, 150) + "n=3 data=01 02 03"), 1);
    EXPECT_EQ(count_calls(post_of(52, 0x84, 151) + "n=14 data=01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E"), 1)
        << "the message keeps 14 data bytes";
    EXPECT_EQ(count_calls("API_NamelistUpdate_Start"), 1);
    EXPECT_EQ(count_calls("API_NameListUpdate_List entry=3 len=5 data=33 41 42 43 44"), 1);
    EXPECT_EQ(count_calls("API_NamelistUpdate_End"), 1);
    for (int cmd : {93, 64, 94}) EXPECT_EQ(count_calls(post_of(52, 0x84, cmd)), 0) << cmd;
}

TEST_F(Stack_On_Bus, TheSubReceiptLeavesBeforeThePost)
{
    set_tap([](const std::string& line) {
        if (line.find("posted") == 0 && line.find(" cmd=120 ") != std::string::npos)
            busy_at_post_120.push_back(L2_IsBusy());
    });
    // With no send result the receipt's transmission stays open: the post
    // must find it under way.
    cmd_ok("bus-result off");
    cmd_ok("bus-send door1 unit 120");
    ASSERT_TRUE(wait_call(post_of(52, 0x84, 120)));
    ASSERT_TRUE(wait_bus_count("unit 131", 1));
    {
        std::lock_guard<std::mutex> g(calls_lock);
        EXPECT_EQ(busy_at_post_120, std::vector<int>{1});
    }
    EXPECT_NE(ctl.cmd("bus-frames unit 131").find("0x84(unit) > 0x34(door1) cmd 131"), std::string::npos);
}

TEST_F(Stack_On_Bus, PresenceQueryIsAnsweredOnlyWhenTheCallSceneAllows)
{
    // The call scene comes from the parameter server, read on the stack's thread.
    io_test::install_default(root);
    ASSERT_TRUE(io_test::start_io_server());
    struct Case {
        int no_disturb;
        int call_scene;   // parameter 165
        bool answered;
    };
    const Case cases[] = {
        {0, 0, true}, {0, 1, false}, {0, 2, false}, {0, 3, true}, {0, 4, true}, {1, 0, false}, {2, 0, false},
        {2, 3, false},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(requester.run([&] {
                      const uint8_t v = static_cast<uint8_t>(c.call_scene);
                      return API_Event_IoServer_InnerWrite_All(ID_165_CallScene_SET, &v);
                  }),
                  0);
        Set_NoDisturbSetting(c.no_disturb);
        int answers = bus_count("unit 240");
        cmd_ok("bus-send indoor2 unit presence-query");
        settle_input();
        settle_output();  // an answer queued while the query was taken has left too
        EXPECT_EQ(bus_count("unit 240") - answers, c.answered ? 1 : 0)
            << "no-disturb " << c.no_disturb << ", call scene " << c.call_scene;
    }
    EXPECT_NE(ctl.cmd("bus-frames unit 240").find("0x84(unit) > 0x88(indoor2) cmd 240"), std::string::npos);
    EXPECT_EQ(count_calls(" cmd=114 "), 0) << "never posted";

    // To another unit of the room: no answer.
    Set_NoDisturbSetting(0);
    int answers = bus_count("unit 240");
    cmd_ok("bus-send indoor2 0x85 presence-query");
    settle_input();
    settle_output();
    EXPECT_EQ(bus_count("unit 240"), answers);
}

TEST_F(Stack_On_Bus, NewFormatInputReachesItsReceivers)
{
    // Group values go to the group-object server, which hands a fish-eye
    // report (group 41) on.
    qel_TaskInit_go_server();
    const std::string text20 = "Door 1: enter code..";
    ASSERT_EQ(text20.size(), 20u);
    struct Case {
        std::string command;
        std::string hook;     // what the receiver gets; "" when nothing
        std::string kind;     // the receiver, to check that nothing came
    };
    const Case cases[] = {
        {"bus-send-new door1 41 group-write group 01 34", "monitor message type=15 address=52", ""},
        {"bus-send-new door1 41 group-response group 02 34", "", "monitor message type=15 address=52"},
        {"bus-send-new door1 unit rm-connect 00", "RmCmdProcess cmd=65 n=1 data=00", ""},
        {"bus-send-new door1 unit rm-input 04", "RmCmdProcess cmd=74 n=1 data=04", ""},
        {"bus-send-new door1 0x85 rm-connect 00", "", "RmCmdProcess"},
        {"bus-text door1 unit " + text20, "API_RM_Display len=20 data=44 6F 6F 72 20 31 3A", ""},
        {"bus-send-new door1 unit rm-text 41 42", "API_RM_Display len=2 data=41 42", ""},
        {"bus-text door1 0x85 not mine", "", "API_RM_Display"},
    };
    for (const auto& c : cases) {
        int before = c.hook.empty() ? count_calls(c.kind) : count_calls(c.hook);
        cmd_ok(c.command);
        int marks = count_calls("monitor message type=15 address=53");
        cmd_ok("bus-send-new door2 41 group-write group 09 35");  // handled after the frame above
        ASSERT_TRUE(wait_call("monitor message type=15 address=53", marks + 1)) << c.command;
        if (c.hook.empty()) {
            EXPECT_EQ(count_calls(c.kind), before) << c.command;
        } else {
            EXPECT_EQ(count_calls(c.hook), before + 1) << c.command;
        }
    }
}

TEST_F(Stack_On_Bus, RequestersAreToldHowTheirTransmissionEnded)
{
    // A command the stack does not send: the requester waits its full time.
    int64_t elapsed = 0;
    int ev = requester.run([&] {
        int64_t t0 = plat_mono_ms();
        AI_PushOneCmdIntoQueue(AI_KIND_UNICAST_EVENT, 52, 99, 1, 0, nullptr);
        int e = OS_WaitSingleEventTimed(STACK_EVENT_IN_TIME | STACK_EVENT_LATE, 5000);
        elapsed = plat_mono_ms() - t0;
        return e;
    });
    EXPECT_EQ(ev, 0);
    EXPECT_GE(elapsed, 5000);

    // A broadcast with event: both copies out, then event 1.
    ev = requester.run([] {
        const uint8_t d[1] = {7};
        AI_PushOneCmdIntoQueue(AI_KIND_BROADCAST_EVENT, 0x38, 81, 0, 1, d);
        return OS_WaitSingleEventTimed(STACK_EVENT_IN_TIME | STACK_EVENT_LATE, 5000);
    });
    EXPECT_EQ(ev, STACK_EVENT_IN_TIME);
    EXPECT_EQ(bus_count("unit 81"), 2);

    // Property requests: the read goes out with its four bytes; a value too
    // long for a frame is refused at once.
    EXPECT_EQ(requester.run([] { return API_PropertyValue_Read(0x0010, 2, 0, 52); }), 0);
    EXPECT_NE(ctl.cmd("bus-frames unit 245").find("cmd 245 property-read [first] [ack] data 00 10 02 00"),
              std::string::npos);
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const uint8_t eleven[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(requester.run([&] { return API_PropertyValue_Write(0x0011, 10, 1, 52, ten); }), 0);
    EXPECT_EQ(requester.run([&] { return API_PropertyValue_Write(0x0011, 11, 1, 52, eleven); }), 1);
    settle_output();
    EXPECT_EQ(bus_count("unit 247"), 1);
    EXPECT_NE(ctl.cmd("bus-frames unit 247").find("data 00 11 0A 01 01 02 03 04 05 06 07 08 09 0A"),
              std::string::npos);

    // Fast link: 1 only when the MCU confirms that the device acknowledged.
    EXPECT_EQ(requester.run([] { return AI_AppointFastLinkWithEventAck(52); }), 1);
    EXPECT_EQ(requester.run([] { return AI_AppointFastLinkWithEventAck(0x99); }), 0);
    cmd_ok("bus-answer door1 off");
    EXPECT_EQ(requester.run([] { return AI_AppointFastLinkWithEventAck(52); }), 0);
    EXPECT_EQ(bus_count("unit 254"), 3);
}

TEST_F(Stack_On_Bus, DevicePresenceCheckWaitsForTheReceipt)
{
    struct Case {
        int logical;
        const char* door1;   // how door station 1 answers
        int result;
    };
    const Case cases[] = {
        {320, "on", 1},     // door station 1: asked with 133, receipt 126
        {320, "off", 0},
        {321, "on", 1},     // door station 2
        {576, "on", 2},     // a class that is not asked
        {999, "on", 2},     // not in the map
    };
    for (const auto& c : cases) {
        cmd_ok(std::string("bus-answer door1 ") + c.door1);
        EXPECT_EQ(requester.run([&] { return DeviceLinking_Standard_Processing(c.logical); }), c.result)
            << c.logical << " " << c.door1;
        settle_output();  // the unanswered check's resends are over
    }
    EXPECT_EQ(bus_count("unit 133"), 2 + 3);
    uint8_t a = 0, k = 0;
    EXPECT_EQ(GetPhysicalByLogica(5, &a, &k), 1);
    EXPECT_EQ(a, 0x94);
    EXPECT_EQ(GetPhysicalByLogica(32, &a, &k), 1);
    EXPECT_EQ(a, 0x80);
    EXPECT_EQ(GetPhysicalByLogica(355, &a, &k), 1);
    EXPECT_EQ(a, 63);
    EXPECT_EQ(k, DEVICE_CLASS_INDOOR);
    EXPECT_EQ(GetPhysicalByLogica(33, &a, &k), 0);
}

TEST_F(Stack_On_Bus, FramesArrivingDuringASendAreNotLost)
{
    // The MCU's send result is slow: door station 1's receipt arrives while
    // the unlock is still on its way. It ends that send and stops the resends.
    cmd_ok("bus-result auto 300");
    ASSERT_EQ(AI_PushOneCmdIntoQueue(AI_KIND_UNICAST, 52, 129, 0, 0, nullptr), 0);
    ASSERT_TRUE(wait_call(post_of(52, 0x84, 126)));
    settle_output();
    EXPECT_EQ(bus_count("unit 129"), 1);

    // A door call during a send is handled at once, not at the next event.
    cmd_ok("bus-result auto 2000");
    cmd_ok("bus-answer door1 off");
    ASSERT_EQ(AI_PushOneCmdIntoQueue(AI_KIND_UNICAST, 52, 129, 0, 0, nullptr), 0);
    ASSERT_TRUE(wait_bus_count("unit 129", 2));
    cmd_ok("bus-call door2");
    EXPECT_TRUE(wait_call(post_of(53, 0x84, 112)));
}

TEST_F(Stack_On_Bus, ACommandTheBusyLinkRefusesTwiceIsDropped)
{
    // No send result: the link stays busy after the first command.
    cmd_ok("bus-result off");
    ASSERT_EQ(AI_PushOneCmdIntoQueue(AI_KIND_UNICAST, 53, 140, 0, 0, nullptr), 0);
    ASSERT_TRUE(wait_bus_count("unit 140", 1));
    // Its requester hears nothing: the command was dropped.
    EXPECT_EQ(requester.run([] {
                  AI_PushOneCmdIntoQueue(AI_KIND_UNICAST_EVENT, 54, 141, 0, 0, nullptr);
                  return OS_WaitSingleEventTimed(STACK_EVENT_IN_TIME | STACK_EVENT_LATE, 5000);
              }),
              0);
    // Once the MCU reports, the bus is free again.
    cmd_ok("bus-result auto");
    cmd_ok("mcu-result 0");
    settle_output_once_free();
    EXPECT_EQ(bus_count("unit 141"), 0);
}

TEST_F(Stack_On_Bus, ABusPropertyIsReadThroughTheParameterServer)
{
    io_test::install_default(root);
    ASSERT_TRUE(io_test::start_io_server());
    uint8_t value[64] = {};
    int length = 2;
    std::future<int> read = std::async(std::launch::async, [&] {
        return requester.run([&] { return API_io_server_read_WQ_device(52, 0x34, value, &length, 1); });
    });
    // Door station 1 gets the read and answers: first with a value longer
    // than its frame (dropped), then properly.
    ASSERT_TRUE(wait_bus_count("unit 245", 1));
    EXPECT_NE(ctl.cmd("bus-frames unit 245").find("0x084(unit) > 0x034(door1) cmd 245 property-read [first] [ack] "
                                                 "data 00 34 02 01"),
              std::string::npos);
    cmd_ok("bus-send-new door1 unit property-response ack 00 34 05 01 AA");
    cmd_ok("bus-send-new door1 unit property-response ack 00 34 02 01 AA BB");
    ASSERT_EQ(read.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(read.get(), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(value[0], 0xAA);
    EXPECT_EQ(value[1], 0xBB);
}

TEST_F(Stack_On_Bus, TheSpeakerIsMutedWhileTheStackTransmitsInATalk)
{
    GlobalResourceInit();   // the board device, as the unit opens it
    EnterTalkingState();    // the speaker is on
    const std::string spk = "history 13";
    ASSERT_TRUE(ut::wait_until([&] { return ctl.cmd(spk).find(" 1\n") != std::string::npos; }, 20s));
    ASSERT_EQ(AI_PushOneCmdIntoQueue(AI_KIND_UNICAST, 53, 140, 0, 0, nullptr), 0);
    ASSERT_TRUE(wait_bus_count("unit 140", 1));
    // Off for the transmission, on again 20 ticks (500 ms) after it.
    std::vector<std::pair<long, int>> writes;
    ASSERT_TRUE(ut::wait_until(
        [&] {
            writes.clear();
            std::istringstream in(ctl.cmd(spk));
            long ms;
            int v;
            while (in >> ms >> v) writes.emplace_back(ms, v);
            return writes.size() >= 3;
        },
        20s));
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1].second, 0);
    EXPECT_EQ(writes[2].second, 1);
    auto sent = frame_times("unit", 140);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_LE(writes[1].first, sent[0]);
    EXPECT_GE(writes[2].first - sent[0], 450);
}

}  // namespace
