// The beeper: its patterns stepped by a software timer behind power domain 3.
#include "base/hw/beep.h"

#include "base/hw/power.h"
#include "base/hw/sundry.h"
#include "platform/plat_time.h"

#include <atomic>
#include <mutex>

Os_Timer timer_beep_control;

namespace {

constexpr uint8_t kDI1[] = {1, 2};
constexpr uint8_t kDI2[] = {3, 2, 4, 2};
constexpr uint8_t kDI3[] = {5, 2, 4, 2, 4, 2};
constexpr uint8_t kDI4[] = {7, 2, 4, 2, 4, 2, 4, 2};
constexpr uint8_t kDI5[] = {9, 2, 4, 2, 4, 2, 4, 2, 4, 2};
constexpr uint8_t kDI8[] = {15, 2, 4, 2, 4, 2, 4, 2, 4, 2, 4, 2, 4, 2, 4, 2};
constexpr uint8_t kDL1[] = {1, 20};
constexpr uint8_t kDL2[] = {3, 20, 4, 20};
constexpr uint8_t kDL1DI1[] = {3, 20, 4, 2};
constexpr uint8_t kDI1DL1[] = {3, 4, 4, 20};
constexpr uint8_t kPHONECALL[] = {3, 20, 4, 20};

struct Beep_Run {
    // Read by any thread (Get_BeepState), written under the lock.
    std::atomic<uint8_t> pattern{0};
    std::atomic<uint8_t> running{0};
    std::atomic<uint8_t> silent{0};
    std::atomic<uint8_t> step{0};
    // Set while a new pattern is being started: a step of the old one that
    // was already due finds it and leaves the beeper to the new pattern.
    bool starting = false;
    bool timer_made = false;
    // The sundry thread starts patterns while the timer thread steps them.
    std::mutex lock;
};
Beep_Run beep_run;

void sound(int on) { hd_BoardOutputWrite(BOARD_OUT_BEEP_SOUND, on != 0 ? 1 : 0); }

void next_period(int ticks)
{
    OS_SetTimerPeriod(&timer_beep_control, ticks);
    OS_RetriggerTimer(&timer_beep_control);
}

void stop_locked()
{
    beep_run.running.store(0);
    OS_StopTimer(&timer_beep_control);
    sound(0);
    PowerOption(POWER_KIND_BEEP, 0);
}

}  // namespace

const uint8_t* const ptrBeepRomTab[BEEP_KIND_COUNT] = {kDI1, kDI2, kDI3,    kDI4,    kDI5,      kDI8,
                                                       kDL1, kDL2, kDL1DI1, kDI1DL1, kPHONECALL};

int API_Beep(int kind)
{
    const uint8_t args[1] = {static_cast<uint8_t>(kind)};
    return API_add_message_to_sundry_queue(SUNDRY_MSG_BEEP, args, 1);
}

uint8_t Get_BeepState() { return beep_run.running.load(); }

int qel_TaskInit_Beep()
{
    std::lock_guard<std::mutex> g(beep_run.lock);
    beep_run.running.store(0);
    beep_run.silent.store(0);
    beep_run.step.store(0);
    sound(0);
    if (!beep_run.timer_made) {
        OS_CreateTimer(&timer_beep_control, Timer_Beep_Control, BEEP_TIMER_FIRST_TICKS);
        beep_run.timer_made = true;
    }
    return 0;
}

void qel_TaskProcessEvent_Beep(const uint8_t* message, int length)
{
    if (message == nullptr || length < SUNDRY_MSG_HEAD_LEN + 1) return;
    const uint8_t kind = message[SUNDRY_MSG_HEAD_LEN];
    if (kind < BEEP_KIND_COUNT) {
        Beep_On(kind);
    } else if (kind == BEEP_STOP) {
        beep_run.running.store(0);
    }
}

void Beep_On(uint8_t kind)
{
    if (kind >= BEEP_KIND_COUNT) return;
    {
        std::lock_guard<std::mutex> g(beep_run.lock);
        beep_run.starting = true;
        OS_StopTimer(&timer_beep_control);
        // A pattern cut while it sounds falls silent first: the new one's
        // first beep is heard as its own, not as the end of the old one.
        if (beep_run.running.load() != 0 && beep_run.silent.load() == 0) sound(0);
        PowerOption(POWER_KIND_BEEP, 1);
    }
    plat_sleep_ms(BEEP_POWER_SETTLE_MS);
    std::lock_guard<std::mutex> g(beep_run.lock);
    sound(1);
    beep_run.pattern.store(kind);
    beep_run.running.store(1);
    beep_run.silent.store(0);
    beep_run.step.store(1);
    next_period(ptrBeepRomTab[kind][1]);
    beep_run.starting = false;
}

void Beep_Off()
{
    std::lock_guard<std::mutex> g(beep_run.lock);
    stop_locked();
}

void Timer_Beep_Control()
{
    std::lock_guard<std::mutex> g(beep_run.lock);
    if (beep_run.starting) return;
    const uint8_t kind = beep_run.pattern.load();
    const uint8_t* p = ptrBeepRomTab[kind < BEEP_KIND_COUNT ? kind : 0];
    const uint8_t step = static_cast<uint8_t>(beep_run.step.load() + 1);
    beep_run.step.store(step);
    if (kind == BEEP_PHONECALL && beep_run.running.load() == 0) {
        stop_locked();
    } else if (beep_run.silent.load() != 0 && step <= p[0]) {
        beep_run.silent.store(0);
        next_period(p[step]);
        sound(1);
    } else if (beep_run.silent.load() == 0 && step < p[0]) {
        beep_run.silent.store(1);
        next_period(p[step]);
        sound(0);
    } else if (kind != BEEP_PHONECALL) {
        stop_locked();
    } else {
        beep_run.step.store(0);
        beep_run.silent.store(1);
        next_period(BEEP_PHONECALL_PAUSE_TICKS);
        sound(0);
    }
}
