// The board input's 8-byte events on arbitrary bytes: every event decodes
// and encodes back to its bytes, and the board-input handler takes any run
// of bytes (whole events or not); the message it gives the screen is always
// 20 bytes carrying the event as it came (touch-key states mapped).
#include "fuzz_temp_root.h"

#include "base/mcu/hal_input.h"
#include "base/mcu/mcu_uart.h"
#include "platform/hook.h"
#include "platform/post_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

uint8_t last_event[HAL_EVENT_SIZE];
int messages = 0;

int take_message(const uint8_t* message, int length)
{
    if (length != HAL_INPUT_MSG_SIZE) abort();
    memcpy(last_event, message + HAL_INPUT_MSG_SIZE - HAL_EVENT_SIZE, HAL_EVENT_SIZE);
    messages++;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    fuzz_root::make("fuzz_hal_input");  // the unit's clock stamps each message
    mcu_hooks.input_to_screen = take_message;
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (size_t at = 0; at + HAL_EVENT_SIZE <= size; at += HAL_EVENT_SIZE) {
        uint8_t again[HAL_EVENT_SIZE];
        hal_event_encode(hal_event_decode(data + at), again);
        if (memcmp(again, data + at, HAL_EVENT_SIZE) != 0) abort();
        if (data[at] == HAL_KIND_DIP) continue;  // a DIP event reports to the MCU line, not fuzzed here
        const int before = messages;
        hal_input_process_event(data + at, HAL_EVENT_SIZE);
        if (messages != before + 1) abort();
        // Only a touch key's state is changed on the way.
        if (data[at] != HAL_KIND_TOUCH_KEY && memcmp(last_event, data + at, HAL_EVENT_SIZE) != 0) abort();
    }
    // A piece of an event is never taken.
    const int before = messages;
    hal_input_process_event(data, static_cast<int>(size % HAL_EVENT_SIZE));
    if (size % HAL_EVENT_SIZE != 0 && messages != before) abort();
    return 0;
}
