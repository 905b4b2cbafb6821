// Camera to screen across units: unit B (198.18.0.2) watches unit A's camera
// (198.18.0.1), each indoor_app on a simulated board of its own in a network
// namespace, unit time at its real pace. For each of the camera's next N
// frames (600 by default): from its production (its announcement on A's
// camera ring, which this program also listens to) to the moment B's visible
// video screen (its frame-buffer file, polled every half millisecond) first
// shows its number in the band. Median and 95th percentile; goal: median at
// most 150 ms, of which one frame period (50 ms) is the display's prescribed
// hold. And how many of the N frames B shows: goal no frame lost. Frames
// still on their way when the N-th is made are waited for (a second), not
// counted as lost. Baseline of the same run: the camera's own frame period.
// The units' trace marks give each frame's road: the time by stage of those
// shown, and where each of the others went (passed over by A's capture, lost
// on the wire, in B's receive buffer or its reassembly, never decoded or
// drawn, or shown and missed by the poll, too briefly or while the poll was
// held up). The listener and the poll, the instrument, run in the real-time
// class above the units. BENCH_VERBOSE=1 adds each frame's road and the
// stalls of A's sender and of the poll.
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
#include <pthread.h>
#include <sched.h>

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
           b.unit_out.find("camera list loaded", Clock::time_point{}, &t, 60000);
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
    std::atomic<bool> run{true};
};

// The instrument's threads (the camera's listener, the screen's poll) run in
// the real-time class above the units' threads, so that a loaded host
// neither stamps an announcement late nor lets a picture pass unseen.
void instrument_thread()
{
    sched_param p{};
    p.sched_priority = sched_get_priority_min(SCHED_RR) + 1;
    pthread_setschedparam(pthread_self(), SCHED_RR, &p);
}

void listen_camera(int fd, Announcements* a)
{
    instrument_thread();
    while (a->run.load()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        uint8_t packet[camera_shm::kAnnounceSize];
        if (recv(fd, packet, sizeof packet, 0) != static_cast<ssize_t>(sizeof packet)) return;
        const auto now = Clock::now();
        std::lock_guard<std::mutex> g(a->lock);
        a->at[camera_shm::get32(packet) & 0xFFFF] = now;
    }
}

int64_t band_on(const ut::Temp_Root& root) { return camera_band::remote_view_number(root); }

// The road of each camera frame through both units, from their trace marks
// (UNIT_TRACE): A's capture takes the camera's frame ("camera-frame <n>"),
// encodes it ("video-encode"), and once its pacing lets it, sends it as wire
// frame s ("video-send <s>"); B puts s back together
// ("video-frame <s>"), decodes it ("video-decode <s>") and draws it into the
// hidden screen ("video-display <s>"), which the next frame's pan
// ("video-pan") shows and the one after hides.
struct Road {
    std::map<uint32_t, Clock::time_point> taken, encoded, sent;  // by camera number (low 16 bits)
    std::map<uint32_t, uint32_t> seq_of;                         // camera number to wire frame number
    std::map<uint32_t, Clock::time_point> complete, decoded;     // by wire frame number
    std::map<uint32_t, bool> no_node, given_up;
    struct Shown {
        Clock::time_point drawn, from, until;  // drawn hidden; visible from, until (max: still)
    };
    std::map<uint32_t, Shown> shown;  // by wire frame number
    int passed = 0;                   // camera frames A's capture came too late for
    long rx_lost = 0;                 // datagrams B's receive buffer dropped
};

uint32_t number_after(const std::string& text, const char* stage)
{
    const size_t at = text.find(stage);
    return at == std::string::npos ? 0 : static_cast<uint32_t>(strtoul(text.c_str() + at + strlen(stage), nullptr, 10));
}

