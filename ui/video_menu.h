// Video-menu task (id 11): owns the screen.
#pragma once

#include <cstdint>

int qel_TaskInit_video_menu();
int API_add_hal_message_to_VideoMenu_queue(const uint8_t* message, int length);
