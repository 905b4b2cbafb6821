// Remote device management on the whole unit: indoor_app in namespace 1
// (198.18.0.1) started by the simulator (--run, which plays the reboot),
// udp_peer in namespace 2 as the management tool on port 25000. Judged on
// the wire: the answers, the unit's restart, its address after a recover and
// the values a parameter read then gives.
#include "base/store/io_server.h"
#include "dir_fixtures.h"
#include "net/resource/rs_registry.h"
#include "netns.h"
#include "sim_expect.h"
#include "test_support.h"
#include "tests/base/io_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Everything one test needs. begin() fills the root and starts the processes, then req() and
// mgmt() send a request through a peer and reduce its answer to a short string to compare. Members
// are destroyed in reverse order, so the peers and the simulator go before the namespaces they
// use, and the root goes last.
struct Managed_Unit {
    ut::Temp_Root root;
    // Initialised from root.dir(), so root has to stay declared above it.
    std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "20"}};
    std::unique_ptr<ut::Netns_Group> net;
    std::unique_ptr<ut::Child> sim;
    std::unique_ptr<ut::Child> peer;   // port 25000, the management tool
    std::unique_ptr<ut::Child> param;  // port 25008, a parameter reader
    ut::Sim_Control ctl{root};
    // Counted up before each use, so requests carry the ids 62001, 62002 and so on, and an answer
    // line can be tied to its own request.
    int id = 0;

    // A log that does not exist yet reads as empty, so callers can search it or take its size as a
    // start offset at any time.
    std::string unit_log() const { return root.exists("/sim/unit.log") ? root.read("/sim/unit.log") : ""; }
    // from is a byte offset into the log. A caller takes it before the action it tests, so that an
    // equal line from earlier cannot satisfy the wait. The log is read again at each poll.
    bool unit_says(const std::string& text, size_t from, std::chrono::milliseconds t = 60s) const
    {
        return ut::wait_until([&] { return unit_log().find(text, from) != std::string::npos; }, t);
    }
    // Returns false at the first step that fails, which leaves the caller to stop the test and
    // print the log. The files must be in the root before the simulator starts the unit.
    bool begin()
    {
        net = std::make_unique<ut::Netns_Group>(2);
        if (!net->ok()) return false;
        // The factory table a recover restores, and the network script that
        // gives the unit its address.
        root.write(IO_DATA_DEFAULT_FILE, io_test::default_text());
        root.write("/mnt/nand1-1/route.sh", "#!/bin/sh\n"
                                            "/sbin/ifconfig lo 127.0.0.1 up\n"
                                            "/sbin/ifconfig wlan0 hw ether " + net->mac_text(1) + " #mac\n"
                                            "/sbin/ifconfig wlan0 198.18.0.1 up #ip\n"
                                            "/sbin/route add -net 224.0.0.0 netmask 255.255.255.0 dev wlan0 #mask\n"
                                            "/sbin/route add default gw 198.18.0.254 dev wlan0 #gateway\n");
        // exec_argv() gives the words that run the app inside namespace 1. They follow --run, so
        // the simulator itself can start the app again after a reboot.
        std::vector<std::string> run = {"--without", "camera", "--run"};
        for (const auto& a : net->exec_argv(1, {ut::build_path("base/indoor_app")})) run.push_back(a);
        sim = ut::start_sim(root, run, env);
        // The null test comes first because the later steps need a running simulator. The role
        // line stands for a finished start; offset 0 is right here as this is the first boot.
        if (sim == nullptr || !ctl.connect() || !unit_says("registration: role", 0)) return false;
        auto peer_env = env;
        peer_env["UNIT_TIME_SCALE"] = "2";
        peer = std::make_unique<ut::Child>(net->exec_argv(2, {ut::build_path("tools/udp_peer/udp_peer")}), peer_env);
        param = std::make_unique<ut::Child>(
            net->exec_argv(2, {ut::build_path("tools/udp_peer/udp_peer"), "--port", "25008", "--remote-port",
                               "25008"}),
            peer_env);
        // A test may write commands at once, so both tools must have reported their port first.
        // wait_line() gives a negative value when the line does not come.
        return peer->wait_line("ready port=25000", 10s) >= 0 && param->wait_line("ready port=25008", 10s) >= 0;
    }
    // A peer command's first line from now on that starts with one of ends.
    static std::string run(ut::Child& p, const std::string& command, const std::vector<std::string>& ends)
    {
        // Counted before the command is written: a quick answer is then not missed, and lines left
        // by earlier commands are not taken for it.
        const size_t from = p.line_count();
        p.write_stdin(command + "\n");
        // Stays as it is when nothing matches within 60 s, so the comparison in the test fails
        // with a text that says why.
        std::string found = "timeout";
        ut::wait_until(
            [&] {
                auto lines = p.lines();
                // Each poll scans again from the first new line. rfind(e, 0) == 0 tests for a
                // prefix, and the comma expression stores the line before it returns true.
                for (size_t i = from; i < lines.size(); i++)
                    for (const auto& e : ends)
                        if (lines[i].rfind(e, 0) == 0) return found = lines[i], true;
                return false;
            },
            60s);
        return found;
    }
    // A request to ip: "CMD DATA" of the answer, or "no-rsp".
    std::string req(ut::Child& p, const std::string& ip, uint16_t command, const std::string& hex)
    {
        char line[256];
        const int n = 62000 + ++id;
        snprintf(line, sizeof line, "req %s 0x%04x %s id=%d", ip.c_str(), command, hex.c_str(), n);
        // The space after the id in the first form keeps 62001 from matching a longer number. Both
        // forms are prefixes, so a no-rsp line cannot pass as rsp.
        const std::string l = run(p, line, {"rsp id=" + std::to_string(n) + " ", "no-rsp id=" + std::to_string(n)});
        // What does not begin with rsp is either a no-rsp line, cut to that word, or the timeout
        // text of run(), handed on unchanged.
        if (l.rfind("rsp", 0) != 0) return l.rfind("no-rsp", 0) == 0 ? "no-rsp" : l;
        // Takes the six characters after cmd= and all that follows data=, so data has to be the
        // last field of the line. An answer to 0x2001 becomes "0x2081 c6120001000000".
        return l.substr(l.find("cmd=") + 4, 6) + " " + l.substr(l.find("data=") + 5);
    }
    std::string mgmt(uint16_t command, const std::string& hex, const std::string& ip = "198.18.0.1")
    {
        return req(*peer, ip, command, hex);
    }
};

