// Page 51, the movement test and the aging. The test walks six steps, two
// seconds apart once the talk key starts it (ring tune, external ringer
// with the doorbell key, DIP switch, monitor of door station 2, talk, a
// 10-s clip), steps the LEDs every second and the LCD's test patterns on
// the unlock key; the talk key then ends it by writing the aging file,
// playing the clip back. The aging alternates monitoring door station 1
// (with talk) and resting, one 30-s step at a time, 480 steps in all.
#include "pages/service/movement_test.h"

#include "base/hw/beep.h"
#include "base/hw/ext_ring.h"
#include "base/hw/led.h"
#include "base/hw/power.h"
#include "base/hw/ring.h"
#include "base/mcu/mcu_uart.h"
#include "base/runtime/os_timer.h"
#include "call/local_monitor.h"
#include "media/audio/talk_audio.h"
#include "media/record/avi_record.h"
#include "media/record/memo.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "pages/service/service_pages.h"
#include "platform/cmd_runner.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"
#include "ui/menu_resource.h"
#include "ui/osd_widgets.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The screen: labels in red at x 30, results at x 500, prompts in green.
constexpr uint16_t kRed = 0xF000, kGreen = 0x0F00, kWhite = 0xFFFF;
constexpr int kLabelX = 30, kResultX = 500, kPromptX = 30, kPromptY = 60, kPrompt2Y = 340;
// The rows are 40 apart, the same as the height cleared for a line, so clearing one row does not
// touch the next.
constexpr int kRowY[6] = {100, 140, 180, 220, 260, 300};
constexpr int kTextH = 40, kPromptW = 740;
constexpr int kAgingX = 15, kAgingY = 80;
constexpr int kBgTest = 11, kBgMonitor = 14, kBgAging = 15;
constexpr int kLcdPattern1 = 154, kLcdPattern2 = 155;
constexpr int kPromptSpriteX = 230, kPromptSpriteY = 193;
constexpr int kTalkX = 280, kUnlockX = 305, kRecordX = 330, kSpriteY = 8;
constexpr int kNameX = 100, kNameY = 10, kNameW = 700;

constexpr const char* kStartPrompt = "Press talk button to start testing!";
constexpr const char* kLcdPrompt = "Press unlock button to test LCD!        ";
constexpr const char* kAgingPrompt = "Press talk button to playback and enter Aging!";
constexpr const char* kRebootPrompt = "Will enter aging after rebooting!                        ";

// The test's steps: 0 waiting for the talk key, 1-6 the checks, 7 done.
constexpr int kResultWords = 8;
constexpr int kLastAutoStep = 5;  // steps advance by themselves up to 6
constexpr int kRecordStep = 6, kDoneStep = 7;
// The count is used only for being odd or even, so its start value and its wrap do not matter to
// the steps.
constexpr int kTimeCntWrap = 6000;
constexpr int kResultNone = 0, kResultOk = 1, kResultFailed = 2;
constexpr int kDipPassAddress = 251;  // room 31 (0xFC) passes

constexpr size_t kAgingFileMax = 64 * 1024;  // the file is a few dozen bytes
constexpr int kAgingLineMax = 199;
constexpr int kAgingHalf = 240;  // 2 h

// The test; its state and results are advanced by the timer thread too.
std::atomic<int32_t> movementTestEnable{0};
std::atomic<int32_t> movementTestState{0};
// The index is the step's number. Entries 1 to 6 are drawn on the screen; entries 0 and 7 exist so
// that a state can index the array directly.
std::array<std::atomic<int32_t>, kResultWords> movementTestResult{};
std::atomic<int32_t> movementTestTimeCnt{0};
// The video-menu thread's own.
int32_t movementTestLcdBG = 0;
int32_t movementTestLedState = 0;
// Set when holding the unlock key restarts the test, so that letting the key go afterwards does
// not also change the LCD pattern.
int32_t movementTestRetest = 0;
Os_Timer timer_movementTest;
bool test_timer_made = false;

// The aging; enable and time are read by the LED service's timer, the
// phase by the talk timer's callback.
std::atomic<int32_t> autoAgingEnable{0};
std::atomic<int32_t> autoAgingTime{0};
std::atomic<int32_t> autoAgingState{0};  // 0 resting, 1 monitoring
int32_t autoAgingExit = 0;               // talk presses left before one ends the aging
Os_Timer timer_AutoAging;
Os_Timer timer_AutoAgingtTalk;
bool aging_timers_made = false;

