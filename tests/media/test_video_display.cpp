// Video decoding and display, judged on the screen: an ffmpeg-made stream
// with a numbered band, cut into fragments and sent to the group from
// another unit's namespace, shown on the LCD after API_FromMulticastJoin and
// compared with ffmpeg's own decode of the same frame. Also the decoder's
// and the scaler's edges on their own.
#include "media/video/video_display.h"
#include "media/video/video_fragment.h"
#include "netns.h"
#include "stdout_capture.h"
#include "h264_test_stream.h"
#include "video_frag_util.h"

#include "platform/fb_shm.h"
#include "platform/plat_arena.h"

#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using namespace h264_test;

constexpr int kArea = 640;  // the picture's part of each 800-pixel line
constexpr uint16_t kMarker = 0x1234;
constexpr uint32_t kStrangerBase = 0x8000;

int64_t screen_band(const ut::Screen& s)
{
    return band_of([&](int x, int y) { return s.pixel(x, y); });
}

double psnr(const ut::Screen& s, const std::vector<uint16_t>& ref)
{
    double se = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < kArea; x++) {
            const uint16_t a = s.pixel(x, y), b = ref[static_cast<size_t>(y) * 640 + x];
            const int d[3] = {((a >> 11) << 3) - ((b >> 11) << 3), (((a >> 5) & 63) << 2) - (((b >> 5) & 63) << 2),
                              ((a & 31) << 3) - ((b & 31) << 3)};
            for (int c : d) se += c * c;
        }
    const double mse = se / (640.0 * 480 * 3);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The screen not shown (the other half of the video memory), read from the
// frame buffer's file.
struct Hidden {
    fb_shm::Snapshot shot;
    bool ok = false;
    uint16_t pixel(int x, int y) const
    {
        const size_t line = shot.word(fb_shm::W_LINE_LENGTH), yres = shot.word(fb_shm::W_YRES);
        const size_t other = shot.word(fb_shm::W_PAN_Y) == 0 ? yres : 0;
        const size_t at = (other + static_cast<size_t>(y)) * line + static_cast<size_t>(x) * 2;
        return static_cast<uint16_t>(shot.video[at] | shot.video[at + 1] << 8);
    }
};
Hidden hidden_screen(const ut::Temp_Root& root)
{
    Hidden h;
    std::string why;
    h.ok = fb_shm::read_snapshot(root.host(fb_shm::kUnitPath), h.shot, why);
    return h;
}

// Paints the right 160 pixels of every line of both screens, as the
// frame buffer's far side.
void paint_right_margin(const ut::Temp_Root& root)
{
    const std::string path = root.host(fb_shm::kUnitPath);
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct stat st {};
    fstat(fd, &st);
    void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(map, MAP_FAILED);
    auto* base = static_cast<uint8_t*>(map);
    const size_t line = fb_shm::get_word(base, fb_shm::W_LINE_LENGTH);
    const size_t lines = fb_shm::get_word(base, fb_shm::W_YRES_VIRTUAL);
    uint8_t* video = base + fb_shm::get_word(base, fb_shm::W_VIDEO_OFFSET);
    const uint32_t seq = fb_shm::load_sequence(base);
    fb_shm::store_sequence(base, seq + 1);
    for (size_t y = 0; y < lines; y++)
        for (size_t x = kArea; x < 800; x++) {
            video[y * line + x * 2] = kMarker & 0xFF;
            video[y * line + x * 2 + 1] = kMarker >> 8;
        }
    fb_shm::store_sequence(base, seq + 2);
    munmap(map, static_cast<size_t>(st.st_size));
}

using Frames = std::vector<std::vector<std::vector<uint8_t>>>;

