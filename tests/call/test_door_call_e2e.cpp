// The first road of the unit, as a user of the simulator sees it: indoor_app
// on the simulated board, door station 1 calls over the bus, the call page's
// buttons come from the simulator's call input, and the call ends each way it
// can. Unit time runs 10 times faster, so the 40 s ring and 90 s talk limits
// pass in seconds (at x20 their 2 s of the host's ran out on a loaded host
// before a test's steps in the ringing were done).
#include "ring_tunes.h"
#include "sim_expect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

constexpr int kAudioSwitch = 27;  // the talk path's audio switch
constexpr int kVideoPower = 20;
constexpr int kExtRinger = 34;

// The text of every stand-in file of the unit (pending_hooks.cpp in any folder).
std::string stand_in_sources()
{
    std::string all;
    for (const char* top : {"base", "net", "media", "ui", "call", "pages", "app"}) {
        const std::filesystem::path dir = ut::source_path(top);
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.path().filename() == "pending_hooks.cpp") {
                std::ifstream in(e.path());
                all += std::string(std::istreambuf_iterator<char>(in), {});
            }
    }
    return all;
}

struct Door_Road : ::testing::Test, ut::Sim_Probe {
    Door_Road() : Sim_Probe(ctl) {}
    ut::Temp_Root root;
    std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "10"}};
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};
    std::unique_ptr<ut::Child> unit;

    void SetUp() override
    {
        // Tune 1 rings for door station 1 (parameter 156).
        ut::install_ring_tunes(root, {{1, "/mnt/nand1-2/rings/one.wav", "One",
                                       ut::wav_file(8000, 1, ut::pcm_noise(8000, 1, 1))}});
        sim = ut::start_sim(root, {}, env);
        ASSERT_NE(sim, nullptr);
        ASSERT_TRUE(ctl.connect());
        unit = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("base/indoor_app")}, env);
        ASSERT_GE(sim->wait_line("unit -> bus stack start", 20s), 0);
        ASSERT_GE(unit->wait_line("camera list loaded", 20s), 0) << "the control task takes messages";
        // The board input thread ends the start-up LEDs, then sets the clock up.
        ASSERT_GE(unit->wait_line("clock: ", 20s), 0);
        ASSERT_TRUE(wait_leds("shown: green lit")) << leds();
    }

    // The door station's receipt follows the unit's last hang-up on the bus.
    bool hang_up_taken()
    {
        return ut::wait_until(
            [&] {
                std::istringstream in(cmd("bus-frames"));
                bool open = false;
                for (std::string l; std::getline(in, l);) {
                    if (l.find(" unit: ") != std::string::npos && l.find(" cmd 130 ") != std::string::npos) open = true;
                    if (l.find(" door1: ") != std::string::npos && l.find(" cmd 126 ") != std::string::npos) open = false;
                }
                return !open;
            },
            20s);
    }
    std::string lines_since(size_t from)
    {
        std::string out;
        const auto lines = unit->lines();
        for (size_t i = from; i < lines.size(); i++) out += lines[i] + "\n";
        return out;
    }
    bool unit_says(const std::string& text, size_t from)
    {
        return unit->wait_line(text, 20s, from) >= 0;
    }
    // Door station 1 calls and the call rings through its ringing step.
    void door_call()
    {
        size_t from = unit->line_count();
        cmd("bus-call door1");
        ASSERT_TRUE(unit_says("[post] API_add_Inform_to_VideoMenu_queue 28", from));
        ASSERT_TRUE(unit_says("memo BeCalled: automatic recording is off", from));
    }
    void answer()
    {
        int before = bus_count("unit 128");
        size_t from = unit->line_count();
        cmd("call-answer");
        ASSERT_TRUE(wait_bus("unit 128", before + 1));
        ASSERT_TRUE(unit_says("[post] API_add_Inform_to_VideoMenu_queue 30", from));
        ASSERT_TRUE(wait_out(kAudioSwitch, 1));
    }
};

