// Parameter access over UDP on port 25008, judged on the wire: indoor_app on
// the simulated board in namespace 1, the test peer tools/udp_peer (or a
// second unit) in namespace 2; the parameter file under the unit's root.
#include "net/udp/udp_frame.h"
#include "netns.h"
#include "test_support.h"
#include "tests/base/io_files.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

// One indoor unit: root with the factory file, simulator and the program in
// namespace `ns` of the group.
struct Unit {
    ut::Temp_Root root;
    std::map<std::string, std::string> env;
    std::unique_ptr<ut::Child> sim;
    std::unique_ptr<ut::Child> app;

    bool start(const ut::Netns_Group& net, int ns, const std::string& scale)
    {
        io_test::install_default(root);
        env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", scale}};
        sim = ut::start_sim(root, {}, env);
        if (sim == nullptr) return false;
        app = std::make_unique<ut::Child>(net.exec_argv(ns, {ut::build_path("base/indoor_app")}), env);
        return app->wait_line("init_udp_io_server ok!", 20s) >= 0;
    }
    std::string table() const { return root.read(IO_DATA_TABLE_FILE); }
};

class UdpIoServer : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (HasFailure() && unit_.app != nullptr) std::cerr << "unit output:\n" << unit_.app->output();
    }
    // The unit in namespace 1 at the time scale given, the peer in 2.
    void begin(const std::string& scale, const std::vector<std::string>& extra = {})
    {
        net_ = std::make_unique<ut::Netns_Group>(2);
        ASSERT_TRUE(net_->ok()) << net_->error();
        ASSERT_TRUE(unit_.start(*net_, 1, scale)) << unit_.app->output();
        std::vector<std::string> argv = {ut::build_path("tools/udp_peer/udp_peer"), "--port", "25008",
                                         "--remote-port", "25008"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // The peer's waits nearer real time than the unit's: a loaded host
        // may take longer than 5.1 s / 20 to answer.
        auto env = unit_.env;
        env["UNIT_TIME_SCALE"] = "2";
        peer_ = std::make_unique<ut::Child>(net_->exec_argv(2, argv), env);
        ASSERT_GE(peer_->wait_line("ready port=25008", 10s), 0) << peer_->output();
    }
    // Sends a request; the response's command and data, or
    // "none" when no response came.
    std::string request(uint16_t command, const std::string& hex)
    {
        char line[200];
        snprintf(line, sizeof line, "req 198.18.0.1 0x%04x %s id=%d\n", command, hex.c_str(), ++id_);
        size_t from = peer_->line_count();
        peer_->write_stdin(line);
        const std::string id = "id=" + std::to_string(id_);
        for (;;) {
            int at = peer_->wait_line(id, 20s, from);
            if (at < 0) return "timeout";
            const std::string l = peer_->lines().at(static_cast<size_t>(at));
            from = static_cast<size_t>(at) + 1;
            if (l.rfind("no-rsp " + id, 0) == 0) return "none";
            if (l.rfind("rsp " + id + " ", 0) == 0) {
                size_t d = l.find("data=");
                return l.substr(l.find("cmd=") + 4, 6) + " " + l.substr(d + 5);
            }
        }
    }

    std::unique_ptr<ut::Netns_Group> net_;
    Unit unit_;
    std::unique_ptr<ut::Child> peer_;
    int id_ = 0;
};

// A simulator command, sent again until the unit's page input is up.
bool sim_command(ut::Sim_Control& ctl, const std::string& command)
{
    return ut::wait_until(
        [&] {
            bool ok = false;
            ctl.cmd(command, &ok);
            return ok;
        },
        20s);
}

// The reply command and its data, exactly.
void expect_reply(const std::string& got, const std::string& command, const std::string& data)
{
    EXPECT_EQ(got, command + " " + data);
}

