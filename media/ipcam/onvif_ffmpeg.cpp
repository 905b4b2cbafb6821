// The IP camera's RTSP reader over libavformat: one record and detached
// thread per start, each video packet handed to the display as it comes.
#include "media/ipcam/onvif_ffmpeg.h"

#include "media/ipcam/onvif_h264_show.h"
#include "media/photo/photo.h"
#include "platform/plat_arena.h"
#include "platform/plat_trace.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/version.h>

#include <dlfcn.h>
}

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>

// Pulls a camera's RTSP stream through libavformat on a thread of its own and passes each packet
// of the first video stream to the display. A start fills a Reader and launches the task, whose
// init opens the input, whose process loops over packets and whose exit closes everything. The
// starter's side and the thread meet in the Reader's atomic interrupt and, under reader_lock, in
// its two end flags. The display must be running before init asks for its bitstream limit, or the
// reader gives up.
std::atomic<int> ffmpeg4onvif_protect_flag{0};

namespace {

// One start's reader. Whichever of the stop and the thread's end comes
// second frees it (under reader_lock).
struct Reader {
    Onvif_Tiny_Task task{};
    ffmpeg4onvif_dat dat{};
    char shown[ONVIF_ADDR_SIZE] = {};  // the address for lines
    uint8_t* frame = nullptr;          // plat_dma_alloc, capacity bytes
    uint32_t capacity = 0;
    // Atomic because the stopping thread sets it while the reader thread may be blocked inside
    // libavformat, which polls it through interrupt_callback.
    std::atomic<int> interrupt{0};  // ends a read or an open at once
    bool stopped = false;           // under reader_lock
    bool exited = false;            // under reader_lock
};

// Held for the whole of a start, so two starts cannot both find the protect flag clear.
std::mutex reader_lock;
Reader* current = nullptr;  // the reader of the view, under reader_lock

// libavformat (and through it libavcodec and libavutil) is loaded the first
// time a camera is watched: the unit starts without mapping the hundred or
// so libraries it brings, and a unit that never watches a camera never loads
// them.
#define UNIT_AV_SONAME_(major) "libavformat.so." #major
// The extra level lets the version macro expand before # quotes it: a major of 58 gives
// "libavformat.so.58", while a single level would quote the macro's name.
#define UNIT_AV_SONAME(major) UNIT_AV_SONAME_(major)
constexpr const char* kAvformatLibrary = UNIT_AV_SONAME(LIBAVFORMAT_VERSION_MAJOR);

// decltype takes each signature from the headers without calling or linking the function, so a
// pointer cannot drift from its declaration.
struct Av_Api {
    decltype(&avformat_network_init) network_init;
    decltype(&avformat_alloc_context) alloc_context;
    decltype(&avformat_open_input) open_input;
    decltype(&avformat_find_stream_info) find_stream_info;
    decltype(&avformat_close_input) close_input;
    decltype(&av_read_frame) read_frame;
    decltype(&av_packet_alloc) packet_alloc;
    decltype(&av_packet_unref) packet_unref;
    decltype(&av_packet_free) packet_free;
    decltype(&av_strerror) strerror;
    decltype(&av_dict_free) dict_free;
};
// Written only inside the call_once of load_av; the pointers may be used once that has returned
// true.
Av_Api av{};
bool av_loaded = false;
std::once_flag av_once;

template <typename Fn>
bool take(void* library, const char* name, Fn* out)
{
    *out = reinterpret_cast<Fn>(dlsym(library, name));
    if (*out == nullptr) printf("onvif: %s has no %s: no camera can be watched\n", kAvformatLibrary, name);
    return *out != nullptr;
}

// The first result is kept for the life of the process: a failed load is not tried again, and a
// second caller waits until the first has finished.
bool load_av()
{
    std::call_once(av_once, [] {
        // RTLD_NOW makes an unresolved function fail here and not in the middle of a stream. The
        // handle is never closed, because the pointers in av stay in use.
        void* library = dlopen(kAvformatLibrary, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            printf("onvif: %s not loaded (%s): no camera can be watched\n", kAvformatLibrary, dlerror());
            return;
        }
        // The symbols of its own dependencies (libavcodec's packets,
        // libavutil's errors and dictionaries) are found through it.
        av_loaded = take(library, "avformat_network_init", &av.network_init) &&
                    take(library, "avformat_alloc_context", &av.alloc_context) &&
                    take(library, "avformat_open_input", &av.open_input) &&
                    take(library, "avformat_find_stream_info", &av.find_stream_info) &&
                    take(library, "avformat_close_input", &av.close_input) &&
                    take(library, "av_read_frame", &av.read_frame) &&
                    take(library, "av_packet_alloc", &av.packet_alloc) &&
                    take(library, "av_packet_unref", &av.packet_unref) &&
                    take(library, "av_packet_free", &av.packet_free) &&
                    take(library, "av_strerror", &av.strerror) && take(library, "av_dict_free", &av.dict_free);
        if (av_loaded) av.network_init();
    });
    return av_loaded;
}

Reader* reader_of(Onvif_Tiny_Task* task)
{
    return static_cast<Reader*>(task->data);
}

// A nonzero result makes libavformat abandon the blocking call it is in and return an error.
int interrupt_callback(void* opaque)
{
    return static_cast<Reader*>(opaque)->interrupt.load();
}

// Called with reader_lock held and only after the thread's exit step has closed the input and
// freed the frame. The address is wiped with explicit_bzero, since an ordinary memset just before
// the delete could be optimised away and leave the login in memory.
void free_reader(Reader* r)
{
    one_tiny_task_release(&r->task);
    explicit_bzero(r->dat.rtsp, sizeof r->dat.rtsp);
    delete r;
}

}  // namespace

