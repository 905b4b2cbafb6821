// The framed UDP command stack: instances, sends with acknowledge and resend, the receive threads.
#include "net/udp/udp_stack.h"

#include "base/util/line_limit.h"
#include "base/util/util_net.h"
#include "base/util/util_wait.h"
#include "platform/plat_time.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Returns the caller's buffer, so that the call can stand among printf's arguments; the buffer
// needs NET_IP_STR_SIZE bytes.
const char* ip_text(uint32_t ip, char* buffer)
{
    ConvertIpInt2IpStr(ip, buffer);
    return buffer;
}

const char* name_of(const Udp_Comm_Instance* instance)
{
    return instance->name != nullptr ? instance->name : "udp";
}

// init_type sets the name, so an instance that was never set up refuses to send whatever its
// socket field holds.
bool can_send(const Udp_Comm_Instance* instance)
{
    return instance->name != nullptr && instance->send_socket >= 0;
}

// Frees the slot's own copy of the send item. The response buffer, its length word and the
// semaphore belong to the caller and are only forgotten. The caller holds the lock, and a waiter
// gets no post from here.
void free_slot(Udp_Array_Slot& s)
{
    delete[] s.item;
    s = Udp_Array_Slot{};
}

// Index of the busy slot with the key, or -1. Caller holds the lock.
int find_slot(Udp_Slot_Array* slots, uint16_t packet_id, uint16_t command)
{
    for (int i = 0; i < UDP_SLOT_COUNT; i++) {
        const Udp_Array_Slot& s = slots->slot[i];
        if (s.in_use != 0 && s.packet_id == packet_id && s.command == command) return i;
    }
    return -1;
}

// The first free slot for a new key, or -1 (key busy, or all six busy).
int claim_slot(Udp_Slot_Array* slots, uint16_t packet_id, uint16_t command)
{
    // A key that is already busy is refused, so at most one slot matches a packet id and command,
    // and find_slot's first hit is the only one.
    if (find_slot(slots, packet_id, command) >= 0) return -1;
    for (int i = 0; i < UDP_SLOT_COUNT; i++)
        if (slots->slot[i].in_use == 0) return i;
    return -1;
}

// Takes the lock itself, so it must not be called with the lock held. Returns the index the slot
// had, or -1 when the key was not there; the waiter is not woken.
int free_by_key(Udp_Slot_Array* slots, uint16_t packet_id, uint16_t command)
{
    std::lock_guard<std::mutex> g(slots->lock);
    int i = find_slot(slots, packet_id, command);
    if (i >= 0) free_slot(slots->slot[i]);
    return i;
}

// Framed send item <-> fields.
int build_send_item(uint8_t* item, uint32_t ip, uint16_t command, uint16_t packet_id, const void* data,
                    int length)
{
    // Item layout: address in bytes 0 to 3, command in 4 and 5, packet id in 6 and 7, data length
    // from 8, then the data. send_framed_item reads the same offsets, so both must change
    // together.
    udp_put_ip(item, ip);
    udp_put_le16(item + 4, command);
    udp_put_le16(item + 6, packet_id);
    udp_put_le32(item + 8, static_cast<uint32_t>(length));
    if (length > 0) memcpy(item + UDP_SEND_ITEM_HEAD, data, static_cast<size_t>(length));
    return UDP_SEND_ITEM_HEAD + length;
}

void send_framed_item(Udp_Comm_Instance* instance, const uint8_t* item, int size)
{
    if (size < UDP_SEND_ITEM_HEAD) return;
    uint32_t length = udp_get_le32(item + 8);
    // The stored length is cut to what the item really holds, so the frame is never built from
    // bytes behind the item.
    if (length > static_cast<uint32_t>(size - UDP_SEND_ITEM_HEAD)) length = static_cast<uint32_t>(size - UDP_SEND_ITEM_HEAD);
    create_one_send_pack(instance, udp_get_ip(item), UDP_TYPE_DATA, udp_get_le16(item + 4), udp_get_le16(item + 6),
                         item + UDP_SEND_ITEM_HEAD, static_cast<int>(length));
}

// The raw counterpart of send_framed_item: the head is only address and length, and the data goes
// out without a frame.
void send_raw_item(Udp_Comm_Instance* instance, const uint8_t* item, int size)
{
    if (size < UDP_RAW_ITEM_HEAD) return;
    uint32_t length = udp_get_le32(item + 4);
    if (length > static_cast<uint32_t>(size - UDP_RAW_ITEM_HEAD)) length = static_cast<uint32_t>(size - UDP_RAW_ITEM_HEAD);
    create_one_send_pack_ext(instance, udp_get_ip(item), item + UDP_RAW_ITEM_HEAD, static_cast<int>(length));
}

