// The SIP configuration page (page 38) through indoor_app on its simulated
// board, the unit in network namespace 1 (198.18.0.1, wlan0 up) beside
// tools/account_server in namespace 2 (198.18.0.2), which is the unit's SIP
// server and all three of its account servers. Judged: the rows as the
// shipped font draws them, the QR code as zbarimg reads it, the settings
// file's bytes, the account server's requests in order, what the SIP agent
// (the simulator's `sip` part) is asked, the beeper and parameter 188.
#include "netns.h"
#include "unit_on_screen.h"

#include "base/supervise/device_identity.h"
#include "call/sip_config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace page_e2e;

constexpr int kScale = 10;
const std::string kServer = "198.18.0.2";
constexpr uint16_t kValueColour = 0xF000, kLabelColour = 0x5ACB;
constexpr int kValueX = 523, kValueW = 247, kLabelX = 273, kLabelW = 250;
constexpr int kStatusX = 273, kStatusY = 430, kStatusW = 497;
constexpr uint16_t kPickerBand = 0x3A0B;


struct Cfg {
    std::string server = kServer, account = "1001", password = "secret77", mon = "1234", call = "5678",
                divert = "2002", div_pwd = "4321", server_ip = kServer, hosts = kServer;
    std::string text() const
    {
        return "# sipcfg.cfg\r\n\r\n"
               "[server]\t\t= " + server + "\r\n"
               "[port]\t\t    = 5060\r\n"
               "[divert]\t\t= " + divert + "\r\n"
               "[account]\t\t= " + account + "\r\n"
               "[password]\t    = " + password + "\r\n"
               "[monCode]\t\t= " + mon + "\r\n"
               "[callCode]\t    = " + call + "\r\n"
               "[div_pwd]\t\t= " + div_pwd + "\r\n"
               "[serverIp]\t    = " + server_ip + "\r\n"
               "[QEL_AUTO_REG_SERVER_IPADD0]\t\t= " + hosts + "\r\n"
               "[QEL_AUTO_REG_SERVER_IPADD1]\t\t= " + hosts + "\r\n"
               "[QEL_AUTO_REG_SERVER_IPADD2]\t\t= " + hosts + "\r\n"
               "[QEL_AUTO_REG_SERVER_IP0]\t\t    = " + hosts + "\r\n"
               "[QEL_AUTO_REG_SERVER_IP1]\t\t    = " + hosts + "\r\n"
               "[QEL_AUTO_REG_SERVER_IP2]\t\t    = " + hosts + "\r\n";
    }
};

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct Sip_Page_E2E : Unit_On_Screen {
    Sip_Page_E2E() { extra_env = {{"UNIT_TRACE", "1"}}; }
    std::unique_ptr<ut::Netns_Group> net;
    std::unique_ptr<ut::Child> server;
    ui_test::Ref_Face face{22, 24};
    std::map<int, Rect> items;

    void up(const std::string& accounts, int scale = kScale)
    {
        net = std::make_unique<ut::Netns_Group>(2);
        ASSERT_TRUE(net->ok()) << net->error();
        const std::string file = root.dir() + "/accounts";
        FILE* f = fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(accounts.c_str(), f);
        fclose(f);
        ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        server = std::make_unique<ut::Child>(net->exec_argv(
            2, {ut::build_path("tools/account_server/account_server"), "--accounts", file, "--addr", kServer,
                "--multiplier", "0x9E3779B1"}));
        ASSERT_GE(server->wait_line("listening on", 20s), 0) << server->output();
        wrap_argv = [&](const std::vector<std::string>& argv) { return net->exec_argv(1, argv); };
        // On a network: the Wi-Fi task joins the saved "Home" (the server is
        // resolved only while it is connected).
        before_app = {"ap-add Home open level 70"};
        ASSERT_NO_FATAL_FAILURE(start_unit({{ID_152_WIFI_SWITCH, "1"}}, scale,
                                           {{"/mnt/nand1-1/route.sh", "/sbin/ifconfig wlan0 " + net->address_text(1) + " up #ip\n"},
                                            {SIP_CONFIG_FILE, Cfg().text()},
                                            {"/mnt/nand1-2/wifi_ssid.txt",
                                             "[WIFI CONFIG]\n[SSID]=Home[PWD]=[END]\n[SSID]=[PWD]=[END]\n[SSID]=[PWD]=[END]\n"}}));
        ASSERT_GE(app->wait_line("link up: \"Home\"", 60s), 0) << app->output();
        ASSERT_TRUE(face.ok());
        items = manifest_items(38);
        const size_t from = app->line_count();
        cmd("touch 400 300");
        ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));
        // The wake taken before page 38 opens: a late one would press its row 3.
        ASSERT_GE(ut::wait_touch_taken(*app, from, 20s), 0) << "the wake's press and release";
        ASSERT_NE(page_input("page-open 38").find("page-open 38: 1"), std::string::npos) << app->output();
    }

    // A text as the shipped font draws it: as wide as its glyphs' advances
    // (less the bearings at its ends).
    bool drawn(const ut::Screen& s, int x, int y, int w, uint16_t c, const std::string& text) const
    {
        const int seen = ink_width(s, x, y, w, 40, c), want = face.width(u16(text));
        return seen > 0 && std::abs(seen - want) <= 5;
    }
    bool row_shows(int row, const std::string& label, const std::string& value)
    {
        const int y = 105 + 65 * row;
        return wait_screen([&](const ut::Screen& s) {
            return drawn(s, kLabelX, y, kLabelW, kLabelColour, label) &&
                   (value.empty() ? !s.has_ink(kValueX, y, kValueW, 40, kValueColour)
                                  : drawn(s, kValueX, y, kValueW, kValueColour, value));
        });
    }
    bool status_shows(const std::string& text)
    {
        return wait_screen([&](const ut::Screen& s) { return drawn(s, kStatusX, kStatusY, kStatusW, kValueColour, text); });
    }
    void touch_row(int row) { tap(items.at(7 + row)); }
    // A row's keypad, open once the unit says so.
    void open_keypad(int row, int purpose)
    {
        const size_t from = app->line_count();
        touch_row(row);
        ASSERT_GE(app->wait_line("keypad: purpose " + std::to_string(purpose) + " ", 20s, from), 0) << app->output();
    }
    void touch(int item) { tap(items.at(item)); }

    // The account server's requests since line from: "cmd=N account=A".
    std::vector<std::string> asked(size_t from)
    {
        std::vector<std::string> out;
        const auto lines = server->lines();
        for (size_t i = from; i < lines.size(); i++) {
            const size_t at = lines[i].find("cmd=");
            if (at == std::string::npos) continue;
            const size_t end = lines[i].find(' ', lines[i].find("account=", at));
            out.push_back(lines[i].substr(at, end - at));
        }
        return out;
    }
    bool server_lines(size_t from, size_t n)
    {
        return ut::wait_until([&] { return asked(from).size() >= n; }, 30s);
    }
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
    bool heard(int before, int n)
    {
        return ut::wait_until([&] {
            bool quiet = false;
            return beeps(&quiet) >= before + n && quiet;
        }, 20s);
    }
    int registers() { return atoi(cmd("sip-count 34").c_str()); }
    // A page input typed on the simulator: the unit's line for it.
    std::string page_input(const std::string& line)
    {
        const size_t from = app->line_count();
        cmd(line);
        const int at = app->wait_line("page input: " + line.substr(0, line.find(' ')), 20s, from);
        return at < 0 ? std::string() : app->lines()[static_cast<size_t>(at)];
    }
    std::string file() { return root.read(SIP_CONFIG_FILE); }
    std::string tail()
    {
        const std::string o = app->output();
        return o.substr(o.size() > 4000 ? o.size() - 4000 : 0);
    }
    std::string sc_band() { return "band colour " + std::to_string(screen().pixel(5, 30)); }
    // A beep pattern's sounding: a new one of at least ms (the long beep of
    // pattern 6 sounds 500 ms, the short ones 50 ms).
    bool heard_long(int before, long long ms)
    {
        return ut::wait_until([&] {
            std::istringstream in(cmd("beeper"));
            long long at;
            std::string state, lasted;
            int on = 0;
            bool found = false;
            while (in >> at >> state >> lasted)
                if (state == "on" && ++on > before && lasted != "-" && atoll(lasted.c_str()) >= ms) found = true;
            return found;
        }, 20s);
    }
    bool file_is(const std::string& want)
    {
        return ut::wait_until([&] { return root.exists(SIP_CONFIG_FILE) && file() == want; }, 20s);
    }
};

