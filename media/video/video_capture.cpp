// Camera capture and H.264 encoding: the capture thread, its users'
// reference bits, the encoder and the multicast sender.
#include "media/video/video_capture.h"

#include "base/supervise/health.h"
#include "media/photo/photo.h"
#include "media/video/picture_adjust.h"
#include "media/video/video_fragment.h"
#include "media/audio/system_setting.h"
#include "platform/board_dev.h"
#include "platform/plat_arena.h"
#include "platform/plat_sched.h"
#include "platform/plat_time.h"
#include "platform/plat_trace.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <mutex>
#include <new>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

// Shares one camera among several users: the first to open it starts a thread, the last to close
// it stops the thread and releases the device. Per picture the thread waits for a filled frame,
// encodes it, offers it to the recording hook, sends it as multicast datagrams, passes the camera
// buffer to the JPEG code and gives the frame back to the driver. Capture, encoder and socket have
// separate state words, so sending can stop while the picture goes on. Opening goes encoder,
// camera, output buffer, thread; closing ends the thread before the encoder.
#define VC_TRACE() printf("%s(%d)-<%s> \n", "video_capture.cpp", __LINE__, __func__)

// Read without a lock, by the thread that opens the capture and by the capture thread, so the
// hooks have to be set before the first open.
Video_Capture_Hooks video_capture_hooks{};

namespace {

// Reference and state words. The capture thread reads the encoder and
// socket words while other threads change them, so they are atomics.
std::mutex capture_lock;  // VideoCaptureDev_ref, the thread, open and close
// One bit per user, not a count: a user that opens twice is gone after a single close. The camera
// runs while any bit is set.
uint32_t VideoCaptureDev_ref = 0;
std::mutex encode_lock;
std::atomic<int> VideoEncodeDev_ref{0};
std::mutex sock_lock;
std::atomic<int> VideoSendSock_ref{0};
// Counts openings that start from no users, failed ones included; a user joining a running capture
// does not add to it.
std::atomic<uint32_t> capture_turn_on_counter{0};
// Not a flag despite its name: the number of frames since the last requested key frame. EncodeH264
// advances it, and a large value written from outside makes the next frame a key frame.
std::atomic<uint32_t> force_send_key_frame{0};

H264_Enc_Para video_setting{};
H264EncObj* h264_enc = nullptr;     // under encode_lock; used by the capture thread while it runs
// The open device while the capture runs, else null. The capture thread's cleanup takes it out and
// closes it, so whoever loads the pointer does not own it.
std::atomic<V4lObj*> v4l_obj{nullptr};
std::mutex device_lock;  // v4l_obj taken away while a holder writes controls
pthread_t task_capture_enc;
// Tells whether task_capture_enc names a thread still to be joined. It is kept apart from the user
// bits so that a close with no bits left does not cancel or join a thread twice.
bool capture_thread_running = false;

struct Send_Sock {
    int fd = -1;
    sockaddr_in to{};
};
Send_Sock sock_send;  // under sock_lock
std::atomic<uint32_t> last_send_tick{0};
std::atomic<bool> sent_before{false};

// The thread's output buffer (an address the encoder writes at).
uint8_t* enc_out = nullptr;

int v4l_ioctl(V4lObj* o, unsigned long request, void* arg)
{
    return plat_dev_ioctl(o->fd, request, arg);
}

// VIDIOCSYNC on a frame, tried again every pause_ms while the driver says
// EINTR or EAGAIN, at most tries times. 0, -1.
int sync_frame(V4lObj* o, uint32_t frame, int tries, int pause_ms)
{
    for (int i = 0;; i++) {
        if (v4l_ioctl(o, VIDIOCSYNC, &frame) == 0) return 0;
        if ((errno != EINTR && errno != EAGAIN) || i + 1 >= tries) return -1;
        plat_sleep_ms(pause_ms);
    }
}

// Success is 1 here and in get_ctrl, not 0 as in most of the device functions, so callers must not
// test the result for zero.
int set_ctrl(V4lObj* o, uint32_t id, int value)
{
    if (o == nullptr) return -1;
    video_control c{id, value};
    if (v4l_ioctl(o, VIDIOC_S_CTRL, &c) != 0) {
        printf("VIDIOC_S_CTRL fail\n");
        return -1;
    }
    return 1;
}

int get_ctrl(V4lObj* o, uint32_t id, int* value)
{
    if (o == nullptr || value == nullptr) return -1;
    video_control c{id, 0};
    if (v4l_ioctl(o, VIDIOC_G_CTRL, &c) != 0) {
        printf("VIDIOC_G_CTRL fail\n");
        return -1;
    }
    *value = c.value;
    return 1;
}

// Runs on the capture thread when it is cancelled, and owns the release of the device and the
// output buffer. close_video_capture_device joins the thread, so both are gone before a new open
// can get past capture_lock.
void clean_video_capture_enc(void*)
{
    V4lObj* o = nullptr;
    {
        // The pointer is cleared under the lock, so a holder finishes its control writes first and
        // a later one finds null. The slow close can then run with the lock released.
        std::lock_guard<std::mutex> g(device_lock);
        o = v4l_obj.exchange(nullptr);
    }
    if (o != nullptr) CloseV4LDevice(o);
    plat_dma_free(enc_out);
    enc_out = nullptr;
    VC_TRACE();
}

void* process_video_capture_enc(void*)
{
    // It waits for each picture and must keep the camera's pace: a late
    // frame holds every later one back (the sender's pacing), a picture the
    // thread comes too late for is never sent.
    plat_sched_event_thread();
    pthread_cleanup_push(clean_video_capture_enc, nullptr);
    {
        // The steps are applied whole: a cancel waits until they are.
        int old = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
        API_LoadImagePara();
        const Image_Para steps = image_para_in_force();
        UpdateImagePara(&steps);
        pthread_setcancelstate(old, nullptr);
    }
    for (;;) {
        pthread_testcancel();
        // Already set when the thread starts, because the opener stores the device before it calls
        // pthread_create.
        V4lObj* o = v4l_obj.load();
        uint32_t planar = 0;
        if (ReadV4LPicture(o, &planar) != 0) {
            // Tried again; a device that fails at once is not spun on.
            plat_sleep_ms(100);
            continue;
        }
        // Stays 0 while the encoder is off, and is 0 after a failed encode too; in that second
        // case the recording hook is still called, with length 0.
        int length = 0;
        if (VideoEncodeDev_ref.load() != 0) {
            length = EncodeH264(h264_enc, planar, enc_out);
            plat_trace("video-encode", "length %d", length);
            if (video_capture_hooks.record_frame != nullptr) video_capture_hooks.record_frame(enc_out, length);
        }
        if (h264_encodesend_is_enable() != 0) send_h264_enc_data(enc_out, length);
        API_JpegCaptureing(o->buffer, 1, o->width, o->height);
        // Has to come last: it queues this frame for filling again, so the encoder and the JPEG
        // code must be done with the picture. If it fails, frame_index stays put and the next turn
        // waits on the same frame.
        TriggerV4LNextFrame(o);
    }
    // Not reached, as the loop has no exit but cancellation. It must stay all the same: push and
    // pop are macros that open and close one block, and the code does not compile without the
    // pair.
    pthread_cleanup_pop(1);
    return nullptr;
}

}  // namespace

