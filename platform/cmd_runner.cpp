// Command runner: runs the unit's programs (on the host: file tools for real, the rest recorded).
#include "platform/cmd_runner.h"

#include "platform/plat_net.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

#ifndef UNIT_BOARD
// The host's side: file tools run for real inside the root, the rest are
// recorded stand-ins with canned answers.
constexpr std::array<std::string_view, 10> kFileTools = {
    "cp", "mv", "rm", "mkdir", "tar", "unzip", "sync", "ls", "grep", "chmod"};

struct Canned {
    std::string_view program;
    std::string_view output;
};
// Answers for the stand-ins whose output the unit parses.
constexpr std::array<Canned, 5> kCanned = {{
    {"route", "Kernel IP routing table\n"
              "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n"
              "0.0.0.0         192.168.1.1     0.0.0.0         UG    0      0        0 wlan0\n"
              "192.168.1.0     0.0.0.0         255.255.255.0   U     0      0        0 wlan0\n"},
    // The board's ping: the replies, then the statistics and the round-trip summary.
    {"ping", "PING host: 56 data bytes\n64 bytes from host: seq=0 ttl=64 time=0.500 ms\n"
             "64 bytes from host: seq=1 ttl=64 time=0.500 ms\n\n--- host ping statistics ---\n"
             "2 packets transmitted, 2 packets received, 0% packet loss\n"
             "round-trip min/avg/max = 0.500/0.500/0.500 ms\n"},
    {"hwclock", ""},
    // BusyBox's ps on the board: no DHCP client runs.
    {"ps", "  PID USER       VSZ STAT COMMAND\n"
           "    1 root      1488 S    init\n"
           "  501 root      3204 S    /mnt/nand1-2/indoor_app\n"},
    // The link is up: the about page shows "Linked".
    {"ifconfig", "wlan0     Link encap:Ethernet  HWaddr 02:00:00:00:00:01\n"
                 "          inet addr:192.168.1.9  Bcast:192.168.1.255  Mask:255.255.255.0\n"
                 "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n"},
}};

std::mutex log_lock;

constexpr int kTftpTimeoutS = 120;  // a real tftp given no limit of its own

