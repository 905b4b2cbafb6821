// The installer's system settings (page 52), the divert page (53) and the
// SIP tools pages (61-64) of indoor_app on its simulated board. Judged: the
// texts as the shipped font draws them, the parameter file, what the SIP
// agent (the simulator's `sip` part) is asked and when, the bus, the sensor's
// video standard, the beeper, the business log and the SD card's files.
#include "netns.h"
#include "unit_on_screen.h"

#include "call/sip_config.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <dirent.h>

#include <cstdlib>
#include <set>
#include <sstream>

namespace {

using namespace page_e2e;

constexpr const char* kLog = "/mnt/nand1-2/business.log";
constexpr uint16_t kValue = 0xF000, kRowText = 0x5ACB, kWhite = 0xFFFF;
constexpr int kStatusX = 273, kStatusY = 430, kStatusW = 497;
const std::string kSipSettings =
    "[server]\t= sip.example\r\n[account]\t= 1001\r\n[password]\t= s3cret\r\n[divert]\t= 2001\r\n"
    "[serverIp]\t= 198.18.0.9\r\n";

int row_y(int r) { return 105 + 65 * r; }

// Texts as the unit draws them with its font 1: the shipped font at 22 x 24,
// glyphs rendered in mono, laid out by their advances from the line's top.
class Text_Ink {
public:
    Text_Ink()
    {
        ok_ = FT_Init_FreeType(&lib_) == 0 &&
              FT_New_Face(lib_, ui_test::res_build_path("unicode_font1.ttf").c_str(), 0, &face_) == 0 &&
              FT_Select_Charmap(face_, FT_ENCODING_UNICODE) == 0 && FT_Set_Pixel_Sizes(face_, 22, 24) == 0;
    }
    ~Text_Ink()
    {
        if (face_ != nullptr) FT_Done_Face(face_);
        if (lib_ != nullptr) FT_Done_FreeType(lib_);
    }
    bool ok() const { return ok_; }
    int height() const
    {
        return static_cast<int>((face_->size->metrics.ascender >> 6) - (face_->size->metrics.descender >> 6));
    }
    // The ink pixels of an ASCII text whose line's top is at (x, y).
    std::set<std::pair<int, int>> ink(const std::string& text, int x, int y) const
    {
        std::set<std::pair<int, int>> out;
        const int ascender = static_cast<int>(face_->size->metrics.ascender >> 6);
        int pen = x;
        for (unsigned char c : text) {
            if (FT_Load_Glyph(face_, FT_Get_Char_Index(face_, c), FT_LOAD_DEFAULT) != 0) continue;
            FT_GlyphSlot g = face_->glyph;
            if (g->format != FT_GLYPH_FORMAT_BITMAP) FT_Render_Glyph(g, FT_RENDER_MODE_MONO);
            const FT_Bitmap& b = g->bitmap;
            for (unsigned r = 0; r < b.rows; r++)
                for (unsigned col = 0; col < b.width; col++) {
                    const uint8_t* row = b.buffer + static_cast<ptrdiff_t>(r) * b.pitch;
                    const bool on = b.pixel_mode == FT_PIXEL_MODE_MONO ? (row[col / 8] >> (7 - col % 8)) & 1
                                                                       : row[col] >= 128;
                    if (on) out.insert({pen + g->bitmap_left + static_cast<int>(col), y + ascender - g->bitmap_top + static_cast<int>(r)});
                }
            pen += static_cast<int>(g->advance.x >> 6);
        }
        return out;
    }

private:
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
    bool ok_ = false;
};

struct Sip_Tools : Unit_On_Screen {
    Text_Ink font;
    std::unique_ptr<ut::Netns_Group> net;