// ---- settings ----

void GetH264EncVideoPara(H264_Enc_Para* p)
{
    const int r = resolution_type.load();
    p->bit_rate = 500000;
    p->width = r == 0 ? 320 : r == 2 ? 640 : 480;
    p->height = r == 0 ? 240 : r == 2 ? 480 : 272;
    p->frame_rate = 20;
    p->word4 = 1;
    p->word5 = 10;
    p->max_quant = 40;
    p->min_quant = 0;
    p->init_quant = 30;
    p->key_interval = 40;
}

// To be called only while no capture runs: it drops the user bits without stopping the thread, and
// the next open would then start a second one. The count of openings is left as it is.
void camera_process_state_init()
{
    std::lock_guard<std::mutex> g(capture_lock);
    VideoCaptureDev_ref = 0;
    force_send_key_frame = 0;
}

// ---- users ----

void API_LocalCaptureOn()
{
    plat_sleep_ms(200);
    open_video_capture_device(CAPTURE_USER_LOCAL);
    VC_TRACE();
}

void API_LocalCaptureOff()
{
    close_video_capture_device(CAPTURE_USER_LOCAL);
    VC_TRACE();
    plat_sleep_ms(500);
}

// Takes port then group, while open_h264_sock takes group then port; swapped integers would still
// compile. The socket's result is ignored: if one is open already, the first group and port stay
// in use and the user bit is still added.
void API_ToMulticastJoin(uint16_t port, uint32_t group)
{
    open_h264_sock(group, port);
    open_video_capture_device(CAPTURE_USER_MULTICAST);
    VC_TRACE();
}

// Closing the capture first means that, with no other user left, the thread has ended before the
// socket goes. With another user the thread runs on and simply stops sending once the socket is
// closed.
void API_ToMulticastLeave()
{
    close_video_capture_device(CAPTURE_USER_MULTICAST);
    close_h264_sock();
    VC_TRACE();
}

