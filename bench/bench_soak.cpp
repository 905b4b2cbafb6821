// A simulated week of use: indoor_app on the simulated board at a high
// UNIT_TIME_SCALE. Every simulated hour brings door calls answered (with an
// unlock), refused, missed and ended by the door station, a light switched
// on the bus and a memo report; as root the unit lives in a network
// namespace, and another unit (udp_peer in a second one) sends it an echo
// and a burst of G9 commands and writes and reads a parameter over UDP
// 25008 (the write saved by the unit), and every six hours download_client
// fetches a file from file_server there. Between them the unit idles. The
// unit's resident memory, threads, open descriptors, timers in use and
// queues (with the messages they hold, from the call input's "load") are
// sampled after every hour, and download_client's memory, threads and
// descriptors; after a day of warm-up none may grow (memory by more than
// 2 MiB, queued messages by more than a handful; judged on the lowest of the
// last quarter of the hours, as a sample may catch a download's socket and
// worker thread in passage), and every call must get
// each of its answers on the bus, every UDP command its acknowledge or
// reply, every download its file. A step the program itself sent late (the
// host stalled it for longer than the call's own limits allow at this
// scale) and whose answer then missed is counted apart, as the scale's, not
// the unit's. Not run by ctest.
// Usage: bench_soak [days] [time scale]     (7 days at 200: about 52 min)
// BENCH_SOAK_VERBOSE=1 prints both programs' lines after a missing answer.
#include "bench_build_dir.h"
#include "bench_unit.h"
#include "netns.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

// Another unit and a file server in a second network namespace: udp_peer
// on the G9 channel (25000) and on parameter access (25008), file_server and
// download_client beside them. download_client serves one client: the unit
// would take it at start, so download_client and download_request share a
// root of their own (<unit root>/outside), and the unit's download interface
// connects to a socket that only listens (its 10 s waits are 50 ms at 200
// times, too short for a download to be asked of it here).
struct Outside {
    std::unique_ptr<ut::Netns_Group> net;
    Driven g9, params, server, client;
    int unit_link = -1;  // the socket the unit's download interface connects to
    int id = 0;
    int downloads = 0;