// Adds the passed time to each busy slot and acts on those whose life is over: resend while
// retries are left, else free. With a life of 1000 ms and one retry, the item is resent at about
// 1000 ms and the slot freed at about 2000 ms. An expired slot posts no semaphore, so the waiter
// has to end by its own timeout.
void age_send_slots(Udp_Comm_Instance* instance, uint32_t step_ms, bool raw)
{
    std::lock_guard<std::mutex> g(instance->send_slots.lock);
    for (Udp_Array_Slot& s : instance->send_slots.slot) {
        if (s.in_use == 0) continue;
        s.elapsed_ms += step_ms;
        if (s.elapsed_ms < s.life_ms) continue;
        // The count restarts from zero, without carrying the excess over. One long step therefore
        // causes one resend at most, not several in a row.
        s.elapsed_ms = 0;
        if (s.retries > 0) {
            s.retries--;
            // The resend goes straight to the socket from the calling thread, not through the
            // transmit ring, and with the lock held so that no acknowledge can free the item while
            // it is being read.
            if (raw) send_raw_item(instance, s.item, static_cast<int>(s.item_size));
            else send_framed_item(instance, s.item, static_cast<int>(s.item_size));
        } else {
            free_slot(s);
        }
    }
}

// One select round of the receive threads: true when the socket is readable.
// False also on a select error, which ends the thread.
bool wait_readable(Udp_Comm_Instance* instance, bool* failed)
{
    // select changes the set and may change the timeout, so both are built anew for each round.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(instance->rcv_socket, &set);
    // The timeout bounds how long a quiet socket can keep the receive thread from seeing a cleared
    // rcv_run or from ageing the send slots.
    int64_t us = plat_host_us(static_cast<int64_t>(UDP_POLL_MS) * 1000);
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    // tv_usec must stay below one million, hence the split: 1500000 becomes 1 s and 500000 us.
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    int r = select_ex(instance->rcv_socket + 1, &set, nullptr, nullptr, &tv);
    if (r < 0) {
        printf("%s: select failure, receive thread ends: %s\n", name_of(instance), strerror(errno));
        *failed = true;
        return false;
    }
    return r > 0 && FD_ISSET(instance->rcv_socket, &set);
}

// A process thread that was kept off the processor for a moment must not
// cost the sender a refusal (and its 2 s wait): a full ring is given this
// long to make room before a datagram is refused.
constexpr int64_t kRoomWaitMs = 50;

// Returns 0 when the item is queued, else 1. While it waits for room the receive thread handles
// nothing else, acknowledges included, and new datagrams collect in the kernel's buffer.
int push_received(Udp_Comm_Instance* instance, const uint8_t* item, int length)
{
    if (push_udp_common_queue(&instance->process_queue, item, length) == 0) return 0;
    // Without a ring no room can ever appear, so the wait is skipped.
    if (instance->process_queue.buffer == nullptr) return 1;
    const int64_t give_up = plat_mono_ms() + kRoomWaitMs;
    while (plat_mono_ms() < give_up) {
        plat_sleep_ms(1);
        if (push_udp_common_queue(&instance->process_queue, item, length) == 0) return 0;
    }
    return 1;
}

// Sorts out the unit's own broadcasts and multicasts coming back to it. While the unit has no
// address, NET_IP_NONE, no datagram counts as its own.
bool from_self(Udp_Comm_Instance* instance, uint32_t ip)
{
    uint32_t own = instance->own_ip != nullptr ? instance->own_ip() : NET_IP_NONE;
    return own != NET_IP_NONE && own == ip;
}

// Datagrams that may arrive back to back (several units or a management
// tool talking at once) wait in the kernel's buffer while the rings are
// busy: it holds the whole process ring and this many of the largest
// frames besides (the kernel's own bookkeeping per datagram included).
constexpr int kBurstFrames = 256;
constexpr int kKernelOverhead = 1024;

void size_receive_buffer(Udp_Comm_Instance* instance)
{
    const int largest = instance->raw ? UDP_RAW_RECV_MAX : UDP_FRAME_MAX;
    // For a framed instance the second value is 256 x (1513 + 1024) = 649472 bytes; the process
    // ring's size counts only when it is larger.
    const int want = std::max(static_cast<int>(instance->process_queue.size),
                              kBurstFrames * (largest + kKernelOverhead));
    int got = size_udp_receive_buffer(instance->rcv_socket, want);
    if (got < want)
        printf("%s: receive buffer of %d bytes, %d asked: a burst of datagrams may be lost\n", name_of(instance),
               got, want);
}

// One datagram; a line when the kernel dropped some since the last one.
ssize_t receive(Udp_Comm_Instance* instance, void* buffer, size_t length, struct sockaddr_in* from)
{
    // The counter runs on from the socket's start, so the difference to the stored value is what
    // was lost since the last datagram.
    uint32_t drops = instance->rcv_drops;
    ssize_t n = recv_udp_with_drops(instance->rcv_socket, buffer, length, from, &drops);
    if (drops != instance->rcv_drops) {
        printf("%s: %u datagrams lost in the receive buffer (%u since start)\n", name_of(instance),
               drops - instance->rcv_drops, drops);
        instance->rcv_drops = drops;
    }
    return n;
}

