// bench_gateway_relay [calls]: the latency of a call relayed between two
// gateways, from the moment gateway 1's MCU writes a call message on its
// serial line to the moment the message arrives on gateway 2's MCU line, for
// invite (by name, through the name list), ring, talk and close. The program
// plays both MCUs on pseudo-terminals of its own (SLIP, sums, acknowledges);
// each gateway_bridge runs in a network namespace with eth0 (needs root).
// Against it, in the same run: a bare hop of the same bytes, pty -> UDP
// between the same namespaces -> pty, with one thread on each side.
// The relay's path has no prescribed wait; a median of 50 ms or more means a
// lone message paid one of the task loop's waits (they end when the ring is
// posted).
#include "netns.h"
#include "test_support.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kEnd = 0xC0, kEsc = 0xDB, kEscEnd = 0xDC, kEscEsc = 0xDD;

std::vector<uint8_t> slip(const std::vector<uint8_t>& message)
{
    std::vector<uint8_t> plain = message;
    uint8_t s = 0;
    for (uint8_t b : message) s = static_cast<uint8_t>(s + b);
    plain.push_back(s);
    std::vector<uint8_t> out = {kEnd};
    for (uint8_t b : plain) {
        if (b == kEnd) out.insert(out.end(), {kEsc, kEscEnd});
        else if (b == kEsc) out.insert(out.end(), {kEsc, kEscEsc});
        else out.push_back(b);
    }
    out.push_back(kEnd);
    return out;
}

