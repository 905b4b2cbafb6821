// Video decoding and display: the decoder, LCD and scaler records, the
// receive and decode threads of the remote view and the display references.
#include "media/video/video_display.h"

#include "base/util/util_net.h"
#include "media/video/video_fragment.h"
#include "platform/board_dev.h"
#include "platform/plat_arena.h"
#include "platform/plat_sched.h"
#include "platform/plat_time.h"
#include "platform/plat_trace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <net/if.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

// Receives a remote unit's H.264 fragments over UDP, decodes them and shows them scaled on the
// LCD. Two threads share the work: the receive thread hands datagrams from the accepted sender to
// CVideoPackProcessor, and the decode thread takes whole frames from it, runs DecodeH264 and has
// the scaler write the picture into the hidden one of two screens. API_FromMulticastJoin starts
// the pair before it opens the display, and API_FromMulticastLeave stops the pair before it closes
// the display. Where locks nest, process_lock is taken before state_lock.
#define VD_TRACE() printf("%s(%d)-<%s> \n", "video_display.cpp", __LINE__, __func__)

namespace {

std::mutex state_lock;
// 0 idle, 1 starting, 2 running, 3 stopping. The receive thread passes datagrams on in state 2
// only, and a new start needs state 0.
int VideoDisplayState = 0;  // under state_lock
std::mutex display_lock;
// A set of DISPLAY_USER_ bits, not a count: a user who opens twice still needs only one close. The
// devices stay open while any bit is set.
uint32_t VideoDisplayDev_ref = 0;  // under display_lock
VpostObj* vpost = nullptr;         // under display_lock
VpeObj* vpe = nullptr;             // under display_lock

std::mutex process_lock;  // start and stop of the pair
// Under process_lock. It stays true after a thread has ended by itself, until
// close_h264_dec_process has joined both.
bool threads_made = false;
pthread_t task_h264_dec;
pthread_t task_h264_rcv;
Receive h264_rcv;  // set by the starter; the socket by the receive thread, closed after its join
// An IPv4 address in network order, 0 for nobody. Atomic because the receive thread reads it while
// API calls change it.
std::atomic<uint32_t> accepted_sender{0};

H264Obj* h264_dec = nullptr;      // the decode thread's
uint8_t* dec_frame = nullptr;     // the decode thread's copy of a frame (an address the decoder reads)

void set_state(int s)
{
    std::lock_guard<std::mutex> g(state_lock);
    VideoDisplayState = s;
}

// Runs with cancellation held off: a driver request, a lock or a print must
// not be cut short by the stopper's cancel.
struct No_Cancel {
    // The state found on entry is put back, so a nested No_Cancel leaves cancellation disabled
    // until the outer one ends.
    int old = 0;
    No_Cancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old); }
    ~No_Cancel() { pthread_setcancelstate(old, nullptr); }
    No_Cancel(const No_Cancel&) = delete;
    No_Cancel& operator=(const No_Cancel&) = delete;
};

// The IPv4 address of wlan0 (network order), or 0.
uint32_t wlan0_address(int sock)
{
    ifreq req{};
    snprintf(req.ifr_name, sizeof req.ifr_name, "wlan0");
    if (ioctl(sock, SIOCGIFADDR, &req) != 0) {
        printf("ioctl call failure!msg:%s\n", strerror(errno));
        return 0;
    }
    return reinterpret_cast<const sockaddr_in*>(&req.ifr_addr)->sin_addr.s_addr;
}

// Joins (or leaves) the group on wlan0's address.
void group_membership(int sock, uint32_t group, bool join)
{
    const uint32_t local = wlan0_address(sock);
    // Without a wlan0 address nothing is joined, and the receive thread still goes on with its
    // bound socket. On leaving, the skipped drop does no harm, because closing the socket ends its
    // memberships.
    if (local == 0) return;
    ip_mreq m{};
    m.imr_multiaddr.s_addr = group;
    m.imr_interface.s_addr = local;
    if (setsockopt(sock, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &m, sizeof m) != 0)
        printf(join ? "Setsockopt IPPROTO_IP::IP_ADD_MEMBERSHIP Failure!\n"
                    : "Setsockopt IPPROTO_IP::IP_DROP_MEMBERSHIP Failure!\n");
    else
        printf("%s_multicast_group2: local_ip=0x%08x,mcg_addr=0x%08x\n", join ? "join" : "leave", ntohl(local),
               ntohl(group));
}

