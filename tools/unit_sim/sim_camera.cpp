// The camera input behind /dev/video0: while the unit holds the capture open
// (a connection on <root>/dev/video0), 640x480 pictures at 20 frames a second
// of unit time go into the frame ring <root>/dev/video0.shm, each announced
// on every connection (platform/camera_shm.h). The picture is the bus video
// source that is on (sim_bus_video_source: a door station from its call or
// the unit's request, a bus camera while its request stands), else the idle
// source: a moving pattern in the source's colours, the source's name at the
// bottom right above the band and, at the bottom, a band of blocks with the
// frame number and the source's bus address; a quad-split unit's picture is
// cut in four, each quadrant named by its source. The sensor controls the
// unit writes change the picture above the band (the band stays readable).
#include "platform/camera_shm.h"
#include "tools/unit_sim/sim.h"
#include "tools/unit_sim/sim_bus.h"
#include "tools/unit_sim/sim_camera.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/build_tree.h"
#include "tools/unit_sim/sim_video_file.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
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
    // The sensor controls the unit wrote (1 brightness, 2 contrast, 3 colour,
    // 4 standard), kept across opens as a sensor keeps its registers.
    std::array<int32_t, 5> control{};
    std::array<bool, 5> control_set{};
};
Camera cam;

const char* const kControlName[5] = {"", "brightness", "contrast", "colour", "standard"};

// What the unit writes at step 5 (its factory picture) under each standard:
// the picture is drawn as it is there and changed relative to it.
constexpr int8_t kBrightAtFive = static_cast<int8_t>(224);
constexpr int kContrastAtFive = 128;
constexpr int kColourAtFive[2] = {192, 160};  // U and V, PAL and NTSC

int standard() { return cam.control_set[4] ? (cam.control[4] != 0 ? 1 : 0) : 1; }

uint8_t clamp8(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }

// The controls applied to the rows above the band: luma offset by the
// signed brightness byte and scaled by contrast/128, chroma scaled by the
// colour's U and V against step 5's.
void apply_controls(uint8_t* frame)
{
    using namespace camera_shm;
    const int offset = cam.control_set[1] ? static_cast<int8_t>(cam.control[1] & 0xFF) - kBrightAtFive : 0;
    const int gain = cam.control_set[2] ? cam.control[2] & 0xFF : kContrastAtFive;
    const int at_five = kColourAtFive[standard()];
    const int u_gain = cam.control_set[3] ? (cam.control[3] >> 16) & 0xFF : at_five;
    const int v_gain = cam.control_set[3] ? cam.control[3] & 0xFF : at_five;
    if (offset == 0 && gain == kContrastAtFive && u_gain == at_five && v_gain == at_five) return;
    const size_t bytes = static_cast<size_t>(kBandNumberY) * kWidth * 2;
    for (size_t i = 0; i < bytes; i += 4) {
        uint8_t* p = frame + i;  // Y0 U Y1 V
        p[0] = clamp8(16 + (p[0] - 16) * gain / kContrastAtFive + offset);
        p[2] = clamp8(16 + (p[2] - 16) * gain / kContrastAtFive + offset);
        p[1] = clamp8(128 + (p[1] - 128) * u_gain / at_five);
        p[3] = clamp8(128 + (p[3] - 128) * v_gain / at_five);
    }
}

// A control packet from the capture stand-in.
void take_control(const uint8_t* p, ssize_t n)
{
    if (n != static_cast<ssize_t>(camera_shm::kControlSize) || camera_shm::get32(p) != camera_shm::kControlMagic) {
        sim_log("camera", "a packet of %zd bytes from the capture that is no control: ignored", n);
        return;
    }
    const uint32_t id = camera_shm::get32(p + 4);
    const int32_t value = static_cast<int32_t>(camera_shm::get32(p + 8));
    if (id < 1 || id > 4) {
        sim_log("camera", "control %u is none of the sensor's: ignored", id);
        return;
    }
    cam.control[id] = value;
    cam.control_set[id] = true;
    sim_log("camera", "control %s %d", kControlName[id], value);
}

std::string controls_text()
{
    std::string t = "controls:";
    for (int id = 1; id <= 4; id++) {
        char v[48];
        if (!cam.control_set[id]) snprintf(v, sizeof v, " %s unset", kControlName[id]);
        else if (id == 3) snprintf(v, sizeof v, " %s 0x%06x", kControlName[id], static_cast<unsigned>(cam.control[id]));
        else snprintf(v, sizeof v, " %s %d", kControlName[id], cam.control[id]);
        t += v;
        if (id < 4) t += ",";
    }
    return t + (standard() != 0 ? " (NTSC)" : " (PAL)");
}

// A video file played in place of the pattern (camera-file), looped, each
// picture scaled to 640x480 with the band drawn over it; read by the
// video-file module (sim_video_file.h), loaded at the first file.
struct File_Source {
    std::string path;
    void* reader = nullptr;
};
File_Source file;

