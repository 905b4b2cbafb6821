// Audio levels 0..10 of the speaker, the ring and the microphone (a level L
// is L x 10 percent of the mixer element's range), and the loads of the
// stored levels before talk.
#pragma once

void api_spk_volume_set(int level);
void api_ring_volume_set(int level);
void api_mic_volume_set(int level);
int api_spk_volume_get();
int api_ring_volume_get();
int api_mic_volume_get();
// Public forms; nothing in the system calls them.
int API_spk_volume_set(int level);
int API_mic_volume_set(int level);
int API_spk_volume_get();
int API_mic_volume_get();
// The ring level, then 100 ms; 0.
int API_WavePlayer_SetVolume(int level);
int API_WavePlayer_GetVolume();

// The microphone to micVolume (or, for SIP and diverted calls, to
// divertmicVolume), then the talk path's power request.
void LoadAudioCaptureVol();
void LoadLinPhoneAudioCaptureVol();
// The speaker to speakVolume (divertspeakVolume).
void LoadAudioPlaybackVol();
void LoadLinPhoneAudioPlaybackVol();
