// The board's character devices; on the host, sockets served by the simulator.
#include "platform/board_dev.h"

#include "platform/fb_dev.h"
#include "platform/local_dev.h"
#include "platform/plat_arena.h"
#include "platform/plat_time.h"
#include "platform/plat_trace.h"
#include "platform/unit_root.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/rtc.h>
#include <net/if.h>
#include <linux/wireless.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

#ifndef UNIT_BOARD
// The simulator's device channels (host only).
// Output writes are posted: on the board a write of valid arguments is a
// register write that cannot be refused, so the unit does not wait for the
// simulator's answer. The control stream keeps the order, and the answers of
// posted writes are read before the answer of the next request that waits.
constexpr size_t kMaxPosted = 64;  // unanswered writes before a write waits
struct Dev_Link {
    int event_fd = -1;
    int control_fd = -1;
    std::array<uint32_t, kMaxPosted> posted{};  // request codes, oldest at posted_head
    size_t posted_head = 0;
    size_t posted_count = 0;
};

// A handful of simulated devices are open at once; ioctls on one are
// serialised by its lock so that replies pair with requests.
constexpr size_t kMaxLinks = 16;
struct Link_Table {
    std::mutex lock;
    std::array<Dev_Link, kMaxLinks> links;
    // One request and one answer at a time (under lock): too large for a
    // task thread's stack.
    std::array<uint8_t, 8 + kDevMaxArg + 8> req;  // with the write's time stamp
    std::array<uint8_t, 12 + kDevMaxArg> rep;
};
Link_Table link_table;

void put_u32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t get_u32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int connect_channel(const std::string& host_path, uint8_t channel)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    if (host_path.size() >= sizeof sa.sun_path) {
        close(fd);
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(sa.sun_path, host_path.c_str(), host_path.size());
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 ||
        send(fd, &channel, 1, MSG_NOSIGNAL) != 1) {
        int e = errno;
        close(fd);
        errno = e == 0 ? EIO : e;
        return -1;
    }
    return fd;
}

Dev_Link* find_link(int fd)
{
    for (auto& l : link_table.links)
        if (l.event_fd == fd && fd >= 0) return &l;
    return nullptr;
}