// Returns the user bits now in force, or 0 when the camera, the buffer or the thread could not be
// had. Later users join with the settings of the first, so a changed resolution takes effect only
// after all have closed.
uint32_t open_video_capture_device(uint32_t user)
{
    // Called before capture_lock is taken, since the mutex is not recursive and a hook that came
    // back into open or close would otherwise block itself. It also runs when the capture is
    // already on.
    if (video_capture_hooks.before_open != nullptr) video_capture_hooks.before_open();
    std::lock_guard<std::mutex> g(capture_lock);
    if (VideoCaptureDev_ref != 0) {
        VideoCaptureDev_ref |= user;
        return VideoCaptureDev_ref;
    }
    GetH264EncVideoPara(&video_setting);
    capture_turn_on_counter.fetch_add(1);
    // Comes after the settings are filled in, because the encoder is sized from them. Its result
    // is ignored: without an encoder the capture still runs and serves the JPEG code.
    open_h264_enc_device();
    V4lObj* o = InitV4l(static_cast<int>(video_setting.width), static_cast<int>(video_setting.height));
    if (o == nullptr) {
        printf("-----------open v4l device failed\n---------");
        return 0;
    }
    enc_out = static_cast<uint8_t*>(plat_dma_alloc(H264_ENC_OUT_SIZE));
    v4l_obj = o;
    if (enc_out == nullptr || pthread_create(&task_capture_enc, nullptr, process_video_capture_enc, nullptr) != 0) {
        printf("Create task_H264_enc pthread error! ");
        v4l_obj = nullptr;
        CloseV4LDevice(o);
        plat_dma_free(enc_out);
        enc_out = nullptr;
        return 0;
    }
    capture_thread_running = true;
    VideoCaptureDev_ref = user;
    return VideoCaptureDev_ref;
}

// Returns the bits that remain. The last user waits here, with capture_lock held, until the thread
// has ended and the device is closed, so an open from another thread is held up for that time.
uint32_t close_video_capture_device(uint32_t user)
{
    std::lock_guard<std::mutex> g(capture_lock);
    VideoCaptureDev_ref &= ~user;
    if (VideoCaptureDev_ref != 0 || !capture_thread_running) return VideoCaptureDev_ref;
    API_JpegCaputureStop();
    VideoEncodeDev_ref = 0;  // the thread stops encoding
    plat_sleep_ms(100);
    printf("pthread_cancel( task_capture_enc )1\n");
    pthread_cancel(task_capture_enc);
    printf("pthread_cancel( task_capture_enc )2\n");
    pthread_join(task_capture_enc, nullptr);
    printf("pthread_join( task_capture_enc , NULL)1\n");
    capture_thread_running = false;
    // The thread has ended: no encode call can be running now.
    close_h264_enc_device();
    return VideoCaptureDev_ref;
}

// ---- encoder ----

int open_h264_enc_device()
{
    std::lock_guard<std::mutex> g(encode_lock);
    if (VideoEncodeDev_ref.load() != 0) return -1;
    if (h264_enc == nullptr && InitH264Enc(&h264_enc, &video_setting) != 0) return -1;
    VideoEncodeDev_ref = 1;
    return 0;
}

// EncodeH264 does not take encode_lock, so this must not be called while the capture thread may be
// encoding; the lock only keeps open and close apart.
int close_h264_enc_device()
{
    std::lock_guard<std::mutex> g(encode_lock);
    VideoEncodeDev_ref = 0;
    if (h264_enc == nullptr) return -1;
    CloseH264Enc(h264_enc);
    h264_enc = nullptr;
    plat_sleep_ms(10);
    VC_TRACE();
    return 0;
}

int h264_encode_is_enable()
{
    return VideoEncodeDev_ref.load();
}

// Both words must be set: a picture that was not encoded has nothing to send, and an encoder
// without a socket serves the recording hook alone.
int h264_encodesend_is_enable()
{
    return VideoEncodeDev_ref.load() != 0 && VideoSendSock_ref.load() != 0 ? 1 : 0;
}

void* H264EncMalloc0(size_t size)
{
    return calloc(1, size);
}

void H264RateControlInit(H264RateControl* rc, uint32_t bit_rate, uint32_t a, uint32_t b, uint32_t c,
                         uint32_t frame_rate, uint32_t max_quant, uint32_t min_quant, uint32_t init_quant,
                         uint32_t word5)
{
    rc->bit_rate = bit_rate;
    rc->a = a;
    rc->b = b;
    rc->c = c;
    rc->frame_rate = frame_rate;
    rc->fps = static_cast<float>(frame_rate);
    rc->max_quant = max_quant;
    rc->min_quant = min_quant;
    rc->init_quant = init_quant;
    rc->word5 = word5;
}

// Moves the quantiser by at most one step per frame and keeps it within its limits. With 500000
// bits a second and 20 frames the budget is 25000 bits: a frame of 40000 is over 37500, so 30
// becomes 31; one of 10000 is under 12500, so 30 becomes 29. Sizes between those bounds leave it
// alone, and a frame rate of 0 makes the budget 0 instead of dividing by it.
uint32_t H264RateControlUpdate(H264RateControl* rc, uint32_t frame_bits)
{
    const float budget = rc->fps > 0 ? static_cast<float>(rc->bit_rate) / rc->fps : 0;
    uint32_t q = rc->init_quant;
    if (frame_bits > budget * 1.5f && q < rc->max_quant) q++;
    if (frame_bits < budget * 0.5f && q > rc->min_quant) q--;
    rc->init_quant = q;
    return q;
}

