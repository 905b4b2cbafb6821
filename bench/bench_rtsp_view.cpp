// An IP camera's picture to the unit's screen over RTSP: the simulated
// camera (tools/ip_camera, one 640x480 profile, 20 pictures a second, each
// logged with its production time) in namespace 2, indoor_app on its
// simulated board in namespace 1 viewing it from the monitor list (the camera
// saved in its camera list, its row touched: page 56 shows it), unit time at
// its real pace. For each of the
// camera's next N pictures (600 by default): from its production to the
// moment the unit's video plane (its frame-buffer file, both screens polled
// every half millisecond) first holds its number in the band: drawn (into
// either screen) and shown (the screen the pan shows; the display shows each
// picture at the next one's drawing, a prescribed hold of one frame period).
// Baseline in the same run: a bare libavformat reader and libavcodec decoder
// (one thread, low delay, as the unit's decoder) of the same camera's stream
// in a process of its own, its time to the decoded picture. Goal: the unit's
// median to the drawn picture at most the bare reader's plus 30 ms, and no
// picture lost that the bare reader got. The poll runs in the real-time class.
// Usage: bench_rtsp_view [frames]. Needs root. BENCH_VERBOSE=1 names each
// picture the unit never showed.
#include "bench_unit.h"
#include "tests/base/io_files.h"
#include "tests/support/camera_band.h"
#include "tests/support/netns.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <map>
#include <pthread.h>

namespace {

using namespace bench;

constexpr const char* kCamera = "198.18.0.2";
constexpr const char* kUrl = "rtsp://admin:tivok@198.18.0.2:554/profile_0";

long long now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// The bare reader: "bare <number> <µs>" for each picture decoded.
int bare_main(const char* url)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    avformat_network_init();
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, url, nullptr, nullptr) < 0 || avformat_find_stream_info(ic, nullptr) < 0) {
        printf("bare: cannot open the stream\n");
        return 1;
    }
    const int video = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    dec->thread_count = 1;
    dec->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (video < 0 || avcodec_open2(dec, codec, nullptr) < 0) {
        printf("bare: no H.264 video\n");
        return 1;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    printf("bare: reading\n");
    while (av_read_frame(ic, packet) >= 0) {
        if (packet->stream_index == video && avcodec_send_packet(dec, packet) == 0)
            while (avcodec_receive_frame(dec, frame) == 0) {
                const long long at = now_us();
                const int w = frame->width, h = frame->height, stride = frame->linesize[0];
                const uint8_t* luma = frame->data[0];
                const camera_band::Band b = camera_band::read([&](int x, int y) {
                    const int l = luma[static_cast<size_t>(y * h / 480) * static_cast<size_t>(stride) +
                                       static_cast<size_t>(x * w / 640)];
                    return l > 170 ? 1 : l < 80 ? 0 : -1;
                });
                if (b.ok && b.address == 0 && b.number != 0) printf("bare %u %lld\n", b.number, at);
                av_frame_unref(frame);
            }
        av_packet_unref(packet);
    }
    return 0;
}

