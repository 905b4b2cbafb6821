// The SIP account store's calls around the configuration page, in the
// test's process with the screen task, the simulator's `sip` part as the
// SIP agent and tools/account_server on a loopback address of its own:
// the re-registration on each Wi-Fi connection, the access codes' keypad
// check, and the restore and production reload (the file's bytes, the
// account servers' requests in order).
#include "call/sip_config.h"

#include "base/supervise/device_identity.h"
#include "call/linphone_if.h"
#include "net/registry/account_server.h"
#include "net/wifi/wifi.h"
#include "page_screen.h"
#include "platform/plat_time.h"
#include "sim_expect.h"
#include "stdout_capture.h"
#include "test_support.h"
#include "wifi_link.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The unit's default accounts from serial 64e5d4c3b2a1.
constexpr const char* kUser = "64e5d4c3b2a1";
// The passwords belong to the serial above, as do both account names: a different serial needs all
// four constants changed together, since the tests compare them with the file's exact bytes.
constexpr const char* kUserPwd = "859";
// The same name with its second character replaced by "e": 64e5... becomes 6ee5...
constexpr const char* kDivert = "6ee5d4c3b2a1";
constexpr const char* kDivertPwd = "63022";

// The whole settings file as the store is expected to write it, used both as input and for byte
// comparison, so tabs, spaces and CRLF endings count. All ten arguments are strings and the
// compiler cannot catch a swap: divert comes sixth here but is written before the account. ip1 and
// ip2 each fill two lines, IPADDn and IPn, while the two lines of server 0 stay empty.
std::string cfg_file(const std::string& server, const std::string& account, const std::string& password,
                     const std::string& mon, const std::string& call, const std::string& divert,
                     const std::string& div_pwd, const std::string& server_ip, const std::string& ip1,
                     const std::string& ip2)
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
           "[QEL_AUTO_REG_SERVER_IPADD0]\t\t= \r\n"
           "[QEL_AUTO_REG_SERVER_IPADD1]\t\t= " + ip1 + "\r\n"
           "[QEL_AUTO_REG_SERVER_IPADD2]\t\t= " + ip2 + "\r\n"
           "[QEL_AUTO_REG_SERVER_IP0]\t\t    = \r\n"
           "[QEL_AUTO_REG_SERVER_IP1]\t\t    = " + ip1 + "\r\n"
           "[QEL_AUTO_REG_SERVER_IP2]\t\t    = " + ip2 + "\r\n";
}

// Fixture for the store running in the test's own process. sim and ctl stay null until
// start_agent() is called, and cmd() and registers() go through ctl, so a test must start the
// agent before using either. The access code test needs neither.
struct Sip_Store : page_test::Page_Screen {
    std::unique_ptr<ut::Child> sim;
    std::unique_ptr<ut::Sim_Control> ctl;

    void SetUp() override
    {
        // The test's process gets the same scale that start_agent() hands the simulator, so that
        // both count unit time alike; change the two together.
        setenv("UNIT_TIME_SCALE", "20", 1);
        page_test::Page_Screen::SetUp();
        // The serial has to be on file before the two calls below, because the default accounts
        // expected by the tests follow from it.
        root.write(MFG_SN_FILE, std::string("#mfg_sn ") + kUser + "\r\n");
        SysVerInfoInit(0);
        ASSERT_EQ(api_create_default_sip_info(), 0);
    }
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so the simulator is still
        // alive while the SIP service shuts down.
        deinit_linphone_if_service();
        if (wifi_started) deinit_sntp_client();
    }
    bool wifi_started = false;
    // Its ASSERTs return only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well. The simulator comes first, then its control connection, then the
    // service that connects to it.
    void start_agent()
    {
        sim = ut::start_sim(root, {}, {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "20"}});
        ASSERT_NE(sim, nullptr);
        ctl = std::make_unique<ut::Sim_Control>(root);
        ASSERT_TRUE(ctl->connect());
        ASSERT_EQ(init_linphone_if_service(), 0);
        // The service's start returning 0 is not taken as a connection: the simulator itself must
        // report one, in an answer that begins with "connected".
        ASSERT_TRUE(ut::wait_until([&] { return cmd("sip").rfind("connected", 0) == 0; }, 20s)) << cmd("sip");
    }
    std::string cmd(const std::string& line) { return ut::sim_ok(*ctl, line); }
    // A running total since the simulator started, so tests compare it with a value read just
    // before the action.
    int registers() { return atoi(cmd("sip-count 34").c_str()); }
};

