// Firmware upgrade.
#pragma once

#include "net/udp_cmd_msg.h"

#include <cstdint>

int IsHaveUpdateNewRs();

// The remote-upgrade commands 0x9001 (start), 0x9002 (fetch a file by TFTP),
// 0x9004 (verify) and 0x9005 (apply) from the requesting peer.
int api_fireware_upgrade_cmd_process(const Udp_Cmd_Msg* message);
