/*
 * Turns six on/off or bit-mask domain bytes into the levels of the board's power and mute outputs.
 * A request from another thread goes through API_PowerRequst onto the sundry queue and comes back
 * on the sundry thread as PowerOption, which changes one byte and then drives the outputs from all
 * of them. Most outputs are device requests on hal_fd, while the amplifier's state travels to the
 * MCU as a UART packet. The lock in pw covers start-up and each re-application; the getters read
 * the atomic bytes without it.
 */
#include "base/hw/power.h"

#include "base/mcu/hal_input.h"
#include "base/mcu/mcu_uart.h"
#include "base/hw/sundry.h"
#include "platform/board_dev.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

struct Power_State {
    // The six domain bytes, read by any thread through the getters.
    std::array<std::atomic<uint8_t>, POWER_KIND_COUNT> power{};
    // The sundry thread and the beeper's timer both apply requests: one
    // re-application at a time, so no output is left with a stale value.
    std::mutex lock;
};
Power_State pw;

uint8_t on_off(int value) { return value != 0 ? 1 : 0; }

}  // namespace

// Gives -1 without touching the device while hal_fd is negative, so power calls made before the
// board device is open have no effect on the outputs.
int hd_BoardOutputWriteBytes(int n, const uint8_t bytes[4])
{
    if (hal_fd < 0) return -1;
    uint8_t arg[4] = {bytes[0], bytes[1], bytes[2], bytes[3]};
    return plat_dev_ioctl(hal_fd, board_out_request(n), arg);
}

int hd_BoardOutputWrite(int n, int32_t value)
{
    auto v = static_cast<uint32_t>(value);
    // The unsigned copy keeps the shifts well defined for negative values. Value 0x0102 is sent as
    // {2, 1, 0, 0}, and a plain 1 as {1, 0, 0, 0}.
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    return hd_BoardOutputWriteBytes(n, b);
}

void TFT_PowerCtrl(int on)
{
    hd_BoardOutputWrite(BOARD_OUT_TFT, on_off(on));
    hd_BoardOutputWrite(BOARD_OUT_TFT2, on_off(on));
}

void VDD12_PowerCtrl(int on)
{
    printf("Power >>>12V power = %d.\n", on_off(on));
    hd_BoardOutputWrite(BOARD_OUT_VDD12, on_off(on));
}

void AP324_PowerCtrl(int on) { hd_BoardOutputWrite(BOARD_OUT_AP324, on_off(on)); }
void MIC_MUTE_PowerCtrl(int mute) { hd_BoardOutputWrite(BOARD_OUT_MIC_MUTE, on_off(mute)); }
void POW324_PowerCtrl(int on) { hd_BoardOutputWrite(BOARD_OUT_POW324, on_off(on)); }
void NT329_MUTE_PowerCtrl(int mute) { hd_BoardOutputWrite(BOARD_OUT_NT329_MUTE, on_off(mute)); }
void RLCON_PowerCtrl(int on) { hd_BoardOutputWrite(BOARD_OUT_RLCON, on_off(on)); }
void ExtRing_PowerCtrl(int on) { hd_BoardOutputWrite(BOARD_OUT_EXT_RING, on_off(on)); }

void AMP_MUTE_PowerCtrl(int needed)
{
    const uint8_t b = on_off(needed);
    api_uart_send_pack(UART_TYPE_AMP_MUTE, &b, 1);
}

// Calls the output writers directly instead of PowerOption, which takes the same non-recursive
// lock and would block here. The two mute outputs get 1, since for them 1 is the silent state.
void qel_TaskInit_Power()
{
    std::lock_guard<std::mutex> g(pw.lock);
    for (auto& d : pw.power) d.store(0);
    TFT_PowerCtrl(0);
    VDD12_PowerCtrl(0);
    AMP_MUTE_PowerCtrl(0);
    AP324_PowerCtrl(0);
    MIC_MUTE_PowerCtrl(1);
    POW324_PowerCtrl(0);
    NT329_MUTE_PowerCtrl(1);
    RLCON_PowerCtrl(0);
    ExtRing_PowerCtrl(0);
}

