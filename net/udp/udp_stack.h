// The framed UDP command stack: one Udp_Comm_Instance per unit-to-unit UDP
// service. An instance owns a send socket, a receive socket bound on the
// program's interface (wlan0), a transmit, a receive and a process thread,
// two rings, six send slots (reliable delivery: acknowledge, one resend after
// 2 s) and six response slots (requests matched to their responses). A raw
// instance carries datagrams unframed.
//
// What callers may rely on:
// - IPv4 addresses are network order; ports and commands host order.
// - The receive thread acknowledges a reliable frame only once it is queued
//   for the process thread: a frame refused for want of room (the ring still
//   full after 50 ms) gets no acknowledge, so its sender sends it again.
// - The instance's callback runs in its process thread, one item at a time;
//   it must not keep the item pointer after it returns.
// - Send and response slots age on the monotonic clock (unit time, on a
//   100 ms grain), however busy the instance: a send slot resends its frame
//   about 2000 ms after it was joined and ends 2000 ms later; a response slot
//   ends after its life.
// - A slot's waiter is the exchange's own semaphore, supplied by the caller:
//   it is posted when the exchange completes and never after
//   release_one_array_waiter returned for it.
#pragma once

#include "base/runtime/os_queue.h"
#include "base/util/line_limit.h"
#include "net/udp/udp_frame.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <pthread.h>
#include <semaphore.h>

enum Udp_Kind : int {
    UDP_KIND_UNICAST = 0,
    UDP_KIND_MULTICAST = 1,   // the receive socket joins the group
    UDP_KIND_BROADCAST = 2,   // SO_BROADCAST on the send socket
};

constexpr int UDP_SLOT_COUNT = 6;
constexpr uint32_t UDP_SEND_LIFE_MS = 2000;
constexpr uint32_t UDP_RSP_LIFE_MS = 5000;
// A sender resends an unacknowledged frame (same packet id) for up to this
// long: a copy within it is a resend or a replay, never a new request.
constexpr int64_t UDP_RESEND_WINDOW_MS = 4 * UDP_SEND_LIFE_MS;
constexpr size_t UDP_TAKEN_FRAMES = 64;
constexpr int UDP_RAW_RECV_MAX = 1000;      // largest datagram a raw instance takes
constexpr int UDP_POLL_MS = 100;            // receive and process waits

// Send items on the transmit ring (little-endian, in-process only):
//   framed: u32 destination IPv4, u16 command, u16 packet id, u32 length, data
//   raw:    u32 destination IPv4, u32 length, data
// Received items on the process ring:
//   framed: the datagram, address field = sender, command field of a reliable
//           frame rewritten little-endian
//   raw:    u32 sender IPv4, u32 length, datagram
constexpr int UDP_SEND_ITEM_HEAD = 12;
constexpr int UDP_RAW_ITEM_HEAD = 8;

// Ring bytes one message of n bytes takes (length word, payload to 4).
constexpr uint32_t udp_ring_entry(uint32_t n) { return 4u + ((n + 3u) & ~3u); }
// The smallest ring that passes the largest frame and the largest send item.
constexpr uint32_t UDP_RING_LARGEST_FRAME = udp_ring_entry(UDP_FRAME_MAX);
static_assert(UDP_RING_LARGEST_FRAME >= udp_ring_entry(UDP_SEND_ITEM_HEAD + UDP_DATA_MAX));

using Udp_Item_Callback = void (*)(uint8_t* item, int length);

// A ring of length-prefixed messages and the callback that takes them.
struct Udp_Common_Queue {
    Os_Q_Head head;
    uint32_t size;                  // bytes as requested
    uint8_t* buffer;                // nullptr: no ring
    Udp_Item_Callback callback;
};

// One pending exchange. Send slots: key (packet id, 0xB5A1), a copy of the
// send item for the resend. Response slots: key (packet id, request command
// + 0x80), the caller's buffer and length.
struct Udp_Array_Slot {
    uint32_t in_use = 0;
    sem_t* waiter = nullptr;        // posted when the exchange completes; may be none
    uint16_t packet_id = 0;
    uint16_t command = 0;
    uint32_t life_ms = 0;
    uint32_t elapsed_ms = 0;
    uint32_t retries = 0;
    uint8_t* item = nullptr;        // send slots: owned copy of the send item
    uint32_t item_size = 0;
    uint8_t* buffer = nullptr;      // response slots: the caller's buffer
    uint32_t* buffer_length = nullptr;  // in: its size, out: bytes copied
};

