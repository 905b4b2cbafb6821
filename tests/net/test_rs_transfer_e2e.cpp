// Resource transfer on the wire: indoor_app on the simulated board in
// namespace 1, tools/udp_peer as the sending and fetching peer in namespace
// 2 (a second peer in 3); judged by the answers, the stored files, md5sum
// and the registry file under the unit's root.
#include "base/store/qel_table.h"
#include "base/util/md5.h"
#include "dir_fixtures.h"
#include "net/resource/rs_registry.h"
#include "netns.h"
#include "test_support.h"
#include "tests/base/io_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* kUnit = "198.18.0.1";

std::string md5_of(const std::string& bytes)
{
    Md5_Context c;
    uint8_t d[MD5_DIGEST_SIZE];
    MD5Init(&c);
    MD5Update(&c, bytes.data(), bytes.size());
    MD5Final(d, &c);
    char h[33];
    for (int i = 0; i < 16; i++) snprintf(h + 2 * i, 3, "%02x", d[i]);
    return h;
}

std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(g());
    return s;
}

std::string host_read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The registry's rows as the file holds them; "<broken>" when it is no table.
std::vector<std::string> registry_rows(const ut::Temp_Root& root)
{
    if (!root.exists(RESOURCE_TABLE_FILE)) return {};
    Qel_Table* t = load_qel_table_text(root.read(RESOURCE_TABLE_FILE));
    if (t == nullptr) return {"<broken>"};
    std::vector<std::string> rows;
    for (int i = 0; i < t->record_count; i++) rows.emplace_back(t->records[i].text, static_cast<size_t>(t->records[i].len));
    free_qel_table_file_buffer(t);
    return rows;
}

// The row of rid, "" when none.
std::string row_of(const ut::Temp_Root& root, int rid)
{
    for (const auto& r : registry_rows(root))
        if (r.rfind(std::to_string(rid) + ",", 0) == 0) return r;
    return "";
}

std::string field(const std::string& row, int n)
{
    size_t at = 0;
    for (int i = 0; i < n; i++) at = row.find(',', at) + 1;
    return row.substr(at, row.find(',', at) - at);
}

// The files of the resource folder and what they hold (the unit's log and
// parameter files change by themselves and are left out).
std::string listing(const ut::Temp_Root& root)
{
    std::string s;
    const fs::path top = root.host("/mnt");
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), top).string();
        if (rel.find("io_data") != std::string::npos || rel.find(".log") != std::string::npos) continue;
        s += rel;
        if (it->is_regular_file()) s += " " + md5_of(root.read("/mnt/" + rel));
        s += "\n";
    }
    return s;
}

