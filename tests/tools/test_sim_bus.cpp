// The simulator's wired bus: the test opens /dev/ttyS0 as the unit does,
// hands bus frames to the MCU and checks how the bus shows them, answers
// them and what its devices send.
#include "mcu_line.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Packet 2 {7, mode, frame} as the unit sends it.
Bytes unit_packet(uint8_t mode, const Bytes& frame)
{
    Bytes f = {0x02, static_cast<uint8_t>(frame.size() + 3), 0x02, 0x07, mode};
    f.insert(f.end(), frame.begin(), frame.end());
    uint8_t sum = 0;
    for (size_t i = 2; i < f.size(); i++) sum = static_cast<uint8_t>(sum + f[i]);
    f.push_back(sum);
    f.push_back(0x03);
    return f;
}

using ut::mcu_packet;

Bytes cat_bytes(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Sim_Bus : Mcu_Line_Test {
    void SetUp() override { start({}); }
    void expect_port(const Bytes& bytes) { EXPECT_EQ(read_port(bytes.size()), bytes); }
    void send(uint8_t mode, const Bytes& frame)
    {
        write_port(unit_packet(mode, frame));
    }
};

TEST_F(Sim_Bus, DecodesTheUnitsFramesAndAnswersWithSendResults)
{
    cmd_ok("bus-react door1 unlock none");  // only send results on the line here
    struct Case {
        const char* what;
        uint8_t mode;
        Bytes frame;
        const char* log;
        uint8_t result;
    };
    const Case cases[] = {
        {"old unlock to door station 1", 0x00, {0x84, 0x34, 0x81, 0x39},
         "unit -> bus (mode 0x00): old 0x84(unit) > 0x34(door1) cmd 129 unlock", 0},
        {"old with data, to every unit", 0x00, {0x84, 0x38, 0x51, 0x1A, 0x06, 0x07},
         "old 0x84(unit) > 0x38(all) cmd 81 route-taken data 07", 0},
        {"fast link to a present device: confirmed", 0x81, {0x84, 0x34, 0xFE, 0xC0, 0x71, 0x00},
         "new 0x084(unit) > 0x034(door1) cmd 254 fast-link [first] [ack]", 10},
        {"fast link to nobody: failed", 0x81, {0x84, 0x75, 0xFE, 0x81, 0x71, 0x00},
         "new 0x084(unit) > 0x075 cmd 254 fast-link", 1},
        {"group write, 12-bit destination", 0x01, {0x84, 0x23, 0x20, 0x40, 0xE4, 0x01, 0xAA, 0xBB, 0xCC},
         "new 0x084(unit) > 0x123 cmd 32 group-write [group] [first] data AA BB CC", 0},
        {"bad checksum shown as such", 0x00, {0x84, 0x34, 0x81, 0x00}, "cmd 129 unlock BAD SUM", 0},
    };
    for (const auto& c : cases) {
        size_t from = sim->line_count();
        send(c.mode, c.frame);
        EXPECT_GE(sim->wait_line(c.log, 10s, from), 0) << c.what;
        EXPECT_EQ(read_port(8), mcu_packet(3, {c.result})) << c.what;
    }
    // Door station 1 saw the unlock; the copy with a bad checksum was on the
    // bus but no device takes it.
    std::string got = ctl.cmd("bus-received door1 unlock");
    EXPECT_NE(got.find("from unit: old 0x84(unit) > 0x34(door1) cmd 129 unlock"), std::string::npos) << got;
    EXPECT_EQ(got.find("BAD SUM"), std::string::npos) << got;
    EXPECT_EQ(ctl.cmd("bus-count unit 129"), "2\n");

    // Results on command: none, a fixed code, and codes for the next frames.
    cmd_ok("bus-result off");
    cmd_ok("bus-result-next 7");
    send(0x00, {0x84, 0x34, 0x81, 0x39});
    send(0x00, {0x84, 0x34, 0x81, 0x39});
    cmd_ok("bus-result 10");
    send(0x00, {0x84, 0x34, 0x81, 0x39});
    EXPECT_EQ(read_port(16), cat_bytes(mcu_packet(3, {7}), mcu_packet(3, {10})));
}

TEST_F(Sim_Bus, DevicesSendFramesInEveryFormat)
{
    struct Case {
        const char* command;
        Bytes frame;     // what reaches the unit in packet 1
        const char* log;
    };
    const Case cases[] = {
        {"bus-send door2 unit door-call", {0x35, 0x84, 0x70, 0x29}, "door2 -> bus: old 0x35(door2) > 0x84(unit) cmd 112"},
        {"bus-send guard 0x84 152 01 02", {0x3C, 0x84, 0x98, 0x62, 0x07, 0x01, 0x02},
         "guard -> bus: old 0x3C(guard) > 0x84(unit) cmd 152 intercom-invite data 01 02"},
        {"bus-send-new door1 unit 246 ack 00 10 01 00 05",
         {0x34, 0x84, 0xF6, 0xDB, 0x76, 0x00, 0x00, 0x10, 0x01, 0x00, 0x05},
         "new 0x034(door1) > 0x084(unit) cmd 246 property-response [first] [ack] data 00 10 01 00 05"},
        {"bus-text door1 unit Hi there", {0x34, 0x84, 0x49, 0x61, 0x80, 0x00, 0x88, 'H', 'i', ' ', 't', 'h', 'e', 'r', 'e'},
         "long 0x034(door1) > 0x084(unit) cmd 73 rm-text"},
    };
    for (const auto& c : cases) {
        size_t from = sim->line_count();
        cmd_ok(c.command);
        const Bytes expect = mcu_packet(1, c.frame);
        EXPECT_EQ(read_port(expect.size()), expect) << c.command;
        EXPECT_GE(sim->wait_line(c.log, 10s, from), 0) << c.command;
    }
    EXPECT_EQ(ctl.cmd("bus-count door1"), "2\n");

    // A device on the bus sees a frame another device sends it.
    cmd_ok("bus-add indoor 0x8C hall");
    cmd_ok("bus-send guard hall intercom-invite");
    EXPECT_NE(ctl.cmd("bus-received hall").find("from guard: old 0x3C(guard) > 0x8C(hall) cmd 152"),
              std::string::npos);
    bool ok = true;
    ctl.cmd("bus-add indoor 0x8C other", &ok);
    EXPECT_FALSE(ok) << "one device per address";
    ctl.cmd("bus-send nobody unit 112", &ok);
    EXPECT_FALSE(ok);
}

// Seconds of a simulator log line "[     1.234] part text", in ms.
long log_ms(const std::string& line)
{
    size_t a = line.find('['), dot = line.find('.'), b = line.find(']');
    if (a == std::string::npos || dot == std::string::npos || b == std::string::npos) return -1;
    return atol(line.substr(a + 1, dot - a - 1).c_str()) * 1000 + atol(line.substr(dot + 1, b - dot - 1).c_str());
}

TEST_F(Sim_Bus, DevicesAnswerStaySilentOrAnswerLate)
{
    const Bytes unlock = {0x84, 0x34, 0x81, 0x39};   // 129 to door station 1
    const Bytes receipt = {0x34, 0x84, 0x7E, 0x36};  // its receipt 126 to the unit
    const Bytes marker = {0x84, 0x35, 0x8C, 0x45};   // 140 to door station 2: no answer

    // Answering: the send result first, then the receipt.
    send(0x00, unlock);
    expect_port(cat_bytes(mcu_packet(3, {0}), mcu_packet(1, receipt)));

    // Silent: no receipt, and no acknowledge for a frame that asks for one.
    cmd_ok("bus-answer door1 off");
    send(0x00, unlock);
    send(0x00, marker);
    expect_port(cat_bytes(mcu_packet(3, {0}), mcu_packet(3, {0})));
    send(0x81, {0x84, 0x34, 0xFE, 0xC0, 0x71, 0x00});
    expect_port(mcu_packet(3, {1}));

    // Late: the receipt comes 300 ms after the frame plus the usual 20 ms.
    cmd_ok("bus-answer door1 late 300");
    size_t from = sim->line_count();
    send(0x00, unlock);
    expect_port(cat_bytes(mcu_packet(3, {0}), mcu_packet(1, receipt)));
    int sent = sim->wait_line("unit -> bus (mode 0x00): old 0x84(unit) > 0x34(door1) cmd 129", 10s, from);
    int answered = sim->wait_line("door1 -> bus: old 0x34(door1) > 0x84(unit) cmd 126", 10s, from);
    ASSERT_GE(sent, 0);
    ASSERT_GE(answered, 0);
    auto lines = sim->lines();
    EXPECT_GE(log_ms(lines[static_cast<size_t>(answered)]) - log_ms(lines[static_cast<size_t>(sent)]), 320);

    // Reactions can be changed; calls go to the unit by default.
    cmd_ok("bus-answer door1 on");
    cmd_ok("bus-react door1 unlock 118");
    send(0x00, unlock);
    expect_port(cat_bytes(mcu_packet(3, {0}), mcu_packet(1, {0x34, 0x84, 0x76, 0x2E})));
    cmd_ok("bus-call door3");
    expect_port(mcu_packet(1, {0x36, 0x84, 0x70, 0x2A}));
    cmd_ok("bus-call guard 0x88");
    expect_port(mcu_packet(1, {0x3C, 0x88, 0x98, 0x5C}));
    // The guard's call reached indoor unit 2, which answers its caller.
    expect_port(mcu_packet(1, {0x88, 0x3C, 0x76, 0x3A}));
    EXPECT_NE(ctl.cmd("bus-received guard").find("from indoor2: old 0x88(indoor2) > 0x3C(guard) cmd 118"),
              std::string::npos);
}

// The camera shows the bus video the unit asked for: a door station's call
// brings its picture, a second door station calling meanwhile (a call the
// unit ignores) does not take it, the unit's request for another station's
// video (136) does.
TEST_F(Sim_Bus, TheCameraFollowsWhatTheUnitAsksFor)
{
    auto source = [&] {
        const std::string r = ctl.cmd("camera");
        const size_t at = r.find("source: ");
        return at == std::string::npos ? r : r.substr(at + 8, r.find(' ', at + 8) - at - 8);
    };
    cmd_ok("bus-call door1");
    EXPECT_EQ(source(), "door1");
    cmd_ok("bus-call door2");
    EXPECT_EQ(source(), "door1") << "door station 2's call does not take door station 1's picture";
    send(0x00, {0x84, 0x35, 0x88, 0x41});  // old 0x84(unit) > 0x35(door2) cmd 136 video
    EXPECT_GE(sim->wait_line("cmd 136 video", 10s), 0) << sim->output();
    EXPECT_TRUE(ut::wait_until([&] { return source() == "door2"; }, 10s)) << ctl.cmd("camera");

    // A quad-split unit: the unit's request for it (group 1) brings its
    // picture and, after its video state (group 2), its report (group 40):
    // its address, then its quadrants' sources; bus-quad changes them and
    // reports again while its video is on; five zero bytes end its picture.
    auto group_write = [&](uint16_t group, const Bytes& data) {
        Bytes f = {0x84, static_cast<uint8_t>(group), 0x20, 0, static_cast<uint8_t>(0xE0 | (data.size() + 1)),
                   static_cast<uint8_t>(group >> 8)};
        f.insert(f.end(), data.begin(), data.end());
        uint8_t x = 0;
        for (size_t i = 0; i < f.size(); i++)
            if (i != 3) x = static_cast<uint8_t>(x ^ f[i]);
        f[3] = static_cast<uint8_t>(~x);
        send(0x01, f);
    };
    cmd_ok("bus-add quad 21 quad1");
    size_t from = sim->line_count();
    group_write(1, {0x40 | 21, 30, 0, 0, 0x84});
    EXPECT_GE(sim->wait_line("quad1 -> bus: new 0x015(quad1) > 0x002 cmd 32 group-write [group] [first] data 95", 10s, from), 0)
        << sim->output();
    EXPECT_GE(sim->wait_line("> 0x028 cmd 32 group-write [group] [first] data 00 15 34 35 36 37", 10s, from), 0)
        << sim->output();
    EXPECT_TRUE(ut::wait_until([&] { return source() == "quad1"; }, 10s)) << ctl.cmd("camera");
    from = sim->line_count();
    cmd_ok("bus-quad quad1 door1 camera 0x40 door4");
    EXPECT_GE(sim->wait_line("> 0x028 cmd 32 group-write [group] [first] data 00 15 34 1D 40 37", 10s, from), 0);
    EXPECT_NE(ctl.cmd("camera").find("quadrants: door1 (0x34), camera (0x1D), 0x40 (0x40), door4 (0x37)"),
              std::string::npos)
        << ctl.cmd("camera");
    EXPECT_EQ(ctl.cmd("bus-quad quad1"), "0x34(door1), 0x1D(camera), 0x40, 0x37(door4)\n");
    bool ok = true;
    EXPECT_NE(ctl.cmd("bus-quad door1 door1 door2 door3 door4", &ok).find("no quad-split unit"), std::string::npos);
    EXPECT_FALSE(ok);
    group_write(1, {0, 0, 0, 0, 0});
    EXPECT_TRUE(ut::wait_until([&] { return source() == "idle"; }, 10s)) << ctl.cmd("camera");
}

}  // namespace
