// AVI clip playback.
#pragma once

// Stops a playback and waits for its threads.
int API_PlaybackClose();
