// The wired-bus stack task in this process, on the MCU link to the
// simulator's MCU and bus: what it puts on the bus, what it makes of the
// frames the bus devices send, and what its requesters are told.
#include "base/io_param.h"
#include "base/io_server.h"
#include "base/hal_input.h"
#include "base/mcu_uart.h"
#include "base/obj_AiLayer.h"
#include "base/obj_L2Layer.h"
#include "base/obj_OneDeviceCheck.h"
#include "base/os_timer.h"
#include "base/stack_ai.h"
#include "base/talk.h"
#include "base/task_control.h"
#include "base/wq_old_cmd.h"
#include "io_files.h"
#include "pages/call_scene_page.h"
#include "platform/hook.h"
#include "platform/plat_time.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>

namespace {

using namespace std::chrono_literals;

// Unit time runs 5 times faster, here and in the simulator.
constexpr const char* kScale = "5";

// Hook calls from every thread, in order.
std::mutex calls_lock;
std::vector<std::string> calls;
std::vector<int> busy_at_post_120;  // the link's state when command 120 was posted

void record(const char* name, const char* args)
{
    std::string line = std::string(name) + " " + args;
    std::lock_guard<std::mutex> g(calls_lock);
    if (line.find("posted") == 0 && line.find(" cmd=120 ") != std::string::npos)
        busy_at_post_120.push_back(L2_IsBusy());
    calls.push_back(line);
}

int count_calls(const std::string& part)
{
    std::lock_guard<std::mutex> g(calls_lock);
    int n = 0;
    for (auto& c : calls) n += c.find(part) != std::string::npos ? 1 : 0;
    return n;
}

// The control task got a legacy command from the stack.
std::string post_of(int src, int dst, int cmd)
{
    std::ostringstream s;
    s << "source=20 type=0 sub=0 bus src=" << src << " dst=" << dst << " cmd=" << cmd << " ";
    return s.str();
}

// Plays the control task: each legacy command the stack posts is recorded
// as "posted ...", on the control task's thread as it is handled.
void control_handler(uint8_t* m, int n)
{
    Wq_Old_Cmd wq;
    if (wq_old_cmd_decode(m, n, &wq) != 0) return;
    char hex[64];
    char args[256];
    snprintf(args, sizeof args, "len=%d target=%d source=%d type=%d sub=%d bus src=%d dst=%d cmd=%d n=%d data=%s", n,
             m[0], m[1], m[2], m[3], wq.source, wq.target, wq.command, wq.length,
             hook_hex(hex, sizeof hex, wq.data, wq.length));
    record("posted", args);
}

void* control_thread(void* task)
{
    vdp_common_task_loop(static_cast<Vdp_Common_Task*>(task));
    return nullptr;
}

void start_control_task()
{
    init_vdp_common_queue(&vdp_controller_mesg_queue, 1000, control_handler, &task_control);
    init_vdp_common_queue(&vdp_controller_sync_queue, 100, nullptr, &task_control);
    init_vdp_common_task(&task_control, TASK_ID_CONTROL, control_thread, &vdp_controller_mesg_queue,
                         &vdp_controller_sync_queue);
}

// A task thread (the monitor task's record) that runs the test's requests:
// the requesters wait on their own sync queue.
struct Requester {
    Vdp_Common_Queue sync{};
    std::mutex lock;
    std::condition_variable cond;
    std::function<int()> job;
    bool has_job = false;
    bool done = false;
    int result = 0;

    static Requester* self;
    static void* thread(void*)
    {
        for (;;) {
            std::function<int()> j;
            {
                std::unique_lock<std::mutex> g(self->lock);
                self->cond.wait(g, [] { return self->has_job; });
                j = std::move(self->job);
                self->has_job = false;
            }
            if (!j) return nullptr;
            int r = j();
            std::lock_guard<std::mutex> g(self->lock);
            self->result = r;
            self->done = true;
            self->cond.notify_all();
        }
    }
    void start()
    {
        self = this;
        init_vdp_common_queue(&sync, 100, nullptr, &task_localmon);
        init_vdp_common_task(&task_localmon, TASK_ID_LOCAL_MONITOR, thread, nullptr, &sync);
    }
    void stop()
    {
        post({});
        exit_vdp_common_task(&task_localmon);
        exit_vdp_common_queue(&sync);
    }
    void post(std::function<int()> j)
    {
        std::lock_guard<std::mutex> g(lock);
        job = std::move(j);
        has_job = true;
        done = false;
        cond.notify_all();
    }
    int run(std::function<int()> j)
    {
        post(std::move(j));
        std::unique_lock<std::mutex> g(lock);
        cond.wait_for(g, 60s, [this] { return done; });
        return done ? result : -99;
    }
};
Requester* Requester::self = nullptr;

struct Stack_On_Bus : ::testing::Test {
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};
    Requester requester;