struct Udp_Slot_Array {
    std::mutex lock;
    std::array<Udp_Array_Slot, UDP_SLOT_COUNT> slot;
};

struct Udp_Comm_Instance {
    const char* name;
    int kind;
    uint16_t remote_port;
    uint16_t local_port;
    uint32_t (*own_ip)();           // datagrams from this address are dropped
    const char* group;              // multicast group text, or none
    bool raw;                       // unframed (the _ext set-up)

    int send_socket;
    struct sockaddr_in default_dest;

    std::atomic<int> trs_run;
    pthread_t trs_thread;
    Udp_Common_Queue trs_queue;     // absent when created with size 0

    Udp_Slot_Array send_slots;

    int rcv_socket;
    uint32_t rcv_drops;             // the kernel's count of datagrams its buffer dropped, as last reported
    struct sockaddr_in sender;      // of the last datagram received
    std::atomic<int> rcv_run;
    pthread_t rcv_thread;

    std::atomic<int> process_run;
    pthread_t process_thread;
    Udp_Common_Queue process_queue; // absent when created with size 0

    std::atomic<uint32_t> packet_id;  // incremented before each new exchange
    Udp_Slot_Array rsp_slots;

    // Frames taken lately (receive thread only): a copy of one within the
    // resend window is acknowledged again and not taken twice.
    struct Taken_Frame {
        uint32_t ip;
        uint16_t packet_id, command;
        int32_t length;
        int64_t at_ms;
    };
    std::array<Taken_Frame, UDP_TAKEN_FRAMES> taken{};
    uint32_t taken_next = 0;
    Line_Limit drop_lines;          // the receive thread's lines about dropped datagrams

    // Threads started, for deinit.
    bool trs_started, rcv_started, process_started;
};

// Rings --------------------------------------------------------------------

// 0, or -1 when the ring cannot be allocated. Size 0 makes no ring.
int init_udp_common_queue(Udp_Common_Queue* queue, uint32_t size, Udp_Item_Callback callback);
// 0 queued; 1 no room, an empty message, or no ring.
int push_udp_common_queue(Udp_Common_Queue* queue, const void* data, int length);
// The oldest message's length and *data, 0 when none came within ms (ms 0
// waits without limit) or when there is no ring.
int pop_udp_common_queue(Udp_Common_Queue* queue, uint8_t** data, int ms);
// Drops the message just handled.
int purge_udp_common_queue(Udp_Common_Queue* queue);
int exit_udp_common_queue(Udp_Common_Queue* queue);

// Set-up ---------------------------------------------------------------------

// Creates the process ring with the instance's callback and the transmit
// ring (whose callback every instance leaves empty). 0 or -1.
int init_one_udp_comm_rt_buff(Udp_Comm_Instance* instance, uint32_t process_size, Udp_Item_Callback callback,
                              uint32_t transmit_size, Udp_Item_Callback transmit_callback);
// Sockets and threads of a framed instance (init_one_udp_comm_rt_type) or a
// raw one (_ext). 0, or -1 at the first socket, option, group or thread that
// fails (with a diagnostic; the instance stays as far as it got, and its send
// API stays safe to call).
int init_one_udp_comm_rt_type(Udp_Comm_Instance* instance, const char* name, int kind, uint16_t local_port,
                              uint16_t remote_port, const char* group);
int init_one_udp_comm_rt_type_ext(Udp_Comm_Instance* instance, const char* name, int kind, uint16_t local_port,
                                  uint16_t remote_port, const char* group);
// Stops and joins the threads, closes the sockets, frees the rings and the
// slots' copies. The unit never calls it; tests and tools do. 0.
int deinit_one_udp_comm_rt(Udp_Comm_Instance* instance);
// Clears the six slots (waits 100 ms before and after, as the unit's
// owners expect of their set-up).
void init_one_send_array(Udp_Slot_Array* slots);

// The next packet id: the shared counter, taken atomically, so that two
// senders never draw the same id (the wire carries its low 16 bits).
uint16_t udp_comm_next_packet_id(Udp_Comm_Instance* instance);

// Sending ----------------------------------------------------------------------

// Results of one_udp_comm_trs_api besides a slot index.
constexpr int UDP_TRS_NO_SLOT = -1;   // queued, but without a send slot (no resend)
constexpr int UDP_TRS_REFUSED = -2;   // not queued: no transmit ring, or no room in it

