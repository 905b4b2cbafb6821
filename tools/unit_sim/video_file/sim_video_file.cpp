// The camera's video-file reader (tools/unit_sim/sim_video_file.h).
#include "tools/unit_sim/sim_video_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <string>

namespace {

// Decodes the video stream of a media file and delivers its pictures as packed YUYV 4:2:2 in the
// size the caller asks for, starting over when the file ends. Opening builds one record and
// returns it as an opaque pointer, each picture call advances the demuxer and decoder kept in it,
// and closing releases it. The position, packet, frame and scaler are shared by all calls on a
// reader and no lock is taken, so calls on one reader must not overlap.
struct File_Source {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    int stream = -1;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scale = nullptr;
};

// Also serves the failure paths of opening, where some members are still null; the FFmpeg release
// functions accept that.
void close_source(File_Source* f)
{
    avcodec_free_context(&f->decoder);
    avformat_close_input(&f->format);
    av_packet_free(&f->packet);
    av_frame_free(&f->frame);
    sws_freeContext(f->scale);
    delete f;
}

void say(char* why, size_t size, const std::string& text)
{
    if (why != nullptr && size > 0) snprintf(why, size, "%s", text.c_str());
}

}  // namespace

extern "C" void* sim_video_file_open(const char* path, char* why, size_t why_size)
{
    auto* f = new File_Source;
    if (avformat_open_input(&f->format, path, nullptr, nullptr) < 0) {
        say(why, why_size, std::string("cannot open ") + path);
        close_source(f);
        return nullptr;
    }
    const AVCodec* codec = nullptr;
    // The decoder is looked up with the stream, so a video stream that has no decoder ends here
    // too.
    if (avformat_find_stream_info(f->format, nullptr) < 0 ||
        (f->stream = av_find_best_stream(f->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)) < 0) {
        say(why, why_size, std::string(path) + " holds no video stream");
        close_source(f);
        return nullptr;
    }
    f->decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(f->decoder, f->format->streams[f->stream]->codecpar);
    // Has to be set before avcodec_open2, which sets up the decoder's threads.
    f->decoder->thread_count = 1;
    f->packet = av_packet_alloc();
    f->frame = av_frame_alloc();
    if (avcodec_open2(f->decoder, codec, nullptr) < 0) {
        say(why, why_size, std::string("cannot decode the video of ") + path);
        close_source(f);
        return nullptr;
    }
    return f;
}

extern "C" int sim_video_file_picture(void* reader, uint8_t* out, uint32_t width, uint32_t height)
{
    auto* file = static_cast<File_Source*>(reader);
    // The first round goes on from the current position, the second from the start after the
    // rewind. Stopping after two keeps a file without decodable pictures from looping for ever.
    for (int rounds = 0; rounds < 2; rounds++) {
        for (;;) {
            // The decoder is asked before the file is read, since one packet may yield several
            // pictures.
            if (avcodec_receive_frame(file->decoder, file->frame) == 0) {
                file->scale = sws_getCachedContext(file->scale, file->frame->width, file->frame->height,
                                                   static_cast<AVPixelFormat>(file->frame->format),
                                                   static_cast<int>(width), static_cast<int>(height),
                                                   AV_PIX_FMT_YUYV422, SWS_BILINEAR, nullptr, nullptr, nullptr);
                if (file->scale == nullptr) return 0;
                uint8_t* dst[4] = {out, nullptr, nullptr, nullptr};
                // YUYV takes 2 bytes a pixel, so 640 x 480 has rows of 1280 bytes and out must
                // hold 614400.
                const int stride[4] = {static_cast<int>(width * 2), 0, 0, 0};
                sws_scale(file->scale, file->frame->data, file->frame->linesize, 0, file->frame->height, dst, stride);
                return 1;
            }
            const int r = av_read_frame(file->format, file->packet);
            if (r < 0) {
                avcodec_send_packet(file->decoder, nullptr);  // drain, then loop the file
                if (avcodec_receive_frame(file->decoder, file->frame) == 0) continue;
                break;
            }
            if (file->packet->stream_index == file->stream) avcodec_send_packet(file->decoder, file->packet);
            av_packet_unref(file->packet);
        }
        av_seek_frame(file->format, file->stream, 0, AVSEEK_FLAG_BACKWARD);
        // A drained decoder takes no new packets until it is flushed.
        avcodec_flush_buffers(file->decoder);
    }
    return 0;
}

extern "C" void sim_video_file_close(void* reader)
{
    if (reader != nullptr) close_source(static_cast<File_Source*>(reader));
}
