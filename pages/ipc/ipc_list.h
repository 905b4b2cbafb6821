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

// A saved camera's name and device URL as the ONVIF discovery reads them
// (0, or -1 past the end), and its move to a new device URL (the row
// rewritten; 0 or -1).
int IPC_MonRes_Get_Camera(int index, char* name, int name_size, char* url, int url_size);
int IPC_MonRes_Move_Camera(int index, const char* url);
