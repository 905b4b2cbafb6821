// UDP link to the peer gateways: the frame, the manage thread that checks
// received frames and hands them to the controller, and the sender.
#include "gateway_bridge/vdp_udp_manage.h"

#include "gateway_bridge/bridge_trace.h"
#include "gateway_bridge/vdp_controller.h"
#include "gateway_bridge/vdp_uart.h"
#include "gateway_bridge/vdp_udp_cmdin.h"
#include "gateway_bridge/vdp_udp_cmdout.h"

#include "base/util/line_limit.h"
#include "base/util/util_net.h"
#include "base/util/util_wait.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>

namespace {

// Wraps messages for the peer gateways into frames and unpacks the frames that arrive. The manage
// thread starts the send and receive sides, then takes records from g_cmdin_ldb, tests length and
// sender, and lets vdp_udp_manage_recv_cmd check the frame and pass its payload to the controller.
// Sending bypasses this thread: vdp_udp_manage_send_cmd builds the frame and sends it from the
// caller's thread, on a socket that the manage thread opens at its start. Init and close share one
// mutex, so they cannot overlap.
struct Manager {
    std::mutex lock;              // start and close
    std::atomic<int> run{0};
    pthread_t thread{};
    bool started = false;
};
Manager manager;

void* vdp_udp_manage_task_thread(void*)
{
    bridge_name_thread("vdp_udp_manage.c");
    // The send side comes first, so its socket is opened before a received message can make the
    // controller answer.
    start_cmdout_data_comm_task();
    start_cmdin_data_comm_task();
    bridge_say("[D]-[vdp_udp_manage.c]-[%04d]-vdp_udp_manange_task starting............\n", __LINE__);
    while (manager.run.load() != 0) {
        Bridge_Udp_Rx_Record r;
        // Handles one record per pass. The ring is looked at before the wait, so a record can be
        // taken ahead of its post; that post later causes one empty pass, which does no harm.
        if (bridge_udp_ring_peek(&g_cmdin_ldb, &r) == 1) {
            char from[NET_IP_STR_SIZE];
            ConvertIpInt2IpStr(r.address.sin_addr.s_addr, from);
            // The length is the datagram's real one and may exceed the stored bytes; the limit of
            // 247 keeps the checks below within the 276 held.
            if (r.length <= 0 || r.length > BRIDGE_UDP_FRAME_MAX) {
                bridge_say_log("[E]-[vdp_udp_manage.c]-[%04d]-frame data err!\n", __LINE__);
            } else if (!IpIsOnLocalSubnet(r.address.sin_addr.s_addr)) {
                // Call control and MCU commands come from the installation's
                // own gateways only.
                bridge_say("[E]-[vdp_udp_manage.c]-[%04d]-frame from %s, outside the subnet of %s: dropped\n",
                           __LINE__, from, util_net_interface());
            } else {
                // Works on the local copy with the ring unlocked, so the receive thread can go on
                // queueing while the controller runs.
                vdp_udp_manage_recv_cmd(r.data, r.length, r.address.sin_addr.s_addr);
            }
            // Dropped records are removed here as well; otherwise the same one would be peeked
            // again on the next pass.
            bridge_udp_ring_remove(&g_cmdin_ldb);
        }
        if (sem_wait_ex(&g_cmdin_ldb.sem, 500) != 0)
            bridge_say("[E]-[vdp_udp_manage.c]-[%04d]-sem_wait_ex call failure!msg:%s\n", __LINE__, strerror(errno));
    }
    stop_cmdout_data_comm_task();
    stop_cmdin_data_comm_task();
    return nullptr;
}

}  // namespace

// The same 8-bit sum as the MCU link's.
uint8_t GetChecksum(const uint8_t* bytes, int length) { return UartCheckSum(bytes, length); }

int bridge_udp_frame_build(const uint8_t* payload, int length, uint8_t* out)
{
    // Length 0 is accepted and gives a frame of 5 bytes, which the receiving side drops as holding
    // no message.
    if (length < 0 || length > BRIDGE_UDP_PAYLOAD_MAX) return -1;
    const int total = length + BRIDGE_UDP_FRAME_MIN;
    out[0] = BRIDGE_UDP_MAGIC0;
    out[1] = BRIDGE_UDP_MAGIC1;
    out[2] = BRIDGE_UDP_TYPE;
    // Fits the byte, as the largest total is 242 + 5 = 247.
    out[3] = static_cast<uint8_t>(total);
    if (length > 0) memcpy(out + BRIDGE_UDP_FRAME_HEAD, payload, static_cast<size_t>(length));
    // Payload 01 01 gives A1 A5 01 07 01 01, whose sum is 0x150, so the last byte is 0x50.
    out[total - 1] = GetChecksum(out, total - 1);
    return total;
}

