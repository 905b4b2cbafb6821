// The master and slave pages (33-37, 47) through indoor_app on its simulated
// board, the unit a master in network namespace 1 (198.18.0.1) and
// tools/udp_peer --switch in namespace 2 (198.18.0.2) playing the slave that
// applies and the phone that announces itself. Judged: the texts as the
// shipped font draws them, the sprites, the beeper, the registration table
// file and the packets the peer receives.
#include "netns.h"
#include "unit_on_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

using namespace page_e2e;

// Unit time twice as fast: an OK sprite (half a unit second) shows 250 ms.
constexpr int kScale = 2;
constexpr uint16_t kRowColour = 0x5ACB, kStateColour = 0xF000;
constexpr int kTextX = 273, kTextW = 527;
constexpr const char* kTable = "/mnt/nand1-2/device_register_table.csv";
// The chip's serial of the unit (its bytes 6..1 reversed), its node id.
constexpr const char* kChip = "01A1B2C3D4E506FF";
constexpr const char* kSerial = "64e5d4c3b2a1";

// Texts as the unit's font 1 draws them: the shipped font opened through
// FreeType at 22 x 24 pixels, each glyph rendered in mono at the pen, its
// top at the line's ascender.
class Font1 {
public:
    Font1()
    {
        ok_ = FT_Init_FreeType(&lib_) == 0 &&
              FT_New_Face(lib_, ui_test::res_build_path("unicode_font1.ttf").c_str(), 0, &face_) == 0 &&
              FT_Select_Charmap(face_, FT_ENCODING_UNICODE) == 0 && FT_Set_Pixel_Sizes(face_, 22, 24) == 0;
    }
    ~Font1()
    {
        if (face_ != nullptr) FT_Done_Face(face_);
        if (lib_ != nullptr) FT_Done_FreeType(lib_);
    }
    Font1(const Font1&) = delete;
    Font1& operator=(const Font1&) = delete;
    bool ok() const { return ok_; }

    // The ink of text drawn at (0, 0), w x h pixels row after row.
    struct Ink {
        int w = 0, h = 0;
        std::vector<bool> on;
    };
    Ink ink(const std::string& text) const
    {
        Ink k;
        const int ascender = static_cast<int>(face_->size->metrics.ascender >> 6);
        k.h = ascender - static_cast<int>(face_->size->metrics.descender >> 6);
        struct Glyph {
            int x, y, w, rows;
            std::vector<bool> bits;
        };
        std::vector<Glyph> glyphs;
        int pen = 0;
        for (unsigned char ch : text) {
            if (FT_Load_Glyph(face_, FT_Get_Char_Index(face_, ch), FT_LOAD_DEFAULT) != 0) continue;
            FT_GlyphSlot slot = face_->glyph;
            if (slot->format != FT_GLYPH_FORMAT_BITMAP) FT_Render_Glyph(slot, FT_RENDER_MODE_MONO);
            const FT_Bitmap& b = slot->bitmap;
            Glyph g{pen + slot->bitmap_left, ascender - slot->bitmap_top, static_cast<int>(b.width),
                    static_cast<int>(b.rows), {}};
            for (int r = 0; r < g.rows; r++) {
                const uint8_t* row = b.buffer + r * std::abs(b.pitch);
                for (int c = 0; c < g.w; c++)
                    g.bits.push_back(b.pixel_mode == FT_PIXEL_MODE_MONO ? (row[c / 8] & (0x80 >> (c % 8))) != 0
                                                                       : row[c] >= 128);
            }
            pen += static_cast<int>(slot->advance.x >> 6);
            k.w = std::max({k.w, pen, g.x + g.w});
            glyphs.push_back(std::move(g));
        }
        k.on.assign(static_cast<size_t>(k.w * k.h), false);
        for (const Glyph& g : glyphs)
            for (int r = 0; r < g.rows; r++)
                for (int c = 0; c < g.w; c++) {
                    const int x = g.x + c, y = g.y + r;
                    if (g.bits[static_cast<size_t>(r * g.w + c)] && x >= 0 && y >= 0 && x < k.w && y < k.h)
                        k.on[static_cast<size_t>(y * k.w + x)] = true;
                }
        return k;
    }

private:
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
    bool ok_ = false;
};

