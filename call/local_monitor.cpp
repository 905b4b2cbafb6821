// Monitor task (task 116): the one monitor of the unit. A local monitor of a
// door station or a bus camera, started from the monitor page (an IP slave's
// through its master); being watched by an IP slave (the master opens the
// bus video for it); a monitor for the phone app over SIP. Each message is
// handled by state; the 1-s timer counts the elapsed seconds in the timer
// thread and ends a monitor at its limit, or 3 s after its page was left.
#include "call/local_monitor.h"

#include "base/bus/obj_OneDeviceCheck.h"
#include "base/bus/stack_ai.h"
#include "base/bus/unit_sr.h"
#include "base/hw/beep.h"
#include "base/hw/led.h"
#include "base/hw/power.h"
#include "base/hw/talk.h"
#include "base/runtime/os_timer.h"
#include "base/runtime/vdp_task.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/util/util_net.h"
#include "call/linphone_becall.h"
#include "call/linphone_if.h"
#include "media/audio/talk_audio.h"
#include "media/video/video_cs.h"
#include "media/video/video_source.h"
#include "net/registry/device_register.h"
#include "net/registry/ip_directory.h"
#include "net/proxy/media_trans.h"
#include "call/fish_eye.h"
#include "platform/plat_time.h"
#include "ui/page_framework.h"
#include "ui/video_menu.h"

#include <cstdio>
#include <cstring>

// Shared by the monitor task, whose handlers start and end monitors, and the timer thread, which
// counts elapsed and reads state and limit; that is why its fields are read and written as
// atomics. The state decides what a message does. Address and peer are kept from the start,
// because talk, unlock and stop act on them and not on anything in their own message.
Mon_Run_Record Mon_Run;
Vdp_Common_Queue vdp_localmon_mesg_queue;
Vdp_Common_Queue vdp_localmon_sync_queue;
Os_Timer timer_monitor_stop;
// Monotonic ms of the last local monitor's end and of the phone-app
// monitor's last moment alive; -1 never.
std::atomic<int64_t> local_mon_lasttime{-1};
std::atomic<int64_t> linphone_mon_lasttime{-1};

namespace {

constexpr int kAnswerWaitMs = 4000;
// Both ends belong to the range: 52, 53, 54 and 55 are doors.
constexpr uint8_t kDoorFirst = 52, kDoorLast = 55;
constexpr uint8_t kCmdTalk = 128, kCmdUnlock1 = 129, kCmdUnlock2 = 141;
constexpr uint8_t kVideoFlags = 64;
constexpr uint16_t kVideoValue = 30;
// Added to a door's address for the link check: door 53 is checked as 53 + 268 = 321.
constexpr int kLinkLogicalBase = 268;
// Seconds. A stored limit of 5 becomes 10 and one of 900 becomes 600; a parameter that cannot be
// read counts as 0 and so also gives 10.
constexpr uint16_t kLocalLimitMin = 10, kLocalLimitMax = 600;
constexpr uint16_t kViewerLimitMax = 90;
// Added to the stored limit without clamping: 60 gives 90 s, and an unreadable parameter still
// leaves 30 s.
constexpr uint16_t kPhoneLimitExtra = 30;
constexpr uint16_t kClientLease = 150;
// Compared with the count since its last clear. At counts 1 and 2 the timer does not look at the
// shown page, so a new monitor is not ended while its page is still coming up.
constexpr int kPageLeftSeconds = 3;

bool is_door(uint16_t address) { return address >= kDoorFirst && address <= kDoorLast; }
bool is_quad(uint16_t address) { return address >= 21 && address <= 24; }
// The role is stored by start_local alone, so within a local monitor this tells how that monitor
// was started, even if the setting has changed since.
bool ip_slave() { return Mon_Run.role.load() == 4; }
int64_t now_ms() { return plat_mono_ms(); }

void answer(const Monitor_Msg& m, uint8_t result) { LocalMonitor_Business_Respones(m.sender, m.type, result); }

// Reports a refused start or switch twice: to the menu with the code as four bytes, lowest first,
// and to the requester as result 1. It leaves Mon_Run as it is, so a caller must undo what it has
// opened before or around this call.
void fail(const Monitor_Msg& m, int32_t code)
{
    const uint8_t data[4] = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
                             static_cast<uint8_t>(code >> 16), static_cast<uint8_t>(code >> 24)};
    printf("monitor: type %d for %d failed (%d)\n", m.type, m.address, code);
    API_add_Inform_with_data_to_VideoMenu_queue(INFORM_MONITOR_FAILED, data, sizeof data);
    answer(m, 1);
}