// Sets *out only on success; a failure undoes the steps taken so far and returns -1. The caller
// owns the object and gives it back through CloseH264Enc.
int InitH264Enc(H264EncObj** out, const H264_Enc_Para* para)
{
    auto* e = static_cast<H264EncObj*>(H264EncMalloc0(sizeof(H264EncObj)));
    if (e == nullptr) return -1;
    // The object is constructed in calloc memory, so it has to be ended by an explicit destructor
    // call and free, as on each path below; delete would not match.
    new (e) H264EncObj();
    e->fd = plat_dev_open("/dev/w55fa92_264enc", O_RDWR);
    if (e->fd <= 0) {
        printf("open H264 Enc device fail \n");
        e->~H264EncObj();
        free(e);
        return -1;
    }
    if (plat_dev_ioctl(e->fd, FAVC_IOCTL_GET_BSINFO, e->bs_info) != 0) printf("Get avc Enc bitstream info fail\n");
    printf("%s----->%d\n", __func__, __LINE__);
    printf("H1 Get Enc BS Buffer Physical addr = 0x%x, size = 0x%x,\n", e->bs_info[0], e->bs_info[1]);
    // The driver's answer supplies both the size and the offset of the mapping: bs_info[1] and
    // bs_info[2]. CloseH264Enc needs the same size again for the unmap.
    e->bs_map = plat_dev_mmap(e->fd, e->bs_info[1], PROT_READ | PROT_WRITE, MAP_SHARED, e->bs_info[2]);
    if (e->bs_map == MAP_FAILED) {
        printf("Map ENC Bitstream Buffer Failed!\n");
        plat_dev_close(e->fd);
        e->~H264EncObj();
        free(e);
        return -1;
    }
    auto& w = e->param;
    w.fill(0);
    w[ENC_W_VERSION] = 65536;
    w[ENC_W_BIT_RATE] = para->bit_rate;
    w[ENC_W_WIDTH] = para->width;
    w[ENC_W_HEIGHT] = para->height;
    w[ENC_W_FRAME_RATE] = para->frame_rate;
    w[ENC_W_5] = para->word5;
    w[ENC_W_MAX_QUANT] = para->max_quant;
    w[ENC_W_MIN_QUANT] = para->min_quant;
    w[ENC_W_INIT_QUANT] = para->init_quant;
    w[ENC_W_KEY_A] = w[ENC_W_KEY_B] = static_cast<uint32_t>(-1);
    e->key_interval = para->key_interval;
    H264RateControlInit(&e->rate, para->bit_rate, 4, 100, 10, para->frame_rate, para->max_quant, para->min_quant,
                        para->init_quant, para->word5);
    if (plat_dev_ioctl(e->fd, FAVC_IOCTL_ENCODE_INIT, w.data()) != 0) {
        printf("Handler_1 Error to set FAVC_IOCTL_ENCODE_INIT\n");
        plat_dev_munmap(e->bs_map, e->bs_info[1]);
        plat_dev_close(e->fd);
        e->~H264EncObj();
        free(e);
        return -1;
    }
    *out = e;
    return 0;
}

// Returns the length written to out, or 0 when there is no encoder, no buffer or the driver
// refuses. The parameter words are kept between calls, so the per-frame ones are set afresh each
// time.
int EncodeH264(H264EncObj* e, uint32_t y, uint8_t* out)
{
    if (e == nullptr || out == nullptr) return 0;
    auto& w = e->param;
    const uint32_t area = w[ENC_W_WIDTH] * w[ENC_W_HEIGHT];
    w[ENC_W_Y] = y;
    // The picture is planar with quarter-size colour planes. At 480x272 the area is 130560, so U
    // starts 130560 bytes after Y and V another 32640 later, at 163200.
    w[ENC_W_U] = y + area;
    w[ENC_W_V] = y + area + area / 4;
    w[ENC_W_OUT] = plat_arena_addr(out);
    w[ENC_W_5] = 0;
    w[ENC_W_LENGTH] = 0;
    // One read-modify-write, so that a trigger from another thread is
    // never lost between the count and its reset.
    uint32_t count = force_send_key_frame.load();
    bool key = false;
    for (;;) {
        const uint32_t next = count + 1 >= e->key_interval ? 0 : count + 1;
        if (force_send_key_frame.compare_exchange_weak(count, next)) {
            key = next == 0;
            break;
        }
    }
    w[ENC_W_KEY_A] = w[ENC_W_KEY_B] = key ? 1u : static_cast<uint32_t>(-1);
    if (plat_dev_ioctl(e->fd, FAVC_IOCTL_ENCODE_FRAME, w.data()) != 0) {
        printf("Error to set FAVC_IOCTL_ENCODE_FRAME\n");
        return 0;
    }
    return static_cast<int>(w[ENC_W_LENGTH]);
}

