// The SIP agent link through indoor_app on the simulated board, with the
// simulator's SIP agent on the unit's /tmp/server_socket: the start-up
// registration, what the unit does with each event, and a door call
// answered by the phone.
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/runtime/vdp_task.h"
#include "call/sip_config.h"
#include "sim_expect.h"
#include "tests/base/io_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace {

using namespace std::chrono_literals;

constexpr const char* kSettings =
    "# sipcfg.cfg\r\n\r\n[server]\t\t= sip.example\r\n[account]\t\t= 1001\r\n[password]\t    = s3cret\r\n"
    "[serverIp]\t    = 198.18.0.9\r\n";

struct Sip_Road : ::testing::Test {
    ut::Temp_Root root;
    std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "20"}};
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};
    std::unique_ptr<ut::Child> unit;

    // The simulator, then the unit; waits until the agent is connected.
    void start(bool wait_control_task = true)
    {
        sim = ut::start_sim(root, {}, env);
        ASSERT_NE(sim, nullptr);
        ASSERT_TRUE(ctl.connect());
        unit = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("base/indoor_app")}, env);
        ASSERT_GE(sim->wait_line("connected to the unit's /tmp/server_socket", 30s), 0);
        if (wait_control_task) ASSERT_GE(unit->wait_line("camera list loaded", 30s), 0);
    }
    std::string cmd(const std::string& line) { return ut::sim_ok(ctl, line); }
    int sent_count(int code) { return atoi(cmd("sip-count " + std::to_string(code)).c_str()); }
    bool says(const std::string& text, size_t from) { return unit->wait_line(text, 20s, from) >= 0; }
    // The unit's lines from index from on that hold any of the texts, in order.
    std::vector<std::string> lines_with(const std::vector<std::string>& texts, size_t from)
    {
        std::vector<std::string> out;
        auto all = unit->lines();
        for (size_t i = from; i < all.size(); i++)
            for (auto& t : texts)
                if (all[i].find(t) != std::string::npos) out.push_back(t);
        return out;
    }
    std::string inform(int code) { return "[post] API_add_Inform_to_VideoMenu_queue " + std::to_string(code); }
};

struct Startup_Case {
    const char* name;
    bool settings;         // sipcfg.cfg present
    bool defaults;         // sipcfg_default.cfg present
    int role;              // ID_164_MASTER_SLAVE_SET
    const char* register_text;  // as the agent shows it; null: nothing registered
};

void PrintTo(const Startup_Case& c, std::ostream* os) { *os << c.name; }

struct Startup_Registration : Sip_Road, ::testing::WithParamInterface<Startup_Case> {};

TEST_P(Startup_Registration, AsTheUnitsRoleAndFilesSay)
{
    const Startup_Case& c = GetParam();
    if (c.settings) root.write(SIP_CONFIG_FILE, kSettings);
    if (c.defaults) root.write(SIP_CONFIG_DEFAULT_FILE, "[server] = x\r\n");
    root.write(IO_DATA_TABLE_FILE, io_test::with_value(io_test::default_text(), ID_164_MASTER_SLAVE_SET,
                                                       std::to_string(c.role)));
    io_test::install_default(root);
    start();
    if (c.register_text == nullptr) {
        EXPECT_TRUE(says("2 open /mnt/nand1-2/sipcfg.cfg error!", 0));
        EXPECT_EQ(sent_count(34), 0);
        return;
    }
    ASSERT_TRUE(ut::wait_until([&] { return sent_count(34) == 1; }, 20s));
    const std::string sent = cmd("sip-sent 34");
    EXPECT_NE(sent.find(c.register_text), std::string::npos) << sent;
    // The password shows nowhere: neither on the agent's side nor in the unit's output.
    EXPECT_EQ(root.read("/sim/sim.log").find("s3cret"), std::string::npos);
    EXPECT_EQ(unit->output().find("s3cret"), std::string::npos);
    EXPECT_EQ(sent.find("73 33 63 72 65 74"), std::string::npos) << "the password's bytes are masked";
}