    // The unit on a network of its own: joined to the open network "Home".
    void start_on_network(const std::map<int, std::string>& parameters, int scale,
                          std::map<std::string, std::string> files)
    {
        net = std::make_unique<ut::Netns_Group>(1);
        ASSERT_TRUE(net->ok()) << net->error();
        wrap_argv = [&](const std::vector<std::string>& argv) { return net->exec_argv(1, argv); };
        before_app = {"ap-add Home open level 70"};
        std::map<int, std::string> p = parameters;
        p[ID_152_WIFI_SWITCH] = "1";
        files["/mnt/nand1-1/route.sh"] = "/sbin/ifconfig wlan0 " + net->address_text(1) + " up #ip\n";
        files["/mnt/nand1-2/wifi_ssid.txt"] = "[WIFI CONFIG]\n[SSID]=Home[PWD]=[END]\n[SSID]=[PWD]=[END]\n[SSID]=[PWD]=[END]\n";
        files[SIP_CONFIG_FILE] = kSipSettings;
        ASSERT_NO_FATAL_FAILURE(start_unit(p, scale, files));
        ASSERT_GE(app->wait_line("link up: \"Home\"", 60s), 0) << app->output();
    }
    void wake()
    {
        cmd("touch 400 300");
        ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s)) << app->output();
    }
    size_t mark() { return app->line_count(); }
    bool says(const std::string& text, size_t from, std::chrono::milliseconds limit = 20s)
    {
        return app->wait_line(text, limit, from) >= 0;
    }
    // A line that is the text, and no more, since line from.
    bool said_exactly(const std::string& text, size_t from, std::chrono::milliseconds limit = 20s)
    {
        return ut::wait_until(
            [&] {
                const auto lines = app->lines();
                for (size_t i = from; i < lines.size(); i++)
                    if (lines[i] == text) return true;
                return false;
            },
            limit);
    }
    void open(int page)
    {
        const size_t from = mark();
        cmd("page-open " + std::to_string(page));
        ASSERT_TRUE(says("menu: page " + std::to_string(page) + " shown", from)) << app->output();
    }
    void touch(int page, int item)
    {
        const std::map<int, Rect> items = manifest_items(page);
        ASSERT_EQ(items.count(item), 1u) << "page " << page << " item " << item;
        tap(items.at(item));
    }
    // A touch that opens a page: shown once the unit says so.
    void touch_to(int page, int item, int opened)
    {
        const size_t from = mark();
        ASSERT_NO_FATAL_FAILURE(touch(page, item));
        ASSERT_TRUE(says("menu: page " + std::to_string(opened) + " shown", from)) << app->output();
    }
    // A row's keypad typed on and confirmed: back on the page.
    void type_on_row(int page, int row, int purpose, const std::string& typed)
    {
        size_t from = mark();
        ASSERT_NO_FATAL_FAILURE(touch(page, 7 + row));
        ASSERT_TRUE(says("keypad: purpose " + std::to_string(purpose) + " ", from)) << app->output();
        from = mark();
        cmd("keypad " + typed);
        ASSERT_TRUE(says("menu: page " + std::to_string(page) + " shown", from)) << app->output();
    }
    // The text at (x, y) in colour c, and no other ink of c in its band of width w.
    bool text_is(int x, int y, int w, uint16_t c, const std::string& text)
    {
        const int h = font.height();
        const std::vector<uint16_t> block = osd_block(x, y, w, h);
        const auto ink = font.ink(text, x, y);
        for (const auto& [px, py] : ink)
            if (px >= x + w || block[static_cast<size_t>((py - y) * w + (px - x))] != c) return false;
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++)
                if (block[static_cast<size_t>(j * w + i)] == c && ink.count({x + i, y + j}) == 0) return false;
        return true;
    }
    bool shows_text(int x, int y, int w, uint16_t c, const std::string& text)
    {
        return ut::wait_until([&] { return text_is(x, y, w, c, text); }, 20s);
    }
    bool no_ink(int x, int y, int w, uint16_t c)
    {
        return ut::wait_until(
            [&] {
                const std::vector<uint16_t> b = osd_block(x, y, w, font.height());
                return std::find(b.begin(), b.end(), c) == b.end();
            },
            20s);
    }
    bool status_is(const std::string& text) { return shows_text(kStatusX, kStatusY, kStatusW, kValue, text); }
    bool sprite_shows(int sprite, int x, int y, bool shown = true)
    {
        return ut::wait_until([&] { return osd_sprite(sprite, x, y) == shown; }, 20s);
    }
    long parameter(int index)
    {
        return strtol(io_test::value_in(root.read(IO_DATA_TABLE_FILE), index).c_str(), nullptr, 0);
    }
    bool parameter_is(int index, long value)
    {
        return ut::wait_until([&] { return parameter(index) == value; }, 30s);
    }
    bool heard(int before, int n)
    {
        return ut::wait_until([&] { return beeps() >= before + n; }, 20s);
    }
    // The agent's packets of that code: (unit ms, decoded text), oldest first.
    std::vector<std::pair<long long, std::string>> sent(int code)
    {
        std::vector<std::pair<long long, std::string>> out;
        std::istringstream in(cmd("sip-sent " + std::to_string(code)));
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            const size_t colon = line.find(" : ");
            out.push_back({atoll(line.c_str()), colon == std::string::npos ? "" : line.substr(colon + 3)});
        }
        return out;
    }
    bool wait_sent(int code, size_t n, std::chrono::milliseconds limit = 30s)
    {
        return ut::wait_until([&] { return sent(code).size() >= n; }, limit);
    }
    std::string log() { return root.read(kLog); }
    bool logged(const std::string& part)
    {
        return ut::wait_until([&] { return log().find(part) != std::string::npos; }, 20s);
    }
    void sip_registered()
    {
        const size_t from = mark();
        cmd("sip-reg ok");
        ASSERT_TRUE(says("[post] API_add_Inform_to_VideoMenu_queue 17", from));
    }
};