TEST_F(Door_Road, DoorStationCallsUserAnswersUnlocksAndHangsUp)
{
    // The call: receipted on the bus, the LEDs ring, video power and the
    // external ringer come on, the page opens with the caller's name and the
    // door station's ring tune plays.
    size_t from = unit->line_count();
    cmd("bus-call door1");
    EXPECT_GE(sim->wait_line("unit -> bus (mode 0x00): old 0x84(unit) > 0x34(door1) cmd 131 sub-receipt", 20s), 0);
    EXPECT_TRUE(wait_leds("shown: blue flashing")) << leds();
    EXPECT_TRUE(wait_out(kVideoPower, 1));
    EXPECT_TRUE(ut::wait_until([&] { return out_time(kExtRinger, 1) >= 0; }, 20s));
    EXPECT_TRUE(unit_says("[post] API_add_Inform_to_VideoMenu_queue 28", from));
    EXPECT_TRUE(unit_says("[post] API_add_Inform_with_data_to_VideoMenu_queue 42 len=5 data=04 44 53 2D 31", from));
    EXPECT_GE(sim->wait_line("card 0 playback stream 1 starts playing", 20s), 0) << "the ring tune on the speaker";
    EXPECT_TRUE(unit_says("memo BeCalled: automatic recording is off", from));

    // Answered: the door station gets the answer, the page shows talking, the
    // talk path comes on a second after it.
    from = unit->line_count();
    int64_t s0 = sim_now();
    cmd("call-answer");
    ASSERT_TRUE(wait_bus("unit 128", 1));
    EXPECT_GE(bus_time(128) - s0, 400);
    EXPECT_TRUE(unit_says("[post] API_add_Inform_to_VideoMenu_queue 30", from));
    ASSERT_TRUE(wait_out(kAudioSwitch, 1));
    EXPECT_GE(out_time(kAudioSwitch, 1) - s0, 1400);
    EXPECT_TRUE(wait_leds("shown: blue lit")) << leds();
    EXPECT_GE(atoi(cmd("mcu-count talk").c_str()), 1);

    // Unlock: at once while talking.
    from = unit->line_count();
    cmd("call-unlock");
    EXPECT_TRUE(wait_bus("unit 129", 1));
    EXPECT_TRUE(unit_says("[post] API_add_Inform_to_VideoMenu_queue 61", from));

    // Hang up: the door station hears it a second later, the page closes,
    // everything goes off and an answered call is recorded.
    from = unit->line_count();
    s0 = sim_now();
    cmd("call-hang-up");
    ASSERT_TRUE(wait_bus("unit 130", 1));
    EXPECT_GE(bus_time(130) - s0, 1000);
    EXPECT_TRUE(unit_says("[post] API_add_Inform_to_VideoMenu_queue 29", from));
    EXPECT_TRUE(unit_says("call record: row 1 \"00,01,00,0140,0000,", from));
    EXPECT_TRUE(wait_leds("shown: green lit")) << leds();
    EXPECT_TRUE(wait_out(kVideoPower, 0));
    EXPECT_TRUE(wait_out(kAudioSwitch, 0));
    std::string got = cmd("bus-received door1");
    for (const char* c : {"cmd 131", "cmd 128", "cmd 129", "cmd 130"})
        EXPECT_NE(got.find(c), std::string::npos) << c << " in\n" << got;

    // Over the whole call only stand-ins of what is not built yet report as
    // "[hook]"; the posts to the screen have their own line.
    const std::string stand_ins = stand_in_sources();
    ASSERT_FALSE(stand_ins.empty());
    for (const auto& l : unit->lines()) {
        const size_t at = l.find("[hook] ");
        if (at == std::string::npos) continue;
        const std::string name = l.substr(at + 7, l.find(' ', at + 7) - at - 7);
        EXPECT_NE(stand_ins.find("\"" + name + "\""), std::string::npos) << "a built function reports as a stand-in: " << l;
    }

    // What a soak samples: the unit's timers and queues, the queues idle again.
    from = unit->line_count();
    cmd("unit-load");
    int at = unit->wait_line("unit load: ", 20s, from);
    ASSERT_GE(at, 0);
    int timers = 0, queues = 0, messages = -1, deepest = -1;
    const std::string line = unit->lines()[static_cast<size_t>(at)];
    EXPECT_EQ(sscanf(line.c_str() + line.find("unit load: "),
                     "unit load: %d timers, %d queues holding %d messages (deepest %d)", &timers, &queues, &messages,
                     &deepest),
              4)
        << line;
    EXPECT_GT(timers, 5);
    EXPECT_GT(queues, 10);
    EXPECT_GE(messages, 0);
    EXPECT_LE(deepest, messages);
}