void CloseH264Enc(H264EncObj* e)
{
    if (e == nullptr) return;
    if (e->bs_map != nullptr && e->bs_map != MAP_FAILED) plat_dev_munmap(e->bs_map, e->bs_info[1]);
    plat_dev_close(e->fd);
    e->~H264EncObj();
    free(e);
}

int trigger_send_key_frame(int any)
{
    // Any value of at least the key interval less one would do: EncodeH264 sees 1001 >= 40, resets
    // the count to 0 and asks for a key frame. An interval above 1001 would make this trigger
    // fail.
    force_send_key_frame = 1000;
    return any;
}

int capture_turn_on_just_full(int any)
{
    if (capture_turn_on_counter.load() >= CAPTURE_RESTART_OPENS) HardwareRestar();
    return any;
}

uint32_t capture_turn_on_count()
{
    return capture_turn_on_counter.load();
}

// ---- multicast sending ----

int open_h264_sock(uint32_t group, uint16_t port)
{
    std::lock_guard<std::mutex> g(sock_lock);
    if (VideoSendSock_ref.load() != 0) return -1;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        printf("creating socket failed!\n");
        return -1;
    }
    sock_send.fd = fd;
    sock_send.to = sockaddr_in{};
    sock_send.to.sin_family = AF_INET;
    sock_send.to.sin_addr.s_addr = group;
    sock_send.to.sin_port = htons(port);
    // Done before the state word is set, so a sender that sees the socket as open finds the
    // datagram head prepared.
    init_send_fragment_head(send_fragment.data());
    VideoSendSock_ref = 1;
    return 0;
}

// Clearing the word first turns away new frames. The sender holds the same lock while it sends, so
// the descriptor is not closed in the middle of a frame.
int close_h264_sock()
{
    std::lock_guard<std::mutex> g(sock_lock);
    if (VideoSendSock_ref.load() == 0) return -1;
    VideoSendSock_ref = 0;
    plat_sleep_ms(100);
    close(sock_send.fd);
    sock_send.fd = -1;
    return 0;
}

// Sends one encoded frame as a series of datagrams, at least 50 ms after the previous one. The
// wait is done before taking sock_lock, so that closing the socket is not held up by it.
int send_h264_enc_data(const uint8_t* bitstream, int length)
{
    if (VideoSendSock_ref.load() == 0 || length < 0) return -1;
    if (sent_before.load()) {
        for (;;) {
            const uint32_t now = GetTickCount(), last = last_send_tick.load();
            // With the last frame at tick 1000 and now 1030 the gap is 30, so about 20 ms remain.
            // When the tick counter has wrapped, now is below last and the difference is normally
            // huge, which ends the wait instead of prolonging it.
            const uint32_t gap = now >= last ? now - last : last - now;
            if (gap >= 50) break;
            // Each step ends on the next tick of the millisecond clock, so the
            // frame goes at the tick that completes the 50 ms: a step of 1 ms
            // from wherever the thread stood would add its offset to every
            // frame's gap, and the sender would fall behind the camera's 20
            // frames a second until it skipped a picture.
            plat_sleep_us(1000 - plat_mono_us() % 1000);
        }
    }
    // The socket and the datagram are the sender's while it holds the lock,
    // so that closing or reopening waits for a frame under way.
    std::lock_guard<std::mutex> g(sock_lock);
    // Tested again because the socket may have been closed during the wait above.
    if (VideoSendSock_ref.load() == 0 || sock_send.fd < 0) return -1;
    last_send_tick = GetTickCount();
    sent_before = true;
    uint8_t* d = send_fragment.data();
    start_send_fragment_head(d, static_cast<uint32_t>(length));
    plat_trace("video-send", "%u length %d", switch_pack_head_get(d).seq, length);
    do {
        const int n = pull_send_fragment_data(d, bitstream);
        const ssize_t r = sendto(sock_send.fd, d, static_cast<size_t>(SWITCH_PACK_HEAD_LEN + n), 0,
                                 reinterpret_cast<const sockaddr*>(&sock_send.to), sizeof sock_send.to);
        // A failed datagram is only logged: the remaining fragments still go out, and the function
        // returns 0.
        if (r < 0)
            printf("%s-%d:can not send data from socket! errno:%d,means:%s\n", "video_capture.cpp", __LINE__, errno,
                   strerror(errno));
    } while (prepare_for_next_fragment(d) == 0);
    return 0;
}

// ---- capture device ----

