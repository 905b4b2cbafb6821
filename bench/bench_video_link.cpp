// Camera to screen across units: unit B (198.18.0.2) watches unit A's camera
// (198.18.0.1), each indoor_app on a simulated board of its own in a network
// namespace, unit time at its real pace. For each of N frames (600 by
// default): from its production (its announcement on A's camera ring, which
// this program also listens to) to the moment B's visible video screen (its
// frame-buffer file, polled) first shows its number in the band. Median and
// 95th percentile; goal: median at most 150 ms, of which one frame period
// (50 ms) is the display's prescribed hold. And the frames B shows against
// the 20 a second the camera makes: goal no frame lost. Baseline of the same
// run: the camera's own frame period as announced.
// Usage: bench_video_link [frames]. Needs root.
#include "bench_unit.h"
#include "platform/camera_shm.h"
#include "tests/call/fork_units.h"
#include "tests/support/camera_band.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <poll.h>

namespace {

using namespace bench;

struct Board {
    std::unique_ptr<ut::Temp_Root> root;
    pid_t sim = -1, unit = -1;
    int ctl = -1;
    Lines unit_out;
};

bool start(const ut::Netns_Group& net, int n, Board& b)
{
    b.root = std::make_unique<ut::Temp_Root>();
    if (fork_units::prepare(net, *b.root, n, 0, "0x05") != 0) return false;
    const std::string root = b.root->dir();
    b.sim = spawn({ut::build_path("tools/unit_sim/unit_sim"), "--root", root, "--no-console", "--quiet"}, root, -1,
                  nullptr, true);
    b.ctl = connect_control(root);
    if (b.ctl < 0) return false;
    command(b.ctl, std::string("serial ") + fork_units::kChip[n]);
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) return false;
    b.unit = spawn(net.exec_argv(n, {ut::build_path("base/indoor_app")}), root, pipe_fd[1]);
    close(pipe_fd[1]);
    b.unit_out.start(pipe_fd[0]);
    Clock::time_point t;
    return b.unit_out.find("init_one_multicast_server ok!", Clock::time_point{}, &t, 60000) &&
           b.unit_out.find("[hook] ICP_MonitorInit", Clock::time_point{}, &t, 60000);
}

void stop(Board& b)
{
    if (b.unit > 0) kill(b.unit, SIGKILL);
    if (b.sim > 0) kill(b.sim, SIGTERM);
    if (b.unit > 0) waitpid(b.unit, nullptr, 0);
    if (b.sim > 0) waitpid(b.sim, nullptr, 0);
}

double at_rank(std::vector<double> v, double q)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// The camera's announcements, each stamped on arrival: frame number's low 16 bits to time.
struct Announcements {
    std::mutex lock;
    std::map<uint32_t, Clock::time_point> at;
    std::vector<Clock::time_point> all;
    std::atomic<bool> run{true};
};

void listen_camera(int fd, Announcements* a)
{
    while (a->run.load()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        uint8_t packet[camera_shm::kAnnounceSize];
        if (recv(fd, packet, sizeof packet, 0) != static_cast<ssize_t>(sizeof packet)) return;
        const auto now = Clock::now();
        std::lock_guard<std::mutex> g(a->lock);
        a->at[camera_shm::get32(packet) & 0xFFFF] = now;
        a->all.push_back(now);
    }
}

int64_t band_on(const ut::Temp_Root& root) { return camera_band::remote_view_number(root); }

}  // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    const int frames = argc > 1 ? std::max(20, atoi(argv[1])) : 600;
    std::string why;
    if (!ut::netns_available(&why)) {
        printf("bench_video_link: %s\n", why.c_str());
        return 2;
    }
    ut::Netns_Group net(2, "bvlink");
    if (!net.ok()) {
        printf("bench_video_link: %s\n", net.error().c_str());
        return 1;
    }
    Board a, b;
    auto fail = [&](const char* what) {
        fprintf(stderr, "bench_video_link: %s\n", what);
        stop(a);
        stop(b);
        return 1;
    };
    if (!start(net, 1, a) || !start(net, 2, b)) return fail("a unit did not come up");
    Clock::time_point t0 = Clock::now(), t;
    command(b.ctl, "video-watch 198.18.0.1 5 150");
    if (!b.unit_out.find("video input: watch 198.18.0.1 5 150: 0", t0, &t, 30000)) return fail("B does not watch A");

    // Listen to A's camera ring beside A's capture.
    const std::string cam = a.root->dir() + camera_shm::kSocketPath;
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", cam.c_str());
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("no camera socket");
    Announcements ann;
    std::thread listener(listen_camera, fd, &ann);

    // Settle: the first key frame on B's screen.
    const auto settle = Clock::now() + std::chrono::seconds(20);
    while (band_on(*b.root) < 0 && Clock::now() < settle) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (band_on(*b.root) < 0) {
        ann.run = false;
        listener.join();
        return fail("B's screen never showed A's camera");
    }

    std::vector<double> latency;
    std::map<uint32_t, bool> seen;
    int64_t last = -1;
    int late = 0;
    const Clock::time_point begin = Clock::now();
    while (static_cast<int>(seen.size()) < frames && Clock::now() - begin < std::chrono::seconds(frames / 10 + 30)) {
        const int64_t n = band_on(*b.root);
        const auto now = Clock::now();
        if (n >= 0 && n != last) {
            last = n;
            std::lock_guard<std::mutex> g(ann.lock);
            auto it = ann.at.find(static_cast<uint32_t>(n));
            if (it != ann.at.end() && it->second >= begin && seen.emplace(static_cast<uint32_t>(n), true).second)
                latency.push_back(ms_since(it->second, now));
            else if (it == ann.at.end())
                late++;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const Clock::time_point end = Clock::now();
    ann.run = false;
    listener.join();
    close(fd);

    int made = 0;
    std::vector<double> period;
    {
        std::lock_guard<std::mutex> g(ann.lock);
        Clock::time_point prev{};
        for (const auto& x : ann.all) {
            if (x < begin || x >= end) continue;
            if (prev != Clock::time_point{}) period.push_back(ms_since(prev, x));
            prev = x;
            made++;
        }
    }
    command(b.ctl, "video-unwatch");
    stop(a);
    stop(b);

    const double seconds = ms_since(begin, end) / 1000.0;
    const double shown_rate = static_cast<double>(seen.size()) / seconds;
    const double made_rate = static_cast<double>(made) / seconds;
    const double med = at_rank(latency, 0.5), p95 = at_rank(latency, 0.95);
    printf("bench_video_link: %zu frames shown on B in %.1f s, camera made %d\n", seen.size(), seconds, made);
    printf("camera frame period (baseline): median %.1f ms\n", at_rank(period, 0.5));
    printf("camera to B's screen: median %.1f ms, 95th percentile %.1f ms (goal median <= 150 ms, one 50 ms hold "
           "included)\n",
           med, p95);
    printf("frame rate on B: %.2f/s against the camera's %.2f/s, %d frames not shown (goal none lost)%s\n", shown_rate,
           made_rate, std::max(0, made - static_cast<int>(seen.size())), late > 0 ? " (unknown numbers seen)" : "");
    const bool met = med <= 150.0 && static_cast<int>(seen.size()) >= made - 1;
    printf("goal %s\n", met ? "MET" : "NOT MET");
    return 0;
}
