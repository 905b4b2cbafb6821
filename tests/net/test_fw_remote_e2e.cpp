// The remote upgrade on the whole unit: indoor_app runs in namespace 1
// under the simulator (which plays the reboot); the upgrade tool (udp_peer)
// and a real TFTP server (in.tftpd) run in namespace 2. The unit fetches by
// BusyBox's tftp, answers with new commands and applies what it fetched.
#include "dir_fixtures.h"
#include "fw_test_util.h"
#include "netns.h"
#include "sim_expect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The peer tool gets this address as its target, and send() and answer() also match it in the
// lines the tool prints.
const char* kUnitIp = "198.18.0.1";
// The TFTP server binds to this address. fetch_payload() carries the same one as its four bytes c6
// 12 00 02, so the two have to change together.
const char* kPeerIp = "198.18.0.2";

// Gives two lowercase digits per byte, high half first. The loop variable is unsigned, so a byte
// from 0x80 up indexes the digits correctly instead of shifting a negative value.
std::string hex_of(const std::string& bytes)
{
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) h += std::string(1, d[c >> 4]) + d[c & 15];
    return h;
}

// Low byte first, as the payloads carry their numbers: 1002 is 0x3EA and becomes "ea030000".
std::string le32_hex(uint32_t v)
{
    std::string b;
    for (int i = 0; i < 4; i++) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return hex_of(b);
}

// The 0x9002 payload: server c6.12.00.02, RID, the 40-byte name field as given.
std::string fetch_payload(uint32_t rid, std::string field)
{
    // Pads a short name with NULs or cuts a long one to 40 bytes. "ipmap.csv" gets 31 NULs, while
    // a name of exactly 40 characters goes out without one, which the refusal test uses.
    field.resize(40, '\0');
    return "c6120002" + le32_hex(rid) + hex_of(field);
}

// The plain sum of the bytes, modulo 2^32, that verify is asked to compare: "abc" gives 97 + 98 +
// 99 = 294.
uint32_t byte_sum(const std::string& s)
{
    uint32_t sum = 0;
    for (unsigned char c : s) sum += c;
    return sum;
}

