/*
 * Packs a bus command into a fixed-size message for the control task's queue and unpacks it again;
 * both directions use the same byte offsets, so they must change together.
 */
#include "base/bus/wq_old_cmd.h"

#include "base/runtime/task_control.h"
#include "base/runtime/vdp_task.h"

#include <cstring>

void wq_old_cmd_encode(uint16_t source, uint16_t target, uint8_t command, int length, const uint8_t* data,
                       uint8_t* out)
{
    memset(out, 0, WQ_OLD_CMD_MSG_SIZE);
    // Missing data or a negative length counts as no data, and a length of 20 is cut to 14, so the
    // cast to one byte below loses nothing.
    if (data == nullptr || length < 0) length = 0;
    if (length > WQ_OLD_CMD_DATA_MAX) length = WQ_OLD_CMD_DATA_MAX;
    out[0] = TASK_ID_CONTROL;
    out[1] = TASK_ID_STACK_AI;
    out[4] = static_cast<uint8_t>(source);
    out[5] = static_cast<uint8_t>(source >> 8);
    out[6] = static_cast<uint8_t>(target);
    out[7] = static_cast<uint8_t>(target >> 8);
    out[9] = command;
    out[10] = static_cast<uint8_t>(length);
    if (length > 0) memcpy(out + 11, data, static_cast<size_t>(length));
}

int wq_old_cmd_decode(const uint8_t* m, int length, Wq_Old_Cmd* out)
{
    if (m == nullptr || out == nullptr || length < WQ_OLD_CMD_MSG_SIZE || m[1] != TASK_ID_STACK_AI ||
        m[10] > WQ_OLD_CMD_DATA_MAX)
        return -1;
    // Low byte first: 0x34 followed by 0x12 gives 0x1234.
    out->source = static_cast<uint16_t>(m[4] | m[5] << 8);
    out->target = static_cast<uint16_t>(m[6] | m[7] << 8);
    out->command = m[9];
    out->length = m[10];
    // Copies all 14 bytes whatever the length says; they end at byte 24, which the size check
    // above covers.
    memcpy(out->data, m + 11, WQ_OLD_CMD_DATA_MAX);
    return 0;
}

int API_Survey_MsgOldCommand(uint16_t source, uint16_t target, uint8_t command, int length, const uint8_t* data)
{
    uint8_t msg[WQ_OLD_CMD_MSG_SIZE];
    wq_old_cmd_encode(source, target, command, length, data, msg);
    return API_add_message_to_suvey_queue(msg, sizeof msg);
}