TEST_F(Door_Road, TheCallEndsEachWay)
{
    struct Case {
        const char* what;
        bool answered;
        const char* sim_command;  // none: the unit's own limit ends it
        bool hang_up_sent;        // 130 to the door station
        const char* property;
    };
    const Case cases[] = {
        {"the door station's bye", false, "bus-hang-up door1", false, "01"},
        {"another unit answering", false, "bus-pick-up indoor2 door1", false, "01"},
        {"no answer within the ring limit", false, nullptr, true, "01"},
        {"the talk limit", true, nullptr, true, "00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cmd("bus-clear");
        int64_t s0 = sim_now();
        ASSERT_NO_FATAL_FAILURE(door_call());
        if (c.answered) ASSERT_NO_FATAL_FAILURE(answer());
        const int64_t answered_at = c.answered ? bus_time(128) : -1;
        size_t from = unit->line_count();
        const size_t case_from = from;
        if (c.sim_command != nullptr) cmd(c.sim_command);
        EXPECT_TRUE(unit_says("[post] API_add_Inform_to_VideoMenu_queue 29", from));
        EXPECT_TRUE(unit_says(std::string("\"00,01,") + c.property + ",0140,0000,", from));
        // The first case leaves a missed call: from then on the red LED flashes.
        EXPECT_TRUE(wait_leds("shown: red flashing")) << leds();
        EXPECT_TRUE(wait_out(kVideoPower, 0));
        if (c.hang_up_sent) {
            ASSERT_TRUE(wait_bus("unit 130", 1));
            // 40 s of ringing and the bye a second later; or 90 s of talk
            // from the answer (both frames take the same way out).
            if (c.answered) EXPECT_GE(bus_time(130) - answered_at, 88000);
            else EXPECT_GE(bus_time(130) - s0, 41000);
        } else {
            // The next call's answer leaves the same leg after any hang-up
            // it still had to send: none may come first.
            ASSERT_NO_FATAL_FAILURE(door_call());
            ASSERT_NO_FATAL_FAILURE(answer());
            EXPECT_EQ(bus_count("unit 130"), 0) << cmd("bus-frames") << lines_since(case_from);
            from = unit->line_count();
            cmd("call-hang-up");
            ASSERT_TRUE(wait_bus("unit 130", 1));
            ASSERT_TRUE(unit_says("[post] API_add_Inform_to_VideoMenu_queue 29", from));
        }
        // The next case counts from a cleared bus: this case's hang-up must
        // be taken first, or its resend (the door station's receipt late on
        // a loaded host) would count there.
        ASSERT_TRUE(hang_up_taken()) << cmd("bus-frames");
    }
}

// The call records on the door call road: a call rung out is stored missed
// with the door station's name and lights the red LED; a restart (here the
// unit killed the moment the record was stored, as a power cut would) finds
// the table whole, lights the LED again and stores the next call after it.
TEST_F(Door_Road, CallRecordsSurviveAKillAndLightTheMissedLedAgain)
{
    const std::string table = "/mnt/nand1-2/call_record_table.csv";
    size_t from = unit->line_count();
    ASSERT_NO_FATAL_FAILURE(door_call());
    const std::string row = "call record: row 1 \"00,01,01,0140,0000,/" + std::string(5, ' ') + "---,/" +
                            std::string(16, ' ') + "DS-1,";
    const int at = unit->wait_line(row, 20s, from);
    ASSERT_GE(at, 0) << unit->output();
    unit.reset();  // SIGKILL at once
    const std::string stored = root.read(table);
    EXPECT_NE(stored.find("value=,03,00,00,0001,"), std::string::npos) << stored;
    EXPECT_NE(stored.find("DS-1,"), std::string::npos) << stored;

    // Restarted: the start-up LEDs give way to the missed calls again.
    unit = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("base/indoor_app")}, env);
    ASSERT_GE(unit->wait_line("load table from \"/mnt/nand1-2/call_record_table.csv\".", 20s), 0);
    ASSERT_GE(unit->wait_line("clock: ", 20s), 0);
    EXPECT_TRUE(wait_leds("shown: red flashing")) << leds();

    // An answered call goes in the next row with property 00.
    ASSERT_NO_FATAL_FAILURE(door_call());
    ASSERT_NO_FATAL_FAILURE(answer());
    from = unit->line_count();
    cmd("call-hang-up");
    EXPECT_TRUE(unit_says("call record: row 2 \"00,01,00,0140,0000,", from));
    const std::string after = root.read(table);
    EXPECT_NE(after.find("value=,03,00,00,0001,"), std::string::npos) << after;
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 4 + 3) << after;
}