class RsTransfer : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (HasFailure()) {
            if (app_ != nullptr) std::cerr << "unit output:\n" << app_->output();
            if (peer_ != nullptr) std::cerr << "peer output:\n" << peer_->output();
        }
    }
    // The unit's time runs 20 times faster unless scale says otherwise.
    void begin(int units = 2, const std::string& scale = "20")
    {
        net_ = std::make_unique<ut::Netns_Group>(units);
        ASSERT_TRUE(net_->ok()) << net_->error();
        io_test::install_default(root_);
        env_ = {{"UNIT_ROOT", root_.dir()}, {"UNIT_TIME_SCALE", scale}};
        sim_ = ut::start_sim(root_, {}, env_);
        ASSERT_NE(sim_, nullptr);
        ASSERT_TRUE(start_unit());
        peer_ = start_peer(2);
        ASSERT_NE(peer_, nullptr);
    }
    bool start_unit(const std::string& fault = "")
    {
        auto env = env_;
        if (!fault.empty()) env["UNIT_FAULT_POINT"] = fault;
        std::vector<std::string> argv = {ut::build_path("base/indoor_app")};
        if (!small_folder_.empty()) {
            // The unit's resource folder on a tmpfs of that size, in a mount
            // namespace of its own (what it held copied in first).
            const std::string folder = root_.host("/mnt/nand1-2"), keep = root_.dir() + "/nand1-2.keep";
            argv = {"unshare", "-m", "--propagation", "private", "sh", "-c",
                    "cp -a \"$1/.\" \"$2\" && mount -t tmpfs -o size=$3 tmpfs \"$1\" && cp -a \"$2/.\" \"$1\" && "
                    "exec \"$4\"",
                    "sh", folder, keep, small_folder_, argv[0]};
            fs::create_directories(keep);
        }
        app_ = std::make_unique<ut::Child>(net_->exec_argv(1, argv), env);
        if (!fault.empty()) return app_->wait_line("init_udp_io_server ok!", 20s) >= 0;
        // Up once the parameter server and the control task ran their
        // start-up loads (the files they make are in place).
        return app_->wait_line("init_udp_io_server ok!", 20s) >= 0 && app_->wait_line("name list: ", 30s) >= 0 &&
               app_->wait_line("registration: role", 30s) >= 0;
    }
    // A peer on port 25008 (or on the G9 channel's 25000); its waits
    // nearer real time than the unit's.
    std::unique_ptr<ut::Child> start_peer(int ns, const std::string& port = "25008")
    {
        auto env = env_;
        env["UNIT_TIME_SCALE"] = "2";
        auto p = std::make_unique<ut::Child>(
            net_->exec_argv(ns, {ut::build_path("tools/udp_peer/udp_peer"), "--port", port, "--remote-port", port,
                                 "--to", kUnit}),
            env);
        if (p->wait_line("ready port=" + port, 10s) < 0) return nullptr;
        return p;
    }
    // Runs a peer command and returns the first line starting with one of
    // the ends ("timeout" when none came).
    std::string run(ut::Child& peer, const std::string& command, const std::vector<std::string>& ends,
                    std::chrono::milliseconds limit = 60s)
    {
        size_t from = peer.line_count();
        peer.write_stdin(command + "\n");
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto lines = peer.lines();
            for (size_t i = from; i < lines.size(); i++)
                for (const auto& e : ends)
                    if (lines[i].rfind(e, 0) == 0) return lines[i];
            peer.wait_line("", 200ms, lines.size());
        }
        return "timeout";
    }
    std::string put(const std::string& args, ut::Child* peer = nullptr)
    {
        return run(peer != nullptr ? *peer : *peer_, "put " + args,
                   {"put-end", "put-refused", "put-failed", "put-stopped", "error"});
    }
    std::string get(const std::string& args)
    {
        return run(*peer_, "get " + args, {"get-end", "get-refused", "get-failed", "get-stopped", "error"});
    }
    // A raw request: "CMD DATA" of its answer, or "none".
    std::string req(uint16_t command, const std::string& hex, ut::Child* peer = nullptr)
    {
        char line[3200];
        snprintf(line, sizeof line, "req %s 0x%04x %s id=%d", kUnit, command, hex.c_str(), 60000 + ++id_);
        const std::string id = "id=" + std::to_string(60000 + id_);
        std::string l = run(peer != nullptr ? *peer : *peer_, line, {"rsp " + id + " ", "no-rsp " + id});
        if (l.rfind("no-rsp", 0) == 0) return "none";
        if (l == "timeout") return l;
        return l.substr(l.find("cmd=") + 4, 6) + " " + l.substr(l.find("data=") + 5);
    }
    // Requests written to the peer at once (it sends each as the one before
    // is answered): their answers in order, as req gives them.
    std::vector<std::string> reqs_at_once(uint16_t command, const std::vector<std::string>& hexes)
    {
        std::string lines;
        std::vector<std::string> ids;
        for (const std::string& hex : hexes) {
            char line[3200];
            snprintf(line, sizeof line, "req %s 0x%04x %s id=%d\n", kUnit, command, hex.c_str(), 60000 + ++id_);
            lines += line;
            ids.push_back("id=" + std::to_string(60000 + id_));
        }
        const size_t from = peer_->line_count();
        peer_->write_stdin(lines);
        std::vector<std::string> out;
        for (const std::string& id : ids) {
            std::string got = "timeout";
            ut::wait_until(
                [&] {
                    const auto l = peer_->lines();
                    for (size_t i = from; i < l.size(); i++) {
                        if (l[i].rfind("rsp " + id + " ", 0) == 0)
                            got = l[i].substr(l[i].find("cmd=") + 4, 6) + " " + l[i].substr(l[i].find("data=") + 5);
                        else if (l[i].rfind("no-rsp " + id, 0) == 0) got = "none";
                        else continue;
                        return true;
                    }
                    return false;
                },
                60s);
            out.push_back(got);
        }
        return out;
    }
    // A file of the peer's side.
    std::string source(const std::string& name, const std::string& bytes)
    {
        const std::string path = root_.dir() + "/peer_" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string md5sum(const std::string& unit_path)
    {
        ut::Child c({"/usr/bin/md5sum", root_.host(unit_path)});
        c.wait_exit(20s);
        std::string o = c.output();
        return o.substr(0, o.find(' '));
    }

    ut::Temp_Root root_;
    std::string small_folder_;  // a tmpfs size ("1m") for the resource folder, or none
    std::map<std::string, std::string> env_;
    std::unique_ptr<ut::Netns_Group> net_;
    std::unique_ptr<ut::Child> sim_;
    std::unique_ptr<ut::Child> app_;
    std::unique_ptr<ut::Child> peer_;
    int id_ = 0;
};