void PowerOption(int kind, int value)
{
    if (kind < 0 || kind >= POWER_KIND_COUNT) {
        printf("power: request for domain %d ignored\n", kind);
        return;
    }
    std::lock_guard<std::mutex> g(pw.lock);
    auto& d = pw.power;
    switch (kind) {
    case POWER_KIND_TALK:
        // Talk bits accumulate: 1 followed by 2 leaves 3, with both paths powered, and only 0
        // takes a bit away again. Any other value leaves the bits as they are, yet the outputs
        // below are still rewritten.
        if (value == 1 || value == 3) d[1].store(d[1].load() | POWER_TALK_AP324);
        else if (value == 2) d[1].store(d[1].load() | POWER_TALK_POW324);
        else if (value == 0) d[1].store(0);
        break;
    case POWER_KIND_EXT_RING:
        d[5].store(on_off(value));
        // Written here because the common sequence below leaves this output out; that sequence
        // only counts the domain towards the 12 V rail.
        ExtRing_PowerCtrl(d[5].load());
        break;
    default:
        d[static_cast<size_t>(kind)].store(on_off(value));
        break;
    }

    const uint8_t talk = d[POWER_KIND_TALK].load();
    const uint8_t video = d[POWER_KIND_VIDEO].load();
    RLCON_PowerCtrl(video);
    // The amplifier is shared, so it stays needed until beep, ring and the AP324 talk bit are all
    // clear. Ending a beep during a ring therefore doesn't silence the ring.
    AMP_MUTE_PowerCtrl(d[POWER_KIND_BEEP].load() || d[POWER_KIND_RING].load() || (talk & POWER_TALK_AP324));
    AP324_PowerCtrl(talk & POWER_TALK_AP324);
    // Each mute is the inverse of its path's power bit. With talk = 2 the microphone is muted and
    // NT329 is not.
    MIC_MUTE_PowerCtrl(!(talk & POWER_TALK_AP324));
    POW324_PowerCtrl(talk & POWER_TALK_POW324);
    NT329_MUTE_PowerCtrl(!(talk & POWER_TALK_POW324));
    TFT_PowerCtrl(d[POWER_KIND_TFT].load());
    // Ring, beep and display alone don't raise 12 V; either talk bit, video or the external ringer
    // does.
    VDD12_PowerCtrl(talk || video || d[POWER_KIND_EXT_RING].load());
}

int API_PowerRequst(int kind, int value)
{
    if (kind < 0 || kind >= POWER_KIND_COUNT) {
        printf("power: request for domain %d not posted\n", kind);
        return 1;
    }
    // The first argument repeats the message type, which puts kind and value at a[1] and a[2] in
    // the sundry handler. Value travels as one byte, so only its low 8 bits arrive.
    const uint8_t args[3] = {SUNDRY_MSG_POWER, static_cast<uint8_t>(kind), static_cast<uint8_t>(value)};
    API_add_message_to_sundry_queue(SUNDRY_MSG_POWER, args, 3);
    return 1;
}

// A getter doesn't wait for a running PowerOption: the byte changes before the outputs are
// written, so a caller can see the new state slightly ahead of the hardware.
uint8_t GetPowerTftState() { return pw.power[POWER_KIND_TFT].load(); }
uint8_t GetPowerTalkState() { return pw.power[POWER_KIND_TALK].load(); }
uint8_t GetPowerRingState() { return pw.power[POWER_KIND_RING].load(); }
uint8_t GetPowerBeepState() { return pw.power[POWER_KIND_BEEP].load(); }
uint8_t GetPowerVideoState() { return pw.power[POWER_KIND_VIDEO].load(); }
uint8_t GetPowerExtRingState() { return pw.power[POWER_KIND_EXT_RING].load(); }
