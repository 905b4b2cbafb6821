// Video-menu task (id 11): owns the screen.
#pragma once

#include <cstdint>

int qel_TaskInit_video_menu();
int API_add_hal_message_to_VideoMenu_queue(const uint8_t* message, int length);
// Remote-menu text from a door station (at most 64 bytes shown): 1 when the
// screen answered, 255 when its queue was full, 0 otherwise.
uint8_t API_RM_Display(const uint8_t* data, int length);

// Event codes posted to the page on screen (Inform_Code), those of the door call.
enum Inform_Code : uint8_t {
    INFORM_RING_STOPPED = 21,
    INFORM_DOOR_CALL_RINGING = 28,   // opens the call page
    INFORM_DOOR_CALL_ENDED = 29,     // closes the page
    INFORM_DOOR_CALL_TALKING = 30,
    INFORM_DOOR_CALL_NAME = 42,      // data: length byte, name
    INFORM_IM_CALLING = 43,          // intercom out: opens the call page
    INFORM_IM_CALLING_RINGBACK = 44, // intercom out, right after 43
    INFORM_IM_TARGET_RINGS = 45,     // intercom out: the called unit rings or answers
    INFORM_IM_CALL_NAME = 46,        // data: length byte, name
    INFORM_IM_TALKING = 47,
    INFORM_IM_OUT_ENDED = 48,
    INFORM_IM_RINGING = 49,          // intercom in: opens the call page
    INFORM_IM_IN_ENDED = 50,
    INFORM_INNER_CALLING = 51,       // inner call out: opens the call page
    INFORM_INNER_CALL_NAME = 54,     // data: length byte, name
    INFORM_INNER_TALKING = 55,
    INFORM_INNER_OUT_ENDED = 56,
    INFORM_INNER_RINGING = 57,       // inner call in: opens the call page
    INFORM_INNER_IN_ENDED = 58,
    INFORM_DOOR_CALL_DIVERTED = 59,
    INFORM_CALL_INVITE_FAILED = 60,  // data: 32-bit failure 0..3, little-endian
    INFORM_DOOR_UNLOCKED_1 = 61,
    INFORM_DOOR_UNLOCKED_2 = 62,
    INFORM_DIVERT_ANSWERED_HERE = 72,
};
constexpr int INFORM_DATA_MAX = 96;

// Post an event code to the page on screen, without or with data (at most
// INFORM_DATA_MAX bytes, so that {10, 1, 3, code, data} fits 100; more is not
// posted). 0, or non-zero when not posted.
int API_add_Inform_to_VideoMenu_queue(uint8_t code);
int API_add_Inform_with_data_to_VideoMenu_queue(uint8_t code, const uint8_t* data, int length);

// The local camera view: on, off, and off keeping the camera powered. Post only.
int API_VideoTurnOn();
int API_VideoTurnOff();
int API_VideoTurnOff_KeepPower();
