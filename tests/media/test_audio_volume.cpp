// The stored levels applied before talk: the parameters the system setting
// page keeps are loaded and set on the simulated board's sound card, and the
// capture load powers the talk path on the board's outputs.
#include "media/audio/audio_volume.h"

#include "base/hw/power.h"
#include "base/hw/sundry.h"
#include "base/mcu/hal_input.h"
#include "base/mcu/mcu_uart.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "media/audio/system_setting.h"
#include "platform/hook.h"
#include "sim_expect.h"
#include "test_support.h"
#include "tests/base/io_files.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::chrono_literals;

// The four volume levels all differ (3, 7, 9 and 1), so a loader that picks up the wrong one shows
// a wrong number on the card. The expected card values are level * 255 / 10 with the fraction
// dropped.
TEST(AudioVolume, StoredLevelsGoToTheCardsAndCaptureTalksThePath)
{
    ut::Temp_Root root;
    hook_set_quiet(true);
    io_test::install_default(root);
    std::string table = io_test::default_text();
    for (auto [index, value] : {std::pair{ID_178_MicVolumeSet, "3"}, {ID_179_SpeakVolumeSet, "7"},
                                {ID_180_VedioResolutionSet, "2"}, {ID_181_DivertMicVolumeSet, "9"},
                                {ID_182_DivertSpeakVolumeSet, "1"}, {ID_183_DivertVedioResolutionSet, "3"},
                                {ID_185_VIDEO_FORMAT, "1"}})
        table = io_test::with_value(table, index, value);
    // Written before the server's task starts, so that its first load already finds these levels.
    root.write(IO_DATA_TABLE_FILE, table);
    qel_TaskInit_io_server();
    ASSERT_TRUE(ut::wait_until([] { return io_server_change_count() > 0; }, 20s));
    auto sim = ut::start_sim(root);
    ASSERT_NE(sim, nullptr);
    ut::Sim_Control ctl(root);
    ASSERT_TRUE(ctl.connect());
    // Polled until it returns 0; only then are the globals below compared.
    ASSERT_TRUE(ut::wait_until([] { return LoadAudioVolume() == 0; }, 20s));
    EXPECT_EQ(micVolume, 3);
    EXPECT_EQ(speakVolume, 7);
    EXPECT_EQ(resolution_type, 2);
    EXPECT_EQ(divertmicVolume, 9);
    EXPECT_EQ(divertspeakVolume, 1);
    EXPECT_EQ(divertresolution_type, 3);
    EXPECT_EQ(vidoeFormat, 1);

    GlobalResourceInit();
    ASSERT_GE(hal_fd, 0);
    Init_vdp_uart();
    qel_TaskInit_sundry();
    // Sends the command anew on each call, so it sees the present state and can serve as a polling
    // condition.
    auto has = [&](const std::string& command, const std::string& text) {
        return ut::sim_ok(ctl, command).find(text) != std::string::npos;
    };
    LoadAudioPlaybackVol();
    // Level 7: 7 * 255 / 10 = 178.5, set as 178.
    EXPECT_TRUE(has("sound", "card 0 PCM playback volume 178 "));
    LoadLinPhoneAudioPlaybackVol();
    // Level 1 gives 25.5, set as 25. The space that ends the text matters: without it, "volume 25"
    // would also be found in "volume 255".
    EXPECT_TRUE(has("sound", "card 0 PCM playback volume 25 "));
    LoadLinPhoneAudioCaptureVol();
    // Level 9 gives 229.5, set as 229.
    EXPECT_TRUE(has("sound", "card 1 PCM capture volume 229 "));
    LoadAudioCaptureVol();
    // Level 3 gives 76.5, set as 76. It replaces the 229 on the same control, so each check must
    // follow its own load.
    EXPECT_TRUE(has("sound", "card 1 PCM capture volume 76 "));
    // Talk path bit 1: POW324 powered, NT329 unmuted.
    EXPECT_TRUE(ut::wait_until([&] { return has("get 16", "1") && has("get 17", "0"); }, 10s));
    // The playback volume is 25 by now; the log still shows the first load's step from 255 down to
    // 178.
    EXPECT_TRUE(has("log 200", "card 0 PCM playback volume 255 -> 178 (range 0..255)"));
}
