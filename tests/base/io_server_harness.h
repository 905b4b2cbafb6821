// The parameter server running in the test process, and a client task
// (task_sundry, a routable task with a sync queue) whose thread runs the
// requests that must come from a task.
#pragma once

#include "base/store/io_server.h"
#include "base/runtime/vdp_task.h"
#include "io_files.h"
#include "platform/fault_point.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "test_support.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace io_test {

using namespace std::chrono_literals;

// Hook calls seen, and places where the server's thread can be held.
struct Hooks {
    static inline std::mutex lock;
    static inline std::condition_variable cond;
    static inline std::vector<std::string> calls;
    static inline std::atomic<bool> loaded{false};
    static inline std::string hold;      // a hook name the calling thread stops in
    static inline bool holding = false;  // a thread stands in the hold

    static void observe(const char* name, const char* args)
    {
        std::unique_lock<std::mutex> l(lock);
        calls.push_back(std::string(name) + " " + args);
        cond.notify_all();
        if (hold == name) {
            holding = true;
            cond.notify_all();
            cond.wait(l, [&] { return hold != name; });
            holding = false;
        }
        if (strcmp(name, "startup_loads_done") == 0) loaded = true;
    }
    static void hold_in(const std::string& name)
    {
        std::lock_guard<std::mutex> l(lock);
        hold = name;
    }
    static void release()
    {
        std::lock_guard<std::mutex> l(lock);
        hold.clear();
        cond.notify_all();
    }
    static bool wait_holding()
    {
        std::unique_lock<std::mutex> l(lock);
        return cond.wait_for(l, 20s, [] { return holding; });
    }
    // The first call of name whose text holds part, waited for.
    static std::string wait_call(const std::string& name, const std::string& part = "")
    {
        std::unique_lock<std::mutex> l(lock);
        std::string found;
        cond.wait_for(l, 20s, [&] {
            for (const auto& c : calls)
                if (c.rfind(name + " ", 0) == 0 && c.find(part) != std::string::npos) {
                    found = c;
                    return true;
                }
            return false;
        });
        return found;
    }
    static size_t count(const std::string& name)
    {
        std::lock_guard<std::mutex> l(lock);
        size_t n = 0;
        for (const auto& c : calls) n += c.rfind(name + " ", 0) == 0;
        return n;
    }
};

// Starts task 12; waits until its thread ran its start-up loads (unless it
// is to be held at their end, "startup_loads_done").
inline void start_server(bool wait_loaded = true)
{
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    hook_set_observer(Hooks::observe);
    post_trace_set_observer(Hooks::observe);
    // Fault points can hold the server's thread as hooks do.
    plat_fault_set_observer([](const char* name) { Hooks::observe(name, ""); });
    // The end of the start-up loads is a place the thread can be held too.
    on_startup_loads_done([] { Hooks::observe("startup_loads_done", ""); });
    qel_TaskInit_io_server();
    if (wait_loaded) ut::wait_until([] { return Hooks::loaded.load(); }, 20s);
}

// Runs jobs on the thread of a task of the unit (task_sundry by default), so
// that calls only a task may make can be made from a test.
class Client_Task {
public:
    explicit Client_Task(Vdp_Common_Task& task = task_sundry, int id = TASK_ID_SUNDRY) : task_(task)
    {
        self_ = this;
        init_vdp_common_queue(&msg_, 100, nullptr, &task_);
        init_vdp_common_queue(&sync_, 500, nullptr, &task_);
        init_vdp_common_task(&task_, id, entry, &msg_, &sync_);
    }
    ~Client_Task()
    {
        {
            std::lock_guard<std::mutex> l(lock_);
            stop_ = true;
            cond_.notify_all();
        }
        pthread_join(task_.thread.load(), nullptr);
        task_.thread.store(0);
        // The queues stay for the process's life: the server may still post
        // the late reply of a read that timed out into them.
    }
    // The task's queue for the replies it waits on.
    Vdp_Common_Queue* sync_queue() { return &sync_; }
    template <class F>
    auto run(F f) -> decltype(f())
    {
        std::packaged_task<decltype(f())()> job(std::move(f));
        auto result = job.get_future();
        {
            std::lock_guard<std::mutex> l(lock_);
            jobs_.emplace_back([&job] { job(); });
            cond_.notify_all();
        }
        return result.get();
    }
    int read(int index, void* buffer) { return run([&] { return API_Event_IoServer_InnerRead_All(index, buffer); }); }
    int write(int index, const void* value)
    {
        return run([&] { return API_Event_IoServer_InnerWrite_All(index, value); });
    }
    int write_number(int index, uint32_t v)
    {
        uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        return write(index, bytes);
    }
    // A number read from the task, or -1000 + the result code.
    int64_t number(int index)
    {
        uint8_t b[4] = {};
        int rc = read(index, b);
        if (rc != 0) return -1000 + rc;
        return static_cast<int64_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
    }
    std::string text(int index)
    {
        char buf[65] = {};
        int rc = read(index, buf);
        return rc == 0 ? std::string(buf) : "<" + std::to_string(rc) + ">";
    }
    // Returns once the server handled every message posted before.
    void sync()
    {
        uint8_t b[4];
        read(ID_0_DeviceAdd, b);
    }
    // Saves now and waits until the file is written.
    void save()
    {
        API_io_server_save_data_file();
        sync();
    }

private:
    static void* entry(void*)
    {
        Client_Task* self = self_;
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> l(self->lock_);
                self->cond_.wait(l, [&] { return self->stop_ || !self->jobs_.empty(); });
                if (self->jobs_.empty()) return nullptr;
                job = std::move(self->jobs_.front());
                self->jobs_.pop_front();
            }
            job();
        }
    }
    static inline Client_Task* self_ = nullptr;
    Vdp_Common_Task& task_;
    // Kept, never freed (see the destructor); reachable, so no leak.
    static Vdp_Common_Queue& kept_queue()
    {
        static std::mutex l;
        static std::vector<std::unique_ptr<Vdp_Common_Queue>> all;
        std::lock_guard<std::mutex> g(l);
        all.push_back(std::make_unique<Vdp_Common_Queue>());
        return *all.back();
    }
    Vdp_Common_Queue& msg_ = kept_queue();
    Vdp_Common_Queue& sync_ = kept_queue();
    std::mutex lock_;
    std::condition_variable cond_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
};

// A number read directly by the calling (non-task) thread, or -1000 + rc.
inline int64_t direct_number(int index)
{
    uint8_t b[4] = {};
    int rc = API_Event_IoServer_InnerRead_All(index, b);
    if (rc != 0) return -1000 + rc;
    return static_cast<int64_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace io_test
