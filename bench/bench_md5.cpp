// MD5 of a 64 MiB file through FileMd5_Calculate (512-byte reads, as the
// download client and the resource transfer use it) against md5sum on the
// same file in the same run. Prints both times, the ratio and whether the
// digests agree.
#include "base/util/md5.h"
#include "platform/unit_root.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t kSize = 64u << 20;

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// md5sum's hex digest of the file, or "".
std::string md5sum(const std::string& path)
{
    int p[2];
    if (pipe(p) != 0) return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        close(p[1]);
        execl("/usr/bin/md5sum", "md5sum", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(p[1]);
    char buf[128];
    ssize_t n = read(p[0], buf, sizeof buf);
    close(p[0]);
    int st;
    waitpid(pid, &st, 0);
    return n >= 32 ? std::string(buf, 32) : "";
}

}  // namespace

int main()
{
    char dir[] = "/tmp/bench-md5-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    plat_set_root(dir);
    const std::string file = std::string(dir) + "/data.bin";
    {
        FILE* f = fopen(file.c_str(), "wb");
        if (f == nullptr) return 1;
        uint32_t x = 1;
        std::string block(1 << 16, '\0');
        for (size_t done = 0; done < kSize; done += block.size()) {
            for (auto& c : block) {
                x = x * 1664525u + 1013904223u;
                c = static_cast<char>(x >> 24);
            }
            fwrite(block.data(), 1, block.size(), f);
        }
        fclose(f);
    }
    // Both read the file from the page cache: warm it once.
    md5sum(file);

    uint8_t digest[MD5_DIGEST_SIZE];
    auto t0 = std::chrono::steady_clock::now();
    int r = FileMd5_Calculate("/data.bin", digest);
    double ours = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    std::string theirs_hex = md5sum(file);
    double theirs = seconds_since(t0);

    char hex[33];
    for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    printf("file:        %zu MiB\n", kSize >> 20);
    printf("ours:        %.3f s  %.0f MiB/s  %s\n", ours, (kSize >> 20) / ours, r == 0 ? hex : "(failed)");
    printf("md5sum:      %.3f s  %.0f MiB/s  %s\n", theirs, (kSize >> 20) / theirs, theirs_hex.c_str());
    printf("ratio:       %.2f (ours / md5sum time)\n", ours / theirs);
    printf("digests:     %s\n", r == 0 && theirs_hex == hex ? "agree" : "DIFFER");
    unlink(file.c_str());
    rmdir(dir);
    return r == 0 && theirs_hex == hex ? 0 : 1;
}
