// The IP camera pages of indoor_app on its simulated board. First over a
// camera list of two cameras and four video resources (one disabled): page 2
// lists the cameras first, the installer tab opens the camera settings (page
// 54) and its DHCP picker writes parameter 184, the camera list page (57)
// renames one camera and deletes another with two touches, and the monitor
// list's own page (59) switches resources on and off for page 2. Then with a
// simulated ONVIF camera (tools/ip_camera) beside the unit, each in a network
// namespace of its own: the search (page 60), the login (55), the camera's
// page (58) with its preview, and its view (56) from page 2 until the
// monitor time is over, a door call taking the screen, and a camera gone.
// Judged on the screen (the texts by their width in the shipped font, the
// camera's picture by the frame number in its band), the OSD plane (the
// sprites), the LEDs, the beeper, the camera's own log and the files. One
// unit walks each, its time four (with the camera twice) times as fast.
#include "unit_on_screen.h"

#include "camera_band.h"
#include "netns.h"

#include "net/registry/ip_directory.h"
#include "pages/monitor/ipc_list.h"

#include <dirent.h>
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
        ASSERT_GE(ut::wait_touch_taken(*app, from, 20s), 0) << "the touch's press and release";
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

// ---- the pages that talk to a camera ------------------------------------------

constexpr int kCameraScale = 2;  // the camera's key frames come every 2 s of its own time
const std::string kCameraPassword = "Qk3yZ7w";  // 7 characters: 7 asterisks, where the factory one shows 5
constexpr uint16_t kOsdLight = 0xC618, kOsdWhite = 0xFFFF, kOsdRed = 0xC986;

struct Ipc_Camera_E2E : Ipc_Pages_E2E {
    std::unique_ptr<ut::Netns_Group> net;
    std::unique_ptr<ut::Child> camera;
    ut::Sim_Probe probe{ctl};

