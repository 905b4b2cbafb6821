// Page 56: an IP camera's stream on the screen, from page 2's camera rows
// and page 58's preview. The view lasts the monitor time (parameter 52,
// 10 to 600 s; the menu's own auto-close is held meanwhile), zooms between
// the stream's two sizes and records clips as the monitor view does.
#include "pages/monitor/ipc_list.h"
#include "pages/ipc/ipc_pages.h"
#include "pages/menu_pages.h"
#include "pages/monitor/monitor_pages.h"
#include "pages/page_conventions.h"

#include "base/hw/led.h"
#include "base/runtime/os_timer.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "call/call_record.h"
#include "media/ipcam/onvif.h"
#include "platform/plat_time.h"
#include "ui/list_helpers.h"
#include "ui/page_framework.h"
#include "ui/video_menu.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kItemZoom = 237, kItemRecord = 208, kItemBack = 212;
constexpr int kSpriteZoomIn = 161, kSpriteZoomOut = 162;  // shown while zoomed out / in
constexpr int kPromptX = 230, kPromptY = 193;
constexpr int kTimeMin = 10, kTimeMax = 600;
constexpr int kStartWaitMs = 2000;

Os_Timer timer_IPC_monitor_stop;
std::atomic<bool> timer_made{false};
// Seconds of viewing left; 0 once the view ended (the timer then does nothing).
std::atomic<int> IPC_monitor_time{0};

int viewing_time()
{
    uint8_t value[IO_VALUE_MAX + 1] = {};
    int seconds = 30;
    if (io_server_read_number(ID_52_MONITOR_TIME_LIMIT, value) == 0) seconds = value[0] | value[1] << 8;
    return std::clamp(seconds, kTimeMin, kTimeMax);
}

// The zoom item's look: 162 while zoomed in (its touch zooms out), else 161.
void zoom_sprite(bool zoomed_in)
{
    const uint32_t at = GetIconXY(kItemZoom);
    if (at == 0) return;
    const int x = static_cast<int>(at & 0xFFFF), y = static_cast<int>(at >> 16);
    API_SpriteClose(x, y, zoomed_in ? kSpriteZoomIn : kSpriteZoomOut);
    API_SpriteDisplay_XY(x, y, zoomed_in ? kSpriteZoomOut : kSpriteZoomIn);
}

// The clip of a camera's view, named after the camera last read for
// watching (the one on screen: page 58's preview puts the camera being added
// there).
void register_clip()
{
    Call_Record r{};
    r.event_type = 1;
    r.sub_type = 2;
    r.property = 0;
    r.target_id = 0;
    r.target_node = 0;
    snprintf(r.input, sizeof r.input, "---");
    snprintf(r.name, sizeof r.name, "%s", saveIPCMonList.name);
    snprintf(r.relation, sizeof r.relation, "%s", menu28_memofilename);
    api_register_one_call_record(&r);
}

}  // namespace

void IPC_Monitor_Timer_Init()
{
    if (timer_made.exchange(true)) return;
    OS_CreateTimer(&timer_IPC_monitor_stop, IPC_Monitor_Timer_Stop, OS_TICKS_PER_SECOND);
}

void IPC_Monitor_Timer_Stop()
{
    // Counted down only while a view lasts: an expiry that comes after the
    // page has gone finds 0 and leaves the timer stopped.
    int left = IPC_monitor_time.load();
    while (left > 0 && !IPC_monitor_time.compare_exchange_weak(left, left - 1)) {
    }
    if (left <= 0) return;
    printf("IPC_monitor_time: = %d\n", left);
    if (left > 1) {
        OS_RetriggerTimer(&timer_IPC_monitor_stop);
        return;
    }
    OS_StopTimer(&timer_IPC_monitor_stop);
    API_add_Inform_to_VideoMenu_queue(INFORM_CAMERA_VIEW_TIMEOUT);
}

bool IPC_Stream_Too_Large(const Onvif_Stream_Info& stream) { return stream.width > 640 || stream.height > 480; }

int IPC_Monitor_Open(const char* rtsp, int channel, int width, int height)
{
    StartInitOneMenu(56, 0, 1);
    API_SpriteDisplay_XY(kPromptX, kPromptY, SPRITE_RINGBACK);
    const int r = api_onvif_start_mointor_one_stream(rtsp, channel, width, height, 0);
    if (r == 0) plat_sleep_ms(kStartWaitMs);
    API_SpriteClose(kPromptX, kPromptY, SPRITE_RINGBACK);
    if (r != 0) {
        page_refuse_beep();
        if (GetCurMenuCnt() == 56) popDisplayLastMenu();
        return -1;
    }
    return 0;
}

int StartIPC_MonlistMonitor(int index)
{
    Onvif_Stream_Entry stream{};
    if (onvif_dis_get_dat(index, &stream) != 0) return -1;
    const int r = IPC_Monitor_Open(stream.rtsp, stream.channel, stream.width, stream.height);
    explicit_bzero(&stream, sizeof stream);
    return r;
}

int MENU_056_IPC_Monitor_Init(int)
{
    IPC_monitor_time.store(viewing_time());
    OS_RetriggerTimer(&timer_IPC_monitor_stop);
    Power_Down_Timer_Stop();
    API_LedControl(LED_REQ_MONITOR_ON, 0, 0);
    menu28_memo_flag = 0;
    zoom_sprite(true);
    return 1;
}

int MENU_056_IPC_Monitor_Process(Menu_Win_Msg* m)
{
    Power_Down_Timer_Stop();
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH:
        if (m->state != INPUT_RELEASE) break;
        switch (GetCurIcon()) {
        case kItemBack: popDisplayLastMenu(); break;
        case kItemZoom:
            api_onvif_zoom_switch_cur_stream();
            zoom_sprite(api_onvif_is_just_zoomin() != 0);
            break;
        case kItemRecord: Monitor_RecordToggle(register_clip); break;
        default: break;
        }
        break;
    case MSG_CLASS_KEY:
        if (m->key == KEY_TALK) break;
        page_common_process(m);
        break;
    case MSG_CLASS_INFORM:
        if (m->state == INFORM_RECORD_STATE) Monitor_RecordInform(m, register_clip);
        else if (m->state == INFORM_CAMERA_VIEW_TIMEOUT) popDisplayLastMenu();
        else page_common_process(m);
        break;
    default: page_common_process(m); break;
    }
    return 0;
}

int MENU_056_IPC_Monitor_Exit()
{
    // A clip still recorded ends with the view and is registered: once the
    // page has gone nothing would take its end.
    Monitor_RecordEnd(register_clip);
    api_onvif_stop_mointor_one_stream();
    IPC_monitor_time.store(0);
    OS_StopTimer(&timer_IPC_monitor_stop);
    AutoPowerOffReset();
    API_LedControl(LED_REQ_MONITOR_OFF, 0, 0);
    return 0;
}
