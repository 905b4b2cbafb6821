// The SoC's H.264 decoder /dev/w55fa92_264dec on the host: libavcodec's
// H.264 decoder behind the driver's requests (platform/soc_video.h), served
// in the unit's process through the device seam (platform/local_dev.h).
//
// FAVC_IOCTL_GET_BS_SIZE gives the bitstream limit, FAVC_IOCTL_GET_OUT_INFO
// the output buffer (arena address, size) that mmap maps. FAVC_IOCTL_DECODE_INIT
// takes the 92-byte record with the picture size. Each FAVC_IOCTL_DECODE_FRAME
// decodes the access unit at word 6 (length in word 5) with one thread and
// low delay, so the picture of that very access unit comes back at once:
// its planar 4:2:0 planes at the Y, U and V addresses of words 7 to 9, cut or
// padded (black) to the init size, never past the buffers the addresses lie
// in; word 20 is 1 and word 10 the bytes taken when a picture came, both 0
// when none did. A bitstream the decoder refuses fails the request (EIO).
// Host only.
#pragma once

#include <cstddef>
#include <sys/types.h>

int h264dec_dev_open(int fd, int flags);
int h264dec_dev_ioctl(int fd, unsigned long request, void* arg);
void* h264dec_dev_mmap(int fd, size_t length, int prot, int flags, off_t offset);
void h264dec_dev_close(int fd);