// Each step runs on what the steps before it left: the count of quick
// unregistered connections and the time of the last one.
TEST_F(Sip_Store, EachWifiConnectionRegistersUnlessRegisteredAndFiveQuickFailuresRestart)
{
    root.write(SIP_CONFIG_FILE, cfg_file("198.18.0.9", "1001", "secret77", "1234", "5678", "2002", "4321", "", "", ""));
    ASSERT_EQ(LoadSipConfigFile(), 0);
    ASSERT_NO_FATAL_FAILURE(start_agent());
    // The unit on a network: the Wi-Fi task joins the simulator's "Net".
    wifi_test::Wifi_Link wifi{root, *ctl};
    // Set before start(), so that TearDown also cleans up when start() or join() fails and ends
    // the test early.
    wifi_started = true;
    ASSERT_NO_FATAL_FAILURE(wifi.start());
    ASSERT_NO_FATAL_FAILURE(wifi.join(85, true));
    struct Step {
        const char* what;
        const char* agent;    // the agent's registration report before, or ""
        int64_t later_s;      // unit seconds passed before
        bool registers;       // the agent is asked to register
        const char* count;    // the count line printed ("" none)
        bool restart;
    };
    // The printed count is the one before the current connection is added. The first connection
    // prints 0 and leaves 0, the quick second prints 0 and leaves 1, the third prints 1. After the
    // error code, five quick ones print 0 to 4 and the fifth restarts. The connection 301 s later
    // still prints 5, and only the next one shows the 0 it left.
    const Step steps[] = {
        {"first unregistered connection", "sip-reg fail 0", 0, true, "RegErrCnt=0\n", false},
        {"quick second", "", 0, true, "RegErrCnt=0\n", false},
        {"quick third", "", 0, true, "RegErrCnt=1\n", false},
        {"registered: nothing asked", "sip-reg ok", 0, false, "", false},
        {"an error code: the count starts again", "sip-reg fail 401", 0, true, "", false},
        {"quick 1 after the error", "sip-reg fail 0", 0, true, "RegErrCnt=0\n", false},
        {"quick 2", "", 0, true, "RegErrCnt=1\n", false},
        {"quick 3", "", 0, true, "RegErrCnt=2\n", false},
        {"quick 4", "", 0, true, "RegErrCnt=3\n", false},
        {"quick 5: restart", "", 0, true, "RegErrCnt=4\n", true},
        {"301 s after the last: the count is 0 again", "", 301, true, "RegErrCnt=5\n", false},
        {"quick after that", "", 0, true, "RegErrCnt=0\n", false},
    };
    // The sum of all waits so far. Passing only the step's own later_s would move the clock back
    // 301 s at the last step.
    int64_t shift = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.agent[0] != '\0') {
            const int state = std::string(s.agent) == "sip-reg ok" ? 1 : 0;
            cmd(s.agent);
            // The report reaches the service through the simulator, so the state is awaited before
            // AutoRegistration() is called. Steps without a report keep the state of the step
            // before.
            ASSERT_TRUE(ut::wait_until([&] { return Get_SipAccount_State() == state; }, 20s));
        }
        shift += s.later_s;
        plat_set_uptime_shift_s(shift);
        const int before = registers();
        // A new capture per step, so a count or restart line from an earlier step cannot match.
        ut::Stdout_Capture out;
        AutoRegistration();
        if (s.registers)
            EXPECT_TRUE(ut::wait_until([&] { return registers() == before + 1; }, 20s)) << registers();
        else
            EXPECT_EQ(registers(), before);
        const std::string text = out.text();
        // The newline inside s.count closes the number: "RegErrCnt=1\n" does not match a count of
        // 10.
        if (s.count[0] != '\0') EXPECT_NE(text.find(std::string("sip ") + s.count), std::string::npos) << text;
        else EXPECT_EQ(text.find("RegErrCnt"), std::string::npos) << text;
        // Both lines must appear in the restart step and in no other. The process carries on after
        // them, which lets the last two steps run.
        EXPECT_EQ(text.find("reboot!") != std::string::npos, s.restart) << text;
        EXPECT_EQ(text.find("HardwareRestar:") != std::string::npos, s.restart) << text;
        EXPECT_EQ(text.find("secret77"), std::string::npos) << "a line shows the password";
    }
    EXPECT_NE(cmd("sip-sent 34").find("register sip:1001@198.18.0.9"), std::string::npos);
}

