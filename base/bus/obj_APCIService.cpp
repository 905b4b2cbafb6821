// New-format commands of the wired-bus stack: the send path of each and the
// routing of received ones (group objects, remote menu and display, properties).
#include "base/bus/obj_APCIService.h"

#include "base/bus/go_server.h"
#include "base/store/io_server.h"
#include "base/bus/obj_AiLayer.h"
#include "base/bus/obj_L2Layer.h"
#include "base/bus/stack_ai.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t kCmdGroupRead = 0;
constexpr uint8_t kCmdGroupResponse = 16;
constexpr uint8_t kCmdGroupWrite = 32;
constexpr uint8_t kCmdRmDisplay = 73;
constexpr uint8_t kCmdPropertyResponse = 246;

// One command the stack may send: the bits OR-ed into its control byte and the link mode its frame
// leaves with. A command without a row is refused; 73, for example, is handled when received but
// cannot be sent.
struct Mode_Row {
    uint8_t command;
    uint8_t bits;
    uint8_t mode;
};
constexpr uint8_t G = L2_CTL_GROUP;
constexpr uint8_t A = L2_CTL_ACK_REQUEST;
constexpr std::array<Mode_Row, 29> kModes = {{
    {kCmdGroupRead, G, L2_MODE_NEW},  {kCmdGroupWrite, G, L2_MODE_NEW}, {kCmdGroupResponse, G, L2_MODE_NEW},
    {64, A, L2_MODE_NEW_ACK},   {66, A, L2_MODE_NEW_ACK},   {86, A, L2_MODE_NEW_ACK},   {87, A, L2_MODE_NEW_ACK},
    {128, A, L2_MODE_NEW_ACK},  {240, A, L2_MODE_NEW_ACK},  {242, A, L2_MODE_NEW_ACK},  {243, A, L2_MODE_NEW_ACK},
    {245, A, L2_MODE_NEW_ACK},  {247, A, L2_MODE_NEW_ACK},  {252, A, L2_MODE_NEW_ACK},  {254, A, L2_MODE_NEW_ACK},
    {kCmdPropertyResponse, A, L2_MODE_NEW_ACK},
    {67, 0, L2_MODE_NEW},  {68, 0, L2_MODE_NEW},  {69, 0, L2_MODE_NEW},  {70, 0, L2_MODE_NEW},
    {71, 0, L2_MODE_NEW},  {72, 0, L2_MODE_NEW},  {75, 0, L2_MODE_NEW},  {76, 0, L2_MODE_NEW},
    {80, 0, L2_MODE_NEW},  {82, 0, L2_MODE_NEW},  {135, 0, L2_MODE_NEW}, {137, 0, L2_MODE_NEW},
    {251, 0, L2_MODE_NEW},
}};

// Byte 2 carries both high nibbles, destination in the low half and source in the high half: bytes
// 0x34 0x05 0x21 give destination 0x105 and source 0x234.
uint16_t dest12(const uint8_t* ai) { return static_cast<uint16_t>((ai[2] & 0x0F) << 8 | ai[1]); }
uint16_t source12(const uint8_t* ai) { return static_cast<uint16_t>((ai[2] >> 4) << 8 | ai[0]); }

// The device's remote-menu text to the screen. The screen's answer is waited
// for on the stack's own sync queue, and the queue announcements taken on the
// way are served again.
void show_rm_text(const uint8_t* text, int n)
{
    // The hook is called untested, so the caller must have checked it for null.
    stack_hooks.rm_display(text, n);
    StackAI_ServeQueuesAgain();
}

}  // namespace

bool StackNewCommandMode(uint8_t command, uint8_t* bits, uint8_t* mode)
{
    for (const auto& r : kModes)
        if (r.command == command) {
            if (bits != nullptr) *bits = r.bits;
            if (mode != nullptr) *mode = r.mode;
            return true;
        }
    return false;
}