// The socket is deliberately not closed here: close_h264_dec_process needs it after the join to
// leave the group.
void thread_for_h264_rcv_clear_up(void*)
{
    VD_TRACE();
}

void* thread_for_h264_rcv(void*)
{
    // It sleeps until a datagram comes; held up, it lets a burst of
    // fragments wait and the pictures come late.
    plat_sched_event_thread();
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        printf("creating socket failed!\n");
        set_state(0);
        return nullptr;
    }
    {
        No_Cancel nc;
        std::lock_guard<std::mutex> g(state_lock);
        // Stored before bind is tried, so that the socket is closed by close_h264_dec_process even
        // when this thread ends early.
        h264_rcv.sock = fd;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Room for a key frame's burst of fragments; datagrams the kernel still
    // drops for want of room are counted and said.
    size_udp_receive_buffer(fd, 1 << 20);
    h264_rcv.bind_addr = sockaddr_in{};
    h264_rcv.bind_addr.sin_family = AF_INET;
    h264_rcv.bind_addr.sin_addr.s_addr = htonl(INADDR_ANY);
    h264_rcv.bind_addr.sin_port = htons(h264_rcv.port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&h264_rcv.bind_addr), sizeof h264_rcv.bind_addr) != 0) {
        perror("bind");
        set_state(0);
        return nullptr;
    }
    if (h264_rcv.multicast) group_membership(fd, h264_rcv.group, true);
    pthread_cleanup_push(thread_for_h264_rcv_clear_up, nullptr);
    // Static keeps the buffer off the thread's stack. That works because threads_made allows only
    // one receive thread at a time.
    static uint8_t datagram[H264_RCV_DATAGRAM_MAX];
    bool said_stranger = false;
    uint32_t drops = 0;
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        // The wait has no timeout. It is a cancellation point, and it runs before No_Cancel is
        // built, so this is where the stopper's cancel normally ends the thread.
        if (poll(&wait, 1, -1) <= 0) continue;
        sockaddr_in from{};
        // drops is a running total, so the loss since the last datagram is the difference: from 5
        // to 8 reports 3 lost, 8 since start.
        const uint32_t drops_before = drops;
        const ssize_t n = recv_udp_with_drops(fd, datagram, sizeof datagram, &from, &drops);
        No_Cancel nc;
        if (drops != drops_before)
            printf("video receive: %u datagrams lost in the receive buffer (%u since start)\n", drops - drops_before,
                   drops);
        if (n <= 0) continue;
        if (n > H264_RCV_DATAGRAM_MAX) continue;  // not a fragment: cut short by the buffer
        // Datagrams are read and thrown away until the decode thread has prepared the node store
        // and set state 2, and again once a stop has set state 3. Passing them on earlier would
        // use nodes that are not ready.
        if (video_process_state_get() != 2) continue;
        const uint32_t accepted = accepted_sender.load();
        if (from.sin_addr.s_addr != accepted || accepted == 0) {
            // Only the unit whose subscription was accepted is shown.
            if (!said_stranger) {
                char text[INET_ADDRSTRLEN] = "";
                inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
                printf("video receive: datagrams from %s dropped (not the accepted sender)\n", text);
                said_stranger = true;
            }
            continue;
        }
        h264_rcv.sender = from;
        CVideoPackProcessor_ProcPack(datagram, static_cast<int>(n));
    }
    // The loop has no exit, so this is not reached, but push and pop must stand as a pair in the
    // same block.
    pthread_cleanup_pop(1);
    return nullptr;
}

// Runs when the thread is cancelled. The decoder is closed before the buffer is freed, since the
// decoder reads its input from that memory.
void thread_for_h264_dec_clean_up(void*)
{
    close_h264_dec_device();
    plat_dma_free(dec_frame);
    dec_frame = nullptr;
    VD_TRACE();
}

// Looks for the four-byte start code 00 00 00 01 and NAL type 7 in the low five bits of the next
// byte. For example, 0x67 & 0x1F is 7, a sequence parameter set, while 0x65 gives 5 and is
// refused. A three-byte start code does not match.
bool starts_with_sps(const uint8_t* f, size_t n)
{
    return n > 4 && f[0] == 0 && f[1] == 0 && f[2] == 0 && f[3] == 1 && (f[4] & 0x1F) == 7;
}