// Inform 38 with the source's name, when the resource table names it.
void name_inform(uint16_t address)
{
    // Quad addresses 21 to 24 get no name inform.
    if (is_quad(address)) return;
    char name[48] = {};
    if (Get_MonResName_ByAddr(address, name, sizeof name) != 0) return;
    uint8_t data[1 + sizeof name];
    // The text goes out behind a length byte and without its NUL: "Door" is sent as 4, 'D', 'o',
    // 'o', 'r', five bytes in all.
    const size_t n = strnlen(name, sizeof name);
    data[0] = static_cast<uint8_t>(n);
    memcpy(data + 1, name, n);
    API_add_Inform_with_data_to_VideoMenu_queue(INFORM_MONITOR_NAME, data, static_cast<int>(n + 1));
}

// Two bytes, lowest first: 0x2C 0x01 reads as 300. A failed read gives 0, which the callers turn
// into a usable limit by clamping or by adding to it.
uint16_t read_u16_param(int index)
{
    uint8_t buf[IO_VALUE_MAX + 1] = {};
    if (io_server_read_number(index, buf) != 0) return 0;
    return static_cast<uint16_t>(buf[0] | buf[1] << 8);
}

// A failed read gives role 0, so the unit then starts the monitor on its own bus and not through a
// master.
uint8_t read_role()
{
    uint8_t buf[IO_VALUE_MAX + 1] = {};
    return io_server_read_number(ID_164_MASTER_SLAVE_SET, buf) == 0 ? buf[0] : 0;
}

