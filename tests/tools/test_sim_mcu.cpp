// The simulator's MCU part: the test opens /dev/ttyS0 as the unit does and
// checks what the MCU sends on command and what it makes of the unit's frames.
#include "mcu_line.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

struct Sim_Mcu : Mcu_Line_Test {
    void SetUp() override { start({"--without", "bus"}); }  // the MCU answers bus frames itself
};

TEST_F(Sim_Mcu, CommandsSendPaddedPackets)
{
    struct Case {
        const char* command;
        Bytes wire;
    };
    const Case cases[] = {
        {"mcu-version 5", {0x02, 0x02, 0x1A, 0x05, 0x1F, 0x03, 0x03, 0x03}},
        {"mcu-key 1", {0x02, 0x02, 0x07, 0x01, 0x08, 0x03, 0x03, 0x03}},
        {"mcu-key 4 11", {0x02, 0x02, 0x0B, 0x04, 0x0F, 0x03, 0x03, 0x03}},
        {"mcu-touchkey 5 release", {0x02, 0x03, 0x0F, 0x01, 0x05, 0x15, 0x03, 0x03}},
        {"mcu-dip 1", {0x02, 0x02, 0x06, 0x01, 0x07, 0x03, 0x03, 0x03}},
        {"mcu-dip-sub 1", {0x02, 0x02, 0x09, 0x01, 0x0A, 0x03, 0x03, 0x03}},
        {"mcu-time 305419896", {0x02, 0x05, 0x1C, 0x78, 0x56, 0x34, 0x12, 0x30, 0x03, 0x03, 0x03, 0x03}},
        {"mcu-bus 84 38 01 BD", {0x02, 0x05, 0x01, 0x84, 0x38, 0x01, 0xBD, 0x7B, 0x03, 0x03, 0x03, 0x03}},
        {"mcu-result 10", {0x02, 0x02, 0x03, 0x0A, 0x0D, 0x03, 0x03, 0x03}},
        {"mcu-bus-error", {0x02, 0x01, 0x0E, 0x0E, 0x03, 0x03, 0x03, 0x03}},
        {"mcu-reset-notice", {0x02, 0x01, 0x14, 0x14, 0x03, 0x03, 0x03, 0x03}},
        {"mcu-packet 200 01 02 03", {0x02, 0x04, 0xC8, 0x01, 0x02, 0x03, 0xCE, 0x03}},
        {"mcu-raw 02 02 1a 05 1f 03 03 00", {0x02, 0x02, 0x1A, 0x05, 0x1F, 0x03, 0x03, 0x00}},
    };
    for (const auto& c : cases) {
        cmd_ok(c.command);
        EXPECT_EQ(read_port(c.wire.size()), c.wire) << c.command;
    }
    bool ok = true;
    std::string hex92;
    for (int i = 0; i < 92; i++) hex92 += " 11";
    ctl.cmd("mcu-bus" + hex92, &ok);
    EXPECT_FALSE(ok) << "a packet over 91 payload bytes does not fit a frame from the MCU";
    ctl.cmd("mcu-key 300", &ok);
    EXPECT_FALSE(ok);
}

