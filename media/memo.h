// Memo recording and playback control.
#pragma once

#include <cstdint>

// Clear the recording and playback states (run by the parameter server's thread at start).
int memo_vd_record_init();
int memo_vd_playback_init();
