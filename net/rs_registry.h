// Resource registry and the stored name list.
#pragma once

struct Qel_Table;

// The loaded name list of the building's indoor units (NAME, ADDR), or null.
extern Qel_Table* nameListTable;
