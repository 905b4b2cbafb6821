// The IP camera pages of indoor_app on its simulated board, over a camera
// list of two cameras and four video resources (one disabled): page 2 lists
// the cameras first, the installer tab opens the camera settings (page 54)
// and its DHCP picker writes parameter 184, the camera list page (57)
// renames one camera and deletes another with two touches, and the monitor
// list's own page (59) switches resources on and off for page 2. Judged on
// the screen (the texts by their width in the shipped font), the OSD plane
// (the confirmation sprite), the beeper and the files. One unit walks it
// all, its time four times as fast.
#include "unit_on_screen.h"

#include "net/registry/ip_directory.h"
#include "pages/ipc/ipc_list.h"

#include <sys/stat.h>

namespace {

using namespace page_e2e;

constexpr uint16_t kRowText = 0x5ACB, kValue = 0xF000, kSpriteFrame = 0xC618;
constexpr int kRowX = 273, kRowW = 495, kValueX = 673, kValueW = 120;
constexpr int kScale = 4;

std::string table(const std::string& keys, const std::string& max, const std::vector<std::string>& rows)
{
    std::string t = "[TABLE_KEY_NAME]\r\nkey=," + keys + "\r\nmax=," + max + "\r\n[TABLE_KEY_VALUE]\r\n";
    for (const std::string& r : rows) t += "value=," + r + "\r\n";
    return t;
}

const std::string kPorch = "Porch,admin,tivok,1,http://198.18.0.20/onvif/device_service,uuid-porch";
const std::string kGarage = "Garage,admin,secret,0,http://198.18.0.21/onvif/device_service,uuid-garage";
std::string cameras(const std::vector<std::string>& rows)
{
    return table("IPC_NAME,USER_NAME,USER_PWD,CHANNEL,DEVICE_URL,IPC_ID", "40,40,40,1,100,40", rows);
}
std::string resources(const std::vector<std::string>& rows)
{
    return table("LOCAL_VRES_ID,NAME,ENABLE", "20,20,1", rows);
}

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct Ipc_Pages_E2E : Unit_On_Screen {
    ui_test::Ref_Face face{22, 24};
    Ipc_Pages_E2E() { extra_env = {{"UNIT_TRACE", "1"}}; }

    // A touch, and the unit done with its press and its release.
    void press(int page, int code)
    {
        const size_t from = app->line_count();
        tap(manifest_items(page).at(code));
        const int at = app->wait_line("menu-input-done", 20s, from);
        ASSERT_GE(at, 0) << "the press";
        ASSERT_GE(app->wait_line("menu-input-done", 20s, static_cast<size_t>(at) + 1), 0) << "the release";
    }
    void open(int page, int code, int shown)
    {
        const size_t from = app->line_count();
        ASSERT_NO_FATAL_FAILURE(press(page, code));
        ASSERT_GE(app->wait_line("menu: page " + std::to_string(shown) + " ", 20s, from), 0) << app->output();
    }
    // The columns holding ink of colour c in a band, first to last.
    static int ink_width(const ut::Screen& s, int x, int y, int w, uint16_t c)
    {
        int first = -1, last = -1;
        for (int i = x; i < x + w; i++)
            if (s.has_ink(i, y, 1, 40, c)) {
                if (first < 0) first = i;
                last = i;
            }
        return first < 0 ? 0 : last - first + 1;
    }
    // A text as the shipped font draws it (less the bearings at its ends);
    // "" an empty place.
    bool drawn(const ut::Screen& s, int x, int y, int w, uint16_t c, const std::string& text) const
    {
        const int seen = ink_width(s, x, y, w, c);
        return text.empty() ? seen == 0 : seen > 0 && std::abs(seen - face.width(u16(text))) <= 3;
    }
    // The list rows show these texts (row 0 first; "" an empty row).
    bool rows_show(const std::vector<std::string>& texts)
    {
        return wait_screen([&](const ut::Screen& s) {
            for (size_t r = 0; r < texts.size(); r++)
                if (!drawn(s, kRowX, 105 + 65 * static_cast<int>(r), kRowW, kRowText, texts[r])) return false;
            return true;
        });
    }
    std::string rows_seen()
    {
        const ut::Screen s = screen();
        std::string out;
        for (int r = 0; r < 5; r++) out += std::to_string(ink_width(s, kRowX, 105 + 65 * r, kRowW, kRowText)) + " ";
        return out + "pixels wide";
    }
    std::string widths(const std::vector<std::string>& texts)
    {
        std::string out = "want ";
        for (const auto& t : texts) out += std::to_string(t.empty() ? 0 : face.width(u16(t))) + " ";
        return out + ", seen " + rows_seen();
    }
    // Page 59's mark of row r: the ink of its "[X" or "[-", as wide as "[-".
    std::vector<bool> mark(int row)
    {
        const int w = face.width(u"[-");
        const ut::Screen s = screen();
        std::vector<bool> m;
        for (int j = 105 + 65 * row; j < 145 + 65 * row; j++)
            for (int i = kRowX; i < kRowX + w; i++) m.push_back(s.pixel(i, j) == kRowText);
        return m;
    }
    // The confirmation sprite's frame at (640, 85 + 65 x row).
    bool confirm_at(int row, bool shown) { return wait_osd(640 + 60, 85 + 65 * row, kSpriteFrame, shown); }
    // The beeper's pulses that lasted at least ms (the long beep lasts 500
    // unit ms; a short one 100).
    int pulses_of(int ms)
    {
        std::istringstream in(cmd("beeper"));
        long long at;
        std::string state, lasted;
        int n = 0;
        while (in >> at >> state >> lasted) n += state == "on" && lasted != "-" && atoi(lasted.c_str()) >= ms;
        return n;
    }
    void dip_to_installer()
    {
        const size_t from = app->line_count();
        for (const char* bits : {"1", "3", "2"}) cmd(std::string("mcu-dip ") + bits);
        ASSERT_GE(app->wait_line("menu: page 11 view 8 shown", 20s, from), 0) << app->output();
    }
};

TEST_F(Ipc_Pages_E2E, TheCameraListAndItsPagesFromTheMonitorListToTheInstallersPages)
{
    const std::string list = cameras({kPorch, kGarage});
    const std::string res = resources({"1,Front,1", "2,Back door,1", "3,Garden,0", "4,Side,1"});
    ASSERT_NO_FATAL_FAILURE(start_unit({}, kScale, {{IPC_MONRES_TABLE_FILE, list}, {MONRES_TABLE_FILE, res}}));
    ASSERT_GE(app->wait_line("camera list loaded: 2 cameras", 20s), 0) << app->output();
    struct stat st;
    ASSERT_EQ(stat(root.host(IPC_MONRES_TABLE_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the list holds passwords";
    EXPECT_EQ(root.read(IPC_MONRES_TABLE_FILE), list);
    EXPECT_EQ(app->output().find("tivok"), std::string::npos) << "no password in a line";
    ASSERT_TRUE(face.ok());
    // The fixtures' texts are told apart by their widths.
    ASSERT_GT(std::abs(face.width(u"[198.18.0.20] Porch") - face.width(u"[198.18.0.20] Gate")), 6);
    ASSERT_GT(std::abs(face.width(u"[Enable]") - face.width(u"[Disable]")), 6);

    // Page 2: the cameras before the door stations.
    cmd("touch 400 300");
    ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));
    size_t from = app->line_count();
    cmd("page-open 2");
    ASSERT_GE(app->wait_line("menu: page 2 shown", 20s, from), 0);
    EXPECT_TRUE(rows_show({"Porch", "Garage", "Front", "Back door", "Side"})) << widths({"Porch", "Garage", "Front", "Back door", "Side"});

    // The installer tab's "IPC Setting": page 54, DHCP matching on; the
    // picker's "Disable" writes parameter 184 = 0.
    ASSERT_NO_FATAL_FAILURE(dip_to_installer());
    ASSERT_NO_FATAL_FAILURE(open(11, 9, 54));
    const auto value_shows = [&](const std::string& text) {
        return wait_screen([&](const ut::Screen& s) { return drawn(s, kValueX, 300, kValueW, kValue, text); });
    };
    EXPECT_TRUE(value_shows("[Enable]"));
    ASSERT_NO_FATAL_FAILURE(open(54, 10, 12));
    ASSERT_NO_FATAL_FAILURE(open(12, 7, 54));
    EXPECT_TRUE(value_shows("[Disable]"));
    const auto dhcp = [&] { return io_test::value_in(root.read(IO_DATA_TABLE_FILE), ID_184_IPC_DHCP_Enable); };
    EXPECT_TRUE(ut::wait_until([&] { return strtoul(dhcp().c_str(), nullptr, 0) == 0 && !dhcp().empty(); }, 30s))
        << dhcp();

    // Page 57: the cameras as "[host] name"; in edit mode a row's name typed
    // anew changes that row alone.
    ASSERT_NO_FATAL_FAILURE(open(54, 9, 57));
    EXPECT_TRUE(rows_show({"[198.18.0.20] Porch", "[198.18.0.21] Garage", ""})) << widths({"[198.18.0.20] Porch", "[198.18.0.21] Garage", ""});
    from = app->line_count();
    ASSERT_NO_FATAL_FAILURE(press(57, 7));
    ASSERT_GE(app->wait_line("keypad: purpose 28 on the text keyboard, at most 20 characters", 20s, from), 0);
    cmd("keypad Gate");
    std::string renamed = list;
    renamed.replace(renamed.find("Porch,"), 6, "Gate,");
    EXPECT_TRUE(ut::wait_until([&] { return root.read(IPC_MONRES_TABLE_FILE) == renamed; }, 20s))
        << root.read(IPC_MONRES_TABLE_FILE);
    EXPECT_TRUE(rows_show({"[198.18.0.20] Gate", "[198.18.0.21] Garage"})) << widths({"[198.18.0.20] Gate", "[198.18.0.21] Garage"});
    // A name the row cannot hold: beep 2, the file as it was.
    const int shorts = pulses_of(1);
    from = app->line_count();
    ASSERT_NO_FATAL_FAILURE(press(57, 8));
    ASSERT_GE(app->wait_line("keypad: purpose 28", 20s, from), 0);
    cmd("keypad a,b");
    EXPECT_TRUE(ut::wait_until([&] { return pulses_of(1) >= shorts + 3; }, 20s)) << cmd("beeper");
    EXPECT_EQ(root.read(IPC_MONRES_TABLE_FILE), renamed);

    // Delete mode: the first touch marks the row, another row moves the
    // mark, switching to edit mode withdraws it; the same row touched twice
    // deletes the camera with the long beep.
    ASSERT_NO_FATAL_FAILURE(press(57, 267));
    ASSERT_NO_FATAL_FAILURE(press(57, 7));
    EXPECT_TRUE(confirm_at(0, true)) << "sprite 101 at (640, 85)";
    ASSERT_NO_FATAL_FAILURE(press(57, 8));
    EXPECT_TRUE(confirm_at(1, true)) << "moved to (640, 150)";
    EXPECT_TRUE(confirm_at(0, false));
    ASSERT_NO_FATAL_FAILURE(press(57, 266));
    EXPECT_TRUE(confirm_at(1, false)) << "withdrawn by the edit mode";
    ASSERT_NO_FATAL_FAILURE(press(57, 267));
    ASSERT_NO_FATAL_FAILURE(press(57, 8));
    EXPECT_EQ(root.read(IPC_MONRES_TABLE_FILE), renamed) << "one touch deletes nothing";
    const int longs = pulses_of(400 / kScale);
    ASSERT_NO_FATAL_FAILURE(press(57, 8));
    const std::string gate_only = cameras({"Gate" + kPorch.substr(5)});
    EXPECT_TRUE(ut::wait_until([&] { return root.read(IPC_MONRES_TABLE_FILE) == gate_only; }, 20s))
        << root.read(IPC_MONRES_TABLE_FILE);
    EXPECT_TRUE(rows_show({"[198.18.0.20] Gate", ""})) << widths({"[198.18.0.20] Gate", ""});
    EXPECT_TRUE(confirm_at(1, false));
    EXPECT_TRUE(ut::wait_until([&] { return pulses_of(400 / kScale) == longs + 1; }, 20s)) << cmd("beeper");

    // Page 59 from the installer tab's "Monitor list manage": every resource
    // with its mark; a touch switches its ENABLE value alone.
    ASSERT_NO_FATAL_FAILURE(open(57, 200, 54));
    ASSERT_NO_FATAL_FAILURE(open(54, 200, 11));
    ASSERT_NO_FATAL_FAILURE(open(11, 10, 59));
    EXPECT_TRUE(rows_show({"[X]Front", "[X]Back door", "[-]Garden", "[X]Side", ""})) << widths({"[X]Front", "[X]Back door", "[-]Garden", "[X]Side", ""});
    EXPECT_EQ(mark(0), mark(1));
    EXPECT_EQ(mark(0), mark(3));
    EXPECT_NE(mark(0), mark(2)) << "Garden is off";
    const std::vector<bool> on = mark(0), off = mark(2);
    ASSERT_NO_FATAL_FAILURE(press(59, 7));
    ASSERT_NO_FATAL_FAILURE(press(59, 9));
    const std::string switched = resources({"1,Front,0", "2,Back door,1", "3,Garden,1", "4,Side,1"});
    EXPECT_TRUE(ut::wait_until([&] { return root.read(MONRES_TABLE_FILE) == switched; }, 20s))
        << root.read(MONRES_TABLE_FILE);
    EXPECT_TRUE(ut::wait_until([&] { return mark(0) == off && mark(2) == on; }, 20s)) << "the rows redrawn";

    // Left, page 2 lists the resources enabled now.
    ASSERT_NO_FATAL_FAILURE(open(59, 200, 11));
    from = app->line_count();
    cmd("page-open 2");
    ASSERT_GE(app->wait_line("menu: page 2 shown", 20s, from), 0);
    EXPECT_TRUE(rows_show({"Gate", "Back door", "Garden", "Side", ""})) << widths({"Gate", "Back door", "Garden", "Side", ""});
}

}  // namespace
