// The door call scene on the simulated board: the call server, its legs,
// the bus stack and the sundry task run in this process, the simulator plays
// the MCU, the bus with its door stations and the board outputs. The
// dispatcher's and the call page's messages are posted by the test; unit
// time runs 20 times faster.
#include "base/mcu/hal_input.h"
#include "base/store/io_param.h"
#include "base/hw/led.h"
#include "base/mcu/mcu_uart.h"
#include "base/runtime/os_timer.h"
#include "base/hw/power.h"
#include "base/hw/ring.h"
#include "base/bus/stack_ai.h"
#include "base/hw/sundry.h"
#include "call/call_leg.h"
#include "call/call_scene1.h"
#include "call/unicast_call.h"
#include "media/record/avi_record.h"
#include "media/record/memo.h"
#include "net/udp/addr_convert.h"
#include "pages/call/call_scene_page.h"
#include "platform/board_dev.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"
#include "ring_tunes.h"
#include "sim_expect.h"
#include "tests/base/io_server_harness.h"
#include "tests/call/leg_recorder.h"
#include "tests/media/avi_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char* kScale = "20";
// Automatic recording is on: the clip's start shows the recording indicator.
const std::string kClipStarted = "API_add_Inform_with_data_to_VideoMenu_queue 8 len=1 data=01";

// ---- hook calls, with the unit time they were made ----

struct Seen {
    int64_t ms;
    std::string text;
};
std::mutex seen_lock;
std::vector<Seen> seen;

void record(const char* name, const char* args)
{
    io_test::Hooks::observe(name, args);
    std::lock_guard<std::mutex> g(seen_lock);
    seen.push_back({plat_mono_ms(), std::string(name) + " " + args});
}

bool matches(const std::string& s, const std::string& text)
{
    return s == text || s.rfind(text + " ", 0) == 0;
}

size_t mark()
{
    std::lock_guard<std::mutex> g(seen_lock);
    return seen.size();
}

// Index of the first call matching text at or after from; -1 after 20 s.
long wait_hook(const std::string& text, size_t from = 0)
{
    long found = -1;
    ut::wait_until(
        [&] {
            std::lock_guard<std::mutex> g(seen_lock);
            for (size_t i = from; i < seen.size(); i++)
                if (matches(seen[i].text, text)) {
                    found = static_cast<long>(i);
                    return true;
                }
            return false;
        },
        20s);
    return found;
}

int count_hooks(const std::string& text, size_t from = 0)
{
    std::lock_guard<std::mutex> g(seen_lock);
    int n = 0;
    for (size_t i = from; i < seen.size(); i++) n += matches(seen[i].text, text) ? 1 : 0;
    return n;
}

int64_t time_of(long index)
{
    std::lock_guard<std::mutex> g(seen_lock);
    return index >= 0 && static_cast<size_t>(index) < seen.size() ? seen[static_cast<size_t>(index)].ms : -1;
}

// ---- the call records the scene stored, read from the table file ----

std::vector<std::string> record_rows()
{
    std::vector<std::string> out;
    FILE* f = fopen(plat_path("/mnt/nand1-2/call_record_table.csv").c_str(), "r");
    if (f == nullptr) return out;
    char line[512];
    while (fgets(line, sizeof line, f) != nullptr) {
        std::string l = line;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        if (l.rfind("value=,", 0) == 0) out.push_back(l.substr(7));
    }
    fclose(f);
    if (!out.empty()) out.erase(out.begin());  // the header row
    return out;
}

size_t records() { return record_rows().size(); }

// The record after the first `before`, as "event=0 sub=1 property=0x01
// target=0x0140 node=0x0000 input=--- name=DS-1 relation=-"; "" when none
// comes within 20 s.
std::string wait_record(size_t before)
{
    std::vector<std::string> rows;
    if (!ut::wait_until([&] { return (rows = record_rows()).size() > before; }, 20s)) return "";
    std::vector<std::string> f;
    std::istringstream in(rows[before]);
    std::string x;
    while (std::getline(in, x, ',')) {
        if (!x.empty() && x[0] == '/') x = x.substr(x.find_first_not_of(" /"));
        f.push_back(x);
    }
    if (f.size() != 9) return rows[before];
    return "event=" + std::to_string(std::stoi(f[0])) + " sub=" + std::to_string(std::stoi(f[1])) +
           " property=0x" + f[2] + " target=0x" + f[3] + " node=0x" + f[4] + " input=" + f[5] + " name=" + f[6] +
           " relation=" + f[8];
}

// ---- a task that plays the dispatcher's part: invites and their answers,
// and the parameter writes only a task may make ----

