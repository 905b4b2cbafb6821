// A 64 MiB download through download_client from the test file server on
// loopback, for one block a request (a round trip per KiB) and for bursts
// of 64 blocks a request, against two baselines in the same run: a plain
// TCP copy of the file into the same folder, and a bare request and answer
// loop of the same sizes (a 20-byte request, answered by the blocks' bytes,
// written nowhere). Prints the medians of a few runs, their ratios and each
// side's CPU time.
// Usage: bench_download [MiB] [runs]
#include "bench_build_dir.h"
#include "net/upgrade/otac_if.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const char* kAddr = "127.77.0.1";
constexpr size_t kBlock = 1024;        // data bytes a block
constexpr size_t kDataMessage = 1048;  // a data message on the wire
constexpr size_t kBlockRequest = 20;

[[noreturn]] void fail(const std::string& why)
{
    fprintf(stderr, "bench_download: %s\n", why.c_str());
    exit(1);
}

// One measured run: wall time and the CPU seconds of each side.
struct Run {
    double seconds = 0;
    double client_cpu = 0;
    double server_cpu = 0;
};

// The run with the median time.
Run median(std::vector<Run> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& root)
{
    pid_t p = fork();
    if (p == 0) {
        setenv("UNIT_ROOT", root.c_str(), 1);
        if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return p;
}

// CPU seconds a child used so far (user + system).
double process_cpu(pid_t p)
{
    FILE* f = fopen(("/proc/" + std::to_string(p) + "/stat").c_str(), "r");
    if (f == nullptr) return 0;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    const char* c = strrchr(buf, ')');
    if (c == nullptr) return 0;
    long ut = 0, st = 0;
    if (sscanf(c + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &ut, &st) != 2) return 0;
    return static_cast<double>(ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double thread_cpu()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void stop(pid_t p)
{
    kill(p, SIGTERM);
    int st;
    waitpid(p, &st, 0);
}

struct sockaddr_in server_addr(uint16_t port)
{
    struct sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, kAddr, &a.sin_addr);
    return a;
}

void wait_listening(uint16_t port)
{
    struct sockaddr_in a = server_addr(port);
    for (int i = 0; i < 500; i++) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        bool ok = connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (ok) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fail("file server did not start");
}

void write_file(const std::string& path, const std::string& data)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f) != 0)
        fail("cannot write " + path);
}