TEST_F(UdpIoServer, ParameterCommandsFromAPeerOnTheSubnet)
{
    UT_REQUIRE_NETNS();
    ASSERT_NO_FATAL_FAILURE(begin("20"));
    // The unit writes its identity into other rows at start: row 52 is the
    // one the refused writes aim at.
    const std::string before = io_test::value_in(unit_.table(), 52);
    struct Case {
        const char* what;
        uint16_t command;
        const char* request;
        const char* reply_command;  // "none": no reply at all
        const char* reply;
    };
    const Case cases[] = {
        {"read 52: most significant byte first", 0x1101, "01ffff003402070000", "0x1181", "81ffff0034020700001e"},
        {"write 700 to 52: out of range", 0x1102, "02ffff0034020002bc", "0x1182", "82ffff0034000003"},
        {"length 40 with 3 value bytes: refused", 0x1102, "02ffff00342800aabbcc", "0x1182", "82ffff0034000003"},
        {"read of another device address", 0x1101, "010001003402000000", "none", ""},
        {"write to another device address", 0x1102, "02000100340200003c", "none", ""},
        {"read of index 194: no such parameter", 0x1101, "01ffff00c202000000", "0x1181", "81ffff00c2000003"},
        {"read of the secret 147", 0x1101, "01ffff00932000000000", "0x1181", "81ffff0093000002"},
        {"read of the secret 16", 0x1101, "01ffff00100400000000", "0x1181", "81ffff0010000002"},
        {"factory values for another device", 0x1103, "030001000000050000", "0x1183", "8301000000000501"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string got = request(c.command, c.request);
        if (std::string(c.reply_command) == "none")
            EXPECT_EQ(got, "none");
        else
            expect_reply(got, c.reply_command, c.reply);
    }
    EXPECT_NE(unit_.app->wait_line("announces more value bytes than arrived: refused", 5s), -1);
    EXPECT_EQ(io_test::value_in(unit_.table(), 52), before) << "no refused request changed the file";

    // A good write is echoed least significant byte first, and saved 5 s later.
    expect_reply(request(0x1102, "02ffff003402000064"), "0x1182", "82ffff00340200006400");
    ASSERT_TRUE(ut::wait_until([&] { return io_test::value_in(unit_.table(), 52) == "0x0064"; }, 10s))
        << unit_.table();
    expect_reply(request(0x1101, "01ffff003402000000"), "0x1181", "81ffff00340200000064");

    // Factory values: the current file becomes the backup, 52 is 30 again.
    const std::string changed = unit_.table();
    expect_reply(request(0x1103, "03ffff000000000000"), "0x1183", "83ffff0000000000");
    EXPECT_EQ(unit_.root.read(IO_DATA_BACKUP_FILE), changed);
    expect_reply(request(0x1101, "01ffff003402000000"), "0x1181", "81ffff0034020000001e");
    // A second one finds the factory values in place: the backup still holds
    // the user's settings.
    expect_reply(request(0x1103, "03ffff000000000000"), "0x1183", "83ffff0000000000");
    EXPECT_EQ(unit_.root.read(IO_DATA_BACKUP_FILE), changed);
    EXPECT_GE(unit_.app->wait_line("holds the factory values: the backup /mnt/nand1-2/io_data_bak_table.csv is kept",
                                   5s),
              0);

    // A password written over UDP is stored, and no dump shows its bytes.
    expect_reply(request(0x1102, "02ffff009504006869646e"), "0x1182", "82ffff00950400006869646e");
    EXPECT_EQ(unit_.app->output().find("68 69 64 6e"), std::string::npos) << unit_.app->output();
    EXPECT_EQ(unit_.app->output().find("6869646e"), std::string::npos);

    // Resource transfer codes go on to their handler as they came.
    peer_->write_stdin("send 198.18.0.1 0x3001 03e80002 id=90\n");
    EXPECT_GE(peer_->wait_line("acked id=90", 10s), 0) << peer_->output();
    EXPECT_GE(unit_.app->wait_line("rs transfer: command 0x3001 from 198.18.0.2 with 5 bytes dropped: too short or unknown",
                                   10s),
              0)
        << unit_.app->output();
}

TEST_F(UdpIoServer, ASenderOutsideTheSubnetIsRefused)
{
    UT_REQUIRE_NETNS();
    ASSERT_NO_FATAL_FAILURE(begin("20"));
    // The unit's own network shrinks to itself: the peer is outside it.
    ut::Child drop(net_->exec_argv(1, {"ip", "addr", "del", "198.18.0.1/24", "dev", "wlan0"}));
    ASSERT_EQ(drop.wait_exit(10s), 0) << drop.output();
    ut::Child narrow(net_->exec_argv(1, {"ip", "addr", "add", "198.18.0.1/32", "dev", "wlan0"}));
    ASSERT_EQ(narrow.wait_exit(10s), 0) << narrow.output();
    const std::string before = io_test::value_in(unit_.table(), 52);
    peer_->write_stdin("send 198.18.0.1 0x1102 02ffff003402000064 id=7\n");
    EXPECT_GE(unit_.app->wait_line("command 0x1102 from 198.18.0.2 refused: not on this unit's subnet", 10s), 0)
        << unit_.app->output();
    peer_->write_stdin("send 198.18.0.1 0x3001 03e80002 id=8\n");
    EXPECT_GE(unit_.app->wait_line("command 0x3001 from 198.18.0.2 refused: not on this unit's subnet", 10s), 0);
    EXPECT_EQ(unit_.app->output().find("rs transfer:"), std::string::npos);
    EXPECT_EQ(io_test::value_in(unit_.table(), 52), before);
}

// One captured write frame sent 100 times over (same sender, same packet
// id): every copy is acknowledged, the write is taken once, so the peer
// gets one reply; a new packet id is a new request.
TEST_F(UdpIoServer, ACopiedFrameIsAcknowledgedEveryTimeAndTakenOnce)
{
    UT_REQUIRE_NETNS();
    // Real time: the copies must all fall within the resend window.
    ASSERT_NO_FATAL_FAILURE(begin("1"));
    std::string copies;
    for (int i = 0; i < 100; i++) copies += "frame 198.18.0.1 0xF1 0x1102 500 02ffff003402000064\n";
    peer_->write_stdin(copies);
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (const auto& l : peer_->lines()) n += l.find(text) != std::string::npos;
        return n;
    };
    EXPECT_TRUE(ut::wait_until([&] { return count("rx-ack from=198.18.0.1 id=500") == 100; }, 20s))
        << peer_->output();
    ASSERT_TRUE(ut::wait_until([&] { return count("rx from=198.18.0.1 cmd=0x1182 id=500") >= 1; }, 10s))
        << peer_->output();
    EXPECT_GE(unit_.app->wait_line("command 0x1102 id 500 from 198.18.0.2 again within 8000 ms: acknowledged, not "
                                   "taken twice", 10s), 0);
    // A later request with its own id is served as usual; by then every
    // copy was seen, and one reply only went out for them.
    expect_reply(request(0x1101, "01ffff003402000000"), "0x1181", "81ffff00340200000064");
    EXPECT_EQ(count("rx from=198.18.0.1 cmd=0x1182 id=500"), 1u) << peer_->output();
}

