/*
 * Carries messages between the program and the MCU over the serial port, as SLIP frames with a
 * checksum and an acknowledgement. Outgoing messages are queued, and a worker frames one at a
 * time, passes it to the serial task and waits for the ack, repeating it once if none comes.
 * Incoming bytes go from the serial callback through the SLIP codec to the checksum test; an ack
 * wakes the worker, while other messages are acknowledged and handed to the controller. The codec
 * and the ack semaphore must be ready before the queue's worker starts, and both before the port
 * opens. Closing stops only the serial task.
 */
#include "gateway_bridge/vdp_uart.h"

#include "gateway_bridge/bridge_trace.h"

#include "base/util/util_time_text.h"
#include "base/util/util_wait.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

Serial_Task_Info ttyS0_sti;
Slip_Frame slip_frame;
sem_t ttyS0_wait_ack_sem;
Bridge_Queue vdp_uart_sending_queue;
Vdp_Uart_Stats vdp_uart_stats;

namespace {

constexpr int kSendWaitMs = 600;
// Already framed, with SLIP_END at both ends, so it is written as it stands and does not pass
// through vdp_uart_build_frame.
constexpr uint8_t kAckFrame[] = {SLIP_END, BRIDGE_UART_ACK_ID, BRIDGE_UART_ACK_ID, 0x02, SLIP_END};
constexpr Serial_Task_Timing kGatewayTiming{20, 20, true};

// Serialises queueing into the serial task against its stop: the send
// worker goes on after the link has been closed.
std::mutex serial_lock;
// Set last in vdp_uart_rcv_init; until then received bytes are dropped, and afterwards a second
// init does nothing.
std::atomic<bool> codec_ready{false};

// Takes the count down to zero, so a late or doubled ack of an earlier message is not taken for
// the answer to the next one.
void clear_ack()
{
    while (sem_trywait(&ttyS0_wait_ack_sem) == 0) {
    }
}

void say_bytes(const char* fmt, const uint8_t* bytes, int length)
{
    char head[64];
    // fmt must hold exactly one %d for the length; the finished text then serves as the heading
    // for the bytes.
    snprintf(head, sizeof head, fmt, length);
    bridge_say_bytes(head, bytes, length);
}

}  // namespace

