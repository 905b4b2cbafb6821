// The unit's own processing time on the door call road: indoor_app on the
// simulated board, door station 1 calls, the call is answered, unlocked and
// hung up from the simulator. For each visible effect: the time from the
// simulator command that puts the door station's frame on the MCU line (or
// presses the call page's button) to the effect, minus the waits the call
// scene and the bus leg prescribe before it. Unit time runs at its real pace.
// Usage: bench_door_call [calls]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_unit.h"

namespace {

using namespace bench;

struct Effect {
    const char* step;      // door call, answer, unlock, hang-up
    const char* what;
    bool from_unit;        // a line of the unit's output, else of the simulator's log
    const char* text;
    int prescribed_ms;     // the waits before it
    std::vector<double> ms;
};

}  // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const std::string build = BENCH_BUILD_DIR;
    Unit_On_Board board;
    auto stop = [&board](int rc) { return board.stop(rc); };
    if (!board.start(build, nullptr)) return stop(1);
    Lines& sim_log = board.sim_log;
    Lines& unit_out = board.unit_out;
    const int ctl = board.ctl;
    Clock::time_point t;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::vector<Effect> effects = {
        {"door call", "receipt on the bus", false, "cmd 131 sub-receipt", 0, {}},
        // A new LED scene starts by putting the red LED out.
        {"door call", "LEDs ring (LED service every 50 ms)", false, "unit -> LED state=1 mask=0x01", 0, {}},
        {"door call", "video power on", false, "G20 relay = 1", 0, {}},
        {"door call", "page opens (inform 28)", true, "[hook] API_add_Inform_to_VideoMenu_queue 28", 1500, {}},
        {"door call", "external ringer on", false, "G34 external ringer = 1", 1500, {}},
        {"door call", "caller's name (inform 42)", true, "[hook] API_add_Inform_with_data_to_VideoMenu_queue 42",
         1500, {}},
        {"door call", "ring scene asked for", true, "[hook] qel_TaskProcessEvent_Ring 1,9", 3000, {}},
        {"door call", "clip started", true, "[hook] memo_video_record_start", 5000, {}},
        {"answer", "answer on the bus", false, "cmd 128 answer-door", 400, {}},
        {"answer", "LEDs show talking (LED service)", false, "unit -> LED state=1 mask=0x01", 400, {}},
        {"answer", "page shows talking (inform 30)", true, "[hook] API_add_Inform_to_VideoMenu_queue 30", 400, {}},
        {"answer", "talk path on", false, "G27 audio switch = 1", 1400, {}},
        {"unlock", "unlock on the bus", false, "cmd 129 unlock", 0, {}},
        {"hang-up", "page closes (inform 29)", true, "[hook] API_add_Inform_to_VideoMenu_queue 29", 0, {}},
        // After the talk path's own 100 ms settle when it goes off.
        {"hang-up", "video power off (talk off settles 100 ms)", false, "G20 relay = 0", 100, {}},
        {"hang-up", "hang-up on the bus (the bus leg's 1 s)", false, "cmd 130 hang-up-door", 1000, {}},
    };
    // The step's start as the simulator logs it, and the command that makes it.
    struct Step {
        const char* name;
        const char* cmd;
        const char* origin;     // simulator log line of the start
        const char* settled;    // the step is over once this came
        bool settled_from_unit;
    };
    const Step steps[] = {
        {"door call", "bus-call door1", "door1 -> bus: old 0x34(door1) > 0x84(unit) cmd 112", "[hook] memo_video_record_start",
         true},
        {"answer", "call-answer", "call page: answer", "G27 audio switch = 1", false},
        {"unlock", "call-unlock", "call page: unlock 1", "cmd 129 unlock", false},
        {"hang-up", "call-hang-up", "call page: hang-up", "[hook] api_register_one_call_record", true},
    };

    for (int c = 0; c < calls; c++) {
        for (const auto& s : steps) {
            // Timed from the command: the simulator writes the door station's
            // frame to the line (or the button to the unit) as it takes it.
            Clock::time_point origin = Clock::now(), seen, done;
            if (command(ctl, s.cmd).rfind("error", 0) == 0 || !sim_log.find(s.origin, origin, &seen)) {
                fprintf(stderr, "%s: no start\n", s.name);
                return stop(1);
            }
            for (auto& e : effects) {
                if (strcmp(e.step, s.name) != 0) continue;
                if (!(e.from_unit ? unit_out : sim_log).find(e.text, origin, &t)) {
                    fprintf(stderr, "%s: no \"%s\"\n", s.name, e.what);
                    return stop(1);
                }
                e.ms.push_back(ms_since(origin, t) - e.prescribed_ms);
            }
            if (!(s.settled_from_unit ? unit_out : sim_log).find(s.settled, origin, &done)) return stop(1);
        }
        // The hang-up reached the door station: the call is over.
        if (!sim_log.find("cmd 130 hang-up-door", t, &t)) return stop(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    printf("door call road, %d calls: the unit's own time to each effect, the prescribed waits taken off (ms)\n",
           calls);
    printf("%-10s %-42s %8s %8s %8s %8s\n", "step", "effect", "waits", "min", "median", "max");
    for (auto& e : effects) {
        std::sort(e.ms.begin(), e.ms.end());
        printf("%-10s %-42s %8d %8.2f %8.2f %8.2f\n", e.step, e.what, e.prescribed_ms, e.ms.front(),
               e.ms[e.ms.size() / 2], e.ms.back());
    }
    return stop(0);
}