// ---- page 52 -------------------------------------------------------------------

struct Setting_Case {
    const char* what;
    int list_page, row, purpose;
    const char* typed;
    int parameter;
    long stored;  // the parameter afterwards (dropped: the value before)
};

// By the installer's road (tab 8, the access code): each row's value typed
// on the keypad, the whole number judged against the row's range (257 is
// not taken for 1), stored in the parameter file and shown as "[n]"; the
// divert video resolution goes to the SIP agent and the format to the
// sensor; back lands on the installer tab.
TEST_F(Sip_Tools, SystemSettingsStoreWhatTheirRangesAcceptAndBackLandsOnTheInstallerTab)
{
    ASSERT_NO_FATAL_FAILURE(start_unit({}, 4));
    ASSERT_TRUE(font.ok());
    ASSERT_NO_FATAL_FAILURE(wake());
    size_t from = mark();
    cmd("page-open 11 8");
    ASSERT_TRUE(says("menu: page 11 view 8 shown", from)) << app->output();
    from = mark();
    ASSERT_NO_FATAL_FAILURE(touch(11, 11));  // "System settings"
    ASSERT_TRUE(says("keypad: purpose 19 ", from));
    from = mark();
    cmd("keypad 60417392");
    ASSERT_TRUE(says("menu: page 52 shown", from)) << app->output();
    ASSERT_TRUE(shows_text(273, 20, 300, kWhite, "System settings"));
    ASSERT_TRUE(shows_text(273, row_y(0), 380, kRowText, "Divert time"));
    ASSERT_TRUE(shows_text(673, row_y(0), 127, kValue, "[30]")) << "the factory value";

    const Setting_Case cases[] = {
        {"divert time 0", 0, 0, 20, "0", ID_176_DivertTime, 30},
        {"divert time 60", 0, 0, 20, "60", ID_176_DivertTime, 60},
        {"broadcast time 241", 0, 1, 21, "241", ID_177_MasterBroadcastTime, 20},
        {"broadcast time 257 (low byte 1)", 0, 1, 21, "257", ID_177_MasterBroadcastTime, 20},
        {"broadcast time 240", 0, 1, 21, "240", ID_177_MasterBroadcastTime, 240},
        {"mic volume 11", 0, 2, 22, "11", ID_178_MicVolumeSet, 5},
        {"mic volume 10", 0, 2, 22, "10", ID_178_MicVolumeSet, 10},
        {"video resolution 3", 0, 4, 24, "3", ID_180_VedioResolutionSet, 0},
        {"video resolution 2", 0, 4, 24, "2", ID_180_VedioResolutionSet, 2},
        {"divert video resolution 4", 1, 2, 32, "4", ID_183_DivertVedioResolutionSet, 0},
        {"divert video resolution 3", 1, 2, 32, "3", ID_183_DivertVedioResolutionSet, 3},
        {"video format 2", 1, 3, 34, "2", ID_185_VIDEO_FORMAT, 0},
        {"video format 1", 1, 3, 34, "1", ID_185_VIDEO_FORMAT, 1},
    };
    int list_page = 0;
    for (const Setting_Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.list_page != list_page) {
            touch(52, 201);
            list_page = c.list_page;
            ASSERT_TRUE(shows_text(273, row_y(0), 380, kRowText, "Divert mic volume"));
        }
        const size_t quant = sent(64).size();
        from = mark();
        ASSERT_NO_FATAL_FAILURE(type_on_row(52, c.row, c.purpose, c.typed));
        const std::string shown = "[" + std::to_string(c.stored) + "]";
        EXPECT_TRUE(shows_text(673, row_y(c.row), 127, kValue, shown)) << app->output();
        EXPECT_TRUE(parameter_is(c.parameter, c.stored)) << root.read(IO_DATA_TABLE_FILE);
        if (c.parameter == ID_183_DivertVedioResolutionSet) {
            if (c.stored == 3) {
                ASSERT_TRUE(wait_sent(64, quant + 1));
                EXPECT_EQ(sent(64).back().second, "video-resolution 3");
            } else {
                EXPECT_EQ(sent(64).size(), quant) << "nothing sent for a dropped value";
            }
        }
        if (c.parameter == ID_185_VIDEO_FORMAT) {
            const std::string standard = c.stored == 1 ? "standard 1 (NTSC)" : "standard 0 (PAL)";
            EXPECT_TRUE(ut::wait_until([&] { return cmd("camera").find(standard) != std::string::npos; }, 20s))
                << cmd("camera");
        }
    }
    from = mark();
    ASSERT_NO_FATAL_FAILURE(touch(52, 200));
    EXPECT_TRUE(says("menu: page 11 view 8 shown", from)) << app->output();
    EXPECT_TRUE(shows_text(273, row_y(0), 380, kRowText, "Current address")) << "the installer tab's first row";
}