// Holds everything one test runs: the unit's files, the namespaces and the three child processes.
// Members are destroyed in reverse order, so the children end before the namespaces they run in,
// and the root folder goes last.
struct Remote_Unit {
    ut::Temp_Root root;
    // The initialiser calls root.dir(), so root has to stay declared above it.
    std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "20"}};
    std::unique_ptr<ut::Netns_Group> net;
    std::unique_ptr<ut::Child> sim, peer, tftpd;
    ut::Sim_Control ctl{root};
    std::string served;  // the TFTP server's folder (world-readable: it serves as nobody)

    Remote_Unit()
    {
        // The key has to be in the unit's files before begin() starts the unit, because the
        // packages are checked against it.
        fw_test::install_key(root);
        char dir[] = "/tmp/fwtftp-XXXXXX";
        if (mkdtemp(dir) != nullptr) served = dir;
        // mkdtemp makes the folder with mode 0700, which the server's account could not enter.
        chmod(dir, 0755);
    }
    ~Remote_Unit()
    {
        // The server is stopped before its folder is removed. served is empty when mkdtemp failed,
        // and then nothing is deleted.
        tftpd.reset();
        if (!served.empty()) std::filesystem::remove_all(served);
    }
    // Brings the parts up in order of need and returns false at the first that fails: namespaces,
    // simulator with the unit, control connection, the unit's registration line in its log, TFTP
    // server, peer. Files the unit should find at its start have to be written before this call.
    bool begin()
    {
        net = std::make_unique<ut::Netns_Group>(2);
        if (!net->ok()) return false;
        // What follows --run is the unit's own command line, wrapped to enter namespace 1. The
        // simulator launches it, so the simulator can also start it again after a reboot.
        std::vector<std::string> run = {"--without", "camera", "--run"};
        for (const auto& a : net->exec_argv(1, {ut::build_path("base/indoor_app")})) run.push_back(a);
        sim = ut::start_sim(root, run, env);
        if (sim == nullptr || !ctl.connect() || !unit_says("registration: role", 0)) return false;
        // -L keeps the server in the foreground, so the Child object holds the serving process
        // itself. -s makes served the server's root, so the unit asks for bare names such as
        // fw.zip.
        tftpd = std::make_unique<ut::Child>(
            net->exec_argv(2, {"/usr/sbin/in.tftpd", "-L", "-l", "-a", std::string(kPeerIp) + ":69", "-s", served}));
        peer = std::make_unique<ut::Child>(net->exec_argv(2, {ut::build_path("tools/udp_peer/udp_peer"), "--port",
                                                              "25000", "--remote-port", "25000", "--to", kUnitIp}));
        return peer->wait_line("ready port=25000", 10s) >= 0;
    }
    void serve(const std::string& name, const std::string& content)
    {
        const std::string p = served + "/" + name;
        // The temporary stream closes at the end of this statement, so the whole content is on
        // disk before any fetch.
        std::ofstream(p, std::ios::binary) << content;
        // Sets the mode whatever the umask is; the server hands out only files that everyone may
        // read.
        chmod(p.c_str(), 0644);
    }
    // A log that does not exist yet reads as empty, so callers can poll before the unit has
    // written anything. Callers keep offsets into this text, which relies on the log only growing.
    std::string unit_log() const { return root.exists("/sim/unit.log") ? root.read("/sim/unit.log") : ""; }
    // Looks only at text from offset from on, so a line of an earlier step is not taken for the
    // new one. An offset past the end, or npos, finds nothing and the wait runs out.
    bool unit_says(const std::string& text, size_t from, std::chrono::milliseconds t = 60s) const
    {
        return ut::wait_until([&] { return unit_log().find(text, from) != std::string::npos; }, t);
    }
    // Sends a command; true once the unit acknowledged it.
    bool send(uint16_t command, const std::string& hex)
    {
        // Ample for the longest payload used here: a fetch is 4 + 4 + 40 bytes, 96 digits.
        char line[512];
        snprintf(line, sizeof line, "send %s 0x%04x %s", kUnitIp, command, hex.c_str());
        // The mark is taken before the command is written; an acknowledgement that comes at once
        // is then still seen, and an older one is not counted.
        const size_t from = peer->line_count();
        peer->write_stdin(std::string(line) + "\n");
        return peer->wait_line("rx-ack from=" + std::string(kUnitIp), 20s, from) >= 0;
    }
    // The data of the next command answer from line from on ("none" when none came).
    std::string answer(uint16_t command, size_t from, std::chrono::milliseconds t = 30s)
    {
        char key[64];
        // The blank at the end closes the command number, so the key matches that whole field.
        snprintf(key, sizeof key, "rx from=%s cmd=0x%04x ", kUnitIp, command);
        // The caller takes from before it sends, because the answer may be printed before send()
        // has returned.
        const int i = peer->wait_line(key, t, from);
        if (i < 0) return "none";
        const std::string l = peer->lines()[static_cast<size_t>(i)];
        return l.substr(l.find("data=") + 5);
    }
    // A tool command (fw-...) and the first line it prints that starts with prefix.
    std::string tool(const std::string& command, const std::string& prefix, std::chrono::milliseconds t = 60s)
    {
        const size_t from = peer->line_count();
        peer->write_stdin(command + "\n");
        // Stays as the result when neither line comes in time. A "fw-no-answer" line also ends the
        // wait, so a failure comes back in the tool's own words.
        std::string found = "timeout";
        ut::wait_until(
            [&] {
                auto lines = peer->lines();
                // Each poll scans again from the mark. rfind with position 0 tests only the start
                // of the line, and the comma expression stores the line before it returns true.
                for (size_t i = from; i < lines.size(); i++)
                    if (lines[i].rfind(prefix, 0) == 0 || lines[i].rfind("fw-no-answer", 0) == 0)
                        return found = lines[i], true;
                return false;
            },
            t);
        return found;
    }
    // Returns the answer's data in hex, or "no-ack" or "none". Answers carry the command number
    // plus 0x80: 0x9001 is answered by 0x9081, 0x9004 by 0x9084, 0x9005 by 0x9085.
    std::string start()
    {
        const size_t from = peer->line_count();
        if (!send(0x9001, "0101")) return "no-ack";
        return answer(0x9081, from);
    }
    // A fetch and the unit's word on it: "fetched" or "error" (or "refused").
    std::string fetch(uint32_t rid, const std::string& field)
    {
        // The outcome of a fetch is read from the unit's log, not from a command. The mark keeps
        // the lines of earlier fetches out.
        const size_t log_from = unit_log().size();
        if (!send(0x9002, fetch_payload(rid, field))) return "no-ack";
        // Left empty when the wait runs out, which equals none of the words the tests expect.
        std::string seen;
        ut::wait_until(
            [&] {
                const std::string l = unit_log().substr(log_from);
                if (l.find("firmware upgrade: fetched") != std::string::npos) return seen = "fetched", true;
                if (l.find("start_tftp_download error") != std::string::npos) return seen = "error", true;
                if (l.find("fetch refused") != std::string::npos || l.find("refused:") != std::string::npos)
                    return seen = "refused", true;
                return false;
            },
            60s);
        return seen;
    }
    // Sends length and sum as two little-endian words. The answer is one such word: "00000000" for
    // a match, "01000000" for 1.
    std::string verify(uint32_t length, uint32_t sum)
    {
        const size_t from = peer->line_count();
        if (!send(0x9004, le32_hex(length) + le32_hex(sum))) return "no-ack";
        return answer(0x9084, from);
    }
    // For an apply that does not restart the unit. The answer comes after the install, so t has to
    // cover the copying too.
    std::string apply(std::chrono::milliseconds t = 60s)
    {
        const size_t from = peer->line_count();
        if (!send(0x9005, "")) return "no-ack";
        return answer(0x9085, from, t);
    }
    // Counts the runs of tftp in the simulator's command log. The blanks on both sides keep a path
    // such as /mnt/nand1-2/tftp/ from counting.
    int tftp_lines() const
    {
        const std::string log = root.exists("/sim/commands.log") ? root.read("/sim/commands.log") : "";
        int n = 0;
        for (size_t p = log.find(" tftp "); p != std::string::npos; p = log.find(" tftp ", p + 1)) n++;
        return n;
    }
    // Builds a package with the single item app.bin and returns the archive's bytes, ready for
    // serve().
    std::string package(const std::string& name, bool reboot, const std::vector<std::string>& options = {})
    {
        const std::string src = fw_test::folder(
            root, name, fw_test::ini("KW208-a1.2", "V2.0.0", {{"app.bin", "/mnt/nand1-2/app.bin"}}, reboot),
            {{"app.bin", "new app"}});
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and does not
        // compile in a function that returns a string.
        EXPECT_TRUE(fw_test::make(root, src, "/peer/" + name + ".zip", options));
        return root.read("/peer/" + name + ".zip");
    }
};

