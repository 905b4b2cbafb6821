// The IP camera's display on its own: ffmpeg-made access units put into the
// reader's frame buffer as the reader puts a camera's packets, handed to
// api_h264_show_dump_buf, judged on the LCD's visible video screen (the
// picture drawn is shown at the next one's drawing).
#include "media/ipcam/onvif_ffmpeg.h"
#include "media/ipcam/onvif_h264_show.h"

#include "h264_test_stream.h"
#include "stdout_capture.h"

#include "platform/plat_arena.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace h264_test;

int64_t shown(const ut::Temp_Root& root)
{
    const ut::Screen s = ut::Screen::shared_file(root);
    return s.ok() ? band_of([&](int x, int y) { return s.pixel(x, y); }) : -1;
}

// Every 4-byte start code of the access unit made a 3-byte one.
std::vector<uint8_t> short_codes(const std::vector<uint8_t>& au)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < au.size(); i++) {
        if (i + 3 < au.size() && au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 0 && au[i + 3] == 1) continue;
        out.push_back(au[i]);
    }
    return out;
}

TEST(Ipcam_Show, WaitsForAKeyFrameTakesShortStartCodesDelimitersAndDropsAFrameTooLarge)
{
    setenv("UNIT_TIME_SCALE", "20", 1);
    ut::Temp_Root root;
    const Stream st = make_stream(root, 0, 40, 1000);  // 320 x 240, key frames 0, 10, 20, 30
    ASSERT_TRUE(st.ok) << st.why;
    EXPECT_EQ(api_h264_show_dump_buf(st.aus[0].data(), static_cast<int>(st.aus[0].size())), -1) << "not started";
    ASSERT_EQ(api_h264_show_start(320, 240, 640, 480), 0);
    EXPECT_EQ(api_h264_show_start(320, 240, 640, 480), -1) << "a second start";
    const uint32_t limit = api_h264_show_bitstream_limit();
    ASSERT_GT(limit, 100000u);
    auto* frame = static_cast<uint8_t*>(plat_dma_alloc(limit));
    ASSERT_NE(frame, nullptr);
    auto feed = [&](const std::vector<uint8_t>& au) {
        const int n = ffmpeg4onvif_frame_put(frame, limit, au.data(), au.size());
        return n < 0 ? -2 : api_h264_show_dump_buf(frame, n);
    };
    ut::Stdout_Capture out;

    for (int k = 1; k < 10; k++) EXPECT_EQ(feed(st.aus[static_cast<size_t>(k)]), -1) << "frame " << k << " before a key frame";
    EXPECT_TRUE(ut::Screen::shared_file(root).all(0, 0, 640, 480, 0)) << "black until a key frame";
    for (int k = 10; k < 15; k++) {
        EXPECT_EQ(feed(st.aus[static_cast<size_t>(k)]), 0) << k;
        if (k > 10) EXPECT_EQ(shown(root), 1000 + k - 1) << k;
    }
    for (int k = 15; k < 20; k++) {
        const std::vector<uint8_t> au = short_codes(st.aus[static_cast<size_t>(k)]);
        ASSERT_EQ(au[2], 1);
        EXPECT_EQ(feed(au), 0) << k << " with 3-byte start codes";
        EXPECT_EQ(shown(root), 1000 + k - 1) << k;
    }

    // Key frame 20 past the decoder's limit (a filler unit after it): it and
    // the frames that follow it are not shown until the next key frame.
    std::vector<uint8_t> huge = st.aus[20];
    huge.insert(huge.end(), {0, 0, 0, 1, 0x0C});
    huge.resize(limit + 16, 0xFF);
    std::vector<uint8_t> held(huge.size() + kArenaSlack);
    std::copy(huge.begin(), huge.end(), held.begin());
    EXPECT_EQ(api_h264_show_dump_buf(held.data(), static_cast<int>(huge.size())), -1);
    EXPECT_NE(out.text().find("is past the decoder's"), std::string::npos) << out.text();
    for (int k = 21; k < 30; k++) EXPECT_EQ(feed(st.aus[static_cast<size_t>(k)]), -1) << k << " after the dropped key frame";
    EXPECT_EQ(shown(root), 1018);
    // Key frame 30 led by an access unit delimiter, as x264 and many cameras send it.
    std::vector<uint8_t> led = {0, 0, 0, 1, 0x09, 0xF0};
    led.insert(led.end(), st.aus[30].begin(), st.aus[30].end());
    EXPECT_EQ(feed(led), 0);
    EXPECT_EQ(feed(st.aus[31]), 0);
    EXPECT_EQ(shown(root), 1030);

    EXPECT_EQ(api_h264_show_stop(), 0);
    EXPECT_EQ(api_h264_show_just_running(), 0);
    EXPECT_TRUE(ut::Screen::shared_file(root).all(0, 0, 640, 480, 0)) << "black after the stop";
    EXPECT_EQ(feed(st.aus[32]), -1) << "after the stop";
    plat_dma_free(frame);
}

}  // namespace
