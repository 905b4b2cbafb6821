// Reliable command round trips on the G9 channel between two network
// namespaces (a command and its acknowledge; a request, its response and
// both acknowledges), against a bare UDP ping-pong of the same datagram
// sizes in the same run. Needs root (network namespaces).
#include "net/udp/g9_ipc.h"

#include "base/runtime/task_control.h"
#include "netns.h"
#include "platform/hook.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 3000;
constexpr uint16_t kBarePort = 26000;
constexpr uint16_t kCommand = 0x2001;
constexpr uint16_t kRequest = 0x1001;

Udp_Comm_Instance responder;
// Main sets this before each size's request loop. The commands sent before that loop don't use it,
// since answer ignores them.
int response_size = 0;

// The other unit: answers each request with response_size bytes.
void answer(uint8_t* frame, int length)
{
    // The length check comes first so that the header fields read below lie inside the frame.
    // Frames of other types, and kCommand further down, get no response from here.
    if (length < UDP_FRAME_OVERHEAD || frame[1] != UDP_TYPE_DATA) return;
    uint16_t command = udp_get_le16(frame + UDP_FRAME_CMD);
    if (command != kRequest) return;
    static uint8_t data[UDP_DATA_MAX];
    // The response goes back to the address in the frame and repeats the request's ID, with the
    // command number raised by UDP_RSP_OFFSET.
    one_udp_comm_trs_api(&responder, udp_get_ip(frame + UDP_FRAME_ADDR), command + UDP_RSP_OFFSET,
                         udp_get_le16(frame + UDP_FRAME_ID), 1, data, response_size, nullptr);
}

// Opens a datagram socket on all local addresses. It belongs to the network namespace the calling
// thread is in at that moment, so the caller must enter the right one first.
int bare_socket(uint16_t port)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) return -1;
    return s;
}

