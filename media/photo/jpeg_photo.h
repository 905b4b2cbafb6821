// Photos of visitors: still photos taken with the SoC's JPEG engine (a small
// EXIF block and a half-size thumbnail in front of the picture) stored in
// "/mnt/nand1-2/photo", and photos shown on the LCD. The capture side the
// capture thread and the camera view call is media/photo.h.
#pragma once

#include <cstddef>
#include <cstdint>

using Jpeg_Done_Callback = void (*)();

// The call records drop old photos before a new one is taken
// (call/call_record.h, filled in app/hooks.cpp). Null: nothing dropped.
struct Jpeg_Photo_Hooks {
    int (*delete_old_photos)();
};
extern Jpeg_Photo_Hooks jpeg_photo_hooks;

// The engine's state (jpegState_lock_get): 0 idle, 1 engine opened, 2 capture
// armed, 4 photo shown.
enum Jpeg_State : int { JPEG_IDLE = 0, JPEG_OPENED = 1, JPEG_ARMED = 2, JPEG_SHOWN = 4 };
constexpr size_t JPEG_NAME_SIZE = 52;  // up to 51 characters
constexpr const char* JPEG_PHOTO_DIR = "/mnt/nand1-2/photo";
constexpr const char* JPEG_BACKGROUND = "/mnt/nand1-2/res/background.jpg";
// The least room for a file beside the LCD's picture in the engine's buffer
// (a file may use all the buffer has beside the picture).
constexpr size_t JPEG_SOURCE_SPACE = 102400;

// Resets the photo state to idle (start-up; a state with the engine open is
// kept). 0.
int jpegState_lock_init();
int jpegState_lock_get();
void jpegState_lock_set(int state);

// Arms a photo of the next camera frame; done runs once it is stored (after
// the state's lock is released). The name is a plain file name (stored in
// "/mnt/nand1-2/photo/") or "/tmp/<plain name>". 0 armed, -1 not idle, a bad
// name or no engine, -3 photo folder missing and not creatable.
int API_JpegCaptureStart(const char* name, Jpeg_Done_Callback done);
// As API_JpegCaputureStop (media/photo.h) but calls the done callback first.
int API_JpegCaputureStopInner();

// Shows a stored photo (the background picture when it is missing) on the
// LCD. 0 shown, -1 (a capture armed, a bad name or stream, no display).
int API_JpegPlaybackStart(const char* name);
// Clears the photo from the screen and closes the display. 0, -1 when none
// is shown.
int API_jpegPlaybackStop();

// The steps (under the state's lock, taken by the API above).
int jpegInit_capture();
int jpegInit_playback();
// Encodes the captured packed 640 x 480 frame (kind 1) or the decoded planar
// picture of width x height (kind 0) into the armed photo. 0 or -1.
int JpegEncode(const uint8_t* frame);
int JpegEncode2(const uint8_t* picture, int width, int height);
int JpegDecode(const char* name);

// The picture size of a baseline JPEG from its frame header: 0, or -1 (none
// in the bytes given, a progressive or other frame, a bad table).
int ParsingJPEG(const uint8_t* bitstream, size_t length, int* width, int* height);
// Stores length bytes as the file (replaced as a whole). 0, or -1 with
// "open file fail".
int Write2File(const char* unit_path, const uint8_t* data, size_t length);

// The 132-byte EXIF block (the APP1 body: "Exif", the TIFF header, the date
// directories and the thumbnail's) at block, with the current local time;
// thumb_offset counts from the TIFF header (block byte 6).
void create_simple_EXIF(uint8_t* block, uint32_t thumb_offset, uint32_t thumb_length);
constexpr size_t JPEG_EXIF_BLOCK_SIZE = 132;
// Numbers in the block's byte order (little-endian).
void Put16u(uint8_t* p, uint16_t v);
void Put32u(uint8_t* p, uint32_t v);
uint16_t Get16u(const uint8_t* p);
uint32_t Get32u(const uint8_t* p);
int32_t Get32s(const uint8_t* p);