TEST_F(RsTransfer, PutGetAndCheckCarryTheFileWhole)
{
    UT_REQUIRE_NETNS();
    begin();
    const std::string big = random_bytes(1 << 20, 5), small = random_bytes(2500, 1014);
    const std::string big_path = source("big", big), small_path = source("small", small);
    EXPECT_EQ(put("5 " + big_path), "put-end rid=5 result=0");
    EXPECT_EQ(put("1014 " + small_path + " 1024 vres.bin"), "put-end rid=1014 result=0");

    const std::string row5 = row_of(root_, 5), row1014 = row_of(root_, 1014);
    EXPECT_EQ(field(row5, 1), "/mnt/nand1-2/rid5_RESID0005_Resource") << row5;
    EXPECT_EQ(field(row1014, 1), "/mnt/nand1-2/rid1014_vres.bin") << row1014;
    EXPECT_EQ(field(row5, 3) + "," + field(row5, 4) + "," + field(row5, 5), "0,0,0");
    EXPECT_EQ(md5sum("/mnt/nand1-2/rid5_RESID0005_Resource"), md5_of(big));
    EXPECT_EQ(md5sum("/mnt/nand1-2/rid1014_vres.bin"), md5_of(small));
    EXPECT_TRUE(fs::is_empty(root_.host("/mnt/nand1-2/rswr_temp")));
    EXPECT_EQ(fs::status(root_.host("/mnt/nand1-2/rswr_temp")).permissions() & fs::perms::all, fs::perms::owner_all);

    const std::string back = root_.dir() + "/peer_back";
    EXPECT_EQ(get("5 " + back), "get-end rid=5 bytes=1048576 md5=" + md5_of(big) + " match");
    EXPECT_EQ(host_read(back), big);
    EXPECT_EQ(get("1014 " + back), "get-end rid=1014 bytes=2500 md5=" + md5_of(small) + " match");
    EXPECT_TRUE(fs::is_empty(root_.host("/mnt/nand1-2/rsrd_temp"))) << "the read copy goes with the read";

    EXPECT_EQ(run(*peer_, "check 5 1014 9", {"check count"}), "check count=3");
    EXPECT_GE(peer_->wait_line("check rid=9 result=1", 5s), 0) << "the last of the three";
    std::string lines = peer_->output();
    EXPECT_NE(lines.find("check rid=5 result=0 md5=" + md5_of(big) + " time=" + field(row5, 2)), std::string::npos);
    EXPECT_NE(lines.find("check rid=1014 result=0 md5=" + md5_of(small) + " time=" + field(row1014, 2)),
              std::string::npos);
}

