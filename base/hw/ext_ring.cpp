/*
 * Switches a power domain on and off in timed pulses, driven by a timer that is re-armed after
 * each step. The timer callback only posts a step message and the sundry thread does the counting,
 * so the state needs no lock. A run plays its pulses and pauses to the end unless a stop or a new
 * start comes first.
 */
#include "base/hw/ext_ring.h"

#include "base/hw/power.h"
#include "base/hw/sundry.h"

Os_Timer timer_ExtRing;

namespace {

// Changed on the sundry thread only.
struct Ext_Ring_State {
    uint8_t running = 0;
    uint8_t phase_on = 0;
    uint8_t count = 0;   // periods in the phase
    uint8_t cycles = 0;
    uint8_t on_time = EXT_RING_ON_PERIODS;
    uint8_t off_time = EXT_RING_OFF_PERIODS;
    uint8_t total = EXT_RING_CYCLES;
    bool timer_made = false;
};
Ext_Ring_State ring;

void stop_ringer()
{
    // With running at 0, a step still waiting in the queue does nothing.
    ring.running = 0;
    PowerOption(POWER_KIND_EXT_RING, 0);
    ring.phase_on = 0;
    OS_StopTimer(&timer_ExtRing);
}

}  // namespace

void qel_TaskInit_ExtRing()
{
    ring.running = 0;
    ring.phase_on = 0;
    ring.count = 0;
    ring.cycles = 0;
    if (!ring.timer_made) {
        OS_CreateTimer(&timer_ExtRing, Timer_CallbackExitRing, EXT_RING_STEP_TICKS);
        ring.timer_made = true;
    }
}

void ExtRingCtrl(uint8_t arg)
{
    switch (arg) {
    case EXT_RING_START:
        ring.total = EXT_RING_CYCLES;
        ring.on_time = EXT_RING_ON_PERIODS;
        ring.off_time = EXT_RING_OFF_PERIODS;
        PowerOption(POWER_KIND_EXT_RING, 1);
        // A start while ringing begins again at the first pulse.
        ring.phase_on = 1;
        ring.count = 0;
        ring.cycles = 0;
        ring.running = 1;
        OS_RetriggerTimer(&timer_ExtRing);
        break;
    case EXT_RING_STOP:
        if (ring.running != 0) stop_ringer();
        break;
    case EXT_RING_STEP:
        ExtRingTimerEventHandler();
        break;
    default:
        break;
    }
}

// With 8 steps on, 15 off and 3 cycles, a run takes 69 steps, about 6.9 s: the pause after the
// last pulse is counted too before the ringer stops.
void ExtRingTimerEventHandler()
{
    if (ring.running == 0) return;
    if (ring.phase_on != 0) {
        if (++ring.count >= ring.on_time) {
            // With an off time of 0 the power would stay on, joining one pulse to the next.
            if (ring.off_time != 0) PowerOption(POWER_KIND_EXT_RING, 0);
            ring.phase_on = 0;
            ring.count = 0;
        }
    } else if (++ring.count >= ring.off_time) {
        ring.count = 0;
        if (++ring.cycles >= ring.total) {
            stop_ringer();
            return;
        }
        PowerOption(POWER_KIND_EXT_RING, 1);
        ring.phase_on = 1;
    }
    OS_RetriggerTimer(&timer_ExtRing);
}

void Timer_CallbackExitRing()
{
    // A refused step would leave the ringer on with nothing to switch it
    // off: try again on the next period.
    if (API_ExtRingCtrl(EXT_RING_STEP) != 0) OS_RetriggerTimer(&timer_ExtRing);
}

int API_ExtRingCtrl(uint8_t arg)
{
    const uint8_t args[2] = {RING_CMD_EXT_RING, arg};
    return API_add_message_to_sundry_queue(SUNDRY_MSG_RING, args, 2);
}