    bool start(const std::string& build)
    {
        build_dir = build;
        std::string why;
        if (!ut::netns_available(&why)) {
            fprintf(stderr, "soak: no outside traffic (%s)\n", why.c_str());
            return false;
        }
        net = std::make_unique<ut::Netns_Group>(2, "soak");
        if (!net->ok()) {
            fprintf(stderr, "soak: no outside traffic (%s)\n", net->error().c_str());
            net.reset();
            return false;
        }
        return true;
    }
    // Once the unit is up in namespace 1, in its root.
    bool start_peers(const std::string& unit_root)
    {
        root_dir = unit_root;
        const std::string& build = build_dir;
        const std::string& root = root_dir;
        const std::string peer = build + "/tools/udp_peer/udp_peer";
        mkdir((root + "/served").c_str(), 0755);
        client_root = root + "/outside";
        for (const char* d : {"", "/tmp", "/mnt", "/mnt/sdcard", "/mnt/sdcard/qeldownload"})
            mkdir((client_root + d).c_str(), 0755);
        unit_link = listen_at(root + "/tmp/otac_if_socket");
        {
            std::ofstream f(root + "/served/SOAK01", std::ios::binary);
            for (int i = 0; i < 200000; i++) f.put(static_cast<char>(i * 7 + i / 251));
        }
        Clock::time_point t;
        const auto origin = Clock::time_point{};
        if (!g9.start(net->exec_argv(2, {peer}), root) || !g9.out.find("ready port=25000", origin, &t, 10000) ||
            !params.start(net->exec_argv(2, {peer, "--port", "25008", "--remote-port", "25008"}), root) ||
            !params.out.find("ready port=25008", origin, &t, 10000) ||
            !server.start(net->exec_argv(2, {build + "/tools/file_server/file_server", "--dir", root + "/served"}), root) ||
            !server.out.find("listening on", origin, &t, 10000) ||
            !client.start(net->exec_argv(2, {build + "/download_client/download_client"}), client_root)) {
            fprintf(stderr, "soak: the outside programs did not start\n");
            return false;
        }
        for (int i = 0; i < 200 && access((client_root + "/tmp/otac_if_socket").c_str(), F_OK) != 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return true;
    }
    void stop_programs()
    {
        for (Driven* d : {&g9, &params, &client, &server}) d->stop();
        if (unit_link >= 0) close(unit_link);
        unit_link = -1;
    }
    // One step: a command and the line that must follow within 10 s.
    bool step(Driven& d, const std::string& command, const std::string& expect, int h)
    {
        Clock::time_point t;
        const auto origin = d.send(command);
        if (d.out.find(expect, origin, &t, 10000)) return true;
        fprintf(stderr, "hour %d: after \"%s\" no \"%s\"\n", h, command.c_str(), expect.c_str());
        for (const Line& l : d.out.all("", origin, Clock::time_point::max()))
            fprintf(stderr, "  %.1f ms %s\n", ms_since(origin, l.t), l.text.substr(0, 200).c_str());
        return false;
    }
    // An hour's commands; the number of answers missing.
    int hour(int h)
    {
        const char* unit = "198.18.0.1";
        int missing = 0;
        missing += !step(g9, std::string("echo ") + unit, "rx-echo-reply from=198.18.0.1", h);
        missing += !step(g9, std::string("flood ") + unit + " 0x2fff 100", "flood acked=100 of=100", h);
        // Parameter 52 (the monitor's time limit) between 30 and 40 s: the
        // write is answered with the value least significant byte first, a
        // read gives it back, and the unit saves it 5 s later.
        const char* value = h % 2 == 0 ? "28" : "1e";
        const std::string w = std::to_string(++id), r = std::to_string(++id);
        missing += !step(params, "req " + std::string(unit) + " 0x1102 02ffff00340200" + "00" + value + " id=" + w,
                         "rsp id=" + w + " cmd=0x1182 len=10 data=82ffff0034020000" + value + "00", h);
        missing += !step(params, "req " + std::string(unit) + " 0x1101 01ffff003402000000 id=" + r,
                         "rsp id=" + r + " cmd=0x1181 len=10 data=81ffff0034020000" + "00" + value, h);
        if (h % 6 == 0) missing += !download(h);
        return missing;
    }
    // download_request, as indoor_app asks: result 0 within a minute.
    bool download(int h)
    {
        downloads++;
        Driven d;
        if (!d.start(net->exec_argv(2, {build_dir + "/tools/download_request/download_request", "SOAK01"}), client_root))
            return false;
        int status = -1;
        for (int i = 0; i < 600; i++) {
            if (waitpid(d.pid, &status, WNOHANG) == d.pid) {
                d.pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const bool ok = d.pid < 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        d.stop();
        unlink((client_root + "/mnt/sdcard/qeldownload/SOAK01").c_str());
        if (!ok) fprintf(stderr, "hour %d: the download did not end with result 0\n", h);
        return ok;
    }
    std::string build_dir, root_dir, client_root;
    // A stream socket that listens at the path and never accepts: a client's
    // connect is taken into its backlog and stays up. -1 when it cannot be made.
    static int listen_at(const std::string& path)
    {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        if (path.size() >= sizeof a.sun_path) return -1;
        memcpy(a.sun_path, path.c_str(), path.size() + 1);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        unlink(path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const int days = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const int scale = argc > 2 ? std::clamp(atoi(argv[2]), 1, 1000) : 200;
    const std::string scale_text = std::to_string(scale);
    const std::string build = BENCH_BUILD_DIR;
    // SIGINT and SIGTERM end the run as its end does: programs stopped, the
    // namespaces and the root removed.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    Unit_On_Board board;
    Outside outside;
    const bool udp = outside.start(build);
    board.factory_file = true;
    auto stop = [&](int rc) {
        outside.stop_programs();
        rc = board.stop(rc);
        outside.net.reset();
        return rc;
    };
    if (!board.start(build, scale_text.c_str(), udp ? outside.net->exec_argv(1, {}) : std::vector<std::string>{}))
        return stop(1);
    if (udp && !outside.start_peers(board.root)) return stop(1);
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
    constexpr const char* kRinging = "memo BeCalled: automatic recording is off";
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
        {"bus-hang-up door4", "[post] API_add_Inform_to_VideoMenu_queue 29", true},
        {"bus-go-write light 10 01", "light -> bus", false},  // the light reports it is on
        {"bus-memo memo 84 2 5", "memo -> bus", false},
    };
    const int hours = days * 24;
    const int warm_up = std::min(24, hours / 2);
    std::vector<Sample> samples;
    int lost = 0, late = 0, udp_lost = 0;
    std::vector<Sample> client_samples;  // download_client's
    // A step sent this long (unit time) after the one before came later than
    // the call's limits allow (a ring ends after 40 s): the host stalled.
    constexpr double kLateUnitMs = 20000;
    const auto begin = Clock::now();
    // The figures of the hours sampled so far; true when the run failed.
    std::mutex figures_lock;
    auto report = [&]() -> bool {
        const int done = static_cast<int>(samples.size());  // hours sampled
        const double host_s = std::chrono::duration<double>(Clock::now() - begin).count();
        // Highest and, over the last quarter of the hours after warm-up, lowest:
        // what a sample catches in passage (a download's socket and worker
        // thread, a file being saved) raises the highest only; a leak raises
        // the lowest too.
        struct Span {
            Sample base, most, low, last;
        };
        auto fold = [](Sample& a, const Sample& x, auto pick) {
            for (auto field : {&Sample::rss_kib, &Sample::threads, &Sample::fds, &Sample::timers, &Sample::queues,
                               &Sample::messages, &Sample::deepest})
                a.*field = pick(a.*field, x.*field);
        };
        auto span_of = [&](const std::vector<Sample>& v) {
            Span r;
            r.base = r.most = v[static_cast<size_t>(warm_up - 1)];
            r.last = v.back();
            const size_t from = static_cast<size_t>(warm_up), tail = v.size() - std::max<size_t>(1, (v.size() - from) / 4);
            bool first = true;
            for (size_t i = from; i < v.size(); i++) {
                const Sample& x = v[i];
                fold(r.most, x, [](long a, long b) { return std::max(a, b); });
                if (i < tail) continue;
                if (first) r.low = x;
                first = false;
                fold(r.low, x, [](long a, long b) { return std::min(a, b); });
            }
            return r;
        };
        printf("soak: %d of %d simulated days (%d hours of 4 door calls, %zu steps each) at time scale %d, %.0f s of "
               "host time\n",
               done / 24, days, done, std::size(hour), scale, host_s);
        printf("%-28s %13s %9s %12s %9s\n", "", "after warm-up", "highest", "lowest late", "last");
        auto row = [](const char* what, long base, long most, long low, long last) {
            printf("%-28s %13ld %9ld %12ld %9ld\n", what, base, most, low, last);
        };
        const Span u = span_of(samples);
        row("resident memory (KiB)", u.base.rss_kib, u.most.rss_kib, u.low.rss_kib, u.last.rss_kib);
        row("threads", u.base.threads, u.most.threads, u.low.threads, u.last.threads);
        row("open descriptors", u.base.fds, u.most.fds, u.low.fds, u.last.fds);
        row("timers in use", u.base.timers, u.most.timers, u.low.timers, u.last.timers);
        row("queues", u.base.queues, u.most.queues, u.low.queues, u.last.queues);
        row("messages queued", u.base.messages, u.most.messages, u.low.messages, u.last.messages);
        row("deepest queue", u.base.deepest, u.most.deepest, u.low.deepest, u.last.deepest);
        bool client_grew = false;
        if (udp) {
            const Span c = span_of(client_samples);
            row("download_client memory (KiB)", c.base.rss_kib, c.most.rss_kib, c.low.rss_kib, c.last.rss_kib);
            row("download_client threads", c.base.threads, c.most.threads, c.low.threads, c.last.threads);
            row("download_client descriptors", c.base.fds, c.most.fds, c.low.fds, c.last.fds);
            client_grew = c.low.threads > c.base.threads || c.low.fds > c.base.fds ||
                          c.low.rss_kib > c.base.rss_kib + 2048;
        }
        printf("answers missing on the bus: %d of %d", lost, done * static_cast<int>(std::size(hour)));
        printf(", and %d after a step this program sent late (the host stalled it)\n", late);
        if (udp)
            printf("UDP answers and downloads missing: %d of %d (%d echoes, %d bursts of 100 frames, %d parameter "
                   "writes and reads, %d downloads)\n",
                   udp_lost, done * 4 + outside.downloads, done, done, done, outside.downloads);
        else
            printf("no UDP traffic or downloads (needs root for the network namespaces)\n");
        constexpr long kQueuedSlack = 8;  // messages in passage when a sample is taken
        bool grew = u.low.threads > u.base.threads || u.low.fds > u.base.fds ||
                    u.low.rss_kib > u.base.rss_kib + 2048 || u.low.timers > u.base.timers ||
                    u.low.queues > u.base.queues || u.low.messages > u.base.messages + kQueuedSlack;
        if (grew) printf("FAIL: the unit grew after warm-up\n");
        if (client_grew) printf("FAIL: download_client grew after warm-up\n");
        if (lost > 0 || udp_lost > 0) printf("FAIL: answers were lost\n");
        return grew || client_grew || lost > 0 || udp_lost > 0;
    };
    // SIGINT and SIGTERM print what the hours so far gave, then end the run.
    std::thread([&] {
        int sig = 0;
        sigwait(&ending, &sig);
        std::lock_guard<std::mutex> g(figures_lock);
        fprintf(stderr, "soak: ended by signal %d after %zu hours\n", sig, samples.size());
        if (static_cast<int>(samples.size()) > warm_up) report();
        fflush(stdout);
        exit(stop(1));
    }).detach();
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
        if (udp) udp_lost += outside.hour(h);
        // The rest of the hour the unit idles.
        const auto left = std::chrono::milliseconds(3600 * 1000 / scale) - (Clock::now() - hour_start);
        if (left.count() > 0) std::this_thread::sleep_for(left);
        std::unique_lock<std::mutex> figures(figures_lock);
        samples.push_back(sample(unit));
        if (samples.back().threads == 0) {
            fprintf(stderr, "hour %d: the unit is gone\n", h);
            return stop(1);
        }
        if (!sample_load(ctl, unit_out, samples.back())) {
            fprintf(stderr, "hour %d: the unit did not print its load\n", h);
            return stop(1);
        }
        if (udp) {
            client_samples.push_back(sample(outside.client.pid));
            if (client_samples.back().threads == 0) {
                fprintf(stderr, "hour %d: download_client is gone\n", h);
                return stop(1);
            }
        }
        if ((h + 1) % 24 == 0) {
            const Sample& l = samples.back();
            fprintf(stderr, "day %d: %ld KiB, %ld threads, %ld descriptors, %ld timers, %ld queues, %d answers "
                    "missing on the bus (%d late), %d UDP; %.0f s\n",
                    (h + 1) / 24, l.rss_kib, l.threads, l.fds, l.timers, l.queues, lost, late, udp_lost,
                    std::chrono::duration<double>(Clock::now() - begin).count());
        }
    }
    std::lock_guard<std::mutex> g(figures_lock);
    return stop(report() ? 1 : 0);
}