Road read_road(Lines& a, Lines& b)
{
    Road r;
    const auto all = Clock::time_point::max();
    uint32_t camera = 0;
    bool have_camera = false;
    for (const Line& l : a.all("trace ", Clock::time_point{}, all)) {
        if (l.text.rfind("trace camera-frame ", 0) == 0) {
            camera = number_after(l.text, "camera-frame ") & 0xFFFF;
            have_camera = true;
            r.taken[camera] = l.t;
            r.passed += static_cast<int>(number_after(l.text, " passed "));
        } else if (l.text.rfind("trace video-encode ", 0) == 0 && have_camera) {
            r.encoded[camera] = l.t;
        } else if (l.text.rfind("trace video-send ", 0) == 0 && have_camera) {
            r.sent[camera] = l.t;
            r.seq_of[camera] = number_after(l.text, "video-send ");
        }
    }
    std::vector<std::pair<uint32_t, Clock::time_point>> draws;
    std::vector<Clock::time_point> pans;
    for (const Line& l : b.all("", Clock::time_point{}, all)) {
        const std::string& t = l.text;
        if (t.rfind("trace video-frame ", 0) == 0) r.complete[number_after(t, "video-frame ")] = l.t;
        else if (t.rfind("trace video-decode ", 0) == 0) r.decoded[number_after(t, "video-decode ")] = l.t;
        else if (t.rfind("trace video-no-node ", 0) == 0) r.no_node[number_after(t, "video-no-node ")] = true;
        else if (t.rfind("trace video-given-up ", 0) == 0) r.given_up[number_after(t, "video-given-up ")] = true;
        else if (t.rfind("trace video-pan ", 0) == 0) pans.push_back(l.t);
        else if (t.rfind("trace video-display ", 0) == 0) draws.emplace_back(number_after(t, "video-display "), l.t);
        else if (t.find("datagrams lost in the receive buffer") != std::string::npos)
            r.rx_lost += strtol(t.c_str() + t.find(": ") + 2, nullptr, 10);
    }
    // The pan that shows a drawn picture is the first after its draw.
    size_t p = 0;
    for (size_t i = 0; i < draws.size(); i++) {
        Road::Shown s{draws[i].second, Clock::time_point::max(), Clock::time_point::max()};
        while (p < pans.size() && pans[p] < draws[i].second) p++;
        if (p < pans.size()) s.from = pans[p];
        if (p + 1 < pans.size()) s.until = pans[p + 1];
        r.shown[draws[i].first] = s;
    }
    return r;
}