bool test_on() { return movementTestEnable.load() != 0; }
void run_step(int step);
bool aging_on() { return autoAgingEnable.load() != 0; }

void text(int x, int y, uint16_t colour, const char* s)
{
    API_OsdStringDisplayExt(x, y, colour, s, static_cast<int>(strlen(s)), 1, TEXT_UTF8, 0);
}

// A prompt line, cleared first.
void prompt(int y, uint16_t colour, const char* s)
{
    // The whole width is cleared first, so a shorter prompt leaves no end of a longer one behind.
    API_OsdStringClearExt(kPromptX, y, kPromptW, kTextH);
    text(kPromptX, y, colour, s);
}

void post_step(int state)
{
    const uint8_t data = static_cast<uint8_t>(state);
    // The step is posted rather than run here. The timer thread also comes this way, and the
    // drawing and the monitor calls belong to the video-menu thread.
    API_add_Inform_with_data_to_VideoMenu_queue(INFORM_MOVEMENT_TEST_STEP, &data, 1);
}

// The next step after `from`, its result preset to failed; false when the
// state has moved meanwhile (the timer and the talk key both advance it).
bool advance_from(int from)
{
    // The failed mark is stored before the state moves, so a success reported during the step is
    // not overwritten by it. The bound keeps the index within the eight entries.
    if (from + 1 < kResultWords) movementTestResult[static_cast<size_t>(from + 1)].store(kResultFailed);
    int expected = from;
    // If two callers start from the same state, one exchange succeeds and the other returns false.
    // A step is therefore posted once and none is skipped.
    if (!movementTestState.compare_exchange_strong(expected, from + 1)) return false;
    printf("movement test: step %d\n", from + 1);
    post_step(from + 1);
    return true;
}

void monitor(uint8_t type, int address) { API_LocalMonitor_Common(type, static_cast<uint16_t>(address), 0, 0); }

void dip_step()
{
    // Address 252 passes, and it is shown as (252 - 128) / 4 = 31. Address 248, shown as 30,
    // fails.
    movementTestResult[3].store(myAddr.load() > kDipPassAddress ? kResultOk : kResultFailed);
}

// The test's last step: the monitor stopped, the aging written for the
// next start, the clip played back.
void finish_step()
{
    monitor(MON_MSG_FORCE_STOP, MOVEMENT_TEST_DOOR_STATION);
    // Gives the monitor half a second to stop before the audio test and the recording are ended.
    plat_sleep_ms(500);
    api_audio_capture_cancel_test();
    // A clip shorter than its 10 s (the key came early) is finished before
    // it is played.
    MovementTestRecordStop();
    // The count, the phase and the enable are set before the file is written, since the file is
    // made from the count and the enable. AutoAgingInit() reads it at the next start, provided the
    // test's marker file is gone by then.
    autoAgingTime.store(0);
    autoAgingState.store(0);
    autoAgingEnable.store(1);
    SaveAgingConfigFile();
    printf("movement test: done, the aging starts at the next start\n");
    prompt(kPrompt2Y, kRed, kRebootPrompt);
    plat_sleep_ms(1000);
    // A clip that does not play is only logged. The aging has already been saved at this point.
    if (memo_video_playback_start(MOVEMENT_TEST_CLIP, 0) != 0)
        printf("movement test: %s does not play\n", MOVEMENT_TEST_CLIP);
    plat_sleep_ms(500);
    API_PowerRequst(POWER_KIND_RING, 1);
}

void remove_lcd_patterns()
{
    ClearOneSprite(kLcdPattern2, 0, 0);
    ClearOneSprite(kLcdPattern1, 0, 0);
}

// The unlock key: pattern 154, then 155, then the page again (with the
// talk and recording signs the patterns covered).
void lcd_step()
{
    switch (movementTestLcdBG) {
    case 0:
        DisplayOneSprite(kLcdPattern1, 0, 0);
        movementTestLcdBG = 1;
        break;
    case 1:
        DisplayOneSprite(kLcdPattern2, 0, 0);
        movementTestLcdBG = 2;
        break;
    default:
        remove_lcd_patterns();
        movementTestLcdBG = 0;
        // The signs are redrawn from the present state of talk and recording, not from what was
        // shown before, as either may have changed behind the patterns.
        if (Mon_Run.talk.load() != 0) DisplayOneSprite(SPRITE_TALK, kTalkX, kSpriteY);
        if (API_RecordState() != 0) DisplayOneSprite(SPRITE_RECORDING, kRecordX, kSpriteY);
        break;
    }
}

