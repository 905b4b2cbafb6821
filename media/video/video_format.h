// The camera input's video standard (PAL or NTSC).
#pragma once

#include <atomic>

// 0 PAL, 1 NTSC (NTSC until set): which step tables the picture steps use.
extern std::atomic<int> pal0_ntst1;
// Stores the standard (0 PAL, 1 NTSC; anything else refused, -1) and
// programs the capture input: set_sensor_vd_format's result.
int API_ChangeVideoFormat(int format);
// Programs the stored standard; nothing calls it. As above.
int API_SetVideoFormat();
