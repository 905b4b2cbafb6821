// Health supervision: the MCU watches the SoC and can reset the whole unit.
// The watch is fed once a minute, and only when the SIP agent's link thread
// answered the heartbeat asked of it; four minutes without an answer ask the
// MCU for a global reset. The same one-second timer drives the daily reboot
// in the small hours and the manual registration countdown. The restarts
// used across the unit live here too, and an IP heartbeat that nothing starts.
#include "base/supervise/health.h"

#include "base/mcu/mcu_uart.h"
#include "base/runtime/os_timer.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/supervise/device_identity.h"
#include "platform/cmd_runner.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

// Paces supervision with a one-second timer callback: each tick lowers the registration countdown,
// and every sixtieth asks for a heartbeat, raises the count of unanswered minutes and polls the
// daily reboot. The answer enters through RecvThreadHeartbeatReply, whose stored callback feeds
// the MCU and zeroes that count. Stm8HeartBeatServiceInit has to run first, since it creates the
// timer and installs the reboot function. The IP heartbeat is separate, with its own timer and
// lock and a reboot count kept in a file so that it outlives the reboots it causes.
Health_Hooks health_hooks;

namespace {

constexpr int kTimerTicks = OS_TICKS_PER_SECOND;  // 1 s
constexpr int kSecondsPerMinute = 60;
constexpr int kMinutesBeforeReset = 2;            // a count above this: the fourth minute without an answer
constexpr int kRestartGapMs = 500;
constexpr int kPollsPerCheck = 15;
// One second short of seven days (7 * 86400 - 1). Above this uptime the nightly reboot is due even
// with the daily flag off.
constexpr int64_t kWeekSeconds = 604799;
constexpr int kRebootWaitMs = 2000;
constexpr int kIpHeartbeatWaitSeconds = 240;
constexpr int kIpHeartbeatRebootsInARow = 3;

// MCU heartbeat (stm8HeartBeatRun).
struct Stm8_HeartBeat_Run {
    Os_Timer timer{};
    bool timer_created = false;
    uint16_t seconds = 0;  // 0..59
    // Advanced on the timer thread, cleared on the SIP link's receive thread.
    std::atomic<int> minutes_without_answer{0};
    // Held by the timer callback for its whole run, while the thread heartbeat and auto-reboot
    // locks are taken inside it. Code holding one of those must not take this one, or the two
    // threads can block each other.
    std::mutex lock;
};
Stm8_HeartBeat_Run stm8HeartBeatRun;

// Thread heartbeat.
struct Thread_Heartbeat {
    std::mutex lock;  // ThreadHeartbeat_Lock
    uint32_t mask = 0;  // ThreadHeartbeat_Mask: bits still expected
    Thread_Heartbeat_Callback callback = nullptr;  // ThreadHeartbeat_Callback
};
Thread_Heartbeat thread_heartbeat;

// Seconds left of the manual registration; the page and the timer thread.
std::atomic<int> manual_register_timeout{0};

// Automatic reboot (my_auto_reboot).
struct Auto_Reboot {
    std::mutex lock;
    uint32_t counter = 0;                 // 0..14
    // Starts at 1, so the daily reboot stays on when the stored setting cannot be read.
    std::atomic<int> everyday{1};         // the daily-reboot flag
    Auto_Reboot_Function reboot = nullptr;
    // 1 makes the next check inside the reboot window skip its reboot; that check, or one outside
    // the window, clears it.
    std::atomic<int> poweron{0};          // poweron_auto_reboot_invaliable
};
Auto_Reboot my_auto_reboot;

// IP heartbeat (ipHeartBeatRun); not started.
struct Ip_HeartBeat_Run {
    Os_Timer timer{};
    bool timer_created = false;
    uint16_t seconds = 0;
    int reboot_times = 0;
    int state = 0;  // 0 counting, 1 waiting for an answer
    uint16_t wait = 0;
    std::mutex lock;
};
Ip_HeartBeat_Run ipHeartBeatRun;

// False when the time cannot be converted; both callers then treat the unit as outside their time
// window.
bool local_now(struct tm& tm)
{
    time_t now = plat_time();
    return localtime_r(&now, &tm) != nullptr;
}

void save_clock()
{
    if (health_hooks.save_clock != nullptr) health_hooks.save_clock();
}

void time_to_mcu()
{
    if (health_hooks.time_to_mcu != nullptr) health_hooks.time_to_mcu();
}

}  // namespace

