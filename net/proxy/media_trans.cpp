// Media-push task (id 123): takes the posting functions' requests, runs the
// link to the media proxy (net/proxy/media_tcp.h) in its own thread and, on the
// snapshot timer, asks for a picture every 2 s while a diverted call lasts.
#include "net/proxy/media_trans.h"

#include "base/runtime/os_timer.h"
#include "base/runtime/vdp_task.h"
#include "base/store/io_server.h"
#include "net/proxy/media_tcp.h"
#include "platform/plat_sched.h"
#include "platform/plat_time.h"
#include "platform/plat_trace.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr uint32_t MSG_QUEUE_BYTES = 500;
constexpr uint32_t SYNC_QUEUE_BYTES = 100;
constexpr int WAIT_MS = 100;
constexpr int TICK_LIMIT = 20;           // 20 ticks of 100 ms: a picture every 2 s
constexpr int64_t RECENT_S = 30;         // a link started this recently is left alone
constexpr int64_t PUSH_LIMIT_S = 600;    // pushing stops after this long
constexpr uint8_t EVENT_PUSHED = 1;
// Target, source, type and mode, in that order. They are also the front of Media_Trans_Msg, so a
// short message can be copied over the start of a zeroed long one.
constexpr size_t SHORT_MSG = 4;

Vdp_Common_Queue msg_queue;
Vdp_Common_Queue sync_queue;
Os_Timer snapshot_timer;
bool timer_made = false;

// Worked on by the task thread while it runs. State 0 is no link, 1 a started picture push, 2 a
// wake-up push whose connection is kept for a start that may follow.
QelMediaTrans_Run run{};
// Read by the timer thread.
std::atomic<int> link_state{0};
// 1 while a picture is being sent; the timer callback then asks for no new one.
std::atomic<int> busy{0};
std::atomic<int> ticks{0};
std::atomic<int> tick_limit{TICK_LIMIT};
std::atomic<int64_t> start_s{0};

// The wake-up push whose caller still waits: its number and task.
std::mutex wakeup_lock;
// Both are guarded by wakeup_lock. wakeup_seq is the last number given out, wakeup_open the one
// still waited for, 0 when nobody waits.
uint32_t wakeup_seq = 0;
uint32_t wakeup_open = 0;
uint8_t wakeup_task = 0;

int64_t now_s() { return plat_mono_ms() / 1000; }

// out must hold 21 bytes. At most 20 characters are copied, so the text is always terminated; null
// gives an empty text.
void copy_text(char* out, const char* in)
{
    memset(out, 0, 21);
    if (in != nullptr) memcpy(out, in, strnlen(in, 20));
}

// A setting that cannot be read counts as 0, which leaves the link off.
int link_parameter()
{
    uint8_t value[4] = {};
    if (io_server_read_number(ID_193_DIVERT_WITH_PTT_AND_JPG, value) != 0) return 0;
    return value[0];
}

int post_short(uint8_t type)
{
    uint8_t m[SHORT_MSG] = {TASK_ID_MEDIA_TRANS, static_cast<uint8_t>(GetMsgIDAccordingPid(pthread_self())), type, 0};
    return push_vdp_common_queue(&msg_queue, m, sizeof m);
}

// The message's text3 carries number, low byte first, instead of a text: 0x01020304 is stored as
// 04 03 02 01. 0 means that no caller waits for the outcome.
int post_texts(uint8_t type, uint8_t mode, const char* host, const char* text2, const char* text4, uint32_t number)
{
    Media_Trans_Msg m{};
    m.target = TASK_ID_MEDIA_TRANS;
    m.source = static_cast<uint8_t>(GetMsgIDAccordingPid(pthread_self()));
    m.type = type;
    m.mode = mode;
    copy_text(m.text1, host);
    copy_text(m.text2, text2);
    for (int i = 0; i < 4; ++i) m.text3[i] = static_cast<char>(number >> (8 * i));
    copy_text(m.text4, text4);
    return push_vdp_common_queue(&msg_queue, &m, sizeof m);
}

// The message's texts move down one place because its text1 is the host. run.text2 stays empty,
// since the message's text3 holds a number and not a text.
void take_texts(const Media_Trans_Msg& m)
{
    run.mode = m.mode;
    copy_text(run.host, m.text1);
    copy_text(run.text1, m.text2);
    memset(run.text2, 0, sizeof run.text2);
    copy_text(run.text3, m.text4);
}

void press_to_talk(uint32_t on, const char* host, int port)
{
    if (media_trans_hooks.press_to_talk != nullptr) media_trans_hooks.press_to_talk(on, host, port);
}