// Whether this frame (sender, packet id, command, length) was taken within
// the resend window.
bool taken_lately(const Udp_Comm_Instance* instance, uint32_t ip, const Udp_Stack_Frame& frame, int length, int64_t now)
{
    // An at_ms of 0 marks an entry never used. The sender's address is part of the match, since
    // two units may well use the same packet id at the same time.
    for (const auto& t : instance->taken)
        if (t.at_ms != 0 && now - t.at_ms < UDP_RESEND_WINDOW_MS && t.ip == ip && t.packet_id == frame.packet_id &&
            t.command == frame.command && t.length == length)
            return true;
    return false;
}

void remember_taken(Udp_Comm_Instance* instance, uint32_t ip, const Udp_Stack_Frame& frame, int length, int64_t now)
{
    // The table is a ring in which the newest entry replaces the oldest. A time of 0 is stored as
    // 1, because 0 would make the entry look unused.
    instance->taken[instance->taken_next++ % UDP_TAKEN_FRAMES] = {ip, frame.packet_id, frame.command, length,
                                                                  now != 0 ? now : 1};
}

// Takes one datagram through fixed steps: own and malformed ones are dropped, other types are
// passed up whole, an acknowledge ends its send slot, a repeated command is only acknowledged
// again, and a new command is queued, remembered and acknowledged in that order. Only the receive
// thread runs this, so the table of taken frames needs no lock.
void take_framed_datagram(Udp_Comm_Instance* instance)
{
    uint8_t buffer[UDP_FRAME_MAX];
    struct sockaddr_in from;
    ssize_t n = receive(instance, buffer, sizeof buffer, &from);
    if (n < 0) return;
    instance->sender = from;
    const uint32_t ip = from.sin_addr.s_addr;
    if (from_self(instance, ip)) return;
    char text[NET_IP_STR_SIZE];
    const int length = static_cast<int>(n);
    Udp_Stack_Frame frame;
    // A datagram larger than the buffer is reported as too long whatever its first byte is;
    // udp_frame_parse would look for the mark first.
    int check = length > UDP_FRAME_MAX ? static_cast<int>(UDP_FRAME_TOO_LONG) : udp_frame_parse(buffer, length, &frame);
    if (check != UDP_FRAME_OK) {
        if (line_limit_take(instance->drop_lines, name_of(instance)))
            printf("%s: dropped %d bytes from %s: %s\n", name_of(instance), length, ip_text(ip, text),
               udp_frame_check_text(check));
        return;
    }
    // The sender's address replaces the destination, because the ring passes on the frame alone
    // and the process callback has no other source for it.
    udp_put_ip(buffer + UDP_FRAME_ADDR, ip);
    // These types are neither acknowledged nor checked for repeats.
    if (frame.type != UDP_TYPE_DATA) {
        if (push_received(instance, buffer, length) != 0 && line_limit_take(instance->drop_lines, name_of(instance)))
            printf("%s: no room for a datagram of type 0x%02x from %s, dropped\n", name_of(instance), frame.type,
                   ip_text(ip, text));
        return;
    }
    // The acknowledge carries the packet id of the frame it answers, the key under which
    // one_udp_comm_trs_api filed its slot. It returns before the code that acknowledges, or two
    // units would acknowledge each other's acknowledges without end.
    if (frame.command == UDP_CMD_ACK) {
        trig_one_send_array(&instance->send_slots, frame.packet_id, UDP_CMD_ACK);
        return;
    }
    const int64_t now = plat_mono_ms();
    if (taken_lately(instance, ip, frame, length, now)) {
        // Its acknowledge was lost (or it is a captured copy): answered
        // again, acted on once.
        create_one_send_pack(instance, ip, UDP_TYPE_DATA, UDP_CMD_ACK, frame.packet_id, nullptr, 0);
        if (line_limit_take(instance->drop_lines, name_of(instance)))
            printf("%s: command 0x%04x id %u from %s again within %lld ms: acknowledged, not taken twice\n",
                   name_of(instance), frame.command, frame.packet_id, ip_text(ip, text),
                   static_cast<long long>(UDP_RESEND_WINDOW_MS));
        return;
    }
    // The command arrives big-endian and goes into the ring little-endian, so a reader of the ring
    // must use udp_get_le16. Swapping the two bytes leaves the frame's sum right.
    udp_put_le16(buffer + UDP_FRAME_CMD, frame.command);
    // Acknowledged only once queued: a refused frame is sent again by its sender.
    if (push_received(instance, buffer, length) != 0) {
        if (line_limit_take(instance->drop_lines, name_of(instance)))
            printf("%s: no room for command 0x%04x id %u from %s, not acknowledged\n", name_of(instance), frame.command,
               frame.packet_id, ip_text(ip, text));
        return;
    }
    // Remembered only after it was queued. If a refused frame were remembered, its resend would be
    // acknowledged as a repeat and the command lost.
    remember_taken(instance, ip, frame, length, now);
    create_one_send_pack(instance, ip, UDP_TYPE_DATA, UDP_CMD_ACK, frame.packet_id, nullptr, 0);
}

