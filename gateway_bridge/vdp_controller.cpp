// The task model of gateway_bridge: rings, task records and the controller's routing.
#include "gateway_bridge/vdp_controller.h"

#include "gateway_bridge/bridge_trace.h"

#include "base/util/util_wait.h"
#include "platform/plat_time.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Carries messages from the MCU and UDP links to the program's tasks, and lets a task wait for one
// particular reply. The two API_controller_recv functions copy a message into a controller ring;
// the controller's loop then hands it to route, which copies it into the ring of the same origin
// of the task named by byte 0, where that task's own loop runs the handler. Ring positions change
// only under the ring's mutex, while two semaphores do the waking: the ring's own, posted per
// push, and the task's wake. init_vdp_controller_task has to succeed before the links deliver
// anything, since a ring that is not ready refuses every push.
Bridge_Task task_control;
Bridge_Task task_net_manange;
Bridge_Task task_io_server;
Bridge_Task task_call_survey;
Bridge_Task task_default_manage;
Bridge_Task task_namelist_manange;
Bridge_Task task_logfile;

Bridge_Queue vdp_controller_uart_queue;
Bridge_Queue vdp_controller_udp_queue;
Bridge_Queue vdp_controller_inner_queue;

namespace {

// The sender of the message this thread's ring handler works on.
thread_local uint32_t current_from = 0;

// Bounds the wait after a handled message. That message's own post is normally still pending, so
// the wait usually returns at once.
constexpr int kRingWaitMs = 50;
// Also bounds how long an idle loop takes to notice a cleared run flag when nobody posts its wake
// semaphore.
constexpr int kRoundWaitMs = 600;

enum class Origin { uart, udp, inner };

const char* origin_name(Origin o)
{
    switch (o) {
    case Origin::uart: return "uart";
    case Origin::udp: return "udp";
    default: return "inner";
    }
}

// Holds a ring's mutex for one scope, so early returns release it too. The mutex is not recursive,
// so ring_count and ring_remove_at rely on their caller's lock instead of taking it. Copying is
// disabled because a copy would unlock a second time.
class Ring_Lock {
public:
    explicit Ring_Lock(Bridge_Queue* q) : q_(q) { pthread_mutex_lock(&q_->lock); }
    ~Ring_Lock() { pthread_mutex_unlock(&q_->lock); }
    Ring_Lock(const Ring_Lock&) = delete;
    Ring_Lock& operator=(const Ring_Lock&) = delete;

private:
    Bridge_Queue* q_;
};

// Messages in the ring (under its lock).
int ring_count(const Bridge_Queue* q)
{
    // write_slot equals read_slot both in an empty and in a full ring; only this flag tells them
    // apart.
    if (q->full) return BRIDGE_QUEUE_SLOTS;
    // Adding the slot count keeps the difference from going negative after a wrap: write 2 and
    // read 30 give (2 - 30 + 32) % 32 = 4 messages, in slots 30, 31, 0 and 1.
    return (q->write_slot - q->read_slot + BRIDGE_QUEUE_SLOTS) % BRIDGE_QUEUE_SLOTS;
}

// Takes the message at position pos (0 = oldest) out of the ring; the later
// ones move up by one, so the oldest slot never moves (under its lock).
void ring_remove_at(Bridge_Queue* q, int pos)
{
    int n = ring_count(q);
    if (pos == 0) {
        q->read_slot = (q->read_slot + 1) % BRIDGE_QUEUE_SLOTS;
    } else {
        // With read_slot 30 and four messages, removing position 1 copies slot 0 to 31 and slot 1
        // to 0; write_slot then steps back from 2 to 1, leaving three. Slot 30 is untouched, so a
        // handler still working on the oldest message keeps a valid pointer.
        for (int i = pos; i < n - 1; i++)
            q->slots[(q->read_slot + i) % BRIDGE_QUEUE_SLOTS] = q->slots[(q->read_slot + i + 1) % BRIDGE_QUEUE_SLOTS];
        q->write_slot = (q->write_slot + BRIDGE_QUEUE_SLOTS - 1) % BRIDGE_QUEUE_SLOTS;
    }
    // Any removal frees a slot, so the flag must go, or ring_count would still report 32.
    q->full = 0;
}

void* task_thread(void* arg)
{
    auto* task = static_cast<Bridge_Task*>(arg);
    bridge_name_thread(task->file);
    vdp_task_loop(task);
    return nullptr;
}

// Gives the oldest message of one ring to its handler, without the lock, so other threads can push
// meanwhile and the handler itself may call WaitForBusinessACK on this ring. The message keeps its
// slot until the handler returns, which stops a push from overwriting it.
void run_ring(Bridge_Task* task, Bridge_Queue* ring, Origin origin)
{
    if (ring == nullptr || !ring->ready.load()) return;
    Bridge_Slot* slot = nullptr;
    {
        Ring_Lock g(ring);
        if (ring_count(ring) == 0) return;
        slot = &ring->slots[ring->read_slot];
        // Tells a WaitForBusinessACK called from the handler to pass over this message. Taking it
        // there would make the pop below remove a different one.
        ring->held_slot = ring->read_slot;
    }
    bridge_say("[D]-[%s]-[%04d]-[%03d]get %s data process...\n", task->file, __LINE__, task->task_id,
               origin_name(origin));
    // Handlers get only bytes and length; the sender reaches them through this variable, and route
    // passes it on to the next ring.
    current_from = slot->from;
    if (ring->handler != nullptr) ring->handler(slot->data, slot->length);
    current_from = 0;
    {
        Ring_Lock g(ring);
        // Must be cleared before the slot is reused, or a later reply landing in the same slot
        // would be skipped by the wait.
        ring->held_slot = -1;
    }
    pop_vdp_common_queue(ring, 1);
    // Uses up the post that came with the handled message. Without this, old posts would pile up
    // and wake later waits for nothing.
    sem_wait_ex(&ring->sem, kRingWaitMs);
}

// Runs inside a controller ring's handler, which is why current_from still holds the original
// sender. Only byte 0 is read here, so one byte is enough; the upper length limit is checked by
// the push.
void route(uint8_t* data, int length, Origin origin)
{
    if (data == nullptr || length < 1) return;
    Bridge_Task* task = GetTaskAccordingMsgID(data[BRIDGE_HEAD_TARGET]);
    if (task == nullptr) {
        bridge_say("[D]-[vdp_controller.c]-[%04d]-no task [%03d]: %s data dropped\n", __LINE__,
                   data[BRIDGE_HEAD_TARGET], origin_name(origin));
        return;
    }
    bridge_say("[D]-[vdp_controller.c]-[%04d]-dispatch [%03d] %s data\n", __LINE__, data[BRIDGE_HEAD_TARGET],
               origin_name(origin));
    // A uart message is queued even for a stopped task, and stays in its ring until a loop or a
    // wait takes it.
    if (origin != Origin::uart && task->run.load() == 0) {
        bridge_say("[D]-[vdp_controller.c]-[%04d]-task [%03d] not running: %s data dropped\n", __LINE__,
                   data[BRIDGE_HEAD_TARGET], origin_name(origin));
        return;
    }
    Bridge_Queue* ring = origin == Origin::uart ? task->uart : origin == Origin::udp ? task->udp : task->inner;
    if (ring == nullptr || !ring->ready.load()) {
        bridge_say("[D]-[vdp_controller.c]-[%04d]-task [%03d] has no %s ring: data dropped\n", __LINE__,
                   data[BRIDGE_HEAD_TARGET], origin_name(origin));
        return;
    }
    vdp_task_push(task, ring, data, length, current_from);  // a full ring refuses it; routing goes on
}

}  // namespace

