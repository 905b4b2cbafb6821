// Wired-bus video sources: the video state byte that the bus's video-service
// object reports, and the request a video client waits on.
#pragma once

#include "base/runtime/vdp_task.h"

#include <atomic>
#include <cstdint>

// 1 while a request through the video-request object waits for its answer.
extern std::atomic<uint8_t> video_client_control;
// The task that waits; the group-object server signals it event 1.
extern std::atomic<Vdp_Common_Task*> video_client_ptr_tcb;

// Writes the whole state byte (bits 0..4 server id, 5..6 reason, 7 video on)
// and returns it.
uint8_t Video_State_Manage(uint8_t state);

// The local camera view: on (camera powered), off, and off keeping the camera powered.
void Video_TurnOn();
void Video_TurnOff();
void Video_TurnOff_KeepPower();