void ask_snapshot()
{
    if (media_trans_hooks.snapshot != nullptr) media_trans_hooks.snapshot(MEDIA_JPG_PATH);
}

void close_link()
{
    if (run.connection > 0) Api_media_transfer_discennect(run.connection);
    run.connection = 0;
}

// Every state change goes through here, so the copy the timer thread reads follows run.state.
void set_state(int state)
{
    run.state = state;
    link_state.store(state);
}

// Signals the wake-up push's caller, only while its wait is open.
void signal_wakeup(const Media_Trans_Msg& m)
{
    uint32_t number = 0;
    // The cast to uint8_t comes before the widening; where char is signed, a byte of 0x80 or more
    // would otherwise set all the higher bits.
    for (int i = 0; i < 4; ++i) number |= static_cast<uint32_t>(static_cast<uint8_t>(m.text3[i])) << (8 * i);
    std::lock_guard<std::mutex> g(wakeup_lock);
    // A push that finishes after its caller gave up finds another number, or 0, and signals
    // nothing, so it cannot be taken for the success of a later push.
    if (number == 0 || number != wakeup_open) return;
    if (Vdp_Common_Task* t = GetTaskAccordingMsgID(wakeup_task)) OS_SignalEvent(EVENT_PUSHED, t);
    wakeup_open = 0;
}

void stop_link()
{
    if (run.state == 0) return;
    // The state goes to 0 first: a callback that starts during the 200 ms sleep below returns
    // before it rearms the timer, and the timer is stopped after that.
    set_state(0);
    if (run.connection > 0) {
        close_link();
        press_to_talk(0, nullptr, 0);
    }
    plat_sleep_ms(200);
    OS_StopTimer(&snapshot_timer);
}

// Counted in whole seconds with the limit included: a link started at second 100 is recent up to
// 130 and no longer at 131.
bool recent() { return run.state != 0 && now_s() - start_s.load() <= RECENT_S; }

// The counters are set before the state, so a callback that sees the link come up does not measure
// it against the previous link's start time.
void begin(const Media_Trans_Msg& m, int state)
{
    ticks.store(0);
    start_s.store(now_s());
    tick_limit.store(TICK_LIMIT);
    set_state(state);
    take_texts(m);
}

void start_push(const Media_Trans_Msg& m)
{
    if (recent()) {
        // Within the 30 s only a kept wake-up connection is taken over, by registering the
        // accounts on it. For example, a wake-up at second 100 and a start at 112 share one
        // connection, while a second start at 115 is ignored.
        if (run.state != 2 || run.connection <= 0) return;
        begin(m, 1);
        run.connection = Api_media_transfer_account_req(run.connection, run.text1, run.text2, run.text3,
                                                        &run.audio_port);
    } else {
        close_link();
        begin(m, 1);
        run.connection = Api_media_transfer_cennect_req(run.host, run.text1, run.text2, run.text3, &run.audio_port);
    }
    if (run.connection <= 0) {
        run.connection = 0;
        // Back to 0, or recent() would hold off the next start for 30 s.
        set_state(0);
        printf("!!!!!!!!creat media push fail\n");
        return;
    }
    printf("!!!!!!!!creat media push ok\n");
    press_to_talk(1, run.host, run.audio_port);
    if (run.mode == 1) ask_snapshot();
    else ticks.store(10);
    OS_StartTimer(&snapshot_timer);
}

// Blocks the task thread while it sends. After a failure the connection is replaced for the next
// picture; the failed one is not sent again. The start time stays, so the 600 s limit still counts
// from the original start.
void send_picture()
{
    printf("!!!!!!!!!!MSG_TYPE_QelMediaTrans_JpgCaptureFinish:%d\n", run.connection);
    busy.store(1);
    const int r = send_onejpg_to_ser(run.connection, MEDIA_JPG_PATH);
    if (r != 0) {
        printf("222222222 send_onejpg_to_ser fail:%d:%s\n", r, MEDIA_JPG_PATH);
        close_link();
        run.connection = Api_media_transfer_cennect_req(run.host, run.text1, run.text2, run.text3, &run.audio_port);
        if (run.connection <= 0) {
            run.connection = 0;
            // Queued, so the link is stopped as a later message, after this one has been finished.
            post_short(MEDIA_MSG_STOP);
        }
    } else {
        printf("!!!!!!!!!!send_onejpg_to_ser ok:%s\n", MEDIA_JPG_PATH);
    }
    busy.store(0);
}

