// Page 51 of indoor_app on its simulated board: the movement test walked
// from its marker file to the aging file and the clip played back, the
// aging from its file through its phases to each of its three ends, and the
// start's choice of the production-test page. Unit time runs 20 times
// faster (a test step of 2 s takes 0.1 s, an aging step of 30 s 1.5 s).
// Judged by the texts on the OSD plane (rendered here as the unit renders
// them), the screen, the bus, the LEDs, the SD card and the speaker.
#include "../media/avi_test_util.h"
#include "base/store/io_param.h"
#include "sound_rec.h"
#include "unit_on_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace {

using namespace std::chrono_literals;

constexpr int kScale = 20;
// The aging's steps (30 s each) must not outrun the test's looks: where the
// tests' waits are stretched (the ThreadSanitizer pass), unit time is slowed
// as much.
int aging_scale()
{
    return std::max(1, static_cast<int>(kScale * 5000 / ut::patient(5000ms).count()));
}
constexpr uint16_t kRed = 0xF000, kGreen = 0x0F00;
constexpr int kResultX = 500, kLabelX = 30;
constexpr int kRowY[6] = {100, 140, 180, 220, 260, 300};
constexpr const char* kMarker = "/mnt/sdcard/MovementTest.cfg";
constexpr const char* kAging = "/mnt/nand1-2/aging.cfg";
constexpr const char* kClip = "/mnt/sdcard/video/movementTest.avi";

std::string aging_file(int enable, int time)
{
    return "# Aging config file\r\n\r\nAgingEnable\t\t= " + std::to_string(enable) + "\r\nAgingTime\t\t= " +
           std::to_string(time) + "\r\n";
}

// A text as the unit draws it in font 1: mono glyphs of the shipped font at
// 22 x 24 on its line (top at y), pen from x by the glyphs' advances.
class Ink_Text {
public:
    Ink_Text()
    {
        ok_ = FT_Init_FreeType(&lib_) == 0 &&
              FT_New_Face(lib_, ui_test::res_build_path("unicode_font1.ttf").c_str(), 0, &face_) == 0 &&
              FT_Select_Charmap(face_, FT_ENCODING_UNICODE) == 0 && FT_Set_Pixel_Sizes(face_, 22, 24) == 0;
    }
    ~Ink_Text()
    {
        if (face_ != nullptr) FT_Done_Face(face_);
        if (lib_ != nullptr) FT_Done_FreeType(lib_);
    }
    bool ok() const { return ok_; }
    // The inked pixels of text, relative to where it is drawn; the box's size.
    std::set<std::pair<int, int>> ink(const std::string& text, int* w, int* h) const
    {
        std::set<std::pair<int, int>> out;
        const int ascender = static_cast<int>(face_->size->metrics.ascender >> 6);
        *h = ascender - static_cast<int>(face_->size->metrics.descender >> 6);
        int pen = 0;
        for (unsigned char c : text) {
            if (FT_Load_Glyph(face_, FT_Get_Char_Index(face_, c), FT_LOAD_DEFAULT) != 0) continue;
            FT_GlyphSlot g = face_->glyph;
            if (g->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(g, FT_RENDER_MODE_MONO) != 0) continue;
            const FT_Bitmap& b = g->bitmap;
            for (unsigned r = 0; r < b.rows; r++)
                for (unsigned col = 0; col < b.width; col++)
                    if ((b.buffer[r * static_cast<unsigned>(b.pitch) + col / 8] >> (7 - col % 8)) & 1)
                        out.insert({pen + g->bitmap_left + static_cast<int>(col), ascender - g->bitmap_top + static_cast<int>(r)});
            pen += static_cast<int>(g->advance.x >> 6);
        }
        *w = pen;
        return out;
    }

private:
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
    bool ok_ = false;
};

struct Movement_Test : page_e2e::Unit_On_Screen {
    Ink_Text font;

