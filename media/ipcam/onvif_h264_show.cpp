// The IP camera's picture on the LCD: the display record, its devices and
// the steps from an access unit to the screen.
#include "media/ipcam/onvif_h264_show.h"

#include "media/photo/photo.h"
#include "media/record/avi_record.h"
#include "media/video/video_display.h"
#include "platform/board_dev.h"
#include "platform/plat_trace.h"

#include <cstddef>
#include <cstdio>
#include <mutex>

// Turns H.264 access units into pictures on the LCD, with one shared record holding the devices,
// sizes and state. A frame loses its leading delimiters, must pass the parameter-set gate kept in
// count, goes to the recorder, and is then decoded, scaled and offered as a photo. Start must have
// opened the devices first. Size changes are only noted by the caller and carried out by the next
// decoded frame.
#define SHOW_TRACE() printf("%s(%d)-<%s> \n", "onvif_h264_show.cpp", __LINE__, __func__)

namespace {

struct H264_Show_Ins {
    std::mutex lock;
    int state = H264_SHOW_IDLE;
    int src_width = 0, src_height = 0;
    int out_width = 0, out_height = 0;
    // Set by an update and cleared by the frame that applies it; of several updates between two
    // frames, only the last sizes count.
    int resize = 0;
    int count = 0;  // frames since the first sequence parameter set; 0 until one came
    bool shown = false;  // a picture of this start was drawn
    VpostObj* vpost = nullptr;
    VpeObj* vpe = nullptr;
    H264Obj* dec = nullptr;
};

H264_Show_Ins h264_show_ins;

// The header of the NAL unit whose start code begins at at (3 or 4 bytes),
// or 0 when none begins there.
size_t nal_header(const uint8_t* f, size_t n, size_t at)
{
    // The bound makes sure the header byte itself lies inside the frame. A real header is at
    // offset 3 or later, so 0 is free to mean none.
    if (at + 3 < n && f[at] == 0 && f[at + 1] == 0 && f[at + 2] == 1) return at + 3;
    if (at + 4 < n && f[at] == 0 && f[at + 1] == 0 && f[at + 2] == 0 && f[at + 3] == 1) return at + 4;
    return 0;
}

// Where the frame's first NAL unit that is not an access unit delimiter
// begins (x264 and many cameras lead each access unit with one).
size_t past_delimiters(const uint8_t* f, size_t n)
{
    // For 00 00 00 01 09 F0 00 00 00 01 67, the header at 4 has type 9, the scan finds 00 00 01 at
    // 7, and the zero at 6 moves the start back to 6. The unit there has type 7, so 6 is returned.
    size_t at = 0;
    for (;;) {
        const size_t h = nal_header(f, n, at);
        // The low five bits are the NAL unit type, and 9 is the access unit delimiter. Data
        // without a start code here is returned as it stands.
        if (h == 0 || (f[h] & 0x1F) != 9) return at;
        size_t next = h + 1;
        while (next + 2 < n && !(f[next] == 0 && f[next + 1] == 0 && f[next + 2] == 1)) next++;
        if (next + 2 >= n) return n;  // nothing but the delimiter
        at = next > h + 1 && f[next - 1] == 0 ? next - 1 : next;
    }
}

bool starts_with_sps(const uint8_t* f, size_t n)
{
    // Only the first unit is looked at, so delimiters must be skipped beforehand. 0x67 & 0x1F is
    // 7, a sequence parameter set.
    const size_t h = nal_header(f, n, 0);
    return h != 0 && (f[h] & 0x1F) == 7;
}

// Needs the lock held. It also serves a start that failed half way, and closes in the reverse of
// the opening order because the scaler was opened on the LCD record.
void close_devices(H264_Show_Ins& s)
{
    if (s.dec != nullptr) CloseH264Dec(s.dec);
    s.dec = nullptr;
    CloseVpe(&s.vpe);
    if (s.vpost != nullptr) CloseVpost(s.vpost);
    s.vpost = nullptr;
}

}  // namespace

int api_h264_show_initial()
{
    std::lock_guard<std::mutex> g(h264_show_ins.lock);
    if (h264_show_ins.state == H264_SHOW_IDLE) h264_show_ins.count = 0;
    return 0;
}

int api_h264_show_start(int src_width, int src_height, int out_width, int out_height)
{
    H264_Show_Ins& s = h264_show_ins;
    std::lock_guard<std::mutex> g(s.lock);
    if (s.state != H264_SHOW_IDLE) return -1;
    // The lock is held until the start ends, so get_h264_show_state never returns this value from
    // here.
    s.state = H264_SHOW_STARTING;
    s.src_width = src_width;
    s.src_height = src_height;
    s.out_width = out_width;
    s.out_height = out_height;
    s.resize = 0;
    s.count = 0;
    s.shown = false;
    // Each later open is skipped once one has failed. A refused video format is only reported and
    // does not fail the start.
    bool ok = InitVpost(&s.vpost) == 0;
    if (ok) {
        uint32_t video = 1;
        if (plat_dev_ioctl(s.vpost->fd, IOCTL_LCD_VIDEO_FORMAT, &video) != 0) printf("ioctl LCD video mode fail\n");
    }
    ok = ok && InitVpe2(&s.vpe, s.vpost, src_width, src_height, out_width, out_height) == 0;
    ok = ok && InitH264Dec(&s.dec, src_width, src_height) == 0;
    if (!ok) {
        printf("h264 show: the display for %dx%d cannot be opened\n", src_width, src_height);
        close_devices(s);
        s.state = H264_SHOW_IDLE;
        return -1;
    }
    printf("h264_show_thread_processing...\n");
    SHOW_TRACE();
    s.state = H264_SHOW_RUNNING;
    return 0;
}

