// IP camera pages and the camera list.
#pragma once

#include <cstdint>

int ICP_MonitorInit();

// Keypad purposes 25 (a found camera's name), 28 (a listed camera's new
// name) and 29 (its address).
int InputIPC_NameSave();
int ConfirmModifyOneIPCMonlist();
int InputIPC_IP_Addr();
