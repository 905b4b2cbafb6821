// The SIP agent link's commands as the agent reads them off the socket:
// the unit's side in this process, the test plays the agent.
#include "call/linphone_if.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

int connect_agent(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// Reads exactly n bytes (or what came within the time).
std::vector<uint8_t> read_n(int fd, size_t n, int ms = 5000)
{
    std::vector<uint8_t> out;
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) break;
        uint8_t b[512];
        ssize_t got = recv(fd, b, std::min(sizeof b, n - out.size()), 0);
        if (got <= 0) break;
        out.insert(out.end(), b, b + got);
    }
    return out;
}

std::vector<uint8_t> head(uint8_t code, uint8_t n, uint32_t value = 0)
{
    return {0xAA, 0x55, code, n, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

std::vector<uint8_t> text_packet(uint8_t code, const std::string& text)
{
    std::vector<uint8_t> p = head(code, 25);
    std::vector<uint8_t> field(25, 0);
    memcpy(field.data(), text.data(), text.size());
    p.insert(p.end(), field.begin(), field.end());
    return p;
}

struct Agent_Link : ::testing::Test {
    ut::Temp_Root root;
    int agent = -1;
    void SetUp() override
    {
        ASSERT_EQ(init_linphone_if_service(), 0);
        ASSERT_TRUE(ut::wait_until([&] { return (agent = connect_agent(root.host(LINPHONEC_SOCKET_PATH))) >= 0; }, 10s));
    }
    void TearDown() override
    {
        if (agent >= 0) close(agent);
        deinit_linphone_if_service();
    }
};

TEST_F(Agent_Link, CommandsLeaveByteExact)
{
    // A "sip:" target of 19 characters fills the text field to its last byte, a zero.
    ASSERT_EQ(API_linphonec_Invite("sip:192.168.100.200"), 0);
    EXPECT_EQ(read_n(agent, 33), text_packet(1, "call sip:192.168.100.200"));
    ASSERT_EQ(API_linphonec_Invite("1001"), 0);
    EXPECT_EQ(read_n(agent, 33), text_packet(2, "call 1001"));
    // One character more does not fit: refused, nothing cut and sent.
    EXPECT_EQ(API_linphonec_Invite("sip:192.168.100.2001"), -1);
    ASSERT_EQ(API_linphonec_Answer(), 0);
    EXPECT_EQ(read_n(agent, 33), text_packet(3, "answer"));

    // Registration: words each followed by a blank, no terminating zero.
    ASSERT_EQ(API_linphonec_Register_SipCurAccount("s", "u", "p"), 0);
    std::vector<uint8_t> reg = head(34, 21);
    const std::string words = "register sip:u@s s p ";
    reg.insert(reg.end(), words.begin(), words.end());
    EXPECT_EQ(read_n(agent, reg.size()), reg);
    // A registration that does not fit one 200-byte packet is refused whole.
    EXPECT_EQ(API_linphonec_Register_SipCurAccount(std::string(60, 's').c_str(), std::string(60, 'u').c_str(), "p"), -1);

    ASSERT_EQ(API_linphonec_Set_VdQuant(3), 0);
    EXPECT_EQ(read_n(agent, 8), head(64, 0, 3));
    ASSERT_EQ(API_linphonec_apply_start_press_to_talk(1, "198.18.0.9", 8000), 0);
    std::vector<uint8_t> ptt = head(112, 16, 1);
    const std::string t = "198.18.0.9 8000";
    ptt.insert(ptt.end(), t.begin(), t.end());
    ptt.push_back(0);
    EXPECT_EQ(read_n(agent, ptt.size()), ptt);
    // Nothing else was queued: the refused commands left no bytes.
    EXPECT_TRUE(read_n(agent, 1, 300).empty());
}

TEST_F(Agent_Link, OnlyTheUnitsOwnUserMayConnect)
{
    struct stat st;
    ASSERT_EQ(stat(root.host(LINPHONEC_SOCKET_PATH).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    close(agent);
    agent = -1;
    // Even with the file opened up, a client of another user is closed at once.
    ASSERT_EQ(chmod(root.host(LINPHONEC_SOCKET_PATH).c_str(), 0666), 0);
    ASSERT_EQ(chmod(root.dir().c_str(), 0755), 0);
    ASSERT_EQ(chmod(root.host("/tmp").c_str(), 0755), 0);
    const std::string path = root.host(LINPHONEC_SOCKET_PATH);
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        int fd = connect_agent(path);
        if (fd < 0) _exit(3);
        uint8_t b;
        pollfd p{fd, POLLIN, 0};
        // The unit closes the connection: end of file, not a timeout.
        _exit(poll(&p, 1, 10000) == 1 && recv(fd, &b, 1, 0) == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The unit's own user still gets through and is served.
    ASSERT_TRUE(ut::wait_until([&] { return (agent = connect_agent(path)) >= 0; }, 10s));
    ASSERT_EQ(API_linphonec_Apply_Heartbeat(), 0);
    EXPECT_EQ(read_n(agent, 8), head(48, 0));
}

}  // namespace