// ---- MCU heartbeat ----

int Stm8HeartBeatServiceInit()
{
    {
        std::lock_guard<std::mutex> g(stm8HeartBeatRun.lock);
        stm8HeartBeatRun.seconds = 0;
        stm8HeartBeatRun.minutes_without_answer.store(0);
        if (!stm8HeartBeatRun.timer_created) {
            // The daily reboot and the registration countdown run on this timer too, so a failure
            // here leaves them off as well. timer_created keeps a second call from creating
            // another timer.
            if (OS_CreateTimer(&stm8HeartBeatRun.timer, Stm8HeartBeatServiceTimerCallback, kTimerTicks) < 0) {
                printf("Stm8HeartBeatServiceInit: no timer left: the MCU heartbeat is off\n");
                return -1;
            }
            stm8HeartBeatRun.timer_created = true;
        }
    }
    // Feeds the watch at once, without waiting for an answer, because the first feed driven by the
    // timer comes a minute later at the earliest.
    api_uart_send_pack(UART_TYPE_HEARTBEAT_A, nullptr, 0);
    api_uart_send_pack(UART_TYPE_HEARTBEAT_B, nullptr, 0);
    auto_reboot_init(HardwareRestar);
    manual_register_disable();
    // Started last, so that the first tick already finds the reboot function and the cleared
    // countdown.
    OS_StartTimer(&stm8HeartBeatRun.timer);
    printf("Stm8HeartBeatServiceInit: a heartbeat to the MCU every minute the SIP agent's link answers\n");
    return 0;
}

void Stm8HeartBeatServiceTimerCallback()
{
    std::lock_guard<std::mutex> g(stm8HeartBeatRun.lock);
    if (++stm8HeartBeatRun.seconds >= kSecondsPerMinute) {
        if (health_hooks.minute_clock != nullptr) health_hooks.minute_clock();
        stm8HeartBeatRun.seconds = 0;
        SendAllThreadHeartbeatApply(SendHeartBeatToStm8);
        // fetch_add gives the count before the increment: four unanswered minutes in a row see 0,
        // 1, 2 and 3, and only 3 is above 2. The count is not cleared here, so the reset is asked
        // for again each minute until an answer arrives or the unit goes down.
        if (stm8HeartBeatRun.minutes_without_answer.fetch_add(1) > kMinutesBeforeReset) HardwareRestar();
        auto_reboot_polling();
    }
    manual_register_decrease();
    OS_StartTimer(&stm8HeartBeatRun.timer);
}

// Takes no lock on purpose of order: the answer can arrive while the timer callback still holds
// stm8HeartBeatRun.lock, so the count is cleared through its atomic alone.
void SendHeartBeatToStm8()
{
    api_uart_send_pack(UART_TYPE_HEARTBEAT_B, nullptr, 0);
    api_uart_send_pack(UART_TYPE_HEARTBEAT_A, nullptr, 0);
    stm8HeartBeatRun.minutes_without_answer.store(0);
}

int stm8_heartbeat_minutes_without_answer() { return stm8HeartBeatRun.minutes_without_answer.load(); }

// ---- Thread heartbeat ----

