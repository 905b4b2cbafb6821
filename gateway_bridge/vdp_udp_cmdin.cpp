// Receive side of the gateway's UDP link: the record rings and the receive
// thread on ports 25050, 25051 and 25057 of eth0.
#include "gateway_bridge/vdp_udp_cmdin.h"

#include "gateway_bridge/bridge_trace.h"

#include "base/util/util_net.h"
#include "platform/plat_time.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// Takes datagrams from three UDP ports and passes them through a ring to the thread that reads it.
// The receive thread polls the sockets, copies a datagram with its sender and real length into a
// record and pushes that to g_cmdin_ldb; the reader peeks the oldest record, handles it, removes
// it and waits on the semaphore. The ring's mutex guards slots and count, while the semaphore only
// wakes the reader. A ring has to be initialised before its first push, which start does before it
// creates the thread.
Bridge_Udp_Ring g_cmdin_ldb;
Bridge_Udp_Ring g_cmdout_ldb;

namespace {

// Holds the ring's mutex for a scope, so the early returns in push, peek and remove release it
// too.
struct Ring_Guard {
    explicit Ring_Guard(Bridge_Udp_Ring* r) : ring(r) { pthread_mutex_lock(&ring->lock); }
    ~Ring_Guard() { pthread_mutex_unlock(&ring->lock); }
    Bridge_Udp_Ring* ring;
};

constexpr uint16_t kPorts[3] = {BRIDGE_UDP_PORT, BRIDGE_UDP_PORT_B, BRIDGE_UDP_PORT_C};
constexpr const char* kTags[3] = {"r25000", "r25001", "r25007"};

struct Receiver {
    // Cleared by stop from another thread, hence atomic; started tells stop whether there is a
    // thread to join.
    std::atomic<int> run{0};
    pthread_t thread{};
    bool started = false;
};
Receiver receiver;

void* wait_cmdin_data_task_thread(void*)
{
    bridge_name_thread("vdp_udp_cmdin.c");
    int fds[3] = {-1, -1, -1};
    for (int i = 0; i < 3; i++) {
        fds[i] = create_rcv_udp_socket(util_net_interface(), kPorts[i], 1);
        if (fds[i] < 0) {
            bridge_say("[E]-[vdp_udp_cmdin.c]-[%04d]-receiver socket1 call failure!msg:%s\n", __LINE__,
                       strerror(errno));
            // The thread runs with three sockets or not at all, so those already open are closed
            // again.
            for (int j = 0; j < i; j++) close(fds[j]);
            return nullptr;
        }
    }
    bridge_say("[D]-[vdp_udp_cmdin.c]-[%04d]-wait_cmdin_data_task_thread starting............\n", __LINE__);
    while (receiver.run.load() != 0) {
        struct pollfd p[3];
        for (int i = 0; i < 3; i++) p[i] = {fds[i], POLLIN, 0};
        // The timeout bounds how long a cleared run flag goes unnoticed. With n at 0 the loop
        // below does nothing.
        int n = poll(p, 3, 1000);
        if (n < 0) {
            if (errno == EINTR) continue;
            bridge_say_log("[E]-[vdp_udp_cmdin.c]-[%04d]-socket err!\n", __LINE__);
            break;
        }
        // Takes one datagram per ready port and pass, so a busy port cannot hold up the others;
        // what is left makes the next poll return at once.
        for (int i = 0; i < 3 && n > 0; i++) {
            if ((p[i].revents & POLLIN) == 0) continue;
            // Zeroed, so the trace of the first eight bytes shows zeros beyond a short datagram.
            Bridge_Udp_Rx_Record r{};
            struct sockaddr_in from{};
            socklen_t from_length = sizeof from;
            // MSG_TRUNC: the real length comes back, so an oversized datagram
            // is known as one and never taken cut to the record's size.
            ssize_t got = recvfrom(fds[i], r.data, sizeof r.data, MSG_TRUNC | MSG_DONTWAIT,
                                   reinterpret_cast<struct sockaddr*>(&from), &from_length);
            if (got < 0) {
                // poll can report a datagram that is gone by the time it is read; the non-blocking
                // read then just moves on.
                if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
                bridge_say_log("[E]-[vdp_udp_cmdin.c]-[%04d]-can not rec data from socket! errno:%d,means:%s\n",
                               __LINE__, errno, strerror(errno));
                continue;
            }
            r.address.sin_family = AF_INET;
            r.address.sin_port = htons(kPorts[i]);
            r.address.sin_addr = from.sin_addr;
            // A datagram of 400 bytes gives length 400 with 276 bytes stored, which the manage
            // thread drops as over 247.
            r.length = static_cast<int32_t>(got);
            if (bridge_udp_ring_push(&g_cmdin_ldb, r) != 0) {
                bridge_say("[E]-[vdp_udp_cmdin.c]-[%04d]-receive ring full: datagram of %d bytes dropped\n",
                           __LINE__, r.length);
                continue;
            }
            struct timeval tv;
            plat_gettimeofday(&tv);
            const uint8_t* d = r.data;
            bridge_say("[D]-[vdp_udp_cmdin.c]-[%04d]-[%s:%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x..%d,%d]\n", __LINE__,
                       kTags[i], d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], static_cast<int>(tv.tv_sec),
                       static_cast<int>(tv.tv_usec));
        }
    }
    for (int fd : fds) close(fd);
    bridge_say("[D]-[vdp_udp_cmdin.c]-[%04d]-online_state_task_thread exit...!\n", __LINE__);
    return nullptr;
}

}  // namespace