// Only the first start code is widened: 00 00 01 65 becomes 00 00 00 01 65 and returns 5, while a
// packet that already begins 00 00 00 01 is copied unchanged.
int ffmpeg4onvif_frame_put(uint8_t* buffer, size_t capacity, const uint8_t* packet, size_t size)
{
    if (buffer == nullptr || packet == nullptr || size == 0) return -1;
    const size_t lead = size >= 3 && packet[0] == 0 && packet[1] == 0 && packet[2] == 1 ? 1 : 0;
    // size is compared first so that capacity - size cannot wrap. With capacity 100 and size 100,
    // a lead of 1 exceeds the 0 bytes left and the packet is refused.
    if (size > capacity || lead > capacity - size || size + lead > static_cast<size_t>(INT_MAX)) return -1;
    if (lead != 0) buffer[0] = 0;
    memcpy(buffer + lead, packet, size);
    return static_cast<int>(size + lead);
}

void ffmpeg4onvif_address_for_lines(const char* rtsp, char* out, size_t size)
{
    if (out == nullptr || size == 0) return;
    const char* scheme = rtsp != nullptr ? strstr(rtsp, "://") : nullptr;
    // Text without a scheme is replaced as a whole, since a login in it could not be located.
    if (scheme == nullptr) {
        snprintf(out, size, "<address>");
        return;
    }
    const char* host = scheme + 3;
    const char* path = strchr(host, '/');
    // The search for '@' stops at the first '/', so one in the path is kept. After the scheme,
    // "user:p@ss@cam/live" moves host to "ss@cam" and then to "cam", leaving "cam/live".
    const char* end = path != nullptr ? path : host + strlen(host);
    for (const char* p = host; p < end; p++)
        if (*p == '@') host = p + 1;  // the login ends at the authority's last '@'
    snprintf(out, size, "%.*s%s", static_cast<int>(scheme + 3 - rtsp), rtsp, host);
}

