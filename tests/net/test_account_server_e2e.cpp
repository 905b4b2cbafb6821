// The account server link across processes: indoor_app on its simulated
// board in namespace 1 (198.18.0.1), tools/account_server and a real name
// server (dnsmasq) in namespace 2 (198.18.0.2). The exchanges are typed on
// the simulator as the SIP configuration page makes them ("account ...");
// what is judged is the unit's printed result and line, and what the server
// and the name server saw.
#include "netns.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string kServer = "198.18.0.2";
// Unit time runs faster than the host's, but no faster than leaves a loaded
// host time for an exchange within the unit's 3 s wait: at ten times an
// answer had 0.3 s, and a busy two-processor run missed it now and then.
constexpr int kExchangeScale = 3;  // the 3 s wait is 1 s
// The look-up test gives up four look-ups inside the resolver's 6 s.
constexpr int kLookupScale = 4;  // 0.75 s each

// Passwords of the accounts file: none may ever show in a line.
const char* kSecrets[] = {"pA55w0rdOne", "n3wPa55word", "pA55wordTwo", "Wr0ngPa55", "DefThree"};

struct Rig {
    std::unique_ptr<ut::Netns_Group> net;
    std::unique_ptr<ut::Temp_Root> root;
    std::unique_ptr<ut::Child> sim, app, server, dns;
    std::string accounts;

    int scale = kExchangeScale;

