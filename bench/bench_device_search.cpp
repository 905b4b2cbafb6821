// Device search answer times: three indoor_app units on simulated boards,
// each in a network namespace of its own, answer a search read sent to the
// group 236.6.6.1 from a fourth namespace; bare responders in the same three
// namespaces (a socket that answers each datagram with 76 bytes at once)
// answer the same datagram in the same run. Printed: the time until all
// three answers came, median and 90th percentile, and the ratio of the
// medians. Needs root.
#include "base/util/util_net.h"
#include "netns.h"
#include "test_support.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kSearchPort = 25007;
constexpr uint16_t kBarePort = 25017;
constexpr int kRounds = 200;
constexpr int kUnits = 3;

// A socket on port in the group, on this thread's namespace's wlan0.
int group_socket(uint16_t port)
{
    int fd = create_rcv_udp_socket("wlan0", port, 1);
    if (fd < 0) return -1;
    join_multicast_group("wlan0", fd, "236.6.6.1");
    unsigned char loop = 0;
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    return fd;
}

// Sends the datagram to the group and waits for one answer from each unit;
// the time in microseconds, or -1.
double round_trip(int fd, uint16_t port, const std::vector<uint8_t>& datagram)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = inet_addr("236.6.6.1");
    uint8_t b[2048];
    while (recv(fd, b, sizeof b, MSG_DONTWAIT) > 0) {}
    auto t0 = Clock::now();
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    int answers = 0;
    while (answers < kUnits) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return -1;
        ssize_t n = recv(fd, b, sizeof b, 0);
        if (n >= 8 && b[6] == 0x9A && b[7] == 0x02) answers++;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void report(const char* what, std::vector<double> t)
{
    std::sort(t.begin(), t.end());
    printf("%-16s median %7.0f us   p90 %7.0f us   (%zu rounds)\n", what, t[t.size() / 2], t[t.size() * 9 / 10],
           t.size());
}

}  // namespace

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string why;
    if (!ut::netns_available(&why)) {
        printf("bench_device_search: %s\n", why.c_str());
        return 2;
    }
    ut::Netns_Group net(kUnits + 1, "bench");
    if (!net.ok()) {
        printf("bench_device_search: %s\n", net.error().c_str());
        return 1;
    }
    struct Unit {
        std::unique_ptr<ut::Temp_Root> root;
        std::unique_ptr<ut::Child> sim, app;
    };
    std::vector<Unit> units(kUnits);
    for (int i = 0; i < kUnits; i++) {
        Unit& u = units[static_cast<size_t>(i)];
        u.root = std::make_unique<ut::Temp_Root>();
        u.root->write("/mnt/nand1-1/mfg_sn", "#mfg_sn 02000000000" + std::to_string(i + 1) + "\r\n");
        std::map<std::string, std::string> env = {{"UNIT_ROOT", u.root->dir()}};
        u.sim = ut::start_sim(*u.root, {}, env);
        if (u.sim == nullptr) return 1;
        u.app = std::make_unique<ut::Child>(net.exec_argv(i + 1, {ut::build_path("base/indoor_app")}), env);
    }
    for (auto& u : units)
        if (u.app->wait_line("identity: sn", 60s) < 0) {
            printf("bench_device_search: a unit did not start\n%s", u.app->output().c_str());
            return 1;
        }

    // The bare responders: one answer of the reply's size per datagram.
    for (int i = 1; i <= kUnits; i++) {
        std::thread([&net, i] {
            net.enter(i);
            int fd = group_socket(kBarePort);
            std::thread([fd] {
                uint8_t b[2048], reply[76] = {'S', 'W', 'I', 'T', 'C', 'H', 0x9A, 0x02};
                for (;;) {
                    sockaddr_in from{};
                    socklen_t n = sizeof from;
                    if (recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &n) < 0) return;
                    from.sin_port = htons(kBarePort);
                    sendto(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), n);
                }
            }).detach();
        }).join();
    }

    net.enter(kUnits + 1);
    int unit_fd = group_socket(kSearchPort);
    int bare_fd = group_socket(kBarePort);
    std::vector<uint8_t> search = {'S', 'W', 'I', 'T', 'C', 'H', 0x9A, 0x01};
    search.resize(8 + 43, 0);
    std::vector<double> unit_t, bare_t;
    int lost = 0;
    for (int r = 0; r < kRounds + 10; r++) {
        double a = round_trip(unit_fd, kSearchPort, search);
        double b = round_trip(bare_fd, kBarePort, search);
        if (r < 10) continue;  // warm-up
        if (a < 0 || b < 0) {
            lost++;
            continue;
        }
        unit_t.push_back(a);
        bare_t.push_back(b);
    }
    if (unit_t.empty()) {
        printf("bench_device_search: no round completed\n");
        return 1;
    }
    report("three units", unit_t);
    report("bare responders", bare_t);
    std::sort(unit_t.begin(), unit_t.end());
    std::sort(bare_t.begin(), bare_t.end());
    printf("ratio of the medians: %.1fx   rounds without all answers: %d\n",
           unit_t[unit_t.size() / 2] / bare_t[bare_t.size() / 2], lost);
    return 0;
}
