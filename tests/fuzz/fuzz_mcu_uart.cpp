// The MCU frame parser and packet handlers on arbitrary bytes from the line.
// Input: a control byte before each chunk: its low 6 bits + 1 are the chunk's
// length, its top bit lets 500 ms of silence pass before the chunk.
#include "base/mcu/mcu_uart.h"
#include "base/runtime/os_timer.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "platform/unit_root.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    plat_set_root("/tmp/fuzz_mcu_uart-root");  // nothing is written there
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;  // the handlers' console lines
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mcu_uart_rcv_init();
    size_t at = 0;
    uint8_t frame[MCU_BUS_FRAME_MAX];
    while (at < size) {
        uint8_t control = data[at++];
        if (control & 0x80)
            for (int i = 0; i < MCU_RCV_RESET_TICKS; i++) signal_func();
        size_t n = (control & 0x3f) + 1u;
        if (n > size - at) n = size - at;
        if (n == 0) break;
        ttyS0_rcv_handle(data + at, static_cast<int>(n));
        at += n;
        uint8_t flag = 0;
        int got = Ph_PollingReadResult(frame, &flag);
        if (got < 0 || got > MCU_BUS_FRAME_MAX || (got > 0 && flag != 1) || flag > 2) abort();
        uint8_t result = 0;
        Ph_PollingWriteResult(&result);
        if (result != 1 && result != 4) abort();
    }
    return 0;
}
