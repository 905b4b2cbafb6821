// The wired-bus link layer's receive path on arbitrary bus frames from the
// MCU: the address filter, the counts and checksums, and the unpacking.
// Input: the unit's bus address, then chunks, each after a byte whose low 7
// bits + 1 give its length (a top bit sends a bus receive error first).
#include "base/mcu/mcu_uart.h"
#include "base/bus/obj_L2Layer.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "platform/unit_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int delivered = 0;

void on_frame()
{
    uint8_t buf[AI_FRAME_MAX + 16];
    memset(buf, 0xA5, sizeof buf);
    uint8_t st = 99;
    int n = L2_DataRead(buf, &st);
    if (st > L2_RCV_BAD) abort();
    if (st != L2_RCV_FRAME) {
        if (n != (st == L2_RCV_FROM_27 ? 1 : 0)) abort();
        return;
    }
    if (n < 5 || n > AI_FRAME_MAX) abort();
    for (int i = n; i < static_cast<int>(sizeof buf); i++)
        if (buf[i] != 0xA5) abort();  // nothing written past the frame
    // The stack sizes its record from the fifth byte: it must match.
    const uint8_t c = buf[4];
    int expect;
    if (l2_is_long(c)) expect = 6 + (buf[5] & 0x7F);
    else if (l2_is_short(c)) expect = 5 + (c & 0x0F);
    else expect = c == 0 ? 5 : 5 + c;
    if (expect != n) abort();
    delivered++;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    plat_set_root("/tmp/fuzz_l2_layer-root");  // nothing is written there
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;  // the layer's console lines
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    L2_Initial(data[0], 0, on_frame, nullptr);
    size_t at = 1;
    uint8_t packet[1 + MCU_BUS_FRAME_MAX];
    while (at < size) {
        const uint8_t control = data[at++];
        if (control & 0x80) {
            const uint8_t error[1] = {UART_TYPE_BUS_RCV_ERROR};
            api_uart_recv_callback(error, 1);
        }
        size_t n = (control & 0x7f) + 1u;
        if (n > size - at) n = size - at;
        if (n == 0) break;
        if (n > MCU_BUS_FRAME_MAX) n = MCU_BUS_FRAME_MAX;
        packet[0] = UART_TYPE_BUS_FRAME;
        memcpy(packet + 1, data + at, n);
        api_uart_recv_callback(packet, static_cast<int>(n + 1));
        at += n;
    }
    return 0;
}
