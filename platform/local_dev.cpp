// The table of in-process device stand-ins and the descriptors they own.
#include "platform/local_dev.h"

#ifndef UNIT_BOARD
#include "platform/av_devices.h"
#include "platform/build_tree.h"
#include "platform/unit_root.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

// Defined when the program links the stand-ins itself (platform_av).
extern "C" const Local_Dev* unit_av_devices(size_t* count) __attribute__((weak));

namespace {

// The devices of the codec module (platform/av_devices.h).
constexpr const char* kModuleDevices[] = {"/dev/video0", "/dev/w55fa92_264enc", "/dev/w55fa92_264dec", "/dev/vpe",
                                          "/dev/video1"};
constexpr const char* kModuleName = "platform/libunit_av_devices.so";

// The module of the running program's build tree, or the one
// UNIT_AV_DEVICES names.
std::string module_path()
{
    if (const char* env = getenv("UNIT_AV_DEVICES"); env != nullptr && *env != '\0') return env;
    return plat_build_tree_file(kModuleName);
}

struct Module_Rows {
    const Local_Dev* rows = nullptr;
    size_t count = 0;
};

// Loaded once, at the first open of one of its devices.
const Module_Rows& module_rows()
{
    static const Module_Rows rows = [] {
        Module_Rows r;
        if (unit_av_devices != nullptr) {
            r.rows = unit_av_devices(&r.count);
            return r;
        }
        const std::string path = module_path();
        void* module = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        using Rows_Fn = const Local_Dev* (*)(size_t*);
        auto fn = module != nullptr ? reinterpret_cast<Rows_Fn>(dlsym(module, "unit_av_devices")) : nullptr;
        if (fn == nullptr) {
            printf("local devices: the camera, codec and scaler stand-ins are missing (%s): %s\n",
                   path.empty() ? kModuleName : path.c_str(), module == nullptr ? dlerror() : "no table");
            fflush(stdout);
            return r;
        }
        r.rows = fn(&r.count);
        return r;
    }();
    return rows;
}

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
    bool ours = false;
    for (const char* d : kModuleDevices) ours = ours || host == plat_path(d);
    if (!ours) return nullptr;
    const Module_Rows& m = module_rows();
    for (size_t i = 0; i < m.count; i++)
        if (host == plat_path(m.rows[i].unit_path)) return &m.rows[i];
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
