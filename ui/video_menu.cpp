// Video-menu task (id 11): the one owner of the screen. Its queue carries the
// drawing requests of every thread, the board's input and the informs; the
// posting API decides by the caller's thread whether a request runs in place
// or is posted (and waited for).
#include "ui/video_menu.h"

#include "ui/menu_resource.h"
#include "ui/osd_layers.h"
#include "ui/osd_widgets.h"
#include "ui/page_framework.h"
#include "base/hw/beep.h"
#include "media/record/avi_play.h"
#include "media/ipcam/onvif.h"
#include "media/photo/jpeg_photo.h"
#include "media/video/video_source.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "platform/plat_time.h"
#include "platform/plat_trace.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>

// Turns calls from other threads into byte messages and serves them one at a time on the screen's
// thread. A message is target, source, type and sub in bytes 0 to 3, then little-endian fields
// from byte 4; head and put32 build it, and the dispatcher checks its length before a handler
// reads it back with get32. Requests that need an answer are replied to through the sync queue of
// the task named as source, where wait_reply picks the reply out. qel_TaskInit_video_menu has to
// run before anything is posted, since it sets up both queues.
Vdp_Common_Queue vdp_video_menu_mesg_queue;
Vdp_Common_Queue vdp_video_menu_sync_queue;
namespace {

// Size of late_replies. A request type that is waited for must stay below it, because wait_reply
// uses the type directly as the index.
constexpr int kTypeCount = 32;

// The log view state last asked for. It is stored before the request is posted, so the getters
// answer from any thread and may be ahead of what the screen shows.
std::atomic<int> log_view_state{0};

#ifndef UNIT_BOARD
// min_length has no case for this type, so the dispatcher has to test for it before the length
// check or the message would be ignored.
constexpr uint8_t kHostRunType = 0xF0;
// Set by one thread and read by the screen's thread, hence atomic. While it is null, host messages
// are dropped.
std::atomic<void (*)(uint8_t*, int)> host_handler{nullptr};
#endif

// The works other threads start on the screen's thread (API_MenuRunIfShown),
// by number: a message names a work by its place here, never by an address.
constexpr int kWorksMax = 8;
std::mutex works_lock;
// Filled from the front and never emptied: the first null ends the search, and a number once given
// stays valid while the program runs.
void (*works[kWorksMax])() = {};

// Gives the same number for the same function each time: a first function gets 0, a second 1, and
// the first one again 0. With the table full a new function gets -1 and nothing is registered. The
// lock spans the search and the store, so two threads cannot take the same place.
int work_number(void (*work)())
{
    if (work == nullptr) return -1;
    std::lock_guard<std::mutex> g(works_lock);
    for (int i = 0; i < kWorksMax; i++) {
        if (works[i] == work) return i;
        if (works[i] == nullptr) {
            works[i] = work;
            return i;
        }
    }
    printf("video menu: more than %d works started from other threads\n", kWorksMax);
    return -1;
}

void (*registered_work(int number))()
{
    // The number comes out of a message, so its range is checked before it is used as an index.
    if (number < 0 || number >= kWorksMax) return nullptr;
    std::lock_guard<std::mutex> g(works_lock);
    // Only the pointer is taken under the lock. The work runs after the lock is released, so it
    // may itself call API_MenuRunIfShown, which takes the same lock.
    return works[number];
}

// Replies this task's thread still owes to requests whose wait ran out, by
// type: the queue serves requests in order, so the first replies of a type
// that come belong to those requests and are dropped.
thread_local uint8_t late_replies[kTypeCount];

// Writes the value low byte first, at any alignment: 300 (0x12C) at 4 gives 0x2C, 0x01, 0, 0 in
// bytes 4 to 7. Going through unsigned keeps negative values intact, so -1 becomes four 0xFF bytes
// and get32 returns -1 again.
void put32(uint8_t* m, int at, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    m[at] = static_cast<uint8_t>(u);
    m[at + 1] = static_cast<uint8_t>(u >> 8);
    m[at + 2] = static_cast<uint8_t>(u >> 16);
    m[at + 3] = static_cast<uint8_t>(u >> 24);
}

void put16(uint8_t* m, int at, uint16_t v)
{
    m[at] = static_cast<uint8_t>(v);
    m[at + 1] = static_cast<uint8_t>(v >> 8);
}

int32_t get32(const uint8_t* m, int at)
{
    // Each byte is widened to unsigned before the shift, as a top byte of 0x80 or more shifted by
    // 24 would not fit a signed int.
    return static_cast<int32_t>(static_cast<uint32_t>(m[at]) | static_cast<uint32_t>(m[at + 1]) << 8 |
                                static_cast<uint32_t>(m[at + 2]) << 16 | static_cast<uint32_t>(m[at + 3]) << 24);
}

uint16_t get16(const uint8_t* m, int at) { return static_cast<uint16_t>(m[at] | m[at + 1] << 8); }

uint8_t caller_id() { return static_cast<uint8_t>(GetMsgIDAccordingPid(pthread_self())); }


// The source is more than a label: replies are sent to the task it names, and SOURCE_ID_NONE keeps
// post_and_wait from waiting.
void head(uint8_t* m, uint8_t source, uint8_t type, uint8_t sub)
{
    m[0] = TASK_ID_VIDEO_MENU;
    m[1] = source;
    m[2] = type;
    m[3] = sub;
}

int post(const uint8_t* m, int length) { return push_vdp_common_queue(&vdp_video_menu_mesg_queue, m, length); }

// Waits for the reply to the request just posted: type | 0x80 from task 11
// (type 20: with the item code too). 1 and the reply in out, or 0 when none
// came in time; any other entry is dropped on the way.
int wait_reply(uint8_t type, int code, uint8_t* out, int out_length)
{
    Vdp_Common_Queue* q = OS_GetOwnSyncQueue();
    if (q == nullptr || q->buffer == nullptr) return 0;
    // One deadline covers the whole loop, so entries dropped on the way do not lengthen the wait.
    const int64_t deadline = plat_mono_ms() + VIDEO_MENU_WAIT_MS;
    for (;;) {
        const int64_t left = deadline - plat_mono_ms();
        uint8_t* e = nullptr;
        // An expired wait must not reach the pop, because a timeout of 0 means waiting without
        // limit there, as the task's own loop uses it.
        const int len = left > 0 ? pop_vdp_common_queue(q, &e, static_cast<int>(left)) : 0;
        if (len < 1) {
            // The request is still queued and its reply will come later. Counting it here lets the
            // next wait for this type skip that reply: after one timeout, the first matching reply
            // only brings the count back to 0 and the second one is taken. The count stops at 255
            // instead of wrapping to 0.
            if (late_replies[type] < 255) late_replies[type]++;
            return 0;
        }
        // Bit 0x80 marks a reply, so a reply to type t carries t | 0x80 in byte 2.
        const bool of_type = len >= 4 && e[1] == TASK_ID_VIDEO_MENU && e[2] == (type | 0x80);
        if (of_type && late_replies[type] > 0) {
            late_replies[type]--;
            printf("video menu: a late reply (type 0x%02x) to an earlier request dropped\n", e[2]);
        } else if (of_type && (type != VM_ICON_POS || (len >= 6 && get16(e, 4) == code))) {
            // The reply is copied before the purge gives the queue entry up, and never beyond the
            // caller's buffer.
            if (out != nullptr) memcpy(out, e, static_cast<size_t>(len < out_length ? len : out_length));
            purge_vdp_common_queue(q);
            return 1;
        } else {
            printf("video menu: an unexpected reply (%d bytes, type 0x%02x) dropped\n", len, len >= 3 ? e[2] : 0);
        }
        purge_vdp_common_queue(q);
    }
}

// Posts and, from a task, waits: -1 queue full, 1 answered, 0 otherwise.
int post_and_wait(const uint8_t* m, int length, uint8_t* reply = nullptr, int reply_length = 0, int code = -1)
{
    // A failed post returns before the wait, so no late reply is counted for a request that was
    // never queued.
    if (post(m, length) != 0) return -1;
    // Without a source task there is no sync queue for a reply to go to, so such a caller gets 0
    // as soon as the message is posted.
    if (m[1] == SOURCE_ID_NONE) return 0;
    return wait_reply(m[2], code, reply, reply_length);
}

void reply(uint8_t source, const uint8_t* r, int length)
{
    Vdp_Common_Task* t = GetTaskAccordingMsgID(source);
    if (t != nullptr) push_vdp_common_queue(t->sync_queue, r, length);
}

void* vdp_video_menu_task(void* arg)
{
    auto* task = static_cast<Vdp_Common_Task*>(arg);
    // The resources, the display cache and an empty back stack are prepared before the idle screen
    // is drawn, all on this thread and before the first message is served. Requests posted
    // meanwhile stay in the queue.
    menu_resource_initial();
    all_display_menu_cache_push_initial();
    ResetMenuStack();
    Menu_Close();
    printf("========================osd init ok================================\n");
    // The flag is read only between messages, so a request being served is finished before the
    // thread ends.
    while (task->running.load() == 1) {
        uint8_t* msg = nullptr;
        // Blocks until a message comes, which is why the exit has to post one.
        const int len = pop_vdp_common_queue(task->msg_queue, &msg, 0);
        if (len >= 1) {
            vdp_video_menu_mesg_data_process(msg, len);
            // msg points at the queue's entry, so the entry is purged only after the message has
            // been processed.
            purge_vdp_common_queue(task->msg_queue);
        }
    }
    printf("call survey exit\n");
    return nullptr;
}

// Minimum lengths of the request types, -1 for the ignored ones.
int min_length(uint8_t type, uint8_t sub)
{
    // The lengths cover the fixed fields the handlers read without further checks: a sprite
    // request is the 4-byte head plus three 4-byte values, 16 in all. A handler that reads a new
    // field needs its length raised here.
    switch (type) {
    case VM_VIDEO: return 8;
    case VM_MENU_DISPLAY: return sub != 0 ? 5 : 4;
    case VM_LABEL: return 8;
    case VM_LABEL_XY: return 20;
    case VM_BITMAP_STRING: return VIDEO_MENU_TEXT_AT;
    // Clearing reads x, y, width and height up to byte 19; the drawing kinds carry their text from
    // VIDEO_MENU_TEXT_AT on.
    case VM_TEXT: return sub == 0 ? 20 : VIDEO_MENU_TEXT_AT;
    case VM_TIME_LAPSE: return 12;
    case VM_DATE_TIME: return 8;
    case VM_SPRITE: return 16;
    case VM_LOG_VIEW: return sub == 2 ? 8 : 4;
    // Byte 6, the sub layout, is the last one read when displaying; closing needs the head alone.
    case VM_MENU_DISPLAY2: return sub == 1 ? 7 : 4;
    case VM_BACKGROUND: return 16;
    case VM_ICON_POS: return 6;
    case VM_SWITCH_MENU: return 16;
    // A push carries seven 4-byte values after the head (4 + 28 = 32), the other two kinds three
    // (16).
    case VM_CACHE: return sub == 0 ? 32 : 16;
    case VM_RM_DISPLAY: return 5;
    case VM_POP_MENU: return 8;
    case VM_RUN_IF_SHOWN: return 12;
    case VM_KEY_CURSOR: case VM_ICON_PRESS: case VM_ICON_RELEASE: case VM_ICON_SELECT_ON:
    case VM_ICON_SELECT_OFF: case VM_OSD_ENABLE: case VM_OSD_DISABLE: case VM_CLOSE_MENU:
        return 4;
    default: return -1;
    }
}

// A text of at most max bytes from the message, ended with a zero.
void take_text(const uint8_t* m, int length, int at, int count, char* out, int max)
{
    // The count is cut to what the message holds and then to max; a negative result, from a bad
    // count or a start beyond the end, becomes an empty text. With length 20, at 8, count 50 and
    // max 100, 12 bytes are copied. out needs max + 1 bytes for the zero.
    int n = count;
    if (n > length - at) n = length - at;
    if (n > max) n = max;
    if (n < 0) n = 0;
    memcpy(out, m + at, static_cast<size_t>(n));
    out[n] = 0;
}

// The local view goes off. Its last picture stays in the video plane, and
// a page drawn while the view was still on (the monitor page's hang-up puts
// the page back before the view goes) shows it through wherever the page is
// transparent: the plane is cleared once the capture has stopped.
void view_off(bool keep_power)
{
    // Read before the view is turned off, so that a turn-off request while the view is already off
    // leaves the plane, and whatever else shows on it, alone.
    const bool was_on = objVideoStatus.on != 0;
    if (keep_power) Video_TurnOff_KeepPower();
    else Video_TurnOff();
    if (was_on) clearbkscreen();
}

void video_switch(int action)
{
    // The actions are those post_video sends: 0 off, 1 on, 5 off with the power kept. Other values
    // do nothing.
    switch (action) {
    case 0: view_off(false); break;
    case 1:
        // The camera view takes the video plane: whatever shows there stops first.
        api_onvif_stop_mointor_one_stream();
        API_PlaybackClose();
        API_jpegPlaybackStop();
        Video_TurnOn();
        break;
    case 5: view_off(true); break;
    default: break;
    }
}

void text_request(const uint8_t* m, int length)
{
    const int x = get32(m, 4), y = get32(m, 8);
    // Two bytes more than the longest text, because a UTF-16 text needs a whole 16-bit zero at its
    // end.
    char text[VIDEO_MENU_TEXT_MAX + 2];
    switch (m[3]) {
    case 0: OSD_StringClearExt(x, y, get32(m, 12), get32(m, 16)); break;
    case 1: {
        int n = get32(m, 48);
        // A count out of range is first taken as the maximum and then cut to the bytes present: -1
        // with 10 bytes of text ends as 10.
        if (n < 0 || n > VIDEO_MENU_TEXT_MAX) n = VIDEO_MENU_TEXT_MAX;
        if (n > length - VIDEO_MENU_TEXT_AT) n = length - VIDEO_MENU_TEXT_AT;
        memcpy(text, m + VIDEO_MENU_TEXT_AT, static_cast<size_t>(n));
        text[n] = text[n + 1] = 0;
        // The message holds the encoding at 28 and the font at 32, while the call takes the font
        // first. string_display writes the same places, so both have to change together.
        OSD_StringDisplayExt(x, y, get32(m, 20), get32(m, 24), text, n, get32(m, 32), get32(m, 28), get32(m, 12));
        break;
    }
    case 2: {
        const int room = length - VIDEO_MENU_TEXT_AT;
        int pn = get32(m, 40), sn = get32(m, 44);
        // Lengths that do not fit become 0 rather than being cut, and the suffix is measured
        // against what the prefix leaves. With room for 10 bytes, a prefix of 6 and a suffix of 5,
        // only the prefix is drawn.
        if (pn < 0 || pn > room) pn = 0;
        if (sn < 0 || sn > room - pn) sn = 0;
        char prefix[VIDEO_MENU_TEXT_MAX + 1], suffix[VIDEO_MENU_TEXT_MAX + 1];
        take_text(m, length, VIDEO_MENU_TEXT_AT, pn, prefix, VIDEO_MENU_TEXT_MAX);
        take_text(m, length, VIDEO_MENU_TEXT_AT + pn, sn, suffix, VIDEO_MENU_TEXT_MAX);
        OSD_StringDisplayWithID_Str(x, y, get32(m, 20), get32(m, 24), get32(m, 36), get32(m, 32), prefix, pn, suffix,
                                    sn, get32(m, 12));
        break;
    }
    default: break;
    }
}

void time_lapse_request(const uint8_t* m)
{
    // The value at 4 is the action and, for 0 and 1, also the mode handed to TimeLapseStart. The
    // seconds at 8 are used by those two alone.
    switch (get32(m, 4)) {
    case 0: case 1:
        TimeLapseStart(get32(m, 4), get32(m, 8));
        TimeLapseShow();
        break;
    case 2: TimeLapseShow(); break;
    case 3: TimeLapseHide(); break;
    case 4:
        TimeLapseStop();
        TimeLapseHide();
        break;
    case 5: OSD_UpdateTimeLapseDisp(1); break;
    default: break;
    }
}

void date_time_request(const uint8_t* m)
{
    // Actions 0 and 1 change the state, the drawing and the timer together. Action 2 only draws,
    // leaving the state and the timer as they are.
    switch (get32(m, 4)) {
    case 0:
        OsdDateTimeSetState(0);
        DateTimeClose();
        OS_StopTimer(&timerDateTime);
        break;
    case 1:
        OsdDateTimeSetState(1);
        DateTimeDisplay();
        OS_RetriggerTimer(&timerDateTime);
        break;
    case 2: DateTimeDisplay(); break;
    default: break;
    }
}

void log_view_request(const uint8_t* m, int length)
{
    switch (m[3]) {
    case 0: turn_off_log_win(); break;
    case 1: turn_on_log_win(); break;
    case 3: clear_log_win(); break;
    case 2: {
        char text[VIDEO_MENU_LOG_TEXT_MAX + 1];
        // The count from API_OsdLogViewAddRec includes the terminator; take_text adds its own
        // zero, so a message without one still gives an ended string.
        take_text(m, length, 8, get32(m, 4), text, VIDEO_MENU_LOG_TEXT_MAX);
        add_rec_to_log_view(text);
        break;
    }
    default: break;
    }
}

int cache_request(const uint8_t* m, uint8_t* result)
{
    // Returns 1 only when result was set, which tells the dispatcher to send it with the reply.
    // The other kinds are answered with 0.
    switch (m[3]) {
    case 0:
        menu_display_cache_push(get32(m, 4), get32(m, 8), get32(m, 12), get32(m, 16), get32(m, 20), get32(m, 24),
                                get32(m, 28));
        return 0;
    case 1: menu_display_cache_pop(get32(m, 4), get32(m, 8), get32(m, 12)); return 0;
    // The reply has one byte for the result, so a -1 reaches the waiting thread as 255.
    case 2: *result = static_cast<uint8_t>(API_create_bmpfile_for_menu(get32(m, 4), get32(m, 8), get32(m, 12)));
        return 1;
    default: return 0;
    }
}

uint8_t rm_display(const uint8_t* m, int length)
{
    uint8_t command[1 + RM_DISPLAY_DATA_MAX] = {};
    int n = m[4];
    // The count byte is held to the command's size and to the bytes that came. min_length
    // guarantees at least 5 bytes, so length - 5 cannot be negative here.
    if (n > RM_DISPLAY_DATA_MAX) n = RM_DISPLAY_DATA_MAX;
    if (n > length - 5) n = length - 5;
    // Rm_Display walks exactly this many bytes, so the corrected count goes in, not the one from
    // the message.
    command[0] = static_cast<uint8_t>(n);
    memcpy(command + 1, m + 5, static_cast<size_t>(n));
    return static_cast<uint8_t>(Rm_Display(command));
}

}  // namespace