double at_rank(std::vector<double> v, double q)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// "<word> <number> <µs>" lines: number to its first time.
std::map<uint32_t, long long> timed(Lines& lines, const std::string& word)
{
    std::map<uint32_t, long long> out;
    for (const Line& l : lines.all(word + " ", Clock::time_point{}, Clock::time_point::max())) {
        unsigned number = 0;
        long long us = 0;
        if (l.text.rfind(word + " ", 0) == 0 && sscanf(l.text.c_str() + word.size() + 1, "%u %lld", &number, &us) == 2)
            out.emplace(number, us);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--bare") return bare_main(argv[2]);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    const int frames = argc > 1 ? std::max(20, atoi(argv[1])) : 600;
    const bool verbose = getenv("BENCH_VERBOSE") != nullptr;
    std::string why;
    if (!ut::netns_available(&why)) {
        printf("bench_rtsp_view: %s\n", why.c_str());
        return 2;
    }
    ut::Netns_Group net(2, "brtsp");
    if (!net.ok()) {
        printf("bench_rtsp_view: %s\n", net.error().c_str());
        return 1;
    }
    ut::Temp_Root root;
    {
        ut::Child prep({"/bin/sh", ut::source_path("scripts/prepare-root.sh"), root.dir(), ut::build_path("")});
        if (prep.wait_exit(std::chrono::seconds(60)) != 0) {
            printf("bench_rtsp_view: the unit root was not prepared\n");
            return 1;
        }
    }
    root.write("/mnt/nand1-1/route.sh", "#!/bin/sh\n/sbin/ifconfig wlan0 " + net.address_text(1) + " up #ip\n");
    // The camera saved as the camera pages save it, and a view as long as the
    // longest monitor time.
    root.write("/mnt/nand1-2/IPC_MonRes_table.csv",
               "[TABLE_KEY_NAME]\r\nkey=,IPC_NAME,USER_NAME,USER_PWD,CHANNEL,DEVICE_URL,IPC_ID\r\nmax=,40,40,40,1,100,40"
               "\r\n[TABLE_KEY_VALUE]\r\nvalue=,Camera,admin,tivok,0,http://198.18.0.2/onvif/device_service,Camera\r\n");
    root.write(IO_DATA_TABLE_FILE, io_test::with_value(root.read(IO_DATA_TABLE_FILE), ID_52_MONITOR_TIME_LIMIT, "600"));

    std::vector<pid_t> pids;
    auto finish = [&](int code, const char* what) {
        if (what != nullptr) fprintf(stderr, "bench_rtsp_view: %s\n", what);
        for (pid_t p : pids) kill(p, SIGKILL);
        for (pid_t p : pids) waitpid(p, nullptr, 0);
        return code;
    };
    auto piped = [&](const std::vector<std::string>& argv, Lines& out) {
        int fd[2];
        if (pipe(fd) != 0) return;
        pids.push_back(spawn(argv, root.dir(), fd[1]));
        close(fd[1]);
        out.start(fd[0]);
    };
    Lines camera, unit, bare;
    Clock::time_point t;
    piped(net.exec_argv(2, {"/usr/bin/python3", ut::source_path("tools/ip_camera/ip_camera.py"), "--ip", kCamera,
                            "--profiles", "640x480", "--log-frames"}),
          camera);
    if (!camera.find("ip_camera: ready", Clock::time_point{}, &t, 30000)) return finish(1, "the camera did not start");
    pids.push_back(spawn({ut::build_path("tools/unit_sim/unit_sim"), "--root", root.dir(), "--no-console", "--quiet"},
                         root.dir(), -1));
    const int ctl = connect_control(root.dir());
    if (ctl < 0) return finish(1, "no simulator");
    piped(net.exec_argv(1, {ut::build_path("base/indoor_app")}), unit);
    if (!unit.find("registration: role ", Clock::time_point{}, &t, 90000)) return finish(1, "the unit did not come up");
    const Clock::time_point asked = Clock::now();
    command(ctl, "page-open 2");
    if (!unit.find("menu: page 2 shown", asked, &t, 30000)) return finish(1, "no monitor list");
    command(ctl, "touch 512 133");  // the camera's row
    if (!unit.find("the camera's first picture", asked, &t, 30000)) return finish(1, "the unit shows no picture");
    piped(net.exec_argv(1, {argv[0], "--bare", kUrl}), bare);
    if (!bare.find("bare ", asked, &t, 30000)) return finish(1, "the bare reader decodes nothing");

    sched_param sp{};
    sp.sched_priority = sched_get_priority_min(SCHED_RR) + 1;
    pthread_setschedparam(pthread_self(), SCHED_RR, &sp);
    const camera_band::Remote_View_Poll plane(root);
    if (!plane.ok()) return finish(1, "the unit's frame buffer cannot be mapped");
    std::this_thread::sleep_for(std::chrono::seconds(1));  // both readers settled
    const long long begin = now_us();
    std::map<uint32_t, long long> drawn, shown;
    std::vector<uint32_t> judged;
    long long last_made = 0, counted = 0;
    const long long limit = begin + (frames / 20 + 30) * 1000000LL;
    for (;;) {
        int64_t n[2];
        int on = 0;
        const long long at = now_us();
        if (plane.screens(n, &on)) {
            for (int s = 0; s < 2; s++)
                if (n[s] > 0) drawn.emplace(static_cast<uint32_t>(n[s]), at);
            if (n[on] > 0) shown.emplace(static_cast<uint32_t>(n[on]), at);
        }
        if (static_cast<int>(judged.size()) < frames && at - counted > 100000) {  // the camera's log, now and then
            counted = at;
            judged.clear();
            for (const auto& [number, made] : timed(camera, "frame"))
                if (made >= begin && static_cast<int>(judged.size()) < frames) {
                    judged.push_back(number);
                    last_made = made;
                }
        }
        if (static_cast<int>(judged.size()) == frames && at - last_made > 1000000) break;
        if (at > limit) break;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    command(ctl, "touch 720 437");  // the view's back item

    const auto made = timed(camera, "frame");
    const auto decoded = timed(bare, "bare");
    std::vector<double> bare_ms, drawn_ms, shown_ms, hold_ms;
    int bare_got = 0, unit_drawn = 0, unit_shown = 0, lost = 0;
    for (uint32_t j : judged) {
        const long long m = made.at(j);
        const auto b = decoded.find(j);
        const auto d = drawn.find(j), s = shown.find(j);
        if (b != decoded.end()) {
            bare_got++;
            bare_ms.push_back((b->second - m) / 1000.0);
        }
        if (d != drawn.end()) {
            unit_drawn++;
            drawn_ms.push_back((d->second - m) / 1000.0);
        }
        if (s != shown.end()) {
            unit_shown++;
            shown_ms.push_back((s->second - m) / 1000.0);
            if (d != drawn.end()) hold_ms.push_back((s->second - d->second) / 1000.0);
        }
        if (b != decoded.end() && s == shown.end()) {
            lost++;
            if (verbose) {
                // Shown from the next picture's drawing until the one after.
                const auto next = drawn.find(j + 1), after = drawn.find(j + 2);
                printf("  picture %u: bare reader +%.1f ms, drawn %s, never shown", j, (b->second - m) / 1000.0,
                       d != drawn.end() ? ("+" + std::to_string((d->second - m) / 1000.0) + " ms").c_str() : "never");
                if (next != drawn.end() && after != drawn.end())
                    printf(" (the next two drawn %.1f ms apart)", (after->second - next->second) / 1000.0);
                printf("\n");
            }
        }
    }
    // The camera's own stalls: gaps over two frame periods between pictures.
    int stalls = 0;
    double worst_gap = 0;
    for (size_t i = 1; i < judged.size(); i++) {
        const double gap = (made.at(judged[i]) - made.at(judged[i - 1])) / 1000.0;
        worst_gap = std::max(worst_gap, gap);
        if (gap > 100.0) stalls++;
    }
    const double bare_median = at_rank(bare_ms, 0.5), drawn_median = at_rank(drawn_ms, 0.5);
    printf("bench_rtsp_view: %zu pictures of the camera (640x480, 20 a second) over RTSP\n", judged.size());
    printf("  bare reader, to the decoded picture: median %.1f ms, 95th %.1f ms, %d got\n", bare_median,
           at_rank(bare_ms, 0.95), bare_got);
    printf("  unit, to the picture drawn:          median %.1f ms, 95th %.1f ms, %d drawn (%+.1f ms on the bare reader)\n",
           drawn_median, at_rank(drawn_ms, 0.95), unit_drawn, drawn_median - bare_median);
    printf("  unit, to the picture shown:          median %.1f ms, 95th %.1f ms, %d shown (the hold until the next "
           "pan: median %.1f ms)\n",
           at_rank(shown_ms, 0.5), at_rank(shown_ms, 0.95), unit_shown, at_rank(hold_ms, 0.5));
    printf("  pictures the bare reader got that the unit never showed: %d\n", lost);
    printf("  the camera's gaps over 100 ms between pictures: %d (worst %.1f ms)\n", stalls, worst_gap);
    const bool met = !judged.empty() && drawn_median <= bare_median + 30.0 && lost == 0;
    printf("  goal (drawn median at most the bare reader's + 30 ms, none lost): %s\n", met ? "MET" : "NOT MET");
    return finish(0, nullptr);
}
