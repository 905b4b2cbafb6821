// Name list page.
#pragma once

// Keypad purpose 17: the typed name stored for the entry being renamed.
int ConfirmModifyOneNamelist();
