// The control task's command dispatch in this process: the real control
// task, call server and parameter server; the receivers not built yet are
// stand-ins whose hooks show what they got. The unit's interface is lo
// (127.0.0.1/8), so 127.x senders are on its subnet and 10.x ones are not.
#include "app/survey_dispatch.h"
#include "platform/post_trace.h"

#include "../base/io_server_harness.h"
#include "../call/leg_recorder.h"
#include "base/bus/go_server.h"
#include "base/bus/stack_ai.h"
#include "base/runtime/task_control.h"
#include "base/bus/unit_sr.h"
#include "base/util/util_net.h"
#include "base/bus/wq_old_cmd.h"
#include "call/call_info.h"
#include "call/call_server.h"
#include "call/local_monitor.h"
#include "call/unicast_call.h"
#include "net/registry/device_register.h"
#include "net/udp/udp_cmd_msg.h"
#include "pages/call/call_scene_page.h"
#include "pages/sip/sip_tools.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <memory>
#include <regex>
#include <tuple>

namespace {

using namespace std::chrono_literals;
using io_test::Hooks;
using Bytes = std::vector<uint8_t>;

uint32_t ip(const char* text)
{
    in_addr a;
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// The link state the master multicasts (0x9108), seen as the call.
int link_state_sent(uint32_t, uint16_t command, const uint8_t* p, int length)
{
    if (command != DEVREG_CMD_LINK_STATE || length != DEVREG_LINK_STATE_SIZE) return 0;
    char args[64];
    snprintf(args, sizeof args, "%d,0x%02X,%d,%d,%d", p[0], p[1] | p[2] << 8, p[3], p[4], p[5]);
    Hooks::observe("SendCmd_LinkState_Broadcast", args);
    return 0;
}

// A unit record the registration can store.
Dev_Reg_Record reg_unit(const char* serial, const char* address)
{
    Dev_Reg_Record r{};
    memcpy(r.MFG_SN, serial, 12);
    strcpy(r.TYPE, "KW208");
    strcpy(r.NAME, "Kw-Slave");
    const uint32_t a = ip(address);
    memcpy(r.IP_ADDR, &a, 4);
    return r;
}

// The SIP test's stop, which its state says in the unit's log (no hook):
// a case names it beside the hooks it expects, and the test counts it apart.
const std::string kStop = "sip test: stopped";

// The hooks a case looks at: what the dispatcher hands on, and where.
bool watched(const std::string& call)
{
    if (call.rfind("API_add_Inform_with_data_to_VideoMenu_queue 13 ", 0) == 0) return true;  // a slave applies
    if (call.rfind("API_add_Inform_with_data_to_VideoMenu_queue 16 ", 0) == 0) return true;  // quad-split sources
    static const char* const names[] = {
        "KwCallScene",          "SendCmd_LinkState_Broadcast", "linphone_becalled_wqlink_create",
        "monitor message", "API_add_Inform_to_VideoMenu_queue",
        "DeviceManage",         "RsTrsCmd_Process_",
        "DeviceRegister_Cmd_Process", "Get_Call_Link_Respones", "Api_DoorBell_RemoteTouch",
        "api_video_s_service"};
    for (const char* n : names)
        if (call.rfind(n, 0) == 0) return true;
    return false;
}

struct Dispatch : ::testing::Test {
    ut::Stdout_Capture out;
    size_t stops_seen = 0;
    ut::Temp_Root root;
    std::unique_ptr<io_test::Client_Task> client;
    size_t mark = 0;

    void SetUp() override
    {
        // The door call scene's waits pass 20 times faster.
        setenv("UNIT_TIME_SCALE", "20", 1);
        devreg_set_send(link_state_sent);
        io_test::install_default(root);
        io_test::start_server();
        ASSERT_TRUE(Hooks::loaded.load());
        client = std::make_unique<io_test::Client_Task>();
        ASSERT_EQ(util_net_set_interface("lo"), 0);
        // The stack's transmit queue without its task: the test reads it.
        init_vdp_common_queue(&vdp_StackAI_trs_queue, 500, nullptr, &task_StackAI);
        // The monitor's queue without its task too: the test reads what the
        // dispatcher posts there (its waits for an answer run out).
        init_vdp_common_queue(&vdp_localmon_mesg_queue, 1000, nullptr, &task_localmon);
        task_localmon.msg_queue = &vdp_localmon_mesg_queue;
        const int timers = os_timer_count();
        init_vdp_callserver_task();
        // The legs' rows only record: what is looked at is where commands go.
        ASSERT_TRUE(leg_rec::install(timers));
        qel_TaskInit_survey();
        settle();
    }
    void TearDown() override
    {
        hook_set_observer(nullptr);
        post_trace_set_observer(nullptr);
        devreg_set_send(nullptr);
    }

    size_t count(const std::string& name) { return Hooks::count(name); }

    // Returns once the control task and then the call server handled
    // everything posted before: each queue is a ring taken in order.
    void settle()
    {
        // A message for the monitor through the control task's routing (type
        // 7, which no state takes): once it is on the monitor's queue, the
        // control task handled everything before it. What the dispatcher
        // posted to the monitor meanwhile is noted as a "monitor message".
        uint8_t marker[MONITOR_MSG_LEN];
        Monitor_Msg_Build({TASK_ID_LOCAL_MONITOR, TASK_ID_CONTROL, MON_MSG_7, 0, 0, 0}, marker);
        ASSERT_EQ(API_add_message_to_suvey_queue(marker, sizeof marker), 0);
        bool routed = false;
        ASSERT_TRUE(ut::wait_until(
            [&] {
                uint8_t* m = nullptr;
                const int n = pop_vdp_common_queue(&vdp_localmon_mesg_queue, &m, 10);
                if (n <= 0) return false;
                Monitor_Msg got{};
                if (Monitor_Msg_Parse(m, n, &got) == 0 && got.type == MON_MSG_7) {
                    routed = true;
                } else {
                    char text[80];
                    snprintf(text, sizeof text, "monitor message type=%d address=%d value=%d from=%d", got.type,
                             got.address, got.value, got.sender);
                    std::lock_guard<std::mutex> g(Hooks::lock);
                    Hooks::calls.push_back(text);
                }
                purge_vdp_common_queue(&vdp_localmon_mesg_queue);
                return routed;
            },
            20s));
        // The call server takes each message off its queue once handled:
        // an empty queue has handled everything the control task posted.
        ASSERT_TRUE(ut::wait_until([] { return task_callserver.msg_queue->head.count.load() == 0; }, 20s));
        std::lock_guard<std::mutex> g(Hooks::lock);
        mark = Hooks::calls.size();
    }

    // The watched hooks since the last settle, after settling again.
    std::vector<std::string> effects()
    {
        size_t from = mark;
        settle();
        std::lock_guard<std::mutex> g(Hooks::lock);
        std::vector<std::string> out;
        for (size_t i = from; i < mark; i++)
            if (watched(Hooks::calls[i])) out.push_back(Hooks::calls[i]);
        return out;
    }
    // The SIP test's stops said since the last look (waiting a little for
    // as many as expected).
    size_t new_stops(size_t expected = 0)
    {
        if (expected)
            ut::wait_until([&] { return out.count(kStop) >= stops_seen + expected; }, std::chrono::seconds(5));
        const size_t n = out.count(kStop);
        const size_t fresh = n - stops_seen;
        stops_seen = n;
        return fresh;
    }
    // The expected effects without the stops, and how many stops they name.
    static std::pair<std::vector<std::string>, size_t> apart(const std::vector<std::string>& expect)
    {
        std::pair<std::vector<std::string>, size_t> r{{}, 0};
        for (const std::string& e : expect)
            if (e == kStop) r.second++;
            else r.first.push_back(e);
        return r;
    }
    // Their names only.
    std::vector<std::string> effect_names()
    {
        std::vector<std::string> out;
        for (auto& e : effects()) out.push_back(e.substr(0, e.find(' ')));
        return out;
    }

    void bus(uint16_t src, uint8_t cmd, Bytes data = {})
    {
        ASSERT_EQ(API_Survey_MsgOldCommand(src, myAddr.load(), cmd, static_cast<int>(data.size()), data.data()), 0);
    }
    // A framed command from ip as the G9 channel posts it: the payload and
    // its sum byte.
    void udp(const char* from, uint16_t command, Bytes payload, uint16_t id = 7)
    {
        payload.push_back(0x5A);
        Udp_Cmd_Msg m;
        m.ip = ip(from);
        m.node_id = static_cast<uint16_t>(ntohl(m.ip) & 0xFF);
        m.command = command;
        m.packet_id = id;
        m.data = payload.data();
        m.length = static_cast<uint32_t>(payload.size());
        uint8_t out[UDP_CMD_MSG_MAX];
        int n = udp_cmd_msg_build(out, m);
        ASSERT_GT(n, 0);
        ASSERT_EQ(API_add_message_to_suvey_queue(out, n), 0);
    }
    void param(int index, uint8_t value) { ASSERT_EQ(client->write_number(index, value), 0); }

    // The commands the dispatcher queued for the bus.
    std::vector<std::string> bus_out()
    {
        std::vector<std::string> out;
        uint8_t* r = nullptr;
        while (pop_vdp_common_queue(&vdp_StackAI_trs_queue, &r, 1) > 0) {
            out.push_back("kind=" + std::to_string(r[0]) + " to=" + std::to_string(r[5] | r[6] << 8) +
                          " cmd=" + std::to_string(r[8]) + " n=" + std::to_string(r[9]));
            purge_vdp_common_queue(&vdp_StackAI_trs_queue);
        }
        return out;
    }
};

// The bus resource taken by address with a routing type ("0x88,5"), as the
// master multicasts it (an outside SIP caller waiting for its code would be
// sent away: with none, nothing shows).
std::vector<std::string> taken(const std::string& holder)
{
    return {"SendCmd_LinkState_Broadcast 1," + holder + ",0,0"};
}

void set_call(uint8_t state, uint8_t type)
{
    CallServer_Run.state = state;
    CallServer_Run.call_type = type;
}

// ---------------------------------------------------------------------------
// Legacy bus commands.

struct Bus_Case {
    const char* what;
    uint16_t src;
    uint8_t cmd;
    uint8_t state;
    uint8_t call_type;
    uint8_t monitor;
    uint8_t intercom;  // ID_166_IntercomEnable
    std::vector<std::string> expect;
    std::string source = "";  // of the call an invite started: class/number@IPv4
};

TEST_F(Dispatch, BusCommandsBecomeCallServerAndMonitorRequests)
{
    // Scene hooks: type, call type, sender (10: the control task), source
    // class/number, target, then node@IPv4 of both.
    const std::string idle_addr = " dst=0/0 src_at=0@0.0.0.0 dst_at=0@0.0.0.0";
    const std::string own = "@127.0.0.1 dst_at=0@0.0.0.0";
    // The call server stops a SIP divert test at every invite.
    const std::string stop = kStop;
    // The unit is the master: it multicasts each change of the bus resource
    // (not taken before the releases below).
    const std::string freed = "SendCmd_LinkState_Broadcast 0,0x00,0,0,0";
    const std::string ringing = "API_add_Inform_to_VideoMenu_queue 28";
    const std::string ended = "API_add_Inform_to_VideoMenu_queue 29";
    const std::string missed = "API_add_Inform_to_VideoMenu_queue 20";  // the call's record: missed
    const std::vector<Bus_Case> cases = {
        // The door call scene rings (the page opens) for the door station the dispatcher named.
        {"door call from door station 2", 53, 112, 0, 0, 0, 1, {stop, ringing}, "10/1@127.0.0.1"},
        {"door call 123 from door station 4", 55, 123, 0, 0, 0, 1, {stop, ringing}, "10/3@127.0.0.1"},
        {"door call 125", 52, 125, 0, 0, 0, 1, {stop, ringing}, "10/0@127.0.0.1"},
        {"door call from a unit that is no door station", 0x88, 112, 0, 0, 0, 1, {}},
        {"door hang-up while idle", 53, 113, 0, 0, 0, 1, {}},
        // The door station's bye ends the ringing door call.
        {"door hang-up while ringing", 53, 113, 2, 1, 0, 1, {ended, missed}},
        // The intercom and inner call scenes: the outgoing intercom call's
        // target rings (the relayed call shows nothing here), the call ends
        // or rings, as each scene's page informs show.
        {"receipt of an intercom call out", 0x88, 118, 1, 5, 0, 1, {"API_add_Inform_to_VideoMenu_queue 45"}},
        {"receipt of a relayed intercom call", 0x88, 118, 1, 6, 0, 1, {}},
        {"receipt during a door call", 0x88, 118, 1, 1, 0, 1, {}},
        {"receipt while ringing", 0x88, 118, 2, 5, 0, 1, {}},
        {"answered on the bus while ringing", 0x88, 124, 2, 3, 0, 1, {"API_add_Inform_to_VideoMenu_queue 50"}},
        {"answered (128) while inviting", 0x89, 128, 1, 10, 0, 1, {}},
        {"answered (145) while talking", 0x88, 145, 3, 3, 0, 1, {}},
        {"inner call", 0x89, 144, 0, 0, 0, 1, {stop, "API_add_Inform_to_VideoMenu_queue 57"}, "1/2@127.0.0.1"},
        {"intercom call with intercom on", 0x88, 152, 0, 0, 0, 1, {stop, "API_add_Inform_to_VideoMenu_queue 49"},
         "0/2@127.0.0.1"},
        {"intercom call with intercom off", 0x88, 152, 0, 0, 0, 0, {}},
        {"guard call with intercom off", 60, 152, 0, 0, 0, 0, {stop, "API_add_Inform_to_VideoMenu_queue 49"},
         "16/0@127.0.0.1"},
        {"remote answer of an intercom call out", 0x88, 153, 2, 6, 0, 1, {}},
        {"remote answer while inviting", 0x88, 153, 1, 5, 0, 1, {}},
        {"remote answer of a door call", 0x88, 153, 2, 1, 0, 1, {}},
        {"hang-up during an inner call", 0x8D, 154, 3, 8, 0, 1,
         {"API_add_Inform_to_VideoMenu_queue 56", "API_add_Inform_to_VideoMenu_queue 20"}},
        {"hang-up while idle", 0x8D, 154, 0, 0, 0, 1, {}},
        // The ringing door call plays its ring again when it stopped: a
        // request to the sundry task, which does not run here (the door call
        // scene's test hears it on the speaker).
        {"ring again", 53, 168, 2, 1, 0, 1, {}},
        {"route released during a call", 0x88, 86, 3, 1, 2, 1, {freed, ended}},
        {"route released while monitoring", 0x88, 80, 0, 0, 2, 1,
         {freed, "monitor message type=6 address=0 value=0 from=10"}},
        {"route released while the phone app switches camera", 0x88, 92, 0, 0, 5, 1, {freed}},
        {"route released while idle", 0x88, 82, 0, 0, 0, 1, {freed}},
        {"route of a door call taken", 0x88, 85, 0, 0, 0, 1, taken("0x88,5")},
        {"route of the guard taken", 60, 91, 0, 0, 0, 1, taken("0x3C,1")},
        {"route command without a routing type", 0x88, 81, 0, 0, 0, 1, taken("0x88,0")},
        {"a command of no row", 53, 200, 2, 1, 2, 1, {}},
        {"the presence answer is not a request", 53, 240, 0, 0, 0, 1, {}},
    };
    uint8_t intercom = 1;
    for (const auto& c : cases) {
        if (c.intercom != intercom) {
            param(ID_166_IntercomEnable, c.intercom);
            intercom = c.intercom;
        }
        set_call(c.state, c.call_type);
        Mon_Run.state = c.monitor;
        bus(c.src, c.cmd);
        const auto [hooks, stops] = apart(c.expect);
        EXPECT_EQ(effects(), hooks) << c.what;
        EXPECT_EQ(new_stops(stops), stops) << c.what << ": the SIP test's stops";
        if (c.source.empty()) continue;
        const Global_Addr& a = CallServer_Run.source;
        char got[48];
        snprintf(got, sizeof got, "%d/%d@%d.%d.%d.%d", a.dev_class, a.number, a.ip[0], a.ip[1], a.ip[2], a.ip[3]);
        EXPECT_EQ(got, c.source) << c.what;
        EXPECT_EQ(Global_Addr_Node(a), 0) << c.what;
    }
    // The scenes' legs put their own commands on the bus; the dispatcher
    // answers none of these frames itself.
    for (const std::string& out : bus_out()) EXPECT_EQ(out.find("cmd=240 "), std::string::npos) << out;
}

TEST_F(Dispatch, PresenceQueryIsAnsweredUnlessCallsAreRefused)
{
    bus(0x88, 114);
    effects();
    EXPECT_EQ(bus_out(), std::vector<std::string>{"kind=3 to=136 cmd=240 n=0"});

    for (uint8_t scene : {1, 2}) {
        param(ID_165_CallScene_SET, scene);
        bus(0x88, 114);
        effects();
        EXPECT_TRUE(bus_out().empty()) << "call scene " << int(scene);
    }
    param(ID_165_CallScene_SET, 3);
    bus(0x88, 114);
    effects();
    EXPECT_EQ(bus_out().size(), 1u) << "call scene 3 answers";

    // No-disturb wins over the call scene.
    param(ID_165_CallScene_SET, 0);
    Set_NoDisturbSetting(2);
    bus(0x88, 114);
    effects();
    // The scenes' legs put their own commands on the bus; the dispatcher
    // answers none of these frames itself.
    for (const std::string& out : bus_out()) EXPECT_EQ(out.find("cmd=240 "), std::string::npos) << out;
}

TEST_F(Dispatch, RouteTakenStopsTheSipDivertTestExceptForTheSipRoute)
{
    start_sip_autotest();
    effects();
    new_stops();
    bus(0x88, 87);
    EXPECT_EQ(effects(), taken("0x88,4"));
    EXPECT_EQ(get_sip_call_test_state(), 1);
    EXPECT_EQ(SR_State().taken, 1);

    bus(0x88, 89);
    std::vector<std::string> expect = taken("0x88,2");
    expect.push_back("API_add_Inform_to_VideoMenu_queue 71");
    EXPECT_EQ(effects(), expect);
    EXPECT_EQ(new_stops(1), 1u);
    EXPECT_EQ(get_sip_call_test_state(), 0);
    EXPECT_EQ(SR_State().type, 2);

    bus(0x88, 89);
    EXPECT_EQ(effects(), taken("0x88,2")) << "no test runs";
}

TEST_F(Dispatch, MalformedBusMessagesAreDropped)
{
    uint8_t m[WQ_OLD_CMD_MSG_SIZE];
    wq_old_cmd_encode(53, 0x84, 112, 0, nullptr, m);
    ASSERT_EQ(API_add_message_to_suvey_queue(m, sizeof m - 1), 0);  // short
    m[10] = 15;                                                      // more data than it holds
    ASSERT_EQ(API_add_message_to_suvey_queue(m, sizeof m), 0);
    EXPECT_TRUE(effects().empty());
    EXPECT_EQ(WqCommand_Analyzer(m, sizeof m), SURVEY_REFUSED);
    EXPECT_EQ(WqCommand_Analyzer(nullptr, 0), SURVEY_REFUSED);
}

// ---------------------------------------------------------------------------
// G9 commands.

struct Udp_Case {
    const char* what;
    const char* from;
    uint16_t command;
    Bytes payload;
    std::vector<std::string> expect;  // hook names, the analyser's included
};

TEST_F(Dispatch, G9CodesReachTheirModulesFromTheSendersAllowed)
{
    // The unit is a master with a slave at 127.0.0.7.
    const Dev_Reg_Record slave = reg_unit("020000000007", "127.0.0.7");
    ASSERT_EQ(Api_Reg_OneKwSlave(&slave), 0);
    Dev_Reg_Record applicant = reg_unit("020000000005", "127.0.0.5");
    const Bytes apply(reinterpret_cast<const uint8_t*>(&applicant), reinterpret_cast<const uint8_t*>(&applicant) + 50);

    // Slave 127.0.0.7 watches door station 1 through this master.
    Mon_Run.state = MON_STATE_REMOTE_VIEW;
    Mon_Run.peer = ip("127.0.0.7");
    // Management requests for another unit: the management module drops
    // them (its answers, reboot and recovery are judged on the wire).
    const Bytes mgmt = {127, 0, 0, 99, 0, 0, 0};
    const std::vector<Udp_Case> cases = {
        {"single linking from anywhere", "10.1.2.3", 0x2001, mgmt, {}},
        {"multiple linking from anywhere", "10.1.2.3", 0x2002, mgmt, {}},
        {"reboot from the subnet", "127.0.0.5", 0xE001, mgmt, {}},
        {"reboot from outside", "10.1.2.3", 0xE001, mgmt, {}},
        {"recover from the subnet", "127.9.9.9", 0xE002, mgmt, {}},
        {"recover from outside", "192.168.1.5", 0xE002, mgmt, {}},
        {"resource write", "127.0.0.5", 0x3001, {0x03, 0xE8}, {}},  // the transfer answers on the wire
        {"resource write end", "127.0.0.5", 0x3004, {0x03, 0xE8}, {}},  // the transfer answers on the wire
        {"resource write from outside", "10.1.2.3", 0x3002, {0x03, 0xE8}, {}},
        {"resource read", "127.0.0.5", 0x3101, {0x03, 0xE8}, {}},  // the transfer answers on the wire
        {"resource read from outside", "10.1.2.3", 0x3104, {0x03, 0xE8}, {}},
        {"apply request is the parameter port's", "127.0.0.5", 0x3011, {0x03, 0xE8}, {}},
        // The remote upgrade answers on the wire (tests/net/test_fw_remote.cpp).
        {"upgrade fetch of no name", "127.0.0.5", 0x9002, Bytes(48), {}},
        {"upgrade 0x9003 has no row", "127.0.0.5", 0x9003, {}, {}},
        {"upgrade from outside", "10.1.2.3", 0x9004, Bytes(8), {}},
        {"registration", "127.0.0.5", 0x9101, apply, {"API_add_Inform_with_data_to_VideoMenu_queue"}},
        {"registration from outside", "10.1.2.3", 0x9101, Bytes(51), {}},
        {"monitor open from a registered slave", "127.0.0.7", 0xE021, {52}, {"monitor"}},
        {"monitor unlock from another unit", "127.0.0.5", 0xE024, {52, 0}, {}},
        {"monitor unlock from the slave that watches", "127.0.0.7", 0xE024, {52, 1}, {"monitor"}},
        {"next camera from a registered slave", "127.0.0.7", 0xE027, {53}, {"monitor"}},
        {"quad-split resource from a slave", "127.0.0.7", 0xE026, {1, 2, 3, 4}, {}},
        {"doorbell from another unit", "127.0.0.7", 0xE031, {0}, {}},
        {"monitor-link request: answered on the wire", "10.1.2.3", 0x1001, {52, 64, 0, 1}, {}},
        {"call-link query: answered on the wire", "10.1.2.3", 0x1001, {0}, {}},
        {"call-link query without data", "10.1.2.3", 0x1001, {}, {}},
        // Picture adjustment answers on the wire (tests/media/test_video_link_e2e.cpp).
        {"picture parameter query: answered on the wire", "10.1.2.3", 0x0011, {0, 0}, {}},
        {"unicast invite: the analyser's only", "10.1.2.3", 0x1003, {0, 1, 1, 0, 30, 0},
         {kStop, "API_add_Inform_to_VideoMenu_queue"}},
        {"redial request is only sent", "127.0.0.5", 0xE011, {0, 30, 1, 0, 30, 0}, {}},
        {"a code of no row", "127.0.0.5", 0x7777, {1}, {}},
    };
    for (const auto& c : cases) {
        udp(c.from, c.command, c.payload);
        const auto [names, stops] = apart(c.expect);
        EXPECT_EQ(effect_names(), names) << c.what;
        EXPECT_EQ(new_stops(stops), stops) << c.what << ": the SIP test's stops";
    }

    // What each IP monitor command asks of the monitor task; close, talk,
    // unlock and the next camera only from the slave that watches.
    const Dev_Reg_Record other = reg_unit("020000000006", "127.0.0.6");
    ASSERT_EQ(Api_Reg_OneKwSlave(&other), 0);
    struct Mon_Case {
        const char* from;
        uint16_t command;
        Bytes payload;
        std::vector<std::string> expect;
    };
    const auto msg = [](int type, int address) {
        return std::vector<std::string>{"monitor message type=" + std::to_string(type) +
                                        " address=" + std::to_string(address) + " value=0 from=10"};
    };
    const Mon_Case mon_cases[] = {
        {"127.0.0.6", 0xE021, {53}, msg(13, 53)},
        {"127.0.0.7", 0xE022, {52}, msg(9, 52)},
        {"127.0.0.7", 0xE023, {52}, msg(2, 52)},
        {"127.0.0.7", 0xE024, {52, 0}, msg(4, 52)},
        {"127.0.0.7", 0xE024, {52, 1}, msg(5, 52)},
        {"127.0.0.7", 0xE027, {54}, msg(11, 54)},
        {"127.0.0.7", 0xE025, {52}, {}},     // answered on the wire
        {"127.0.0.7", 0xE024, {52}, {}},     // no lock byte
        {"127.0.0.7", 0xE021, {}, {}},       // no address
        {"127.0.0.6", 0xE022, {52}, {}},
        {"127.0.0.6", 0xE023, {52}, {}},
        {"127.0.0.6", 0xE024, {52, 0}, {}},
        {"127.0.0.6", 0xE027, {54}, {}},
    };
    for (const auto& c : mon_cases) {
        udp(c.from, c.command, c.payload);
        EXPECT_EQ(effects(), c.expect) << c.from << " 0x" << std::hex << c.command;
    }
    Mon_Run.state = MON_STATE_IDLE;

    // Now an IP slave that adopted the master at 127.0.0.8.
    ASSERT_EQ(client->write_number(ID_164_MASTER_SLAVE_SET, 4), 0);
    ASSERT_EQ(Api_DevReg_ModeChange(), 0);
    const Dev_Reg_Record master = reg_unit("020000000008", "127.0.0.8");
    ASSERT_EQ(Api_KwSlave_Set_MasterInfo(&master), 0);
    EXPECT_EQ(effects(), std::vector<std::string>{"API_add_Inform_to_VideoMenu_queue 19"});
    const std::vector<Udp_Case> slave_cases = {
        {"quad-split resource from the master", "127.0.0.8", 0xE026, {1, 2, 3, 4},
         {"API_add_Inform_with_data_to_VideoMenu_queue"}},
        {"doorbell from the master", "127.0.0.8", 0xE031, {0}, {"Api_DoorBell_RemoteTouch"}},
        {"monitor open from a slave of the old list", "127.0.0.7", 0xE021, {52}, {}},
    };
    for (const auto& c : slave_cases) {
        udp(c.from, c.command, c.payload);
        EXPECT_EQ(effect_names(), c.expect) << c.what;
    }
}

TEST_F(Dispatch, ReceiversGetTheWholeMessage)
{
    // Sender, node id, command, packet id and the data with its sum byte:
    // the doorbell of the master an IP slave adopted.
    ASSERT_EQ(client->write_number(ID_164_MASTER_SLAVE_SET, 4), 0);
    ASSERT_EQ(Api_DevReg_ModeChange(), 0);
    const Dev_Reg_Record master = reg_unit("020000000008", "127.0.0.8");
    ASSERT_EQ(Api_KwSlave_Set_MasterInfo(&master), 0);
    effects();
    udp("127.0.0.8", 0xE031, {0, 7}, 0x0304);
    auto got = effects();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].rfind("Api_DoorBell_RemoteTouch ip=127.0.0.8 node=8 cmd=0xE031 id=772 len=3 data=0007", 0), 0u)
        << got[0];
    ASSERT_EQ(client->write_number(ID_164_MASTER_SLAVE_SET, 0), 0);
    ASSERT_EQ(Api_DevReg_ModeChange(), 0);
    effects();