void SendAllThreadHeartbeatApply(Thread_Heartbeat_Callback callback)
{
    printf("SendAllThreadHeartbeatApply !!!!!!!!!!!!!\n");
    // Expected before it is asked: an answer may come back before the ask returns.
    {
        std::lock_guard<std::mutex> g(thread_heartbeat.lock);
        thread_heartbeat.mask = THREAD_HEARTBEAT_SIP_LINK;
        thread_heartbeat.callback = callback;
    }
    // With this hook empty nothing is asked, yet the caller's count of unanswered minutes still
    // rises towards the reset.
    if (health_hooks.apply_heartbeat != nullptr) health_hooks.apply_heartbeat();
}

void RecvThreadHeartbeatReply(uint32_t mask)
{
    Thread_Heartbeat_Callback run = nullptr;
    {
        std::lock_guard<std::mutex> g(thread_heartbeat.lock);
        thread_heartbeat.mask &= ~mask;
        if (thread_heartbeat.mask == 0 && thread_heartbeat.callback != nullptr) {
            // Taken out under the lock and run after it is released, so a duplicate answer finds
            // no callback and the callback itself may use the thread heartbeat functions.
            run = thread_heartbeat.callback;
            thread_heartbeat.callback = nullptr;
        }
    }
    if (run == nullptr) return;
    run();
    printf("RecvThreadHeartbeatReply Finish!!!!!!!!!!!!!\n");
}

// ---- Manual registration countdown ----

void manual_register_enable() { manual_register_timeout.store(MANUAL_REGISTER_SECONDS); }

void manual_register_disable() { manual_register_timeout.store(0); }

int get_manual_register_count() { return manual_register_timeout.load(); }

void manual_register_decrease()
{
    // A failed exchange reloads left with the current count, so the loop retries with a fresh
    // value and stops if the page has just set it to 0.
    int left = manual_register_timeout.load();
    // The page may enable or disable it meanwhile: only a count still the same is taken down.
    while (left > 0 && !manual_register_timeout.compare_exchange_weak(left, left - 1)) {
    }
    // left is the count before this tick, so 1 means this very call took it to 0. A countdown of
    // 25 informs on its 25th tick; one that was disabled leaves 0 here and informs nobody.
    if (left == 1 && health_hooks.inform != nullptr) health_hooks.inform(INFORM_MANUAL_REGISTER_TIMEOUT);
}

// ---- Automatic reboot ----

void auto_reboot_init(Auto_Reboot_Function reboot)
{
    // The stored setting counts from the start, not only once the installer page read it.
    auto_reboot_everyday_is_enable();
    struct tm tm;
    // A unit started at 03:01, perhaps by the daily reboot itself, has its first check near 03:16,
    // still inside the window, and would reboot again without this flag. One started after 03:10
    // is first checked after 03:20, outside it.
    bool in_start_window = local_now(tm) && ((tm.tm_hour == 2 && tm.tm_min >= 50) ||
                                             (tm.tm_hour == 3 && tm.tm_min <= 10));
    std::lock_guard<std::mutex> g(my_auto_reboot.lock);
    my_auto_reboot.reboot = reboot;
    my_auto_reboot.counter = 0;
    my_auto_reboot.poweron.store(in_start_window ? 1 : 0);
}

void auto_reboot_deinit()
{
    std::lock_guard<std::mutex> g(my_auto_reboot.lock);
    my_auto_reboot.reboot = nullptr;
}