    size_t mark() { return app->line_count(); }
    bool says(const std::string& text, size_t from, std::chrono::milliseconds t = 20s)
    {
        return app->wait_line(text, t, from) >= 0;
    }
    // The text in that colour at (x, y) on the OSD plane, and nothing else
    // of that colour in its box (trailing blanks included).
    bool text_at(int x, int y, uint16_t colour, const std::string& text)
    {
        int w = 0, h = 0;
        const auto ink = font.ink(text, &w, &h);
        const std::vector<uint16_t> block = osd_block(x, y, w, h);
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++)
                if ((block[static_cast<size_t>(j * w + i)] == colour) != (ink.count({i, j}) != 0)) return false;
        return true;
    }
    bool wait_text(int x, int y, uint16_t colour, const std::string& text, std::chrono::milliseconds t = 20s)
    {
        return ut::wait_until([&] { return text_at(x, y, colour, text); }, t);
    }
    // Result row r (0 ring .. 5 record) reads "OK", "ERR" or nothing.
    bool result(int row, const std::string& what)
    {
        const int y = kRowY[row];
        if (what.empty()) {
            const std::vector<uint16_t> b = osd_block(kResultX, y, 120, 30);
            return std::none_of(b.begin(), b.end(), [](uint16_t p) { return p == kRed || p == kGreen; });
        }
        return text_at(kResultX, y, what == "OK" ? kGreen : kRed, what);
    }
    bool wait_result(int row, const std::string& what)
    {
        return ut::wait_until([&] { return result(row, what); }, 20s);
    }
    bool screen_is_sprite(int n)
    {
        char name[40];
        snprintf(name, sizeof name, "manifest/spri-%03d.png", n);
        const ut::Screen art = ut::Screen::png(ui_test::res_build_path(name));
        if (!art.ok()) return false;
        const ut::Screen s = screen();
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 800; x++)
                if (s.pixel(x, y) != art.pixel(x, y)) return false;
        return true;
    }
    bool sent_to(const std::string& cmd_code, const std::string& device, int n)
    {
        return ut::wait_until([&] {
            std::istringstream in(cmd("bus-frames unit " + cmd_code));
            int seen = 0;
            for (std::string line; std::getline(in, line);) seen += line.find("(" + device + ")") != std::string::npos;
            return seen >= n;
        }, 20s);
    }
    // One LED's changes: (ms, lit).
    std::vector<std::pair<long, bool>> led_history(const std::string& colour)
    {
        std::vector<std::pair<long, bool>> out;
        std::istringstream in(cmd("mcu-led-history " + colour));
        long ms = 0;
        std::string what;
        while (in >> ms >> what) out.push_back({ms, what == "lit"});
        return out;
    }
    // The LEDs' states over time, as the one LED lit alone ("red", "green",
    // "blue"; "" for any other mix), in the order they came.
    std::vector<std::string> single_lit()
    {
        struct Change {
            long ms;
            int led;
            bool lit;
        };
        std::vector<Change> all;
        const char* names[3] = {"red", "green", "blue"};
        for (int i = 0; i < 3; i++)
            for (const auto& [ms, lit] : led_history(names[i])) all.push_back({ms, i, lit});
        std::stable_sort(all.begin(), all.end(), [](const Change& a, const Change& b) { return a.ms < b.ms; });
        bool lit[3] = {false, false, false};
        std::vector<std::string> out;
        for (size_t k = 0; k < all.size(); k++) {
            lit[all[k].led] = all[k].lit;
            if (k + 1 < all.size() && all[k + 1].ms == all[k].ms) continue;
            const int n = lit[0] + lit[1] + lit[2];
            const std::string now = n != 1 ? "" : lit[0] ? "red" : lit[1] ? "green" : "blue";
            if (out.empty() || out.back() != now) out.push_back(now);
        }
        return out;
    }
    // The payloads of the amplifier frames (MCU packet 22) the simulator got
    // after `after_ms` (its clock; it keeps the last 4096 frames of all kinds,
    // so a count of them would slide).
    std::vector<std::string> amp_frames(long long after_ms)
    {
        std::vector<std::string> out;
        std::istringstream in(cmd("mcu-sent amp-mute"));
        for (std::string line; std::getline(in, line);) {
            const size_t colon = line.rfind(": ");
            if (colon != std::string::npos && atoll(line.c_str()) > after_ms) out.push_back(line.substr(colon + 2));
        }
        return out;
    }
    // The simulator's clock at its last amplifier frame, -1 none.
    long long last_amp_ms()
    {
        long long last = -1;
        std::istringstream in(cmd("mcu-sent amp-mute"));
        for (std::string line; std::getline(in, line);)
            if (line.find(": ") != std::string::npos) last = atoll(line.c_str());
        return last;
    }
    void restart_clean()
    {
        app.reset();
        sim.reset();
    }
};

