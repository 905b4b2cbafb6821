// Tasks: threads with a message queue and a sync queue, the task table, and the waits on replies.
#include "base/runtime/vdp_task.h"

#include "platform/plat_sched.h"
#include "platform/plat_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Runs each task as a pthread that takes messages from its own queue, and lets tasks answer one
// another over separate sync queues. init_vdp_common_task fills a record and starts the
// trampoline, which notes the record in thread-local storage before calling the task's entry
// function. A handler in the loop may post to another task and then wait on its own sync queue,
// found through that thread-local record. The queues must exist before the thread that pops from
// them starts.
Vdp_Common_Task task_sundry{TASK_ID_SUNDRY, nullptr, nullptr, {0}, {0}, nullptr};
Vdp_Common_Task task_control{TASK_ID_CONTROL, nullptr, nullptr, {0}, {0}, nullptr};
Vdp_Common_Task task_VideoMenu{TASK_ID_VIDEO_MENU, nullptr, nullptr, {0}, {0}, nullptr};
Vdp_Common_Task task_io_server{TASK_ID_IO_SERVER, nullptr, nullptr, {0}, {0}, nullptr};
Vdp_Common_Task task_go_server{TASK_ID_GO_SERVER, nullptr, nullptr, {0}, {0}, nullptr};
Vdp_Common_Task task_StackAI{TASK_ID_STACK_AI, nullptr, nullptr, {0}, {0}, nullptr};
Vdp_Common_Task task_WiFi{TASK_ID_WIFI, nullptr, nullptr, {0}, {0}, nullptr};
Vdp_Common_Task task_callserver{TASK_ID_CALL_SERVER, nullptr, nullptr, {0}, {0}, nullptr};
Vdp_Common_Task task_ipcaller{TASK_ID_IP_CALLER, nullptr, nullptr, {0}, {0}, nullptr};
Vdp_Common_Task task_ipbecalled{TASK_ID_IP_CALLEE, nullptr, nullptr, {0}, {0}, nullptr};
Vdp_Common_Task task_wqcaller{TASK_ID_BUS_CALLER, nullptr, nullptr, {0}, {0}, nullptr};
Vdp_Common_Task task_wqbecalled{TASK_ID_BUS_CALLEE, nullptr, nullptr, {0}, {0}, nullptr};
Vdp_Common_Task task_localmon{TASK_ID_LOCAL_MONITOR, nullptr, nullptr, {0}, {0}, nullptr};
Vdp_Common_Task task_debug_sbu{TASK_ID_DEBUG_SBU, nullptr, nullptr, {0}, {0}, nullptr};
Vdp_Common_Task task_rsupdate{TASK_ID_RS_UPDATE, nullptr, nullptr, {0}, {0}, nullptr};
Vdp_Common_Task task_OtaClientIfc{TASK_ID_OTA_CLIENT_IFC, nullptr, nullptr, {0}, {0}, nullptr};
Vdp_Common_Task task_QelMediaTrans{TASK_ID_MEDIA_TRANS, nullptr, nullptr, {0}, {0}, nullptr};

// task_OtaClientIfc and task_QelMediaTrans are not listed, so lookups by id or by thread miss
// them, and code on their threads counts as running outside any task. The closing nullptr is what
// stops the scans, so it must stay last.
Vdp_Common_Task* const task_tab[] = {
    &task_control,   &task_debug_sbu,  &task_VideoMenu, &task_sundry,    &task_io_server,
    &task_go_server, &task_rsupdate,   &task_StackAI,   &task_WiFi,      &task_callserver,
    &task_wqbecalled, &task_wqcaller,  &task_ipbecalled, &task_ipcaller, &task_localmon,
    nullptr,
};

namespace {

// The record of the task whose thread is running; set by the trampoline.
thread_local Vdp_Common_Task* current_task = nullptr;

bool in_task_tab(const Vdp_Common_Task* t)
{
    for (int i = 0; task_tab[i] != nullptr; i++)
        if (task_tab[i] == t) return true;
    return false;
}

void* task_trampoline(void* arg)
{
    auto* task = static_cast<Vdp_Common_Task*>(arg);
    // Stored here as well as by the creator, because this thread may run before pthread_create has
    // returned there; both write the same handle.
    task->thread.store(pthread_self());
    plat_sched_event_thread();
    current_task = task;
    return task->entry(task);
}

}  // namespace

int init_vdp_common_queue(Vdp_Common_Queue* queue, uint32_t size, Vdp_Msg_Handler handler,
                          Vdp_Common_Task* owner)
{
    queue->size = size;
    uint8_t* buffer = static_cast<uint8_t*>(malloc(size));
    if (buffer == nullptr) {
        printf("malloc err!\n");
        return 0;
    }
    OS_Q_Create(&queue->head, buffer, size);
    queue->handler = handler;
    queue->owner = owner;
    // Set last, after head and handler are ready, because a null buffer is how push and the waits
    // recognise a queue that does not exist yet.
    queue->buffer = buffer;
    return 0;
}

int push_vdp_common_queue(Vdp_Common_Queue* queue, const void* data, int length)
{
    // The null check also covers tasks without a sync queue: signalling one yields 1, the same
    // result as a full queue.
    if (queue == nullptr || queue->buffer == nullptr) return 1;
    return OS_Q_Put(&queue->head, data, length);
}

int pop_vdp_common_queue(Vdp_Common_Queue* queue, uint8_t** data, int ms)
{
    if (ms == 0) return OS_Q_GetPtr(&queue->head, data);
    return OS_Q_GetPtrTimed(&queue->head, data, ms);
}

int purge_vdp_common_queue(Vdp_Common_Queue* queue)
{
    OS_Q_Purge(&queue->head);
    return 0;
}

