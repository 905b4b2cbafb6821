// The SoC's H.264 encoder /dev/w55fa92_264enc on the host: libavcodec with
// libx264 behind the driver's requests (platform/soc_video.h), served in the
// unit's process through the device seam (platform/local_dev.h).
//
// FAVC_IOCTL_GET_BSINFO gives a bitstream buffer (arena address, size, map
// offset) that mmap maps. FAVC_IOCTL_ENCODE_INIT takes the 188-byte
// parameter record: ultrafast, zero latency, no B-frames, one thread, the
// record's size, frame rate, bit rate and quantiser range. Each
// FAVC_IOCTL_ENCODE_FRAME reads the planes at the record's Y, U and V
// addresses and writes the frame's Annex-B bitstream at its output address
// at once (the length in word 22): a key frame (an IDR led by SPS and PPS)
// exactly when words 9 and 10 are 1, never by the encoder's own choice.
// Host only.
#pragma once

#include <cstddef>
#include <sys/types.h>

int h264enc_dev_open(int fd, int flags);
int h264enc_dev_ioctl(int fd, unsigned long request, void* arg);
void* h264enc_dev_mmap(int fd, size_t length, int prot, int flags, off_t offset);
void h264enc_dev_close(int fd);