// A unit of the group sending frames, each cut into fragments: its socket
// made in the unit's namespace, frames sent one by one or streamed one every
// 40 ms by a thread of its own.
class Sender {
public:
    Sender(const ut::Netns_Group& net, int unit, uint16_t port)
    {
        std::thread([&] {
            if (!net.enter(unit)) return;
            fd_ = socket(AF_INET, SOCK_DGRAM, 0);
            in_addr local{};
            local.s_addr = net.address(unit);
            setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local);
        }).join();
        to_.sin_family = AF_INET;
        to_.sin_port = htons(port);
        to_.sin_addr.s_addr = inet_addr("236.6.8.1");
    }
    ~Sender()
    {
        join();
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void send_frame(const std::vector<std::vector<uint8_t>>& frame)
    {
        for (const auto& d : frame) sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
    }
    void stream(Frames frames, bool loop = false)
    {
        join();
        done_ = false;
        stop_ = false;
        thread_ = std::thread([this, frames = std::move(frames), loop] {
            do {
                for (const auto& frame : frames) {
                    if (stop_) break;
                    send_frame(frame);
                    std::this_thread::sleep_for(40ms);  // the sender's frame rate
                }
            } while (loop && !stop_);
            done_ = true;
        });
    }
    bool done() const { return done_; }
    void join()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    int fd_ = -1;
    sockaddr_in to_{};
    std::thread thread_;
    std::atomic<bool> done_{true}, stop_{false};
};

// The fragments of each access unit; the first one led by an access unit
// delimiter (decodable, but not a frame that starts with an SPS).
Frames fragments(const std::vector<std::vector<uint8_t>>& aus, bool aud_first = false)
{
    Frames out;
    init_send_fragment_head(send_fragment.data());  // as a sender's socket does when it opens
    for (size_t i = 0; i < aus.size(); i++) {
        std::vector<uint8_t> au = aus[i];
        if (i == 0 && aud_first) au.insert(au.begin(), {0, 0, 0, 1, 0x09, 0xF0});
        out.push_back(video_test::cut(au));
    }
    return out;
}

std::string maddr(const ut::Netns_Group& net, int unit)
{
    ut::Child ip(net.exec_argv(unit, {"ip", "maddr", "show", "dev", "wlan0"}));
    ip.wait_exit(20s);
    return ip.output();
}

struct View_Fixture : ::testing::Test {
    ut::Temp_Root root;
    std::unique_ptr<ut::Netns_Group> net;
    void SetUp() override
    {
        std::string why;
        if (!ut::netns_available(&why)) GTEST_SKIP() << why;
        net = std::make_unique<ut::Netns_Group>(3, "vdsp");
        ASSERT_TRUE(net->ok()) << net->error();
        video_process_state_init();
        ASSERT_TRUE(net->enter(2));  // the viewing unit's threads start here
    }
    void TearDown() override { API_FromMulticastLeave(); }
    uint32_t join(int type)
    {
        API_FromMulticastSender(net->address(1));
        return API_FromMulticastJoin(static_cast<uint16_t>(28100 + type), inet_addr("236.6.8.1"), type);
    }
};

bool black_area(const ut::Screen& s)
{
    return s.all(0, 0, kArea, 480, 0);
}

// A picture of the stream numbered [low, high) is on the screen (not black).
bool shows(const ut::Temp_Root& root, int64_t low, int64_t high)
{
    const ut::Screen s = ut::Screen::shared_file(root);
    if (!s.ok() || black_area(s)) return false;
    const int64_t b = screen_band(s);
    return b >= low && b < high;
}

}  // namespace

// The sender's pictures on the screen at every resolution type: nothing
// until a frame led by an SPS, then ffmpeg's own picture (the smaller types
// scaled to the 640 x 480 area), the right 160 pixels of each line left
// alone, and the picture shown one behind the last decoded.
class View_Type : public View_Fixture, public ::testing::WithParamInterface<int> {};

