// Task records, routing by the control task, the event and reply protocols.
#include "base/runtime/os_timer.h"
#include "base/runtime/task_control.h"
#include "base/bus/unit_sr.h"
#include "base/runtime/vdp_task.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs body on the thread of a routable task (so that it has a sync queue).
struct Task_Thread {
    static inline std::function<void()> body;
    static inline std::promise<void> done;
    static void* entry(void*)
    {
        body();
        done.set_value();
        return nullptr;
    }
};

Vdp_Common_Queue sundry_msg, sundry_sync;

void run_on_sundry_task(std::function<void()> body)
{
    Task_Thread::body = std::move(body);
    Task_Thread::done = std::promise<void>();
    auto fut = Task_Thread::done.get_future();
    init_vdp_common_queue(&sundry_msg, 500, nullptr, &task_sundry);
    init_vdp_common_queue(&sundry_sync, 100, nullptr, &task_sundry);
    init_vdp_common_task(&task_sundry, TASK_ID_SUNDRY, Task_Thread::entry, &sundry_msg, &sundry_sync);
    ASSERT_EQ(fut.wait_for(60s), std::future_status::ready);
    pthread_join(task_sundry.thread.load(), nullptr);
}

std::vector<uint8_t> pop_one(Vdp_Common_Queue* q, int ms)
{
    uint8_t* p = nullptr;
    int len = pop_vdp_common_queue(q, &p, ms);
    std::vector<uint8_t> out;
    if (len > 0) {
        out.assign(p, p + len);
        purge_vdp_common_queue(q);
    }
    return out;
}

TEST(TaskRouting, ControlTaskForwardsToRoutableTasksOnly)
{
    ut::Temp_Root root;
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    static Vdp_Common_Queue io_q, ota_q;
    init_vdp_common_queue(&io_q, 500, nullptr, &task_io_server);
    init_vdp_common_task(&task_io_server, TASK_ID_IO_SERVER, nullptr, &io_q, nullptr);
    init_vdp_common_queue(&ota_q, 500, nullptr, &task_OtaClientIfc);
    init_vdp_common_task(&task_OtaClientIfc, TASK_ID_OTA_CLIENT_IFC, nullptr, &ota_q, nullptr);

    EXPECT_EQ(API_one_message_to_suvey_queue(1, 2), -1);  // control task not running yet
    qel_TaskInit_survey();

    const uint8_t to_io[] = {12, 10, 0x21, 3, 0xAA, 0x00, 0x55, 0xFF, 7};
    const uint8_t to_ota[] = {122, 10, 1, 0, 9};
    const uint8_t to_none[] = {99, 10, 1, 0, 9};
    EXPECT_EQ(API_add_message_to_suvey_queue(to_ota, sizeof to_ota), 0);
    EXPECT_EQ(API_add_message_to_suvey_queue(to_none, sizeof to_none), 0);
    EXPECT_EQ(API_add_message_to_suvey_queue(to_io, sizeof to_io), 0);

    auto got = pop_one(&io_q, 5000);
    EXPECT_EQ(got, std::vector<uint8_t>(to_io, to_io + sizeof to_io));
    EXPECT_TRUE(pop_one(&ota_q, 200).empty());  // 122 is reached only by direct posts
    EXPECT_TRUE(pop_one(&io_q, 50).empty());
}

std::mutex seen_lock;
std::vector<std::string> seen;
void record_hook(const char* name, const char* args)
{
    std::lock_guard<std::mutex> g(seen_lock);
    seen.push_back(std::string(name) + " " + args);
}

TEST(TaskRouting, OwnMessagesGoToTheCommandHandlerAfterStartupLoads)
{
    ut::Temp_Root root;
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    hook_set_observer(record_hook);
    post_trace_set_observer(record_hook);
    const int timers = os_timer_count();
    ut::Stdout_Capture out;
    qel_TaskInit_survey();
    // Type 102 (a call from IP) is one the handler acts on: its 4 bytes are
    // too short for one, which it says.
    EXPECT_EQ(API_one_message_to_suvey_queue(102, 0), 0);
    ASSERT_TRUE(ut::wait_until(
        [&] { return out.text().find("control task: be-called message of 4 bytes dropped") != std::string::npos; },
        20s));
    std::lock_guard<std::mutex> g(seen_lock);
    // The identity's start asks the IP map for its node id, the registrations
    // load and the SIP configuration is read: real modules now, no hooks of
    // their own. The audio volumes' load finds no parameter server here (its
    // first read times out after 5 s) and applies the video format it has
    // (a real module: no camera here). The firmware report (no marker file
    // here) is a real module too.
    // The ring play list is a real module too: this root holds no list. So
    // is the camera list, the last load: its empty file made.
    EXPECT_TRUE(seen.empty()) << (seen.empty() ? "" : seen[0]);
    EXPECT_NE(out.text().find("camera list loaded: 0 cameras"), std::string::npos);
    EXPECT_NE(root.read("/mnt/nand1-2/IPC_MonRes_table.csv").find("key=,IPC_NAME,USER_NAME,USER_PWD,CHANNEL,DEVICE_URL,IPC_ID"),
              std::string::npos);
    EXPECT_NE(out.text().find("Can not open video device"), std::string::npos) << "the video format applied";
    EXPECT_NE(out.text().find("ring list: /mnt/nand1-2/rings/default.txt does not open"), std::string::npos)
        << "the play list read";
    // The registrations were loaded between (their empty tables made), and
    // the registration timer, the bus route's self-clear timer, the
    // transfer's ageing timer and the camera view's stop timer (made with
    // the camera list) exist; the route is free.
    EXPECT_NE(root.read("/mnt/nand1-2/device_register_table.csv").find("key=,MFG_SN,NODE_ID,TYPE,NAME,IP_ADDR"),
              std::string::npos);
    EXPECT_NE(root.read("/mnt/nand1-2/slave_register_table.csv").find("[TABLE_KEY_VALUE]"), std::string::npos);
    EXPECT_EQ(os_timer_count(), timers + 4);
    EXPECT_EQ(SR_State().taken, 0);
    hook_set_observer(nullptr);
    post_trace_set_observer(nullptr);
}

