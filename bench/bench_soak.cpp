// A simulated week of use: indoor_app on the simulated board at a high
// UNIT_TIME_SCALE. Every simulated hour brings door calls answered (with an
// unlock), refused, missed and ended by the door station, a light switched
// on the bus and a memo report; between them the unit idles. The unit's
// resident memory, threads and open descriptors are sampled after every
// hour; after a day of warm-up none may grow (memory by more than 2 MiB),
// and every call must get each of its answers on the bus. Not run by ctest.
// Usage: bench_soak [days] [time scale]     (7 days at 200: about 52 min)
#include "bench_unit.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using namespace bench;

struct Sample {
    long rss_kib = 0;
    long threads = 0;
    long fds = 0;
};

Sample sample(pid_t pid)
{
    Sample s;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) s.rss_kib = atol(line.c_str() + 6);
        if (line.rfind("Threads:", 0) == 0) s.threads = atol(line.c_str() + 8);
    }
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') s.fds++;
        closedir(d);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    const int days = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const int scale = argc > 2 ? std::clamp(atoi(argv[2]), 1, 1000) : 200;
    const std::string scale_text = std::to_string(scale);
    const std::string build = BENCH_BUILD_DIR;
    Unit_On_Board board;
    auto stop = [&board](int rc) { return board.stop(rc); };
    if (!board.start(build, scale_text.c_str())) return stop(1);
    Lines& sim_log = board.sim_log;
    Lines& unit_out = board.unit_out;
    const int ctl = board.ctl;
    const pid_t unit = board.unit;
    Clock::time_point t;
    // The control task's start-up loads and waits (20 s and more) end first.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(100, 60000 / scale)));

    // One hour of use: each step a command and what must follow on the bus
    // (or in the unit's output) within a few seconds of host time.
    struct Step {
        const char* cmd;
        const char* expect;
        bool from_unit;
    };
    const Step hour[] = {
        {"bus-call door1", "cmd 131 sub-receipt", false},   // answered, unlocked, hung up
        {"call-answer", "cmd 128 answer-door", false},
        {nullptr, "G27 audio switch = 1", false},          // talking: the talk path is on
        {"call-unlock", "cmd 129 unlock", false},
        {"call-hang-up", "cmd 130 hang-up-door", false},
        {"bus-call door2", "cmd 131 sub-receipt", false},   // refused while ringing
        {"call-hang-up", "cmd 130 hang-up-door", false},
        {"bus-call door3", "cmd 131 sub-receipt", false},   // missed: the unit ends it after 40 s
        {nullptr, "cmd 130 hang-up-door", false},
        {"bus-call door4", "cmd 131 sub-receipt", false},   // ended by the door station
        {"call-answer", "cmd 128 answer-door", false},
        {nullptr, "G27 audio switch = 1", false},
        {"bus-hang-up door4", "[hook] API_add_Inform_to_VideoMenu_queue 29", true},
        {"bus-go-write light 10 01", "light -> bus", false},  // the light reports it is on
        {"bus-memo memo 84 2 5", "memo -> bus", false},
    };
    const int hours = days * 24;
    const int warm_up = std::min(24, hours / 2);
    std::vector<Sample> samples;
    int lost = 0;
    const auto begin = Clock::now();
    for (int h = 0; h < hours; h++) {
        const auto hour_start = Clock::now();
        Clock::time_point origin;
        for (const Step& s : hour) {
            // A step that only waits looks from the last command on.
            if (s.cmd != nullptr) origin = Clock::now();
            if (s.cmd != nullptr && command(ctl, s.cmd).rfind("error", 0) == 0) {
                fprintf(stderr, "hour %d: %s refused\n", h, s.cmd);
                return stop(1);
            }
            if (!(s.from_unit ? unit_out : sim_log).find(s.expect, origin, &t, 10000)) {
                fprintf(stderr, "hour %d: after \"%s\" no \"%s\"\n", h, s.cmd ? s.cmd : "(waiting)", s.expect);
                lost++;
            }
            // The unit's waits after each step (bye 1 s late, page, LEDs) pass: 5 s of unit time.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max(5, 5000 / scale)));
        }
        // The rest of the hour the unit idles.
        const auto left = std::chrono::milliseconds(3600 * 1000 / scale) - (Clock::now() - hour_start);
        if (left.count() > 0) std::this_thread::sleep_for(left);
        samples.push_back(sample(unit));
        if (samples.back().threads == 0) {
            fprintf(stderr, "hour %d: the unit is gone\n", h);
            return stop(1);
        }
    }
    const double host_s = std::chrono::duration<double>(Clock::now() - begin).count();
    const Sample base = samples[static_cast<size_t>(warm_up - 1)];
    Sample most = base;
    for (size_t i = static_cast<size_t>(warm_up); i < samples.size(); i++) {
        most.rss_kib = std::max(most.rss_kib, samples[i].rss_kib);
        most.threads = std::max(most.threads, samples[i].threads);
        most.fds = std::max(most.fds, samples[i].fds);
    }
    printf("soak: %d simulated days (%d hours of 4 door calls, 15 steps each) at time scale %d, %.0f s of host time\n",
           days, hours, scale, host_s);
    printf("%-28s %12s %12s %12s\n", "", "after warm-up", "highest", "last");
    printf("%-28s %12ld %12ld %12ld\n", "resident memory (KiB)", base.rss_kib, most.rss_kib, samples.back().rss_kib);
    printf("%-28s %12ld %12ld %12ld\n", "threads", base.threads, most.threads, samples.back().threads);
    printf("%-28s %12ld %12ld %12ld\n", "open descriptors", base.fds, most.fds, samples.back().fds);
    printf("answers missing on the bus: %d of %d\n", lost, hours * static_cast<int>(std::size(hour)));
    bool grew = most.threads > base.threads || most.fds > base.fds || most.rss_kib > base.rss_kib + 2048;
    if (grew) printf("FAIL: the unit grew after warm-up\n");
    if (lost > 0) printf("FAIL: answers were lost\n");
    return stop(grew || lost > 0 ? 1 : 0);
}
