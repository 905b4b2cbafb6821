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
#include <array>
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

// Emulates a JPEG engine that one descriptor at a time may hold, with a single buffer shared by
// source and output. The caller maps the buffer, puts the source at its start, sets a parameter
// record and triggers the job, which runs to its end inside that request. An encode scales the
// picture, widens it to full range, compresses it and stores the file behind the source. A decode
// writes RGB565 to the address in the record, in the frame buffer or another arena region. Either
// way the outcome is left in engine.answer, which poll announces and read collects.
constexpr uint32_t kMaxSide = 4096;

struct Engine {
    int fd = -1;
    uint8_t* buffer = nullptr;  // kept for the process: a stale mapping never dangles
    uint8_t param[JPEG_PARAM_SIZE] = {};
    // Stays set after a trigger, so the same record can be run again.
    bool have_param = false;
    // Bytes left open inside the APP0 segment of an encoded file for the caller to fill.
    uint32_t reserved = 0;
    uint8_t answer[JPEG_INFO_SIZE] = {};
    // Set when a job ends, whether it worked or not, and cleared when the answer is read.
    bool answered = false;
    // The scalers of the last two jobs (a thumbnail and a primary picture
    // alternate), each with the sizes it was made for.
    struct Scaler {
        SwsContext* ctx = nullptr;
        uint32_t sw = 0, sh = 0, ow = 0, oh = 0;
        bool packed = false;
    };
    Scaler scalers[2];
    // The slot used last; scaler_for replaces the other one on a miss.
    int last_scaler = 0;
    std::vector<uint8_t> planes;  // the scaled picture before it is compressed
};

std::mutex lock;
Engine engine;

int fail(int err)
{
    errno = err;
    return -1;
}

// The offset counts bytes. Copying avoids an unaligned read, as the record is a plain byte array.
uint32_t word(const uint8_t* rec, size_t offset)
{
    uint32_t v;
    memcpy(&v, rec + offset, 4);
    return v;
}

// Words not set here are 0. An earlier answer that nobody has read is overwritten.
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
    // Must stay the first member: on_jpeg_error casts libjpeg's pointer to it back to the whole
    // Jpeg_Error.
    jpeg_error_mgr mgr;
    jmp_buf back;
};

// libjpeg requires that error_exit does not return, so it jumps to the setjmp of the running
// compress or decode.
void on_jpeg_error(j_common_ptr c)
{
    longjmp(reinterpret_cast<Jpeg_Error*>(c->err)->back, 1);
}

void no_jpeg_message(j_common_ptr) {}

// Full-range 4:2:0 planes (Y w x h, Cb and Cr w/2 x h/2, lines padded to
// the strides given) straight into libjpeg's raw input: no colour conversion
// or downsampling there.
bool compress(const uint8_t* const planes[3], const int strides[3], uint32_t w, uint32_t h,
              std::vector<uint8_t>& out)
{
    jpeg_compress_struct c{};
    Jpeg_Error err{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_jpeg_error;
    err.mgr.output_message = no_jpeg_message;
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // Set before the first libjpeg call that can fail, as the handler would otherwise jump to an
    // unset target.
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
    c.in_color_space = JCS_YCbCr;
    // Must come before the settings below, which override parts of these defaults.
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, JCS_YCbCr);
    jpeg_set_quality(&c, kJpegEngineQuality, TRUE);
    // encode writes its own APP0 segment, so libjpeg must not add one.
    c.write_JFIF_header = FALSE;
    c.raw_data_in = TRUE;
    // Luma at 2x2 against chroma at 1x1 declares the planes as 4:2:0, the layout in which the raw
    // rows are supplied.
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 2;
    for (int i = 1; i < 3; i++) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    // One band is a row of 16x16 blocks: 16 luma lines and 8 of each chroma plane.
    JSAMPROW y_rows[16], cb_rows[8], cr_rows[8];
    JSAMPARRAY bands[3] = {y_rows, cb_rows, cr_rows};
    const uint32_t ch = (h + 1) / 2;
    while (c.next_scanline < h) {
        const uint32_t top = c.next_scanline;
        for (uint32_t r = 0; r < 16; r++)
            y_rows[r] = const_cast<JSAMPROW>(planes[0] + static_cast<size_t>(std::min(top + r, h - 1)) * strides[0]);
        for (uint32_t r = 0; r < 8; r++) {
            const size_t row = std::min(top / 2 + r, ch - 1);
            cb_rows[r] = const_cast<JSAMPROW>(planes[1] + row * strides[1]);
            cr_rows[r] = const_cast<JSAMPROW>(planes[2] + row * strides[2]);
        }
        jpeg_write_raw_data(&c, bands, 16);
    }
    jpeg_finish_compress(&c);
    // Only after jpeg_finish_compress do mem and size describe the complete file. The memory was
    // allocated by libjpeg and is freed here by hand.
    out.assign(mem, mem + size);
    jpeg_destroy_compress(&c);
    free(mem);
    return true;
}

