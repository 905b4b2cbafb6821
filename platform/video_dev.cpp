// The capture-unit stand-in: the simulator camera's pictures behind the
// V4L1 requests of /dev/video0.
#include "platform/video_dev.h"

#ifndef UNIT_BOARD
#include "platform/camera_shm.h"
#include "platform/fb_dev.h"
#include "platform/plat_arena.h"
#include "platform/plat_trace.h"
#include "platform/soc_video.h"
#include "platform/unit_root.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// Answers a video device's open, ioctl, mmap and close calls with pictures that a simulated camera
// leaves in a shared ring and announces over a local socket. video_dev_open connects and takes a
// slot in captures, which the later calls find by descriptor. VIDIOCMCAPTURE sets the size and
// marks a frame empty; VIDIOCSYNC then has fill wait for a picture, copy it into the mapped
// buffer, convert it to planar and draw the preview; VIDIOC_FRAME_INFO hands out the planar
// address afterwards. Control values live in controls, shared by all captures and kept after a
// close.
constexpr int kFrames = 2;
// Rounded up to whole 4096-byte blocks, so each frame starts at a multiple of 4096 in the buffer:
// a sum of 4097 gives a span of 8192, while 4096 stays 4096.
constexpr size_t kFrameSpan = (VIDEO_PACKED_OFFSET + VIDEO_PACKED_STRIDE * VIDEO_SENSOR_HEIGHT + 4095) / 4096 * 4096;
constexpr size_t kMaxOpen = 4;

// The packed picture of a frame lies in Capture::buffer; only the planar copy hangs here. planar_w
// and planar_h record the size it was allocated for, which ensure_planar compares with the size
// now asked.
struct Frame {
    bool filled = false;
    uint32_t number = 0;
    uint64_t produced_ms = 0;
    uint8_t* planar = nullptr;  // w x h x 3 / 2, from plat_dma_alloc
    int planar_w = 0, planar_h = 0;
};

// State of one open descriptor; fd -1 marks a free slot. It owns the socket, the ring mapping, the
// buffers and both scaler contexts, which release gives back, but not fd itself, which is never
// closed here.
struct Capture {
    int fd = -1;
    int sock = -1;
    uint8_t* ring = nullptr;     // the camera's frame ring, mapped read-only
    uint8_t* buffer = nullptr;   // the mapped capture buffer (kFrames x kFrameSpan)
    std::array<Frame, kFrames> frames;
    int width = VIDEO_SENSOR_WIDTH, height = VIDEO_SENSOR_HEIGHT;  // asked by VIDIOCMCAPTURE
    video_picture picture{128, 0, 0, 128, 0, 16, VIDEO_PALETTE_YUV422};
    video_window window{0, 0, VIDEO_SENSOR_WIDTH, VIDEO_SENSOR_HEIGHT, 0, 0, 0, 0};
    bool capturing = false;
    bool sent_controls = false;  // a control went to the camera on this connection
    SwsContext* to_planar = nullptr;
    SwsContext* to_lcd = nullptr;
    std::vector<uint16_t> lcd;   // the preview's RGB565 picture
    std::vector<uint8_t> copy;   // the ring slot copied out
};

std::mutex lock;  // the table and the controls; each capture is used by one thread at a time
std::array<Capture, kMaxOpen> captures;
// Indexed directly by control id, 1 to 4; entry 0 is not used.
std::array<int32_t, 5> controls{};

int fail(int err)
{
    errno = err;
    return -1;
}

Capture* find(int fd)
{
    std::lock_guard<std::mutex> g(lock);
    // The fd >= 0 test keeps -1 from matching a free slot. The pointer can be returned past the
    // lock because captures is a fixed array whose slots do not move.
    for (Capture& c : captures)
        if (c.fd == fd && fd >= 0) return &c;
    return nullptr;
}

