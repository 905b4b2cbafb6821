// indoor_app against the simulated MCU on a real pseudo-terminal.
#include "sim_expect.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Members are destroyed in reverse order: the control link, the unit, the simulator and last the
// directory they run on.
struct Unit_With_Mcu : ::testing::Test {
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim;
    std::unique_ptr<ut::Child> unit;
    ut::Sim_Control ctl{root};

    void SetUp() override
    {
        std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "20"}};
        sim = ut::start_sim(root, {}, env);
        ASSERT_NE(sim, nullptr);
        ASSERT_TRUE(ctl.connect());
        unit = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("base/indoor_app")}, env);
        // Tests may send only from here on: setting up the port flushes its input, so an earlier
        // frame could be lost.
        ASSERT_GE(unit->wait_line("Set Serial Param Success!", 20s), 0);
    }
    void cmd_ok(const std::string& line) { ut::sim_ok(ctl, line); }
};

TEST_F(Unit_With_Mcu, KeysAndDipReportsReachTheScreen)
{
    const std::string post = "API_add_hal_message_to_VideoMenu_queue len=20 ";
    cmd_ok("mcu-key 1");
    EXPECT_GE(unit->wait_line(post + "target=10 source=1 type=1 kind=3 data=1 status=0", 10s), 0);
    cmd_ok("mcu-touchkey 6 press");
    EXPECT_GE(unit->wait_line(" Touchkey: keyData=6,keyStatus=1", 10s), 0);

    // Switch bits are read reversed: 1 is 10000b, room 16, address 0x80 + 16 * 4 = 192. As the
    // first report it sets the address silently.
    cmd_ok("mcu-dip 1");
    cmd_ok("mcu-dip 2");  // room 8: address 0xA0
    int second = unit->wait_line(post + "target=11 source=1 type=1 kind=5 data=160", 10s);
    ASSERT_GE(second, 0);
    // The second report has been posted by now, so a post for the first would already be among
    // these lines.
    for (auto& l : unit->lines()) EXPECT_EQ(l.find("kind=5 data=192"), std::string::npos) << "first report posted";
}

TEST_F(Unit_With_Mcu, BadFramesAreDroppedAndTheNextGoodOneTaken)
{
    // The sum is right (0x1A + 0x05 = 0x1F), so only the last padding byte can get this frame
    // dropped.
    cmd_ok("mcu-raw 02 02 1a 05 1f 03 03 00");  // padded with 00
    cmd_ok("mcu-raw 02 60 11 11 11 11");         // LEN 96
    cmd_ok("mcu-raw aa bb cc");                  // garbage
    cmd_ok("mcu-raw 02 02 1a 05 ee 03 03 03");   // wrong sum
    cmd_ok("mcu-version 7");
    ASSERT_GE(unit->wait_line("software version V1.6.9.", 10s), 0);
    auto out = unit->output();
    EXPECT_NE(out.find("not ETX"), std::string::npos) << out;
    EXPECT_NE(out.find("LEN 96 dropped"), std::string::npos);
    EXPECT_NE(out.find("before STX skipped"), std::string::npos);
    EXPECT_NE(out.find("sum 0xEE, expected 0x1F"), std::string::npos);
    // The dropped frames carried version 5; had one been taken, a second version line would show
    // up after this one.
    size_t first = out.find("software version V1.6.9.");
    EXPECT_NE(out.find("-07\n", first), std::string::npos) << out;
    EXPECT_EQ(out.find("software version", first + 1), std::string::npos) << "only the good frame counts";

    // 305419896 is 0x12345678, four different bytes, so a wrong byte order would change the logged
    // number.
    cmd_ok("mcu-time 305419896");
    EXPECT_GE(unit->wait_line("receiveLocalTime = 305419896", 10s), 0);
    cmd_ok("mcu-bus 84 38 01 bd");
    EXPECT_GE(unit->wait_line("l2RcvFrameBuf.pack_len=4,phTmpRcvCom=1---", 10s), 0);
}

}  // namespace
