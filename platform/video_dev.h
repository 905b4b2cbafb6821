// The camera's capture unit /dev/video0 on the host: a V4L1 stand-in served
// in the unit's process through the device seam (platform/local_dev.h), its
// picture the simulator's `camera` part (platform/camera_shm.h).
//
// The open connects to <root>/dev/video0 (missing: ENOENT, as a board
// without its driver). VIDIOCSYNC on a frame waits for the camera's next
// picture unless the frame already holds one since its last VIDIOCMCAPTURE;
// the frame then holds the packed 4:2:2 640x480 picture at byte 512 with
// stride 1,600 of the mapped buffer, and planar 4:2:0 at the size the
// capture request asked for (libswscale) at the arena address that word 14
// of the frame-information answer gives. With the LCD's preview on
// (platform/fb_dev.h) each picture is also drawn into the LCD's video plane
// at the view window. VIDIOC_S_CTRL ids 1 to 4 are kept (video_dev_control)
// and sent over the connection to the camera, which applies them to its
// pictures (platform/camera_shm.h).
// Host only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

int video_dev_open(int fd, int flags);
int video_dev_ioctl(int fd, unsigned long request, void* arg);
void* video_dev_mmap(int fd, size_t length, int prot, int flags, off_t offset);
void video_dev_close(int fd);

// The value last set for a sensor control (ids 1 to 4), 0 before any.
int32_t video_dev_control(uint32_t id);
