// Camera capture and H.264 encoding against the simulated board's camera:
// the local view on the screen, the multicast stream as a watching unit
// receives and decodes it, the shared capture open, the restart after 500
// opens, and opening and closing under load.
#include "media/video/video_capture.h"
#include "camera_band.h"
#include "media/video/video_fragment.h"
#include "netns.h"
#include "stdout_capture.h"
#include "video_frag_util.h"

#include "media/audio/system_setting.h"
#include "platform/camera_shm.h"
#include "platform/fb_shm.h"
#include "platform/plat_time.h"
#include "platform/video_dev.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

using camera_band::Band;
using camera_band::screen_band;

// The white ink of the source's name at the top left of the picture, as the
// LCD shows it: the positions of its white pixels.
std::vector<int> name_ink(const ut::Temp_Root& root)
{
    std::vector<int> ink;
    ut::Screen s = ut::Screen::shared_file(root);
    if (!s.ok()) return ink;
    for (int y = 0; y < 90; y++)
        for (int x = 0; x < 400; x++) {
            const uint16_t p = s.pixel(x, y);
            if ((p >> 11) >= 28 && ((p >> 5) & 63) >= 56 && (p & 31) >= 28) ink.push_back(y * 400 + x);
        }
    return ink;
}

struct Sim_Fixture : ::testing::Test {
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim;
    std::unique_ptr<ut::Sim_Control> ctl;
    void SetUp() override
    {
        sim = ut::start_sim(root);
        ASSERT_NE(sim, nullptr);
        ctl = std::make_unique<ut::Sim_Control>(root);
        ASSERT_TRUE(ctl->connect());
        camera_process_state_init();
    }
    std::string camera() { return ctl->cmd("camera"); }
};

}  // namespace

// The local view puts the camera's picture on the LCD: the band's numbers
// rise, and the source is the idle one until a door station calls.
TEST_F(Sim_Fixture, LocalCaptureShowsTheCameraOnTheScreen)
{
    API_LocalCaptureOn();
    Band first;
    ASSERT_TRUE(ut::wait_until(
        [&] {
            first = screen_band(root);
            return first.ok && first.number > 0;
        },
        20s))
        << "no camera picture on the screen";
    EXPECT_EQ(first.address, 0u) << "the idle source";
    const std::vector<int> idle_name = name_ink(root);
    EXPECT_GT(idle_name.size(), 50u) << "the idle source's name is written on the picture";
    Band later;
    ASSERT_TRUE(ut::wait_until(
        [&] {
            later = screen_band(root);
            return later.ok && later.number > first.number + 3;
        },
        20s));
    bool ok = false;
    ctl->cmd("bus-call door1", &ok);
    ASSERT_TRUE(ok);
    Band door;
    EXPECT_TRUE(ut::wait_until(
        [&] {
            door = screen_band(root);
            return door.ok && door.address == 52;
        },
        20s))
        << "door station 1's address in the band, got " << door.address;
    std::vector<int> door_name;
    EXPECT_TRUE(ut::wait_until(
        [&] {
            door_name = name_ink(root);
            return door_name.size() > 50 && door_name != idle_name;
        },
        20s))
        << "the door station's name in place of the idle source's";
    EXPECT_GT(door.number, later.number);
    EXPECT_NE(camera().find("capture open"), std::string::npos);
    // The sensor's controls reach the capture unit while it runs.
    EXPECT_EQ(SetSensorBrigness(video_capture_device(), 77), 1);
    EXPECT_EQ(video_dev_control(VIDEO_CTRL_BRIGHTNESS), 77);
    EXPECT_EQ(set_sensor_vd_format(1), 0);
    EXPECT_EQ(get_sensor_vd_format(), 1);
    API_LocalCaptureOff();
    EXPECT_TRUE(ut::wait_until([&] { return camera().find("capture closed") != std::string::npos; }, 10s));
}