uint16_t clamp(uint16_t v, uint16_t lo, uint16_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The running state begins: its count from 0 and the timer restarted.
void running(uint8_t state)
{
    // The count and the talk flag are cleared before the state is published, so a thread that sees
    // the new state does not find the previous monitor's values. Callers that set a new limit do
    // so before calling, since the next tick compares against it.
    Mon_Run.elapsed.store(0);
    Mon_Run.talk.store(0);
    Mon_Run.state.store(state);
    OS_RetriggerTimer(&timer_monitor_stop);
}

void bus_to_door(uint16_t address, uint8_t command)
{
    // Any address outside the door range is dropped without a report, so talk or unlock while a
    // bus camera is watched sends nothing on the bus.
    if (is_door(address)) AI_PushOneCmdIntoQueue(AI_KIND_UNICAST, address, command, 0, 0, nullptr);
}

// Checks the block time, the state and the bus, then opens the source by one of two paths: through
// the master for an IP slave, directly on the bus otherwise. The state stays idle until running()
// near the end, so the failure exits have no state to reset, only an opened source to close.
void start_local(const Monitor_Msg& m)
{
    // This refusal comes before any inform, so the menu hears nothing of it; only the requester
    // gets result 1.
    if (judge_local_mon_block() == 1) {
        printf("monitor: a start within %d s of the last stop refused\n", MON_BLOCK_SECONDS);
        answer(m, 1);
        return;
    }
    if (Mon_Run.state.load() != MON_STATE_IDLE) {
        // The monitor already running keeps its count and its limit; only its one-second timer is
        // set going again.
        OS_RetriggerTimer(&timer_monitor_stop);
        fail(m, MON_FAIL_RUNNING);
        return;
    }
    const uint16_t address = m.address;
    // Stored before the start has succeeded. While the state is idle the talk, unlock and stop
    // handlers send nothing to this address.
    Mon_Run.address.store(address);
    API_add_Inform_to_VideoMenu_queue(INFORM_MONITOR_STARTED);
    API_add_Inform_to_VideoMenu_queue(INFORM_MONITOR_CLEAR_NAME);
    name_inform(address);
    const int sr = API_SR_Request(MON_SR_KIND);
    // Results 1 and 2 refuse the start; any other result lets it go on.
    if (sr == 1 || sr == 2) {
        fail(m, MON_FAIL_BUS_BUSY);
        return;
    }
    // Read anew at each local start and then held, so the later talk, unlock, switch and stop take
    // the same path as the opening did.
    Mon_Run.role.store(read_role());
    if (ip_slave()) {
        Dev_Reg_Record master{};
        if (Api_KwSlave_Get_MasterInfo(&master) != 0) {
            fail(m, MON_FAIL_NO_MASTER);
            return;
        }
        const uint32_t ip = Dev_Reg_Ip(master);
        Mon_Run.peer.store(ip);
        if (Monitor_Camera_Link_Remote(ip, address) != 1) {
            // A failed link is reported in one of two ways: as refused when the master's online
            // query gives 0, otherwise as no master.
            fail(m, Api_KwSlave_GetMasterOnline() == 0 ? MON_FAIL_MASTER_REFUSED : MON_FAIL_NO_MASTER);
            return;
        }
        if (Monitor_Camera_Open_Remote(ip, address) != 0) {
            fail(m, MON_FAIL_MASTER_REFUSED);
            return;
        }
        uint32_t from = 0;
        uint16_t resource = 0;
        // Doors 52 to 55 are asked for as 1 to 4, for example 53 as 2; any other source is asked
        // for as 0.
        const uint16_t asked = is_door(address) ? static_cast<uint16_t>(address - 51) : 0;
        if (open_monitor_client_remote(ip, 0, kVideoFlags, asked, kClientLease, &from, &resource) != 0) {
            // The master has already opened the source for this unit, so it is told to close it
            // again; otherwise it would keep the video on with nobody watching.
            Monitor_Camera_Close_Remote(ip, address);
            fail(m, MON_FAIL_CLIENT);
            return;
        }
    } else {
        if (Monitor_Camera_Link(address) != 1) {
            fail(m, MON_FAIL_NO_ANSWER);
            return;
        }
        if (Monitor_Camera_Open(address) != 0) {
            // A request left standing would put the source's video on the
            // bus later, with no monitor to release it.
            Monitor_Camera_Close(address);
            fail(m, MON_FAIL_NO_ANSWER);
            return;
        }
        API_LedControl(LED_REQ_MONITOR_ON, 0, 0);
        API_VideoTurnOn();
    }
    // This second passes before running() clears the count, so it is not taken from the monitor's
    // time limit.
    plat_sleep_ms(1000);
    Mon_Run.limit.store(clamp(read_u16_param(ID_52_MONITOR_TIME_LIMIT), kLocalLimitMin, kLocalLimitMax));
    running(MON_STATE_LOCAL);
    API_add_Inform_to_VideoMenu_queue(INFORM_MONITOR_VIDEO_ON);
    printf("monitor: watching %d for %d s\n", address, Mon_Run.limit.load());
    answer(m, 0);
}

// Starts talk for the monitor that runs and clears the count, so talking gets the whole limit
// again: with a limit of 60 s, talk begun at 50 s can last until 110 s after the start. No answer
// is sent, as API_LocalMonitor_Common does not wait for one to this type.
void talk(const Monitor_Msg&)
{
    // A repeated talk request is ignored and does not clear the count, so pressing again does not
    // extend the monitor.
    if (Mon_Run.talk.load() != 0) return;
    const uint16_t address = Mon_Run.address.load();
    switch (Mon_Run.state.load()) {
    case MON_STATE_LOCAL:
        // A slave has the master send the talk command to the door and opens its audio link to the
        // master's address; a unit on the bus addresses the door itself.
        if (ip_slave()) {
            Monitor_Camera_Talk_Remote(Mon_Run.peer.load(), address);
            API_talk_on_by_unicast(Mon_Run.peer.load(), TALK_AUDIO_PORT, TALK_AUDIO_PORT);
        } else {
            Monitor_Camera_Talk(address);
        }
        plat_sleep_ms(1000);
        API_TalkOn();
        Mon_Run.talk.store(1);
        Mon_Run.elapsed.store(0);
        API_add_Inform_to_VideoMenu_queue(INFORM_MONITOR_TALK_ON);
        return;
    case MON_STATE_REMOTE_VIEW:
        Monitor_Camera_Talk(address);
        // Here the peer is the viewing slave, so the audio link goes to it.
        API_talk_on_by_unicast(Mon_Run.peer.load(), TALK_AUDIO_PORT, TALK_AUDIO_PORT);
        Mon_Run.talk.store(1);
        Mon_Run.elapsed.store(0);
        return;
    case MON_STATE_PHONE_APP:
        Monitor_Camera_Talk(address);
        // Given back by the request with 0 in end_phone_app.
        API_PowerRequst(POWER_KIND_TALK, 2);
        Mon_Run.talk.store(1);
        Mon_Run.elapsed.store(0);
        return;
    default: return;
    }
}

// Sends the unlock to the source being watched, through the master when this unit is a slave.
// Neither the count nor the state changes, so an unlock does not lengthen the monitor. The menu is
// informed only for a local monitor.
void unlock(const Monitor_Msg& m)
{
    const bool second = m.type == MON_MSG_UNLOCK2;
    const uint16_t address = Mon_Run.address.load();
    switch (Mon_Run.state.load()) {
    case MON_STATE_LOCAL:
        if (ip_slave()) {
            if (second) Monitor_Camera_Unlock2_Remote(Mon_Run.peer.load(), address);
            else Monitor_Camera_Unlock_Remote(Mon_Run.peer.load(), address);
        } else if (second) {
            Monitor_Camera_Unlock2(address);
        } else {
            Monitor_Camera_Unlock(address);
        }
        API_add_Inform_to_VideoMenu_queue(second ? INFORM_MONITOR_UNLOCKED_2 : INFORM_MONITOR_UNLOCKED_1);
        return;
    case MON_STATE_REMOTE_VIEW:
    case MON_STATE_PHONE_APP:
        if (second) Monitor_Camera_Unlock2(address);
        else Monitor_Camera_Unlock(address);
        return;
    default: return;
    }
}

// The phone app's monitor ends (stop, time limit, forced stop).
void end_phone_app(bool close_camera)
{
    API_LedControl(LED_REQ_MONITOR_OFF, 0, 0);
    Mon_Run.talk.store(0);
    Mon_Run.state.store(MON_STATE_IDLE);
    OS_StopTimer(&timer_monitor_stop);
    API_linphonec_Close();
    API_PowerRequst(POWER_KIND_TALK, 0);
    API_PowerRequst(POWER_KIND_VIDEO, 0);
    // Stamps the end, so video_block_for_linphone_mon can tell that a phone monitor was alive a
    // moment ago.
    linphone_mon_lasttime_update();
    API_QelMediaTrans_StopJpgPush();
    if (close_camera) Monitor_Camera_Close(Mon_Run.address.load());
    printf("monitor: the phone app's monitor ended\n");
}

// The slave's view through this master ends (stop, time limit, forced stop).
void end_remote_view(bool close_camera)
{
    API_LedControl(LED_REQ_MONITOR_OFF, 0, 0);
    Mon_Run.talk.store(0);
    Mon_Run.state.store(MON_STATE_IDLE);
    OS_StopTimer(&timer_monitor_stop);
    if (close_camera) Monitor_Camera_Close(Mon_Run.address.load());
    API_PowerRequst(POWER_KIND_VIDEO, 0);
    API_talk_off();
    api_video_s_service_turn_off();
    printf("monitor: the remote viewer's monitor of %d ended\n", Mon_Run.address.load());
}

// Answers 0 in every state, idle included, so asking to stop when nothing runs counts as success
// for the requester.
void stop_by_user(const Monitor_Msg& m)
{
    const uint16_t address = Mon_Run.address.load();
    switch (Mon_Run.state.load()) {
    case MON_STATE_LOCAL:
        API_LedControl(LED_REQ_MONITOR_OFF, 0, 0);
        API_TalkOff();
        Mon_Run.talk.store(0);
        Mon_Run.state.store(MON_STATE_IDLE);
        OS_StopTimer(&timer_monitor_stop);
        API_MenuPopIfShown(MON_PAGE);
        if (ip_slave()) {
            Monitor_Camera_Close_Remote(Mon_Run.peer.load(), address);
            close_monitor_client();
            API_talk_off();
        } else {
            Monitor_Camera_Close(address);
            API_VideoTurnOff();
        }
        // From here judge_local_mon_block refuses a new local start for MON_BLOCK_SECONDS.
        local_mon_lasttime_update();
        printf("monitor: stopped\n");
        break;
    case MON_STATE_REMOTE_VIEW: end_remote_view(false); break;
    case MON_STATE_PHONE_APP: end_phone_app(false); break;
    default: printf("monitor: stop: no monitor runs\n"); break;
    }
    answer(m, 0);
}

// Ends a monitor on the time limit or a forced stop and sends no answer. If the monitor has
// already ended when the message is handled, the state is idle and nothing happens.
void stop_forced(const Monitor_Msg& m)
{
    const uint16_t address = Mon_Run.address.load();
    switch (Mon_Run.state.load()) {
    case MON_STATE_LOCAL:
        // Set first, ahead of the two 300 ms waits, so other threads already see no running
        // monitor while the rest is being shut down.
        Mon_Run.state.store(MON_STATE_IDLE);
        Mon_Run.talk.store(0);
        API_LedControl(LED_REQ_MONITOR_OFF, 0, 0);
        if (ip_slave()) Monitor_Camera_Close_Remote(Mon_Run.peer.load(), address);
        else Monitor_Camera_Close(address);
        plat_sleep_ms(300);
        API_TalkOff();
        OS_StopTimer(&timer_monitor_stop);
        API_add_Inform_to_VideoMenu_queue(INFORM_MONITOR_STOPPED);
        plat_sleep_ms(300);
        API_VideoTurnOff();
        if (ip_slave()) {
            close_monitor_client();
            API_talk_off();
        }
        local_mon_lasttime_update();
        printf("monitor: ended (%s)\n", m.type == MON_MSG_TIME_LIMIT ? "time limit" : "stopped");
        return;
    case MON_STATE_REMOTE_VIEW: end_remote_view(true); return;
    case MON_STATE_PHONE_APP: end_phone_app(true); return;
    default: return;
    }
}

// Changes the source without ending the monitor. A local or phone monitor refuses while talk is
// on. A successful switch clears the count, so the new source gets the whole limit.
void switch_camera(const Monitor_Msg& m)
{
    const uint16_t to = m.address;
    switch (Mon_Run.state.load()) {
    case MON_STATE_LOCAL:
        if (Mon_Run.talk.load() != 0) {
            API_Beep(BEEP_DI3);
            answer(m, 1);
            return;
        }
        API_add_Inform_to_VideoMenu_queue(INFORM_MONITOR_CLEAR_NAME);
        if (ip_slave()) {
            const uint32_t ip = Mon_Run.peer.load();
            // The open is tried only when the link check gave 1; either failure ends in the same
            // code.
            if (Monitor_Camera_Link_Remote(ip, to) != 1 || Monitor_NextCamera_Open_Remote(ip, to) != 0) {
                fail(m, MON_FAIL_SWITCH);
                return;
            }
        } else {
            if (Monitor_Camera_Link(to) != 1) {
                fail(m, MON_FAIL_SWITCH);
                return;
            }
            if (Monitor_Camera_Open(to) != 0) {
                Monitor_Camera_Close(to);
                fail(m, MON_FAIL_SWITCH);
                return;
            }
        }
        plat_sleep_ms(1000);
        // Stored only now that the source has opened: after a failed switch, talk, unlock and stop
        // still go to the earlier one.
        Mon_Run.address.store(to);
        name_inform(to);
        API_add_Inform_to_VideoMenu_queue(INFORM_MONITOR_VIDEO_ON);
        running(MON_STATE_LOCAL);
        printf("monitor: switched to %d\n", to);
        answer(m, 0);
        return;
    case MON_STATE_REMOTE_VIEW:
        if (Monitor_Camera_Open(to) != 0) {
            Monitor_Camera_Close(to);
            printf("monitor: the remote viewer's switch to %d failed\n", to);
            answer(m, 1);
            return;
        }
        // What the viewer watches now: its talk, unlocks and stop go there.
        Mon_Run.address.store(to);
        Mon_Run.elapsed.store(0);
        OS_RetriggerTimer(&timer_monitor_stop);
        printf("monitor: the remote viewer switched to %d\n", to);
        answer(m, 0);
        return;
    case MON_STATE_PHONE_APP:
        if (Mon_Run.talk.load() != 0) {
            answer(m, 1);
            return;
        }
        // A state of its own for the changeover, which lasts over 3 s.
        // video_block_for_linphone_mon counts it as a phone monitor still running, while the timer
        // does not stamp linphone_mon_lasttime in it.
        Mon_Run.state.store(MON_STATE_PHONE_SWITCH);
        Monitor_Camera_Close(Mon_Run.address.load());
        Mon_Run.address.store(to);
        plat_sleep_ms(3000);
        Monitor_Camera_Open(to);
        Mon_Run.elapsed.store(0);
        Mon_Run.state.store(MON_STATE_PHONE_APP);
        OS_RetriggerTimer(&timer_monitor_stop);
        answer(m, 0);
        return;
    default: return;
    }
}

// An IP slave watches through this master (0xE021).
void start_remote_view(const Monitor_Msg& m)
{
    char viewer[NET_IP_STR_SIZE];
    ConvertIpInt2IpStr(m.ip, viewer);
    if (Mon_Run.state.load() != MON_STATE_IDLE) {
        OS_RetriggerTimer(&timer_monitor_stop);
        printf("monitor: %s asked to watch %d: a monitor runs already, refused\n", viewer, m.address);
        answer(m, 1);
        return;
    }
    Mon_Run.address.store(m.address);
    Mon_Run.peer.store(m.ip);
    const int sr = API_SR_Request(MON_SR_KIND);
    if (sr == 1 || sr == 2) {
        printf("monitor: %s asked to watch %d: the bus is busy, refused\n", viewer, m.address);
        answer(m, 1);
        return;
    }
    if (Monitor_Camera_Open(m.address) != 0) {
        Monitor_Camera_Close(m.address);
        printf("monitor: %s asked to watch %d: no video, refused\n", viewer, m.address);
        answer(m, 1);
        return;
    }
    API_LedControl(LED_REQ_MONITOR_2, 0, 0);
    // A viewer's cap is lower than a local monitor's: a stored 600 gives 90 s here, and 5 gives 10
    // s.
    Mon_Run.limit.store(clamp(read_u16_param(ID_52_MONITOR_TIME_LIMIT), kLocalLimitMin, kViewerLimitMax));
    API_PowerRequst(POWER_KIND_VIDEO, 1);
    running(MON_STATE_REMOTE_VIEW);
    printf("monitor: %s watches %d for %d s\n", viewer, m.address, Mon_Run.limit.load());
    answer(m, 0);
}

// Starts the monitor behind a SIP call. When the bus is refused, the call itself is closed, since
// there would be nothing to show in it.
void start_phone_app(const Monitor_Msg& m)
{
    if (Mon_Run.state.load() != MON_STATE_IDLE) {
        // With a phone monitor already running, a further request answers the SIP call again, yet
        // the requester still gets 1 because no new monitor was started.
        if (Mon_Run.state.load() == MON_STATE_PHONE_APP) API_linphonec_Answer();
        OS_RetriggerTimer(&timer_monitor_stop);
        answer(m, 1);
        return;
    }
    Mon_Run.address.store(m.address);
    const int sr = API_SR_Request(MON_SR_KIND);
    if (sr == 1 || sr == 2) {
        API_linphonec_Close();
        answer(m, 1);
        return;
    }
    Monitor_Camera_Open(m.address);
    API_LedControl(LED_REQ_MONITOR_2, 0, 0);
    Mon_Run.limit.store(static_cast<uint16_t>(read_u16_param(ID_52_MONITOR_TIME_LIMIT) + kPhoneLimitExtra));
    API_PowerRequst(POWER_KIND_VIDEO, 1);
    plat_sleep_ms(2000);
    linphone_mon_lasttime_update();
    running(MON_STATE_PHONE_APP);
    printf("monitor: the phone app watches %d for %d s\n", m.address, Mon_Run.limit.load());
    answer(m, 0);
}

// The types whose result API_LocalMonitor_Common reports; for the others it returns 255 as soon as
// the message has been pushed.
bool waits_for_answer(uint8_t type)
{
    return type == MON_MSG_START || type == MON_MSG_STOP || type == MON_MSG_SWITCH || type == MON_MSG_REMOTE_VIEW;
}

}  // namespace

