// Ring control: which tune rings, how loud and for how long for each kind of
// incoming call (the ring scene), the cycle of tune and gap up to a count or
// a time limit, and the single previews of a tune or a volume for the
// settings pages. Requests are sundry messages of type 3, carried out on the
// sundry thread (task_Ring); the cycle's timers post their steps there too,
// so every player call and every change of the play state happens on that
// one thread and the timer thread never waits on the player.
//
// The tunes come from the play list (base/hw/play_list.h); the player is the
// ring-tone player of media/ (reached through ring_hooks).
#pragma once

#include "base/runtime/os_timer.h"

#include <array>
#include <atomic>
#include <cstdint>

// Start of ring control (its three timers), run by the sundry task's start.
int qel_TaskInit_Ring();
// Sundry messages of type 3 other than the external ringer's command 6, on
// the sundry thread: {head, command, argument[, generation]}.
void task_Ring(const uint8_t* message, int length);

// Ring scenes (the argument of API_RingPlay).
enum Ring_Scene : uint8_t {
    RING_SCENE_DOOR_1 = 9,   // 9..12 door stations 1..4
    RING_SCENE_DOOR_4 = 12,
    RING_SCENE_DOORBELL = 13,
    RING_SCENE_INTERCOM = 14,
    RING_SCENE_INNER_CALL = 15,
    RING_SCENE_GUARD = 16,
};

// Ring-control commands of sundry messages of type 3 {command, argument}.
enum Ring_Cmd : uint8_t {
    RING_CMD_STOP = 0,
    RING_CMD_PLAY_SCENE = 1,
    RING_CMD_TUNE_PREVIEW = 2,
    RING_CMD_VOLUME_PREVIEW = 3,
    RING_CMD_STOP_KEEP_POWER = 5,
    // 6: the external ringer (RING_CMD_EXT_RING, base/hw/sundry.h)
    // A step of the cycle, posted by ring control's own timers:
    // {7, Ring_Step, generation of the ring it belongs to}.
    RING_CMD_STEP = 7,
};
enum Ring_Step : uint8_t { RING_STEP_TIME_LIMIT = 0, RING_STEP_COUNT_LIMIT = 1, RING_STEP_CRESCENDO = 2 };

// Requests to ring control, posted to the sundry task from any thread. The
// post's result (0, or 1 when the queue is full or the task not started).
int API_RingPlay(uint8_t scene);
int API_RingTuneSelect(uint8_t tune);
int API_RingVolSelect(uint8_t volume);
int API_RingStop();           // inform 21, and ring power off
int API_RingStopKeepPwr();

// The play state: 1 while a ring plays, else 0. Read directly by the call scenes.
int RingGetState();

// ---- the ring configuration (obj_RingConfig) ----

// One row per scene: {scene, tune parameter, count, time and mode parameters}.
struct Ring_Cfg_Row {
    uint32_t scene, tune_param, count_param, time_param, mode_param;
};
extern const std::array<Ring_Cfg_Row, 8> RingCfg;

enum Ring_Limit_Mode : uint8_t { RING_MODE_COUNT = 0, RING_MODE_TIME = 1 };

// The loaded configuration. Written on the sundry thread; tune and volume
// may be read and set from any thread.
struct Ring_Config {
    std::atomic<uint8_t> tune_id{0};
    std::atomic<uint8_t> volume{0};
    uint8_t crescendo = 0;
    uint8_t count_limit = 0;
    uint32_t time_limit = 0;   // s; a rounded limit may pass 255 (up to 262)
    uint8_t limit_mode = RING_MODE_COUNT;
    uint32_t tune_len = 0;     // ms; 0 until a tune had a length
    uint32_t gap = 0;          // ms
};
extern Ring_Config ringCfg;

constexpr uint32_t RING_SCENE_GAP_MS = 2000;
constexpr uint32_t RING_PREVIEW_GAP_MS = 1000;
constexpr uint32_t RING_PREVIEW_TIME_S = 10;

// Loads the scene's tune, limits and volume (a scene outside 9..16 loads the
// volume preview of tune 1 at the ring volume). 0.
int Ring_LoadScene(uint8_t scene);
// The tune once at the ring volume (gap 1 s, time 10 s).
void Ring_ConfigTryTuneScene(uint8_t tune);
// Tune 1 once at the given volume.
void Ring_ConfigTryVolumeScene(uint8_t volume);
// The playing time of a time-limited scene: tune L and gap G repeated up to
// the limit T (all ms), rounded to whole tunes: a limit in a gap stops after
// the previous tune, one in a tune lets it finish; a tune of T or more plays
// once.
uint32_t Ring_RoundedPlayTime(uint32_t limit_ms, uint32_t tune_ms, uint32_t gap_ms);

uint8_t Ring_GetTune();
void Ring_SetTune(uint8_t tune);
uint8_t Ring_GetVolume();
void Ring_SetVolume(uint8_t volume);

// ---- the play cycle (obj_RingControl) ----

struct Ring_Ctrl {
    std::atomic<uint8_t> state{0};  // 1 playing
    uint8_t phase = 0;              // 1 the tune sounds, 0 gap
    uint8_t played = 0;             // tunes played (count mode)
    uint32_t elapsed = 0;           // ms (time mode)
    uint8_t crescendo_volume = 0;
};
extern Ring_Ctrl ringCtrl;

extern Os_Timer timer_CountLimit;
extern Os_Timer timer_TimeLimit;
extern Os_Timer timer_Crescendo;

constexpr int RING_CRESCENDO_TICKS = 40;
// A step that finds the tune still sounding past its length (the device
// starts after the play, opening it may take up to 3 s) waits for its end,
// a tick at a time, up to this long, so that no tune loses its last
// samples; a file longer than its listed length is cut there.
constexpr int RING_TUNE_END_SLACK_TICKS = 4 * OS_TICKS_PER_SECOND;

// Ring power on, volume, the tune, and the limit timer of the mode.
void RingCtrl_Start();
// Both limit timers and the crescendo stopped, the player stopped, ring
// power off when asked, the play state cleared.
void RingCtrl_Stop(int power_off);
// The timers' callbacks (timer thread): each posts its step to the sundry
// task and, when the queue refuses it, tries again on the next tick.
void Timer_TimeLimit_Callback();
void Timer_CountLimit_Callback();
void Timer_Crescendo_Callback();
// The steps, on the sundry thread.
void RingCtrl_TimeLimitStep();
void RingCtrl_CountLimitStep();
void RingCtrl_CrescendoStep();
// The ring of the current start (steps of an earlier ring are dropped).
uint8_t RingCtrl_Generation();

// What ring control asks the layers above: the ring-tone player, its
// volume, and inform 21 to the screens. app/hooks.cpp fills it; an empty
// member does nothing (and a tune then never sounds).
struct Ring_Hooks {
    int (*play)(int tune);
    int (*stop)();
    int (*sounding)();          // 1 while the started tune still sounds
    int (*set_volume)(int level);
    int (*inform)(uint8_t code);
};
extern Ring_Hooks ring_hooks;

constexpr uint8_t RING_INFORM_STOPPED = 21;