void* thread_for_h264_dec(void*)
{
    // It sleeps until a frame is complete; held up, it shows the frames that
    // waited one after another, each for a moment only.
    plat_sched_event_thread();
    int width = 0, height = 0;
    // The resolution was stored before this thread was created and does not change while it runs.
    GetH264DecVideo(&width, &height);
    {
        No_Cancel nc;
        dec_frame = static_cast<uint8_t*>(plat_dma_alloc(H264_DEC_FRAME_BUFFER));
        if (dec_frame == nullptr || open_h264_dec_device(width, height) != 0) {
            plat_dma_free(dec_frame);
            dec_frame = nullptr;
            // Back in state 0 the receive thread discards what it gets, but threads_made is still
            // true: a new start has no effect until close_h264_dec_process has been called.
            set_state(0);
            return nullptr;
        }
    }
    pthread_cleanup_push(thread_for_h264_dec_clean_up, nullptr);
    // The node store must be ready before state 2 is set on the next line, because that state lets
    // the receive thread fill it.
    CVideoPackProcessor_InitNode();
    video_process_state_set_run();
    bool sps_seen = false;
    for (;;) {
        // The wait for a frame is the step of the loop that runs with cancellation enabled, so the
        // stopper's cancel has to take effect here. From No_Cancel onwards a frame is finished
        // before the thread can end.
        ReleaseSemaphore();
        No_Cancel nc;
        CVideoPackProcessor_LockNode();
        Video_Frame_Node* node = CVideoPackProcessor_PickPack();
        // A wake-up need not bring a frame. The node lock has to be given back before waiting
        // again, or the receive thread would be blocked.
        if (node == nullptr) {
            CVideoPackProcessor_UnLockNode();
            continue;
        }
        // Capped at the size of dec_frame, so a longer frame is cut rather than written past the
        // buffer.
        const size_t length = std::min<size_t>(node->bytes_received, H264_DEC_FRAME_BUFFER);
        const uint16_t seq = node->seq;
        memcpy(dec_frame, node->buffer, length);
        CVideoPackProcessor_ReturnNode(node);
        // The node's buffer is free again: the receive thread goes on while
        // this frame is decoded and shown.
        CVideoPackProcessor_UnLockNode();
        // Decoding cannot begin without a sequence parameter set, so frames are dropped until one
        // starts with it. After that the flag stays set and every frame goes to the decoder.
        if (!sps_seen) sps_seen = starts_with_sps(dec_frame, length);
        if (!sps_seen) continue;
        const int decoded = DecodeH264(h264_dec, dec_frame, static_cast<int>(length));
        if (decoded < 0) printf("frame decode FAIL!\n");
        plat_trace("video-decode", "%u result %d", seq, decoded);
        display_decoded_video();
        // This picture went into the hidden screen; the one before it is shown now.
        plat_trace("video-display", "%u", seq);
    }
    pthread_cleanup_pop(1);
    return nullptr;
}

// Undoes a partly built decoder and returns -1, so InitH264Dec can return its result directly. The
// memory came from calloc with the object constructed in place, hence the explicit destructor call
// and free instead of delete.
int fail_decoder(H264Obj* d, const char* message)
{
    printf("%s", message);
    if (d->out_map != nullptr) plat_dev_munmap(d->out_map, d->out_info[1]);
    if (d->fd > 0) plat_dev_close(d->fd);
    d->~H264Obj();
    free(d);
    return -1;
}

// Centres the picture in the left four fifths of the screen and puts the rest of each line into
// dest_remainder. On a 480 x 272 screen the area is 384 wide; a 320 x 240 picture gets left 32 and
// remainder 480 - 32 - 320 = 128. The screen must be at least 3 wide and 2 high, since std::clamp
// needs its lower bound not above its upper one.
void set_vpe_dest(VpeObj* o, const VpostObj* lcd, int dest_width, int dest_height)
{
    const int lcd_w = static_cast<int>(lcd->var.xres), lcd_h = static_cast<int>(lcd->var.yres);
    const int area = static_cast<int>(lcd_w * 0.8);
    // The picture stays inside the left four fifths and the screen's height.
    const int w = std::clamp(dest_width, 2, area), h = std::clamp(dest_height, 2, lcd_h);
    const int left = (area - w) / 2;
    o->job.dest_width = static_cast<uint32_t>(w);
    o->job.dest_height = static_cast<uint32_t>(h);
    o->job.dest_left = static_cast<uint32_t>(left);
    o->job.dest_remainder = static_cast<uint32_t>(lcd_w - left - w);
}

int bytes_per_pixel(const VpostObj* lcd)
{
    return static_cast<int>(lcd->var.bits_per_pixel / 8);
}

