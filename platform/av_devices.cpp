// The table of the codec and picture stand-ins (platform/av_devices.h).
#include "platform/av_devices.h"

#include "platform/h264dec_dev.h"
#include "platform/h264enc_dev.h"
#include "platform/jpeg_dev.h"
#include "platform/video_dev.h"
#include "platform/vpe_dev.h"

namespace {

// Maps each codec or picture device path to the functions that stand in for its driver, in the
// order open, ioctl, mmap, close, read, poll. A null read makes plat_dev_read return 0, and a null
// poll reports the requested read and write events as ready at once.
const Local_Dev kDevices[] = {
    {"/dev/video0", video_dev_open, video_dev_ioctl, video_dev_mmap, video_dev_close, nullptr, nullptr},
    {"/dev/w55fa92_264enc", h264enc_dev_open, h264enc_dev_ioctl, h264enc_dev_mmap, h264enc_dev_close, nullptr,
     nullptr},
    {"/dev/w55fa92_264dec", h264dec_dev_open, h264dec_dev_ioctl, h264dec_dev_mmap, h264dec_dev_close, nullptr,
     nullptr},
    {"/dev/vpe", vpe_dev_open, vpe_dev_ioctl, vpe_dev_mmap, vpe_dev_close, nullptr, nullptr},
    {"/dev/video1", jpeg_dev_open, jpeg_dev_ioctl, jpeg_dev_mmap, jpeg_dev_close, jpeg_dev_read, jpeg_dev_poll},
};

}  // namespace

extern "C" const Local_Dev* unit_av_devices(size_t* count)
{
    *count = sizeof kDevices / sizeof kDevices[0];
    // The table is static and constant, so the caller must not free it.
    return kDevices;
}