    void up(int time_scale = kExchangeScale)
    {
        scale = time_scale;
        // The resolver gives a silent name server 6 s (well past four of
        // the unit's 3 s look-ups at its time scale) and asks once.
        net = std::make_unique<ut::Netns_Group>(2, "ut", "wlan0", "198.18.0", kServer, "timeout:6 attempts:1");
        ASSERT_TRUE(net->ok()) << net->error();
        root = std::make_unique<ut::Temp_Root>();
        ut::Child prepare({"/bin/sh", ut::source_path("scripts/prepare-root.sh"), root->dir(), ut::build_path("")});
        ASSERT_EQ(prepare.wait_exit(20s), 0) << prepare.output();
        ASSERT_TRUE(root->exists("/mnt/nand1-2/account_server.cfg"));
        struct stat st {};
        ASSERT_EQ(stat(root->host("/mnt/nand1-2/account_server.cfg").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the factory setting is the unit's alone";
        root->write("/mnt/nand1-1/route.sh",
                    "#!/bin/sh\n/sbin/ifconfig wlan0 " + net->address_text(1) + " up #ip\n");

        accounts = root->dir() + "/accounts";
        {
            FILE* f = fopen(accounts.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fprintf(f, "# account password locations\n1001 %s 7\n2002 %s 3\n", kSecrets[0], kSecrets[2]);
            fclose(f);
            chmod(accounts.c_str(), 0600);
        }
        server = std::make_unique<ut::Child>(net->exec_argv(
            2, {ut::build_path("tools/account_server/account_server"), "--accounts", accounts, "--addr", kServer,
                "--multiplier", "0x9E3779B1"}));
        ASSERT_GE(server->wait_line("listening on", 20s), 0) << server->output();

        const std::map<std::string, std::string> env = {{"UNIT_ROOT", root->dir()},
                                                        {"UNIT_TIME_SCALE", std::to_string(scale)}};
        sim = ut::start_sim(*root, {}, env);
        ASSERT_NE(sim, nullptr);
        app = std::make_unique<ut::Child>(net->exec_argv(1, {ut::build_path("base/indoor_app")}), env);
        ASSERT_GE(app->wait_line("registration: role ", 40s), 0) << app->output();
    }

    void start_dns()
    {
        dns = std::make_unique<ut::Child>(net->exec_argv(
            2, {"/usr/sbin/dnsmasq", "--no-daemon", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
                "--bind-interfaces", "--listen-address", kServer, "--address=/accounts.test/" + kServer, "--log-queries",
                "--log-facility=-"}));
        ASSERT_GE(dns->wait_line("cleared cache", 20s), 0) << dns->output();
    }

    void stop_dns()
    {
        dns->signal(SIGTERM);
        EXPECT_GE(dns->wait_exit(10s), 0);
        dns.reset();
    }

    void fault(const std::string& f)
    {
        const size_t from = server->line_count();
        server->write_stdin("fault " + f + "\n");
        ASSERT_GE(server->wait_line("fault " + f + " set", 10s, from), 0) << server->output();
    }

    // One exchange typed on the simulator: the code the unit printed for it
    // (INT32_MIN when none came) and the unit's lines since it was typed.
    int ask(const std::string& line, std::vector<std::string>* lines = nullptr, std::chrono::milliseconds* took = nullptr)
    {
        const size_t from = app->line_count();
        const auto start = std::chrono::steady_clock::now();
        ut::Sim_Control ctl(*root);
        if (!ctl.connect()) return INT32_MIN;
        bool ok = false;
        ctl.cmd(line, &ok);
        if (!ok) return INT32_MIN;
        const int at = app->wait_line("page input: account ", 30s, from);
        if (took != nullptr)
            *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (at < 0) return INT32_MIN;
        const auto all = app->lines();
        if (lines != nullptr) lines->assign(all.begin() + static_cast<long>(from), all.begin() + at + 1);
        const std::string& l = all[static_cast<size_t>(at)];
        return atoi(l.c_str() + l.rfind(": ") + 2);
    }

    int server_connections()
    {
        int n = 0;
        for (const auto& l : server->lines())
            if (l.find("account_server: connection ") != std::string::npos) n++;
        return n;
    }
};

bool has(const std::vector<std::string>& lines, const std::string& text)
{
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

void expect_no_secret(const std::string& where, const std::string& text)
{
    for (const char* s : kSecrets) EXPECT_EQ(text.find(s), std::string::npos) << where << " shows a password";
}

// Each row runs against the state the rows before it left on the server:
// 1001 starts with password One and 7 locations, 2002 with Two and 3.
TEST(AccountServerLink, ServerBehaviourGivesTheCodeAndTheLine)
{
    UT_REQUIRE_NETNS();
    Rig rig;
    rig.up();
    if (HasFatalFailure()) return;
    const std::string one = kSecrets[0], fresh = kSecrets[1], two = kSecrets[2], wrong = kSecrets[3],
                      three = kSecrets[4];
    const std::string h = "[" + kServer + "]";
    struct Row {
        std::string fault;
        std::string command;
        int code;
        std::string line;    // the unit's result line ("" for commands 1 and 4)
        std::string server;  // what the server's line says ("" when not judged)
    };
    const std::vector<Row> rows = {
        // Command 3: change the divert account's password.
        {"none", "3 1001 " + one + " " + fresh, 0, "change password" + h + ",modified current account password ok!",
         "cmd=3 account=1001 password=<11 chars> new=<11 chars> check=ok"},
        {"request-check", "3 1001 " + fresh + " " + one, -1,
         "change password" + h + ",server notified that request package checksum err!", ""},
        {"none", "3 9999 " + fresh + " " + one, -2,
         "change password" + h + ",current account just not exist, CANNOT modify password!", ""},
        {"none", "3 1001 " + one + " " + wrong, -3,
         "change password" + h + ",current account password error, CANNOT modify password!", ""},
        {"db-error", "3 1001 " + fresh + " " + one, -4, "change password" + h + ",database operating err!", ""},
        {"close", "3 1001 " + wrong + " " + one, -5, "change password" + h + ",CANNOT connect to server!", ""},
        {"answer-check", "3 1001 " + wrong + " " + one, -6,
         "change password" + h + ",received package checksum err!", ""},
        // Command 5: clear the account's locations (1001 now has the new password).
        {"none", "5 1001 " + fresh, 7, "clear url" + h + ",clear locations[7] ok!", "check=ok result=7"},
        {"request-check", "5 1001 " + fresh, -1,
         "clear url" + h + ",server notified that request package checksum err!", ""},
        {"none", "5 9999 " + fresh, -2, "clear url" + h + ",current account just not exist, CANNOT clear location!",
         ""},
        {"none", "5 1001 " + wrong, -3, "clear url" + h + ",current account password error, CANNOT clear location!",
         ""},
        {"db-error", "5 1001 " + fresh, -4, "clear url" + h + ",database operating err!", ""},
        {"close", "5 1001 " + wrong, -5, "clear url" + h + ",CANNOT connect to server!", ""},
        {"answer-check", "5 1001 " + wrong, -6, "clear url" + h + ",received package checksum err!", ""},
        {"silent", "5 1001 " + wrong, -5, "clear url" + h + ",CANNOT connect to server!", ""},
        {"slow:2000", "5 1001 " + wrong, -5, "clear url" + h + ",CANNOT connect to server!", ""},
        // An answer in three pieces is still one answer.
        {"split:3", "5 2002 " + two, 3, "clear url" + h + ",clear locations[3] ok!", "fault=split:3"},
        // Command 6: restore the default password (1001's is not "One" now).
        {"none", "6 1001 " + one, 0, "restore_default_psw" + h + ",account exist, restore account password ok!", ""},
        {"none", "6 3003 " + three, 1, "restore_default_psw" + h + ",account NOT exist, CREATE one new account ok!",
         ""},
        {"request-check", "6 1001 " + one, -1,
         "restore_default_psw" + h + ",server notified that request package checksum err!", ""},
        {"none", "6 1001 " + one, -2, "restore_default_psw" + h + ",account exist, ALREADY default password!", ""},
        {"db-error", "6 1001 " + one, -3, "restore_default_psw" + h + ",database operating err!", ""},
        {"close", "6 1001 " + one, -4, "restore_default_psw" + h + ",CANNOT connect to server!", ""},
        {"answer-check", "6 1001 " + one, -5, "restore_default_psw" + h + ",received package checksum err!", ""},
        // Commands 1 and 4: the number is the second text's decimal value.
        {"none", "1 1001 42", 0, "", "cmd=1 account=1001 number=42 check=ok result=0"},
        {"none", "4 9999 0017", 1, "", "cmd=4 account=9999 number=17 check=ok result=1"},
        {"silent", "1 1001 5", -1, "", ""},
        {"silent", "4 1001 5", -1, "", ""},
    };
    std::string current = "none";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault + " / account " + row.command);
        if (row.fault != current) {
            rig.fault(row.fault);
            current = row.fault;
        }
        const size_t server_from = rig.server->line_count();
        std::vector<std::string> lines;
        const std::string cmd = row.command.substr(0, 1);
        EXPECT_EQ(rig.ask("account " + cmd + " " + kServer + row.command.substr(1), &lines), row.code)
            << joined(lines);
        EXPECT_TRUE(has(lines, "remote_account_manage" + h + "[" + kServer + "],cmd=" + cmd + ",ret=")) << joined(lines);
        if (!row.line.empty()) EXPECT_TRUE(has(lines, row.line)) << joined(lines);
        if (!row.server.empty()) {
            EXPECT_GE(rig.server->wait_line(row.server, 10s, server_from), 0) << rig.server->output();
        }
    }

    // Without its check-word setting the unit sends nothing.
    const std::string cfg = rig.root->host("/mnt/nand1-2/account_server.cfg");
    ASSERT_EQ(rename(cfg.c_str(), (cfg + ".away").c_str()), 0);
    rig.fault("none");
    const int seen = rig.server_connections();
    std::vector<std::string> lines;
    EXPECT_EQ(rig.ask("account 5 " + kServer + " 1001 " + fresh, &lines), -1);
    EXPECT_TRUE(has(lines, "no check-word setting")) << joined(lines);
    EXPECT_EQ(rig.server_connections(), seen);
    ASSERT_EQ(rename((cfg + ".away").c_str(), cfg.c_str()), 0);
    EXPECT_EQ(rig.ask("account 5 " + kServer + " 2002 " + two, &lines), 0) << joined(lines);
    EXPECT_EQ(rig.server_connections(), seen + 1);

    expect_no_secret("the unit's output", rig.app->output());
    expect_no_secret("the server's log", rig.server->output());
    expect_no_secret("the simulator's output", rig.sim->output());
    expect_no_secret("the simulator's log", rig.root->read("/sim/sim.log"));
}

// A silent UDP socket on the name server's address: it takes the queries
// and never answers.
class Silent_Dns {
public:
    explicit Silent_Dns(const ut::Netns_Group& net)
    {
        thread_ = std::thread([this, &net] {
            if (!net.enter(2)) return;
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(53);
            inet_pton(AF_INET, kServer.c_str(), &sa.sin_addr);
            if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
                close(fd);
                return;
            }
            ready_ = true;
            while (!stop_) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                char b[512];
                if (recv(fd, b, sizeof b, 0) > 0) queries_++;
            }
            close(fd);
        });
    }
    ~Silent_Dns()
    {
        stop_ = true;
        thread_.join();
    }
    bool ready() const { return ready_; }
    int queries() const { return queries_; }

private:
    std::atomic<bool> ready_{false}, stop_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

TEST(AccountServerLink, NamesComeFromTheNameServerAndASilentOneIsGivenUp)
{
    UT_REQUIRE_NETNS();
    Rig rig;
    rig.up(kLookupScale);
    if (HasFatalFailure()) return;
    rig.start_dns();
    if (HasFatalFailure()) return;

    std::vector<std::string> lines;
    EXPECT_EQ(rig.ask("account 1 accounts.test 1001 42", &lines), 0) << joined(lines);
    EXPECT_TRUE(has(lines, "remote_account_manage[accounts.test][" + kServer + "],cmd=1,ret=0")) << joined(lines);
    EXPECT_GE(rig.dns->wait_line("query[A] accounts.test from 198.18.0.1", 10s), 0) << rig.dns->output();
    EXPECT_EQ(rig.ask("account 1 nosuch.test 1001 42", &lines), -1) << joined(lines);
    EXPECT_TRUE(has(lines, "remote_account_manage[nosuch.test],parse_remote_server err!")) << joined(lines);
    const int connections = rig.server_connections();
    rig.stop_dns();

    {
        Silent_Dns silent(*rig.net);
        ASSERT_TRUE(ut::wait_until([&] { return silent.ready(); }, 10s));
        // Four look-ups, each given up after the unit's 3 s.
        for (int i = 0; i < 4; i++) {
            SCOPED_TRACE(i);
            std::chrono::milliseconds took{};
            EXPECT_EQ(rig.ask("account 1 accounts.test 1001 42", &lines, &took), -1) << joined(lines);
            EXPECT_TRUE(has(lines, "remote_account_manage[accounts.test],parse_remote_server err!")) << joined(lines);
            EXPECT_GE(took.count(), 3000 / rig.scale - 20);
        }
        EXPECT_GE(silent.queries(), 4);
        // Four workers still hang: the next look-up fails at once.
        EXPECT_EQ(rig.ask("account 1 accounts.test 1001 42", &lines), -1) << joined(lines);
        EXPECT_TRUE(has(lines, "look-ups still hang, accounts.test not looked up")) << joined(lines);
        EXPECT_TRUE(has(lines, "remote_account_manage[accounts.test],parse_remote_server err!")) << joined(lines);
        // The workers end once the resolver gives up (6 s).
        EXPECT_TRUE(ut::wait_until(
            [&] {
                int ended = 0;
                for (const auto& l : rig.app->lines())
                    if (l.find("abandoned look-up of accounts.test ended") != std::string::npos) ended++;
                return ended == 4;
            },
            30s))
            << rig.app->output();
    }
    EXPECT_EQ(rig.server_connections(), connections) << "no look-up that failed reached the server";

    // Look-ups run again.
    rig.start_dns();
    if (HasFatalFailure()) return;
    EXPECT_EQ(rig.ask("account 4 accounts.test 1001 7", &lines), 0) << joined(lines);
    EXPECT_EQ(rig.server_connections(), connections + 1);
}

}  // namespace
