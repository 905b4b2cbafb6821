// The unit's audio devices over ALSA and the simple-mixer levels of its two
// sound cards. Every sound of the unit passes here; each device object
// belongs to the media thread that opened it, and mixers are opened and
// closed around each level call, so nothing here is shared between threads.
#include "media/audio/alsa_dev.h"

#include "platform/plat_time.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Opens ALSA capture and playback streams, moves interleaved samples through them, and sets or
// reads mixer levels. Both open calls configure the stream through alsa_set_params, retried for a
// limited time, and return the handle that the read, write and state calls take. Reads and writes
// return frames or a negative ALSA error, and try once more after an overrun or underrun. Playback
// is set to run on through an underrun, so the end of a sound is marked with alsa_write_end, after
// which alsa_write_pending falls to 0. The mixer calls need no open stream.
constexpr int64_t kParamsRetryUs = 3000000;
// With the 3 s limit this allows at most 16 tries, the first at once and the last at about 3 s.
constexpr int64_t kParamsRetrySleepMs = 200;

// Fills in the caller's object, or a new one when obj is null; null comes back only when that
// allocation fails. The object is wiped, so one that still holds an open handle must be closed
// first or the handle is lost. The name is kept as a pointer and has to outlive the object; the
// callers here pass literals.
Alsa_Dev* dev_init(Alsa_Dev* obj, const char* name, int rate, int channels)
{
    if (obj == nullptr) {
        obj = static_cast<Alsa_Dev*>(calloc(1, sizeof(Alsa_Dev)));
        if (obj == nullptr) return nullptr;
    }
    memset(obj, 0, sizeof *obj);
    obj->pcmdev = name;
    obj->handle = nullptr;
    obj->rate = static_cast<unsigned>(rate);
    obj->channels = static_cast<unsigned>(channels);
    return obj;
}

// Closes the stream if one is open, then frees the object itself, so it must have come from the
// heap and may not be used afterwards. Null is ignored.
void dev_uninit(Alsa_Dev* obj)
{
    if (obj == nullptr) return;
    if (obj->handle != nullptr) snd_pcm_close(obj->handle);
    free(obj);
}

// Tries the parameters until they are taken or 3 s of unit time have
// passed since the open began; the loop's clock is the monotonic one, so a
// clock set meanwhile neither ends it early nor keeps it going.
bool params_with_retry(snd_pcm_t* pcm, int rw, int bits, int stereo, int rate, int64_t began_us, const char* who)
{
    // began_us was taken before the device was opened, so a slow open uses up part of the 3 s;
    // even then the parameters get one try.
    for (;;) {
        if (alsa_set_params(pcm, rw, bits, stereo, rate) == 0) {
            printf("%s: Audio params set\n", who);
            return true;
        }
        const int64_t spent = plat_mono_us() - began_us;
        if (spent >= kParamsRetryUs) {
            printf("%s: Error setting params for more than 3 seconds\n", who);
            return false;
        }
        printf("%s: Error setting params (for %d micros)\n", who, static_cast<int>(spent));
        plat_sleep_ms(kParamsRetrySleepMs);
    }
}

}  // namespace

// These three only record the device name and format. No stream is opened here, and the handle
// stays null until it is set elsewhere.
Alsa_Dev* alsa_read_init(Alsa_Dev* obj, int rate, int channels) { return dev_init(obj, "default:1", rate, channels); }
Alsa_Dev* alsa_write_init(Alsa_Dev* obj, int rate, int channels) { return dev_init(obj, "default:0", rate, channels); }
Alsa_Dev* alsa_ring_init(Alsa_Dev* obj, int rate, int channels) { return dev_init(obj, "default", rate, channels); }
void alsa_read_uninit(Alsa_Dev* obj) { dev_uninit(obj); }
void alsa_write_uninit(Alsa_Dev* obj) { dev_uninit(obj); }

// Opens for capture in non-blocking mode, so a read with nothing waiting gives -EAGAIN instead of
// holding the thread. The handle is the caller's to close; null means that the open or the
// parameters failed, with nothing left open.
snd_pcm_t* alsa_open_r(const char* pcmdev, int bits, int stereo, int rate)
{
    printf("alsa_open_r: opening %s at %iHz, bits=%i, stereo=%i\n", pcmdev, rate, bits, stereo);
    const int64_t began = plat_mono_us();
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, pcmdev, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) {
        printf("alsa_open_r: Error opening PCM device %s\n", pcmdev);
        return nullptr;
    }
    if (!params_with_retry(pcm, 0, bits, stereo, rate, began, "alsa_open_r")) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    // Capture is started here so that samples gather, and alsa_can_read can count them, before the
    // first read. A failed start is only printed and the handle still returned.
    int err = snd_pcm_start(pcm);
    if (err < 0) printf("snd_pcm_start() failed: %s\n", snd_strerror(err));
    return pcm;
}

