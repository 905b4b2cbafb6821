// unit_sim: plays the unit's board and its peers on the host.
#include "sim.h"
#include "sim_status.h"

#include "platform/plat_time.h"
#include "platform/unit_root.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <deque>
#include <map>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Runs the simulator's parts around one poll loop. sim_setup() reads the arguments, fixes the unit
// root and the zero of the clock and starts the chosen parts, which register commands, descriptors
// and timers here; sim_serve() comes after it and serves these until a quit, a signal or the end
// of a scripted session. Command lines from the console, the control socket and the parts meet in
// run_command(). Log lines meet in log_line(), which passes them to the screen, the log file, the
// watching connections and a waiting console. All of this shares the one object sim.
void sim_board_start();
void sim_mcu_start();
void sim_bus_start();
void sim_gw_mcu_start();
void sim_gw_net_start();
void sim_gw_call_start();
void sim_call_input_start();
void sim_sip_start();
void sim_sound_start();
void sim_unit_start();
void sim_status_start();
void sim_screen_start();
void sim_sdcard_start();
void sim_camera_start();
void sim_wifi_start();

// sim_setup() starts the parts in this order. The --command lines run when the walk reaches
// "unit", so the commands of the parts above it exist by then and those of "status" do not. The
// flags at the end of an entry are gateway (the part belongs to --gateway) and both (it runs in
// either mode). The entry with a null name ends the walks over the table.
const Sim_Part sim_parts[] = {
    {"board", "the board control device /dev/touch_key (outputs, input events, serial chip)", "board",
     sim_board_start},
    {"mcu", "the MCU on /dev/ttyS0, a pseudo-terminal (keys, DIP, clock, bus frames, what the unit sends)", "MCU",
     sim_mcu_start},
    {"bus", "the wired door bus behind the MCU: door stations, guard unit, other indoor units", "bus",
     sim_bus_start},
    {"call-input", "the call page's buttons (answer, hang-up, unlock) through the unit's host-only call input",
     "call input", sim_call_input_start},
    {"sip", "the SIP user agent on the unit's /tmp/server_socket: what the unit sends, the agent's events", "SIP agent",
     sim_sip_start},
    {"sound", "the sound card behind /dev/sound: playback recordings, microphone, mixer levels, faults", "sound",
     sim_sound_start},
    {"gw-mcu", "the gateway's bus MCU on /dev/ttyS0, a pseudo-terminal (SLIP messages with sums, acknowledges)",
     "gateway", sim_gw_mcu_start, true},
    {"gw-net", "the gateway MCU's network requests and its answers to the gateway's notices (reset, online lamp)",
     "gateway", sim_gw_net_start, true},
    {"gw-call", "the bus side of a call on the gateway's MCU: invites, ring, talk, close, device checks", "gateway",
     sim_gw_call_start, true},
    {"screen", "the LCD as a person sees it: screenshots, pixels, the frame buffer's state (<root>/dev/fb0.shm)",
     "screen", sim_screen_start},
    {"sd-card", "the SD card under <root>/mnt/sdcard: in or out, the free space the unit sees, its clips", "sd-card",
     sim_sdcard_start},
    {"camera", "the camera input behind /dev/video0: pictures of the bus video source while the unit captures",
     "camera", sim_camera_start},
    {"wifi", "the radio's access points (scans on /sim/wext.sock) and the network-service daemon on "
     "/tmp/sntp_server_socket (wpa_supplicant, udhcpc, SNTP)", "Wi-Fi", sim_wifi_start},
    {"unit", "the program played against (--run): its output in a time-stamped log, what it says", "unit",
     sim_unit_start, false, true},
    {"status", "the unit as a person sees it: call, page, LEDs, outputs, bus addresses; an event per change",
     "status", sim_status_start, false, true},
    {nullptr, nullptr, nullptr, nullptr},
};

