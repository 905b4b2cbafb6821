// The H.264 encoder through the unit's requests against a bare encode:
// 600 camera pictures at 640x480 (the simulator camera's own, turned planar
// once) encoded by EncodeH264 (the 188-byte record, planes and output by
// arena address, the encoder stand-in of the device seam) and, in the same
// run, by libavcodec/libx264 directly with the same settings. Prints both
// rates and their ratio; goal: at most 1.15x the bare encode.
#include "media/video/video_capture.h"
#include "platform/camera_shm.h"
#include "platform/plat_arena.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 640, kHeight = 480, kFrames = 600, kKeyInterval = 40;
constexpr size_t kPlanar = kWidth * kHeight * 3 / 2;

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The stand-in's settings, given to libavcodec directly.
AVCodecContext* bare_encoder()
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) return nullptr;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = kWidth;
    c->height = kHeight;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 20};
    c->framerate = AVRational{20, 1};
    c->bit_rate = 500000;
    c->max_b_frames = 0;
    c->thread_count = 1;
    c->qmin = 0;
    c->qmax = 40;
    c->gop_size = -1;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
    av_opt_set(c->priv_data, "x264-params", "keyint=infinite:scenecut=0:repeat-headers=1:aud=0", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) avcodec_free_context(&c);
    return c;
}

// Through the unit's requests: the capture's planar buffer and the
// thread's output buffer are arena memory. Seconds, or -1.
double unit_run(const std::vector<std::vector<uint8_t>>& frames, size_t* bytes, size_t* key_bytes)
{
    H264_Enc_Para para{500000, kWidth, kHeight, 20, 1, 10, 40, 0, 30, kKeyInterval};
    H264EncObj* enc = nullptr;
    if (InitH264Enc(&enc, &para) != 0) {
        fprintf(stderr, "bench_h264_enc: the encoder would not start\n");
        return -1;
    }
    auto* planar = static_cast<uint8_t*>(plat_dma_alloc(kPlanar));
    auto* out = static_cast<uint8_t*>(plat_dma_alloc(H264_ENC_OUT_SIZE));
    *bytes = 0;
    trigger_send_key_frame(0);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; i++) {
        memcpy(planar, frames[static_cast<size_t>(i)].data(), kPlanar);  // the driver's frame
        const int n = EncodeH264(enc, plat_arena_addr(planar), out);
        if (n <= 0) {
            fprintf(stderr, "bench_h264_enc: frame %d gave no bitstream\n", i);
            return -1;
        }
        *bytes += static_cast<size_t>(n);
        if (i == kKeyInterval) *key_bytes = static_cast<size_t>(n);
    }
    const double s = seconds_since(t0);
    CloseH264Enc(enc);
    plat_dma_free(planar);
    plat_dma_free(out);
    return s;
}

// Bare: the same frames into libavcodec's buffers, the same settings.
double bare_run(const std::vector<std::vector<uint8_t>>& frames, size_t* bytes)
{
    AVCodecContext* c = bare_encoder();
    if (c == nullptr) {
        fprintf(stderr, "bench_h264_enc: libx264 would not open\n");
        return -1;
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame, 0);
    AVPacket* pkt = av_packet_alloc();
    *bytes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; i++) {
        av_frame_make_writable(frame);
        const uint8_t* f = frames[static_cast<size_t>(i)].data();
        for (int y = 0; y < kHeight; y++) memcpy(frame->data[0] + y * frame->linesize[0], f + y * kWidth, kWidth);
        for (int y = 0; y < kHeight / 2; y++) {
            memcpy(frame->data[1] + y * frame->linesize[1], f + kWidth * kHeight + y * kWidth / 2, kWidth / 2);
            memcpy(frame->data[2] + y * frame->linesize[2], f + kWidth * kHeight * 5 / 4 + y * kWidth / 2, kWidth / 2);
        }
        frame->pict_type = i % kKeyInterval == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        frame->pts = i;
        avcodec_send_frame(c, frame);
        while (avcodec_receive_packet(c, pkt) == 0) {
            *bytes += static_cast<size_t>(pkt->size);
            av_packet_unref(pkt);
        }
    }
    const double s = seconds_since(t0);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return s;
}

}  // namespace

int main()
{
    // The camera's pictures, planar once (the capture stand-in's work, not
    // measured here).
    std::vector<uint8_t> packed(camera_shm::kFrameBytes);
    std::vector<std::vector<uint8_t>> frames(kFrames, std::vector<uint8_t>(kPlanar));
    SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUYV422, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    for (int i = 0; i < kFrames; i++) {
        camera_shm::draw_picture(packed.data(), static_cast<uint32_t>(i + 1), false, 0);
        const uint8_t* src[4] = {packed.data(), nullptr, nullptr, nullptr};
        const int ss[4] = {kWidth * 2, 0, 0, 0};
        uint8_t* f = frames[static_cast<size_t>(i)].data();
        uint8_t* dst[4] = {f, f + kWidth * kHeight, f + kWidth * kHeight * 5 / 4, nullptr};
        const int ds[4] = {kWidth, kWidth / 2, kWidth / 2, 0};
        sws_scale(sws, src, ss, 0, kHeight, dst, ds);
    }
    sws_freeContext(sws);

    // Each side twice, alternating, the faster run of each counted (the
    // first runs also warm the caches and the allocator).
    double unit_s = 1e9, bare_s = 1e9;
    size_t unit_bytes = 0, unit_key_bytes = 0, bare_bytes = 0;
    for (int round = 0; round < 2; round++) {
        const double b = bare_run(frames, &bare_bytes);
        const double u = unit_run(frames, &unit_bytes, &unit_key_bytes);
        if (b < 0 || u < 0) return 1;
        bare_s = std::min(bare_s, b);
        unit_s = std::min(unit_s, u);
    }
    printf("bench_h264_enc: %d frames 640x480 at 500 kbit/s, key frame every %d\n", kFrames, kKeyInterval);
    printf("  through the requests: %.3f s, %.0f frames/s, %.2f ms a frame, %zu bytes (key frame %zu)\n", unit_s,
           kFrames / unit_s, unit_s * 1000 / kFrames, unit_bytes, unit_key_bytes);
    printf("  bare libavcodec:      %.3f s, %.0f frames/s, %.2f ms a frame, %zu bytes\n", bare_s, kFrames / bare_s,
           bare_s * 1000 / kFrames, bare_bytes);
    const double ratio = unit_s / bare_s;
    printf("  ratio %.2fx (goal at most 1.15x): %s\n", ratio, ratio <= 1.15 ? "MET" : "NOT MET");
    return 0;
}
