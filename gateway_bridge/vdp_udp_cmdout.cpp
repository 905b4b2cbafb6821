// Send side of the gateway's UDP link: the global send socket and the
// outgoing thread of the send ring.
#include "gateway_bridge/vdp_udp_cmdout.h"

#include "gateway_bridge/bridge_trace.h"

#include "base/util/util_net.h"
#include "base/util/util_wait.h"

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Sends UDP datagrams in two ways. send_cmdout_direct writes on the global socket from the
// caller's thread, while the outgoing thread empties g_cmdout_ldb through a socket of its own.
// Start opens the global socket, empties the ring and raises the flag before it creates the
// thread; stop clears the flag, wakes and joins the thread, then closes the global socket. The
// socket is atomic because senders read it while start and stop change it, and -1 stands for none.
struct Sender {
    std::atomic<int> socket{-1};    // the global send socket
    std::atomic<int> run{0};        // the outgoing thread's flag
    pthread_t thread{};
    bool started = false;
};
Sender sender;

// The socket of frames to all ones: bound to the link's interface, so the
// broadcast leaves on it (with no default route there is no other way out).
int open_global_socket()
{
    int fd = create_trs_udp_socket();
    if (fd < 0) {
        bridge_say("[E]-[vdp_udp_cmdout.c]-[%04d]-global cmd out socket failure!msg:%s\n", __LINE__, strerror(errno));
        return -1;
    }
    // Without SO_BROADCAST the kernel refuses a send to the broadcast address.
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
        bridge_say("[E]-[vdp_udp_cmdout.c]-[%04d]-setsockopt failure!msg:%s\n", __LINE__, strerror(errno));
        close(fd);
        return -1;
    }
    const char* ifname = util_net_interface();
    // A failure here is only printed and the socket kept, since unicast frames can still leave by
    // the routing table.
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, ifname, static_cast<socklen_t>(strlen(ifname))) < 0)
        bridge_say("[E]-[vdp_udp_cmdout.c]-[%04d]-send socket not bound to %s (%s): broadcasts may not leave\n",
                   __LINE__, ifname, strerror(errno));
    return fd;
}

void* wait_cmdout_data_task_thread(void*)
{
    bridge_name_thread("vdp_udp_cmdout.c");
    int fd = create_trs_udp_socket();
    if (fd < 0) {
        bridge_say("[E]-[vdp_udp_cmdout.c]-[%04d]-cmd send socket failure!msg:%s\n", __LINE__, strerror(errno));
        return nullptr;
    }
    bridge_say("[D]-[vdp_udp_cmdout.c]-[%04d]-wait_cmdout_data_task_thread starting............\n", __LINE__);
    while (sender.run.load() != 0) {
        Bridge_Udp_Rx_Record r;
        if (bridge_udp_ring_peek(&g_cmdout_ldb, &r) == 1) {
            // Length may exceed the stored data, so it is clamped to keep sendto inside the
            // record: 400 becomes 276, and -5 becomes 0.
            int n = r.length < 0 ? 0 : r.length > BRIDGE_UDP_RX_DATA ? BRIDGE_UDP_RX_DATA : r.length;
            if (sendto(fd, r.data, static_cast<size_t>(n), 0, reinterpret_cast<struct sockaddr*>(&r.address),
                       sizeof r.address) < 0)
                bridge_say_log("[E]-[vdp_udp_cmdout.c]-[%04d]-can not send data from socket! errno:%d,means:%s\n",
                               __LINE__, errno, strerror(errno));
            // Removed whether or not the send worked: there is no second try, and a failing peer
            // cannot block the records behind it.
            bridge_udp_ring_remove(&g_cmdout_ldb);
        }
        // A result other than 0 ends this thread, unlike the manage thread, which prints it and
        // goes on.
        if (sem_wait_ex(&g_cmdout_ldb.sem, 500) != 0) break;
    }
    close(fd);
    bridge_say("[D]-[vdp_udp_cmdout.c]-[%04d]-online_state_task_thread exit...!\n", __LINE__);
    return nullptr;
}

}  // namespace

int start_cmdout_data_comm_task()
{
    int fd = open_global_socket();
    if (fd < 0) return -1;
    sender.socket.store(fd);
    if (bridge_udp_ring_init(&g_cmdout_ldb) != 0) return -1;
    sender.run.store(1);
    int e = pthread_create(&sender.thread, nullptr, wait_cmdout_data_task_thread, nullptr);
    if (e != 0) {
        sender.run.store(0);
        bridge_say("[E]-[vdp_udp_cmdout.c]-[%04d]-Create wait_cmdout_data_task_thread Failure,%s\n", __LINE__,
                   strerror(e));
        return -1;
    }
    sender.started = true;
    return 0;
}

void stop_cmdout_data_comm_task()
{
    sender.run.store(0);
    if (sender.started) {
        // Wakes the thread from its wait, so the join need not sit out the 500 ms.
        if (g_cmdout_ldb.ready.load()) sem_post(&g_cmdout_ldb.sem);
        pthread_join(sender.thread, nullptr);
        sender.started = false;
    }
    // The exchange hands the descriptor to one caller only; a second stop gets -1 and closes
    // nothing.
    int fd = sender.socket.exchange(-1);
    if (fd >= 0) close(fd);
}

int send_cmdout_direct(uint32_t ip, uint16_t port, const uint8_t* bytes, int length)
{
    // The trace shows bytes 8 to 11, which in a bridge frame are payload bytes 4 to 7. The zeroed
    // copy lets a 5-byte frame be traced without reading past its end. Length must not be
    // negative, as memcpy would take it as a huge size.
    uint8_t b[12] = {};
    memcpy(b, bytes, static_cast<size_t>(length < 12 ? length : 12));
    bridge_say("[D]-[vdp_udp_cmdout.c]-[%04d]-[send:%02x,%02x,%02x,%02x..]\n", __LINE__, b[8], b[9], b[10], b[11]);
    Udp_Send_Data packet{ip, port, bytes, length};
    int r = send_comm_udp_data(sender.socket.load(), packet);
    if (r < 0)
        bridge_say_log("[E]-[vdp_udp_cmdout.c]-[%04d]-can not send data from socket! errno:%d,means:%s\n", __LINE__,
                       errno, strerror(errno));
    return r;
}

// The push also posts the semaphore the outgoing thread waits on, and is refused while the ring
// has not been set up.
int push_cmdout_data(const Bridge_Udp_Rx_Record& record)
{
    return bridge_udp_ring_push(&g_cmdout_ldb, record);
}
