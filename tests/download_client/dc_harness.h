// The download client as indoor_app sees it: the real download_client
// program on a temporary unit root, its local socket, and the test file
// server on a loopback address of this test's own (the client always uses
// port 8849, so parallel tests each take another 127.x.y.z).
#pragma once

#include "download_client/file_download_msg.h"
#include "net/upgrade/otac_if.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace dc {

using namespace std::chrono_literals;

constexpr const char* kDownloadDir = "/mnt/sdcard/qeldownload";

// 127.100-163.y.z from the pid: distinct for tests that run at once.
inline std::string own_loopback()
{
    unsigned p = static_cast<unsigned>(getpid());
    return "127." + std::to_string(100 + ((p >> 16) & 63)) + "." + std::to_string((p >> 8) & 255) + "." +
           std::to_string(p & 255);
}

inline std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

struct Reply {
    uint32_t command = 0;
    int32_t status = 0;
    int32_t value = 0;
    std::string name;
};

class Harness {
public:
    ut::Temp_Root root;
    std::string addr = own_loopback();
    std::unique_ptr<ut::Child> server;
    std::unique_ptr<ut::Child> client;
    int sock = -1;

    Harness() { root.write(std::string(kDownloadDir) + "/.keep", ""); }
    ~Harness()
    {
        if (sock >= 0) close(sock);
    }

    std::string files_dir() const { return root.dir() + "/served"; }

    // A file the server offers under the code.
    void offer(const std::string& code, const std::string& content)
    {
        root.write("/served/" + code, content);
    }

    void start_server(const std::vector<std::string>& args = {})
    {
        std::vector<std::string> argv = {ut::build_path("tools/file_server/file_server"), "--addr", addr, "--dir",
                                         files_dir()};
        argv.insert(argv.end(), args.begin(), args.end());
        server = std::make_unique<ut::Child>(argv);
        ASSERT_GE(server->wait_line("listening on", 10s), 0) << server->output();
    }

    void start_client(int time_scale = 1)
    {
        std::map<std::string, std::string> env;
        if (time_scale > 1) env["UNIT_TIME_SCALE"] = std::to_string(time_scale);
        client = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("download_client/download_client")},
                                             env);
        ASSERT_TRUE(connect_socket()) << client->output();
    }

    // Connects as indoor_app does, retrying until the server listens.
    bool connect_socket()
    {
        if (sock >= 0) close(sock);
        sock = -1;
        std::string path = root.host(OTAC_IF_SOCKET_PATH);
        return ut::wait_until(
            [&] {
                int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                struct sockaddr_un a{};
                a.sun_family = AF_UNIX;
                strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
                if (connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0) {
                    sock = fd;
                    return true;
                }
                close(fd);
                return false;
            },
            10s);
    }

    void send_bytes(const uint8_t* p, size_t n)
    {
        while (n > 0) {
            ssize_t w = send(sock, p, n, MSG_NOSIGNAL);
            ASSERT_GT(w, 0) << strerror(errno);
            p += w;
            n -= static_cast<size_t>(w);
        }
    }

    static std::vector<uint8_t> request(uint32_t command, const std::string& server_text = "")
    {
        Otac_If_Request r{};
        r.command = command;
        strncpy(r.server, server_text.c_str(), sizeof r.server - 1);
        std::vector<uint8_t> b(OTAC_IF_REQUEST_SIZE);
        otac_if_request_pack(r, b.data());
        return b;
    }

    static std::vector<uint8_t> start_request(const std::string& code, const std::string& directory,
                                              uint32_t kind = 0)
    {
        Otac_If_Request r{};
        r.command = OTAC_CMD_DOWNLOAD_START;
        memcpy(r.app_code, code.c_str(), std::min(code.size(), sizeof r.app_code - 1));
        r.file_kind = kind;
        strcpy(r.device_type, "IM-7");
        strcpy(r.version, "1.2.3");
        strcpy(r.serial, "SN0042");
        strncpy(r.directory, directory.c_str(), sizeof r.directory - 1);
        std::vector<uint8_t> b(OTAC_IF_REQUEST_SIZE);
        otac_if_request_pack(r, b.data());
        return b;
    }

    void send_request(const std::vector<uint8_t>& b) { send_bytes(b.data(), b.size()); }

    // The next reply, or false when none came in time.
    bool read_reply(Reply* out, std::chrono::milliseconds timeout = 15s)
    {
        uint8_t b[OTAC_IF_REPLY_SIZE];
        size_t have = 0;
        auto end = std::chrono::steady_clock::now() + timeout;
        while (have < sizeof b) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            struct pollfd p{sock, POLLIN, 0};
            int r = poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            ssize_t n = recv(sock, b + have, sizeof b - have, 0);
            if (n <= 0) return false;
            have += static_cast<size_t>(n);
        }
        Otac_If_Reply r;
        otac_if_reply_unpack(b, &r);
        out->command = r.command;
        out->status = r.status;
        out->value = r.value;
        out->name = r.name;
        return true;
    }

    Reply exchange(const std::vector<uint8_t>& request_bytes)
    {
        send_request(request_bytes);
        Reply r;
        EXPECT_TRUE(read_reply(&r)) << client->output();
        return r;
    }

    Reply connect_server() { return exchange(request(OTAC_CMD_CONNECT, addr)); }

    // Polls the result as indoor_app does until the download is over; the
    // final reply (status 0, value the result).
    Reply wait_result(std::chrono::milliseconds timeout = 30s)
    {
        Reply r;
        bool over = ut::wait_until(
            [&] {
                r = exchange(request(OTAC_CMD_DOWNLOAD_RESULT));
                return r.command == OTAC_CMD_DOWNLOAD_RESULT && r.status == 0;
            },
            timeout);
        EXPECT_TRUE(over) << client->output();
        return r;
    }

    // Connect, start, and the start's answer.
    Reply start_download(const std::string& code, const std::string& directory = kDownloadDir)
    {
        Reply c = connect_server();
        EXPECT_EQ(c.status, 0) << client->output();
        return exchange(start_request(code, directory));
    }

    // Server lines that contain the text, once at least that many came (the
    // server's output is read as it comes, a little after the client saw
    // the effect) or 5 s passed.
    int server_count(const std::string& text, int at_least = 0)
    {
        auto count = [&] {
            int n = 0;
            for (const auto& l : server->lines())
                if (l.find(text) != std::string::npos) n++;
            return n;
        };
        ut::wait_until([&] { return count() >= at_least; }, 5s);
        return count();
    }

    // Everything in the download folder but the marker file.
    std::vector<std::string> download_dir_entries()
    {
        std::vector<std::string> out;
        std::string d = root.host(kDownloadDir);
        if (DIR* dir = opendir(d.c_str())) {
            while (struct dirent* e = readdir(dir)) {
                std::string n = e->d_name;
                if (n != "." && n != ".." && n != ".keep") out.push_back(n);
            }
            closedir(dir);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace dc