namespace {

struct Command_Entry {
    std::string group;   // the part's heading in help
    std::string usage;
    std::string help;
    Sim_Command handler;
    // Counted without the command's name: with 1 the first argument is shown and the later ones
    // are hidden. SIZE_MAX hides none.
    size_t secret_from = SIZE_MAX;  // arguments from this one on are passwords
    // Empty means that no word has this effect.
    std::string secret_after = "";  // the argument after this word is a password
};

// due_ms is on the clock of sim_now_ms(). seq grows with each timer: it keeps timers due in the
// same millisecond in the order they were added, and tells sim_run_timers() which ones were added
// while it runs.
struct Timer_Entry {
    int64_t due_ms;
    uint64_t seq;
    std::function<void()> fn;
};

struct Sim_State {
    Sim_Options options;
    // Monotonic time of sim_setup(), the zero of the log's and the timers' time.
    int64_t start_us = 0;
    std::map<int, Sim_Fd_Handler> fds;
    // Each of these is in fds too; the set only decides the turn.
    std::set<int> device_fds;  // served first in a round (sim_watch_device_fd)
    std::vector<Timer_Entry> timers;
    uint64_t timer_seq = 0;
    std::map<std::string, Command_Entry> commands;
    FILE* log = nullptr;
    int control_listen = -1;
    std::map<int, std::string> control_in;   // partial lines per connection
    std::vector<int> watchers;
    std::vector<int> stamped;   // watchers that asked for "watch stamped"
    bool stop = false;
    std::string console_line;
    // Copied into each entry by sim_command(). sim_setup() changes it before it starts a part, so
    // a part need not name its group.
    std::string group = "simulator";      // of the commands being registered
    std::vector<std::function<void()>> at_stop;
    // The console: lines not run yet (a wait holds the ones after it).
    std::deque<std::string> console_queue;
    bool console_eof = false;
    bool console_echo = false;     // not a terminal: show each command before its answer
    bool console_tty = false;      // a person types: a wait says so, a line typed cancels it
    // True just while pump_console() runs a command; sim_run_command() turns it off for the
    // commands a part runs inside that one.
    bool for_person = false;       // the command running came from the console
    bool waiting = false;
    std::string wait_text;
    // Tells the time-out of an earlier wait from that of the present one.
    uint64_t wait_id = 0;
    // Log and unit lines by number, for waits. A wait sees what came since
    // the previous wait ended (the line it found, or when it gave up), or
    // since the session's start; waits one after another with no other
    // command between them look from the same point, so a run of waits
    // after one command finds its lines in any order.
    std::deque<std::pair<uint64_t, std::string>> seen;
    // The first line gets number 1, so a wait that looks from 0 sees the whole session, as far as
    // seen still holds it.
    uint64_t seen_seq = 0;
    uint64_t wait_from = 0;        // the point the last wait looked from
    uint64_t wait_end = 0;         // where the last wait ended
    bool command_since_wait = true;
    std::deque<std::string> recent;       // the last log lines, for log
    bool follow_sim = false;              // brief console: show the log as it comes
    bool follow_unit = false;             // and the unit's output
};
// Bounds both seen and recent, and is the most lines the log command takes. A wait cannot find a
// line that more than this many others have followed.
constexpr size_t kRecentMax = 2000;
Sim_State sim;

volatile sig_atomic_t got_signal = 0;
// Does no more than set the flag, as little else is allowed in a signal handler. The signal also
// interrupts poll() in sim_serve(), which then looks at the flag.
void on_signal(int) { got_signal = 1; }

// send() may take only part of the text, so the rest is sent in further rounds. On a failure other
// than an interruption the rest is dropped and the caller is not told; the connection itself is
// closed when on_control_data() finds it ended.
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

// Splits at white space, with no quoting: "log 5 # the end" gives "log" and "5", while "a#b" stays
// one word. A line that is only a comment gives no words.
std::vector<std::string> split_words(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    // A word that starts with # begins a comment (documented sessions carry them).
    while (in >> w && w[0] != '#') out.push_back(w);
    return out;
}

// Runs one command line; the reply ends with "ok" or "error: ...".
std::string run_command(const std::string& line, int from_fd)
{
    if (line.size() > 4096) return "error: a command line is at most 4096 characters\n";
    auto words = split_words(line);
    if (words.empty()) return "";
    // Handled here rather than as a registered command because a handler is not told which
    // connection asked.
    if (words[0] == "watch" && from_fd >= 0) {
        if (words.size() > 2 || (words.size() == 2 && words[1] != "stamped")) return "error: usage: watch [stamped]\n";
        sim.watchers.push_back(from_fd);
        if (words.size() == 2) sim.stamped.push_back(from_fd);
        return "ok\n";
    }
    if (words[0] == "watch") return "error: watch works on the control socket only\n";
    auto it = sim.commands.find(words[0]);
    if (it == sim.commands.end()) return "error: unknown command " + words[0] + " (try help)\n";
    std::string reply;
    std::vector<std::string> args(words.begin() + 1, words.end());
    bool ok = it->second.handler(args, reply);
    if (!reply.empty() && reply.back() != '\n') reply += '\n';
    // A handler that returns false gives its reason in reply; with an empty reply the user gets
    // the usage line. So a handler can refuse a wrong number of arguments with a bare false.
    if (!ok) return "error: " + (reply.empty() ? std::string("usage: ") + it->second.usage + "\n" : reply);
    return reply + "ok\n";
}

void close_control(int fd)
{
    // The descriptor is unwatched and its partial line dropped before close(), because the system
    // may give the same number to the next connection.
    sim_unwatch_fd(fd);
    sim.control_in.erase(fd);
    for (size_t i = 0; i < sim.watchers.size(); i++)
        if (sim.watchers[i] == fd) {
            sim.watchers.erase(sim.watchers.begin() + static_cast<long>(i));
            break;
        }
    for (size_t i = 0; i < sim.stamped.size(); i++)
        if (sim.stamped[i] == fd) {
            sim.stamped.erase(sim.stamped.begin() + static_cast<long>(i));
            break;
        }
    close(fd);
}

// One recv() can bring half a line or several. Whole lines are run and answered in order; what
// follows the last newline stays in control_in for the next call. An end of the connection or an
// error closes it.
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
        // Taken out before the command runs, so acc holds only input that has not been handled.
        acc.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string reply = run_command(line, fd);
        if (!reply.empty()) send_all(fd, reply);
    }
    // What is left here has no newline. A peer that sends more than 65536 characters without one
    // loses its connection, so the buffer cannot grow without end.
    if (acc.size() > 65536) close_control(fd);
}

