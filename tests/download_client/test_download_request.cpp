// tools/download_request, the by-hand client of the download interface,
// against the real download_client and the test file server: what it prints
// and its exit status for a download that works and one the server cannot
// serve.
#include "dc_harness.h"

namespace {

using dc::Harness;
using namespace std::chrono_literals;

TEST(Download_Request, FetchesTheFileOrSaysWhyNot)
{
    struct Case {
        const char* code;
        std::vector<std::string> server_args;
        int status;
        std::vector<std::string> says;
    } cases[] = {
        {"ABC123", {}, 0, {"connect ", ": ok", "start ABC123: file \"ABC123\", 100000 bytes", "result 0: ok",
                           "disconnect: ok"}},
        {"NOFILE", {"--fault", "missing"}, 1, {"start NOFILE: refused", "result 6: the server has no such file"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.code);
        Harness h;
        const std::string content = dc::random_bytes(100000, 7);
        h.offer("ABC123", content);
        h.start_server(c.server_args);
        h.start_client();
        // download_client serves one client at a time: the harness's own
        // connection makes way for the tool's.
        close(h.sock);
        h.sock = -1;
        ut::Child req({ut::build_path("tools/download_request/download_request"), "--server", h.addr, c.code});
        EXPECT_EQ(req.wait_exit(60s), c.status) << req.output();
        size_t at = 0;
        for (auto& text : c.says) {
            int i = req.wait_line(text, 0ms, at);
            EXPECT_GE(i, 0) << text << "\n" << req.output();
            if (i >= 0) at = static_cast<size_t>(i);
        }
        if (c.status == 0) EXPECT_EQ(h.root.read(std::string(dc::kDownloadDir) + "/ABC123"), content);
    }
}

}  // namespace