// The layout must stay in step with Monitor_Msg_Parse. The address goes lowest byte first, so 53
// gives 53, 0 in bytes 5 and 6; bytes 3 and 4 are zero and the parser does not read them.
void Monitor_Msg_Build(const Monitor_Msg& m, uint8_t out[MONITOR_MSG_LEN])
{
    out[0] = m.target;
    out[1] = m.sender;
    out[2] = m.type;
    out[3] = 0;
    out[4] = 0;
    out[5] = static_cast<uint8_t>(m.address);
    out[6] = static_cast<uint8_t>(m.address >> 8);
    out[7] = m.value;
    memcpy(out + 8, &m.ip, 4);  // held in network order, as it came
}

// Refuses null or too few bytes with -1 and leaves *out untouched; bytes beyond MONITOR_MSG_LEN
// are ignored.
int Monitor_Msg_Parse(const uint8_t* data, int length, Monitor_Msg* out)
{
    if (data == nullptr || length < MONITOR_MSG_LEN) return -1;
    out->target = data[0];
    out->sender = data[1];
    out->type = data[2];
    out->address = static_cast<uint16_t>(data[5] | data[6] << 8);
    out->value = data[7];
    memcpy(&out->ip, data + 8, 4);
    return 0;
}

// Queues a request to the monitor task and, for some types, waits for the result. 255 means that
// no result is reported, 1 a failure or no answer in time; the control task gets the handler's own
// result byte. The wait blocks the calling thread for up to kAnswerWaitMs.
int API_LocalMonitor_Common(uint8_t type, uint16_t address, uint8_t value, uint32_t ip)
{
    const int sender = GetMsgIDAccordingPid(pthread_self());
    Vdp_Common_Queue* own = OS_GetOwnSyncQueue();
    uint8_t reply[8] = {};
    if (type == MON_MSG_START || type == MON_MSG_STOP || type == MON_MSG_7 || type == MON_MSG_10 ||
        type == MON_MSG_SWITCH || type == MON_MSG_REMOTE_VIEW) {
        int n = sizeof reply;
        WaitForBusinessACK(own, type, reply, &n, 1);  // a stale answer of an earlier request
    }
    uint8_t m[MONITOR_MSG_LEN];
    Monitor_Msg_Build({TASK_ID_LOCAL_MONITOR, static_cast<uint8_t>(sender), type, address, value, ip}, m);
    if (push_vdp_common_queue(&vdp_localmon_mesg_queue, m, sizeof m) != 0)
        return type == MON_MSG_START || type == MON_MSG_STOP || type == MON_MSG_REMOTE_VIEW ? 1 : 255;
    if (!waits_for_answer(type)) return 255;
    if (own == nullptr || own->buffer.load() == nullptr) return 1;
    // LocalMonitor_Business_Respones replies to the control task alone, so any other caller would
    // wait in vain. For them 0 says only that the request was queued, not that it succeeded.
    if (sender != TASK_ID_CONTROL) return 0;
    // One deadline for the whole wait: a reply that does not fit uses up time and does not restart
    // it. If such a reply comes after 1500 ms, 2500 ms remain for the right one.
    const int64_t deadline = now_ms() + kAnswerWaitMs;
    for (;;) {
        const int64_t left = deadline - now_ms();
        if (left <= 0) return 1;
        int n = sizeof reply;
        // Accepts only a reply long enough to hold the result in byte 4 and carrying the sender id
        // that LocalMonitor_Business_Respones writes.
        if (WaitForBusinessACK(own, type, reply, &n, static_cast<int>(left)) == 1 && n >= 5 &&
            reply[1] == TASK_ID_CALL_SERVER)
            return reply[4];
    }
}

