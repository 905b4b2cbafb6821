// The camera input behind /dev/video0: while the unit holds the capture open
// (a connection on <root>/dev/video0), 640x480 pictures at 20 frames a second
// of unit time go into the frame ring <root>/dev/video0.shm, each announced
// on every connection (platform/camera_shm.h). The picture is the bus video
// source that is on (a door station from its call to its bye), else the idle
// source: a moving pattern in the source's colours and, at the bottom, a band
// of blocks with the frame number and the source's bus address.
#include "platform/camera_shm.h"
#include "tools/unit_sim/sim.h"
#include "tools/unit_sim/sim_bus.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t kFrameMs = 50;

struct Camera {
    int listen_fd = -1;
    uint8_t* ring = nullptr;
    std::vector<int> clients;
    uint32_t number = 0;      // frames made since start
    bool ticking = false;
    int64_t next_due = 0;
    std::string source = "idle";
    uint16_t address = 0;
    uint64_t opens = 0;
};
Camera cam;

void tick()
{
    if (cam.clients.empty()) {
        cam.ticking = false;
        return;
    }
    std::string name;
    uint16_t address = 0;
    const bool door = sim_bus_video_source(name, address);
    if (door != (cam.source != "idle") || (door && name != cam.source)) {
        cam.source = door ? name : "idle";
        cam.address = door ? address : 0;
        sim_log("camera", "source %s (0x%02X)", cam.source.c_str(), cam.address);
    }
    const uint32_t n = ++cam.number;
    const uint32_t slot = n % camera_shm::kSlots;
    camera_shm::store_slot_number(cam.ring, slot, 0);
    camera_shm::draw_picture(cam.ring + camera_shm::kHeaderSize + slot * camera_shm::kFrameBytes, n, door,
                             cam.address);
    camera_shm::store_slot_number(cam.ring, slot, n);
    uint8_t packet[camera_shm::kAnnounceSize];
    const uint64_t now = static_cast<uint64_t>(sim_now_ms());
    camera_shm::put32(packet, n);
    camera_shm::put32(packet + 4, slot);
    camera_shm::put32(packet + 8, static_cast<uint32_t>(now));
    camera_shm::put32(packet + 12, static_cast<uint32_t>(now >> 32));
    for (int fd : cam.clients) send(fd, packet, sizeof packet, MSG_DONTWAIT | MSG_NOSIGNAL);
    cam.next_due += kFrameMs;
    sim_after(std::max<int64_t>(0, cam.next_due - sim_now_ms()), tick);
}

void drop_client(int fd)
{
    sim_unwatch_fd(fd);
    close(fd);
    cam.clients.erase(std::remove(cam.clients.begin(), cam.clients.end(), fd), cam.clients.end());
    if (cam.clients.empty()) sim_log("camera", "capture closed after frame %u", cam.number);
}

void on_accept(int listen_fd)
{
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    cam.clients.push_back(fd);
    cam.opens++;
    if (cam.clients.size() == 1) sim_log("camera", "capture opened: 640x480 at 20 frames/s");
    sim_watch_fd(fd, [](int c) {
        uint8_t b[64];
        const ssize_t n = recv(c, b, sizeof b, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) drop_client(c);
    });
    if (!cam.ticking) {
        cam.ticking = true;
        cam.next_due = sim_now_ms();
        sim_after(0, tick);
    }
}

bool make_ring()
{
    const std::string path = sim_path(camera_shm::kShmPath);
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(camera_shm::kFileSize)) != 0) {
        if (fd >= 0) close(fd);
        sim_log("camera", "cannot make %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    void* m = mmap(nullptr, camera_shm::kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (m == MAP_FAILED) return false;
    cam.ring = static_cast<uint8_t*>(m);
    using namespace camera_shm;
    put32(cam.ring + 4 * W_WIDTH, kWidth);
    put32(cam.ring + 4 * W_HEIGHT, kHeight);
    put32(cam.ring + 4 * W_SLOTS, kSlots);
    put32(cam.ring + 4 * W_FRAME_BYTES, static_cast<uint32_t>(kFrameBytes));
    put32(cam.ring + 4 * W_MAGIC, kMagic);
    return true;
}

}  // namespace

void sim_camera_start()
{
    if (!make_ring()) return;
    cam.listen_fd = sim_listen_device("camera", camera_shm::kSocketPath, 8);
    if (cam.listen_fd < 0) return;
    sim_watch_fd(cam.listen_fd, on_accept);
    sim_command("camera", "camera", "the camera input: whether the unit captures, frames made, the video source",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (!a.empty()) return false;
                    std::string name;
                    uint16_t address = 0;
                    const bool door = sim_bus_video_source(name, address);
                    char t[200];
                    snprintf(t, sizeof t, "capture %s, %u frames made, %llu opens\nsource: %s (0x%02X)",
                             cam.clients.empty() ? "closed" : "open", cam.number,
                             static_cast<unsigned long long>(cam.opens), door ? name.c_str() : "idle",
                             door ? address : 0);
                    r = t;
                    return true;
                });
    sim_log("camera", "serving %s", camera_shm::kSocketPath);
}
