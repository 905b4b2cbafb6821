// A signed 20 MiB firmware package of 200 files installed through the SD
// card's path (listing, unpack, signature over every file, the items'
// checks, each file copied through a temporary, synced and renamed), against
// a plain `unzip` of the same package and one `cp` of its files into the
// same folder, in the same run. Medians of the runs (default 3, taken in
// turns); goal: at most 2x the plain unpack and copy. Fails when an install
// fails or a file differs.
#include "bench_build_dir.h"
#include "net/upgrade/upgrade.h"
#include "platform/unit_root.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFiles = 200;
constexpr size_t kFileSize = (20u << 20) / kFiles;

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int run(const std::vector<std::string>& argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

std::string read_host(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    char dir[] = "/tmp/bench-fw-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    const std::string root = dir;
    plat_set_root(root);
    for (const char* d : {"/mnt/nand1-1", "/mnt/nand1-2/dest", "/mnt/sdcard/Kw208_FwUpdate", "/sim", "/pkg/fw/firmware",
                          "/plain/dest"})
        plat_mkdirs(d);
    const std::string key = read_host(std::string(BENCH_BUILD_DIR) + "/fw_key/upgrade_key.pem");
    if (key.empty() || plat_write_file_atomic(UPGRADE_KEY_FILE, key.data(), key.size()) != 0) {
        fprintf(stderr, "bench_fw_install: no test key in %s/fw_key\n", BENCH_BUILD_DIR);
        return 1;
    }
    // 200 files of incompressible bytes and their items.
    std::string ini = "[DEVICE TYPE]\r\nKW208-a1.2\r\n[FIRMWARE VER]\r\nV9.9.9\r\n[FIRMWARE PARSER]\r\n";
    std::vector<std::string> names;
    uint32_t x = 12345;
    for (int i = 0; i < kFiles; i++) {
        char name[32];
        snprintf(name, sizeof name, "f%03d.bin", i);
        names.push_back(name);
        std::string bytes(kFileSize, '\0');
        for (auto& c : bytes) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 23);
        }
        std::ofstream(root + "/pkg/fw/firmware/" + name, std::ios::binary) << bytes;
        ini += std::string(name) + " = /mnt/nand1-2/dest/" + name + "\r\n";
    }
    ini += "[END]\r\n[FIRMWARE RESET]\r\nENABLE=0\r\n[END]\r\n";
    std::ofstream(root + "/pkg/fw/upgrade.ini", std::ios::binary) << ini;
    const std::string pkg = root + "/mnt/sdcard/Kw208_FwUpdate/fw.zip";
    if (run({std::string(BENCH_BUILD_DIR) + "/tools/make_fw_package/make_fw_package", root + "/pkg/fw", pkg}) != 0) {
        fprintf(stderr, "bench_fw_install: make_fw_package failed\n");
        return 1;
    }
    std::vector<double> unit_s, plain_s;
    bool ok = true;
    for (int r = 0; r < runs && ok; r++) {
        // The plain unpack and copy.
        run({"rm", "-rf", root + "/plain/x"});
        auto t0 = std::chrono::steady_clock::now();
        ok = run({"unzip", "-o", "-q", pkg, "-d", root + "/plain/x"}) == 0;
        std::vector<std::string> cp = {"cp", "-f"};
        for (const auto& n : names) cp.push_back(root + "/plain/x/fw/firmware/" + n);
        cp.push_back(root + "/plain/dest/");
        ok = ok && run(cp) == 0;
        plain_s.push_back(seconds_since(t0));
        // The unit's install.
        t0 = std::chrono::steady_clock::now();
        ok = ok && start_updatefile_and_reboot_forsdcard(0, "/mnt/sdcard/Kw208_FwUpdate/fw.zip") == 1;
        unit_s.push_back(seconds_since(t0));
        for (int i = 0; ok && i < kFiles; i += 37)
            ok = read_host(root + "/mnt/nand1-2/dest/" + names[i]) == read_host(root + "/pkg/fw/firmware/" + names[i]);
    }
    run({"rm", "-rf", root});
    if (!ok) {
        printf("bench_fw_install: the install failed or a file differs\n");
        return 1;
    }
    const double u = median(unit_s), p = median(plain_s);
    printf("bench_fw_install: %d files, %zu KiB each, %d runs: install %.3f s (median), unzip and cp %.3f s: %.2fx "
           "(goal at most 2x): %s\n",
           kFiles, kFileSize / 1024, runs, u, p, u / p, u / p <= 2.0 ? "MET" : "NOT MET");
    return 0;
}
