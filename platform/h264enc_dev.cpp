// The H.264 encoder stand-in: libavcodec/libx264 behind the SoC encoder's
// requests.
#include "platform/h264enc_dev.h"

#ifndef UNIT_BOARD
#include "platform/plat_arena.h"
#include "platform/soc_video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/mman.h>

namespace {

// Emulates the hardware encoder for up to four open descriptors, each with its own libx264 context
// in a slot of encoders. An init request configures the context from the caller's record and
// allocates one reusable input frame. Each frame request then copies the planes from the arena
// into that frame, sends it and gathers the resulting packets at the record's output address. One
// mutex covers all entry points, so encodes never overlap.
constexpr size_t kBitstreamSize = 0x100000;
constexpr size_t kMaxOpen = 4;

struct Encoder {
    int fd = -1;
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Counts the frames sent since the last init; with a time base of 1/fps, frame n is stamped
    // n/fps seconds.
    int64_t pts = 0;
    void* bitstream = nullptr;  // the driver's own buffer (mapped by the unit, unused for output)
    uint32_t bitstream_addr = 0;
};

std::mutex lock;
std::array<Encoder, kMaxOpen> encoders;

// Call with the lock held. Free slots carry -1, hence the extra test that fd is not negative.
Encoder* find(int fd)
{
    for (Encoder& e : encoders)
        if (e.fd == fd && fd >= 0) return &e;
    return nullptr;
}

int fail(int err)
{
    errno = err;
    return -1;
}

// Also serves as clean-up for a partly finished init, since the libav calls accept null and null
// the pointers. The count restarts because the next context begins a new stream.
void release_codec(Encoder& e)
{
    avcodec_free_context(&e.ctx);
    av_frame_free(&e.frame);
    av_packet_free(&e.packet);
    e.pts = 0;
}

// Record words are taken as signed, so 0xFFFFFFFF reads as -1 and falls under the refusals and
// defaults for values not above zero.
int32_t word(const uint32_t* w, int i) { return static_cast<int32_t>(w[i]); }

int encode_init(Encoder& e, const uint32_t* w)
{
    const int width = word(w, ENC_W_WIDTH), height = word(w, ENC_W_HEIGHT);
    // Both sides must be even, as the chroma planes are copied at exactly half the width and
    // height.
    if (width <= 0 || height <= 0 || width > 1920 || height > 1088 || (width & 1) || (height & 1)) {
        printf("h264 encoder: size %dx%d refused\n", width, height);
        return fail(EINVAL);
    }
    release_codec(e);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        printf("h264 encoder: libavcodec has no libx264\n");
        return fail(ENODEV);
    }
    e.ctx = avcodec_alloc_context3(codec);
    e.frame = av_frame_alloc();
    e.packet = av_packet_alloc();
    if (e.ctx == nullptr || e.frame == nullptr || e.packet == nullptr) {
        release_codec(e);
        return fail(ENOMEM);
    }
    // A rate of zero or less becomes 20 frames a second, which also keeps zero out of the time
    // base. The bit rate below falls back to 500000 in the same way.
    const int fps = word(w, ENC_W_FRAME_RATE) > 0 ? word(w, ENC_W_FRAME_RATE) : 20;
    e.ctx->width = width;
    e.ctx->height = height;
    e.ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    e.ctx->time_base = AVRational{1, fps};
    e.ctx->framerate = AVRational{fps, 1};
    e.ctx->bit_rate = word(w, ENC_W_BIT_RATE) > 0 ? word(w, ENC_W_BIT_RATE) : 500000;
    // Without B-frames no picture waits for a later one, so encode_frame can collect a frame's
    // packet right after sending it.
    e.ctx->max_b_frames = 0;
    e.ctx->thread_count = 1;
    e.ctx->qmin = word(w, ENC_W_MIN_QUANT);
    // 51 is the top of the H.264 quantiser scale for 8-bit video; the minimum is passed on as it
    // stands, zero included.
    e.ctx->qmax = word(w, ENC_W_MAX_QUANT) > 0 ? word(w, ENC_W_MAX_QUANT) : 51;
    // A negative value keeps the libx264 wrapper from setting its own key-frame interval, so
    // keyint=infinite below decides.
    e.ctx->gop_size = -1;
    av_opt_set(e.ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(e.ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set_int(e.ctx->priv_data, "forced-idr", 1, 0);
    // Key frames only when the record asks; SPS and PPS before each; no AUD.
    av_opt_set(e.ctx->priv_data, "x264-params", "keyint=infinite:scenecut=0:repeat-headers=1:aud=0", 0);
    if (avcodec_open2(e.ctx, codec, nullptr) < 0) {
        printf("h264 encoder: libx264 would not open at %dx%d\n", width, height);
        release_codec(e);
        return fail(EINVAL);
    }
    e.frame->format = AV_PIX_FMT_YUV420P;
    e.frame->width = width;
    e.frame->height = height;
    // Allocates the planes once for all frames. The strides are libavutil's choice and may exceed
    // the width, hence the line-by-line copying in copy_plane.
    if (av_frame_get_buffer(e.frame, 0) < 0) {
        release_codec(e);
        return fail(ENOMEM);
    }
    return 0;
}

// Copies one plane from an arena address into the frame's own buffer.
bool copy_plane(uint32_t address, int width, int height, uint8_t* to, int stride)
{
    const auto* from = static_cast<const uint8_t*>(plat_arena_host(address, static_cast<size_t>(width) * height));
    if (from == nullptr) return false;
    // Source lines lie packed at width bytes; only the destination has a stride.
    for (int y = 0; y < height; y++) memcpy(to + static_cast<ptrdiff_t>(y) * stride, from + y * width, width);
    return true;
}

int encode_frame(Encoder& e, uint32_t* w)
{
    if (e.ctx == nullptr) return fail(EINVAL);
    const int width = e.ctx->width, height = e.ctx->height;
    // The encoder may still hold a reference to the frame's buffer. This swaps in a fresh one in
    // that case, so the copies below do not alter a picture in use.
    if (av_frame_make_writable(e.frame) < 0) return fail(ENOMEM);
    if (!copy_plane(w[ENC_W_Y], width, height, e.frame->data[0], e.frame->linesize[0]) ||
        !copy_plane(w[ENC_W_U], width / 2, height / 2, e.frame->data[1], e.frame->linesize[1]) ||
        !copy_plane(w[ENC_W_V], width / 2, height / 2, e.frame->data[2], e.frame->linesize[2])) {
        printf("h264 encoder: a plane address of the frame lies outside every buffer\n");
        return fail(EFAULT);
    }
    // Both words must be 1 to force a key frame; with any other pair the type is left to the
    // encoder, as configured in encode_init.
    const bool key = word(w, ENC_W_KEY_A) == 1 && word(w, ENC_W_KEY_B) == 1;
    e.frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    e.frame->key_frame = key ? 1 : 0;
    e.frame->pts = e.pts++;
    if (avcodec_send_frame(e.ctx, e.frame) < 0) return fail(EIO);
    size_t length = 0;
    // The bytes from the output address to the end of its region bound all packets of this frame
    // together.
    const size_t room = plat_arena_span(w[ENC_W_OUT]);
    auto* out = static_cast<uint8_t*>(plat_arena_host(w[ENC_W_OUT], room));
    for (;;) {
        const int r = avcodec_receive_packet(e.ctx, e.packet);
        // Any non-zero result ends the loop, including the usual one that asks for more input. If
        // no packet came, the request succeeds with length 0.
        if (r != 0) break;
        // Checked before each copy: with room 1000 and 600 bytes written, a 500-byte packet is
        // refused. The length word is then left unwritten.
        if (out == nullptr || length + static_cast<size_t>(e.packet->size) > room) {
            av_packet_unref(e.packet);
            printf("h264 encoder: the output buffer cannot hold the frame\n");
            return fail(EFAULT);
        }
        memcpy(out + length, e.packet->data, static_cast<size_t>(e.packet->size));
        length += static_cast<size_t>(e.packet->size);
        av_packet_unref(e.packet);
    }
    w[ENC_W_LENGTH] = static_cast<uint32_t>(length);
    return 0;
}

}  // namespace

int h264enc_dev_open(int fd, int)
{
    std::lock_guard<std::mutex> g(lock);
    for (Encoder& e : encoders) {
        if (e.fd >= 0) continue;
        e = Encoder{};
        e.bitstream = plat_dma_alloc(kBitstreamSize);
        if (e.bitstream == nullptr) return fail(ENOMEM);
        e.bitstream_addr = plat_arena_addr(e.bitstream);
        // The slot counts as taken only from here, after the allocation has succeeded.
        e.fd = fd;
        return 0;
    }
    return fail(EBUSY);
}

int h264enc_dev_ioctl(int fd, unsigned long request, void* arg)
{
    std::lock_guard<std::mutex> g(lock);
    Encoder* e = find(fd);
    if (e == nullptr) return fail(EBADF);
    if (arg == nullptr) return fail(EFAULT);
    auto* w = static_cast<uint32_t*>(arg);
    switch (request) {
    case FAVC_IOCTL_GET_BSINFO:
        w[0] = e->bitstream_addr;
        w[1] = static_cast<uint32_t>(kBitstreamSize);
        // The map offset, and the only one that h264enc_dev_mmap accepts.
        w[2] = 0;
        return 0;
    case FAVC_IOCTL_ENCODE_INIT:
        return encode_init(*e, w);
    case FAVC_IOCTL_ENCODE_FRAME:
        return encode_frame(*e, w);
    default:
        return fail(ENOTTY);
    }
}

void* h264enc_dev_mmap(int fd, size_t length, int, int, off_t offset)
{
    std::lock_guard<std::mutex> g(lock);
    Encoder* e = find(fd);
    if (e == nullptr || offset != 0 || length > kBitstreamSize) {
        errno = e == nullptr ? EBADF : EINVAL;
        return MAP_FAILED;
    }
    return e->bitstream;
}

void h264enc_dev_close(int fd)
{
    std::lock_guard<std::mutex> g(lock);
    Encoder* e = find(fd);
    if (e == nullptr) return;
    release_codec(*e);
    // Ends the life of the buffer that h264enc_dev_mmap handed out; callers must drop that pointer
    // first.
    plat_dma_free(e->bitstream);
    *e = Encoder{};
}
#endif
