// Device identity: model, version, node id, serial number, network addresses.
#pragma once

#include <cstdint>

int GetPhMFGSnInit();
int api_create_default_sip_info();
// Rebuilds the version text (after the MCU reported its firmware version).
void UpdateSwVer();