int qel_TaskInit_video_menu()
{
    // The queues come first, because the thread started below pops from one at once and other
    // threads post to it.
    init_vdp_common_queue(&vdp_video_menu_mesg_queue, VIDEO_MENU_MSG_QUEUE_SIZE, vdp_video_menu_mesg_data_process,
                          &task_VideoMenu);
    init_vdp_common_queue(&vdp_video_menu_sync_queue, VIDEO_MENU_SYNC_QUEUE_SIZE, nullptr, &task_VideoMenu);
    // The clock's and the counter's timers exist before the thread that
    // starts them: a date-and-time request may be its first message.
    DateTimeInit();
    TimeLapseInit();
    init_vdp_common_task(&task_VideoMenu, TASK_ID_VIDEO_MENU, vdp_video_menu_task, &vdp_video_menu_mesg_queue,
                         &vdp_video_menu_sync_queue);
    return 0;
}

int exit_vdp_video_menu_task()
{
    // The thread waits without limit: an ignored type wakes it.
    task_VideoMenu.running.store(0);
    // running is cleared before this is posted. The other way round the thread could handle the
    // wake-up, still see 1 and block again.
    const uint8_t wake[4] = {TASK_ID_VIDEO_MENU, SOURCE_ID_NONE, 9, 0};
    post(wake, sizeof wake);
    // The task goes before the queues its loop works on.
    exit_vdp_common_task(&task_VideoMenu);
    exit_vdp_common_queue(&vdp_video_menu_mesg_queue);
    exit_vdp_common_queue(&vdp_video_menu_sync_queue);
    return 0;
}