// Queues the datagram as address, length and data. No acknowledge and no repeat check apply to raw
// datagrams.
void take_raw_datagram(Udp_Comm_Instance* instance)
{
    uint8_t item[UDP_RAW_ITEM_HEAD + UDP_RAW_RECV_MAX];
    struct sockaddr_in from;
    // The data is received right behind the space for the head, so the item is complete in place
    // once address and length are filled in.
    ssize_t n = receive(instance, item + UDP_RAW_ITEM_HEAD, UDP_RAW_RECV_MAX, &from);
    if (n < 0) return;
    instance->sender = from;
    const uint32_t ip = from.sin_addr.s_addr;
    if (from_self(instance, ip)) return;
    char text[NET_IP_STR_SIZE];
    if (n > UDP_RAW_RECV_MAX) {
        if (line_limit_take(instance->drop_lines, name_of(instance)))
            printf("%s: dropped %d bytes from %s: too long\n", name_of(instance), static_cast<int>(n), ip_text(ip, text));
        return;
    }
    udp_put_ip(item, ip);
    udp_put_le32(item + 4, static_cast<uint32_t>(n));
    if (push_received(instance, item, UDP_RAW_ITEM_HEAD + static_cast<int>(n)) != 0 &&
        line_limit_take(instance->drop_lines, name_of(instance)))
        printf("%s: no room for %d bytes from %s, dropped\n", name_of(instance), static_cast<int>(n),
               ip_text(ip, text));
}

// Receives, and also ages the send slots, so resends depend on this thread running. After a select
// error it ends for good while rcv_started stays true, and deinit_one_udp_comm_rt still joins it.
void* receive_thread(void* arg)
{
    auto* instance = static_cast<Udp_Comm_Instance*>(arg);
    int64_t mark = plat_mono_ms();
    bool failed = false;
    while (instance->rcv_run.load() != 0) {
        if (wait_readable(instance, &failed)) {
            if (instance->raw) take_raw_datagram(instance);
            else take_framed_datagram(instance);
        }
        if (failed) break;
        line_limit_flush(instance->drop_lines, name_of(instance));
        // Slots age by the time that passed, however many datagrams came.
        uint32_t step = udp_age_step(&mark);
        // The slots hold framed items, since one_udp_comm_trs_api refuses a raw instance before it
        // joins a slot.
        if (step > 0) age_send_slots(instance, step, false);
    }
    return nullptr;
}

// Sends the ring's items one after the other, in the order they were queued.
void* transmit_thread(void* arg)
{
    auto* instance = static_cast<Udp_Comm_Instance*>(arg);
    while (instance->trs_run.load() != 0) {
        uint8_t* item = nullptr;
        int length = pop_udp_common_queue(&instance->trs_queue, &item, 0);
        if (length <= 0) continue;
        // Checked again after the wait, since the item may be the single byte
        // deinit_one_udp_comm_rt pushed to wake the thread. Items still queued at that point are
        // not sent.
        if (instance->trs_run.load() != 0) {
            if (instance->raw) send_raw_item(instance, item, length);
            else send_framed_item(instance, item, length);
        }
        // The item is a pointer into the ring, so its place is given back only after the send has
        // finished with it.
        purge_udp_common_queue(&instance->trs_queue);
    }
    return nullptr;
}

// Runs the receive callback on the item where it lies in the ring. The place stays taken until the
// callback returns, so a slow callback fills the ring and new commands go unacknowledged; a
// callback must copy what it wants to keep.
void* process_thread(void* arg)
{
    auto* instance = static_cast<Udp_Comm_Instance*>(arg);
    while (instance->process_run.load() != 0) {
        uint8_t* item = nullptr;
        int length = pop_udp_common_queue(&instance->process_queue, &item, 0);
        if (length <= 0) continue;
        if (instance->process_run.load() != 0 && instance->process_queue.callback != nullptr)
            instance->process_queue.callback(item, length);
        purge_udp_common_queue(&instance->process_queue);
    }
    return nullptr;
}

int start_thread(Udp_Comm_Instance* instance, pthread_t* thread, void* (*entry)(void*), const char* role)
{
    int r = pthread_create(thread, nullptr, entry, instance);
    // pthread_create returns its error number and does not set errno, hence strerror(r).
    if (r != 0) {
        printf("%s: %s thread not started: %s\n", name_of(instance), role, strerror(r));
        return -1;
    }
    char name[32];
    // Ten characters, the dash and a role of up to four make 15, the most a Linux thread name
    // holds, so the role survives a long instance name.
    snprintf(name, sizeof name, "%.10s-%s", name_of(instance), role);
    name[15] = '\0';  // the kernel's limit
    pthread_setname_np(*thread, name);
    return 0;
}

void clear_slots(Udp_Slot_Array* slots)
{
    std::lock_guard<std::mutex> g(slots->lock);
    for (Udp_Array_Slot& s : slots->slot) free_slot(s);
}