// Puts the result into the control task's sync queue, where API_LocalMonitor_Common waits for it.
// The type goes back with its top bit set, so a request of type 3 is answered as 0x83.
void LocalMonitor_Business_Respones(uint8_t requester, uint8_t type, uint8_t result)
{
    if (requester != TASK_ID_CONTROL) return;
    Vdp_Common_Task* task = GetTaskAccordingMsgID(requester);
    if (task == nullptr || task->sync_queue == nullptr) return;
    const uint8_t reply[5] = {requester, TASK_ID_CALL_SERVER, static_cast<uint8_t>(type | 0x80), 0, result};
    push_vdp_common_queue(task->sync_queue, reply, sizeof reply);
}

// The message queue's handler: parses one message and passes it on by type; what it then does
// depends on the state. The time limit and the forced stop share a handler and differ only in the
// line printed.
void qel_TaskProcessEvent_LocalMonitor(uint8_t* message, int length)
{
    Monitor_Msg m{};
    if (Monitor_Msg_Parse(message, length, &m) != 0) {
        printf("monitor: message of %d bytes dropped\n", length);
        return;
    }
    switch (m.type) {
    case MON_MSG_START: start_local(m); break;
    case MON_MSG_TALK: talk(m); break;
    case MON_MSG_UNLOCK1:
    case MON_MSG_UNLOCK2: unlock(m); break;
    case MON_MSG_STOP: stop_by_user(m); break;
    case MON_MSG_TIME_LIMIT:
    case MON_MSG_FORCE_STOP: stop_forced(m); break;
    case MON_MSG_SWITCH: switch_camera(m); break;
    case MON_MSG_REMOTE_VIEW: start_remote_view(m); break;
    case MON_MSG_PHONE_APP: start_phone_app(m); break;
    case MON_MSG_FISH_EYE:
        // The address field carries the fish-eye mode here, as API_FishEye_PhoneMonitor_Process
        // put it there; it has no effect unless a phone monitor runs.
        if (Mon_Run.state.load() == MON_STATE_PHONE_APP) API_FishEye_Mode(static_cast<uint8_t>(m.address), 10);
        break;
    default: break;  // 7, 10 and others: no state takes them
    }
}

