// unit_sim: plays the unit's board and its peers on the host.
#include "sim.h"

#include "platform/plat_time.h"
#include "platform/unit_root.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

void sim_board_start();
void sim_mcu_start();
void sim_bus_start();
void sim_gw_mcu_start();
void sim_call_input_start();

const Sim_Part sim_parts[] = {
    {"board", "the board control device /dev/touch_key (outputs, input events, serial chip)",
     sim_board_start},
    {"mcu", "the MCU on /dev/ttyS0, a pseudo-terminal (keys, DIP, clock, bus frames, what the unit sends)",
     sim_mcu_start},
    {"bus", "the wired door bus behind the MCU: door stations, guard unit, other indoor units",
     sim_bus_start},
    {"call-input", "the call page's buttons (answer, hang-up, unlock) through the unit's host-only call input",
     sim_call_input_start},
    {"gw-mcu", "the gateway's bus MCU on /dev/ttyS0, a pseudo-terminal (SLIP messages with sums, acknowledges)",
     sim_gw_mcu_start, true},
    {nullptr, nullptr, nullptr},
};

namespace {

struct Command_Entry {
    std::string usage;
    std::string help;
    Sim_Command handler;
};

struct Timer_Entry {
    int64_t due_ms;
    uint64_t seq;
    std::function<void()> fn;
};

struct Sim_State {
    Sim_Options options;
    int64_t start_us = 0;
    std::map<int, Sim_Fd_Handler> fds;
    std::vector<Timer_Entry> timers;
    uint64_t timer_seq = 0;
    std::map<std::string, Command_Entry> commands;
    FILE* log = nullptr;
    int control_listen = -1;
    std::map<int, std::string> control_in;   // partial lines per connection
    std::vector<int> watchers;
    bool stop = false;
    std::string console_line;
};
Sim_State sim;

volatile sig_atomic_t got_signal = 0;
void on_signal(int) { got_signal = 1; }

void send_all(int fd, const std::string& text)
{
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

std::vector<std::string> split_words(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// Runs one command line; the reply ends with "ok" or "error: ...".
std::string run_command(const std::string& line, int from_fd)
{
    auto words = split_words(line);
    if (words.empty()) return "";
    if (words[0] == "watch" && from_fd >= 0) {
        sim.watchers.push_back(from_fd);
        return "ok\n";
    }
    auto it = sim.commands.find(words[0]);
    if (it == sim.commands.end()) return "error: unknown command " + words[0] + " (try help)\n";
    std::string reply;
    std::vector<std::string> args(words.begin() + 1, words.end());
    bool ok = it->second.handler(args, reply);
    if (!reply.empty() && reply.back() != '\n') reply += '\n';
    if (!ok) return "error: " + (reply.empty() ? std::string("usage: ") + it->second.usage + "\n" : reply);
    return reply + "ok\n";
}

void close_control(int fd)
{
    sim_unwatch_fd(fd);
    sim.control_in.erase(fd);
    for (size_t i = 0; i < sim.watchers.size(); i++)
        if (sim.watchers[i] == fd) {
            sim.watchers.erase(sim.watchers.begin() + static_cast<long>(i));
            break;
        }
    close(fd);
}

void on_control_data(int fd)
{
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
        close_control(fd);
        return;
    }
    std::string& acc = sim.control_in[fd];
    acc.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = acc.find('\n')) != std::string::npos) {
        std::string line = acc.substr(0, nl);
        acc.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string reply = run_command(line, fd);
        if (!reply.empty()) send_all(fd, reply);
    }
    if (acc.size() > 65536) close_control(fd);
}

void on_control_accept(int fd)
{
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) sim_watch_fd(c, on_control_data);
}

void on_console(int fd)
{
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
        sim_unwatch_fd(fd);  // console closed: keep serving sockets
        return;
    }
    sim.console_line.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = sim.console_line.find('\n')) != std::string::npos) {
        std::string line = sim.console_line.substr(0, nl);
        sim.console_line.erase(0, nl + 1);
        if (line == "quit" || line == "exit") {
            sim.stop = true;
            return;
        }
        std::string reply = run_command(line, -1);
        fputs(reply.c_str(), stdout);
        fflush(stdout);
    }
}