// Holding the unlock key once the test is done: the test from step 1.
void restart()
{
    // The timer stops first, so it cannot advance the old run while the state is being reset.
    // MovementTestStartProcess() starts it again.
    OS_StopTimer(&timer_movementTest);
    remove_lcd_patterns();
    // The last run's clip may still play: it goes before the clip is removed.
    memo_vd_playback_stop();
    movementTestRetest = 1;
    printf("movement test: started again\n");
    // The reset puts the state to 0, and the start then moves it to 1. The order matters because a
    // start from state 7 would return without doing anything.
    MovementTestState_Init();
    MovementTestStartProcess();
}

void led_step()
{
    // In each position one LED gets 0 and the other two get 1, going round red, blue, green and
    // back to red.
    switch (movementTestLedState) {
    case 0: hdLedRedCtrl(0); hdLedBlueCtrl(1); hdLedGreenCtrl(1); break;
    case 1: hdLedRedCtrl(1); hdLedBlueCtrl(0); hdLedGreenCtrl(1); break;
    default: hdLedRedCtrl(1); hdLedBlueCtrl(1); hdLedGreenCtrl(0); break;
    }
    movementTestLedState = (movementTestLedState + 1) % 3;
}

// The aging turned off by its file: what runs stops, no new phase begins.
void aging_stopped()
{
    // AutoAgingOption() switches phase, so it is called only while monitoring, where the switch
    // means stopping the monitor.
    if (autoAgingState.load() == 1) AutoAgingOption();
    if (aging_timers_made) {
        OS_StopTimer(&timer_AutoAging);
        OS_StopTimer(&timer_AutoAgingtTalk);
    }
}

void aging_screen()
{
    API_BG_Display(kBgAging);
    char line[64];
    // A step lasts 30 seconds, so half the count is the minutes: 241 steps show as 120.
    snprintf(line, sizeof line, "Aging time = %dmin            ", autoAgingTime.load() / 2);
    API_OsdStringClearExt(kAgingX, kAgingY, kPromptW, kTextH);
    text(kAgingX, kAgingY, kRed, line);
}

void talk_key()
{
    if (test_on()) {
        const int s = movementTestState.load();
        // The key counts while waiting to start and at the recording step, where it ends the test.
        // Between them the timer moves the steps on, and presses are ignored.
        if (s == 0 || s == kRecordStep) MovementTestStartProcess();
        return;
    }
    if (!aging_on()) return;
    // AutoAgingOption() sets the count to 2 at each change of phase. Within one phase the first
    // two presses bring it to 0 and the third ends the aging; a new phase starts the count again.
    if (autoAgingExit > 0) {
        autoAgingExit--;
        printf("aging: talk key, %d more press%s end%s the aging\n", autoAgingExit + 1,
               autoAgingExit == 0 ? "" : "es", autoAgingExit == 0 ? "s" : "");
        return;
    }
    printf("aging: ended by the talk key\n");
    API_AutoAgingExit();
}

void key(const Menu_Win_Msg* m)
{
    if (m->key == KEY_TALK && m->state == INPUT_RELEASE) {
        talk_key();
        return;
    }
    if (m->key != KEY_UNLOCK || !test_on()) return;
    // A hold restarts the test only when it is done. A release changes the LCD pattern from the
    // first step onwards, unless it ends the hold that restarted the test.
    if (m->state == INPUT_HOLD && movementTestState.load() == kDoneStep) {
        restart();
    } else if (m->state == INPUT_RELEASE && movementTestState.load() > 0) {
        if (movementTestRetest != 0) movementTestRetest = 0;
        else lcd_step();
    }
}

int32_t failure_code(const Menu_Win_Msg* m)
{
    // With fewer than 4 bytes the first one is the code, and with no data the code is -1, which
    // shows no sign. Otherwise the four bytes are joined, lowest first.
    if (m->data_length < 4) return m->data_length > 0 ? m->data[0] : -1;
    return static_cast<int32_t>(static_cast<uint32_t>(m->data[0]) | static_cast<uint32_t>(m->data[1]) << 8 |
                                static_cast<uint32_t>(m->data[2]) << 16 | static_cast<uint32_t>(m->data[3]) << 24);
}