    void SetUp() override
    {
        std::string why;
        if (!ut::netns_available(&why)) GTEST_SKIP() << why;
        net = std::make_unique<ut::Netns_Group>(2, "ipcp");
        ASSERT_TRUE(net->ok()) << net->error();
        camera = std::make_unique<ut::Child>(net->exec_argv(
            2, {"/usr/bin/python3", ut::source_path("tools/ip_camera/ip_camera.py"), "--ip", net->address_text(2),
                "--name", "Porch", "--password", kCameraPassword, "--profiles", "640x480,1280x720"}));
        ASSERT_GE(camera->wait_line("ip_camera: ready", 30s), 0) << camera->output();
        wrap_argv = [this](const std::vector<std::string>& argv) { return net->exec_argv(1, argv); };
    }
    size_t camera_says(const std::string& text)
    {
        size_t n = 0;
        for (const auto& l : camera->lines())
            if (l.find(text) != std::string::npos) n++;
        return n;
    }
    // The camera's frame number on the visible video screen: the picture
    // over the left 640 x 480, or zoomed out to 320 x 240 at (160, 120).
    int64_t number_shown(bool zoomed_out)
    {
        fb_shm::Snapshot shot;
        std::string why;
        if (!fb_shm::read_snapshot(root.host(fb_shm::kUnitPath), shot, why) || !fb_shm::geometry_fits(shot)) return -1;
        const size_t line = shot.word(fb_shm::W_LINE_LENGTH), pan = shot.word(fb_shm::W_PAN_Y);
        return camera_band::remote_view_band_number([&](int x, int y) {
            if (zoomed_out) x = 160 + x / 2, y = 120 + y / 2;
            const size_t at = (pan + static_cast<size_t>(y)) * line + static_cast<size_t>(x) * 2;
            return at + 1 < shot.video.size() ? shot.video[at] | shot.video[at + 1] << 8 : -1;
        });
    }
    ::testing::AssertionResult numbers_rise(bool zoomed_out = false)
    {
        int64_t first = -1;
        if (!ut::wait_until([&] { return (first = number_shown(zoomed_out)) > 0; }, 20s))
            return ::testing::AssertionFailure() << "no camera picture on the screen";
        if (!ut::wait_until([&] { return number_shown(zoomed_out) > first; }, 10s))
            return ::testing::AssertionFailure() << "the picture stands at " << first;
        return ::testing::AssertionSuccess();
    }
    // A value of a list row at x (page 55: 523, page 58: 423) in red, as
    // wide as its ink in the shipped font (short values such as "1" are
    // mostly bearings).
    bool value_shows(int x, int row, const std::string& text)
    {
        const int want = face.ink_width(u16(text));
        return wait_screen(
            [&](const ut::Screen& s) { return std::abs(ink_width(s, x, 105 + 65 * row, 770 - x, kValue) - want) <= 1; });
    }
    std::string value_seen(int x, int row)
    {
        return std::to_string(ink_width(screen(), x, 105 + 65 * row, 770 - x, kValue)) + " pixels wide";
    }
    // Touches item code of the page on screen and waits for page shown.
    void touch_to(int page, int code, int shown)
    {
        const size_t from = app->line_count();
        tap(manifest_items(page).at(code));
        ASSERT_GE(app->wait_line("menu: page " + std::to_string(shown) + " ", 20s, from), 0) << app->output();
    }
    // A keypad opened by a row of the page, the text typed and confirmed.
    void type(int page, int code, int purpose, const std::string& text)
    {
        const size_t from = app->line_count();
        ASSERT_NO_FATAL_FAILURE(press(page, code));
        ASSERT_GE(app->wait_line("keypad: purpose " + std::to_string(purpose) + " ", 20s, from), 0) << app->output();
        cmd("keypad " + text);
        ASSERT_GE(app->wait_line("menu: page " + std::to_string(page) + " ", 20s, from), 0) << app->output();
    }
    // The connecting sprite 114 at (230, 193) shown while the view starts,
    // then the camera's pictures.
    void view_starts()
    {
        EXPECT_TRUE(wait_osd(232, 193, kOsdLight, true)) << "sprite 114 at (230, 193)";
        EXPECT_TRUE(numbers_rise());
        EXPECT_TRUE(wait_osd(232, 193, kOsdLight, false)) << "sprite 114 removed";
        EXPECT_TRUE(probe.wait_leds("shown: blue")) << probe.leds();
    }
    // The view opened since the unit's line `from` ends by itself after its
    // seconds: back on page 2, a count-down line a second from its time,
    // the LEDs green.
    void view_ends_by_itself(size_t from, int seconds)
    {
        const int opened = app->wait_line("menu: page 56 ", 1s, from);
        ASSERT_GE(opened, 0);
        const int back = app->wait_line("menu: page 2 shown", std::chrono::seconds(2 * seconds + 10),
                                        static_cast<size_t>(opened));
        ASSERT_GE(back, 0) << app->output();
        const auto lines = app->lines();
        std::vector<std::string> counted;
        // (The stream's own prints leave a line unended at times: a count may
        // follow other text.)
        for (int i = opened; i < back; i++) {
            const size_t at = lines[static_cast<size_t>(i)].find("IPC_monitor_time: = ");
            if (at != std::string::npos) counted.push_back(lines[static_cast<size_t>(i)].substr(at));
        }
        EXPECT_EQ(counted.size(), static_cast<size_t>(seconds)) << "a second a line";
        if (!counted.empty()) EXPECT_EQ(counted.front(), "IPC_monitor_time: = " + std::to_string(seconds));
        EXPECT_TRUE(probe.wait_leds("shown: green lit")) << probe.leds();
    }
    off_t clip_size(const std::string& clip)
    {
        struct stat st{};
        return stat(root.host("/mnt/sdcard/video/" + clip).c_str(), &st) == 0 ? st.st_size : -1;
    }
    std::vector<std::string> clips()
    {
        std::vector<std::string> out;
        DIR* d = opendir(root.host("/mnt/sdcard/video").c_str());
        while (dirent* e = d != nullptr ? readdir(d) : nullptr)
            if (strstr(e->d_name, ".avi") != nullptr) out.push_back(e->d_name);
        if (d != nullptr) closedir(d);
        return out;
    }
};

