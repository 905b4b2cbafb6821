// Command runner: every program the unit runs goes through here.
//
// Arguments are separate strings, never shell text, so a value from outside
// cannot change what runs. On the host the file tools (cp, mv, rm, mkdir, tar,
// unzip, sync, ls, grep, chmod) act for real, with every absolute path
// argument placed under the unit root and the unit root as their working
// folder. Every other program (reboot, hwclock, date, ifconfig, route, udhcpc,
// insmod, rmmod, tftp, ping, kill, board scripts, ...) is a recorded stand-in:
// one line in <root>/sim/commands.log and a canned answer, read from
// <root>/sim/canned/<program> (output) and <program>.status (exit status)
// when present, otherwise a built-in default. In a network namespace of the
// unit's own, "route" answers from that namespace's routing table, and a
// run of the network script "/mnt/nand1-1/route.sh" applies its tagged
// lines there (platform/plat_net.h), and "tftp" runs for real as BusyBox's
// applet (recorded in commands.log all the same) with its "-l" local file
// under the root and a time limit (120 unit seconds unless the caller gives
// one).
#pragma once

#include <string>
#include <vector>

// Runs argv[0] with the other arguments and waits for it. Returns its exit
// status (0..255), 128 + signal when it was killed, or -1 when it could not be
// started. When output is given, standard output and standard error are
// captured there (at most max_output bytes). timeout_s > 0 kills a program
// that runs longer.
int plat_run(const std::vector<std::string>& argv, std::string* output = nullptr,
             int timeout_s = 0, size_t max_output = 1 << 20);

// A program started with its output streamed (plat_spawn): its process id
// and the read ends of its standard output and standard error.
struct Plat_Child {
    int pid = -1;
    int out = -1;
    int err = -1;
};

// Starts argv as plat_run does (same argument vectors, same records and
// canned answers) without waiting: the caller reads child->out and
// child->err, closes them and reaps child->pid. A stand-in is a child
// process that writes its canned answer and exits with its canned status;
// <root>/sim/canned/<program>.delay (unit milliseconds) holds the answer
// back that long. 0, or -1 when it could not be started. The child's status
// is 127 when the program cannot be started.
int plat_spawn(const std::vector<std::string>& argv, Plat_Child* child);

// True when the host runs this program for real (a file tool).
bool plat_run_is_real(const std::string& program);