// Opens the scaler and fills in the parts of the job that stay the same from picture to picture.
// *out is written only on success. With whole_area the dest sizes are ignored.
int open_vpe(VpeObj** out, VpostObj* lcd, int src_width, int src_height, int dest_width, int dest_height,
             bool whole_area)
{
    if (out == nullptr || lcd == nullptr) return -1;
    auto* o = new (std::nothrow) VpeObj();
    if (o == nullptr) return -1;
    o->fd = plat_dev_open("/dev/vpe", O_RDWR);
    if (o->fd < 0) {
        printf("open vpe device fail \n");
        delete o;
        return -1;
    }
    printf("%s----->%d\n", __func__, __LINE__);
    uint32_t value = 90;
    const char* failed = nullptr;
    // The first request that fails ends the chain. The comma expression sets value to 0 just
    // before the third request, so 90 reaches VPE_IO_SET only.
    if (plat_dev_ioctl(o->fd, VPE_INIT, nullptr) != 0)
        failed = "VPE_INIT fail \n";
    else if (plat_dev_ioctl(o->fd, VPE_IO_SET, &value) != 0)
        failed = "VPE_IO_SET fail\n";
    else if ((value = 0, plat_dev_ioctl(o->fd, VPE_SET_MMU_MODE, &value)) != 0)
        failed = "VPE_SET_MMU_MODE fail\n";
    if (failed != nullptr) {
        printf("%s", failed);
        plat_dev_close(o->fd);
        delete o;
        return -1;
    }
    o->job = Vpe_Job{};
    o->job.src_kind = VPE_SRC_PLANAR_420;
    o->job.src_width = static_cast<uint32_t>(src_width);
    o->job.src_height = static_cast<uint32_t>(src_height);
    const int bits = static_cast<int>(lcd->var.bits_per_pixel);
    // 32 bits per pixel selects BGRA, 16 selects RGB565.
    o->job.dest_format = bits >= 32 && bits <= 39 ? VPE_DST_BGRA : VPE_DST_RGB565;
    if (whole_area) {
        const int lcd_w = static_cast<int>(lcd->var.xres);
        // The picture is stretched over the left four fifths and the full height, whatever its
        // proportions. On an 800 x 480 screen it becomes 640 x 480 with 160 pixels skipped at the
        // end of each line.
        const int area = static_cast<int>(lcd_w * 0.8);
        o->job.dest_width = static_cast<uint32_t>(area);
        o->job.dest_height = lcd->var.yres;
        o->job.dest_left = 0;
        o->job.dest_remainder = static_cast<uint32_t>(lcd_w - area);
    } else {
        set_vpe_dest(o, lcd, dest_width, dest_height);
    }
    *out = o;
    return 0;
}

void fill_screens(VpostObj* o, int byte)
{
    if (o->map != nullptr) memset(o->map, byte, o->map_length);
}

// Steps 1 to 3 of showing a picture, the destination moved down by shift bytes.
int convert(VpeObj* o, VpostObj* lcd, H264Obj* dec, size_t shift)
{
    if (o == nullptr || lcd == nullptr || dec == nullptr) return -1;
    for (;;) {
        // Waits for the previous conversion to finish, because the pan below puts its result on
        // the screen. A signal restarts the wait; another error is printed and the picture is
        // still attempted.
        if (plat_dev_ioctl(o->fd, VPE_WAIT_INTERRUPT, nullptr) == 0) break;
        if (errno == EINTR) continue;
        printf("%s: VPE_WAIT_INTERRUPT failed: %s\n", "FormatConversion", strerror(errno));
        break;
    }
    // A copy, so that the yoffset used for panning never gets into lcd->var.
    fb_var_screeninfo var = lcd->var;
    uint32_t dest = 0;
    // The two halves of the mapping take turns: while the second is shown (yoffset = yres) the
    // scaler writes the first, and the other way round. A picture therefore becomes visible one
    // call after its conversion. With 480 x 272 at 16 bits the mapping is 522240 bytes, and the
    // second screen starts at 261120.
    if (o->toggle) {
        o->toggle = 0;
        dest = lcd->dma_base;
        var.yoffset = lcd->var.yres;
    } else {
        o->toggle = 1;
        dest = lcd->dma_base + static_cast<uint32_t>(lcd->map_length / 2);
        var.yoffset = 0;
    }
    if (plat_dev_ioctl(lcd->fd, FBIOPAN_DISPLAY, &var) != 0) printf("ioctl FB_IOPAN_DISPLAY fail\n");
    plat_trace("video-pan", "%u", var.yoffset);
    o->job.src_y = dec->y;
    o->job.src_u = dec->u;
    o->job.src_v = dec->v;
    o->job.dest = dest + static_cast<uint32_t>(shift);
    const char* failed = nullptr;
    if (plat_dev_ioctl(o->fd, VPE_IO_GET, &o->job) != 0)
        failed = "VPE_IO_GET fail\n";
    else if (plat_dev_ioctl(o->fd, VPE_TRIGGER, nullptr) != 0)
        failed = "VPE_TRIGGER info fail\n";
    if (failed == nullptr) return 0;
    printf("%s", failed);
    printf("!!!!!!!!!!!!!!FormatConversion fail!!!!!!\n");
    CloseVpe(&o);
    return -1;
}

}  // namespace