int init_vdp_common_queue(Bridge_Queue* queue, Bridge_Worker worker, Bridge_Handler handler, Bridge_Task* owner)
{
    if (queue == nullptr) return -1;
    // Pushes and pops are refused while the fields are being reset. The flag returns only once
    // mutex and semaphore both exist, and before a worker starts, so the worker finds a usable
    // ring.
    queue->ready.store(false);
    queue->write_slot = 0;
    queue->read_slot = 0;
    queue->full = 0;
    queue->held_slot = -1;
    queue->owner = owner;
    queue->handler = handler;
    queue->has_worker = false;
    queue->run.store(0);
    int e = pthread_mutex_init(&queue->lock, nullptr);
    if (e != 0) {
        bridge_say_log("[E]-[vdp_controller.c]-[%04d]-pthread_mutex_init failure!msg:%s\n", __LINE__, strerror(e));
        return -1;
    }
    if (sem_init(&queue->sem, 0, 0) != 0) {
        bridge_say_log("[E]-[vdp_controller.c]-[%04d]-initial semaphore failed!\n", __LINE__);
        pthread_mutex_destroy(&queue->lock);
        return -1;
    }
    queue->ready.store(true);
    if (worker == nullptr) return 0;
    queue->run.store(1);
    e = pthread_create(&queue->thread, nullptr, worker, queue);
    if (e != 0) {
        // The ring stays ready after this failure and can still take messages; with has_worker
        // false, exit_vdp_common_queue will not try to join a thread that never started.
        queue->run.store(0);
        bridge_say_log("[E]-[vdp_controller.c]-[%04d]-Create task thread Failure,%s\n", __LINE__, strerror(e));
        return -1;
    }
    queue->has_worker = true;
    return 0;
}