// The sum wraps at 256: bytes 200 and 100 give 300, so 44.
uint8_t UartCheckSum(const uint8_t* bytes, int length)
{
    uint8_t sum = 0;
    for (int i = 0; i < length; i++) sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

int vdp_uart_build_frame(const uint8_t* message, int length, Bridge_Uart_Frame* frame)
{
    if (message == nullptr || frame == nullptr || length < 1 || length > BRIDGE_MSG_MAX) return -1;
    uint8_t plain[BRIDGE_MSG_MAX + 1];
    memcpy(plain, message, static_cast<size_t>(length));
    // Summed over the plain message before SLIP escaping, so the receiver checks it after
    // unescaping. plain has one byte more than the longest message for it.
    plain[length] = UartCheckSum(message, length);
    frame->length = SetOneSlipFrame(frame->bytes, plain, length + 1);
    return 0;
}

int vdp_uart_send_data(const uint8_t* message, int length)
{
    if (message == nullptr || length < 1 || length > BRIDGE_MSG_MAX) {
        bridge_say("[E]-[vdp_uart.c]-[%04d]-message of %d bytes refused: 1..%d\n", __LINE__, length, BRIDGE_MSG_MAX);
        return -1;
    }
    say_bytes("uart send len = %d: ", message, length);
    // 0 means queued, not delivered: the caller does not learn whether the MCU answered.
    return push_vdp_common_queue(&vdp_uart_sending_queue, message, length) >= 0 ? 0 : -1;
}

int vdp_uart_send_data_once(const uint8_t* message, int length)
{
    Bridge_Uart_Frame frame;
    if (vdp_uart_build_frame(message, length, &frame) != 0) {
        bridge_say("[E]-[vdp_uart.c]-[%04d]-message of %d bytes not sent\n", __LINE__, length);
        return -1;
    }
    say_bytes("slip presend len = %d: ", message, length);
    say_bytes("slip send len = %d: ", frame.bytes, frame.length);
    // Counts attempts: a message sent twice adds two here and one to resent.
    vdp_uart_stats.sent++;
    // A fully escaped frame outgrows one slot of the serial ring; its pieces
    // leave in order, and the MCU sees one byte stream.
    std::lock_guard<std::mutex> g(serial_lock);
    for (int off = 0; off < frame.length; off += SERIAL_FRAME_MAX) {
        // Full pieces first, then the rest. The lock is held over all of them, so a stop of the
        // serial task cannot fall between two pieces of one frame.
        int n = frame.length - off < SERIAL_FRAME_MAX ? frame.length - off : SERIAL_FRAME_MAX;
        if (push_serial_data(&ttyS0_sti, frame.bytes + off, n) == nullptr) return -1;
    }
    return 0;
}

void* vdp_uart_sending_queue_task(void* arg)
{
    auto* q = static_cast<Bridge_Queue*>(arg);
    while (q->run.load() != 0) {
        Bridge_Slot* slot = nullptr;
        // The slot is used until the second pop, with 1, at the end: the message has to stay in
        // the queue as long as a resend may need its bytes.
        if (pop_vdp_common_queue(q, 0, &slot) == 1) {
            bridge_say_log("[B]-[vdp_uart.c]-[%04d]-uart send one pack!!\n", __LINE__);
            PrintCurrentTime(1);
            // Before the send, not after it, or a quick ack to this very message could be thrown
            // away.
            clear_ack();
            // The result is not looked at: a frame that could not be passed on brings no ack, so
            // it takes the same path to the one resend.
            vdp_uart_send_data_once(slot->data, slot->length);
            int r = sem_wait_ex2(&ttyS0_wait_ack_sem, BRIDGE_UART_ACK_WAIT_MS);
            if (r != 0) {
                bridge_say_log("[B]-[vdp_uart.c]-[%04d]-uart send one pack again, ret = %d...\n", __LINE__, r);
                PrintCurrentTime(2);
                clear_ack();
                vdp_uart_stats.resent++;
                vdp_uart_send_data_once(slot->data, slot->length);
                sem_wait_ex2(&ttyS0_wait_ack_sem, BRIDGE_UART_ACK_WAIT_MS);  // given up either way
            }
            // Removed whether or not an ack came, so a silent MCU delays the messages behind this
            // one by two waits at most and does not block them.
            pop_vdp_common_queue(q, 1);
        }
        if (sem_wait_ex(&q->sem, kSendWaitMs) != 0)
            bridge_say("[E]-[vdp_uart.c]-[%04d]-sem_wait_ex controller failure!msg:%s\n", __LINE__, strerror(errno));
    }
    return nullptr;
}

// Written directly instead of through the sending queue, where it would stand behind messages that
// are themselves waiting for an ack.
int SendUartAck() { return write_serial_data_direct(&ttyS0_sti, kAckFrame, sizeof kAckFrame); }

void vdp_uart_recv_data(const uint8_t* frame, int length)
{
    PrintCurrentTime(3);
    // The shortest frame is one message byte and its checksum.
    if (frame == nullptr || length < 2) {
        vdp_uart_stats.refused++;
        bridge_say_log("[E]-[vdp_uart.c]-[%04d]-frame of %d bytes holds no message: dropped\n", __LINE__, length);
        return;
    }
    // The last byte is the checksum and stays out of the sum: {5, 10, 15} gives 15 and passes. A
    // frame that fails gets no ack.
    uint8_t sum = UartCheckSum(frame, length - 1);
    if (sum != frame[length - 1]) {
        vdp_uart_stats.bad_sum++;
        bridge_say_log("[E]-[vdp_uart.c]-[%04d]-----checksum err = %d, ok = %d-----\n", __LINE__, frame[length - 1],
                       sum);
        return;
    }
    // Returns before SendUartAck: an ack is not acknowledged, or the two sides could answer each
    // other without end.
    if (frame[0] == BRIDGE_UART_ACK_ID) {
        vdp_uart_stats.acks++;
        sem_post(&ttyS0_wait_ack_sem);
        bridge_say_log("[B]-[vdp_uart.c]-[%04d]-uart recv one ack!!\n", __LINE__);
        PrintCurrentTime(4);
        return;
    }
    // length still counts the checksum byte, because the frame is handed on whole.
    if (length > BRIDGE_MSG_MAX) {
        vdp_uart_stats.refused++;
        bridge_say_log("[E]-[vdp_uart.c]-[%04d]-frame of %d bytes longer than a ring slot (%d): refused\n", __LINE__,
                       length, BRIDGE_MSG_MAX);
        return;
    }
    vdp_uart_stats.frames++;
    bridge_say_log("[B]-[vdp_uart.c]-[%04d]-uart recv one pack!!\n", __LINE__);
    // Sent before the controller gets the message, so the time spent handling it does not delay
    // the ack.
    SendUartAck();
    bridge_say_log("[B]-[vdp_uart.c]-[%04d]-uart send one ack!!\n", __LINE__);
    PrintCurrentTime(5);
    API_controller_recv_uart_data(frame, length);
}

void ttyS0_rcv_handle(const uint8_t* bytes, int length)
{
    if (!codec_ready.load() || bytes == nullptr || length <= 0) return;
    // A read may hold part of a frame or several; the codec keeps the unfinished part for the next
    // call, and the last loop takes out each complete frame.
    slip_push_fifo(&slip_frame, bytes, length);
    while (sem_trywait(&slip_frame.fifo_sem) == 0) {
        // Nobody waits on the codec's semaphore: keep its count from growing.
    }
    while (SlipRecFrameProcess(&slip_frame) == 1) vdp_uart_recv_data(slip_frame.rec, slip_frame.rec_length);
}

int vdp_uart_rcv_init()
{
    if (codec_ready.load()) return 0;
    if (slip_frame_process_init(&slip_frame) != 0) {
        bridge_say_log("[E]-[vdp_uart.c]-[%04d]-slip codec failed!\n", __LINE__);
        return -1;
    }
    if (sem_init(&ttyS0_wait_ack_sem, 0, 0) != 0) {
        bridge_say_log("[E]-[vdp_uart.c]-[%04d]-initial semaphore failed!\n", __LINE__);
        // Undoes the codec's start, so a later call can begin again from nothing.
        slip_frame_process_exit(&slip_frame);
        return -1;
    }
    codec_ready.store(true);
    return 0;
}

int Init_vdp_uart()
{
    // Everything the serial thread's callback uses exists before the port opens.
    if (vdp_uart_rcv_init() != 0) return -1;
    // The queue and its worker outlive close_vdp_uart, so opening the port again must not create
    // them a second time.
    if (!vdp_uart_sending_queue.ready.load() &&
        init_vdp_common_queue(&vdp_uart_sending_queue, vdp_uart_sending_queue_task, nullptr, nullptr) != 0) {
        bridge_say_log("[E]-[vdp_uart.c]-[%04d]-initial init_vdp_common_queue failed!\n", __LINE__);
        return -1;
    }
    int r;
    {
        std::lock_guard<std::mutex> g(serial_lock);
        r = start_serial_task(&ttyS0_sti, "/dev/ttyS0", 115200, 8, 'N', 1, ttyS0_rcv_handle, kGatewayTiming);
    }
    if (r != 0) {
        bridge_say_log("[E]-[vdp_uart.c]-[%04d]-start_serial_task failure!\n", __LINE__);
        return -1;
    }
    bridge_say("[D]-[vdp_uart.c]-[%04d]-ttyS0 open  Success!\n", __LINE__);
    return 0;
}

int close_vdp_uart()
{
    // Waits until a frame being handed over is complete before the serial task is stopped.
    std::lock_guard<std::mutex> g(serial_lock);
    return stop_serial_task(&ttyS0_sti);
}