// ---- state ----

void video_process_state_init()
{
    {
        std::lock_guard<std::mutex> g(state_lock);
        VideoDisplayState = 0;
    }
    std::lock_guard<std::mutex> g(display_lock);
    VideoDisplayDev_ref = 0;
}

int video_process_state_get()
{
    std::lock_guard<std::mutex> g(state_lock);
    return VideoDisplayState;
}

int video_process_state_set_idle()
{
    set_state(0);
    return 0;
}

int video_process_state_set_start()
{
    set_state(1);
    return 0;
}

int video_process_state_set_run()
{
    set_state(2);
    return 0;
}

int video_process_state_set_stop()
{
    set_state(3);
    return 0;
}

// ---- the remote view ----

uint32_t API_FromMulticastJoin(uint16_t port, uint32_t group, int resolution)
{
    start_h264_dec_process(1, port, group, resolution);
    return open_video_display_device(DISPLAY_USER_MULTICAST);
}

// The decode thread uses the scaler, so it is stopped before the display closes. The sender is
// forgotten too, so the next session must name its own.
uint32_t API_FromMulticastLeave()
{
    close_h264_dec_process();
    accepted_sender = 0;
    return close_video_display_device(DISPLAY_USER_MULTICAST);
}

// May be called before or after the join, since joining does not reset the sender. Until it is
// set, everything received is dropped.
void API_FromMulticastSender(uint32_t sender)
{
    accepted_sender = sender;
}

// Returns 0 also when a pair already exists; the new port, group and resolution are then ignored.
// To change them, close first.
int start_h264_dec_process(int multicast, uint16_t port, uint32_t group, int resolution)
{
    std::lock_guard<std::mutex> g(process_lock);
    if (threads_made || video_process_state_get() != 0) return 0;
    video_process_state_set_start();
    // Written without state_lock, because at this point no thread of the pair exists.
    h264_rcv = Receive{};
    h264_rcv.multicast = multicast;
    h264_rcv.port = port;
    h264_rcv.group = group;
    h264_rcv.resolution = resolution;
    if (pthread_create(&task_h264_dec, nullptr, thread_for_h264_dec, nullptr) != 0) {
        printf("Create task_H264_recv pthread error! ");
        video_process_state_set_idle();
        return -1;
    }
    if (pthread_create(&task_h264_rcv, nullptr, thread_for_h264_rcv, nullptr) != 0) {
        printf("Create task_h264_udp_rcv pthread error! ");
        // The decode thread may already hold the device and its buffer. Cancelling and joining it
        // runs its clean-up before the nodes are cleared.
        pthread_cancel(task_h264_dec);
        pthread_join(task_h264_dec, nullptr);
        CVideoPackProcessor_ClearNode();
        video_process_state_set_idle();
        return -1;
    }
    threads_made = true;
    return 0;
}

int close_h264_dec_process()
{
    std::lock_guard<std::mutex> g(process_lock);
    // The pair's threads are stopped even when one ended by itself on a
    // failure (its state then went back to idle).
    if (!threads_made) return 0;
    video_process_state_set_stop();
    plat_sleep_ms(100);
    // The receive thread goes first, as it feeds the nodes, then the decode thread that empties
    // them. Only after both joins may the nodes be cleared and the socket closed.
    pthread_cancel(task_h264_rcv);
    pthread_join(task_h264_rcv, nullptr);
    pthread_cancel(task_h264_dec);
    pthread_join(task_h264_dec, nullptr);
    threads_made = false;
    CVideoPackProcessor_ClearNode();
    int sock = -1;
    {
        std::lock_guard<std::mutex> s(state_lock);
        sock = h264_rcv.sock;
        h264_rcv.sock = -1;
    }
    if (sock >= 0) {
        if (h264_rcv.multicast) group_membership(sock, h264_rcv.group, false);
        close(sock);
    }
    VD_TRACE();
    video_process_state_set_idle();
    return 0;
}