int auto_reboot_polling()
{
    Auto_Reboot_Function reboot = nullptr;
    {
        // The no_disturb and menu_on hooks run under this lock, so they must not call
        // auto_reboot_polling_reset or auto_reboot_deinit.
        std::lock_guard<std::mutex> g(my_auto_reboot.lock);
        if (++my_auto_reboot.counter < kPollsPerCheck) return 0;
        my_auto_reboot.counter = 0;

        int64_t uptime = plat_uptime_s();
        if (uptime < 0) {
            printf("Failed to get sysinfo, errno:%u, reason:%s\n", static_cast<unsigned>(errno), strerror(errno));
            uptime = -1;
        }
        printf("auto_reboot_polling: system tick is %d\n", static_cast<int>(uptime));

        struct tm tm;
        // The window spans 21 minutes and checks come 15 apart, so at least one falls inside it:
        // for example 03:02, then 03:17.
        bool in_window = local_now(tm) && tm.tm_hour == 3 && tm.tm_min <= 20;
        // A check outside the window means the night the unit started in has passed.
        if (!in_window) my_auto_reboot.poweron.store(0);
        // A failed uptime reading is -1 and counts as less than a week, so the daily flag alone
        // decides then.
        if (uptime <= kWeekSeconds && my_auto_reboot.everyday.load() == 0) return 0;
        if (!in_window) return 0;

        int no_disturb = health_hooks.no_disturb != nullptr ? health_hooks.no_disturb() : 0;
        if (my_auto_reboot.poweron.load() != 0 || no_disturb > 0) {
            my_auto_reboot.poweron.store(0);
            return 0;
        }
        // The counter is already back at 0, so the next try comes 15 polls later: blocked at 03:02
        // it tries again at 03:17, blocked at 03:10 it has missed this night.
        if (health_hooks.menu_on != nullptr && health_hooks.menu_on() != 0) return 1;
        reboot = my_auto_reboot.reboot;
    }
    if (reboot != nullptr) {
        printf("auto_reboot_polling: the daily reboot\n");
        // Called after the lock is released, because the restart sleeps and would otherwise hold
        // up auto_reboot_deinit and auto_reboot_polling_reset.
        reboot();
        plat_sleep_ms(kRebootWaitMs);
    }
    return 0;
}

void auto_reboot_polling_reset()
{
    std::lock_guard<std::mutex> g(my_auto_reboot.lock);
    my_auto_reboot.counter = 0;
}

int auto_reboot_everyday_is_enable()
{
    uint8_t value[8] = {};
    // A failed read leaves the flag at its last known value.
    if (API_Event_IoServer_InnerRead_All(ID_187_AUTO_REBOOT, value) == 0)
        my_auto_reboot.everyday.store(value[0] != 0 ? 1 : 0);
    return my_auto_reboot.everyday.load();
}

int auto_reboot_everyday_enable(int on)
{
    const uint8_t value = on != 0 ? 1 : 0;
    // Set before the write, so the new choice holds for this run even if storing it fails.
    my_auto_reboot.everyday.store(value);
    return API_Event_IoServer_InnerWrite_All(ID_187_AUTO_REBOOT, &value);
}

int poweron_auto_reboot_invaliable() { return my_auto_reboot.poweron.load(); }

// ---- Restarts ----

void HardwareRestar()
{
    printf("HardwareRestar: the MCU is asked for a global reset\n");
    save_clock();
    time_to_mcu();
    // Blocks the caller for half a second between the time packet and the reset request; on the
    // timer thread this also delays the tick.
    plat_sleep_ms(kRestartGapMs);
    api_notify_global_reset();
}

void SoftRestar()
{
    printf("SoftRestar: the unit reboots\n");
    save_clock();
    time_to_mcu();
    plat_sleep_ms(kRestartGapMs);
    plat_run({"reboot"});
}

void ReceiveRestarNotify()
{
    time_to_mcu();
    save_clock();
}

// ---- IP heartbeat ----

int IPHeartBeatServiceInit()
{
    const int times = ReadHeartBeatRebootTimes();
    std::lock_guard<std::mutex> g(ipHeartBeatRun.lock);
    ipHeartBeatRun.reboot_times = times;
    ipHeartBeatRun.state = 0;
    ipHeartBeatRun.seconds = 0;
    ipHeartBeatRun.wait = 0;
    if (!ipHeartBeatRun.timer_created) {
        if (OS_CreateTimer(&ipHeartBeatRun.timer, IPHeartBeatServiceTimerCallback, kTimerTicks) < 0) return -1;
        ipHeartBeatRun.timer_created = true;
    }
    OS_StartTimer(&ipHeartBeatRun.timer);
    return 0;
}