void sprite_for(int x, int y, int sprite, int ms)
{
    API_SpriteDisplay_XY(x, y, sprite);
    // This waits on the calling thread, so the following messages of the page are handled only
    // after the sign is closed.
    plat_sleep_ms(ms);
    API_SpriteClose(x, y, sprite);
}

void inform(const Menu_Win_Msg* m)
{
    switch (m->state) {
    case INFORM_RECORD_STATE:
        if (m->data_length > 0 && m->data[0] != 0) API_SpriteDisplay_XY(kRecordX, kSpriteY, SPRITE_RECORDING);
        else API_SpriteClose(kRecordX, kSpriteY, SPRITE_RECORDING);
        break;
    case INFORM_MONITOR_VIDEO_ON:
        // The picture arriving is what passes the monitor step. The result is stored before the
        // table is redrawn further down.
        if (test_on()) movementTestResult[4].store(kResultOk);
        API_SpriteClose(kPromptSpriteX, kPromptSpriteY, SPRITE_RINGBACK);
        API_TimeLapseStart(0, 0);
        if (test_on()) MovementTestInfoDisplay();
        break;
    case INFORM_MONITOR_STOPPED:
        API_TimeLapseHide();
        API_TimeLapseStop();
        if (test_on()) api_audio_capture_cancel_test();
        break;
    case INFORM_MONITOR_TALK_ON:
        if (test_on()) movementTestResult[5].store(kResultOk);
        API_SpriteDisplay_XY(kTalkX, kSpriteY, SPRITE_TALK);
        if (test_on()) MovementTestInfoDisplay();
        break;
    case INFORM_DOOR_CALL_RINGING:
        // A real call from the door takes precedence. The aging is ended, and its file removed,
        // before the call's page opens.
        API_AutoAgingExit();
        StartInitOneMenu(27, 31, 1);
        API_TimeLapseStart(0, 0);
        break;
    case INFORM_MONITOR_CLEAR_NAME: API_SpriteDisplay_XY(kPromptSpriteX, kPromptSpriteY, SPRITE_RINGBACK); break;
    case INFORM_MONITOR_NAME: {
        // A length byte, then the text; never past what came.
        const int length = m->data_length > 0 ? m->data[0] : 0;
        // The length byte is itself part of the data, so the comparison is strict: a name of 5
        // bytes needs a data length of at least 6.
        if (length > 0 && length < m->data_length) {
            API_OsdStringClearExt(kNameX, kNameY, kNameW, kTextH);
            API_OsdStringDisplayExt(kNameX, kNameY, kWhite, reinterpret_cast<const char*>(m->data + 1), length, 1,
                                    TEXT_UTF8, kNameW);
        }
        break;
    }
    case INFORM_MONITOR_FAILED: {
        const int32_t code = failure_code(m);
        // Codes 2, 3 and 4 select three consecutive signs, shown for 1.5 seconds. Codes 5 and 6
        // just take the ringback sign away, and the beep follows for any code.
        if (code >= 2 && code <= 4) sprite_for(kPromptSpriteX, kPromptSpriteY, SPRITE_CALL_FAILED_1 + (code - 2), 1500);
        else if (code == 5 || code == 6) API_SpriteClose(kPromptSpriteX, kPromptSpriteY, SPRITE_RINGBACK);
        page_refuse_beep();
        break;
    }
    case INFORM_MONITOR_UNLOCKED_1: sprite_for(kUnlockX, kSpriteY, SPRITE_UNLOCK_DONE, 1000); break;
    case INFORM_MONITOR_UNLOCKED_2: sprite_for(kUnlockX, kSpriteY, SPRITE_UNLOCK2_DONE, 1000); break;
    case INFORM_AGING_STEP: AutoAgingProcess(); break;
    case INFORM_AGING_TALK:
        // Checked again here because the phase may have changed to resting while the inform waited
        // in the queue.
        if (aging_on() && autoAgingState.load() == 1) monitor(MON_MSG_TALK, AGING_DOOR_STATION);
        break;
    case INFORM_MOVEMENT_TEST_STEP:
        // The step the inform was posted for: the timer may have moved on.
        if (test_on()) run_step(m->data_length > 0 ? m->data[0] : movementTestState.load());
        break;
    case INFORM_MOVEMENT_TEST_LED:
        if (test_on()) led_step();
        break;
    default: break;  // no inform reaches the common handler from here
    }
}

}  // namespace