void vdp_video_menu_mesg_data_process(uint8_t* m, int length)
{
    // Bytes 0 to 3 are read below without another check.
    if (length < 4) return;
    // Input and informs number their types separately (VM_IN_...), so they branch off by source
    // before the request types are looked at. They have no reply.
    if (m[1] == SOURCE_ID_HAL) {
        plat_trace("menu-input", "type %d kind %d", m[2], length >= 13 ? m[12] : -1);
        // The informs as the screen takes them: what the simulator follows.
        if (m[2] == VM_IN_INFORM) {
            post_trace("screen", "inform", "%d", m[3]);
        } else if (m[2] == VM_IN_INFORM_DATA) {
            char hex[3 * INFORM_DATA_MAX + 1];
            // Limits only what is traced, to fit the hex buffer of three characters a byte. The
            // handler below gets the whole message.
            const int n = length - 4 > INFORM_DATA_MAX ? INFORM_DATA_MAX : length - 4;
            post_trace("screen", "inform", "%d len=%d data=%s", m[3], n, hook_hex(hex, sizeof hex, m + 4, n));
        }
        MenuHalMessageProcessing(m, length);
        plat_trace("menu-input-done", "page %d", OneMenuData.cur_menu);
        return;
    }
    const uint8_t type = m[2], sub = m[3];
#ifndef UNIT_BOARD
    if (type == kHostRunType) {
        auto* handler = host_handler.load();
        if (handler != nullptr) handler(m + 4, length - 4);
        return;
    }
#endif
    const int need = min_length(type, sub);
    // Ignored types leave silently, without a reply; the wake-up message of the exit is one of
    // them.
    if (need < 0) return;
    if (length < need) {
        printf("video menu: type %d message of %d bytes dropped\n", type, length);
        return;
    }
    switch (type) {
    case VM_VIDEO: video_switch(get32(m, 4)); break;
    case VM_MENU_DISPLAY:
        if (sub != 0) {
            printf("menu display id %d\n", m[4]);
            Menu_Display(m[4]);
            // Sent after the drawing, so a waiting caller goes on only once the page has been
            // drawn. Closing sends no reply, and API_MenuClose does not wait for one.
            MenuDisplayAck_Rsp(m[1], type);
        } else {
            printf("menu close\n");
            Menu_Close();
        }
        break;
    case VM_KEY_CURSOR: FixedCurIconCursor(sub); break;
    case VM_LABEL:
        if (sub == 1) Lable_Show(get32(m, 4));
        else Lable_Hide(get32(m, 4));
        break;
    case VM_LABEL_XY:
        if (sub == 1) Lable_Show_XY(get32(m, 8), get32(m, 12), get32(m, 16), get32(m, 4));
        else Lable_Hide_XY(get32(m, 8), get32(m, 12), get32(m, 4));
        break;
    case VM_BITMAP_STRING: {
        char text[VIDEO_MENU_TEXT_MAX + 1];
        // The maximum is passed as the count, so the text is whatever follows VIDEO_MENU_TEXT_AT
        // up to the end of the message.
        take_text(m, length, VIDEO_MENU_TEXT_AT, VIDEO_MENU_TEXT_MAX, text, VIDEO_MENU_TEXT_MAX);
        if (sub == 1) OSD_StringDisplay(get32(m, 4), get32(m, 8), get32(m, 20), get32(m, 24), text);
        else OSD_StringClear(get32(m, 4), get32(m, 8), text);
        break;
    }
    case VM_TEXT: text_request(m, length); break;
    case VM_TIME_LAPSE: time_lapse_request(m); break;
    case VM_DATE_TIME: date_time_request(m); break;
    case VM_ICON_PRESS: SelectCurIcon(); break;
    case VM_ICON_RELEASE: RestoreOldIcon(); break;
    case VM_SPRITE:
        if (sub == 1) DisplayOneSprite(get32(m, 4), get32(m, 8), get32(m, 12));
        else ClearOneSprite(get32(m, 4), get32(m, 8), get32(m, 12));
        break;
    case VM_LOG_VIEW: log_view_request(m, length); break;
    case VM_MENU_DISPLAY2:
        if (sub == 1) {
            printf("menu2 display id %d\n", m[4]);
            Menu_Display2(m[4], m[6]);
            MenuDisplayAck_Rsp(m[1], type);
        } else {
            printf("menu2 close\n");
            Menu_Close();
        }
        break;
    case VM_ICON_SELECT_ON: DisplayOneFuncIcon(sub, 1); break;
    case VM_ICON_SELECT_OFF: DisplayOneFuncIcon(sub, 0); break;
    case VM_OSD_ENABLE: API_EnableOsdUpdate(); break;
    case VM_OSD_DISABLE: API_DisableOsdUpdate(); break;
    case VM_BACKGROUND:
        ClearOneOsdLayer(0);
        LoadMenuBackground(get32(m, 4), get32(m, 8), get32(m, 12));
        UpdateOsdLayerBuf();
        break;
    case VM_ICON_POS: {
        const uint16_t code = get16(m, 4);
        // The code goes back with the position, so that wait_reply can tell this answer from one
        // about another icon.
        GetIconPosAck_Rsp(m[1], type, code, OSD_GetIconXY(code));
        break;
    }
    case VM_SWITCH_MENU:
        SwitchOneMenu(get32(m, 4), get32(m, 8), get32(m, 12));
        // The result of SwitchOneMenu is not passed on: the reply only says that the request was
        // served.
        MenuDisplayAck_Rsp(m[1], type);
        break;
    case VM_CLOSE_MENU:
        CloseMenu();
        MenuDisplayAck_Rsp(m[1], type);
        break;
    case VM_POP_MENU:
        // The page is compared when the request is served, not when it was posted. If the user has
        // moved to another page meanwhile, that page stays.
        if (GetMenuOnState() != 0 && GetCurMenuCnt() == get32(m, 4)) popDisplayLastMenu();
        break;
    case VM_RUN_IF_SHOWN: {
        void (*work)() = registered_work(get32(m, 8));
        // An unknown number, a menu that is off or another page on screen drops the work without a
        // word to the thread that posted it.
        if (work != nullptr && GetMenuOnState() != 0 && GetCurMenuCnt() == get32(m, 4)) work();
        break;
    }
    case VM_CACHE: {
        uint8_t result = 0;
        if (cache_request(m, &result)) MenuDisplayAck_Rsp_with_result(m[1], type, result);
        else MenuDisplayAck_Rsp(m[1], type);
        break;
    }
    case VM_RM_DISPLAY:
        rm_display(m, length);
        MenuDisplayAck_Rsp(m[1], type);
        break;
    default: break;
    }
}