int api_start_ffmpeg4onvif(const char* address, int channel, int width, int height, int rate)
{
    if (address == nullptr) return -1;
    std::lock_guard<std::mutex> g(reader_lock);
    if (ffmpeg4onvif_protect_flag.load() != 0) return -1;
    auto* r = new (std::nothrow) Reader();
    if (r == nullptr) return -1;
    snprintf(r->dat.rtsp, sizeof r->dat.rtsp, "%s", address);
    ffmpeg4onvif_address_for_lines(address, r->shown, sizeof r->shown);
    r->dat.channel = channel;
    r->dat.width = width;
    r->dat.height = height;
    r->dat.rate = rate;
    r->dat.flag &= static_cast<uint8_t>(~4u);
    r->dat.codec = FFMPEG4ONVIF_CODEC_H264;
    // No packet has a negative stream index, so -1 matches nothing until init finds a video
    // stream.
    r->dat.video_index = -1;
    ffmpeg4onvif_protect_flag = 1;
    current = r;
    if (one_tiny_task_start(&r->task, task_ffmpeg4onvif_init, task_ffmpeg4onvif_process, task_ffmpeg4onvif_exit,
                            r) != 0) {
        // Both marks are taken back, or the next start would be refused as if a view were running.
        current = nullptr;
        ffmpeg4onvif_protect_flag = 0;
        explicit_bzero(r->dat.rtsp, sizeof r->dat.rtsp);
        delete r;  // no thread: the task's locks are already gone
        return -1;
    }
    return 0;
}

// Does not wait for the thread, which may still be closing its input when this returns. A second
// stop finds current null and only repeats the flag and photo steps.
int api_stop_ffmpeg4onvif()
{
    ffmpeg4onvif_protect_flag = 0;
    API_JpegCaputureStop();
    std::lock_guard<std::mutex> g(reader_lock);
    Reader* r = current;
    current = nullptr;
    if (r == nullptr) return 0;
    // The interrupt frees a thread blocked in the network; the task stop below ends its loop.
    // Either alone could leave it waiting.
    r->interrupt = 1;
    one_tiny_task_stop(&r->task);
    r->stopped = true;
    if (r->exited) free_reader(r);
    return 0;
}

// Runs on the reader's thread, so a slow camera does not hold up the starter. On failure, whatever
// was already stored in the record is left for the exit step.
int task_ffmpeg4onvif_init(Onvif_Tiny_Task* task)
{
    Reader* r = reader_of(task);
    pthread_setname_np(pthread_self(), "onvif_rtsp");
    if (!load_av()) return -1;
    printf("\n=================begin to av_register_all...========");
    printf("\n=================begin to av_open_input_file: [%s]...========\n", r->shown);
    // The limit is 0 unless the display is running. Using it as the buffer size means a packet
    // that fits here also passes the display's own length check.
    r->capacity = api_h264_show_bitstream_limit();
    r->frame = r->capacity != 0 ? static_cast<uint8_t*>(plat_dma_alloc(r->capacity)) : nullptr;
    if (r->frame == nullptr) {
        printf("onvif: no display to show %s on\n", r->shown);
        return -1;
    }
    // Allocated here and not by open_input, so that the interrupt callback is in place before the
    // connection is attempted.
    AVFormatContext* ic = av.alloc_context();
    if (ic == nullptr) return -1;
    ic->interrupt_callback.callback = interrupt_callback;
    ic->interrupt_callback.opaque = r;
    // On failure the context is freed.
    if (av.open_input(&ic, r->dat.rtsp, nullptr, &r->dat.options) < 0) {
        // An open cut short by a stop is not reported as a camera failure.
        if (one_tiny_task_stop_asked(task) == 0) printf("cannot open %s\n", r->shown);
        return -1;
    }
    // Stored only after a successful open: a failed one has freed the context, and the exit step
    // closes whatever is stored here.
    r->dat.ic = ic;
    printf("\n=================begin to av_find_stream_info...========");
    if (av.find_stream_info(ic, nullptr) < 0) {
        printf("%s: could not find codec parameters\n", r->shown);
        return -1;
    }
    if (ic->nb_streams == 0) {
        printf("not found stream\n");
        return -1;
    }
    printf(" total stream numbers=%u \n", ic->nb_streams);
    for (unsigned i = 0; i < ic->nb_streams; i++)
        if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            r->dat.video_index = static_cast<int32_t>(i);
            break;
        }
    printf(" video stream number=%d \n", r->dat.video_index);
    // The index is tested first because -1 must not be used on streams. The codec found only
    // selects the line printed.
    const AVCodecID id =
        r->dat.video_index >= 0 ? ic->streams[r->dat.video_index]->codecpar->codec_id : AV_CODEC_ID_NONE;
    printf("%s\n", id == AV_CODEC_ID_H264    ? "It is H264 Video"
                   : id == AV_CODEC_ID_MPEG4 ? "It is MPEG4 Video"
                                             : "It is unknown Video");
    return 0;
}