// ---- the state others read ----------------------------------------------------

int MovementTestActive() { return test_on() || aging_on() ? 1 : 0; }

int API_GetAutoAgingState()
{
    if (!aging_on()) return 0;
    const int32_t t = autoAgingTime.load();
    // With AGING_STEPS at 480, 0 to 239 steps give 1, 240 to 479 give 2, and 480 or more give 3.
    // While the aging is off the answer is 0.
    return t < kAgingHalf ? 1 : t < AGING_STEPS ? 2 : 3;
}

// ---- start -------------------------------------------------------------------

void InitMovementTest()
{
    // Once: a second start event from the board would enter the aging again.
    static bool checked = false;
    if (checked) {
        printf("movement test: the start-up check ran already\n");
        return;
    }
    checked = true;
    // The marker file decides. With it the movement test runs and the aging file is not even read;
    // without it the aging file is looked at.
    if (access(plat_path(MOVEMENT_TEST_MARKER_FILE).c_str(), F_OK) == 0) {
        movementTestEnable.store(1);
        if (!test_timer_made) {
            // The timer is only created here. It starts running when the talk key starts the test.
            OS_CreateTimer(&timer_movementTest, Callback_MovementTest, OS_TICKS_PER_SECOND);
            test_timer_made = true;
        }
        printf("movement test: %s found: the test runs\n", MOVEMENT_TEST_MARKER_FILE);
        API_add_Inform_to_VideoMenu_queue(INFORM_MOVEMENT_TEST_START);
        return;
    }
    movementTestEnable.store(0);
    AutoAgingInit();
}

void AutoAgingInit()
{
    LoadAgingConfigFile();
    if (aging_on()) {
        printf("aging: on, %d of %d steps done\n", autoAgingTime.load(), AGING_STEPS);
        API_add_Inform_to_VideoMenu_queue(INFORM_AGING_ENTER);
        return;
    }
    // Reached when the aging is off. Page 49 opens only if both checks give the expected answer.
    if (Judge_ProductionTestSdCardLink() == 1 && IfUpdateProductionTestFile() == 0) StartInitOneMenu(49, 0, 0);
}

// ---- the aging ---------------------------------------------------------------

void aging_config_parse(const char* text, size_t length, int* enable, int* time)
{
    *enable = 0;
    *time = 0;
    // Both outputs are already 0 here, so a null text reads as aging off with no steps done.
    if (text == nullptr) return;
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    auto is_mark = [](char c) { return c == '[' || c == '=' || c == ']'; };
    int* const wanted[2] = {enable, time};
    const char* const keys[2] = {"AgingEnable", "AgingTime"};
    // The keys are looked for in this order. An AgingTime line standing before AgingEnable is
    // passed over, and the time stays 0 unless another one follows.
    int next = 0;
    size_t at = 0;
    while (at < length && next < 2) {
        // One line as a 200-byte line buffer takes it: up to its newline, at
        // most 199 characters (the rest is the next line), a NUL ends it.
        size_t n = 0;
        while (at + n < length && n < static_cast<size_t>(kAgingLineMax)) {
            if (text[at + n++] == '\n') break;
        }
        std::string raw(text + at, n);
        at += n;
        // Cuts the line at its first NUL byte, so nothing behind it is searched for a key.
        raw.resize(strnlen(raw.c_str(), raw.size()));
        std::string line;
        for (size_t i = 0; i < raw.size(); i++) {
            if (!is_space(raw[i])) {
                line += raw[i];
                continue;
            }
            size_t j = i;
            while (j < raw.size() && is_space(raw[j])) j++;
            // White space beside a bracket or an equals sign is dropped, as it is at both ends of
            // the line. Elsewhere a run shrinks to one space. "AgingTime", two tabs, "= 37" and
            // the line end become "AgingTime=37".
            const bool around_mark = (!line.empty() && is_mark(line.back())) || (j < raw.size() && is_mark(raw[j]));
            if (!line.empty() && j < raw.size() && !around_mark) line += ' ';
            // The run ends at j, and the loop adds 1 itself, so i goes one short of it.
            i = j - 1;
        }
        // The key may stand anywhere in the line. Lines without it, such as the file's heading,
        // are skipped.
        if (line.find(keys[next]) == std::string::npos) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return;  // a key without its value ends the file
        errno = 0;
        // A value without digits reads as 0. Where long is wider than int, the two limits below
        // keep the conversion within range.
        long v = strtol(line.c_str() + eq + 1, nullptr, 10);
        if (v > INT_MAX) v = INT_MAX;
        if (v < INT_MIN) v = INT_MIN;
        *wanted[next++] = static_cast<int>(v);
    }
}

