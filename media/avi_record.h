// The AVI recorder's file helpers that other modules use.
#pragma once

// Removes a record's media file: a name containing ".jpg" is a photo in
// "/mnt/nand1-2/photo", anything else a clip in "/mnt/sdcard/video". A name
// that is not a plain file name (empty, ".", "..", or holding "/") removes
// nothing and says why. 0.
int Delete_VideoFile(const char* name);