TEST_P(View_Type, ShowsTheSenderPictures)
{
    const int type = GetParam();
    constexpr int kFrames = 30, kFirstKey = 10;
    const Stream st = make_stream(root, type, kFrames, 0);
    ASSERT_TRUE(st.ok) << st.why;
    EXPECT_EQ(join(type), DISPLAY_USER_MULTICAST);
    ASSERT_TRUE(ut::wait_until([] { return video_process_state_get() == 2; }, 20s));
    paint_right_margin(root);
    Sender sender(*net, 1, static_cast<uint16_t>(28100 + type));
    ASSERT_TRUE(sender.ok());
    const Frames frames = fragments(st.aus, true);
    const auto hidden_band = [&] {
        const Hidden h = hidden_screen(root);
        return h.ok ? band_of([&](int x, int y) { return h.pixel(x, y); }) : -1;
    };

    // Frames before the first one led by an SPS are not decoded: the SPS-led
    // frame is drawn into the hidden screen and the screen shown stays black.
    for (int k = 0; k < kFirstKey; k++) {
        sender.send_frame(frames[static_cast<size_t>(k)]);
        std::this_thread::sleep_for(40ms);  // the sender's frame rate
    }
    sender.send_frame(frames[kFirstKey]);
    ASSERT_TRUE(ut::wait_until([&] { return hidden_band() == kFirstKey; }, 30s));
    std::string why;
    EXPECT_TRUE(ut::Screen::shared_file(root).all(0, 0, kArea, 480, 0, &why)) << why;

    // Then each frame sent shows the one before it, as ffmpeg decodes it.
    const double floor_db = type == 2 ? 35 : 30;
    for (int k = kFirstKey + 1; k < kFrames; k++) {
        sender.send_frame(frames[static_cast<size_t>(k)]);
        ASSERT_TRUE(ut::wait_until([&] { return shows(root, k - 1, k); }, 30s)) << "frame " << k - 1;
        const ut::Screen s = ut::Screen::shared_file(root);
        ASSERT_EQ(screen_band(s), k - 1);
        EXPECT_GE(psnr(s, st.reference[static_cast<size_t>(k - 1)]), floor_db) << "frame " << k - 1;
    }
    ASSERT_TRUE(ut::wait_until([&] { return hidden_band() == kFrames - 1; }, 30s));
    const ut::Screen s = ut::Screen::shared_file(root);
    EXPECT_EQ(screen_band(s), kFrames - 2);
    EXPECT_TRUE(s.all(kArea, 0, 800 - kArea, 480, kMarker, &why)) << why;
    const Hidden h = hidden_screen(root);
    for (int y = 0; y < 480; y += 7)
        for (int x = kArea; x < 800; x += 5) ASSERT_EQ(h.pixel(x, y), kMarker) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Resolutions, View_Type, ::testing::Values(0, 1, 2));

// Only the accepted sender is shown: a whole stream from another unit leaves
// the screen black, the accepted one's then shows.
TEST_F(View_Fixture, AnotherSendersDatagramsAreNotShown)
{
    const Stream stranger = make_stream(root, 2, 20, kStrangerBase);
    ASSERT_TRUE(stranger.ok) << stranger.why;
    const Stream own = make_stream(root, 2, 20, 0);
    ASSERT_TRUE(own.ok) << own.why;
    join(2);
    ASSERT_TRUE(ut::wait_until([] { return video_process_state_get() == 2; }, 20s));
    Sender from3(*net, 3, 28102);
    from3.stream(fragments(stranger.aus));
    bool shown = false;
    while (!from3.done()) {
        const ut::Screen s = ut::Screen::shared_file(root);
        if (s.ok() && !black_area(s)) shown = true;
    }
    EXPECT_FALSE(shown) << "a picture of unit 3, not the accepted sender";
    Sender from1(*net, 1, 28102);
    from1.stream(fragments(own.aus));
    EXPECT_TRUE(ut::wait_until([&] { return shows(root, 0, 20); }, 30s));
}

