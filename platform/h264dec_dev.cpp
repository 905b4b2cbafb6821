// The H.264 decoder stand-in: libavcodec's decoder behind the SoC decoder's
// requests.
#include "platform/h264dec_dev.h"

#ifndef UNIT_BOARD
#include "platform/plat_arena.h"
#include "platform/soc_video.h"

extern "C" {
#include <libavcodec/avcodec.h>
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

// Emulates the hardware decoder for up to four open descriptors, each with a slot in decoders that
// holds its own libavcodec state and output buffer. Open claims a slot and allocates the buffer,
// an init request builds the codec, and frame requests fail until one has succeeded. A frame
// request copies the access unit out of the arena, decodes it and writes the three planes to the
// addresses in the caller's record. Every entry point takes the one mutex, so requests on
// different descriptors run one after another.
constexpr size_t kBitstreamSize = 0x100000;
constexpr int kMaxWidth = 1920, kMaxHeight = 1088;
// Room for the largest picture in planar 4:2:0: 1920 x 1088 luma bytes and half as many for
// chroma, 3,133,440 in all.
constexpr size_t kOutputSize = static_cast<size_t>(kMaxWidth) * kMaxHeight * 3 / 2;
constexpr size_t kMaxOpen = 4;

// A slot with fd -1 is free. A non-null ctx means that an init request succeeded, and packet and
// frame then exist too.
struct Decoder {
    int fd = -1;
    AVCodecContext* ctx = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    std::vector<uint8_t> padded;  // the access unit with the decoder's zeroed padding
    void* output = nullptr;       // the output buffer the unit maps
    uint32_t output_addr = 0;
    int width = 0, height = 0;
};

std::mutex lock;
std::array<Decoder, kMaxOpen> decoders;

// The caller holds the lock. The test for fd >= 0 keeps a lookup of -1 from matching a free slot.
Decoder* find(int fd)
{
    for (Decoder& d : decoders)
        if (d.fd == fd && fd >= 0) return &d;
    return nullptr;
}

int fail(int err)
{
    errno = err;
    return -1;
}

// The libav free functions accept null and reset the pointer, so this works on a half-built
// decoder and leaves ctx null, which decode_frame takes as not initialised.
void release_codec(Decoder& d)
{
    avcodec_free_context(&d.ctx);
    av_packet_free(&d.packet);
    av_frame_free(&d.frame);
}

int decode_init(Decoder& d, const uint32_t* w)
{
    // Read as signed, so a word with its top bit set turns negative and is refused with the zero
    // sizes. Odd sizes are refused because the chroma planes are exactly half as wide and high.
    const int width = static_cast<int32_t>(w[DEC_W_WIDTH]), height = static_cast<int32_t>(w[DEC_W_HEIGHT]);
    if (width <= 0 || height <= 0 || width > kMaxWidth || height > kMaxHeight || (width & 1) || (height & 1)) {
        printf("h264 decoder: size %dx%d refused\n", width, height);
        return fail(EINVAL);
    }
    // A new init drops the previous codec with its reference pictures; a size refused above leaves
    // the previous one in use.
    release_codec(d);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) return fail(ENODEV);
    d.ctx = avcodec_alloc_context3(codec);
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (d.ctx == nullptr || d.packet == nullptr || d.frame == nullptr) {
        release_codec(d);
        return fail(ENOMEM);
    }
    // As the hardware: each request gives the picture of its own access unit.
    d.ctx->thread_count = 1;
    d.ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(d.ctx, codec, nullptr) < 0) {
        release_codec(d);
        return fail(EINVAL);
    }
    // Stored only once the codec is open. These sizes, not those in the stream, set the layout of
    // the output planes.
    d.width = width;
    d.height = height;
    return 0;
}

// One plane of the picture into the plane at address (w x h bytes), cut or
// padded with fill to that size. False when the address holds no such plane.
bool put_plane(uint32_t address, int w, int h, const uint8_t* from, int from_stride, int from_w, int from_h,
               uint8_t fill)
{
    // Asks for the whole plane at once, so an address too near the end of its buffer is refused
    // before a byte is written.
    auto* to = static_cast<uint8_t*>(plat_arena_host(address, static_cast<size_t>(w) * h));
    if (to == nullptr) return false;
    const int cw = std::min(w, from_w), ch = std::min(h, from_h);
    for (int y = 0; y < h; y++) {
        uint8_t* line = to + static_cast<size_t>(y) * w;
        if (y < ch) {
            memcpy(line, from + static_cast<ptrdiff_t>(y) * from_stride, static_cast<size_t>(cw));
            if (cw < w) memset(line + cw, fill, static_cast<size_t>(w - cw));
        } else {
            memset(line, fill, static_cast<size_t>(w));
        }
    }
    return true;
}

