// Downloads through the real download_client and the test file server on
// loopback: good files of every shape, each result code, and the stream cut
// into pieces or joined.
#include "dc_harness.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace std::chrono_literals;
using dc::Harness;
using dc::kDownloadDir;
using dc::Reply;

namespace {

// Downloads code and checks a good outcome: the start answer, result 0, the
// file in place with the server's bytes, and no temporary file left.
void expect_good_download(Harness& h, const std::string& code, const std::string& content)
{
    Reply start = h.start_download(code);
    EXPECT_EQ(start.command, OTAC_CMD_DOWNLOAD_START);
    EXPECT_EQ(start.status, 0);
    EXPECT_EQ(start.value, static_cast<int32_t>(content.size()));
    EXPECT_EQ(start.name, code);
    Reply r = h.wait_result();
    EXPECT_EQ(r.value, FD_RESULT_OK) << h.client->output();
    EXPECT_EQ(h.root.read(std::string(kDownloadDir) + "/" + code), content);
    EXPECT_EQ(h.download_dir_entries(), std::vector<std::string>{code});
    EXPECT_EQ(h.server_count("over request result=0", 1), 1);
}

struct Shape {
    const char* label;
    size_t size;
    int burst;       // blocks the server sends for one request
    int block_size;
};

void PrintTo(const Shape& c, std::ostream* os) { *os << c.label; }

class Good_File : public ::testing::TestWithParam<Shape> {};

TEST_P(Good_File, ArrivesWholeAndChecked)
{
    const Shape& c = GetParam();
    Harness h;
    const std::string content = dc::random_bytes(c.size, static_cast<unsigned>(c.size));
    h.offer("PKG001", content);
    h.start_server({"--burst", std::to_string(c.burst), "--block-size", std::to_string(c.block_size)});
    h.start_client();
    expect_good_download(h, "PKG001", content);

    // One request for every burst of blocks, one for the closing block.
    const size_t blocks = (c.size + c.block_size - 1) / c.block_size;
    const int asked = static_cast<int>((blocks + c.burst - 1) / c.burst) + 1;
    EXPECT_EQ(h.server_count("block request", asked), asked);
    if (blocks >= 100) {
        EXPECT_GE(h.client->wait_line("data transfer blk=100...", 1s), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Good_File,
                         ::testing::Values(Shape{"Empty", 0, 1, 1024}, Shape{"OneByte", 1, 1, 1024},
                                           Shape{"ThreeFullBlocks", 3 * 1024, 1, 1024},
                                           Shape{"ServerBlockSize", 2500, 1, 1000},
                                           Shape{"ManyBlocks", 300 * 1024 + 17, 1, 1024},
                                           Shape{"ManyBlocksInBursts", 300 * 1024 + 17, 7, 1024}),
                         [](const ::testing::TestParamInfo<Shape>& i) { return std::string(i.param.label); });

// The stream as the network may deliver it: messages in small pieces, pieces
// spanning two messages, several messages in one segment.
struct Cut {
    const char* label;
    std::vector<std::string> server_args;
};

void PrintTo(const Cut& c, std::ostream* os) { *os << c.label; }

class Stream_Cut : public ::testing::TestWithParam<Cut> {};

TEST_P(Stream_Cut, MessagesAreGatheredWhole)
{
    Harness h;
    const std::string content = dc::random_bytes(6 * 1024 + 5, 7);
    h.offer("PKG002", content);
    h.start_server(GetParam().server_args);
    h.start_client();
    expect_good_download(h, "PKG002", content);
}

INSTANTIATE_TEST_SUITE_P(Segments, Stream_Cut,
                         ::testing::Values(Cut{"SmallPieces", {"--fault", "split:7"}},
                                           Cut{"PiecesAcrossMessages", {"--fault", "split:700", "--burst", "3"}},
                                           Cut{"MessagesJoined", {"--fault", "merge", "--burst", "4"}}),
                         [](const ::testing::TestParamInfo<Cut>& i) { return std::string(i.param.label); });

TEST(File_Download, NoSuchFileAnswersTheStartWithFailure)
{
    Harness h;
    h.start_server({"--fault", "missing"});
    h.start_client();
    Reply start = h.start_download("NOFILE");
    EXPECT_EQ(start.status, -1);
    EXPECT_EQ(start.value, 0);
    EXPECT_EQ(start.name, "");
    EXPECT_EQ(h.wait_result().value, FD_RESULT_NO_FILE);
    EXPECT_EQ(h.server_count("over request result=6", 1), 1);
    EXPECT_TRUE(h.download_dir_entries().empty());
}

// A failed download leaves what was stored before as it was and no
// temporary file behind.
struct Failure_Case {
    const char* label;
    std::vector<std::string> server_args;
    const char* directory;
    uint16_t result;
};

void PrintTo(const Failure_Case& c, std::ostream* os) { *os << c.label; }

class Failed_Download : public ::testing::TestWithParam<Failure_Case> {};

TEST_P(Failed_Download, KeepsTheOldFile)
{
    const Failure_Case& c = GetParam();
    Harness h;
    const std::string old_file = std::string(kDownloadDir) + "/PKG003";
    h.root.write(old_file, "the good package of last time");
    h.offer("PKG003", dc::random_bytes(8 * 1024, 3));
    h.start_server(c.server_args);
    h.start_client();
    Reply start = h.start_download("PKG003", c.directory);
    EXPECT_EQ(start.status, 0);
    EXPECT_EQ(h.wait_result().value, c.result) << h.client->output();
    EXPECT_EQ(h.root.read(old_file), "the good package of last time");
    EXPECT_EQ(h.download_dir_entries(), std::vector<std::string>{"PKG003"});
}

INSTANTIATE_TEST_SUITE_P(
    Results, Failed_Download,
    ::testing::Values(Failure_Case{"MissingDirectory", {}, "/mnt/sdcard/nowhere", FD_RESULT_CREATE},
                      Failure_Case{"BadMd5", {"--fault", "bad-md5"}, kDownloadDir, FD_RESULT_MD5_DIFF},
                      Failure_Case{"Interrupted", {"--fault", "interrupt:3"}, kDownloadDir, FD_RESULT_INTERRUPT},
                      Failure_Case{"ServerCloses", {"--fault", "close:3"}, kDownloadDir, FD_RESULT_ABORT}),
    [](const ::testing::TestParamInfo<Failure_Case>& i) { return std::string(i.param.label); });

// A file the blocks and their announcement do not fit: data past the
// announced length, a transfer that ends short of it, a block total that
// does not go with it (the server of the last case announces 10 bytes and
// sends the whole file, with the whole file's MD5).
INSTANTIATE_TEST_SUITE_P(
    Lengths, Failed_Download,
    ::testing::Values(Failure_Case{"DataPastTheLength", {"--fault", "length:10"}, kDownloadDir, FD_RESULT_WRITE},
                      Failure_Case{"LastBlockPastTheLength", {"--fault", "length:8000"}, kDownloadDir,
                                   FD_RESULT_WRITE},
                      Failure_Case{"EndsShortOfTheLength", {"--fault", "length:8500"}, kDownloadDir,
                                   FD_RESULT_WRITE},
                      Failure_Case{"BlockTotalDisagrees", {"--fault", "length:10", "--fault", "blocks:8"},
                                   kDownloadDir, FD_RESULT_WRITE}),
    [](const ::testing::TestParamInfo<Failure_Case>& i) { return std::string(i.param.label); });

// While it lives, the processes started get a limit on the size of the
// files they write: a write past it fails (EFBIG) instead of ending them.
class File_Size_Limit {
public:
    explicit File_Size_Limit(rlim_t bytes)
    {
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        struct rlimit l = old_;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~File_Size_Limit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_handler_);
    }

private:
    struct rlimit old_;
    void (*old_handler_)(int);
};

TEST(File_Download, WriteFailureEndsWithResult2)
{
    Harness h;
    h.offer("PKG004", dc::random_bytes(64 * 1024, 4));
    h.start_server();
    {
        // The medium fills up after 16 KiB of the file.
        File_Size_Limit limit(16 * 1024);
        h.start_client();
    }
    EXPECT_EQ(h.start_download("PKG004").status, 0);
    EXPECT_EQ(h.wait_result().value, FD_RESULT_WRITE) << h.client->output();
    EXPECT_TRUE(h.download_dir_entries().empty());
    EXPECT_EQ(h.server_count("over request result=2", 1), 1);
}

// Names that would place the file elsewhere, or that are not names at all.
class Hostile_Name : public ::testing::TestWithParam<Cut> {};

TEST_P(Hostile_Name, IsRefusedAndNothingIsWritten)
{
    Harness h;
    h.offer("PKG005", "payload");
    h.start_server(GetParam().server_args);
    h.start_client();
    Reply start = h.start_download("PKG005");
    EXPECT_EQ(start.status, -1);
    EXPECT_EQ(start.name, "");
    EXPECT_EQ(h.wait_result().value, FD_RESULT_CREATE);
    EXPECT_EQ(h.server_count("over request result=1", 1), 1);
    EXPECT_EQ(h.server_count("block request"), 0);
    EXPECT_TRUE(h.download_dir_entries().empty());
    EXPECT_FALSE(h.root.exists("/mnt/sdcard/escape"));
    EXPECT_FALSE(h.root.exists("/mnt/escape"));
}

INSTANTIATE_TEST_SUITE_P(Names, Hostile_Name,
                         ::testing::Values(Cut{"Parent", {"--name", "../escape"}},
                                           Cut{"GrandParent", {"--name", "../../escape"}},
                                           Cut{"Slash", {"--name", "/"}}, Cut{"DotDot", {"--name", ".."}},
                                           Cut{"Empty", {"--name", ""}}, Cut{"SubFolder", {"--name", "sub/escape"}},
                                           Cut{"NoTerminator", {"--fault", "name-noterm"}}),
                         [](const ::testing::TestParamInfo<Cut>& i) { return std::string(i.param.label); });

// A link planted in the temporary file's place: the download neither writes
// through it nor leaves it as the file's final name.
struct Planted_Link_Case {
    const char* label;
    const char* target;         // unit path the link points to
    const char* target_content; // what is there before, or null for nothing
};

void PrintTo(const Planted_Link_Case& c, std::ostream* os) { *os << c.label; }

class Planted_Link : public ::testing::TestWithParam<Planted_Link_Case> {};

TEST_P(Planted_Link, IsRemovedAndNeverFollowed)
{
    const Planted_Link_Case& c = GetParam();
    Harness h;
    const std::string content = dc::random_bytes(5000, 12);
    h.offer("PKG012", content);
    if (c.target_content != nullptr) h.root.write(c.target, c.target_content);
    const std::string part = h.root.host(std::string(kDownloadDir) + "/.PKG012.part");
    ASSERT_EQ(symlink(h.root.host(c.target).c_str(), part.c_str()), 0);
    h.start_server();
    h.start_client();
    expect_good_download(h, "PKG012", content);
    struct stat sb;
    ASSERT_EQ(lstat(h.root.host(std::string(kDownloadDir) + "/PKG012").c_str(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    if (c.target_content != nullptr) EXPECT_EQ(h.root.read(c.target), c.target_content);
    else EXPECT_FALSE(h.root.exists(c.target));
}

INSTANTIATE_TEST_SUITE_P(
    Links, Planted_Link,
    ::testing::Values(Planted_Link_Case{"ToAFileOutside", "/mnt/nand1-2/io_data_table.csv", "the unit's settings"},
                      Planted_Link_Case{"ToNothingYet", "/mnt/escape", nullptr}),
    [](const ::testing::TestParamInfo<Planted_Link_Case>& i) { return std::string(i.param.label); });

TEST(File_Download, LaterDownloadsOnTheSameConnection)
{
    Harness h;
    const std::string first = dc::random_bytes(5000, 1), second = dc::random_bytes(9000, 2);
    h.offer("PKG006", first);
    h.offer("PKG007", second);
    h.start_server();
    h.start_client();
    // A failed download first: its result must not stick to the next ones.
    EXPECT_EQ(h.start_download("NOFILE").status, -1);
    EXPECT_EQ(h.wait_result().value, FD_RESULT_NO_FILE);
    for (const auto& [code, content] : {std::make_pair("PKG006", first), std::make_pair("PKG007", second)}) {
        Reply start = h.exchange(Harness::start_request(code, kDownloadDir));
        EXPECT_EQ(start.status, 0);
        EXPECT_EQ(start.name, code);
        EXPECT_EQ(h.wait_result().value, FD_RESULT_OK);
        EXPECT_EQ(h.root.read(std::string(kDownloadDir) + "/" + code), content);
    }
    EXPECT_EQ(h.server_count("connection accepted", 1), 1);
    EXPECT_EQ(h.download_dir_entries(), (std::vector<std::string>{"PKG006", "PKG007"}));
}

TEST(File_Download, ProgressWhileRunningAndStopMidway)
{
    Harness h;
    h.offer("PKG008", dc::random_bytes(10 * 1024, 8));
    h.start_server({"--fault", "silence-data:4:99"});
    h.start_client();
    EXPECT_EQ(h.start_download("PKG008").status, 0);
    ASSERT_GE(h.server->wait_line("fault: block request not answered", 10s), 0);
    Reply running = h.exchange(Harness::request(OTAC_CMD_DOWNLOAD_RESULT));
    EXPECT_EQ(running.status, 1);
    EXPECT_EQ(running.value, 4 * 1024);
    EXPECT_EQ(h.exchange(Harness::request(OTAC_CMD_DOWNLOAD_STOP)).status, 0);
    // The connection ends: the half file goes and the download is over.
    EXPECT_EQ(h.wait_result().value, FD_RESULT_ABORT);
    EXPECT_TRUE(h.download_dir_entries().empty());
    EXPECT_EQ(h.exchange(Harness::request(OTAC_CMD_DOWNLOAD_STOP)).status, -1);
}

}  // namespace
