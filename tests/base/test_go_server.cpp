// The group-object server with the wired-bus stack in this process, on the
// simulator's MCU and bus with its group-object devices: what local requests
// put on the bus and are answered, and what group values from the bus do.
#include "base/bus/go_server.h"
#include "base/bus/obj_L2Layer.h"
#include "base/bus/stack_ai.h"
#include "media/video/video_source.h"
#include "platform/hook.h"
#include "stack_on_bus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace bus_test;

struct Go_On_Bus : Stack_On_Bus {
    int marks = 0;

    void before_stack() override
    {
        // Where a quad-split report goes on is the monitor's affair: here the
        // server's call is only seen (set before its thread runs).
        go_server_hooks.quad_split = [](const uint8_t* ids) {
            char text[16];
            hook_call("SendQswResIdToSlave", "%s", hook_hex(text, sizeof text, ids, 4));
        };
        qel_TaskInit_go_server();
    }
    void after_stack() override { exit_vdp_Go_server_task(); }
    // A request from the requester task.
    int go(uint8_t type, uint8_t cob_id, const std::vector<uint8_t>& data)
    {
        return requester.run([&] {
            return API_GoServer_NormalCommon(type, cob_id, static_cast<uint8_t>(data.size()), data.data());
        });
    }
    // The server handled everything before this point: a fish-eye report from
    // the bus that it hands on comes after it.
    void settle_server()
    {
        // The report's last step.
        const std::string mark = "API_add_Inform_with_data_to_VideoMenu_queue 22 len=2 data=EE " + hex(++marks);
        cmd_ok("bus-go-write fisheye 41 EE " + hex(marks));
        ASSERT_TRUE(wait_call(mark)) << mark;
    }
    static std::string hex(int v)
    {
        char t[8];
        snprintf(t, sizeof t, "%02X", v & 0xFF);
        return t;
    }
};

TEST_F(Go_On_Bus, LocalRequestsGoOutAsGroupCommandsOfTheirObject)
{
    struct Case {
        uint8_t type;
        uint8_t cob_id;
        std::vector<uint8_t> data;
        int result;
        const char* frame;   // what the unit put on the bus, "" nothing
        const char* answer;  // the device and command that answer it, "" none
    };
    const std::vector<uint8_t> fifteen(15, 1);
    const Case cases[] = {
        // The video request (5 bytes) for a source that is not on the bus.
        {5, 1, {0x55, 30, 0, 0, 0x84}, 0,
         "new 0x084(unit) > 0x001 cmd 32 group-write [group] [first] data 55 1E 00 00 84", ""},
        {5, 1, {0x55, 30, 0, 0}, 1, "", ""},        // not the object's size
        {5, 1, fifteen, 1, "", ""},                 // more than a frame holds: refused at once
        {5, 2, {0x80}, 1, "", ""},                  // the video state is not written locally
        {5, 11, {1}, 1, "", ""},                    // no such object
        {3, 10, {1}, 1, "", ""},                    // not a request type
        {5, 42, {0, 0x84, 0, 52, 3}, 0, "> 0x02A cmd 32 group-write [group] [first] data 00 84 00 34 03", ""},
        {4, 10, {}, 0, "new 0x084(unit) > 0x00A cmd 0 group-read [group] [first]", "light 16"},
        {4, 11, {}, 1, "", ""},
    };
    for (const auto& c : cases) {
        const std::string what = "type " + std::to_string(c.type) + " object " + std::to_string(c.cob_id) +
                                 " with " + std::to_string(c.data.size()) + " bytes";
        cmd_ok("bus-clear");
        EXPECT_EQ(go(c.type, c.cob_id, c.data), c.result) << what;
        // A device's answer must not meet the next request's frame on the bus.
        if (*c.answer) {
            EXPECT_TRUE(wait_bus_count(c.answer, 1)) << what;
            settle_server();
        }
        // An answer 0 comes once the frame is on the bus; a refusal sends nothing.
        const std::string frames = ctl.cmd("bus-frames unit 0") + ctl.cmd("bus-frames unit 32");
        if (*c.frame == '\0') {
            EXPECT_EQ(frames, "") << what;
        } else {
            EXPECT_NE(frames.find(c.frame), std::string::npos) << what << ": " << frames;
            EXPECT_EQ(bus_count("unit 0") + bus_count("unit 32"), 1) << what;
        }
    }

    // From a thread that is no task the write still goes out, but nobody
    // can wait for its answer.
    const uint8_t off[3] = {0, 0, 0};
    EXPECT_EQ(API_GoServer_NormalCommon(5, 9, 3, off), 1);
    EXPECT_TRUE(wait_bus_count("unit 32", 1));
}