// The returned bits tell the caller whether it worked: on failure the user's bit is missing. Later
// users only add their bit, so the scaler keeps the source size of the first opening.
uint32_t open_video_display_device(uint32_t user)
{
    std::lock_guard<std::mutex> g(display_lock);
    if (VideoDisplayDev_ref != 0) {
        VideoDisplayDev_ref |= user;
        return VideoDisplayDev_ref;
    }
    if (InitVpost(&vpost) != 0) {
        vpost = nullptr;
        return VideoDisplayDev_ref;
    }
    int width = 0, height = 0;
    GetH264DecVideo(&width, &height);
    if (InitVpe(&vpe, vpost, width, height) != 0) {
        vpe = nullptr;
        CloseVpost(vpost);
        vpost = nullptr;
        return VideoDisplayDev_ref;
    }
    VideoDisplayDev_ref |= user;
    return VideoDisplayDev_ref;
}

// The last user to leave closes the devices, the scaler before the LCD memory it writes into.
// CloseVpe accepts a scaler already lost to a failed conversion. The lock is held through the
// pause, so a new opening waits for it.
uint32_t close_video_display_device(uint32_t user)
{
    std::lock_guard<std::mutex> g(display_lock);
    VideoDisplayDev_ref &= ~user;
    if (VideoDisplayDev_ref != 0 || vpost == nullptr) return VideoDisplayDev_ref;
    CloseVpe(&vpe);
    CloseVpost(vpost);
    vpost = nullptr;
    plat_sleep_ms(100);
    return VideoDisplayDev_ref;
}

void display_decoded_video()
{
    std::lock_guard<std::mutex> g(display_lock);
    if ((VideoDisplayDev_ref & DISPLAY_USER_MULTICAST) == 0 || vpe == nullptr || vpost == nullptr) return;
    // A failed conversion has closed the scaler: the path stays without picture.
    if (FormatConversion(vpe, vpost, h264_dec) != 0) vpe = nullptr;
}

// 0 gives 320 x 240, 2 gives 640 x 480, and any other value 480 x 272. Decoder and scaler both
// take their size from here and so agree.
void GetH264DecVideo(int* width, int* height)
{
    const int r = h264_rcv.resolution;
    *width = r == 0 ? 320 : r == 2 ? 640 : 480;
    *height = r == 0 ? 240 : r == 2 ? 480 : 272;
}

int SetH264DecVideo()
{
    return 0;
}

// Returns the bit itself, so test it against zero, not against 1.
uint32_t local_display_is_enable()
{
    std::lock_guard<std::mutex> g(display_lock);
    return VideoDisplayDev_ref & DISPLAY_USER_LOCAL;
}

// An open decoder is kept and the sizes passed are then ignored.
int open_h264_dec_device(int width, int height)
{
    if (h264_dec != nullptr) return 0;
    return InitH264Dec(&h264_dec, width, height);
}

int close_h264_dec_device()
{
    if (h264_dec == nullptr) return -1;
    CloseH264Dec(h264_dec);
    h264_dec = nullptr;
    return 0;
}

// ---- decoder ----

void* H264DecMalloc0(size_t size)
{
    void* p = calloc(1, size);
    if (p == nullptr) printf("----------------===========H264DecMalloc0 error!!!!!\n");
    return p;
}