void on_control_accept(int fd)
{
    // Close-on-exec keeps the connection out of programs the simulator starts; otherwise it would
    // stay open in them after close_control().
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) sim_watch_fd(c, on_control_data);
}

void pump_console();

enum class Wait_End { Found, Timeout, Cancelled };

// A wait ends: its line came (found), its time ran out, or a person typed a
// line (cancelled).
void end_wait(Wait_End how, const std::string& text)
{
    sim.waiting = false;
    // When the time ran out or the wait was cancelled, this puts the lines that came in the
    // meantime behind the starting point of the next wait that follows a command.
    sim.wait_end = sim.seen_seq;  // the line found is the last one seen
    std::string reply = how == Wait_End::Found     ? "ok\n"
                        : how == Wait_End::Timeout ? "error: no line with \"" + text + "\" came in time\n"
                                                   : "error: wait for \"" + text + "\" cancelled\n";
    fputs(reply.c_str(), stdout);
    fflush(stdout);
    // Goes through a timer because a wait can end deep inside log_line(), called by some part or
    // handler. Running the next command right here would nest it in that unfinished work.
    sim_after(0, pump_console);
}

// wait [seconds] <text...>: the console's next lines wait until a log line
// (an event, say) holds the text. Scripts on standard input use it in
// place of a pause.
void saw_line(const std::string& text)
{
    // The line is numbered and stored before the check, since end_wait() takes seen_seq as the
    // number of the line that was found.
    sim.seen.push_back({++sim.seen_seq, text});
    if (sim.seen.size() > kRecentMax) sim.seen.pop_front();
    if (sim.waiting && text.find(sim.wait_text) != std::string::npos) end_wait(Wait_End::Found, sim.wait_text);
}

constexpr const char* kWaitUsage = "error: usage: wait [seconds] <text...> (the text a line must hold; "
                                   "help wait)\n";

// Returns false for a usage error. True means either that a line already seen held the text, and
// "ok" is printed, or that the wait has begun and sim.waiting holds the queue.
bool start_wait(const std::vector<std::string>& words)
{
    size_t from = 1;
    long seconds = 30;
    // A first number is the time only when a text follows: "wait 5 ready" waits 5 s for "ready",
    // "wait door open" 30 s for "door open".
    if (words.size() > 2 && sim_parse_int(words[1], seconds)) from = 2;
    // "wait 5" is not a pause: a number alone is refused rather than waited for.
    long ignored;
    if (words.size() == 2 && sim_parse_int(words[1], ignored)) return false;
    if (words.size() <= from || seconds < 1 || seconds > 3600) return false;
    std::string text;
    for (size_t i = from; i < words.size(); i++) text += (text.empty() ? "" : " ") + words[i];
    if (sim.command_since_wait) sim.wait_from = sim.wait_end;
    sim.command_since_wait = false;
    // Oldest first, so the earliest line past the starting point that holds the text ends the
    // wait.
    for (auto& [seq, line] : sim.seen)
        if (seq > sim.wait_from && line.find(text) != std::string::npos) {
            sim.wait_end = seq;
            puts("ok");
            return true;
        }
    sim.waiting = true;
    sim.wait_text = text;
    uint64_t id = ++sim.wait_id;
    if (sim.console_tty)
        printf("waiting up to %ld s for a line with \"%s\" (Enter cancels)\n", seconds, text.c_str());
    // This timer is not taken back when the wait ends early. It then finds no wait, or one with
    // another id, and does nothing; without the id it would cut a later wait short. The scale is
    // applied because sim_after() counts on the simulator's clock.
    sim_after(seconds * 1000 * plat_time_scale(), [id, text] {
        if (sim.waiting && sim.wait_id == id) end_wait(Wait_End::Timeout, text);
    });
    return true;
}

// Runs queued lines until the queue is empty or a wait begins. on_console() calls it when input
// comes or ends, and end_wait() has it called again to go on with the lines the wait held back.
void pump_console()
{
    while (!sim.waiting && !sim.console_queue.empty()) {
        std::string line = sim.console_queue.front();
        sim.console_queue.pop_front();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Shown through sim_shown_line(), so that passwords in a script do not appear in its
        // output.
        if (sim.console_echo && !split_words(line).empty()) printf("> %s\n", sim_shown_line(line).c_str());
        auto words = split_words(line);
        if (!words.empty() && (words[0] == "quit" || words[0] == "exit")) {
            // Lines still in the queue are not run; sim_serve() leaves its loop once this round is
            // done.
            sim.stop = true;
            return;
        }
        // Handled here and not in run_command(), because it has to stop this loop. If the text was
        // seen already, waiting stays false and the next line runs at once.
        if (!words.empty() && words[0] == "wait") {
            if (!start_wait(words)) fputs(kWaitUsage, stdout);
            fflush(stdout);
            continue;
        }
        // A command that fails counts too; blank lines and comments do not, so they may stand
        // between waits that look from the same point.
        if (!words.empty()) sim.command_since_wait = true;
        sim.for_person = true;
        std::string reply = run_command(line, -1);
        sim.for_person = false;
        fputs(reply.c_str(), stdout);
        fflush(stdout);
    }
    // Commands from a file or a pipe: the session of a started unit ends with them.
    if (sim.console_eof && !sim.waiting && sim.console_queue.empty() && !sim.options.run.empty()) sim.stop = true;
}