    // An inner call from another IP unit reaches the call server with the
    // sender's node and address and the classes the command names.
    udp("10.1.2.3", 0x1003, {0, 30, 1, 0, 30, 0}, 11);
    got = effects();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "API_add_Inform_to_VideoMenu_queue 57") << "the inner call scene rings";
    EXPECT_EQ(CallServer_Run.call_type.load(), CALL_TYPE_INNER_RELAY_BUS);
    const Global_Addr& a = CallServer_Run.source;
    EXPECT_EQ(Global_Addr_Node(a), 3);
    EXPECT_EQ(Global_Addr_Ip(a), htonl(0x0A010203));
    EXPECT_EQ(a.dev_class, 30);
    EXPECT_EQ(a.number, 1);
}

TEST_F(Dispatch, PictureAdjustReachesTheServerSideAndAShortOneIsDropped)
{
    // Operation 3 (up), item 1 (brightness), steps 1 2 3, byte 11 kept. Its
    // answer goes on the wire (tests/media/test_video_link_e2e.cpp).
    Bytes req = {3, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 0x77, 0, 0, 0, 0};
    ut::Stdout_Capture out;
    udp("10.1.2.3", 0x0010, req, 21);
    EXPECT_TRUE(effects().empty());
    EXPECT_NE(out.text().find("picture adjust request: item 1, operation 3"), std::string::npos) << out.text();
    EXPECT_NE(out.text().find("api_video_s_service_adjust global_cs_state = 0"), std::string::npos)
        << "not a video server: refused";

    // 15 bytes and the sum byte: one short of a request.
    req.pop_back();
    udp("10.1.2.3", 0x0010, req, 22);
    EXPECT_TRUE(effects().empty());
    EXPECT_NE(out.text().find("picture adjust request of 15 bytes is too short, dropped"), std::string::npos);
}