int API_add_hal_message_to_VideoMenu_queue(const uint8_t* message, int length)
{
    // Reported for the simulator and the tests of the input's senders.
    if (length >= 20)
        post_trace("post", "API_add_hal_message_to_VideoMenu_queue",
                  "len=%d target=%d source=%d type=%d kind=%d data=%d status=%d x=%d y=%d", length, message[0],
                  message[1], message[2], message[12], message[13], message[14], message[16] | message[17] << 8,
                  message[18] | message[19] << 8);
    // Input is refused with -1 until the task runs and again once its exit has begun. The trace
    // above is written in either case.
    if (task_VideoMenu.running.load() == 0) return -1;
    if (message == nullptr || length < 1) return -1;
    return post(message, length);
}

int API_add_Inform_to_VideoMenu_queue(uint8_t code)
{
    post_trace("post", "API_add_Inform_to_VideoMenu_queue", "%d", code);
    // SOURCE_ID_HAL as the source is what sends this down the input branch of the dispatcher
    // instead of the request switch.
    const uint8_t m[4] = {TASK_ID_VIDEO_MENU, SOURCE_ID_HAL, VM_IN_INFORM, code};
    return API_add_hal_message_to_VideoMenu_queue(m, sizeof m);
}

int API_add_Inform_with_data_to_VideoMenu_queue(uint8_t code, const uint8_t* data, int length)
{
    // Longer data is refused, not cut. A null pointer is accepted only together with length 0.
    if (length < 0 || length + 4 > 4 + INFORM_DATA_MAX || (length > 0 && data == nullptr)) return -1;
    char hex[3 * INFORM_DATA_MAX + 1];
    post_trace("post", "API_add_Inform_with_data_to_VideoMenu_queue", "%d len=%d data=%s", code, length,
              hook_hex(hex, sizeof hex, data, length));
    uint8_t m[4 + INFORM_DATA_MAX] = {TASK_ID_CONTROL, SOURCE_ID_HAL, VM_IN_INFORM_DATA, code};
    if (length > 0) memcpy(m + 4, data, static_cast<size_t>(length));
    return API_add_hal_message_to_VideoMenu_queue(m, 4 + length);
}

