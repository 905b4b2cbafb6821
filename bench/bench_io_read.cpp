// A parameter read (API_Event_IoServer_InnerRead_All) from a task thread,
// request to the server and reply on the task's sync queue, against two bare
// queue handoffs (a message to a thread and one back) in the same run. The
// request protocol first drains a stale reply with a 1 ms wait; that wait is
// measured on its own too, and the ratio is shown with and without it.
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/runtime/vdp_task.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "platform/unit_root.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 2000;

Vdp_Common_Queue client_msg, client_sync;
Vdp_Common_Queue echo_in, echo_out;

std::promise<void> done;
double read_ns = 0, handoff_ns = 0, drain_ns = 0;
int read_failures = 0;

// The same ring queues, nothing but the two handoffs.
void* echo_thread(void*)
{
    for (;;) {
        uint8_t* p = nullptr;
        int len = pop_vdp_common_queue(&echo_in, &p, 0);
        if (len < 1) continue;
        bool stop = p[0] == 0xFF;
        push_vdp_common_queue(&echo_out, p, len);
        purge_vdp_common_queue(&echo_in);
        if (stop) return nullptr;
    }
}

double handoffs()
{
    uint8_t msg[IO_MSG_HEAD_LEN + 2] = {12, 2, 1, 0};
    auto t0 = Clock::now();
    for (int i = 0; i < kRounds; i++) {
        push_vdp_common_queue(&echo_in, msg, sizeof msg);
        uint8_t* p = nullptr;
        while (pop_vdp_common_queue(&echo_out, &p, 0) < 1) {
        }
        purge_vdp_common_queue(&echo_out);
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kRounds;
}

double reads()
{
    auto t0 = Clock::now();
    for (int i = 0; i < kRounds; i++) {
        uint8_t b[2];
        if (API_Event_IoServer_InnerRead_All(ID_52_MONITOR_TIME_LIMIT, b) != 0 || b[0] != 30) read_failures++;
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kRounds;
}

// The drain step alone: a 1 ms wait on the task's empty sync queue.
double drains()
{
    auto t0 = Clock::now();
    for (int i = 0; i < kRounds; i++) {
        uint8_t scratch[sizeof(Io_Param_Msg)];
        int n = sizeof scratch;
        WaitForBusinessACK(&client_sync, IO_MSG_READ, scratch, &n, 1);
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kRounds;
}

// Runs on task_sundry, a routable task with a sync queue.
void* client_thread(void*)
{
    handoffs();  // warm up both paths
    reads();
    read_failures = 0;
    double h1 = handoffs();
    read_ns = reads();
    double h2 = handoffs();
    handoff_ns = (h1 + h2) / 2;
    drain_ns = drains();
    done.set_value();
    return nullptr;
}

}  // namespace

int main()
{
    char root[] = "/tmp/bench-root-XXXXXX";
    if (mkdtemp(root) == nullptr) return 1;
    plat_set_root(root);
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    plat_mkdirs("/mnt/nand1-2");
    std::string factory;
    if (io_param_default_table_text(factory) != 0 ||
        plat_write_file_atomic(IO_DATA_DEFAULT_FILE, factory.data(), factory.size(), 0600) != 0)
        return 1;

    qel_TaskInit_io_server();
    init_vdp_common_queue(&echo_in, 500, nullptr, nullptr);
    init_vdp_common_queue(&echo_out, 500, nullptr, nullptr);
    pthread_t echo;
    pthread_create(&echo, nullptr, echo_thread, nullptr);
    init_vdp_common_queue(&client_msg, 100, nullptr, &task_sundry);
    init_vdp_common_queue(&client_sync, 500, nullptr, &task_sundry);
    auto finished = done.get_future();
    init_vdp_common_task(&task_sundry, TASK_ID_SUNDRY, client_thread, &client_msg, &client_sync);
    finished.wait();

    uint8_t stop = 0xFF;
    push_vdp_common_queue(&echo_in, &stop, 1);
    pthread_join(echo, nullptr);

    printf("round trips: %d each, parameter 52 (width 2)\n", kRounds);
    printf("two bare queue handoffs     : %8.0f ns\n", handoff_ns);
    printf("InnerRead_All from a task   : %8.0f ns   ratio %.2f\n", read_ns, read_ns / handoff_ns);
    printf("  of which the 1 ms drain   : %8.0f ns   ratio without it %.2f\n", drain_ns,
           (read_ns - drain_ns) / handoff_ns);
    std::string rm = std::string("rm -rf ") + root;
    if (system(rm.c_str()) != 0) return 1;
    return read_failures == 0 ? 0 : 3;
}
