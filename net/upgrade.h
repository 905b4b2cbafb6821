// Firmware upgrade.
#pragma once

#include "net/udp_cmd_msg.h"

#include <cstdint>

int IsHaveUpdateNewRs();
// Unpacks the firmware package at path and reboots into it: 0 when the
// reboot is under way, -1 when the package was refused.
int start_updatefile_and_reboot_fornewrs(const char* path);

// The remote-upgrade commands 0x9001 (start), 0x9002 (fetch a file by TFTP),
// 0x9004 (verify) and 0x9005 (apply) from the requesting peer.
int api_fireware_upgrade_cmd_process(const Udp_Cmd_Msg* message);