TEST_F(RsTransfer, AnIpMapIsAppliedAtOnce)
{
    UT_REQUIRE_NETNS();
    root_.write("/mnt/nand1-2/rid1001_dev.csv", dir_test::device_map({"5,288,101,Flat 101,0"}));
    root_.write(RESOURCE_TABLE_FILE, dir_test::registry({"1001,/mnt/nand1-2/rid1001_dev.csv,100,0,0,0"}));
    begin();
    const std::string map =
        dir_test::ip_map({"5,Gateway_IPG,1,10.1.2.3,WQ_32,Hall Gateway,1", "8,GuardUnit,0,10.1.2.8,NOEXTEND,Guard,G"});
    size_t from = app_->line_count();
    EXPECT_EQ(put("1002 " + source("ipmap", map) + " 512 ip_map.csv"), "put-end rid=1002 result=0");
    EXPECT_GE(app_->wait_line("load table from \"/mnt/nand1-2/rid1002_ip_map.csv\".", 10s, from), 0);
    EXPECT_GE(app_->wait_line("ip directory: guard and PC list, 1 rows", 10s, from), 0);
    EXPECT_GE(app_->wait_line("  node 8 GuardUnit 10.1.2.8 \"Guard\" prefix \"G\"", 10s, from), 0);
    EXPECT_GE(app_->wait_line("ip directory: indoor list, 1 rows", 10s, from), 0);
}

TEST_F(RsTransfer, PacksRepeatsResumesAndReads)
{
    UT_REQUIRE_NETNS();
    begin();
    const std::string data = random_bytes(2500, 7);
    const std::string path = source("f", data);
    const std::string md5 = md5_of(data);
    // 2500 bytes in packs of 1024: a short pack 0 is refused.
    EXPECT_EQ(req(0x3001, "0007000009c40400" + md5 + "612e62696e"), "0x3081 0007000400");
    EXPECT_EQ(req(0x3002, "0007000000030a0b0c"), "0x3082 000701") << "a short pack 0";
    EXPECT_EQ(req(0x3004, "0007"), "0x3084 000700");
    // 1024, 1024 and 452, pack 1 twice: written once.
    EXPECT_EQ(put("7 " + path + " 1024 a.bin repeat=1"), "put-end rid=7 result=0");
    EXPECT_EQ(md5sum("/mnt/nand1-2/rid7_a.bin"), md5);
    // A break after two packs; the same peer and MD5 go on from pack 2.
    const std::string other = random_bytes(2500, 8);
    const std::string other_path = source("g", other);
    EXPECT_EQ(put("8 " + other_path + " 1024 b.bin stop=2"), "put-stopped rid=8 at=2");
    EXPECT_EQ(put("8 " + other_path + " 1024 b.bin from=2"), "put-end rid=8 result=0");
    EXPECT_EQ(md5sum("/mnt/nand1-2/rid8_b.bin"), md5_of(other));
    // A read in progress: a write of the RID gets 1; a read pack equal to
    // the count gets 1 with no data.
    const std::string back = root_.dir() + "/peer_back";
    EXPECT_EQ(get("7 " + back + " stop=1"), "get-stopped rid=7 at=1");
    EXPECT_EQ(put("7 " + path + " 1024 a.bin"), "put-refused rid=7 step=request result=1");
    EXPECT_EQ(req(0x3102, "00070003"), "0x3182 00070100030000");
    EXPECT_EQ(req(0x3103, "0007"), "0x3183 0007");
    EXPECT_EQ(get("7 " + back), "get-end rid=7 bytes=2500 md5=" + md5 + " match");
    // A task left idle is dropped after 30 s (1.5 s here); a later pack gets
    // no answer.
    const size_t from = app_->line_count();
    EXPECT_EQ(put("9 " + path + " 1024 c.bin stop=1"), "put-stopped rid=9 at=1");
    EXPECT_GE(app_->wait_line("rs transfer: write of rid 9 idle for 30 s, dropped", 20s, from), 0);
    EXPECT_EQ(req(0x3002, "00090001040000"), "none");
    EXPECT_TRUE(fs::is_empty(root_.host("/mnt/nand1-2/rswr_temp")));
    EXPECT_FALSE(root_.exists("/mnt/nand1-2/rid9_c.bin"));
}