// The order matters: the length is proved first because the sum reads as many bytes as byte 3
// says. The payload outputs are set only on OK, and the sum is not set on a bad length.
Bridge_Udp_Check bridge_udp_frame_check(const uint8_t* data, int length, const uint8_t** payload,
                                        int* payload_length, uint8_t* sum)
{
    if (data == nullptr || length < BRIDGE_UDP_FRAME_MIN) return BRIDGE_UDP_BAD_LENGTH;
    const int total = data[3];
    // Total may be less than length; bytes after the frame are ignored.
    if (total < BRIDGE_UDP_FRAME_MIN || total > length || total > BRIDGE_UDP_FRAME_MAX) return BRIDGE_UDP_BAD_LENGTH;
    const uint8_t s = GetChecksum(data, total - 1);
    if (sum != nullptr) *sum = s;
    if (s != data[total - 1]) return BRIDGE_UDP_BAD_SUM;
    if (data[0] != BRIDGE_UDP_MAGIC0 || data[2] != BRIDGE_UDP_TYPE) return BRIDGE_UDP_BAD_TYPE;
    *payload = data + BRIDGE_UDP_FRAME_HEAD;
    *payload_length = total - BRIDGE_UDP_FRAME_MIN;
    return BRIDGE_UDP_OK;
}

int vdp_udp_manage_recv_cmd(const uint8_t* data, int length, uint32_t sender)
{
    const uint8_t* payload = nullptr;
    int n = 0;
    uint8_t sum = 0;
    const Bridge_Udp_Check c = bridge_udp_frame_check(data, length, &payload, &n, &sum);
    // A flood of datagrams costs a few lines a second, and a count.
    static Line_Limit recv_lines;
    // Taken once per frame, so its lines are printed together or not at all; a frame is dropped or
    // passed on regardless.
    const bool say = line_limit_take(recv_lines, "[D]-[vdp_udp_manage.c]-received datagrams");
    if (c == BRIDGE_UDP_BAD_LENGTH) {
        if (say) bridge_say("[E]-[vdp_udp_manage.c]-[%04d]-frame length %d of %d bytes: dropped\n", __LINE__,
                   length >= 4 ? data[3] : -1, length);
        return -1;
    }
    if (c == BRIDGE_UDP_BAD_SUM) {
        if (say) bridge_say_log("[E]-[vdp_udp_manage.c]-[%04d]-checksum err = %d\n", __LINE__, sum);
        return -1;
    }
    // The length has been proved here, so total bytes can be read; a frame of the wrong type is
    // still dumped before it is dropped.
    const int total = data[3];
    char head[64];
    snprintf(head, sizeof head, "[D]-[vdp_udp_manage.c]-[%04d]-udp recv len = %d: ", __LINE__, total);
    if (say) bridge_say_bytes(head, data, total);
    if (c != BRIDGE_UDP_OK) {
        if (say) bridge_say("[E]-[vdp_udp_manage.c]-[%04d]-frame head %02x %02x %02x is not a message: dropped\n", __LINE__,
                   data[0], data[1], data[2]);
        return -1;
    }
    if (n == 0) return -1;  // no message in it
    // The controller's own result is returned, not a fixed 0.
    return API_controller_recv_udp_manage_data(payload, n, sender);
}

int vdp_udp_manage_send_cmd(uint32_t address, const uint8_t* payload, int length)
{
    // On the stack, so threads sending at the same time do not share a buffer.
    uint8_t frame[BRIDGE_UDP_FRAME_MAX];
    const int total = bridge_udp_frame_build(payload, length, frame);
    if (total < 0) {
        bridge_say("[E]-[vdp_udp_manage.c]-[%04d]-payload of %d bytes refused (at most %d)\n", __LINE__, length,
                   BRIDGE_UDP_PAYLOAD_MAX);
        return -1;
    }
    char head[64];
    snprintf(head, sizeof head, "[D]-[vdp_udp_manage.c]-[%04d]-udp send len = %d: ", __LINE__, total);
    bridge_say_bytes(head, frame, total);
    send_cmdout_direct(address, BRIDGE_UDP_PORT, frame, total);
    return 0;
}

int init_vdp_udp_manage_task()
{
    std::lock_guard<std::mutex> g(manager.lock);
    // A second start while the thread is held as started changes nothing and reports success.
    if (manager.started) return 0;
    manager.run.store(1);
    int e = pthread_create(&manager.thread, nullptr, vdp_udp_manage_task_thread, nullptr);
    if (e != 0) {
        manager.run.store(0);
        bridge_say("[E]-[vdp_udp_manage.c]-[%04d]-Create online_state_task_thread Failure,%s\n", __LINE__,
                   strerror(e));
        return -1;
    }
    manager.started = true;
    return 0;
}

int close_vdp_udp_manage_task()
{
    std::lock_guard<std::mutex> g(manager.lock);
    manager.run.store(0);
    if (!manager.started) return 0;
    // The manage thread sets this ring up itself, so a close soon after init may find no semaphore
    // yet; the loop then sees the flag without a wake.
    if (g_cmdin_ldb.ready.load()) sem_post(&g_cmdin_ldb.sem);  // the manage thread sees the flag at once
    // Must not be reached from the manage thread, so not from a controller handler it runs: a
    // thread cannot join itself. The mutex is held throughout, so a new init waits until the old
    // threads have ended.
    int e = pthread_join(manager.thread, nullptr);
    manager.started = false;
    return e == 0 ? 0 : -1;
}