// Each of the test's patterns follows the one before it in the LED history.
bool cycles(const std::vector<std::string>& seen)
{
    const std::vector<std::string> want = {"red", "blue", "green"};
    size_t found = 0;
    for (const std::string& s : seen)
        if (s == want[found % 3]) found++;
    return found >= 4;
}

TEST_F(Movement_Test, TheStepsRunFromTheTalkKeyToTheAgingFileAndThePlaybackAndStartAgain)
{
    ASSERT_TRUE(font.ok());
    // The clip's 200 frames come at 20 times the camera's pace at this scale:
    // the monitor given the most the unit allows (600 s, 30 s here, not the
    // 1.5 s of its default), so that a slow run (ThreadSanitizer's) still
    // encodes them all before the monitor's limit ends the video.
    ASSERT_NO_FATAL_FAILURE(start_unit({{ID_52_MONITOR_TIME_LIMIT, "600"}}, kScale, {{kMarker, ""}}));
    ASSERT_TRUE(says("menu: page 51 shown", 0)) << app->output();
    EXPECT_TRUE(wait_text(30, 60, kGreen, "Press talk button to start testing!"));
    for (int r = 0; r < 6; r++) EXPECT_TRUE(result(r, "")) << "row " << r << " blank before the start";
    EXPECT_TRUE(text_at(kLabelX, kRowY[0], kRed, "Ring test:"));
    // Room 31 (bus address 252); the second report arms the screen's DIP input.
    cmd("mcu-dip 31");
    cmd("mcu-dip 31");
    cmd("mic tone 1000 12000");
    cmd("mcu-clear");

    size_t at = mark();
    cmd("key 1");
    ASSERT_TRUE(says("movement test: step 6", at)) << app->output();
    EXPECT_TRUE(wait_text(30, 60, kGreen, "Press unlock button to test LCD!"));
    EXPECT_TRUE(wait_text(30, 340, kGreen, "Press talk button to playback and enter Aging!"));
    EXPECT_TRUE(wait_result(0, "OK")) << "the ring tune";
    EXPECT_TRUE(result(1, "ERR")) << "no doorbell press yet";
    EXPECT_NE((cmd("history 34") + "\n").find(" 1\n"), std::string::npos) << "the external ringer on";
    EXPECT_TRUE(wait_text(kLabelX, kRowY[2], kRed, "DIP test: ADDR = 31 "));
    EXPECT_TRUE(result(2, "OK"));
    EXPECT_TRUE(sent_to("136", "door2", 1)) << "door station 2 video asked for";
    EXPECT_TRUE(wait_result(3, "OK")) << "the monitor's video";
    EXPECT_TRUE(sent_to("128", "door2", 1)) << "talk to door station 2";
    EXPECT_TRUE(wait_result(4, "OK")) << "talk";
    EXPECT_TRUE(wait_result(5, "OK")) << "the recording";

    // The clip: 10 s of H.264 with the microphone's 8 kHz mono sound. The
    // talk key follows it at once (the monitor's 30 s here leave room for a
    // slow run's clip); the screen's other checks come in step 7 and in the
    // second run.
    ASSERT_TRUE(says("avi file written", at, 30s)) << app->output();
    EXPECT_NE(cmd("sd-card files").find("video/movementTest.avi"), std::string::npos) << cmd("sd-card files");
    const std::string clip = root.host(kClip);
    EXPECT_EQ(avi_test::probe(clip, "v:0", "codec_name,duration"), "h264\n10.000000");
    EXPECT_EQ(avi_test::probe(clip, "a:0", "codec_name,sample_rate,channels"), "pcm_s16le\n8000\n1");

    // The talk key ends it: the monitor stopped, the aging written, the clip
    // played with the ring and playback power on.
    const long long amp_before = last_amp_ms();
    const size_t test_start = at;
    at = mark();
    cmd("key 1");
    EXPECT_TRUE(sent_to("135", "door2", 1)) << "door station 2's video released";
    EXPECT_TRUE(ut::wait_until([&] { return root.exists(kAging) && root.read(kAging) == aging_file(1, 0); }, 20s))
        << (root.exists(kAging) ? root.read(kAging) : "no aging file");
    EXPECT_TRUE(wait_text(30, 340, kRed, "Will enter aging after rebooting!"));
    ASSERT_TRUE(says("<PlaybackStartCleanup>", at, 30s)) << "the clip played to its end\n" << app->output();
    // The playback's start mutes the amplifier; the test's power request after
    // it wants it again. The monitor's stop releases the talk 0.3 s in, 1.5 s
    // before the playback starts (75 ms at this scale): when a loaded host
    // turns that round, the talk still holds the amplifier through the mute
    // and the frames cannot show the order, so it is judged when the
    // monitor's end came first. A host so slow that the monitor's 30 s ran
    // out before the key leaves the key nothing to stop.
    const int ended = app->wait_line("monitor: ended (stopped)", 0s, at), done = app->wait_line("movement test: done", 0s, at);
    const int ran_out = app->wait_line("monitor: ended (time limit)", 0s, test_start);
    if (ran_out < 0 || ran_out >= static_cast<int>(at)) EXPECT_GE(ended, 0) << "the monitor stopped";
    if (ended >= 0 && ended < done)
        EXPECT_TRUE(ut::wait_until([&] {
            const std::vector<std::string> amp = amp_frames(amp_before);
            const auto off = std::find(amp.begin(), amp.end(), "00");
            return off != amp.end() && std::find(off, amp.end(), "01") != amp.end();
        }, 20s)) << cmd("mcu-sent amp-mute");
    std::vector<ut::Recording> recs;
    ASSERT_TRUE(ut::wait_until([&] { return !(recs = ut::sound_recordings(ctl)).empty() && recs.back().closed; }, 30s));
    const ut::Wav w = ut::read_wav(root.host(recs.back().file));
    ASSERT_TRUE(w.ok);
    int tone_blocks = 0;
    for (size_t i = 0; i + 64 <= w.samples.size(); i += 64) {
        const std::vector<int16_t> b(w.samples.begin() + static_cast<long>(i), w.samples.begin() + static_cast<long>(i + 64));
        const double hz = ut::tone_hz(b, 8000);
        tone_blocks += hz > 900 && hz < 1100;
    }
    EXPECT_GT(tone_blocks, 62) << "the clip's tone from the speaker, more than half a second of it";

    // The LCD patterns on the unlock key (in step 7 too, with nothing else
    // drawing now), then the page again.
    cmd("key 2");
    EXPECT_TRUE(ut::wait_until([&] { return screen_is_sprite(154); }, 20s));
    cmd("key 2");
    EXPECT_TRUE(ut::wait_until([&] { return screen_is_sprite(155); }, 20s));
    cmd("key 2");
    EXPECT_TRUE(wait_text(kLabelX, kRowY[0], kRed, "Ring test:"));
    EXPECT_FALSE(screen_is_sprite(155));

    // Holding the unlock key starts again at step 1; its release shows no pattern.
    at = mark();
    cmd("key 2 press");
    cmd("key 2 hold");
    cmd("key 2 release");
    ASSERT_TRUE(says("movement test: started again", at)) << app->output();
    ASSERT_TRUE(says("movement test: step 6", at)) << app->output();
    EXPECT_TRUE(sent_to("136", "door2", 2)) << "door station 2 watched again";
    EXPECT_TRUE(wait_text(30, 340, kGreen, "Press talk button to playback and enter Aging!"));
    EXPECT_FALSE(screen_is_sprite(154));

    // The second run: the doorbell key (the MCU's key 1 through the board),
    // the DIP switch moved to room 30.
    EXPECT_TRUE(result(1, "ERR")) << "no doorbell press yet";
    cmd("event 3 1 0");
    EXPECT_TRUE(wait_result(1, "OK"));
    cmd("mcu-dip 15");
    EXPECT_TRUE(wait_text(kLabelX, kRowY[2], kRed, "DIP test: ADDR = 30 "));
    EXPECT_TRUE(wait_result(2, "ERR"));

    // The LEDs step red, blue, green, one at a time, every second.
    EXPECT_TRUE(ut::wait_until([&] { return cycles(single_lit()); }, 20s));
}

