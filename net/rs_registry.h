// Resource registry and the stored name list.
#pragma once

struct Qel_Table;

// The loaded name list of the building's indoor units (NAME, ADDR), or null.
extern Qel_Table* nameListTable;

// Loads the resource registry (run by the parameter server's thread at start). 0.
int API_Load_ResourceTable();
// Loads the name-list update state (run by the parameter server's thread at start). 0.
int NamelistUpdate_Initial();
