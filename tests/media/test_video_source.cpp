// Wired-bus video sources with the bus stack, the group-object server and the
// sundry task in this process, on the simulator's MCU, bus and camera: what a
// request and a release put on the bus, how the answer (or none) ends the
// wait, the state byte, and the local view's capture and camera power.
#include "media/video/video_source.h"

#include "base/bus/go_server.h"
#include "base/hw/power.h"
#include "base/hw/sundry.h"
#include "base/mcu/hal_input.h"
#include "media/video/video_capture.h"
#include "platform/board_dev.h"
#include "platform/plat_time.h"
#include "tests/base/stack_on_bus.h"
#include "tests/base/sundry_idle.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace bus_test;

struct Video_Sources : Stack_On_Bus {
    void before_stack() override
    {
        qel_TaskInit_go_server();
        GlobalResourceInit();
        qel_TaskInit_sundry();
        camera_process_state_init();
    }
    void after_stack() override
    {
        exit_vdp_sundry_task();
        exit_vdp_Go_server_task();
    }
    int request(uint8_t source) { return requester.run([=] { return VideoClient_Request(source, 0x40, 30); }); }
    int close(uint8_t source) { return requester.run([=] { return VideoClient_Close(source); }); }
    // The data of the unit's group writes, oldest first.
    std::vector<std::string> writes()
    {
        std::vector<std::string> out;
        std::istringstream in(ctl.cmd("bus-frames unit 32"));
        std::string line;
        while (std::getline(in, line)) {
            const size_t at = line.find(" data ");
            if (at != std::string::npos) out.push_back(line.substr(at + 6));
        }
        return out;
    }
    std::string camera_source()
    {
        const std::string c = ctl.cmd("camera");
        const size_t at = c.find("source: ");
        return at == std::string::npos ? c : c.substr(at + 8, c.find('\n', at) - at - 8);
    }
    // A board output once the board took every write (-1 never written).
    int out(int nr)
    {
        EXPECT_TRUE(sundry_test::wait_idle());
        plat_dev_flush(hal_fd);
        const std::string v = ctl.cmd("get " + std::to_string(nr));
        return v.rfind("unset", 0) == 0 ? -1 : atoi(v.c_str());
    }
};

TEST_F(Video_Sources, DoorStationsAreAskedAndReleasedByBusCommands)
{
    struct Case {
        uint8_t source;
        const char* device;
        int command;
    };
    for (const Case c : {Case{52, "door1", 134}, Case{53, "door2", 136}, Case{55, "door4", 136}}) {
        SCOPED_TRACE(c.device);
        cmd_ok("bus-clear");
        video_client_control = 1;  // a request of another kind left behind
        EXPECT_EQ(request(c.source), 0);
        EXPECT_EQ(video_client_control.load(), 0);
        ASSERT_TRUE(wait_bus_count("unit " + std::to_string(c.command), 1));
        EXPECT_NE(ctl.cmd(std::string("bus-received ") + c.device).find("cmd " + std::to_string(c.command)),
                  std::string::npos);
        EXPECT_EQ(camera_source(), std::string(c.device) + " (0x" + (c.source == 52 ? "34" : c.source == 53 ? "35" : "37") + ")")
            << "the door station's picture is on the bus";
        EXPECT_EQ(close(c.source), 0);
        ASSERT_TRUE(wait_bus_count("unit 135", 1));
        EXPECT_NE(ctl.cmd(std::string("bus-received ") + c.device + " 135"), "");
        EXPECT_TRUE(ut::wait_until([&] { return camera_source() == "idle (0x00)"; }, 20s)) << camera_source();
        EXPECT_TRUE(writes().empty()) << "no group object for a door station";
    }
}

TEST_F(Video_Sources, ACameraIsAskedThroughTheVideoRequestObject)
{
    // Sub-unit 3 of room 1: the camera (29) is asked with the room's address.
    myAddr = 0x87;
    EXPECT_EQ(request(29), 0);
    EXPECT_EQ(writes(), (std::vector<std::string>{"5D 1E 00 00 84"}));
    EXPECT_EQ(video_state.load(), 0x9D);
    EXPECT_EQ(Get_Video_State(), 1);
    EXPECT_EQ(video_client_control.load(), 0) << "nothing waits any more";
    EXPECT_EQ(camera_source(), "camera (0x1D)");

    // Released: five zero bytes twice, 300 ms apart; the camera's picture goes
    // and the state byte is 0.
    cmd_ok("bus-clear");
    EXPECT_EQ(close(29), 0);
    EXPECT_EQ(writes(), (std::vector<std::string>{"00 00 00 00 00", "00 00 00 00 00"}));
    const std::vector<long> t = frame_times("unit", 32);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_GE(t[1] - t[0], 300);
    EXPECT_EQ(video_state.load(), 0);
    EXPECT_EQ(Get_Video_State(), 0);
    EXPECT_TRUE(ut::wait_until([&] { return camera_source() == "idle (0x00)"; }, 20s)) << camera_source();

    // Another source keeps the unit's own address.
    cmd_ok("bus-add video 30 cam30");
    cmd_ok("bus-clear");
    EXPECT_EQ(request(30), 0);
    EXPECT_EQ(writes(), (std::vector<std::string>{"5E 1E 00 00 87"}));
    EXPECT_EQ(video_state.load(), 0x9E);
    EXPECT_EQ(close(30), 0);
}