TEST_F(Dispatch, LightToggleWritesTheOppositeOfTheReportedState)
{
    // The group-object server writes the light control (object 9) through
    // the stack's queue; the test plays the stack and reports its end.
    qel_TaskInit_go_server();
    auto light_write = [] {
        std::string got;
        ut::wait_until(
            [&] {
                uint8_t* r = nullptr;
                const int n = pop_vdp_common_queue(&vdp_StackAI_trs_queue, &r, 1);
                if (n <= 0) return false;
                got = "kind=" + std::to_string(r[0]) + " from=" + std::to_string(r[1]) + " to=" +
                      std::to_string(r[5] | r[6] << 8) + " new=" + std::to_string(r[7]) +
                      " cmd=" + std::to_string(r[8]) + " data=";
                for (int i = 0; i < r[9] && 10 + i < n; i++) got += std::to_string(r[10 + i]) + ",";
                purge_vdp_common_queue(&vdp_StackAI_trs_queue);
                return true;
            },
            20s);
        OS_SignalEvent(STACK_EVENT_IN_TIME, &task_go_server);
        return got;
    };
    {
        // From outside the subnet it is refused before anything acts on it.
        ut::Stdout_Capture out;
        udp("10.1.2.3", 0xE032, {});
        EXPECT_TRUE(ut::wait_until(
            [&] { return out.text().find("command 0xE032 from 10.1.2.3 refused: not on this unit's subnet") !=
                         std::string::npos; },
            20s))
            << out.text();
    }
    udp("127.0.0.5", 0xE032, {});
    EXPECT_EQ(light_write(), "kind=3 from=14 to=9 new=1 cmd=32 data=1,0,0,");
    effects();
    gLightState.store(1);
    udp("127.0.0.5", 0xE032, {});
    EXPECT_EQ(light_write(), "kind=3 from=14 to=9 new=1 cmd=32 data=0,0,0,");
    effects();
    exit_vdp_Go_server_task();
}