// 84 bytes in hex: two 16-bit fields, then 80 zero bytes. The failing form below has both fields
// at ffff.
const std::string kAnsweredOk = "0000" "0000" + std::string(160, '0');
const std::string kAnsweredFail = "ffff" "ffff" + std::string(160, '0');

TEST(FwRemote, AWholeUpgradeFetchesVerifiesInstallsAndReboots)
{
    // The skip returns from the test body, so it stands before Remote_Unit, whose begin() needs
    // the namespaces.
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    Remote_Unit u;
    u.root.write("/mnt/nand1-2/app.bin", "old app");
    u.root.write("/mnt/nand1-2/tftp/stale.bin", "left from before");
    ASSERT_TRUE(u.begin());
    const std::string ipmap = dir_test::ip_map({"5,Gateway_IPG,1,10.1.2.3,WQ_32,Hall Gateway,1"});
    u.serve("ipmap.csv", ipmap);
    const std::string zip = u.package("fw", true);
    u.serve("fw.zip", zip);

    // Start: 42 bytes of 1, 1, the model at 2 and the version at 22.
    const std::string s = u.start();
    // Offsets in s count digits, two for each byte: byte 2 is digit 4 and byte 22 is digit 44.
    ASSERT_EQ(s.size(), 84u) << s;
    EXPECT_EQ(s.substr(0, 4), "0101");
    // The explicit length keeps the NULs in the string, so the padding after the five letters is
    // compared as well.
    EXPECT_EQ(s.substr(4, 14), hex_of(std::string("KW208\0\0", 7)));
    EXPECT_EQ(s.substr(44, 16), hex_of(std::string("V1.6.9\0\0", 8)));
    // Digits 18 to 43 are bytes 9 to 21, the rest of the model field, and have to be zero.
    EXPECT_EQ(s.substr(18, 26), std::string(26, '0'));
    // The work folder is emptied after the answer.
    EXPECT_TRUE(ut::wait_until([&] { return !u.root.exists("/mnt/nand1-2/tftp/stale.bin"); }, 10s));

    ASSERT_EQ(u.fetch(1002, "ipmap.csv"), "fetched");
    EXPECT_EQ(u.root.read("/mnt/nand1-2/tftp/ipmap.csv"), ipmap);
    EXPECT_EQ(u.verify(static_cast<uint32_t>(ipmap.size()), byte_sum(ipmap)), "00000000");
    // A sum that is off by one gives the answer 1 although the length is right.
    EXPECT_EQ(u.verify(static_cast<uint32_t>(ipmap.size()), byte_sum(ipmap) + 1), "01000000");
    // The verify after this is answered for fw.zip, so it judges the latest fetch and not the map
    // before it.
    ASSERT_EQ(u.fetch(0, "fw.zip"), "fetched");
    EXPECT_EQ(u.verify(static_cast<uint32_t>(zip.size()), byte_sum(zip)), "00000000");
    // The tool's own verify computes the same from the served file.
    EXPECT_EQ(u.tool(std::string("fw-verify ") + kUnitIp + " " + u.served + "/fw.zip", "fw-verified"),
              "fw-verified result=0 length=" + std::to_string(zip.size()) + " sum=" + std::to_string(byte_sum(zip)));

    // All three marks are taken before the apply, so nothing that follows it can slip past the
    // checks.
    const size_t sim_from = u.sim->line_count();
    const size_t log_from = u.unit_log().size();
    const size_t peer_from = u.peer->line_count();
    // Uses send() and not apply(), because with the reboot flag set no answer is to be expected.
    ASSERT_TRUE(u.send(0x9005, ""));
    ASSERT_TRUE(u.unit_says("load table from \"/mnt/nand1-2/ipmap.csv\".", log_from));
    ASSERT_GE(u.sim->wait_line("event unit: rebooting", 60s, sim_from), 0);
    ASSERT_GE(u.sim->wait_line("unit: started, boot 2", 60s, sim_from), 0);
    EXPECT_EQ(u.root.read("/mnt/nand1-2/app.bin"), "new app");
    // The file keeps the server's address bytes in the order in which the fetch payload gave them.
    // The length 4 is needed because the third byte is NUL.
    EXPECT_EQ(u.root.read(FW_HAVE_UPDATED_FILE), std::string("\xc6\x12\x00\x02", 4));
    EXPECT_EQ(u.root.read("/mnt/nand1-2/ipmap.csv"), ipmap);
    // No answer to the apply; the new start answers the next upgrade.
    ASSERT_TRUE(u.unit_says("registration: role", u.unit_log().rfind("SoftRestar")));
    // The version is still V1.6.9 although the package says V2.0.0: the app.bin it installed is
    // only text, and the simulator starts the same program again.
    EXPECT_EQ(u.tool(std::string("fw-start ") + kUnitIp, "fw-started"),
              "fw-started len=42 flags=1,1 model=KW208 version=V1.6.9");
    const auto lines = u.peer->lines();
    for (size_t i = peer_from; i < lines.size(); i++) EXPECT_EQ(lines[i].find("cmd=0x9085"), std::string::npos) << lines[i];
}

