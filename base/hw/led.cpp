// The three indicator LEDs: topics by priority, scenes and the flash service on the timer thread.
#include "base/hw/led.h"

#include "base/mcu/mcu_uart.h"
#include "base/hw/sundry.h"

#include <array>
#include <atomic>
#include <cstdio>

// Turns state reports from many modules into one colour and flash on three LEDs. API_LedControl
// queues a request, the sundry thread stores it as a topic in run, and the timer service picks the
// winning scene from the topics and sends LED packets to the MCU. The topics are atomic because
// they cross those two threads; the display fields belong to the service alone, which is why
// LedInit sets them before it starts the timer. Key and power LED calls bypass the topics and send
// their packet directly.
Os_Timer timerLedFlash;
Led_Hooks led_hooks;

namespace {

// Flash patterns: byte 0 the number of durations, then the durations in LED
// periods (2 ticks); odd positions put the LED out, even ones light it.
constexpr uint8_t FastFlashing[] = {2, 5, 5};
// 15 periods out, then 15 lit: at 50 ms a period, 750 ms each way.
constexpr uint8_t NormalFlashing[] = {2, 15, 15};
// Out 5, lit 20, out 5, lit 5: the cycle is 35 periods, or 1.75 s.
constexpr uint8_t ShortIrregularFlashing[] = {4, 5, 20, 5, 5};
[[maybe_unused]] constexpr uint8_t LongIrregularFlashing[] = {6, 5, 20, 5, 5, 5, 5};

// The order matters: the service steps a flash for FLASH_FAST and everything above it, so a steady
// mode must stay below.
enum Flash_Mode : uint8_t {
    FLASH_NONE = 0,
    FLASH_STEADY = 1,
    FLASH_FAST = 2,
    FLASH_NORMAL = 3,
    FLASH_SHORT_IRREGULAR = 4,
};

struct Scene_Look {
    int8_t scene;
    uint8_t led;  // 0: the LEDs stay as they are
    Flash_Mode mode;
};
// Each scene that Get_Led_DisplayScene can return has a row; show_scene ignores a scene without
// one.
constexpr std::array<Scene_Look, 13> kSceneLooks = {{
    {-1, LED_MASK_GREEN, FLASH_SHORT_IRREGULAR},
    {0, LED_MASK_GREEN, FLASH_STEADY},
    {1, LED_MASK_GREEN, FLASH_NORMAL},
    {2, LED_MASK_GREEN, FLASH_SHORT_IRREGULAR},
    {3, 0, FLASH_NONE},
    {4, LED_MASK_BLUE, FLASH_NORMAL},
    {5, LED_MASK_BLUE, FLASH_STEADY},
    {6, LED_MASK_BLUE, FLASH_FAST},
    {7, LED_MASK_BLUE, FLASH_FAST},
    {8, LED_MASK_RED, FLASH_NORMAL},
    {9, LED_MASK_RED, FLASH_STEADY},
    {10, LED_MASK_RED, FLASH_SHORT_IRREGULAR},
    {11, LED_MASK_RED, FLASH_STEADY},
}};

constexpr std::array<uint8_t, 3> kLeds = {LED_MASK_RED, LED_MASK_GREEN, LED_MASK_BLUE};

// Below every scene: the first service always shows one.
constexpr int kNoScene = -128;

struct Led_Display_Run {
    // Topics: written on the sundry thread, read by the service.
    std::atomic<int8_t> system{-1};
    // 0 idle, 1 ringing, 2 talking, 3 transfer.
    std::atomic<int8_t> call{0};
    std::atomic<int8_t> monitor{0};
    std::atomic<int8_t> missed{0};
    std::atomic<int8_t> no_disturb{0};
    std::atomic<int8_t> upgrade{0};
    std::atomic<int8_t> bus_busy{0};
    // What is shown: the service's own (timer thread, and LedInit before
    // the timer runs).
    int scene = kNoScene;
    Flash_Mode mode = FLASH_NONE;
    uint8_t phase = 0;     // the flashed LED's last drive (1 out)
    uint8_t count = 0;     // periods at the current position
    // Index into the pattern, starting at 1 because byte 0 holds the number of durations.
    uint8_t position = 1;
    // Null while the scene is steady, which makes flash_step do nothing.
    const uint8_t* pattern = nullptr;
    uint8_t led = 0;       // the LED being flashed
    bool timer_made = false;
};
Led_Display_Run run;

void led_write(uint8_t state, uint8_t mask)
{
    const uint8_t p[2] = {state, mask};
    api_uart_send_pack(UART_TYPE_LED, p, 2);
}

// Non-zero puts the LED out, so a flash phase can be passed straight through.
void drive(uint8_t led, int x) { led_write(x != 0 ? LED_STATE_OUT : LED_STATE_LIT, led); }

const uint8_t* pattern_of(Flash_Mode mode)
{
    switch (mode) {
    case FLASH_FAST: return FastFlashing;
    case FLASH_NORMAL: return NormalFlashing;
    case FLASH_SHORT_IRREGULAR: return ShortIrregularFlashing;
    default: return nullptr;
    }
}

// Puts the other two LEDs out, then restarts the flash from the first duration. Returning early
// for scene 3 leaves run untouched, so a flash already running goes on.
void show_scene(int scene)
{
    const Scene_Look* look = nullptr;
    for (auto& l : kSceneLooks)
        if (l.scene == scene) look = &l;
    // Scene 3 keeps the LEDs and their flash as they are.
    if (look == nullptr || look->led == 0) return;
    for (uint8_t led : kLeds)
        if (led != look->led) drive(led, 1);
    run.mode = look->mode;
    run.pattern = pattern_of(look->mode);
    run.led = look->led;
    run.position = 1;
    run.count = 0;
    // A flash starts with the LED put out.
    run.phase = look->mode == FLASH_STEADY ? 0 : 1;
    drive(run.led, run.phase);
}

// Counts one period and moves on when the current duration is used up. With FastFlashing the fifth
// step moves from position 1 to 2 and lights the LED; five steps later position 2 equals byte 0,
// so it wraps to 1 and the LED goes out. A packet is sent only at these changes.
void flash_step()
{
    if (run.pattern == nullptr) return;
    run.count++;
    if (run.count < run.pattern[run.position]) return;
    run.position = run.position >= run.pattern[0] ? 1 : static_cast<uint8_t>(run.position + 1);
    run.count = 0;
    run.phase = (run.position % 2 == 1) ? 1 : 0;
    drive(run.led, run.phase);
}

// Lights one LED and puts the other two out for phases 1 to 3, sending three packets at every
// service. Any other phase sends nothing.
void aging_leds(int state)
{
    switch (state) {
    case 1: hdLedRedCtrl(0); hdLedBlueCtrl(1); hdLedGreenCtrl(1); break;
    case 2: hdLedRedCtrl(1); hdLedBlueCtrl(0); hdLedGreenCtrl(1); break;
    case 3: hdLedRedCtrl(1); hdLedBlueCtrl(1); hdLedGreenCtrl(0); break;
    default: break;
    }
}

void set_request(uint8_t request)
{
    switch (request) {
    case LED_REQ_SYSTEM_1: run.system.store(1); break;
    case LED_REQ_SYSTEM_2: run.system.store(2); break;
    case LED_REQ_SYSTEM_CLEAR: run.system.store(0); break;
    case LED_REQ_SYSTEM_3: run.system.store(3); break;
    case LED_REQ_CALL_RINGING:
        // A transfer holds until LED_REQ_CALL_IDLE. Load and store are separate steps, which is
        // enough because requests are handled on the sundry thread alone.
        if (run.call.load() != 3) run.call.store(1);
        break;
    case LED_REQ_CALL_TALKING:
        if (run.call.load() != 3) run.call.store(2);
        break;
    case LED_REQ_CALL_TRANSFER: run.call.store(3); break;
    case LED_REQ_CALL_IDLE: run.call.store(0); break;
    case LED_REQ_MONITOR_ON: run.monitor.store(1); break;
    case LED_REQ_MONITOR_2: run.monitor.store(2); break;
    case LED_REQ_MONITOR_OFF: run.monitor.store(0); break;
    case LED_REQ_MISSED_CALL_ON: run.missed.store(1); break;
    case LED_REQ_MISSED_CALL_OFF: run.missed.store(0); break;
    case LED_REQ_NO_DISTURB_ON: run.no_disturb.store(1); break;
    case LED_REQ_NO_DISTURB_OFF: run.no_disturb.store(0); break;
    case LED_REQ_UPGRADE_ON: run.upgrade.store(1); break;
    case LED_REQ_UPGRADE_OFF: run.upgrade.store(0); break;
    case LED_REQ_BUS_BUSY_ON: run.bus_busy.store(1); break;
    case LED_REQ_BUS_BUSY_OFF: run.bus_busy.store(0); break;
    default: break;
    }
}

}  // namespace