TEST(DeviceManageE2e, LinkingAnswersAndTheReportReachesThePeerThatStartedIt)
{
    UT_REQUIRE_NETNS();
    Managed_Unit u;
    ASSERT_TRUE(u.begin()) << u.unit_log();
    struct Case {
        const char* what;
        uint16_t command;
        const char* request;
        const char* answer;
    };
    // A 0x2001 payload is four address bytes, two sub-address bytes with the high byte first, and
    // a last byte that holds the result in the answer. So c6120001 0001 00 comes back as c6120001
    // 0001 01. The answer's command is the request's with 0x80 added.
    const Case cases[] = {
        {"this unit, sub-address 0: linked", 0x2001, "c6120001000000", "0x2081 c6120001000000"},
        {"sub-address 1: result 1", 0x2001, "c6120001000100", "0x2081 c6120001000101"},
        {"another unit's address: no answer", 0x2001, "c6120009000000", "no-rsp"},
        {"a payload shorter than 7 bytes: dropped", 0x2001, "c61200010000", "no-rsp"},
        {"multiple linking start", 0x2002, "c6120001000000", "0x2082 01"},
    };
    // The order counts: the last case sends 0x2002 from this peer, and the report further down
    // depends on it.
    for (const auto& c : cases) EXPECT_EQ(u.mgmt(c.command, c.request), c.answer) << c.what;
    // Silence alone does not tell why there was no answer. The log line shows that c61200010000,
    // six bytes, was dropped for its length.
    EXPECT_TRUE(u.unit_says("device manage: 0x2001 request of 6 bytes is too short, dropped", 0, 5s));

    // The report goes to the peer that started the linking: this unit's
    // address, the count, each entry's first two bytes exchanged, zeros to
    // 101 bytes.
    size_t peer_from = u.peer->line_count();
    // The peer must have its answer to 0x2003 ready before the report is sent, so the test waits
    // for the confirmation first.
    u.peer->write_stdin("respond 0x2003 00\n");
    ASSERT_GE(u.peer->wait_line("respond cmd=0x2003 00", 10s, peer_from), 0) << u.peer->output();
    const size_t log_from = u.unit_log().size();
    // Two entries of three bytes each: 010203 and 0a0b0c.
    ut::sim_ok(u.ctl, "link-report 2 0102030a0b0c");
    EXPECT_TRUE(u.unit_says("page input: link-report 2 0102030a0b0c: 0", log_from)) << u.unit_log().substr(log_from);
    const std::string report = "cmd=0x2003";
    std::string line;
    // The last match wins. The peer's confirmation of the respond command also contains this text,
    // and the report, printed later, replaces it; the from= check below tells the two apart.
    for (const auto& l : u.peer->lines())
        if (l.find(report) != std::string::npos) line = l;
    ASSERT_FALSE(line.empty()) << u.peer->output();
    EXPECT_NE(line.find("from=198.18.0.1"), std::string::npos) << line;
    const std::string data = line.substr(line.find("data=") + 5);
    // The first 11 bytes are 22 hex digits: address, count 02, then 010203 sent as 020103 and
    // 0a0b0c as 0b0a0c.
    EXPECT_EQ(data.substr(0, 22), "c6120001" "02" "020103" "0b0a0c") << line;
    EXPECT_EQ(data.substr(22, 2 * 101 - 22).find_first_not_of('0'), std::string::npos) << line;
}