// camera-file plays a video file in place of the pattern, the band over it.
TEST_F(Sim_Fixture, CameraPlaysAFile)
{
    const std::string red = root.dir() + "/red.avi";
    ut::Child make({"/usr/bin/ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=red:size=320x240:rate=20",
                    "-t", "1", "-c:v", "mpeg4", "-y", red});
    ASSERT_EQ(make.wait_exit(60s), 0);
    bool ok = false;
    ctl->cmd("camera-file " + red, &ok);
    ASSERT_TRUE(ok);
    API_LocalCaptureOn();
    auto reddish = [](uint16_t px) { return (px >> 11) > 20 && ((px >> 5) & 0x3F) < 16 && (px & 0x1F) < 10; };
    EXPECT_TRUE(ut::wait_until(
        [&] {
            ut::Screen s = ut::Screen::shared_file(root);
            return s.ok() && reddish(s.pixel(100, 100)) && reddish(s.pixel(600, 300)) && camera_band::on_screen(s).ok;
        },
        20s))
        << "the file's picture with the band on the screen";
    ctl->cmd("camera-file nothing-here.avi", &ok);
    EXPECT_FALSE(ok);
    API_LocalCaptureOff();
}

// The local view and the multicast sender share one capture open; closing
// one leaves the other's capture running; the last close ends it.
TEST_F(Sim_Fixture, UsersShareOneCaptureOpen)
{
    const uint32_t opens = capture_turn_on_count();
    EXPECT_EQ(open_video_capture_device(CAPTURE_USER_LOCAL), CAPTURE_USER_LOCAL);
    EXPECT_EQ(open_video_capture_device(CAPTURE_USER_MULTICAST), CAPTURE_USER_LOCAL | CAPTURE_USER_MULTICAST);
    EXPECT_EQ(capture_turn_on_count(), opens + 1);
    EXPECT_EQ(close_video_capture_device(CAPTURE_USER_LOCAL), CAPTURE_USER_MULTICAST);
    EXPECT_EQ(h264_encode_is_enable(), 1);
    const Band a = [&] {
        Band b;
        ut::wait_until([&] { return (b = screen_band(root)).ok; }, 20s);
        return b;
    }();
    ASSERT_TRUE(a.ok);
    EXPECT_TRUE(ut::wait_until([&] { return screen_band(root).number > a.number + 2; }, 20s))
        << "the capture goes on for the multicast user";
    EXPECT_NE(camera().find("capture open, "), std::string::npos);
    EXPECT_NE(camera().find(" 1 opens"), std::string::npos) << camera();
    EXPECT_EQ(close_video_capture_device(CAPTURE_USER_MULTICAST), 0u);
    EXPECT_EQ(h264_encode_is_enable(), 0);
    EXPECT_TRUE(ut::wait_until([&] { return camera().find("capture closed") != std::string::npos; }, 10s));
}

