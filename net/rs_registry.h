// Resource registry and the stored name list.
#pragma once

#include <cstdint>

struct Qel_Table;

// The loaded name list of the building's indoor units (NAME, ADDR), or null.
extern Qel_Table* nameListTable;

// Loads the resource registry (run by the parameter server's thread at start). 0.
int API_Load_ResourceTable();
// Loads the name-list update state (run by the parameter server's thread at start). 0.
int NamelistUpdate_Initial();

// Name-list update from the wired bus (the bus stack calls them): command 93
// starts it, 64 carries one entry (its number, its length, its bytes), 94 ends it.
int API_NamelistUpdate_Start();
int API_NameListUpdate_List(int entry_number, int length, const uint8_t* entry);
int API_NamelistUpdate_End();