int LoadAgingConfigFile()
{
    std::string data;
    int enable = 0, time = 0;
    int result = 0;
    if (plat_read_file(AGING_CONFIG_FILE, data, kAgingFileMax) != 0) {
        // A missing file is the normal case with no aging and is not logged. Any read failure
        // gives aging off and 0 steps.
        if (errno != ENOENT)
            printf("aging: %s cannot be read (%s): aging off\n", AGING_CONFIG_FILE, strerror(errno));
        result = -1;
    } else {
        aging_config_parse(data.data(), data.size(), &enable, &time);
        if (time < 0) {
            printf("aging: %s gives %d steps done: counted from 0\n", AGING_CONFIG_FILE, time);
            time = 0;
        }
    }
    // The time is stored before the enable. API_GetAutoAgingState() reads the enable first, so
    // when it sees the aging turned on here it also finds the matching count.
    autoAgingTime.store(time);
    autoAgingEnable.store(enable);
    return result;
}

int SaveAgingConfigFile()
{
    char data[128];
    // The fixed text is 55 characters and two ints take at most 22, so 77 fit the buffer and n is
    // the full length. aging_config_parse() reads both values back.
    const int n = snprintf(data, sizeof data, "# Aging config file\r\n\r\nAgingEnable\t\t= %d\r\nAgingTime\t\t= %d\r\n",
                           autoAgingEnable.load(), autoAgingTime.load());
    // Replaced in one go, since this file is rewritten at each step and a power cut could come at
    // any moment.
    if (plat_write_file_atomic(AGING_CONFIG_FILE, data, static_cast<size_t>(n)) != 0) {
        printf("aging: %s cannot be written: %s\n", AGING_CONFIG_FILE, strerror(errno));
        return -1;
    }
    return 0;
}

void API_AutoAgingEnter()
{
    if (!aging_timers_made) {
        OS_CreateTimer(&timer_AutoAging, Callback_AutoAging, AGING_STEP_TICKS);
        OS_CreateTimer(&timer_AutoAgingtTalk, Callback_AutoAgingTalk, AGING_TALK_TICKS);
        aging_timers_made = true;
    }
    autoAgingEnable.store(1);
    autoAgingState.store(0);
    // Must be saved before AutoAgingProcess(), which reloads the file and would otherwise take the
    // enable from the old one. The count is kept, so an aging cut short by a restart goes on from
    // where it was.
    SaveAgingConfigFile();
    AutoAgingProcess();
}

void AutoAgingProcess()
{
    const bool was_on = aging_on();
    // The file is read again at each step, so removing it or turning it off there ends a running
    // aging at the next step.
    LoadAgingConfigFile();
    if (!aging_on()) {
        if (was_on) {
            printf("aging: %s no longer says the aging is on: it ends\n", AGING_CONFIG_FILE);
            aging_stopped();
        }
        return;
    }
    const int32_t t = autoAgingTime.load();
    if (t >= AGING_STEPS) {
        // Counted out already (the file says so): aging off from now on.
        aging_stopped();
        autoAgingEnable.store(0);
        SaveAgingConfigFile();
        printf("aging: %s says %d steps done: aging off\n", AGING_CONFIG_FILE, t);
        return;
    }
    // The step is counted and saved before its phase begins. After a power cut the aging continues
    // with the next step instead of repeating this one.
    autoAgingTime.store(t + 1);
    SaveAgingConfigFile();
    printf("aging: step %d of %d\n", t + 1, AGING_STEPS);
    // With 479 steps done the new count is 480, and the aging ends here without starting another
    // phase.
    if (t + 1 == AGING_STEPS) {
        API_AutoAgingExit();
        API_LedControl(LED_REQ_MISSED_CALL_ON, 0, 0);
        printf("aging: finished\n");
        return;
    }
    AutoAgingOption();
    // The timer is set again only after a phase has started. The paths that return earlier
    // therefore leave no further step coming.
    if (aging_timers_made) OS_RetriggerTimer(&timer_AutoAging);
}