int InitH264Dec(H264Obj** out, int width, int height)
{
    if (out == nullptr) return -1;
    auto* d = static_cast<H264Obj*>(H264DecMalloc0(sizeof(H264Obj)));
    if (d == nullptr) return -1;
    new (d) H264Obj();
    d->fd = plat_dev_open("/dev/w55fa92_264dec", O_RDWR);
    if (d->fd <= 0) return fail_decoder(d, "open H264 dec device fail \n");
    if (plat_dev_ioctl(d->fd, FAVC_IOCTL_GET_BS_SIZE, &d->bs_size) != 0)
        return fail_decoder(d, "Get vde bitstream size fail\n");
    if (plat_dev_ioctl(d->fd, FAVC_IOCTL_GET_OUT_INFO, d->out_info) != 0 || d->out_info[1] == 0)
        return fail_decoder(d, "Get output buffer size fail\n");
    printf("output buf addr = 0x%x, size=0x%x\n", d->out_info[0], d->out_info[1]);
    const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
    // A 4:2:0 picture needs one and a half bytes per pixel: 480 x 272 takes 195840. The check
    // keeps the plane addresses and the fills below inside the driver's output buffer.
    if (width <= 0 || height <= 0 || area * 3 / 2 > d->out_info[1])
        return fail_decoder(d, "Get output buffer size fail\n");
    void* map = plat_dev_mmap(d->fd, d->out_info[1], PROT_READ | PROT_WRITE, MAP_SHARED, 0);
    if (map == MAP_FAILED) return fail_decoder(d, "Map Output Buffer Failed!\n");
    d->out_map = static_cast<uint8_t*>(map);
    d->width = width;
    d->height = height;
    auto& w = d->param;
    w.fill(0);
    w[DEC_W_VERSION] = 65536;
    w[DEC_W_WIDTH] = w[DEC_W_WIDTH2] = static_cast<uint32_t>(width);
    w[DEC_W_HEIGHT] = w[DEC_W_HEIGHT2] = static_cast<uint32_t>(height);
    if (plat_dev_ioctl(d->fd, FAVC_IOCTL_DECODE_INIT, w.data()) != 0)
        return fail_decoder(d, "FAVC_IOCTL_DECODE_INIT: memory allocation failed\n");
    // The planes follow one another: for 320 x 240, Y starts at 0, U at 76800 and V at 96000,
    // ending at 115200.
    d->y = d->out_info[0];
    d->u = d->y + static_cast<uint32_t>(area);
    d->v = d->y + static_cast<uint32_t>(area * 5 / 4);
    // Black until the first picture.
    memset(d->out_map, 0, area);
    // 128 is the neutral chroma value; zero here would tint the picture green.
    memset(d->out_map + area, 128, area / 2);
    *out = d;
    return 0;
}

// Returns -1 on failure, 0 when the driver gave no picture, else its result word. The bitstream
// must lie in memory from plat_dma_alloc, since the driver gets an address made by
// plat_arena_addr, not the pointer.
int DecodeH264(H264Obj* d, const uint8_t* bitstream, int length)
{
    if (d == nullptr || bitstream == nullptr || length <= 0) return -1;
    std::array<uint32_t, H264_DEC_PARAM_WORDS> w{};
    w[DEC_W_LENGTH] = static_cast<uint32_t>(length);
    w[DEC_W_BITSTREAM] = plat_arena_addr(bitstream);
    w[DEC_W_Y] = d->y;
    w[DEC_W_U] = d->u;
    w[DEC_W_V] = d->v;
    const int r = plat_dev_ioctl(d->fd, FAVC_IOCTL_DECODE_FRAME, w.data());
    if (r != 0) {
        printf("FAVC_IOCTL_DECODE_FRAME: Failed.ret=%x\n", r);
        return -1;
    }
    return w[DEC_W_PICTURE] != 0 ? static_cast<int>(w[DEC_W_RESULT]) : 0;
}

// The caller's pointer is stale afterwards; close_h264_dec_device sets h264_dec to null for that
// reason.
int CloseH264Dec(H264Obj* d)
{
    if (d == nullptr) return 0;
    if (d->out_map != nullptr) plat_dev_munmap(d->out_map, d->out_info[1]);
    plat_dev_close(d->fd);
    d->~H264Obj();
    free(d);
    return 0;
}

// ---- LCD video buffers ----