void* vdp_localmon_task(void* arg)
{
    vdp_common_task_loop(static_cast<Vdp_Common_Task*>(arg));
    return nullptr;
}

int qel_TaskInit_LocalMonitor()
{
    Mon_Run.state.store(MON_STATE_IDLE);
    Mon_Run.talk.store(0);
    // Both queues are set up before the task that is handed them.
    init_vdp_common_queue(&vdp_localmon_mesg_queue, 1000, qel_TaskProcessEvent_LocalMonitor, &task_localmon);
    init_vdp_common_queue(&vdp_localmon_sync_queue, 100, nullptr, &task_localmon);
    init_vdp_common_task(&task_localmon, TASK_ID_LOCAL_MONITOR, vdp_localmon_task, &vdp_localmon_mesg_queue,
                         &vdp_localmon_sync_queue);
    OS_CreateTimer(&timer_monitor_stop, LocalMonitor_Timer_Stop, OS_TICKS_PER_SECOND);
    printf("monitor task started\n");
    return 0;
}

// Runs in the timer thread once per second of a monitor, and each path either restarts the timer
// or posts a time-limit message; the ending itself is left to the task. With a limit of 60, counts
// 1 to 59 restart it and count 60 posts.
void LocalMonitor_Timer_Stop()
{
    // One read-modify-write: a clear by the task lands before or after it.
    const uint16_t s = static_cast<uint16_t>(Mon_Run.elapsed.fetch_add(1) + 1);
    const uint8_t state = Mon_Run.state.load();
    if (state == MON_STATE_PHONE_APP) linphone_mon_lasttime_update();
    if (s < Mon_Run.limit.load()) {
        // Below the limit, only a local monitor can fall through to the end: from count 3 on, when
        // its page is not shown and no movement test runs.
        if (s < kPageLeftSeconds || state != MON_STATE_LOCAL || GetShownMenuPage() == MON_PAGE ||
            GetMovementTestState() != 0) {
            AutoPowerOffReset();
            OS_RetriggerTimer(&timer_monitor_stop);
            return;
        }
    }
    // A clear since the increment began a new count: it goes on.
    if (Mon_Run.elapsed.load() != s) {
        OS_RetriggerTimer(&timer_monitor_stop);
        return;
    }
    uint8_t m[MONITOR_MSG_LEN];
    Monitor_Msg_Build({TASK_ID_LOCAL_MONITOR, 0, MON_MSG_TIME_LIMIT, 0, 0, 0}, m);
    // Posted: the timer stopped on its expiry, and a stop now could stop the
    // next monitor's timer. The queue full: once more a second later.
    if (push_vdp_common_queue(&vdp_localmon_mesg_queue, m, sizeof m) != 0) {
        uint16_t counted = s;
        // Takes back this second, so the next tick reaches the same count and tries again: 60
        // becomes 59, then 60 once more. The exchange works only if the count is still s; a plain
        // store would overwrite a clear made in between.
        Mon_Run.elapsed.compare_exchange_strong(counted, static_cast<uint16_t>(s - 1));
        OS_RetriggerTimer(&timer_monitor_stop);
    }
}