// A connection closed before the camera took it is reset, and what was sent
// on it lost: once a control went, the close waits (1 s at most) until the
// camera, having read everything, closes its end.
void drain_to_close(int sock)
{
    // Ends only the sending half: the camera sees the end of our data, while its own close can
    // still be received here.
    shutdown(sock, SHUT_WR);
    // 100 rounds of at most 10 ms make up the 1 s. Announcements that still arrive are read and
    // thrown away; recv returning 0 is the camera's close.
    for (int i = 0; i < 100; i++) {
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, 10) < 0 && errno != EINTR) return;
        uint8_t b[camera_shm::kAnnounceSize];
        while (true) {
            const ssize_t n = recv(sock, b, sizeof b, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
            if (n < 0) break;
        }
    }
}

void release(Capture& c)
{
    if (c.sock >= 0) close(c.sock);
    if (c.ring != nullptr) munmap(c.ring, camera_shm::kFileSize);
    plat_dma_free(c.buffer);
    for (Frame& f : c.frames) plat_dma_free(f.planar);
    sws_freeContext(c.to_planar);
    sws_freeContext(c.to_lcd);
    // Comes last, because it forgets the pointers released above. It also sets fd to -1, which
    // offers the slot to video_dev_open again, so the caller must hold lock.
    c = Capture{};
}

bool map_ring(Capture& c)
{
    // Mapped on the first fill and kept until release. A failure leaves ring null, so the next
    // VIDIOCSYNC tries again.
    if (c.ring != nullptr) return true;
    const std::string host = plat_path(camera_shm::kShmPath);
    const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // A shorter file could still be mapped, but touching pages past its end raises SIGBUS, so the
    // size is checked first.
    if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < camera_shm::kFileSize) {
        close(fd);
        return false;
    }
    void* m = mmap(nullptr, camera_shm::kFileSize, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (m == MAP_FAILED) return false;
    c.ring = static_cast<uint8_t*>(m);
    if (camera_shm::get32(c.ring) != camera_shm::kMagic) {
        munmap(c.ring, camera_shm::kFileSize);
        c.ring = nullptr;
        return false;
    }
    return true;
}

// The planar buffer of a frame at the asked size.
bool ensure_planar(Capture& c, Frame& f)
{
    // The buffer is reused while the size stays the same. A change of size replaces it, and an
    // address given out earlier by VIDIOC_FRAME_INFO for this frame no longer holds.
    if (f.planar != nullptr && f.planar_w == c.width && f.planar_h == c.height) return true;
    plat_dma_free(f.planar);
    // One and a half bytes per pixel: at 320 x 240 that is 76800 for Y and 19200 each for U and V,
    // 115200 together.
    f.planar = static_cast<uint8_t*>(plat_dma_alloc(static_cast<size_t>(c.width) * c.height * 3 / 2));
    f.planar_w = c.width;
    f.planar_h = c.height;
    return f.planar != nullptr;
}

