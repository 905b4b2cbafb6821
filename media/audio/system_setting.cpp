// The system setting page's stored values: loaded at start-up and at each
// visit of the page into the globals that the audio and video paths read.
#include "media/audio/system_setting.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"

std::atomic<int> micVolume{5};
std::atomic<int> speakVolume{5};
std::atomic<int> resolution_type{0};
std::atomic<int> divertmicVolume{5};
std::atomic<int> divertspeakVolume{5};
std::atomic<int> divertresolution_type{0};
std::atomic<int> vidoeFormat{0};
System_Setting_Hooks system_setting_hooks;

namespace {

int load_one(int index, std::atomic<int>& global)
{
    uint8_t value[IO_VALUE_MAX + 1] = {};
    int result = API_Event_IoServer_InnerRead_All(index, value);
    if (result == 0) global = value[0];
    return result;
}

}  // namespace

int LoadAudioVolume()
{
    int result = 0;
    const struct {
        int index;
        std::atomic<int>& global;
    } rows[] = {
        {ID_178_MicVolumeSet, micVolume},
        {ID_179_SpeakVolumeSet, speakVolume},
        {ID_180_VedioResolutionSet, resolution_type},
        {ID_181_DivertMicVolumeSet, divertmicVolume},
        {ID_182_DivertSpeakVolumeSet, divertspeakVolume},
        {ID_183_DivertVedioResolutionSet, divertresolution_type},
        {ID_185_VIDEO_FORMAT, vidoeFormat},
    };
    // A server that does not answer one read would not answer the next.
    for (const auto& row : rows)
        if ((result = load_one(row.index, row.global)) != 0) break;
    if (system_setting_hooks.apply_video_format != nullptr) system_setting_hooks.apply_video_format(vidoeFormat);
    return result;
}
