// The link to the companion microcontroller (MCU) on /dev/ttyS0, 115200 8N1.
//
// Frames (Mcu_Uart_Packet): STX 0x02, LEN = 1 + payload length, TYPE,
// payload, SUM = 8-bit sum of TYPE and payload, ETX 0x03. Frames from the
// MCU carry 1 to 4 bytes of 0x03 after the SUM, up to a multiple of 4 and at
// most 96 bytes (payload at most 91); frames to the MCU end with one ETX.
//
// The serial thread runs the parser, the packet handlers and the wired-bus
// link layer's receive service; every other thread only queues frames.
#pragma once

#include "base/runtime/os_timer.h"
#include "base/util/serial_task.h"

#include <cstdint>

#include <atomic>

// This unit's wired-bus address: 0x80 | DIP room number << 2 | sub-unit.
// 0x84 until the MCU (or the board input) reports the switch.
extern std::atomic<uint8_t> myAddr;

// What the MCU link and the board input tell the layers above them (the bus
// link layer, supervision, the clock page, the screen). app/hooks.cpp fills
// them before main; an empty hook is skipped.
struct Mcu_Hooks {
    void (*bus_event)();                                  // a bus frame, send result or receive error stored
    void (*mcu_restarted)();                              // the MCU announced its reset
    void (*mcu_version)();                                // the MCU reported its firmware version
    void (*mcu_time)(int32_t time);                       // the MCU's clock, seconds since 1970
    int (*input_to_screen)(const uint8_t* message, int length);  // a Hal_Input_Msg for the video-menu task
    int (*clock_init)();                                  // the board input thread is up: start the clock page
    int (*led_control)(int request, int arg1, int arg2);  // an LED request (the start-up scene ends)
};
extern Mcu_Hooks mcu_hooks;

constexpr uint8_t MCU_STX = 0x02;
constexpr uint8_t MCU_ETX = 0x03;
constexpr int MCU_RX_FRAME_MAX = 99;      // padded length limit of a frame from the MCU
constexpr int MCU_RX_PAYLOAD_MAX = 91;    // largest payload that fits in it
constexpr int MCU_TX_PAYLOAD_MAX = 195;
constexpr int MCU_BUS_FRAME_MAX = MCU_RX_PAYLOAD_MAX;  // a bus frame of packet type 1
constexpr int MCU_BYTE_POOL_SIZE = 500;
constexpr int MCU_RCV_RESET_TICKS = 20;   // 500 ms without a byte drops a partial frame

// Packet types. From the MCU:
enum Mcu_Uart_Type_From : uint8_t {
    UART_TYPE_BUS_FRAME = 1,        // a bus frame
    UART_TYPE_BUS_SEND_RESULT = 3,  // {code}: 0 sent, 10 confirmed, other failed
    UART_TYPE_DIP = 6,              // {DIP bits}
    UART_TYPE_KEY = 7,              // {key code}
    UART_TYPE_DIP_SUB_UNIT = 9,     // {DIP bits}; sub-unit from the parameters
    UART_TYPE_KEY2 = 11,            // {key code}
    UART_TYPE_BUS_RCV_ERROR = 14,
    UART_TYPE_TOUCH_KEY = 15,       // {status, key}
    UART_TYPE_RESET_NOTICE = 20,    // the MCU resets the board in 2 s
    UART_TYPE_MCU_VERSION = 26,     // {version}
    UART_TYPE_LOCAL_TIME_UPDATE = 28,  // {time, 32-bit little-endian}; also sent to the MCU
};
// To the MCU:
enum Mcu_Uart_Type_To : uint8_t {
    UART_TYPE_BUS_FRAME_SEND = 2,   // {7, new-format flag, bus frame}
    UART_TYPE_DIP_REPORT = 6,       // {room number}
    UART_TYPE_BUS_STACK_START = 8,
    UART_TYPE_HEARTBEAT_A = 12,
    UART_TYPE_BUS_ACK = 13,
    UART_TYPE_LED = 16,             // {state, LED mask}
    UART_TYPE_APP_UP = 17,          // {1}
    UART_TYPE_MENU = 18,            // {on}
    UART_TYPE_GLOBAL_RESET = 21,
    UART_TYPE_AMP_MUTE = 22,        // {1 the amplifier is needed, 0 not}
    UART_TYPE_WIFI_POWER = 23,      // {on}
    UART_TYPE_TALK_STATE = 24,      // {talking}
    UART_TYPE_HEARTBEAT_B = 25,
    UART_TYPE_LOCAL_TIME_ASK = 27,
};