int StartInitOneMenu(int page, int sub_layout, int push)
{
    const uint8_t id = caller_id();
    // The screen's thread has to run the request in place, since it could not serve its own
    // message while waiting for it. The results differ: here it is that of SwitchOneMenu, from
    // other threads 1 answered, 0 not answered or not waited for, -1 queue full. The other calls
    // that test caller_id like this follow the same scheme.
    if (id == TASK_ID_VIDEO_MENU) return SwitchOneMenu(page, sub_layout, push);
    uint8_t m[16] = {};
    head(m, id, VM_SWITCH_MENU, 0);
    put32(m, 4, page);
    put32(m, 8, sub_layout);
    put32(m, 12, push);
    return post_and_wait(m, sizeof m);
}

int CloseOneMenu()
{
    const uint8_t id = caller_id();
    if (id == TASK_ID_VIDEO_MENU) return CloseMenu();
    uint8_t m[4];
    head(m, id, VM_CLOSE_MENU, 0);
    return post_and_wait(m, sizeof m);
}

uint8_t API_RM_Display(const uint8_t* data, int length)
{
    char hex[300];
    post_trace("post", "API_RM_Display", "len=%d data=%s", length, hook_hex(hex, sizeof hex, data, length));
    uint8_t m[5 + RM_DISPLAY_DATA_MAX] = {};
    const uint8_t id = caller_id();
    head(m, id, VM_RM_DISPLAY, 0);
    // A null text or a negative length becomes an empty command, which draws nothing.
    int n = length < 0 || data == nullptr ? 0 : length;
    if (n > RM_DISPLAY_DATA_MAX) {
        // The command holds 64 bytes: the entries that end within them are shown.
        printf("remote menu: %d bytes of text, only the first %d are shown\n", n, RM_DISPLAY_DATA_MAX);
        n = RM_DISPLAY_DATA_MAX;
    }
    m[4] = static_cast<uint8_t>(n);
    if (n > 0) memcpy(m + 5, data, static_cast<size_t>(n));
    // The message is built before this test so that both ways go through rm_display and its
    // limits. In place the result is that of Rm_Display.
    if (id == TASK_ID_VIDEO_MENU) return rm_display(m, sizeof m);
    const int r = post_and_wait(m, sizeof m);
    // From other threads: 1 answered, 0 no answer in time or no waiting, 255 queue full.
    return r < 0 ? 255 : static_cast<uint8_t>(r);
}

