// Photos: the photo shown on the video plane.
#pragma once

// 0, -1 when no photo is shown.
int API_jpegPlaybackStop();