struct Requester : io_test::Client_Task {
    Requester() : Client_Task(task_VideoMenu, TASK_ID_VIDEO_MENU) {}
    // The call server's answer to the invite: 0 accepted, 1 refused, -1 none.
    int invite(const Global_Addr& source, uint8_t call_type = CALL_TYPE_DS_BUS)
    {
        return run([&] {
            if (API_CallServer_Common(CS_MSG_INVITE, call_type, &source, nullptr) != 0) return -1;
            uint8_t reply[8] = {};
            int len = sizeof reply;
            if (WaitForBusinessACK(sync_queue(), CS_MSG_INVITE, reply, &len, 20000) != 1 || len < 5) return -1;
            return static_cast<int>(reply[4]);
        });
    }
};

// ---- addresses ----

// A door station as the dispatcher names it: class 10, this unit's IPv4.
Global_Addr door(int number)
{
    Global_Addr a{};
    WqAddr_Trs2_IpGlobalAddr(&a, static_cast<uint16_t>(52 + number));
    return a;
}

Global_Addr bus_unit(uint16_t bus_address)
{
    Global_Addr a{};
    WqAddr_Trs2_IpGlobalAddr(&a, bus_address);
    return a;
}

// A party at 198.18.0.2 (node 7), of that class and number.
Global_Addr at_unit_2(uint8_t dev_class, uint8_t number)
{
    Global_Addr a{};
    Global_Addr_SetNode(a, 7);
    a.ip[0] = 198;
    a.ip[1] = 18;
    a.ip[3] = 2;
    a.dev_class = dev_class;
    a.number = number;
    return a;
}

Global_Addr sip_phone()
{
    Global_Addr a{};
    a.ip[0] = 10;
    a.ip[3] = 9;
    a.dev_class = DEV_CLASS_SIP_PHONE;
    return a;
}

bool queue_idle(Vdp_Common_Queue* q)
{
    pthread_mutex_lock(&q->head.mutex);
    uint32_t n = q->head.count;
    pthread_mutex_unlock(&q->head.mutex);
    return n == 0;
}