TEST_F(Sim_Mcu, DecodesWhatTheUnitSendsAndAnswersLikeAnMcu)
{
    write_port({0x02, 0x03, 0x10, 0x01, 0x04, 0x15, 0x03});  // LED {1, 4}
    EXPECT_GE(sim->wait_line("unit -> LED state=1 mask=0x04 (blue out)", 10s), 0);
    // The LEDs as a person sees them: blue and red lit, then the MCU's own flash.
    write_port({0x02, 0x03, 0x10, 0x00, 0x05, 0x15, 0x03});  // LED {0, 5}
    EXPECT_GE(sim->wait_line("unit -> LED state=0 mask=0x05 (red lit, blue lit)", 10s), 0);
    EXPECT_EQ(ctl.cmd("mcu-leds"), "shown: red lit, blue lit\nred lit\ngreen off\nblue lit\n");
    std::string history = ctl.cmd("mcu-led-history blue");
    EXPECT_NE(history.find(" out\n"), std::string::npos) << history;
    EXPECT_LT(history.find(" out\n"), history.find(" lit\n")) << history;
    write_port({0x02, 0x03, 0x10, 0x04, 0x01, 0x15, 0x03});  // LED {4, 1}
    EXPECT_GE(sim->wait_line("red MCU flash 4", 10s), 0);
    EXPECT_NE(ctl.cmd("mcu-leds").find("red flashing by the MCU (mode 4)\n"), std::string::npos);

    // Garbage and a bad sum are logged; the next frame still decodes.
    write_port({0x55, 0x66, 0x02, 0x02, 0x06, 0x03, 0x00, 0x03, 0x02, 0x02, 0x06, 0x03, 0x09, 0x03});
    EXPECT_GE(sim->wait_line("unit sent 2 bytes outside frames", 10s), 0);
    EXPECT_GE(sim->wait_line("unit sent a bad frame", 10s), 0);
    EXPECT_GE(sim->wait_line("unit -> DIP report room 3", 10s), 0);

    // A bus frame is answered with a send result, by default 0.
    write_port({0x02, 0x07, 0x02, 0x07, 0x81, 0x84, 0x38, 0x01, 0xBD, 0x04, 0x03});
    EXPECT_GE(sim->wait_line("unit -> bus frame head=7 mode=0x81: 84 38 01 BD", 10s), 0);
    EXPECT_EQ(read_port(8), (Bytes{0x02, 0x02, 0x03, 0x00, 0x03, 0x03, 0x03, 0x03}));
    cmd_ok("mcu-auto-result off");
    write_port({0x02, 0x07, 0x02, 0x07, 0x00, 0x84, 0x38, 0x01, 0xBD, 0x83, 0x03});
    EXPECT_GE(sim->wait_line("mode=0x00", 10s), 0);
    cmd_ok("mcu-version 2");
    EXPECT_EQ(read_port(8), (Bytes{0x02, 0x02, 0x1A, 0x02, 0x1C, 0x03, 0x03, 0x03})) << "no result came first";

    // The unit sets the MCU's clock, then asks for it back.
    write_port({0x02, 0x05, 0x1C, 0x40, 0x42, 0x0F, 0x00, 0xAD, 0x03});  // 1000000
    EXPECT_GE(sim->wait_line("unit -> local time set 1000000", 10s), 0);
    write_port({0x02, 0x01, 0x1B, 0x1B, 0x03});
    Bytes t = read_port(12);
    ASSERT_EQ(t.size(), 12u);
    EXPECT_EQ(t[2], 0x1C);
    uint32_t secs = t[3] | t[4] << 8 | t[5] << 16 | static_cast<uint32_t>(t[6]) << 24;
    EXPECT_GE(secs, 1000000u);
    EXPECT_LT(secs, 1000000u + 60);

    std::string sent = ctl.cmd("mcu-sent");
    EXPECT_NE(sent.find("type 16 led: 01 04"), std::string::npos) << sent;
    EXPECT_LT(sent.find("type 16 led"), sent.find("type 6 dip")) << "oldest first";
    EXPECT_EQ(ctl.cmd("mcu-count bus"), "2\n");
    EXPECT_EQ(ctl.cmd("mcu-count 28"), "1\n");
    cmd_ok("mcu-clear");
    EXPECT_EQ(ctl.cmd("mcu-count"), "0\n");
}

// What status tells a person of the LEDs: one event per settled change. A
// ring's start switches green out and blue on, off and on again within one
// of the MCU's 50 ms LED services, which shows as blue lit and nothing in
// between. And the unit is ready once it announces its start (packet 17),
// whatever the LEDs show.
TEST_F(Sim_Mcu, LedEventsComeOncePerSettledChangeAndReadinessFromTheStart)
{
    auto led = [](uint8_t state, uint8_t mask) {
        return Bytes{0x02, 0x03, 0x10, state, mask, static_cast<uint8_t>(0x10 + state + mask), 0x03};
    };
    write_port(led(0, 0x02));
    const int green = sim->wait_line("event leds: green lit", 10s);
    ASSERT_GE(green, 0) << sim->output();
    // The burst, a few ms apart as the unit's LED requests go out.
    for (const Bytes& f : {led(1, 0x02), led(0, 0x04), led(1, 0x04), led(0, 0x04)}) {
        write_port(f);
        usleep(3000);  // pacing the input, not a wait for an outcome
    }
    const int blue = sim->wait_line("event leds: blue lit", 10s, static_cast<size_t>(green) + 1);
    ASSERT_GE(blue, 0) << sim->output();
    // One view after the burst settles: lit, never a flash of 3 ms phases.
    EXPECT_EQ(ctl.cmd("mcu-leds"), "shown: blue lit\nred off\ngreen off\nblue lit\n");
    std::vector<std::string> lines = sim->lines();
    for (int i = green + 1; i < blue; i++) EXPECT_EQ(lines[static_cast<size_t>(i)].find("event leds:"), std::string::npos) << lines[static_cast<size_t>(i)];
    for (const auto& l : lines) EXPECT_EQ(l.find("event ready"), std::string::npos) << "green lit is not the start";
    write_port({0x02, 0x02, 0x11, 0x01, 0x12, 0x03});  // app up {1}
    EXPECT_GE(sim->wait_line("event ready: the unit takes input", 10s), 0) << sim->output();
    // The status part leaves the figures for programs as they were.
    std::string sent = ctl.cmd("mcu-sent led");
    EXPECT_NE(sent.find("type 16 led: 00 04\n"), std::string::npos) << sent;
}

TEST(SimMcuLeftOut, WithoutMcuNoPortIsPlaced)
{
    ut::Temp_Root root;
    auto sim = ut::start_sim(root, {"--without", "mcu"});
    ASSERT_NE(sim, nullptr);
    EXPECT_FALSE(root.exists("/dev/ttyS0"));
    ut::Sim_Control ctl(root);
    ASSERT_TRUE(ctl.connect());
    EXPECT_NE(ctl.cmd("parts").find("off  mcu"), std::string::npos);
}

}  // namespace
