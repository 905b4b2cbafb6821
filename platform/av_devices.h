// The codec and picture stand-ins of the device seam as one table: the
// capture unit, the H.264 encoder and decoder, the scaler and the JPEG
// engine (platform/video_dev.h ... platform/jpeg_dev.h). They need libavcodec,
// libswscale and libjpeg, whose hundred shared libraries would cost every
// process of the tree a third of a second at start; so they are built as a
// module of their own (libunit_av_devices.so) that the seam loads when one of
// their devices is first opened (platform/local_dev.cpp). A program that
// links them (the library platform_av, for tests that reach a stand-in
// directly) uses its own copy instead. Host only.
#pragma once

#include "platform/local_dev.h"

#include <cstddef>

// The module's rows and their count.
extern "C" const Local_Dev* unit_av_devices(size_t* count);
