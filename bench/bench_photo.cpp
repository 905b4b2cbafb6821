// 100 photos of the simulated camera's picture through the unit's capture
// road (API_JpegCaptureStart and API_JpegCaptureing: the frame copied into
// the JPEG engine stand-in's buffer, the thumbnail, the EXIF block, the
// primary picture, the file written and synced) against a bare libjpeg
// encode and write of the same pictures at the same quality in the same
// run: each side twice, alternating, the faster run counted. Every photo is
// read back by exiftool (the program fails otherwise). Goal: at most 1.3x.
//   bench_photo [folder]   (default /tmp: the folder's file system is measured too)
#include "media/photo/jpeg_photo.h"
#include "media/photo/photo.h"
#include "platform/camera_shm.h"
#include "platform/jpeg_dev.h"
#include "platform/soc_video.h"
#include "platform/unit_root.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <jpeglib.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPhotos = 100;
constexpr int kW = VIDEO_SENSOR_WIDTH, kH = VIDEO_SENSOR_HEIGHT;

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The unit's road: arm, hand the capture buffer in.
double unit_road(const std::vector<std::vector<uint8_t>>& frames, int run)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kPhotos; i++) {
        char name[32];
        snprintf(name, sizeof name, "u%d_%03d.jpg", run, i);
        if (API_JpegCaptureStart(name, nullptr) != 0 || API_JpegCaptureing(frames[i].data(), 1, kW, kH) != 0) {
            fprintf(stderr, "bench_photo: photo %s failed\n", name);
            exit(1);
        }
    }
    return seconds_since(t0);
}

// The bare road: the packed picture as YCbCr rows straight into libjpeg, the
// file written and synced.
double bare_road(const std::vector<std::vector<uint8_t>>& frames, const std::string& dir, int run)
{
    std::vector<uint8_t> row(kW * 3);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kPhotos; i++) {
        jpeg_compress_struct c{};
        jpeg_error_mgr err{};
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        unsigned char* mem = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&c, &mem, &size);
        c.image_width = kW;
        c.image_height = kH;
        c.input_components = 3;
        c.in_color_space = JCS_YCbCr;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, kJpegEngineQuality, TRUE);
        jpeg_start_compress(&c, TRUE);
        const uint8_t* packed = frames[i].data() + VIDEO_PACKED_OFFSET;
        while (c.next_scanline < c.image_height) {
            const uint8_t* line = packed + static_cast<size_t>(c.next_scanline) * VIDEO_PACKED_STRIDE;
            for (int x = 0; x < kW; x++) {
                row[x * 3] = line[x * 2];
                row[x * 3 + 1] = line[(x & ~1) * 2 + 1];
                row[x * 3 + 2] = line[(x & ~1) * 2 + 3];
            }
            JSAMPROW r = row.data();
            jpeg_write_scanlines(&c, &r, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        char name[64];
        snprintf(name, sizeof name, "/b%d_%03d.jpg", run, i);
        const int fd = open((dir + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, mem, size) != static_cast<ssize_t>(size) || fsync(fd) != 0) {
            fprintf(stderr, "bench_photo: %s not written\n", name);
            exit(1);
        }
        close(fd);
        free(mem);
    }
    return seconds_since(t0);
}

// Lines of "exiftool -T -ModifyDate <dir>" (tag 0x0132, DateTime) that hold a date.
int dated_photos(const std::string& dir)
{
    int p[2];
    if (pipe(p) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        close(p[1]);
        execl("/usr/bin/exiftool", "exiftool", "-q", "-T", "-ModifyDate", dir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(p[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    int dated = 0;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        dated += line.size() == 19 && line[4] == ':' && line[13] == ':';
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return dated;
}

}  // namespace

int main(int argc, char** argv)
{
    // The folder to run in (its file system's syncs are part of both roads).
    std::string where = argc > 1 ? argv[1] : "/tmp";
    std::string made = where + "/bench-photo-XXXXXX";
    std::vector<char> name(made.begin(), made.end());
    name.push_back('\0');
    char* dir = mkdtemp(name.data());
    if (dir == nullptr) return 1;
    plat_set_root(dir);
    plat_mkdirs("/sys/class/video4linux/video1");
    plat_mkdirs("/mnt/nand1-2/photo");
    plat_mkdirs("/bare");
    if (freopen("/dev/null", "w", stdout) == nullptr) return 1;  // the unit's lines
    jpegState_lock_init();

    std::vector<std::vector<uint8_t>> frames(kPhotos);
    std::vector<uint8_t> picture(camera_shm::kFrameBytes);
    for (int i = 0; i < kPhotos; i++) {
        camera_shm::draw_picture(picture.data(), static_cast<uint32_t>(i + 1), true, 52);
        frames[i].assign(VIDEO_PACKED_OFFSET + VIDEO_PACKED_STRIDE * kH, 0);
        for (int y = 0; y < kH; y++)
            memcpy(frames[i].data() + VIDEO_PACKED_OFFSET + static_cast<size_t>(y) * VIDEO_PACKED_STRIDE,
                   picture.data() + static_cast<size_t>(y) * kW * 2, kW * 2);
    }
    const std::string bare_dir = std::string(dir) + "/bare";
    double unit = 1e9, bare = 1e9;
    for (int run = 0; run < 2; run++) {
        const double b = bare_road(frames, bare_dir, run);
        const double u = unit_road(frames, run);
        bare = std::min(bare, b);
        unit = std::min(unit, u);
    }
    const int dated = dated_photos(std::string(dir) + "/mnt/nand1-2/photo");
    fprintf(stderr, "bench_photo: %d photos: unit road %.2f ms a photo, bare libjpeg encode and write %.2f ms: %.2fx "
                    "(goal at most 1.3x): %s; exiftool read %d of %d photos with their date\n",
            kPhotos, unit * 1000 / kPhotos, bare * 1000 / kPhotos, unit / bare, unit / bare <= 1.3 ? "MET" : "NOT MET",
            dated, 2 * kPhotos);
    std::string rm = dir;
    if (fork() == 0) {
        execl("/bin/rm", "rm", "-rf", rm.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    wait(nullptr);
    return dated == 2 * kPhotos ? 0 : 1;
}