// The camera's video range (Y 16 to 235, Cb and Cr 16 to 240) as JPEG's
// full range, in place: luma bytes, then chroma bytes.
void to_full_range(uint8_t* p, size_t luma, size_t chroma)
{
    // Built on the first call and shared by later ones.
    static const auto tables = [] {
        std::array<std::array<uint8_t, 256>, 2> t{};
        for (int v = 0; v < 256; v++) {
            // Luma 16 gives 0, 126 gives 128 and 235 gives 255; a stray 240 would give 260 and is
            // clamped to 255. Chroma is stretched around its neutral value 128, which stays 128.
            t[0][v] = static_cast<uint8_t>(std::clamp((v - 16) * 255 / 219, 0, 255));
            t[1][v] = static_cast<uint8_t>(std::clamp(128 + (v - 128) * 255 / 224, 0, 255));
        }
        return t;
    }();
    for (size_t i = 0; i < luma; i++) p[i] = tables[0][p[i]];
    for (size_t i = luma; i < luma + chroma; i++) p[i] = tables[1][p[i]];
}

// A scaler to 4:2:0 of the picture's size (still in the camera's video range).
SwsContext* scaler_for(Engine& e, uint32_t sw, uint32_t sh, uint32_t ow, uint32_t oh, bool packed)
{
    // A hit also marks its slot as the last used, so the next miss evicts the other. For sizes A,
    // B, A, C the scaler of B is replaced and A is kept.
    for (int i = 0; i < 2; i++) {
        Engine::Scaler& s = e.scalers[i];
        if (s.ctx != nullptr && s.sw == sw && s.sh == sh && s.ow == ow && s.oh == oh && s.packed == packed) {
            e.last_scaler = i;
            return s.ctx;
        }
    }
    const int slot = 1 - e.last_scaler;
    Engine::Scaler& s = e.scalers[slot];
    sws_freeContext(s.ctx);
    // Cleared before the new context is made, so a failure cannot leave old sizes or a freed
    // pointer to match later.
    s = Engine::Scaler{};
    s.ctx = sws_getContext(static_cast<int>(sw), static_cast<int>(sh), packed ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_YUV420P,
                           static_cast<int>(ow), static_cast<int>(oh), AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                           nullptr, nullptr);
    if (s.ctx == nullptr) return nullptr;
    s.sw = sw;
    s.sh = sh;
    s.ow = ow;
    s.oh = oh;
    s.packed = packed;
    e.last_scaler = slot;
    return s.ctx;
}

