// Ring tune settings and the ring play list.
#pragma once

#include <cstdint>

int LoadRingPlayList(const char* path);
