// Business log task (id 120): the numbered event lines of the business log,
// their count, and the trim that keeps the file between 500 and 1,000 lines.
#include "base/supervise/debug_sbu.h"

#include "base/util/util_line_log.h"
#include "platform/cmd_runner.h"
#include "platform/plat_time.h"
#include "platform/plat_trace.h"
#include "platform/unit_root.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <unistd.h>

char logfile_name[LOGFILE_NAME_MAX + 1];
Vdp_Common_Queue vdp_debug_sbu_inner_queue;
Os_Timer log_sync_timer;

namespace {

struct Log_State {
    std::mutex lock;          // the open file, the count and the file itself
    std::string path;         // the log as a unit path ("" no log)
    FILE* logfile = nullptr;
    int logfile_line = 0;
    bool timer_made = false;
};
Log_State business;

int open_locked()
{
    if (business.logfile != nullptr) return 0;
    if (business.path.empty()) return -1;
    business.logfile = plat_fopen(business.path.c_str(), "a+");
    if (business.logfile == nullptr) {
        printf("business log: cannot open %s: %s\n", logfile_name, strerror(errno));
        return -1;
    }
    return 0;
}

void close_locked()
{
    if (business.logfile == nullptr) return;
    fflush(business.logfile);
    fsync(fileno(business.logfile));
    fclose(business.logfile);
    business.logfile = nullptr;
}

int write_locked(std::string_view text)
{
    if (business.logfile == nullptr) return -1;
    const std::string line = line_log_one_line(text);  // the count must follow the file
    if (fprintf(business.logfile, "%04d %s", business.logfile_line + 1, line.c_str()) < 0 || fflush(business.logfile) != 0) {
        printf("business log: record not written: %s\n", strerror(errno));
        clearerr(business.logfile);
        return -1;
    }
    return ++business.logfile_line;
}

int justify_locked()
{
    if (business.logfile_line < LOG_TRIM_LINES) return business.logfile_line;
    if (business.path.empty()) {
        printf("business log: cannot read %s for its trim\n", logfile_name);
        return -1;
    }
    int kept = line_log_trim(business.path.c_str(), LOG_TRIM_LINES, LOG_TRIM_DROP, "business_log_trim");
    if (kept < 0) {
        printf("business log: trim failed (%s): the log stays as it was\n", strerror(errno));
        return -1;
    }
    business.logfile_line = kept;  // fewer than LOG_TRIM_LINES: changed behind the count's back
    return kept;
}

void* vdp_debug_sbu_task(void* arg)
{
    vdp_common_task_loop(static_cast<Vdp_Common_Task*>(arg));
    return nullptr;
}

// The log's unit path from HOME, or "" with the reason printed.
std::string form_name()
{
    logfile_name[0] = '\0';
    const char* home = getenv("HOME");
    if (home == nullptr) {
        printf("business log: HOME is not set: no business log\n");
        return {};
    }
    int n = snprintf(logfile_name, sizeof logfile_name, "%smnt/nand1-2/business.log", home);
    if (n < 0 || n > LOGFILE_NAME_MAX) {
        printf("business log: the name under HOME is longer than %d characters: no business log\n",
               LOGFILE_NAME_MAX);
        logfile_name[0] = '\0';
        return {};
    }
    std::string unit = plat_unit_path(logfile_name);
    if (unit.empty()) printf("business log: %s is outside the unit root: no business log\n", logfile_name);
    return unit;
}

}  // namespace

int InitialLogFileLines()
{
    std::lock_guard<std::mutex> g(business.lock);
    business.path = form_name();
    business.logfile_line = 0;
    if (!business.path.empty()) {
        bool mended = false;
        int lines = line_log_count(business.path.c_str(), &mended);
        if (lines < 0) {
            printf("business log: cannot open %s: %s\n", logfile_name, strerror(errno));
        } else {
            business.logfile_line = lines;
            // A record cut short by a power cut was ended, or the next one would join it.
            if (mended) printf("business log: its last line was cut short: ended it\n");
        }
    }
    printf("log file lines = %d\n", business.logfile_line);
    return business.logfile_line;
}

int OpenLogFile()
{
    std::lock_guard<std::mutex> g(business.lock);
    return open_locked();
}

int CloseLogFile()
{
    std::lock_guard<std::mutex> g(business.lock);
    close_locked();
    return 0;
}

int write_rec_to_log_doc(const char* text)
{
    std::lock_guard<std::mutex> g(business.lock);
    return write_locked(text != nullptr ? text : "");
}

int JustifyLogFileLength()
{
    std::lock_guard<std::mutex> g(business.lock);
    return justify_locked();
}

int RemoveLogFile()
{
    std::lock_guard<std::mutex> g(business.lock);
    close_locked();
    if (!business.path.empty()) unlink(plat_path(business.path).c_str());
    business.logfile_line = 0;
    return 0;
}