// Sets up sockets and threads. The rings must exist already, because the transmit and process
// threads start only for a ring that has a buffer. On -1 the parts made so far stay as they are,
// and deinit_one_udp_comm_rt takes them down by the started flags and socket numbers. A running
// instance must be taken down before a second call, which would overwrite its sockets and thread
// handles.
int init_type(Udp_Comm_Instance* instance, const char* name, int kind, uint16_t local_port, uint16_t remote_port,
              const char* group, bool raw)
{
    instance->name = name;
    instance->kind = kind;
    instance->local_port = local_port;
    instance->remote_port = remote_port;
    instance->group = group;
    instance->own_ip = GetLocalIp;
    instance->raw = raw;
    // Marked as not open before anything can fail, so that a later take-down does not close a
    // number left from before.
    instance->send_socket = -1;
    instance->rcv_socket = -1;
    instance->trs_started = instance->rcv_started = instance->process_started = false;
    clear_slots(&instance->send_slots);

    instance->send_socket = create_trs_udp_socket();
    if (instance->send_socket < 0) {
        printf("%s: send socket failure: %s\n", name, strerror(errno));
        return -1;
    }
    // A socket may send to a broadcast address only with this option set.
    if (kind == UDP_KIND_BROADCAST) {
        int on = 1;
        if (setsockopt(instance->send_socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
            printf("%s: SO_BROADCAST failure: %s\n", name, strerror(errno));
            return -1;
        }
    }
    if (instance->trs_queue.buffer != nullptr) {
        // The run flag is set before the thread exists; the thread tests it first and would
        // otherwise end at once.
        instance->trs_run.store(1);
        if (start_thread(instance, &instance->trs_thread, transmit_thread, "tx") < 0) return -1;
        instance->trs_started = true;
    }
    const char* interface = util_net_interface();
    instance->rcv_socket = create_rcv_udp_socket(interface, local_port, 1);
    if (instance->rcv_socket < 0) {
        printf("%s: no receive socket on %s port %u: nothing will be received\n", name, interface, local_port);
        return -1;
    }
    instance->rcv_drops = 0;
    size_receive_buffer(instance);
    if (kind == UDP_KIND_MULTICAST && group != nullptr &&
        join_multicast_group(interface, instance->rcv_socket, group) < 0) {
        printf("%s: cannot join group %s on %s\n", name, group, interface);
        return -1;
    }
    memset(&instance->default_dest, 0, sizeof instance->default_dest);
    instance->default_dest.sin_family = AF_INET;
    instance->default_dest.sin_port = htons(remote_port);
    if (group != nullptr) ConvertIpStr2IpInt(group, &instance->default_dest.sin_addr.s_addr);
    instance->rcv_run.store(1);
    if (start_thread(instance, &instance->rcv_thread, receive_thread, "rx") < 0) return -1;
    instance->rcv_started = true;
    // Started after the receive thread; what arrives in between waits in the ring.
    if (instance->process_queue.buffer != nullptr) {
        instance->process_run.store(1);
        if (start_thread(instance, &instance->process_thread, process_thread, "proc") < 0) return -1;
        instance->process_started = true;
    }
    return 0;
}

}  // namespace

// Rings ----------------------------------------------------------------------

int init_udp_common_queue(Udp_Common_Queue* queue, uint32_t size, Udp_Item_Callback callback)
{
    queue->size = size;
    queue->callback = callback;
    queue->buffer = nullptr;
    // Size 0 means no ring and is no error. The null buffer marks this, and the other ring
    // functions test it before they touch the head.
    if (size == 0) return 0;
    queue->buffer = static_cast<uint8_t*>(malloc(size));
    if (queue->buffer == nullptr) {
        printf("malloc err!\n");
        return -1;
    }
    OS_Q_Create(&queue->head, queue->buffer, size);
    return 0;
}

// Returns 0 when the item was copied into the ring's keeping, and 1 when there is no ring.
int push_udp_common_queue(Udp_Common_Queue* queue, const void* data, int length)
{
    if (queue->buffer == nullptr) return 1;
    return OS_Q_Put(&queue->head, data, length);
}

// An ms of 0 waits without limit. With a ring, data then points into it until
// purge_udp_common_queue is called; without one the call returns 0 at once.
int pop_udp_common_queue(Udp_Common_Queue* queue, uint8_t** data, int ms)
{
    if (queue->buffer == nullptr) return 0;
    return ms == 0 ? OS_Q_GetPtr(&queue->head, data) : OS_Q_GetPtrTimed(&queue->head, data, ms);
}

int purge_udp_common_queue(Udp_Common_Queue* queue)
{
    if (queue->buffer != nullptr) OS_Q_Purge(&queue->head);
    return 0;
}

// The threads using the ring must have ended before this. A second call does nothing, as the
// buffer is null by then.
int exit_udp_common_queue(Udp_Common_Queue* queue)
{
    if (queue->buffer == nullptr) return 0;
    OS_Q_Delete(&queue->head);
    free(queue->buffer);
    queue->buffer = nullptr;
    return 0;
}

