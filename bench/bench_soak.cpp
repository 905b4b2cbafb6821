// A simulated week of use: indoor_app on the simulated board at a high
// UNIT_TIME_SCALE. Every simulated hour brings door calls answered (with an
// unlock), refused, missed and ended by the door station, a light switched
// on the bus and a memo report; between them the unit idles. The unit's
// resident memory, threads, open descriptors, timers in use and queues (with
// the messages they hold, from the call input's "load") are sampled after
// every hour; after a day of warm-up none may grow (memory by more than
// 2 MiB, queued messages by more than a handful), and every call must get
// each of its answers on the bus. A step the program itself sent late (the
// host stalled it for longer than the call's own limits allow at this scale)
// and whose answer then missed is counted apart, as the scale's, not the
// unit's. Not run by ctest.
// Usage: bench_soak [days] [time scale]     (7 days at 200: about 52 min)
// BENCH_SOAK_VERBOSE=1 prints both programs' lines after a missing answer.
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
    long timers = 0;
    long queues = 0;
    long messages = 0;  // held by all queues
    long deepest = 0;
};

// The unit's own figures: timers registered, queues and what they hold.
bool sample_load(int ctl, Lines& unit_out, Sample& s)
{
    const auto origin = Clock::now();
    Clock::time_point t;
    if (command(ctl, "unit-load").rfind("error", 0) == 0 || !unit_out.find("unit load: ", origin, &t, 10000))
        return false;
    for (const Line& line : unit_out.all("unit load: ", origin, Clock::time_point::max())) {
        const char* at = strstr(line.text.c_str(), "unit load: ");
        if (sscanf(at, "unit load: %ld timers, %ld queues holding %ld messages (deepest %ld)", &s.timers, &s.queues,
                   &s.messages, &s.deepest) == 4)
            return true;
    }
    return false;
}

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
    // The call rings: the page shows and the clip runs. Before it there is
    // nothing to answer or refuse; at a high scale the unit's own work of a
    // few milliseconds is seconds of unit time, so a fixed pause is not enough.
    constexpr const char* kRinging = "[hook] memo_video_record_start BeCalled";
    const Step hour[] = {
        {"bus-call door1", "cmd 131 sub-receipt", false},   // answered, unlocked, hung up
        {nullptr, kRinging, true},                          // answered once it rings, as a person does
        {"call-answer", "cmd 128 answer-door", false},
        {nullptr, "G27 audio switch = 1", false},          // talking: the talk path is on
        {"call-unlock", "cmd 129 unlock", false},
        {"call-hang-up", "cmd 130 hang-up-door", false},
        {"bus-call door2", "cmd 131 sub-receipt", false},   // refused while ringing
        {nullptr, kRinging, true},
        {"call-hang-up", "cmd 130 hang-up-door", false},
        {"bus-call door3", "cmd 131 sub-receipt", false},   // missed: the unit ends it after 40 s
        {nullptr, "cmd 130 hang-up-door", false},
        {"bus-call door4", "cmd 131 sub-receipt", false},   // ended by the door station
        {nullptr, kRinging, true},
        {"call-answer", "cmd 128 answer-door", false},
        {nullptr, "G27 audio switch = 1", false},
        {"bus-hang-up door4", "[hook] API_add_Inform_to_VideoMenu_queue 29", true},
        {"bus-go-write light 10 01", "light -> bus", false},  // the light reports it is on
        {"bus-memo memo 84 2 5", "memo -> bus", false},
    };
    const int hours = days * 24;
    const int warm_up = std::min(24, hours / 2);
    std::vector<Sample> samples;
    int lost = 0, late = 0;
    // A step sent this long (unit time) after the one before came later than
    // the call's limits allow (a ring ends after 40 s): the host stalled.
    constexpr double kLateUnitMs = 20000;
    const auto begin = Clock::now();
    for (int h = 0; h < hours; h++) {
        const auto hour_start = Clock::now();
        Clock::time_point origin, previous = Clock::now();
        bool call_late = false;  // a step of this call missed after it was sent late
        for (const Step& s : hour) {
            // A step that only waits looks from the last command on.
            const double gap_unit_ms = ms_since(previous, Clock::now()) * scale;
            if (s.cmd != nullptr && strncmp(s.cmd, "call-", 5) != 0 && strncmp(s.cmd, "bus-hang-up", 11) != 0)
                call_late = false;  // the next call
            if (s.cmd != nullptr) origin = Clock::now();
            if (s.cmd != nullptr && command(ctl, s.cmd).rfind("error", 0) == 0) {
                fprintf(stderr, "hour %d: %s refused\n", h, s.cmd);
                return stop(1);
            }
            if (!(s.from_unit ? unit_out : sim_log).find(s.expect, origin, &t, 10000)) {
                const bool sent_late = call_late || (s.cmd != nullptr && gap_unit_ms > kLateUnitMs);
                call_late = sent_late;
                fprintf(stderr, "hour %d: after \"%s\" no \"%s\"%s\n", h, s.cmd ? s.cmd : "(waiting)", s.expect,
                        !sent_late ? ""
                        : s.cmd != nullptr && gap_unit_ms > kLateUnitMs
                            ? (" (sent " + std::to_string(static_cast<long>(gap_unit_ms / 1000)) +
                               " s of unit time after the step before: the host stalled this program)")
                                  .c_str()
                            : " (a step of this call was sent late)");
                (sent_late ? late : lost)++;
                if (!sent_late && getenv("BENCH_SOAK_VERBOSE") != nullptr) {
                    fprintf(stderr, "  the simulator's and the unit's lines since the step's command:\n");
                    for (auto& l : sim_log.all("", origin, Clock::time_point::max()))
                        fprintf(stderr, "  sim  %.1f ms %s\n", ms_since(origin, l.t), l.text.c_str());
                    for (auto& l : unit_out.all("", origin, Clock::time_point::max()))
                        fprintf(stderr, "  unit %.1f ms %s\n", ms_since(origin, l.t), l.text.c_str());
                }
            }
            previous = Clock::now();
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
        if (!sample_load(ctl, unit_out, samples.back())) {
            fprintf(stderr, "hour %d: the unit did not print its load\n", h);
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
        most.timers = std::max(most.timers, samples[i].timers);
        most.queues = std::max(most.queues, samples[i].queues);
        most.messages = std::max(most.messages, samples[i].messages);
        most.deepest = std::max(most.deepest, samples[i].deepest);
    }
    printf("soak: %d simulated days (%d hours of 4 door calls, %zu steps each) at time scale %d, %.0f s of host time\n",
           days, hours, std::size(hour), scale, host_s);
    printf("%-28s %12s %12s %12s\n", "", "after warm-up", "highest", "last");
    printf("%-28s %12ld %12ld %12ld\n", "resident memory (KiB)", base.rss_kib, most.rss_kib, samples.back().rss_kib);
    printf("%-28s %12ld %12ld %12ld\n", "threads", base.threads, most.threads, samples.back().threads);
    printf("%-28s %12ld %12ld %12ld\n", "open descriptors", base.fds, most.fds, samples.back().fds);
    printf("%-28s %12ld %12ld %12ld\n", "timers in use", base.timers, most.timers, samples.back().timers);
    printf("%-28s %12ld %12ld %12ld\n", "queues", base.queues, most.queues, samples.back().queues);
    printf("%-28s %12ld %12ld %12ld\n", "messages queued", base.messages, most.messages, samples.back().messages);
    printf("%-28s %12ld %12ld %12ld\n", "deepest queue", base.deepest, most.deepest, samples.back().deepest);
    printf("answers missing on the bus: %d of %d", lost, hours * static_cast<int>(std::size(hour)));
    printf(", and %d after a step this program sent late (the host stalled it)\n", late);
    constexpr long kQueuedSlack = 8;  // messages in passage when a sample is taken
    bool grew = most.threads > base.threads || most.fds > base.fds || most.rss_kib > base.rss_kib + 2048 ||
                most.timers > base.timers || most.queues > base.queues ||
                most.messages > base.messages + kQueuedSlack;
    if (grew) printf("FAIL: the unit grew after warm-up\n");
    if (lost > 0) printf("FAIL: answers were lost\n");
    return stop(grew || lost > 0 ? 1 : 0);
}
