// The unit's audio devices over ALSA: capture and playback PCMs opened with
// fixed buffering rules, interleaved reads and writes that recover from
// overruns, underruns and suspends, and the simple-mixer levels of the two
// sound cards (card 0 playback, card 1 capture).
#pragma once

#include <alsa/asoundlib.h>

#include <cstdint>

// One open device; allocated by the init functions, freed by the uninit ones.
struct Alsa_Dev {
    const char* pcmdev;       // "default:1" capture, "default:0" playback, "default" ring
    snd_pcm_t* handle;        // none until opened
    unsigned int rate;        // Hz asked for
    unsigned int channels;    // 2 stereo, anything else mono
    uint32_t reserved[4];     // the other words of the object, zero
};

// The object (allocated when obj is none; none when allocation fails).
Alsa_Dev* alsa_read_init(Alsa_Dev* obj, int rate, int channels);
Alsa_Dev* alsa_write_init(Alsa_Dev* obj, int rate, int channels);
Alsa_Dev* alsa_ring_init(Alsa_Dev* obj, int rate, int channels);  // nothing calls it
// Closes the handle if any and frees the object.
void alsa_read_uninit(Alsa_Dev* obj);
void alsa_write_uninit(Alsa_Dev* obj);

// Capture (non-blocking, started) or playback (blocking) handle, or none.
// Parameters the device refuses are tried again every 200 ms for 3 s.
snd_pcm_t* alsa_open_r(const char* pcmdev, int bits, int stereo, int rate);
snd_pcm_t* alsa_open_w(const char* pcmdev, int bits, int stereo, int rate);
// Period (rate / 8000) x 1024 frames, 8 periods; playback starts after 2
// periods and never stops on an underrun. 0 or -1.
int alsa_set_params(snd_pcm_t* pcm, int rw, int bits, int stereo, int rate);
// Frames read or written, or a negative ALSA error.
int alsa_read(snd_pcm_t* handle, unsigned char* buf, int nsamples);
int alsa_write(snd_pcm_t* handle, unsigned char* buf, int nsamples);
// Playback that stops where the written frames end: the stop threshold
// becomes the buffer size, so an underrun stops the card there (rather than
// playing stale data from its ring) and the next write (alsa_write
// recovers) starts it again. 0, or a negative ALSA error.
int alsa_stop_on_underrun(snd_pcm_t* handle);
// The end of a playback stream: the card plays what it holds and stops by
// itself there (alsa_stop_on_underrun), and a stream that never reached its
// start threshold is started. 0, or a negative ALSA error.
int alsa_write_end(snd_pcm_t* handle);
// Frames written and not yet played: 0 once the card played them all or
// stopped.
int alsa_write_pending(snd_pcm_t* handle);
// Frames available to read; negative after an overrun it recovered from,
// -1 when recovery failed.
int alsa_can_read(snd_pcm_t* dev);
// Resumes a suspended stream.
void alsa_resume(snd_pcm_t* handle);
// Halve or double 16-bit samples in place; nothing calls them.
void scale_down(int16_t* samples, int count);
void scale_up(int16_t* samples, int count);

// Mixer. Kinds of set_mixer_element: 0 capture volume, 1 playback volume,
// 2 capture switch, 3 playback switch; of get_mixer_element: 0 capture,
// 1 playback.
enum Mixer_Action { CAPTURE = 0, PLAYBACK = 1, CAPTURE_SWITCH = 2, PLAYBACK_SWITCH = 3 };
snd_mixer_t* alsa_mixer_open(const char* mixdev);
int alsa_mixer_close(snd_mixer_t* mixer);
void set_mixer_element(snd_mixer_t* mixer, const char* name, int level, Mixer_Action action);
int get_mixer_element(snd_mixer_t* mixer, const char* name, Mixer_Action action);
// Kinds: 1 playback ("hw:0", "PCM"), 2 capture ("hw:1", "PCM"). The result of
// closing the mixer; 0 when it cannot be opened or the kind is unknown.
int alsa_card_set_level(int percent, int kind);
// Reads on "default": 1 "PCM" playback, 2 "Capture" capture. Percent; -1 for
// another kind; 0 when the mixer cannot be opened.
int alsa_card_get_level(int kind);