// A peer that never acknowledges floods reads: every reply waits for an
// acknowledge that never comes, yet the unit's own parameter requests (the
// page input's reads of another unit, served through the same server) are
// answered as usual.
TEST_F(UdpIoServer, ASilentPeerCannotHoldTheServer)
{
    UT_REQUIRE_NETNS();
    // Real time: a reply that waited for its acknowledge would hold the
    // server 2 s, so the 40 replies would take more than a minute.
    ASSERT_NO_FATAL_FAILURE(begin("1", {"--no-ack"}));
    peer_->write_stdin("flood 198.18.0.1 0x1101 40 01ffff003402000000\n");
    ASSERT_GE(peer_->wait_line("flood sent=40", 20s), 0) << peer_->output();
    ASSERT_GE(unit_.app->wait_line("len = 10 pbuf = 81 ff ff 00 34 02 00 00 00 1e", 20s), 0) << unit_.app->output();
    // The server answers the flood's later reads while the first replies'
    // acknowledges are still outstanding (2 s each, unit time).
    ASSERT_TRUE(ut::wait_until(
        [&] {
            size_t n = 0;
            for (const auto& l : unit_.app->lines()) n += l.find("len = 10 pbuf = 81 ff ff 00 34") != std::string::npos;
            return n == 40;
        },
        20s))
        << unit_.app->output();
    // And a remote request through the server comes back at once from the
    // peer's own address (which answers nothing: result 1 after the waits).
    ut::Sim_Control ctl(unit_.root);
    ASSERT_TRUE(ctl.connect());
    ASSERT_TRUE(sim_command(ctl, "io-remote-read 198.18.0.2 52"));
    EXPECT_GE(unit_.app->wait_line("page input: io-remote-read 198.18.0.2 52: result 1, length 0, value -", 20s), 0)
        << unit_.app->output();
}

TEST(UdpIoServerTwoUnits, OneUnitReadsAndWritesAnothersParameter)
{
    UT_REQUIRE_NETNS();
    ut::Netns_Group net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    Unit one, two;
    // Near real time: unit 1's waits for unit 2 (100 ms for the acknowledge
    // at 20 times) must hold on a loaded host.
    ASSERT_TRUE(one.start(net, 1, "2")) << one.app->output();
    ASSERT_TRUE(two.start(net, 2, "2")) << two.app->output();
    ut::Sim_Control ctl(one.root);
    ASSERT_TRUE(ctl.connect());
    auto page = [&](const std::string& command, const std::string& outcome) {
        size_t from = one.app->line_count();
        EXPECT_TRUE(sim_command(ctl, command)) << command;
        EXPECT_GE(one.app->wait_line("page input: " + command + ": " + outcome, 20s, from), 0)
            << command << "\n"
            << one.app->output();
    };
    // Values as the wire carries them: numbers most significant byte first.
    page("io-remote-read 198.18.0.2 52", "result 0, length 2, value 001e");
    page("io-remote-write 198.18.0.2 52 0064", "result 0, length 2, value 6400");
    ASSERT_TRUE(ut::wait_until([&] { return io_test::value_in(two.table(), 52) == "0x0064"; }, 10s)) << two.table();
    page("io-remote-read 198.18.0.2 52", "result 0, length 2, value 0064");
    // A secret is refused by the other unit.
    page("io-remote-read 198.18.0.2 149", "result 2, length 0, value -");
    // Unit 2 stopped: no acknowledge, result 1.
    two.app->signal(SIGKILL);
    two.app->wait_exit(10s);
    page("io-remote-read 198.18.0.2 52", "result 1, length 0, value -");
}

}  // namespace
