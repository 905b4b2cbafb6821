// The log window (obj_LogView, layer 4) of the on-screen widgets.
#pragma once

// Sets up the log window (layer 4).
int init_log_win();