int API_LedControl(int request, int arg1, int arg2)
{
    // Each argument is cut to its low byte, so a request of -1 travels as 255 and is ignored by
    // set_request.
    const uint8_t args[3] = {static_cast<uint8_t>(request), static_cast<uint8_t>(arg1),
                             static_cast<uint8_t>(arg2)};
    return API_add_message_to_sundry_queue(SUNDRY_MSG_LED, args, 3);
}

int qel_TaskInit_Led()
{
    LedInit();
    return 0;
}

void LedInit()
{
    run.system.store(-1);
    run.call.store(0);
    run.monitor.store(0);
    // The call records may have counted missed calls before this task
    // could take their LED request.
    run.missed.store(led_hooks.missed_calls != nullptr && led_hooks.missed_calls() > 0 ? 1 : 0);
    run.no_disturb.store(0);
    run.upgrade.store(0);
    run.bus_busy.store(0);
    // Matches no real scene, so the first service sees a change and draws the start-up scene.
    run.scene = kNoScene;
    run.mode = FLASH_NONE;
    run.pattern = nullptr;
    // A repeated LedInit restarts the existing timer instead of creating it again.
    if (!run.timer_made) {
        OS_CreateTimer(&timerLedFlash, TimerLedFlashCallBack, LED_FLASH_TICKS);
        run.timer_made = true;
    }
    OS_StartTimer(&timerLedFlash);
}