V4lObj* InitV4LDevice()
{
    auto* o = new V4lObj();
    for (int attempt = 0; attempt < 3; attempt++) {
        o->fd = plat_dev_open("/dev/video0", O_RDWR);
        if (o->fd >= 0) break;
        if (attempt < 2) {
            printf("Can not open video device, try again %d\n", attempt + 1);
            plat_sleep_ms(10);
        }
    }
    if (o->fd < 0) {
        printf("Can not open video device, abort!! \n");
        delete o;
        return nullptr;
    }
    printf("-------OpenV4LDevice----------------------!!!!!\n");
    return o;
}

// Returns a device that is already capturing, or null with everything released. The preview is
// optional: without /dev/fb0 the capture still works. The caller ends the device with
// CloseV4LDevice.
V4lObj* InitV4l(int width, int height)
{
    V4lObj* o = InitV4LDevice();
    if (o == nullptr) return nullptr;
    o->width = width;
    o->height = height;
    if (v4l_ioctl(o, VIDIOCGCAP, &o->capability) != 0 || (o->capability.type & VID_TYPE_CAPTURE) == 0) {
        printf("Fatal: grab device does not handle capture\n");
        CloseV4LDevice(o);
        return nullptr;
    }
    v4l_ioctl(o, VIDIOCGPICT, &o->picture);
    o->picture.brightness = 128;
    o->picture.contrast = 128;
    o->picture.depth = 16;
    o->picture.palette = VIDEO_PALETTE_YUV422;
    o->palette = VIDEO_PALETTE_YUV422;
    v4l_ioctl(o, VIDIOCSPICT, &o->picture);
    // The frame count must be positive, because TriggerV4LNextFrame takes frame_index modulo it; 0
    // would be a division by zero.
    if (v4l_ioctl(o, VIDIOCGMBUF, &o->mbuf) != 0 || o->mbuf.size <= 0 || o->mbuf.frames <= 0 ||
        o->mbuf.frames > VIDEO_MAX_FRAME) {
        printf(" mmap error \n");
        CloseV4LDevice(o);
        return nullptr;
    }
    void* m = plat_dev_mmap(o->fd, static_cast<size_t>(o->mbuf.size), PROT_READ | PROT_WRITE, MAP_SHARED, 0);
    if (m == MAP_FAILED) m = plat_dev_mmap(o->fd, static_cast<size_t>(o->mbuf.size), PROT_READ | PROT_WRITE, MAP_PRIVATE, 0);
    if (m == MAP_FAILED) {
        printf(" mmap error \n");
        CloseV4LDevice(o);
        return nullptr;
    }
    o->buffer = static_cast<uint8_t*>(m);
    o->buffer_length = static_cast<size_t>(o->mbuf.size);
    o->mapped = 1;
    // video_mmap lists height before width, the reverse of this function's parameters.
    o->capture = video_mmap{0, height, width, 0};
    v4l_ioctl(o, VIDIOCMCAPTURE, &o->capture);
    o->frame_size = static_cast<uint32_t>(width * height * 2);
    o->frame_index = 0;
    o->fb_fd = plat_dev_open("/dev/fb0", O_RDWR);
    if (o->fb_fd >= 0) {
        StartFBPreviewFormat(o);
        StartPreview(o);
    }
    if (SetV4LEncode(o, width, height) != 0 || SetV4LViewWindow(o, 0, 0, 640, 494) != 0 || StartV4LCapture(o) != 0) {
        CloseV4LDevice(o);
        return nullptr;
    }
    return o;
}

int SetV4LEncode(V4lObj* o, int width, int height)
{
    o->capture = video_mmap{0, height, width, VIDEO_CAPTURE_FORMAT};
    // Two bytes per pixel for YUV 4:2:2: 480x272 gives 261120.
    o->frame_size = static_cast<uint32_t>(width * height * 2);
    if (v4l_ioctl(o, VIDIOCMCAPTURE, &o->capture) != 0) {
        printf(errno == EAGAIN ? " Cannot Sync\n" : " VIDIOCMCAPTURE \n");
        return -1;
    }
    return 0;
}

int SetV4LViewWindow(V4lObj* o, int x, int y, int width, int height)
{
    o->window = video_window{static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(width),
                             static_cast<uint32_t>(height), static_cast<uint32_t>(-1), 0, 0, 0};
    printf("User Packet View Win Width , Height = %d, %d\n", width, height);
    printf("User Packet View Win Position X , Y = %d, %d\n", x, y);
    if (v4l_ioctl(o, VIDIOCSWIN, &o->window) != 0) {
        printf("User VIDIOCSWIN error\n");
        return -1;
    }
    return 0;
}

// For this driver call 0 starts and 1 stops, the other way round from the preview ioctl, where 1
// starts and 0 stops.
int StartV4LCapture(V4lObj* o)
{
    int32_t v = 0;
    if (v4l_ioctl(o, VIDIOCCAPTURE, &v) != 0) return -1;
    o->frame_index = 0;
    return 0;
}

