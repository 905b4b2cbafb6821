// The unit's own processing time on the door call road: indoor_app on the
// simulated board, door station 1 calls, the call is answered, unlocked and
// hung up by touch on the call page. For each visible effect: the time from the
// simulator's stamp of the door station's frame it put on the MCU line (or
// of the release of the touch on the call page's button) to the effect (the simulator's stamp of
// what reached the bus or the board, or the unit's own trace mark of a stand-in
// call), minus the waits the call scene and the bus leg prescribe before it
// and minus the simulator's own time on the way, measured in the same run
// (the simulated sound card's waits for the simulator's answers, which a
// driver gives at once on the board, and a stream's start until the
// simulator logged it).
// The unit runs with UNIT_TRACE, so its marks split the road by stage. Unit
// time runs at its real pace. Other work runs beside it: programs that only
// spin, one per core the bench may run on by default (taskset -c 0,1 gives
// two cores and two of them). The simulated board is the instrument and runs
// in the real-time class, as the board's hardware is never held up.
// Usage: bench_door_call [calls] [busy loops] (50 calls by default). Fails
// when a median is over 5 ms or a worst over 10 ms (the LEDs, served by the
// MCU every 50 ms, aside).
#include "bench_build_dir.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_unit.h"

namespace {

// The recording indicator shown: the door call's clip started.
constexpr const char* kClipStarted = "post API_add_Inform_with_data_to_VideoMenu_queue 8 len=1 data=01";

using namespace bench;

struct Effect {
    const char* step;      // door call, answer, unlock, hang-up
    const char* what;
    bool from_unit;        // a mark of the unit (its stand-in calls), else a line of the simulator's log
    const char* text;
    int prescribed_ms;     // the waits before it
    bool judged;           // held to the goal (the LEDs follow the MCU's 50 ms service)
    std::vector<double> ms;     // the unit's own time: total less the waits and the simulator's own
    std::vector<double> in_ms;  // the step's start to the unit's first mark
    std::vector<double> out_ms; // the unit's last frame written to the line, to the effect
    std::vector<double> sim_ms; // the simulator's own time on the way, taken off
};

// The simulator's own time on the road to a stream's start on the speaker
// (the ring tune), which the board's hardware does not take: the simulated
// sound card's waits for the simulator's answers since the step's start (its
// card-wait marks: the ring level's mixer, the card's parameters; each a
// driver's call on the board, and nothing else waits on the card in that
// step) and the time from the card's start (its card-start mark, where the
// DMA starts) until the simulator logged it. Other effects' roads do not
// cross the sound card.
double sim_own_ms(Lines& unit_out, const char* effect, Clock::time_point origin, Clock::time_point effect_at)
{
    if (strstr(effect, " starts playing") == nullptr) return 0;
    double ms = 0;
    for (auto& l : unit_out.all("trace card-wait ", origin, effect_at)) {
        // "card-wait <what> card <n> <µs> us"
        const size_t us_at = l.text.rfind(' ', l.text.size() - 4);
        if (us_at != std::string::npos) ms += atof(l.text.c_str() + us_at + 1) / 1000.0;
    }
    auto starts = unit_out.all("trace card-start card 0 playback", origin, effect_at);
    if (!starts.empty()) ms += ms_since(starts.back().t, effect_at);
    return ms;
}

// The unit's marks of one step, by stage, and when each first came.
struct Stage {
    std::string name;
    std::vector<double> ms;
};

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// A mark's stage: its words up to the first number that is no type or
// command (so "task 22 type 1" and "mcu-tx type 2" keep theirs).
std::string stage_of(const std::string& mark)
{
    std::string out;
    size_t at = 0;
    int words = 0;
    while (at < mark.size() && words < 4) {
        size_t end = mark.find(' ', at);
        if (end == std::string::npos) end = mark.size();
        out += (out.empty() ? "" : " ") + mark.substr(at, end - at);
        at = end + 1;
        words++;
    }
    return out;
}

// The wire alone, as a baseline in the same run: 12 bytes written on a
// pseudo-terminal of the bench's own, as the simulator writes a frame, until a
// reader waiting on the other side has them; both threads in the real-time
// class, as the unit's serial thread and the simulator are. The kernel hands
// a pseudo-terminal's bytes over in a worker thread of its own, which other
// work on the cores can hold up.
class Wire_Probe {
public:
    void start()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname(master_) == nullptr) return;
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) return;
        termios t{};
        if (tcgetattr(slave_, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slave_, TCSANOW, &t);
        }
        thread_ = std::thread([this] { run(); });
    }
    void stop()
    {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
        slave_ = master_ = -1;
    }
    const std::vector<double>& ms() const { return ms_; }

