// The board's character devices (/dev/touch_key and later ones).
//
// Unit code opens, reads and controls them as on the board. On the host a
// device path under the unit root that is a socket is served by the
// simulated board (tools/unit_sim): the descriptor returned is the device's
// event stream, and ioctls travel on a second connection kept beside it.
// The real-time clock /dev/rtc0 is the platform's own: a plain file at
// <root>/dev/rtc0 marks it, and RTC_RD_TIME / RTC_SET_TIME (struct rtc_time
// of linux/rtc.h) read and set the unit's virtual wall clock (plat_time,
// broken down as local time; a set moves only that clock, never the host's).
// Without the marker the open fails as a missing device does.
// The frame buffer /dev/fb0 is the platform's own too (platform/fb_dev.h).
// Any other node (a pty, a plain file) is opened as it is.
// The wireless extensions' scan requests go to the simulator's wifi part.
// The wire protocol is in docs/simulator.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/ioctl.h>
#include <sys/types.h>

// Like open(2). -1 and errno when the device is missing.
int plat_dev_open(const char* unit_path, int flags);

// Like read(2): one event or record per call on a simulated device.
ssize_t plat_dev_read(int fd, void* buffer, size_t length);

// Like poll(2) of one descriptor: the ready events of those asked for (a
// mask > 0), 0 when none came within timeout_ms (-1 waits), -1 and errno.
// An in-process stand-in answers at once what is ready now.
int plat_dev_poll(int fd, short events, int timeout_ms);

// Like ioctl(2) with a pointer argument. The request's size and direction
// bits (_IOC_SIZE, _IOC_DIR) say how many bytes the argument holds and which
// way they travel. Returns the device's result (0 or -1 with errno).
// On a simulated device a request with the write direction only (an output
// write) is posted: checked here, sent in order, and 0 returned without
// waiting for the board; a write the board refuses is said on standard
// output when its answer is read. A request that returns data waits, and the
// board has applied every earlier write when it returns.
int plat_dev_ioctl(int fd, unsigned long request, void* arg);

// Waits until the board applied every write posted on fd. 0, or -1 with
// the errno of the first write it refused since the last wait.
int plat_dev_flush(int fd);

int plat_dev_close(int fd);

// Like write(2) and mmap(2) (the address is the system's choice): the
// frame buffer /dev/fb0 takes its OSD rectangles by write and shares its
// memory by mmap (platform/fb_dev.h on the host).
ssize_t plat_dev_write(int fd, const void* buffer, size_t length);
void* plat_dev_mmap(int fd, size_t length, int prot, int flags, off_t offset);
// Like munmap(2) of what plat_dev_mmap gave; memory an in-process stand-in
// owns (an arena region) stays with it.
int plat_dev_munmap(void* address, size_t length);

// Host protocol between plat_dev_* and the simulated board (little-endian):
//   the first byte a client sends names its channel: 'E' events, 'C' control;
//   control request: u32 request, u32 length, length argument bytes; a
//                    write posted without waiting for its reply has
//                    kDevStamped in its length word and 8 more bytes: the
//                    host's CLOCK_MONOTONIC microseconds (u64) when it was
//                    made, so that the board dates the change by when the
//                    unit made it, not by when it came round to it;
//   control reply:   i32 result, i32 errno, u32 length, length bytes;
//   an event is one packet of the device's record size.
constexpr uint8_t kDevChannelEvents = 'E';
constexpr uint8_t kDevChannelControl = 'C';
constexpr size_t kDevMaxArg = 20480;
constexpr uint32_t kDevStamped = 0x80000000u;
// The wireless extensions' scan requests (SIOCSIWSCAN, SIOCGIWSCAN) on any
// socket travel to the simulator's wifi part at this unit path, on the
// control protocol above: the argument is the interface name (16 bytes),
// u16 flags and u16 buffer size; the answer u16 flags and the event stream
// in the kernel's layout. Without the part the request fails with ENODEV.
constexpr const char* kDevWextPath = "/sim/wext.sock";
