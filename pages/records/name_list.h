// Name list page (page 14): what the other pages use of the building's name
// list (nameListTable, net/registry/namelist.h).
#pragma once

struct Qel_Table;

// Draws record index as "[NN]name" at (x, y) (cleared (x, y, width, 40)
// first); nothing past the table's end.
int DisplayOneNamelist(Qel_Table* table, int index, int x, int y, int colour, int align, int width);
// List page `page` of the name list at the list rows, with its scroll bar.
int DisplayOnePageNamelist(int page);
// Invites the unit of record index (intercom); beep 2 when intercom is
// disabled or an IP slave has no master.
int StartNamelistCall(Qel_Table* table, int index);

// Keypad purpose 17: the typed name stored for the entry being renamed
// (beep 2 when it cannot be). ModifyOneNamelist's result.
int ConfirmModifyOneNamelist();
// Record index becomes "name,NN" in the list and its file, the file replaced
// in one step. 0; 1 index not in the list (nothing changes); -1 a name the
// row cannot hold (empty, ",", "=", a control character) or a number
// outside 0..99; -2 the file could not be written (list and file as before).
int ModifyOneNamelist(const char* name, int number, int index);
// Next (0) or previous (non-zero) list page of the name list.
int NamelistPageUpDown(int direction);