// ---- pages 61, 63 and 64 without a network ------------------------------------------------

// A business log of four diverts: three rung (two at once), two answered,
// both with video (one at once).
const std::string kFixtureLog =
    "0001 250101_08:00:00 S_Tran T0001^Start:2001\n"
    "0002 250101_08:00:05 S_Tran T0001^Result:T1,Call(S,0),Talk(S,0)\n"
    "0003 250101_09:00:00 S_Tran T0002^Start:2001\n"
    "0004 250101_09:00:05 S_Tran T0002^Result:T2,Call(S,0),Talk(S,1)\n"
    "0005 250101_10:00:00 S_Tran T0003^Start:2001\n"
    "0006 250101_10:00:09 S_Tran T0003^Result:T3,Call(S,1)\n"
    "0007 250101_11:00:00 S_Tran T0004^Start:2001\n"
    "0008 250101_11:00:20 S_Tran T0004^Result:T4,Call(F,1)\n";

std::vector<std::string> card_logs(const ut::Temp_Root& root)
{
    std::vector<std::string> out;
    DIR* d = opendir(root.host("/mnt/sdcard").c_str());
    if (d == nullptr) return out;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name).rfind("SIPBusiness_", 0) == 0) out.push_back(e->d_name);
    closedir(d);
    return out;
}

