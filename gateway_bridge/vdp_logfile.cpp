// Business log of gateway_bridge (task 109): the log ring, the log thread
// that appends its records as numbered lines, and the trim at 4000 lines.
#include "gateway_bridge/vdp_logfile.h"

#include "gateway_bridge/bridge_trace.h"

#include "base/util/util_line_log.h"
#include "base/util/util_time_text.h"
#include "base/util/util_wait.h"
#include "platform/unit_root.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

Bridge_Queue vdp_logfile_inner_queue;

namespace {

struct Log_State {
    std::mutex lock;              // the name, the count and the open file
    std::string logfile_name;     // the log as a unit path ("" no log)
    FILE* logfile = nullptr;      // open only while a batch is written
    int logfile_line = 0;
    std::once_flag ring_once;
    std::atomic<bool> closed{false};  // after exit_vdp_logfile_task: pushes are dropped
};
Log_State business;

// Set while the ring is being set up: a diagnostic of that set-up must not
// come back here for the ring it waits for.
thread_local bool in_ring_setup = false;

bool ring_ready()
{
    if (in_ring_setup) return false;
    std::call_once(business.ring_once, [] {
        in_ring_setup = true;
        init_vdp_common_queue(&vdp_logfile_inner_queue, nullptr, nullptr, &task_logfile);
        in_ring_setup = false;
    });
    return vdp_logfile_inner_queue.ready.load();
}

// The log's unit path from HOME, or "" with the reason printed.
std::string form_name()
{
    const char* home = getenv("HOME");
    if (home == nullptr) {
        bridge_say("[E]-[vdp_logfile.c]-[%04d]-HOME is not set: no business log\n", __LINE__);
        return {};
    }
    char name[256];
    int n = snprintf(name, sizeof name, "%smnt/nand1-2/business.log", home);
    if (n < 0 || n >= static_cast<int>(sizeof name)) {
        bridge_say("[E]-[vdp_logfile.c]-[%04d]-the name under HOME is too long: no business log\n", __LINE__);
        return {};
    }
    // A HOME inside the unit root is that place in it; any other is a path of the unit.
    std::string unit = plat_unit_path(name);
    if (unit.empty()) unit = name[0] == '/' ? std::string(name) : "/" + std::string(name);
    return unit;
}

void close_locked()
{
    if (business.logfile == nullptr) return;
    fclose(business.logfile);
    business.logfile = nullptr;
}

int open_locked()
{
    if (business.logfile != nullptr) return 0;
    if (business.logfile_name.empty()) return -1;
    business.logfile = plat_fopen(business.logfile_name.c_str(), "a");
    if (business.logfile == nullptr) {
        bridge_say("[E]-[vdp_logfile.c]-[%04d]-open logfile error:%s\n", __LINE__, strerror(errno));
        return -1;
    }
    return 0;
}

int write_locked(std::string_view record)
{
    if (business.logfile == nullptr) return -1;
    const std::string line = line_log_one_line(record);  // the count must follow the file
    if (fprintf(business.logfile, "%04d-%s", business.logfile_line + 1, line.c_str()) < 0 ||
        fflush(business.logfile) != 0) {
        bridge_say("[E]-[vdp_logfile.c]-[%04d]-record not written:%s\n", __LINE__, strerror(errno));
        clearerr(business.logfile);
        return -1;
    }
    return ++business.logfile_line;
}

int judge_locked()
{
    if (business.logfile_line < BRIDGE_LOG_TRIM_LINES || business.logfile_name.empty()) return business.logfile_line;
    int kept = line_log_trim(business.logfile_name.c_str(), BRIDGE_LOG_TRIM_LINES, BRIDGE_LOG_TRIM_DROP,
                             "gateway_log_trim");
    if (kept < 0) {
        bridge_say("[E]-[vdp_logfile.c]-[%04d]-trim error:%s: the log stays as it was\n", __LINE__, strerror(errno));
        return -1;
    }
    business.logfile_line = kept;
    return kept;
}

// Every record queued now, in turn, then the length check.
void write_batch()
{
    std::lock_guard<std::mutex> g(business.lock);
    bool open = open_locked() == 0;
    Bridge_Slot* slot = nullptr;
    while (pop_vdp_common_queue(&vdp_logfile_inner_queue, 0, &slot) == 1) {
        if (open) {
            const char* text = reinterpret_cast<const char*>(slot->data);
            write_locked(std::string_view(text, strnlen(text, static_cast<size_t>(slot->length))));
        }
        pop_vdp_common_queue(&vdp_logfile_inner_queue, 1);
        sem_trywait(&vdp_logfile_inner_queue.sem);  // its push's post
    }
    close_locked();
    if (open) judge_locked();
}

void* vdp_logfile_task(void*)
{
    bridge_name_thread("vdp_logfile.c");
    while (task_logfile.run.load() != 0) {
        if (pop_vdp_common_queue(&vdp_logfile_inner_queue, 0) == 1) write_batch();
        if (sem_wait_ex(&vdp_logfile_inner_queue.sem, BRIDGE_LOG_WAIT_MS) != 0)
            bridge_say("[D]-[vdp_logfile.c]-[%04d]-sem_wait_ex [%03d] failure!msg:%s\n", __LINE__, BRIDGE_TASK_LOGFILE,
                   strerror(errno));
    }
    return nullptr;
}

}  // namespace

