// The MCU link: what a send costs the caller (one copy into the ring, never a
// wait on the port), how fast a burst of 16 queued frames leaves on a
// pseudo-terminal, and how many bytes a second the frame parser takes.
#include "base/mcu/mcu_uart.h"
#include "platform/hook.h"
#include "platform/unit_root.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBursts = 200;
constexpr int kFrameBytes = 7;  // a 2-byte payload

size_t drain(int master, size_t want)
{
    size_t got = 0;
    uint8_t buf[4096];
    auto end = Clock::now() + std::chrono::seconds(10);
    while (got < want && Clock::now() < end) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) got += static_cast<size_t>(n);
    }
    return got;
}

}  // namespace

int main()
{
    char root[] = "/tmp/bench-root-XXXXXX";
    if (mkdtemp(root) == nullptr) return 1;
    plat_set_root(root);
    plat_mkdirs("/dev");
    hook_set_quiet(true);
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
    int keep = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (keep < 0 || symlink(ptsname(master), plat_path("/dev/ttyS0").c_str()) != 0) return 1;
    if (freopen("/dev/null", "w", stdout) == nullptr) return 1;  // the serial task's console lines
    Init_vdp_uart();
    const uint8_t led[2] = {1, 4};
    api_uart_send_pack(16, led, 2);
    if (drain(master, kFrameBytes) != kFrameBytes) return 2;

    std::vector<double> call_ns;
    double burst_ms_total = 0, burst_ms_max = 0;
    for (int b = 0; b < kBursts; b++) {
        auto t0 = Clock::now();
        for (int i = 0; i < SERIAL_RING_SLOTS; i++) {
            auto c0 = Clock::now();
            api_uart_send_pack(16, led, 2);
            call_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - c0).count());
        }
        if (drain(master, SERIAL_RING_SLOTS * kFrameBytes) != SERIAL_RING_SLOTS * kFrameBytes) return 2;
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        burst_ms_total += ms;
        burst_ms_max = std::max(burst_ms_max, ms);
    }
    std::sort(call_ns.begin(), call_ns.end());
    double mean = 0;
    for (double v : call_ns) mean += v;
    mean /= static_cast<double>(call_ns.size());

    // Parser: good version frames straight into the receive callback.
    const uint8_t frame[8] = {0x02, 0x02, 0x1A, 0x05, 0x1F, 0x03, 0x03, 0x03};
    std::vector<uint8_t> block;
    for (int i = 0; i < 32; i++) block.insert(block.end(), frame, frame + 8);
    const int rounds = 20000;
    auto p0 = Clock::now();
    for (int i = 0; i < rounds; i++) ttyS0_rcv_handle(block.data(), static_cast<int>(block.size()));
    double secs = std::chrono::duration<double>(Clock::now() - p0).count();
    double mbytes = static_cast<double>(block.size()) * rounds / secs / 1e6;

    FILE* out = fdopen(dup(2), "w");
    fprintf(out, "send call (%zu calls)       : mean %6.0f ns, median %6.0f ns, 99.9%% %6.0f ns, max %6.0f ns\n",
            call_ns.size(), mean, call_ns[call_ns.size() / 2], call_ns[call_ns.size() * 999 / 1000],
            call_ns.back());
    fprintf(out, "burst of %d frames leaves in : mean %6.2f ms, max %6.2f ms (%.2f ms a frame; a cycle is <= 60 ms)\n",
            SERIAL_RING_SLOTS, burst_ms_total / kBursts, burst_ms_max, burst_ms_total / kBursts / SERIAL_RING_SLOTS);
    fprintf(out, "parser                       : %6.1f MB/s of 8-byte frames (the line carries 0.0115 MB/s)\n", mbytes);
    fclose(out);
    close_vdp_uart();
    std::string rm = std::string("rm -rf ") + root;
    return system(rm.c_str()) == 0 ? 0 : 1;
}