int bridge_udp_ring_init(Bridge_Udp_Ring* ring)
{
    // The semaphore is created once, because initialising it again under a waiting thread is
    // undefined; later calls only empty the ring.
    if (!ring->ready.load()) {
        if (sem_init(&ring->sem, 0, 0) != 0) return -1;
        ring->ready.store(true);
    }
    Ring_Guard g(ring);
    ring->write_slot = ring->read_slot = ring->count = 0;
    // Old posts are taken back, so the semaphore agrees with a count of 0 after a restart.
    while (sem_trywait(&ring->sem) == 0) {
    }
    return 0;
}

int bridge_udp_ring_push(Bridge_Udp_Ring* ring, const Bridge_Udp_Rx_Record& record)
{
    if (!ring->ready.load()) return -1;
    {
        Ring_Guard g(ring);
        if (ring->count >= BRIDGE_UDP_RING_SLOTS) return -1;
        ring->records[ring->write_slot] = record;
        // Wraps at the end: after slot 29 comes (29 + 1) % 30 = 0.
        ring->write_slot = (ring->write_slot + 1) % BRIDGE_UDP_RING_SLOTS;
        ring->count++;
    }
    // Posted after the record is stored and the lock released, so the woken reader finds it
    // without blocking on this thread.
    sem_post(&ring->sem);
    return 0;
}

// Peek and remove lock separately, so a ring may have one reader only: two could peek the same
// record and then remove two.
int bridge_udp_ring_peek(Bridge_Udp_Ring* ring, Bridge_Udp_Rx_Record* record)
{
    Ring_Guard g(ring);
    if (ring->count == 0) return 0;
    *record = ring->records[ring->read_slot];
    return 1;
}

void bridge_udp_ring_remove(Bridge_Udp_Ring* ring)
{
    Ring_Guard g(ring);
    if (ring->count == 0) return;
    ring->read_slot = (ring->read_slot + 1) % BRIDGE_UDP_RING_SLOTS;
    ring->count--;
}

int start_cmdin_data_comm_task()
{
    if (bridge_udp_ring_init(&g_cmdin_ldb) != 0) return -1;
    // Set before the thread exists, or its loop could see 0 and end at once.
    receiver.run.store(1);
    int e = pthread_create(&receiver.thread, nullptr, wait_cmdin_data_task_thread, nullptr);
    if (e != 0) {
        receiver.run.store(0);
        bridge_say("[E]-[vdp_udp_cmdin.c]-[%04d]-Create wait_cmdin_data_task_thread Failure,%s\n", __LINE__,
                   strerror(e));
        return -1;
    }
    receiver.started = true;
    return 0;
}

void stop_cmdin_data_comm_task()
{
    receiver.run.store(0);
    if (receiver.started) pthread_join(receiver.thread, nullptr);
    receiver.started = false;
}