int exit_vdp_common_queue(Vdp_Common_Queue* queue)
{
    free(queue->buffer.exchange(nullptr));
    return 0;
}

int init_vdp_common_task(Vdp_Common_Task* task, int id, Vdp_Task_Thread thread,
                         Vdp_Common_Queue* msg_queue, Vdp_Common_Queue* sync_queue)
{
    // The table's records carry their ids from the start, and other tasks
    // look them up while this one starts: the id is written only where it
    // differs (a record of the caller's own).
    if (task->task_id != id) task->task_id = id;
    task->msg_queue = msg_queue;
    task->sync_queue = sync_queue;
    // running, entry and the queues are filled in before pthread_create, since the new thread
    // reads them at once; with running still 0 the loop would end without taking a message.
    task->running.store(1);
    task->thread.store(0);
    task->entry = thread;
    if (thread != nullptr) {
        pthread_t t;
        if (pthread_create(&t, nullptr, task_trampoline, task) == 0) task->thread.store(t);
        else printf("task %d: thread not created\n", id);
    }
    return 0;
}

int exit_vdp_common_task(Vdp_Common_Task* task)
{
    // Cleared before the join so that the task's loop can end. The loop tests the flag only
    // between pops, and its pop has no time limit, so a task waiting on an empty queue notices the
    // change only once another entry arrives.
    task->running.store(0);
    pthread_t t = task->thread.load();
    if (t != 0) pthread_join(t, nullptr);
    task->thread.store(0);
    return 0;
}

void vdp_common_task_loop(Vdp_Common_Task* task)
{
    while (task->running.load() == 1) {
        uint8_t* msg = nullptr;
        int len = pop_vdp_common_queue(task->msg_queue, &msg, 0);
        if (len >= 1) {
            plat_trace("task", "%d type %d", task->task_id, len >= 3 ? msg[2] : -1);
            // The handler works on the popped entry through a pointer and the purge follows its
            // return, so it must copy whatever it needs later. While it runs, the task takes no
            // further messages.
            if (task->msg_queue->handler != nullptr) task->msg_queue->handler(msg, len);
            purge_vdp_common_queue(task->msg_queue);
        }
    }
}

// Scans the table in order and returns the first match. Ids that are only message sources, such as
// SOURCE_ID_UDP, give nullptr.
Vdp_Common_Task* GetTaskAccordingMsgID(int id)
{
    for (int i = 0; task_tab[i] != nullptr; i++)
        if (task_tab[i]->task_id == id) return task_tab[i];
    return nullptr;
}

// Compares the stored handles first, then falls back on the thread-local record when a thread asks
// about itself. A result of 0 equals SOURCE_ID_NONE, a sender that cannot be routed a reply.
int GetMsgIDAccordingPid(pthread_t thread)
{
    if (thread == 0) return 0;
    for (int i = 0; task_tab[i] != nullptr; i++) {
        pthread_t t = task_tab[i]->thread.load();
        if (t != 0 && pthread_equal(t, thread)) return task_tab[i]->task_id;
    }
    // The task's own thread may ask before its creator stored the handle.
    if (pthread_equal(thread, pthread_self()) && current_task != nullptr && in_task_tab(current_task))
        return current_task->task_id;
    return 0;
}

Vdp_Common_Task* OS_GetTaskID()
{
    // The table check makes a running task that is not listed look like no task at all, so its
    // sync queue is not found here either.
    if (current_task != nullptr && in_task_tab(current_task)) return current_task;
    return nullptr;
}

Vdp_Common_Queue* OS_GetOwnSyncQueue()
{
    Vdp_Common_Task* t = OS_GetTaskID();
    return t != nullptr ? t->sync_queue : nullptr;
}

int OS_SignalEvent(uint8_t event, Vdp_Common_Task* task)
{
    if (task == nullptr) return 1;
    return push_vdp_common_queue(task->sync_queue, &event, 1);
}

int OS_WaitSingleEventTimed(uint8_t mask, int ms)
{
    Vdp_Common_Queue* q = OS_GetOwnSyncQueue();
    if (q == nullptr || q->buffer == nullptr) {
        printf("event wait from a thread without a sync queue: nothing to wait on\n");
        return 0;
    }
    uint8_t* entry = nullptr;
    int len = pop_vdp_common_queue(q, &entry, ms);
    if (len < 1) return 0;
    // The bits are read before the purge gives up the entry. The entry is used up even when
    // nothing matches: event 0x04 awaited with mask 0x03 returns 0, like a time-out, and is gone.
    int bits = entry[0] & mask;
    purge_vdp_common_queue(q);
    return bits;
}

int WaitForBusinessACK(Vdp_Common_Queue* queue, uint8_t type, void* buffer, int* length, int ms)
{
    if (queue == nullptr || queue->buffer == nullptr) return 0;
    uint8_t* entry = nullptr;
    int len = pop_vdp_common_queue(queue, &entry, ms);
    if (len < 1) return 0;
    int ok = 0;
    // A request of type 0x21 is answered by 0xA1. Entries under 3 bytes, such as event bytes, have
    // no type and are dropped.
    if (len >= 3 && entry[2] == static_cast<uint8_t>(type | 0x80)) {
        // Without a positive *length nothing is copied, yet a matching reply still returns 1. A
        // 20-byte reply with *length 8 copies 8 bytes and leaves 8 in *length.
        int room = (length != nullptr && *length > 0) ? *length : 0;
        int n = len < room ? len : room;
        if (buffer != nullptr) memcpy(buffer, entry, static_cast<size_t>(n));
        if (length != nullptr) *length = n;
        ok = 1;
    }
    purge_vdp_common_queue(queue);
    return ok;
}
