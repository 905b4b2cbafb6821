// The AVI recorder's file helpers that other modules use.
#pragma once

#include <cstdint>

// Removes a record's media file: a name containing ".jpg" is a photo in
// "/mnt/nand1-2/photo", anything else a clip in "/mnt/sdcard/video". A name
// that is not a plain file name (empty, ".", "..", or holding "/") removes
// nothing and says why. 0.
int Delete_VideoFile(const char* name);

// The recorder's audio input: one 8 ms block (128 bytes of 16-bit mono at
// 8 kHz) from the talk path or the test microphone, stored only while a clip
// is recorded. 0.
int API_WriteAudio(const uint8_t* data, int length);

// The recorder's video input: one encoded frame (Annex-B H.264), stored only
// while a clip is recorded; called for every frame the capture encodes.
void API_Recording(const uint8_t* frame, int length);
