// The download-client interface as the upgrade pages will use it: indoor_app
// on its simulated board drives the real download_client, which fetches from
// the test file server; the page input's fw-download and fw-download-cancel
// stand in for the pages. Judged by the informs the unit posts to its screen,
// by what download_client and file_server say they were sent, and by the
// downloaded file's MD5 (md5sum). Unit time runs five times faster in both
// programs: the 2 s polls come every 400 ms, the 10 s reply waits last 2 s.
#include "sim_expect.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <sstream>

namespace {

using namespace std::chrono_literals;

constexpr const char* kFolder = "/mnt/sdcard/qeldownload";

std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

struct Inform {
    int code = -1;
    bool with_data = false;
    std::vector<uint8_t> data;
    size_t line = 0;
    int32_t word() const
    {
        if (data.size() < 4) return INT32_MIN;
        return static_cast<int32_t>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24);
    }
};

// An inform of the download interface in one output line of the unit.
bool parse_inform(const std::string& l, Inform* out)
{
    static const std::string plain = "[post] API_add_Inform_to_VideoMenu_queue ";
    static const std::string with = "[post] API_add_Inform_with_data_to_VideoMenu_queue ";
    size_t at;
    if ((at = l.find(plain)) != std::string::npos) {
        out->code = atoi(l.c_str() + at + plain.size());
        out->with_data = false;
        out->data.clear();
    } else if ((at = l.find(with)) != std::string::npos) {
        out->code = atoi(l.c_str() + at + with.size());
        out->with_data = true;
        out->data.clear();
        size_t d = l.find("data=", at);
        if (d != std::string::npos) {
            std::istringstream hex(l.substr(d + 5));
            unsigned b;
            while (hex >> std::hex >> b) out->data.push_back(static_cast<uint8_t>(b));
        }
    } else {
        return false;
    }
    return out->code >= 77 && out->code <= 80;
}

struct Download_Road : ::testing::Test {
    ut::Temp_Root root;
    std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "5"}};
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};
    std::unique_ptr<ut::Child> app;
    std::unique_ptr<ut::Child> client;
    std::map<int, std::unique_ptr<ut::Child>> servers;

    void SetUp() override
    {
        sim = ut::start_sim(root, {}, env);
        ASSERT_NE(sim, nullptr);
        ASSERT_TRUE(ctl.connect());
        app = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("base/indoor_app")}, env);
        ASSERT_GE(app->wait_line("clock: ", 30s), 0) << app->output();
        ASSERT_GE(app->wait_line("start uart unix socket client thread", 20s), 0) << app->output();
    }

    // File server k on a loopback address of this test's own (download_client
    // always uses port 8849): 127.170-233.y.z from the pid.
    std::string addr(int k) const
    {
        unsigned p = static_cast<unsigned>(getpid());
        return "127." + std::to_string(170 + ((p >> 16) & 15) * 4 + static_cast<unsigned>(k)) + "." +
               std::to_string((p >> 8) & 255) + "." + std::to_string(p & 255);
    }
    void offer(const std::string& code, const std::string& content) { root.write("/served/" + code, content); }
    ut::Child& serve(int k, const std::vector<std::string>& faults = {})
    {
        std::vector<std::string> argv = {ut::build_path("tools/file_server/file_server"), "--addr", addr(k), "--dir",
                                         root.dir() + "/served"};
        for (const auto& f : faults) {
            argv.push_back("--fault");
            argv.push_back(f);
        }
        servers[k] = std::make_unique<ut::Child>(argv);
        EXPECT_GE(servers[k]->wait_line("listening on", 10s), 0) << servers[k]->output();
        return *servers[k];
    }
    void start_client()
    {
        client = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("download_client/download_client")},
                                             env);
        ASSERT_GE(client->wait_line("accept one client ok!", 20s), 0) << client->output() << app->output();
    }
    std::string cmd(const std::string& line) { return ut::sim_ok(ctl, line); }

    // The next inform of the download interface from line from on.
    bool next_inform(size_t from, Inform* out, std::chrono::milliseconds limit = 20s)
    {
        return ut::wait_until(
            [&] {
                auto lines = app->lines();
                for (size_t i = from; i < lines.size(); i++)
                    if (parse_inform(lines[i], out)) {
                        out->line = i;
                        return true;
                    }
                return false;
            },
            limit);
    }
    // The next inform that is not a progress report.
    bool next_outcome(size_t from, Inform* out)
    {
        for (;;) {
            if (!next_inform(from, out)) return false;
            if (out->code != 79) return true;
            from = out->line + 1;
        }
    }
    // The next end of a download: its failure (78) or its finish (80).
    bool next_end(size_t from, Inform* out)
    {
        for (;;) {
            if (!next_inform(from, out)) return false;
            if (out->code == 78 || out->code == 80) return true;
            from = out->line + 1;
        }
    }
    int count(ut::Child& c, const std::string& text)
    {
        int n = 0;
        for (const auto& l : c.lines()) n += l.find(text) != std::string::npos;
        return n;
    }
    int index_of(ut::Child& c, const std::string& text, size_t from = 0)
    {
        auto lines = c.lines();
        for (size_t i = from; i < lines.size(); i++)
            if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
        return -1;
    }
    std::vector<std::string> folder_entries()
    {
        std::vector<std::string> out;
        ut::Child ls({"/usr/bin/ls", "-A", root.host(kFolder)});
        ls.wait_exit(10s);
        for (auto& l : ls.lines()) out.push_back(l);
        return out;
    }
    std::string md5(const std::string& host_path)
    {
        ut::Child sum({"/usr/bin/md5sum", host_path});
        EXPECT_EQ(sum.wait_exit(20s), 0) << sum.output();
        std::string out = sum.output();
        return out.substr(0, out.find(' '));
    }
};