TEST_F(Ipc_Camera_E2E, SearchLoginPreviewSaveAndWatchACameraUntilItsTimeIsOver)
{
    // Parameter 52 at the settings page's least, 30 s (15 s of the host's,
    // room for the steps within a view on a loaded host); clips recorded.
    ASSERT_NO_FATAL_FAILURE(start_unit(
        {{ID_52_MONITOR_TIME_LIMIT, "30"}, {ID_175_AUTO_RECORD_ENABLE, "1"}}, kCameraScale,
        {{"/mnt/nand1-1/route.sh", "#!/bin/sh\n/sbin/ifconfig wlan0 " + net->address_text(1) + " up #ip\n"}}));
    ASSERT_GE(app->wait_line("camera list loaded: 0 cameras", 20s), 0) << app->output();
    ASSERT_TRUE(face.ok());
    const std::string porch = "[" + net->address_text(2) + "] Porch";
    const std::string url = "http://" + net->address_text(2) + "/onvif/device_service";
    cmd("touch 400 300");
    ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));

    // The search: the busy sprite while it runs, then the camera's row.
    ASSERT_NO_FATAL_FAILURE(dip_to_installer());
    ASSERT_NO_FATAL_FAILURE(open(11, 9, 54));
    size_t from = app->line_count();
    tap(manifest_items(54).at(7));
    EXPECT_TRUE(wait_osd(755, 40, kOsdLight, true)) << "the busy sprite at (750, 20)";
    ASSERT_GE(app->wait_line("onvif_device_discovery: 1 devices", 20s, from), 0) << app->output();
    EXPECT_TRUE(wait_osd(755, 40, kOsdLight, false));
    EXPECT_TRUE(rows_show({porch, ""})) << widths({porch, ""});

    // The login page with the camera's address and the defaults: its
    // password (the factory "tivok") is not the camera's, beep 2, page 55
    // stays; typed anew it logs in to channel 1's 1280 x 720 stream, which
    // is marked and refused.
    ASSERT_NO_FATAL_FAILURE(touch_to(60, 7, 55));
    EXPECT_TRUE(value_shows(523, 0, net->address_text(2))) << value_seen(523, 0);
    EXPECT_TRUE(value_shows(523, 1, "admin")) << value_seen(523, 1);
    EXPECT_TRUE(value_shows(523, 2, "*****")) << value_seen(523, 2);
    EXPECT_TRUE(value_shows(523, 3, "1")) << value_seen(523, 3);
    int shorts = pulses_of(1);
    from = app->line_count();
    ASSERT_NO_FATAL_FAILURE(press(55, 11));
    ASSERT_GE(app->wait_line("camera login: " + net->address_text(2) + " did not take the login", 20s, from), 0)
        << app->output();
    EXPECT_TRUE(ut::wait_until([&] { return pulses_of(1) >= shorts + 3; }, 20s)) << cmd("beeper");
    EXPECT_LT(app->wait_line("menu: page 58 ", 0ms, from), 0);
    ASSERT_NO_FATAL_FAILURE(type(55, 9, 27, kCameraPassword));
    EXPECT_TRUE(value_shows(523, 2, "*******")) << value_seen(523, 2);
    ASSERT_NO_FATAL_FAILURE(touch_to(55, 11, 58));
    EXPECT_TRUE(value_shows(423, 0, "Porch")) << value_seen(423, 0);
    EXPECT_TRUE(value_shows(423, 1, "1")) << value_seen(423, 1);
    EXPECT_TRUE(value_shows(423, 2, "1280*720")) << value_seen(423, 2);
    EXPECT_TRUE(wait_osd(700, 215, kOsdWhite, true)) << "sprite 160 at (640, 215)";
    EXPECT_EQ(osd_pixel(645, 250), kOsdRed);
    for (const int row : {7, 11}) {
        shorts = pulses_of(1);
        ASSERT_NO_FATAL_FAILURE(press(58, row));
        EXPECT_TRUE(ut::wait_until([&] { return pulses_of(1) >= shorts + 3; }, 20s)) << "row " << row << " beeps 2";
    }
    EXPECT_EQ(app->output().find("keypad: purpose 25"), std::string::npos);

    // Channel 0: 640 x 480. Named anew and previewed: the camera's pictures.
    ASSERT_NO_FATAL_FAILURE(touch_to(58, 200, 55));
    ASSERT_NO_FATAL_FAILURE(touch_to(55, 10, 12));
    ASSERT_NO_FATAL_FAILURE(touch_to(12, 7, 55));
    EXPECT_TRUE(value_shows(523, 3, "0")) << value_seen(523, 3);
    ASSERT_NO_FATAL_FAILURE(touch_to(55, 11, 58));
    EXPECT_TRUE(value_shows(423, 2, "640*480")) << value_seen(423, 2);
    EXPECT_TRUE(wait_osd(700, 215, kOsdWhite, false)) << "no sprite 160";
    ASSERT_NO_FATAL_FAILURE(type(58, 7, 25, "PorchCam"));
    EXPECT_TRUE(value_shows(423, 0, "PorchCam")) << value_seen(423, 0);
    ASSERT_NO_FATAL_FAILURE(touch_to(58, 10, 56));
    ASSERT_NO_FATAL_FAILURE(view_starts());
    // A clip of the preview, ended with the view: named after the camera
    // being added (nothing has been read from the camera list yet).
    from = app->line_count();
    ASSERT_NO_FATAL_FAILURE(press(56, 208));
    ASSERT_GE(app->wait_line("[screen] inform 8 len=1 data=01", 20s, from), 0) << app->output();
    // Left once the clip holds pictures (from the camera's next key frame on).
    std::string clip;
    ASSERT_TRUE(ut::wait_until([&] { return !clips().empty() && !(clip = clips()[0]).empty(); }, 20s));
    const off_t started = clip_size(clip);
    EXPECT_TRUE(ut::wait_until([&] { return clip_size(clip) > started; }, 20s)) << "no picture in the clip";
    ASSERT_NO_FATAL_FAILURE(touch_to(56, 212, 58));
    EXPECT_TRUE(ut::wait_until(
        [&] { return root.read("/mnt/nand1-2/call_record_table.csv").find("PorchCam,") != std::string::npos; }, 20s))
        << root.read("/mnt/nand1-2/call_record_table.csv");
    EXPECT_TRUE(probe.wait_leds("shown: green lit")) << probe.leds();
    EXPECT_TRUE(ut::wait_until([&] { return camera_says("rtsp /profile_0 end") == 1; }, 20s)) << "the stream ended";

    // Saved: the camera's row, the long beep, back on the search's page
    // without the camera.
    const int longs = pulses_of(200);
    ASSERT_NO_FATAL_FAILURE(touch_to(58, 11, 60));
    const std::string saved = cameras({"PorchCam,admin," + kCameraPassword + ",0," + url + ",Porch"});
    EXPECT_EQ(root.read(IPC_MONRES_TABLE_FILE), saved);
    EXPECT_TRUE(ut::wait_until([&] { return pulses_of(200) == longs + 1; }, 20s)) << cmd("beeper");
    EXPECT_TRUE(rows_show({""})) << widths({""});

    // By its address typed on page 55, saved again (DHCP matching on, the
    // same camera id): its row replaced.
    ASSERT_NO_FATAL_FAILURE(touch_to(60, 200, 54));
    ASSERT_NO_FATAL_FAILURE(touch_to(54, 8, 55));
    EXPECT_TRUE(value_shows(523, 0, "")) << value_seen(523, 0);
    ASSERT_NO_FATAL_FAILURE(type(55, 7, 29, net->address_text(2)));
    ASSERT_NO_FATAL_FAILURE(type(55, 9, 27, kCameraPassword));
    ASSERT_NO_FATAL_FAILURE(touch_to(55, 10, 12));
    ASSERT_NO_FATAL_FAILURE(touch_to(12, 7, 55));
    ASSERT_NO_FATAL_FAILURE(touch_to(55, 11, 58));
    ASSERT_NO_FATAL_FAILURE(touch_to(58, 11, 54));
    EXPECT_EQ(root.read(IPC_MONRES_TABLE_FILE), cameras({"Porch,admin," + kCameraPassword + ",0," + url + ",Porch"}));

    // Watched from page 2: zoomed out to half and back, a clip recorded, and
    // the view over by itself at the monitor time's end (30 s), the clip
    // kept and named after the camera, page 2 again and the LEDs green.
    from = app->line_count();
    cmd("page-open 2");
    ASSERT_GE(app->wait_line("menu: page 2 shown", 20s, from), 0);
    EXPECT_TRUE(rows_show({"Porch"})) << widths({"Porch"});
    ASSERT_NO_FATAL_FAILURE(touch_to(2, 7, 56));
    ASSERT_NO_FATAL_FAILURE(view_starts());
    ASSERT_NO_FATAL_FAILURE(press(56, 208));
    // The zoom item's sprites: a magnifier's ring (both) with a "-" (162,
    // zoomed in) or a "+" (161).
    const auto zoom_sprite = [&](int n) {
        return ut::wait_until(
            [&] { return osd_pixel(682, 38) == kOsdWhite && (osd_pixel(672, 34) == kOsdWhite) == (n == 161); }, 20s);
    };
    EXPECT_TRUE(zoom_sprite(162)) << "zoomed in";
    ASSERT_NO_FATAL_FAILURE(press(56, 237));
    EXPECT_TRUE(zoom_sprite(161)) << "zoomed out";
    EXPECT_TRUE(numbers_rise(true)) << "at 320 x 240 in the middle";
    ASSERT_NO_FATAL_FAILURE(press(56, 237));
    EXPECT_TRUE(zoom_sprite(162));
    EXPECT_TRUE(numbers_rise());
    ASSERT_NO_FATAL_FAILURE(view_ends_by_itself(from, 30));
    EXPECT_EQ(clips().size(), 2u) << "the preview's clip and this one kept";
    EXPECT_TRUE(ut::wait_until(
        [&] { return root.read("/mnt/nand1-2/call_record_table.csv").find("Porch,") != std::string::npos; }, 20s))
        << root.read("/mnt/nand1-2/call_record_table.csv");
    for (const std::string& clip : clips()) {
        ut::Child probe_clip({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                              "stream=codec_name,width,height:format=format_name", "-of", "csv=p=0",
                              root.host("/mnt/sdcard/video/" + clip)});
        probe_clip.wait_exit(30s);
        EXPECT_NE(probe_clip.output().find("h264,640,480"), std::string::npos) << clip << ": " << probe_clip.output();
        EXPECT_NE(probe_clip.output().find("avi"), std::string::npos) << clip << ": " << probe_clip.output();
    }

    // A door call takes the screen from the view: the stream stops before
    // the door station's camera opens, and that camera shows.
    ASSERT_NO_FATAL_FAILURE(touch_to(2, 7, 56));
    EXPECT_TRUE(numbers_rise());
    from = app->line_count();
    cmd("bus-call door1");
    const int camera_open = app->wait_line("OpenV4LDevice", 20s, from);
    ASSERT_GE(camera_open, 0) << app->output();
    const int view_stop = app->wait_line("<api_h264_show_stop>", 1s, from);
    EXPECT_GE(view_stop, 0);
    EXPECT_LT(view_stop, camera_open) << "the stream stops first";
    EXPECT_TRUE(ut::wait_until([&] { return camera_band::screen_band(root).ok && camera_band::screen_band(root).address != 0; }, 20s))
        << "the door camera's picture";
    EXPECT_TRUE(ut::wait_until([&] { return camera_says("rtsp /profile_0 end") == 3; }, 20s)) << "its stream ended";
    cmd("bus-hang-up door1");
    ASSERT_GE(app->wait_line("call record: row", 20s, from), 0) << app->output();

    // The camera gone: its row beeps 2 and page 2 stays.
    camera.reset();
    from = app->line_count();
    cmd("page-open 2");
    ASSERT_GE(app->wait_line("menu: page 2 shown", 20s, from), 0);
    shorts = pulses_of(1);
    ASSERT_NO_FATAL_FAILURE(press(2, 7));
    ASSERT_GE(app->wait_line("monitor list: the camera \"Porch\" cannot be reached", 20s, from), 0) << app->output();
    EXPECT_TRUE(ut::wait_until([&] { return pulses_of(1) >= shorts + 3; }, 20s)) << cmd("beeper");
    EXPECT_LT(app->wait_line("menu: page 56 ", 0ms, from), 0) << app->output();

    EXPECT_EQ(app->output().find(kCameraPassword), std::string::npos) << "no password in a line";
}