// With keep the connection and texts stay in run as state 2, ready for start_push. Without it the
// push is a single exchange on a local connection, closed at once. A failed push signals nobody,
// and its caller waits out its time.
void wakeup_push(const Media_Trans_Msg& m, bool keep)
{
    close_link();
    int result = -1;
    if (keep) {
        tick_limit.store(TICK_LIMIT);
        start_s.store(now_s());
        ticks.store(0);
        set_state(2);
        take_texts(m);
        run.connection = Api_device_connect_push_req(run.host, run.text1, run.text2, run.text3, &result);
        if (run.connection > 0) signal_wakeup(m);
        return;
    }
    char host[21], first[21], third[21];
    copy_text(host, m.text1);
    copy_text(first, m.text2);
    copy_text(third, m.text4);
    const int s = Api_device_connect_push_req(host, first, "", third, &result);
    if (s > 0) {
        Api_media_transfer_discennect(s);
        signal_wakeup(m);
    }
}

}  // namespace

void vdp_QelMediaTrans_mesg_data_process(uint8_t* message, int length)
{
    if (message == nullptr || length < static_cast<int>(SHORT_MSG)) return;
    const uint8_t type = message[2];
    const bool long_msg = type == MEDIA_MSG_START || type == MEDIA_MSG_WAKEUP_PUSH;
    // These two types are read as the full structure, so a shorter message is dropped before the
    // copy could run past its end.
    if (long_msg && length < static_cast<int>(sizeof(Media_Trans_Msg))) {
        printf("media push: message type %d of %d bytes dropped\n", type, length);
        return;
    }
    Media_Trans_Msg m{};
    memcpy(&m, message, long_msg ? sizeof m : SHORT_MSG);
    // Read again for each message, so switching the setting off ends a running link at the next
    // message of any type. Wake-up pushes are still made, but their connection is not kept.
    if (link_parameter() != 1) {
        if (type == MEDIA_MSG_WAKEUP_PUSH) wakeup_push(m, false);
        stop_link();
        return;
    }
    printf("!!!!!!!!!vdp_QelMediaTrans_mesg_data_process:%d,en=%d\n", type, run.state);
    switch (type) {
    case MEDIA_MSG_START: start_push(m); break;
    case MEDIA_MSG_STOP: stop_link(); break;
    case MEDIA_MSG_CAPTURE_NEXT:
        if (run.state != 0 && run.mode == 1) ask_snapshot();
        break;
    case MEDIA_MSG_CAPTURE_FINISH:
        if (run.state != 0) send_picture();
        break;
    case MEDIA_MSG_MODE_CHANGE:
        if (run.state != 0) {
            ticks.store(0);
            // The timer and the count both restart, so the next capture request comes a full 20
            // ticks after the change.
            OS_RetriggerTimer(&snapshot_timer);
            run.mode = m.mode;
        }
        break;
    case MEDIA_MSG_WAKEUP_PUSH:
        // Ignored while a link is recent; a caller waiting on this push then gets 0 after its 3 s.
        if (!recent()) wakeup_push(m, true);
        break;
    default: break;
    }
}

void timer_qelmediatrans_callback()
{
    if (link_state.load() == 0) return;
    // Rearmed before the checks below, so that none of their early returns ends the ticking.
    OS_RetriggerTimer(&snapshot_timer);
    // fetch_add gives the old count: 19 before the call makes 20 and passes. The count is cleared
    // only after a successful post, so a full queue or a picture still being sent is tried again
    // on the next tick.
    if (ticks.fetch_add(1) + 1 < tick_limit.load()) return;
    if (now_s() - start_s.load() > PUSH_LIMIT_S) {
        if (post_short(MEDIA_MSG_STOP) == 0) ticks.store(0);
        return;
    }
    if (busy.load() != 0) return;
    if (post_short(MEDIA_MSG_CAPTURE_NEXT) == 0) ticks.store(0);
}

void* vdp_QelMediaTrans_task(void* arg)
{
    auto* task = static_cast<Vdp_Common_Task*>(arg);
    plat_sched_event_thread();
    // The timer outlives the thread, so a task started again uses the existing one.
    if (!timer_made) {
        OS_CreateTimer(&snapshot_timer, timer_qelmediatrans_callback, 4);
        timer_made = true;
    }
    while (task->running.load() == 1) {
        uint8_t* msg = nullptr;
        // Control requests are read only when this wait brings no message; a long run of messages
        // delays them.
        const int len = pop_vdp_common_queue(task->msg_queue, &msg, WAIT_MS);
        if (len >= 1) {
            plat_trace("task", "%d type %d", task->task_id, len >= 3 ? msg[2] : -1);
            vdp_QelMediaTrans_mesg_data_process(msg, len);
            purge_vdp_common_queue(task->msg_queue);
        } else if (run.state != 0 && run.connection > 0) {
            RecvTry_QelTcpCtrlReq(run.connection);
        }
    }
    return nullptr;
}

