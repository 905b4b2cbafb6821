// The wired-bus stack task in the test process, on the MCU link to the
// simulator's MCU and bus, with a task thread that runs the requests that
// must come from a task, and the hook calls of every thread.
#pragma once

#include "base/mcu/mcu_uart.h"
#include "base/runtime/os_timer.h"
#include "base/bus/stack_ai.h"
#include "base/runtime/task_control.h"
#include "base/bus/wq_old_cmd.h"
#include "call/local_monitor.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "sim_expect.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace bus_test {

using namespace std::chrono_literals;

// Unit time runs 5 times faster, here and in the simulator.
constexpr const char* kScale = "5";

// Hook calls from every thread, in order (and the control task's posts).
// tap, when set, sees each call first (under the lock).
inline std::mutex calls_lock;
inline std::vector<std::string> calls;
inline std::function<void(const std::string&)> tap;

// Sets tap while the unit's threads record.
inline void set_tap(std::function<void(const std::string&)> f)
{
    std::lock_guard<std::mutex> g(calls_lock);
    tap = std::move(f);
}

inline void record(const char* name, const char* args)
{
    std::string line = std::string(name) + " " + args;
    std::lock_guard<std::mutex> g(calls_lock);
    if (tap) tap(line);
    calls.push_back(line);
}

// What reached the monitor's queue (read here, no task takes it), as
// "monitor message type=T address=A" calls.
inline void drain_monitor_queue()
{
    if (vdp_localmon_mesg_queue.buffer.load() == nullptr) return;
    uint8_t* m = nullptr;
    int n = 0;
    while ((n = pop_vdp_common_queue(&vdp_localmon_mesg_queue, &m, 1)) > 0) {
        Monitor_Msg got{};
        if (Monitor_Msg_Parse(m, n, &got) == 0) {
            char line[64];
            snprintf(line, sizeof line, "monitor message type=%d address=%d", got.type, got.address);
            std::lock_guard<std::mutex> g(calls_lock);
            calls.push_back(line);
        }
        purge_vdp_common_queue(&vdp_localmon_mesg_queue);
    }
}

inline int count_calls(const std::string& part)
{
    drain_monitor_queue();
    std::lock_guard<std::mutex> g(calls_lock);
    int n = 0;
    for (auto& c : calls) n += c.find(part) != std::string::npos ? 1 : 0;
    return n;
}

// The control task got a legacy command from the stack.
inline std::string post_of(int src, int dst, int cmd)
{
    std::ostringstream s;
    s << "source=20 type=0 sub=0 bus src=" << src << " dst=" << dst << " cmd=" << cmd << " ";
    return s.str();
}

// Plays the control task: each legacy command the stack posts is recorded
// as "posted ...", on the control task's thread as it is handled.
inline void control_handler(uint8_t* m, int n)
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

inline void* control_thread(void* task)
{
    vdp_common_task_loop(static_cast<Vdp_Common_Task*>(task));
    return nullptr;
}

inline void start_control_task()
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

    static inline Requester* self = nullptr;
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
    // The result of the job posted last.
    int wait()
    {
        std::unique_lock<std::mutex> g(lock);
        cond.wait_for(g, 60s, [this] { return done; });
        return done ? result : -99;
    }
    int run(std::function<int()> j)
    {
        post(std::move(j));
        return wait();
    }
};

struct Stack_On_Bus : ::testing::Test {
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};
    Requester requester;

    void SetUp() override
    {
        setenv("UNIT_TIME_SCALE", kScale, 1);  // before this process reads its clock
        hook_set_quiet(true);
        post_trace_set_quiet(true);
        hook_set_observer(record);
        post_trace_set_observer(record);
        sim = ut::start_sim(root, {}, {{"UNIT_TIME_SCALE", kScale}});
        ASSERT_NE(sim, nullptr);
        ut::realtime(sim->pid());  // the bus keeps its timing on a loaded host
        ASSERT_TRUE(ctl.connect());
        init_mul_timer();
        Init_vdp_uart();
        start_control_task();
        before_stack();
        qel_TaskInit_StackAI();
        init_vdp_common_queue(&vdp_localmon_mesg_queue, 1000, nullptr, &task_localmon);
        requester.start();
        // The stack tells the MCU it is up once the line is set up.
        ASSERT_GE(sim->wait_line("unit -> bus stack start", 20s), 0);
    }
    void TearDown() override
    {
        close_vdp_uart();
        requester.stop();
        exit_vdp_StackAI_task();
        after_stack();
        qel_TaskExit_survey();
        hook_set_observer(nullptr);
        post_trace_set_observer(nullptr);
    }
    // Tasks the stack posts to start before it, as in the unit's main, and
    // stop after it (the stack may post to them until it ended).
    virtual void before_stack() {}
    virtual void after_stack() {}
    void cmd_ok(const std::string& line) { ut::sim_ok(ctl, line); }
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
    // As settle_output, after the link was busy: a marker the link still
    // refuses is dropped, so one is posted again until one goes out.
    void settle_output_once_free()
    {
        int before = bus_count("unit 140");
        ASSERT_TRUE(ut::wait_until(
            [&] {
                if (AI_PushOneCmdIntoQueue(AI_KIND_UNICAST, 53, 140, 0, 0, nullptr) != 0) return false;
                return ut::wait_until([&] { return bus_count("unit 140") > before; }, 1s);
            },
            20s));
    }
};

}  // namespace bus_test