// Bare ping-pong: `out` bytes there and the echo's answer back, per round.
double bare_rate(int fd, uint32_t peer, int out)
{
    std::vector<uint8_t> buffer(2048);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kBarePort);
    to.sin_addr.s_addr = peer;
    auto t0 = Clock::now();
    for (int i = 0; i < kRounds; i++) {
        sendto(fd, buffer.data(), static_cast<size_t>(out), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (recv(fd, buffer.data(), buffer.size(), 0) < 0) return 0;
    }
    return kRounds / std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string why;
    if (!ut::netns_available(&why)) {
        printf("bench_udp_stack: %s\n", why.c_str());
        return 2;
    }
    hook_set_quiet(true);
    ut::Netns_Group net(2, "bench");
    if (!net.ok()) {
        printf("bench_udp_stack: %s\n", net.error().c_str());
        return 1;
    }
    const uint32_t peer = net.address(2);

    // Unit 2: a framed instance that answers requests, and a bare echo.
    int echo_fd = -1;
    // Length of the echo's answer, changed by main between runs while the echo thread reads it,
    // hence atomic.
    std::atomic<int> echo_back{13};
    // Unit 2 is set up on a short-lived thread so that main stays out of namespace 2; the sockets
    // remain in the namespace where they were opened. The join ensures echo_fd is set before the
    // echo thread uses it.
    std::thread([&] {
        net.enter(2);
        init_one_udp_comm_rt_buff(&responder, G9_IPC_RING_SIZE, answer, G9_IPC_RING_SIZE, nullptr);
        if (init_one_udp_comm_rt_type(&responder, "responder", UDP_KIND_UNICAST, G9_IPC_PORT, G9_IPC_PORT, nullptr) < 0)
            printf("bench_udp_stack: responder not up\n");
        echo_fd = bare_socket(kBarePort);
    }).join();
    std::thread echo([&] {
        std::vector<uint8_t> b(2048);
        for (;;) {
            sockaddr_in from{};
            socklen_t n = sizeof from;
            ssize_t r = recvfrom(echo_fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (r < 0) return;
            // The answer's length comes from echo_back, not from what was received, so one echo
            // can imitate both a short acknowledge and a full response.
            sendto(echo_fd, b.data(), static_cast<size_t>(echo_back.load()), 0, reinterpret_cast<sockaddr*>(&from), n);
        }
    });
    // The thread blocks in recvfrom with nothing to end it, so it is left to run until the process
    // exits.
    echo.detach();

    // Unit 1: the G9 channel and a bare socket.
    net.enter(1);
    // This program starts no control task; the queue and the running mark are set by hand before
    // the G9 channel is brought up.
    init_vdp_common_queue(&vdp_controller_mesg_queue, 1000, nullptr, &task_control);
    task_control.running.store(1);
    if (init_g9_ipc_instance() < 0) return 1;
    int fd = bare_socket(kBarePort);

    printf("\n%6s  %12s %12s %7s   %12s %12s %7s\n", "data", "command/s", "bare/s", "ratio", "request/s", "bare/s",
           "ratio");
    int failed = 0;
    for (int size : {16, 256, 1024, 1500}) {
        std::vector<uint8_t> data(static_cast<size_t>(size), 0x5A);
        // Warm-up, then commands: the frame there, its acknowledge back.
        for (int i = 0; i < 100; i++) api_udp_g9_ipc_send_data(peer, kCommand, data.data(), size);
        auto t0 = Clock::now();
        // A failed exchange is counted and the loop goes on, so its wait is included in the rate.
        for (int i = 0; i < kRounds; i++)
            if (api_udp_g9_ipc_send_data(peer, kCommand, data.data(), size) != 0) failed++;
        double commands = kRounds / std::chrono::duration<double>(Clock::now() - t0).count();
        // An acknowledge is matched by a bare answer of the frame overhead alone, while the
        // datagram going out has the full size.
        echo_back = UDP_FRAME_OVERHEAD;
        double bare_command = bare_rate(fd, peer, size + UDP_FRAME_OVERHEAD);

        // Requests: the frame there, a response of the same size back.
        response_size = size;
        std::vector<uint8_t> rsp(UDP_DATA_MAX + 1);
        t0 = Clock::now();
        for (int i = 0; i < kRounds; i++) {
            // Both input and output: the buffer's capacity goes in and the response's length comes
            // back, so it is set again every round. Success requires one byte more than the data
            // asked for, for example 17 at size 16.
            uint32_t length = static_cast<uint32_t>(rsp.size());
            if (api_udp_g9_ipc_send_req(peer, kRequest, data.data(), size, rsp.data(), &length) != 0 ||
                length != static_cast<uint32_t>(size + 1))
                failed++;
        }
        double requests = kRounds / std::chrono::duration<double>(Clock::now() - t0).count();
        // The echo now answers at full frame size, because a response carries as much data as its
        // request.
        echo_back = size + UDP_FRAME_OVERHEAD;
        double bare_request = bare_rate(fd, peer, size + UDP_FRAME_OVERHEAD);

        // Dividing the bare rate by the stack's rate gives the ratio of times: 20,000 bare against
        // 8,000 commands per second prints 2.50x, meaning a command takes two and a half times as
        // long.
        printf("%6d  %12.0f %12.0f %6.2fx   %12.0f %12.0f %6.2fx\n", size, commands, bare_command,
               bare_command / commands, requests, bare_request, bare_request / requests);
    }
    printf("\nratio: time of one round trip on the stack over one bare ping-pong of the same sizes\n");
    // Covers the timed commands and requests of all sizes; failures in the warm-up aren't counted.
    // The table is already printed by now, but the exit status marks it as unusable.
    if (failed > 0) {
        printf("bench_udp_stack: %d exchanges failed (each costs a 2 s or 5.1 s wait: the figures above are off)\n",
               failed);
        return 1;
    }
    close(fd);
    return 0;
}