void draw_preview(Capture& c, const uint8_t* packed)
{
    if (!fb_dev_preview_on()) return;
    const int w = static_cast<int>(c.window.width), h = static_cast<int>(c.window.height);
    // VIDIOCSWIN stores the window as sent, so its size is checked here; outside 1 to 2048 either
    // way, no preview is drawn.
    if (w <= 0 || h <= 0 || w > 2048 || h > 2048) return;
    // The same context comes back while sizes and formats match; otherwise the old one is freed
    // and another made, so the result must be stored back.
    c.to_lcd = sws_getCachedContext(c.to_lcd, VIDEO_SENSOR_WIDTH, VIDEO_SENSOR_HEIGHT, AV_PIX_FMT_YUYV422, w, h,
                                    AV_PIX_FMT_RGB565LE, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (c.to_lcd == nullptr) return;
    c.lcd.resize(static_cast<size_t>(w) * h + 32);
    const uint8_t* src[4] = {packed, nullptr, nullptr, nullptr};
    const int src_stride[4] = {static_cast<int>(VIDEO_PACKED_STRIDE), 0, 0, 0};
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(c.lcd.data()), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {w * 2, 0, 0, 0};
    sws_scale(c.to_lcd, src, src_stride, 0, VIDEO_SENSOR_HEIGHT, dst, dst_stride);
    fb_dev_draw_video(c.window.x, c.window.y, static_cast<uint32_t>(w), static_cast<uint32_t>(h), c.lcd.data());
}

// Waits for the camera's next picture and puts it into frame index.
int fill(Capture& c, uint32_t index)
{
    if (!map_ring(c)) return fail(EIO);
    uint8_t packet[camera_shm::kAnnounceSize];
    // The newest announcement: one that waits, then any queued behind it.
    ssize_t n = recv(c.sock, packet, sizeof packet, 0);
    if (n < 0) return -1;  // EINTR and the like: the caller retries
    if (n == 0) return fail(EIO);  // the camera went away
    uint8_t later[camera_shm::kAnnounceSize];
    uint32_t passed = 0;  // pictures the reader came too late for
    // Empties the queue so that a slow reader gets the newest picture instead of falling further
    // behind. With three announcements waiting, the third is used and passed is 2.
    while (recv(c.sock, later, sizeof later, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof later)) {
        memcpy(packet, later, sizeof packet);
        passed++;
    }
    if (n != static_cast<ssize_t>(camera_shm::kAnnounceSize)) return fail(EAGAIN);
    const uint32_t number = camera_shm::get32(packet), slot = camera_shm::get32(packet + 4);
    // The 64-bit time travels as two 32-bit halves, the low one first.
    const uint64_t produced = camera_shm::get32(packet + 8) | static_cast<uint64_t>(camera_shm::get32(packet + 12)) << 32;
    // The slot number comes from the packet, so it is bounded before it becomes an offset into the
    // ring.
    if (slot >= camera_shm::kSlots) return fail(EAGAIN);
    const uint8_t* from = c.ring + camera_shm::kHeaderSize + slot * camera_shm::kFrameBytes;
    // Copy first, compare the number after: the camera may reuse the slot during the copy, which
    // could then mix two pictures. A changed number drops the copy with EAGAIN.
    c.copy.assign(from, from + camera_shm::kFrameBytes);
    if (camera_shm::load_slot_number(c.ring, slot) != number) return fail(EAGAIN);  // overwritten meanwhile

    Frame& f = c.frames[index];
    uint8_t* packed = c.buffer + index * kFrameSpan + VIDEO_PACKED_OFFSET;
    const size_t row = static_cast<size_t>(camera_shm::kWidth) * 2;
    // Row by row, because the ring's rows follow each other directly while those of the buffer
    // start VIDEO_PACKED_STRIDE apart.
    for (uint32_t y = 0; y < camera_shm::kHeight; y++) memcpy(packed + y * VIDEO_PACKED_STRIDE, &c.copy[y * row], row);
    if (!ensure_planar(c, f)) return fail(ENOMEM);
    c.to_planar = sws_getCachedContext(c.to_planar, VIDEO_SENSOR_WIDTH, VIDEO_SENSOR_HEIGHT, AV_PIX_FMT_YUYV422,
                                       c.width, c.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (c.to_planar == nullptr) return fail(EINVAL);
    const uint8_t* src[4] = {packed, nullptr, nullptr, nullptr};
    const int src_stride[4] = {static_cast<int>(VIDEO_PACKED_STRIDE), 0, 0, 0};
    const size_t ysize = static_cast<size_t>(c.width) * c.height;
    // The planes lie back to back: at 320 x 240, Y begins at 0, U at 76800 and V at 96000.
    // VIDIOCMCAPTURE admits only even sizes, so the halved strides are exact.
    uint8_t* dst[4] = {f.planar, f.planar + ysize, f.planar + ysize + ysize / 4, nullptr};
    const int dst_stride[4] = {c.width, c.width / 2, c.width / 2, 0};
    sws_scale(c.to_planar, src, src_stride, 0, VIDEO_SENSOR_HEIGHT, dst, dst_stride);
    // Set only after the conversion, so a failed attempt leaves the frame empty and the next
    // VIDIOCSYNC tries again.
    f.filled = true;
    f.number = number;
    f.produced_ms = produced;
    draw_preview(c, packed);
    plat_trace("camera-frame", "%u passed %u", number, passed);
    return 0;
}

}  // namespace

int video_dev_open(int fd, int)
{
    const std::string host = plat_path(camera_shm::kSocketPath);
    struct stat st;
    if (stat(host.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return fail(ENOENT);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // A length equal to the array is refused too, since the closing NUL is copied along with the
    // path.
    if (host.size() >= sizeof a.sun_path) return fail(ENAMETOOLONG);
    memcpy(a.sun_path, host.c_str(), host.size() + 1);
    const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        const int e = errno;
        close(s);
        // A socket file with nobody listening behind it is reported like a missing one, as ENOENT.
        return fail(e == ECONNREFUSED ? ENOENT : e);
    }
    // Held from the search until fd is set, so two opens at once cannot claim the same slot.
    std::lock_guard<std::mutex> g(lock);
    for (Capture& c : captures) {
        if (c.fd >= 0) continue;
        c = Capture{};
        c.buffer = static_cast<uint8_t*>(plat_dma_alloc(kFrames * kFrameSpan));
        if (c.buffer == nullptr) {
            close(s);
            return fail(ENOMEM);
        }
        c.fd = fd;
        c.sock = s;
        return 0;
    }
    close(s);
    return fail(EBUSY);
}

int video_dev_ioctl(int fd, unsigned long request, void* arg)
{
    Capture* cp = find(fd);
    if (cp == nullptr) return fail(EBADF);
    if (arg == nullptr) return fail(EFAULT);
    Capture& c = *cp;
    switch (request) {
    case VIDIOCGCAP: {
        video_capability cap{};
        snprintf(cap.name, sizeof cap.name, "unit camera");
        cap.type = VID_TYPE_CAPTURE;
        cap.channels = 1;
        cap.maxwidth = VIDEO_SENSOR_WIDTH;
        cap.maxheight = VIDEO_SENSOR_HEIGHT;
        cap.minwidth = 32;
        cap.minheight = 32;
        memcpy(arg, &cap, sizeof cap);
        return 0;
    }
    case VIDIOCGPICT:
        memcpy(arg, &c.picture, sizeof c.picture);
        return 0;
    case VIDIOCSPICT:
        memcpy(&c.picture, arg, sizeof c.picture);
        return 0;
    case VIDIOCGMBUF: {
        video_mbuf m{};
        m.size = static_cast<int32_t>(kFrames * kFrameSpan);
        m.frames = kFrames;
        for (int i = 0; i < kFrames; i++) m.offsets[i] = static_cast<int32_t>(i * kFrameSpan);
        memcpy(arg, &m, sizeof m);
        return 0;
    }
    case VIDIOCMCAPTURE: {
        video_mmap m;
        memcpy(&m, arg, sizeof m);
        if (m.frame >= kFrames || m.width < 32 || m.height < 32 || m.width > VIDEO_SENSOR_WIDTH ||
            m.height > VIDEO_SENSOR_HEIGHT || (m.width & 1) || (m.height & 1))
            return fail(EINVAL);
        // The size belongs to the capture, not to the frame: whichever frame is filled next uses
        // the size asked last. Nothing waits here; clearing filled makes the next VIDIOCSYNC of
        // this frame fetch a picture.
        c.width = m.width;
        c.height = m.height;
        c.frames[m.frame].filled = false;
        return 0;
    }
    case VIDIOCSWIN:
        memcpy(&c.window, arg, sizeof c.window);
        return 0;
    case VIDIOCCAPTURE: {
        int32_t v;
        memcpy(&v, arg, sizeof v);
        c.capturing = v == 0;  // 0 starts, 1 stops (as the unit sends them)
        return 0;
    }
    case VIDIOCSYNC: {
        uint32_t frame;
        memcpy(&frame, arg, sizeof frame);
        if (frame >= kFrames) return fail(EINVAL);
        // Syncing a filled frame again returns at once with the same picture, until VIDIOCMCAPTURE
        // clears it.
        if (c.frames[frame].filled) return 0;
        return fill(c, frame);
    }
    case VIDIOC_FRAME_INFO: {
        uint32_t w[VIDEO_FRAME_INFO_WORDS];
        memcpy(w, arg, sizeof w);
        // Word 0 brings in the frame index. The frame must have been filled by VIDIOCSYNC since
        // its last VIDIOCMCAPTURE; before that its planar picture is absent or an old one.
        if (w[0] >= kFrames || !c.frames[w[0]].filled) return fail(EINVAL);
        w[VIDEO_FRAME_INFO_PLANAR_WORD] = plat_arena_addr(c.frames[w[0]].planar);
        memcpy(arg, w, sizeof w);
        return 0;
    }
    case VIDIOC_CROPCAP: {
        Video_Crop_Cap cap;
        memcpy(&cap, arg, sizeof cap);
        if (cap.type != VIDEO_BUF_TYPE_CAPTURE) return fail(EINVAL);
        cap.bounds = cap.defrect = Video_Rect{0, 0, VIDEO_SENSOR_WIDTH, VIDEO_SENSOR_HEIGHT};
        cap.aspect_numerator = cap.aspect_denominator = 1;
        memcpy(arg, &cap, sizeof cap);
        return 0;
    }
    case VIDIOC_G_CROP: {
        // The sensor is never cropped: the whole picture.
        Video_Crop crop;
        memcpy(&crop, arg, sizeof crop);
        if (crop.type != VIDEO_BUF_TYPE_CAPTURE) return fail(EINVAL);
        crop.c = Video_Rect{0, 0, VIDEO_SENSOR_WIDTH, VIDEO_SENSOR_HEIGHT};
        memcpy(arg, &crop, sizeof crop);
        return 0;
    }
    case VIDIOC_S_CTRL:
    case VIDIOC_G_CTRL: {
        video_control v;
        memcpy(&v, arg, sizeof v);
        if (v.id < 1 || v.id > 4) return fail(EINVAL);
        std::lock_guard<std::mutex> g(lock);
        if (request == VIDIOC_S_CTRL) {
            controls[v.id] = v.value;
            // The camera applies it to its pictures.
            uint8_t packet[camera_shm::kControlSize];
            camera_shm::put32(packet, camera_shm::kControlMagic);
            camera_shm::put32(packet + 4, v.id);
            camera_shm::put32(packet + 8, static_cast<uint32_t>(v.value));
            if (send(c.sock, packet, sizeof packet, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof packet))
                return fail(EIO);
            c.sent_controls = true;
        }
        // Both requests end here, so setting a control also hands the stored value back to the
        // caller.
        v.value = controls[v.id];
        memcpy(arg, &v, sizeof v);
        return 0;
    }
    default:
        return fail(ENOTTY);
    }
}

void* video_dev_mmap(int fd, size_t length, int, int, off_t offset)
{
    Capture* c = find(fd);
    if (c == nullptr || offset != 0 || length > kFrames * kFrameSpan) {
        errno = c == nullptr ? EBADF : EINVAL;
        return MAP_FAILED;
    }
    // No new mapping is made: repeated calls return the start of the one buffer allocated at open,
    // which video_dev_close frees.
    return c->buffer;
}

void video_dev_close(int fd)
{
    Capture* c = find(fd);
    if (c == nullptr) return;
    // Outside the lock: the other captures go on meanwhile.
    if (c->sock >= 0 && c->sent_controls) drain_to_close(c->sock);
    std::lock_guard<std::mutex> g(lock);
    release(*c);
}

int32_t video_dev_control(uint32_t id)
{
    std::lock_guard<std::mutex> g(lock);
    // Needs no open capture: it gives the value last stored by VIDIOC_S_CTRL, or 0 when none was
    // stored or the id is outside 1 to 4.
    return id >= 1 && id <= 4 ? controls[id] : 0;
}

#endif
