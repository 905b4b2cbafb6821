// Calls between indoor units on the wired bus, as a user of the simulator
// sees them: indoor_app on the simulated board, indoor2 in another room
// (intercom) and room, another unit of the unit's own room (inner calls),
// the pages' buttons and invites from the simulator's call input. Unit time
// runs 8 times faster, so the 5 s invite and 40 s ring limits pass in
// seconds.
#include "ring_tunes.h"
#include "sim_expect.h"
#include "tests/base/io_files.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace std::chrono_literals;

constexpr int kAudioSwitch = 27;  // the talk path's audio switch

const std::string kInform = "[post] API_add_Inform_to_VideoMenu_queue ";
const std::string kInformData = "[post] API_add_Inform_with_data_to_VideoMenu_queue ";

// A call record row's start and its name column ("/", the name right-aligned to 21).
std::string row(const std::string& head, const std::string& name)
{
    return head + "/" + std::string(5, ' ') + "---,/" + std::string(20 - name.size(), ' ') + name + ",";
}

struct Bus_Calls : ::testing::Test, ut::Sim_Probe {
    Bus_Calls() : Sim_Probe(ctl) {}
    ut::Temp_Root root;
    std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "8"}};
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};
    std::unique_ptr<ut::Child> unit;

    // Starts the unit, with parameter 165 (the call scene: 1 no disturb, 3
    // divert after ringing) when given.
    void start(const char* call_scene = nullptr)
    {
        // Tune 1 rings for every scene by default (parameters 156 to 163).
        ut::install_ring_tunes(root, {{1, "/mnt/nand1-2/rings/one.wav", "One",
                                       ut::wav_file(8000, 1, ut::pcm_noise(8000, 1, 1))}});
        // The factory parameters: intercom on (parameter 166), the unit a master (164).
        const std::string table = io_test::default_text();
        root.write(IO_DATA_TABLE_FILE,
                   call_scene == nullptr ? table : io_test::with_value(table, ID_165_CallScene_SET, call_scene));
        sim = ut::start_sim(root, {}, env);
        ASSERT_NE(sim, nullptr);
        // The board's MCU answers each frame it puts on the bus: a starved
        // simulator answered a route broadcast's two copies after the
        // stack's wait, and the command after it found the link busy.
        ut::realtime(sim->pid());
        ASSERT_TRUE(ctl.connect());
        unit = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("base/indoor_app")}, env);
        ASSERT_GE(sim->wait_line("unit -> bus stack start", 20s), 0);
        ASSERT_GE(unit->wait_line("camera list loaded", 20s), 0) << "the control task takes messages";
        ASSERT_GE(unit->wait_line("clock: ", 20s), 0);
    }

    bool says(const std::string& text, size_t from) { return unit->wait_line(text, 20s, from) >= 0; }
    size_t mark() const { return unit->line_count(); }
    int count(const std::string& text, size_t from)
    {
        const auto lines = unit->lines();
        int c = 0;
        for (size_t i = from; i < lines.size(); i++)
            if (lines[i].find(text) != std::string::npos) c++;
        return c;
    }
    bool rings() { return sim->wait_line("card 0 playback stream", 20s, 0) >= 0; }
};

TEST_F(Bus_Calls, IntercomFromAnotherRoomRingsTalksAndEndsEitherSide)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // Rung: 118 back to the caller after 100 ms, the incoming intercom page
    // with the caller's name from its room number, the ring.
    size_t from = mark();
    cmd("bus-call indoor2");
    ASSERT_TRUE(wait_bus("unit 118", 1));
    EXPECT_GE(bus_time("unit", 118) - bus_time("indoor2", 152), 100);
    EXPECT_TRUE(says(kInform + "49", from));
    EXPECT_TRUE(says(kInformData + "46 len=4 data=03 49 4D 32", from));
    EXPECT_TRUE(rings()) << "the intercom ring on the speaker";

    // Answered here: 153 to the caller, talking, the talk path on.
    from = mark();
    cmd("call-answer");
    ASSERT_TRUE(wait_bus("unit 153", 1));
    EXPECT_TRUE(says(kInform + "47", from));
    EXPECT_TRUE(wait_out(kAudioSwitch, 1));

    // Hung up here: 154 a second later, the page closes, an answered record.
    from = mark();
    const int64_t s0 = sim_now();
    cmd("call-hang-up");
    ASSERT_TRUE(wait_bus("unit 154", 1));
    EXPECT_GE(bus_time("unit", 154) - s0, 1000);
    EXPECT_TRUE(says(kInform + "50", from));
    EXPECT_TRUE(says(row("call record: row 1 \"00,01,00,0002,0000,", "IM2"), from)) << unit->output();
    EXPECT_TRUE(wait_out(kAudioSwitch, 0));

    // Again, ended by the other room this time: missed, nothing sent back.
    from = mark();
    cmd("bus-call indoor2");
    ASSERT_TRUE(wait_bus("unit 118", 2));
    ASSERT_TRUE(says(kInform + "49", from));
    cmd("bus-hang-up indoor2");
    EXPECT_TRUE(says(kInform + "50", from));
    EXPECT_TRUE(says(row("call record: row 2 \"00,01,01,0002,0000,", "IM2"), from)) << unit->output();
    EXPECT_EQ(bus_count("unit 154"), 1);
}

