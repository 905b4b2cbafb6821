// In-process device stand-ins behind the device seam (platform/board_dev.h):
// the camera's capture unit (/dev/video0), the H.264 encoder
// (/dev/w55fa92_264enc), the H.264 decoder (/dev/w55fa92_264dec), the
// scaler (/dev/vpe) and the JPEG engine (/dev/video1) on the host. Each is
// one row of a table: its unit path and its open, ioctl, mmap, close, read
// and poll. An open reserves a descriptor of its own (a descriptor of
// /dev/null) that plat_dev_ioctl, plat_dev_mmap, plat_dev_read,
// plat_dev_poll and plat_dev_close route back to the row. The rows are those
// of the codec module (platform/av_devices.h), loaded at the first open of
// one of its devices; a later stand-in is one more row there.
//
// Records pass by pointer inside the process; addresses inside records are
// the arena's (platform/plat_arena.h). Host only.
#pragma once

#include <cstddef>
#include <sys/types.h>

struct Local_Dev {
    const char* unit_path;
    // Sets the device up for the descriptor fd: 0, or -1 with errno.
    int (*open)(int fd, int flags);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    void* (*mmap)(int fd, size_t length, int prot, int flags, off_t offset);
    void (*close)(int fd);
    // Optional (nullptr: like /dev/null): a read, and the poll events of
    // those asked for that are ready now.
    ssize_t (*read)(int fd, void* buffer, size_t length);
    short (*poll)(int fd, short events);
};

// The stand-in serving a unit path, or nullptr.
const Local_Dev* local_dev_for_path(const char* unit_path);
// Opens it: a descriptor, or -1 with errno.
int local_dev_open(const Local_Dev* dev, int flags);
// The stand-in that owns the descriptor, or nullptr.
const Local_Dev* local_dev_of(int fd);
// Closes the descriptor (the stand-in's close first).
void local_dev_close(int fd);