TEST_F(Sip_Store, AnAccessCodeOfAnyLengthButFourKeepsTheCodeBefore)
{
    root.write(SIP_CONFIG_FILE, cfg_file("", "", "", "1234", "5678", "", "", "", "", ""));
    ASSERT_EQ(LoadSipConfigFile(), 0);
    struct Case {
        int field;
        const char* typed;
        const char* mon;
        const char* call;
    };
    // The cases build on each other: once "2468" is accepted it is the monitor code expected in
    // the later rows. Both codes are checked each time, so a save into the wrong field shows up.
    const Case cases[] = {
        {SIP_FIELD_MON_CODE, "987", "1234", "5678"},    {SIP_FIELD_MON_CODE, "98765", "1234", "5678"},
        {SIP_FIELD_MON_CODE, "", "1234", "5678"},       {SIP_FIELD_MON_CODE, "2468", "2468", "5678"},
        {SIP_FIELD_CALL_CODE, "13579", "2468", "5678"}, {SIP_FIELD_CALL_CODE, "1357", "2468", "1357"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // SaveCallCodeOrMonCode() receives only the text; the field it applies to is chosen here,
        // so this call must come first.
        ASSERT_EQ(SipConfig_BeginCodeEdit(c.field), 0);
        SaveCallCodeOrMonCode(c.typed);
        char mon[SIP_CFG_TEXT], call[SIP_CFG_TEXT];
        Get_SipConfig_MonCode(mon);
        Get_SipConfig_CallCode(call);
        EXPECT_STREQ(mon, c.mon);
        EXPECT_STREQ(call, c.call);
        // Checked after refused codes as well as accepted ones.
        sipCfg all;
        GetSipConfig(&all);
        EXPECT_STREQ(all.code_backup, "") << "the backup is wiped";
    }
}

// The restore and the production reload on a unit whose file names two
// account servers (IP1 and IP2, both the test's server): the exact file
// left, and for the reload commands 4 then 1, each for the account then the
// divert account, IP1 before IP2.
TEST_F(Sip_Store, RestoreAndReloadLeaveTheDefaultAccountsAndAskTheServersInOrder)
{
    // The third octet comes from the process id, in the range 1 to 250: pid 1234 gives 234 + 1 =
    // 235. Test processes running side by side thus rarely share an address.
    const std::string server_ip = "127.77." + std::to_string(getpid() % 250 + 1) + ".9";
    const std::string accounts = root.dir() + "/accounts";
    root.write("/accounts", std::string("# account password locations\n") + kUser + " " + kUserPwd + " 2\n");
    ASSERT_EQ(chmod(accounts.c_str(), 0600), 0);
    ut::Child server({ut::build_path("tools/account_server/account_server"), "--accounts", accounts, "--addr",
                      server_ip, "--multiplier", "0x9E3779B1"});
    ASSERT_GE(server.wait_line("listening on", 20s), 0) << server.output();
    // The unit's side of the multiplier given to the server on its command line; the two values
    // must stay equal.
    root.write(ACCOUNT_SERVER_CFG, "multiplier=0x9E3779B1\n");
    ASSERT_EQ(chmod(root.host(ACCOUNT_SERVER_CFG).c_str(), 0600), 0);
    // A default file with empty fields, which is why the restored file below has no server, codes
    // or addresses, only the default accounts.
    root.write(SIP_CONFIG_DEFAULT_FILE, cfg_file("", "", "", "", "", "", "", "", "", ""));
    ASSERT_NO_FATAL_FAILURE(start_agent());

    // Restore: the installer's account and codes go, the default accounts come.
    root.write(SIP_CONFIG_FILE, cfg_file("sip.example", "1001", "secret77", "1234", "5678", "2002", "4321",
                                         "198.18.0.9", server_ip, server_ip));
    ASSERT_EQ(SipConfigRestoreDefault(), 0);
    EXPECT_EQ(root.read(SIP_CONFIG_FILE), cfg_file("", kUser, kUserPwd, "", "", kDivert, kDivertPwd, "", "", ""));
    struct stat st;
    ASSERT_EQ(stat(root.host(SIP_CONFIG_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Reload: the file's settings stay but for the unit's own account.
    const size_t from = server.line_count();
    root.write(SIP_CONFIG_FILE, cfg_file("sip.example", "1001", "secret77", "1234", "5678", "2002", "4321",
                                         "198.18.0.9", server_ip, server_ip));
    ASSERT_EQ(LoadSipConfigFile(), 0);  // as at start-up
    const int before = atoi(cmd("sip-count 34").c_str());
    ut::Stdout_Capture out;
    EXPECT_EQ(ReloadSipConfigFile(), 0);
    // Only the account and its password change. The divert account stays 2002 in the file,
    // although the requests checked below name the default divert account.
    EXPECT_EQ(root.read(SIP_CONFIG_FILE), cfg_file("sip.example", kUser, kUserPwd, "1234", "5678", "2002", "4321",
                                                   "198.18.0.9", server_ip, server_ip));
    std::vector<std::string> asked;
    const std::vector<std::string> lines = server.lines();
    for (size_t i = from; i < lines.size(); i++) {
        const std::string& l = lines[i];
        const size_t at = l.find("cmd=");
        // Keeps the text from "cmd=" to the space after the account name, such as "cmd=4
        // account=X". With no such space, substr() stops at the line's end.
        if (at != std::string::npos) asked.push_back(l.substr(at, l.find(' ', l.find("account=", at)) - at));
    }
    const std::string a = std::string("account=") + kUser, d = std::string("account=") + kDivert;
    // Both addresses lead to the same server, so each command's pair shows up twice, and command 4
    // is finished on both before command 1 begins.
    EXPECT_EQ(asked, (std::vector<std::string>{"cmd=4 " + a, "cmd=4 " + d, "cmd=4 " + a, "cmd=4 " + d,
                                               "cmd=1 " + a, "cmd=1 " + d, "cmd=1 " + a, "cmd=1 " + d}));
    EXPECT_TRUE(ut::wait_until([&] { return atoi(cmd("sip-count 34").c_str()) == before + 1; }, 20s));
    // The register goes to the file's serverIp value, not to the name in its server field.
    EXPECT_NE(cmd("sip-sent 34").find(std::string("register sip:") + kUser + "@198.18.0.9"), std::string::npos);
    // Read after the register was seen, so what was printed up to then is searched for the old
    // passwords too.
    const std::string text = out.text();
    for (const char* secret : {"secret77", "4321"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

}  // namespace
