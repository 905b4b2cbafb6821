// The simulated board: the reactor, logging, commands and options that
// every part of the simulator (board device, MCU, bus, peers) shares.
//
// One thread runs everything: parts register descriptors and timers here and
// answer commands typed on the console or sent on the control socket.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Options from the command line (see sim_main.cpp --help).
struct Sim_Options {
    std::string root;
    bool console = true;          // read commands from stdin
    bool quiet = false;           // log only to the log file and watchers
    std::vector<std::string> without;  // parts left out: "board", "mcu", ...
    bool gateway = false;         // play the gateway device instead of the indoor unit
    // The console shows command answers and events only; the whole log stays
    // in the log file (and on request: log, follow).
    bool brief = false;
    std::vector<std::string> run;  // the program to start and watch (the unit part)
    int stop_signal = 15;          // what ends it when the simulator stops
    // What the unit's reboot (unit-reboot) does: "run" kills the program and
    // starts it again, "record" only logs it.
    std::string on_reboot = "run";
    std::vector<std::string> commands;  // console commands run before the unit starts (--command)
    // The unit's network namespace (--netns, a name under /run/netns): where
    // the parts that play the unit's network peers (the daemon's SNTP
    // queries) send from. Empty: they send nothing.
    std::string netns;
    // Whether the part runs: it belongs to the device played and is not left out.
    bool has(const std::string& part) const;
};
const Sim_Options& sim_options();

// Host path under the unit root.
std::string sim_path(const std::string& unit_path);

// A device socket of a part (SOCK_SEQPACKET, listening) at the unit path,
// a stale one removed first: its descriptor, or -1 with the part's log line.
int sim_listen_device(const char* part, const std::string& unit_path, int backlog);

// Milliseconds since the simulator started.
int64_t sim_now_ms();

// A line for the console, the log file <root>/sim/sim.log and every
// control connection that asked to watch. Prefixed with the time and the part.
void sim_log(const char* part, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The same for something that happened just before it is logged (bytes
// sent to the unit): the line carries that moment, plat_mono_us() taken
// then, after the previous line was logged.
void sim_log_at(int64_t stamp_us, const char* part, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// A line of the named part's log shown on the console now (the unit part's
// output while followed). Nothing with --quiet or --no-console.
void sim_console(const std::string& line);
// A line of the unit's output came: a console wait may be for it.
void sim_unit_line_seen(const std::string& text);
// Whether the console follows the unit's output as it comes (follow unit|all).
bool sim_follow_unit();

// Reactor.
using Sim_Fd_Handler = std::function<void(int fd)>;
void sim_watch_fd(int fd, Sim_Fd_Handler on_readable);
void sim_unwatch_fd(int fd);
// A board device's connection: served before the other descriptors ready in
// the same round, since the unit does not wait for its output writes
// (platform/board_dev.h) and on the board a write takes effect at once.
void sim_watch_device_fd(int fd, Sim_Fd_Handler on_readable);
// Runs fn when the simulator stops (after its last log line is due).
void sim_at_stop(std::function<void()> fn);
// Runs fn when the unit reboots (unit-reboot with --run), after the program
// was killed and before it starts again: a part puts its state back as the
// board's power-on has it.
void sim_at_reboot(std::function<void()> fn);
// Runs fn once after ms milliseconds (of simulator time, scaled like the unit's).
void sim_after(int64_t ms, std::function<void()> fn);

// Commands: a name, a one-line help and a handler that returns its reply
// (lines without the final status). Return false to answer "error: <reply>".
using Sim_Command = std::function<bool(const std::vector<std::string>& args, std::string& reply)>;
void sim_command(const std::string& name, const std::string& usage, const std::string& help,
                 Sim_Command handler);

// The command's arguments from first_secret on (0 the first) are passwords:
// the console's echo and the log show each only as its length.
void sim_command_secret(const std::string& name, size_t first_secret);
// The argument that follows the word (an option's value) is a password.
void sim_command_secret_after(const std::string& name, const std::string& word);
// The line as the echo and the log show it (passwords as "<n chars>").
std::string sim_shown_line(const std::string& line);

// Runs one command line as the console and the control socket do: the
// command's lines and "ok", or one line "error: ...". Empty for an empty line.
std::string sim_run_command(const std::string& line);

// Whether the command running came from the console, where a person (or a
// documented session) reads the answer: figures carry their labels there
// ("1234 ms: 1"). On the control socket, and for a part that runs a command
// itself, answers stay the bare figures programs parse.
bool sim_for_person();

// Parsing helpers for command handlers.
bool sim_parse_int(const std::string& text, long& value);  // decimal or 0x hex
// args[i] as a number from lo to hi; otherwise false with a reply that says
// what was wrong ("<what> must be lo to hi", "missing <what>").
bool sim_arg_int(const std::vector<std::string>& args, size_t i, long lo, long hi, const char* what, long& value,
                 std::string& reply);
// Hex bytes ("1A", "0x1a") from args[from] on, appended to out.
bool sim_parse_hex(const std::vector<std::string>& args, size_t from, std::vector<uint8_t>& out);
std::string sim_hex(const uint8_t* data, size_t length);

// The simulator's life, for main.cpp and for programs that drive it without
// its loop (the console's fuzz target). sim_setup reads the options, sets
// the root up and starts the parts: -1 to go on, or an exit status.
// sim_serve serves the control socket and the console until quit or a
// signal, and returns the exit status.
int sim_setup(int argc, char** argv);
int sim_serve();
// Runs the timers that are due (all: every timer set so far, due or not).
void sim_run_timers(bool all);

// A part of the simulator: its name (for --without), its start function and
// the device it belongs to (the indoor unit, or with --gateway the gateway).
struct Sim_Part {
    const char* name;
    const char* about;
    const char* group;   // the heading its commands have in help
    void (*start)();
    bool gateway = false;
    bool both = false;   // runs for either device
};
// The parts, in start order (sim_main.cpp).
extern const Sim_Part sim_parts[];
