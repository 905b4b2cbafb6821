// Movement test and aging (page 51): the factory's guided check of the unit
// (ring tune, doorbell key and external ringer, DIP switch, monitor, talk,
// recording, the LCD and the LEDs), run when its marker file is on the SD
// card, and the aging (burn-in): for 480 steps of 30 s the unit alternately
// monitors door station 1 with talk and rests, kept across restarts by the
// aging file. While either runs the page framework hands every input to
// page 51 and the LED service shows the aging's phase.
//
// Everything runs on the video-menu thread but the timer callbacks (they
// post informs 64, 65, 68 and 69) and the getters (any thread).
#pragma once

#include "ui/page_framework.h"  // GetMovementTestState, Menu_Win_Msg

#include <cstddef>

// The movement test runs while this file is on the SD card at start.
constexpr const char* MOVEMENT_TEST_MARKER_FILE = "/mnt/sdcard/MovementTest.cfg";
// The test's clip, in the SD card's video folder.
constexpr const char* MOVEMENT_TEST_CLIP = "movementTest.avi";
constexpr int MOVEMENT_TEST_CLIP_SECONDS = 10;
// The aging's state: "# Aging config file", a blank line, then
// "AgingEnable\t\t= %d" and "AgingTime\t\t= %d" (steps done), CR LF lines.
constexpr const char* AGING_CONFIG_FILE = "/mnt/nand1-2/aging.cfg";
constexpr int AGING_STEPS = 480;          // steps of 30 s: 4 h
constexpr int AGING_STEP_TICKS = 1200;    // 30 s
constexpr int AGING_TALK_TICKS = 200;     // 5 s into a monitoring step
constexpr int AGING_DOOR_STATION = 52;    // door station 1
constexpr int MOVEMENT_TEST_DOOR_STATION = 53;  // door station 2

// Nonzero while the movement test or the aging is on (what
// GetMovementTestState reports; any thread).
int MovementTestActive();
// The aging phase the LEDs follow: 0 aging off; 1 below 240 steps (2 h);
// 2 from 240 to 479; 3 at 480. Asked every 50 ms by the LED service.
int API_GetAutoAgingState();

// The start-up check, once, from the input path: with the marker file the
// test is on (inform 67 opens page 51), else AutoAgingInit.
void InitMovementTest();
// The aging file loaded: aging on, inform 66 (the aging starts); aging off,
// page 49 (not stacked) when the SD card holds a production-test folder
// whose list file was not yet processed.
void AutoAgingInit();
// The two aging timers made once; aging on and resting, the file saved,
// one step run.
void API_AutoAgingEnter();
// One aging step (inform 64): the file reloaded, one more step counted and
// saved (the 480th ends the aging), then the phase toggled.
void AutoAgingProcess();
// Resting -> monitoring door station 1 (talk 5 s later), monitoring ->
// resting (the monitor stopped, the menu closed).
void AutoAgingOption();
// Ends a running aging: the monitor stopped, the menu closed, the timers
// stopped, the LEDs' system state cleared, the file removed, aging off.
void API_AutoAgingExit();

// The aging file into the state (both 0 when it is missing). 0 read, -1 not.
int LoadAgingConfigFile();
// The state into the aging file (replaced whole, synced). 0, -1.
int SaveAgingConfigFile();
// The aging file's reader: lines of at most 199 characters, white space
// dropped at both ends and around "[", "=" and "]"; the first line holding
// "AgingEnable", then the first after it holding "AgingTime", each the
// number after its "="; a key line without "=" ends the reading. What is
// not read stays 0. For the fuzz target too.
void aging_config_parse(const char* text, size_t length, int* enable, int* time);

// The movement test's steps (page 51 on screen).
// Results cleared, step 0, the old clip removed, the LCD pattern off,
// background 11, the start prompt and the results drawn.
void MovementTestState_Init();
// The next step: its result preset to failed, inform 68, the 1-s timer on.
void MovementTestStartProcess();
// The step of the current state (inform 68), then the results redrawn.
void MovementTestProcess();
// The six labels and their results.
void MovementTestInfoDisplay();
// The clip ended: the recording finished, its sign hidden.
void MovementTestRecordStop();
// State 7 while the test is on (nothing calls it).
void MovementTestStateEnd();
// The test off and the menu closed (nothing calls it).
void MovementTestExit();

// Timer callbacks (timer thread): every second while the test runs (inform
// 69, and 68 every other second through steps 1-6); every 30 s of the aging
// (inform 64); 5 s into a monitoring step (inform 65).
void Callback_MovementTest();
void Callback_AutoAging();
void Callback_AutoAgingTalk();