TEST(FwRemote, ApplyCases)
{
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    Remote_Unit u;
    u.root.write("/mnt/nand1-2/app.bin", "old app");
    ASSERT_TRUE(u.begin());
    u.serve("unsigned.zip", u.package("unsigned", true, {"--unsigned"}));
    u.serve("noreboot.zip", u.package("noreboot", false));
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, std::string>> fetches;
        std::string answer;
        std::string app;
    };
    // The order matters, since the cases share one unit: the last one installs "new app", while
    // the two before it expect the old file.
    const Case cases[] = {
        {"without fetches", {}, kAnsweredOk, "old app"},
        {"an unsigned package", {{0, "unsigned.zip"}}, kAnsweredFail, "old app"},
        {"no reboot flag", {{0, "noreboot.zip"}}, kAnsweredOk, "new app"},
    };
    for (const auto& c : cases) {
        // Every case begins with a new start. "no-ack" and "none" also fail this comparison.
        ASSERT_EQ(u.start().substr(0, 4), "0101") << c.what;
        for (const auto& f : c.fetches) ASSERT_EQ(u.fetch(f.first, f.second), "fetched") << c.what;
        EXPECT_EQ(u.apply(), c.answer) << c.what;
        EXPECT_EQ(u.root.read("/mnt/nand1-2/app.bin"), c.app) << c.what;
    }
    // Covers all three cases, including the unsigned package, whose reboot flag is set but which
    // is refused.
    EXPECT_EQ(u.sim->output().find("unit: rebooting"), std::string::npos);

    // The upgrade page's start request reaches the peer as 0x9001 {1, 1}.
    const size_t from = u.peer->line_count();
    ut::sim_ok(u.ctl, std::string("fw-remote-start ") + kPeerIp);
    // Here the unit is the one that asks, so the peer sees the request number 0x9001 and not the
    // answer 0x9081.
    EXPECT_EQ(u.answer(0x9001, from), "0101");
}

