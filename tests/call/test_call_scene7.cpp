// Call scene 7, the earlier inner-call scene: its handlers called directly
// (no call type selects it), with recording rows in all four legs; the
// screen's informs as the hooks of the video-menu posts, the beeps, LEDs,
// ring and talk requests as the sundry task's queue holds them (no task
// runs it). The call server itself still takes call types 8 and 9 to
// scene 5.
#include "base/bus/unit_sr.h"
#include "base/hw/beep.h"
#include "base/hw/led.h"
#include "base/hw/ring.h"
#include "base/hw/sundry.h"
#include "base/runtime/os_timer.h"
#include "base/store/io_param.h"
#include "call/call_record.h"
#include "call/call_scene.h"
#include "call/call_scene_inner.h"
#include "call/unicast_call.h"
#include "net/udp/addr_convert.h"
#include "tests/base/io_server_harness.h"
#include "tests/call/leg_recorder.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::mutex lock;
std::vector<std::string> rows;     // the legs' rows run, in order
std::vector<std::string> informs;  // informs posted to the screen, "51" or "54+data"

void observe(const char* name, const char* args)
{
    io_test::Hooks::observe(name, args);
    const std::string n = name;
    std::lock_guard<std::mutex> g(lock);
    if (n.rfind("Callback_", 0) == 0) rows.push_back(n.substr(9));
    if (n == "API_add_Inform_to_VideoMenu_queue") informs.push_back(args);
    if (n == "API_add_Inform_with_data_to_VideoMenu_queue") informs.push_back(std::string(args).substr(0, 2) + "+data");
}

// The sundry requests posted since the last look, as "beep 2", "led 4",
// "ring play 2", "ring stop", "ext-ring 1", "talk 1", "power 1 2".
std::vector<std::string> take_sundry()
{
    std::vector<std::string> out;
    uint8_t* m = nullptr;
    int n;
    while ((n = pop_vdp_common_queue(&vdp_sundry_mesg_queue, &m, 1)) > 0) {
        const uint8_t* a = m + SUNDRY_MSG_HEAD_LEN;
        std::ostringstream s;
        switch (m[2]) {
        case SUNDRY_MSG_BEEP: s << "beep " << int(a[0]); break;
        case SUNDRY_MSG_LED: s << "led " << int(a[0]); break;
        case SUNDRY_MSG_TALK: s << "talk " << int(a[0]); break;
        case SUNDRY_MSG_POWER: s << "power " << int(a[1]) << " " << int(a[2]); break;
        case SUNDRY_MSG_RING:
            if (a[0] == RING_CMD_PLAY_SCENE) s << "ring play " << int(a[1]);
            else if (a[0] == RING_CMD_STOP) s << "ring stop";
            else if (a[0] == RING_CMD_EXT_RING) s << "ext-ring " << int(a[1]);
            else s << "ring " << int(a[0]);
            break;
        default: s << "sundry " << int(m[2]);
        }
        out.push_back(s.str());
        purge_vdp_common_queue(&vdp_sundry_mesg_queue);
    }
    return out;
}

bool has(const std::vector<std::string>& v, const std::string& x)
{
    for (const auto& e : v)
        if (e == x || e.rfind(x + " ", 0) == 0) return true;
    return false;
}

bool any_prefix(const std::vector<std::string>& v, const std::string& prefix)
{
    for (const auto& e : v)
        if (e.rfind(prefix, 0) == 0) return true;
    return false;
}

// The rows of the legs once count of them have run (the legs run on their
// own threads).
std::vector<std::string> take_rows(size_t count)
{
    ut::wait_until(
        [&] {
            std::lock_guard<std::mutex> g(lock);
            return rows.size() >= count;
        },
        10s);
    std::lock_guard<std::mutex> g(lock);
    auto r = rows;
    rows.clear();
    return r;
}

std::vector<std::string> take_informs()
{
    std::lock_guard<std::mutex> g(lock);
    auto r = informs;
    informs.clear();
    return r;
}