int PushBusinessMessage(const char* format, ...)
{
    if (business.closed.load() || !ring_ready()) return 0;
    char text[BRIDGE_LOG_MESSAGE];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    char now[TIME_TEXT_SIZE];
    get_format_time(now);
    char record[BRIDGE_LOG_MESSAGE];  // BRIDGE_LOG_RECORD_MAX characters and the zero
    int n = snprintf(record, sizeof record, "[%s]-%s", now, text);
    if (n < 0) return 0;
    int length = n < BRIDGE_LOG_RECORD_MAX ? n : BRIDGE_LOG_RECORD_MAX;
    push_vdp_common_queue(&vdp_logfile_inner_queue, reinterpret_cast<const uint8_t*>(record), length + 1);
    return 0;
}

int InitialLogFileLines()
{
    ring_ready();
    int result = -1;
    int err = 0;
    {
        std::lock_guard<std::mutex> g(business.lock);
        business.logfile_name = form_name();
        business.logfile_line = 0;
        if (!business.logfile_name.empty()) {
            bool mended = false;
            result = line_log_count(business.logfile_name.c_str(), &mended);
            if (result < 0) err = errno;
            else business.logfile_line = result;
            if (mended) bridge_say("[D]-[vdp_logfile.c]-[%04d]-its last line was cut short: ended it\n", __LINE__);
        }
        bridge_say("log file lines = %d\n", business.logfile_line);
    }
    if (err != 0) bridge_say_log("[E]-[vdp_logfile.c]-[%04d]-parse error:%s\n", __LINE__, strerror(err));
    return result;
}

int OpenLogFile()
{
    std::lock_guard<std::mutex> g(business.lock);
    return open_locked();
}

int vdp_logfile_inner_data_process(const char* record)
{
    std::lock_guard<std::mutex> g(business.lock);
    return write_locked(record != nullptr ? record : "");
}

int JudgeLogFileLength()
{
    std::lock_guard<std::mutex> g(business.lock);
    return judge_locked();
}

int init_vdp_logfile_task()
{
    if (!ring_ready()) return -1;
    business.closed.store(false);
    if (vdp_task_setup(&task_logfile, BRIDGE_TASK_LOGFILE, &vdp_logfile_inner_queue, nullptr, nullptr,
                       "vdp_logfile.c") != 0)
        return -1;
    if (task_logfile.run.load() != 0) return 0;
    task_logfile.run.store(1);
    int e = pthread_create(&task_logfile.thread, nullptr, vdp_logfile_task, nullptr);
    if (e != 0) {
        task_logfile.run.store(0);
        bridge_say_log("[E]-[vdp_logfile.c]-[%04d]-Create task thread Failure,%s\n", __LINE__, strerror(e));
        return -1;
    }
    bridge_say("[D]-[vdp_logfile.c]-[%04d]-vdp_logfile_task starting............\n", __LINE__);
    return 0;
}

int exit_vdp_logfile_task()
{
    business.closed.store(true);
    int rc = 0;
    if (task_logfile.run.exchange(0) != 0) {
        sem_post(&vdp_logfile_inner_queue.sem);  // the thread sees the flag at once
        int e = pthread_join(task_logfile.thread, nullptr);
        if (e != 0) {
            bridge_say("[E]-[vdp_logfile.c]-[%04d]-pthread_join call failure!msg:%s\n", __LINE__, strerror(e));
            rc = -1;
        }
    }
    // Release the ring: what was left is not written. It stays set up, so
    // a push that raced the close lands in a ring nobody reads, never in
    // released memory.
    if (vdp_logfile_inner_queue.ready.load())
        while (pop_vdp_common_queue(&vdp_logfile_inner_queue, 1) == 2) {
        }
    return rc;
}

int GetLogFileLines()
{
    std::lock_guard<std::mutex> g(business.lock);
    return business.logfile_line;
}

std::string GetLogFileName()
{
    std::lock_guard<std::mutex> g(business.lock);
    return business.logfile_name;
}