TEST_F(RsTransfer, HostileRequestsAndOtherPeersChangeNothing)
{
    UT_REQUIRE_NETNS();
    begin();
    const std::string data = random_bytes(3000, 3);
    const std::string path = source("h", data);
    EXPECT_EQ(put("6 " + path + " 1024 keep.bin"), "put-end rid=6 result=0");
    const std::string before = listing(root_);
    const std::string rows = root_.read(RESOURCE_TABLE_FILE);
    struct Case {
        const char* what;
        std::string options;
    };
    const std::string long_name(81, 'a');
    std::string long_hex;
    for (size_t i = 0; i < long_name.size(); i++) long_hex += "61";
    const Case cases[] = {
        {"../x", "name-hex=2e2e2f78"},
        {"a/b", "name-hex=612f62"},
        {"empty", "name-hex=00"},
        {".", "name-hex=2e"},
        {"..", "name-hex=2e2e"},
        {"81 characters", "name-hex=" + long_hex},
        {"a;rm -rf x", "name-hex=613b726d202d72662078"},
        {"a,b", "name-hex=612c62"},
        {"pack size 0", "0 ok.bin"},
        {"pack size above a frame", "1495 ok.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string args = c.options.rfind("name-hex", 0) == 0 ? "6 " + path + " 1024 " + c.options
                                                                     : "6 " + path + " " + c.options;
        EXPECT_EQ(put(args), "put-refused rid=6 step=request result=1");
        EXPECT_EQ(listing(root_), before);
        EXPECT_EQ(root_.read(RESOURCE_TABLE_FILE), rows);
    }
    // A file whose MD5 is not the announced one is refused at its end, under
    // the stored name and under another: the previous file and row stay.
    const std::string other = source("o", random_bytes(3000, 4));
    for (const char* name : {"keep.bin", "new.bin"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(put("6 " + other + " 1024 " + name + " sum=00112233445566778899aabbccddeeff"),
                  "put-end rid=6 result=1");
        EXPECT_EQ(listing(root_), before);
        EXPECT_EQ(root_.read(RESOURCE_TABLE_FILE), rows);
    }
    EXPECT_EQ(md5sum("/mnt/nand1-2/rid6_keep.bin"), md5_of(data));
}

// A file longer than the resource folder's free space is refused at its
// request; one that fits is stored.
TEST_F(RsTransfer, AFileAboveTheFreeSpaceIsRefused)
{
    UT_REQUIRE_NETNS();
    small_folder_ = "1m";
    begin();
    const std::string big = random_bytes(2 << 20, 11), small = random_bytes(1000, 12);
    EXPECT_EQ(put("5 " + source("big", big)), "put-refused rid=5 step=request result=1");
    EXPECT_GE(app_->wait_line("rs transfer: write of rid 5 from 198.18.0.2 refused: 2097152 bytes, more than the free "
                              "space",
                              5s),
              0);
    EXPECT_EQ(put("5 " + source("small", small)), "put-end rid=5 result=0");
    const std::string check = run(*peer_, "check 5", {"check rid=5"});
    EXPECT_EQ(check.rfind("check rid=5 result=0 md5=" + md5_of(small) + " time=", 0), 0u) << check;
}

// Kills the unit at each step of storing a received file and of the
// registry's flush: the row names a whole file, the old one or the new one,
// and a restart loads the registry and the directory.
TEST_F(RsTransfer, AKillWhileStoringLeavesARowNamingAWholeFile)
{
    UT_REQUIRE_NETNS();
    root_.write("/mnt/nand1-2/rid1001_dev.csv", dir_test::device_map({"5,288,101,Flat 101,0"}));
    root_.write("/mnt/nand1-2/rid1002_ip.csv", dir_test::ip_map({"8,GuardUnit,0,10.1.2.8,NOEXTEND,Guard,G"}));
    root_.write(RESOURCE_TABLE_FILE, dir_test::registry({"1001,/mnt/nand1-2/rid1001_dev.csv,100,0,0,0",
                                                         "1002,/mnt/nand1-2/rid1002_ip.csv,100,0,0,0"}));
    begin();
    const std::string first = random_bytes(3000, 60);
    ASSERT_EQ(put("6 " + source("first", first) + " 1024 keep.bin"), "put-end rid=6 result=0");
    struct Case {
        const char* point;
        const char* name;  // the new file's; keep.bin replaces the stored file in place
    };
    const Case cases[] = {
        {"rs_store_after_check", "new.bin"},        {"rs_store_after_rename", "new.bin"},
        {"rs_store_after_rename", "keep.bin"},      {"resource_flush_before_write", "next.bin"},
        {"resource_flush_after_write", "keep.bin"}, {"rs_store_after_flush", "last.bin"},
    };
    unsigned seed = 61;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.point) + " " + c.name);
        const std::string row = row_of(root_, 6);
        const std::string old_file = field(row, 1);
        const std::string old_md5 = md5sum(old_file);
        const std::string bytes = random_bytes(3000, seed++);
        app_->signal(SIGKILL);
        app_->wait_exit(10s);
        ASSERT_TRUE(start_unit(c.point));
        ASSERT_GE(app_->wait_line("registration: role", 30s), 0);
        put("6 " + source("next", bytes) + " 1024 " + c.name);
        EXPECT_EQ(app_->wait_exit(30s), 128 + SIGKILL) << "killed at the point";
        const std::string after = row_of(root_, 6);
        ASSERT_FALSE(after.empty()) << "the row of rid 6 is there";
        const std::string file = field(after, 1);
        ASSERT_TRUE(root_.exists(file)) << file;
        const std::string got = md5sum(file);
        EXPECT_TRUE(got == old_md5 || got == md5_of(bytes)) << file << " " << got;
        if (got == old_md5) EXPECT_EQ(file, old_file) << "the old row names the old file";
        // The restart keeps the row and loads the directory.
        ASSERT_TRUE(start_unit());
        EXPECT_GE(app_->wait_line("ip directory: guard and PC list, 1 rows", 10s), 0);
        EXPECT_EQ(row_of(root_, 6), after);
        EXPECT_EQ(md5sum(file), got);
    }
}