// The rows, the QR code, parameter 188, the Home ID typed, the divert
// password refused, changed on the account server, refused by it, and
// stored alone once the SIP server is none of the account servers.
TEST_F(Sip_Page_E2E, RowsQrCodeAndEditsReachTheFileAndTheAccountServer)
{
    UT_REQUIRE_NETNS();
    ASSERT_NO_FATAL_FAILURE(up("1001 secret77 2\n2002 4321 3\n"));
    const std::string stars = "***************";
    EXPECT_TRUE(row_shows(0, "USER NAME", "2002"));
    EXPECT_TRUE(row_shows(1, "PASSWORD", stars));
    EXPECT_TRUE(row_shows(2, "DOMAIN", kServer));
    EXPECT_TRUE(row_shows(3, "Manual registration", ""));
    EXPECT_TRUE(row_shows(4, "Use Default", ""));

    // The account as the phone app reads it; the server's text while it is
    // not resolved (nothing resolves it before the Wi-Fi task's connection).
    cmd("screen --lcd-on qr.png");
    ut::Child zbar({"/usr/bin/zbarimg", "-q", "--raw", root.host("/sim/qr.png")});
    EXPECT_EQ(zbar.wait_exit(30s), 0) << zbar.output();
    EXPECT_NE(zbar.output().find("<USER>2002</USER><PSW>4321</PSW><DOMAIN>198.18.0.2</DOMAIN><HOME ID>1001</HOME ID>"
                                 "<MON CODE>1234</MON CODE><CALL CODE>5678</CALL CODE>"),
              std::string::npos)
        << zbar.output();

    touch(201);
    EXPECT_TRUE(row_shows(0, "Monitor Code", "1234"));
    EXPECT_TRUE(row_shows(1, "Call Code", "5678"));
    EXPECT_TRUE(row_shows(2, "Home ID", "1001"));
    EXPECT_TRUE(row_shows(3, "Home password", stars));
    EXPECT_TRUE(row_shows(4, "Sip port", "5060"));
    touch(201);
    EXPECT_TRUE(row_shows(0, "Auto mute support", "[Disable]"));

    // Row 10: the picker's "Enable" (its second option) stores parameter 188.
    touch_row(0);
    // The picker's own title band (its panel colour), then its second option.
    ASSERT_TRUE(wait_screen([&](const ut::Screen& sc) { return sc.pixel(5, 30) == kPickerBand; })) << sc_band();
    const std::map<int, Rect> picker = manifest_items(12);
    tap(picker.at(8));
    ASSERT_TRUE(wait_screen([&](const ut::Screen& sc) { return sc.pixel(5, 30) != kPickerBand; }));
    EXPECT_TRUE(ut::wait_until([&] { return strtol(io_test::value_in(root.read(IO_DATA_TABLE_FILE), 188).c_str(), nullptr, 0) == 1; }, 30s))
        << io_test::value_in(root.read(IO_DATA_TABLE_FILE), 188);
    EXPECT_TRUE(row_shows(0, "Auto mute support", "[Enable]")) << tail();

    // Home ID on the text keypad, saved as the page is left.
    touch(202);
    ASSERT_TRUE(row_shows(2, "Home ID", "1001"));
    ASSERT_NO_FATAL_FAILURE(open_keypad(2, 10));
    EXPECT_NE(page_input("keypad 3003").find(": 1"), std::string::npos);
    EXPECT_TRUE(row_shows(2, "Home ID", "3003"));

    // The divert password: "12a4" refused (beep 2: three short), nothing asked.
    touch(202);
    ASSERT_TRUE(row_shows(1, "PASSWORD", stars));
    size_t from = server->line_count();
    ASSERT_NO_FATAL_FAILURE(open_keypad(1, 33));
    int before = beeps();
    page_input("keypad 12a4");
    EXPECT_TRUE(heard(before, 3)) << cmd("beeper");
    // On the account server: command 3 with the old and the new password.
    ASSERT_NO_FATAL_FAILURE(open_keypad(1, 33));
    before = beeps();
    page_input("keypad 1234");
    ASSERT_TRUE(server_lines(from, 1)) << server->output();
    EXPECT_EQ(asked(from), std::vector<std::string>{"cmd=3 account=2002"});
    EXPECT_NE(server->output().find("password=<4 chars> new=<4 chars> check=ok result=0 (password changed)"),
              std::string::npos)
        << server->output();
    EXPECT_TRUE(heard_long(before, 400)) << "beep 6: one long\n" << cmd("beeper");
    EXPECT_TRUE(ut::wait_until([&] { return file().find("[div_pwd]\t\t= 1234\r\n") != std::string::npos; }, 20s));
    // The server fails: beep 2, the password before is kept.
    from = server->line_count();
    server->write_stdin("fault db-error\n");
    ASSERT_GE(server->wait_line("fault db-error set", 10s), 0);
    ASSERT_NO_FATAL_FAILURE(open_keypad(1, 33));
    before = beeps();
    page_input("keypad 5555");
    ASSERT_TRUE(server_lines(from, 1)) << server->output();
    EXPECT_TRUE(heard(before, 3)) << cmd("beeper");

    // Another SIP server, none of the account servers: "7777" only stored.
    ASSERT_NO_FATAL_FAILURE(open_keypad(2, 7));
    page_input("keypad 198.18.0.77");
    EXPECT_TRUE(row_shows(2, "DOMAIN", "198.18.0.77"));
    from = server->line_count();
    ASSERT_NO_FATAL_FAILURE(open_keypad(1, 33));
    page_input("keypad 7777");
    touch(200);
    Cfg want;
    want.account = "3003";
    want.server = want.server_ip = "198.18.0.77";
    want.div_pwd = "7777";
    EXPECT_TRUE(file_is(want.text())) << file();
    EXPECT_TRUE(asked(from).empty()) << server->output();
    struct stat st {};
    ASSERT_EQ(stat(root.host(SIP_CONFIG_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const char* secret : {"secret77", "4321", "1234", "5555", "7777"})
        EXPECT_EQ(app->output().find(std::string("= ") + secret), std::string::npos) << secret;
}

// Manual registration and its answers on the status line, then "Use
// Default": the default accounts cleared and restored on servers 0, 1 and
// 2 in order, the status by the last answer.
TEST_F(Sip_Page_E2E, ManualRegistrationAndUseDefaultShowTheAnswers)
{
    UT_REQUIRE_NETNS();
    // At x5: a step's touch, register, status and the agent's report fit in
    // the registration window's 25 s of unit time (5 s of the host's) on a
    // loaded host too.
    ASSERT_NO_FATAL_FAILURE(up("1001 secret77 2\n2002 4321 3\n", 5));
    ASSERT_TRUE(row_shows(3, "Manual registration", ""));
    struct Step {
        const char* agent;  // the agent's report after the register
        const char* status; // what the status line then shows ("" as before)
        const char* line;   // the unit's line for it
    };
    const Step steps[] = {
        {"sip-reg fail 2", "Register fail, bad credentials", "Get_SipReg_ErrCode: LinphoneReasonBadCredentials"},
        {"sip-reg fail 1", "Register fail, no respose", "Get_SipReg_ErrCode: LinphoneReasonNoResponse"},
        {"sip-reg fail 401", "", "------Get_SipReg_ErrCode: 401"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.agent);
        const size_t from = server->line_count();
        const int before = registers();
        touch_row(3);
        // The Wi-Fi task's minute poll registers as well while the account is
        // not registered: one register or more.
        EXPECT_TRUE(ut::wait_until([&] { return registers() > before; }, 20s)) << cmd("sip-sent 34") << tail();
        EXPECT_TRUE(status_shows("Registration in progress"));
        ASSERT_TRUE(server_lines(from, 2)) << server->output();
        EXPECT_EQ(asked(from), (std::vector<std::string>{"cmd=5 account=1001", "cmd=5 account=2002"}));
        const size_t at = app->line_count();
        cmd(s.agent);
        ASSERT_GE(app->wait_line(s.line, 20s, at), 0) << app->output();
        if (s.status[0] != '\0') EXPECT_TRUE(status_shows(s.status));
        else EXPECT_TRUE(status_shows("Registration in progress"));
    }
    // The window (25 unit seconds) ends: the agent is asked for the state, and
    // its answer "registered" is shown.
    const size_t at = app->line_count();
    ASSERT_GE(app->wait_line("MSG_7_BRD_SUB_MANUAL_REGISTER_TIMEOUT", 30s, at), 0) << app->output();
    cmd("sip-reg-state ok");
    EXPECT_TRUE(status_shows("Registered"));

    // Use Default: per server 0, 1, 2 (all the test's) command 5 for the
    // account and the divert account, then command 6 for both. The first pass
    // creates the default accounts, the last finds them so: "Register exist!".
    // The unit's default accounts: from the serial number its board gave it.
    const std::string sn = root.read("/mnt/nand1-1/mfg_sn");
    ASSERT_NE(sn.find("#mfg_sn "), std::string::npos) << sn;
    const std::string user = sn.substr(sn.find("#mfg_sn ") + 8, 12);
    std::string divert = user;
    divert[1] = 'e';
    char user_pwd[6], divert_pwd[6];
    sip_default_password(user.c_str(), user_pwd);
    sip_default_password(divert.c_str(), divert_pwd);
    const std::string user_password = user_pwd, divert_password = divert_pwd;
    const std::string a = "account=" + user, d = "account=" + divert;
    std::vector<std::string> pass = {"cmd=5 " + a, "cmd=5 " + d, "cmd=6 " + a, "cmd=6 " + d}, all;
    for (int i = 0; i < 3; i++) all.insert(all.end(), pass.begin(), pass.end());
    size_t from = server->line_count();
    int before = registers();
    touch_row(4);
    ASSERT_TRUE(server_lines(from, 12)) << server->output();
    EXPECT_EQ(asked(from), all);
    EXPECT_TRUE(status_shows("Register exist!"));
    // The register names the default account (the minute poll's too, once
    // the default accounts are stored).
    EXPECT_TRUE(ut::wait_until(
        [&] {
            const std::string sent = cmd("sip-sent 34");
            const size_t last = sent.rfind("register ");
            return registers() > before && last != std::string::npos && sent.find(user, last) != std::string::npos;
        },
        20s))
        << cmd("sip-sent 34") << tail();
    Cfg want;
    want.account = user;
    want.password = user_password;
    want.divert = divert;
    want.div_pwd = divert_password;
    want.mon = "5831";  // the default file's codes
    want.call = "6927";
    EXPECT_TRUE(file_is(want.text())) << file();
    EXPECT_TRUE(row_shows(0, "USER NAME", divert));
    // The server's database fails: "Register error!".
    server->write_stdin("fault db-error\n");
    ASSERT_GE(server->wait_line("fault db-error set", 10s), 0);
    from = server->line_count();
    touch_row(4);
    ASSERT_TRUE(server_lines(from, 12)) << server->output() << tail();
    EXPECT_TRUE(status_shows("Register error!"));
}

}  // namespace