void on_console(int fd)
{
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
        sim_unwatch_fd(fd);  // console closed: keep serving sockets
        // Set before the pump, which stops a --run session once the queue is empty. If a wait
        // still holds lines, the pump that follows its end does so instead.
        sim.console_eof = true;
        pump_console();
        return;
    }
    sim.console_line.append(buf, static_cast<size_t>(n));
    size_t nl;
    // Takes all whole lines into the queue before any of them runs; an unfinished line stays in
    // console_line until its newline comes.
    while ((nl = sim.console_line.find('\n')) != std::string::npos) {
        std::string line = sim.console_line.substr(0, nl);
        sim.console_line.erase(0, nl + 1);
        // At a terminal a line typed during a wait ends the wait: Enter
        // alone cancels it, a command runs at once rather than queued
        // behind it.
        if (sim.console_tty && sim.waiting) {
            // Clears sim.waiting, so the line queued below runs in the pump at the end of this
            // call. The pump that end_wait() puts on a timer then usually finds an empty queue,
            // which does no harm.
            end_wait(Wait_End::Cancelled, sim.wait_text);
            if (split_words(line).empty()) continue;
        }
        sim.console_queue.push_back(line);
    }
    pump_console();
}

int listen_unix(const std::string& path, int type)
{
    // bind() fails on a path that exists, such as the socket file of a session that was killed.
    unlink(path.c_str());
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    // The path must be shorter than the field, so that the zero from memset() still ends it.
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

// The commands the console itself runs (not registered by a part).
struct Console_Command {
    const char* name;
    const char* usage;
    const char* help;
};
// These commands are not in sim.commands, so help takes their texts from this table.
constexpr Console_Command kConsoleCommands[] = {
    {"watch", "watch [stamped]",
     "(control socket) stream every log line to this connection; stamped: each\n"
     "      line starts with @<monotonic microseconds>"},
    {"wait", "wait [seconds] <text...>",
     "(console) run the next commands once a log line (an event, say) or a line of the unit's output\n"
     "      holds the text, at most seconds later (30); it sees what came since the previous wait (or the\n"
     "      start), so a line that came while you typed other commands counts. Typed at a terminal it\n"
     "      says what it waits for, and Enter (or any line typed) cancels it. A number alone is refused:\n"
     "      wait takes a text"},
    {"quit", "quit (or exit)", "(console) stop the simulator (and the unit it started)"},
};

// Called before the first part starts, while sim.group still has its initial value, which puts
// these commands in the group "simulator".
void register_core_commands()
{
    sim_command("help", "help [part|command]",
                "the commands by part, one line each; with a part (or a command) the details",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() > 1) return false;
                    std::vector<std::string> groups;  // in the order of the parts
                    for (auto& [name, c] : sim.commands) {
                        bool seen = false;
                        for (auto& g : groups) seen = seen || g == c.group;
                        if (!seen) groups.push_back(c.group);
                    }
                    auto key = [](const std::string& g) {  // "call input" is asked for as "call-input" too
                        std::string k = g;
                        for (auto& ch : k)
                            if (ch == ' ') ch = '-';
                        // tolower() is undefined for negative values, which a plain char can have,
                        // hence the cast.
                        for (auto& ch : k) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
                        return k;
                    };
                    if (a.empty()) {
                        for (const Sim_Part* p = sim_parts; p->name != nullptr; p++)
                            for (auto& g : groups)
                                if (g == p->group) {
                                    std::string names;
                                    for (auto& [name, c] : sim.commands)
                                        if (c.group == g) names += " " + name;
                                    char head[32];
                                    snprintf(head, sizeof head, "%-11s", g.c_str());
                                    r += std::string(head) + names + "\n";
                                }
                        std::string names;
                        for (auto& [name, c] : sim.commands)
                            if (c.group == "simulator") names += " " + name;
                        // help itself is in this group, so names is not empty and substr(1) only
                        // drops the leading space.
                        r += "simulator  " + names.substr(1) + " wait quit\n";
                        r += "help <part> (board, mcu, bus, call-input, sip, sound, screen, sd-card, camera, gateway, unit, status, "
                             "simulator) or help <command> for the details";
                        return true;
                    }
                    // Groups are tried before commands: where a group and a command share a name,
                    // the group's details are shown.
                    std::string want = key(a[0]);
                    for (auto& g : groups) {
                        // The group "gateway" also answers to the part name "gw-mcu".
                        if (key(g) != want && !(want == "gw-mcu" && g == "gateway")) continue;
                        for (auto& [name, c] : sim.commands)
                            if (c.group == g) r += "  " + c.usage + "\n      " + c.help + "\n";
                        if (g == "simulator")
                            for (const auto& c : kConsoleCommands) r += std::string("  ") + c.usage + "\n      " + c.help + "\n";
                        return true;
                    }
                    for (const auto& c : kConsoleCommands)
                        if (a[0] == c.name || (a[0] == "exit" && std::string(c.name) == "quit")) {
                            r = std::string("  ") + c.usage + "\n      " + c.help;
                            return true;
                        }
                    auto it = sim.commands.find(a[0]);
                    if (it == sim.commands.end()) {
                        r = "no part or command " + a[0] + " (help lists them)";
                        return false;
                    }
                    r = "  " + it->second.usage + "\n      " + it->second.help;
                    return true;
                });
    sim_command("log", "log [lines]", "the simulator's last log lines (default 20; the whole log is <root>/sim/sim.log)",
                [](const std::vector<std::string>& a, std::string& r) {
                    long n = 20;
                    // sim_arg_int() writes the reason to r and leaves n alone on failure. With no
                    // argument n stays 20.
                    if (a.size() > 1 || (a.size() == 1 && !sim_arg_int(a, 0, 1, kRecentMax, "lines", n, r)))
                        return false;
                    // With fewer lines than asked for, starts at 0; the subtraction would
                    // otherwise wrap. The stored lines carry their own newlines.
                    size_t from = sim.recent.size() > static_cast<size_t>(n) ? sim.recent.size() - n : 0;
                    for (size_t i = from; i < sim.recent.size(); i++) r += sim.recent[i];
                    return true;
                });
    sim_command("follow", "follow unit|sim|all|off",
                "what the console shows as it comes besides answers and events: the unit's output, the "
                "simulator's log, both, or neither",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() != 1) return false;
                    const std::string& w = a[0];
                    if (w != "unit" && w != "sim" && w != "all" && w != "off") {
                        r = "follow takes unit, sim, all or off, not " + w;
                        return false;
                    }
                    sim.follow_unit = w == "unit" || w == "all";
                    // Makes a difference only with --brief: without it log_line() shows each line
                    // anyway, and with --quiet none.
                    sim.follow_sim = w == "sim" || w == "all";
                    return true;
                });
    sim_command("echo", "echo <text...>", "log a line (marks a point in the log)",
                [](const std::vector<std::string>& a, std::string&) {
                    std::string t;
                    for (auto& w : a) t += (t.empty() ? "" : " ") + w;
                    // The text goes in through "%s", so a % that the user types is not read as a
                    // format. As a log line it can also be found by a wait.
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
                    if (!r.empty()) r.pop_back();
                    return true;
                });
}