// The calls nothing makes yet: the sensor's crop limits, the preview's
// format back to playback, and the video plane mapped for drawing.
TEST_F(Sim_Fixture, CropInfoPreviewFormatAndTheMappedVideoPlane)
{
    V4lObj* o = InitV4l(640, 480);  // the preview's format set, as at every open
    ASSERT_NE(o, nullptr);
    Video_Crop_Cap cap{};
    Video_Crop crop{};
    ASSERT_EQ(QueryV4LZoomInfo(o, &cap, &crop), 0);
    EXPECT_EQ(cap.bounds.width, static_cast<uint32_t>(VIDEO_SENSOR_WIDTH));
    EXPECT_EQ(cap.bounds.height, static_cast<uint32_t>(VIDEO_SENSOR_HEIGHT));
    EXPECT_EQ(cap.defrect.width, cap.bounds.width);
    EXPECT_EQ(crop.c.left, 0);
    EXPECT_EQ(crop.c.width, cap.bounds.width);
    EXPECT_EQ(crop.c.height, cap.bounds.height);

    // The LCD's video format, as the frame buffer holds it.
    auto format = [&] {
        fb_shm::Snapshot shot;
        std::string why;
        EXPECT_TRUE(fb_shm::read_snapshot(root.host(fb_shm::kUnitPath), shot, why)) << why;
        return shot.word(fb_shm::W_LCD_VIDEO_FORMAT);
    };
    EXPECT_EQ(format(), 5u);
    ASSERT_EQ(StopFBPreviewFormat(o), 0);
    EXPECT_EQ(format(), 1u);
    CloseV4LDevice(o);
    V4lObj closed{};
    EXPECT_EQ(QueryV4LZoomInfo(&closed, &cap, &crop), -1);
    EXPECT_EQ(StopFBPreviewFormat(&closed), -1);

    // A picture written through the mapping is what the screen shows.
    Fb_Device fb;
    ASSERT_EQ(InitFBDevice(&fb), 0);
    EXPECT_EQ(fb.width, 800);
    EXPECT_EQ(fb.height, 480);
    ASSERT_EQ(fb.bytes_per_pixel, 2);
    for (int y = 100; y < 120; y++)
        for (int x = 200; x < 260; x++) {
            fb.mem[(static_cast<size_t>(y) * fb.width + x) * 2] = 0x1F;  // blue, RGB565
            fb.mem[(static_cast<size_t>(y) * fb.width + x) * 2 + 1] = 0x00;
        }
    ut::Screen s = ut::Screen::shared_file(root);
    ASSERT_TRUE(s.ok()) << s.error();
    std::string why;
    EXPECT_TRUE(s.all(200, 100, 60, 20, 0x001F, &why)) << why;
    CloseFBDevice(&fb);
    EXPECT_EQ(fb.fd, -1);
    setenv("UNIT_FB", "0", 1);
    EXPECT_EQ(InitFBDevice(&fb), -1);
    unsetenv("UNIT_FB");
}

// Opens that fail (no camera here) count too: after the 500th, a menu close
// restarts the unit.
TEST(VideoCapture, The500thOpenArmsTheHardwareRestart)
{
    ut::Temp_Root root;
    camera_process_state_init();
    {
        ut::Stdout_Capture out;
        for (int i = 0; i < CAPTURE_RESTART_OPENS - 1; i++) EXPECT_EQ(open_video_capture_device(CAPTURE_USER_LOCAL), 0u);
        capture_turn_on_just_full(0);
        EXPECT_EQ(out.text().find("HardwareRestar"), std::string::npos);
        EXPECT_NE(out.text().find("Can not open video device, abort!!"), std::string::npos);
    }
    ut::Stdout_Capture out;
    EXPECT_EQ(open_video_capture_device(CAPTURE_USER_LOCAL), 0u);
    EXPECT_EQ(capture_turn_on_just_full(7), 7);
    EXPECT_NE(out.text().find("HardwareRestar: the MCU is asked for a global reset"), std::string::npos);
}

// Two users opening and closing at once, while frames are encoded: the
// encoder is never closed under an encode (the sanitizers would say).
TEST_F(Sim_Fixture, OpenCloseStress)
{
    resolution_type = 0;
    std::atomic<bool> failed{false};
    auto user = [&](uint32_t bit) {
        for (int i = 0; i < 6; i++) {
            if ((open_video_capture_device(bit) & bit) == 0) failed = true;
            plat_sleep_ms(60 + 20 * static_cast<int>(bit));
            close_video_capture_device(bit);
        }
    };
    std::thread a(user, CAPTURE_USER_LOCAL), b(user, CAPTURE_USER_MULTICAST);
    a.join();
    b.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(h264_encode_is_enable(), 0);
    EXPECT_TRUE(ut::wait_until([&] { return camera().find("capture closed") != std::string::npos; }, 10s));
}

