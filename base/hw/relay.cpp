#include "base/hw/relay.h"

#include "base/hw/power.h"
#include "base/hw/sundry.h"

#include <atomic>

Os_Timer relayTiming;

namespace {

struct Relay_Run {
    std::atomic<uint8_t> polarity{0};
    std::atomic<uint16_t> open_time{0};
    std::atomic<uint16_t> elapsed{0};
    std::atomic<uint8_t> state{0};
    bool timer_made = false;
};
Relay_Run relay;

void relay_output(bool on)
{
    // Polarity 0: the relay is on when the output is 1.
    RLCON_PowerCtrl((relay.polarity.load() == 0) == on ? 1 : 0);
}

}  // namespace

void qel_TaskInit_Relay()
{
    relay.polarity.store(0);
    relay.open_time.store(0);
    relay.elapsed.store(0);
    relay.state.store(0);
    if (!relay.timer_made) {
        OS_CreateTimer(&relayTiming, Relay_Timer_Off, RELAY_PERIOD_TICKS);
        relay.timer_made = true;
    }
}

void RelayMsgProcess(uint8_t command, uint8_t time)
{
    if (command == RELAY_CMD_OPEN) {
        relay.open_time.store(static_cast<uint16_t>(time == 1 ? 6 : 10 * time));
        relay_output(true);
        relay.state.store(1);
        relay.elapsed.store(0);
        // Without a time the relay stays open; an earlier timed open must not close it.
        if (time != 0) OS_RetriggerTimer(&relayTiming);
        else OS_StopTimer(&relayTiming);
    } else if (command == RELAY_CMD_CLOSE) {
        relay_output(false);
        relay.state.store(0);
        OS_StopTimer(&relayTiming);
    }
}

void Relay_Timer_Off()
{
    uint16_t n = static_cast<uint16_t>(relay.elapsed.load() + 1);
    relay.elapsed.store(n);
    if (n >= relay.open_time.load()) {
        // A full queue refused the close: try again on the next period.
        if (API_Relay_Timer(RELAY_CMD_CLOSE, 0) != 0) OS_RetriggerTimer(&relayTiming);
        return;
    }
    OS_RetriggerTimer(&relayTiming);
}

int API_Relay_Timer(uint8_t command, uint8_t time)
{
    const uint8_t args[2] = {command, time};
    return API_add_message_to_sundry_queue(SUNDRY_MSG_RELAY, args, 2);
}

uint8_t Get_Relay_State() { return relay.state.load(); }
