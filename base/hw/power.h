// Power domains of the unit and the board outputs behind them.
//
// Every request updates one domain and then writes every output again from
// the whole state, in a fixed order, so the outputs always match the state.
// Requests arrive on the sundry task (API_PowerRequst); the sundry thread and
// the beeper's timer apply them (PowerOption), one at a time.
#pragma once

#include <cstdint>

enum Power_Kind : uint8_t {
    POWER_KIND_TFT = 0,       // display: 0 off, 1 on
    POWER_KIND_TALK = 1,      // talk path bits: 1 adds bit 0, 2 adds bit 1, 3 adds bit 0, 0 clears both
    POWER_KIND_RING = 2,      // ring and playback audio: 0 off, other on
    POWER_KIND_BEEP = 3,      // beeper: 0 off, other on
    POWER_KIND_VIDEO = 4,     // video (RLCON rail, also the relay output): 0 off, other on
    POWER_KIND_EXT_RING = 5,  // external ringer: 0 off, other on, also written at once
};
constexpr int POWER_KIND_COUNT = 6;

// Talk path bits of domain 1.
constexpr uint8_t POWER_TALK_AP324 = 0x01;   // speech amplifier powered, microphone unmuted
constexpr uint8_t POWER_TALK_POW324 = 0x02;  // POW324 powered, NT329 unmuted

// Board outputs: 'G' write requests (0x40044700 + n, a 4-byte argument) on
// the board control device hal_fd.
enum Board_Output : uint8_t {
    BOARD_OUT_TFT = 10,
    BOARD_OUT_BEEP_SOUND = 11,
    BOARD_OUT_VDD12 = 12,
    BOARD_OUT_SPK_ON = 13,        // 1 speaker on, 0 muted
    BOARD_OUT_AP324 = 14,
    BOARD_OUT_MIC_MUTE = 15,      // 1 muted
    BOARD_OUT_POW324 = 16,
    BOARD_OUT_NT329_MUTE = 17,    // 1 muted
    BOARD_OUT_RLCON = 20,         // video rail and relay
    BOARD_OUT_AUDIO_SWITCH = 27,  // NJW1124 direction
    BOARD_OUT_VOLUME_CHIP = 29,   // PT2259 {channel, value}
    BOARD_OUT_TFT2 = 33,
    BOARD_OUT_EXT_RING = 34,
};

// The request number of output n.
constexpr unsigned long board_out_request(int n) { return 0x40044700ul + static_cast<unsigned long>(n); }

// One write of output n with a 4-byte argument (value, least significant
// byte first). The device's result; failures are otherwise ignored.
int hd_BoardOutputWrite(int n, int32_t value);
// One write of output n with the 4 argument bytes as given.
int hd_BoardOutputWriteBytes(int n, const uint8_t bytes[4]);

// Output writers.
void TFT_PowerCtrl(int on);          // outputs 10 and 33
void VDD12_PowerCtrl(int on);        // output 12, prints the new state
void AP324_PowerCtrl(int on);        // output 14
void MIC_MUTE_PowerCtrl(int mute);   // output 15: 1 muted
void POW324_PowerCtrl(int on);       // output 16
void NT329_MUTE_PowerCtrl(int mute); // output 17: 1 muted
void RLCON_PowerCtrl(int on);        // output 20
void ExtRing_PowerCtrl(int on);      // output 34
void AMP_MUTE_PowerCtrl(int needed); // MCU packet 22: 1 the amplifier is needed, 0 not

// Start of the power module: every domain 0 and every output off (display,
// 12 V, amplifier, AP324, microphone muted, POW324, NT329 muted, RLCON,
// external ringer).
void qel_TaskInit_Power();

// Updates one domain and writes every output again, in this order: RLCON,
// amplifier, AP324, microphone, POW324, NT329, display, 12 V. An unknown
// kind changes nothing. Runs in the caller's thread; calls never interleave.
void PowerOption(int kind, int value);

// Posts the request to the sundry task. Always 1 (a full queue drops it).
int API_PowerRequst(int kind, int value);

// The domain bytes.
uint8_t GetPowerTftState();
uint8_t GetPowerTalkState();   // the talk path bits
uint8_t GetPowerRingState();
uint8_t GetPowerBeepState();
uint8_t GetPowerVideoState();
uint8_t GetPowerExtRingState();