// The messages the call server takes with the case's call type (none): it
// says it drops each, and no scene acts on them.
struct Dispatch_Dropped : Dispatch {
    size_t seen = 0;  // of the unit's output (the fixture's capture)
    // The call server's message types since the last look, once settled.
    std::vector<int> server_messages()
    {
        effects();
        const std::string text = out.text();
        std::vector<int> types;
        const std::regex dropped("call server: message ([0-9]+) of call type 0 reaches no scene: dropped");
        for (std::sregex_iterator i(text.begin() + static_cast<long>(seen), text.end(), dropped), end; i != end; ++i)
            types.push_back(atoi((*i)[1].str().c_str()));
        seen = text.size();
        return types;
    }
};

TEST_F(Dispatch_Dropped, UnicastCallCommandsOnlyFromAPartyOfTheCall)
{
    const Bytes unlock = {0x30, 0, 0, 0, 10, 0};
    const Bytes bye = {0, 30, 1, 1, 30, 0};
    server_messages();
    // No call: nobody is a party.
    udp("127.0.0.9", UNICAST_CMD_UNLOCK, unlock);
    EXPECT_TRUE(server_messages().empty());

    // A call from 127.0.0.9: its source unlocks and hangs up, others do not.
    CallServer_Run.source = Global_Addr{};
    Global_Addr_SetIp(CallServer_Run.source, ip("127.0.0.9"));
    set_call(CS_STATE_ACK, CALL_TYPE_NONE);
    const std::vector<std::tuple<uint16_t, Bytes, int>> commands = {{UNICAST_CMD_UNLOCK, unlock, CS_MSG_REMOTE_UNLOCK1},
                                                                    {UNICAST_CMD_TALK_BYE, bye, CS_MSG_REMOTE_BYE}};
    for (const auto& [command, data, message] : commands) {
        udp("127.0.0.9", command, data);
        EXPECT_EQ(server_messages(), std::vector<int>{message}) << std::hex << command;
        udp("127.0.0.10", command, data);
        EXPECT_TRUE(server_messages().empty()) << std::hex << command;
    }
    // Its acknowledge of this unit's bye.
    set_call(CS_STATE_TARGET_BYE, CALL_TYPE_NONE);
    udp("127.0.0.9", UNICAST_CMD_ACK, {0, 1, 0, 0, 0, 0});
    EXPECT_EQ(server_messages(), std::vector<int>{CS_MSG_BYE_ACK});
    udp("127.0.0.10", UNICAST_CMD_ACK, {0, 1, 0, 0, 0, 0});
    EXPECT_TRUE(server_messages().empty());

    // The target of a call out rings back; a ring from a unit that is no target is ignored.
    Global_Addr_SetIp(CallServer_Run.target, ip("127.0.0.11"));
    set_call(CS_STATE_INVITE, CALL_TYPE_NONE);
    udp("127.0.0.11", UNICAST_CMD_RING, {0, 1, 0, 0, 0, 0});
    EXPECT_EQ(server_messages(), std::vector<int>{CS_MSG_RINGING});
    udp("127.0.0.9", UNICAST_CMD_RING, {0, 1, 0, 0, 0, 0});
    EXPECT_TRUE(server_messages().empty());

    // A slave registered with this master answers a forked call.
    const Dev_Reg_Record slave = reg_unit("020000000012", "127.0.0.12");
    ASSERT_EQ(Api_Reg_OneKwSlave(&slave), 0);
    set_call(CS_STATE_RING, CALL_TYPE_NONE);
    udp("127.0.0.12", UNICAST_CMD_TALK_BYE, {0, 0, 0, 0, 30, 1});
    EXPECT_EQ(server_messages(), std::vector<int>{CS_MSG_REMOTE_ACK});
    // Invites start calls: from anyone (the call server stops the SIP test at each).
    udp("10.1.2.3", UNICAST_CMD_INVITE, {0, 30, 1, 0, 30, 0});
    effects();
    EXPECT_EQ(new_stops(1), 1u);
    server_messages();
    // Short data is dropped.
    udp("127.0.0.12", UNICAST_CMD_TALK_BYE, {0, 0, 0, 0, 30});
    EXPECT_TRUE(server_messages().empty());
}

