// ONVIF cameras: the stream shown from one camera. The RTSP address comes
// from a login (media/onvif/onvif.h); the reader (media/ipcam/onvif_ffmpeg.h)
// hands its access units to the display (media/ipcam/onvif_h264_show.h).
// Called on the video-menu thread (the camera pages, the video-on handler).
#pragma once

#include <atomic>

// 1 while a stream is shown.
extern std::atomic<int> onvifMonitorState;

// Shows the stream at the address (with the camera's login; it is never
// printed) of a source width x height. Nothing (0) while a stream is shown;
// -1 when the display cannot be opened (nothing shown); 0. The picture
// starts zoomed in: a source narrower than 640 at 640 x 480, any other at
// its own size (kept inside the left 640 x 480).
int api_onvif_start_mointor_one_stream(const char* rtsp, int channel, int width, int height, int rate);
// Switches between the zoom-in and the zoom-out size (a source narrower
// than 640 at its own size, any other at half its width and height),
// taken at the next picture. -1 when no stream is shown; 0.
int api_onvif_zoom_switch_cur_stream();
// 1 while zoomed in.
int api_onvif_is_just_zoomin();
// Stops the camera stream on screen, if any (the screen black); 0.
int api_onvif_stop_mointor_one_stream();