// The row names without their arguments.
std::vector<std::string> names(const std::vector<std::string>& r)
{
    std::vector<std::string> out;
    for (const auto& e : r) out.push_back(e.substr(0, e.find(' ')));
    return out;
}

Call_Server_Msg message(uint8_t type, uint8_t call_type, const Global_Addr& source)
{
    Call_Server_Msg m{};
    m.target = TASK_ID_CALL_SERVER;
    m.type = type;
    m.call_type = call_type;
    m.source = source;
    return m;
}

// The room's other units on the bus (room 1, sub-unit 1), carrying this
// unit's IPv4 as bus addresses do.
Global_Addr room_unit()
{
    Global_Addr a;
    WqAddr_Trs2_IpGlobalAddr(&a, 0x85);
    return a;
}

// An IP unit of the room.
Global_Addr ip_unit()
{
    Global_Addr a{};
    a.dev_class = DEV_CLASS_IP_IM;
    a.number = 2;
    a.ip[0] = 198, a.ip[1] = 18, a.ip[2] = 0, a.ip[3] = 7;
    return a;
}

size_t record_count()
{
    int n = 0;
    Call_Record r;
    while (n < 200 && get_callrecord_table_record_items(pcall_record_table, n, &r) == 0) n++;
    return static_cast<size_t>(n);
}

struct Scene7 : ::testing::Test {
    ut::Temp_Root root;
    void SetUp() override
    {
        io_test::install_default(root);
        io_test::start_server();
        hook_set_observer(observe);
        init_vdp_common_queue(&vdp_sundry_mesg_queue, SUNDRY_MSG_QUEUE_SIZE, nullptr, &task_sundry);
        ASSERT_EQ(api_load_call_record(), 0);
        const int timers = os_timer_count();
        init_vdp_callserver_task();
        ASSERT_TRUE(leg_rec::install_bus(timers));
        take_rows(0);
        take_informs();
        take_sundry();
    }
    void TearDown() override { hook_set_observer(nullptr); }

    // Holds the bus for a call of the same priority as an inner call.
    static void hold_bus()
    {
        SR_SetState_Locate(Take_SR_Type(14), 0x86);
        ASSERT_EQ(API_SR_Request(14), 2);
        take_sundry();
    }
};

// A type-8 call from a master through its life: rung out to the room on both
// legs although the bus is busy, answered by a unit of the room, hung up
// here. No step asks for an LED or beeps.
TEST_F(Scene7, InnerCallsRunScenesFiveRowsWithoutBusChecksAndLeds)
{
    hold_bus();
    CallServer_Run.state = CS_STATE_WAIT;
    const size_t records_before = record_count();

    struct Step {
        const char* what;
        void (*handler)(const Call_Server_Msg*);
        Call_Server_Msg msg;
        std::vector<std::string> rows;     // in either order
        uint8_t state_after;
        std::vector<std::string> informs;  // in order
        std::vector<std::string> sundry;   // each present
    };
    const Step steps[] = {
        {"type-8 invite on a busy bus",
         KwCallScene7_Wait_Process,
         message(CS_MSG_INVITE, CALL_TYPE_INNER_OUT, room_unit()),
         {"Caller_ToInvite_InnerCall", "WqCaller_ToInvite_InnerCall"},
         CS_STATE_INVITE,
         {"51"},
         {"ring play 2"}},
        {"answered by a unit of the room",
         KwCallScene7_Invite_Process,
         message(CS_MSG_REMOTE_ACK, CALL_TYPE_INNER_OUT, room_unit()),
         {"WqCaller_ToAck_InnerCall", "Caller_ToBye_InnerCall"},
         CS_STATE_ACK,
         {"55"},
         {"ring stop", "talk 1"}},
        {"hung up here",
         KwCallScene7_Ack_Process,
         message(CS_MSG_LOCAL_BYE, CALL_TYPE_INNER_OUT, room_unit()),
         {"WqCaller_ToBye_InnerCall"},  // the IP caller said bye at the answer
         CS_STATE_WAIT,
         {"58", "50"},
         {"talk 0", "ring stop"}},
    };
    for (const auto& s : steps) {
        s.handler(&s.msg);
        auto got = names(take_rows(s.rows.size()));
        for (const auto& r : s.rows) EXPECT_TRUE(has(got, r)) << s.what << ": no " << r;
        EXPECT_EQ(got.size(), s.rows.size()) << s.what;
        EXPECT_EQ(CallServer_Run.state.load(), s.state_after) << s.what;
        EXPECT_EQ(take_informs(), s.informs) << s.what;
        auto sundry = take_sundry();
        for (const auto& x : s.sundry) EXPECT_TRUE(has(sundry, x)) << s.what << ": no " << x;
        EXPECT_FALSE(any_prefix(sundry, "led")) << s.what;
        EXPECT_FALSE(any_prefix(sundry, "beep")) << s.what;
    }
    // The call's record, stored at its end.
    EXPECT_EQ(record_count(), records_before + 1);
}