int push_vdp_common_queue(Bridge_Queue* queue, const uint8_t* data, int length)
{
    return push_vdp_common_queue_from(queue, data, length, 0);
}

// Returns the slot index, so 0 is a success and callers must test for >= 0. The index is no
// lasting handle: ring_remove_at may move the message to another slot.
int push_vdp_common_queue_from(Bridge_Queue* queue, const uint8_t* data, int length, uint32_t from)
{
    if (queue == nullptr || !queue->ready.load()) {
        bridge_say("[E]-[vdp_controller.c]-[%04d]-ring not set up: message dropped\n", __LINE__);
        return -1;
    }
    if (data == nullptr || length <= 0 || length > BRIDGE_MSG_MAX) {
        bridge_say("[E]-[vdp_controller.c]-[%04d]-message of %d bytes refused: a ring slot holds 1..%d\n", __LINE__,
                   length, BRIDGE_MSG_MAX);
        return -1;
    }
    int used;
    {
        Ring_Lock g(queue);
        if (queue->full) return -1;
        used = queue->write_slot;
        Bridge_Slot& s = queue->slots[used];
        s.length = length;
        s.from = from;
        memcpy(s.data, data, static_cast<size_t>(length));
        queue->write_slot = (queue->write_slot + 1) % BRIDGE_QUEUE_SLOTS;
        // Starting empty at slot 5, the 32nd push brings write_slot round to 5 again; that meeting
        // means full, not empty.
        if (queue->write_slot == queue->read_slot) queue->full = 1;
    }
    sem_post(&queue->sem);
    return used;
}

// The pointer handed out by a look is used after the lock is released. It stays good because
// pushes write only to free slots and the oldest message leaves only through the consumer.
int pop_vdp_common_queue(Bridge_Queue* queue, int remove, Bridge_Slot** slot)
{
    if (queue == nullptr || !queue->ready.load()) return 0;
    Ring_Lock g(queue);
    if (ring_count(queue) == 0) return 0;
    if (remove == 0) {
        if (slot != nullptr) *slot = &queue->slots[queue->read_slot];
        return 1;
    }
    ring_remove_at(queue, 0);
    return ring_count(queue) == 0 ? 1 : 2;
}

int exit_vdp_common_queue(Bridge_Queue* queue)
{
    if (queue == nullptr || !queue->has_worker) return 0;
    // Cleared before the join, so a second call returns 0 instead of joining the same thread
    // twice.
    queue->has_worker = false;
    queue->run.store(0);
    sem_post(&queue->sem);  // a worker asleep on the ring sees the flag at once
    int e = pthread_join(queue->thread, nullptr);
    if (e != 0) {
        bridge_say("[E]-[vdp_controller.c]-[%04d]-pthread_join call failure!msg:%s\n", __LINE__, strerror(e));
        return -1;
    }
    return 0;
}

// Stores the ring pointers only; a ring's owner comes from init_vdp_common_queue. The file text is
// kept by pointer too, so it must outlive the task.
int vdp_task_setup(Bridge_Task* task, int32_t id, Bridge_Queue* inner, Bridge_Queue* uart, Bridge_Queue* udp,
                   const char* file)
{
    if (task == nullptr) return -1;
    task->task_id = id;
    task->inner = inner;
    task->uart = uart;
    task->udp = udp;
    task->file = file != nullptr ? file : "";
    // A repeated setup keeps the existing semaphore, with its pending posts and any thread asleep
    // on it.
    if (!task->ready.load()) {
        if (sem_init(&task->wake, 0, 0) != 0) {
            bridge_say_log("[E]-[%s]-[%04d]-initial semaphore failed!\n", task->file, __LINE__);
            return -1;
        }
        task->ready.store(true);
    }
    return 0;
}