// The bytes of a packet record as hex: serial, node id, type, name, IPv4, flag.
std::string record_hex(const std::string& serial, int node, const std::string& type, const std::string& name,
                       const std::string& ip, int flag)
{
    std::string b = serial;
    b += static_cast<char>(node);
    b += '\0';
    b += type + std::string(18 - type.size(), '\0');
    b += name + std::string(14 - name.size(), '\0');
    unsigned a[4];
    sscanf(ip.c_str(), "%u.%u.%u.%u", &a[0], &a[1], &a[2], &a[3]);
    for (unsigned v : a) b += static_cast<char>(v);
    if (flag >= 0) b += static_cast<char>(flag);
    std::string hex;
    char h[3];
    for (unsigned char c : b) {
        snprintf(h, sizeof h, "%02x", c);
        hex += h;
    }
    return hex;
}

// Five registered units; the third named with 20 characters.
std::string five_units()
{
    std::string t = "[TABLE_KEY_NAME]\r\nkey=,MFG_SN,NODE_ID,TYPE,NAME,IP_ADDR\r\nmax=,40,40,40,40,40\r\n"
                    "[TABLE_KEY_VALUE]\r\n";
    const char* names[] = {"Hall", "Kitchen", "ABCDEFGHIJKLMNOPQRST", "Bedroom", "Office"};
    for (int i = 0; i < 5; i++)
        t += "value=,0200000000a" + std::to_string(i + 1) + "," + std::to_string(11 + i) + ",KW208," + names[i] +
             ",198.18.0." + std::to_string(11 + i) + "\r\n";
    return t;
}

struct Master_Pages : Unit_On_Screen {
    std::unique_ptr<ut::Netns_Group> net;
    std::unique_ptr<ut::Child> peer;
    Font1 font;

    void up()
    {
        net = std::make_unique<ut::Netns_Group>(2);
        ASSERT_TRUE(net->ok()) << net->error();
        wrap_argv = [&](const std::vector<std::string>& argv) { return net->exec_argv(1, argv); };
        before_app = {std::string("serial ") + kChip};
        ASSERT_NO_FATAL_FAILURE(start_unit(
            {{ID_164_MASTER_SLAVE_SET, "0"}, {ID_177_MasterBroadcastTime, "5"}}, kScale,
            {{"/mnt/nand1-1/route.sh", "/sbin/ifconfig wlan0 " + net->address_text(1) + " up #ip\n"},
             {"/mnt/nand1-1/mfg_sn", "#mfg_sn 0200000000b1\r\n#ip_node_id 1\n#dip_set_node_id 0\n"},
             {kTable, five_units()}}));
        ASSERT_GE(app->wait_line("registration: role 0, 5 registered", 30s), 0) << app->output();
        ASSERT_TRUE(font.ok());
        peer = std::make_unique<ut::Child>(
            net->exec_argv(2, {ut::build_path("tools/udp_peer/udp_peer"), "--switch", "--iface", "wlan0"}));
        ASSERT_GE(peer->wait_line("ready port=25007", 10s), 0) << peer->output();
        cmd("touch 400 300");
        ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));
    }

    size_t mark() { return app->line_count(); }
    bool says(const std::string& text, size_t from, std::chrono::milliseconds t = 20s)
    {
        return app->wait_line(text, t, from) >= 0;
    }
    void open(int page)
    {
        const size_t at = mark();
        cmd("page-open " + std::to_string(page));
        ASSERT_TRUE(says("menu: page " + std::to_string(page) + " shown", at)) << app->output();
    }
    // Touches an item of the page and waits for the page it leads to.
    void touch(int page, int item, int next = 0)
    {
        const std::map<int, Rect> items = manifest_items(page);
        ASSERT_EQ(items.count(item), 1u) << "page " << page << " item " << item;
        const size_t at = mark();
        tap(items.at(item));
        if (next != 0) ASSERT_TRUE(says("menu: page " + std::to_string(next) + " shown", at)) << app->output();
    }
    void key(int code) { cmd("key " + std::to_string(code)); }

    // The text at (273, y) in colour c, pixel for pixel as the font draws
    // it, and nothing more of that colour on the line; "" an empty line.
    bool drawn(const ut::Screen& s, int y, const std::string& text, uint16_t c) const
    {
        const Font1::Ink k = font.ink(text);
        for (int j = 0; j < k.h; j++)
            for (int i = 0; i < k.w; i++)
                if ((s.pixel(kTextX + i, y + j) == c) != k.on[static_cast<size_t>(j * k.w + i)]) return false;
        return !s.has_ink(kTextX + k.w, y, kTextW - k.w, k.h, c);
    }
    bool line_shows(int y, const std::string& text, uint16_t c = kRowColour)
    {
        return wait_screen([&](const ut::Screen& s) { return drawn(s, y, text, c); });
    }
    // List rows 0..4 as texts ("" an empty row).
    bool rows_show(const std::vector<std::string>& rows)
    {
        return wait_screen([&](const ut::Screen& s) {
            for (size_t r = 0; r < 5; r++)
                if (!drawn(s, 105 + 65 * static_cast<int>(r), r < rows.size() ? rows[r] : "", kRowColour)) return false;
            return true;
        });
    }
    // Every pixel of the sprite that is not transparent on the OSD plane, read
    // at once (an OK sprite shows half a unit second).
    bool osd_shows(int sprite, int x, int y)
    {
        char name[40];
        snprintf(name, sizeof name, "manifest/spri-%03d.png", sprite);
        const ut::Screen img = ut::Screen::png(ui_test::res_build_path(name));
        if (!img.ok()) return false;
        const std::vector<uint16_t> block = osd_block(x, y, img.width(), img.height());
        for (int j = 0; j < img.height(); j++)
            for (int i = 0; i < img.width(); i++)
                if (img.pixel(i, j) != 0 && block[static_cast<size_t>(j * img.width() + i)] != img.pixel(i, j))
                    return false;
        return true;
    }
    bool sprite_is(int sprite, int x, int y, bool shown)
    {
        return ut::wait_until([&] { return osd_shows(sprite, x, y) == shown; }, 20s);
    }
    // The beeper's sounding changes so far, and a wait for more once it is quiet.
    int beeps(bool* quiet = nullptr)
    {
        std::istringstream in(cmd("beeper"));
        long long ms;
        std::string state, lasted, last = "off";
        int on = 0;
        while (in >> ms >> state >> lasted) {
            on += state == "on";
            last = state;
        }
        if (quiet != nullptr) *quiet = last == "off";
        return on;
    }
    // n more beeps sounded and the beeper quiet again (a touch's press beeps
    // once; the refusal, beep 2, is three short).
    bool heard(int before, int n)
    {
        return ut::wait_until([&] {
            bool quiet = false;
            return beeps(&quiet) >= before + n && quiet;
        }, 20s);
    }
    bool in_table(const std::string& text) { return root.read(kTable).find(text) != std::string::npos; }
    void send(const std::string& to, const char* command, const std::string& hex)
    {
        peer->write_stdin(std::string("switch ") + to + " " + command + " " + hex + "\n");
    }
};