struct Video_File_Module {
    decltype(&sim_video_file_open) open = nullptr;
    decltype(&sim_video_file_picture) picture = nullptr;
    decltype(&sim_video_file_close) close = nullptr;
};

// The module's functions, or nullptr members with the reason in why.
const Video_File_Module& video_file_module(std::string& why)
{
    static std::string failed;
    static const Video_File_Module m = [] {
        Video_File_Module v;
        const std::string path = plat_build_tree_file("tools/unit_sim/libsim_video_file.so");
        void* h = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            failed = path.empty() ? std::string("no libsim_video_file.so in the build tree") : dlerror();
            return v;
        }
        v.open = reinterpret_cast<decltype(v.open)>(dlsym(h, "sim_video_file_open"));
        v.picture = reinterpret_cast<decltype(v.picture)>(dlsym(h, "sim_video_file_picture"));
        v.close = reinterpret_cast<decltype(v.close)>(dlsym(h, "sim_video_file_close"));
        if (v.open == nullptr || v.picture == nullptr || v.close == nullptr) {
            failed = "libsim_video_file.so lacks its functions";
            v = Video_File_Module{};
        }
        return v;
    }();
    why = failed;
    return m;
}

// The source's name, white on a black box at the bottom right of the
// picture, just above the band: away from the places the unit's pages draw
// on the video (the call counter and the caller's name at the top left,
// the sprites along the top, the prompts in the middle).
constexpr uint32_t kNamePx = 32, kNameMargin = 6;
constexpr uint32_t kNameRight = camera_shm::kWidth - 16;         // the box's right edge (excluded)
constexpr uint32_t kNameBottom = camera_shm::kBandNumberY - 8;   // and its bottom edge (excluded)
struct Name_Font {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    bool tried = false;
};
Name_Font font;