// One packet and one frame buffer serve the whole loop, so each frame must be finished with before
// the next read.
int task_ffmpeg4onvif_process(Onvif_Tiny_Task* task)
{
    Reader* r = reader_of(task);
    AVFormatContext* ic = r->dat.ic;
    printf("\n=================begin to receive rtsp streaming data...========");
    printf("pusr_dat->ic->flags=[%08x]\n", static_cast<unsigned>(ic->flags));
    AVPacket* packet = av.packet_alloc();
    if (packet == nullptr) return -1;
    while (one_tiny_task_is_running(task) != 0) {
        const int got = av.read_frame(ic, packet);
        if (got < 0) {
            if (one_tiny_task_stop_asked(task) == 0) {
                char why[AV_ERROR_MAX_STRING_SIZE] = "";
                av.strerror(got, why, sizeof why);
                printf("onvif: %s ended (%s): the last picture stays until the view stops\n", r->shown, why);
            }
            // After an error or the end of the stream, the thread stays parked here until the view
            // is stopped, and only then goes on to close the input.
            one_tiny_task_wait_stop(task);
            break;
        }
        if (packet->stream_index == r->dat.video_index) {
            plat_trace("ipcam-read", "length %d", packet->size);
            const int n = ffmpeg4onvif_frame_put(r->frame, r->capacity, packet->data, static_cast<size_t>(packet->size));
            if (n < 0) {
                printf("onvif: a video packet of %d bytes does not fit the %u-byte frame buffer: dropped, "
                       "waiting for the next key frame\n",
                       packet->size, r->capacity);
                // Later frames may be predicted from the lost one, so the display must skip them
                // until decoding can begin afresh.
                api_h264_show_wait_key_frame();
            } else if (one_tiny_task_is_running(task) != 0) {
                // The task is checked again because a stop may have come during the read, and its
                // frame should then not reach the display.
                api_h264_show_dump_buf(r->frame, n);
            }
        }
        // Drops the packet's reference to its data; without it each read would leak a buffer.
        av.packet_unref(packet);
    }
    av.packet_free(&packet);
    return 0;
}

int task_ffmpeg4onvif_exit(Onvif_Tiny_Task* task)
{
    Reader* r = reader_of(task);
    if (r->dat.ic != nullptr) {
        // A stop has left this at 1, which would abort the closing exchange just as it aborts a
        // read.
        r->interrupt = 0;  // the camera is told the session ends (TEARDOWN)
        av.close_input(&r->dat.ic);
    }
    if (r->dat.options != nullptr && load_av()) av.dict_free(&r->dat.options);
    plat_dma_free(r->frame);
    r->frame = nullptr;
    // Taken only after the slow network close, so a stop or a new start is not held up by it.
    std::lock_guard<std::mutex> g(reader_lock);
    r->exited = true;
    if (r->stopped) free_reader(r);
    return 0;
}
