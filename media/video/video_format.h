// The camera input's video standard.
#pragma once

// 0 PAL, 1 NTSC.
int API_ChangeVideoFormat(int format);
