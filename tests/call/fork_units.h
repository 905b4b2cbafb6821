// An indoor unit's root for runs across network namespaces: the unit root
// prepared as scripts/run.sh does, the network script of unit n
// (198.18.0.n), its serial-number file and its role (parameter 164) with
// the master's list period (parameter 177). For the tests and benchmarks
// that pair a master with IP slaves.
#pragma once

#include "netns.h"
#include "test_support.h"
#include "tests/base/io_files.h"

#include <chrono>
#include <string>

namespace fork_units {

// The serial-number chips the simulator plays for units 1..3 and the
// serial numbers the identity reads from them.
constexpr const char* kChip[] = {"", "01A1B2C3D4E506FF", "0011223344550700", "0066554433220800"};
constexpr const char* kSerial[] = {"", "64e5d4c3b2a1", "745544332211", "842233445566"};

inline std::string script(const ut::Netns_Group& net, int n)
{
    return "#!/bin/sh\n/sbin/ifconfig lo 127.0.0.1 up\n/sbin/ifconfig wlan0 hw ether " + net.mac_text(n) +
           " #mac\n/sbin/ifconfig wlan0 " + net.address_text(n) +
           " up #ip\n/sbin/route add -net 224.0.0.0 netmask 255.255.255.0 dev wlan0 #mask\n"
           "/sbin/route add default gw 198.18.0.254 dev wlan0 #gateway\n";
}

// 0, or -1 when scripts/prepare-root.sh failed.
inline int prepare(const ut::Netns_Group& net, ut::Temp_Root& root, int n, int role, const char* list_period)
{
    ut::Child prep({"/bin/sh", ut::source_path("scripts/prepare-root.sh"), root.dir(), ut::build_path("")});
    if (prep.wait_exit(std::chrono::seconds(30)) != 0) return -1;
    root.write("/mnt/nand1-1/route.sh", script(net, n));
    root.write("/mnt/nand1-1/mfg_sn", "#mfg_sn 0200000000b" + std::to_string(n) + "\r\n#ip_node_id " +
                                          std::to_string(n) + "\n#dip_set_node_id 0\n");
    char value[8];
    snprintf(value, sizeof value, "0x%02X", role);
    const std::string table = io_test::with_value(io_test::default_text(), ID_164_MASTER_SLAVE_SET, value);
    root.write(IO_DATA_TABLE_FILE, io_test::with_value(table, ID_177_MasterBroadcastTime, list_period));
    return 0;
}

}  // namespace fork_units
