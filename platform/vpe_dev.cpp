// The scaler stand-in: libswscale behind the SoC scaler's requests.
#include "platform/vpe_dev.h"

#ifndef UNIT_BOARD
#include "platform/fb_dev.h"
#include "platform/plat_arena.h"
#include "platform/soc_video.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <vector>

namespace {

// A fifth open at the same time gets EBUSY from vpe_dev_open.
constexpr size_t kMaxOpen = 4;
// Bounds each side, the left offset and the remainder, so the longest line is 3 * 4096 pixels, or
// 49,152 bytes in BGRA.
constexpr uint32_t kMaxSide = 4096;

// One open descriptor's state; fd -1 marks a free slot. It owns sws through a bare pointer, so
// resetting a slot does not free the context: vpe_dev_close does that first.
struct Scaler {
    int fd = -1;
    Vpe_Job job{};
    // Stays set after a trigger, so a second trigger runs the same job again.
    bool have_job = false;
    SwsContext* sws = nullptr;
    std::vector<uint8_t> picture;  // the scaled picture before it is placed
};

// Guards scalers. It is held through a whole job, so a trigger on one descriptor makes calls on
// the others wait.
std::mutex lock;
std::array<Scaler, kMaxOpen> scalers;

// The caller holds lock. The fd >= 0 test keeps a lookup of -1 from matching a free slot.
Scaler* find(int fd)
{
    for (Scaler& s : scalers)
        if (s.fd == fd && fd >= 0) return &s;
    return nullptr;
}

int fail(int err)
{
    errno = err;
    return -1;
}

int run_job(Scaler& s)
{
    if (!s.have_job) return fail(EINVAL);
    const Vpe_Job& j = s.job;
    const uint32_t sw = j.src_width, sh = j.src_height, dw = j.dest_width, dh = j.dest_height;
    if (j.src_kind != VPE_SRC_PLANAR_420 || sw < 2 || sh < 2 || sw > kMaxSide || sh > kMaxSide || dw == 0 ||
        dh == 0 || dw > kMaxSide || dh > kMaxSide || j.dest_left > kMaxSide || j.dest_remainder > kMaxSide ||
        (j.dest_format != VPE_DST_RGB565 && j.dest_format != VPE_DST_BGRA)) {
        printf("vpe: job %ux%u kind %u to %ux%u format %u left %u remainder %u refused\n", sw, sh, j.src_kind, dw,
               dh, j.dest_format, j.dest_left, j.dest_remainder);
        return fail(EINVAL);
    }
    // Each chroma plane has half the width and half the height: 640x480 gives 307,200 bytes of Y
    // and 76,800 each of U and V.
    const size_t area = static_cast<size_t>(sw) * sh, chroma = static_cast<size_t>(sw / 2) * (sh / 2);
    const auto* y = static_cast<const uint8_t*>(plat_arena_host(j.src_y, area));
    const auto* u = static_cast<const uint8_t*>(plat_arena_host(j.src_u, chroma));
    const auto* v = static_cast<const uint8_t*>(plat_arena_host(j.src_v, chroma));
    if (y == nullptr || u == nullptr || v == nullptr) {
        printf("vpe: a source plane lies outside every buffer\n");
        return fail(EFAULT);
    }
    const size_t bpp = j.dest_format == VPE_DST_BGRA ? 4 : 2;
    const AVPixelFormat out = j.dest_format == VPE_DST_BGRA ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGB565LE;
    // Hands back the same context while sizes and formats stay the same; otherwise it frees the
    // old one and builds another, so the result must replace s.sws.
    s.sws = sws_getCachedContext(s.sws, static_cast<int>(sw), static_cast<int>(sh), AV_PIX_FMT_YUV420P,
                                 static_cast<int>(dw), static_cast<int>(dh), out, SWS_BILINEAR, nullptr, nullptr,
                                 nullptr);
    if (s.sws == nullptr) return fail(EINVAL);
    const size_t row = dw * bpp;
    s.picture.resize(row * dh);
    const uint8_t* src[4] = {y, u, v, nullptr};
    const int src_stride[4] = {static_cast<int>(sw), static_cast<int>(sw / 2), static_cast<int>(sw / 2), 0};
    uint8_t* dst[4] = {s.picture.data(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {static_cast<int>(row), 0, 0, 0};
    sws_scale(s.sws, src, src_stride, 0, static_cast<int>(sh), dst, dst_stride);

    // Bytes from one destination line to the next: left 80, width 640 and remainder 80 in RGB565
    // give 800 * 2 = 1,600, with the first pixel 160 bytes past dest.
    const size_t pitch = (static_cast<size_t>(j.dest_left) + dw + j.dest_remainder) * bpp;
    const uint32_t at = j.dest + j.dest_left * static_cast<uint32_t>(bpp);
    if (fb_dev_blit(at, pitch, s.picture.data(), row, row, dh)) return 0;
    // Another buffer: as far as its region reaches.
    const size_t span = plat_arena_span(at);
    auto* to = static_cast<uint8_t*>(plat_arena_host(at, span));
    if (to == nullptr || span == 0) {
        printf("vpe: the destination lies outside every buffer\n");
        return fail(EFAULT);
    }
    for (uint32_t r = 0; r < dh && r * pitch < span; r++)
        memcpy(to + r * pitch, s.picture.data() + r * row, std::min(row, span - r * pitch));
    return 0;
}

}  // namespace

int vpe_dev_open(int fd, int)
{
    std::lock_guard<std::mutex> g(lock);
    for (Scaler& s : scalers) {
        if (s.fd >= 0) continue;
        s = Scaler{};
        s.fd = fd;
        return 0;
    }
    return fail(EBUSY);
}

int vpe_dev_ioctl(int fd, unsigned long request, void* arg)
{
    std::lock_guard<std::mutex> g(lock);
    Scaler* s = find(fd);
    if (s == nullptr) return fail(EBADF);
    switch (request) {
    // Nothing is left to wait for, as VPE_TRIGGER scales before it returns.
    case VPE_INIT:
    case VPE_WAIT_INTERRUPT:
        return 0;
    case VPE_IO_SET:
    case VPE_SET_MMU_MODE:
        return arg == nullptr ? fail(EFAULT) : 0;
    // Despite its name this copies the job in from arg, which must point to a whole Vpe_Job. Its
    // fields are checked only at the trigger.
    case VPE_IO_GET:
        if (arg == nullptr) return fail(EFAULT);
        memcpy(&s->job, arg, sizeof s->job);
        s->have_job = true;
        return 0;
    case VPE_TRIGGER:
        return run_job(*s);
    default:
        return fail(ENOTTY);
    }
}

void* vpe_dev_mmap(int, size_t, int, int, off_t)
{
    errno = ENODEV;
    return MAP_FAILED;
}

void vpe_dev_close(int fd)
{
    std::lock_guard<std::mutex> g(lock);
    Scaler* s = find(fd);
    if (s == nullptr) return;
    sws_freeContext(s->sws);
    *s = Scaler{};
}
#endif