struct Door_Call : ::testing::Test {
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};
    std::unique_ptr<Requester> requester;
    int64_t invited_at = 0;   // unit ms of the last ringing_call's invite
    int64_t sim_offset = 0;   // simulator time minus this process's unit time
    int64_t answered_at = 0;  // and of the last answer

    void SetUp() override
    {
        setenv("UNIT_TIME_SCALE", kScale, 1);
        io_test::install_default(root);
        root.write(IO_DATA_TABLE_FILE,
                   io_test::with_value(io_test::default_text(), ID_175_AUTO_RECORD_ENABLE, "1"));
        // The door stations' ring tune (parameters 156..159: tune 1).
        ut::install_ring_tunes(root, {{1, "/mnt/nand1-2/rings/one.wav", "One",
                                       ut::wav_file(8000, 1, ut::pcm_noise(8000, 1, 1))}});
        hook_set_quiet(true);
        sim = ut::start_sim(root, {}, {{"UNIT_TIME_SCALE", kScale}});
        ASSERT_NE(sim, nullptr);
        ut::realtime(sim->pid());  // the bus keeps its timing on a loaded host
        ASSERT_TRUE(ctl.connect());
        sim_offset = sim_now() - plat_mono_ms();
        io_test::start_server();
        hook_set_observer(record);
        GlobalResourceInit();
        ASSERT_GE(hal_fd, 0);
        init_mul_timer();
        Init_vdp_uart();
        qel_TaskInit_StackAI();
        ASSERT_GE(sim->wait_line("unit -> bus stack start", 20s), 0);
        qel_TaskInit_sundry();
        API_LedControl(LED_REQ_SYSTEM_CLEAR, 0, 0);  // as the board input does when it starts
        const int timers = os_timer_count();
        init_vdp_callserver_task();
        // The IP legs record what the scene asks of them.
        ASSERT_TRUE(leg_rec::install(timers));
        requester = std::make_unique<Requester>();
    }
    void TearDown() override
    {
        requester.reset();
        close_vdp_uart();
        hook_set_observer(nullptr);
    }

    std::string cmd(const std::string& line)
    {
        plat_dev_flush(hal_fd);  // the board took every write made so far
        return ut::sim_ok(ctl, line);
    }
    int bus_count(const std::string& args) { return atoi(cmd("bus-count " + args).c_str()); }
    bool wait_bus(const std::string& args, int n)
    {
        return ut::wait_until([&] { return bus_count(args) >= n; }, 20s);
    }
    int out(int nr)
    {
        std::string v = cmd("get " + std::to_string(nr));
        return v.rfind("unset", 0) == 0 ? -1 : atoi(v.c_str());
    }
    // Simulator time (unit ms): the reference for what the simulator saw.
    int64_t sim_now() { return atoll(cmd("now").c_str()); }
    // The ring tunes the speaker played so far.
    size_t rings() { return ut::sound_recordings(ctl).size(); }
    // When the speaker began the ring after the first `before` (this
    // process's unit ms, -1 when none starts within 20 s).
    int64_t wait_ring(size_t before)
    {
        std::vector<ut::Recording> recs;
        if (!ut::wait_until([&] { return (recs = ut::sound_recordings(ctl)).size() > before; }, 20s)) return -1;
        return ut::rec_field(recs[before], "started") - sim_offset;
    }
    // Simulator time of the first frame the unit sent with that command (-1 none).
    int64_t bus_time(int command)
    {
        std::string f = cmd("bus-frames unit " + std::to_string(command));
        return f.empty() ? -1 : atoll(f.c_str());
    }
    // Simulator time of the first write of value to output nr (-1 none).
    int64_t out_time(int nr, int value)
    {
        std::istringstream in(cmd("history " + std::to_string(nr)));
        long long ms;
        int v;
        while (in >> ms >> v)
            if (v == value) return ms;
        return -1;
    }
    bool wait_out(int nr, int value)
    {
        return ut::wait_until([&] { return out(nr) == value; }, 20s);
    }
    // A message of the call page (addresses none) or of the dispatcher.
    void post(uint8_t type, const Global_Addr* source = nullptr)
    {
        ASSERT_EQ(API_CallServer_Common(type, CallServer_Run.call_type, source, nullptr), 0);
    }
    bool wait_leds(int scene)
    {
        return ut::wait_until([&] { return Get_Led_DisplayScene() == scene; }, 20s);
    }
    bool wait_state(uint8_t state)
    {
        return ut::wait_until([&] { return CallServer_Run.state == state; }, 20s);
    }
    // The server and the bus callee handled everything posted so far.
    bool settled()
    {
        return ut::wait_until(
            [] { return queue_idle(task_callserver.msg_queue) && queue_idle(task_wqbecalled.msg_queue); }, 20s);
    }
    // An accepted door call that rang through its to-Ring step.
    void ringing_call(int number = 0)
    {
        size_t m = mark();
        invited_at = plat_mono_ms();
        ASSERT_EQ(requester->invite(door(number)), 0);
        ASSERT_GE(wait_hook(kClipStarted, m), 0);
        ASSERT_EQ(CallServer_Run.state, CS_STATE_RING);
    }
    void answer()
    {
        int before = bus_count("unit 128");
        size_t m = mark();
        answered_at = plat_mono_ms();
        post(CS_MSG_LOCAL_ACK);
        ASSERT_TRUE(wait_bus("unit 128", before + 1));
        ASSERT_GE(wait_hook("API_add_Inform_to_VideoMenu_queue 30", m), 0);
        ASSERT_TRUE(wait_out(BOARD_OUT_AUDIO_SWITCH, 1));
    }
    // A door-answer frame sent through the bus callee after everything it
    // was given before: any hang-up it still had to send comes first.
    void bus_callee_marker()
    {
        int before = bus_count("unit 128");
        Global_Addr d = door(0);
        ASSERT_EQ(API_WqBeCalled_Common(LEG_IN_INVITE, LEG_CALL_MAIN, &d, nullptr), 0);
        ASSERT_EQ(API_WqBeCalled_Common(LEG_IN_ACK, LEG_CALL_MAIN, nullptr, nullptr), 0);
        ASSERT_TRUE(wait_bus("unit 128", before + 1));
        ASSERT_EQ(API_WqBeCalled_Common(LEG_IN_FORCE_CLOSE, LEG_CALL_MAIN, nullptr, nullptr), 0);
        ASSERT_TRUE(ut::wait_until([] { return WqBeCalled_Obj.state == CALLEE_WAITING; }, 10s));
    }
};