TEST_F(Master_Pages, UnitsListedShownAndDeletedPhonesAddedAnnouncedAndDeleted)
{
    UT_REQUIRE_NETNS();
    ASSERT_NO_FATAL_FAILURE(up());

    // Page 33: "Register new slave" and five units on two list pages; a name
    // shows as much as the table keeps of it (13 characters), within the
    // page's 14.
    ASSERT_NO_FATAL_FAILURE(open(33));
    ASSERT_TRUE(rows_show({"Register new slave", "Addr:011  Name:Hall", "Addr:012  Name:Kitchen",
                           "Addr:013  Name:ABCDEFGHIJKLM", "Addr:014  Name:Bedroom"}))
        << app->output();
    EXPECT_TRUE(sprite_is(89, 771, 105, true)) << "the thumb at the first of two list pages";
    touch(33, 201);
    ASSERT_TRUE(rows_show({"Addr:015  Name:Office"}));
    EXPECT_TRUE(sprite_is(89, 771, 336, true)) << "the thumb at the second of two";
    touch(33, 201);  // around to the first

    // Entry 1 opens page 35 with the unit's four lines; "Delete Slave"
    // removes its row, shows OK and goes back to a list of one page.
    ASSERT_TRUE(rows_show({"Register new slave", "Addr:011  Name:Hall", "Addr:012  Name:Kitchen",
                           "Addr:013  Name:ABCDEFGHIJKLM", "Addr:014  Name:Bedroom"}));
    ASSERT_NO_FATAL_FAILURE(touch(33, 8, 35));
    ASSERT_TRUE(rows_show({"Slave ID:0200000000a1/011", "Slave Name:Hall", "Slave type:KW208",
                           "Slave ip:198.18.0.11", "Delete Slave"}))
        << app->output();
    size_t at = mark();
    ASSERT_NO_FATAL_FAILURE(touch(35, 11));
    EXPECT_TRUE(sprite_is(100, 310, 193, true)) << "the OK sprite";
    ASSERT_TRUE(says("menu: page 33 shown", at)) << app->output();
    EXPECT_FALSE(in_table("0200000000a1"));
    EXPECT_TRUE(in_table("0200000000a2"));
    ASSERT_TRUE(rows_show({"Register new slave", "Addr:012  Name:Kitchen", "Addr:013  Name:ABCDEFGHIJKLM",
                           "Addr:014  Name:Bedroom", "Addr:015  Name:Office"}));
    EXPECT_TRUE(sprite_is(126, 600, 0, true)) << "one list page: no scroll bar";

    // Page 36 from page 47: the unit's network with host 199; registered
    // once, refused the second time; "1.2.3" refused; a typed address taken.
    ASSERT_NO_FATAL_FAILURE(open(47));
    ASSERT_TRUE(rows_show({"Register phone"}));
    ASSERT_NO_FATAL_FAILURE(touch(47, 7, 36));
    ASSERT_TRUE(rows_show({"Phone addr:198.18.0.199", "Add smart phone"})) << app->output();
    at = mark();
    ASSERT_NO_FATAL_FAILURE(touch(36, 8));
    EXPECT_TRUE(sprite_is(100, 310, 193, true));
    ASSERT_TRUE(says("menu: page 47 shown", at));
    EXPECT_TRUE(in_table("value=,000000000000,0,Phone,MyPhone,198.18.0.199\r\n")) << root.read(kTable);
    ASSERT_TRUE(rows_show({"Register phone", "Phone IP:198.018.000.199"}));
    struct Refused {
        const char* typed;  // nullptr: the prefilled address
    } refused[] = {{nullptr}, {"1.2.3"}, {"198.18.0.255"}};
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.typed != nullptr ? c.typed : "prefilled");
        ASSERT_NO_FATAL_FAILURE(touch(47, 7, 36));
        if (c.typed != nullptr) {
            at = mark();
            ASSERT_NO_FATAL_FAILURE(touch(36, 7));
            ASSERT_TRUE(says("keypad: purpose 5 on the numeric keyboard, at most 15 characters", at)) << app->output();
            cmd(std::string("keypad ") + c.typed);
            ASSERT_TRUE(says("menu: page 36 shown", at));
            ASSERT_TRUE(rows_show({std::string("Phone addr:") + c.typed, "Add smart phone"}));
        }
        const std::string before = root.read(kTable);
        const int b = beeps();
        at = mark();
        ASSERT_NO_FATAL_FAILURE(touch(36, 8));
        EXPECT_TRUE(heard(b, 4)) << "the press and beep 2\n" << cmd("beeper");
        EXPECT_FALSE(says("menu: page 47 shown", at, 0ms)) << "stays on page 36";
        EXPECT_EQ(root.read(kTable), before);
        ASSERT_NO_FATAL_FAILURE(touch(36, 200, 47));
    }
    ASSERT_NO_FATAL_FAILURE(touch(47, 7, 36));
    at = mark();
    ASSERT_NO_FATAL_FAILURE(touch(36, 7));
    ASSERT_TRUE(says("keypad: purpose 5 ", at));
    cmd("keypad 198.18.0.50");
    ASSERT_TRUE(says("menu: page 36 shown", at));
    ASSERT_NO_FATAL_FAILURE(touch(36, 8, 47));
    ASSERT_TRUE(rows_show({"Register phone", "Phone IP:198.018.000.199", "Phone IP:198.018.000.050"}));

    // The OK key on a phone: the confirmation only, withdrawn by a cursor
    // move; two OKs delete it and the cursor stays on the list.
    key(6);  // down: the first phone
    key(4);
    EXPECT_TRUE(sprite_is(101, 310, 193, true)) << "the confirmation";
    EXPECT_TRUE(in_table(",198.18.0.199\r\n"));
    key(6);  // down: the second phone
    EXPECT_TRUE(sprite_is(101, 310, 193, false)) << "withdrawn by the move";
    key(4);
    EXPECT_TRUE(sprite_is(101, 310, 193, true));
    key(4);
    ASSERT_TRUE(ut::wait_until([&] { return !in_table(",198.18.0.50\r\n"); }, 20s)) << root.read(kTable);
    EXPECT_TRUE(in_table(",198.18.0.199\r\n"));
    ASSERT_TRUE(rows_show({"Register phone", "Phone IP:198.018.000.199"}));
    key(4);  // the cursor came back to the last phone: its confirmation
    EXPECT_TRUE(sprite_is(101, 310, 193, true)) << "the cursor on the remaining phone";
    key(5);  // up: "Register phone"
    EXPECT_TRUE(sprite_is(101, 310, 193, false));

    // A phone announcing itself from its own address is registered and
    // listed; one naming another address is not.
    at = mark();
    send("198.18.0.1", "0x9105", record_hex("000000000000", 0, "Phone", "MyPhone", "198.18.0.2", 0));
    ASSERT_TRUE(says("phone manage: phone 198.18.0.2 announced itself: registered 0", at, 30s)) << app->output();
    EXPECT_TRUE(in_table(",198.18.0.2\r\n"));
    ASSERT_TRUE(rows_show({"Register phone", "Phone IP:198.018.000.199", "Phone IP:198.018.000.002"}));
    send("198.18.0.1", "0x9105", record_hex("000000000000", 0, "Phone", "MyPhone", "198.18.0.3", 0));
    ASSERT_TRUE(says("registration: command 0x9105 from 198.18.0.2 names 198.18.0.3", at)) << app->output();
    EXPECT_FALSE(in_table(",198.18.0.3\r\n"));
}

