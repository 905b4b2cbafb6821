// ONVIF cameras: the stream shown from one camera.
#pragma once

// Stops the camera stream on screen, if any; 0.
int api_onvif_stop_mointor_one_stream();
