// The talk path: talking state, speaker and microphone mutes, the NJW1124
// audio switch and the PT2259 volume chip. Talk on and off are sundry
// messages (type 4) applied on the sundry thread.
#pragma once

#include "base/store/io_param.h"

#include <cstdint>

constexpr int TALK_VOLUME_MAX = 9;
// Until parameter 76 has been read: its factory value.
constexpr int TALK_VOLUME_START = static_cast<int>(io_param_default(ID_76_TALK_VOLUME));
static_assert(TALK_VOLUME_START <= TALK_VOLUME_MAX);

// PT2259 channels.
enum Pt2259_Channel : uint8_t {
    PT2259_CHANNEL_MIC = 0,
    PT2259_CHANNEL_SPK = 1,
    PT2259_CHANNEL_ALL = 2,  // the value goes to channel 0, then channel 1
};

// Levels the chip takes for a talk volume 0..9.
constexpr uint8_t pt2259_speaker_level(int volume) { return static_cast<uint8_t>(TALK_VOLUME_MAX - volume); }
constexpr uint8_t pt2259_mic_level(int volume) { return static_cast<uint8_t>(2 * (TALK_VOLUME_MAX - volume)); }

// Output writers.
void SPKMuteCtrl(int mute);          // output 13 (1 speaker on); not written when unchanged
void MICMuteCtrl(int mute);          // output 15: 1 muted
void NJW1124Direct(int direction);   // output 27: 0 or 1; other values are not written
void PT2259_Set(int channel, int value);  // output 29 {channel, value}; unknown channels ignored
void PT2259_Reset();                 // does nothing

// Start: not talking, speaker and microphone muted, audio switch 0,
// microphone level 2.
void TalkStateInit();

// Talk on (only when not talking) and off (always), on the sundry thread.
void EnterTalkingState();
void ExitTalkingState();

// Post talk on / off to the sundry task. The post's result.
int API_TalkOn();
int API_TalkOff();

// Mutes the speaker only while talking; unmutes it only while the talk,
// ring or beeper domain is on. Any thread.
void SPK_MuteOn();
void SPK_MuteOff();

// The talk volume: parameter 76, and a step up (9 wraps to 0) or down (0
// wraps to 9) that sets the speaker level and saves parameter 76. The caller
// is a task thread (the video menu), so that the write is allowed.
int API_Get_Speaker_Volume();
int API_Speaker_Adjust(int up);
int adjust_speaker_volume(int up);

uint8_t GetTalkingState();
