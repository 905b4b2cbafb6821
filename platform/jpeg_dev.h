// The SoC's JPEG engine on the host: libjpeg-turbo and libswscale behind the
// driver's requests (platform/soc_video.h), served in the unit's process
// through the device seam (platform/local_dev.h) as /dev/video1.
//
// One opener at a time (a second open gets EBUSY). JPEG_GET_JPEG_BUFFER
// gives the size of the engine's buffer, which mmap maps (an arena region).
// JPEG_S_PARAM takes the 116-byte record; JPEG_TRIGGER runs the job at once
// and leaves a 28-byte answer for one read:
//   encode (word 68 = 1): the source at the buffer's start (packed 4:2:2 or
//     planar 4:2:0, word 100, of the size at 88/92) scaled to the output size
//     (76/80) as full-range 4:2:0 and compressed from that raw input at
//     quality kJpegEngineQuality. The output area starts right after the
//     source (word 28) and holds: SOI, an APP0 head covering R reserved bytes
//     from output byte 6 (R the last JPEG_SET_ENCOUPUT_RESERVED, which the
//     engine never writes), then the JPEG stream without its SOI; answer
//     word 6 is its end offset.
//   decode (word 68 = 0): the baseline stream of word 28 bytes at the
//     buffer's start as RGB565 at the DMA base (word 24), word 36 pixels a
//     line, through fb_dev_blit (or into the arena region of that address).
//     A bad stream (progressive included) answers status 12, a record that
//     makes no sense 13, an encode whose output does not fit 15.
// The descriptor is always ready for writing; reading it before a trigger
// fails with EAGAIN. Host only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

constexpr size_t kJpegEngineBufferSize = 0x200000;
constexpr int kJpegEngineQuality = 85;

int jpeg_dev_open(int fd, int flags);
int jpeg_dev_ioctl(int fd, unsigned long request, void* arg);
void* jpeg_dev_mmap(int fd, size_t length, int prot, int flags, off_t offset);
ssize_t jpeg_dev_read(int fd, void* buffer, size_t length);
short jpeg_dev_poll(int fd, short events);
void jpeg_dev_close(int fd);