// The apply request while the update task is busy: the same RID twice is
// answered 0 both times and applied once; with 10 pending the next gets 1.
TEST_F(RsTransfer, ApplyRequestsAreQueuedOnceAndTenAtMost)
{
    UT_REQUIRE_NETNS();
    std::vector<std::string> rows = {"0,/mnt/nand1-2/rid0_fw.bin,100,0,0,0"};
    root_.write("/mnt/nand1-2/rid0_fw.bin", "package");
    for (int rid = 5; rid <= 15; rid++) {
        const std::string file = "/mnt/nand1-2/rid" + std::to_string(rid) + "_r.bin";
        root_.write(file, "resource " + std::to_string(rid));
        rows.push_back(std::to_string(rid) + "," + file + ",100,0,0,0");
    }
    root_.write(RESOURCE_TABLE_FILE, dir_test::registry(rows));
    // Unit time at its pace: the update task's report of the refused
    // package waits 2 s for an acknowledge that peer 3 never sends.
    begin(3, "1");
    auto silent = start_peer(3);
    ASSERT_NE(silent, nullptr);
    EXPECT_EQ(run(*silent, "drop-acks 4 cmd=0x3013", {"drop-acks"}), "drop-acks 4 cmd=0x3013");
    EXPECT_EQ(req(0x3011, "0000", silent.get()), "0x3091 000000");
    // The twelve requests go out one after another as the peer gets each
    // answer, all within the task's 2 s (one at a time through the test
    // they took longer than that on a loaded host).
    std::vector<std::string> hexes = {"0005", "0005"};
    for (int rid = 6; rid <= 15; rid++) {
        char hex[8];
        snprintf(hex, sizeof hex, "%04x", rid);
        hexes.push_back(hex);
    }
    const std::vector<std::string> answers = reqs_at_once(0x3011, hexes);
    ASSERT_EQ(answers.size(), hexes.size());
    EXPECT_EQ(answers[0], "0x3091 000500");
    EXPECT_EQ(answers[1], "0x3091 000500") << "already pending: 0 again";
    for (size_t i = 2; i + 1 < hexes.size(); i++) EXPECT_EQ(answers[i], "0x3091 " + hexes[i] + "00") << hexes[i];
    EXPECT_EQ(answers.back(), "0x3091 000f01") << "the eleventh pending";
    ASSERT_GE(app_->wait_line("rs update: rid 14 has no handler.", 20s), 0);
    size_t applied = 0;
    for (const auto& l : app_->lines()) applied += l == "rs update: rid 5 has no handler." ? 1 : 0;
    EXPECT_EQ(applied, 1u);
    EXPECT_EQ(app_->output().find("rs update: rid 15 has no handler."), std::string::npos);
    EXPECT_GE(silent->wait_line("ack-dropped", 1s), 0) << "the report reached the requester of rid 0";
}