TEST_F(Go_On_Bus, ARequestWhoseSendFailsIsAnsweredFailed)
{
    // Objects no device on the bus keeps: nothing answers them.
    const std::vector<uint8_t> order = {1, 2, 3};
    EXPECT_EQ(go(5, 5, order), 0);
    EXPECT_EQ(go(4, 6, {}), 0);

    // No send result from the MCU: the transmission does not end in time.
    cmd_ok("bus-result off");
    cmd_ok("bus-clear");
    EXPECT_EQ(go(5, 5, order), 1);
    EXPECT_EQ(bus_count("unit 32"), 1) << "the frame left, its end was not seen";
    // The link still waits for that result: the next one is dropped.
    EXPECT_EQ(go(5, 5, order), 1);
    EXPECT_EQ(bus_count("unit 32"), 1);
    // A frame from the bus ends the waiting transmission (as failed); the
    // read goes out and its end is not seen either.
    settle_server();
    EXPECT_EQ(go(4, 6, {}), 1);
    EXPECT_EQ(bus_count("unit 0"), 1);

    // The result comes: the link is free again.
    cmd_ok("bus-result auto");
    cmd_ok("mcu-result 0");
    ASSERT_TRUE(ut::wait_until([] { return L2_IsBusy() == 0; }, 20s));
    EXPECT_EQ(go(5, 5, order), 0);
    EXPECT_EQ(bus_count("unit 32"), 2);

    // A frame that arrives while the MCU is still sending ends the
    // transmission at once, but failed.
    cmd_ok("bus-result off");
    requester.post([&] { return API_GoServer_NormalCommon(5, 5, 3, order.data()); });
    ASSERT_TRUE(wait_bus_count("unit 32", 3));
    cmd_ok("bus-go-write fisheye 41 EE 00");
    EXPECT_EQ(requester.wait(), 1);
}

TEST_F(Go_On_Bus, BusValuesRunTheCallbacksOfTheirObjects)
{
    struct Case {
        const char* command;
        const char* hook;   // what the callback does, "" nothing
        int video;          // the video state byte afterwards, -1 unchanged
        int light;          // gLightState afterwards
    };
    constexpr uint8_t kUntouched = 0x55;
    gLightState = 1;
    const Case cases[] = {
        {"bus-go-write light 10 00", "", -1, 0},
        {"bus-go-write light 10 07", "", -1, 1},
        {"bus-go-response light 10 00", "", -1, 1},      // a response runs no callback
        {"bus-go-write-raw light 10 00 00", "", -1, 1},  // not the object's size
        {"bus-go-write light 0x10A 00", "", -1, 1},      // no object at that group address
        {"bus-go-write camera 2 85", "", 0x85, 1},
        {"bus-go-write camera 1 40 1E 00 00 84", "", 0, 1},  // server id 0: video off
        {"bus-go-write camera 1 5D 1E 00 00 84", "", -1, 1},
        {"bus-go-write-raw camera 1 00 1E 00 00 84 00", "", -1, 1},
        {"bus-go-write fisheye 40 00 00 21 22 23 24", "SendQswResIdToSlave 21 22 23 24", -1, 1},
        {"bus-go-write fisheye 40 00 00 21 22 23 25",
         "API_add_Inform_with_data_to_VideoMenu_queue 16 len=4 data=21 22 23 25", -1, 1},
        {"bus-go-write fisheye 41 0A 34", "API_add_Inform_with_data_to_VideoMenu_queue 22 len=2 data=0A 34", -1,
         1},
        {"bus-go-response fisheye 41 0B 34", "", -1, 1},
        {"bus-go-write fisheye 42 00 84 00 34 03", "", -1, 1},  // the unit's own kind of request: nothing to do
        {"bus-go-read light 10", "", -1, 1},   // nothing answers reads from the bus
    };
    for (const auto& c : cases) {
        video_state = kUntouched;
        const int qsw = count_calls("SendQswResIdToSlave");
        const int informs = count_calls("API_add_Inform_with_data_to_VideoMenu_queue");
        const int hook = *c.hook ? count_calls(c.hook) : 0;
        cmd_ok(c.command);
        settle_server();
        if (*c.hook) {
            EXPECT_EQ(count_calls(c.hook), hook + 1) << c.command;
        } else {
            EXPECT_EQ(count_calls("SendQswResIdToSlave"), qsw) << c.command;
            // The mark's own inform is counted.
            EXPECT_EQ(count_calls("API_add_Inform_with_data_to_VideoMenu_queue"), informs + 1) << c.command;
        }
        EXPECT_EQ(video_state.load(), c.video < 0 ? kUntouched : c.video) << c.command;
        EXPECT_EQ(gLightState.load(), c.light) << c.command;
    }
    EXPECT_EQ(bus_count("unit 16"), 0);

    // Indications that do not fit a record are refused.
    const uint8_t fifteen[15] = {};
    EXPECT_EQ(API_GoServer_StackCommon(2, 10, 0x34, 15, fifteen), 1);
    EXPECT_EQ(API_GoServer_StackCommon(3, 10, 0x34, 15, fifteen), 1);
    EXPECT_EQ(API_GoServer_StackCommon(7, 10, 0x34, 1, fifteen), 1);
    EXPECT_EQ(API_GoServer_StackCommon(2, 10, 0x34, 1, fifteen), 0);
    settle_server();
    EXPECT_EQ(gLightState.load(), 0);
}