template <class Map>
bool has(const Map& m, uint32_t k)
{
    return m.find(k) != m.end();
}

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
    setenv("UNIT_TRACE", "1", 1);  // the units' marks give each frame's road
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

    // The camera's next N frames (from begin) are judged: each is shown
    // once B's visible screen carries its number. The poll goes on until
    // every one of them is shown or a second has passed since the last was
    // made, so that the frames still on their way at the end are not
    // counted as lost.
    instrument_thread();
    const camera_band::Remote_View_Poll screen(*b.root);
    if (!screen.ok()) {
        ann.run = false;
        listener.join();
        return fail("B's frame buffer cannot be mapped");
    }
    std::map<uint32_t, Clock::time_point> seen;  // camera number to the first poll that saw it
    std::vector<double> poll_gap;
    std::vector<Clock::time_point> polls;
    int64_t last = -1;
    const Clock::time_point begin = Clock::now();
    const auto limit = begin + std::chrono::seconds(frames / 10 + 30);
    std::vector<uint32_t> judged;
    Clock::time_point last_made{}, prev_poll{};
    for (;;) {
        const int64_t n = screen.number();
        const auto now = Clock::now();
        if (prev_poll != Clock::time_point{}) poll_gap.push_back(ms_since(prev_poll, now));
        prev_poll = now;
        polls.push_back(now);
        if (n >= 0 && n != last) {
            last = n;
            seen.emplace(static_cast<uint32_t>(n), now);
        }
        if (static_cast<int>(judged.size()) < frames) {
            std::lock_guard<std::mutex> g(ann.lock);
            judged.clear();
            for (const auto& [number, at] : ann.at)
                if (at >= begin && static_cast<int>(judged.size()) < frames) {
                    judged.push_back(number);
                    last_made = at;
                }
        }
        if (static_cast<int>(judged.size()) == frames) {
            bool all = true;
            for (uint32_t j : judged) all = all && has(seen, j);
            if (all || now - last_made > std::chrono::seconds(1)) break;
        }
        if (now > limit) break;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ann.run = false;
    listener.join();
    close(fd);

    std::vector<double> period, latency;
    std::map<uint32_t, Clock::time_point> made;  // the judged frames, by number, as announced
    {
        std::lock_guard<std::mutex> g(ann.lock);
        for (uint32_t j : judged) made[j] = ann.at[j];
        Clock::time_point prev{};
        for (const auto& [number, at] : made) {
            if (prev != Clock::time_point{}) period.push_back(ms_since(prev, at));
            prev = at;
        }
    }
    command(b.ctl, "video-unwatch");
    const Road road = read_road(a.unit_out, b.unit_out);
    if (getenv("BENCH_VERBOSE") != nullptr) {
        // The frames before the judged ones, from the capture's start: where A's lag comes from.
        std::lock_guard<std::mutex> g(ann.lock);
        for (const auto& [number, x] : road.sent) {
            if (has(made, number)) continue;
            const auto at = ann.at.find(number);
            const Clock::time_point taken = road.taken.at(number);
            printf("early frame %u: taken %s%.1f ms, encoded after %.1f ms, sent after %.1f ms\n", number,
                   at != ann.at.end() ? "+" : "(announcement not heard) ",
                   at != ann.at.end() ? ms_since(at->second, taken) : 0.0,
                   has(road.encoded, number) ? ms_since(taken, road.encoded.at(number)) : -1.0, ms_since(taken, x));
        }
    }
    stop(a);
    stop(b);

    // Each judged frame's fate, and the shown ones' time by stage.
    int shown = 0, passed_over = 0, not_sent = 0, not_complete = 0, lost_in_reassembly = 0, not_decoded = 0,
        not_drawn = 0, brief = 0, unpolled = 0;
    std::vector<double> to_take, to_encode, held, to_complete, to_draw, to_visible, to_poll, lag;
    const bool verbose = getenv("BENCH_VERBOSE") != nullptr;
    std::string missed_list;
    for (const auto& [number, at] : made) {
        const auto s = seen.find(number);
        const bool on_screen = s != seen.end();
        if (on_screen) {
            shown++;
            latency.push_back(ms_since(at, s->second));
        }
        if (!has(road.taken, number)) {
            passed_over += !on_screen;
            continue;
        }
        if (!has(road.seq_of, number)) {
            not_sent += !on_screen;
            continue;
        }
        const uint32_t seq = road.seq_of.at(number);
        const Clock::time_point sent = road.sent.at(number);
        lag.push_back(ms_since(at, sent));
        const auto c = road.complete.find(seq);
        const auto d = road.shown.find(seq);
        const bool drawn = d != road.shown.end() && d->second.from != Clock::time_point::max();
        if (verbose)
            printf("frame %u: taken +%.1f ms, encoded +%.1f, sent +%.1f, complete on B +%.1f, shown +%.1f for %.1f ms, "
                   "seen %s\n",
                   number, ms_since(at, road.taken.at(number)),
                   has(road.encoded, number) ? ms_since(at, road.encoded.at(number)) : -1.0, ms_since(at, sent),
                   c != road.complete.end() ? ms_since(at, c->second) : -1.0, drawn ? ms_since(at, d->second.from) : -1.0,
                   drawn && d->second.until != Clock::time_point::max() ? ms_since(d->second.from, d->second.until)
                                                                        : -1.0,
                   on_screen ? "yes" : "no");
        if (on_screen && c != road.complete.end() && drawn && has(road.encoded, number)) {
            to_take.push_back(ms_since(at, road.taken.at(number)));
            to_encode.push_back(ms_since(road.taken.at(number), road.encoded.at(number)));
            held.push_back(ms_since(road.encoded.at(number), sent));
            to_complete.push_back(ms_since(sent, c->second));
            to_draw.push_back(ms_since(c->second, d->second.drawn));
            to_visible.push_back(ms_since(d->second.drawn, d->second.from));
            to_poll.push_back(ms_since(d->second.from, s->second));
        }
        if (on_screen) continue;
        if (c == road.complete.end()) {
            not_complete++;
            lost_in_reassembly += has(road.no_node, seq) || has(road.given_up, seq);
            continue;
        }
        if (!has(road.decoded, seq)) {
            not_decoded++;
            continue;
        }
        if (!drawn) {
            not_drawn++;
            continue;
        }
        // Shown and not seen: either too briefly for the poll, or while the
        // poll itself was held up (no poll fell inside the time it showed).
        const auto from = d->second.from, until = d->second.until;
        const auto p = std::lower_bound(polls.begin(), polls.end(), from);
        const bool polled = p != polls.end() && *p < until;
        char t[96];
        if (polled) {
            brief++;
            snprintf(t, sizeof t, " %u (shown %.1f ms)", number, ms_since(from, until));
        } else {
            unpolled++;
            const double gap = p != polls.end() && p != polls.begin() ? ms_since(*(p - 1), *p) : -1.0;
            snprintf(t, sizeof t, " %u (shown %.1f ms, inside a poll gap of %.1f ms)", number, ms_since(from, until), gap);
        }
        missed_list += t;
    }
    // A's sends: their gaps (the pacing's 50 ms and what a stall adds).
    std::vector<double> send_gap;
    {
        Clock::time_point prev{};
        for (const auto& [number, at] : made) {
            (void)at;
            const auto x = road.sent.find(number);
            if (x == road.sent.end()) continue;
            if (prev != Clock::time_point{}) send_gap.push_back(ms_since(prev, x->second));
            prev = x->second;
        }
    }
    int gaps_over = 0;
    for (double g : send_gap) gaps_over += g > 52.0;
    if (verbose) {
        std::map<int, int> histogram;  // A's send gaps in whole ms
        for (double g : send_gap) histogram[static_cast<int>(g)]++;
        printf("A's send gaps (ms: count):");
        for (const auto& [ms, count] : histogram) printf(" %d: %d", ms, count);
        printf("\n");
        // Stalls, on one clock: did the sender and the poll stop at once?
        Clock::time_point prev{};
        for (const auto& [number, x] : road.sent) {
            (void)number;
            if (prev != Clock::time_point{} && x >= begin && ms_since(prev, x) > 60)
                printf("stall: A's send gap %.1f ms ending at +%.1f ms\n", ms_since(prev, x), ms_since(begin, x));
            prev = x;
        }
        for (size_t i = 1; i < polls.size(); i++)
            if (ms_since(polls[i - 1], polls[i]) > 20)
                printf("stall: B's poll gap %.1f ms ending at +%.1f ms\n", ms_since(polls[i - 1], polls[i]),
                       ms_since(begin, polls[i]));
    }

    const int judged_n = static_cast<int>(made.size());
    const double span_s = made.empty() ? 0 : ms_since(made.begin()->second, made.rbegin()->second) / 1000.0;
    const double made_rate = span_s > 0 ? (judged_n - 1) / span_s : 0;
    const double shown_rate = judged_n > 0 ? made_rate * shown / judged_n : 0;
    printf("bench_video_link: of the camera's %d frames made in %.1f s, B showed %d\n", judged_n, span_s, shown);
    printf("camera frame period (baseline): median %.1f ms\n", at_rank(period, 0.5));
    printf("camera to B's screen: median %.1f ms, 95th percentile %.1f ms (goal median <= 150 ms, one 50 ms hold "
           "included)\n",
           at_rank(latency, 0.5), at_rank(latency, 0.95));
    printf("  by stage (medians): camera to A's capture %.1f ms, conversion and encoding %.1f ms, held by the "
           "sender's pacing %.1f ms, sending, wire and reassembly %.1f ms, decode and draw %.1f ms, hidden until the "
           "next pan %.1f ms, pan to the poll %.1f ms\n",
           at_rank(to_take, 0.5), at_rank(to_encode, 0.5), at_rank(held, 0.5), at_rank(to_complete, 0.5),
           at_rank(to_draw, 0.5), at_rank(to_visible, 0.5), at_rank(to_poll, 0.5));
    printf("  A's lag, camera to send: first frame %.1f ms, median %.1f, last %.1f; A's send gaps: median %.1f ms, %d "
           "over 52 ms, longest %.1f ms\n",
           lag.empty() ? 0.0 : lag.front(), at_rank(lag, 0.5), lag.empty() ? 0.0 : lag.back(), at_rank(send_gap, 0.5),
           gaps_over, at_rank(send_gap, 1.0));
    // How long B showed each judged frame (pan to pan), whether the poll saw it or not.
    std::vector<double> hold;
    int short_hold = 0;
    for (const auto& [number, at] : made) {
        (void)at;
        const auto q = road.seq_of.find(number);
        if (q == road.seq_of.end()) continue;
        const auto d = road.shown.find(q->second);
        if (d == road.shown.end() || d->second.until == Clock::time_point::max()) continue;
        hold.push_back(ms_since(d->second.from, d->second.until));
        short_hold += hold.back() < 10.0;
    }
    printf("  B's screen: each frame shown for a median %.1f ms, %d frames for under 10 ms; B's poll: period median "
           "%.2f ms, longest %.1f ms\n",
           at_rank(hold, 0.5), short_hold, at_rank(poll_gap, 0.5), at_rank(poll_gap, 1.0));
    printf("frame rate on B: %.2f/s against the camera's %.2f/s, %d frames not shown (goal none lost)\n", shown_rate,
           made_rate, judged_n - shown);
    printf("  fate of those not shown: %d passed over by A's capture (%d camera frames in the whole run), %d taken and "
           "not sent, %d sent and not complete on B (%d dropped by the reassembly; %ld datagrams lost in B's receive "
           "buffer in the whole run), %d complete and not decoded, %d decoded and never shown, %d shown too briefly "
           "for the poll, %d shown while the poll was held up%s%s\n",
           passed_over, road.passed, not_sent, not_complete, lost_in_reassembly, road.rx_lost, not_decoded, not_drawn,
           brief, unpolled, missed_list.empty() ? "" : ":", missed_list.c_str());
    const bool met = at_rank(latency, 0.5) <= 150.0 && shown == judged_n;
    printf("goal %s\n", met ? "MET" : "NOT MET");
    return 0;
}
