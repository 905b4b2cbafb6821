// A routable task's thread for in-process tests of the screen: requests
// that must come from a task (they wait on its sync queue for the answer)
// run there.
#pragma once

#include "base/runtime/vdp_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

namespace ui_test {

// The control task's record and queues; the queues stay from one run to the
// next, as a task's do.
inline Vdp_Common_Queue task_msg, task_sync;
inline std::function<void()> task_body;

inline void* task_entry(void*)
{
    task_body();
    return nullptr;
}

// Runs body on the control task's thread and waits for it (60 s at most).
inline void run_on_task(std::function<void()> body)
{
    if (task_sync.buffer.load() == nullptr) {
        init_vdp_common_queue(&task_msg, 500, nullptr, &task_control);
        init_vdp_common_queue(&task_sync, 100, nullptr, &task_control);
    }
    std::promise<void> done;
    auto f = done.get_future();
    task_body = [&] {
        body();
        done.set_value();
    };
    init_vdp_common_task(&task_control, TASK_ID_CONTROL, task_entry, &task_msg, &task_sync);
    ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    exit_vdp_common_task(&task_control);
}

}  // namespace ui_test