void encode(Engine& e)
{
    const uint8_t* p = e.param;
    const uint32_t src_len = word(p, JPEG_P_SRC_LENGTH), room = word(p, JPEG_P_OUT_ROOM);
    const uint32_t sw = word(p, JPEG_P_SRC_WIDTH), sh = word(p, JPEG_P_SRC_HEIGHT);
    const uint32_t ow = word(p, JPEG_P_WIDTH), oh = word(p, JPEG_P_HEIGHT);
    const bool packed = word(p, JPEG_P_PACKED) == 1;
    // Packed 4:2:2 takes two bytes a pixel and planar 4:2:0 one and a half: 640x480 needs 614,400
    // or 460,800 bytes.
    const size_t need = packed ? static_cast<size_t>(sw) * sh * 2 : static_cast<size_t>(sw) * sh * 3 / 2;
    // src_len is checked against the buffer size before it is subtracted from it, so the room test
    // cannot wrap. The reserved count stops at 0xFFFD because the 16-bit APP0 length also counts
    // its own two bytes.
    if (sw < 2 || sh < 2 || sw > kMaxSide || sh > kMaxSide || sw % 2 != 0 || sh % 2 != 0 || ow == 0 || oh == 0 ||
        ow > kMaxSide || oh > kMaxSide || src_len > kJpegEngineBufferSize || need > src_len ||
        room > kJpegEngineBufferSize - src_len || e.reserved > 0xFFFF - 2) {
        printf("jpeg engine: encode of %ux%u (%u source bytes) to %ux%u refused\n", sw, sh, src_len, ow, oh);
        answer(e, ow, oh, ow, JPEG_DECODE_PARAM_ERROR, 0);
        return;
    }
    const uint8_t* src = e.buffer;
    // The output as full-range planes, lines padded to whole blocks.
    const uint32_t cw = (ow + 1) / 2, chh = (oh + 1) / 2;
    // libjpeg reads raw lines in whole blocks, so each must reach a block boundary. A width of 100
    // gives a luma stride of 112, and its chroma width of 50 a stride of 56.
    const int strides_out[3] = {static_cast<int>((ow + 15) / 16 * 16), static_cast<int>((cw + 7) / 8 * 8),
                                static_cast<int>((cw + 7) / 8 * 8)};
    // Y, Cb and Cr lie one after another in this vector, which keeps its memory between jobs.
    e.planes.resize(static_cast<size_t>(strides_out[0]) * oh + 2 * static_cast<size_t>(strides_out[1]) * chh);
    uint8_t* dst[4] = {e.planes.data(), e.planes.data() + static_cast<size_t>(strides_out[0]) * oh,
                       e.planes.data() + static_cast<size_t>(strides_out[0]) * oh +
                           static_cast<size_t>(strides_out[1]) * chh,
                       nullptr};
    SwsContext* sws = scaler_for(e, sw, sh, ow, oh, packed);
    if (sws == nullptr) {
        answer(e, ow, oh, ow, JPEG_DECODE_PARAM_ERROR, 0);
        return;
    }
    const size_t area = static_cast<size_t>(sw) * sh;
    // A planar source holds Y, then two quarter-size chroma planes; a packed one has a single
    // plane of sw * 2 bytes a line.
    const uint8_t* planes[4] = {src, packed ? nullptr : src + area, packed ? nullptr : src + area + area / 4,
                                nullptr};
    const int strides[4] = {static_cast<int>(packed ? sw * 2 : sw), packed ? 0 : static_cast<int>(sw / 2),
                            packed ? 0 : static_cast<int>(sw / 2), 0};
    const int dst_stride[4] = {strides_out[0], strides_out[1], strides_out[2], 0};
    sws_scale(sws, planes, strides, 0, static_cast<int>(sh), dst, dst_stride);
    // The counts cover whole strides, so line padding is converted as well and luma ends exactly
    // where chroma begins.
    to_full_range(e.planes.data(), static_cast<size_t>(strides_out[0]) * oh,
                  2 * static_cast<size_t>(strides_out[1]) * chh);
    std::vector<uint8_t> jpeg;
    const uint8_t* const in[3] = {dst[0], dst[1], dst[2]};
    if (!compress(in, strides_out, ow, oh, jpeg) || jpeg.size() < 4) {
        answer(e, ow, oh, ow, JPEG_MEM_SHORTAGE, 0);
        return;
    }
    // The file starts with six bytes of its own and the reserved gap, then the libjpeg output
    // without its two-byte start marker. With 10 reserved bytes and 5000 from libjpeg that makes 6
    // + 10 + 4998 = 5014.
    const size_t end = 6 + static_cast<size_t>(e.reserved) + jpeg.size() - 2;
    if (end > room) {
        answer(e, ow, oh, ow, JPEG_MEM_SHORTAGE, 0);
        return;
    }
    // The output begins right behind the source, which therefore survives the encode.
    uint8_t* out = e.buffer + src_len;
    // The segment length counts itself but not the marker, hence the 2. The reserved bytes that
    // follow are not written here.
    const uint32_t app0 = e.reserved + 2;
    const uint8_t head[6] = {0xFF, 0xD8, 0xFF, 0xE0, static_cast<uint8_t>(app0 >> 8), static_cast<uint8_t>(app0)};
    memcpy(out, head, sizeof head);
    memcpy(out + 6 + e.reserved, jpeg.data() + 2, jpeg.size() - 2);
    answer(e, ow, oh, ow, JPEG_ENCODE_DONE, static_cast<uint32_t>(end));
}

