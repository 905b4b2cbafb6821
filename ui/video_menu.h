// Video-menu task (id 11): owns the screen.
#pragma once

#include <cstdint>

int qel_TaskInit_video_menu();
int API_add_hal_message_to_VideoMenu_queue(const uint8_t* message, int length);
// Posts inform code with data ({10, 1, 3, code, data}); nothing when length + 4
// exceeds 100. The push result.
int API_add_Inform_with_data_to_VideoMenu_queue(uint8_t code, const uint8_t* data, int length);

// Remote-menu text from a door station (at most 64 bytes shown): 1 when the
// screen answered, 255 when its queue was full, 0 otherwise.
uint8_t API_RM_Display(const uint8_t* data, int length);

// Posts the event code to the page on screen. 0, or 1 when the queue is full.
int API_add_Inform_to_VideoMenu_queue(uint8_t code);