// No disturb refuses an intercom call on a master: nothing rings and the
// call server stays free for the next call.
TEST_F(Bus_Calls, NoDisturbRefusesAnIntercomCall)
{
    env["UNIT_TRACE"] = "1";
    ASSERT_NO_FATAL_FAILURE(start("0x01"));
    const size_t from = mark();
    cmd("bus-call indoor2");
    ASSERT_TRUE(says("task 111 type 0", from)) << "the call server took the invite";
    cmd("call-inner");
    EXPECT_TRUE(says(kInform + "51", from)) << "the next call is placed";
    EXPECT_EQ(count(kInform + "49", from), 0);
    EXPECT_EQ(bus_count("unit 118"), 0);
}

// Divert after ringing never takes an intercom call: it rings out and ends.
TEST_F(Bus_Calls, DivertAfterRingingNeverTakesAnIntercomCall)
{
    ASSERT_NO_FATAL_FAILURE(start("0x03"));
    const size_t from = mark();
    cmd("bus-call indoor2");
    ASSERT_TRUE(says(kInform + "49", from));
    // 40 s of ringing, then the bye: no divert on the way.
    ASSERT_TRUE(wait_bus("unit 154", 1));
    EXPECT_TRUE(says(kInform + "50", from));
    EXPECT_EQ(count(kInform + "59", from), 0);
}

TEST_F(Bus_Calls, IntercomToAnotherRoom)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // Invited: 152 to room 2, the outgoing page; its 118 brings the ringback.
    size_t from = mark();
    cmd("call-intercom 2");
    ASSERT_TRUE(wait_bus("unit 152", 1));
    EXPECT_NE(cmd("bus-frames unit 152").find("> 0x88(indoor2) cmd 152"), std::string::npos);
    EXPECT_TRUE(says(kInform + "43", from));
    EXPECT_TRUE(says(kInform + "44", from));
    EXPECT_TRUE(says(kInform + "45", from));
    EXPECT_TRUE(says(kInformData + "46 len=4 data=03 49 4D 32", from));
    EXPECT_TRUE(rings()) << "the ringback";

    // Answered there: talking; hung up here: 154 and an outgoing record.
    from = mark();
    cmd("bus-answer-call indoor2");
    EXPECT_TRUE(says(kInform + "47", from));
    EXPECT_TRUE(wait_out(kAudioSwitch, 1));
    cmd("call-hang-up");
    ASSERT_TRUE(wait_bus("unit 154", 1));
    EXPECT_TRUE(says(kInform + "48", from));
    EXPECT_TRUE(says(row("call record: row 1 \"00,00,00,0002,0000,", "IM2"), from)) << unit->output();
    EXPECT_TRUE(wait_out(kAudioSwitch, 0));
}