int StopV4LCapture(V4lObj* o)
{
    int32_t v = 1;
    return v4l_ioctl(o, VIDIOCCAPTURE, &v);
}

int StartPreview(V4lObj* o)
{
    uint32_t v = 1;
    return o->fb_fd >= 0 ? plat_dev_ioctl(o->fb_fd, IOCTL_LCD_PREVIEW, &v) : -1;
}

int StopPreview(V4lObj* o)
{
    uint32_t v = 0;
    return o->fb_fd >= 0 ? plat_dev_ioctl(o->fb_fd, IOCTL_LCD_PREVIEW, &v) : -1;
}

int StartFBPreviewFormat(V4lObj* o)
{
    uint32_t v = 5;
    return o->fb_fd >= 0 ? plat_dev_ioctl(o->fb_fd, IOCTL_LCD_VIDEO_FORMAT, &v) : -1;
}

int StopFBPreviewFormat(V4lObj* o)
{
    uint32_t v = 1;
    return o->fb_fd >= 0 ? plat_dev_ioctl(o->fb_fd, IOCTL_LCD_VIDEO_FORMAT, &v) : -1;
}

// Both structures are cleared and given their buffer type before the call, as the driver reads the
// type to know which stream is asked about. On -1 their contents are not to be used.
int QueryV4LZoomInfo(V4lObj* o, Video_Crop_Cap* cap, Video_Crop* crop)
{
    if (o == nullptr || o->fd < 0 || cap == nullptr || crop == nullptr) return -1;
    *cap = Video_Crop_Cap{};
    cap->type = VIDEO_BUF_TYPE_CAPTURE;
    if (v4l_ioctl(o, VIDIOC_CROPCAP, cap) != 0) {
        printf("VIDIOC_CROPCAP fail\n");
        return -1;
    }
    *crop = Video_Crop{};
    crop->type = VIDEO_BUF_TYPE_CAPTURE;
    if (v4l_ioctl(o, VIDIOC_G_CROP, crop) != 0) {
        printf("VIDIOC_G_CROP fail\n");
        return -1;
    }
    return 0;
}