snd_pcm_t* alsa_open_w(const char* pcmdev, int bits, int stereo, int rate)
{
    // Tested before the open because alsa_set_params refuses other widths on each try, which would
    // cost the full 3 s of retries.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
    printf("alsa_open_w: opening %s at %iHz, bits=%i, stereo=%i\n", pcmdev, rate, bits, stereo);
    const int64_t began = plat_mono_us();
    snd_pcm_t* pcm = nullptr;
    // Mode 0 is blocking: a write waits for room in the buffer, which paces the thread that plays.
    if (snd_pcm_open(&pcm, pcmdev, SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        printf("alsa_open_w: Error opening PCM device %s\n", pcmdev);
        return nullptr;
    }
    alsa_resume(pcm);
    if (!params_with_retry(pcm, 1, bits, stereo, rate, began, "alsa_open_w")) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

// Starts from the full range of what the device can do and narrows it step by step: access,
// format, channels, rate, period, period count. A later step can choose only from what the earlier
// ones left, so the order affects the result. Nothing reaches the device until snd_pcm_hw_params;
// an earlier return leaves its setup unchanged, and the caller may try again.
int alsa_set_params(snd_pcm_t* pcm, int rw, int bits, int stereo, int rate)
{
    snd_pcm_hw_params_t* hwparams;
    snd_pcm_hw_params_alloca(&hwparams);
    if (snd_pcm_hw_params_any(pcm, hwparams) < 0) {
        printf("alsa_set_params: Cannot configure this PCM device.\n");
        return -1;
    }
    if (snd_pcm_hw_params_set_access(pcm, hwparams, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) {
        printf("alsa_set_params: Error setting access.\n");
        return -1;
    }
    snd_pcm_format_t format;
    switch (bits) {
    case 8: format = SND_PCM_FORMAT_S8; break;
    case 16: format = SND_PCM_FORMAT_S16_LE; break;
    // S24_LE keeps each sample in a 4-byte word with the value in the low three bytes, so buffers
    // need 4 bytes per sample, not 3.
    case 24: format = SND_PCM_FORMAT_S24_LE; break;
    case 32: format = SND_PCM_FORMAT_S32_LE; break;
    default: return -1;
    }
    if (snd_pcm_hw_params_set_format(pcm, hwparams, format) < 0) {
        printf("alsa_set_params: Error setting format.\n");
        return -1;
    }
    if (snd_pcm_hw_params_set_channels(pcm, hwparams, stereo ? 2 : 1) < 0) {
        printf("alsa_set_params: Error setting channels.\n");
        return -1;
    }
    unsigned int exact_rate = static_cast<unsigned>(rate);
    int dir = 0;
    // Takes the nearest rate the device offers. A different rate is printed but still counts as
    // success, so the caller is not told that its sound will run at another speed.
    int err = snd_pcm_hw_params_set_rate_near(pcm, hwparams, &exact_rate, &dir);
    if (err < 0) {
        printf("alsa_set_params: Error setting rate to %i:%s\n", rate, snd_strerror(err));
        return -1;
    }
    if (exact_rate != static_cast<unsigned>(rate))
        printf("alsa_set_params: The rate %d Hz is not supported by your hardware. ==> Using %d Hz instead.\n", rate,
               exact_rate);
    // Whole multiples of 8000 Hz scale the period to keep it at 128 ms: 8000 gives 1024 frames,
    // 16000 gives 2048. The division drops the rest, so 44100 gives 5 * 1024 = 5120 frames, about
    // 116 ms. The rate must be at least 8000, or the size asked for is 0.
    const snd_pcm_uframes_t periodsize = static_cast<snd_pcm_uframes_t>(rate / 8000) * 1024;
    snd_pcm_uframes_t exact_period = periodsize;
    dir = 0;
    if (snd_pcm_hw_params_set_period_size_near(pcm, hwparams, &exact_period, &dir) < 0) {
        printf("alsa_set_params: Error setting period size.\n");
        return -1;
    }
    if (exact_period != periodsize)
        printf("alsa_set_params: The period size %d is not supported by your hardware. ==> Using %d instead.\n",
               static_cast<int>(periodsize), static_cast<int>(exact_period));
    printf("alsa_set_params: periodsize:%d Using %d\n", static_cast<int>(periodsize), static_cast<int>(exact_period));
    // Eight periods of 128 ms make a buffer of about one second, when the device grants both
    // values.
    const unsigned int periods = 8;
    unsigned int exact_periods = periods;
    dir = 0;
    if (snd_pcm_hw_params_set_periods_near(pcm, hwparams, &exact_periods, &dir) < 0) {
        printf("alsa_set_params: Error setting periods.\n");
        return -1;
    }
    printf("alsa_set_params: period:%d Using %d\n", periods, exact_periods);
    if (exact_periods != periods)
        printf("alsa_set_params: The number of periods %d is not supported by your hardware. ==> Using %d instead.\n",
               periods, exact_periods);
    snd_pcm_uframes_t buffersize = 0;
    if (snd_pcm_hw_params_get_buffer_size(hwparams, &buffersize) < 0) {
        printf("alsa_set_params: could not obtain hw buffer size.\n");
        buffersize = 0;
    }
    (void)buffersize;
    // Commits the choices to the device and, on success, leaves the stream prepared.
    if ((err = snd_pcm_hw_params(pcm, hwparams)) < 0) {
        printf("alsa_set_params: Error setting HW params:%s\n", snd_strerror(err));
        return -1;
    }
    // Only playback needs its own thresholds; capture keeps the defaults and is started explicitly
    // by alsa_open_r.
    if (rw) {
        snd_pcm_sw_params_t* swparams;
        snd_pcm_sw_params_alloca(&swparams);
        // Begins with the current values, so only the two thresholds below change.
        snd_pcm_sw_params_current(pcm, swparams);
        // Playback starts by itself once two periods are queued, 2048 frames or 256 ms at 8000 Hz,
        // which gives the writer a head start. A shorter sound stays silent until alsa_write_end
        // starts it.
        if ((err = snd_pcm_sw_params_set_start_threshold(pcm, swparams, exact_period * 2)) < 0)
            printf("alsa_set_params: Error setting start threshold:%s\n", snd_strerror(err));
        // Far past the buffer: an underrun plays on rather than stopping.
        if ((err = snd_pcm_sw_params_set_stop_threshold(pcm, swparams, exact_period * exact_period)) < 0)
            printf("alsa_set_params: Error setting stop threshold:%s\n", snd_strerror(err));
        if ((err = snd_pcm_sw_params(pcm, swparams)) < 0) {
            printf("alsa_set_params: Error setting SW params:%s\n", snd_strerror(err));
            return -1;
        }
    }
    return 0;
}

// Reads up to nsamples frames, so a stereo buffer needs room for twice as many samples. Returns
// the frames read, which may be fewer, or a negative error.
int alsa_read(snd_pcm_t* handle, unsigned char* buf, int nsamples)
{
    int err = static_cast<int>(snd_pcm_readi(handle, buf, static_cast<snd_pcm_uframes_t>(nsamples)));
    // The normal answer of a non-blocking stream with nothing ready, so it is passed back without
    // a message.
    if (err == -EAGAIN) return err;
    if (err < 0) {
        printf("alsa_read: snd_pcm_readi() returned %i \n", err);
        if (err == -EPIPE) {
            // After an overrun the stream is stopped and refuses reads until it is prepared. The
            // read is then tried once more, and the second result is what the caller gets.
            snd_pcm_prepare(handle);
            err = static_cast<int>(snd_pcm_readi(handle, buf, static_cast<snd_pcm_uframes_t>(nsamples)));
            if (err < 0) printf("alsa_read: snd_pcm_readi() failed:%s.\n", snd_strerror(err));
        } else if (err == -ESTRPIPE) {
            // Only resumes the stream; the error is still returned and the caller has to read
            // again.
            alsa_resume(handle);
        } else {
            printf("alsa_read: snd_pcm_readi() failed:%s.\n", snd_strerror(err));
        }
    } else if (err == 0) {
        printf("alsa_read: snd_pcm_readi() returned 0\n");
    }
    return err;
}

// Returns the frames that can be read now. After an overrun or another error it restarts the
// stream and returns the negative error even when that worked, since the waiting samples are gone;
// -1 means the restart failed. Callers should therefore take a negative value as nothing to read
// this time.
int alsa_can_read(snd_pcm_t* dev)
{
    alsa_resume(dev);
    snd_pcm_sframes_t avail = snd_pcm_avail_update(dev);
    if (avail >= 0 && snd_pcm_state(dev) != SND_PCM_STATE_XRUN) return static_cast<int>(avail);
    // Gives snd_pcm_recover the error code it expects for an overrun, because a frame count would
    // mean nothing to it.
    if (avail >= 0) avail = -EPIPE;  // the overrun state with a count
    printf("snd_pcm_avail_update: %s\n", snd_strerror(static_cast<int>(avail)));
    printf("*** alsa_can_read fixup, trying to recover\n");
    snd_pcm_drain(dev);
    int err = snd_pcm_recover(dev, static_cast<int>(avail), 0);
    if (err != 0) {
        printf("snd_pcm_recover() failed with err %d: %s\n", err, snd_strerror(err));
        return -1;
    }
    // Recovery from an overrun only prepares the stream; without this start no new samples would
    // gather.
    err = snd_pcm_start(dev);
    if (err != 0) {
        printf("snd_pcm_start() failed with err %d: %s\n", err, snd_strerror(err));
        return -1;
    }
    printf("Recovery done\n");
    return static_cast<int>(avail);
}

// Writes nsamples frames and returns how many were taken, or a negative error. A short count is
// printed but not completed here, so the caller must send the remainder itself.
int alsa_write(snd_pcm_t* handle, unsigned char* buf, int nsamples)
{
    int err = static_cast<int>(snd_pcm_writei(handle, buf, static_cast<snd_pcm_uframes_t>(nsamples)));
    if (err < 0) {
        if (err == -EPIPE) {
            // An underrun has stopped the stream; it is prepared and the same buffer written once
            // more, so the block that met the underrun is not lost.
            snd_pcm_prepare(handle);
            err = static_cast<int>(snd_pcm_writei(handle, buf, static_cast<snd_pcm_uframes_t>(nsamples)));
            if (err < 0)
                printf("alsa_card_write: Error writing sound buffer (nsamples=%i):%s\n", nsamples, snd_strerror(err));
        } else if (err == -ESTRPIPE) {
            // The block was not written: the suspend error is returned after the resume, and the
            // caller decides whether to send it again.
            alsa_resume(handle);
        } else if (err != -EAGAIN) {
            printf("alsa_card_write: snd_pcm_writei() failed:%s.\n", snd_strerror(err));
        }
    } else if (err != nsamples) {
        printf("Only %i samples written instead of %i\n", err, nsamples);
    }
    return err;
}

// Replaces the far stop threshold of alsa_set_params with the buffer size. The stream then stops
// once the free space equals the whole buffer, that is, when the last queued frame has played.
// Returns 0 or the ALSA error.
int alsa_stop_on_underrun(snd_pcm_t* handle)
{
    snd_pcm_uframes_t buffer = 0, period = 0;
    int err = snd_pcm_get_params(handle, &buffer, &period);
    if (err < 0) return err;
    snd_pcm_sw_params_t* swparams;
    snd_pcm_sw_params_alloca(&swparams);
    if ((err = snd_pcm_sw_params_current(handle, swparams)) < 0 ||
        (err = snd_pcm_sw_params_set_stop_threshold(handle, swparams, buffer)) < 0 ||
        (err = snd_pcm_sw_params(handle, swparams)) < 0) {
        printf("alsa_stop_on_underrun: Error setting stop threshold:%s\n", snd_strerror(err));
        return err;
    }
    return 0;
}

// Call it after the last write of a sound. It does not wait for the sound to finish;
// alsa_write_pending tells how much is left. The stop threshold is set before the start, so even a
// very short sound ends by stopping.
int alsa_write_end(snd_pcm_t* handle)
{
    int err = alsa_stop_on_underrun(handle);
    if (err < 0) return err;
    // Still prepared means that less than the start threshold was queued. At 8000 Hz a sound of
    // 1000 frames is below 2048 and would never be heard without this start.
    if (snd_pcm_state(handle) == SND_PCM_STATE_PREPARED && (err = snd_pcm_start(handle)) < 0) {
        printf("alsa_write_end: snd_pcm_start() failed:%s\n", snd_strerror(err));
        return err;
    }
    return 0;
}

// Frames still to be heard, or 0 when the stream is neither running nor draining, as after the
// stop that alsa_write_end arranges.
int alsa_write_pending(snd_pcm_t* handle)
{
    const snd_pcm_state_t state = snd_pcm_state(handle);
    if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_DRAINING) return 0;
    snd_pcm_sframes_t delay = 0;
    // An error counts as nothing pending, so a caller that waits for 0 is not held up by a broken
    // stream.
    if (snd_pcm_delay(handle, &delay) < 0 || delay < 0) return 0;
    return static_cast<int>(delay);
}

// Wakes a stream that the system suspended and leaves one in another state alone, which is why it
// can be called before each count of readable frames. A failed resume is printed but not reported,
// so the next read or write will show the error.
void alsa_resume(snd_pcm_t* handle)
{
    snd_pcm_status_t* status;
    snd_pcm_status_alloca(&status);
    int err = snd_pcm_status(handle, status);
    if (err < 0) {
        printf("snd_pcm_status() failed: %s\n", snd_strerror(err));
        return;
    }
    if (snd_pcm_status_get_state(status) == SND_PCM_STATE_SUSPENDED) {
        printf("Maybe suspended, trying resume\n");
        err = snd_pcm_resume(handle);
        if (err < 0) printf("snd_pcm_resume() failed: %s\n", snd_strerror(err));
    }
}

// Halves the samples in place. Division rounds toward zero, so -3 becomes -1 and an odd value does
// not regain its last bit from scale_up.
void scale_down(int16_t* samples, int count)
{
    for (int i = 0; i < count; i++) samples[i] = static_cast<int16_t>(samples[i] / 2);
}

// Doubles the samples in place without limiting them. Values must lie in -16384..16383: 16383
// gives 32766, while 16384 would give 32768, which an int16_t cannot hold.
void scale_up(int16_t* samples, int count)
{
    for (int i = 0; i < count; i++) samples[i] = static_cast<int16_t>(samples[i] * 2);
}

// The steps depend on each other: the mixer is attached to a card, the simple-element class
// registered, and only then can the load fill in the elements that set_mixer_element and
// get_mixer_element walk. A failure after the open closes the mixer again, so null leaves nothing
// to clean up. Otherwise the caller closes it with alsa_mixer_close.
snd_mixer_t* alsa_mixer_open(const char* mixdev)
{
    snd_mixer_t* mixer = nullptr;
    int err = snd_mixer_open(&mixer, 0);
    if (err < 0) {
        printf("Could not open alsa mixer: %s\n", snd_strerror(err));
        return nullptr;
    }
    if ((err = snd_mixer_attach(mixer, mixdev)) < 0) {
        printf("Could not attach mixer to card: %s\n", snd_strerror(err));
        snd_mixer_close(mixer);
        return nullptr;
    }
    if ((err = snd_mixer_selem_register(mixer, nullptr, nullptr)) < 0) {
        printf("snd_mixer_selem_register: %s\n", snd_strerror(err));
        snd_mixer_close(mixer);
        return nullptr;
    }
    if ((err = snd_mixer_load(mixer)) < 0) {
        printf("snd_mixer_load: %s\n", snd_strerror(err));
        snd_mixer_close(mixer);
        return nullptr;
    }
    return mixer;
}

int alsa_mixer_close(snd_mixer_t* mixer) { return snd_mixer_close(mixer); }

// Finds elements by exact name. A volume is set on the first match that has one, and the search
// ends there; a switch is set on each match that has one. If nothing matches, nothing changes and
// the caller is not told.
void set_mixer_element(snd_mixer_t* mixer, const char* name, int level, Mixer_Action action)
{
    for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer); elem != nullptr; elem = snd_mixer_elem_next(elem)) {
        const char* elemname = snd_mixer_selem_get_name(elem);
        printf("Found alsa mixer element %s.      is %s\n", elemname, name);
        if (strcmp(elemname, name) != 0) continue;
        long min = 0, max = 0;
        switch (action) {
        case CAPTURE:
            if (snd_mixer_selem_has_capture_volume(elem)) {
                snd_mixer_selem_get_capture_volume_range(elem, &min, &max);
                // Maps percent onto the card's own range, multiplying first to keep precision: 50
                // on a range of 0..255 gives 12750 / 100 = 127. The level is not clamped, so it
                // should be 0..100.
                snd_mixer_selem_set_capture_volume_all(elem, min + level * (max - min) / 100);
                printf("Successfully set capture level for %s. \n", elemname);
                return;
            }
            break;
        case PLAYBACK:
            if (snd_mixer_selem_has_playback_volume(elem)) {
                snd_mixer_selem_get_playback_volume_range(elem, &min, &max);
                snd_mixer_selem_set_playback_volume_all(elem, min + level * (max - min) / 100);
                return;
            }
            break;
        case CAPTURE_SWITCH:
            // For the two switch actions level is not a percentage: 0 turns the switch off and
            // another value turns it on.
            if (snd_mixer_selem_has_capture_switch(elem)) snd_mixer_selem_set_capture_switch_all(elem, level);
            break;
        case PLAYBACK_SWITCH:
            if (snd_mixer_selem_has_playback_switch(elem)) snd_mixer_selem_set_playback_switch_all(elem, level);
            break;
        }
    }
}