// One answer from the simulator; its length, or -1 (errno EIO when the
// stream broke, EAGAIN when none is there yet and block is false).
ssize_t take_answer(const Dev_Link& link, uint8_t* rep, size_t size, bool block)
{
    ssize_t n;
    do {
        n = recv(link.control_fd, rep, size, block ? 0 : MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
    if (n < 12) {
        errno = EIO;
        return -1;
    }
    return n;
}

// Reads the answers of posted writes: all of them when block is set, else
// those already there. A refused write is said here, as it is found.
// 0, or -1 with the errno of the first refusal (EIO: the stream broke).
int settle_posted(Dev_Link& link, bool block)
{
    int first_err = 0;
    while (link.posted_count > 0) {
        uint8_t* rep = link_table.rep.data();
        if (take_answer(link, rep, link_table.rep.size(), block) < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            link.posted_count = 0;  // nothing more will pair with them
            return -1;
        }
        uint32_t request = link.posted[link.posted_head];
        link.posted_head = (link.posted_head + 1) % kMaxPosted;
        link.posted_count--;
        auto result = static_cast<int32_t>(get_u32(rep));
        auto err = static_cast<int32_t>(get_u32(rep + 4));
        if (result < 0) {
            printf("board device: write 0x%08x refused by the board: %s\n", request,
                   err != 0 ? strerror(err) : "no reason given");
            fflush(stdout);
            if (first_err == 0) first_err = err != 0 ? err : EIO;
        }
    }
    if (first_err != 0) {
        errno = first_err;
        return -1;
    }
    return 0;
}
#endif

#ifndef UNIT_BOARD
// The wireless extensions' scan requests on a socket go to the simulator's
// wifi part, which answers as the kernel's driver would (one connection a
// request). The request carries the interface name, the flags and the
// buffer's size; the answer the flags and the event stream.
bool is_wext_scan(unsigned long request) { return request == SIOCSIWSCAN || request == SIOCGIWSCAN; }

int wext_ioctl(unsigned long request, void* arg)
{
    auto* wrq = static_cast<struct iwreq*>(arg);
    if (wrq == nullptr) {
        errno = EFAULT;
        return -1;
    }
    const std::string host = plat_path(kDevWextPath);
    struct stat st;
    if (stat(host.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        errno = ENODEV;  // no wireless device behind the interface
        return -1;
    }
    const int fd = connect_channel(host, kDevChannelControl);
    if (fd < 0) {
        errno = ENODEV;
        return -1;
    }
    uint8_t req[8 + IFNAMSIZ + 4] = {};
    put_u32(req, static_cast<uint32_t>(request));
    put_u32(req + 4, IFNAMSIZ + 4);
    memcpy(req + 8, wrq->ifr_name, IFNAMSIZ);
    req[8 + IFNAMSIZ] = static_cast<uint8_t>(wrq->u.data.flags);
    req[9 + IFNAMSIZ] = static_cast<uint8_t>(wrq->u.data.flags >> 8);
    const uint16_t capacity = wrq->u.data.pointer != nullptr ? wrq->u.data.length : 0;
    req[10 + IFNAMSIZ] = static_cast<uint8_t>(capacity);
    req[11 + IFNAMSIZ] = static_cast<uint8_t>(capacity >> 8);
    std::vector<uint8_t> rep(12 + kDevMaxArg);
    ssize_t n = -1;
    if (send(fd, req, sizeof req, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof req)) {
        do {
            n = recv(fd, rep.data(), rep.size(), 0);
        } while (n < 0 && errno == EINTR);
    }
    close(fd);
    if (n < 12) {
        errno = EIO;
        return -1;
    }
    const auto result = static_cast<int32_t>(get_u32(rep.data()));
    const auto err = static_cast<int32_t>(get_u32(rep.data() + 4));
    uint32_t len = get_u32(rep.data() + 8);
    if (len > static_cast<uint32_t>(n) - 12) len = static_cast<uint32_t>(n) - 12;
    if (result < 0) {
        errno = err != 0 ? err : EIO;
        return -1;
    }
    if (request == SIOCGIWSCAN && len >= 2) {
        const uint32_t stream = len - 2;
        wrq->u.data.flags = static_cast<uint16_t>(rep[12] | rep[13] << 8);
        if (stream > capacity) {
            wrq->u.data.length = static_cast<uint16_t>(stream > 0xFFFF ? 0xFFFF : stream);
            errno = E2BIG;  // as the kernel says of a buffer too small
            return -1;
        }
        memcpy(wrq->u.data.pointer, rep.data() + 14, stream);
        wrq->u.data.length = static_cast<uint16_t>(stream);
    }
    return result;
}
#endif

#ifndef UNIT_BOARD
// The real-time clock /dev/rtc0 belongs to the platform, not to the
// simulator: a plain file at <root>/dev/rtc0 marks that the board has one,
// and its ioctls read and set the unit's virtual wall clock (as local time).
constexpr const char* kRtcPath = "/dev/rtc0";
constexpr size_t kMaxRtcOpen = 8;
struct Rtc_Table {
    std::mutex lock;
    std::array<int, kMaxRtcOpen> fds{-1, -1, -1, -1, -1, -1, -1, -1};
};
Rtc_Table rtc_table;

bool is_rtc(int fd)
{
    std::lock_guard<std::mutex> g(rtc_table.lock);
    for (int f : rtc_table.fds)
        if (f == fd && fd >= 0) return true;
    return false;
}

// The marker is only held open: the clock itself lives in the time layer.
int open_rtc(const std::string& host)
{
    std::lock_guard<std::mutex> g(rtc_table.lock);
    for (int& f : rtc_table.fds)
        if (f < 0) {
            f = open(host.c_str(), O_RDONLY | O_CLOEXEC);
            return f;
        }
    errno = EMFILE;
    return -1;
}

void forget_rtc(int fd)
{
    std::lock_guard<std::mutex> g(rtc_table.lock);
    for (int& f : rtc_table.fds)
        if (f == fd) f = -1;
}

int days_in_month(int year, int month0)
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month0 == 1 && leap ? 29 : days[month0];
}

// What the kernel's clock drivers accept (rtc_valid_tm).
bool rtc_time_valid(const struct rtc_time& t)
{
    return t.tm_year >= 70 && t.tm_mon >= 0 && t.tm_mon < 12 && t.tm_mday >= 1 &&
           t.tm_mday <= days_in_month(t.tm_year + 1900, t.tm_mon) && t.tm_hour >= 0 && t.tm_hour < 24 &&
           t.tm_min >= 0 && t.tm_min < 60 && t.tm_sec >= 0 && t.tm_sec < 60;
}

int rtc_ioctl(unsigned long request, void* arg)
{
    auto* rt = static_cast<struct rtc_time*>(arg);
    if (rt == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (request == RTC_RD_TIME) {
        time_t now = plat_time();
        struct tm lt;
        if (localtime_r(&now, &lt) == nullptr) {
            errno = EIO;
            return -1;
        }
        memset(rt, 0, sizeof *rt);
        rt->tm_sec = lt.tm_sec;
        rt->tm_min = lt.tm_min;
        rt->tm_hour = lt.tm_hour;
        rt->tm_mday = lt.tm_mday;
        rt->tm_mon = lt.tm_mon;
        rt->tm_year = lt.tm_year;
        rt->tm_wday = lt.tm_wday;
        rt->tm_yday = lt.tm_yday;
        return 0;
    }
    if (request == RTC_SET_TIME) {
        if (!rtc_time_valid(*rt)) {
            errno = EINVAL;
            return -1;
        }
        struct tm lt;
        memset(&lt, 0, sizeof lt);
        lt.tm_sec = rt->tm_sec;
        lt.tm_min = rt->tm_min;
        lt.tm_hour = rt->tm_hour;
        lt.tm_mday = rt->tm_mday;
        lt.tm_mon = rt->tm_mon;
        lt.tm_year = rt->tm_year;
        lt.tm_isdst = -1;
        time_t t = mktime(&lt);
        if (t == static_cast<time_t>(-1)) {
            errno = EINVAL;
            return -1;
        }
        return plat_set_wall_time(t) == 0 ? 0 : -1;
    }
    errno = ENOTTY;
    return -1;
}
#endif

}  // namespace

int plat_dev_open(const char* unit_path, int flags)
{
    std::string host = plat_path(unit_path);
#ifndef UNIT_BOARD
    if (fb_dev_is_path(unit_path)) return fb_dev_open(flags);
    if (const Local_Dev* dev = local_dev_for_path(unit_path)) return local_dev_open(dev, flags);
    struct stat st;
    if (host == plat_path(kRtcPath) && stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return open_rtc(host);
    if (stat(host.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        std::lock_guard<std::mutex> g(link_table.lock);
        Dev_Link* slot = nullptr;
        for (auto& l : link_table.links)
            if (l.event_fd < 0) {
                slot = &l;
                break;
            }
        if (slot == nullptr) {
            errno = EMFILE;
            return -1;
        }
        int ev = connect_channel(host, kDevChannelEvents);
        if (ev < 0) return -1;
        int ctl = connect_channel(host, kDevChannelControl);
        if (ctl < 0) {
            int e = errno;
            close(ev);
            errno = e;
            return -1;
        }
        slot->event_fd = ev;
        slot->control_fd = ctl;
        return ev;
    }
#endif
    return open(host.c_str(), flags | O_CLOEXEC);
}

ssize_t plat_dev_read(int fd, void* buffer, size_t length)
{
#ifndef UNIT_BOARD
    if (const Local_Dev* dev = local_dev_of(fd))
        return dev->read != nullptr ? dev->read(fd, buffer, length) : 0;
#endif
    for (;;) {
        ssize_t n = read(fd, buffer, length);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

int plat_dev_poll(int fd, short events, int timeout_ms)
{
#ifndef UNIT_BOARD
    if (const Local_Dev* dev = local_dev_of(fd))
        return dev->poll != nullptr ? dev->poll(fd, events) : (events & (POLLIN | POLLOUT));
#endif
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = poll(&p, 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n;
        return p.revents != 0 ? p.revents : 0;
    }
}

int plat_dev_ioctl(int fd, unsigned long request, void* arg)
{
#ifndef UNIT_BOARD
    if (const Local_Dev* dev = local_dev_of(fd)) {
        // A driver's request is not a cancellation point: a cancel waits for
        // its end, so the stand-in's locks and buffers stay whole.
        int old = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
        const int r = dev->ioctl(fd, request, arg);
        pthread_setcancelstate(old, nullptr);
        return r;
    }
    std::unique_lock<std::mutex> g(link_table.lock);
    Dev_Link* link = find_link(fd);
    if (link != nullptr) {
        uint32_t size = _IOC_SIZE(request);
        uint32_t dir = _IOC_DIR(request);
        if (size > kDevMaxArg || (size > 0 && arg == nullptr)) {
            errno = EINVAL;
            return -1;
        }
        uint8_t* req = link_table.req.data();
        put_u32(req, static_cast<uint32_t>(request));
        uint32_t out_len = (dir & _IOC_WRITE) ? size : 0;
        const bool posted = dir == _IOC_WRITE;
        put_u32(req + 4, out_len | (posted ? kDevStamped : 0));
        if (out_len > 0) memcpy(req + 8, arg, out_len);
        size_t req_len = 8 + out_len;
        if (posted) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const uint64_t us = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
            put_u32(req + req_len, static_cast<uint32_t>(us));
            put_u32(req + req_len + 4, static_cast<uint32_t>(us >> 32));
            req_len += 8;
        }
        // Room for one more unanswered write; a request that waits reads
        // every earlier answer first, so its own is the next one.
        // (A refusal found here is said there; a broken stream fails below.)
        settle_posted(*link, !posted || link->posted_count == kMaxPosted);
        plat_trace("dev-ioctl", "0x%lx", request);
        if (send(link->control_fd, req, req_len, MSG_NOSIGNAL) < 0) return -1;
        if (posted) {
            link->posted[(link->posted_head + link->posted_count) % kMaxPosted] = static_cast<uint32_t>(request);
            link->posted_count++;
            return 0;
        }
        uint8_t* rep = link_table.rep.data();
        ssize_t n = take_answer(*link, rep, link_table.rep.size(), true);
        if (n < 0) return -1;
        plat_trace("dev-ioctl-done", "0x%lx", request);
        int32_t result = static_cast<int32_t>(get_u32(rep));
        int32_t err = static_cast<int32_t>(get_u32(rep + 4));
        uint32_t len = get_u32(rep + 8);
        if (len > static_cast<uint32_t>(n) - 12) len = static_cast<uint32_t>(n) - 12;
        if ((dir & _IOC_READ) && arg != nullptr) memcpy(arg, rep + 12, len < size ? len : size);
        if (result < 0) errno = err;
        return result;
    }
    g.unlock();
    if (is_rtc(fd)) return rtc_ioctl(request, arg);
    if (fb_dev_owns(fd)) return fb_dev_ioctl(fd, request, arg);
    if (is_wext_scan(request)) return wext_ioctl(request, arg);
#endif
    return ioctl(fd, request, arg);
}

int plat_dev_flush(int fd)
{
#ifndef UNIT_BOARD
    std::lock_guard<std::mutex> g(link_table.lock);
    Dev_Link* link = find_link(fd);
    if (link != nullptr) return settle_posted(*link, true);
#endif
    (void)fd;
    return 0;
}

int plat_dev_close(int fd)
{
#ifndef UNIT_BOARD
    if (local_dev_of(fd) != nullptr) {
        local_dev_close(fd);
        return 0;
    }
    std::lock_guard<std::mutex> g(link_table.lock);
    Dev_Link* link = find_link(fd);
    if (link != nullptr) {
        settle_posted(*link, true);  // a refused write is still said
        link->posted_count = 0;
        close(link->control_fd);
        link->event_fd = -1;
        link->control_fd = -1;
    }
    forget_rtc(fd);
    fb_dev_close(fd);
#endif
    return close(fd);
}

ssize_t plat_dev_write(int fd, const void* buffer, size_t length)
{
#ifndef UNIT_BOARD
    if (fb_dev_owns(fd)) return fb_dev_write(fd, buffer, length);
#endif
    for (;;) {
        ssize_t n = write(fd, buffer, length);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

void* plat_dev_mmap(int fd, size_t length, int prot, int flags, off_t offset)
{
#ifndef UNIT_BOARD
    if (fb_dev_owns(fd)) return fb_dev_mmap(fd, length, prot, flags, offset);
    if (const Local_Dev* dev = local_dev_of(fd)) return dev->mmap(fd, length, prot, flags, offset);
#endif
    return mmap(nullptr, length, prot, flags, fd, offset);
}

int plat_dev_munmap(void* address, size_t length)
{
#ifndef UNIT_BOARD
    if (plat_arena_addr(address) != 0) return 0;
#endif
    return munmap(address, length);
}