// An intercom call that cannot be placed: the refusal beep and inform 60
// with what went wrong.
TEST_F(Bus_Calls, IntercomThatCannotBePlaced)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // A silent room: after the 5 s invite limit, value 2.
    cmd("bus-react indoor2 152 none");
    size_t from = mark();
    const int beeps = static_cast<int>(cmd("beeper").size());
    const int64_t s0 = sim_now();
    cmd("call-intercom 2");
    ASSERT_TRUE(says(kInformData + "60 len=4 data=02 00 00 00", from)) << unit->output();
    EXPECT_GE(sim_now() - s0, 5000);
    EXPECT_TRUE(ut::wait_until([&] { return static_cast<int>(cmd("beeper").size()) > beeps; }, 20s));
    EXPECT_EQ(count(kInform + "45", from), 0);

    // Another invite while calling is refused: the fail step's 0, nothing
    // more on the bus.
    const int invites = bus_count("unit 152");
    from = mark();
    cmd("call-intercom 2");
    ASSERT_TRUE(wait_bus("unit 152", invites + 1));
    cmd("call-intercom 3");
    EXPECT_TRUE(says(kInformData + "60 len=4 data=00 00 00 00", from)) << unit->output();
    // The first call ends on its invite limit (or, when it is older than 5 s
    // by then, at once) before the next one.
    EXPECT_TRUE(ut::wait_until([&] {
        return count(kInformData + "60 len=4 data=02 00 00 00", from) + count(kInform + "48", from) > 0;
    }, 20s));
    EXPECT_EQ(cmd("bus-frames unit 152").find("> 0x8C"), std::string::npos) << "nothing to room 3";

    // A bus held by another call (the LEDs show it): value 0 at once, nothing sent.
    const std::string idle = leds();
    cmd("bus-route indoor2 hold");
    ASSERT_TRUE(ut::wait_until([&] { return leds() != idle; }, 20s)) << idle;
    from = mark();
    cmd("call-intercom 4");
    EXPECT_TRUE(says(kInformData + "60 len=4 data=00 00 00 00", from)) << unit->output();
    EXPECT_TRUE(says("page input: call-intercom 4: call type 5", from));
    EXPECT_EQ(cmd("bus-frames unit 152").find("> 0x90"), std::string::npos) << "nothing to room 4";
}

// The ring limit's hang-up goes out on a bus the stack finds free within one
// retry (200 ms): at x8 that is 25 ms of the host's, which a loaded host's
// simulator took to end the frame before it.
struct Bus_Calls_Inner : Bus_Calls {
    Bus_Calls_Inner() { env["UNIT_TIME_SCALE"] = "4"; }
};

TEST_F(Bus_Calls_Inner, InnerCallsWithTheOtherUnitOfTheRoom)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // Out: 144 to the room's address, which the room's other unit takes; its
    // 145 answers (talking); hung up here: 146 to the room.
    size_t from = mark();
    cmd("call-inner");
    ASSERT_TRUE(wait_bus("unit 144", 1));
    EXPECT_NE(cmd("bus-received room").find("cmd 144"), std::string::npos);
    EXPECT_TRUE(says(kInform + "51", from));
    EXPECT_TRUE(says(kInformData + "54 len=10 data=09 49 6E 6E 65 72 43 61 6C 6C", from));
    cmd("bus-answer-call room");
    EXPECT_TRUE(says(kInform + "55", from));
    EXPECT_TRUE(wait_out(kAudioSwitch, 1));
    cmd("call-hang-up");
    ASSERT_TRUE(wait_bus("unit 146", 1));
    EXPECT_TRUE(says(kInform + "56", from));
    EXPECT_TRUE(says(row("call record: row 1 \"00,00,00,0001,0000,", "InnerCall"), from)) << unit->output();

    // In: the room's unit calls, the inner-call ring; answered, 145 back.
    from = mark();
    cmd("bus-call room");
    EXPECT_TRUE(says(kInform + "57", from));
    EXPECT_TRUE(says(kInformData + "54 len=10 data=09 49 6E 6E 65 72 43 61 6C 6C", from));
    cmd("call-answer");
    ASSERT_TRUE(wait_bus("unit 145", 1));
    EXPECT_TRUE(says(kInform + "55", from));
    cmd("call-hang-up");
    ASSERT_TRUE(wait_bus("unit 146", 2));
    EXPECT_TRUE(says(kInform + "58", from));
    EXPECT_TRUE(says(row("call record: row 2 \"00,01,00,0021,0000,", "InnerCall"), from)) << unit->output();

    // In and never answered: at the 40 s ring limit 146 ends it, missed.
    from = mark();
    const int64_t s0 = sim_now();
    cmd("bus-call room");
    ASSERT_TRUE(says(kInform + "57", from));
    // Judged once the call has ended, by the last 146's time, not by a count:
    // a loaded bus may carry a frame twice, the last call's hang-up may come
    // again after this ring began, and the frame may reach the bus a moment
    // after the unit's line.
    ASSERT_TRUE(says(kInform + "58", from));
    EXPECT_TRUE(ut::wait_until([&] { return bus_time("unit", 146) - s0 >= 40000; }, 20s))
        << cmd("bus-frames unit 146") << "ring began at " << s0 << "\n" << unit->output();
    EXPECT_TRUE(says(row("call record: row 3 \"00,01,01,0021,0000,", "InnerCall"), from)) << unit->output();
}

}  // namespace
