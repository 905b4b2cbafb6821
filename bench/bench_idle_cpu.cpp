// indoor_app's CPU use while idle on the simulated board, over 30 s.
// Usage: bench_idle_cpu [seconds]
#include "bench_build_dir.h"
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Returns the child's pid to the parent, or -1 when fork fails. The root reaches both programs
// through UNIT_ROOT; with console_off it is also passed as an argument, along with the flags that
// only the simulator is given here.
pid_t spawn(const std::string& prog, const std::string& root, bool console_off)
{
    pid_t p = fork();
    if (p == 0) {
        setenv("UNIT_ROOT", root.c_str(), 1);
        setenv("HOME", (root + "/").c_str(), 1);
        if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
        if (console_off) execl(prog.c_str(), prog.c_str(), "--root", root.c_str(), "--no-console", "--quiet",
                               static_cast<char*>(nullptr));
        else execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit ends the child without running the exit handlers or
        // flushing the stdio buffers it copied from the parent.
        _exit(127);
    }
    return p;
}

// utime + stime of a process, in clock ticks; voluntary + involuntary switches.
bool cpu_of(pid_t pid, long& ticks, long& switches)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or a ')', so fields are
    // counted from the last one.
    size_t close_paren = s.rfind(')');
    if (close_paren == std::string::npos) return false;
    std::istringstream in(s.substr(close_paren + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Skipping ") " leaves the state, field 3, as the first word read; utime and stime are then
    // fields 14 and 15.
    for (int i = 3; i <= 15; i++) {
        in >> field;
        if (i == 14) utime = atol(field.c_str());
        if (i == 15) stime = atol(field.c_str());
    }
    ticks = utime + stime;
    switches = 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return true;
    // The stat times cover the whole process, but the switch counts in status are per thread, so
    // they are summed over the task directory. A thread that ends between two samples takes its
    // count out of the later sum.
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream st(dir + "/" + e->d_name + "/status");
        std::string line;
        while (std::getline(st, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                switches += atol(line.substr(line.find(':') + 1).c_str());
    }
    closedir(d);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 30;
    std::string build = BENCH_BUILD_DIR;
    char tmpl[] = "/tmp/bench-idle-XXXXXX";
    std::string root = mkdtemp(tmpl);
    // mkdir makes one level at a time, so /mnt comes before its subdirectories.
    for (const char* d : {"/dev", "/sim", "/tmp", "/var", "/mnt", "/mnt/nand1-1", "/mnt/nand1-2", "/mnt/sdcard"})
        mkdir((root + d).c_str(), 0755);
    pid_t sim = spawn(build + "/tools/unit_sim/unit_sim", root, true);
    struct stat st;
    // Polls for the simulator's touch_key node before the unit starts, for at most 200 x 50 ms =
    // 10 s.
    for (int i = 0; i < 200 && stat((root + "/dev/touch_key").c_str(), &st) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pid_t unit = spawn(build + "/base/indoor_app", root, false);
    // Let start-up finish (5 s + 5 s) before measuring.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    long t0, s0, t1, s1;
    cpu_of(unit, t0, s0);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    cpu_of(unit, t1, s1);
    long hz = sysconf(_SC_CLK_TCK);
    // With 100 ticks a second, 15 ticks are 0.15 s of CPU, which over 30 s prints as 0.50%.
    double cpu_s = static_cast<double>(t1 - t0) / static_cast<double>(hz);
    printf("indoor_app idle for %d s: %.3f s CPU (%.2f%% of one core), %.1f context switches/s "
           "in all threads (a timer thread woken on every 25 ms tick would be 40/s alone)\n",
           seconds, cpu_s, 100.0 * cpu_s / seconds, static_cast<double>(s1 - s0) / seconds);
    kill(unit, SIGKILL);
    kill(sim, SIGTERM);
    // Both children are reaped before their root directory is deleted, so neither still writes
    // into it.
    waitpid(unit, nullptr, 0);
    waitpid(sim, nullptr, 0);
    std::string rm = "rm -rf " + root;
    return system(rm.c_str()) == 0 ? 0 : 1;
}
