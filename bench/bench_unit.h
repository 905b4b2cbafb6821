// What the benchmarks that run the unit on the simulated board share: the
// unit's programs started with a unit root, their output as timed lines,
// and the simulator's control socket.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point origin, Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(t - origin).count();
}

// Lines of a stream, each with its time: the stamp the line carries (the
// simulator's "@<us> " of "watch stamped", the unit's "[trace] <us> "
// marks), else the time it arrived.
struct Line {
    Clock::time_point t;
    std::string text;
};

inline Clock::time_point from_us(long long us)
{
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(us)));
}

inline Line stamped_line(Clock::time_point arrived, std::string text)
{
    const char* s = text.c_str();
    char* end = nullptr;
    if (text.rfind("@", 0) == 0) {
        long long us = strtoll(s + 1, &end, 10);
        if (end != s + 1 && *end == ' ') return {from_us(us), text.substr(static_cast<size_t>(end + 1 - s))};
    } else if (text.rfind("[trace] ", 0) == 0) {
        long long us = strtoll(s + 8, &end, 10);
        if (end != s + 8 && *end == ' ') return {from_us(us), "trace " + text.substr(static_cast<size_t>(end + 1 - s))};
    }
    return {arrived, std::move(text)};
}

class Lines {
public:
    void start(int fd)
    {
        fd_ = fd;
        thread_ = std::thread([this] { read_all(); });
    }
    ~Lines()
    {
        if (thread_.joinable()) thread_.detach();
    }
    // The first line stamped at or after from that holds text (and is
    // stamped before until, when given); false when none came within
    // timeout_ms.
    bool find(const std::string& text, Clock::time_point from, Clock::time_point* at, int timeout_ms = 30000,
              Clock::time_point until = Clock::time_point::max())
    {
        std::unique_lock<std::mutex> l(lock_);
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            for (auto& line : lines_)
                if (line.t >= from && line.t < until && line.text.find(text) != std::string::npos) {
                    *at = line.t;
                    return true;
                }
            if (cond_.wait_until(l, deadline) == std::cv_status::timeout) return false;
        }
    }
    // Every line stamped in [from, until) that holds text.
    std::vector<Line> all(const std::string& text, Clock::time_point from, Clock::time_point until)
    {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<Line> out;
        for (auto& line : lines_)
            if (line.t >= from && line.t < until && line.text.find(text) != std::string::npos) out.push_back(line);
        return out;
    }

private:
    void read_all()
    {
        std::string partial;
        char buf[4096];
        for (;;) {
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return;
            auto now = Clock::now();
            partial.append(buf, static_cast<size_t>(n));
            size_t at;
            std::lock_guard<std::mutex> g(lock_);
            while ((at = partial.find('\n')) != std::string::npos) {
                lines_.push_back(stamped_line(now, partial.substr(0, at)));
                partial.erase(0, at + 1);
            }
            cond_.notify_all();
        }
    }
    int fd_ = -1;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable cond_;
    std::vector<Line> lines_;
};