// The statistics of the log (the ping failing, then answering), their line
// in the log on leaving; the SIP log list paged, newest first; the log
// copied to the card and, without one, the message and no file; the clear
// on the second touch and the empty list going back; the test's settings
// and their refusals; Start refused while SIP is not up.
TEST_F(Sip_Tools, StatisticsLogListCopyClearAndTheTestSettings)
{
    ASSERT_NO_FATAL_FAILURE(start_unit({}, 4,
                                       {{kLog, kFixtureLog},
                                        {SIP_CONFIG_FILE, kSipSettings},
                                        {"/sim/canned/ping", "ping: sendto: Network unreachable\n"}}));
    ASSERT_TRUE(font.ok());
    ASSERT_NO_FATAL_FAILURE(wake());
    ASSERT_NO_FATAL_FAILURE(open(61));
    EXPECT_TRUE(shows_text(273, 20, 300, kWhite, "SIP tools"));

    // Page 63 from 61: the log's counts; no delay measured, no ping answer.
    size_t from = mark();
    ASSERT_NO_FATAL_FAILURE(touch_to(61, 8, 63));
    const std::string rows[5] = {"[3/4]", "[75.0%,50.0%]", "[2/2]", "[100%,50.0%]", "[-,-]"};
    for (int r = 0; r < 5; r++) EXPECT_TRUE(shows_text(563, row_y(r), 207, kValue, rows[r])) << "row " << r;
    EXPECT_TRUE(shows_text(273, row_y(4), 280, kRowText, "SIP server delay"));
    // Pinged: the server as entered, its name not resolved off the network.
    EXPECT_NE(root.read("/sim/commands.log").find(" ping -c 1 sip.example\n"), std::string::npos)
        << root.read("/sim/commands.log");
    ASSERT_NO_FATAL_FAILURE(touch_to(63, 200, 61));
    EXPECT_TRUE(logged(" S_Tran T0004^Stat:(3/4,75.0,50.0)(2/2,100.0,50.0)(-,-)\n")) << log();
    EXPECT_EQ(app->output().find("sip test: stopped", 0), std::string::npos) << "leaving it from 61 stops no test";
    // The ping answers: its time.
    unlink(root.host("/sim/canned/ping").c_str());
    ASSERT_NO_FATAL_FAILURE(touch_to(61, 8, 63));
    EXPECT_TRUE(shows_text(563, row_y(4), 207, kValue, "[-,0ms]"));
    ASSERT_NO_FATAL_FAILURE(touch_to(63, 200, 61));
    ASSERT_TRUE(logged("(-,0)\n"));

    // Page 64: ten lines on two list pages, newest first.
    ASSERT_NO_FATAL_FAILURE(touch_to(61, 10, 64));
    EXPECT_TRUE(shows_text(248, row_y(2), 527, kRowText, "01/01 11:00:20 Result:T4,Call(F,1)"));
    EXPECT_TRUE(shows_text(248, row_y(3), 527, kRowText, "01/01 11:00:00 Start:2001"));
    touch(64, 201);
    EXPECT_TRUE(shows_text(248, row_y(4), 527, kRowText, "01/01 08:00:00 Start:2001"));
    EXPECT_TRUE(shows_text(248, row_y(2), 527, kRowText, "01/01 09:00:00 Start:2001"));
    ASSERT_NO_FATAL_FAILURE(touch_to(64, 200, 61));

    // The log copied to the card, as it stands.
    from = mark();
    touch(61, 11);
    ASSERT_TRUE(says("sip tools: business log copied to /mnt/sdcard/SIPBusiness_", from)) << app->output();
    std::vector<std::string> copies = card_logs(root);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].size(), std::string("SIPBusiness_yymmddhhmmss.log").size()) << copies[0];
    EXPECT_EQ(root.read("/mnt/sdcard/" + copies[0]), log());
    // Without a card: the message for a second, nothing copied.
    cmd("sd-card remove");
    touch(61, 11);
    EXPECT_TRUE(status_is("Have no SD card!"));
    EXPECT_TRUE(no_ink(kStatusX, kStatusY, kStatusW, kValue)) << "the message goes";
    cmd("sd-card insert");
    EXPECT_EQ(card_logs(root), copies);

    // The clear: the first touch asks, the second clears.
    touch(61, 9);
    EXPECT_TRUE(sprite_shows(101, 640, 215));
    EXPECT_EQ(log().find("StatClear"), std::string::npos);
    touch(61, 9);
    EXPECT_TRUE(logged("^StatClear\n")) << log();
    EXPECT_TRUE(sprite_shows(101, 640, 215, false));
    // An empty list goes back after a second.
    from = mark();
    touch(61, 10);
    const int shown = app->wait_line("menu: page 64 shown", 20s, from);
    ASSERT_GE(shown, 0) << app->output();
    EXPECT_TRUE(says("menu: page 61 shown", static_cast<size_t>(shown) + 1)) << app->output();

    // Page 62: the defaults, each setting's refusals (beep 2) and its range's end.
    ASSERT_NO_FATAL_FAILURE(touch_to(61, 7, 62));
    const std::string defaults[4] = {"[1]", "[3min]", "[12sec]", "[1]"};
    for (int r = 0; r < 4; r++) EXPECT_TRUE(shows_text(673, row_y(r), 97, kValue, defaults[r])) << "row " << r;
    struct Test_Case {
        int row, purpose;
        const char* typed;
        bool taken;
        const char* shown;
    };
    const Test_Case settings[] = {
        {0, 35, "0", false, "[1]"},      {0, 35, "101", false, "[1]"},   {0, 35, "100", true, "[100]"},
        {1, 36, "1", false, "[3min]"},   {1, 36, "11", false, "[3min]"}, {1, 36, "10", true, "[10min]"},
        {2, 37, "9", false, "[12sec]"},  {2, 37, "21", false, "[12sec]"}, {2, 37, "20", true, "[20sec]"},
        {3, 38, "4", false, "[1]"},      {3, 38, "0", true, "[0]"},
    };
    for (const Test_Case& c : settings) {
        SCOPED_TRACE(std::string("row ") + std::to_string(c.row) + " typed " + c.typed);
        const int before = beeps();
        ASSERT_NO_FATAL_FAILURE(type_on_row(62, c.row, c.purpose, c.typed));
        EXPECT_TRUE(shows_text(673, row_y(c.row), 97, kValue, c.shown));
        // The touch's press beeps once; a refusal three times more.
        if (!c.taken) EXPECT_TRUE(heard(before, 4)) << cmd("beeper");
        else EXPECT_LE(beeps(), before + 1) << cmd("beeper");
    }
    // Start while the SIP service is down: beep 2 and the error for a second.
    int before = beeps();
    touch(62, 11);
    EXPECT_TRUE(status_is("Error:SIP sever"));
    EXPECT_TRUE(heard(before, 4)) << cmd("beeper");
    EXPECT_TRUE(no_ink(kStatusX, kStatusY, kStatusW, kValue));
    EXPECT_EQ(app->output().find("sip test: started"), std::string::npos);
    // A visit from page 61 starts from the defaults again.
    ASSERT_NO_FATAL_FAILURE(touch_to(62, 200, 61));
    ASSERT_NO_FATAL_FAILURE(touch_to(61, 7, 62));
    for (int r = 0; r < 4; r++) EXPECT_TRUE(shows_text(673, row_y(r), 97, kValue, defaults[r])) << "row " << r;
}