// Returns the level in percent, or 0 when no element fits or can be read. The walk does not stop
// at a match, so with several elements of the same name the last readable one decides. The switch
// actions match neither branch and give 0.
int get_mixer_element(snd_mixer_t* mixer, const char* name, Mixer_Action action)
{
    int value = 0;
    for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer); elem != nullptr; elem = snd_mixer_elem_next(elem)) {
        if (strcmp(snd_mixer_selem_get_name(elem), name) != 0) continue;
        long min = 0, max = 0, vol = 0;
        int err;
        if (action == CAPTURE && snd_mixer_selem_has_capture_volume(elem)) {
            snd_mixer_selem_get_capture_volume_range(elem, &min, &max);
            // The simple mixer takes no "unknown" channel: the first one
            // (mono, front left) holds the level.
            err = snd_mixer_selem_get_capture_volume(elem, SND_MIXER_SCHN_MONO, &vol);
            if (err < 0) {
                printf("Could not get capture volume for %s:%s\n", name, snd_strerror(err));
                continue;
            }
        } else if (action == PLAYBACK && snd_mixer_selem_has_playback_volume(elem)) {
            snd_mixer_selem_get_playback_volume_range(elem, &min, &max);
            err = snd_mixer_selem_get_playback_volume(elem, SND_MIXER_SCHN_FRONT_LEFT, &vol);
            if (err < 0) {
                printf("Could not get playback volume for %s:%s\n", name, snd_strerror(err));
                continue;
            }
        } else {
            continue;
        }
        // The reverse of the mapping in set_mixer_element, also rounded down, so a level can come
        // back one lower: 50 stored as 127 of 255 reads as 12700 / 255 = 49. An empty range gives
        // 0 and avoids a division by zero.
        value = max > min ? static_cast<int>((vol - min) * 100 / (max - min)) : 0;
    }
    return value;
}