// Set-up -----------------------------------------------------------------------

int init_one_udp_comm_rt_buff(Udp_Comm_Instance* instance, uint32_t process_size, Udp_Item_Callback callback,
                              uint32_t transmit_size, Udp_Item_Callback transmit_callback)
{
    // When the second ring fails the first stays allocated; deinit_one_udp_comm_rt frees it.
    if (init_udp_common_queue(&instance->process_queue, process_size, callback) < 0) return -1;
    return init_udp_common_queue(&instance->trs_queue, transmit_size, transmit_callback);
}

int init_one_udp_comm_rt_type(Udp_Comm_Instance* instance, const char* name, int kind, uint16_t local_port,
                              uint16_t remote_port, const char* group)
{
    return init_type(instance, name, kind, local_port, remote_port, group, false);
}

int init_one_udp_comm_rt_type_ext(Udp_Comm_Instance* instance, const char* name, int kind, uint16_t local_port,
                                  uint16_t remote_port, const char* group)
{
    return init_type(instance, name, kind, local_port, remote_port, group, true);
}

// Stops the threads, then closes the sockets, then frees rings and slots, because a running thread
// may still use all of these. It must not be called from the process callback, whose thread would
// then wait for its own end.
int deinit_one_udp_comm_rt(Udp_Comm_Instance* instance)
{
    instance->trs_run.store(0);
    instance->rcv_run.store(0);
    instance->process_run.store(0);
    if (instance->trs_started) {
        // Wakes the transmit thread's unlimited wait; too short to be an item.
        // With a full ring the thread is busy and sees the flag after its item.
        uint8_t wake = 0;
        push_udp_common_queue(&instance->trs_queue, &wake, 1);
        pthread_join(instance->trs_thread, nullptr);
    }
    // The receive thread fills the process ring, so it is joined before the process thread is
    // woken. It needs no wake item, as its select times out.
    if (instance->rcv_started) pthread_join(instance->rcv_thread, nullptr);
    if (instance->process_started) {
        // The same for the process thread, once nothing more is received.
        uint8_t wake = 0;
        push_udp_common_queue(&instance->process_queue, &wake, 1);
        pthread_join(instance->process_thread, nullptr);
    }
    instance->trs_started = instance->rcv_started = instance->process_started = false;
    // Without a name init_type never ran, and the socket fields hold no descriptor that belongs to
    // this instance.
    if (instance->name != nullptr) {
        if (instance->send_socket >= 0) close(instance->send_socket);
        if (instance->rcv_socket >= 0) close(instance->rcv_socket);
        instance->send_socket = instance->rcv_socket = -1;
    }
    exit_udp_common_queue(&instance->trs_queue);
    exit_udp_common_queue(&instance->process_queue);
    clear_slots(&instance->send_slots);
    clear_slots(&instance->rsp_slots);
    return 0;
}

// Empties the slots without waking waiters, and blocks the caller for both pauses.
void init_one_send_array(Udp_Slot_Array* slots)
{
    plat_sleep_ms(100);
    clear_slots(slots);
    plat_sleep_ms(100);
}

uint16_t udp_comm_next_packet_id(Udp_Comm_Instance* instance)
{
    // fetch_add returns the old value, hence the + 1. Threads calling together get different ids,
    // and 0 follows 65535.
    return static_cast<uint16_t>(instance->packet_id.fetch_add(1) + 1);
}

// Sending ------------------------------------------------------------------------

int one_udp_comm_trs_api(Udp_Comm_Instance* instance, uint32_t ip, uint16_t command, uint16_t packet_id,
                         int retries, const void* data, int length, sem_t* waiter)
{
    if (length < 0 || data == nullptr) length = 0;
    if (length > UDP_DATA_MAX) length = UDP_DATA_MAX;
    if (instance->trs_queue.buffer == nullptr || instance->raw) return UDP_TRS_REFUSED;
    uint8_t item[UDP_SEND_ITEM_HEAD + UDP_DATA_MAX];
    const int size = build_send_item(item, ip, command, packet_id, data, length);
    int slot = UDP_TRS_NO_SLOT;
    // The slot is joined before the item is queued, since a fast acknowledge would otherwise find
    // no slot and be lost. With retries of 0, or no slot free, the frame still goes out once and
    // the result is UDP_TRS_NO_SLOT.
    if (retries != 0) {
        int joined = join_one_send_array(&instance->send_slots, packet_id, UDP_CMD_ACK, UDP_SEND_LIFE_MS,
                                         static_cast<uint32_t>(retries), item, static_cast<uint32_t>(size), waiter);
        if (joined >= 0) slot = joined;
    }
    if (push_udp_common_queue(&instance->trs_queue, item, size) != 0) {
        // Not sent at all: no slot may resend it later behind the caller's back.
        if (slot >= 0) free_by_key(&instance->send_slots, packet_id, UDP_CMD_ACK);
        printf("%s: transmit ring full, command 0x%04x id %u not sent\n", name_of(instance), command, packet_id);
        return UDP_TRS_REFUSED;
    }
    return slot;
}