// Fills fb only once everything has succeeded. It overwrites what fb held, so an open one must go
// through CloseFBDevice first or its descriptor and mapping are lost.
int InitFBDevice(Fb_Device* fb)
{
    if (fb == nullptr) return -1;
    *fb = Fb_Device{};
    const int fd = plat_dev_open("/dev/fb0", O_RDWR);
    if (fd < 0) {
        printf("InitFBDevice: open /dev/fb0: %s\n", strerror(errno));
        return -1;
    }
    fb_var_screeninfo var{};
    if (plat_dev_ioctl(fd, FBIOGET_VSCREENINFO, &var) < 0) {
        printf("ioctl FBIOGET_VSCREENINFO: %s\n", strerror(errno));
        plat_dev_close(fd);
        return -1;
    }
    // The mapping covers one visible screen: 800x480 at 16 bits per pixel would be 768000 bytes.
    const size_t length = static_cast<size_t>(var.xres) * var.yres * (var.bits_per_pixel / 8);
    void* mem = plat_dev_mmap(fd, length, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
    if (mem == MAP_FAILED) {
        printf("InitFBDevice: mmap: %s\n", strerror(errno));
        plat_dev_close(fd);
        return -1;
    }
    fb->fd = fd;
    fb->mem = static_cast<uint8_t*>(mem);
    fb->width = static_cast<int>(var.xres);
    fb->height = static_cast<int>(var.yres);
    fb->bytes_per_pixel = static_cast<int>(var.bits_per_pixel / 8);
    fb->length = length;
    return 0;
}

void CloseFBDevice(Fb_Device* fb)
{
    if (fb == nullptr || fb->fd < 0) return;
    plat_dev_munmap(fb->mem, fb->length);
    plat_dev_close(fb->fd);
    *fb = Fb_Device{};
}

// Waits until the current frame is filled, then asks the driver where its planar copy lies;
// EncodeH264 takes that address as the Y plane. It does not move on to the next frame, which is
// left to TriggerV4LNextFrame.
int ReadV4LPicture(V4lObj* o, uint32_t* planar)
{
    if (o == nullptr) return -1;
    if (sync_frame(o, o->frame_index, 10, 100) != 0) {
        printf(" V4L fail\n");
        return -1;
    }
    uint32_t info[VIDEO_FRAME_INFO_WORDS] = {};
    info[0] = o->frame_index;
    if (v4l_ioctl(o, VIDIOC_FRAME_INFO, info) != 0) return -1;
    *planar = info[VIDEO_FRAME_INFO_PLANAR_WORD];
    return 0;
}

int TriggerV4LNextFrame(V4lObj* o)
{
    const uint32_t frame = o->frame_index;
    if (sync_frame(o, frame, 100, 10) != 0) {
        printf("TriggerV4LNextFrame: V4L fail\n");
        return -1;
    }
    o->capture.frame = frame;
    if (v4l_ioctl(o, VIDIOCMCAPTURE, &o->capture) != 0) {
        printf(errno == EAGAIN ? "Cannot Sync\n" : "VIDIOCMCAPTURE\n");
        return -1;
    }
    // Advances only after the frame was queued again, so the order of waiting follows the order of
    // queueing. With 3 frames the index runs 0, 1, 2, 0.
    o->frame_index = (frame + 1) % static_cast<uint32_t>(o->mbuf.frames);
    return 0;
}

// Also serves InitV4l's failures, so each part is released only if it was obtained. Preview and
// capture are stopped before the buffer is unmapped and the descriptors closed. The object is
// deleted, so no pointer to it may be used afterwards.
void CloseV4LDevice(V4lObj* o)
{
    if (o == nullptr) return;
    if (o->fd >= 0) {
        if (o->fb_fd >= 0) {
            StopPreview(o);
            plat_dev_close(o->fb_fd);
            o->fb_fd = -1;
        }
        StopV4LCapture(o);
        if (o->mapped) plat_dev_munmap(o->buffer, o->buffer_length);
        plat_dev_close(o->fd);
        printf("-------CloseV4LDevice----------------------!!!!!\n");
    }
    delete o;
    plat_sleep_ms(300);
}

int SetSensorBrigness(V4lObj* o, int value) { return set_ctrl(o, VIDEO_CTRL_BRIGHTNESS, value); }
int SetSensorContrast(V4lObj* o, int value) { return set_ctrl(o, VIDEO_CTRL_CONTRAST, value); }
int SetSensorColor(V4lObj* o, int value) { return set_ctrl(o, VIDEO_CTRL_COLOR, value); }
int GetSensorBrigness(V4lObj* o, int* value) { return get_ctrl(o, VIDEO_CTRL_BRIGHTNESS, value); }
int GetSensorContrast(V4lObj* o, int* value) { return get_ctrl(o, VIDEO_CTRL_CONTRAST, value); }
int GetSensorColor(V4lObj* o, int* value) { return get_ctrl(o, VIDEO_CTRL_COLOR, value); }

// Opens the device on its own, so it needs no running capture. The first read serves just the log,
// and its failure is ignored; the read after the write does count, and -1 there can mean that the
// new value was already set.
int set_sensor_vd_format(int standard)
{
    V4lObj o;
    o.fd = plat_dev_open("/dev/video0", O_RDWR);
    if (o.fd < 0) {
        printf("Can not open video device \n");
        return -1;
    }
    video_control c{VIDEO_CTRL_STANDARD, 0};
    v4l_ioctl(&o, VIDIOC_G_CTRL, &c);
    printf("set_sensor_vd_format: before=%d\n", c.value);
    c.value = standard;
    if (v4l_ioctl(&o, VIDIOC_S_CTRL, &c) != 0) {
        printf("set_sensor_vd_format VIDIOC_G_CTRL fail\n");
        plat_dev_close(o.fd);
        return -1;
    }
    if (v4l_ioctl(&o, VIDIOC_G_CTRL, &c) != 0) {
        printf("get_sensor_vd_format VIDIOC_G_CTRL fail\n");
        plat_dev_close(o.fd);
        return -1;
    }
    printf("set_sensor_vd_format: after=%d\n", c.value);
    plat_dev_close(o.fd);
    return 0;
}

int get_sensor_vd_format()
{
    V4lObj o;
    o.fd = plat_dev_open("/dev/video0", O_RDWR);
    if (o.fd < 0) {
        printf("Can not open video device \n");
        return -1;
    }
    video_control c{VIDEO_CTRL_STANDARD, 0};
    const int r = v4l_ioctl(&o, VIDIOC_G_CTRL, &c);
    plat_dev_close(o.fd);
    if (r != 0) {
        printf("get_sensor_vd_format VIDIOC_G_CTRL fail\n");
        return -1;
    }
    printf("get_sensor_vd_format: current=%d\n", c.value);
    return c.value;
}

// Gives the bare pointer with no hold on it: the object may be deleted as soon as the capture
// closes. It suits a test for null; to use the device, take video_capture_device_hold.
V4lObj* video_capture_device()
{
    return v4l_obj.load();
}

// The lock is taken before the pointer is read, so the device stays open as long as the returned
// object lives; device may be null. Keep it briefly, and do not close the capture while holding
// it: the close waits for the thread, whose cleanup waits for this lock.
Capture_Device_Hold video_capture_device_hold()
{
    Capture_Device_Hold h{std::unique_lock<std::mutex>(device_lock), nullptr};
    h.device = v4l_obj.load();
    return h;
}