void AutoAgingOption()
{
    // Each change of phase asks for the full number of talk-key presses again.
    autoAgingExit = 2;
    if (autoAgingState.load() == 1) {
        autoAgingState.store(0);
        printf("aging: resting\n");
        monitor(MON_MSG_FORCE_STOP, AGING_DOOR_STATION);
        CloseOneMenu();
        return;
    }
    // The phase is stored before the talk timer starts, because the timer's callback asks for talk
    // only in state 1.
    autoAgingState.store(1);
    printf("aging: monitoring door station 1\n");
    monitor(MON_MSG_START, AGING_DOOR_STATION);
    API_RingTuneSelect(1);
    if (aging_timers_made) OS_RetriggerTimer(&timer_AutoAgingtTalk);
}

void API_AutoAgingExit()
{
    if (!aging_on()) return;
    // Claiming to be monitoring makes AutoAgingOption() take its stopping branch, whichever phase
    // was running. Otherwise a call during a rest would start the monitor.
    autoAgingState.store(1);
    AutoAgingOption();
    if (aging_timers_made) {
        OS_StopTimer(&timer_AutoAging);
        OS_StopTimer(&timer_AutoAgingtTalk);
    }
    API_LedControl(LED_REQ_SYSTEM_CLEAR, 0, 0);
    // While the file is there and says on, the next start would enter the aging again. The sync
    // pushes the removal to storage in case the power goes right afterwards.
    plat_run({"rm", AGING_CONFIG_FILE});
    plat_run({"sync"});
    autoAgingEnable.store(0);
    printf("aging: ended, %s removed\n", AGING_CONFIG_FILE);
}

// ---- the movement test -----------------------------------------------------------

void MovementTestState_Init()
{
    for (auto& r : movementTestResult) r.store(kResultNone);
    movementTestState.store(0);
    movementTestResult[0].store(1);
    // The clip of an earlier run is deleted, so that one played at the end comes from this run.
    Delete_VideoFile(MOVEMENT_TEST_CLIP);
    if (movementTestLcdBG != 0) remove_lcd_patterns();
    movementTestLcdBG = 0;
    API_BG_Display(kBgTest);
    Power_Down_Timer_Stop();
    API_SpriteClose(kTalkX, kSpriteY, SPRITE_TALK);
    API_SpriteClose(kRecordX, kSpriteY, SPRITE_RECORDING);
    API_OsdStringClearExt(kPromptX, kPrompt2Y, kPromptW, kTextH);
    prompt(kPromptY, kGreen, kStartPrompt);
    MovementTestInfoDisplay();
}

void MovementTestStartProcess()
{
    prompt(kPromptY, kGreen, kLcdPrompt);
    const int s = movementTestState.load();
    // Once the test is done a start does nothing. Holding the unlock key resets the state first
    // and so gets past this.
    if (s >= kDoneStep) return;
    advance_from(s);
    // Starts the one-second timer on the first press and sets it again on the press that ends the
    // test.
    OS_RetriggerTimer(&timer_movementTest);
}

void MovementTestProcess() { run_step(movementTestState.load()); }

namespace {

void run_step(int step)
{
    switch (step) {
    case 1:
        API_RingTuneSelect(1);
        // Nothing reports back whether the ring was heard, so the step passes as soon as the tune
        // is selected.
        movementTestResult[1].store(kResultOk);
        break;
    // The result stays failed until the doorbell key's message arrives in the page's Process.
    case 2: API_ExtRingCtrl(EXT_RING_START); break;
    case 3: dip_step(); break;
    case 4:
        API_BG_Display(kBgMonitor);
        // The step itself does not pass the monitor check. The inform that the video is on does,
        // and the talk step waits for its own inform in the same way.
        monitor(MON_MSG_START, MOVEMENT_TEST_DOOR_STATION);
        break;
    case 5: monitor(MON_MSG_TALK, MOVEMENT_TEST_DOOR_STATION); break;
    case kRecordStep:
        prompt(kPrompt2Y, kGreen, kAgingPrompt);
        api_audio_capture_handle_test();
        // Passes when the recording starts. MovementTestRecordStop is handed over as its callback,
        // and finish_step() also calls it if the clip is still running.
        if (API_RecordStart(MOVEMENT_TEST_CLIP, MOVEMENT_TEST_CLIP_SECONDS, MovementTestRecordStop) == 0) {
            movementTestResult[kRecordStep].store(kResultOk);
            memo_vd_record_notice_disp(1);
        }
        break;
    case kDoneStep: finish_step(); break;
    default: break;
    }
    // Redrawn after each step, so a check still waiting for its answer shows ERR until the answer
    // comes.
    MovementTestInfoDisplay();
}

}  // namespace

