// Video subscription between units: client and server channels.
#pragma once

#include <cstdint>

int init_video_cs_service();
// Stops serving video to a peer (the call legs and the monitor call it). 0.
int api_video_s_service_turn_off();