// Queues a reliable frame (data clipped to 1500 bytes) for the transmit
// thread. With retries not 0 it first joins a send slot with key (packet id,
// 0xB5A1), life 2000 ms, those retries, a copy of the item and the waiter.
// Returns the slot index; UDP_TRS_NO_SLOT when retries is 0 or the slot was
// refused (a busy slot with the key, or all six busy) and the frame goes out
// once; UDP_TRS_REFUSED when nothing was queued (no slot is kept then; also
// on a raw instance).
int one_udp_comm_trs_api(Udp_Comm_Instance* instance, uint32_t ip, uint16_t command, uint16_t packet_id,
                         int retries, const void* data, int length, sem_t* waiter);
// Queues a raw datagram (at most 1500 bytes) for a raw instance's transmit
// thread. 0, or -1 when it was not queued (or the instance is framed).
int one_udp_comm_trs_api_ext(Udp_Comm_Instance* instance, uint32_t ip, const void* data, int length);
// Sends the bytes unframed to ip and the remote port from the calling thread.
// 0, or -1 when sendto failed.
int one_udp_comm_trs_direct(Udp_Comm_Instance* instance, uint32_t ip, const void* data, int length);
// Builds a frame and sends it with one sendto to ip and the remote port; the
// sendto result.
int create_one_send_pack(Udp_Comm_Instance* instance, uint32_t ip, uint8_t type, uint16_t command,
                         uint16_t packet_id, const void* data, int length);
int create_one_send_pack_ext(Udp_Comm_Instance* instance, uint32_t ip, const void* data, int length);
// The single sendto.
int send_one_udp_data(int socket, uint32_t ip, uint16_t port, const void* data, int length);

// Slots (each call holds the array's lock for its whole run) ------------------

// The slot index, or -1 when refused (a busy slot has the key, or all six
// are busy). The item is copied.
int join_one_send_array(Udp_Slot_Array* slots, uint16_t packet_id, uint16_t command, uint32_t life_ms,
                        uint32_t retries, const void* item, uint32_t size, sem_t* waiter);
// Frees the matching slot and posts its waiter. Index or -1.
int trig_one_send_array(Udp_Slot_Array* slots, uint16_t packet_id, uint16_t command);
int join_one_business_recv_array(Udp_Slot_Array* slots, uint16_t packet_id, uint16_t command, uint32_t life_ms,
                                 void* buffer, uint32_t* length, sem_t* waiter);
// Frees the matching slot, copies min(length, *buffer length) bytes into the
// caller's buffer, stores that count and posts the waiter. Index or -1.
int trig_one_business_recv_array(Udp_Slot_Array* slots, uint16_t packet_id, uint16_t command, const void* data,
                                 int length);
// Frees the matching slot without posting. Index or -1.
int dele_one_business_recv_array(Udp_Slot_Array* slots, uint16_t packet_id, uint16_t command);
// After a waiter gave up: no slot posts it from now on (the slots keep
// running). The number of slots that named it.
int release_one_array_waiter(Udp_Slot_Array* slots, sem_t* waiter);
// Number of busy slots.
int count_busy_array(Udp_Slot_Array* slots);

// Ageing: every busy slot's elapsed time grows by step; at its life a send
// slot with retries left resends its copy (framed, or unframed for _ext) and
// starts again, one without retries ends without posting; a response slot
// ends without posting.
void poll_all_send_array(Udp_Comm_Instance* instance, uint32_t step_ms);
void poll_all_send_array_ext(Udp_Comm_Instance* instance, uint32_t step_ms);
void poll_all_business_recv_array(Udp_Slot_Array* slots, uint32_t step_ms);

// Clock for ageing: unit ms since *mark_ms (a plat_mono_ms value), which
// moves to now.
uint32_t udp_age_step(int64_t* mark_ms);

// The semaphore of one exchange, owned by the waiting caller (the waiter a
// slot posts).
struct Udp_Exchange {
    sem_t sem;
    Udp_Exchange() { sem_init(&sem, 0, 0); }
    ~Udp_Exchange() { sem_destroy(&sem); }
    Udp_Exchange(const Udp_Exchange&) = delete;
    Udp_Exchange& operator=(const Udp_Exchange&) = delete;

    // Waits up to ms (unit time), through interruptions.
    bool wait(int ms);
    // Takes a post that came after a wait gave up.
    bool taken() { return sem_trywait(&sem) == 0; }
};
