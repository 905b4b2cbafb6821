// The SoC's scaler /dev/vpe on the host: libswscale behind the driver's
// requests (platform/soc_video.h), served in the unit's process through the
// device seam (platform/local_dev.h).
//
// VPE_INIT, VPE_IO_SET and VPE_SET_MMU_MODE are taken; VPE_IO_GET takes the
// job (Vpe_Job); VPE_TRIGGER runs it at once: the planar 4:2:0 source at the
// job's Y, U and V addresses scaled (bilinear) to RGB565 (format 2) or BGRA
// (3) at destination + left offset, lines (left + width + remainder) pixels
// apart, clipped to the screen buffer the destination lies in (or to the
// buffer of its address). VPE_WAIT_INTERRUPT then returns at once. A job
// whose source or destination makes no sense fails the trigger (EINVAL,
// EFAULT). Host only.
#pragma once

#include <cstddef>
#include <sys/types.h>

int vpe_dev_open(int fd, int flags);
int vpe_dev_ioctl(int fd, unsigned long request, void* arg);
void* vpe_dev_mmap(int fd, size_t length, int prot, int flags, off_t offset);
void vpe_dev_close(int fd);
