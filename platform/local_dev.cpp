// The table of in-process device stand-ins and the descriptors they own.
#include "platform/local_dev.h"

#ifndef UNIT_BOARD
#include "platform/h264dec_dev.h"
#include "platform/h264enc_dev.h"
#include "platform/jpeg_dev.h"
#include "platform/unit_root.h"
#include "platform/video_dev.h"
#include "platform/vpe_dev.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

const Local_Dev kDevices[] = {
    {"/dev/video0", video_dev_open, video_dev_ioctl, video_dev_mmap, video_dev_close, nullptr, nullptr},
    {"/dev/w55fa92_264enc", h264enc_dev_open, h264enc_dev_ioctl, h264enc_dev_mmap, h264enc_dev_close, nullptr,
     nullptr},
    {"/dev/w55fa92_264dec", h264dec_dev_open, h264dec_dev_ioctl, h264dec_dev_mmap, h264dec_dev_close, nullptr,
     nullptr},
    {"/dev/vpe", vpe_dev_open, vpe_dev_ioctl, vpe_dev_mmap, vpe_dev_close, nullptr, nullptr},
    {"/dev/video1", jpeg_dev_open, jpeg_dev_ioctl, jpeg_dev_mmap, jpeg_dev_close, jpeg_dev_read, jpeg_dev_poll},
};

constexpr size_t kMaxOpen = 16;
// The lock orders the changes; the slots are atomics too, because a media
// thread's clean-up handler closes its device while the thread is being
// cancelled inside a wait, where ThreadSanitizer does not see the lock taken.
struct Open_Table {
    std::mutex lock;
    std::array<std::atomic<int>, kMaxOpen> fd{};
    std::array<std::atomic<const Local_Dev*>, kMaxOpen> dev{};
};
Open_Table opened;

}  // namespace

const Local_Dev* local_dev_for_path(const char* unit_path)
{
    if (unit_path == nullptr) return nullptr;
    const std::string host = plat_path(unit_path);
    for (const Local_Dev& d : kDevices)
        if (host == plat_path(d.unit_path)) return &d;
    return nullptr;
}

int local_dev_open(const Local_Dev* dev, int flags)
{
    const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    {
        std::lock_guard<std::mutex> g(opened.lock);
        size_t i = 0;
        while (i < kMaxOpen && opened.dev[i] != nullptr) i++;
        if (i == kMaxOpen) {
            close(fd);
            errno = EMFILE;
            return -1;
        }
        opened.fd[i] = fd;
        opened.dev[i] = dev;
    }
    if (dev->open(fd, flags) != 0) {
        const int e = errno;
        std::lock_guard<std::mutex> g(opened.lock);
        for (size_t i = 0; i < kMaxOpen; i++)
            if (opened.dev[i] != nullptr && opened.fd[i] == fd) opened.dev[i] = nullptr;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

const Local_Dev* local_dev_of(int fd)
{
    std::lock_guard<std::mutex> g(opened.lock);
    for (size_t i = 0; i < kMaxOpen; i++)
        if (opened.dev[i] != nullptr && opened.fd[i] == fd) return opened.dev[i];
    return nullptr;
}

void local_dev_close(int fd)
{
    const Local_Dev* dev = local_dev_of(fd);
    if (dev == nullptr) return;
    dev->close(fd);
    {
        std::lock_guard<std::mutex> g(opened.lock);
        for (size_t i = 0; i < kMaxOpen; i++)
            if (opened.dev[i] != nullptr && opened.fd[i] == fd) opened.dev[i] = nullptr;
    }
    close(fd);
}
#endif