int API_menu_display_cache_push(int page, int layer, int cache_id, int x, int y, int width, int height)
{
    const uint8_t id = caller_id();
    if (id == TASK_ID_VIDEO_MENU) return menu_display_cache_push(page, layer, cache_id, x, y, width, height);
    uint8_t m[32] = {};
    head(m, id, VM_CACHE, 0);
    const int32_t v[7] = {page, layer, cache_id, x, y, width, height};
    // The values land at 4, 8 and so on up to 28, the places where cache_request reads them. The
    // order of the array is therefore part of the message format.
    for (int i = 0; i < 7; i++) put32(m, 4 + 4 * i, v[i]);
    return post_and_wait(m, sizeof m);
}

int API_menu_display_cache_push_string(int page, int cache_id, int x, int y, int width, int height)
{
    // Layer 2 is the text layer, where strings are drawn.
    return API_menu_display_cache_push(page, 2, cache_id, x, y, width, height);
}

int API_menu_display_cache_pop(int page, int layer, int cache_id)
{
    const uint8_t id = caller_id();
    if (id == TASK_ID_VIDEO_MENU) return menu_display_cache_pop(page, layer, cache_id);
    uint8_t m[32] = {};
    head(m, id, VM_CACHE, 1);
    put32(m, 4, page);
    put32(m, 8, layer);
    put32(m, 12, cache_id);
    return post_and_wait(m, sizeof m);
}

int API_menu_display_cache_pop_string(int page, int cache_id) { return API_menu_display_cache_pop(page, 2, cache_id); }

int API_menu_create_bitmap_file(int page, int sub_layout, int item)
{
    const uint8_t id = caller_id();
    int result;
    if (id == TASK_ID_VIDEO_MENU) {
        result = API_create_bmpfile_for_menu(page, sub_layout, item);
    } else {
        uint8_t m[32] = {};
        head(m, id, VM_CACHE, 2);
        put32(m, 4, page);
        put32(m, 8, sub_layout);
        put32(m, 12, item);
        uint8_t answer[4] = {};
        // Anything but an answer, be it a full queue, a timeout or a caller that is no task,
        // counts as a failure with its own beep.
        if (post_and_wait(m, sizeof m, answer, sizeof answer) != 1) {
            API_Beep(BEEP_DI3);
            return -1;
        }
        // Byte 3 of the reply carries the result; 0 means success, as the beep below takes it.
        result = answer[3];
    }
    API_Beep(result == 0 ? BEEP_DL1 : BEEP_DI2);
    return result;
}

namespace {

// The show flag is also the sub byte of the message. The call does not wait, and it returns 1 even
// when the queue was full, so the result says nothing about the drawing.
int sprite_request(int x, int y, int sprite, uint8_t show)
{
    const uint8_t id = caller_id();
    if (id == TASK_ID_VIDEO_MENU) {
        if (show) DisplayOneSprite(sprite, x, y);
        else ClearOneSprite(sprite, x, y);
        return 1;
    }
    uint8_t m[16] = {};
    head(m, id, VM_SPRITE, show);
    // The sprite number comes first in the message and in the drawing calls, although the API
    // takes it last.
    put32(m, 4, sprite);
    put32(m, 8, x);
    put32(m, 12, y);
    post(m, sizeof m);
    return 1;
}

}  // namespace

int API_SpriteDisplay_XY(int x, int y, int sprite) { return sprite_request(x, y, sprite, 1); }
int API_SpriteClose(int x, int y, int sprite) { return sprite_request(x, y, sprite, 0); }

int API_OsdStringClearExt(int x, int y, int width, int height)
{
    const uint8_t id = caller_id();
    if (id == TASK_ID_VIDEO_MENU) return OSD_StringClearExt(x, y, width, height);
    uint8_t m[20] = {};
    head(m, id, VM_TEXT, 0);
    put32(m, 4, x);
    put32(m, 8, y);
    put32(m, 12, width);
    put32(m, 16, height);
    return post(m, sizeof m);
}

namespace {

int string_display(int x, int y, int colour, int background, const char* text, int length, int font, int encoding,
                   int width_limit)
{
    if (text == nullptr || length < 0) return -1;
    // The cut comes before the thread test, so a long text is shown the same from every thread.
    if (length > VIDEO_MENU_TEXT_MAX) length = VIDEO_MENU_TEXT_MAX;
    const uint8_t id = caller_id();
    if (id == TASK_ID_VIDEO_MENU)
        return OSD_StringDisplayExt(x, y, colour, background, text, length, font, encoding, width_limit);
    uint8_t m[VIDEO_MENU_TEXT_AT + VIDEO_MENU_TEXT_MAX] = {};
    head(m, id, VM_TEXT, 1);
    put32(m, 4, x);
    put32(m, 8, y);
    put32(m, 12, width_limit);
    put32(m, 20, colour);
    put32(m, 24, background);
    put32(m, 28, encoding);
    put32(m, 32, font);
    put32(m, 48, length);
    memcpy(m + VIDEO_MENU_TEXT_AT, text, static_cast<size_t>(length));
    // Only the used part of the buffer is posted. An empty text still has the VIDEO_MENU_TEXT_AT
    // bytes that min_length asks for.
    return post(m, VIDEO_MENU_TEXT_AT + length);
}

}  // namespace

int API_OsdStringDisplayExt(int x, int y, int colour, const char* text, int length, int font, int encoding,
                            int width_limit)
{
    // Background 0 is the transparent key of the text layer.
    return string_display(x, y, colour, 0, text, length, font, encoding, width_limit);
}