// Queues a datagram for a raw instance. It takes no send slot, so it is never resent, and 0 says
// only that it is in the ring.
int one_udp_comm_trs_api_ext(Udp_Comm_Instance* instance, uint32_t ip, const void* data, int length)
{
    if (length < 0 || data == nullptr) length = 0;
    if (length > UDP_DATA_MAX) length = UDP_DATA_MAX;
    if (!instance->raw) return -1;
    uint8_t item[UDP_RAW_ITEM_HEAD + UDP_DATA_MAX];
    udp_put_ip(item, ip);
    udp_put_le32(item + 4, static_cast<uint32_t>(length));
    if (length > 0) memcpy(item + UDP_RAW_ITEM_HEAD, data, static_cast<size_t>(length));
    if (push_udp_common_queue(&instance->trs_queue, item, UDP_RAW_ITEM_HEAD + length) != 0) {
        printf("%s: transmit ring full, %d bytes not sent\n", name_of(instance), length);
        return -1;
    }
    return 0;
}

// Sends on the caller's thread and so overtakes whatever waits in the transmit ring. The byte
// count from below becomes 0, so an empty datagram counts as success too.
int one_udp_comm_trs_direct(Udp_Comm_Instance* instance, uint32_t ip, const void* data, int length)
{
    return create_one_send_pack_ext(instance, ip, data, length) < 0 ? -1 : 0;
}

int create_one_send_pack(Udp_Comm_Instance* instance, uint32_t ip, uint8_t type, uint16_t command,
                         uint16_t packet_id, const void* data, int length)
{
    if (!can_send(instance)) return -1;
    uint8_t frame[UDP_FRAME_MAX];
    int total = udp_frame_build(frame, type, ip, command, packet_id, data, length);
    // The frame is built on the stack, so the transmit thread and the receive thread, which sends
    // acknowledges and resends, share no buffer here.
    return send_one_udp_data(instance->send_socket, ip, instance->remote_port, frame, total);
}

int create_one_send_pack_ext(Udp_Comm_Instance* instance, uint32_t ip, const void* data, int length)
{
    if (!can_send(instance)) return -1;
    return send_one_udp_data(instance->send_socket, ip, instance->remote_port, data, length);
}

int send_one_udp_data(int socket, uint32_t ip, uint16_t port, const void* data, int length)
{
    // A negative length would become a huge size_t in sendto. Null data is accepted with length 0,
    // which sends an empty datagram.
    if (length < 0 || (length > 0 && data == nullptr)) return -1;
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // The address is in network order already; only the port needs converting.
    to.sin_addr.s_addr = ip;
    return static_cast<int>(sendto(socket, data, static_cast<size_t>(length), 0,
                                   reinterpret_cast<struct sockaddr*>(&to), sizeof to));
}

// Slots ------------------------------------------------------------------------

namespace {

// Claims a slot and starts its life; the caller holds the lock and fills
// in what it carries. The slot's index, or -1 when none is free.
int take_slot(Udp_Slot_Array* slots, uint16_t packet_id, uint16_t command, uint32_t life_ms, uint32_t retries,
              sem_t* waiter)
{
    int i = claim_slot(slots, packet_id, command);
    if (i < 0) return -1;
    Udp_Array_Slot& s = slots->slot[i];
    s.in_use = 1;
    s.waiter = waiter;
    s.packet_id = packet_id;
    s.command = command;
    s.life_ms = life_ms;
    s.elapsed_ms = 0;
    s.retries = retries;
    return i;
}

}  // namespace

// Files a copy of the item for resending, so the caller's buffer may go as soon as this returns.
// The waiter is not copied: the semaphore must outlive the slot or be withdrawn with
// release_one_array_waiter.
int join_one_send_array(Udp_Slot_Array* slots, uint16_t packet_id, uint16_t command, uint32_t life_ms,
                        uint32_t retries, const void* item, uint32_t size, sem_t* waiter)
{
    std::lock_guard<std::mutex> g(slots->lock);
    int i = take_slot(slots, packet_id, command, life_ms, retries, waiter);
    if (i < 0) return -1;
    Udp_Array_Slot& s = slots->slot[i];
    s.item = new uint8_t[size > 0 ? size : 1];
    if (size > 0) memcpy(s.item, item, size);
    s.item_size = size;
    return i;
}

int trig_one_send_array(Udp_Slot_Array* slots, uint16_t packet_id, uint16_t command)
{
    std::lock_guard<std::mutex> g(slots->lock);
    int i = find_slot(slots, packet_id, command);
    if (i < 0) return -1;
    // Read before free_slot clears it. The post happens under the lock, so once
    // release_one_array_waiter has returned no post can reach that semaphore.
    sem_t* waiter = slots->slot[i].waiter;
    free_slot(slots->slot[i]);
    if (waiter != nullptr) sem_post(waiter);
    return i;
}

