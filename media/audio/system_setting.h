// Audio volumes and video settings of the system setting page: the
// installer's numeric audio, video and divert settings, each a parameter
// mirrored in a global here (the page: pages/settings/system_setting_page.h).
#pragma once

#include <atomic>
#include <cstdint>

// Levels 0..10: the normal talk pair and the pair of SIP and diverted calls.
extern std::atomic<int> micVolume;              // parameter 178
extern std::atomic<int> speakVolume;            // 179
extern std::atomic<int> resolution_type;        // 180: video resolution 0..2
extern std::atomic<int> divertmicVolume;        // 181
extern std::atomic<int> divertspeakVolume;      // 182
extern std::atomic<int> divertresolution_type;  // 183: divert video resolution 0..3
extern std::atomic<int> vidoeFormat;            // 185: 0 PAL, 1 NTSC

// Reads parameters 178 to 183 and 185 into the globals and applies the video
// format. 0, or the first failed read's result (the reads stop there and the
// globals not read keep their values; the format is applied all the same).
int LoadAudioVolume();

// The video settings above (media/video/picture_adjust.cpp), filled in
// app/hooks.cpp: the loaded video format applied.
struct System_Setting_Hooks {
    // 0 or -1, as API_ChangeVideoFormat. May be null (a program without
    // video): the format is not applied.
    int (*apply_video_format)(int format);
};
extern System_Setting_Hooks system_setting_hooks;