int API_OsdStringDisplayExtWithBackColor(int x, int y, int colour, int background, const char* text, int length,
                                         int font, int encoding)
{
    // The width limit is not offered to this call's users and goes out as 0.
    return string_display(x, y, colour, background, text, length, font, encoding, 0);
}

int API_OsdUnicodeStringDisplayWithIdAndAsc(int x, int y, int colour, int message_id, int font, const char* prefix,
                                            const char* suffix, int width_limit)
{
    int pn = prefix != nullptr ? static_cast<int>(strnlen(prefix, VIDEO_MENU_TEXT_MAX)) : 0;
    int sn = suffix != nullptr ? static_cast<int>(strnlen(suffix, VIDEO_MENU_TEXT_MAX)) : 0;
    // Prefix and suffix share one text area and the prefix has priority: one that fills the area
    // leaves the suffix empty.
    if (pn + sn > VIDEO_MENU_TEXT_MAX) sn = VIDEO_MENU_TEXT_MAX - pn;
    const uint8_t id = caller_id();
    if (id == TASK_ID_VIDEO_MENU)
        return OSD_StringDisplayWithID_Str(x, y, colour, 0, message_id, font, prefix, pn, suffix, sn, width_limit);
    uint8_t m[VIDEO_MENU_TEXT_AT + VIDEO_MENU_TEXT_MAX] = {};
    head(m, id, VM_TEXT, 2);
    put32(m, 4, x);
    put32(m, 8, y);
    put32(m, 12, width_limit);
    put32(m, 20, colour);
    put32(m, 32, font);
    put32(m, 36, message_id);
    put32(m, 40, pn);
    put32(m, 44, sn);
    put32(m, 48, pn + sn);
    if (pn > 0) memcpy(m + VIDEO_MENU_TEXT_AT, prefix, static_cast<size_t>(pn));
    // The suffix follows the prefix without a separator; the lengths at 40 and 44 are what lets
    // text_request split them again.
    if (sn > 0) memcpy(m + VIDEO_MENU_TEXT_AT + pn, suffix, static_cast<size_t>(sn));
    return post(m, VIDEO_MENU_TEXT_AT + pn + sn);
}

namespace {

int post_video(int action, const char* name)
{
    post_trace("post", name, "%s", "");  // for the simulator and the tests of call control
    uint8_t m[8] = {};
    // The source is the screen's own task whatever thread calls, as video requests are not
    // answered. The request is also posted when the screen's thread itself asks, so it runs after
    // everything already queued.
    head(m, TASK_ID_VIDEO_MENU, VM_VIDEO, 0);
    put32(m, 4, action);
    return post(m, sizeof m);
}

// For requests without an answer. It posts from every thread, the screen's included, where the
// request then runs after the current message. length is 8 for one value or 12 for two, and may
// not exceed the 12-byte buffer. The result is 1 even when the queue was full.
int post_value(uint8_t type, uint8_t sub, int at4, int length, int at8 = 0)
{
    uint8_t m[12] = {};
    head(m, caller_id(), type, sub);
    put32(m, 4, at4);
    if (length >= 12) put32(m, 8, at8);
    post(m, length);
    return 1;
}

}  // namespace

int API_VideoTurnOn() { return post_video(1, "API_VideoTurnOn"); }
int API_VideoTurnOff() { return post_video(0, "API_VideoTurnOff"); }
int API_VideoTurnOff_KeepPower() { return post_video(5, "API_VideoTurnOff_KeepPower"); }

int API_DateTimeShow() { return post_value(VM_DATE_TIME, 0, 1, 8); }
int API_DateTimeHide() { return post_value(VM_DATE_TIME, 0, 0, 8); }
// The mode is reduced to 0 or 1 because it shares its field with the actions: a 3 passed through
// would hide the counter instead of starting it.
int API_TimeLapseStart(int mode, int seconds) { return post_value(VM_TIME_LAPSE, 0, mode != 0 ? 1 : 0, 12, seconds); }
int API_TimeLapseShow() { return post_value(VM_TIME_LAPSE, 0, 2, 12); }
int API_TimeLapseHide() { return post_value(VM_TIME_LAPSE, 0, 3, 12); }
int API_TimeLapseStop() { return post_value(VM_TIME_LAPSE, 0, 4, 12); }
int API_MenuPopIfShown(int page) { return post_value(VM_POP_MENU, 0, page, 8); }

int API_MenuRunIfShown(int page, void (*work)())
{
    // The function is registered before the message is posted, so its number can be looked up when
    // the message is served. A null function or a full table gives 0 and posts nothing.
    const int number = work_number(work);
    if (number < 0) return 0;
    return post_value(VM_RUN_IF_SHOWN, 0, page, 12, number);
}

int API_SetOsdLogViewState(int state)
{
    log_view_state.store(state);
    return post_value(VM_LOG_VIEW, state != 0 ? 1 : 0, 0, 8);
}

int API_SwitchOsdLogViewState() { return API_SetOsdLogViewState(log_view_state.load() == 0 ? 1 : 0); }
int API_GetOsdLogViewState() { return log_view_state.load(); }
int Get_logViewState() { return log_view_state.load(); }
int API_ClearLogViewWin() { return post_value(VM_LOG_VIEW, 3, 0, 8); }

int API_OsdLogViewAddRec(const char* text)
{
    if (text == nullptr) return -1;
    // At most VIDEO_MENU_LOG_TEXT_MAX - 1 characters are taken, so n fits the buffer with the
    // terminator. For "abc" n is 4: three bytes are copied, the fourth is already zero in m, and
    // 12 bytes are posted.
    int n = static_cast<int>(strnlen(text, VIDEO_MENU_LOG_TEXT_MAX - 1)) + 1;  // with its terminator
    uint8_t m[8 + VIDEO_MENU_LOG_TEXT_MAX] = {};
    head(m, caller_id(), VM_LOG_VIEW, 2);
    put32(m, 4, n);
    memcpy(m + 8, text, static_cast<size_t>(n - 1));
    post(m, 8 + n);
    return 1;
}