// Files where a response is to go. Only pointers are kept, so buffer and length must stay valid
// until the slot is freed by the response, by dele_one_business_recv_array or by its expiry. It
// has to be joined before the request goes out, or a quick response finds no slot.
int join_one_business_recv_array(Udp_Slot_Array* slots, uint16_t packet_id, uint16_t command, uint32_t life_ms,
                                 void* buffer, uint32_t* length, sem_t* waiter)
{
    std::lock_guard<std::mutex> g(slots->lock);
    int i = take_slot(slots, packet_id, command, life_ms, 0, waiter);
    if (i < 0) return -1;
    Udp_Array_Slot& s = slots->slot[i];
    s.buffer = static_cast<uint8_t*>(buffer);
    s.buffer_length = length;
    return i;
}

int trig_one_business_recv_array(Udp_Slot_Array* slots, uint16_t packet_id, uint16_t command, const void* data,
                                 int length)
{
    std::lock_guard<std::mutex> g(slots->lock);
    int i = find_slot(slots, packet_id, command);
    if (i < 0) return -1;
    Udp_Array_Slot& s = slots->slot[i];
    uint32_t count = length > 0 && data != nullptr ? static_cast<uint32_t>(length) : 0;
    if (s.buffer_length != nullptr) {
        // Clips to the caller's buffer: with room for 64, a response of 100 bytes gives 64 and one
        // of 20 gives 20, and the word then holds that count.
        if (count > *s.buffer_length) count = *s.buffer_length;
        if (count > 0 && s.buffer != nullptr) memcpy(s.buffer, data, count);
        *s.buffer_length = count;
    }
    sem_t* waiter = s.waiter;
    free_slot(s);
    // Posted after the copy and the count, so the woken thread finds both complete.
    if (waiter != nullptr) sem_post(waiter);
    return i;
}

// For a caller that gives up waiting: the copy in trig_one_business_recv_array runs under the same
// lock, so after this returns the buffer is no longer written. A result of -1 means the slot was
// gone already.
int dele_one_business_recv_array(Udp_Slot_Array* slots, uint16_t packet_id, uint16_t command)
{
    return free_by_key(slots, packet_id, command);
}

// To be called before a semaphore is destroyed. The slots stay busy, so resending goes on, and a
// late acknowledge frees its slot without a post.
int release_one_array_waiter(Udp_Slot_Array* slots, sem_t* waiter)
{
    std::lock_guard<std::mutex> g(slots->lock);
    int n = 0;
    for (Udp_Array_Slot& s : slots->slot) {
        if (s.in_use != 0 && s.waiter == waiter) {
            s.waiter = nullptr;
            n++;
        }
    }
    return n;
}

// The count holds for the moment of the lock only; slots may come and go right after.
int count_busy_array(Udp_Slot_Array* slots)
{
    std::lock_guard<std::mutex> g(slots->lock);
    int n = 0;
    for (const Udp_Array_Slot& s : slots->slot) n += s.in_use != 0 ? 1 : 0;
    return n;
}

// Ages slots with framed items. The step adds to the time receive_thread already counts for the
// same instance.
void poll_all_send_array(Udp_Comm_Instance* instance, uint32_t step_ms)
{
    age_send_slots(instance, step_ms, false);
}

// The same for slots whose items have the raw layout, address and length before the data.
void poll_all_send_array_ext(Udp_Comm_Instance* instance, uint32_t step_ms)
{
    age_send_slots(instance, step_ms, true);
}

void poll_all_business_recv_array(Udp_Slot_Array* slots, uint32_t step_ms)
{
    std::lock_guard<std::mutex> g(slots->lock);
    for (Udp_Array_Slot& s : slots->slot) {
        if (s.in_use == 0) continue;
        s.elapsed_ms += step_ms;
        // An expired slot is freed without a post and with the buffer untouched. The receive
        // thread does not age response slots, so they expire only through this call.
        if (s.elapsed_ms >= s.life_ms) free_slot(s);
    }
}

// Returns the milliseconds since the last call and moves the mark: from 1000 to 1030 gives 30. A
// call within the same millisecond gives 0 and loses nothing, as the mark has not moved.
uint32_t udp_age_step(int64_t* mark_ms)
{
    int64_t now = plat_mono_ms();
    int64_t step = now - *mark_ms;
    *mark_ms = now;
    if (step <= 0) return 0;
    // Limited to what a signed 32-bit number holds, so a very long gap cannot wrap round to a
    // small step.
    return step > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(step);
}

bool Udp_Exchange::wait(int ms)
{
    // The deadline is a fixed point in time taken once, so a wait interrupted by signals and
    // resumed does not grow longer than ms.
    const struct timespec deadline = plat_deadline_ms(ms);
    for (;;) {
        if (plat_sem_wait_until(&sem, deadline) == 0) return true;
        // Only an interrupted wait is resumed; a timeout or another error counts as not posted.
        if (errno != EINTR) return false;
    }
}
