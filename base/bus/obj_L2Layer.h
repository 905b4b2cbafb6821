// Wired-bus link layer: turns the door bus that the MCU drives into frames
// for the wired-bus stack task.
//
// It builds the L2_Frame the stack wants sent and hands it to the MCU link,
// follows the MCU's send result to the end of the transmission, and filters,
// checks and unpacks every bus frame the MCU forwards. No thread of its own:
// the event service runs in the thread that calls it (the serial thread for
// MCU packets); writes are started from the stack task's thread.
//
// L2_Frame on the wire (payload of MCU packet 1 as received, frame part of
// packet 2 as sent): source, destination, command, checksum, control, then
//   old format   (bit 6 clear, control & 0xCF != 0x80): control = 5 + n,
//                n data bytes; a frame without data is 4 bytes, no control;
//                checksum = 8-bit sum of source, destination, command and,
//                when control is 5 or more, control and data;
//   new short    (bit 6 set): bit 7 group address, 5 first copy, 4 ack
//                request, 3..0 bytes after the control (n + 1); then the
//                address extension (high nibble source bits 8-11, low nibble
//                destination bits 8-11) and n data bytes (n <= 14);
//   new long     (control & 0xCF == 0x80): extension, n | 0x80, n data bytes.
// New-format checksum: NOT of the XOR of every byte but the checksum itself.
//
// Ai_Frame, the unpacked frame exchanged with the stack:
//   old, to send        source, destination, extension (ignored), command, n, data
//   old, received       source, destination, 0, command, L (0 without data,
//                       else n + 1), control (only when L > 0), data
//   new short           source, destination, extension, command,
//                       control (low nibble = n), data
//   new long, received  source, destination, extension, command, control,
//                       n | 0x80, data
#pragma once

#include <cstdint>

constexpr int L2_FRAME_MAX = 91;         // frame bytes a buffer holds: one MCU bus packet
constexpr int L2_OLD_DATA_MAX = 58;      // the old control byte stays below 0x40
constexpr int L2_NEW_DATA_MAX = 14;      // the short count nibble holds n + 1
constexpr int L2_LONG_DATA_MAX = L2_FRAME_MAX - 7;
constexpr int AI_FRAME_MAX = 6 + L2_LONG_DATA_MAX;  // the largest unpacked frame

constexpr uint8_t L2_ADDR_ALL = 0x38;    // destination every unit takes
constexpr uint8_t L2_ADDR_LINK_27 = 0x27;  // frames from it never reach the stack

// The fifth byte of a frame or Ai_Frame tells the format.
constexpr bool l2_is_long(uint8_t control) { return (control & 0xCF) == 0x80; }
constexpr bool l2_is_short(uint8_t control) { return !l2_is_long(control) && (control & 0x40) != 0; }

// Control bits of the new formats.
constexpr uint8_t L2_CTL_GROUP = 0x80;
constexpr uint8_t L2_CTL_NEW = 0x40;
constexpr uint8_t L2_CTL_FIRST_COPY = 0x20;
constexpr uint8_t L2_CTL_ACK_REQUEST = 0x10;

// Mode byte of a bus frame to the MCU.
constexpr uint8_t L2_MODE_OLD = 0;
constexpr uint8_t L2_MODE_NEW = 1;
constexpr uint8_t L2_MODE_NEW_ACK = 0x81;  // the MCU waits for the addressed unit's acknowledge

enum L2_Cmd_Type : uint8_t { L2_CMD_OLD = 0, L2_CMD_NEW_SHORT = 1, L2_CMD_NEW_LONG = 2 };

// Receive status (l2ComRcvFlag).
enum L2_Rcv_Status : uint8_t {
    L2_RCV_NONE = 0,     // nothing, or a good frame for another unit
    L2_RCV_FROM_27 = 1,  // a frame whose source is 0x27
    L2_RCV_FRAME = 2,    // a frame to unpack
    L2_RCV_BAD = 3,      // a bad frame
};

// Outcome of the last transmission (l2ComTrsFlag).
enum L2_Trs_Outcome : uint8_t {
    L2_TRS_NONE = 0,
    L2_TRS_SENT = 2,
    L2_TRS_CONFIRMED = 3,  // the MCU saw the addressed unit acknowledge
    L2_TRS_FAILED = 4,
};

// Last error (l2Error).
enum L2_Error : uint8_t {
    L2_ERR_NONE = 0,
    L2_ERR_CHECKSUM = 2,
    L2_ERR_TRS_FAILED = 5,
    L2_ERR_BUSY = 6,     // a write while a transmission was under way
    L2_ERR_COUNT = 7,    // a frame whose count does not fit the bytes that came
};

// Transmit state (l2Trs).
enum L2_Trs_State : uint8_t {
    L2_TRS_IDLE = 0,
    L2_TRS_UNICAST = 1,
    L2_TRS_BROADCAST_FIRST = 8,
    L2_TRS_BROADCAST_SECOND = 10,
};

using L2_Notifier = void (*)();

// Clears every status word and the repeat record, sets myAddr to address
// and keeps the two notifiers: frame_notifier runs when a frame is to be
// unpacked (L2_DataRead), end_notifier when a transmission ended
// (L2_PollingWriteResult). Both run on the thread of the event service.
void L2_Initial(uint8_t address, int ignored, L2_Notifier frame_notifier, L2_Notifier end_notifier);

// Builds the transmit frame from an Ai_Frame of length bytes and writes its
// checksum. 1, or 0 (nothing changed) when the frame's own count does not
// fit its length or its format's limit.
int UpdateL2DataWrite(const uint8_t* ai_frame, int length);

// Starts a unicast transmission of the built frame with the MCU mode
// (L2_MODE_*). 1 started, 0 refused: busy (error 6) or the MCU link did
// not take the frame (error 5). A new-format frame is kept with its first-copy
// bit cleared, so that a resend goes out marked as a repeat.
int L2_DataWrite(uint8_t access_type, uint8_t mode);
// Starts a broadcast of the built frame: sent twice, the second copy once
// the MCU reported the first as sent. 1 started, 0 refused.
int L2_BoardcastWrite();

// Takes and clears the outcome of the last transmission (L2_Trs_Outcome). 1.
int L2_PollingWriteResult(uint8_t* outcome);

// Filters, checks and unpacks the received frame into buffer (AI_FRAME_MAX
// bytes) and takes and clears the receive status. For status 2 returns the
// Ai_Frame's length; for status 1 returns 1; otherwise 0. A frame for
// another unit with a good checksum gives status 0; a bad checksum, a
// count that does not fit or a frame shorter than 4 bytes gives status 3.
int L2_DataRead(uint8_t* buffer, uint8_t* status);

// Event service: the MCU link runs it after storing a bus frame, a send
// result or a bus receive error. Runs the write path while a transmission
// is under way, else the read path.
void L2_LayerMonitorService();

uint8_t L2_GetMyAddress();
void L2_SetCmdType(uint8_t type);
// 1 when the frame last built or received is in a new format.
int L2_IsNewCmdType();
uint8_t L2_GetLastError();

// The MCU mode of the last unicast write (0 after a broadcast) and the access
// type passed with it, for a resend of the same frame.
uint8_t L2_GetSendMode();
uint8_t L2_GetMacType();

// For diagnostics and tests: 1 while a transmission is under way, and the
// transmit state.
int L2_IsBusy();
uint8_t L2_GetTrsState();

// Checksum of a frame of its format over its own count (the byte at offset
// 3 is not read). The frame must hold the bytes its count names.
uint8_t l2_frame_checksum(const uint8_t* frame, int length);
