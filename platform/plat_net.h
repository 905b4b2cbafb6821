// The unit's network set-up on the host: what the board's network script
// and "route -n" do there, played against the network namespace the unit
// runs in.
//
// What callers may rely on:
// - Nothing here touches the host's own network: changes are made only when
//   the process lives in a network namespace of its own (/proc/self/ns/net is
//   not /proc/1/ns/net, or, where pid 1's cannot be read, it is one named
//   under /run/netns); otherwise the script's run is only recorded and a
//   line says the host's network was left alone.
// - The values applied are parsed numbers, rebuilt into separate iproute2
//   arguments; no text from the script reaches a shell.
// - On the board (UNIT_BOARD) the script runs for real and these are not used.
#pragma once

#include <string>
#include <vector>

// True when this process runs in a network namespace other than the host's.
bool plat_in_own_netns();

// The routing table of the own namespace in the columns of "route -n"
// ("Kernel IP routing table", header, one row per /proc/net/route entry).
// Empty when /proc/net/route cannot be read.
std::string plat_route_table_text();

// "ifconfig" played in the own namespace: "ifconfig IF up|down" applied
// with "ip link set dev IF up|down"; "ifconfig" answered with the up
// interfaces and "ifconfig IF" with that one, in BusyBox's columns. False
// when argv is no such form (the call stays a recorded stand-in); else the
// output in *text and the exit status in *status.
bool plat_ifconfig(const std::vector<std::string>& argv, std::string* text, int* status);

// Applies the tagged lines of a network script (a unit path): "#mac" (the
// interface's MAC), "#ip" (its address, keeping the prefix length it had),
// "#mask" (the route 224.0.0.0 with that mask on the interface) and
// "#gateway" (the default route through it). The interface is the one the
// line names. Returns the number of lines applied, 0 when none was (no
// script, no own namespace), -1 when a tool failed.
int plat_apply_net_script(const char* unit_path);