// A second start changes nothing, a stop when idle does nothing, and the
// leave stops the view, leaves the group and clears the screen.
TEST_F(View_Fixture, StartTwiceStopIdleAndLeave)
{
    EXPECT_EQ(close_h264_dec_process(), 0);
    EXPECT_EQ(video_process_state_get(), 0);
    const Stream st = make_stream(root, 2, 20, 0);
    ASSERT_TRUE(st.ok) << st.why;
    join(2);
    ASSERT_TRUE(ut::wait_until([] { return video_process_state_get() == 2; }, 20s));
    EXPECT_EQ(start_h264_dec_process(1, 28102, inet_addr("236.6.8.1"), 0), 0);
    EXPECT_EQ(video_process_state_get(), 2);
    EXPECT_NE(maddr(*net, 2).find("236.6.8.1"), std::string::npos);
    Sender sender(*net, 1, 28102);
    sender.stream(fragments(st.aus), true);
    // Still one receiver at the first size: whole pictures of the stream.
    ASSERT_TRUE(ut::wait_until(
        [&] {
            const ut::Screen s = ut::Screen::shared_file(root);
            const int64_t b = screen_band(s);
            return !black_area(s) && b >= 0 && b < 20 && psnr(s, st.reference[static_cast<size_t>(b)]) >= 35;
        },
        30s));
    EXPECT_EQ(API_FromMulticastLeave(), 0u);
    EXPECT_EQ(video_process_state_get(), 0);
    EXPECT_EQ(maddr(*net, 2).find("236.6.8.1"), std::string::npos) << "the group is left";
    const ut::Screen s = ut::Screen::shared_file(root);
    EXPECT_TRUE(black_area(s));
    sender.join();
}

// Start and stop in a loop while frames keep coming: each start shows the
// stream again, each stop ends cleanly (the sanitizers watch the rest).
TEST_F(View_Fixture, StartAndStopInALoopWithFramesFlowing)
{
    const Stream st = make_stream(root, 0, 20, 0);
    ASSERT_TRUE(st.ok) << st.why;
    Sender sender(*net, 1, 28100);
    sender.stream(fragments(st.aus), true);
    for (int round = 0; round < 6; round++) {
        join(0);
        EXPECT_TRUE(ut::wait_until([&] { return shows(root, 0, 20); }, 30s)) << "round " << round;
        API_FromMulticastLeave();
        EXPECT_EQ(video_process_state_get(), 0);
    }
    sender.join();
}

// Datagrams the kernel drops for want of room while the receive thread is
// held up (here it waits for the reassembler's lock) are counted and said
// once it reads again.
TEST_F(View_Fixture, DatagramsLostInTheReceiveBufferAreSaid)
{
    ut::Stdout_Capture out;
    join(2);
    ASSERT_TRUE(ut::wait_until([] { return video_process_state_get() == 2; }, 20s));
    Sender sender(*net, 1, 28102);
    ASSERT_TRUE(sender.ok());
    init_send_fragment_head(send_fragment.data());
    const auto frame = video_test::cut(video_test::pattern(VIDEO_FRAME_MAX));  // 100 fragments of 1,226 bytes
    CVideoPackProcessor_LockNode();
    for (int k = 0; k < 60; k++) sender.send_frame(frame);  // 7 MB, far past the buffer's room
    CVideoPackProcessor_UnLockNode();
    // The kernel gives its drop count with the next datagram it queues: one
    // more is sent until the thread has read the backlog and says it.
    const auto one = video_test::cut(video_test::pattern(100));
    const std::string said = "datagrams lost in the receive buffer";
    ASSERT_TRUE(ut::wait_until(
        [&] {
            sender.send_frame(one);
            return out.count(said) > 0;
        },
        20s))
        << out.text();
    const std::string t = out.text();
    const size_t at = t.rfind("video receive: ", t.find(said));
    unsigned lost = 0, total = 0;
    ASSERT_EQ(sscanf(t.c_str() + at, "video receive: %u datagrams lost in the receive buffer (%u since start)", &lost,
                     &total),
              2)
        << t;
    EXPECT_GT(lost, 0u);
    EXPECT_EQ(lost, total) << "the first loss is all there was since start";
}