// The time of the unit's first frame with that command to the device (ms), -1 none.
long first_frame_ms(const std::string& frames, const std::string& device)
{
    std::istringstream in(frames);
    for (std::string line; std::getline(in, line);)
        if (line.find("(" + device + ")") != std::string::npos) return atol(line.c_str());
    return -1;
}

TEST_F(Movement_Test, TheAgingMonitorsAndRestsFromItsFileAndEndsAtItsCountTheThirdTalkPressADoorCallOrItsFile)
{
    ASSERT_TRUE(font.ok());
    // Counted out: 478 monitoring (talk 5 s in), 479 resting, 480 the end.
    // The talk's time into the step is measured in the unit's time, where a
    // stall of the host counts as many times as the unit runs faster: at
    // most 5 times faster here, so a second's stall of a loaded host is 5 s.
    ASSERT_NO_FATAL_FAILURE(start_unit({}, std::min(aging_scale(), 5), {{kAging, aging_file(1, 477)}}));
    ASSERT_TRUE(says("aging: on, 477 of 480 steps done", 0)) << app->output();
    ASSERT_TRUE(says("aging: step 478 of 480", 0)) << app->output();
    EXPECT_EQ(root.read(kAging), aging_file(1, 478));
    ASSERT_TRUE(says("menu: page 51 shown", 0)) << app->output();
    EXPECT_TRUE(wait_text(15, 80, kRed, "Aging time = 239min"));
    EXPECT_TRUE(sent_to("134", "door1", 1)) << "door station 1 watched";
    EXPECT_TRUE(sent_to("128", "door1", 1)) << "talk";
    const long watched = first_frame_ms(cmd("bus-frames unit 134"), "door1"),
               talked = first_frame_ms(cmd("bus-frames unit 128"), "door1");
    // The step's talk timer starts as the watch is posted; the watch's first
    // frame leaves once the monitor task has taken it, later on a busy host,
    // and the talk's once its timer's task has run (at x5, 200 ms of the
    // host's are a second of the unit's): half a second of the host's either
    // way, and a talk with the watch (0 s) or at the step's end (30 s) still
    // fails.
    EXPECT_GE(talked - watched, 2500) << "talk 5 s into the step";
    EXPECT_LT(talked - watched, ut::patient(10s).count()) << "talk 5 s into the step";
    ASSERT_TRUE(says("aging: step 479 of 480", 0, 30s)) << app->output();
    EXPECT_EQ(root.read(kAging), aging_file(1, 479));
    ASSERT_TRUE(says("aging: resting", 0)) << app->output();
    EXPECT_TRUE(sent_to("135", "door1", 1)) << "the video released";
    EXPECT_TRUE(says("menu: closed", 0));
    ASSERT_TRUE(says("aging: finished", 0, 30s)) << app->output();
    EXPECT_FALSE(root.exists(kAging));
    EXPECT_TRUE(ut::wait_until([&] { return cmd("mcu-leds").find("red flashing") != std::string::npos; }, 20s))
        << "the LED request 11 shown: " << cmd("mcu-leds");
    EXPECT_EQ(bus_count("unit 134"), 1) << "no monitor after the end";

    // The talk key: the first two presses of a step count down, the third
    // ends the aging (unit time 5 times faster: a step of 6 s holds them).
    restart_clean();
    ASSERT_NO_FATAL_FAILURE(start_unit({}, 5, {{kAging, aging_file(1, 10)}}));
    ASSERT_TRUE(says("menu: page 51 shown", 0)) << app->output();
    EXPECT_TRUE(wait_text(15, 80, kRed, "Aging time = 5min"));
    size_t at = mark();
    cmd("key 1");
    ASSERT_TRUE(says("aging: talk key, 2 more presses end the aging", at)) << app->output();
    cmd("key 1");
    ASSERT_TRUE(says("aging: talk key, 1 more press ends the aging", at)) << app->output();
    EXPECT_EQ(root.read(kAging), aging_file(1, 11));
    cmd("key 1");
    ASSERT_TRUE(says("aging: ended by the talk key", at)) << app->output();
    ASSERT_TRUE(says("aging: ended, /mnt/nand1-2/aging.cfg removed", at)) << app->output();
    EXPECT_TRUE(says("menu: closed", at, 0ms));
    EXPECT_FALSE(root.exists(kAging));

    // A door call while the aging rests ends it and opens the call page.
    restart_clean();
    ASSERT_NO_FATAL_FAILURE(start_unit({}, aging_scale(), {{kAging, aging_file(1, 10)}}));
    ASSERT_TRUE(says("aging: resting", 0, 30s)) << app->output();
    at = mark();
    cmd("bus-call door3");
    ASSERT_TRUE(says("menu: page 27 view 31 shown", at)) << app->output();
    EXPECT_TRUE(says("aging: ended", at, 1s));
    EXPECT_FALSE(root.exists(kAging));

    // A file that says the count is reached already: the aging goes off at
    // its first step, monitors nothing and says so in its file.
    restart_clean();
    ASSERT_NO_FATAL_FAILURE(start_unit({}, kScale, {{kAging, aging_file(1, 480)}}));
    ASSERT_TRUE(says("aging: /mnt/nand1-2/aging.cfg says 480 steps done: aging off", 0)) << app->output();
    EXPECT_EQ(root.read(kAging), aging_file(0, 480));
    at = mark();
    cmd("page-open 39");
    ASSERT_TRUE(says("menu: page 39 shown", at)) << app->output();
    EXPECT_FALSE(says("aging: monitoring", 0, 0ms));
    EXPECT_EQ(bus_count("unit 134"), 0);
}