// A message costs one wake post but a round can serve three rings, so leftover posts merely cause
// rounds that find nothing. Conversely, two messages in one ring bring two posts, and the second
// round follows without the long wait.
void vdp_task_round(Bridge_Task* task)
{
    run_ring(task, task->uart, Origin::uart);
    run_ring(task, task->udp, Origin::udp);
    run_ring(task, task->inner, Origin::inner);
    if (task->ready.load() && sem_wait_ex(&task->wake, kRoundWaitMs) != 0)
        bridge_say("[D]-[%s]-[%04d]-sem_wait_ex [%03d] failure!msg:%s\n", task->file, __LINE__, task->task_id,
                   strerror(errno));
}

void vdp_task_loop(Bridge_Task* task)
{
    while (task->run.load() != 0) vdp_task_round(task);
}

int vdp_task_start_thread(Bridge_Task* task)
{
    // Set before the thread exists, because vdp_task_loop tests it first and would otherwise end
    // at once.
    task->run.store(1);
    int e = pthread_create(&task->thread, nullptr, task_thread, task);
    if (e != 0) {
        task->run.store(0);
        bridge_say_log("[E]-[%s]-[%04d]-Create task thread Failure,%s\n", task->file, __LINE__, strerror(e));
        return -1;
    }
    return 0;
}

int vdp_task_stop_thread(Bridge_Task* task)
{
    // The exchange lets just one caller go on to the join. The loop finishes its current round,
    // handler included, and messages still queued stay in the rings.
    if (task == nullptr || task->run.exchange(0) == 0) return 0;
    if (task->ready.load()) sem_post(&task->wake);
    int e = pthread_join(task->thread, nullptr);
    if (e != 0) {
        bridge_say("[E]-[%s]-[%04d]-pthread_join call failure!msg:%s\n", task->file, __LINE__, strerror(e));
        return -1;
    }
    return 0;
}

int vdp_task_push(Bridge_Task* task, Bridge_Queue* ring, const uint8_t* data, int length, uint32_t from)
{
    if (task == nullptr || ring == nullptr) return -1;
    int slot = push_vdp_common_queue_from(ring, data, length, from);
    // Posted after the message is in the ring, so the woken loop finds it; a refused message wakes
    // nobody.
    if (slot >= 0 && task->ready.load()) sem_post(&task->wake);
    return slot;
}

uint32_t vdp_current_msg_from() { return current_from; }

// The controller's own id 0 gives nullptr as well, so route can never send a message back into the
// controller's rings.
Bridge_Task* GetTaskAccordingMsgID(int id)
{
    switch (id) {
    case BRIDGE_TASK_NET_MANAGE: return &task_net_manange;
    case BRIDGE_TASK_IO_SERVER: return &task_io_server;
    case BRIDGE_TASK_CALL_SURVEY: return &task_call_survey;
    case BRIDGE_TASK_DEFAULT: return &task_default_manage;
    case BRIDGE_TASK_NAMELIST: return &task_namelist_manange;
    case BRIDGE_TASK_LOGFILE: return &task_logfile;
    default: return nullptr;
    }
}

void vdp_controller_uart_data_process(uint8_t* data, int length) { route(data, length, Origin::uart); }

void vdp_controller_udp_data_process(uint8_t* data, int length) { route(data, length, Origin::udp); }

void vdp_controller_inner_data_process(uint8_t* data, int length) { route(data, length, Origin::inner); }

int API_controller_recv_uart_data(const uint8_t* data, int length)
{
    char head[80];
    snprintf(head, sizeof head, "[D]-[vdp_controller.c]-[%04d]-uart recv len = %d: ", __LINE__, length);
    // A null pointer or a length outside 1..252 prints no bytes; the push below then refuses the
    // message.
    bridge_say_bytes(head, data, data != nullptr && length > 0 && length <= BRIDGE_MSG_MAX ? length : 0);
    if (vdp_task_push(&task_control, &vdp_controller_uart_queue, data, length) >= 0) return 0;
    bridge_say("[E]-[vdp_controller.c]-[%04d]-uart data of %d bytes not queued\n", __LINE__, length);
    return -1;
}

int API_controller_recv_udp_manage_data(const uint8_t* data, int length, uint32_t from)
{
    if (vdp_task_push(&task_control, &vdp_controller_udp_queue, data, length, from) >= 0) return 0;
    bridge_say("[E]-[vdp_controller.c]-[%04d]-udp data of %d bytes not queued\n", __LINE__, length);
    return -1;
}