INSTANTIATE_TEST_SUITE_P(
    Sip, Startup_Registration,
    ::testing::Values(
        Startup_Case{"MasterFromItsFile", true, false, 0,
                     "len 47 data 72 65 67 69 73 74 65 72 20 73 69 70 3A 31 30 30 31 40 31 39 38 2E 31 38 2E 30 2E 39 "
                     "20 31 39 38 2E 31 38 2E 30 2E 39 20 ** ** ** ** ** ** 20 : register sip:1001@198.18.0.9 "
                     "198.18.0.9 password of 6 characters"},
        Startup_Case{"SlavePlaceholderFileUnread", true, false, 1,
                     "register sip:4716@000.000.000.000 000.000.000.000 password of 4 characters"},
        Startup_Case{"MasterFromTheDefaultFile", false, true, 0, "register sip:@  password of 0 characters"},
        Startup_Case{"NoneWhenBothFilesAreGone", false, false, 0, nullptr}),
    [](const ::testing::TestParamInfo<Startup_Case>& i) { return std::string(i.param.name); });

TEST_F(Sip_Road, EventsBecomeInformsRegistrationAndCommands)
{
    root.write(IO_DATA_TABLE_FILE,
               io_test::with_value(io_test::default_text(), ID_183_DivertVedioResolutionSet, "2"));
    io_test::install_default(root);
    start();
    // The unit's own minute heartbeats stay unanswered: the replies below are the only ones.
    cmd("sip-on heartbeat none");

    // Reversed head: ignored. The registration failure after it is taken:
    // error 0x0193, informs 18 then 75.
    size_t from = unit->line_count();
    cmd("sip-raw 55 aa 10 03 00 00 00 00 01 00 00");
    cmd("sip-packet 16 0 02 01 93");
    ASSERT_TRUE(says("linphonec: registration failed, error code 403", from));
    ASSERT_TRUE(says(inform(75), from));
    EXPECT_EQ(lines_with({inform(74), inform(17), inform(18), inform(75)}, from),
              (std::vector<std::string>{inform(18), inform(75)}));

    // Registered: 74 then 17.
    from = unit->line_count();
    cmd("sip-reg ok");
    ASSERT_TRUE(says(inform(17), from));
    EXPECT_EQ(lines_with({inform(74), inform(17)}, from), (std::vector<std::string>{inform(74), inform(17)}));

    // The first heartbeat reply sends the divert video resolution (parameter
    // 183) before it reads its report; the second does not.
    from = unit->line_count();
    cmd("sip-heartbeat-reply fail 9");
    ASSERT_TRUE(says(inform(18), from));
    ASSERT_TRUE(ut::wait_until([&] { return sent_count(64) == 1; }, 20s));
    EXPECT_NE(cmd("sip-sent 64").find("code 64 value 2 len 0"), std::string::npos);
    EXPECT_EQ(lines_with({"type=64", inform(18)}, from), (std::vector<std::string>{"type=64", inform(18)}));
    // A reply without "A" still answers the heartbeat, and reports nothing (a
    // DTMF event that is no digit after it shows it was taken).
    from = unit->line_count();
    cmd("sip-packet 49 0 42 02 00");
    cmd("sip-packet 17 0 01");
    ASSERT_TRUE(says("a DTMF event that is no digit: ignored", from));
    EXPECT_EQ(lines_with({"type=64", inform(17)}, from), (std::vector<std::string>{}));
    EXPECT_EQ(sent_count(64), 1);

    // Two events in one write, and one event in three writes: all taken (DTMF
    // events whose byte is no digit, which the outside caller says it ignored).
    from = unit->line_count();
    const std::string ignored = "a DTMF event that is no digit: ignored";
    cmd("sip-raw aa 55 11 01 00 00 00 00 01 aa 55 11 01 00 00 00 00 02");
    cmd("sip-raw 00 aa 55 11");
    cmd("sip-raw 01 00 00");
    cmd("sip-raw 00 00 03");
    ASSERT_TRUE(ut::wait_until([&] { return lines_with({ignored}, from).size() == 3; }, 20s));
    EXPECT_EQ(lines_with({ignored, "bytes before a packet head skipped"}, from),
              (std::vector<std::string>{ignored, ignored, "bytes before a packet head skipped", ignored}));

    // Short and oversized events: dropped, said, nothing else done.
    from = unit->line_count();
    cmd("sip-packet 16 0 02 01");
    cmd("sip-packet 33 0 61 00 62 00 63");
    cmd("sip-raw aa 55 10 f1");
    cmd("sip-packet 33 0 61 00 62 00 63 00");
    ASSERT_TRUE(says("application: sip account ok, server a, identity b", from));
    EXPECT_TRUE(says("registration failure of 2 bytes, without its error code: dropped", from));
    EXPECT_TRUE(says("application: sip account err!", from));
    EXPECT_TRUE(says("packet of 241 data bytes dropped: at most 240", from));
    EXPECT_EQ(unit->output().find("identity b, password"), std::string::npos);
}