TEST_F(Master_Pages, PairingAnswersTheApplicantRegistersItsConfirmationAndRefusesASixteenth)
{
    UT_REQUIRE_NETNS();
    ASSERT_NO_FATAL_FAILURE(up());
    const std::string applicant = record_hex("0200000000c2", 2, "KW208", "Kw-Slave", "198.18.0.2", 1);
    const std::string master = record_hex(kSerial, 1, "KW208", "Kw-Master", "198.18.0.1", 1);
    // Fourteen registered: room for one more.
    size_t at = mark();
    for (int i = 0; i < 9; i++) {
        char serial[16];
        snprintf(serial, sizeof serial, "0200000000d%d", i);
        cmd(std::string("reg-add-slave ") + serial + " " + std::to_string(30 + i) + " 198.18.0." + std::to_string(30 + i));
    }
    ASSERT_TRUE(says("page input: reg-add-slave 0200000000d8 38 198.18.0.38: 0", at)) << app->output();

    // Page 33, entry 0: page 34 with this unit's ID, waiting.
    ASSERT_NO_FATAL_FAILURE(open(33));
    ASSERT_NO_FATAL_FAILURE(touch(33, 7, 34));
    ASSERT_TRUE(line_shows(105, std::string("My ID:") + kSerial + "/001")) << app->output();
    EXPECT_TRUE(line_shows(170, "Receive slave:"));
    EXPECT_TRUE(line_shows(235, "Slave ID:------------/---"));
    EXPECT_TRUE(line_shows(365, "Waiting for Slave's application", kStateColour));

    // The application is answered with this master's record and shown.
    send("236.6.6.1", "0x9101", applicant);
    ASSERT_GE(peer->wait_line("switch-rx from=198.18.0.1 cmd=0x9102 len=51 data=" + master, 30s), 0)
        << peer->output() << app->output();
    ASSERT_TRUE(line_shows(235, "Slave ID:0200000000c2/002")) << app->output();

    // Its confirmation: the row, a second of success (half a second of the
    // host's, watched for from before it is sent), the wait again.
    {
        page_e2e::Osd_Watch success([&] { return drawn(screen(), 365, "Register sccess!", kStateColour); });
        send("198.18.0.1", "0x9103", applicant);
        EXPECT_TRUE(success.seen()) << app->output();
    }
    ASSERT_TRUE(line_shows(365, "Waiting for slave's application", kStateColour));
    EXPECT_TRUE(in_table("value=,0200000000c2,2,KW208,Kw-Slave,198.18.0.2\r\n")) << root.read(kTable);
    EXPECT_TRUE(line_shows(235, "Slave ID:------------/---"));
    // The master's list now goes out with it.
    const int list = peer->wait_line("cmd=0x9106 len=802 data=", 20s);
    ASSERT_GE(list, 0) << peer->output();
    EXPECT_NE(peer->lines()[static_cast<size_t>(list)].find(
                  record_hex("0200000000c2", 2, "KW208", "Kw-Slave", "198.18.0.2", -1)),
              std::string::npos);

    // The list full (15): the next confirmation beeps 2 and shows no success.
    const int b = beeps();
    at = mark();
    const std::string second = record_hex("0200000000c3", 2, "KW208", "Kw-Slave", "198.18.0.2", 1);
    send("198.18.0.1", "0x9103", second);
    ASSERT_TRUE(says("master register: slave 0200000000c3/002 at 198.18.0.2 not registered", at)) << app->output();
    EXPECT_TRUE(heard(b, 3)) << "beep 2\n" << cmd("beeper");
    EXPECT_TRUE(line_shows(365, "Waiting for slave's application", kStateColour));
    EXPECT_FALSE(in_table("0200000000c3"));
}

}  // namespace