std::string basename_of(const std::string& p)
{
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

void record(const std::vector<std::string>& argv)
{
    std::lock_guard<std::mutex> g(log_lock);
    plat_mkdirs("/sim");
    FILE* f = plat_fopen("/sim/commands.log", "a");
    if (f == nullptr) return;
    int64_t ms = plat_mono_ms();
    fprintf(f, "%lld.%03lld", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
    for (const auto& a : argv) {
        fputc(' ', f);
        // Quote so that the log shows argument boundaries.
        bool plain = !a.empty() && a.find_first_of(" \t\n'\"\\") == std::string::npos;
        if (plain) {
            fputs(a.c_str(), f);
        } else {
            fputc('\'', f);
            for (char c : a) {
                if (c == '\n') fputs("\\n", f);
                else if (c == '\'') fputs("\\'", f);
                else fputc(c, f);
            }
            fputc('\'', f);
        }
    }
    fputc('\n', f);
    fclose(f);
}

// The canned answer of a stand-in: output and exit status.
int canned_answer(const std::vector<std::string>& argv, std::string* text, size_t max_output)
{
    std::string prog = basename_of(argv[0]);
    std::string canned_path = "/sim/canned/" + prog;
    bool have = plat_read_file(canned_path.c_str(), *text, max_output) == 0;
    int played_status = 0;
    if (!have && prog == "ifconfig" && plat_ifconfig(argv, text, &played_status)) {
        if (text->size() > max_output) text->resize(max_output);
        return played_status;
    }
    if (!have && prog == "route" && plat_in_own_netns()) {
        *text = plat_route_table_text();
        have = !text->empty();
    }
    if (!have) {
        for (const auto& c : kCanned)
            if (c.program == prog) *text = std::string(c.output);
    }
    int status = 0;
    std::string st;
    if (plat_read_file((canned_path + ".status").c_str(), st, 32) == 0) status = atoi(st.c_str());
    // The board's network script: its tagged lines take effect in the
    // unit's own namespace.
    if (prog == "route.sh" && argv[0][0] == '/') plat_apply_net_script(argv[0].c_str());
    return status;
}

// The board's reboot is the simulator's to play: the stand-in tells it on
// its control socket (unit-reboot) and waits for its answer; the simulator
// then kills this process and starts the program again. Without a
// simulator the reboot stays recorded only.
void tell_simulator_reboot()
{
    std::string path = plat_path("/sim/control.sock");
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const char line[] = "unit-reboot\n";
        if (send(fd, line, sizeof line - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof line - 1)) {
            // The answer ends with "ok" or an "error: " line.
            std::string reply;
            char buf[256];
            pollfd p{fd, POLLIN, 0};
            while (reply.find("ok\n") == std::string::npos && reply.find("error") == std::string::npos &&
                   poll(&p, 1, 5000) > 0) {
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                reply.append(buf, static_cast<size_t>(n));
            }
        }
    }
    close(fd);
}

int stand_in(const std::vector<std::string>& argv, std::string* output, size_t max_output)
{
    record(argv);
    if (basename_of(argv[0]) == "reboot") tell_simulator_reboot();
    std::string text;
    int status = canned_answer(argv, &text, max_output);
    if (output != nullptr) *output = text.substr(0, max_output);
    return status;
}

// Turns argv into the host's form for a real tool: the tool's own name, and
// absolute paths under the root. False (with a diagnostic) when a relative
// path would climb out of the root.
bool host_argv(std::vector<std::string>& argv, const std::vector<std::string>& argv_in)
{
    argv[0] = basename_of(argv[0]);  // the host's own tool, found on PATH
    for (size_t i = 1; i < argv.size(); i++) {
        if (!argv[i].empty() && argv[i][0] == '/') argv[i] = plat_path(argv[i]);
        // Relative paths resolve in the root; ".." must not climb out of it.
        else if (argv[i] == ".." || argv[i].rfind("../", 0) == 0 ||
                 argv[i].find("/../") != std::string::npos ||
                 (argv[i].size() >= 3 && argv[i].compare(argv[i].size() - 3, 3, "/..") == 0)) {
            fprintf(stderr, "command refused: %s argument %s leaves the unit root\n",
                    argv[0].c_str(), argv_in[i].c_str());
            return false;
        }
    }
    return true;
}

// The board's TFTP client: BusyBox's tftp runs for real when the unit has a
// network namespace of its own (its traffic stays inside the test's
// namespaces), with the local file ("-l", an absolute unit path) placed
// under the root. The argument vector for the host, or empty when the call
// stays a stand-in or is refused (said).
std::vector<std::string> real_tftp_argv(const std::vector<std::string>& argv)
{
    if (basename_of(argv[0]) != "tftp" || !plat_in_own_netns()) return {};
    std::vector<std::string> host = {"busybox", "tftp"};
    for (size_t i = 1; i < argv.size(); i++) {
        if (argv[i] == "-l" && i + 1 < argv.size()) {
            const std::string& local = argv[++i];
            if (local.empty() || local[0] != '/' || local.find("/../") != std::string::npos ||
                (local.size() >= 3 && local.compare(local.size() - 3, 3, "/..") == 0)) {
                fprintf(stderr, "command refused: tftp local file %s is no path under the unit root\n",
                        local.c_str());
                return {"refused"};
            }
            host.push_back("-l");
            host.push_back(plat_path(local));
        } else {
            host.push_back(argv[i]);
        }
    }
    return host;
}
#endif

void child_signals()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Starts a real program without copying this process: posix_spawn shares
// the memory until the exec, where a fork copies the page tables of every
// mapping and then takes a fault on each page the unit's threads write
// before the child execs, which on a unit of many threads and large screen
// buffers costs more than the program it starts. The child's standard
// output and error go to out and err, or to /dev/null when out is -1; it
// starts in workdir (when given) with no signal blocked. The process id, or
// -1 when the program could not be started this way (the caller then forks,
// and that child ends with 127 when the program cannot run, as before).
pid_t spawn_real(std::vector<char*>& cargv, int out, int err, const std::string& workdir)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&fa) != 0) return -1;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return -1;
    }
    bool ok = true;
    if (out >= 0) {
        ok = posix_spawn_file_actions_adddup2(&fa, out, 1) == 0 &&
             posix_spawn_file_actions_adddup2(&fa, err >= 0 ? err : out, 2) == 0;
    } else {
        ok = posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_RDWR, 0) == 0 &&
             posix_spawn_file_actions_adddup2(&fa, 1, 2) == 0;
    }
    if (ok && !workdir.empty()) ok = posix_spawn_file_actions_addchdir_np(&fa, workdir.c_str()) == 0;
    sigset_t none;
    sigemptyset(&none);
    ok = ok && posix_spawnattr_setsigmask(&attr, &none) == 0 &&
         posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK) == 0;
    pid_t pid = -1;
    if (ok && posix_spawnp(&pid, cargv[0], &fa, &attr, cargv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
#else
    (void)cargv;
    (void)out;
    (void)err;
    (void)workdir;
    return -1;
#endif
}

// Waits for pid until timeout_ms has passed (0: no limit); true with its
// status when it ended. A process descriptor lets the wait sleep until the
// end; without one (an old kernel) the status is looked at every 10 ms.
bool wait_child(pid_t pid, int* status, int64_t timeout_ms)
{
    if (timeout_ms > 0) {
#ifdef SYS_pidfd_open
        int pfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
        int pfd = -1;
#endif
        int64_t deadline = plat_mono_ms() + timeout_ms;
        for (;;) {
            pid_t r = waitpid(pid, status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) {
                if (pfd >= 0) close(pfd);
                return r == pid;
            }
            int64_t left = deadline - plat_mono_ms();
            if (left <= 0) break;
            if (pfd >= 0) {
                struct pollfd p = {pfd, POLLIN, 0};
                poll(&p, 1, static_cast<int>(plat_host_us(left * 1000) / 1000 + 1));
            } else {
                plat_sleep_ms(10);
            }
        }
        if (pfd >= 0) close(pfd);
        return false;
    }
    for (;;) {
        pid_t r = waitpid(pid, status, 0);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

}  // namespace

bool plat_run_is_real(const std::string& program)
{
#ifdef UNIT_BOARD
    (void)program;
    return true;
#else
    std::string p = basename_of(program);
    for (auto t : kFileTools)
        if (t == p) return true;
    return false;
#endif
}

int plat_run(const std::vector<std::string>& argv_in, std::string* output, int timeout_s,
             size_t max_output)
{
    if (argv_in.empty() || argv_in[0].empty()) return -1;
    if (output != nullptr) output->clear();
    std::vector<std::string> argv = argv_in;
    std::string workdir;
#ifndef UNIT_BOARD
    std::vector<std::string> tftp = real_tftp_argv(argv);
    if (!tftp.empty()) {
        record(argv);
        if (tftp.size() == 1) return -1;
        argv = tftp;
        if (timeout_s <= 0) timeout_s = kTftpTimeoutS;
    } else {
        if (!plat_run_is_real(argv[0])) return stand_in(argv, output, max_output);
        if (!host_argv(argv, argv_in)) return -1;
    }
    workdir = plat_root();
#endif
    int pipefd[2] = {-1, -1};
    if (output != nullptr && pipe2(pipefd, O_CLOEXEC) != 0) return -1;

    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    fflush(nullptr);  // as in plat_spawn: no inherited stdio buffer reaches the child's output
    pid_t pid = spawn_real(cargv, output != nullptr ? pipefd[1] : -1, -1, workdir);
    if (pid < 0) pid = fork();
    if (pid < 0) {
        if (pipefd[0] >= 0) {
            close(pipefd[0]);
            close(pipefd[1]);
        }
        return -1;
    }
    if (pid == 0) {
        child_signals();
        if (output != nullptr) {
            dup2(pipefd[1], 1);
            dup2(pipefd[1], 2);
        } else {
            int devnull = open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
        }
        if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(127);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    if (output != nullptr) {
        close(pipefd[1]);
        int64_t deadline = timeout_s > 0 ? plat_mono_ms() + timeout_s * 1000LL : 0;
        char buf[4096];
        for (;;) {
            struct pollfd p = {pipefd[0], POLLIN, 0};
            int wait_ms = -1;
            if (deadline != 0) {
                int64_t left = deadline - plat_mono_ms();
                if (left <= 0) {
                    kill(pid, SIGKILL);
                    break;
                }
                wait_ms = static_cast<int>(plat_host_us(left * 1000) / 1000 + 1);
            }
            int r = poll(&p, 1, wait_ms);
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) continue;
            ssize_t n = read(pipefd[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            size_t room = max_output > output->size() ? max_output - output->size() : 0;
            output->append(buf, std::min(room, static_cast<size_t>(n)));
        }
        close(pipefd[0]);
    }
    int status = 0;
    bool ended = wait_child(pid, &status, timeout_s > 0 && output == nullptr ? timeout_s * 1000LL : 0);
    if (!ended && timeout_s > 0 && output == nullptr) {
        kill(pid, SIGKILL);
        ended = wait_child(pid, &status, 0);
    }
    if (!ended) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int plat_spawn(const std::vector<std::string>& argv_in, Plat_Child* child)
{
    if (argv_in.empty() || argv_in[0].empty() || child == nullptr) return -1;
    std::vector<std::string> argv = argv_in;
    std::string workdir;
    bool real = plat_run_is_real(argv[0]);
    std::string text;
    int status = 0;
    int64_t delay_ms = 0;
#ifndef UNIT_BOARD
    if (real) {
        if (!host_argv(argv, argv_in)) return -1;
        workdir = plat_root();
    } else {
        record(argv);
        status = canned_answer(argv, &text, 1 << 20);
        std::string d;
        std::string delay_path = "/sim/canned/" + basename_of(argv[0]) + ".delay";
        if (plat_read_file(delay_path.c_str(), d, 32) == 0) delay_ms = atoll(d.c_str());
    }
#else
    real = true;
#endif
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    // Nothing of ours may be left in a stdio buffer the child inherits: a
    // flush there would put it into the child's output pipe.
    fflush(nullptr);
    pid_t pid = real ? spawn_real(cargv, out[1], err[1], workdir) : -1;
    if (pid < 0) pid = fork();
    if (pid < 0) {
        for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
        return -1;
    }
    if (pid == 0) {
        child_signals();
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!real) {
            if (delay_ms > 0) plat_sleep_ms(static_cast<uint32_t>(delay_ms));
            size_t done = 0;
            while (done < text.size()) {
                ssize_t n = write(1, text.data() + done, text.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            _exit(status & 0xff);
        }
        if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(127);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    child->pid = pid;
    child->out = out[0];
    child->err = err[0];
    return 0;
}