void IPHeartBeatServiceTimerCallback()
{
    bool reboot = false;
    {
        std::lock_guard<std::mutex> g(ipHeartBeatRun.lock);
        const uint16_t node = GetSysVerInfo_IP_NODE_ID();
        if (ipHeartBeatRun.state == 0) {
            // The node id is the delay in seconds, which spreads the units out: node 20 sends on
            // its 20th tick, node 0 or 1 on the first.
            if (++ipHeartBeatRun.seconds >= node) {
                SendHeartBeat();
                ipHeartBeatRun.state = 1;
                ipHeartBeatRun.wait = 0;
            }
        } else if (++ipHeartBeatRun.wait >= kIpHeartbeatWaitSeconds) {
            // Node 1 does not reboot for a missing answer. Other units stop after three reboots in
            // a row, until ReceiveHeartBeat clears the count.
            if (ipHeartBeatRun.reboot_times < kIpHeartbeatRebootsInARow && node != 1) {
                ipHeartBeatRun.reboot_times++;
                // Stored before the reboot, which wipes the count in memory; without it the limit
                // of three would never be reached.
                WriteHeartBeatRebootTimes(ipHeartBeatRun.reboot_times);
                reboot = true;
            }
            ipHeartBeatRun.state = 0;
            ipHeartBeatRun.seconds = 0;
            ipHeartBeatRun.wait = 0;
        }
    }
    // Done outside the lock, since SoftRestar sleeps and ReceiveHeartBeat would wait for it.
    if (reboot) HeartBeatServiceDeviceReboot();
    OS_StartTimer(&ipHeartBeatRun.timer);
}

void ReceiveHeartBeat()
{
    std::lock_guard<std::mutex> g(ipHeartBeatRun.lock);
    // Applies in both states: it ends a wait for an answer, and it also restarts the delay of a
    // unit that has not sent yet.
    ipHeartBeatRun.state = 0;
    ipHeartBeatRun.seconds = 0;
    ipHeartBeatRun.wait = 0;
    // Written only when it changes: a heartbeat comes every few minutes.
    if (ipHeartBeatRun.reboot_times != 0) {
        ipHeartBeatRun.reboot_times = 0;
        WriteHeartBeatRebootTimes(0);
    }
}

int SendHeartBeat()
{
    const uint16_t node = GetSysVerInfo_IP_NODE_ID();
    // High byte first: node 300 (0x012C) goes out as 0x01, 0x2C.
    const uint8_t payload[2] = {static_cast<uint8_t>(node >> 8), static_cast<uint8_t>(node)};
    in_addr group{};
    inet_pton(AF_INET, "236.6.6.1", &group);
    if (health_hooks.search_send == nullptr) return -1;
    return health_hooks.search_send(group.s_addr, SWITCH_IP_HEARTBEAT, payload, sizeof payload) == 0 ? 0 : -1;
}

// A missing file, unreadable text or a negative number all give 0, which allows the full three
// reboots again.
int ReadHeartBeatRebootTimes()
{
    std::string text;
    if (plat_read_file(HEARTBEAT_SERVICE_DATA_FILE, text, 256) != 0) return 0;
    int times = 0;
    if (sscanf(text.c_str(), "#HeartBeatRebootTimes = %d", &times) != 1 || times < 0) {
        printf("%s: no reboot count in it, taken as 0\n", HEARTBEAT_SERVICE_DATA_FILE);
        return 0;
    }
    return times;
}

int WriteHeartBeatRebootTimes(int times)
{
    char line[64];
    // The longest int still fits well within 64 bytes, so n is the true length of the line.
    int n = snprintf(line, sizeof line, "#HeartBeatRebootTimes = %d\r\n", times);
    if (plat_write_file_atomic(HEARTBEAT_SERVICE_DATA_FILE, line, static_cast<size_t>(n)) != 0) {
        printf("open %s error.\n", HEARTBEAT_SERVICE_DATA_FILE);
        return -1;
    }
    return 0;
}

void HeartBeatServiceDeviceReboot() { SoftRestar(); }
