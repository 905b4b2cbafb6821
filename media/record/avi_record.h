// The AVI recorder: clips of the encoded video (H.264, 20 frames a second)
// with 8 kHz 16-bit mono PCM on the SD card ("/mnt/sdcard/video"), and the
// small SD-card helpers of the record pages.
//
// A clip starts with the first frame led by a sequence parameter set after
// the start request and ends at its frame limit or on request; it is then
// finished with its index and its header rewritten with the final sizes.
// Until then the header's RIFF and movi sizes stay 0xFFFFFFFF and every
// frame's chunks are flushed to the file, so a clip cut short (a power cut,
// a kill) stays readable up to its last whole chunk.
#pragma once

#include <cstdint>

constexpr const char* AVI_VIDEO_DIR = "/mnt/sdcard/video";
constexpr int AVI_FPS = 20;
constexpr int AVI_MAX_SECONDS = 60;
constexpr int AVI_AUDIO_CHUNK = 128;        // bytes: 64 samples, 8 ms
constexpr int AVI_HEADER_SIZE = 326;        // the first chunk starts here
constexpr int AVI_MOVI_POS = 322;           // the "movi" code, base of the index offsets
constexpr long SDCARD_MIN_FREE_KB = 200000;
constexpr int AVI_NAME_MAX = 51;

using Avi_Done_Callback = void (*)();

// Opens a clip "/mnt/sdcard/video/<name>" of at most min(seconds, 60) s.
// 0 started (also when a clip is already open: it is left as it is), -1 the
// file was not created (or the name is not a plain file name), -2 the card is
// unreadable or has less than 200,000 KB free, -3 the folder is missing and
// cannot be made. done runs once the clip is finished or dropped, in the
// thread that ends it, after the recorder's lock is released.
int API_RecordStart(const char* name, int seconds, Avi_Done_Callback done);
// One encoded frame (an H.264 access unit as the encoder gave it), from the
// capture thread; dropped while no clip is open, and before the clip's first
// frame that starts 00 00 00 01 with a sequence parameter set.
void API_Recording(const uint8_t* frame, int length);
// The recorder's audio input: one 8 ms block (128 bytes of 16-bit mono at
// 8 kHz) from the talk path or the test microphone, stored only once a clip
// has started; from then on the clip takes no more silent filler. 0.
int API_WriteAudio(const uint8_t* data, int length);
// A silent block, stored only while no real audio came in this clip. 0.
int API_WriteEmptyAudio(const uint8_t* data, int length);
// Ends the clip on request: 0 (finished, or none open), -1 when it had no
// frame yet and was deleted (its done callback still runs).
int API_RecordEnd();
// 0 idle, 1 open and waiting for the first key frame, 2 writing.
int API_RecordState();

// The file writer's number and code writers (little-endian, byte by byte,
// into the open clip).
void avi_write_fourcc(const char* code);
void avi_write_uint32(uint32_t value);
void avi_write_uint16(uint16_t value);

// SD card: free and total KiB of "/mnt/sdcard" (or of any path). 0, -1.
int API_GetSDCardSize(long* free_kb, long* total_kb);
int getSdcardSize(const char* path, long* free_kb, long* total_kb);
// 0, -1 unreadable, -2 less than 200,000 KB free.
int getSdcardSpace();
// 1 when the card's folder "/mnt/sdcard" can be opened, else 0.
int Judge_SdCardLink();

// Removes a record's media file: a name containing ".jpg" is a photo in
// "/mnt/nand1-2/photo", anything else a clip in "/mnt/sdcard/video". A name
// that is not a plain file name (empty, ".", "..", or holding "/") removes
// nothing and says why. 0.
int Delete_VideoFile(const char* name);
// At start: removes every clip of AVI_VIDEO_DIR that holds no frame (a
// recording cut before its first frame), each with a line. The count.
int avi_remove_empty_clips();
// The ".jpg" entries of a folder, counted by a scan of it; -1 when the
// folder cannot be read.
int GetPhotoNum(const char* folder);
