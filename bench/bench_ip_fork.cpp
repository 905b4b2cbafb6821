// The door call's fork to an IP slave: a master (198.18.0.1) with the door
// stations on its bus and an IP slave (198.18.0.2) registered with it, each
// indoor_app on a simulated board of its own in a network namespace, unit
// time at its real pace. Measured on one clock (the simulators' stamped logs
// and the units' trace marks):
// - from the door station's frame on the master's MCU line to the slave's
//   ringing (its external ringer on the board, inform 28 posted);
// - from the slave's answer button to 128 leaving the master's bus.
// Baselines of the same run: the master's own first ringing effect (its video
// power) and its own answer to 128, the prescribed 400 ms taken off. Neither
// road has a prescribed wait: goal at most 20 ms (medians) each.
// Usage: bench_ip_fork [calls] (10 by default; each call is answered once on
// the slave and once on the master). Needs root.
#include "bench_unit.h"
#include "tests/call/fork_units.h"

#include <algorithm>
#include <memory>

namespace {

using namespace bench;


struct Board {
    std::unique_ptr<ut::Temp_Root> root;
    pid_t sim = -1, unit = -1;
    int ctl = -1, watch = -1;
    Lines sim_log, unit_out;
};

bool start(const ut::Netns_Group& net, int n, Board& b)
{
    b.root = std::make_unique<ut::Temp_Root>();
    if (fork_units::prepare(net, *b.root, n, n == 1 ? 0 : 4, "0x02") != 0) return false;
    const std::string root = b.root->dir();
    b.sim = spawn({ut::build_path("tools/unit_sim/unit_sim"), "--root", root, "--no-console", "--quiet"}, root, -1);
    b.ctl = connect_control(root);
    b.watch = connect_control(root);
    if (b.ctl < 0 || b.watch < 0 || write(b.watch, "watch stamped\n", 14) != 14) return false;
    b.sim_log.start(b.watch);
    command(b.ctl, std::string("serial ") + fork_units::kChip[n]);
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) return false;
    setenv("UNIT_TRACE", "1", 1);
    b.unit = spawn(net.exec_argv(n, {ut::build_path("base/indoor_app")}), root, pipe_fd[1]);
    unsetenv("UNIT_TRACE");
    close(pipe_fd[1]);
    b.unit_out.start(pipe_fd[0]);
    Clock::time_point t;
    return b.unit_out.find("clock: ", Clock::time_point{}, &t, 60000);
}

void stop(Board& b)
{
    if (b.unit > 0) kill(b.unit, SIGKILL);
    if (b.sim > 0) kill(b.sim, SIGTERM);
    if (b.unit > 0) waitpid(b.unit, nullptr, 0);
    if (b.sim > 0) waitpid(b.sim, nullptr, 0);
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

struct Figure {
    const char* what;
    std::vector<double> ms;
};

}  // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    const int calls = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    std::string why;
    if (!ut::netns_available(&why)) {
        printf("bench_ip_fork: %s\n", why.c_str());
        return 2;
    }
    ut::Netns_Group net(2, "bfork");
    if (!net.ok()) {
        printf("bench_ip_fork: %s\n", net.error().c_str());
        return 1;
    }
    Board master, slave;
    auto fail = [&](const char* what) {
        fprintf(stderr, "bench_ip_fork: %s\n", what);
        stop(master);
        stop(slave);
        return 1;
    };
    if (!start(net, 1, master) || !start(net, 2, slave)) return fail("a unit did not come up");
    Clock::time_point t0 = Clock::now(), t;
    command(master.ctl, "reg-add-slave 745544332211 2 198.18.0.2");
    if (!slave.unit_out.find("registration: master 64e5d4c3b2a1 (198.18.0.1) adopted", t0, &t, 30000))
        return fail("the slave did not adopt its master");

    Figure ring_master{"master's video power on (baseline)", {}};
    Figure ring_slave{"slave's external ringer on", {}};
    Figure inform_slave{"slave's page opens (inform 28)", {}};
    Figure answer_master{"master's own answer to 128, less its 400 ms (baseline)", {}};
    Figure answer_slave{"slave's answer to 128 on the master's bus", {}};
    const char* door_frame = "door1 -> bus: old 0x34(door1) > 0x84(unit) cmd 112";

    for (int c = 0; c < 2 * calls; c++) {
        const bool on_slave = c % 2 == 0;
        Clock::time_point sent = Clock::now(), origin, at;
        command(master.ctl, "bus-call door1");
        if (!master.sim_log.find(door_frame, sent, &origin)) return fail("no door call frame");
        if (!master.sim_log.find("G20 video power/relay = 1", origin, &at)) return fail("the master did not ring");
        ring_master.ms.push_back(ms_since(origin, at));
        if (!slave.sim_log.find("G34 external ringer = 1", origin, &at)) return fail("the slave's ringer");
        ring_slave.ms.push_back(ms_since(origin, at));
        if (!slave.unit_out.find("post API_add_Inform_to_VideoMenu_queue 28", origin, &at))
            return fail("the slave's page");
        inform_slave.ms.push_back(ms_since(origin, at));
        // The master's clip starts 5 s into the ring: its call is fully up then.
        if (!master.unit_out.find("memo BeCalled: automatic recording is off", origin, &at)) return fail("the master's clip");

        Board& answerer = on_slave ? slave : master;
        sent = Clock::now();
        command(answerer.ctl, "call-answer");
        if (!answerer.unit_out.find("trace call-input message", sent, &origin)) return fail("no answer button");
        if (!master.sim_log.find("cmd 128 answer-door", origin, &at)) return fail("no answer on the bus");
        if (on_slave) answer_slave.ms.push_back(ms_since(origin, at));
        else answer_master.ms.push_back(ms_since(origin, at) - 400);

        const Clock::time_point answered = origin;
        sent = Clock::now();
        command(answerer.ctl, "call-hang-up");
        if (!master.sim_log.find("cmd 130 hang-up-door", sent, &at)) return fail("no hang-up on the bus");
        // Both units back to idle before the next call (the slave left at
        // the master's answer, or at its own hang-up).
        if (!slave.unit_out.find("post API_add_Inform_to_VideoMenu_queue 29", answered, &at)) return fail("slave idle");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }

    printf("door call forked to an IP slave, %d calls answered on the slave and %d on the master (ms):\n", calls,
           calls);
    printf("%-58s %8s %8s %8s\n", "effect", "min", "median", "max");
    for (Figure* f : {&ring_master, &ring_slave, &inform_slave, &answer_master, &answer_slave})
        printf("%-58s %8.2f %8.2f %8.2f\n", f->what, *std::min_element(f->ms.begin(), f->ms.end()), median(f->ms),
               worst(f->ms));
    const double ring = median(ring_slave.ms), answer = median(answer_slave.ms);
    printf("slave's ringing %.2f ms (%.1fx the master's own), answer through the slave %.2f ms (%.1fx the master's "
           "own)\n",
           ring, ring / std::max(0.01, median(ring_master.ms)), answer,
           answer / std::max(0.01, median(answer_master.ms)));
    const bool met = ring <= 20.0 && median(inform_slave.ms) <= 20.0 && answer <= 20.0;
    printf("goal: at most 20 ms each: %s\n", met ? "met" : "NOT MET");
    stop(master);
    stop(slave);
    return met ? 0 : 1;
}
