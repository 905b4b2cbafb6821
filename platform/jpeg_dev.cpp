// The JPEG engine stand-in: libjpeg-turbo behind the SoC engine's requests.
#include "platform/jpeg_dev.h"

#ifndef UNIT_BOARD
#include "platform/fb_dev.h"
#include "platform/plat_arena.h"
#include "platform/soc_video.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <mutex>
#include <poll.h>
#include <sys/mman.h>
#include <vector>

namespace {

constexpr uint32_t kMaxSide = 4096;

struct Engine {
    int fd = -1;
    uint8_t* buffer = nullptr;  // kept for the process: a stale mapping never dangles
    uint8_t param[JPEG_PARAM_SIZE] = {};
    bool have_param = false;
    uint32_t reserved = 0;
    uint8_t answer[JPEG_INFO_SIZE] = {};
    bool answered = false;
    SwsContext* sws = nullptr;
};

std::mutex lock;
Engine engine;

int fail(int err)
{
    errno = err;
    return -1;
}

uint32_t word(const uint8_t* rec, size_t offset)
{
    uint32_t v;
    memcpy(&v, rec + offset, 4);
    return v;
}

void answer(Engine& e, uint32_t width, uint32_t height, uint32_t stride, uint32_t status, uint32_t length)
{
    uint32_t w[JPEG_INFO_SIZE / 4] = {};
    w[JPEG_I_WIDTH] = width;
    w[JPEG_I_HEIGHT] = height;
    w[JPEG_I_STRIDE] = stride;
    w[JPEG_I_STATUS] = status;
    w[JPEG_I_LENGTH] = length;
    memcpy(e.answer, w, sizeof w);
    e.answered = true;
}

// libjpeg's default error handler ends the process: this one jumps back.
struct Jpeg_Error {
    jpeg_error_mgr mgr;
    jmp_buf back;
};

void on_jpeg_error(j_common_ptr c)
{
    longjmp(reinterpret_cast<Jpeg_Error*>(c->err)->back, 1);
}

void no_jpeg_message(j_common_ptr) {}

bool compress(const uint8_t* rgb, uint32_t w, uint32_t h, std::vector<uint8_t>& out)
{
    jpeg_compress_struct c{};
    Jpeg_Error err{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_jpeg_error;
    err.mgr.output_message = no_jpeg_message;
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    if (setjmp(err.back) != 0) {
        jpeg_destroy_compress(&c);
        free(mem);
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, kJpegEngineQuality, TRUE);
    c.write_JFIF_header = FALSE;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < h) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<size_t>(c.next_scanline) * w * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    out.assign(mem, mem + size);
    jpeg_destroy_compress(&c);
    free(mem);
    return true;
}

void encode(Engine& e)
{
    const uint8_t* p = e.param;
    const uint32_t src_len = word(p, JPEG_P_SRC_LENGTH), room = word(p, JPEG_P_OUT_ROOM);
    const uint32_t sw = word(p, JPEG_P_SRC_WIDTH), sh = word(p, JPEG_P_SRC_HEIGHT);
    const uint32_t ow = word(p, JPEG_P_WIDTH), oh = word(p, JPEG_P_HEIGHT);
    const bool packed = word(p, JPEG_P_PACKED) == 1;
    const size_t need = packed ? static_cast<size_t>(sw) * sh * 2 : static_cast<size_t>(sw) * sh * 3 / 2;
    if (sw < 2 || sh < 2 || sw > kMaxSide || sh > kMaxSide || sw % 2 != 0 || sh % 2 != 0 || ow == 0 || oh == 0 ||
        ow > kMaxSide || oh > kMaxSide || src_len > kJpegEngineBufferSize || need > src_len ||
        room > kJpegEngineBufferSize - src_len || e.reserved > 0xFFFF - 2) {
        printf("jpeg engine: encode of %ux%u (%u source bytes) to %ux%u refused\n", sw, sh, src_len, ow, oh);
        answer(e, ow, oh, ow, JPEG_DECODE_PARAM_ERROR, 0);
        return;
    }
    const uint8_t* src = e.buffer;
    std::vector<uint8_t> rgb(static_cast<size_t>(ow) * oh * 3);
    e.sws = sws_getCachedContext(e.sws, static_cast<int>(sw), static_cast<int>(sh),
                                 packed ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_YUV420P, static_cast<int>(ow),
                                 static_cast<int>(oh), AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (e.sws == nullptr) {
        answer(e, ow, oh, ow, JPEG_DECODE_PARAM_ERROR, 0);
        return;
    }
    const size_t area = static_cast<size_t>(sw) * sh;
    const uint8_t* planes[4] = {src, packed ? nullptr : src + area, packed ? nullptr : src + area + area / 4,
                                nullptr};
    const int strides[4] = {static_cast<int>(packed ? sw * 2 : sw), packed ? 0 : static_cast<int>(sw / 2),
                            packed ? 0 : static_cast<int>(sw / 2), 0};
    uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {static_cast<int>(ow * 3), 0, 0, 0};
    sws_scale(e.sws, planes, strides, 0, static_cast<int>(sh), dst, dst_stride);
    std::vector<uint8_t> jpeg;
    if (!compress(rgb.data(), ow, oh, jpeg) || jpeg.size() < 4) {
        answer(e, ow, oh, ow, JPEG_MEM_SHORTAGE, 0);
        return;
    }
    const size_t end = 6 + static_cast<size_t>(e.reserved) + jpeg.size() - 2;
    if (end > room) {
        answer(e, ow, oh, ow, JPEG_MEM_SHORTAGE, 0);
        return;
    }
    uint8_t* out = e.buffer + src_len;
    const uint32_t app0 = e.reserved + 2;
    const uint8_t head[6] = {0xFF, 0xD8, 0xFF, 0xE0, static_cast<uint8_t>(app0 >> 8), static_cast<uint8_t>(app0)};
    memcpy(out, head, sizeof head);
    memcpy(out + 6 + e.reserved, jpeg.data() + 2, jpeg.size() - 2);
    answer(e, ow, oh, ow, JPEG_ENCODE_DONE, static_cast<uint32_t>(end));
}

void decode(Engine& e)
{
    const uint8_t* p = e.param;
    const uint32_t src_len = word(p, JPEG_P_SRC_LENGTH), line = word(p, JPEG_P_LINE);
    const uint32_t base = word(p, JPEG_P_DMA_BASE);
    if (src_len == 0 || src_len > kJpegEngineBufferSize || line == 0 || line > kMaxSide) {
        answer(e, 0, 0, line, JPEG_DECODE_PARAM_ERROR, 0);
        return;
    }
    jpeg_decompress_struct d{};
    Jpeg_Error err{};
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_jpeg_error;
    err.mgr.output_message = no_jpeg_message;
    std::vector<uint8_t> rgb, rgb565;
    if (setjmp(err.back) != 0) {
        jpeg_destroy_decompress(&d);
        answer(e, 0, 0, line, JPEG_DECODE_ERROR, 0);
        return;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, e.buffer, src_len);
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK || d.progressive_mode || d.image_width > kMaxSide ||
        d.image_height > kMaxSide) {
        jpeg_destroy_decompress(&d);
        answer(e, 0, 0, line, JPEG_DECODE_ERROR, 0);
        return;
    }
    d.out_color_space = JCS_RGB;
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    const uint32_t w = d.output_width, h = d.output_height;
    rgb.resize(static_cast<size_t>(w) * 3);
    rgb565.resize(static_cast<size_t>(w) * 2 * h);
    while (d.output_scanline < h) {
        const uint32_t y = d.output_scanline;
        JSAMPROW row = rgb.data();
        jpeg_read_scanlines(&d, &row, 1);
        uint8_t* to = rgb565.data() + static_cast<size_t>(y) * w * 2;
        for (uint32_t x = 0; x < w; x++) {
            const uint8_t* c = rgb.data() + x * 3;
            const uint16_t v = static_cast<uint16_t>(((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3));
            to[x * 2] = static_cast<uint8_t>(v);
            to[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    const size_t pitch = static_cast<size_t>(line) * 2, row_bytes = std::min<size_t>(w, line) * 2;
    if (!fb_dev_blit(base, pitch, rgb565.data(), static_cast<size_t>(w) * 2, row_bytes, h)) {
        // Another buffer: as far as its region reaches.
        const size_t span = plat_arena_span(base);
        auto* to = static_cast<uint8_t*>(plat_arena_host(base, span));
        if (to == nullptr || span == 0) {
            answer(e, w, h, line, JPEG_DECODE_PARAM_ERROR, 0);
            return;
        }
        for (uint32_t r = 0; r < h && r * pitch < span; r++)
            memcpy(to + r * pitch, rgb565.data() + static_cast<size_t>(r) * w * 2, std::min(row_bytes, span - r * pitch));
    }
    answer(e, w, h, line, JPEG_DECODE_COMPLETE, 0);
}

}  // namespace

int jpeg_dev_open(int fd, int)
{
    std::lock_guard<std::mutex> g(lock);
    if (engine.fd >= 0) return fail(EBUSY);
    if (engine.buffer == nullptr) engine.buffer = static_cast<uint8_t*>(plat_dma_alloc(kJpegEngineBufferSize));
    if (engine.buffer == nullptr) return fail(ENOMEM);
    engine.fd = fd;
    engine.have_param = false;
    engine.reserved = 0;
    engine.answered = false;
    return 0;
}

int jpeg_dev_ioctl(int fd, unsigned long request, void* arg)
{
    std::lock_guard<std::mutex> g(lock);
    if (fd < 0 || engine.fd != fd) return fail(EBADF);
    if (arg == nullptr) return fail(EFAULT);
    switch (request) {
    case JPEG_GET_JPEG_BUFFER: {
        const uint32_t size = kJpegEngineBufferSize;
        memcpy(arg, &size, 4);
        return 0;
    }
    case JPEG_S_PARAM:
        memcpy(engine.param, arg, JPEG_PARAM_SIZE);
        engine.have_param = true;
        return 0;
    case JPEG_TRIGGER:
        if (!engine.have_param) return fail(EINVAL);
        if (word(engine.param, JPEG_P_ENCODE) == 1) encode(engine);
        else decode(engine);
        return 0;
    case JPEG_SET_ENCOUPUT_RESERVED:
        memcpy(&engine.reserved, arg, 4);
        return 0;
    case JPEG_SET_ENC_USER_QTABLE:
        return 0;
    default:
        return fail(ENOTTY);
    }
}

void* jpeg_dev_mmap(int fd, size_t length, int, int, off_t offset)
{
    std::lock_guard<std::mutex> g(lock);
    if (fd < 0 || engine.fd != fd) {
        errno = EBADF;
        return MAP_FAILED;
    }
    if (offset != 0 || length == 0 || length > kJpegEngineBufferSize) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    return engine.buffer;
}

ssize_t jpeg_dev_read(int fd, void* buffer, size_t length)
{
    std::lock_guard<std::mutex> g(lock);
    if (fd < 0 || engine.fd != fd) return fail(EBADF);
    if (!engine.answered) return fail(EAGAIN);
    if (length < JPEG_INFO_SIZE) return fail(EINVAL);
    memcpy(buffer, engine.answer, JPEG_INFO_SIZE);
    engine.answered = false;
    return static_cast<ssize_t>(JPEG_INFO_SIZE);
}

short jpeg_dev_poll(int fd, short events)
{
    std::lock_guard<std::mutex> g(lock);
    if (fd < 0 || engine.fd != fd) return POLLNVAL;
    short r = static_cast<short>(events & POLLOUT);
    if (engine.answered) r = static_cast<short>(r | (events & POLLIN));
    return r;
}

void jpeg_dev_close(int fd)
{
    std::lock_guard<std::mutex> g(lock);
    if (fd < 0 || engine.fd != fd) return;
    sws_freeContext(engine.sws);
    engine.sws = nullptr;
    engine.fd = -1;
    engine.answered = false;
}
#endif