std::string read_file(const std::string& path)
{
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

bool send_all(int fd, const void* p, size_t n)
{
    const char* b = static_cast<const char*>(p);
    while (n > 0) {
        ssize_t w = send(fd, b, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        b += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool recv_all(int fd, void* p, size_t n)
{
    char* b = static_cast<char*>(p);
    while (n > 0) {
        ssize_t r = recv(fd, b, n, 0);
        if (r <= 0) return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// A listening socket on the bench address and the connected pair of one
// connection to it: {client, server}.
std::pair<int, int> connected_pair(uint16_t port)
{
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in a = server_addr(port);
    if (bind(ls, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 || listen(ls, 1) != 0) fail("listen");
    int c = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(c, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) fail("connect");
    int s = accept(ls, nullptr, nullptr);
    close(ls);
    if (s < 0) fail("accept");
    return {c, s};
}

class Otac_Client {
public:
    explicit Otac_Client(const std::string& path)
    {
        for (int i = 0; i < 500; i++) {
            fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
            struct sockaddr_un a{};
            a.sun_family = AF_UNIX;
            strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
            if (connect(fd_, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0) return;
            close(fd_);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        fail("download_client did not start");
    }
    ~Otac_Client() { close(fd_); }

    Otac_If_Reply exchange(const Otac_If_Request& r)
    {
        uint8_t q[OTAC_IF_REQUEST_SIZE];
        otac_if_request_pack(r, q);
        if (!send_all(fd_, q, sizeof q)) fail("request not sent");
        uint8_t b[OTAC_IF_REPLY_SIZE];
        if (!recv_all(fd_, b, sizeof b)) fail("no reply");
        Otac_If_Reply reply;
        otac_if_reply_unpack(b, &reply);
        return reply;
    }

private:
    int fd_ = -1;
};

// One download through the client, MD5 check included. CPU of both sides
// from the file reply on: before it, the server reads the file and takes
// its MD5, which is no part of the exchange.
Run through_client(const std::string& build, const std::string& root, const std::string& data, int burst)
{
    const std::string dir = "/mnt/sdcard/qeldownload";
    unlink((root + dir + "/BENCH1").c_str());
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, (root + dir).c_str(), IN_MOVED_TO) < 0) fail("inotify");
    pid_t server = spawn({build + "/tools/file_server/file_server", "--addr", kAddr, "--dir", root + "/served",
                          "--burst", std::to_string(burst)},
                         root);
    wait_listening(8849);
    pid_t client = spawn({build + "/download_client/download_client"}, root);
    Run run;
    {
        Otac_Client c(root + OTAC_IF_SOCKET_PATH);
        Otac_If_Request q{};
        q.command = OTAC_CMD_CONNECT;
        strcpy(q.server, kAddr);
        if (c.exchange(q).status != 0) fail("connect failed");
        q = Otac_If_Request{};
        q.command = OTAC_CMD_DOWNLOAD_START;
        strcpy(q.app_code, "BENCH1");
        strcpy(q.directory, dir.c_str());
        if (c.exchange(q).status != 0) fail("download refused");
        auto t0 = Clock::now();
        const double client0 = process_cpu(client), server0 = process_cpu(server);
        // The result is asked for seldom while the file has not taken its
        // name (a failure shows there), and at once when it has: a result
        // request costs the client a little each time.
        Otac_If_Request poll{};
        poll.command = OTAC_CMD_DOWNLOAD_RESULT;
        bool arrived = false;
        for (;;) {
            if (!arrived) {
                struct pollfd p{watch, POLLIN, 0};
                if (::poll(&p, 1, 200) > 0) {
                    char events[4096];
                    if (read(watch, events, sizeof events) > 0) arrived = true;
                }
            }
            Otac_If_Reply r = c.exchange(poll);
            if (r.status == 0) {
                if (r.value != 0) fail("download failed with result " + std::to_string(r.value));
                break;
            }
            if (arrived) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        run.client_cpu = process_cpu(client) - client0;
        run.server_cpu = process_cpu(server) - server0;
    }
    close(watch);
    stop(client);
    stop(server);
    if (read_file(root + dir + "/BENCH1") != data) fail("downloaded file differs");
    return run;
}

// The server side of the bare loop, run in a process of its own as the file
// server is one: every round trip of the download crosses from one process
// to the other, and a loop between two threads of one process would save
// the switch of address spaces (much dearer in a virtual machine) that the
// download cannot. The side prepares, then sends one byte; the time and the
// side's CPU run from that byte on.
struct Other_Side {
    pid_t pid = -1;
    int cpu_pipe = -1;  // the side's CPU seconds, written as it ends
};

template <typename Prepare, typename Body>
Other_Side other_side(int keep, int drop, Prepare prepare, Body body)
{
    int p[2];
    if (pipe(p) != 0) fail("pipe");
    Other_Side side;
    side.pid = fork();
    if (side.pid < 0) fail("fork");
    if (side.pid == 0) {
        close(drop);
        close(p[0]);
        auto state = prepare();
        send_all(keep, "r", 1);
        const double cpu0 = thread_cpu();
        body(keep, state);
        close(keep);
        const double cpu = thread_cpu() - cpu0;
        if (write(p[1], &cpu, sizeof cpu) != sizeof cpu) _exit(1);
        _exit(0);
    }
    close(keep);
    close(p[1]);
    side.cpu_pipe = p[0];
    char ready;
    if (recv(drop, &ready, 1, MSG_WAITALL) != 1) fail("baseline side did not start");
    return side;
}

// Waits for the side to end; its CPU seconds.
double reap(const Other_Side& side)
{
    double cpu = 0;
    if (read(side.cpu_pipe, &cpu, sizeof cpu) != sizeof cpu) cpu = 0;
    close(side.cpu_pipe);
    int st;
    waitpid(side.pid, &st, 0);
    return cpu;
}

// The same bytes over one TCP connection into a file in the same folder,
// synced as the client syncs its file.
Run plain_copy(const std::string& root, const std::string& data)
{
    auto t0 = Clock::now();
    const auto [c, s] = connected_pair(8850);
    double sender_cpu = 0;
    std::thread sender([&, s = s] {
        const double cpu0 = thread_cpu();
        size_t at = 0;
        while (at < data.size()) {
            ssize_t n = send(s, data.data() + at, std::min<size_t>(65536, data.size() - at), MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        close(s);
        sender_cpu = thread_cpu() - cpu0;
    });
    const double cpu0 = thread_cpu();
    const std::string path = root + "/mnt/sdcard/qeldownload/COPY";
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buf(65536);
    ssize_t n;
    size_t got = 0;
    while ((n = recv(c, buf.data(), buf.size(), 0)) > 0) {
        if (write(out, buf.data(), static_cast<size_t>(n)) != n) fail("copy write");
        got += static_cast<size_t>(n);
    }
    fsync(out);
    close(out);
    close(c);
    sender.join();
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    run.client_cpu = thread_cpu() - cpu0;
    run.server_cpu = sender_cpu;
    if (got != data.size()) fail("copy short");
    unlink(path.c_str());
    return run;
}

// The exchange alone: one 20-byte request for every burst, answered with a
// data message's worth of bytes for every block of the burst, and the
// request for the block past the last answered with one message. The bound
// that the round trips give.
Run bare_loop(size_t blocks, int burst)
{
    const size_t requests = (blocks + burst - 1) / burst + 1;
    auto answer_blocks = [&](size_t i) {
        size_t first = i * static_cast<size_t>(burst);
        return first >= blocks ? size_t{1} : std::min(static_cast<size_t>(burst), blocks - first);
    };
    const auto [c, s] = connected_pair(8851);
    int on = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto prepare = [&] { return std::vector<uint8_t>(kDataMessage * static_cast<size_t>(burst), 0x5a); };
    auto answer_all = [&](int fd, const std::vector<uint8_t>& answer) {
        uint8_t q[kBlockRequest];
        for (size_t i = 0; i < requests; i++) {
            if (!recv_all(fd, q, sizeof q)) break;
            if (!send_all(fd, answer.data(), kDataMessage * answer_blocks(i))) break;
        }
    };
    Other_Side server = other_side(s, c, prepare, answer_all);
    auto t0 = Clock::now();
    const double cpu0 = thread_cpu();
    std::vector<uint8_t> in(kDataMessage * static_cast<size_t>(burst));
    uint8_t q[kBlockRequest] = {0x03, 0x60};
    for (size_t i = 0; i < requests; i++) {
        if (!send_all(c, q, sizeof q) || !recv_all(c, in.data(), kDataMessage * answer_blocks(i)))
            fail("bare loop broke off");
    }
    close(c);
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    run.client_cpu = thread_cpu() - cpu0;
    run.server_cpu = reap(server);
    return run;
}

std::string describe(const Run& r)
{
    char b[128];
    snprintf(b, sizeof b, "%8.1f ms (CPU: client %.2f s, server %.2f s)", r.seconds * 1000, r.client_cpu,
             r.server_cpu);
    return b;
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t mib = argc > 1 ? static_cast<size_t>(atol(argv[1])) : 64;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    if (mib == 0) fail("usage: bench_download [MiB] [runs]");
    const std::string build = BENCH_BUILD_DIR;
    char tmpl[] = "/tmp/bench-download-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    for (const char* d : {"/tmp", "/mnt", "/mnt/sdcard", "/mnt/sdcard/qeldownload", "/served"})
        mkdir((root + d).c_str(), 0755);
    std::string data(mib << 20, '\0');
    std::mt19937_64 gen(1);
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
        uint64_t v = gen();
        memcpy(&data[i], &v, 8);
    }
    write_file(root + "/served/BENCH1", data);
    const size_t blocks = (data.size() + kBlock - 1) / kBlock;

    setvbuf(stdout, nullptr, _IOLBF, 0);  // nothing buffered is copied into the children
    printf("%zu MiB over loopback, median of %d runs\n", mib, runs);
    std::vector<Run> copies;
    for (int i = 0; i < runs; i++) copies.push_back(plain_copy(root, data));
    const Run copy = median(copies);
    printf("plain TCP copy into the folder:         %s\n", describe(copy).c_str());
    for (int burst : {1, 64}) {
        std::vector<Run> client, bare;
        for (int i = 0; i < runs; i++) {
            client.push_back(through_client(build, root, data, burst));
            bare.push_back(bare_loop(blocks, burst));
        }
        const Run c = median(client), b = median(bare);
        printf("%2d block(s) a request:\n", burst);
        printf("  bare request and answer loop:         %s\n", describe(b).c_str());
        printf("  download_client (MD5 check included): %s, %.1f MiB/s\n", describe(c).c_str(),
               static_cast<double>(mib) / c.seconds);
        const double to_bare = c.seconds / b.seconds, to_copy = c.seconds / copy.seconds;
        if (burst == 1) {
            printf("  %.2fx the bare loop (goal 1.5x: %s), %.1fx the plain copy\n", to_bare,
                   to_bare <= 1.5 ? "met" : "missed", to_copy);
        } else {
            printf("  %.2fx the plain copy (goal 3x: %s), %.2fx the bare loop\n", to_copy,
                   to_copy <= 3.0 ? "met" : "missed", to_bare);
        }
    }
    pid_t rm = fork();
    if (rm == 0) {
        execlp("rm", "rm", "-rf", root.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int st;
    if (rm > 0) waitpid(rm, &st, 0);
    return 0;
}