void decode(Engine& e)
{
    const uint8_t* p = e.param;
    // The destination's line length in pixels, not bytes; the pitch below doubles it.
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
    // Declared before setjmp, so that a jump back does not skip their construction or destruction.
    std::vector<uint8_t> rgb, rgb565;
    if (setjmp(err.back) != 0) {
        jpeg_destroy_decompress(&d);
        answer(e, 0, 0, line, JPEG_DECODE_ERROR, 0);
        return;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, e.buffer, src_len);
    // Only baseline-style files within the size limit go on; a progressive one is answered as a
    // decode error.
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
    // The whole picture is gathered here first, so an error that stops libjpeg leaves the
    // destination untouched.
    rgb565.resize(static_cast<size_t>(w) * 2 * h);
    while (d.output_scanline < h) {
        const uint32_t y = d.output_scanline;
        JSAMPROW row = rgb.data();
        jpeg_read_scanlines(&d, &row, 1);
        uint8_t* to = rgb565.data() + static_cast<size_t>(y) * w * 2;
        for (uint32_t x = 0; x < w; x++) {
            const uint8_t* c = rgb.data() + x * 3;
            // Keeps the top 5, 6 and 5 bits. Red 255, green 128, blue 0 becomes 0xFC00, stored low
            // byte first as 00 FC.
            const uint16_t v = static_cast<uint16_t>(((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3));
            to[x * 2] = static_cast<uint8_t>(v);
            to[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    // A picture wider than the destination line is cut: width 1000 on a line of 800 copies 1600
    // bytes a row. A narrower one leaves the rest of each line as it was.
    const size_t pitch = static_cast<size_t>(line) * 2, row_bytes = std::min<size_t>(w, line) * 2;
    if (!fb_dev_blit(base, pitch, rgb565.data(), static_cast<size_t>(w) * 2, row_bytes, h)) {
        // Another buffer: as far as its region reaches.
        const size_t span = plat_arena_span(base);
        auto* to = static_cast<uint8_t*>(plat_arena_host(base, span));
        if (to == nullptr || span == 0) {
            answer(e, w, h, line, JPEG_DECODE_PARAM_ERROR, 0);
            return;
        }
        // The loop test guarantees that r * pitch is below span, so the subtraction cannot wrap;
        // the last row may be copied in part.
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
    // Allocated on the first open and reused by later ones.
    if (engine.buffer == nullptr) engine.buffer = static_cast<uint8_t*>(plat_dma_alloc(kJpegEngineBufferSize));
    if (engine.buffer == nullptr) return fail(ENOMEM);
    engine.fd = fd;
    // The flags are reset so that a new holder cannot trigger an old record or read an old answer.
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
    // The job is finished when this returns. The result 0 means only that it ran; its success or
    // failure is in the answer's status word.
    case JPEG_TRIGGER:
        if (!engine.have_param) return fail(EINVAL);
        if (word(engine.param, JPEG_P_ENCODE) == 1) encode(engine);
        else decode(engine);
        return 0;
    // Applies to later encodes until it is set again or the device is reopened.
    case JPEG_SET_ENCOUPUT_RESERVED:
        memcpy(&engine.reserved, arg, 4);
        return 0;
    // Accepted without effect, as compress uses the fixed kJpegEngineQuality.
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

// Each answer can be read once. With none waiting the call fails with EAGAIN instead of blocking,
// and a length that is too short leaves the answer in place.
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
    // Writing is reported ready whenever asked for, since no job outlasts its trigger request.
    short r = static_cast<short>(events & POLLOUT);
    if (engine.answered) r = static_cast<short>(r | (events & POLLIN));
    return r;
}

void jpeg_dev_close(int fd)
{
    std::lock_guard<std::mutex> g(lock);
    if (fd < 0 || engine.fd != fd) return;
    for (Engine::Scaler& s : engine.scalers) {
        sws_freeContext(s.ctx);
        s = Engine::Scaler{};
    }
    // Frees the engine for the next open; the buffer stays allocated, so earlier mappings still
    // point at it.
    engine.fd = -1;
    engine.answered = false;
}
#endif
