// Photos: JPEG capture of the camera's frames.
#pragma once

#include <cstdint>

// A frame for the armed capture: kind 1 the capture buffer, 0 a decoded
// planar picture. 0, or -1 at once when not armed.
int API_JpegCaptureing(const uint8_t* frame, int kind, int width, int height);
// Disarms without calling back. 0, -1 when not armed.
int API_JpegCaputureStop();