// Looks up the command's bits and mode, builds the Ai_Frame in a local buffer and passes it down.
// -1 means the command cannot go out as given; 0 is a refusal by the layers below, which a later
// try may not meet.
int SendOneNewCommand(uint16_t target, uint8_t command, uint8_t n, const uint8_t* data)
{
    uint8_t bits = 0, mode = 0;
    if (!StackNewCommandMode(command, &bits, &mode)) {
        printf("SendOneNewCommand: command %d is not sent in the new format\n", command);
        return -1;
    }
    // UpdateL2DataWrite puts n + 1 into the low four bits of the control byte, so 14 data bytes
    // give 15, the largest count that fits.
    if (n > L2_NEW_DATA_MAX || (n > 0 && data == nullptr)) {
        // The count shares the control byte with the mode bits.
        printf("SendOneNewCommand: command %d with %d data bytes not sent (at most %d)\n", command, n,
               L2_NEW_DATA_MAX);
        return -1;
    }
    // Target 0x123 becomes 0x23 in byte 1 and 0x01 in byte 2. The high nibble of byte 2 stays
    // zero, so the source is the plain 8-bit unit address.
    uint8_t ai[5 + L2_NEW_DATA_MAX] = {myAddr.load(), static_cast<uint8_t>(target),
                                       static_cast<uint8_t>((target >> 8) & 0x0F), command,
                                       static_cast<uint8_t>(L2_CTL_NEW | bits | n)};
    if (n > 0) memcpy(ai + 5, data, n);
    return SendOneAiFrame(ai, 5 + n, mode);
}

int StackNewCommandOutputProcess(uint16_t target, uint8_t command, uint8_t n, const uint8_t* data)
{
    return SendOneNewCommand(target, command, n, data);
}

void StackAPCIInputProcess(const uint8_t* ai, int length)
{
    if (length < 5) return;
    // The link layer's unpack has already taken its extra one off this count, so it is the number
    // of data bytes from byte 5 on.
    const int n = ai[4] & 0x0F;
    if (5 + n > length) return;
    const uint8_t* data = ai + 5;
    const uint16_t d = dest12(ai), s = source12(ai);
    const uint8_t me = myAddr.load();
    switch (ai[3]) {
    case kCmdGroupResponse:
        // Group commands are passed on without comparing d with the unit's own address, because d
        // is a group address here.
        API_GoServer_StackCommon(GO_BE_UPDATED, d, s, static_cast<uint8_t>(n), data);
        break;
    case kCmdGroupWrite:
        API_GoServer_StackCommon(GO_BE_WRITTEN, d, s, static_cast<uint8_t>(n), data);
        break;
    case 65:
    case 66:
    case 74:
        if (d == me && stack_hooks.rm_command != nullptr) stack_hooks.rm_command(ai[3], static_cast<uint8_t>(n), data);
        break;
    case kCmdRmDisplay:
        if (d == me && stack_hooks.rm_display != nullptr) show_rm_text(data, n);
        break;
    case kCmdPropertyResponse: {
        // data[0] to data[3] are read below, so at least four bytes must have come.
        if (d != me || n <= 3) break;
        const uint8_t value_len = data[2];
        // The sum is an int and cannot wrap. With n = 14 a value of up to 10 bytes passes; 11
        // would need 15.
        if (4 + value_len > n) {
            // The value would run past the frame.
            printf("StackAPCIInputProcess: property response with %d value bytes in %d dropped\n", value_len,
                   n - 4);
            break;
        }
        API_IoServer_BeResponse(s, data[0] << 8 | data[1], value_len, data[3], data + 4);
        break;
    }
    default:
        break;  // group value read (0) and the rest: nothing to do here
    }
}

void StackAPCILongDataInputProcess(const uint8_t* ai, int length)
{
    if (length < 6) return;
    // Long frames carry a seven-bit count (up to 127) in byte 5 and their data from byte 6.
    // Commands other than the display text are dropped silently.
    const int n = ai[5] & 0x7F;
    if (6 + n > length) return;
    if (ai[3] == kCmdRmDisplay && dest12(ai) == myAddr.load() && stack_hooks.rm_display != nullptr)
        show_rm_text(ai + 6, n);
}
