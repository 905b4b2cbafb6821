// Parameter task (id 101): the gateway's 24 numbered parameters in
// /mnt/nand1-2/eeprom.vdr (vdp_IoServer_State.h), read and written with
// inner requests; a request can also rewrite the whole file with the
// built-in defaults.
//
// Bridge_Io_Msg (34 bytes, on the inner rings): [0] target 101 (in the
// reply the requester); [1] source, the requester (in the reply 101);
// [2] command: 6 read, 7 write, 10 resume defaults (the reply carries the
// command OR 0x80); [3] 0; [4..5] parameter index 0..23, little-endian;
// [6..33] value: a zero-terminated text, or a number of 1..4 bytes, least
// significant byte first (reads and writes alike).
//
// Only the task's thread touches the file; the task keeps no copy of it.
// Requesters call the API on their own task thread and wait on their own
// inner ring.
#pragma once

#include "gateway_bridge/vdp_controller.h"
#include "gateway_bridge/vdp_IoServer_State.h"

#include <cstdint>

constexpr int BRIDGE_IO_MSG_SIZE = 34;
constexpr int BRIDGE_IO_INDEX = 4;         // offset of the index
constexpr int BRIDGE_IO_VALUE = 6;         // offset of the value
constexpr int BRIDGE_IO_VALUE_SIZE = EEPROM_VALUE_SIZE;
constexpr uint8_t BRIDGE_IO_READ = 6;
constexpr uint8_t BRIDGE_IO_WRITE = 7;
constexpr uint8_t BRIDGE_IO_RESUME = 10;
constexpr int BRIDGE_IO_WAIT_MS = 5000;

struct Bridge_Io_Msg {
    uint8_t target;
    uint8_t source;
    uint8_t cmd;
    uint8_t flag;
    uint16_t index;
    uint8_t value[BRIDGE_IO_VALUE_SIZE];
};

// Its bytes, and back (false for fewer than BRIDGE_IO_MSG_SIZE bytes).
void bridge_io_msg_pack(const Bridge_Io_Msg& msg, uint8_t out[BRIDGE_IO_MSG_SIZE]);
bool bridge_io_msg_unpack(const uint8_t* data, int length, Bridge_Io_Msg* msg);

extern Bridge_Queue vdp_io_server_uart_queue;
extern Bridge_Queue vdp_io_server_udp_queue;
extern Bridge_Queue vdp_io_server_inner_queue;

// Starts task 101 (first of the tasks at start-up; it keeps running after
// SIGTERM or SIGINT). An eeprom.vdr already there is made mode 0600. 0 or -1.
int init_vdp_io_server_task();
// Stops it (nothing in the program calls it). 0 or -1.
int exit_vdp_io_server_task();

// The inner ring's handler: serves a read, write or resume request and
// answers it with the value field as it stands afterwards. Other commands
// and short messages get no answer.
void vdp_io_server_inner_data_process(uint8_t* data, int length);

// Reads parameter index for the task requester: up to two tries, each a
// request and a wait of 5 s on the requester's inner ring for 0x86. On an
// answer the value field (BRIDGE_IO_VALUE_SIZE bytes; the buffer holds at
// least that) is copied into buffer. 1 answered, else the wait's result
// (-1; also for a requester without an inner ring).
int API_io_server_InnerRead(int requester, int index, uint8_t* buffer);
// Writes parameter index: the request carries the first length bytes of
// value (at most BRIDGE_IO_VALUE_SIZE; the rest of the field zero) and waits
// once 5 s for 0x87. 1 answered, else -1.
int API_io_server_InnerWrite(int requester, int index, const uint8_t* value, int length = BRIDGE_IO_VALUE_SIZE);
// Asks for the resume of the defaults and waits 5 s for 0x8A. 1 or -1.
int API_io_server_InnerResume(int requester);
// The reply {requester, 101, command OR 0x80, 0, index, value} on the
// requester's inner ring. 0, or -1 when that task has none or refused it.
int API_io_server_InnerResponse(int requester, uint8_t command, const Bridge_Io_Msg& message);

// The parts of a request's service, each also callable by itself (nothing
// in the program calls them apart from the inner handler, which runs
// Go_InnerRead_InnerWrite_Prorcess). The ones that touch the file run on
// task 101's thread only.

// A task's read (command 6) or write (7) of parameter index through task
// 101: a read fills value (BRIDGE_IO_VALUE_SIZE bytes), a write sends it.
// 1 answered, -1 otherwise (another command too).
int ToRead_ToWrite_Process(int requester, uint8_t command, int index, uint8_t* value);
// This gateway's parameter being read or written as *message asks: a read
// fills its value field, a write stores it (an index above 23 does
// nothing). 0, or -1 for another command.
int BeRead_BeWrite_Process(Bridge_Io_Msg* message);
// An inner request (bytes as on the ring) served and answered on the
// requester's inner ring: read, write, resume defaults. 0 answered, -1 (a
// short message, another command, no ring to answer on).
int Go_InnerRead_InnerWrite_Prorcess(uint8_t* data, int length);
// A read or write request given as bytes served in place, its reply
// {requester, 101, command | 0x80, 0, index, value} built into reply
// instead of sent. BRIDGE_IO_MSG_SIZE, or -1 (short, another command).
int Go_BeRead_BeWrite_Prorcess(const uint8_t* data, int length, uint8_t reply[BRIDGE_IO_MSG_SIZE]);
// The factory state of the gateway's lists: the parameter file rewritten
// from the defaults and the name list (data.dat) emptied. 0, or -1 when
// either failed (the other is still done).
int Parameter_Namelist_Clear();
