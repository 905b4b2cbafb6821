// Photos of visitors in the NAND flash (not built yet: capture and show fail).
#pragma once

using Jpeg_Done_Callback = void (*)();

// Creates the photo state's mutex (start-up).
void jpegState_lock_init();
// Arms a photo "/mnt/nand1-2/photo/<name>" of the next camera frame; done
// runs once it is stored. 0 armed, -1 not idle or no engine, -3 no folder.
int API_JpegCaptureStart(const char* name, Jpeg_Done_Callback done);
// Shows a stored photo. 0 shown, -1.
int API_JpegPlaybackStart(const char* name);
int API_jpegPlaybackStop();