void qel_TaskProcessEvent_Led(const uint8_t* message, int length)
{
    // The message must hold at least the head and the request byte; the two arguments are not
    // read.
    if (message == nullptr || length < SUNDRY_MSG_HEAD_LEN + 1) return;
    set_request(message[SUNDRY_MSG_HEAD_LEN]);
}

// The order of the tests is the priority. With a call ringing and the monitor on, the result is 5,
// because monitor 1 is tested before call 1.
int Get_Led_DisplayScene()
{
    const int8_t system = run.system.load();
    // Only system 0 lets the other topics through, so even an upgrade stays hidden until the
    // start-up scene is cleared.
    if (system == 1 || system == 2 || system == 3 || system == -1) return system;
    if (run.upgrade.load() == 1) return 10;
    const int8_t call = run.call.load();
    const int8_t monitor = run.monitor.load();
    if (call == 3) return 6;
    if (call == 2) return 5;
    if (monitor == 1) return 5;
    if (call == 1) return 4;
    if (monitor == 2) return 7;
    if (run.bus_busy.load() == 1) return 11;
    if (run.missed.load() == 1) return 8;
    if (run.no_disturb.load() == 1) return 9;
    return 0;
}

void TimerLedFlashCallBack()
{
    aging_leds(led_hooks.aging_state != nullptr ? led_hooks.aging_state() : 0);
    const int scene = Get_Led_DisplayScene();
    // Drawing only on a change keeps a flash from being restarted at every service, and a steady
    // scene from being sent again.
    if (scene != run.scene) {
        run.scene = scene;
        show_scene(scene);
    }
    // This also runs in the service that has just drawn the scene, which therefore counts as the
    // first period.
    if (run.mode >= FLASH_FAST) flash_step();
    OS_RetriggerTimer(&timerLedFlash);
}

// These three write past run, so a flash running on the same LED overrides them at its next
// change.
void hdLedRedCtrl(int x) { drive(LED_MASK_RED, x); }
void hdLedGreenCtrl(int x) { drive(LED_MASK_GREEN, x); }
void hdLedBlueCtrl(int x) { drive(LED_MASK_BLUE, x); }

// Here non-zero lights, the reverse of the hdLed calls above.
void hdKeyLedCtrl(uint8_t keys, int on) { led_write(on != 0 ? LED_STATE_LIT : LED_STATE_OUT, keys); }

void hdKeyLedFlashCtrl(uint8_t keys, uint8_t state)
{
    if (state != LED_STATE_FLASH_2 && state != LED_STATE_FLASH_3) return;
    led_write(state, keys);
}

void hdPowerLedFlashCtrl(uint8_t state)
{
    if (state == LED_STATE_FLASH_IRREGULAR) {
        printf("------LED_FLASH_IRREGULAR------\r");
        // The text ends in a carriage return without a newline, so line-buffered output would hold
        // it back.
        fflush(stdout);
    } else if (state != LED_STATE_FLASH_2 && state != LED_STATE_FLASH_3) {
        return;
    }
    led_write(state, POWER_LED_MASK);
}
