// Wq_Old_Cmd_Msg: a legacy wired-bus command, posted by the wired-bus stack
// task (source 20) to the control task (target 10), 26 bytes:
//   0 target 10, 1 source 20, 2-3 zero, 4-5 source bus address (u16 LE),
//   6-7 target bus address (u16 LE), 8 zero, 9 command, 10 data length
//   (at most 14, 0 without data), 11-24 data, 25 zero.
#pragma once

#include <cstdint>

constexpr int WQ_OLD_CMD_MSG_SIZE = 26;
constexpr int WQ_OLD_CMD_DATA_MAX = 14;

// The message's fields, as the control task's dispatcher reads them.
struct Wq_Old_Cmd {
    uint16_t source;
    uint16_t target;
    uint8_t command;
    uint8_t length;
    uint8_t data[WQ_OLD_CMD_DATA_MAX];
};

// Builds the 26 bytes; the length is clipped to 14, no data when it is 0 or
// data is absent.
void wq_old_cmd_encode(uint16_t source, uint16_t target, uint8_t command, int length, const uint8_t* data,
                       uint8_t* out);
// 0, or -1 when the message is not a Wq_Old_Cmd_Msg (size, source or length).
int wq_old_cmd_decode(const uint8_t* message, int length, Wq_Old_Cmd* out);

// Builds the message and posts it to the control task. The post's result
// (-1 while the control task is not running, 1 when its queue is full).
int API_Survey_MsgOldCommand(uint16_t source, uint16_t target, uint8_t command, int length, const uint8_t* data);
