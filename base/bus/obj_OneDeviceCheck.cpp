/*
 * Turns a logical device number into a bus address and class, asks that address with a legacy
 * command and reports whether a receipt came. The class picks the command, InstructionCheck queues
 * it to the stack task and blocks on the caller's own sync queue, and InstructionCheckResponse
 * wakes it from the receiving side. The two sides meet in the single atomic pointer waiting.
 */
#include "base/bus/obj_OneDeviceCheck.h"

#include "base/bus/stack_ai.h"
#include "base/runtime/vdp_task.h"

#include <array>
#include <atomic>

namespace {

constexpr int kCheckWaitMs = 1000;
constexpr uint8_t kCmdCheckIndoor = 114;
constexpr uint8_t kCmdCheckDoor = 133;

struct Logical_Range {
    int first, last;
    int offset;          // address = number + offset (first range: 0x80 + 4 x number)
    uint8_t device_class;
};
constexpr std::array<Logical_Range, 8> kRanges = {{
    {320, 323, -268, DEVICE_CLASS_DOOR},    // door stations 52..55
    {352, 355, -292, DEVICE_CLASS_INDOOR},  // guard units 60..63
    {384, 387, -364, DEVICE_CLASS_DOOR},    // 20..23
    {576, 593, -480, DEVICE_CLASS_OTHER},   // 96..113
    {608, 611, -504, DEVICE_CLASS_OTHER},   // 104..107
    {640, 643, -532, DEVICE_CLASS_OTHER},   // 108..111
    {704, 711, -588, DEVICE_CLASS_OTHER},   // 116..123
    {0, 0, 0, 0},
}};

std::atomic<Vdp_Common_Task*> waiting{nullptr};

}  // namespace

int GetPhysicalByLogica(int logical, uint8_t* address, uint8_t* device_class)
{
    int a = -1;
    uint8_t c = 0;
    if (logical >= 1 && logical <= 31) {
        a = 0x80 + 4 * logical;
        c = DEVICE_CLASS_INDOOR;
    } else if (logical == 32) {
        // The formula above would give 0x80 + 4 x 32 = 256, which does not fit the address byte,
        // so 32 takes 0x80 itself.
        a = 0x80;
        c = DEVICE_CLASS_INDOOR;
    } else {
        // The all-zero entry is skipped by its class; otherwise number 0 would map to address 0.
        for (const auto& r : kRanges)
            if (r.device_class != 0 && logical >= r.first && logical <= r.last) {
                a = logical + r.offset;
                c = r.device_class;
                break;
            }
    }
    if (a < 0) return 0;
    if (address != nullptr) *address = static_cast<uint8_t>(a);
    if (device_class != nullptr) *device_class = c;
    return 1;
}

int DeviceLinking_Standard_Processing(int logical)
{
    uint8_t address = 0, c = 0;
    if (GetPhysicalByLogica(logical, &address, &c) == 0 || c == DEVICE_CLASS_OTHER) return 2;
    return InstructionCheck(address, c == DEVICE_CLASS_INDOOR ? kCmdCheckIndoor : kCmdCheckDoor);
}

int InstructionCheck(uint8_t address, uint8_t command)
{
    OS_WaitSingleEventTimed(STACK_EVENT_LATE, 1);  // a stale receipt from an earlier check
    Vdp_Common_Task* me = OS_GetTaskID();
    // Marked before the command is queued, because a receipt that arrives at once would otherwise
    // find nobody to wake.
    waiting = me;
    AI_PushOneCmdIntoQueue(AI_KIND_UNICAST, address, command, 0, 0, nullptr);
    int got = OS_WaitSingleEventTimed(STACK_EVENT_LATE, kCheckWaitMs);
    waiting.compare_exchange_strong(me, nullptr);  // a later caller keeps its mark
    return got != 0 ? 1 : 0;
}

void InstructionCheckResponse()
{
    Vdp_Common_Task* t = waiting.load();
    if (t != nullptr) OS_SignalEvent(STACK_EVENT_LATE, t);
}
