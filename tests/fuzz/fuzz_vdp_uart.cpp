// The gateway's MCU receive path on arbitrary serial bytes: SLIP decoding,
// the sum check, acknowledges and the routing by target. Every message that
// reaches a ring must be a checked frame that fits a slot.
#include "gateway_bridge/vdp_controller.h"
#include "gateway_bridge/vdp_uart.h"

#include "platform/hook.h"
#include "platform/post_trace.h"
#include "platform/unit_root.h"

#include <cstdio>
#include <cstdlib>

namespace {

Bridge_Queue uart106;

void check_and_drain(Bridge_Queue* q, bool route)
{
    Bridge_Slot* s = nullptr;
    while (pop_vdp_common_queue(q, 0, &s) == 1) {
        if (s->length < 2 || s->length > SLIP_MAX_FRAME) abort();
        if (UartCheckSum(s->data, s->length - 1) != s->data[s->length - 1]) abort();
        if (s->data[0] == BRIDGE_UART_ACK_ID) abort();  // acknowledges are never routed
        if (route) vdp_controller_uart_data_process(s->data, s->length);
        pop_vdp_common_queue(q, 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The link prints every frame; only the fuzzer's own report matters.
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    plat_set_root("/tmp/fuzz_vdp_uart-root");  // nothing is written there
    if (vdp_uart_rcv_init() != 0 || init_vdp_controller_task() != 0) abort();
    if (init_vdp_common_queue(&uart106, nullptr, nullptr, &task_call_survey) != 0) abort();
    if (vdp_task_setup(&task_call_survey, BRIDGE_TASK_CALL_SURVEY, nullptr, &uart106, nullptr, "fuzz.c") != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A fresh decoder for every input.
    slip_frame.fifo_read = slip_frame.fifo_write = 0;
    slip_frame.acc_length = 0;
    slip_frame.acc_overflow = 0;
    size_t i = 0;
    while (i < size) {
        size_t piece = 1 + data[i] % 64;
        i++;
        if (piece > size - i) piece = size - i;
        ttyS0_rcv_handle(data + i, static_cast<int>(piece));
        i += piece;
        check_and_drain(&vdp_controller_uart_queue, true);
        check_and_drain(&uart106, false);
    }
    while (sem_trywait(&ttyS0_wait_ack_sem) == 0) {
    }
    while (sem_trywait(&task_control.wake) == 0) {
    }
    while (sem_trywait(&task_call_survey.wake) == 0) {
    }
    return 0;
}
