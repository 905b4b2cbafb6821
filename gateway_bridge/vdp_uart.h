// The link to the gateway's bus microcontroller on /dev/ttyS0, 115200 8N1.
//
// Bridge_Uart_Frame, the wire form: a Bridge_Msg_Head message (1..252
// bytes), then its 8-bit sum (UartCheckSum), SLIP-encoded between two END
// bytes 0xC0 (0xC0 goes as DB DC, 0xDB as DB DD). Every good message is
// acknowledged at once with the message {01 01} (wire C0 01 01 02 C0); a
// sender waits 1 s for the acknowledge and sends once more when none came.
//
// Threads: any task queues messages (vdp_uart_send_data); the send worker
// alone writes them; the serial thread decodes what arrives, writes the
// acknowledges and hands the messages to the controller, which routes them
// by byte 0.
//
// Frames from the MCU are at most SLIP_MAX_FRAME (200) bytes with the sum
// (the shared SLIP decoder's limit); longer ones are dropped with a
// diagnostic and not acknowledged.
#pragma once

#include "gateway_bridge/vdp_controller.h"

#include "base/util/serial_task.h"
#include "base/util/slip.h"

#include <cstdint>

#include <atomic>
#include <semaphore.h>

constexpr uint8_t BRIDGE_UART_ACK_ID = 0x01;       // byte 0 of an acknowledge; no task has id 1
constexpr int BRIDGE_UART_ACK_WAIT_MS = 1000;
constexpr int BRIDGE_UART_FRAME_MAX = 2 + 2 * (BRIDGE_MSG_MAX + 1);

struct Bridge_Uart_Frame {
    int32_t length;
    uint8_t bytes[BRIDGE_UART_FRAME_MAX];
};

extern Serial_Task_Info ttyS0_sti;
extern Slip_Frame slip_frame;            // its receive side; the serial thread's
extern sem_t ttyS0_wait_ack_sem;
extern Bridge_Queue vdp_uart_sending_queue;

// What the link did, for diagnostics and tests.
struct Vdp_Uart_Stats {
    std::atomic<uint32_t> frames{0};      // messages received, acknowledged and passed on
    std::atomic<uint32_t> acks{0};        // acknowledges received
    std::atomic<uint32_t> bad_sum{0};
    std::atomic<uint32_t> refused{0};     // frames too short for a message or too long for a slot
    std::atomic<uint32_t> sent{0};        // messages written (first sends and resends)
    std::atomic<uint32_t> resent{0};      // of which resends
};
extern Vdp_Uart_Stats vdp_uart_stats;

// The sum of the bytes modulo 256.
uint8_t UartCheckSum(const uint8_t* bytes, int length);
// The wire form of one message of 1..BRIDGE_MSG_MAX bytes. 0, or -1 for a
// length out of range.
int vdp_uart_build_frame(const uint8_t* message, int length, Bridge_Uart_Frame* frame);

// Prints the message and queues it for the MCU. 0, or -1 when the send ring
// refused it (full, not set up, or a length outside 1..BRIDGE_MSG_MAX).
int vdp_uart_send_data(const uint8_t* message, int length);

// The receive side alone: the codec and the acknowledge semaphore (once).
// Part of Init_vdp_uart; a harness without a port calls it alone. 0 or -1.
int vdp_uart_rcv_init();

// Start-up: the codec, the acknowledge semaphore, the send ring with its
// worker, then the serial task on "/dev/ttyS0" (20 ms waits, writes traced).
// 0, or -1 when a part failed (printed and logged; the link stays down).
int Init_vdp_uart();
// Stops the serial task (signal handling); the send worker keeps waiting. 0.
int close_vdp_uart();

// Writes one message as a frame through the serial task. 0 or -1.
int vdp_uart_send_data_once(const uint8_t* message, int length);
// The worker of the send ring: each message is sent, and sent once more
// when no acknowledge came within 1 s.
void* vdp_uart_sending_queue_task(void* queue);

// The serial task's receive callback: bytes into the codec, frames out.
void ttyS0_rcv_handle(const uint8_t* bytes, int length);
// One decoded frame: the message and its sum.
void vdp_uart_recv_data(const uint8_t* frame, int length);
// Writes the acknowledge straight to the port (serial thread). 0 or -1.
int SendUartAck();
