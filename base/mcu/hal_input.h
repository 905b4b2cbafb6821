// Board input: the board control device (/dev/touch_key) and the thread that
// turns its 8-byte events into Hal_Input_Msg records for the video-menu task.
#pragma once

#include <cstdint>
#include <pthread.h>

// The board control device, opened at start-up.
extern int hal_fd;
extern pthread_t task_Hal;

// Event kinds of the board input event.
enum Hal_Event_Kind : uint8_t {
    HAL_KIND_TOUCH_KEY = 1,
    HAL_KIND_MCU_KEY = 3,
    HAL_KIND_TOUCH_SCREEN = 4,
    HAL_KIND_DIP = 5,
    HAL_KIND_STARTUP = 7,
};

constexpr int HAL_EVENT_SIZE = 8;
constexpr int HAL_INPUT_MSG_SIZE = 20;

// The 8-byte event as the device gives it: kind, data, status, unused,
// x and y little-endian.
struct Hal_Event {
    uint8_t kind;
    uint8_t data;
    uint8_t status;
    uint8_t unused;
    uint16_t x;
    uint16_t y;
};

// The 20-byte message posted to the video-menu task:
// {10 (11 for the MCU's DIP message), 1, 1, 0, seconds, microseconds, event}.
struct Hal_Input_Msg {
    uint8_t target;
    uint8_t source;
    uint8_t type;
    uint8_t sub_type;
    uint32_t tv_sec;
    uint32_t tv_usec;
    Hal_Event event;
};

Hal_Event hal_event_decode(const uint8_t* bytes);
void hal_event_encode(const Hal_Event& event, uint8_t* bytes);
// Builds the 20 bytes of a Hal_Input_Msg (target 10 or 11), time stamped now
// unless stamp is false.
void hal_input_msg_build(uint8_t target, const Hal_Event& event, bool stamp, uint8_t* out);

// Opens the board control device into hal_fd; "error open" and exit 255 when it is missing.
int GlobalResourceInit();
int qel_TaskInit_Hal();
void qel_Task_Hal_Join();

// One device event as the board-input thread handles it (tests call it directly).
void hal_input_process_event(const uint8_t* bytes, int length);
