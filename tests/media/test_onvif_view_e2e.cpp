// Watching an IP camera: the simulated camera (tools/ip_camera, its RTSP
// server) in namespace 2, this process plays the unit in namespace 1 and
// logs in to it as the pages do. Judged: the LCD's visible video screen
// (the camera band's numbers and where the picture lies), the photo and the
// clip taken during a view (exiftool, djpeg, ffprobe), the camera's own log
// of its streams, the unit's threads, and what the unit printed.
#include "media/ipcam/onvif.h"
#include "media/onvif/onvif.h"
#include "media/photo/jpeg_photo.h"
#include "media/record/avi_record.h"

#include "camera_band.h"
#include "netns.h"
#include "stdout_capture.h"
#include "test_support.h"

#include "platform/fb_shm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kPassword = "v:ew@pw";  // percent-encoded in the stream's address

// The visible video screen (the frame buffer's file at its pan).
struct Visible {
    fb_shm::Snapshot shot;
    bool ok = false;
    int pixel(int x, int y) const
    {
        const size_t line = shot.word(fb_shm::W_LINE_LENGTH), pan = shot.word(fb_shm::W_PAN_Y);
        const size_t at = (pan + static_cast<size_t>(y)) * line + static_cast<size_t>(x) * 2;
        if (!ok || x < 0 || y < 0 || at + 1 >= shot.video.size()) return -1;
        return shot.video[at] | shot.video[at + 1] << 8;
    }
};

Visible visible(const ut::Temp_Root& root)
{
    Visible v;
    std::string why;
    v.ok = fb_shm::read_snapshot(root.host(fb_shm::kUnitPath), v.shot, why) && fb_shm::geometry_fits(v.shot) &&
           v.shot.word(fb_shm::W_BITS_PER_PIXEL) == 16;
    return v;
}

// The camera's frame number on the screen: the picture over the left 640 x
// 480, or zoomed out to 320 x 240 at (160, 120). -1: no band there.
int64_t number_shown(const ut::Temp_Root& root, bool zoomed_out = false)
{
    const Visible v = visible(root);
    return camera_band::remote_view_frame(camera_band::remote_view_band_read([&](int x, int y) {
        return zoomed_out ? v.pixel(160 + x / 2, 120 + y / 2) : v.pixel(x, y);
    }));
}

bool black(const ut::Temp_Root& root)
{
    const Visible v = visible(root);
    for (int y = 0; y < 480; y += 4)
        for (int x = 0; x < 640; x += 4)
            if (v.pixel(x, y) != 0) return false;
    return v.ok;
}

// Threads of this process named as the reader names its own (threads it
// makes inherit the name).
int reader_threads()
{
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    while (dirent* e = d != nullptr ? readdir(d) : nullptr) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(f, name);
        if (name == "onvif_rtsp") n++;
    }
    if (d != nullptr) closedir(d);
    return n;
}

class Ipcam_View : public ::testing::Test {
protected:
    std::unique_ptr<ut::Temp_Root> root;
    std::unique_ptr<ut::Netns_Group> net;
    std::unique_ptr<ut::Child> camera;

    void SetUp() override
    {
        std::string why;
        if (!ut::netns_available(&why)) GTEST_SKIP() << why;
        setenv("UNIT_TIME_SCALE", "20", 1);  // the view's own waits; the camera keeps its 20 pictures a second
        root = std::make_unique<ut::Temp_Root>();
        net = std::make_unique<ut::Netns_Group>(2, "ipcv");
        ASSERT_TRUE(net->ok()) << net->error();
    }
    void TearDown() override { api_onvif_stop_mointor_one_stream(); }