TEST(DeviceManageE2e, RebootOfASubAddressIsRefusedOfTheUnitItselfRestartsIt)
{
    UT_REQUIRE_NETNS();
    Managed_Unit u;
    ASSERT_TRUE(u.begin()) << u.unit_log();
    // The answer repeats the seven request bytes and adds two: ffff for the refusal here, 0014
    // when the reboot is accepted below.
    EXPECT_EQ(u.mgmt(0xE001, "c6120001000100"), "0xe081 c6120001000100ffff");
    // Still up and not restarting: the next request is answered.
    EXPECT_EQ(u.mgmt(0x2001, "c6120001000000"), "0x2081 c6120001000000");
    EXPECT_EQ(u.sim->output().find("unit: rebooting"), std::string::npos);

    // Taken before the request, because the reboot line may be printed before the answer has been
    // read.
    const size_t from = u.sim->line_count();
    EXPECT_EQ(u.mgmt(0xE001, "c6120001000000"), "0xe081 c61200010000000014");
    ASSERT_GE(u.sim->wait_line("event unit: rebooting", 60s, from), 0);
    ASSERT_GE(u.sim->wait_line("unit: started, boot 2", 60s, from), 0);
    // The log still has the first boot's role line, so the wait for the new one has to start at
    // the last reboot message.
    const size_t boot_log = u.unit_log().rfind("SoftRestar: the unit reboots");
    ASSERT_NE(boot_log, std::string::npos);
    ASSERT_TRUE(u.unit_says("registration: role", boot_log));
    // The log shows that the program runs again; the echo shows that the unit is also reachable on
    // the network at its address.
    EXPECT_EQ(Managed_Unit::run(*u.peer, "echo 198.18.0.1", {"rx-echo-reply"}).rfind("rx-echo-reply from=198.18.0.1", 0),
              0u);
}

