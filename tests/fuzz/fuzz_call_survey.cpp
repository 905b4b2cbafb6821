// The call relay's handlers (task 106) on arbitrary messages from the MCU and
// from two peers: whatever comes, the one call stays consistent and every
// message handed to the MCU is a whole 49-byte call message.
#include "gateway_bridge/vdp_call_survey.h"
#include "gateway_bridge/vdp_controller.h"
#include "gateway_bridge/vdp_uart.h"

#include "platform/hook.h"
#include "platform/post_trace.h"
#include "platform/unit_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kPeers[2] = {0x0200A8C0u, 0x0300A8C0u};  // 192.168.0.2, .3 (network order)

void drain_mcu_ring()
{
    Bridge_Slot* s = nullptr;
    while (pop_vdp_common_queue(&vdp_uart_sending_queue, 0, &s) == 1) {
        if (s->length != CALL_SURVEY_MSG_SIZE) abort();
        pop_vdp_common_queue(&vdp_uart_sending_queue, 1);
    }
}

void check_call()
{
    const One_Call_Object& c = OneMyCallObject;
    if (c.state < CALL_SURVEY_IDLE || c.state > CALL_SURVEY_CALLED) abort();
    if (c.state == CALL_SURVEY_IDLE && c.peer_ip != 0) abort();
    if (c.state != CALL_SURVEY_IDLE && c.invite.cmd != CALL_SURVEY_INVITE) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    setenv("UNIT_TIME_SCALE", "1000", 1);  // the relay's waits pass in microseconds
    plat_set_root("/tmp/fuzz_call_survey-root");  // nothing is written there
    // The MCU's send ring without its worker, to look at what is sent.
    if (init_vdp_common_queue(&vdp_uart_sending_queue, nullptr, nullptr, nullptr) != 0) abort();
    if (init_vdp_common_queue(&vdp_call_survey_uart_queue, nullptr, vdp_call_survey_uart_data_process,
                              &task_call_survey) != 0 ||
        init_vdp_common_queue(&vdp_call_survey_udp_queue, nullptr, vdp_call_survey_udp_data_process,
                              &task_call_survey) != 0)
        abort();
    if (vdp_task_setup(&task_call_survey, BRIDGE_TASK_CALL_SURVEY, nullptr, &vdp_call_survey_uart_queue,
                       &vdp_call_survey_udp_queue, "fuzz.c") != 0)
        abort();
    return 0;
}

// Records: a control byte (bit 0: from a peer; bit 1: which peer; bit 2: a
// whole 49-byte message, else the next byte gives the length), then the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    memset(&OneMyCallObject, 0, sizeof OneMyCallObject);
    size_t i = 0;
    while (i < size) {
        const uint8_t ctl = data[i++];
        size_t n = CALL_SURVEY_MSG_SIZE;
        if ((ctl & 4) == 0) {
            if (i >= size) break;
            n = 1 + data[i++] % 60;
        }
        if (n > size - i) n = size - i;
        if (n == 0) break;
        if (ctl & 1)
            vdp_task_push_from(&task_call_survey, &vdp_call_survey_udp_queue, data + i, static_cast<int>(n),
                               kPeers[(ctl >> 1) & 1]);
        else
            vdp_task_push(&task_call_survey, &vdp_call_survey_uart_queue, data + i, static_cast<int>(n));
        i += n;
        vdp_task_round(&task_call_survey);
        check_call();
        drain_mcu_ring();
    }
    while (pop_vdp_common_queue(&vdp_call_survey_uart_queue, 1) != 0) {
    }
    while (pop_vdp_common_queue(&vdp_call_survey_udp_queue, 1) != 0) {
    }
    while (sem_trywait(&vdp_call_survey_uart_queue.sem) == 0) {
    }
    while (sem_trywait(&vdp_call_survey_udp_queue.sem) == 0) {
    }
    while (sem_trywait(&task_call_survey.wake) == 0) {
    }
    return 0;
}