void usage()
{
    printf("usage: unit_sim [--root DIR] [--gateway] [--without PART]... [--no-console] [--quiet] [--brief]\n"
           "                [--follow unit|sim|all] [--stop-signal TERM|KILL] [--command LINE]...\n"
           "                [--on-reboot run|record] [--netns NAME] [--run PROGRAM [ARG]...]\n"
           "  Plays the unit's board on the host. The unit root is DIR or $UNIT_ROOT.\n"
           "  --gateway plays the gateway device (for gateway_bridge) instead of the indoor unit.\n"
           "  --brief: the console shows answers and events; the log goes to <root>/sim/sim.log.\n"
           "  --run starts PROGRAM once the parts are up, logs its output to <root>/sim/unit.log\n"
           "  and ends it with the stop signal when the simulator stops; the unit's reboot\n"
           "  (unit-reboot) kills it and starts it again, or with --on-reboot record is only logged.\n"
           "  --command runs a console command before the unit starts (serial 0011223344550700).\n"
           "  --netns names the unit's network namespace (/run/netns/NAME): the daemon's SNTP queries\n"
           "  leave from there; without it they are not sent.\n"
           "  Parts:");
    for (const Sim_Part* p = sim_parts; p->name != nullptr; p++)
        printf(" %s%s", p->name, p->gateway ? " (gateway)" : "");
    printf("\n  Commands are read from the console and from <root>/sim/control.sock;\n"
           "  type help for the list. See docs/simulator.md.\n");
}

}  // namespace

// --without wins over all else. A part marked both then runs in either mode, and the others only
// in the mode their gateway flag names: "bus" is off with --gateway, "gw-net" is off without it. A
// name that is not in the table counts as present unless it was excluded.
bool Sim_Options::has(const std::string& part) const
{
    for (auto& w : without)
        if (w == part) return false;
    for (const Sim_Part* p = sim_parts; p->name != nullptr; p++)
        if (part == p->name) return p->both || p->gateway == gateway;
    return true;
}

const Sim_Options& sim_options() { return sim.options; }

std::string sim_path(const std::string& unit_path) { return plat_path(unit_path); }