TEST_F(Go_On_Bus, AMemoReportIsTakenByTheUnitsItIsFor)
{
    struct Case {
        uint8_t me;
        int to;
        bool taken;
    };
    const Case cases[] = {
        {0xC0, 84, true},  {0xFC, 84, true},   {0x84, 84, false}, {0xBC, 84, false},
        {0x80, 80, true},  {0xBC, 80, true},   {0xC0, 80, false}, {0x89, 0x88, true},
        {0x88, 0x88, true}, {0x89, 0x89, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        myAddr = c.me;
        n++;
        const int fresh = HaveNewMemo(), total = video_client_mem_total.load();
        cmd_ok("bus-memo memo " + std::to_string(c.to) + " " + std::to_string(n) + " " + std::to_string(300 + n));
        settle_server();
        const std::string what = "report to " + std::to_string(c.to) + " at unit " + std::to_string(c.me);
        EXPECT_EQ(HaveNewMemo(), c.taken ? n : fresh) << what;
        EXPECT_EQ(video_client_mem_total.load(), c.taken ? 300 + n : total) << what;
    }
    GoServer_Data_Init();
    EXPECT_EQ(HaveNewMemo(), 0);
    EXPECT_EQ(video_client_mem_total.load(), -1);
}

TEST_F(Go_On_Bus, TheDevicesAnswerVideoLightAndFishEyeRequests)
{
    // A video client asks the camera (source 29) for video and waits for the
    // video state with bit 7.
    auto ask_video = [&](int* event) {
        return requester.run([&] {
            video_client_control = 1;
            video_client_ptr_tcb = &task_localmon;
            OS_WaitSingleEventTimed(1, 1);
            const uint8_t request[5] = {0x40 | 29, 30, 0, 0, myAddr.load()};
            int r = API_GoServer_NormalCommon(5, 1, 5, request);
            *event = OS_WaitSingleEventTimed(1, 3000);
            video_client_control = 0;
            return r;
        });
    };
    const uint8_t none[5] = {};
    int event = -1;
    EXPECT_EQ(ask_video(&event), 0);
    EXPECT_EQ(event, 1);
    EXPECT_EQ(video_state.load(), 0x80 | 29);
    EXPECT_EQ(requester.run([&] { return API_GoServer_NormalCommon(5, 1, 5, none); }), 0);
    EXPECT_TRUE(ut::wait_until([] { return video_state.load() == 0; }, 20s));

    // The camera reports its video off: the client hears nothing.
    cmd_ok("bus-video camera 0x1D");
    EXPECT_EQ(ask_video(&event), 0);
    EXPECT_EQ(event, 0);
    EXPECT_EQ(video_state.load(), 0x1D);
    // A silent camera: the state stays.
    EXPECT_EQ(requester.run([&] { return API_GoServer_NormalCommon(5, 1, 5, none); }), 0);
    EXPECT_TRUE(ut::wait_until([] { return video_state.load() == 0; }, 20s));
    cmd_ok("bus-answer camera off");
    cmd_ok("bus-video camera 0x9D");
    EXPECT_EQ(ask_video(&event), 0);
    EXPECT_EQ(event, 0);
    settle_server();
    EXPECT_EQ(video_state.load(), 0);

    // The home page switches the light: the light reports its new state.
    gLightState = 0;
    EXPECT_EQ(go(5, 9, {1, 0, 0}), 0);
    EXPECT_TRUE(ut::wait_until([] { return gLightState.load() == 1; }, 20s));
    EXPECT_EQ(go(5, 9, {0, 0, 0}), 0);
    EXPECT_TRUE(ut::wait_until([] { return gLightState.load() == 0; }, 20s));

    // The monitor page sets a fish-eye mode: the camera keeps it; its report
    // reaches the phone monitor and the page.
    EXPECT_EQ(go(5, 42, {0, myAddr.load(), 0, 52, 3}), 0);
    EXPECT_TRUE(ut::wait_until([&] { return ctl.cmd("bus-go fisheye").find("42: 00 84 00 34 03") != std::string::npos; }, 20s))
        << ctl.cmd("bus-go fisheye");
    cmd_ok("bus-go-write fisheye 41 03 34");
    EXPECT_TRUE(wait_call("monitor message type=15 address=52"));
    EXPECT_TRUE(wait_call("API_add_Inform_with_data_to_VideoMenu_queue 22 len=2 data=03 34"));
}

}  // namespace
