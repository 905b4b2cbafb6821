// The system setting page (page 52): the installer's numeric audio, video
// and divert settings on two list pages, each typed on the numeric keypad
// and stored in its parameter (and the global of media/audio/system_setting.h
// that the audio and video paths read), and the way to the remote-menu list.
#pragma once

// Draws list page 0 or 1 of the ten rows: each label with its value as
// "[%d]" at (673, y), and the scroll bar. 0, or -1 for another page.
int DisplaySystemSettingPageIcon(int page);

// Keypad purposes 20-24, 30-32 and 34, after the keypad's confirmation: the
// typed text (one to three digits) stored in its parameter and global when
// the whole number lies in the row's range (divert time 1..60, broadcast
// time 1..240, the four volumes 0..10, video resolution 0..2, divert video
// resolution 0..3 also sent to the SIP agent, video format 0..1 also
// applied). 0 stored, -1 dropped without a sound (the old value stays).
int SaveDivertTime();
int SaveBroadcastTime();
int SaveMicVolume();
int SaveSpeakerVolume();
int SaveVedioResolution();
int SaveDivertMicVolume();
int SaveDivertSpeakerVolume();
int SaveDivertVedioResolution();
int SaveVideoFormat();