// Type 9 from an IP unit on a master, with the bus busy: rung here with the
// source's ring scene and relayed to the room on the bus caller; nothing on
// the screen yet, no LED.
TEST_F(Scene7, RelayedInnerCallRingsWithoutAnInform)
{
    hold_bus();
    CallServer_Run.state = CS_STATE_WAIT;
    const Call_Server_Msg invite = message(CS_MSG_INVITE, CALL_TYPE_INNER_RELAY_BUS, ip_unit());
    KwCallScene7_Wait_Process(&invite);
    auto got = names(take_rows(2));
    EXPECT_TRUE(has(got, "BeCalled_ToRinging_InnerCall"));
    EXPECT_TRUE(has(got, "WqCaller_ToInvite_InnerCall"));
    EXPECT_EQ(CallServer_Run.state.load(), CS_STATE_RING);
    EXPECT_TRUE(take_informs().empty());
    auto sundry = take_sundry();
    EXPECT_TRUE(has(sundry, "ring play " + std::to_string(Get_CallRingScene_ByAddr(&invite.source))));
    EXPECT_TRUE(has(sundry, "ext-ring 1"));
    EXPECT_FALSE(any_prefix(sundry, "led"));
    EXPECT_EQ(Get_IPCallLink_Status(), 2);
}

// The call server never hands call types 8 and 9 to scene 7: a busy bus
// refuses a type-8 invite with scene 5's beep and fail step, a free one
// lights the ringing LED.
TEST_F(Scene7, TheCallServerTakesInnerCallsToSceneFive)
{
    hold_bus();
    CallServer_Run.state = CS_STATE_WAIT;
    const Global_Addr room = room_unit();
    ASSERT_EQ(API_CallServer_Common(CS_MSG_INVITE, CALL_TYPE_INNER_OUT, &room, nullptr), 0);
    ASSERT_TRUE(ut::wait_until([] { return any_prefix(take_informs(), "60"); }, 10s));
    auto sundry = take_sundry();
    EXPECT_TRUE(has(sundry, "beep " + std::to_string(BEEP_DI3)));
    EXPECT_TRUE(has(sundry, "led " + std::to_string(LED_REQ_CALL_IDLE)));
    EXPECT_EQ(CallServer_Run.state.load(), CS_STATE_WAIT);

    SR_ClearState_DeLocate();
    take_sundry();
    ASSERT_EQ(API_CallServer_Common(CS_MSG_INVITE, CALL_TYPE_INNER_OUT, &room, nullptr), 0);
    ASSERT_TRUE(ut::wait_until([] { return CallServer_Run.state.load() == CS_STATE_INVITE; }, 10s));
    std::vector<std::string> seen;
    ASSERT_TRUE(ut::wait_until(
        [&] {
            for (auto& x : take_sundry()) seen.push_back(x);
            return has(seen, "led " + std::to_string(LED_REQ_CALL_RINGING));
        },
        10s));
}

}  // namespace
