// A 64 MiB download through download_client from the test file server on
// loopback, against a plain TCP copy of the same file into the same folder
// in the same run. Prints both times and their ratio, for one block a
// request (a round trip per KiB) and for bursts of 64 blocks a request.
// Usage: bench_download [MiB]
#include "net/otac_if.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const char* kAddr = "127.77.0.1";

[[noreturn]] void fail(const std::string& why)
{
    fprintf(stderr, "bench_download: %s\n", why.c_str());
    exit(1);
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
void cpu_note(const char* what, pid_t p)
{
    FILE* f = fopen(("/proc/" + std::to_string(p) + "/stat").c_str(), "r");
    if (f == nullptr) return;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    const char* c = strrchr(buf, ')');
    if (c == nullptr) return;
    long ut = 0, st = 0;
    if (sscanf(c + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &ut, &st) != 2) return;
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    printf("  %s CPU: user %.2f s, system %.2f s\n", what, ut / hz, st / hz);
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
        if (send(fd_, q, sizeof q, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof q)) fail("request not sent");
        uint8_t b[OTAC_IF_REPLY_SIZE];
        size_t have = 0;
        while (have < sizeof b) {
            ssize_t n = recv(fd_, b + have, sizeof b - have, 0);
            if (n <= 0) fail("no reply");
            have += static_cast<size_t>(n);
        }
        Otac_If_Reply reply;
        otac_if_reply_unpack(b, &reply);
        return reply;
    }

private:
    int fd_ = -1;
};

// Seconds for one download through the client.
double through_client(const std::string& build, const std::string& root, const std::string& data, int burst)
{
    const std::string dir = "/mnt/sdcard/qeldownload";
    unlink((root + dir + "/BENCH1").c_str());
    std::vector<std::string> argv = {build + "/tools/file_server/file_server", "--addr", kAddr, "--dir",
                                     root + "/served", "--burst", std::to_string(burst)};
    if (burst > 1) {
        // A burst leaves in one write, as a streaming server would send it.
        argv.push_back("--fault");
        argv.push_back("merge");
    }
    pid_t server = spawn(argv, root);
    wait_listening(8849);
    pid_t client = spawn({build + "/download_client/download_client"}, root);
    double seconds;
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
        // From the file reply on: the server has read the file and its MD5
        // by then, which is no part of the client's work.
        auto t0 = Clock::now();
        Otac_If_Request poll{};
        poll.command = OTAC_CMD_DOWNLOAD_RESULT;
        for (;;) {
            Otac_If_Reply r = c.exchange(poll);
            if (r.status == 0) {
                if (r.value != 0) fail("download failed with result " + std::to_string(r.value));
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    cpu_note("download_client", client);
    cpu_note("file_server", server);
    stop(client);
    stop(server);
    if (read_file(root + dir + "/BENCH1") != data) fail("downloaded file differs");
    return seconds;
}

// Seconds for the same bytes over one TCP connection into a file in the
// same folder, synced as the client syncs its file.
double plain_copy(const std::string& root, const std::string& data)
{
    const uint16_t port = 8850;
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in a = server_addr(port);
    if (bind(ls, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 || listen(ls, 1) != 0) fail("copy listen");
    auto t0 = Clock::now();
    std::thread sender([&] {
        int fd = accept(ls, nullptr, nullptr);
        size_t at = 0;
        while (at < data.size()) {
            ssize_t n = send(fd, data.data() + at, std::min<size_t>(65536, data.size() - at), MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        close(fd);
    });
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) fail("copy connect");
    const std::string path = root + "/mnt/sdcard/qeldownload/COPY";
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char buf[65536];
    ssize_t n;
    size_t got = 0;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
        if (write(out, buf, static_cast<size_t>(n)) != n) fail("copy write");
        got += static_cast<size_t>(n);
    }
    fsync(out);
    close(out);
    close(fd);
    sender.join();
    close(ls);
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (got != data.size()) fail("copy short");
    unlink(path.c_str());
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t mib = argc > 1 ? static_cast<size_t>(atol(argv[1])) : 64;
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

    setvbuf(stdout, nullptr, _IOLBF, 0);  // nothing buffered is copied into the children
    printf("%zu MiB over loopback\n", mib);
    for (int burst : {1, 64}) {
        double client = through_client(build, root, data, burst);
        double copy = plain_copy(root, data);
        printf("download_client, %2d block(s) a request: %8.1f ms (%6.1f MiB/s); plain TCP copy %6.1f ms; "
               "ratio %.1fx\n",
               burst, client * 1000, mib / client, copy * 1000, client / copy);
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
