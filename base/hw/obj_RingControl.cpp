// The ring's play cycle: tune and gap repeated up to a count or a time
// limit, the crescendo, and the start and stop of a ring. The timers only
// post their steps; the steps run on the sundry thread with the requests.
#include "base/hw/power.h"
#include "base/hw/ring.h"
#include "base/hw/sundry.h"
#include "platform/plat_trace.h"

#include <algorithm>
#include <cstdio>

Ring_Ctrl ringCtrl;
Os_Timer timer_CountLimit;
Os_Timer timer_TimeLimit;
Os_Timer timer_Crescendo;
Ring_Hooks ring_hooks;

namespace {

constexpr int kTickMs = 1000 / OS_TICKS_PER_SECOND;

struct Cycle {
    std::atomic<uint8_t> generation{0};  // advanced by every start
    int end_wait_ticks = 0;              // ticks waited for the tune's end
    bool timers_made = false;
};
Cycle cycle;

int ticks_of(uint32_t ms) { return std::max(1, static_cast<int>(std::min<uint32_t>(ms, INT32_MAX) / kTickMs)); }

void restart(Os_Timer* t, uint32_t ms)
{
    OS_SetTimerPeriod(t, ticks_of(ms));
    OS_RetriggerTimer(t);
}

void play()
{
    cycle.end_wait_ticks = 0;
    if (ring_hooks.play != nullptr) ring_hooks.play(ringCfg.tune_id.load());
}

void stop_player()
{
    if (ring_hooks.stop != nullptr) ring_hooks.stop();
}

void set_volume(int level)
{
    if (ring_hooks.set_volume != nullptr) ring_hooks.set_volume(level);
}

// The tune has had its length but still sounds (its device started a little
// after the play): look again on the next tick, for a while.
bool wait_for_tune_end(Os_Timer* t)
{
    if (ringCtrl.phase != 1 || ring_hooks.sounding == nullptr || ring_hooks.sounding() == 0) return false;
    if (cycle.end_wait_ticks >= RING_TUNE_END_SLACK_TICKS) return false;
    cycle.end_wait_ticks++;
    restart(t, kTickMs);
    return true;
}

// A limit reached: as API_RingStop, here on the sundry thread at once.
void limit_reached(Os_Timer* t)
{
    OS_StopTimer(t);
    if (ring_hooks.inform != nullptr) ring_hooks.inform(RING_INFORM_STOPPED);
    RingCtrl_Stop(1);
}

void post_step(Os_Timer* t, Ring_Step step)
{
    const uint8_t args[3] = {RING_CMD_STEP, step, cycle.generation.load()};
    // Refused (a full queue): the step comes again on the next tick.
    if (API_add_message_to_sundry_queue(SUNDRY_MSG_RING, args, sizeof args) != 0) {
        OS_SetTimerPeriod(t, 1);
        OS_RetriggerTimer(t);
    }
}

}  // namespace

int RingGetState() { return ringCtrl.state.load(); }

uint8_t RingCtrl_Generation() { return cycle.generation.load(); }

int qel_TaskInit_Ring()
{
    if (!cycle.timers_made) {
        OS_CreateTimer(&timer_CountLimit, Timer_CountLimit_Callback, 1);
        OS_CreateTimer(&timer_TimeLimit, Timer_TimeLimit_Callback, 1);
        OS_CreateTimer(&timer_Crescendo, Timer_Crescendo_Callback, RING_CRESCENDO_TICKS);
        cycle.timers_made = true;
    }
    return 0;
}

void RingCtrl_Start()
{
    plat_trace("ring-start", "tune %d", ringCfg.tune_id.load());
    cycle.generation.fetch_add(1);
    API_PowerRequst(POWER_KIND_RING, 1);
    const uint8_t volume = ringCfg.volume.load();
    if (ringCfg.crescendo != 0 && volume >= 2) {
        ringCtrl.crescendo_volume = 1;
        set_volume(1);
        OS_SetTimerPeriod(&timer_Crescendo, RING_CRESCENDO_TICKS);
        OS_RetriggerTimer(&timer_Crescendo);
    } else {
        set_volume(volume);
    }
    ringCtrl.state.store(1);
    ringCtrl.phase = 1;
    play();
    const uint32_t length = ringCfg.tune_len;
    if (ringCfg.limit_mode == RING_MODE_TIME) {
        ringCtrl.elapsed = length;
        restart(&timer_TimeLimit, length);
    } else {
        ringCtrl.played = 1;
        restart(&timer_CountLimit, length);
    }
}

void RingCtrl_Stop(int power_off)
{
    OS_StopTimer(&timer_TimeLimit);
    OS_StopTimer(&timer_CountLimit);
    OS_StopTimer(&timer_Crescendo);
    stop_player();
    if (power_off != 0) API_PowerRequst(POWER_KIND_RING, 0);
    ringCtrl.state.store(0);
    ringCtrl.phase = 0;
    ringCtrl.played = 0;
    ringCtrl.elapsed = 0;
    ringCtrl.crescendo_volume = 0;
}

void RingCtrl_TimeLimitStep()
{
    if (ringCtrl.state.load() != 1 || wait_for_tune_end(&timer_TimeLimit)) return;
    if (ringCtrl.elapsed >= ringCfg.time_limit * 1000) {
        limit_reached(&timer_TimeLimit);
        return;
    }
    uint32_t wait;
    if (ringCtrl.phase == 1) {
        // The gap runs from here; the player's stop waits inside it.
        ringCtrl.phase = 0;
        wait = ringCfg.gap;
        restart(&timer_TimeLimit, wait);
        stop_player();
    } else {
        ringCtrl.phase = 1;
        wait = ringCfg.tune_len;
        play();
        restart(&timer_TimeLimit, wait);
    }
    ringCtrl.elapsed += wait;
}

void RingCtrl_CountLimitStep()
{
    if (ringCtrl.state.load() != 1 || wait_for_tune_end(&timer_CountLimit)) return;
    if (ringCtrl.played >= ringCfg.count_limit) {
        limit_reached(&timer_CountLimit);
        return;
    }
    if (ringCtrl.phase == 1) {
        ringCtrl.phase = 0;
        restart(&timer_CountLimit, ringCfg.gap);
        stop_player();
    } else {
        ringCtrl.phase = 1;
        play();
        ringCtrl.played++;
        restart(&timer_CountLimit, ringCfg.tune_len);
    }
}

void RingCtrl_CrescendoStep()
{
    if (ringCtrl.state.load() != 1) return;
    const uint8_t target = ringCfg.volume.load();
    if (ringCtrl.crescendo_volume >= target) return;
    ringCtrl.crescendo_volume++;
    set_volume(ringCtrl.crescendo_volume);
    if (ringCtrl.crescendo_volume < target) {
        OS_SetTimerPeriod(&timer_Crescendo, RING_CRESCENDO_TICKS);
        OS_RetriggerTimer(&timer_Crescendo);
    }
}

void Timer_TimeLimit_Callback() { post_step(&timer_TimeLimit, RING_STEP_TIME_LIMIT); }
void Timer_CountLimit_Callback() { post_step(&timer_CountLimit, RING_STEP_COUNT_LIMIT); }
void Timer_Crescendo_Callback() { post_step(&timer_Crescendo, RING_STEP_CRESCENDO); }