TEST_F(Dispatch, MalformedOrOversizedUdpMessagesAreDropped)
{
    Bytes payload(10, 0xAB);
    Udp_Cmd_Msg m;
    m.ip = ip("127.0.0.5");
    m.command = 0xE001;
    m.data = payload.data();
    m.length = static_cast<uint32_t>(payload.size());
    uint8_t out[UDP_CMD_MSG_MAX + 8];
    int n = udp_cmd_msg_build(out, m);
    ASSERT_EQ(API_add_message_to_suvey_queue(out, n - 1), 0);  // length word disagrees
    EXPECT_TRUE(effects().empty());

    // More data than a message holds (only a forged post could carry it).
    Bytes big(UDP_CMD_MSG_HEAD + UDP_CMD_MSG_DATA_MAX + 1, 0);
    memcpy(big.data(), out, UDP_CMD_MSG_HEAD);
    uint32_t len = UDP_CMD_MSG_DATA_MAX + 1;
    memcpy(big.data() + 20, &len, 4);
    EXPECT_EQ(UdpSurvey_Filter_Prcessing(big.data(), static_cast<int>(big.size())), SURVEY_REFUSED);

    // A raw datagram carries no command: nothing of the table.
    m.type = UDP_CMD_MSG_RAW;
    m.ip = 0;
    m.command = 0;
    n = udp_cmd_msg_build(out, m);
    EXPECT_EQ(UdpSurvey_Filter_Prcessing(out, n), SURVEY_IGNORED);
}