TEST_F(Download_Road, FailuresEndWithTheirCodeAndADisconnect)
{
    offer("ABC123", random_bytes(100 * 1024, 3));

    // No download_client: nothing answers the connect for 10 s (2 s here).
    size_t from = app->line_count();
    auto begun = std::chrono::steady_clock::now();
    cmd("fw-download " + addr(0) + " ABC123");
    Inform i;
    ASSERT_TRUE(next_inform(from, &i)) << app->output();
    auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_EQ(i.code, 78);
    EXPECT_EQ(i.word(), -2);
    EXPECT_GE(took, 1900ms) << "the connect's 10 s wait";
    EXPECT_GE(index_of(*app, "have no response1...", from), 0);
    EXPECT_GE(index_of(*app, "download client not connected: request 2 not sent", from), 0) << "the disconnect";

    start_client();
    // A cancel while idle sends nothing and is confirmed at once.
    from = app->line_count();
    cmd("fw-download-cancel");
    ASSERT_TRUE(next_inform(from, &i)) << app->output();
    EXPECT_EQ(i.code, 77);
    EXPECT_FALSE(i.with_data);

    serve(0);
    serve(1, {"close:40"});
    struct Case {
        const char* what;
        int server;
        const char* code;
        int32_t result;
    } cases[] = {
        {"a code the server lacks", 0, "NOCODE", -3},
        {"the server closes at block 40", 1, "ABC123", -4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        from = app->line_count();
        const int disconnects = count(*client, "server disconnected");
        const int closed = count(*servers[c.server], "connection closed");
        cmd("fw-download " + addr(c.server) + " " + c.code);
        ASSERT_TRUE(next_end(from, &i)) << app->output();
        EXPECT_EQ(i.code, 78);
        EXPECT_EQ(i.word(), c.result);
        EXPECT_TRUE(ut::wait_until([&] { return count(*client, "server disconnected") > disconnects; }, 10s))
            << client->output();
        EXPECT_TRUE(ut::wait_until([&] { return count(*servers[c.server], "connection closed") > closed; }, 10s))
            << servers[c.server]->output();
        EXPECT_EQ(folder_entries(), std::vector<std::string>{}) << "no file, not even a part, is left";
    }
    // The idle cancel above sent nothing: download_client's first disconnect
    // is the one after the first case's connect.
    const int first_connect = index_of(*client, "connect server ");
    ASSERT_GE(first_connect, 0) << client->output();
    EXPECT_GT(index_of(*client, "server disconnected"), first_connect) << client->output();
}

TEST_F(Download_Road, SlowDownloadReportsProgressThenFinishesWithTheServedFile)
{
    const std::string content = random_bytes(300 * 1024, 11);
    offer("ABC123", content);
    ut::Child& server = serve(0, {"slow:10"});
    start_client();

    const size_t from = app->line_count();
    cmd("fw-download " + addr(0) + " ABC123");
    Inform i;
    ASSERT_TRUE(next_inform(from, &i)) << app->output();
    ASSERT_EQ(i.code, 77) << app->output();
    ASSERT_TRUE(i.with_data);
    const std::string name = "ABC123";
    std::vector<uint8_t> want = {0x00, 0xB0, 0x04, 0x00};  // 307200
    want.insert(want.end(), name.begin(), name.end());
    want.push_back(0);
    EXPECT_EQ(i.data, want) << "the length and the name with its NUL";

    // Progress every poll until the end; the connection stays up meanwhile.
    std::vector<int32_t> counts;
    int disconnects_while_running = 0;
    do {
        ASSERT_TRUE(next_inform(i.line + 1, &i, 30s)) << app->output();
        if (i.code != 79) break;
        counts.push_back(i.word());
        disconnects_while_running += count(*client, "server disconnected");
    } while (true);
    EXPECT_EQ(i.code, 80) << app->output();
    ASSERT_GE(counts.size(), 3u) << "a 3 s download polled every 400 ms";
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << "counts rise";
    EXPECT_LT(counts.front(), counts.back());
    EXPECT_LE(counts.back(), 300 * 1024);
    EXPECT_EQ(disconnects_while_running, 0) << "no disconnect while it runs\n" << client->output();

    // The file checks out, and the end is followed by a disconnect.
    EXPECT_EQ(md5(root.host(std::string(kFolder) + "/ABC123")), md5(root.dir() + "/served/ABC123"));
    EXPECT_TRUE(ut::wait_until([&] { return count(server, "connection closed") == 1; }, 10s)) << server.output();
    EXPECT_GE(index_of(*app, "download compeleted!!....", from), 0);
    EXPECT_GE(index_of(*app, "stop download ok!!!...", from), 0);

    // The folder was made for download_client alone.
    struct stat st {};
    ASSERT_EQ(stat(root.host(kFolder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // The request's texts fit their fields: the unit's 20-character version
    // is clipped to 19 and its NUL.
    const int req = index_of(server, "file request code=ABC123 kind=0 device=");
    ASSERT_GE(req, 0) << server.output();
    const std::string line = server.lines()[static_cast<size_t>(req)];
    const size_t v = line.find(" version=") + 9;
    const std::string version = line.substr(v, line.find(" serial=") - v);
    EXPECT_FALSE(version.empty()) << line;
    EXPECT_LE(version.size(), 19u) << line;
}

TEST_F(Download_Road, CancelAndASecondDownloadEndTheRunningOne)
{
    offer("ABC123", random_bytes(300 * 1024, 5));
    ut::Child& server = serve(0, {"slow:20"});
    start_client();

    // A cancel while the download runs: the disconnect, then 77 without data.
    size_t from = app->line_count();
    cmd("fw-download " + addr(0) + " ABC123");
    Inform i;
    ASSERT_TRUE(next_inform(from, &i)) << app->output();
    ASSERT_EQ(i.code, 77);
    ASSERT_TRUE(i.with_data);
    from = app->line_count();
    cmd("fw-download-cancel");
    ASSERT_TRUE(next_outcome(from, &i)) << app->output();
    EXPECT_EQ(i.code, 77);
    EXPECT_FALSE(i.with_data);
    EXPECT_GE(client->wait_line("server disconnected ok!!!", 5s), 0) << "the disconnect";
    EXPECT_TRUE(ut::wait_until([&] { return count(server, "connection closed") == 1; }, 10s)) << server.output();

    // A second download while the first runs disconnects the first before
    // it connects.
    from = app->line_count();
    cmd("fw-download " + addr(0) + " ABC123");
    ASSERT_TRUE(next_inform(from, &i)) << app->output();
    ASSERT_EQ(i.code, 77);
    from = app->line_count();
    cmd("fw-download " + addr(0) + " ABC123");
    ASSERT_TRUE(next_outcome(from, &i)) << app->output();
    EXPECT_EQ(i.code, 77) << app->output();
    EXPECT_TRUE(i.with_data);
    // download_client's third connect follows a disconnect of the second.
    ASSERT_TRUE(ut::wait_until([&] { return count(*client, "connect server ") == 3; }, 5s)) << client->output();
    int connects = 0;
    bool stopped_between = false;
    for (const auto& l : client->lines()) {
        if (l.find("connect server ") != std::string::npos && ++connects == 3) break;
        if (connects == 2 && l.find("server disconnected ok!!!") != std::string::npos) stopped_between = true;
    }
    EXPECT_TRUE(stopped_between) << client->output();
    EXPECT_TRUE(ut::wait_until([&] { return count(server, "connection closed") == 2; }, 10s)) << server.output();
    const std::vector<std::string> lines = server.lines();
    int closed = 0, accepted = 0;
    for (const auto& l : lines) {
        if (l.find("connection closed") != std::string::npos && ++closed == 2) break;
        accepted += l.find("connection accepted") != std::string::npos;
    }
    EXPECT_EQ(accepted, 2) << "the running connection ended before the next one was taken\n" << server.output();
    EXPECT_GE(index_of(*app, "stop download ok!!!...", from), 0);

    cmd("fw-download-cancel");
    EXPECT_TRUE(ut::wait_until([&] { return count(server, "connection closed") == 3; }, 10s)) << server.output();
}

}  // namespace