int qel_TaskInit_QelMediaTrans()
{
    init_vdp_common_queue(&msg_queue, MSG_QUEUE_BYTES, vdp_QelMediaTrans_mesg_data_process, &task_QelMediaTrans);
    init_vdp_common_queue(&sync_queue, SYNC_QUEUE_BYTES, nullptr, &task_QelMediaTrans);
    init_vdp_common_task(&task_QelMediaTrans, TASK_ID_MEDIA_TRANS, vdp_QelMediaTrans_task, &msg_queue, &sync_queue);
    printf("media push task started\n");
    return 0;
}

// The task is ended before its queues are released and before run is changed from this thread.
// State 0 then keeps the timer callback quiet.
void exit_vdp_QelMediaTrans_task()
{
    exit_vdp_common_task(&task_QelMediaTrans);
    exit_vdp_common_queue(&msg_queue);
    exit_vdp_common_queue(&sync_queue);
    close_link();
    set_state(0);
}

// The result tells only whether the message was queued; the connection is made later in the task
// thread.
int API_QelMediaTrans_StartJpgPush(uint8_t mode, const char* host, const char* text2, const char* text3,
                                   const char* text4)
{
    (void)text3;  // the SIP password: never stored, sent or shown
    printf("media push: start (mode %d, server %.20s, account %.20s)\n", mode, host != nullptr ? host : "",
           text2 != nullptr ? text2 : "");
    return post_texts(MEDIA_MSG_START, mode, host, text2, text4, 0);
}

int API_QelMediaTrans_StopJpgPush()
{
    printf("media push: stop\n");
    return post_short(MEDIA_MSG_STOP);
}

int API_QelMediaTrans_RecordSourceChange(uint8_t mode)
{
    uint8_t m[SHORT_MSG] = {TASK_ID_MEDIA_TRANS, static_cast<uint8_t>(GetMsgIDAccordingPid(pthread_self())),
                            MEDIA_MSG_MODE_CHANGE, mode};
    return push_vdp_common_queue(&msg_queue, m, sizeof m);
}

// Only posts, so the sending, which blocks, happens in the task thread and not in the caller's.
void JpgTransCaptureFinish_callback() { post_short(MEDIA_MSG_CAPTURE_FINISH); }

// Gives 1 when the push was made, 0 when no signal came within 3 s, and -1 when the message could
// not be queued. One wait is open at a time: a second caller replaces the first, which then gets
// 0.
int API_QelMediaTrans_QelPushReq(const char* host, const char* text2, const char* text3, const char* text4)
{
    (void)text3;
    OS_WaitSingleEventTimed(EVENT_PUSHED, 1);  // an event left from before
    uint32_t number;
    {
        std::lock_guard<std::mutex> g(wakeup_lock);
        number = ++wakeup_seq;
        // 0 stands for no caller, so it is skipped when the counter wraps: 0xFFFFFFFF is followed
        // by 1.
        if (number == 0) number = ++wakeup_seq;
        wakeup_open = number;
        wakeup_task = static_cast<uint8_t>(GetMsgIDAccordingPid(pthread_self()));
    }
    int made = -1;
    if (post_texts(MEDIA_MSG_WAKEUP_PUSH, 0, host, text2, text4, number) == 0)
        made = (OS_WaitSingleEventTimed(EVENT_PUSHED, 3000) & EVENT_PUSHED) != 0 ? 1 : 0;
    std::lock_guard<std::mutex> g(wakeup_lock);
    // Closed only if it is still this call's wait; a newer caller may have put its own number
    // there.
    if (wakeup_open == number) wakeup_open = 0;
    return made;
}

// Number 0 asks for no signal, so the result covers the queueing alone. The caller is held for 2 s
// whatever the outcome.
int API_PushAppWakeup_connect(const char* host, const char* text2, const char* text3, const char* text4)
{
    (void)text3;
    printf("media push: wake-up push (server %.20s, accounts %.20s, %.20s)\n", host != nullptr ? host : "",
           text2 != nullptr ? text2 : "", text4 != nullptr ? text4 : "");
    const int r = post_texts(MEDIA_MSG_WAKEUP_PUSH, 0, host, text2, text4, 0);
    plat_sleep_ms(2000);
    return r;
}