// The MCU link's serial task.
extern Serial_Task_Info ttyS0_sti;

// State shared with the wired-bus link layer. Written on the serial thread;
// read through Ph_PollingReadResult and Ph_PollingWriteResult.
extern std::atomic<uint8_t> phComRcvFlag;   // 0 nothing, 1 a bus frame waits, 2 a bus receive error
extern uint8_t rcvData[MCU_BUS_FRAME_MAX];  // the last bus frame
extern uint8_t rcvByteCnt;                  // and its length
extern std::atomic<uint8_t> phComTrsFlag;   // 0 nothing, 1 sent, 3 failed, 4 the MCU answered 10
extern std::atomic<uint8_t> stateError;
extern std::atomic<uint8_t> STM8_CODE_VERSION;  // the MCU firmware version it reported

// The receive-reset timer (restarted by every byte taken).
extern Os_Timer timerRcvReset;

// Clears the byte pool and the accumulator and creates the receive-reset
// timer (once). Part of Init_vdp_uart; a harness without a port calls it alone.
void mcu_uart_rcv_init();
// Starts the serial task on /dev/ttyS0 and creates the receive-reset timer. 0.
int Init_vdp_uart();
// Stops the serial task. 0.
int close_vdp_uart();

// Queues one packet to the MCU. 0, or -1 when the payload is over 195
// bytes or the ring is full (the packet is dropped).
int api_uart_send_pack(uint8_t type, const uint8_t* payload, int length);
// Queues a ready frame. 0 or -1.
int vdp_uart_send_data(const uint8_t* frame, int length);

// Wired-bus link layer side.
// Sends a bus frame (packet 2 {7, mode, frame}). 0 queued, -1 not sent
// (too long, or the ring is full).
int Ph_DataWrite(const uint8_t* frame, int length, uint8_t new_format);
// Copies a waiting bus frame into buffer (MCU_BUS_FRAME_MAX bytes), sets
// *flag 1 and returns its length; otherwise sets *flag to 0 or 2 (receive
// error) and returns 0. Clears what it reports.
int Ph_PollingReadResult(uint8_t* buffer, uint8_t* flag);
// *result = 4 when the MCU's last send result was 10, else 1; clears it. 1.
int Ph_PollingWriteResult(uint8_t* result);
int Ph_AckWrite();

// Sends the room number (myAddr >> 2, 5 bits) as type 6, twice, 200 ms apart.
void Dip_Report_Stm8();
void api_notify_global_reset();
void wifi_power_control(uint8_t on);

// The room number from the MCU's DIP bits (the 5 low bits in reverse order)
// and the bus address 0x80 | room << 2 | sub-unit (sub-units above 3 count as 0).
uint8_t mcu_dip_room(uint8_t dip_bits);
uint8_t mcu_dip_address(uint8_t dip_bits, uint8_t sub_unit);

// The serial task's receive callback: bytes into the pool, frames out.
void ttyS0_rcv_handle(const uint8_t* bytes, int length);
// One checked packet: TYPE and payload, length = LEN.
void api_uart_recv_callback(const uint8_t* packet, int length);

// Byte pool (serial thread only).
void PushIntoBufferPool(uint8_t byte);
int PollOutBufferPool(uint8_t* byte);
int GetBufferNextPos(int index);
int GetBufferLastPos(int index);
int GetBufferLength();

// What the receiver did with the bytes, for diagnostics and tests.
struct Mcu_Uart_Rcv_Stats {
    std::atomic<uint32_t> bytes{0};      // bytes taken from the pool and handled
    std::atomic<uint32_t> frames{0};     // good frames dispatched
    std::atomic<uint32_t> skipped{0};    // bytes skipped before an STX
    std::atomic<uint32_t> bad_sum{0};
    std::atomic<uint32_t> bad_padding{0};
    std::atomic<uint32_t> too_long{0};   // padded length over 99 (or LEN 0)
    std::atomic<uint32_t> cut_off{0};    // partial frames dropped after silence
    std::atomic<uint32_t> refused{0};    // packets too short for their type, or bus frames too long
};
extern Mcu_Uart_Rcv_Stats mcu_uart_rcv_stats;