void MovementTestInfoDisplay()
{
    char dip[40];
    // Address 252 gives (252 - 128) / 4 = 31, and 132 gives 01.
    snprintf(dip, sizeof dip, "DIP test: ADDR = %02d ", (static_cast<int>(myAddr.load()) - 128) / 4);
    const char* const labels[6] = {"Ring test:", "Door bell and external ring test:", dip, "Mon test:",
                                   "Talk test:", "Record test:"};
    for (int i = 0; i < 6; i++) {
        text(kLabelX, kRowY[i], kRed, labels[i]);
        const int r = movementTestResult[static_cast<size_t>(i + 1)].load();
        // The three texts are equally long, so a new one covers the old without clearing. A step
        // not yet reached has five blanks.
        text(kResultX, kRowY[i], r == kResultOk ? kGreen : kRed,
             r == kResultOk ? "OK   " : r == kResultFailed ? "ERR  " : "     ");
    }
}

void MovementTestRecordStop()
{
    API_RecordEnd();
    memo_vd_record_stop();
    memo_vd_record_notice_disp(0);
}

void MovementTestStateEnd()
{
    // Only the state is set and no step is posted, so finish_step() does not run and no aging is
    // written.
    if (test_on()) movementTestState.store(kDoneStep);
}

void MovementTestExit()
{
    movementTestEnable.store(0);
    CloseOneMenu();
}

// ---- timers ------------------------------------------------------------------

void Callback_MovementTest()
{
    if (!test_on()) return;
    int32_t count = movementTestTimeCnt.load() + 1;
    if (count > kTimeCntWrap) count = 0;
    movementTestTimeCnt.store(count);
    API_add_Inform_to_VideoMenu_queue(INFORM_MOVEMENT_TEST_LED);
    // The timer runs once per start, so it is set again here; the done state below stops it.
    OS_RetriggerTimer(&timer_movementTest);
    const int s = movementTestState.load();
    // Every second tick has an odd count, which puts the automatic steps two seconds apart. The
    // first may come after one second or two, depending on the count when the key was pressed.
    // From step 6 on the timer no longer advances the test.
    if (s >= 1 && s <= kLastAutoStep && count % 2 == 1) advance_from(s);
    if (s == kDoneStep) OS_StopTimer(&timer_movementTest);
}

// Only posts, so the file work and the monitor calls run on the video-menu thread.
void Callback_AutoAging() { API_add_Inform_to_VideoMenu_queue(INFORM_AGING_STEP); }

void Callback_AutoAgingTalk()
{
    if (autoAgingState.load() == 1) API_add_Inform_to_VideoMenu_queue(INFORM_AGING_TALK);
}

// ---- page 51 -----------------------------------------------------------------

int MENU_051_MovementTest_Init(int)
{
    Power_Down_Timer_Stop();
    if (test_on()) {
        movementTestRetest = 0;
        MovementTestState_Init();
    } else if (aging_on()) {
        aging_screen();
    }
    return 1;
}

int MENU_051_MovementTest_Process(Menu_Win_Msg* m)
{
    // Stopped again at each message, because other code may have started the power-down timer
    // since, and the test and the aging run without touches.
    Power_Down_Timer_Stop();
    switch (m->msg_class) {
    case MSG_CLASS_KEY: key(m); break;
    case MSG_CLASS_INFORM_6:
    case MSG_CLASS_INFORM: inform(m); break;
    case MSG_CLASS_DIP:
        // From the DIP step on, moving the switches is judged again, so the result can change in
        // either direction. Earlier changes are left for the step itself.
        if (test_on() && movementTestState.load() >= 3) {
            dip_step();
            MovementTestInfoDisplay();
        }
        break;
    case MSG_CLASS_TEST_KEY:
        // The doorbell key is accepted from its own step onwards, even if the test has already
        // moved further. A press before that does not count.
        if (test_on() && movementTestState.load() >= 2) {
            movementTestResult[2].store(kResultOk);
            MovementTestInfoDisplay();
        }
        break;
    default: break;
    }
    return 0;
}

int MENU_051_MovementTest_Exit()
{
    // The page kept the power-down timer stopped, so the automatic power-off is set going again on
    // the way out.
    AutoPowerOffReset();
    return 0;
}
