// Talk audio with one IP peer: microphone blocks of 64 samples (8 ms, 8 kHz,
// 16-bit mono) coded as G.711 mu-law and sent one 90-byte datagram each
// (Switch_Pack_Head, then the 64 code bytes); the peer's datagrams kept in a
// 50-slot jitter ring that plays once 10 were held; each block's mix of both
// directions handed to the recorder. The capture thread is the clock of the
// whole path: one block captured gives at most one block played, one block
// recorded and one datagram sent.
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint16_t TALK_AUDIO_PORT = 25003;
constexpr int TALK_AUDIO_PACK_LEN = 90;      // Talk_Audio_Pack: head and 64 mu-law bytes
constexpr int TALK_AUDIO_BLOCK = 64;         // samples a block
constexpr int TALK_AUDIO_RATE = 8000;
constexpr int TALK_RING_SLOTS = 50;
constexpr int TALK_RING_PRIME = 10;          // held at once before anything plays
constexpr int TALK_RECEIVE_MAX = 1024;       // bytes a receive takes

// What the audio hardware is used for: 0 idle, 1 talk, 2 ring (the ring
// player sets 2 and 0). It gates nothing.
extern std::atomic<int> audio_state;

// The clip recorder above (media/record/avi_record.h), filled in
// app/hooks.cpp: every block of the talk's sound (16-bit samples) is offered
// to it, as API_WriteAudio.
struct Talk_Audio_Hooks {
    // May be null (a program without the recorder): nothing is recorded.
    int (*record_audio)(const uint8_t* data, int length);
};
extern Talk_Audio_Hooks talk_audio_hooks;
int get_audio_state();  // 1 when not idle; nothing calls it

// The talk setting (all in network order).
struct Talk_Setting {
    uint32_t ip;
    uint16_t local_port;
    uint16_t remote_port;
};
void SetAudioType(const Talk_Setting* setting);
void GetAudioType(Talk_Setting* setting);

// Talk with the peer at ip (network order), receiving on local_port and
// sending to remote_port (host order; callers pass 25003 both). A second
// talk-on while talk runs changes nothing (the setting is kept for the next
// start). 0, or -1 when a socket, bind or thread could not be made (then no
// side of talk runs).
int API_talk_on_by_unicast(uint32_t ip, uint16_t local_port, uint16_t remote_port);
int API_talk_on();    // with the setting stored last; nothing calls it
void API_talk_off();  // ends both threads (cancel and join)
int api_talk_turn_on();
int api_talk_turn_off();

// The capture-and-send side (ports in network order). Remote port or peer 0:
// nothing is sent, but the block still plays and records.
int api_audio_capture_handle(uint32_t ip, uint16_t remote_port);
int api_audio_capture_cancel();
// The receive side: 0 started (or already running), -1 failed.
int api_audio_playback_handle(uint32_t ip, uint16_t local_port);
int api_audio_playback_cancel();  // 0, -1 when it was not running
// The record-only microphone of the production movement test.
int api_audio_capture_handle_test();
int api_audio_capture_cancel_test();

// The talk path's power request (on: value 2, off: 0).
int api_mic_power_on();
int api_mic_power_off();
void* api_spk_power_on(void* p);  // does nothing; nothing calls it
uint32_t timeGetTime();           // monotonic ms; nothing calls it
void LoadAudioCode();             // clears the audio code
void* GetAudioCode();

// Thread states (0 idle, 1 start, 2 run, 3 stop), each under its own lock;
// the locks need no set-up, the init functions only reset the state.
constexpr int AUDIO_STATE_IDLE = 0, AUDIO_STATE_START = 1, AUDIO_STATE_RUN = 2, AUDIO_STATE_STOP = 3;
int audio_to_process_state_init();
int audio_fm_process_state_init();
int audio_to_process_state_init_test();
int audio_to_process_state_get();
int audio_to_process_state_set_idle();
int audio_to_process_state_set_start();
int audio_to_process_state_set_run();
int audio_to_process_state_set_stop();
int audio_fm_process_state_get();
int audio_fm_process_state_set_idle();
int audio_fm_process_state_set_start();
int audio_fm_process_state_set_run();
int audio_fm_process_state_set_stop();
int audio_to_process_state_get_test();
int audio_to_process_state_set_test(int value);

// The jitter ring (under audioMixLock).
// Empties it: indexes, count and the primed flag.
void ReceivePcmDataInit();
// Stores one received datagram: -1 when its seq is held already or it is
// shorter than 90 bytes, 0 otherwise (kept, or dropped with the ring full);
// a longer one keeps its first 90 bytes. Wrong lengths are counted and
// reported at most once a second.
int ReceiveAudioData(const uint8_t* data, int length);
// Takes the next block into the receive block (copied to block when given):
// -1 nothing yet (not primed), 1 silence (primed, empty), 0 a packet.
int get_audioMixBuf(int16_t* block);

// One sample of the mix of the microphone (a) and the peer (b).
int16_t Mix(int16_t a, int16_t b);

// The sent datagram: the head back to "SWITCH", kind 1, seq 1; then each
// build takes the current seq and advances it (0xFFFE is followed by 1).
void AudioPackHeadReset();
int AudioPackBuild(const int16_t* mic, uint8_t* out);  // 90
// The block step of the capture thread for one microphone block: takes a
// ring block for the speaker (written after the blocks of the same
// microphone read), hands the mix to the recorder, sends the datagram.
int SendAudioData(const int16_t* mic);