// Kind 1 sets the playback level of the first card, kind 2 the capture level of the second. An
// unknown kind and a mixer that cannot be opened also return 0, so 0 does not prove that the level
// was set.
int alsa_card_set_level(int percent, int kind)
{
    const char* card;
    Mixer_Action action;
    if (kind == 1) {
        card = "hw:0";
        action = PLAYBACK;
    } else if (kind == 2) {
        card = "hw:1";
        action = CAPTURE;
    } else {
        printf("alsa_card_set_level: unsupported command.\n");
        return 0;
    }
    snd_mixer_t* mixer = alsa_mixer_open(card);
    if (mixer == nullptr) return 0;
    set_mixer_element(mixer, "PCM", percent, action);
    return alsa_mixer_close(mixer);
}

// Kind 1 reads playback and kind 2 capture, both through the default mixer. Only an unknown kind
// gives -1; a mixer that cannot be opened gives 0, the same as a level of 0.
int alsa_card_get_level(int kind)
{
    if (kind != 1 && kind != 2) {
        printf("alsa_card_set_level: unsupported command.\n");
        return -1;
    }
    snd_mixer_t* mixer = alsa_mixer_open("default");
    if (mixer == nullptr) return 0;
    const int value = kind == 1 ? get_mixer_element(mixer, "PCM", PLAYBACK) : get_mixer_element(mixer, "Capture", CAPTURE);
    alsa_mixer_close(mixer);
    return value;
}