int listen_unix(const std::string& path, int type)
{
    unlink(path.c_str());
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path) {
        fprintf(stderr, "socket path too long: %s\n", path.c_str());
        close(fd);
        return -1;
    }
    memcpy(sa.sun_path, path.c_str(), path.size());
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void register_core_commands()
{
    sim_command("help", "help", "list the commands", [](const std::vector<std::string>&, std::string& r) {
        for (auto& [name, c] : sim.commands) r += "  " + c.usage + "\n      " + c.help + "\n";
        r += "  watch\n      (control socket) stream every log line to this connection\n";
        r += "  quit\n      (console) stop the simulator\n";
        return true;
    });
    sim_command("echo", "echo <text...>", "log a line (marks a point in the log)",
                [](const std::vector<std::string>& a, std::string&) {
                    std::string t;
                    for (auto& w : a) t += (t.empty() ? "" : " ") + w;
                    sim_log("sim", "%s", t.c_str());
                    return true;
                });
    sim_command("now", "now", "the simulator's time in ms (unit time since it started, as the log shows it)",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (!a.empty()) return false;
                    r = std::to_string(sim_now_ms());
                    return true;
                });
    sim_command("parts", "parts", "list the simulator's parts and whether they run",
                [](const std::vector<std::string>&, std::string& r) {
                    for (const Sim_Part* p = sim_parts; p->name != nullptr; p++)
                        r += std::string(sim.options.has(p->name) ? "  on   " : "  off  ") + p->name +
                             ": " + p->about + "\n";
                    return true;
                });
}

void usage()
{
    printf("usage: unit_sim [--root DIR] [--gateway] [--without PART]... [--no-console] [--quiet]\n"
           "  Plays the unit's board on the host. The unit root is DIR or $UNIT_ROOT.\n"
           "  --gateway plays the gateway device (for gateway_bridge) instead of the indoor unit.\n"
           "  Parts:");
    for (const Sim_Part* p = sim_parts; p->name != nullptr; p++)
        printf(" %s%s", p->name, p->gateway ? " (gateway)" : "");
    printf("\n  Commands are read from the console and from <root>/sim/control.sock;\n"
           "  type help for the list. See docs/simulator.md.\n");
}

}  // namespace

bool Sim_Options::has(const std::string& part) const
{
    for (auto& w : without)
        if (w == part) return false;
    for (const Sim_Part* p = sim_parts; p->name != nullptr; p++)
        if (part == p->name) return p->gateway == gateway;
    return true;
}

const Sim_Options& sim_options() { return sim.options; }

std::string sim_path(const std::string& unit_path) { return plat_path(unit_path); }

int64_t sim_now_ms() { return plat_mono_ms() - sim.start_us / 1000; }

void sim_log(const char* part, const char* fmt, ...)
{
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    int64_t ms = sim_now_ms();
    char line[2200];
    snprintf(line, sizeof line, "[%6lld.%03lld] %-5s %s\n", static_cast<long long>(ms / 1000),
             static_cast<long long>(ms % 1000), part, text);
    if (!sim.options.quiet) {
        fputs(line, stdout);
        fflush(stdout);
    }
    if (sim.log != nullptr) {
        fputs(line, sim.log);
        fflush(sim.log);
    }
    for (int w : sim.watchers) send_all(w, line);
}

void sim_watch_fd(int fd, Sim_Fd_Handler h) { sim.fds[fd] = std::move(h); }

void sim_unwatch_fd(int fd) { sim.fds.erase(fd); }

void sim_after(int64_t ms, std::function<void()> fn)
{
    sim.timers.push_back({sim_now_ms() + ms, sim.timer_seq++, std::move(fn)});
}

void sim_command(const std::string& name, const std::string& usage_text, const std::string& help,
                 Sim_Command handler)
{
    sim.commands[name] = {usage_text, help, std::move(handler)};
}

