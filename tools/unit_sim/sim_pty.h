// A pseudo-terminal that plays the far end of one of the unit's serial
// ports: the simulator holds the master, the unit opens the slave through a
// symbolic link at the port's unit path (e.g. <root>/dev/ttyS0).
//
// Shared by the simulated microcontrollers (each frames its own protocol on
// top of the bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

using Sim_Pty_Bytes = std::function<void(const uint8_t* bytes, size_t length)>;

struct Sim_Pty {
    int master = -1;
    int slave = -1;          // kept open so the line stays up while the unit reopens it
    std::string unit_path;
    std::string slave_name;  // /dev/pts/N
    std::string part;        // for the log
};

// Creates the pty (raw, so nothing is echoed or translated), links unit_path
// to its slave and hands every block read from the master to on_bytes.
bool sim_pty_open(Sim_Pty& pty, const char* part, const std::string& unit_path, Sim_Pty_Bytes on_bytes);

// Writes bytes towards the unit. A line the unit does not read fills up:
// what does not fit is dropped and logged. True when everything went.
bool sim_pty_write(Sim_Pty& pty, const uint8_t* bytes, size_t length);