// ---- page 53 and the test of one call, on a network ------------------------------

// A door call diverted at once (parameter 165 = 4), the phone ringing: the
// unlock (129 to the door station, sprite 54 for a second) and the take
// back (inform 72, sprite 114, talk here); on a second divert page 53's
// texts, its log window and its end (the agent's terminate, the bus
// hang-up). Then one test call from page 62: page 63's placeholders, the
// invite with the test's retry time and video quality, "Test finished"; a
// test left on page 63 stops.
TEST_F(Sip_Tools, DivertPageAndATestOfOneCall)
{
    UT_REQUIRE_NETNS();
    ASSERT_NO_FATAL_FAILURE(start_on_network({{ID_165_CallScene_SET, "4"}}, 2, {}));
    ASSERT_TRUE(font.ok());
    ASSERT_NO_FATAL_FAILURE(sip_registered());
    // The phone rings at once at both diverts: each waits on it.
    cmd("sip-on invite 1 ring 100");
    cmd("sip-on invite 2 ring 100");
    size_t from = mark();
    cmd("bus-call door1");
    ASSERT_TRUE(says("menu: page 53 shown", from)) << app->output();
    ASSERT_TRUE(wait_sent(2, 1));
    EXPECT_EQ(sent(2).back().second, "call 2001");
    // Key 2 opens the door; the unlock's inform shows sprite 54 for a second.
    cmd("key 2");
    EXPECT_TRUE(wait_bus("unit 129", 1)) << cmd("bus-frames unit");
    EXPECT_NE(cmd("bus-received door1").find("cmd 129 unlock"), std::string::npos);
    EXPECT_TRUE(sprite_shows(54, 305, 8));
    EXPECT_TRUE(sprite_shows(54, 305, 8, false));
    // Key 1 takes the call back: answered here, talking here.
    from = mark();
    cmd("key 1");
    EXPECT_TRUE(says("[post] API_add_Inform_to_VideoMenu_queue 72", from));
    EXPECT_TRUE(sprite_shows(114, 310, 193));
    EXPECT_TRUE(says("[post] API_add_Inform_to_VideoMenu_queue 30", from));
    EXPECT_TRUE(wait_bus("unit 128", 1));
    EXPECT_TRUE(ut::wait_until([&] { return atoi(cmd("get 27").c_str()) == 1; }, 20s)) << "the talk path";
    from = mark();
    cmd("call-hang-up");
    EXPECT_TRUE(wait_bus("unit 130", 1));
    // The call over: its record written.
    ASSERT_TRUE(says("call record: row ", from)) << app->output();

    // A second divert: the page's texts and log window; ended on the page,
    // the SIP call terminated and the door station hung up.
    from = mark();
    const size_t terminates = sent(4).size();
    const int hang_ups = bus_count("unit 130");
    cmd("bus-call door1");
    ASSERT_TRUE(says("menu: page 53 shown", from)) << app->output();
    ASSERT_TRUE(wait_sent(2, 2));
    const std::map<int, Rect> items = manifest_items(53);
    for (const auto& [item, text] : {std::pair<int, const char*>{341, "View Log"}, {342, "Close"}}) {
        const int x = items.at(item).x1 + 70;
        EXPECT_TRUE(shows_text(x, items.at(item).y1 + 18, 730 - x, kWhite, text)) << text;
    }
    // The log window over the whole screen; the next touch hides it. That
    // touch lands well away from the first: a second release within 20
    // pixels and 300 ms of the first is a double click, which the window
    // does not take, and the divert would ring out behind it.
    touch(53, 341);
    EXPECT_TRUE(wait_osd(795, 475, 0x5ACB, true));
    cmd("touch 400 100");
    EXPECT_TRUE(wait_osd(795, 475, 0x5ACB, false));
    touch(53, 342);
    EXPECT_TRUE(wait_sent(4, terminates + 1)) << cmd("sip-sent");
    EXPECT_TRUE(wait_bus("unit 130", hang_ups + 1));
    EXPECT_TRUE(says("menu: closed", from));
    ASSERT_TRUE(says("call record: row ", from)) << app->output();
    // The screen has taken the call's end (inform 29): the menu closed, the display dark.
    ASSERT_TRUE(says("[screen] inform 29", from)) << app->output();
    ASSERT_TRUE(ut::wait_until([&] { return !lit(); }, 20s)) << app->output();

    // One test call with retry 15 s and video quality 2. Page 61 is opened
    // from the idle screen, which lights it: the request queues behind the
    // close, where a touch stamped before the close ends would be dropped.
    ASSERT_NO_FATAL_FAILURE(open(61));
    ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s)) << app->output();
    ASSERT_NO_FATAL_FAILURE(touch_to(61, 7, 62));
    ASSERT_NO_FATAL_FAILURE(type_on_row(62, 2, 37, "15"));
    ASSERT_NO_FATAL_FAILURE(type_on_row(62, 3, 38, "2"));
    const size_t invites = sent(2).size();
    from = mark();
    ASSERT_NO_FATAL_FAILURE(touch_to(62, 11, 63));
    EXPECT_TRUE(says("sip test: started, 1 test calls 3 min apart (retry 15 s, video quality 2)", from));
    EXPECT_TRUE(said_exactly("sip tools: In testing", from)) << app->output();
    const std::string placeholders[5] = {"[0/0]", "[0.0%,0.0%]", "[0/0]", "[0.0%,0.0%]", "[-,-]"};
    for (int r = 0; r < 5; r++) EXPECT_TRUE(shows_text(563, row_y(r), 207, kValue, placeholders[r])) << "row " << r;
    ASSERT_TRUE(wait_sent(2, invites + 1));
    const long long invited = sent(2).back().first;
    EXPECT_EQ(sent(2).back().second, "call 2001");
    EXPECT_TRUE(ut::wait_until(
        [&] {
            for (const auto& [ms, text] : sent(64))
                if (ms >= invited && text == "video-resolution 2") return true;
            return false;
        },
        20s))
        << "the test's video quality follows its invite";
    EXPECT_TRUE(says(" remaining,Divert calling)", from));
    // Invited again after the retry time; then the SIP side ends the call.
    ASSERT_TRUE(wait_sent(2, invites + 2));
    EXPECT_GE(sent(2).back().first - invited, 15000 - 1000);
    EXPECT_LE(sent(2).back().first - invited, 15000 + 3000);
    EXPECT_TRUE(says("sip test: all 1 test calls placed", from));
    cmd("sip-hang-up");
    EXPECT_TRUE(status_is("Test finished"));
    EXPECT_TRUE(shows_text(563, row_y(0), 207, kValue, "[0/1]")) << "the test's call, not rung";
    EXPECT_TRUE(says("sip test: stopped (it was running)", from));

    // A test left on its page stops there.
    ASSERT_NO_FATAL_FAILURE(touch_to(63, 200, 62));
    ASSERT_NO_FATAL_FAILURE(type_on_row(62, 0, 35, "2"));
    from = mark();
    ASSERT_NO_FATAL_FAILURE(touch_to(62, 11, 63));
    ASSERT_TRUE(says("sip test: started, 2 test calls", from));
    ASSERT_TRUE(wait_sent(2, invites + 3));
    const size_t ends = sent(4).size();
    ASSERT_NO_FATAL_FAILURE(touch_to(63, 200, 62));
    EXPECT_TRUE(says("sip test: stopped (it was running)", from));
    EXPECT_TRUE(wait_sent(4, ends + 1)) << "the test's call ended";
}