// A monitor time below the view's least (parameter 52 at 6, as a remote
// write may leave it): the view lasts 10 s, a line a second, and ends by
// itself on page 2 with the LEDs green.
TEST_F(Ipc_Camera_E2E, AMonitorTimeBelowTenSecondsGivesTheViewTen)
{
    const std::string url = "http://" + net->address_text(2) + "/onvif/device_service";
    ASSERT_NO_FATAL_FAILURE(start_unit(
        {{ID_52_MONITOR_TIME_LIMIT, "6"}}, kCameraScale,
        {{"/mnt/nand1-1/route.sh", "#!/bin/sh\n/sbin/ifconfig wlan0 " + net->address_text(1) + " up #ip\n"},
         {IPC_MONRES_TABLE_FILE, cameras({"Porch,admin," + kCameraPassword + ",0," + url + ",Porch"})}}));
    ASSERT_GE(app->wait_line("camera list loaded: 1 cameras", 20s), 0) << app->output();
    cmd("touch 400 300");
    ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));
    size_t from = app->line_count();
    cmd("page-open 2");
    ASSERT_GE(app->wait_line("menu: page 2 shown", 20s, from), 0);
    // (Its pictures are the longer test's: 5 s of the host's may end before
    // a loaded host shows one.)
    from = app->line_count();
    ASSERT_NO_FATAL_FAILURE(touch_to(2, 7, 56));
    ASSERT_NO_FATAL_FAILURE(view_ends_by_itself(from, 10));
}

}  // namespace