// A transfer command on the G9 channel (port 25000) is answered from the
// parameter-access port 25008, to the requester's 25008; the file check
// is taken on 25008 only.
TEST_F(RsTransfer, TheG9ChannelsTransferCommandsAreAnsweredFrom25008)
{
    UT_REQUIRE_NETNS();
    begin();
    const std::string data = random_bytes(2000, 9);
    ASSERT_EQ(put("6 " + source("g9", data) + " 1024 g9.bin"), "put-end rid=6 result=0");
    auto g9 = start_peer(2, "25000");
    ASSERT_NE(g9, nullptr);
    char length[16];
    snprintf(length, sizeof length, "%08zx", data.size());
    size_t from = peer_->line_count();
    EXPECT_EQ(run(*g9, "send 198.18.0.1 0x3101 0006 id=70", {"acked id=70", "no-ack id=70"}), "acked id=70");
    EXPECT_GE(peer_->wait_line("rx from=198.18.0.1 cmd=0x3181 id=70 len=", 10s, from), 0);
    EXPECT_NE(peer_->output().find(std::string("data=000600") + length + "0400" + md5_of(data) + "726964365f67392e62696e"),
              std::string::npos)
        << "rid 6, result 0, its length, pack size 1024, MD5 and stored name";
    EXPECT_EQ(run(*g9, "send 198.18.0.1 0x3105 010006 id=71", {"acked id=71", "no-ack id=71"}), "acked id=71");
    EXPECT_EQ(run(*g9, "send 198.18.0.1 0x3103 0006 id=72", {"acked id=72", "no-ack id=72"}), "acked id=72");
    EXPECT_GE(peer_->wait_line("rx from=198.18.0.1 cmd=0x3183 id=72 len=", 10s, from), 0);
    EXPECT_EQ(peer_->output().find("cmd=0x3185"), std::string::npos) << "no file check on 25000";
    EXPECT_EQ(g9->output().find("rx from=198.18.0.1 cmd=0x31"), std::string::npos) << "nothing answered on 25000";
}

TEST_F(RsTransfer, AnotherPeersPacksCountForNothing)
{
    UT_REQUIRE_NETNS();
    begin(3, "1");  // the intruder's unanswered requests would outlast 30 s of fast unit time
    const std::string data = random_bytes(3000, 3);
    const std::string path = source("h", data);
    EXPECT_EQ(put("6 " + path + " 1024 keep.bin"), "put-end rid=6 result=0");
    // Packs, cancels, read packs and read ends of another peer count for
    // nothing: the owner's transfers go on.
    auto intruder = start_peer(3);
    ASSERT_NE(intruder, nullptr);
    EXPECT_EQ(put("6 " + path + " 1024 new.bin stop=1"), "put-stopped rid=6 at=1");
    EXPECT_EQ(put("6 " + path + " 1024 new.bin from=1", intruder.get()), "put-refused rid=6 step=request result=1");
    EXPECT_EQ(req(0x3002, "0006000100020a0b", intruder.get()), "none");
    EXPECT_EQ(req(0x3004, "0006", intruder.get()), "0x3084 000600");
    EXPECT_EQ(put("6 " + path + " 1024 new.bin from=1"), "put-end rid=6 result=0");
    EXPECT_EQ(md5sum("/mnt/nand1-2/rid6_new.bin"), md5_of(data));
    EXPECT_FALSE(root_.exists("/mnt/nand1-2/rid6_keep.bin")) << "the old file goes once the new one is stored";
    const std::string back = root_.dir() + "/peer_back";
    EXPECT_EQ(get("6 " + back + " stop=1"), "get-stopped rid=6 at=1");
    EXPECT_EQ(req(0x3102, "00060001", intruder.get()), "none");
    EXPECT_EQ(req(0x3103, "0006", intruder.get()), "0x3183 0006");
    EXPECT_EQ(req(0x3102, "00060002").substr(0, 21), "0x3182 000600000203b8") << "the owner reads on";
    EXPECT_EQ(req(0x3104, "0006"), "0x3184 000600");
}

}  // namespace