// One simulated MCU: acknowledges every message and keeps the arrival time
// of each call message by command.
class Mcu {
public:
    explicit Mcu(const ut::Temp_Root& root) : pty_(root, "/dev/ttyS0") {}
    ~Mcu()
    {
        run_ = false;
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return pty_.ok(); }
    void start() { thread_ = std::thread([this] { loop(); }); }
    // Writes the message; the time just before the write.
    Clock::time_point send(const std::vector<uint8_t>& m)
    {
        auto w = slip(m);
        std::lock_guard<std::mutex> g(write_lock_);
        Clock::time_point t = Clock::now();
        pty_.write(w);
        return t;
    }
    // Waits for a call message with this command that came at or after from.
    bool wait(uint8_t cmd, Clock::time_point from, Clock::time_point* at, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> l(lock_);
        return cv_.wait_for(l, timeout, [&] {
            for (auto& a : arrivals_)
                if (a.first == cmd && a.second >= from) {
                    *at = a.second;
                    return true;
                }
            return false;
        });
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(lock_);
        arrivals_.clear();
    }

private:
    void loop()
    {
        std::vector<uint8_t> frame;
        bool esc = false;
        while (run_) {
            struct pollfd p = {pty_.master(), POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            uint8_t buf[512];
            ssize_t n = read(pty_.master(), buf, sizeof buf);
            const Clock::time_point t = Clock::now();
            for (ssize_t i = 0; i < n; i++) {
                uint8_t c = buf[i];
                if (c == kEnd) {
                    if (frame.size() >= 2) on_frame(frame, t);
                    frame.clear();
                    esc = false;
                } else if (esc) {
                    frame.push_back(c == kEscEnd ? kEnd : kEsc);
                    esc = false;
                } else if (c == kEsc) {
                    esc = true;
                } else {
                    frame.push_back(c);
                }
            }
        }
    }
    void on_frame(const std::vector<uint8_t>& f, Clock::time_point t)
    {
        if (f[0] == 0x01) return;  // the gateway's acknowledge
        {
            std::lock_guard<std::mutex> g(lock_);
            if (f.size() >= 50) arrivals_.push_back({f[2], t});
        }
        cv_.notify_all();
        send({0x01, 0x01});
    }

    ut::Pty pty_;
    std::thread thread_;
    std::atomic<bool> run_{true};
    std::mutex write_lock_;
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<std::pair<uint8_t, Clock::time_point>> arrivals_;
};

std::vector<uint8_t> call_message(uint8_t cmd, const char* name, uint32_t target_ip, uint32_t source_ip)
{
    std::vector<uint8_t> m(49, 0);
    m[0] = m[1] = 106;
    m[2] = cmd;
    m[4] = 1;
    if (name != nullptr) {
        memcpy(&m[6], name, strlen(name));
        return m;
    }
    m[5] = 6;
    memcpy(&m[6], &target_ip, 4);
    m[10] = 5;
    memcpy(&m[27], &source_ip, 4);
    return m;
}

struct Figures {
    std::vector<double> ms;
    void add(Clock::time_point a, Clock::time_point b)
    {
        ms.push_back(std::chrono::duration<double, std::milli>(b - a).count());
    }
    double median()
    {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[ms.size() / 2];
    }
    double worst() { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// The bare hop: pty A -> a thread in namespace 1 -> UDP -> a thread in
// namespace 2 -> pty B.
Figures bare_hop(const ut::Netns_Group& net, int rounds)
{
    Figures f;
    ut::Temp_Root ra, rb;
    ut::Pty a(ra, "/dev/ttyS0"), b(rb, "/dev/ttyS0");
    std::atomic<bool> run{true};
    std::atomic<bool> ready{false};
    std::thread rx([&] {
        net.enter(2);
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in me = {};
        me.sin_family = AF_INET;
        me.sin_port = htons(25060);
        bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me);
        ready = true;
        while (run) {
            struct pollfd p = {s, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            uint8_t buf[512];
            ssize_t n = recv(s, buf, sizeof buf, 0);
            if (n > 0 && write(b.slave(), buf, static_cast<size_t>(n)) < 0) break;
        }
        close(s);
    });
    std::thread tx([&] {
        net.enter(1);
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(25060);
        to.sin_addr.s_addr = net.address(2);
        while (run) {
            struct pollfd p = {a.slave(), POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            uint8_t buf[512];
            ssize_t n = read(a.slave(), buf, sizeof buf);
            if (n > 0) sendto(s, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        close(s);
    });
    while (!ready) std::this_thread::sleep_for(1ms);
    const std::vector<uint8_t> frame = slip(call_message(2, nullptr, net.address(2), net.address(1)));
    for (int i = 0; i < rounds; i++) {
        const Clock::time_point t0 = Clock::now();
        a.write(frame);
        std::vector<uint8_t> got = b.read(frame.size(), 2000ms);
        if (got.size() == frame.size()) f.add(t0, Clock::now());
    }
    run = false;
    tx.join();
    rx.join();
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? atoi(argv[1]) : 50;
    std::string why;
    if (!ut::netns_available(&why)) {
        fprintf(stderr, "bench_gateway_relay: %s\n", why.c_str());
        return 2;
    }
    ut::Netns_Group net(2, "bgr", "eth0");
    if (!net.ok()) {
        fprintf(stderr, "bench_gateway_relay: %s\n", net.error().c_str());
        return 2;
    }
    ut::Temp_Root r1, r2;
    r1.write("/mnt/nand1-1/data.dat", "[Door1][101][8][2][5]\n");
    r1.write("/mnt/nand1-1/ip.dat", "[8][" + net.address_text(2) + "]\n");
    Mcu m1(r1), m2(r2);
    if (!m1.ok() || !m2.ok()) {
        fprintf(stderr, "bench_gateway_relay: no pseudo-terminal\n");
        return 1;
    }
    m1.start();
    m2.start();
    const std::string prog = ut::build_path("gateway_bridge/gateway_bridge");
    ut::Child g1(net.exec_argv(1, {prog}), {{"UNIT_ROOT", r1.dir()}, {"HOME", r1.dir() + "/"}});
    ut::Child g2(net.exec_argv(2, {prog}), {{"UNIT_ROOT", r2.dir()}, {"HOME", r2.dir() + "/"}});
    for (ut::Child* g : {&g1, &g2})
        if (g->wait_line("wait_cmdin_data_task_thread starting", 30s) < 0) {
            fprintf(stderr, "bench_gateway_relay: a gateway did not start\n%s", g->output().c_str());
            return 1;
        }

    const uint32_t ip1 = net.address(1), ip2 = net.address(2);
    const struct {
        const char* name;
        uint8_t cmd;
    } kinds[] = {{"invite", 1}, {"ring", 2}, {"talk", 4}, {"close", 6}};
    std::map<uint8_t, Figures> relay;
    std::map<uint8_t, int> lost;
    for (int c = 0; c < calls; c++) {
        for (const auto& k : kinds) {
            // Each message alone: the one before it has arrived.
            auto msg = k.cmd == 1 ? call_message(1, "101", 0, 0) : call_message(k.cmd, nullptr, ip2, ip1);
            Clock::time_point at;
            const Clock::time_point t0 = m1.send(msg);
            if (m2.wait(k.cmd, t0, &at, 5000ms)) relay[k.cmd].add(t0, at);
            else lost[k.cmd]++;
        }
        m2.clear();
        // A close holds gateway 2's relay 100 ms before its SIP text (a wait
        // the relay prescribes): the next call starts after it.
        std::this_thread::sleep_for(150ms);
    }
    Figures bare = bare_hop(net, calls * 4);
    const double base = bare.median();
    printf("bench_gateway_relay: %d calls, gateway 1's MCU line to gateway 2's MCU line\n", calls);
    printf("  bare pty-UDP-pty hop: median %.3f ms, worst %.3f ms\n", base, bare.worst());
    bool met = lost.empty();
    for (const auto& k : kinds) {
        Figures& f = relay[k.cmd];
        const double med = f.median();
        printf("  %-6s median %.3f ms (%.1fx the bare hop), worst %.3f ms\n", k.name, med, base > 0 ? med / base : 0,
               f.worst());
        if (med >= 50.0) met = false;
    }
    for (auto& l : lost) printf("  %d messages of command %d never arrived\n", l.second, l.first);
    printf("goal: every median under 50 ms (no task-loop wait paid): %s\n", met ? "MET" : "NOT MET");
    return met ? 0 : 1;
}