// Opens the socket that stands for one of the unit's devices. SOCK_SEQPACKET keeps the bounds of
// messages, so one send arrives as one receive. Returns -1 after logging the failure under the
// part's name; on success the caller owns the descriptor and still has to watch it.
int sim_listen_device(const char* part, const std::string& unit_path, int backlog)
{
    std::string path = sim_path(unit_path);
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof sa.sun_path) {
        sim_log(part, "cannot serve %s", path.c_str());
        return -1;
    }
    memcpy(sa.sun_path, path.c_str(), path.size());
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, backlog) != 0) {
        sim_log(part, "cannot serve %s: %s", path.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

int64_t sim_now_ms() { return plat_mono_ms() - sim.start_us / 1000; }

namespace {

// Shows the line first, so that the "ok" of a wait it ends comes after it on the console. Then it
// is kept for the log command, offered to the wait, written to the file and sent to the watchers.
// stamp_us is on the monotonic clock, not counted from the start.
void log_line(int64_t stamp_us, const char* part, const char* fmt, va_list ap)
{
    char text[2048];
    // A longer text is cut at 2047 characters. The line below has room for the time and a short
    // part name on top of that.
    vsnprintf(text, sizeof text, fmt, ap);
    // Both times are cut to milliseconds before the subtraction, as sim_now_ms() does with the
    // start, so the log and the now command agree. 12345 ms is shown as 12.345.
    const int64_t ms = stamp_us / 1000 - sim.start_us / 1000;
    char line[2200];
    snprintf(line, sizeof line, "[%6lld.%03lld] %-5s %s\n", static_cast<long long>(ms / 1000),
             static_cast<long long>(ms % 1000), part, text);
    const bool event = strcmp(part, "event") == 0;
    // --quiet hides everything here, events too. --brief leaves the events, and the rest only
    // while "follow sim" or "follow all" is on.
    if (!sim.options.quiet && (!sim.options.brief || sim.follow_sim || event)) {
        fputs(line, stdout);
        fflush(stdout);
    }
    sim.recent.push_back(line);
    if (sim.recent.size() > kRecentMax) sim.recent.pop_front();
    // The status part reports changes as events. Poking it for those as well would let its own
    // report set off another look.
    if (!event) sim_status_poke();
    // Gets the bare text, so a wait cannot match the time or the part's name.
    saw_line(text);
    if (sim.log != nullptr) {
        fputs(line, sim.log);
        fflush(sim.log);
    }
    std::string stamped;
    for (int w : sim.watchers) {
        if (std::find(sim.stamped.begin(), sim.stamped.end(), w) == sim.stamped.end()) {
            send_all(w, line);
            continue;
        }
        // The host's monotonic clock in microseconds, as the unit's trace marks.
        if (stamped.empty()) stamped = "@" + std::to_string(stamp_us) + " " + line;
        send_all(w, stamped);
    }
}

}  // namespace

void sim_log(const char* part, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_line(plat_mono_us(), part, fmt, ap);
    va_end(ap);
}

// For something that happened earlier than it is logged. The stamp must come from the same
// monotonic clock as plat_mono_us(). Such a line can carry an earlier time than the one above it
// in the log.
void sim_log_at(int64_t stamp_us, const char* part, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_line(stamp_us, part, fmt, ap);
    va_end(ap);
}

// Prints without logging: the line is not in the log file or the log command's lines, and no wait
// sees it.
void sim_console(const std::string& line)
{
    if (sim.options.quiet || !sim.options.console) return;
    fputs(line.c_str(), stdout);
    if (line.empty() || line.back() != '\n') fputc('\n', stdout);
    fflush(stdout);
}

bool sim_follow_unit() { return sim.follow_unit; }

// Lets a wait find a line of the unit's output without putting that line in the simulator's log.
void sim_unit_line_seen(const std::string& text) { saw_line(text); }

// The reply has the same form as on the control socket, with the closing "ok" or the "error: " in
// front, so a part that reads figures from it must allow for that. for_person is put back
// afterwards, because the console command around this call may still ask for it.
std::string sim_run_command(const std::string& line)
{
    // A part asks for figures it reads itself, even within a console command.
    const bool person = sim.for_person;
    sim.for_person = false;
    std::string r = run_command(line, -1);
    sim.for_person = person;
    return r;
}

bool sim_for_person() { return sim.for_person; }

// A second call for the same descriptor replaces its handler. The descriptor stays the caller's:
// sim_unwatch_fd() does not close it.
void sim_watch_fd(int fd, Sim_Fd_Handler h) { sim.fds[fd] = std::move(h); }

void sim_watch_device_fd(int fd, Sim_Fd_Handler h)
{
    sim.device_fds.insert(fd);
    sim.fds[fd] = std::move(h);
}

void sim_unwatch_fd(int fd)
{
    sim.fds.erase(fd);
    sim.device_fds.erase(fd);
}

void sim_at_stop(std::function<void()> fn) { sim.at_stop.push_back(std::move(fn)); }

// Does not run fn itself, even with 0 ms; that is left to sim_run_timers(). There is no way to
// cancel a timer, so a function that may come too late has to check for itself, as the time-out of
// a wait does.
void sim_after(int64_t ms, std::function<void()> fn)
{
    sim.timers.push_back({sim_now_ms() + ms, sim.timer_seq++, std::move(fn)});
}

void sim_command(const std::string& name, const std::string& usage_text, const std::string& help,
                 Sim_Command handler)
{
    // A name registered twice keeps the later entry, and its password marks start out empty again.
    sim.commands[name] = {sim.group, usage_text, help, std::move(handler)};
}

// Call it after sim_command(): for a name not yet registered it does nothing.
void sim_command_secret(const std::string& name, size_t first_secret)
{
    auto it = sim.commands.find(name);
    if (it != sim.commands.end()) it->second.secret_from = first_secret;
}

void sim_command_secret_after(const std::string& name, const std::string& word)
{
    auto it = sim.commands.find(name);
    if (it != sim.commands.end()) it->second.secret_after = word;
}

// The line as it may be printed or logged. With secret_from 1, "x a bcd" becomes "x a <3 chars>":
// bcd is argument 1, counted from 0. A command with hidden arguments is put together again from
// its words, so extra spaces and a comment are lost; other lines come back unchanged.
std::string sim_shown_line(const std::string& line)
{
    auto words = split_words(line);
    if (words.empty()) return line;
    auto it = sim.commands.find(words[0]);
    if (it == sim.commands.end() || (it->second.secret_from == SIZE_MAX && it->second.secret_after.empty()))
        return line;
    std::string shown = words[0];
    for (size_t i = 1; i < words.size(); i++) {
        // The i >= 2 keeps the command's own name from being taken for the word before a password.
        const bool secret = i - 1 >= it->second.secret_from ||
                            (!it->second.secret_after.empty() && i >= 2 && words[i - 1] == it->second.secret_after);
        shown += " " + (secret ? "<" + std::to_string(words[i].size()) + " chars>" : words[i]);
    }
    return shown;
}

// Reads argument i, counted from 0 without the command's name; lo and hi are both allowed. value
// is written only on success, so a caller can put its default there first. On failure r holds a
// reason that run_command() shows after "error: ".
bool sim_arg_int(const std::vector<std::string>& a, size_t i, long lo, long hi, const char* what, long& value,
                 std::string& r)
{
    if (i >= a.size()) {
        r = std::string("missing ") + what;
        return false;
    }
    long v;
    if (!sim_parse_int(a[i], v)) {
        r = std::string(what) + " must be a number, not " + a[i];
        return false;
    }
    if (v < lo || v > hi) {
        r = std::string(what) + " must be " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " + a[i];
        return false;
    }
    value = v;
    return true;
}

bool sim_parse_int(const std::string& text, long& value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 takes the form from the text: "16" and "0x10" are 16, and "010" is 8. The check below
    // refuses trailing characters ("12a") and numbers too large for a long, for which strtol()
    // sets errno.
    long v = strtol(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    value = v;
    return true;
}

// Each argument is one byte of one or two digits, with or without 0x: "A 0x1F" adds 0A and 1F.
// Bytes are added to what out already holds, and after a failure those before the bad word are
// still in it. No arguments from that place on is a success that adds nothing.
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
    // Space, two digits and the closing zero.
    char b[4];
    for (size_t i = 0; i < length; i++) {
        snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", data[i]);
        s += b;
    }
    return s;
}

void sim_run_timers(bool all)
{
    const int64_t now = sim_now_ms();
    const uint64_t last = sim.timer_seq;  // timers added meanwhile wait for the next call
    // Due timers in order; a timer may add timers.
    for (;;) {
        // The size stands for "none found". The search starts afresh after each call, since fn may
        // have added timers.
        size_t best = sim.timers.size();
        for (size_t i = 0; i < sim.timers.size(); i++) {
            const Timer_Entry& t = sim.timers[i];
            // With all set, the number decides and the due time does not, so timers that these
            // functions add are left alone and the loop ends. Otherwise the due time decides,
            // against the now taken at the start.
            if (all ? t.seq >= last : t.due_ms > now) continue;
            if (best == sim.timers.size() || t.due_ms < sim.timers[best].due_ms ||
                (t.due_ms == sim.timers[best].due_ms && t.seq < sim.timers[best].seq))
                best = i;
        }
        if (best == sim.timers.size()) break;
        // Moved out and erased before the call: fn may call sim_after(), which can move the whole
        // vector and would leave best or a reference into it wrong.
        auto fn = std::move(sim.timers[best].fn);
        sim.timers.erase(sim.timers.begin() + static_cast<long>(best));
        fn();
    }
}

// Returns -1 when sim_serve() may follow; any other value is the exit code: 0 after --help, 2 for
// a bad argument. An option that needs a value but stands last is reported as unknown.
int sim_setup(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) sim.options.root = argv[++i];
        else if (a == "--without" && i + 1 < argc) sim.options.without.push_back(argv[++i]);
        else if (a == "--gateway") sim.options.gateway = true;
        else if (a == "--no-console") sim.options.console = false;
        else if (a == "--quiet") sim.options.quiet = true;
        else if (a == "--brief") sim.options.brief = true;
        else if (a == "--command" && i + 1 < argc) sim.options.commands.push_back(argv[++i]);
        else if (a == "--netns" && i + 1 < argc) sim.options.netns = argv[++i];
        else if (a == "--follow" && i + 1 < argc) {
            std::string w = argv[++i];
            sim.follow_unit = w == "unit" || w == "all";
            sim.follow_sim = w == "sim" || w == "all";
        } else if (a == "--stop-signal" && i + 1 < argc) {
            std::string w = argv[++i];
            sim.options.stop_signal = w == "KILL" ? SIGKILL : w == "INT" ? SIGINT : SIGTERM;
        } else if (a == "--on-reboot" && i + 1 < argc) {
            std::string w = argv[++i];
            if (w != "run" && w != "record") {
                fprintf(stderr, "unit_sim: --on-reboot takes run or record, not %s\n", w.c_str());
                return 2;
            }
            sim.options.on_reboot = w;
        } else if (a == "--run" && i + 1 < argc) {
            // Takes all that is left, words with dashes too, so the simulator's own options must
            // stand before --run.
            for (i++; i < argc; i++) sim.options.run.push_back(argv[i]);
        }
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
    // Set before anything logs or adds a timer, as both count from it.
    sim.start_us = plat_mono_us();

    // A write to a closed pipe or connection then returns an error instead of ending the
    // simulator.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    for (const char* d : {"/dev", "/sim", "/tmp", "/mnt/nand1-1", "/mnt/nand1-2", "/mnt/sdcard", "/var"})
        plat_mkdirs(d);
    // Comes after the directories are made. Sessions add to the same file. If it cannot be opened,
    // log stays null and log_line() leaves the file out.
    sim.log = fopen(sim_path("/sim/sim.log").c_str(), "a");

    register_core_commands();
    for (const Sim_Part* p = sim_parts; p->name != nullptr; p++)
        if (sim.options.has(p->name)) {
            // The board as it is when the unit powers up (its serial chip, ...).
            if (strcmp(p->name, "unit") == 0)
                for (const auto& c : sim.options.commands) {
                    const std::string answer = run_command(c, -1);
                    // The command is logged without its passwords; an empty answer, as for a
                    // comment, is shown as "done".
                    sim_log("sim", "%s: %s", sim_shown_line(c).c_str(), answer.empty() ? "done" : answer.c_str());
                }
            // Set before start(), in which the part registers its commands.
            sim.group = p->group;
            p->start();
        }
    sim.group = "simulator";
    return -1;
}

// Needs a finished sim_setup(). Returns 1 if the control socket cannot be opened, before any stop
// function has run, and 0 after a normal end.
int sim_serve()
{
    std::string ctl = sim_path("/sim/control.sock");
    sim.control_listen = listen_unix(ctl, SOCK_STREAM);
    if (sim.control_listen < 0) {
        fprintf(stderr, "unit_sim: cannot serve %s: %s\n", ctl.c_str(), strerror(errno));
        return 1;
    }
    sim_watch_fd(sim.control_listen, on_control_accept);
    if (sim.options.console) {
        sim.console_tty = isatty(0) != 0;
        // Input from a file or a pipe is not visible in the output, so each command is printed
        // ahead of its answer.
        sim.console_echo = !sim.console_tty;
        sim_watch_fd(0, on_console);
    }
    sim_log("sim", "ready, root %s", sim.options.root.c_str());

    while (!sim.stop && !got_signal) {
        int64_t now = sim_now_ms();
        // Waits at most a second, or until the first timer is due. Timers count in the simulator's
        // time and poll() in the host's, so plat_host_us() converts. Cutting to whole milliseconds
        // can wake the loop a little early; the timer is then not yet due and the next round looks
        // again.
        int wait_ms = 1000;
        for (auto& t : sim.timers) {
            int64_t left = t.due_ms - now;
            int host_ms = left <= 0 ? 0 : static_cast<int>(plat_host_us(left * 1000) / 1000);
            if (host_ms < wait_ms) wait_ms = host_ms;
        }
        // Built anew each round, because handlers add and remove descriptors.
        std::vector<struct pollfd> pfds;
        for (auto& [fd, h] : sim.fds) pfds.push_back({fd, POLLIN, 0});
        int r = poll(pfds.data(), pfds.size(), wait_ms);
        // An interrupted poll() is no failure: the loop goes on and sees got_signal if the signal
        // was one to stop.
        if (r < 0 && errno != EINTR) break;
        if (r > 0) {
            // Device requests first: a write the unit made before it sent
            // anything else is applied before that is seen.
            for (bool devices : {true, false})
                for (auto& p : pfds) {
                    // A hang-up or an error goes to the handler as well, whose read then reports
                    // it. Without these a closed connection could wake poll() again and again with
                    // nobody dealing with it.
                    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                    if ((sim.device_fds.count(p.fd) != 0) != devices) continue;
                    auto it = sim.fds.find(p.fd);
                    if (it == sim.fds.end()) continue;  // removed by an earlier handler
                    // A copy, because the handler may unwatch its own descriptor, as
                    // close_control() does, and so destroy the function in the map while it runs.
                    Sim_Fd_Handler h = it->second;
                    h(p.fd);
                }
        }
        sim_run_timers(false);
    }
    // Run in the order they were added, while the log and the watchers still work, so these
    // functions can log what they do.
    for (auto& fn : sim.at_stop) fn();
    sim_log("sim", "stopped");
    unlink(ctl.c_str());
    return 0;
}