namespace {

struct Received_Frame {
    uint16_t seq;
    uint32_t ts;
    std::vector<uint8_t> bytes;
};

bool sps_led(const std::vector<uint8_t>& f)
{
    return f.size() > 5 && f[0] == 0 && f[1] == 0 && f[2] == 0 && f[3] == 1 && (f[4] & 0x1F) == 7;
}

// A watching unit: joins the group on its interface, reassembles frames.
class Watcher {
public:
    Watcher(const ut::Netns_Group& net, int unit) : net_(net), unit_(unit) {}
    ~Watcher() { stop(); }
    bool start()
    {
        std::atomic<int> ready{0};
        thread_ = std::thread([&] {
            if (!net_.enter(unit_)) {
                ready = -1;
                return;
            }
            fd_ = socket(AF_INET, SOCK_DGRAM, 0);
            int on = 1;
            setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            int size = 4 << 20;
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
            timeval limit{0, 200000};
            setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(28101);
            ip_mreq m{};
            m.imr_multiaddr.s_addr = inet_addr("236.6.8.1");
            m.imr_interface.s_addr = net_.address(unit_);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
                setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
                ready = -1;
                return;
            }
            ready = 1;
            std::vector<uint8_t> buf(1500);
            while (!stop_) {
                const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
                if (n <= 0) continue;
                CVideoPackProcessor_ProcPack(buf.data(), static_cast<int>(n));
                CVideoPackProcessor_LockNode();
                while (Video_Frame_Node* node = CVideoPackProcessor_PickPack()) {
                    Received_Frame f{node->seq, node->time_stamp,
                                     std::vector<uint8_t>(node->buffer, node->buffer + node->bytes_received)};
                    CVideoPackProcessor_ReturnNode(node);
                    std::lock_guard<std::mutex> g(lock_);
                    frames_.push_back(std::move(f));
                }
                CVideoPackProcessor_UnLockNode();
            }
            close(fd_);
        });
        ut::wait_until([&] { return ready != 0; }, 10s);
        return ready == 1;
    }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::vector<Received_Frame> frames()
    {
        std::lock_guard<std::mutex> g(lock_);
        return frames_;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(lock_);
        return frames_.size();
    }

private:
    const ut::Netns_Group& net_;
    int unit_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<Received_Frame> frames_;
};

// Decodes a stream's frames in order; the size of the pictures (0 x 0 when
// one failed to decode).
std::pair<int, int> decode_all(const std::vector<Received_Frame>& frames, int* decoded)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* p = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    std::pair<int, int> size{0, 0};
    *decoded = 0;
    for (const auto& fr : frames) {
        p->data = const_cast<uint8_t*>(fr.bytes.data());
        p->size = static_cast<int>(fr.bytes.size());
        if (avcodec_send_packet(ctx, p) < 0) continue;
        while (avcodec_receive_frame(ctx, f) == 0) {
            (*decoded)++;
            size = {f->width, f->height};
        }
    }
    av_frame_free(&f);
    av_packet_free(&p);
    avcodec_free_context(&ctx);
    return size;
}

struct Multicast_Fixture : Sim_Fixture {
    std::unique_ptr<ut::Netns_Group> net;
    std::unique_ptr<Watcher> watcher;
    void SetUp() override
    {
        Sim_Fixture::SetUp();
        if (HasFatalFailure()) return;
        std::string why;
        if (!ut::netns_available(&why)) GTEST_SKIP() << why;
        net = std::make_unique<ut::Netns_Group>(2, "vcap");
        ASSERT_TRUE(net->ok()) << net->error();
        CVideoPackProcessor_InitNode();
        watcher = std::make_unique<Watcher>(*net, 2);
        ASSERT_TRUE(watcher->start());
        ASSERT_TRUE(net->enter(1));  // the capture thread starts in unit 1
    }
    void TearDown() override
    {
        if (watcher) watcher->stop();
        API_ToMulticastLeave();
    }
};

}  // namespace

