// Monitor pages and the combined monitor list.
#pragma once

// Keypad purpose 18: the typed name stored for the list entry being renamed.
int ConfirmModifyOneMonlist();