TEST(DeviceManageE2e, RecoverRestoresFactoryValuesAndMovesTheUnitToDot201)
{
    UT_REQUIRE_NETNS();
    Managed_Unit u;
    // A registered resource.
    u.root.write("/mnt/nand1-2/res1001.bin", "resource");
    u.root.write(RESOURCE_TABLE_FILE, dir_test::registry({"1001,/mnt/nand1-2/res1001.bin,100,0,0,0"}));
    ASSERT_TRUE(u.begin()) << u.unit_log();
    // Parameter 52 changed from its factory 30 to 60.
    EXPECT_EQ(u.req(*u.param, "198.18.0.1", 0x1102, "02ffff00340200003c").substr(0, 6), "0x1182");
    EXPECT_EQ(u.req(*u.param, "198.18.0.1", 0x1101, "01ffff003402070000"), "0x1181 81ffff0034020700003c");

    // For a sub-address: refused, nothing changes.
    EXPECT_EQ(u.mgmt(0xE002, "c6120001000100"), "0xe082 c612000100010001");
    // Makes sure the file is still there now, so that its absence at the end comes from the
    // accepted recover.
    ASSERT_TRUE(u.root.exists("/mnt/nand1-2/res1001.bin"));
    const size_t from = u.sim->line_count();
    EXPECT_EQ(u.mgmt(0xE002, "c6120001000000"), "0xe082 c612000100000000");
    ASSERT_GE(u.sim->wait_line("event unit: rebooting", 60s, from), 0);
    ASSERT_GE(u.sim->wait_line("unit: started, boot 2", 60s, from), 0);
    const size_t boot_log = u.unit_log().rfind("SoftRestar: the unit reboots");
    ASSERT_NE(boot_log, std::string::npos);
    ASSERT_TRUE(u.unit_says("registration: role", boot_log));

    // The unit now answers at .201 and no longer at .1.
    EXPECT_EQ(u.mgmt(0x2001, "c61200c9000000", "198.18.0.201"), "0x2081 c61200c9000000");
    EXPECT_EQ(u.mgmt(0x2001, "c6120001000000"), "no-rsp");
    // Parameter 52 is back at its factory value.
    EXPECT_EQ(u.req(*u.param, "198.18.0.201", 0x1101, "01ffff003402070000"), "0x1181 81ffff0034020700001e");
    // The registered resource is gone with its row.
    EXPECT_FALSE(u.root.exists("/mnt/nand1-2/res1001.bin"));
    // Either outcome will do: no table at all, or a table without the row.
    EXPECT_TRUE(!u.root.exists(RESOURCE_TABLE_FILE) || u.root.read(RESOURCE_TABLE_FILE).find("res1001") == std::string::npos);
}

TEST(DeviceManageE2e, TheLinkRequesterJudgesThePeersAnswer)
{
    UT_REQUIRE_NETNS();
    Managed_Unit u;
    ASSERT_TRUE(u.begin()) << u.unit_log();
    struct Case {
        const char* what;
        const char* respond;  // the peer's answer payload, "off": silent
        const char* input;
        const char* line;
    };
    // The last digit of the expected log line is the verdict: 0 when address, sub-address and
    // result all fit, 1 when an answer came but one of them does not, 2 when none came. Without a
    // second argument link-check asks for sub-address 0.
    const Case cases[] = {
        {"the address and sub-address, result 0: linked", "c6120002000000", "link-check 198.18.0.2",
         "!*!*!*!&!!!!!!ip = c6120002 saddr = 0000 result = 0"},
        {"another sub-address in the answer", "c6120002000100", "link-check 198.18.0.2 0",
         "!*!*!*!&!!!!!!ip = c6120002 saddr = 0000 result = 1"},
        {"result 1 for the sub-address asked", "c6120002000101", "link-check 198.18.0.2 1",
         "!*!*!*!&!!!!!!ip = c6120002 saddr = 0001 result = 1"},
        {"another address in the answer", "c6120003000000", "link-check 198.18.0.2",
         "!*!*!*!&!!!!!!ip = c6120002 saddr = 0000 result = 1"},
        {"silence", "off", "link-check 198.18.0.2",
         "!*!*!*!&!!!!!!ip = c6120002 saddr = 0000 result = 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The peer takes its new answer before the unit asks.
        const size_t peer_from = u.peer->line_count();
        u.peer->write_stdin(std::string("respond 0x2001 ") + c.respond + "\n");
        ASSERT_GE(u.peer->wait_line(std::string("respond cmd=0x2001 ") + c.respond, 10s, peer_from), 0)
            << u.peer->output();
        const size_t from = u.unit_log().size();
        ut::sim_ok(u.ctl, c.input);
        // The page line ends with the same verdict, so it is cut from the expected log line
        // instead of being listed twice.
        const std::string result = std::string(c.line).substr(std::string(c.line).size() - 1);
        EXPECT_TRUE(u.unit_says(std::string("page input: ") + c.input + ": " + result, from))
            << u.unit_log().substr(from);
        // Looked up without waiting, so this line has to be in the log by the time the page line
        // is.
        EXPECT_NE(u.unit_log().find(c.line, from), std::string::npos) << u.unit_log().substr(from);
    }
    // The request the peer got: this address, the sub-address, 0.
    EXPECT_NE(u.peer->output().find("rx from=198.18.0.1 cmd=0x2001"), std::string::npos);
}

}  // namespace