int CopyLogFile(const char* path)
{
    if (path == nullptr || path[0] == '\0') return -1;
    std::lock_guard<std::mutex> g(business.lock);
    if (business.path.empty()) return -1;
    if (business.logfile != nullptr) fflush(business.logfile);
    int rc = plat_run({"cp", business.path, path});
    if (rc != 0) {
        printf("business log: copy to %s failed (%d)\n", path, rc);
        return -1;
    }
    return 0;
}

int read_rec_fm_log_doc() { return 0; }

int GetLogFileLines()
{
    std::lock_guard<std::mutex> g(business.lock);
    return business.logfile_line;
}

FILE* OpenLogFileForRead()
{
    std::lock_guard<std::mutex> g(business.lock);
    if (business.path.empty()) return nullptr;
    return plat_fopen(business.path.c_str(), "r");
}

void* API_add_log_item(int /*code*/, const char* tag, const char* format, ...)
{
    char text[LOG_RECORD_MAX + 1];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    for (char* p = text; *p != '\0'; p++)
        if (isspace(static_cast<unsigned char>(*p))) *p = '_';
    const time_t now = plat_time();
    struct tm t {};
    localtime_r(&now, &t);
    // Byte 0 the record's length, then the record and its NUL.
    uint8_t message[1 + LOG_RECORD_MAX + 1];
    char* record = reinterpret_cast<char*>(message + 1);
    int n = snprintf(record, LOG_RECORD_MAX + 1, "%02d%02d%02d_%02d:%02d:%02d %s %s", t.tm_year % 100,
                     t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                     tag != nullptr && tag[0] != '\0' ? tag : "-", text);
    if (n < 0) return nullptr;
    if (n > LOG_RECORD_MAX) n = LOG_RECORD_MAX;
    message[0] = static_cast<uint8_t>(n);
    const int length = n + 2;
    // With tracing on, each item is also a trace mark: the log file keeps
    // whole seconds only, a mark the moment of the event.
    if (plat_trace_on()) plat_trace("log", "%s", record);
    if (vdp_debug_sbu_inner_queue.buffer.load() == nullptr) {
        printf("business log: no log task: record dropped: %s\n", record);
        return nullptr;
    }
    // A burst of events may fill the 500-byte ring for a moment: the log task
    // writes a record in well under a millisecond.
    const int64_t until = plat_mono_ms() + LOG_POST_WAIT_MS;
    while (push_vdp_common_queue(&vdp_debug_sbu_inner_queue, message, length) != 0) {
        if (plat_mono_ms() >= until) {
            printf("business log: the log task's queue is full: record dropped: %s\n", record);
            return nullptr;
        }
        plat_sleep_ms(10);
    }
    return nullptr;
}

void vdp_debug_sbu_inner_data_process(uint8_t* message, int length)
{
    if (length < 1) return;
    if (message[0] == 0) {
        {
            std::lock_guard<std::mutex> g(business.lock);
            close_locked();
            justify_locked();
            open_locked();
        }
        printf("sync to log doc ok!\n");
        return;
    }
    if (length < 2) {
        printf("business log: a record without its text dropped\n");
        return;
    }
    printf("desc_len = %d,0x%02x,0x%02x\n", message[0], message[1], length > 2 ? message[2] : 0);
    const char* text = reinterpret_cast<const char*>(message + 1);
    std::string_view record(text, strnlen(text, static_cast<size_t>(length - 1)));
    {
        std::lock_guard<std::mutex> g(business.lock);
        // Closed by a remove or a failed reopen: the record opens it again.
        open_locked();
        write_locked(record);
    }
    if (business.timer_made) OS_RetriggerTimer(&log_sync_timer);
}

void LogSyncTimerCallback()
{
    const uint8_t sync = 0;
    // A full queue: try again a period later rather than never sync.
    if (push_vdp_common_queue(&vdp_debug_sbu_inner_queue, &sync, 1) != 0) OS_RetriggerTimer(&log_sync_timer);
}

int qel_TaskInit_debug_sbu()
{
    InitialLogFileLines();
    OpenLogFile();
    init_vdp_common_queue(&vdp_debug_sbu_inner_queue, LOG_QUEUE_SIZE, vdp_debug_sbu_inner_data_process,
                          &task_debug_sbu);
    // Made before the task runs: its first record restarts it.
    if (!business.timer_made) business.timer_made = OS_CreateTimer(&log_sync_timer, LogSyncTimerCallback, LOG_SYNC_TICKS) > 0;
    init_vdp_common_task(&task_debug_sbu, TASK_ID_DEBUG_SBU, vdp_debug_sbu_task, &vdp_debug_sbu_inner_queue,
                         nullptr);
    return 0;
}

int exit_vdp_debug_sbu_task()
{
    // The thread waits for a message without limit: a sync wakes it.
    task_debug_sbu.running.store(0);
    const uint8_t sync = 0;
    push_vdp_common_queue(&vdp_debug_sbu_inner_queue, &sync, 1);
    exit_vdp_common_task(&task_debug_sbu);
    OS_StopTimer(&log_sync_timer);
    CloseLogFile();
    exit_vdp_common_queue(&vdp_debug_sbu_inner_queue);
    return 0;
}
