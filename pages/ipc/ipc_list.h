// IP camera pages and the camera list.
#pragma once

#include <cstdint>

int ICP_MonitorInit();

// Keypad purposes 25 (a found camera's name), 28 (a listed camera's new
// name) and 29 (its address).
int InputIPC_NameSave();
int ConfirmModifyOneIPCMonlist();
int InputIPC_IP_Addr();

// The camera list (/mnt/nand1-2/IPC_MonRes_table.csv): the saved cameras,
// a camera's name (0, or -1 past the end) and its rename, the list saved.
int Get_IPC_MonRes_Num();
int Get_IPC_MonRes_Record(int index, char* name, int size);
int Modify_IPC_MonRes_Record(int index, const char* name);