private:
    void run()
    {
        sched_param sp{};
        sp.sched_priority = sched_get_priority_min(SCHED_RR);
        pthread_setschedparam(pthread_self(), SCHED_RR, &sp);
        const uint8_t frame[12] = {0xA5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        while (running_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const auto sent = Clock::now();
            if (write(master_, frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) return;
            size_t got = 0;
            while (got < sizeof frame) {
                pollfd p{slave_, POLLIN, 0};
                if (poll(&p, 1, 1000) <= 0) return;
                uint8_t buf[64];
                const ssize_t n = read(slave_, buf, sizeof buf);
                if (n <= 0) return;
                got += static_cast<size_t>(n);
            }
            ms_.push_back(ms_since(sent, Clock::now()));
        }
    }
    int master_ = -1, slave_ = -1;
    std::atomic<bool> running_{true};
    std::thread thread_;
    std::vector<double> ms_;
};

}  // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? std::max(1, atoi(argv[1])) : 50;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    const int busy = argc > 2 ? std::max(0, atoi(argv[2])) : cores;
    signal(SIGPIPE, SIG_IGN);
    const std::string build = BENCH_BUILD_DIR;
    char tmpl[] = "/tmp/bench-door-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    for (const char* d : {"/dev", "/sim", "/tmp", "/var", "/mnt", "/mnt/nand1-1", "/mnt/nand1-2", "/mnt/sdcard"})
        mkdir((root + d).c_str(), 0755);
    // The factory parameters the unit ships with, as scripts/prepare-root.sh
    // installs them: the call's settings are read from them.
    pid_t make = spawn({build + "/tools/make_io_default/make_io_default", root + "/mnt/nand1-2/io_data_default_table.csv"},
                       root, -1);
    int make_status = 0;
    if (waitpid(make, &make_status, 0) != make || !WIFEXITED(make_status) || WEXITSTATUS(make_status) != 0) {
        fprintf(stderr, "the factory parameters were not made\n");
        return 1;
    }
    // Automatic recording on: the door call starts a clip on the card, shown
    // by the recording indicator (inform 8).
    {
        FILE* in = fopen((root + "/mnt/nand1-2/io_data_default_table.csv").c_str(), "r");
        std::string table;
        char buf[4096];
        for (size_t n; in != nullptr && (n = fread(buf, 1, sizeof buf, in)) > 0;) table.append(buf, n);
        if (in != nullptr) fclose(in);
        const std::string row = "value=,0x000010b0,0x00";
        const size_t at = table.find(row);
        if (at == std::string::npos) {
            fprintf(stderr, "no automatic-recording row in the factory parameters\n");
            return 1;
        }
        table.replace(at, row.size(), "value=,0x000010b0,0x01");
        const std::string current = root + "/mnt/nand1-2/io_data_table.csv";
        FILE* out = fopen(current.c_str(), "w");
        if (out == nullptr || fwrite(table.data(), 1, table.size(), out) != table.size()) return 1;
        fclose(out);
        chmod(current.c_str(), 0600);
    }
    // The menu resources, as scripts/prepare-root.sh installs them: the call
    // page's buttons are touched.
    {
        std::error_code ec;
        const std::filesystem::path res = root + "/mnt/nand1-2/res";
        std::filesystem::create_directories(res, ec);
        std::filesystem::create_directories(root + "/mnt/nand1-2/share", ec);
        for (const auto& f : std::filesystem::directory_iterator(build + "/tools/make_ui_res/res", ec))
            if (f.is_regular_file()) std::filesystem::copy_file(f.path(), res / f.path().filename(),
                                                                std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            fprintf(stderr, "the menu resources were not installed: %s\n", ec.message().c_str());
            return 1;
        }
    }
    // The ring tunes and the sound card, as scripts/prepare-root.sh makes
    // them: the ring's effect is the speaker starting the tune.
    mkdir((root + "/mnt/nand1-2/rings").c_str(), 0755);
    pid_t tunes = spawn({build + "/tools/make_ring_tunes/make_ring_tunes", root + "/mnt/nand1-2/rings"}, root, -1);
    if (waitpid(tunes, &make_status, 0) != tunes || !WIFEXITED(make_status) || WEXITSTATUS(make_status) != 0) {
        fprintf(stderr, "the ring tunes were not made\n");
        return 1;
    }
    {
        const std::string module = build + "/platform/sound_card/libasound_module_unit_sound.so";
        FILE* conf = fopen((root + "/sim/asound.conf").c_str(), "w");
        if (conf == nullptr) return 1;
        fprintf(conf,
                "pcm_type.unit { lib \"%s\" }\nctl_type.unit { lib \"%s\" }\n"
                "pcm.!default {\n    @args [ CARD ]\n    @args.CARD { type string default \"0\" }\n"
                "    type unit\n    card $CARD\n}\nctl.!default { type unit card default }\n"
                "ctl.hw {\n    @args [ CARD ]\n    @args.CARD { type string default \"0\" }\n"
                "    type unit\n    card $CARD\n}\n",
                module.c_str(), module.c_str());
        fclose(conf);
        setenv("ALSA_CONFIG_PATH", (root + "/sim/asound.conf").c_str(), 1);
    }

    pid_t sim = spawn({build + "/tools/unit_sim/unit_sim", "--root", root, "--no-console", "--quiet"}, root, -1,
                      nullptr, true);
    int ctl = connect_control(root);
    int watch = connect_control(root);
    if (ctl < 0 || watch < 0) {
        fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    Lines sim_log, unit_out;
    if (write(watch, "watch stamped\n", 14) != 14) return 1;
    sim_log.start(watch);
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) return 1;
    setenv("UNIT_TRACE", "1", 1);
    pid_t unit = spawn({build + "/base/indoor_app"}, root, pipe_fd[1]);
    unsetenv("UNIT_TRACE");
    close(pipe_fd[1]);
    unit_out.start(pipe_fd[0]);

    std::vector<pid_t> others;
    Wire_Probe wire;
    auto stop = [&](int rc) {
        wire.stop();
        stop_busy_loops(others);
        kill(unit, SIGKILL);
        kill(sim, SIGTERM);
        waitpid(unit, nullptr, 0);
        waitpid(sim, nullptr, 0);
        std::error_code ec;
        if (getenv("BENCH_KEEP_ROOT") == nullptr) std::filesystem::remove_all(root, ec);
        else fprintf(stderr, "root kept: %s\n", root.c_str());
        return rc;
    };

    // The unit takes input once the board input thread ended the start-up
    // LEDs and set the clock up.
    Clock::time_point t;
    if (!unit_out.find("clock: ", Clock::time_point{}, &t, 60000)) {
        fprintf(stderr, "the unit did not come up\n");
        return stop(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    others = start_busy_loops(busy);
    wire.start();

    std::vector<Effect> effects = {
        {"door call", "receipt on the bus", false, "cmd 131 sub-receipt", 0, true, {}, {}, {}, {}},
        // A new LED scene starts by putting the red LED out.
        {"door call", "LEDs ring (LED service every 50 ms)", false, "unit -> LED state=1 mask=0x01", 0, false,
         {}, {}, {}, {}},
        {"door call", "video power on", false, "G20 video power/relay = 1", 0, true, {}, {}, {}, {}},
        {"door call", "page opens (inform 28)", true, "post API_add_Inform_to_VideoMenu_queue 28", 1500, true,
         {}, {}, {}, {}},
        {"door call", "external ringer on", false, "G34 external ringer = 1", 1500, true, {}, {}, {}, {}},
        {"door call", "caller's name (inform 42)", true, "post API_add_Inform_with_data_to_VideoMenu_queue 42",
         1500, true, {}, {}, {}, {}},
        // The tune's stream starts on the speaker (the player opens the card),
        // after the scene's 3 s and the 100 ms the ring volume's setting waits
        // before the player starts.
        {"door call", "ring tune on the speaker", false, " starts playing", 3100, true, {}, {}, {}, {}},
        {"door call", "clip started (inform 8)", true, kClipStarted, 5000, true, {}, {}, {}, {}},
        {"answer", "answer on the bus", false, "cmd 128 answer-door", 400, true, {}, {}, {}, {}},
        {"answer", "LEDs show talking (LED service)", false, "unit -> LED state=1 mask=0x01", 400, false, {}, {},
         {}, {}},
        {"answer", "page shows talking (inform 30)", true, "post API_add_Inform_to_VideoMenu_queue 30", 400, true,
         {}, {}, {}, {}},
        {"answer", "talk path on", false, "G27 audio switch = 1", 1400, true, {}, {}, {}, {}},
        {"unlock", "unlock on the bus", false, "cmd 129 unlock", 0, true, {}, {}, {}, {}},
        {"hang-up", "page closes (inform 29)", true, "post API_add_Inform_to_VideoMenu_queue 29", 0, true, {}, {},
         {}, {}},
        // After the talk path's own 100 ms settle when it goes off.
        {"hang-up", "video power off (talk off settles 100 ms)", false, "G20 video power/relay = 0", 100, true, {}, {},
         {}, {}},
        {"hang-up", "hang-up on the bus (the bus leg's 1 s)", false, "cmd 130 hang-up-door", 1000, true, {}, {},
         {}, {}},
    };
    // The step's start as the simulator logs it, and the command that makes it.
    struct Step {
        const char* name;
        const char* cmd;
        const char* origin;     // simulator log line of the start
        // A later simulator line that then starts the step: the MCU handing
        // the door station's frame to the unit, stamped as its bytes went
        // on the MCU line.
        const char* origin_then;
        const char* settled;    // the step is over once this came
        bool settled_from_unit;
        // The call page's own pause after the step, during which it takes no
        // touch: the next step waits it out, so that wait is not timed.
        int page_pause_ms;
        std::vector<Stage> stages;
    };
    std::vector<Step> steps = {
        // The page shows the recording sprite, then pauses 500 ms.
        {"door call", "bus-call door1", "door1 -> bus: old 0x34(door1) > 0x84(unit) cmd 112",
         "mcu -> unit bus frame (type 1)", kClipStarted, true, 500, {}},
        // The call page's buttons by touch, timed from the release on the board.
        {"answer", "touch 720 41 release", "input event kind=4 data=0 status=4 x=720 y=41", nullptr,
         "G27 audio switch = 1", false, 0, {}},
        // The page shows the unlock sprite for 1 s.
        {"unlock", "touch 720 106 release", "input event kind=4 data=0 status=4 x=720 y=106", nullptr,
         "cmd 129 unlock", false, 1000, {}},
        {"hang-up", "touch 720 436 release", "input event kind=4 data=0 status=4 x=720 y=436", nullptr,
         "cmd 130 hang-up-door", false, 0, {}},
    };
    const bool verbose = getenv("BENCH_VERBOSE") != nullptr;

    for (int c = 0; c < calls; c++) {
        for (auto& s : steps) {
            // Timed from the simulator's own stamp of the frame it put on
            // the line (or the button it pressed).
            if (strncmp(s.cmd, "touch ", 6) == 0) {
                // The finger comes down first; the page acts on its release.
                std::string press = s.cmd;
                press.replace(press.rfind("release"), 7, "press");
                if (command(ctl, press).rfind("error", 0) == 0) return stop(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
            }
            Clock::time_point sent = Clock::now(), origin, done;
            if (command(ctl, s.cmd).rfind("error", 0) == 0 || !sim_log.find(s.origin, sent, &origin) ||
                (s.origin_then != nullptr && !sim_log.find(s.origin_then, origin, &origin))) {
                fprintf(stderr, "call %d, %s: no start\n", c + 1, s.name);
                return stop(1);
            }
            Clock::time_point first_mark;
            if (!unit_out.find("trace ", origin, &first_mark)) return stop(1);
            for (auto& e : effects) {
                if (strcmp(e.step, s.name) != 0) continue;
                if (!(e.from_unit ? unit_out : sim_log).find(e.text, origin, &t)) {
                    fprintf(stderr, "call %d, %s: no \"%s\"; the unit's lines since the step's start:\n", c + 1,
                            s.name, e.what);
                    for (auto& l : unit_out.all("", origin - std::chrono::milliseconds(50), Clock::time_point::max()))
                        fprintf(stderr, "  %s\n", l.text.c_str());
                    return stop(1);
                }
                const double sim_ms = sim_own_ms(unit_out, e.text, origin, t);
                e.ms.push_back(ms_since(origin, t) - e.prescribed_ms - sim_ms);
                e.sim_ms.push_back(sim_ms);
                e.in_ms.push_back(std::max(0.0, ms_since(origin, first_mark)));
                auto outs = unit_out.all("trace serial-out /dev/ttyS0", origin, t);
                const bool on_bus = strncmp(e.text, "cmd ", 4) == 0;
                e.out_ms.push_back(!on_bus || outs.empty() ? 0.0 : ms_since(outs.back().t, t));
            }
            if (!(s.settled_from_unit ? unit_out : sim_log).find(s.settled, origin, &done)) return stop(1);
            if (verbose && c == calls - 1) {
                fprintf(stderr, "call %d, %s: the unit's marks (ms after the step's start)\n", c + 1, s.name);
                for (auto& l : unit_out.all("trace ", origin, done + std::chrono::milliseconds(1)))
                    fprintf(stderr, "  %9.3f %s\n", ms_since(origin, l.t), l.text.c_str());
            }
            if (s.page_pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.page_pause_ms + 150));
            // The road: each stage's first mark in the step.
            for (auto& m : unit_out.all("trace ", origin, done + std::chrono::milliseconds(1))) {
                std::string name = stage_of(m.text.substr(6));
                auto it = std::find_if(s.stages.begin(), s.stages.end(), [&](const Stage& g) { return g.name == name; });
                if (it == s.stages.end()) {
                    s.stages.push_back({name, {}});
                    it = s.stages.end() - 1;
                }
                if (static_cast<int>(it->ms.size()) == c) it->ms.push_back(ms_since(origin, m.t));
            }
        }
        // The hang-up reached the door station: the call is over.
        if (!sim_log.find("cmd 130 hang-up-door", t, &t)) return stop(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    printf("door call road, %d calls on %d cores beside %d busy loops: the unit's own time to each effect,\n"
           "the prescribed waits and the simulator's own time taken off (ms);\n"
           "split: in = the step's start to the unit's first mark, out = the unit's last frame on the MCU line\n"
           "to the effect on the simulated bus (bus effects only), sim = the simulator's own time taken off\n"
           "(median: the sound card's waits for the simulator's answers, a stream's start until the simulator\n"
           "logged it)\n",
           calls, cores, busy);
    printf("%-10s %-42s %6s %7s %7s %7s %7s %7s %7s\n", "step", "effect", "waits", "min", "median", "max", "in", "out",
           "sim");
    bool pass = true;
    for (auto& e : effects) {
        double med = median(e.ms), max = worst(e.ms);
        bool ok = !e.judged || (med <= 5.0 && max <= 10.0);
        pass = pass && ok;
        printf("%-10s %-42s %6d %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f%s\n", e.step, e.what, e.prescribed_ms,
               *std::min_element(e.ms.begin(), e.ms.end()), med, max, median(e.in_ms), median(e.out_ms),
               median(e.sim_ms), ok ? "" : "  over the goal");
    }
    printf("\nthe road, each stage's first mark after the step's start (median and max ms, waits included):\n");
    for (auto& s : steps) {
        std::sort(s.stages.begin(), s.stages.end(),
                  [](const Stage& a, const Stage& b) { return median(a.ms) < median(b.ms); });
        printf("%s\n", s.name);
        for (auto& g : s.stages)
            if (static_cast<int>(g.ms.size()) * 2 >= calls)
                printf("    %-52s %9.2f %9.2f\n", g.name.c_str(), median(g.ms), worst(g.ms));
    }
    wire.stop();
    std::vector<double> w = wire.ms();
    const size_t over = static_cast<size_t>(std::count_if(w.begin(), w.end(), [](double v) { return v > 10.0; }));
    printf("\nthe wire alone in the same run (12 bytes through a pseudo-terminal, every 20 ms, %zu times):\n"
           "    median %.2f ms, worst %.2f ms, %zu times over 10 ms\n",
           w.size(), median(w), worst(w), over);
    printf("\ngoal: a median of at most 5 ms and a worst of at most 10 ms to every effect but the LEDs: %s\n",
           pass ? "met" : "NOT MET");
    return stop(pass ? 0 : 1);
}