// The decoder gives the picture of each access unit at once, and cuts or
// pads a picture of another size to its own, inside its buffers.
TEST(H264_Decoder, EachRequestGivesItsOwnPictureAtTheInitSize)
{
    ut::Temp_Root root;
    const Stream big = make_stream(root, 2, 12, 0);
    ASSERT_TRUE(big.ok) << big.why;
    const Stream small = make_stream(root, 0, 12, 0);
    ASSERT_TRUE(small.ok) << small.why;
    struct Case {
        const Stream* stream;
        int width, height;
    };
    for (const Case& c : {Case{&big, 640, 480}, Case{&big, 320, 240}, Case{&small, 640, 480}}) {
        H264Obj* d = nullptr;
        ASSERT_EQ(InitH264Dec(&d, c.width, c.height), 0);
        auto* bits = static_cast<uint8_t*>(plat_dma_alloc(H264_DEC_FRAME_BUFFER));
        for (size_t i = 0; i < c.stream->aus.size(); i++) {
            const auto& au = c.stream->aus[i];
            memcpy(bits, au.data(), au.size());
            EXPECT_GT(DecodeH264(d, bits, static_cast<int>(au.size())), 0) << "access unit " << i << " at "
                                                                           << c.width << "x" << c.height;
        }
        // The band's first block is black (numbers below 32768): the last
        // picture's top-left luma is the gradient's, its padding black.
        const size_t area = static_cast<size_t>(c.width) * c.height;
        EXPECT_GT(d->out_map[0], 30);
        if (c.stream == &small) {
            EXPECT_EQ(d->out_map[static_cast<size_t>(c.width) - 1], 0) << "padded to the right";
            EXPECT_EQ(d->out_map[area - 1], 0) << "padded below";
            EXPECT_EQ(d->out_map[area + area / 4 - 1], 128);
        }
        plat_dma_free(bits);
        CloseH264Dec(d);
    }
}

// The scaler places a picture of a given size centred in the left four
// fifths, never outside them or below the screen, and FormatConversion2
// centres a lower picture vertically.
TEST(Vpe_Scaler, PicturesStayInsideTheirArea)
{
    ut::Temp_Root root;
    const Stream st = make_stream(root, 0, 1, 0);
    ASSERT_TRUE(st.ok) << st.why;
    H264Obj* d = nullptr;
    ASSERT_EQ(InitH264Dec(&d, 320, 240), 0);
    auto* bits = static_cast<uint8_t*>(plat_dma_alloc(H264_DEC_FRAME_BUFFER));
    memcpy(bits, st.aus[0].data(), st.aus[0].size());
    ASSERT_GT(DecodeH264(d, bits, static_cast<int>(st.aus[0].size())), 0);
    struct Case {
        int dest_width, dest_height, picture_height;  // 0: FormatConversion
        int x, y, w, h;                               // where the picture lands
    };
    const Case cases[] = {
        {1024, 600, 0, 0, 0, 640, 480},   // larger than the area: the area
        {320, 240, 0, 160, 0, 320, 240},  // centred across the area
        {320, 240, 240, 160, 120, 320, 240},
        {640, 480, 0, 0, 0, 640, 480},
    };
    for (const Case& c : cases) {
        VpostObj* lcd = nullptr;
        ASSERT_EQ(InitVpost(&lcd), 0);
        VpeObj* vpe = nullptr;
        ASSERT_EQ(InitVpe2(&vpe, lcd, 320, 240, c.dest_width, c.dest_height), 0);
        for (size_t i = 0; i < lcd->map_length; i += 2) {
            lcd->map[i] = kMarker & 0xFF;
            lcd->map[i + 1] = kMarker >> 8;
        }
        for (int i = 0; i < 2; i++)  // the second pans to the first picture
            ASSERT_EQ(c.picture_height > 0 ? FormatConversion2(vpe, lcd, d, c.picture_height)
                                           : FormatConversion(vpe, lcd, d),
                      0);
        const ut::Screen s = ut::Screen::shared_file(root);
        ASSERT_TRUE(s.ok()) << s.error();
        int outside = 0, inside = 0;
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 800; x++) {
                const bool in = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                if (!in && s.pixel(x, y) != kMarker) outside++;
                if (in && s.pixel(x, y) != kMarker) inside++;
            }
        EXPECT_EQ(outside, 0) << c.dest_width << "x" << c.dest_height;
        EXPECT_GT(inside, c.w * c.h * 9 / 10) << c.dest_width << "x" << c.dest_height;
        EXPECT_EQ(CloseVpe(&vpe), 0);
        EXPECT_EQ(vpe, nullptr);
        CloseVpost(lcd);
    }
    plat_dma_free(bits);
    CloseH264Dec(d);
}
