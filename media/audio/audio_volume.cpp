// Audio levels 0..10 over the sound cards' mixers, and the loads of the
// stored levels before talk. Level L is L x 10 percent of the element's range;
// reading back divides the percent by 10, so both conversions truncate.
#include "media/audio/audio_volume.h"

#include "base/hw/power.h"
#include "media/audio/alsa_dev.h"
#include "media/audio/system_setting.h"
#include "platform/plat_time.h"
#include "platform/plat_trace.h"

namespace {
constexpr int kPlayback = 1;
constexpr int kCapture = 2;
constexpr int kPowerTalkPath = 1;   // Power_Kind 1, the talk path bits
constexpr int kTalkPathOn = 2;
}  // namespace

void api_spk_volume_set(int level) { alsa_card_set_level(level * 10, kPlayback); }
void api_ring_volume_set(int level) { alsa_card_set_level(level * 10, kPlayback); }
void api_mic_volume_set(int level) { alsa_card_set_level(level * 10, kCapture); }
int api_spk_volume_get() { return alsa_card_get_level(kPlayback) / 10; }
int api_ring_volume_get() { return alsa_card_get_level(kPlayback) / 10; }
int api_mic_volume_get() { return alsa_card_get_level(kCapture) / 10; }

int API_spk_volume_set(int level)
{
    api_spk_volume_set(level);
    return 0;
}

int API_mic_volume_set(int level)
{
    api_mic_volume_set(level);
    return 0;
}

int API_spk_volume_get() { return api_spk_volume_get(); }
int API_mic_volume_get() { return api_mic_volume_get(); }

int API_WavePlayer_SetVolume(int level)
{
    api_ring_volume_set(level);
    plat_trace("ring-volume", "%d", level);
    plat_sleep_ms(100);
    return 0;
}

int API_WavePlayer_GetVolume() { return api_ring_volume_get(); }

void LoadAudioCaptureVol()
{
    api_mic_volume_set(micVolume);
    API_PowerRequst(kPowerTalkPath, kTalkPathOn);
}

void LoadLinPhoneAudioCaptureVol()
{
    api_mic_volume_set(divertmicVolume);
    API_PowerRequst(kPowerTalkPath, kTalkPathOn);
}

void LoadAudioPlaybackVol() { api_spk_volume_set(speakVolume); }
void LoadLinPhoneAudioPlaybackVol() { api_spk_volume_set(divertspeakVolume); }
