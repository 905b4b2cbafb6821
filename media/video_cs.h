// Video subscription between units: client and server channels.
#pragma once

#include <cstdint>

int init_video_cs_service();