int InitVpost(VpostObj** out)
{
    if (out == nullptr) return -1;
    auto* o = new (std::nothrow) VpostObj();
    if (o == nullptr) return -1;
    o->fd = plat_dev_open("/dev/fb0", O_RDWR);
    if (o->fd < 0) {
        printf("open vpost device fail \n");
        delete o;
        return -1;
    }
    const char* failed = nullptr;
    if (plat_dev_ioctl(o->fd, FBIOGET_VSCREENINFO, &o->var) != 0) {
        failed = "ioctl FBIOGET_VSCREENINFO fail \n";
    } else {
        printf("FB ---> width =%d, height = %d, bpp=%d\n", o->var.xres, o->var.yres, o->var.bits_per_pixel / 8);
        if (plat_dev_ioctl(o->fd, IOCTL_LCD_GET_DMA_BASE, &o->dma_base) != 0) failed = "ioctl IOCTL_LCD_GET_DMA_BASE fail \n";
    }
    if (failed == nullptr) {
        // Two whole screens, one shown and one being written. 480 x 272 at 32 bits gives 4 * 480 *
        // 272 * 2 = 1044480 bytes.
        o->map_length = static_cast<size_t>(o->var.bits_per_pixel / 8) * o->var.xres * o->var.yres * 2;
        void* map = plat_dev_mmap(o->fd, o->map_length, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
        if (map == MAP_FAILED)
            failed = "LCD Video Map Failed!\n";
        else
            o->map = static_cast<uint8_t*>(map);
    }
    if (failed != nullptr) {
        printf("%s", failed);
        plat_dev_close(o->fd);
        delete o;
        return -1;
    }
    fill_screens(o, 0);
    plat_sleep_ms(100);
    fill_screens(o, 0);
    uint32_t enable = 1;
    // A refusal is printed but does not fail the opening; the record is handed out all the same.
    if (plat_dev_ioctl(o->fd, IOCTL_LCD_VIDEO_ENABLE, &enable) != 0) printf("ioctl FBIOGET_VSCREENINFO fail \n");
    *out = o;
    return 0;
}

int CloseVpost(VpostObj* o)
{
    if (o == nullptr) return -1;
    // Both screens are blacked while still mapped, so the last picture does not stay in the frame
    // buffer.
    fill_screens(o, 0);
    plat_sleep_ms(100);
    fill_screens(o, 0);
    if (o->map != nullptr) plat_dev_munmap(o->map, o->map_length);
    o->dma_base = 0;
    plat_dev_close(o->fd);
    delete o;
    return 0;
}

int InitVpost4ClearScreen()
{
    const int fd = plat_dev_open("/dev/fb0", O_RDWR);
    if (fd < 0) {
        printf("open vpost device fail \n");
        return -1;
    }
    plat_dev_close(fd);
    return 0;
}

// ---- scaler ----

int InitVpe(VpeObj** out, VpostObj* lcd, int src_width, int src_height)
{
    return open_vpe(out, lcd, src_width, src_height, 0, 0, true);
}

int InitVpe2(VpeObj** out, VpostObj* lcd, int src_width, int src_height, int dest_width, int dest_height)
{
    return open_vpe(out, lcd, src_width, src_height, dest_width, dest_height, false);
}

// Changes the job that the next conversion uses, without reopening the scaler. It takes no lock,
// so the caller must keep it apart from a conversion on the same records. Null records give 0, the
// same as success.
int update_vpe_resolution(VpeObj* o, VpostObj* lcd, int src_width, int src_height, int dest_width,
                          int dest_height)
{
    if (o == nullptr || lcd == nullptr) return 0;
    o->job.src_width = static_cast<uint32_t>(src_width);
    o->job.src_height = static_cast<uint32_t>(src_height);
    set_vpe_dest(o, lcd, dest_width, dest_height);
    // The scaler writes only its destination rectangle, so the remains of a larger old picture
    // must be painted over in both screens.
    fill_screens(lcd, 16);
    plat_sleep_ms(50);
    fill_screens(lcd, 16);
    return 0;
}

int FormatConversion(VpeObj* o, VpostObj* lcd, H264Obj* dec)
{
    return convert(o, lcd, dec, 0);
}

// Centres a lower picture vertically by moving the destination down whole lines. With 240 lines on
// a 480 x 272 screen at 4 bytes per pixel the shift is 16 * 480 * 4 = 30720 bytes. picture_height
// should not be less than the job's dest_height, or the last lines can run past the end of that
// screen.
int FormatConversion2(VpeObj* o, VpostObj* lcd, H264Obj* dec, int picture_height)
{
    if (lcd == nullptr) return convert(o, lcd, dec, 0);
    const int lcd_h = static_cast<int>(lcd->var.yres);
    size_t shift = 0;
    if (picture_height > 0 && picture_height < lcd_h)
        shift = static_cast<size_t>((lcd_h - picture_height) / 2) * lcd->var.xres *
                static_cast<size_t>(bytes_per_pixel(lcd));
    return convert(o, lcd, dec, shift);
}

// Takes the address of the pointer so that it can clear it, which makes a second call on the same
// variable do nothing.
int CloseVpe(VpeObj** o)
{
    if (o == nullptr || *o == nullptr) return 0;
    plat_dev_close((*o)->fd);
    delete *o;
    *o = nullptr;
    return 0;
}
