// The MCU link: what a send costs the caller (one copy into the ring, never a
// wait on the port), how fast a burst of 16 queued frames leaves on a
// pseudo-terminal, how many bytes a second the frame parser takes, and the
// two latencies of the serial thread: a frame written on the pty to its
// packet handler, and api_uart_send_pack to the bytes on the pty (goal under
// 1 ms each), against a bare poll-and-read handoff over a pty in the same run.
#include "base/mcu/mcu_uart.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "platform/unit_root.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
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

std::atomic<int64_t> handled_ns{0};

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The version packet's handler reports itself through its stand-in call.
void on_hook(const char* name, const char*)
{
    if (std::string(name) == "UpdateSwVer") handled_ns.store(now_ns());
}

double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double max_of(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

double p99_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() * 99 / 100];
}

// The baseline: an 8-byte frame written on one end of a pty until a thread
// polling the other end has read it.
std::vector<double> bare_handoff(int rounds)
{
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) return {};
    int sl = open(ptsname(m), O_RDWR | O_NOCTTY | O_NONBLOCK);
    struct termios t;
    tcgetattr(sl, &t);
    cfmakeraw(&t);
    tcsetattr(sl, TCSANOW, &t);
    std::atomic<int64_t> got{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        uint8_t b[64];
        size_t have = 0;
        while (!stop.load()) {
            struct pollfd p = {sl, POLLIN, 0};
            if (poll(&p, 1, 30) <= 0) continue;
            ssize_t n = read(sl, b, sizeof b);
            if (n > 0) have += static_cast<size_t>(n);
            if (have >= 8) {
                have -= 8;
                got.store(now_ns());
            }
        }
    });
    std::vector<double> ms;
    for (int i = 0; i < rounds; i++) {
        got.store(0);
        const uint8_t frame[8] = {0x02, 0x02, 0x1A, 0x05, 0x1F, 0x03, 0x03, 0x03};
        int64_t t0 = now_ns();
        if (write(m, frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) break;
        while (got.load() == 0 && now_ns() - t0 < 1000000000) std::this_thread::sleep_for(std::chrono::microseconds(100));
        ms.push_back(static_cast<double>(got.load() - t0) / 1e6);
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + (i * 7919) % 29000));
    }
    stop.store(true);
    reader.join();
    close(sl);
    close(m);
    return ms;
}

}  // namespace

int main()
{
    char root[] = "/tmp/bench-root-XXXXXX";
    if (mkdtemp(root) == nullptr) return 1;
    plat_set_root(root);
    plat_mkdirs("/dev");
    hook_set_quiet(true);
    post_trace_set_quiet(true);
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

    // A frame from the MCU: written on the pty until its handler ran, at
    // random moments of the serial thread's cycle.
    hook_set_observer(on_hook);
    post_trace_set_observer(on_hook);
    constexpr int kLatencyRounds = 300;
    std::vector<double> rx_ms, tx_ms;
    for (int i = 0; i < kLatencyRounds; i++) {
        const uint8_t v = static_cast<uint8_t>(i);
        const uint8_t ver[8] = {0x02, 0x02, 0x1A, v, static_cast<uint8_t>(0x1A + v), 0x03, 0x03, 0x03};
        handled_ns.store(0);
        int64_t t0 = now_ns();
        if (write(master, ver, sizeof ver) != static_cast<ssize_t>(sizeof ver)) return 2;
        while (handled_ns.load() == 0 && now_ns() - t0 < 1000000000) std::this_thread::sleep_for(std::chrono::microseconds(100));
        rx_ms.push_back(static_cast<double>(handled_ns.load() - t0) / 1e6);
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + (i * 7919) % 29000));
        // A packet queued: the call until its bytes are on the pty.
        int64_t s0 = now_ns();
        api_uart_send_pack(16, led, 2);
        if (drain(master, kFrameBytes) != kFrameBytes) return 2;
        tx_ms.push_back(static_cast<double>(now_ns() - s0) / 1e6);
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + (i * 104729) % 29000));
    }
    hook_set_observer(nullptr);
    post_trace_set_observer(nullptr);
    std::vector<double> bare_ms = bare_handoff(kLatencyRounds);
    const double bare = median_of(bare_ms);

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
    fprintf(out, "bare pty handoff (baseline)  : median %6.3f ms, 99%% %6.3f ms, max %6.3f ms\n", bare, p99_of(bare_ms),
            max_of(bare_ms));
    fprintf(out, "pty to packet handler        : median %6.3f ms (%.1fx the baseline), 99%% %6.3f ms, max %6.3f ms "
            "(goal: under 1 ms)\n", median_of(rx_ms), bare > 0 ? median_of(rx_ms) / bare : 0.0, p99_of(rx_ms),
            max_of(rx_ms));
    fprintf(out, "api_uart_send_pack to the pty: median %6.3f ms (%.1fx the baseline), 99%% %6.3f ms, max %6.3f ms "
            "(goal: under 1 ms)\n", median_of(tx_ms), bare > 0 ? median_of(tx_ms) / bare : 0.0, p99_of(tx_ms),
            max_of(tx_ms));
    fclose(out);
    close_vdp_uart();
    std::string rm = std::string("rm -rf ") + root;
    return system(rm.c_str()) == 0 ? 0 : 1;
}