// The name in px-pixel letters on its box, the box's bottom right corner at
// (right, bottom), excluded.
void draw_name_at(uint8_t* frame, const std::string& name, uint32_t right, uint32_t bottom, uint32_t px)
{
    using namespace camera_shm;
    if (!font.tried) {
        font.tried = true;
        if (FT_Init_FreeType(&font.lib) != 0 || FT_New_Face(font.lib, SIM_CAMERA_FONT, 0, &font.face) != 0) {
            sim_log("camera", "no font %s: the picture carries no source name", SIM_CAMERA_FONT);
            font.face = nullptr;
        }
    }
    if (font.face == nullptr || FT_Set_Pixel_Sizes(font.face, 0, px) != 0) return;
    // The pen's advance first, for the box.
    uint32_t width = 0;
    for (unsigned char c : name)
        if (FT_Load_Char(font.face, c, FT_LOAD_DEFAULT) == 0) width += static_cast<uint32_t>(font.face->glyph->advance.x >> 6);
    const uint32_t box_w = std::min(width + 2 * kNameMargin, right);
    const uint32_t box_h = std::min(px + 2 * kNameMargin, bottom);
    const uint32_t box_x = right - box_w, box_y = bottom - box_h;
    for (uint32_t y = box_y; y < box_y + box_h; y++)
        for (uint32_t x = box_x; x < box_x + box_w; x++) put_ycc(frame + static_cast<size_t>(y) * kWidth * 2, x, 16, 128, 128);
    const int baseline = static_cast<int>(box_y + kNameMargin) + static_cast<int>(font.face->size->metrics.ascender >> 6);
    int pen = static_cast<int>(box_x + kNameMargin);
    for (unsigned char c : name) {
        if (FT_Load_Char(font.face, c, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot g = font.face->glyph;
        for (unsigned r = 0; r < g->bitmap.rows; r++) {
            const int y = baseline - g->bitmap_top + static_cast<int>(r);
            if (y < static_cast<int>(box_y) || y >= static_cast<int>(box_y + box_h)) continue;
            for (unsigned col = 0; col < g->bitmap.width; col++) {
                const int x = pen + g->bitmap_left + static_cast<int>(col);
                if (x < static_cast<int>(box_x) || x >= static_cast<int>(box_x + box_w)) continue;
                const uint8_t ink = g->bitmap.buffer[r * static_cast<unsigned>(g->bitmap.pitch) + col];
                if (ink >= 128)
                    put_ycc(frame + static_cast<size_t>(y) * kWidth * 2, static_cast<uint32_t>(x), 235, 128, 128);
            }
        }
        pen += static_cast<int>(g->advance.x >> 6);
    }
}

void draw_name(uint8_t* frame, const std::string& name) { draw_name_at(frame, name, kNameRight, kNameBottom, kNamePx); }

void close_file()
{
    std::string why;
    if (file.reader != nullptr) video_file_module(why).close(file.reader);
    file = File_Source{};
}

// Opens the file; the one playing goes on when it cannot be played.
bool open_file(const std::string& path, std::string& why)
{
    const Video_File_Module& m = video_file_module(why);
    if (m.open == nullptr) {
        why = "video files cannot be read: " + why;
        return false;
    }
    char reason[512] = "";
    void* reader = m.open(path.c_str(), reason, sizeof reason);
    if (reader == nullptr) {
        why = reason;
        return false;
    }
    close_file();
    file.path = path;
    file.reader = reader;
    return true;
}

// The file's next picture into the packed frame; false when none came.
bool file_picture(uint8_t* out)
{
    std::string why;
    return video_file_module(why).picture(file.reader, out, camera_shm::kWidth, camera_shm::kHeight) != 0;
}

// A quad-split unit's picture: the pattern cut into four quadrants of
// 320x240 by a black cross 4 pixels wide, each quadrant's source named in
// 24-pixel letters on a black box at its top right (clear of the monitor
// page's names along the quadrants' bottom left and of its top row), the
// unit's own address in the band.
constexpr uint32_t kQuadW = camera_shm::kWidth / 2, kQuadH = camera_shm::kHeight / 2, kCross = 4;
constexpr uint32_t kQuadNamePx = 24, kQuadNameRight = kQuadW - 12, kQuadNameBottom = 92;

void draw_quad_picture(uint8_t* frame, uint32_t number, uint16_t address, const std::array<std::string, 4>& names,
                       bool from_file)
{
    using namespace camera_shm;
    if (from_file) draw_band(frame, number, address);
    else draw_picture(frame, number, true, address);
    for (uint32_t y = 0; y < kBandNumberY; y++) {
        uint8_t* row = frame + static_cast<size_t>(y) * kWidth * 2;
        const bool across = y >= kQuadH - kCross / 2 && y < kQuadH + kCross / 2;
        const uint32_t from = across ? 0 : kQuadW - kCross / 2, to = across ? kWidth : kQuadW + kCross / 2;
        for (uint32_t x = from; x < to; x++) put_ycc(row, x, 16, 128, 128);
    }
    for (uint32_t q = 0; q < 4; q++)
        draw_name_at(frame, names[q], kQuadW * (q % 2) + kQuadNameRight, kQuadH * (q / 2) + kQuadNameBottom,
                     kQuadNamePx);
}

// The picture of the source that is on (or the idle one) into frame.
void draw_source(uint8_t* frame, uint32_t number, bool on, uint16_t address, const std::string& name)
{
    const bool from_file = file.reader != nullptr && file_picture(frame);
    std::array<std::string, 4> quadrants;
    std::array<uint16_t, 4> sources{};
    if (on && sim_bus_video_quadrants(quadrants, sources)) {
        draw_quad_picture(frame, number, address, quadrants, from_file);
        return;
    }
    if (from_file) camera_shm::draw_band(frame, number, address);
    else camera_shm::draw_picture(frame, number, on, address);
    draw_name(frame, name);
}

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
    uint8_t* picture = cam.ring + camera_shm::kHeaderSize + slot * camera_shm::kFrameBytes;
    draw_source(picture, n, door, cam.address, cam.source);
    apply_controls(picture);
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
        else if (n > 0) take_control(b, n);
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

// What the camera shows now, drawn afresh (the file's picture or the pattern
// for the bus source that is on), whether or not the unit captures.
void sim_camera_still(std::vector<uint8_t>& yuyv, std::string& source, uint16_t& address)
{
    std::string name;
    uint16_t at = 0;
    const bool door = sim_bus_video_source(name, at);
    source = door ? name : "idle";
    address = door ? at : 0;
    yuyv.assign(camera_shm::kFrameBytes, 0);
    draw_source(yuyv.data(), cam.number, door, address, source);
}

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
                    snprintf(t, sizeof t, "capture %s, %u frames made, %llu opens\nsource: %s (0x%02X)\n",
                             cam.clients.empty() ? "closed" : "open", cam.number,
                             static_cast<unsigned long long>(cam.opens), door ? name.c_str() : "idle",
                             door ? address : 0);
                    r = t;
                    std::array<std::string, 4> names;
                    std::array<uint16_t, 4> sources{};
                    if (door && sim_bus_video_quadrants(names, sources)) {
                        r += "quadrants:";
                        for (size_t i = 0; i < 4; i++) {
                            snprintf(t, sizeof t, "%s %s (0x%02X)", i > 0 ? "," : "", names[i].c_str(), sources[i]);
                            r += t;
                        }
                        r += "\n";
                    }
                    r += controls_text();
                    return true;
                });
    sim_command("camera-file", "camera-file <file>|off",
                "the camera shows a video file (looped, scaled to 640x480, the band over it) in place of its "
                "pattern; off: the pattern again",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() != 1) return false;
                    if (a[0] == "off") {
                        close_file();
                        return true;
                    }
                    if (!open_file(a[0], r)) return false;
                    sim_log("camera", "playing %s", a[0].c_str());
                    return true;
                });
    sim_at_stop(close_file);
    sim_log("camera", "serving %s", camera_shm::kSocketPath);
}