int init_vdp_controller_task()
{
    // No workers: vdp_controller_task is the one consumer of all three rings.
    if (init_vdp_common_queue(&vdp_controller_uart_queue, nullptr, vdp_controller_uart_data_process,
                              &task_control) != 0 ||
        init_vdp_common_queue(&vdp_controller_udp_queue, nullptr, vdp_controller_udp_data_process, &task_control) !=
            0 ||
        init_vdp_common_queue(&vdp_controller_inner_queue, nullptr, vdp_controller_inner_data_process,
                              &task_control) != 0)
        return -1;
    if (vdp_task_setup(&task_control, BRIDGE_TASK_CONTROLLER, &vdp_controller_inner_queue,
                       &vdp_controller_uart_queue, &vdp_controller_udp_queue, "vdp_controller.c") != 0)
        return -1;
    // Set here and not by vdp_task_start_thread, since the loop runs on the caller's thread.
    // Without it vdp_controller_task would return immediately.
    task_control.run.store(1);
    bridge_say("[D]-[vdp_controller.c]-[%04d]-vdp_controller_task starting............\n", __LINE__);
    return 0;
}

void vdp_controller_task() { vdp_task_loop(&task_control); }

// Only asks the loop to end; there is no thread to join, so it may still be finishing a round when
// this returns.
int exit_vdp_controller_task()
{
    task_control.run.store(0);
    if (task_control.ready.load()) sem_post(&task_control.wake);
    return 0;
}

// Scans the ring first and sleeps only if the reply is not there yet, so one that arrived early is
// found at once. For command 100 (0x64) it looks for 0xE4 in byte 2, and compares nothing else.
// The task's wake post for the reply is left alone and costs one empty round.
int WaitForBusinessACK(Bridge_Queue* queue, uint8_t command, uint8_t* buffer, int* length, int timeout_ms)
{
    if (queue == nullptr || !queue->ready.load() || buffer == nullptr || length == nullptr) return -1;
    const uint8_t reply = static_cast<uint8_t>(command | BRIDGE_REPLY);
    // A fixed end time: wake-ups by unrelated messages do not extend the wait.
    const struct timespec deadline = plat_deadline_ms(timeout_ms > 0 ? timeout_ms : 0);
    int taken = 0;  // posts of the ring's semaphore this wait consumed
    int result = -1;
    for (;;) {
        {
            Ring_Lock g(queue);
            int n = ring_count(queue);
            for (int pos = 0; pos < n; pos++) {
                int idx = (queue->read_slot + pos) % BRIDGE_QUEUE_SLOTS;
                const Bridge_Slot& s = queue->slots[idx];
                // Slots are not wiped between messages, so in one of two bytes or fewer, byte 2
                // would be left over from an earlier message.
                if (idx == queue->held_slot || s.length <= BRIDGE_HEAD_CMD || s.data[BRIDGE_HEAD_CMD] != reply)
                    continue;
                // A 49-byte reply with *length 20 yields 20 bytes; the rest is lost, as the
                // message leaves the ring.
                int copy = *length < s.length ? *length : s.length;
                if (copy < 0) copy = 0;
                memcpy(buffer, s.data, static_cast<size_t>(copy));
                *length = copy;
                ring_remove_at(queue, pos);
                result = 1;
                break;
            }
        }
        if (result == 1) break;
        int r;
        if (timeout_ms > 0) {
            r = plat_sem_wait_until(&queue->sem, deadline);
            if (r != 0 && errno == EINTR) continue;
        } else {
            r = sem_wait_ex(&queue->sem, 0);
        }
        if (r != 0) break;
        // Posts are returned only after the loop. Given back at once, they would wake this same
        // wait again and again.
        taken++;
    }
    // Give back the posts of the messages left in the ring, so that the
    // task loop accounts for each of them as usual; the reply's own post goes.
    for (int i = 0; i < taken; i++) sem_post(&queue->sem);
    if (result == 1) {
        // Example: the held message, one other and the reply brought three posts, and all three
        // were consumed. Three go back and one is removed here, leaving two posts for the two
        // messages still in the ring.
        sem_trywait(&queue->sem);
        bridge_say("[D]-[vdp_controller.c]-[%04d]-task %d wait ack ok!\n", __LINE__,
                   queue->owner != nullptr ? queue->owner->task_id : -1);
    }
    return result;
}