TEST_F(Video_Sources, OnlyAnAnswerWithVideoOnWithinThreeSecondsCounts)
{
    struct Case {
        const char* what;
        const char* state;  // the camera's answer
        const char* late;   // its answer delay beyond the usual
        int result;
        int state_after;
    };
    const Case cases[] = {
        {"video on, 2 s late", "0x9D", "2000", 0, 0x9D},
        {"video off", "0x1D", "0", 1, 0x1D},
        {"video on, 4 s late", "0x9D", "4000", 1, 0},
    };
    int answers = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cmd_ok(std::string("bus-video camera ") + c.state);
        cmd_ok(std::string("bus-answer camera late ") + c.late);
        const int64_t t0 = plat_mono_ms();
        EXPECT_EQ(request(29), c.result);
        const int64_t waited = plat_mono_ms() - t0;
        if (c.result == 1) EXPECT_GE(waited, 3000);
        EXPECT_EQ(video_state.load(), c.state_after);
        EXPECT_EQ(close(29), 0);
        EXPECT_EQ(video_state.load(), 0);
        // The camera's late answers (to the request and to its withdrawal)
        // land before the next case.
        answers += 2;
        EXPECT_TRUE(wait_bus_count("camera 32", answers));
        EXPECT_TRUE(ut::wait_until([] { return video_state.load() == 0; }, 20s));
        cmd_ok("bus-answer camera on");
    }
}

TEST_F(Video_Sources, TheLocalViewCapturesAndPowersTheCamera)
{
    Video_TurnOn();
    EXPECT_EQ(objVideoStatus.on.load(), 1);
    EXPECT_TRUE(ut::wait_until([&] { return ctl.cmd("camera").find("capture open") != std::string::npos; }, 20s));
    EXPECT_EQ(out(BOARD_OUT_RLCON), 1);
    // Off keeping the power: the capture closes, the camera stays powered.
    Video_TurnOff_KeepPower();
    EXPECT_EQ(objVideoStatus.on.load(), 0);
    EXPECT_TRUE(ut::wait_until([&] { return ctl.cmd("camera").find("capture closed") != std::string::npos; }, 20s));
    EXPECT_EQ(out(BOARD_OUT_RLCON), 1);
    // On again and off: both go.
    Video_TurnOn();
    EXPECT_TRUE(ut::wait_until([&] { return ctl.cmd("camera").find("capture open") != std::string::npos; }, 20s));
    Video_TurnOff();
    EXPECT_TRUE(ut::wait_until([&] { return ctl.cmd("camera").find("capture closed") != std::string::npos; }, 20s));
    EXPECT_EQ(out(BOARD_OUT_RLCON), 0);
}

TEST(Video_State, BitsOfTheStateByteAndTheBusinessTable)
{
    Video_State_Manage(0x9D);
    EXPECT_EQ(Video_State_Manage_Reason(0x40), 0xDD);
    EXPECT_EQ(Video_State_Manage_Reason(0x00), 0x9D);
    Video_State_Manage_VideoServerId(0);
    EXPECT_EQ(video_state.load(), 0x9D) << "id 0 changes nothing";
    Video_State_Manage_VideoServerId(3);
    EXPECT_EQ(video_state.load(), 0x83);
    EXPECT_EQ(Get_Video_State(), 1);
    EXPECT_EQ(Video_State_Manage(0x1F), 0x1F);
    EXPECT_EQ(Get_Video_State(), 0);

    struct Case {
        uint8_t code;
        uint16_t first, second, third;
    };
    for (const Case c : {Case{0, 0, 0, 0}, Case{2, 0, 2, 0}, Case{17, 0, 1, 1}, Case{18, 0, 2, 1}, Case{9, 0, 0, 0}}) {
        const Video_Business_Words w = Video_TurnOn_Init(c.code, 1, 7, 8, 9);
        EXPECT_EQ(w.first, c.first) << int(c.code);
        EXPECT_EQ(w.second, c.second) << int(c.code);
        EXPECT_EQ(objVideoStatus.words[2], c.third) << int(c.code);
        EXPECT_EQ(objVideoStatus.business, c.code);
        EXPECT_EQ(objVideoStatus.standard, 1);
    }
    EXPECT_EQ(CheckAutoVideoType(), 0);
    EXPECT_EQ(CheckAutoVideoTypeChange(1), 0);
}

}  // namespace