bool sim_parse_int(const std::string& text, long& value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = strtol(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    value = v;
    return true;
}

bool sim_parse_hex(const std::vector<std::string>& args, size_t from, std::vector<uint8_t>& out)
{
    for (size_t i = from; i < args.size(); i++) {
        std::string w = args[i];
        if (w.rfind("0x", 0) == 0 || w.rfind("0X", 0) == 0) w = w.substr(2);
        long v;
        if (w.empty() || w.size() > 2 || !sim_parse_int("0x" + w, v) || v < 0 || v > 255) return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

std::string sim_hex(const uint8_t* data, size_t length)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < length; i++) {
        snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", data[i]);
        s += b;
    }
    return s;
}

std::string sim_run_command(const std::string& line) { return run_command(line, -1); }

void sim_run_timers(bool all)
{
    const int64_t now = sim_now_ms();
    const uint64_t last = sim.timer_seq;  // timers added meanwhile wait for the next call
    // Due timers in order; a timer may add timers.
    for (;;) {
        size_t best = sim.timers.size();
        for (size_t i = 0; i < sim.timers.size(); i++) {
            const Timer_Entry& t = sim.timers[i];
            if (all ? t.seq >= last : t.due_ms > now) continue;
            if (best == sim.timers.size() || t.due_ms < sim.timers[best].due_ms ||
                (t.due_ms == sim.timers[best].due_ms && t.seq < sim.timers[best].seq))
                best = i;
        }
        if (best == sim.timers.size()) break;
        auto fn = std::move(sim.timers[best].fn);
        sim.timers.erase(sim.timers.begin() + static_cast<long>(best));
        fn();
    }
}

int sim_setup(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) sim.options.root = argv[++i];
        else if (a == "--without" && i + 1 < argc) sim.options.without.push_back(argv[++i]);
        else if (a == "--gateway") sim.options.gateway = true;
        else if (a == "--no-console") sim.options.console = false;
        else if (a == "--quiet") sim.options.quiet = true;
        else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else {
            fprintf(stderr, "unit_sim: unknown argument %s\n", a.c_str());
            usage();
            return 2;
        }
    }
    if (!sim.options.root.empty()) plat_set_root(sim.options.root);
    else plat_root_init();  // exits when UNIT_ROOT is unset
    sim.options.root = plat_root();
    sim.start_us = plat_mono_us();

    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    for (const char* d : {"/dev", "/sim", "/tmp", "/mnt/nand1-1", "/mnt/nand1-2", "/mnt/sdcard", "/var"})
        plat_mkdirs(d);
    sim.log = fopen(sim_path("/sim/sim.log").c_str(), "a");

    register_core_commands();
    for (const Sim_Part* p = sim_parts; p->name != nullptr; p++)
        if (sim.options.has(p->name)) p->start();
    return -1;
}

int sim_serve()
{
    std::string ctl = sim_path("/sim/control.sock");
    sim.control_listen = listen_unix(ctl, SOCK_STREAM);
    if (sim.control_listen < 0) {
        fprintf(stderr, "unit_sim: cannot serve %s: %s\n", ctl.c_str(), strerror(errno));
        return 1;
    }
    sim_watch_fd(sim.control_listen, on_control_accept);
    if (sim.options.console) sim_watch_fd(0, on_console);
    sim_log("sim", "ready, root %s", sim.options.root.c_str());

    while (!sim.stop && !got_signal) {
        int64_t now = sim_now_ms();
        int wait_ms = 1000;
        for (auto& t : sim.timers) {
            int64_t left = t.due_ms - now;
            int host_ms = left <= 0 ? 0 : static_cast<int>(plat_host_us(left * 1000) / 1000);
            if (host_ms < wait_ms) wait_ms = host_ms;
        }
        std::vector<struct pollfd> pfds;
        for (auto& [fd, h] : sim.fds) pfds.push_back({fd, POLLIN, 0});
        int r = poll(pfds.data(), pfds.size(), wait_ms);
        if (r < 0 && errno != EINTR) break;
        if (r > 0) {
            for (auto& p : pfds) {
                if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                auto it = sim.fds.find(p.fd);
                if (it == sim.fds.end()) continue;  // removed by an earlier handler
                Sim_Fd_Handler h = it->second;
                h(p.fd);
            }
        }
        sim_run_timers(false);
    }
    sim_log("sim", "stopped");
    unlink(ctl.c_str());
    return 0;
}