TEST_F(Movement_Test, WithoutTestOrAgingTheStartOpensTheProductionTestPageUnlessItsListNamesTheUnit)
{
    const std::string folder = "/mnt/sdcard/KW208_ProductionTest/";
    // The folder and no list: page 49, not stacked (back leaves it there).
    ASSERT_NO_FATAL_FAILURE(start_unit({}, kScale, {{folder + "other.bin", "x"}}));
    ASSERT_TRUE(says("menu: page 49 shown", 0)) << app->output();
    size_t at = mark();
    cmd("key 7");
    tap(page_e2e::manifest_items(49).at(254));
    ASSERT_TRUE(says("menu: page 1 shown", at)) << app->output();
    EXPECT_FALSE(says("menu: closed", at, 0ms)) << "page 49 was not stacked";

    // A list that names the unit: the idle screen.
    restart_clean();
    ASSERT_NO_FATAL_FAILURE(start_unit({}, kScale, {{folder + "temp.txt", "d4ab89674523\n"}}));
    ASSERT_TRUE(says("production test: /mnt/sdcard/KW208_ProductionTest/temp.txt lists this unit", 0)) << app->output();
    at = mark();
    cmd("page-open 39");
    ASSERT_TRUE(says("menu: page 39 shown", at)) << app->output();
    EXPECT_FALSE(says("menu: page 49 shown", 0, 0ms));
}

}  // namespace
