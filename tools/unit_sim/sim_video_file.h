// The camera's video file (camera-file): a reader of any file libavformat
// plays, each picture scaled to the camera's packed YUYV frame, the file
// looped. Built as a module of its own (libsim_video_file.so) that the
// camera part loads when a file is first asked for, so that the simulator
// does not load libavformat's hundred libraries at every start.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// Opens the file: a reader, or nullptr with the reason in why.
void* sim_video_file_open(const char* path, char* why, size_t why_size);
// The next picture, scaled to width x height YUYV at out: 1, or 0 when none
// came (the file looped twice without a picture).
int sim_video_file_picture(void* reader, uint8_t* out, uint32_t width, uint32_t height);
void sim_video_file_close(void* reader);
}
