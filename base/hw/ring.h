// Ring scenes and the play list.
#pragma once

#include <cstdint>

// Start of ring control (its timers), run by the sundry task's start.
int qel_TaskInit_Ring();
// Sundry messages of type 3 other than the external ringer's command 6, on
// the sundry thread.
void qel_TaskProcessEvent_Ring(const uint8_t* message, int length);

// Ring scenes (the argument of API_RingPlay).
enum Ring_Scene : uint8_t {
    RING_SCENE_DOOR_1 = 9,   // 9..12 door stations 1..4
    RING_SCENE_DOOR_4 = 12,
    RING_SCENE_DOORBELL = 13,
    RING_SCENE_INTERCOM = 14,
    RING_SCENE_INNER_CALL = 15,
    RING_SCENE_GUARD = 16,
};

// Ring-control commands of sundry messages of type 3 {command, argument}.
enum Ring_Cmd : uint8_t {
    RING_CMD_STOP = 0,
    RING_CMD_PLAY_SCENE = 1,
    RING_CMD_TUNE_PREVIEW = 2,
    RING_CMD_VOLUME_PREVIEW = 3,
    RING_CMD_STOP_KEEP_POWER = 5,
    // 6: the external ringer (RING_CMD_EXT_RING, base/hw/sundry.h)
};

// Requests to ring control, posted to the sundry task from any thread. The
// post's result (0, or 1 when the queue is full or the task not started).
int API_RingPlay(uint8_t scene);
int API_RingTuneSelect(uint8_t tune);
int API_RingVolSelect(uint8_t volume);
int API_RingStop();           // also ring power off
int API_RingStopKeepPwr();

// The play state: 1 while a ring plays, else 0. Read directly by the call scenes.
int RingGetState();