TEST_F(Dispatch, NoAddressMeansNoSubnet)
{
    // Without an address of its own the unit takes no destructive command.
    ASSERT_EQ(util_net_set_interface("nosuch0"), 0);
    udp("127.0.0.5", 0xE001, {127, 0, 0, 1, 0, 0, 0});
    EXPECT_TRUE(effects().empty());
}

// ---------------------------------------------------------------------------
// Call survey state.

TEST_F(Dispatch, CallSurveyStateFollowsItsLinkStatus)
{
    Global_Addr caller{};
    caller.dev_class = DEV_CLASS_IP_IM;
    caller.number = 1;
    Global_Addr_SetIp(caller, ip("127.0.0.9"));

    // Being called, through the control task's own message.
    ASSERT_EQ(API_Survey_SundryDeal(TASK_ID_CONTROL, SURVEY_TYPE_BECALLED, &caller), 0);
    settle();
    EXPECT_EQ(Get_IPCallLink_Status(), 2);
    // The caller is the current remote party.
    EXPECT_EQ(Get_Call_Info_Type(), 1);
    EXPECT_EQ(Get_Call_Info_Ip(), ip("127.0.0.9"));
    EXPECT_EQ(Get_Call_Info_Devid(), DEV_CLASS_IP_IM * 32 + 1);
    EXPECT_EQ(Get_Call_Survey_State(), CALL_SURVEY_BECALLED);
    EXPECT_EQ(Interface_Just_BeCalled_State(), 1);
    // A second call is refused while the link is up, taken once it is idle.
    EXPECT_EQ(Interface_BeCalled_Start(&caller), -1);
    Set_IPCallLink_Status(0);
    EXPECT_EQ(Interface_BeCalled_Start(&caller), 0);

    // Calling from the call-record page passes through idle.
    effects();
    EXPECT_EQ(Interface_Caller_Start_Use_GlobalAddr(&caller), 0);
    settle();
    EXPECT_EQ(Get_IPCallLink_Status(), 3);
    EXPECT_EQ(Interface_Just_Caller_State(), 1);
    EXPECT_EQ(Interface_Caller_Start(), -1) << "only from idle";

    // Types 100 and 101 end the link.
    ASSERT_EQ(API_Survey_SundryDeal(TASK_ID_CONTROL, SURVEY_TYPE_UNLINK2, nullptr), 0);
    settle();
    EXPECT_EQ(Get_IPCallLink_Status(), 0);
    EXPECT_EQ(Get_Call_Survey_State(), CALL_SURVEY_IDLE);
    EXPECT_EQ(Call_Survey_Unlink_Deal(), -1);
    EXPECT_EQ(Interface_Caller_Start(), 0);
    EXPECT_EQ(Call_Survey_Unlink_Deal(), 0);
    EXPECT_EQ(Get_Call_Survey_State(), CALL_SURVEY_IDLE);

    // A be-called message too short for its address is dropped.
    effects();
    const uint8_t shortmsg[8] = {TASK_ID_CONTROL, TASK_ID_CONTROL, SURVEY_TYPE_BECALLED, 0, 0, 0, 127, 0};
    ASSERT_EQ(API_add_message_to_suvey_queue(shortmsg, sizeof shortmsg), 0);
    EXPECT_TRUE(effects().empty());
    EXPECT_EQ(Get_Call_Survey_State(), CALL_SURVEY_IDLE);
}

}  // namespace
