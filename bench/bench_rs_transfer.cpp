// A 1 MiB resource put and get through the unit (indoor_app on the simulated
// board in network namespace 1, udp_peer as the peer in namespace 2, packs
// of 1024 bytes on port 25008), against two baselines in the same run: as
// many framed request round trips through the unit that the transfer answers
// without work, each carrying a pack's bytes as every round trip of a
// transfer does (a write cancel with a pack's 1030 bytes: no task, answered
// 0; measured right after the put and right after the get, so that each
// meets the same load), and a bare UDP stop-and-wait copy of 1024-byte blocks
// between the same namespaces. No command of the unit answers with a pack's
// bytes without work, so the get's baseline carries them in its requests;
// round trips of the get's own request size that carry no pack (read
// cancels) are printed beside, for reference. Prints MiB/s and the ratios,
// medians of the runs (a put timed from the peer's first request, its file
// read before); the transfer's own work (files, MD5, the copy of a
// read) should add at most a quarter to the framed exchange (judged on the
// medians; the best runs are printed too, as the host's load spreads the
// runs). Needs root (network namespaces).
// Usage: bench_rs_transfer [runs]     (5)
#include "bench_build_dir.h"
#include "bench_unit.h"
#include "netns.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>

namespace {

using namespace bench;

constexpr size_t kBytes = 1 << 20;
constexpr size_t kBlock = 1024;
constexpr int kPacks = static_cast<int>(kBytes / kBlock);
constexpr int kRoundTrips = kPacks + 2;  // the request, the packs, the end
constexpr uint16_t kBarePort = 26100;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double mib_per_s(double ms) { return (static_cast<double>(kBytes) / (1 << 20)) / (ms / 1000.0); }

// The bare copy: each 1024-byte block (its number first) sent and its
// number echoed back before the next, a block resent after 1 s of silence.
// Its time in ms, or -1.
double bare_copy(const ut::Netns_Group& net)
{
    std::atomic<int> ready{0};
    std::thread server([&] {
        int s = -1;
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_port = htons(kBarePort);
        if (net.enter(1) && (s = socket(AF_INET, SOCK_DGRAM, 0)) >= 0 &&
            bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me) == 0) {
            ready = 1;
        } else {
            ready = -1;
            return;
        }
        uint8_t b[2048];
        for (;;) {
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            sockaddr_in from{};
            socklen_t n = sizeof from;
            ssize_t got = recvfrom(s, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (got == 1) break;  // the end
            if (got >= 2) sendto(s, b, 2, 0, reinterpret_cast<sockaddr*>(&from), n);
        }
        close(s);
    });
    while (ready == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double ms = -1;
    if (ready > 0) {
        std::thread client([&] {
            if (!net.enter(2)) return;
            int s = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kBarePort);
            to.sin_addr.s_addr = net.address(1);
            std::vector<uint8_t> block(kBlock + 2, 0x5a);
            const auto begin = Clock::now();
            bool whole = true;
            for (int i = 0; i < kPacks && whole; i++) {
                block[0] = static_cast<uint8_t>(i >> 8);
                block[1] = static_cast<uint8_t>(i);
                for (int tries = 0;; tries++) {
                    if (tries == 10) {
                        whole = false;
                        break;
                    }
                    sendto(s, block.data(), block.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                    pollfd p{s, POLLIN, 0};
                    uint8_t echo[4];
                    if (poll(&p, 1, 1000) > 0 && recv(s, echo, sizeof echo, 0) == 2 && echo[0] == block[0] &&
                        echo[1] == block[1])
                        break;
                }
            }
            if (whole) ms = ms_since(begin, Clock::now());
            sendto(s, "E", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            close(s);
        });
        client.join();
    }
    server.join();
    return ms;
}

// One peer command and the time to the first line holding done (ms), or -1;
// timed from the peer's line holding begun when given (the peer has read its
// file and starts the exchange), else from the command.
double timed(Driven& peer, const std::string& command, const std::string& done, std::string* line = nullptr,
             const char* begun = nullptr)
{
    auto origin = peer.send(command);
    if (begun != nullptr && !peer.out.find(begun, origin, &origin, 120000)) return -1;
    Clock::time_point t;
    if (!peer.out.find(done, origin, &t, 120000)) return -1;
    if (line != nullptr)
        for (const Line& l : peer.out.all(done, origin, Clock::time_point::max())) *line = l.text;
    return ms_since(origin, t);
}

std::string hex_bytes(const std::vector<uint8_t>& b)
{
    std::string s;
    char h[3];
    for (uint8_t c : b) {
        snprintf(h, sizeof h, "%02x", c);
        s += h;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::clamp(atoi(argv[1]), 1, 20) : 5;
    std::string why;
    if (!ut::netns_available(&why)) {
        fprintf(stderr, "bench_rs_transfer needs network namespaces: %s\n", why.c_str());
        return 2;
    }
    ut::Netns_Group net(2, "rsb");
    if (!net.ok()) {
        fprintf(stderr, "%s\n", net.error().c_str());
        return 2;
    }
    const std::string build = BENCH_BUILD_DIR;
    Unit_On_Board board;
    board.factory_file = true;
    Driven peer;
    auto stop = [&](int rc) {
        peer.stop();
        return board.stop(rc);
    };
    if (!board.start(build, nullptr, net.exec_argv(1, {}))) return stop(1);
    Clock::time_point t;
    if (!board.unit_out.find("registration: role", Clock::time_point{}, &t, 60000)) {
        fprintf(stderr, "the unit's control task did not start\n");
        return stop(1);
    }
    // The unit settles after its start (LED patterns, start-up reports):
    // measured once it printed nothing for 2 s.
    const auto up = Clock::now();
    while (!board.unit_out.all("", Clock::now() - std::chrono::seconds(2), Clock::time_point::max()).empty() ||
           Clock::now() - up < std::chrono::seconds(2)) {
        if (Clock::now() - up > std::chrono::seconds(90)) {
            fprintf(stderr, "the unit did not settle after its start\n");
            return stop(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const std::string file = board.root + "/peer_file", back = board.root + "/peer_back";
    {
        std::mt19937 g(31);
        std::string bytes(kBytes, '\0');
        for (auto& c : bytes) c = static_cast<char>(g());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    if (!peer.start(net.exec_argv(2, {build + "/tools/udp_peer/udp_peer", "--port", "25008", "--remote-port", "25008",
                                      "--to", "198.18.0.1"}),
                    board.root) ||
        !peer.out.find("ready port=25008", Clock::time_point{}, &t, 10000)) {
        fprintf(stderr, "udp_peer did not start\n");
        return stop(1);
    }
    // The framed baselines: a write cancel with a pack's bytes (RID, pack
    // number, length, data); for reference, a read cancel as long as a read
    // pack's request.
    std::vector<uint8_t> pack = {0x00, 0x05, 0x00, 0x00, 0x04, 0x00};
    pack.resize(pack.size() + kBlock, 0x5a);
    const std::string count = std::to_string(kRoundTrips);
    const std::string framed_put = "reqs 198.18.0.1 0x3004 " + count + " " + hex_bytes(pack);
    const std::string framed_get = "reqs 198.18.0.1 0x3104 " + count + " 00050000";
    const std::string framed_done = "answered=" + count;

    std::vector<double> put, get, fput, fget, fsmall, bare;
    std::string line;
    auto framed = [&](const std::string& command, const char* done) {
        const double ms = timed(peer, command, done, &line);
        if (ms < 0 || line.find(framed_done) == std::string::npos) {
            fprintf(stderr, "the framed round trips failed: %s\n", line.c_str());
            return -1.0;
        }
        return ms;
    };
    for (int r = 0; r < runs; r++) {
        const double p = timed(peer, "put 5 " + file + " 1024 bench.bin", "put-", &line, "put rid=");
        if (p < 0 || line != "put-end rid=5 result=0") {
            fprintf(stderr, "the put failed: %s\n", line.c_str());
            return stop(1);
        }
        const double fp = framed(framed_put, "reqs cmd=0x3004");
        if (fp < 0) return stop(1);
        const double g = timed(peer, "get 5 " + back, "get-", &line);
        if (g < 0 || line.find("get-end rid=5 bytes=1048576") != 0 || line.find(" match") == std::string::npos) {
            fprintf(stderr, "the get failed: %s\n", line.c_str());
            return stop(1);
        }
        const double fg = framed(framed_put, "reqs cmd=0x3004");
        const double fs = fg < 0 ? -1 : framed(framed_get, "reqs cmd=0x3104");
        if (fs < 0) return stop(1);
        const double b = bare_copy(net);
        if (b < 0) {
            fprintf(stderr, "the bare copy failed\n");
            return stop(1);
        }
        put.push_back(p);
        get.push_back(g);
        fput.push_back(fp);
        fget.push_back(fg);
        fsmall.push_back(fs);
        bare.push_back(b);
    }
    const double mp = median(put), mg = median(get), mfp = median(fput), mfg = median(fget), mfs = median(fsmall),
                 mb = median(bare);
    printf("resource transfer of 1 MiB in packs of 1024 between two network namespaces, median of %d runs:\n", runs);
    printf("  %-50s %9.1f ms %7.2f MiB/s\n", "bare UDP stop-and-wait copy (1024 blocks)", mb, mib_per_s(mb));
    printf("  %-50s %9.1f ms %7.2f MiB/s\n", "framed round trips with a pack, beside the put", mfp, mib_per_s(mfp));
    printf("  %-50s %9.1f ms %7.2f MiB/s\n", "framed round trips with a pack, beside the get", mfg, mib_per_s(mfg));
    printf("  %-50s %9.1f ms           (reference)\n", "framed round trips without a pack (read cancels)", mfs);
    printf("  %-50s %9.1f ms %7.2f MiB/s  %.2fx the framed, %.2fx the bare\n", "put", mp, mib_per_s(mp), mp / mfp,
           mp / mb);
    printf("  %-50s %9.1f ms %7.2f MiB/s  %.2fx the framed, %.2fx the bare (%.2fx those without a pack)\n", "get", mg,
           mib_per_s(mg), mg / mfg, mg / mb, mg / mfs);
    auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    printf("  best runs: put %.1f ms, %.2fx the best framed; get %.1f ms, %.2fx the best framed\n", best(put),
           best(put) / best(fput), best(get), best(get) / best(fget));
    const bool met = mp / mfp <= 1.25 && mg / mfg <= 1.25;
    printf("goal: the transfer's own work adds at most a quarter to the framed exchange (1.25x): %s\n",
           met ? "MET" : "NOT MET");
    return stop(0);
}