// Gives the running monitor its whole limit again; callable from any thread, as the timer compares
// the count once more before ending a monitor.
void API_MonitorTimeReset() { Mon_Run.elapsed.store(0); }

// 1 while the last local monitor ended less than MON_BLOCK_SECONDS ago; at exactly that age the
// start is allowed. With no monitor ended yet the stamp is -1 and nothing is blocked.
int judge_local_mon_block()
{
    const int64_t last = local_mon_lasttime.load();
    if (last < 0) return 0;
    const int64_t d = now_ms() - last;
    return d > -MON_BLOCK_SECONDS * 1000 && d < MON_BLOCK_SECONDS * 1000 ? 1 : 0;
}

void local_mon_lasttime_update() { local_mon_lasttime.store(now_ms()); }
void linphone_mon_lasttime_update() { linphone_mon_lasttime.store(now_ms()); }

// The callers take 0 as video opened and anything else as failure.
int Monitor_Camera_Open(uint16_t address)
{
    return VideoClient_Request(static_cast<uint8_t>(address), kVideoFlags, kVideoValue);
}

uint8_t Monitor_Camera_Close(uint16_t address) { return VideoClient_Close(static_cast<uint8_t>(address)); }

// Only doors 53 to 55 are really checked on the bus. Door 52 and sources that are not doors count
// as linked at once, so for them a missing device shows only when the open fails.
int Monitor_Camera_Link(uint16_t address)
{
    if (address == kDoorFirst || !is_door(address)) return 1;
    return DeviceLinking_Standard_Processing(address + kLinkLogicalBase) == 1 ? 1 : 0;
}