TEST(FwRemote, HostileMissingAndSurplusFetchesAreRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    Remote_Unit u;
    u.root.write("/mnt/nand1-2/sipcfg.cfg", "sip settings");
    plat_mkdirs("/mnt/nand1-2/rings");
    ASSERT_TRUE(u.begin());
    // The server really has sipcfg.cfg, x and rings, so a fetch that was let through would succeed
    // and show in the file checks below.
    u.serve("sipcfg.cfg", "taken over");
    u.serve("x", "climbed");
    u.serve("rings", "into the folder");
    u.serve("one.bin", "one");
    ASSERT_EQ(u.start().substr(0, 4), "0101");
    const std::string forty(40, 'a');
    const std::vector<std::pair<const char*, std::string>> hostile = {
        {"a climb", "../x"}, {"an absolute path", "/etc/passwd"}, {"an option", "-l"},
        {"a space", "one .bin"}, {"40 bytes without a NUL", forty}, {"a file of the unit", "sipcfg.cfg"},
        {"a folder of the unit", "rings"},
    };
    for (const auto& h : hostile) EXPECT_EQ(u.fetch(5, h.second), "refused") << h.first;
    // The refusal comes before any transfer: none of the seven names has led to a run of tftp.
    EXPECT_EQ(u.tftp_lines(), 0);
    EXPECT_EQ(u.root.read("/mnt/nand1-2/sipcfg.cfg"), "sip settings");
    EXPECT_FALSE(u.root.exists("/mnt/nand1-2/x"));
    // A file moved onto a folder would land inside it under its own name, hence rings/rings.
    EXPECT_FALSE(u.root.exists("/mnt/nand1-2/rings/rings"));

    // A name the server lacks is no fetch: verify then answers 1.
    EXPECT_EQ(u.fetch(5, "absent.bin"), "error");
    // Length 0 and sum 0 would fit an empty file, so the answer 1 shows that there is no fetched
    // file to compare at all.
    EXPECT_EQ(u.verify(0, 0), "01000000");

    // 60 fetches fill the list; the 61st is refused and runs no tftp.
    for (int i = 0; i < 60; i++) ASSERT_EQ(u.fetch(2000 + i, "one.bin"), "fetched") << i;
    // The 60 places were all free although seven refused fetches and one failed fetch came before,
    // so those take none.
    const int before = u.tftp_lines();
    EXPECT_EQ(u.fetch(2060, "one.bin"), "refused");
    EXPECT_EQ(u.tftp_lines(), before);
}

}  // namespace
