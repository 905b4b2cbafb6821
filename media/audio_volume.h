// Audio volumes of the talk paths.
#pragma once

// The microphone and speaker levels of a SIP or diverted call, applied with
// their power requests.
void LoadLinPhoneAudioCaptureVol();
void LoadLinPhoneAudioPlaybackVol();