// A door station whose name in the video-resource list is longer than a
// name may be: the caller's name inform and the call record carry its
// first 20 characters.
struct Door_Road_Long_Name : Door_Road {
    static constexpr const char* kLongName = "Front_Door_Of_The_North_Wing_A";  // 30 characters
    void SetUp() override
    {
        root.write("/mnt/nand1-2/rid1014_VideoResource.csv",
                   std::string("[TABLE_KEY_NAME]\r\nkey=,LOCAL_VRES_ID,NAME,ENABLE\r\nmax=,20,40,1\r\n"
                               "[TABLE_KEY_VALUE]\r\nvalue=,1,") + kLongName + ",1\r\n");
        Door_Road::SetUp();
    }
};

TEST_F(Door_Road_Long_Name, ThePartnerNameIsCutToTwentyCharacters)
{
    const std::string cut = std::string(kLongName).substr(0, 20);
    size_t from = unit->line_count();
    ASSERT_NO_FATAL_FAILURE(door_call());
    // The name inform: a length byte 20, then the 20 characters.
    char hex[3 * 21 + 1] = {};
    snprintf(hex, sizeof hex, "%02X", 20);
    std::string data = hex;
    for (char c : cut) {
        snprintf(hex, sizeof hex, " %02X", static_cast<unsigned char>(c));
        data += hex;
    }
    EXPECT_TRUE(unit_says("len=21 data=" + data, from)) << "the name inform";
    cmd("call-hang-up");
    const int at = unit->wait_line("call record: row 1 \"00,01,", 20s, from);
    ASSERT_GE(at, 0);
    const std::string line = unit->lines().at(static_cast<size_t>(at));
    EXPECT_NE(line.find(",/" + cut + ","), std::string::npos) << line << ": the name at its full width";
}

// Files the unit reads at start and in a call made named pipes (damage, or a
// planted pipe that would block the reader for ever): each is refused or
// replaced with a line, and a door call still rings, is answered and ends.
struct Door_Road_Pipes : Door_Road {
    static constexpr const char* kPipes[] = {"/mnt/nand1-2/sipcfg.cfg", "/mnt/nand1-2/device_register_table.csv",
                                             "/mnt/nand1-2/business.log"};
    void SetUp() override
    {
        env["HOME"] = root.dir() + "/";  // the business log lives under HOME
        for (const char* f : kPipes) ASSERT_EQ(mkfifo(root.host(f).c_str(), 0644), 0) << f;
        Door_Road::SetUp();
    }
};

TEST_F(Door_Road_Pipes, ADoorCallRingsWithFilesTheUnitReadsMadeNamedPipes)
{
    EXPECT_TRUE(unit_says("/mnt/nand1-2/sipcfg.cfg is a named pipe, not a file: refused.", 0)) << unit->output();
    EXPECT_TRUE(unit_says("/mnt/nand1-2/device_register_table.csv is a named pipe, not a file: refused.", 0));
    size_t from = unit->line_count();
    ASSERT_NO_FATAL_FAILURE(door_call());
    ASSERT_NO_FATAL_FAILURE(answer());  // before the ring's 40 s (2 s here) run out
    EXPECT_GE(sim->wait_line("card 0 playback stream 1 starts playing", 20s), 0) << "the ring tune on the speaker";
    cmd("call-hang-up");
    EXPECT_TRUE(wait_bus("unit 130", 1));
    EXPECT_TRUE(unit_says("[post] API_add_Inform_to_VideoMenu_queue 29", from));
    EXPECT_TRUE(wait_out(kAudioSwitch, 0));
    EXPECT_TRUE(unit_says("/mnt/nand1-2/business.log is a named pipe, not a file: refused.", 0) ||
                unit_says("/mnt/nand1-2/business.log was a named pipe: removed, a new file made.", 0))
        << unit->output();
    for (const char* f : kPipes) {
        struct stat st;
        EXPECT_TRUE(lstat(root.host(f).c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) << f << " still a pipe";
    }
}

}  // namespace