// The stream as a watching unit receives it: consecutive frames at least
// 50 ms apart, each key frame led by SPS, every 40th frame a key frame and
// one right after a subscriber's trigger.
TEST_F(Multicast_Fixture, StreamDecodesWithKeyFramesOnTime)
{
    resolution_type = 0;
    API_ToMulticastJoin(28101, inet_addr("236.6.8.1"));
    ASSERT_TRUE(ut::wait_until([&] { return watcher->count() >= 95; }, 60s)) << watcher->count() << " frames";
    const size_t at_trigger = watcher->count();
    trigger_send_key_frame(0);
    ASSERT_TRUE(ut::wait_until([&] { return watcher->count() >= at_trigger + 8; }, 30s));
    API_ToMulticastLeave();
    watcher->stop();
    const auto frames = watcher->frames();

    std::vector<size_t> keys;
    for (size_t i = 0; i < frames.size(); i++) {
        if (i > 0) {
            EXPECT_EQ(static_cast<uint16_t>(frames[i - 1].seq + 1), frames[i].seq) << "frame " << i;
            // Paced at 50 ms; the stamps are whole milliseconds read apart
            // from the pacing's clock, so one may fall a millisecond short.
            EXPECT_GE(frames[i].ts - frames[i - 1].ts, 49u) << "frame " << i;
        }
        if (sps_led(frames[i].bytes)) keys.push_back(i);
    }
    ASSERT_GE(keys.size(), 2u);
    // The stream starts with a key frame (a decoder needs one), counted 1;
    // then every 40th frame until the trigger.
    EXPECT_EQ(keys[0], 0u);
    if (keys.size() > 1 && keys[1] < at_trigger) EXPECT_EQ(keys[1], 39u);
    bool cadence = false;
    for (size_t k = 2; k < keys.size(); k++)
        if (keys[k] < at_trigger) {
            EXPECT_EQ(keys[k] - keys[k - 1], 40u);
            cadence = true;
        }
    EXPECT_TRUE(cadence) << "two key frames 40 apart";
    // Right after the trigger (a frame or two may have been in flight).
    bool after = false;
    for (size_t k : keys)
        if (k >= at_trigger && k <= at_trigger + 3) after = true;
    EXPECT_TRUE(after) << "a key frame right after the trigger";
    int decoded = 0;
    const auto size = decode_all(frames, &decoded);
    EXPECT_EQ(size, std::make_pair(320, 240));
    EXPECT_GE(decoded, static_cast<int>(frames.size()) - 1);
}

// The size follows resolution_type.
class Multicast_Size : public Multicast_Fixture, public ::testing::WithParamInterface<std::tuple<int, int, int>> {};

TEST_P(Multicast_Size, PicturesHaveTheChosenSize)
{
    const auto [type, width, height] = GetParam();
    resolution_type = type;
    trigger_send_key_frame(0);
    API_ToMulticastJoin(28101, inet_addr("236.6.8.1"));
    ASSERT_TRUE(ut::wait_until([&] { return watcher->count() >= 6; }, 60s));
    API_ToMulticastLeave();
    watcher->stop();
    auto frames = watcher->frames();
    while (!frames.empty() && !sps_led(frames.front().bytes)) frames.erase(frames.begin());
    ASSERT_FALSE(frames.empty()) << "no key frame";
    int decoded = 0;
    EXPECT_EQ(decode_all(frames, &decoded), std::make_pair(width, height));
    EXPECT_GT(decoded, 0);
    if (type == 2) EXPECT_LT(frames.front().bytes.size(), 120000u) << "a key frame fits one reassembly node";
}

INSTANTIATE_TEST_SUITE_P(Resolutions, Multicast_Size,
                         ::testing::Values(std::make_tuple(0, 320, 240), std::make_tuple(1, 480, 272),
                                           std::make_tuple(2, 640, 480)));