int decode_frame(Decoder& d, uint32_t* w)
{
    // Cleared first, so that a failed request or one without a picture reports 0 in both words.
    w[DEC_W_PICTURE] = 0;
    w[DEC_W_RESULT] = 0;
    if (d.ctx == nullptr) return fail(EINVAL);
    const uint32_t length = w[DEC_W_LENGTH];
    if (length == 0 || length > kBitstreamSize) return fail(EINVAL);
    const auto* bits = static_cast<const uint8_t*>(plat_arena_host(w[DEC_W_BITSTREAM], length));
    if (bits == nullptr) {
        printf("h264 decoder: the bitstream address lies outside every buffer\n");
        return fail(EFAULT);
    }
    // libavcodec may read beyond the packet's end, so the data is copied and followed by zeros;
    // the packet size below leaves the padding out.
    d.padded.assign(bits, bits + length);
    d.padded.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    d.packet->data = d.padded.data();
    d.packet->size = static_cast<int>(length);
    const int sent = avcodec_send_packet(d.ctx, d.packet);
    bool got = false;
    // The picture of this access unit (with low delay nothing is held back).
    while (avcodec_receive_frame(d.ctx, d.frame) == 0) {
        const auto fmt = static_cast<AVPixelFormat>(d.frame->format);
        if (fmt != AV_PIX_FMT_YUV420P && fmt != AV_PIX_FMT_YUVJ420P) {
            printf("h264 decoder: a picture not in planar 4:2:0 dropped\n");
            av_frame_unref(d.frame);
            continue;
        }
        const int fw = d.frame->width, fh = d.frame->height;
        // Fill 0 for luma and 128 for chroma gives black where the picture is smaller than the
        // init size.
        if (!put_plane(w[DEC_W_Y], d.width, d.height, d.frame->data[0], d.frame->linesize[0], fw, fh, 0) ||
            !put_plane(w[DEC_W_U], d.width / 2, d.height / 2, d.frame->data[1], d.frame->linesize[1], fw / 2,
                       fh / 2, 128) ||
            !put_plane(w[DEC_W_V], d.width / 2, d.height / 2, d.frame->data[2], d.frame->linesize[2], fw / 2,
                       fh / 2, 128)) {
            av_frame_unref(d.frame);
            printf("h264 decoder: an output plane address lies outside every buffer\n");
            return fail(EFAULT);
        }
        av_frame_unref(d.frame);
        got = true;
    }
    // A refused packet is an error only if no picture came out. An accepted packet that yields
    // none, such as parameter sets alone, returns 0 with both result words still 0.
    if (sent < 0 && !got) return fail(EIO);
    if (got) {
        w[DEC_W_PICTURE] = 1;
        w[DEC_W_RESULT] = length;
    }
    return 0;
}

}  // namespace

int h264dec_dev_open(int fd, int)
{
    std::lock_guard<std::mutex> g(lock);
    for (Decoder& d : decoders) {
        if (d.fd >= 0) continue;
        d = Decoder{};
        d.output = plat_dma_alloc(kOutputSize);
        if (d.output == nullptr) return fail(ENOMEM);
        d.output_addr = plat_arena_addr(d.output);
        // Set last, so a failed allocation leaves the slot free.
        d.fd = fd;
        return 0;
    }
    return fail(EBUSY);
}

int h264dec_dev_ioctl(int fd, unsigned long request, void* arg)
{
    std::lock_guard<std::mutex> g(lock);
    Decoder* d = find(fd);
    if (d == nullptr) return fail(EBADF);
    if (arg == nullptr) return fail(EFAULT);
    auto* w = static_cast<uint32_t*>(arg);
    switch (request) {
    case FAVC_IOCTL_GET_BS_SIZE:
        w[0] = static_cast<uint32_t>(kBitstreamSize);
        return 0;
    case FAVC_IOCTL_GET_OUT_INFO:
        w[0] = d->output_addr;
        w[1] = static_cast<uint32_t>(kOutputSize);
        return 0;
    case FAVC_IOCTL_DECODE_INIT:
        return decode_init(*d, w);
    case FAVC_IOCTL_DECODE_FRAME:
        return decode_frame(*d, w);
    default:
        return fail(ENOTTY);
    }
}

// Hands out the slot's own buffer instead of making a new mapping, so repeated calls give the same
// pointer. A shorter length is accepted, but the offset must be 0.
void* h264dec_dev_mmap(int fd, size_t length, int, int, off_t offset)
{
    std::lock_guard<std::mutex> g(lock);
    Decoder* d = find(fd);
    if (d == nullptr || offset != 0 || length > kOutputSize) {
        errno = d == nullptr ? EBADF : EINVAL;
        return MAP_FAILED;
    }
    return d->output;
}

void h264dec_dev_close(int fd)
{
    std::lock_guard<std::mutex> g(lock);
    Decoder* d = find(fd);
    if (d == nullptr) return;
    release_codec(*d);
    // The mapped buffer is released here, so a pointer from h264dec_dev_mmap must not be used
    // after the close.
    plat_dma_free(d->output);
    *d = Decoder{};
}
#endif