TEST_F(Sip_Road, PhoneAnswersTheMastersDoorCall)
{
    io_test::install_default(root);
    start();
    size_t from = unit->line_count();
    cmd("bus-call door1");
    ASSERT_TRUE(says(inform(28), from));
    // The phone's answer (notify 10, ringing) is the remote answer: the
    // door station is answered on the bus.
    cmd("sip-answer");
    EXPECT_TRUE(ut::wait_until([&] { return atoi(cmd("bus-count unit 128").c_str()) >= 1; }, 20s));
    EXPECT_TRUE(says("LINPHONEC ANSWERED", from));
}

// The phone's answer while no call runs: the call server is handed no
// message, the agent is sent nothing, and the next door call rings as ever.
TEST_F(Sip_Road, AnAnswerWhileNoCallRunsPostsNothing)
{
    io_test::install_default(root);
    env["UNIT_TRACE"] = "1";
    start();
    cmd("sip-on heartbeat none");
    const std::string to_server = "task " + std::to_string(TASK_ID_CALL_SERVER) + " type ";
    size_t from = unit->line_count();
    const int sent = atoi(cmd("sip-count").c_str());
    cmd("sip-answer");
    ASSERT_TRUE(says("LINPHONEC ANSWERED", from));
    // The report's log item goes on after it; a DTMF event that is no digit,
    // taken after the answer on the same thread, marks that it is all done.
    cmd("sip-packet 17 0 01");
    ASSERT_TRUE(says("a DTMF event that is no digit: ignored", from));
    EXPECT_EQ(lines_with({to_server}, from), std::vector<std::string>{}) << "nothing reached the call server";
    EXPECT_EQ(atoi(cmd("sip-count").c_str()), sent) << cmd("sip-sent");

    from = unit->line_count();
    cmd("bus-call door1");
    ASSERT_TRUE(says(inform(28), from));
    EXPECT_TRUE(says("ring-start", from)) << "the call rings";
    EXPECT_FALSE(lines_with({to_server}, from).empty());
    EXPECT_EQ(atoi(cmd("bus-count unit 128").c_str()), 0) << "not answered by the earlier report";
}

TEST_F(Sip_Road, AgentReconnectsWhenTheUnitRestarts)
{
    start(false);
    unit.reset();  // killed
    ASSERT_GE(sim->wait_line("the unit closed the agent socket; connecting again", 20s), 0);
    unit = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("base/indoor_app")}, env);
    EXPECT_TRUE(ut::wait_until([&] { return cmd("sip").rfind("connected", 0) == 0; }, 30s));
    EXPECT_GE(sim->wait_line("connected to the unit's /tmp/server_socket", 30s, 1), 0);
}

}  // namespace