TEST_F(Door_Call, RingAnswerUnlockHangUpInOrderWithTheirWaits)
{
    size_t m = mark();
    ASSERT_EQ(requester->invite(door(0)), 0);

    // Ringing: LEDs, video and its power, then the page 1.5 s later with the
    // external ringer and the caller's name, the tune 1.5 s after, the clip 2 s after.
    EXPECT_TRUE(wait_leds(4));
    long video = wait_hook("API_VideoTurnOn", m);
    long page = wait_hook("API_add_Inform_to_VideoMenu_queue 28", video);
    long name = wait_hook("API_add_Inform_with_data_to_VideoMenu_queue 42 len=5 data=04 44 53 2D 31", page);
    int64_t tune = wait_ring(0);
    long clip = wait_hook(kClipStarted, name);
    ASSERT_GE(video, 0);
    ASSERT_GE(page, 0);
    ASSERT_GE(name, 0);
    ASSERT_GE(tune, 0);
    ASSERT_GE(clip, 0);
    EXPECT_GE(time_of(page) - time_of(video), 1500);
    EXPECT_GE(tune - time_of(page), 1500 - 100) << "the speaker starts the tune (clocks compared within 100 ms)";
    EXPECT_GE(time_of(clip) - time_of(page), 3500);
    EXPECT_EQ(out(BOARD_OUT_RLCON), 1);  // video power
    EXPECT_NE(cmd("history " + std::to_string(BOARD_OUT_EXT_RING)).find(" 1\n"), std::string::npos);
    EXPECT_GE(wait_hook("Callback_Caller_ToInvite_MainCall", m), 0);  // forked to the slaves
    EXPECT_EQ(WqBeCalled_Obj.state, CALLEE_RINGING);
    EXPECT_EQ(records(), 0u);

    // Answered here: the ring stops, the door station gets the answer 400 ms
    // later, the page shows talking and the talk path comes on 1 s after it.
    m = mark();
    int64_t s0 = sim_now();
    post(CS_MSG_LOCAL_ACK);
    ASSERT_TRUE(wait_bus("unit 128", 1));
    EXPECT_GE(bus_time(128) - s0, 400);
    long talking = wait_hook("API_add_Inform_to_VideoMenu_queue 30", m);
    ASSERT_GE(talking, 0);
    EXPECT_GE(wait_hook("API_add_Inform_to_VideoMenu_queue 21", m), 0) << "the ring stopped";
    EXPECT_TRUE(wait_leds(5));
    ASSERT_TRUE(wait_out(BOARD_OUT_AUDIO_SWITCH, 1));
    EXPECT_GE(plat_mono_ms() - time_of(talking), 1000);
    EXPECT_GE(out_time(BOARD_OUT_AUDIO_SWITCH, 1) - s0, 1400);
    EXPECT_GE(wait_hook("Callback_Caller_ToBye_MainCall", m), 0);  // the forks hang up
    EXPECT_EQ(CallServer_Run.state, CS_STATE_ACK);

    // Unlock while talking: at once.
    m = mark();
    post(CS_MSG_LOCAL_UNLOCK1);
    ASSERT_TRUE(wait_bus("unit 129", 1));
    EXPECT_GE(wait_hook("API_add_Inform_to_VideoMenu_queue 61", m), 0);
    EXPECT_TRUE(CallServer_Run.flags & CS_FLAG_LOCAL_UNLOCK);

    // Hung up here: the hang-up reaches the door station 1 s later, the
    // page closes, the hardware goes off, an answered call is recorded.
    m = mark();
    s0 = sim_now();
    post(CS_MSG_LOCAL_BYE);
    ASSERT_TRUE(wait_bus("unit 130", 1));
    EXPECT_GE(bus_time(130) - s0, 1000);
    EXPECT_GE(wait_hook("API_add_Inform_to_VideoMenu_queue 29", m), 0);
    EXPECT_TRUE(wait_leds(0));
    char clip_name[100];
    memo_video_record_filename(clip_name, sizeof clip_name);
    EXPECT_EQ(wait_record(0), std::string("event=0 sub=1 property=0x00 target=0x0140 node=0x0000 input=--- name=DS-1 "
                                          "relation=") + clip_name);
    EXPECT_TRUE(wait_out(BOARD_OUT_RLCON, 0));
    EXPECT_TRUE(wait_out(BOARD_OUT_AUDIO_SWITCH, 0));
    EXPECT_EQ(CallServer_Run.state, CS_STATE_WAIT);
    std::string got = cmd("bus-received door1");
    for (const char* c : {"cmd 128", "cmd 129", "cmd 130"}) EXPECT_NE(got.find(c), std::string::npos) << got;
}

