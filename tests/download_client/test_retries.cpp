// The silences of a download in unit time (UNIT_TIME_SCALE 10: the 10 s
// silence takes a second): resends, aborts after the fourth resend, a
// resent end request, and blocks that must not be written.
#include "dc_harness.h"

using namespace std::chrono_literals;
using dc::Harness;
using dc::kDownloadDir;
using dc::Reply;

namespace {

constexpr int kScale = 10;

struct Retry_Case {
    const char* label;
    std::vector<std::string> server_args;
    uint16_t result;
    const char* resent_request;  // the server line each resend shows
    int requests;                // how often the server saw it
    int over_requests;           // end requests with the result that reached the server
};

void PrintTo(const Retry_Case& c, std::ostream* os) { *os << c.label; }

class Silence : public ::testing::TestWithParam<Retry_Case> {};

TEST_P(Silence, ResendsThenEnds)
{
    const Retry_Case& c = GetParam();
    Harness h;
    const std::string content = dc::random_bytes(6 * 1024, 6);
    h.offer("PKG009", content);
    h.start_server(c.server_args);
    h.start_client(kScale);
    h.send_request(Harness::request(OTAC_CMD_CONNECT, h.addr));
    Reply r;
    ASSERT_TRUE(h.read_reply(&r));
    ASSERT_EQ(r.status, 0);
    h.send_request(Harness::start_request("PKG009", kDownloadDir));
    EXPECT_EQ(h.wait_result().value, c.result) << h.client->output();
    EXPECT_EQ(h.server_count("over request result=" + std::to_string(c.result), c.over_requests), c.over_requests);
    EXPECT_EQ(h.server_count(c.resent_request, c.requests), c.requests) << h.server->output();
    if (c.result == FD_RESULT_OK) {
        EXPECT_EQ(h.root.read(std::string(kDownloadDir) + "/PKG009"), content);
    } else {
        EXPECT_TRUE(h.download_dir_entries().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Retries, Silence,
    ::testing::Values(
        // Four resends of one block are still in time.
        Retry_Case{"FourBlockResends", {"--fault", "silence-data:2:4"}, FD_RESULT_OK, "block request 2 ", 5, 1},
        // The fifth silence aborts, and the server hears result 3.
        Retry_Case{"FifthBlockSilence", {"--fault", "silence-data:2:99"}, FD_RESULT_ABORT, "block request 2 ", 5, 1},
        // An abort before the file reply is a failure too, not the 0 a
        // download starts with; no end request follows.
        Retry_Case{"FileRequestNeverAnswered", {"--fault", "silence-code:99"}, FD_RESULT_ABORT, "file request code=", 5, 0},
        // A lost end reply: the end request goes again with the good result.
        Retry_Case{"EndRequestResent", {"--fault", "silence-over:1"}, FD_RESULT_OK, "over request result=0", 2, 2},
        // The four resends are for the whole download, whatever the phases:
        // two for the file request and two for a block leave none for the
        // end request. Its silence ends the download, and the checked file
        // stays good.
        Retry_Case{"ResendsSharedAcrossPhases",
                   {"--fault", "silence-code:2", "--fault", "silence-data:1:2", "--fault", "silence-over:1"},
                   FD_RESULT_OK, "over request result=0", 1, 1}),
    [](const ::testing::TestParamInfo<Retry_Case>& i) { return std::string(i.param.label); });

TEST(Retries, ANewDownloadStartsWithItsCountersCleared)
{
    Harness h;
    const std::string content = dc::random_bytes(4 * 1024, 5);
    h.offer("PKG010", content);
    h.start_server({"--fault", "silence-data:1:4"});
    h.start_client(kScale);
    // Each download on the one connection uses all four resends and still
    // succeeds.
    for (int i = 1; i <= 2; i++) {
        if (i == 1) {
            EXPECT_EQ(h.start_download("PKG010").status, 0);
        } else {
            EXPECT_EQ(h.exchange(Harness::start_request("PKG010", kDownloadDir)).status, 0);
        }
        EXPECT_EQ(h.wait_result().value, FD_RESULT_OK) << h.client->output();
        EXPECT_EQ(h.server_count("over request result=0", i), i);
        EXPECT_EQ(h.server_count("block request 1 ", 5 * i), 5 * i);
    }
    EXPECT_EQ(h.root.read(std::string(kDownloadDir) + "/PKG010"), content);
}

// Blocks the client must not write: a second copy of a block (the answer to
// a resend that came late) and a block claiming more than 1024 bytes, which
// is asked for again.
class Bad_Block : public ::testing::TestWithParam<Retry_Case> {};

TEST_P(Bad_Block, IsNotWritten)
{
    const Retry_Case& c = GetParam();
    Harness h;
    const std::string content = dc::random_bytes(5 * 1024, 9);
    h.offer("PKG011", content);
    h.start_server(c.server_args);
    h.start_client(kScale);
    EXPECT_EQ(h.start_download("PKG011").status, 0);
    EXPECT_EQ(h.wait_result().value, c.result) << h.client->output();
    EXPECT_EQ(h.server_count("over request result=0", c.over_requests), c.over_requests);
    EXPECT_EQ(h.server_count(c.resent_request, c.requests), c.requests);
    EXPECT_EQ(h.root.read(std::string(kDownloadDir) + "/PKG011"), content);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, Bad_Block,
    ::testing::Values(Retry_Case{"Duplicate", {"--fault", "dup:1"}, FD_RESULT_OK, "block request 1 ", 1, 1},
                      Retry_Case{"DuplicateInBurst", {"--fault", "dup:1", "--burst", "3"}, FD_RESULT_OK,
                                 "block request 0 ", 1, 1},
                      Retry_Case{"LengthAbove1024", {"--fault", "big-length:1"}, FD_RESULT_OK,
                                 "block request 1 ", 2, 1}),
    [](const ::testing::TestParamInfo<Retry_Case>& i) { return std::string(i.param.label); });

}  // namespace
