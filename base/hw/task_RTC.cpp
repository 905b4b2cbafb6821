// Clock requests on the sundry task (type 6): set, read and the slow
// periodic step of timerRtc; and the day/night state the ring scenes ask.
#include "base/hw/rtc.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/hw/sundry.h"
#include "base/runtime/vdp_task.h"

#include <atomic>
#include <cstdio>

Os_Timer timerRtc;

namespace {

struct Rtc_State {
    std::atomic<uint8_t> rtcHaveSet{0};  // read by any thread
    uint8_t rtcHaveSync = 0;             // the step's, on the sundry thread
    uint16_t rtcSyncTrigger = 0;
    bool timer_made = false;
};
Rtc_State rtc;

uint32_t get_u32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void put_u32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void build_message(uint8_t* m, uint8_t requester, uint32_t command, uint32_t date, uint32_t time)
{
    for (int i = 0; i < RTC_MSG_LEN; i++) m[i] = 0;
    m[0] = TASK_ID_SUNDRY;
    m[1] = requester;
    m[2] = SUNDRY_MSG_CLOCK;
    put_u32(m + 4, command);
    put_u32(m + RTC_MSG_DATE_AT, date);
    put_u32(m + RTC_MSG_TIME_AT, time);
}

void periodic_step()
{
    // The first step reads the clock, then every RTC_SYNC_EVERY-th one.
    if (rtc.rtcHaveSync == 0) {
        rtc.rtcHaveSync = 1;
        rtc.rtcSyncTrigger = 0;
        RtcSyncSend();
        return;
    }
    if (++rtc.rtcSyncTrigger >= RTC_SYNC_EVERY) {
        rtc.rtcSyncTrigger = 0;
        RtcSyncSend();
    }
}

// Date first, then the time (not after a refused date). Only a clock that
// took both counts as set.
bool apply_set(uint32_t date, uint32_t time)
{
    const bool ok = RtcSetDate(date) == 0 && RtcSetTime(time) == 0;
    if (ok) rtc.rtcHaveSet.store(1);
    else printf("clock: the set request failed: the clock stays as it was\n");
    return ok;
}

}  // namespace

int GetRtcState()
{
    if (rtc.rtcHaveSet.load() == 0) return RTC_STATE_UNSET;
    uint32_t delimit = io_param_default(ID_34_DAY_NIGHIT_DELIMIT);
    uint8_t b[IO_VALUE_MAX + 1] = {};
    if (io_server_read_number(ID_34_DAY_NIGHIT_DELIMIT, b) == 0) delimit = b[0] | b[1] << 8;
    else printf("clock: parameter 34 not read: the factory night hours hold\n");
    const uint8_t start = BinToBcd(static_cast<int>(delimit & 0xFF));
    const uint8_t end = BinToBcd(static_cast<int>(delimit >> 8));
    const uint8_t hour = rtc_hour(RtcGetTime());
    // A night within one day (start before end) runs from start to end; the
    // usual one spans midnight.
    if (start < end) return hour >= start && hour < end ? 1 : 0;
    return hour < end || hour >= start ? 1 : 0;
}

void RTCResponse(uint8_t requester)
{
    Vdp_Common_Task* task = GetTaskAccordingMsgID(requester);
    if (task == nullptr) return;
    const uint8_t reply[4] = {requester, TASK_ID_SUNDRY, RTC_REPLY_TYPE, 0};
    push_vdp_common_queue(task->sync_queue, reply, sizeof reply);
}

void qel_TaskProcessEvent_Rtc(const uint8_t* message, int length)
{
    if (message == nullptr || length < RTC_MSG_LEN) return;
    const uint8_t requester = message[1];
    switch (get_u32(message + 4)) {
    case RTC_CMD_SET:
        // A failed set sends no reply: the requester's wait ends in 0.
        if (apply_set(get_u32(message + RTC_MSG_DATE_AT), get_u32(message + RTC_MSG_TIME_AT)) &&
            requester != TASK_ID_SUNDRY)
            RTCResponse(requester);
        break;
    case RTC_CMD_READ: RtcSyncSend(); break;
    case RTC_CMD_STEP: periodic_step(); break;
    default: break;
    }
}

int API_RtcSet(uint8_t requester, uint32_t date, uint32_t time)
{
    if (requester == TASK_ID_SUNDRY) return apply_set(date, time) ? 1 : 0;
    uint8_t m[RTC_MSG_LEN];
    build_message(m, requester, RTC_CMD_SET, date, time);
    Vdp_Common_Queue* own = OS_GetOwnSyncQueue();
    uint8_t reply[8];
    int n = sizeof reply;
    WaitForBusinessACK(own, SUNDRY_MSG_CLOCK, reply, &n, 1);  // a stale reply
    if (push_vdp_common_queue(&vdp_sundry_mesg_queue, m, RTC_MSG_LEN) != 0) return 0;
    n = sizeof reply;
    return WaitForBusinessACK(own, SUNDRY_MSG_CLOCK, reply, &n, RTC_SET_WAIT_MS) == 1 ? 1 : 0;
}

int API_RtcSyncSend()
{
    uint8_t m[RTC_MSG_LEN];
    build_message(m, static_cast<uint8_t>(GetMsgIDAccordingPid(pthread_self())), RTC_CMD_READ, 0, 0);
    return push_vdp_common_queue(&vdp_sundry_mesg_queue, m, RTC_MSG_LEN);
}

void TimerRtcCallBack()
{
    uint8_t m[RTC_MSG_LEN];
    build_message(m, SOURCE_ID_NONE, RTC_CMD_STEP, 0, 0);
    push_vdp_common_queue(&vdp_sundry_mesg_queue, m, RTC_MSG_LEN);
    OS_RetriggerTimer(&timerRtc);
}

int qel_TaskInit_Rtc()
{
    RtcInit();
    if (!rtc.timer_made) rtc.timer_made = OS_CreateTimer(&timerRtc, TimerRtcCallBack, RTC_TIMER_TICKS) > 0;
    if (rtc.timer_made) OS_StartTimer(&timerRtc);
    return 0;
}
