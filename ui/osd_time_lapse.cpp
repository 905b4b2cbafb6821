// The elapsed-time counter (timeLapse): counted by its timer in the timer
// thread, drawn by the video-menu thread on the tick the timer posts.
#include "ui/osd_time_lapse.h"

#include "ui/osd_string.h"
#include "ui/page_framework.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"
#include "base/runtime/os_timer.h"

#include <atomic>
#include <cstdio>

namespace {

constexpr int kTicks = 40;  // 1 s
constexpr int kX = 10, kY = 8, kColour = 15, kFont = 1;

// One word each: the timer thread counts and reads the hidden flag, the
// video-menu thread starts, hides and draws.
struct Time_Lapse {
    std::atomic<int> mode{0};
    std::atomic<int> seconds{0};
    std::atomic<int> hidden{0};
    std::atomic<int> page{-1};
    Os_Timer timer;
    bool created = false;
} timeLapse;

void TimeLapseMsgSend()
{
    // Type 7 action 5 from the timer thread (no task: no answer wanted).
    const uint8_t m[12] = {TASK_ID_VIDEO_MENU, SOURCE_ID_NONE, VM_TIME_LAPSE, 0, 5};
    push_vdp_common_queue(&vdp_video_menu_mesg_queue, m, sizeof m);
}

}  // namespace

int TimeLapseInit()
{
    if (timeLapse.created) return 0;
    timeLapse.created = true;
    return OS_CreateTimer(&timeLapse.timer, TimeLapseTimerCallBack, kTicks);
}

int TimeLapseStart(int mode, int seconds)
{
    timeLapse.mode.store(mode != 0 ? 1 : 0);
    timeLapse.seconds.store(seconds < 0 ? 0 : seconds);
    timeLapse.page.store(GetCurMenuCnt());
    if (timeLapse.created) OS_RetriggerTimer(&timeLapse.timer);
    return 0;
}

int TimeLapseStop()
{
    if (timeLapse.created) OS_StopTimer(&timeLapse.timer);
    return 0;
}

int OSD_UpdateTimeLapseDisp(int show)
{
    if (show == 0) {
        timeLapse.hidden.store(1);
        return 0;
    }
    timeLapse.hidden.store(0);
    if (GetCurMenuCnt() != timeLapse.page.load()) return 0;
    const int s = timeLapse.seconds.load();
    char text[16];
    const int n = snprintf(text, sizeof text, "%02d:%02d", s / 60, s % 60);
    return OSD_StringDisplayExt(kX, kY, kColour, 0, text, n, kFont, TEXT_UTF8, 0);
}

int TimeLapseShow() { return OSD_UpdateTimeLapseDisp(1); }
int TimeLapseHide() { return OSD_UpdateTimeLapseDisp(0); }

void TimeLapseTimerCallBack()
{
    if (timeLapse.mode.load() == 1) {
        int s = timeLapse.seconds.load();
        while (s > 0 && !timeLapse.seconds.compare_exchange_weak(s, s - 1)) {}
    } else {
        timeLapse.seconds.fetch_add(1);
    }
    if (timeLapse.hidden.load() == 0) TimeLapseMsgSend();
    OS_RetriggerTimer(&timeLapse.timer);
}
