// Remote device management: linking checks, reboot and factory reset asked
// for by a management peer on the G9 channel.
#pragma once

#include "net/udp_cmd_msg.h"

// Handlers of 0x2001, 0x2002, 0xE001 and 0xE002; each ignores a request
// addressed to another unit.
int DeviceManageSingleLinking(const Udp_Cmd_Msg* message);
int DeviceManageMultipleLinkingStart(const Udp_Cmd_Msg* message);
int DeviceManageReboot(const Udp_Cmd_Msg* message);
int DeviceManageRecover(const Udp_Cmd_Msg* message);