    void SetUp() override
    {
        setenv("UNIT_TIME_SCALE", kScale, 1);  // before this process reads its clock
        hook_set_quiet(true);
        hook_set_observer(record);
        sim = ut::start_sim(root, {}, {{"UNIT_TIME_SCALE", kScale}});
        ASSERT_NE(sim, nullptr);
        ASSERT_TRUE(ctl.connect());
        init_mul_timer();
        Init_vdp_uart();
        start_control_task();
        qel_TaskInit_StackAI();
        requester.start();
        // The stack tells the MCU it is up once the line is set up.
        ASSERT_GE(sim->wait_line("unit -> bus stack start", 20s), 0);
    }
    void TearDown() override
    {
        close_vdp_uart();
        requester.stop();
        exit_vdp_StackAI_task();
        qel_TaskExit_survey();
        hook_set_observer(nullptr);
    }
    void cmd_ok(const std::string& line)
    {
        bool ok = false;
        std::string r = ctl.cmd(line, &ok);
        EXPECT_TRUE(ok) << line << ": " << r;
    }
    int bus_count(const std::string& args)
    {
        return atoi(ctl.cmd("bus-count " + args).c_str());
    }
    bool wait_bus_count(const std::string& args, int n)
    {
        return ut::wait_until([&] { return bus_count(args) >= n; }, 20s);
    }
    bool wait_call(const std::string& part, int n = 1)
    {
        return ut::wait_until([&] { return count_calls(part) >= n; }, 20s);
    }
    // Times (unit ms) of the frames from a sender with a command.
    std::vector<long> frame_times(const std::string& from, int cmd)
    {
        std::vector<long> t;
        std::istringstream in(ctl.cmd("bus-frames " + from + " " + std::to_string(cmd)));
        std::string line;
        while (std::getline(in, line)) t.push_back(atol(line.c_str()));
        return t;
    }
    // Everything the stack had before this point is handled: door station 2
    // sends 124, posted in turn once the earlier frames were.
    void settle_input()
    {
        int before = count_calls(post_of(53, myAddr, 124));
        cmd_ok("bus-send door2 " + std::to_string(myAddr.load()) + " 124");
        ASSERT_TRUE(wait_call(post_of(53, myAddr, 124), before + 1));
    }
    // Every command queued before this point left: a marker command follows them.
    void settle_output()
    {
        int before = bus_count("unit 140");
        ASSERT_EQ(AI_PushOneCmdIntoQueue(AI_KIND_UNICAST, 53, 140, 0, 0, nullptr), 0);
        ASSERT_TRUE(wait_bus_count("unit 140", before + 1));
    }
};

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
    qel_TaskInit_io_server();
    ASSERT_TRUE(wait_call("NamelistUpdate_Initial"));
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
    EXPECT_EQ(bus_count("unit 240"), answers);
}

TEST_F(Stack_On_Bus, NewFormatInputReachesItsReceivers)
{
    const std::string text20 = "Door 1: enter code..";
    ASSERT_EQ(text20.size(), 20u);
    struct Case {
        std::string command;
        std::string hook;     // what the receiver gets; "" when nothing
        std::string kind;     // the receiver, to check that nothing came
    };
    const Case cases[] = {
        {"bus-send-new door1 0x123 group-write group 01 02",
         "API_GoServer_StackCommon type=2 group=0x123 source=0x034 len=2 data=01 02", ""},
        {"bus-send-new door1 0x123 group-response group 05",
         "API_GoServer_StackCommon type=3 group=0x123 source=0x034 len=1 data=05", ""},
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
        int marks = count_calls("group=0x7FF");
        cmd_ok("bus-send-new door2 0x7FF group-write group 09");  // handled after the frame above
        ASSERT_TRUE(wait_call("group=0x7FF", marks + 1)) << c.command;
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
    settle_output();
    EXPECT_EQ(bus_count("unit 141"), 0);
}

TEST_F(Stack_On_Bus, ABusPropertyIsReadThroughTheParameterServer)
{
    io_test::install_default(root);
    qel_TaskInit_io_server();
    ASSERT_TRUE(wait_call("NamelistUpdate_Initial"));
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