TEST_F(Door_Call, EachWayTheCallEnds)
{
    enum Action { LOCAL_BYE, DOOR_BYE, OTHER_UNIT_ANSWERS, WAIT_FOR_THE_LIMIT };
    struct Case {
        const char* what;
        bool answered;
        Action action;
        bool hang_up_sent;  // 130 to the door station
        const char* property;
    };
    const Case cases[] = {
        {"hung up here while talking", true, LOCAL_BYE, true, "property=0x00"},
        {"refused here while ringing", false, LOCAL_BYE, true, "property=0x01"},
        {"door station's bye while ringing", false, DOOR_BYE, false, "property=0x01"},
        {"door station's bye while talking", true, DOOR_BYE, false, "property=0x00"},
        {"another unit answered", false, OTHER_UNIT_ANSWERS, false, "property=0x01"},
        {"no answer within the ring limit", false, WAIT_FOR_THE_LIMIT, true, "property=0x01"},
        {"talk limit", true, WAIT_FOR_THE_LIMIT, true, "property=0x00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cmd("bus-clear");
        ASSERT_NO_FATAL_FAILURE(ringing_call());
        if (c.answered) ASSERT_NO_FATAL_FAILURE(answer());
        size_t m = mark();
        const size_t recs = records();
        Global_Addr d = door(0), other = bus_unit(0x88);
        switch (c.action) {
        case LOCAL_BYE: post(CS_MSG_LOCAL_BYE); break;
        case DOOR_BYE: post(CS_MSG_REMOTE_BYE, &d); break;
        case OTHER_UNIT_ANSWERS: post(CS_MSG_OTHER_ACK, &other); break;
        case WAIT_FOR_THE_LIMIT: break;
        }
        long ended = wait_hook("API_add_Inform_to_VideoMenu_queue 29", m);
        ASSERT_GE(ended, 0);
        if (c.action == WAIT_FOR_THE_LIMIT && c.answered) EXPECT_GE(time_of(ended) - answered_at, 90000);
        if (c.action == WAIT_FOR_THE_LIMIT && !c.answered) EXPECT_GE(time_of(ended) - invited_at, 40000);
        const std::string rec = wait_record(recs);
        EXPECT_NE(rec.find(c.property), std::string::npos) << rec;
        EXPECT_TRUE(wait_state(CS_STATE_WAIT));
        EXPECT_TRUE(wait_out(BOARD_OUT_RLCON, 0));
        EXPECT_EQ(count_hooks("API_add_Inform_to_VideoMenu_queue 29", m), 1);
        if (c.hang_up_sent) {
            EXPECT_TRUE(wait_bus("unit 130", 1));
        } else {
            ASSERT_NO_FATAL_FAILURE(bus_callee_marker());
            EXPECT_EQ(bus_count("unit 130"), 0);
        }
        ASSERT_TRUE(settled());
        ASSERT_TRUE(ut::wait_until([] { return WqBeCalled_Obj.state == CALLEE_WAITING; }, 20s));
    }
}

TEST_F(Door_Call, RepeatedInvitesReRingOrEndTheCall)
{
    ASSERT_NO_FATAL_FAILURE(ringing_call(0));

    // Within 6 s the same station rings the bus callee again: its ring limit restarts.
    ASSERT_TRUE(ut::wait_until([] { return WqBeCalled_Obj.seconds.load() >= 10; }, 20s));
    CallServer_Run.start_time = static_cast<uint32_t>(plat_time());
    EXPECT_EQ(requester->invite(door(0)), 0);
    EXPECT_TRUE(ut::wait_until([] { return WqBeCalled_Obj.seconds.load() < 10; }, 20s));

    // Within 6 s another station is only answered.
    size_t m = mark();
    CallServer_Run.start_time = static_cast<uint32_t>(plat_time());
    EXPECT_EQ(requester->invite(door(1)), 0);
    ASSERT_TRUE(settled());
    EXPECT_EQ(CallServer_Run.state, CS_STATE_RING);
    EXPECT_EQ(CallServer_Run.source.number, 0);
    EXPECT_EQ(WqBeCalled_Obj.source.number, 0);
    EXPECT_EQ(count_hooks("API_add_Inform_to_VideoMenu_queue 29", m), 0);

    // The ring has ended (as at its time limit) while the call rings on.
    API_RingStop();
    ASSERT_GE(wait_hook("API_add_Inform_to_VideoMenu_queue 21", m), 0);
    EXPECT_EQ(CallServer_Run.state, CS_STATE_RING);
    // Inform 21 comes first, then the player stops: the next invite comes
    // once the tune has stopped, as a person presses again seconds later.
    ASSERT_TRUE(ut::wait_until([] { return RingGetState() == 0; }, 20s));

    // From 6 s on the same station plays the ring again and redials the forks.
    m = mark();
    const size_t rung = rings();
    CallServer_Run.start_time = static_cast<uint32_t>(plat_time() - 6);
    EXPECT_EQ(requester->invite(door(0)), 0);
    EXPECT_GE(wait_ring(rung), 0) << "the tune starts again";
    EXPECT_GE(wait_hook("Callback_Caller_ToRedial_MainCall", m), 0);
    EXPECT_EQ(CallServer_Run.state, CS_STATE_RING);

    // From 6 s on another station ends the call and starts none.
    m = mark();
    const size_t recs = records();
    CallServer_Run.start_time = static_cast<uint32_t>(plat_time() - 6);
    EXPECT_EQ(requester->invite(door(1)), 0);
    EXPECT_GE(wait_hook("API_add_Inform_to_VideoMenu_queue 29", m), 0);
    EXPECT_NE(wait_record(recs), "");
    EXPECT_EQ(CallServer_Run.state, CS_STATE_WAIT);
    EXPECT_TRUE(ut::wait_until([] { return WqBeCalled_Obj.state == CALLEE_WAITING; }, 20s));
    ASSERT_TRUE(settled());
    EXPECT_EQ(count_hooks("API_VideoTurnOn", m), 0);
    EXPECT_TRUE(wait_leds(8)) << "the call ended unanswered: the missed-call LED";
}

TEST_F(Door_Call, UnlockWhileRingingStopsTheRingAndUnlocks400msLater)
{
    ASSERT_NO_FATAL_FAILURE(ringing_call(0));
    size_t m = mark();
    int64_t s0 = sim_now();
    post(CS_MSG_LOCAL_UNLOCK1);
    ASSERT_TRUE(wait_bus("unit 129", 1));
    EXPECT_GE(bus_time(129) - s0, 400);
    EXPECT_GE(wait_hook("API_add_Inform_to_VideoMenu_queue 21", m), 0) << "the ring stopped";
    EXPECT_GE(wait_hook("API_add_Inform_to_VideoMenu_queue 61", m), 0);

    s0 = sim_now();
    post(CS_MSG_LOCAL_UNLOCK2);
    ASSERT_TRUE(wait_bus("unit 141", 1));
    EXPECT_GE(bus_time(141) - s0, 400);
    EXPECT_GE(wait_hook("API_add_Inform_to_VideoMenu_queue 62", m), 0);
    ASSERT_TRUE(settled());
    EXPECT_EQ(CallServer_Run.state, CS_STATE_RING);  // still ringing
    EXPECT_TRUE(CallServer_Run.flags & CS_FLAG_LOCAL_UNLOCK);
    EXPECT_EQ(bus_count("unit 130"), 0);
    std::string got = cmd("bus-received door1");
    EXPECT_NE(got.find("cmd 129"), std::string::npos) << got;
    EXPECT_NE(got.find("cmd 141"), std::string::npos) << got;
}

TEST_F(Door_Call, CallRuleAtTheInvite)
{
    struct Case {
        const char* what;
        uint32_t role, choice;
        int no_disturb;
        int answer;
        uint32_t rule;  // of a call that rings
    };
    const Case cases[] = {
        {"master with no-disturb refuses", 0, 0, 1, 1, 0},
        {"master with the refuse choice refuses", 0, 1, 0, 1, 0},
        {"bus slave with no-disturb still rings", 1, 0, 2, 0, CALL_RULE_REFUSE},
        {"divert at once without SIP rings here", 0, 4, 0, 0, CALL_RULE_NORMAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(requester->write_number(ID_164_MASTER_SLAVE_SET, c.role), 0);
        ASSERT_EQ(requester->write_number(ID_165_CallScene_SET, c.choice), 0);
        Set_NoDisturbSetting(c.no_disturb);
        size_t m = mark();
        ASSERT_EQ(requester->invite(door(0)), c.answer);
        if (c.answer == 1) {
            EXPECT_EQ(CallServer_Run.state, CS_STATE_WAIT);
            ASSERT_TRUE(settled());
            EXPECT_EQ(WqBeCalled_Obj.state, CALLEE_WAITING);
            EXPECT_EQ(count_hooks("API_VideoTurnOn", m), 0);
            continue;
        }
        ASSERT_GE(wait_hook(kClipStarted, m), 0);
        EXPECT_EQ(CallServer_Run.state, CS_STATE_RING);
        EXPECT_EQ(CallServer_Run.call_rule, c.rule);
        EXPECT_EQ(WqBeCalled_Obj.state, CALLEE_RINGING);
        // Only a master forks the call.
        EXPECT_EQ(count_hooks("Callback_Caller_ToInvite_MainCall", m), c.role == 0 ? 1 : 0);
        EXPECT_EQ(count_hooks("Callback_Caller_ToInvite_Transfer", m), 0);
        post(CS_MSG_LOCAL_BYE);
        ASSERT_TRUE(wait_state(CS_STATE_WAIT));
        ASSERT_TRUE(settled());
        ASSERT_TRUE(ut::wait_until([] { return WqBeCalled_Obj.state == CALLEE_WAITING; }, 20s));
    }
}

TEST_F(Door_Call, DivertAfterRingingWithoutSipRingsTheFullTimeAndEndsMissed)
{
    ASSERT_EQ(requester->write_number(ID_165_CallScene_SET, 3), 0);
    ASSERT_EQ(requester->write_number(ID_176_DivertTime, 10), 0);
    size_t m = mark();
    int64_t t0 = plat_mono_ms();
    ASSERT_EQ(requester->invite(door(0)), 0);
    long ended = wait_hook("API_add_Inform_to_VideoMenu_queue 29", m);
    ASSERT_GE(ended, 0);
    EXPECT_GE(time_of(ended) - t0, 40000);  // 40 s, not the divert time
    const std::string rec = wait_record(0);
    EXPECT_NE(rec.find("property=0x01"), std::string::npos) << rec;
    EXPECT_TRUE(wait_bus("unit 130", 1));
    EXPECT_EQ(count_hooks("Callback_Caller_ToInvite_Transfer", m), 0);
    EXPECT_EQ(count_hooks("API_add_Inform_to_VideoMenu_queue 59", m), 0);
    EXPECT_EQ(bus_count("unit 87"), 0);
}

TEST_F(Door_Call, SipPhoneHangUpEndsOnlyADivertedCall)
{
    ASSERT_NO_FATAL_FAILURE(ringing_call(0));
    Global_Addr phone = sip_phone();
    size_t m = mark();
    post(CS_MSG_REMOTE_BYE, &phone);
    ASSERT_TRUE(settled());
    EXPECT_EQ(CallServer_Run.state, CS_STATE_RING);
    EXPECT_EQ(count_hooks("API_add_Inform_to_VideoMenu_queue 29", m), 0);

    CallServer_Run.divert_active = 1;  // as a SIP phone took the call over
    post(CS_MSG_REMOTE_BYE, &phone);
    EXPECT_GE(wait_hook("API_add_Inform_to_VideoMenu_queue 29", m), 0);
    EXPECT_TRUE(wait_bus("unit 130", 1));
    EXPECT_TRUE(wait_state(CS_STATE_WAIT));
}

TEST_F(Door_Call, BusyDivertTargetFallsBackToRingingHere)
{
    // A divert at once to a SIP account that turns out busy.
    CallServer_Run.call_type = CALL_TYPE_DS_BUS;
    CallServer_Run.source = door(1);
    CallServer_Run.call_rule = CALL_RULE_DIVERT_AT_ONCE;
    CallServer_Run.divert_active = 1;
    CallServer_Run.divert_with_local = 0;
    call_record_flag = 1;
    CallServer_Run.state = CS_STATE_TRANSFER;
    size_t m = mark();
    post(CS_MSG_BUSY);
    long ended = wait_hook("API_add_Inform_to_VideoMenu_queue 29", m);
    long again = wait_hook("API_add_Inform_to_VideoMenu_queue 28", m);
    ASSERT_GE(ended, 0);
    ASSERT_GE(again, 0);
    EXPECT_GE(time_of(again) - time_of(ended), 1000);
    EXPECT_EQ(records(), 0u);  // the diverted part is not recorded
    EXPECT_GE(wait_hook("Callback_Caller_ToInvite_MainCall", m), 0);
    EXPECT_GE(wait_hook(kClipStarted, m), 0);
    EXPECT_EQ(CallServer_Run.state, CS_STATE_RING);
    EXPECT_EQ(CallServer_Run.call_rule, CALL_RULE_NORMAL);
    EXPECT_EQ(CallServer_Run.divert_active, 0u);
    EXPECT_EQ(WqBeCalled_Obj.state, CALLEE_RINGING);
    EXPECT_EQ(WqBeCalled_Obj.source.number, 1);
}

// The SIP test page's test divert (call type 13, scene 9): door station 1's
// video opens; before the SIP side rang only the SIP side may take it, once
// it rings any answer is taken; the page's end closes the video and
// refreshes the page.
TEST_F(Door_Call, SipDivertTestTakesOnlyTheSipSideBeforeItRings)
{
    const Global_Addr ip_unit = at_unit_2(DEV_CLASS_IP_IM, 1);
    size_t m = mark();
    ASSERT_EQ(requester->invite(Global_Addr{}, CALL_TYPE_SIP_DIVERT_TEST), 0);
    EXPECT_EQ(CallServer_Run.state, CS_STATE_TRANSFER);
    EXPECT_GE(wait_hook("Callback_Caller_ToInvite_TransferTest input=1", m), 0);
    EXPECT_GE(wait_hook("API_add_Inform_to_VideoMenu_queue 73", m), 0);
    EXPECT_TRUE(wait_leds(6));
    EXPECT_TRUE(wait_bus("unit 134", 1)) << "door station 1's video";

    post(CS_MSG_REMOTE_ACK, &ip_unit);
    ASSERT_TRUE(settled());
    EXPECT_EQ(CallServer_Run.state, CS_STATE_TRANSFER);
    EXPECT_EQ(count_hooks("Callback_Caller_ToAck_TransferTest", m), 0);

    post(CS_MSG_RINGING);
    EXPECT_GE(wait_hook("Callback_Caller_ToRinging_TransferTest", m), 0);
    EXPECT_EQ(CallServer_Run.state, CS_STATE_RING);
    post(CS_MSG_REMOTE_ACK, &ip_unit);
    EXPECT_GE(wait_hook("Callback_Caller_ToAck_TransferTest input=3 sub=0 call_type=4 src=0/0 dst=30/1", m), 0);
    EXPECT_TRUE(wait_state(CS_STATE_ACK));
    EXPECT_TRUE(wait_out(BOARD_OUT_RLCON, 1));

    // The page ends the test (message 9 with call type 13).
    m = mark();
    post(CS_MSG_REMOTE_BYE);
    EXPECT_GE(wait_hook("Callback_Caller_ToWaiting_TransferTest", m), 0);
    EXPECT_GE(wait_hook("API_add_Inform_to_VideoMenu_queue 71", m), 0);
    EXPECT_TRUE(wait_bus("unit 135", 1)) << "the video closed";
    EXPECT_TRUE(wait_state(CS_STATE_WAIT));
    EXPECT_TRUE(wait_out(BOARD_OUT_RLCON, 0));
    EXPECT_TRUE(wait_leds(0)) << Get_Led_DisplayScene();
    EXPECT_EQ(records(), 0u);
}

TEST_F(Door_Call, ForwardedDoorCallOnAnIpSlave)
{
    ASSERT_EQ(requester->write_number(ID_164_MASTER_SLAVE_SET, 1), 0);
    const Global_Addr from_master = at_unit_2(DEV_CLASS_DOOR_STATION, 0);

    size_t m = mark();
    ASSERT_EQ(requester->invite(from_master, CALL_TYPE_DS_IP), 0);
    EXPECT_EQ(CallServer_Run.state, CS_STATE_RING);
    for (const char* h : {"API_add_Inform_to_VideoMenu_queue 28",
                          "API_add_Inform_with_data_to_VideoMenu_queue 42 len=5 data=04 44 53 2D 31",
                          "Callback_BeCalled_ToRinging_MainCall"})
        EXPECT_GE(wait_hook(h, m), 0) << h;
    EXPECT_GE(wait_ring(0), 0) << "the slave rings too";
    EXPECT_EQ(count_hooks("API_VideoTurnOn", m), 0);
    // The link record a peer's call-link query gets: ringing, the caller.
    uint8_t link[IP_CALL_LINK_SIZE];
    Get_IPCallLink_Bytes(link);
    EXPECT_EQ(link[0], 2);
    EXPECT_EQ(memcmp(link + 1, &from_master, sizeof from_master), 0);

    post(CS_MSG_LOCAL_ACK);
    EXPECT_GE(wait_hook("Callback_BeCalled_ToAck_MainCall", m), 0);
    EXPECT_GE(wait_hook("API_add_Inform_to_VideoMenu_queue 30", m), 0);
    EXPECT_TRUE(wait_out(BOARD_OUT_AUDIO_SWITCH, 1));
    post(CS_MSG_LOCAL_UNLOCK1);
    EXPECT_GE(wait_hook("Callback_BeCalled_ToUnlock_MainCall input=9", m), 0);
    EXPECT_GE(wait_hook("API_add_Inform_to_VideoMenu_queue 61", m), 0);
    post(CS_MSG_LOCAL_BYE);
    EXPECT_GE(wait_hook("Callback_BeCalled_ToBye_MainCall", m), 0);
    EXPECT_GE(wait_hook("API_add_Inform_to_VideoMenu_queue 29", m), 0);
    EXPECT_EQ(Get_IPCallLink_Status(), 0);
    const std::string rec = wait_record(0);
    EXPECT_NE(rec.find("property=0x00 target=0x0140 node=0x0007"), std::string::npos) << rec;
    EXPECT_TRUE(wait_state(CS_STATE_WAIT));
    EXPECT_EQ(bus_count("unit"), 0);  // nothing on the bus

    // No-disturb on the IP slave refuses a forwarded call.
    Set_NoDisturbSetting(1);
    EXPECT_EQ(requester->invite(from_master, CALL_TYPE_DS_IP), 1);
    EXPECT_EQ(CallServer_Run.state, CS_STATE_WAIT);
}

// The camera is played by a source of encoder frames handed to the recorder
// as the capture thread hands them.
TEST_F(Door_Call, ADoorCallLeavesAClipOfTheVisitorNamedInItsRecord)
{
    const auto frames = avi_test::h264_frames(root.dir() + "/sim", 320, 240, 200);
    ASSERT_EQ(frames.size(), 200u);
    const time_t before = plat_time();
    ASSERT_NO_FATAL_FAILURE(ringing_call(0));
    const time_t after = plat_time();
    char name[100];
    memo_video_record_filename(name, sizeof name);
    // Named by the unit's clock at the memo's start.
    bool named = false;
    for (time_t t = before; t <= after && !named; t++) {
        struct tm tm{};
        localtime_r(&t, &tm);
        char want[32];
        strftime(want, sizeof want, "%y%m%d_%H%M%S.avi", &tm);
        named = strcmp(name, want) == 0;
    }
    EXPECT_TRUE(named) << name;
    size_t m = mark();
    for (const auto& f : frames) API_Recording(f.data(), static_cast<int>(f.size()));
    EXPECT_GE(wait_hook("API_add_Inform_with_data_to_VideoMenu_queue 8 len=1 data=00", m), 0) << "the indicator hides";
    // Nobody answers: the missed call's record holds the clip.
    EXPECT_NE(wait_record(0).find(std::string("relation=") + name), std::string::npos);

    const std::string clip = root.host(std::string(AVI_VIDEO_DIR) + "/" + name);
    std::string streams;
    avi_test::run({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=nb_streams", "-of", "default=nw=1:nk=1", clip},
                  &streams);
    EXPECT_EQ(streams, "2\n");
    EXPECT_EQ(avi_test::probe(clip, "v:0", "codec_name,width,height,r_frame_rate,duration,nb_frames"),
              "h264\n320\n240\n20/1\n10.000000\n200");
    EXPECT_EQ(avi_test::probe(clip, "a:0", "codec_name,sample_rate,channels,nb_frames"), "pcm_s16le\n8000\n1\n1250");
    EXPECT_EQ(avi_test::decoded_audio(clip, root.dir() + "/sim").size(), 80000u);
    std::vector<int> keys;
    for (const auto& f : frames) keys.push_back(avi_test::sps_led(f) ? 1 : 0);
    EXPECT_EQ(avi_test::key_flags(clip), keys);
    std::string out;
    EXPECT_EQ(avi_test::run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-f", "null", "-"}, &out), 0);
    EXPECT_EQ(out, "");
}

}  // namespace