    void start_camera(const std::string& profiles)
    {
        camera = std::make_unique<ut::Child>(
            net->exec_argv(2, {"/usr/bin/python3", ut::source_path("tools/ip_camera/ip_camera.py"), "--ip",
                               net->address_text(2), "--password", kPassword, "--profiles", profiles}));
        ASSERT_GE(camera->wait_line("ip_camera: ready", 30s), 0) << camera->output();
        ASSERT_TRUE(net->enter(1));  // the reader's threads start here
    }
    // The login's stream of a profile, as the pages get it.
    Onvif_Stream_Info login(int profile)
    {
        Onvif_Stream_Info info{};
        const std::string url = "http://" + net->address_text(2) + "/onvif/device_service";
        EXPECT_EQ(onvif_Login(url.c_str(), "admin", kPassword.c_str(), profile, &info), 0);
        return info;
    }
    int view(const Onvif_Stream_Info& s)
    {
        return api_onvif_start_mointor_one_stream(s.rtsp, s.channel, s.width, s.height, 0);
    }
    size_t camera_says(const std::string& text)
    {
        size_t n = 0;
        for (const auto& l : camera->lines())
            if (l.find(text) != std::string::npos) n++;
        return n;
    }
    // The band shown, then a later number: the view runs.
    ::testing::AssertionResult numbers_rise(bool zoomed_out = false)
    {
        int64_t first = -1;
        if (!ut::wait_until([&] { return (first = number_shown(*root, zoomed_out)) > 0; }, 10s))
            return ::testing::AssertionFailure() << "no camera picture on the screen";
        int64_t later = -1;
        if (!ut::wait_until([&] { return (later = number_shown(*root, zoomed_out)) > first; }, 10s))
            return ::testing::AssertionFailure() << "the picture stands at " << first;
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult stopped_black()
    {
        if (api_onvif_stop_mointor_one_stream() != 0) return ::testing::AssertionFailure() << "stop failed";
        if (onvifMonitorState != 0) return ::testing::AssertionFailure() << "still shown";
        if (!black(*root)) return ::testing::AssertionFailure() << "the screen is not black";
        if (!ut::wait_until([] { return reader_threads() == 0; }, 10s))
            return ::testing::AssertionFailure() << reader_threads() << " reader threads left";
        return ::testing::AssertionSuccess();
    }
};

std::string run(const std::vector<std::string>& argv)
{
    ut::Child c(argv);
    c.wait_exit(30s);
    return c.output();
}

TEST_F(Ipcam_View, ProfilesZoomPhotoClipDelimitersHugeAndSilentCameras)
{
    ASSERT_NO_FATAL_FAILURE(start_camera("320x240,640x480,640x480:aud,640x480:huge:tcp,640x480:stop=40"));
    ut::Stdout_Capture out;
    std::vector<Onvif_Stream_Info> s;
    for (int p = 0; p < 5; p++) s.push_back(login(p));

    {
        SCOPED_TRACE("320x240: at 640x480, zoomed out at its size in the middle, back");
        ASSERT_EQ(view(s[0]), 0);
        EXPECT_EQ(onvifMonitorState, 1);
        EXPECT_EQ(api_onvif_is_just_zoomin(), 1);
        EXPECT_TRUE(numbers_rise());
        EXPECT_NE(out.text().find("start_mointor: ch = 0, width = 320, height = 240, rate = 0"), std::string::npos);
        EXPECT_EQ(api_onvif_zoom_switch_cur_stream(), 0);
        EXPECT_EQ(api_onvif_is_just_zoomin(), 0);
        EXPECT_TRUE(numbers_rise(true));
        const Visible v = visible(*root);
        const int fill = v.pixel(0, 0);
        for (auto [x, y] : std::vector<std::pair<int, int>>{{159, 240}, {480, 240}, {320, 119}, {320, 360}, {639, 479}})
            EXPECT_EQ(v.pixel(x, y), fill) << x << "," << y << " lies outside the picture";
        for (auto [x, y] : std::vector<std::pair<int, int>>{{160, 240}, {479, 240}, {320, 120}, {320, 359}})
            EXPECT_NE(v.pixel(x, y), fill) << x << "," << y << " lies inside the picture";
        EXPECT_EQ(api_onvif_zoom_switch_cur_stream(), 0);
        EXPECT_EQ(api_onvif_is_just_zoomin(), 1);
        EXPECT_TRUE(numbers_rise());
    }
    {
        SCOPED_TRACE("a second start while one is shown: nothing new");
        EXPECT_EQ(view(s[1]), 0);
        EXPECT_TRUE(numbers_rise());
        EXPECT_EQ(camera_says("rtsp /profile_0 start"), 1u);
        EXPECT_EQ(camera_says("rtsp /profile_1 start"), 0u);
    }
    {
        SCOPED_TRACE("a photo armed during the view: 800x480 with the camera's picture");
        ASSERT_EQ(API_JpegCaptureStart("ipcam.jpg", nullptr), 0);
        ASSERT_TRUE(ut::wait_until([] { return jpegState_lock_get() == JPEG_IDLE; }, 10s));
        const std::string photo = root->host("/mnt/nand1-2/photo/ipcam.jpg");
        EXPECT_EQ(run({"/usr/bin/exiftool", "-s3", "-ImageWidth", "-ImageHeight", photo}), "800\n480\n");
        const std::string pgm = root->dir() + "/ipcam.pgm";
        run({"/usr/bin/djpeg", "-grayscale", "-pnm", "-outfile", pgm, photo});
        std::ifstream f(pgm, std::ios::binary);
        std::string magic;
        int w = 0, h = 0, max = 0;
        f >> magic >> w >> h >> max;
        f.get();
        std::vector<uint8_t> luma(static_cast<size_t>(w) * static_cast<size_t>(h));
        f.read(reinterpret_cast<char*>(luma.data()), static_cast<std::streamsize>(luma.size()));
        ASSERT_EQ(w, 800);
        ASSERT_EQ(h, 480);
        const camera_band::Band band = camera_band::in_picture(luma.data(), w, h);
        EXPECT_TRUE(band.ok && band.number > 0) << "no camera band in the photo";
    }
    {
        SCOPED_TRACE("a clip started during the view holds the camera's frames");
        ASSERT_EQ(API_RecordStart("ipcam.avi", 60, nullptr), 0);
        ASSERT_TRUE(ut::wait_until([] { return API_RecordState() == 2; }, 10s)) << "no key frame came";
        const int64_t from = number_shown(*root);
        ASSERT_TRUE(ut::wait_until([&] { return number_shown(*root) > from + 25; }, 10s));
        EXPECT_EQ(API_RecordEnd(), 0);
        const std::string probe = run({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v",
                                       "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of",
                                       "csv=p=0", root->host("/mnt/sdcard/video/ipcam.avi")});
        int frames = 0;
        EXPECT_EQ(probe.rfind("h264,320,240,", 0), 0u) << probe;
        if (probe.rfind("h264,320,240,", 0) == 0) frames = atoi(probe.c_str() + strlen("h264,320,240,"));
        EXPECT_GE(frames, 20) << probe;
    }
    {
        SCOPED_TRACE("the stop: black, the reader gone, the camera's stream ended");
        EXPECT_TRUE(stopped_black());
        EXPECT_TRUE(ut::wait_until([&] { return camera_says("rtsp /profile_0 end") == 1; }, 10s));
    }
    {
        SCOPED_TRACE("640x480: at its size, zoomed out at 320x240");
        ASSERT_EQ(view(s[1]), 0);
        EXPECT_TRUE(numbers_rise());
        EXPECT_EQ(api_onvif_zoom_switch_cur_stream(), 0);
        EXPECT_TRUE(numbers_rise(true));
        EXPECT_TRUE(stopped_black());
    }
    {
        SCOPED_TRACE("access units led by a delimiter");
        ASSERT_EQ(view(s[2]), 0);
        EXPECT_TRUE(numbers_rise());
        EXPECT_TRUE(stopped_black());
    }
    {
        SCOPED_TRACE("a key frame past the decoder's limit: dropped, the next one shown");
        ASSERT_EQ(view(s[3]), 0);
        EXPECT_TRUE(ut::wait_until([&] { return out.text().find("does not fit the") != std::string::npos; }, 10s));
        EXPECT_EQ(camera_says("huge key frame"), 1u);
        EXPECT_TRUE(numbers_rise());
        EXPECT_TRUE(stopped_black());
    }
    {
        SCOPED_TRACE("a camera that stops sending: the stop is prompt, nothing left");
        ASSERT_EQ(view(s[4]), 0);
        // A picture on the screen (under load the stream info's probe may
        // take most of the 40 frames, so the numbers need not rise).
        EXPECT_TRUE(ut::wait_until([&] { return number_shown(*root) > 0; }, 10s));
        ASSERT_TRUE(ut::wait_until([&] { return camera_says("silent after 40 frames") == 1; }, 10s));
        const auto t0 = Clock::now();
        EXPECT_TRUE(stopped_black());
        EXPECT_LT(Clock::now() - t0, 2s);
    }
    {
        SCOPED_TRACE("a new start after it");
        ASSERT_EQ(view(s[0]), 0);
        EXPECT_TRUE(numbers_rise());
        EXPECT_TRUE(stopped_black());
    }
    const std::string printed = out.text();
    EXPECT_EQ(printed.find(kPassword), std::string::npos);
    EXPECT_EQ(printed.find("v%3Aew%40pw"), std::string::npos);
    EXPECT_NE(printed.find("-----api_start_ffmpeg4onvif[rtsp://198.18.0.2:554/profile_0]-------"), std::string::npos);
}

// Starts and stops in every phase of the reader (its thread just made, its
// RTSP exchange under way, pictures shown) on a live camera.
TEST_F(Ipcam_View, FiftyStartsAndStopsLeaveNoThreadNoStreamAndStillShow)
{
    ASSERT_NO_FATAL_FAILURE(start_camera("320x240"));
    const Onvif_Stream_Info s = login(0);
    for (int i = 0; i < 50; i++) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        const size_t started = camera_says("rtsp /profile_0 start");
        ASSERT_EQ(view(s), 0);
        if (i % 3 == 1) EXPECT_TRUE(ut::wait_until([&] { return camera_says("rtsp /profile_0 start") > started; }, 10s));
        if (i % 10 == 9) EXPECT_TRUE(numbers_rise());
        ASSERT_EQ(api_onvif_stop_mointor_one_stream(), 0);
        EXPECT_EQ(onvifMonitorState, 0);
    }
    EXPECT_TRUE(ut::wait_until([] { return reader_threads() == 0; }, 10s)) << reader_threads() << " left";
    // Every stream the camera began has ended (a TEARDOWN, or its time-out
    // for one cut off in its set-up).
    EXPECT_TRUE(ut::wait_until(
        [&] { return camera_says("rtsp /profile_0 end") == camera_says("rtsp /profile_0 start"); }, 20s))
        << camera->output();
    ASSERT_EQ(view(s), 0);
    EXPECT_TRUE(numbers_rise());
    EXPECT_TRUE(stopped_black());
}

}  // namespace