// ---- the interval, at 10 times the speed ---------------------------------------------

// Two test calls two minutes apart: the second invite comes the interval
// after the first, page 63 is still shown past the minute after which an
// untouched page closes, and the second call's end finishes the test.
TEST_F(Sip_Tools, TestCallsComeTheIntervalApartWhileTheirPageStaysOpen)
{
    UT_REQUIRE_NETNS();
    ASSERT_NO_FATAL_FAILURE(start_on_network({}, 10, {}));
    ASSERT_TRUE(font.ok());
    ASSERT_NO_FATAL_FAILURE(sip_registered());
    ASSERT_NO_FATAL_FAILURE(wake());
    ASSERT_NO_FATAL_FAILURE(open(61));
    ASSERT_NO_FATAL_FAILURE(touch_to(61, 7, 62));
    ASSERT_NO_FATAL_FAILURE(type_on_row(62, 0, 35, "2"));
    ASSERT_NO_FATAL_FAILURE(type_on_row(62, 1, 36, "2"));
    ASSERT_NO_FATAL_FAILURE(type_on_row(62, 2, 37, "20"));
    const size_t from = mark();
    ASSERT_NO_FATAL_FAILURE(touch_to(62, 11, 63));
    // Each call invites twice within its 40 s (retry 20 s), then gives up.
    ASSERT_TRUE(wait_sent(2, 1));
    EXPECT_TRUE(says("sip tools: In testing(1 remaining,Idle)", from, 30s));
    ASSERT_TRUE(wait_sent(2, 3, 60s)) << cmd("sip-sent 2");
    const auto invites = sent(2);
    const long long apart = invites[2].first - invites[0].first;
    // The test's timer counts its seconds in ticks, which lag a little
    // behind the clock at this speed on a busy host: never early, never
    // near a third minute.
    EXPECT_GE(apart, 120000 - 1000);
    EXPECT_LE(apart, 120000 + 18000);
    // Past a minute without a touch, the page still shows.
    EXPECT_FALSE(said_exactly("menu: closed", from, 0ms));
    EXPECT_TRUE(shows_text(273, 20, 300, kWhite, "Call statistics"));
    EXPECT_TRUE(says("sip test: all 2 test calls placed", from, 30s));
    EXPECT_TRUE(says("sip test: stopped (it was running)", from, 60s));
    EXPECT_TRUE(status_is("Test finished"));
}

}  // namespace