// Leaves the scaler alone, so the caller does not wait for a rescale.
int api_h264_show_update(int src_width, int src_height, int out_width, int out_height)
{
    H264_Show_Ins& s = h264_show_ins;
    std::lock_guard<std::mutex> g(s.lock);
    if (s.state == H264_SHOW_IDLE) return -1;
    s.src_width = src_width;
    s.src_height = src_height;
    s.out_width = out_width;
    s.out_height = out_height;
    s.resize = 1;
    return 0;
}

int h264_show_dump_buf(const uint8_t* frame, int length)
{
    H264_Show_Ins& s = h264_show_ins;
    std::lock_guard<std::mutex> g(s.lock);
    // The decoder is tested as well as the state, because set_h264_show_state can set running
    // without opening anything. With length above 0, the cast below cannot wrap.
    if (s.state != H264_SHOW_RUNNING || s.dec == nullptr || frame == nullptr || length <= 0) return -1;
    if (static_cast<uint32_t>(length) > s.dec->bs_size) {
        printf("h264 show: a frame of %d bytes is past the decoder's %u: dropped, waiting for the next key frame\n",
               length, s.dec->bs_size);
        s.count = 0;
        return -1;
    }
    const size_t at = past_delimiters(frame, static_cast<size_t>(length));
    const uint8_t* f = frame + at;
    const int n = length - static_cast<int>(at);
    if (n <= 0) return -1;
    // Every such frame sets count back to 1: it reads 2 once that frame is decoded, 3 after the
    // next, and 1 again at the following parameter set.
    if (starts_with_sps(f, static_cast<size_t>(n))) s.count = 1;
    if (s.count == 0) return -1;
    // Comes after the gate, so a clip gets nothing before the first parameter set, but ahead of
    // decoding, so it also gets frames the decoder refuses.
    API_Recording(f, n);
    const int decoded = DecodeH264(s.dec, f, n);
    plat_trace("ipcam-decode", "length %d result %d", n, decoded);
    if (decoded < 0) {
        printf("frame decode FAIL!\n");
        // A failure later in the sequence leaves count alone, and the following frames are still
        // tried.
        if (s.count == 1) s.count = 0;  // the parameter sets' frame itself: wait for the next one
        return -1;
    }
    s.count++;
    if (s.resize != 0) {
        s.resize = 0;
        update_vpe_resolution(s.vpe, s.vpost, s.src_width, s.src_height, s.out_width, s.out_height);
        printf("h264 show: scaled to %dx%d\n", s.out_width, s.out_height);
    }
    // A failed conversion has closed the scaler: the screen keeps its last picture.
    if (s.vpe != nullptr && FormatConversion2(s.vpe, s.vpost, s.dec, s.out_height) != 0) s.vpe = nullptr;
    if (!s.shown) {
        s.shown = true;
        printf("h264 show: the camera's first picture, %dx%d\n", s.dec->width, s.dec->height);
    }
    // Uses the decoder's picture and size, so a photo does not depend on the zoom.
    API_JpegCaptureing(s.dec->out_map, 0, s.dec->width, s.dec->height);
    return 0;
}

int api_h264_show_dump_buf(const uint8_t* frame, int length)
{
    return h264_show_dump_buf(frame, length);
}

int api_h264_show_wait_key_frame()
{
    std::lock_guard<std::mutex> g(h264_show_ins.lock);
    h264_show_ins.count = 0;
    return 0;
}

// Waits for a frame in progress through the lock. When idle it returns without clearing the
// screen.
int api_h264_show_stop()
{
    H264_Show_Ins& s = h264_show_ins;
    std::lock_guard<std::mutex> g(s.lock);
    if (s.state == H264_SHOW_IDLE) return 0;
    s.state = H264_SHOW_STOPPING;
    close_devices(s);
    InitVpost4ClearScreen();
    s.state = H264_SHOW_IDLE;
    SHOW_TRACE();
    return 0;
}

// Takes the lock through get_h264_show_state, so it must not be called with the lock held:
// std::mutex is not recursive.
int api_h264_show_just_running()
{
    return get_h264_show_state() == H264_SHOW_RUNNING ? 1 : 0;
}

int get_h264_show_state()
{
    std::lock_guard<std::mutex> g(h264_show_ins.lock);
    return h264_show_ins.state;
}

// Changes only the number; no device is opened or closed.
void set_h264_show_state(int state)
{
    std::lock_guard<std::mutex> g(h264_show_ins.lock);
    h264_show_ins.state = state;
}

uint32_t api_h264_show_bitstream_limit()
{
    std::lock_guard<std::mutex> g(h264_show_ins.lock);
    return h264_show_ins.state == H264_SHOW_RUNNING && h264_show_ins.dec != nullptr ? h264_show_ins.dec->bs_size : 0;
}
