// Small settings and service pages: the doorbell relayed between units.
#pragma once

#include "net/udp/udp_cmd_msg.h"

// A doorbell touch relayed by the master (G9 command 0xE031).
int Api_DoorBell_RemoteTouch(const Udp_Cmd_Msg* message);

// This unit's doorbell key (the MCU's key 1).
int Api_DoorBell_LocalTouch();