int API_MenuClose()
{
    // With the screen's own task as source no reply is sent, so closing from any thread neither
    // waits nor leaves a stray entry in a sync queue.
    const uint8_t m[4] = {TASK_ID_VIDEO_MENU, TASK_ID_VIDEO_MENU, VM_MENU_DISPLAY, 0};
    post(m, sizeof m);
    return 0;
}

// For threads other than the screen's: there is no in-place way here, and the screen's thread
// would be waiting for a reply that only it could send.
int API_MenuDisplay(int page)
{
    uint8_t m[7] = {};
    head(m, caller_id(), VM_MENU_DISPLAY, 1);
    m[4] = static_cast<uint8_t>(page);
    const int r = post_and_wait(m, sizeof m);
    if (r < 0) printf("-----------API_MenuDisplay:push_vdp_common_queue just full-----------\n");
    else if (r == 0) printf("-----------API_MenuDisplay: wait sync timeout-----------\n");
    return r;
}

int API_MenuDisplay2(int page, int sub_layout, int)
{
    uint8_t m[7] = {};
    head(m, caller_id(), VM_MENU_DISPLAY2, 1);
    m[4] = static_cast<uint8_t>(page);
    // The sub layout sits at byte 6, where the dispatcher reads it; byte 5 stays zero.
    m[6] = static_cast<uint8_t>(sub_layout);
    const int r = post_and_wait(m, sizeof m);
    if (r < 0) printf("-----------API_MenuDisplay:push_vdp_common_queue just full-----------\n");
    else if (r == 0) printf("-----------API_MenuDisplay: wait sync timeout-----------\n");
    return r;
}

uint32_t API_GetIconPos(uint16_t code)
{
    uint8_t m[10] = {};
    head(m, caller_id(), VM_ICON_POS, 1);
    put16(m, 4, code);
    uint8_t answer[10] = {};
    // The code is handed to the wait as well, so a reply about another icon is not taken for this
    // one.
    const int r = post_and_wait(m, sizeof m, answer, sizeof answer, code);
    if (r < 0) {
        printf("-----------API_GetIconPos:push_vdp_common_queue just full-----------\n");
        return 0;
    }
    if (r == 0) {
        printf("-----------API_GetIconPos: wait sync timeout-----------\n");
        return 0;
    }
    // Puts the two halves together as GetIconPosAck_Rsp split them: 0x00C80064 travels as 0x0064
    // at 6 and 0x00C8 at 8. A failed request returns 0, the same value as a position of 0.
    return static_cast<uint32_t>(get16(answer, 8)) << 16 | get16(answer, 6);
}

void API_DisableOsdUpdate() { DisableUpdate(); }

void API_EnableOsdUpdate()
{
    EnableUpdate();
    // The update follows the enabling, so that what was drawn while updates were off gets to the
    // screen.
    UpdateOsdLayerBuf();
}

// This call and the three after it draw directly in the caller's thread, with no message, so they
// belong on the screen's thread.
int API_MenuIconDisplaySelectOn(int item) { return DisplayOneFuncIcon(item, 1); }
int API_MenuIconDisplaySelectOff(int item) { return DisplayOneFuncIcon(item, 0); }
void API_MenuIconPress() { SelectCurIcon(); }
void API_MenuIconRelease() { RestoreOldIcon(); }

int API_BG_Display(int background)
{
    ClearOneOsdLayer(0);
    LoadMenuBackground(background, 0, 0);
    return UpdateOsdLayerBuf();
}

int API_create_bmpfile_for_menu(int page, int sub_layout, int item)
{
    // Each -1 is replaced by its current value on its own. A posted request carries the -1 along,
    // so "current" means when the screen's thread serves it, not when it was asked for.
    if (page == -1) page = GetCurMenuCnt();
    if (sub_layout == -1) sub_layout = GetCurSubMenuCnt();
    if (item == -1) item = GetCurSubMenuCursor();
    return create_bmpfile_for_menu(page, sub_layout, item);
}

int API_FixedCurIconCursor(int) { return 1; }

int MenuDisplayAck_Rsp(uint8_t source, uint8_t type) { return MenuDisplayAck_Rsp_with_result(source, type, 0); }

int MenuDisplayAck_Rsp_with_result(uint8_t source, uint8_t type, uint8_t result)
{
    // No reply goes to a source without a task, nor to the screen's own task, which does not wait
    // for itself. The -1 is harmless to the dispatcher, which replies without looking at the
    // result.
    if (source == SOURCE_ID_NONE || source == TASK_ID_VIDEO_MENU || GetTaskAccordingMsgID(source) == nullptr)
        return -1;
    const uint8_t r[4] = {source, TASK_ID_VIDEO_MENU, static_cast<uint8_t>(type | 0x80), result};
    reply(source, r, sizeof r);
    return 0;
}

int GetIconPosAck_Rsp(uint8_t source, uint8_t type, uint16_t code, uint32_t position)
{
    if (source == SOURCE_ID_NONE || source == TASK_ID_VIDEO_MENU || GetTaskAccordingMsgID(source) == nullptr)
        return -1;
    uint8_t r[10] = {source, TASK_ID_VIDEO_MENU, static_cast<uint8_t>(type | 0x80), 0};
    // wait_reply compares the code at 4, and API_GetIconPos reads the halves at 6 and 8; the three
    // places have to stay in step with them.
    put16(r, 4, code);
    put16(r, 6, static_cast<uint16_t>(position & 0xFFFF));
    put16(r, 8, static_cast<uint16_t>(position >> 16));
    reply(source, r, sizeof r);
    return 0;
}

#ifndef UNIT_BOARD
// To be set before the first video_menu_host_run, as messages served without a handler are lost.
// Null takes the handler away again.
void video_menu_set_host_handler(void (*handler)(uint8_t* data, int length)) { host_handler.store(handler); }

int video_menu_host_run(const void* data, int length)
{
    if (data == nullptr || length < 0 || length > VIDEO_MENU_HOST_RUN_MAX) return -1;
    uint8_t m[4 + VIDEO_MENU_HOST_RUN_MAX];
    // No source, so no reply: the call returns once the data is queued, before the handler has run
    // on the screen's thread.
    head(m, SOURCE_ID_NONE, kHostRunType, 0);
    memcpy(m + 4, data, static_cast<size_t>(length));
    return post(m, 4 + length);
}
#endif