// A program of the unit's side with the unit root (and a time scale, or
// unit time at its real pace), its output to out_fd (-1: nowhere), its
// input from in_fd (-1: the caller's). A realtime program (the simulated
// board, when it is the instrument that stamps what reaches it) runs in the
// real-time round-robin class where the system allows it, as hardware is
// never held up by other work.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& root, int out_fd,
                   const char* time_scale = nullptr, bool realtime = false, int in_fd = -1)
{
    pid_t p = fork();
    if (p == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // none outlives the benchmark
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (realtime) {
            sched_param sp{};
            sp.sched_priority = sched_get_priority_min(SCHED_RR);
            sched_setscheduler(0, SCHED_RR, &sp);
        }
        setenv("UNIT_ROOT", root.c_str(), 1);
        setenv("HOME", (root + "/").c_str(), 1);
        if (time_scale != nullptr) setenv("UNIT_TIME_SCALE", time_scale, 1);
        else unsetenv("UNIT_TIME_SCALE");
        if (in_fd >= 0) dup2(in_fd, STDIN_FILENO);
        if (out_fd >= 0) dup2(out_fd, STDOUT_FILENO);
        else if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return p;
}

// Other work on the same cores: n programs that only spin, at the normal
// class, until killed.
inline std::vector<pid_t> start_busy_loops(int n)
{
    std::vector<pid_t> pids;
    for (int i = 0; i < n; i++) {
        pid_t p = fork();
        if (p == 0) {
            volatile unsigned long spin = 0;
            for (;;) spin = spin + 1;
        }
        if (p > 0) pids.push_back(p);
    }
    return pids;
}

inline void stop_busy_loops(const std::vector<pid_t>& pids)
{
    for (pid_t p : pids) kill(p, SIGKILL);
    for (pid_t p : pids) waitpid(p, nullptr, 0);
}

inline int connect_control(const std::string& root)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s/sim/control.sock", root.c_str());
    for (int i = 0; i < 200; i++) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// One command on the control socket; its reply up to the final "ok".
inline std::string command(int fd, const std::string& line)
{
    std::string c = line + "\n";
    if (write(fd, c.data(), c.size()) != static_cast<ssize_t>(c.size())) return "error: write";
    std::string r;
    char ch;
    while (read(fd, &ch, 1) == 1) {
        r += ch;
        if (r.size() >= 3 && r.compare(r.size() - 3, 3, "ok\n") == 0 &&
            (r.size() == 3 || r[r.size() - 4] == '\n'))
            return r;
        if (r.rfind("error", 0) == 0 && ch == '\n') return r;
    }
    return r;
}

// indoor_app on unit_sim in a fresh unit root: the simulator's log (watched)
// and the unit's output as timed lines, and the control socket.
struct Unit_On_Board {
    std::string root;
    pid_t sim = -1, unit = -1;
    int ctl = -1, watch = -1;
    Lines sim_log, unit_out;
    bool factory_file = false;  // install the factory parameter file, as scripts/prepare-root.sh does
    bool ui_res = false;        // install the generated screen resources, as scripts/prepare-root.sh does
    bool sim_realtime = false;  // the simulated board, the instrument, in the real-time class

    // Up once the unit takes input; false (said on stderr) otherwise. The
    // unit's command line may be led by a prefix (a network namespace's
    // "ip netns exec NAME").
    bool start(const std::string& build, const char* time_scale = nullptr,
               const std::vector<std::string>& prefix = {})
    {
        signal(SIGPIPE, SIG_IGN);
        char tmpl[] = "/tmp/bench-unit-XXXXXX";
        root = mkdtemp(tmpl);
        for (const char* d : {"/dev", "/sim", "/tmp", "/var", "/mnt", "/mnt/nand1-1", "/mnt/nand1-2", "/mnt/sdcard"})
            mkdir((root + d).c_str(), 0755);
        if (factory_file) {
            pid_t p = spawn({build + "/tools/make_io_default/make_io_default",
                             root + "/mnt/nand1-2/io_data_default_table.csv"},
                            root, -1);
            int status = -1;
            if (p < 0 || waitpid(p, &status, 0) != p || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                fprintf(stderr, "the factory parameter file was not made\n");
                return false;
            }
        }
        if (ui_res) {
            std::error_code ec;
            std::filesystem::create_directories(root + "/mnt/nand1-2/res", ec);
            std::filesystem::copy(build + "/tools/make_ui_res/res", root + "/mnt/nand1-2/res",
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing,
                                  ec);
            if (ec) {
                fprintf(stderr, "the screen resources were not installed: %s\n", ec.message().c_str());
                return false;
            }
        }
        sim = spawn({build + "/tools/unit_sim/unit_sim", "--root", root, "--no-console", "--quiet"}, root, -1,
                    time_scale, sim_realtime);
        ctl = connect_control(root);
        watch = connect_control(root);
        if (ctl < 0 || watch < 0 || write(watch, "watch\n", 6) != 6) {
            fprintf(stderr, "the simulator did not start\n");
            return false;
        }
        sim_log.start(watch);
        int pipe_fd[2];
        if (pipe(pipe_fd) != 0) return false;
        std::vector<std::string> argv = prefix;
        argv.push_back(build + "/base/indoor_app");
        unit = spawn(argv, root, pipe_fd[1], time_scale);
        close(pipe_fd[1]);
        unit_out.start(pipe_fd[0]);
        // The unit takes input once the board input thread ended the
        // start-up LEDs and set the clock up.
        Clock::time_point t;
        if (!unit_out.find("clock: ", Clock::time_point{}, &t, 60000)) {
            fprintf(stderr, "the unit did not come up\n");
            return false;
        }
        return true;
    }
    // Ends both programs and removes the root (BENCH_KEEP_ROOT keeps it); rc.
    int stop(int rc)
    {
        if (unit > 0) kill(unit, SIGKILL);
        if (sim > 0) kill(sim, SIGTERM);
        if (unit > 0) waitpid(unit, nullptr, 0);
        if (sim > 0) waitpid(sim, nullptr, 0);
        unit = sim = -1;
        std::error_code ec;
        if (getenv("BENCH_KEEP_ROOT") == nullptr) std::filesystem::remove_all(root, ec);
        else fprintf(stderr, "root kept: %s\n", root.c_str());
        return rc;
    }
};

// A program driven line by line on its standard input (udp_peer), its
// output as timed lines.
struct Driven {
    pid_t pid = -1;
    int in = -1;
    Lines out;

    bool start(const std::vector<std::string>& argv, const std::string& root, const char* time_scale = nullptr)
    {
        int to[2], from[2];
        if (pipe(to) != 0) return false;
        if (pipe(from) != 0) {
            close(to[0]);
            close(to[1]);
            return false;
        }
        fcntl(to[1], F_SETFD, FD_CLOEXEC);
        fcntl(from[0], F_SETFD, FD_CLOEXEC);
        pid = spawn(argv, root, from[1], time_scale, false, to[0]);
        close(to[0]);
        close(from[1]);
        in = to[1];
        out.start(from[0]);
        return pid > 0;
    }
    // Sends one command line; the time it left.
    Clock::time_point send(const std::string& line)
    {
        const auto t = Clock::now();
        const std::string l = line + "\n";
        if (write(in, l.data(), l.size()) != static_cast<ssize_t>(l.size())) perror("driven program");
        return t;
    }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (in >= 0) close(in);
        pid = -1;
        in = -1;
    }
};

}  // namespace bench
