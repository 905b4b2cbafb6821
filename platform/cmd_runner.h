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
// when present, otherwise a built-in default.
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

// True when the host runs this program for real (a file tool).
bool plat_run_is_real(const std::string& program);