void Monitor_Camera_Talk(uint16_t address) { bus_to_door(address, kCmdTalk); }
void Monitor_Camera_Unlock(uint16_t address) { bus_to_door(address, kCmdUnlock1); }
void Monitor_Camera_Unlock2(uint16_t address) { bus_to_door(address, kCmdUnlock2); }

// The mode byte message[1] travels in the address field. This type is not waited for, so the
// result is 255 whether or not the message could be queued; only null gives -1.
int API_FishEye_PhoneMonitor_Process(const uint8_t* message)
{
    if (message == nullptr) return -1;
    return API_LocalMonitor_Common(MON_MSG_FISH_EYE, message[1], 0, 0);
}

// Clears the way for other video: asks a phone monitor to end, waits if one was alive just now,
// then starts the video. It can hold its caller for 3 s.
void video_block_for_linphone_mon()
{
    const uint8_t state = Mon_Run.state.load();
    if (state == MON_STATE_PHONE_APP || state == MON_STATE_PHONE_SWITCH)
        API_LocalMonitor_Common(MON_MSG_FORCE_STOP, 0, 0, 0);
    const int64_t last = linphone_mon_lasttime.load();
    if (last >= 0) {
        const int64_t d = now_ms() - last;
        // The forced stop is only queued, so this wait gives the monitor task time to carry it
        // out. The timer stamps a running phone monitor every second, which keeps its stamp inside
        // the 2 s window; one that ended 5 s ago causes no wait.
        if (d > -2000 && d < 2000) plat_sleep_ms(3000);
    }
    kwdev_start_video();
}

int monitor_video_client_beoff() { return 0; }
int is_monitor_client_busy() { return 0; }
int monitor_client_montocall() { return 0; }
int Monitor_WqUnlockReq_Deal() { return 0; }
int Monitor_WqUnlock2Req_Deal() { return 0; }
int Monitor_WqTalkReq_Deal() { return 0; }
int open_monitor_client_local() { return -1; }
void get_monitor_server_link_info() {}