TEST(TaskRouting, TaskTableIdsAndThreads)
{
    int count = 0;
    for (int i = 0; task_tab[i] != nullptr; i++) count++;
    EXPECT_EQ(count, 15);
    for (int id : {2, 10, 11, 12, 14, 20, 21, 111, 112, 113, 114, 115, 116, 120, 121})
        EXPECT_NE(GetTaskAccordingMsgID(id), nullptr) << id;
    for (int id : {0, 1, 13, 99, 122, 123}) EXPECT_EQ(GetTaskAccordingMsgID(id), nullptr) << id;
    EXPECT_EQ(GetMsgIDAccordingPid(pthread_self()), 0);
    EXPECT_EQ(OS_GetTaskID(), nullptr);
    int seen_id = -1;
    run_on_sundry_task([&] { seen_id = GetMsgIDAccordingPid(pthread_self()); });
    EXPECT_EQ(seen_id, TASK_ID_SUNDRY);
}

struct Event_Case {
    uint8_t queued;  // 0: nothing queued
    int expect;
};

TEST(TaskEvents, WaitSingleEventReturnsMaskedBits)
{
    setenv("UNIT_TIME_SCALE", "50", 1);  // the 5 s time-out passes in 100 ms
    const Event_Case cases[] = {{1, 1}, {2, 2}, {3, 3}, {0x10, 0}, {0, 0}};
    std::vector<int> results;
    std::vector<int64_t> waited_ms;
    run_on_sundry_task([&] {
        for (const auto& c : cases) {
            if (c.queued != 0) OS_SignalEvent(c.queued, &task_sundry);
            auto t0 = std::chrono::steady_clock::now();
            results.push_back(OS_WaitSingleEventTimed(3, 5000));
            waited_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - t0)
                                    .count());
        }
    });
    for (size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(results[i], cases[i].expect) << i;
    EXPECT_LT(waited_ms[3], 50);   // a foreign bit ends the wait at once
    EXPECT_GE(waited_ms[4], 90);   // nothing queued: the whole (scaled) 5 s
}

TEST(TaskEvents, WaitFromThreadOutsideTaskTabReturnsAtOnce)
{
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(OS_WaitSingleEventTimed(3, 5000), 0);
    EXPECT_EQ(WaitForBusinessACK(OS_GetOwnSyncQueue(), 1, nullptr, nullptr, 5000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST(TaskReplies, WaitForBusinessAck)
{
    run_on_sundry_task([&] {
        // A reply of another type is dropped and the wait ends at once.
        uint8_t other[5] = {2, 12, 0x82, 0, 0};
        push_vdp_common_queue(&sundry_sync, other, sizeof other);
        uint8_t buf[16];
        int len = sizeof buf;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(WaitForBusinessACK(&sundry_sync, 1, buf, &len, 5000), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
        uint8_t* p;
        EXPECT_EQ(pop_vdp_common_queue(&sundry_sync, &p, 1), 0);  // left empty

        // The awaited reply is copied whole.
        uint8_t mine[7] = {2, 12, 0x81, 0, 1, 2, 3};
        push_vdp_common_queue(&sundry_sync, mine, sizeof mine);
        len = sizeof buf;
        EXPECT_EQ(WaitForBusinessACK(&sundry_sync, 1, buf, &len, 5000), 1);
        EXPECT_EQ(len, 7);
        EXPECT_EQ(memcmp(buf, mine, 7), 0);

        // An entry longer than the buffer is cut to fit, never overflows.
        uint8_t big[40] = {2, 12, 0x81};
        push_vdp_common_queue(&sundry_sync, big, sizeof big);
        uint8_t small[8];
        len = sizeof small;
        EXPECT_EQ(WaitForBusinessACK(&sundry_sync, 1, small, &len, 5000), 1);
        EXPECT_EQ(len, 8);

        // An event byte is not a reply.
        OS_SignalEvent(0x81, &task_sundry);
        len = sizeof buf;
        EXPECT_EQ(WaitForBusinessACK(&sundry_sync, 1, buf, &len, 5000), 0);
    });
}

TEST(TaskQueues, FullQueueRefusesAndPostsToUnstartedTasksFail)
{
    static Vdp_Common_Queue q;
    init_vdp_common_queue(&q, 100, nullptr, nullptr);
    uint8_t m[44] = {1};
    EXPECT_EQ(push_vdp_common_queue(&q, m, 44), 0);
    EXPECT_EQ(push_vdp_common_queue(&q, m, 44), 0);
    EXPECT_EQ(push_vdp_common_queue(&q, m, 4), 1);
    EXPECT_EQ(push_vdp_common_queue(task_callserver.msg_queue, m, 4), 1);  // never started
}

}  // namespace
