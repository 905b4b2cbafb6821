// Remote device management: linking checks, reboot and factory reset asked
// for by a management peer on the G9 channel.
#pragma once

#include "net/udp_cmd_msg.h"

#include <cstdint>

// Handlers of 0x2001, 0x2002, 0xE001 and 0xE002; each ignores a request
// addressed to another unit.
int DeviceManageSingleLinking(const Udp_Cmd_Msg* message);
int DeviceManageMultipleLinkingStart(const Udp_Cmd_Msg* message);
int DeviceManageReboot(const Udp_Cmd_Msg* message);
int DeviceManageRecover(const Udp_Cmd_Msg* message);

// The requesting side of the single-linking check: asks the unit at ip
// (network order) about its sub-address. 0 linked, 1 the answer differs
// (another address or sub-address, or not linked), 2 no answer.
int DeviceManageSingleLinkingReq(uint32_t ip, uint16_t sub_address);
