// The account server link in the test's own process: the records' layouts
// and check word, the exchange's reading of a whole answer, the connect's
// failures, and an empty host (in a namespace of the test's own, where a
// listener on the account server's port sees every connection).
#include "net/registry/account_server.h"

#include "netns.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Only the top byte needs the cast: promoted to int, a value of 0x80 or more shifted by 24 would
// run into the sign bit, while the lower three stay below it.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

TEST(AccountCheckWord, ZerosGiveZeroAndAKnownRecordMatchesItsSum)
{
    const uint8_t zeros[60] = {};
    // The word is a plain product of byte sum and multiplier, so an all-zero record gives 0 with
    // any multiplier; a seed or added constant would show here.
    EXPECT_EQ(calculate_checksum(zeros, sizeof zeros, 0x9E3779B1u), 0u);

    // Command 3's record, laid out by hand: the sum of its 60 first bytes
    // (each unsigned: 0xFF counts 255) times the multiplier, mod 2^32.
    Account_Tcp_Record r;
    r.command = 3;
    memcpy(r.account, "1001", 4);
    memcpy(r.password, "pass\xff", 5);
    memcpy(r.new_password, "0123456789abcdef", 16);  // a full field, no terminator
    uint8_t b[ACCOUNT_RECORD_MAX];
    // The 64 bytes are command 4, result 4, account 20, password 16, new password 16 and check 4.
    // The check word does not cover itself, hence the 60 below.
    ASSERT_EQ(account_record_encode(r, b), 64u);
    // The expected sum counts only the bytes set above, so the result word and the unused tails of
    // the fields must encode as zeros. It comes to 3 + 194 + 439 + 255 = 891 here, and the sixteen
    // characters below add 1122, giving 2013.
    uint32_t sum = 3 + '1' + '0' + '0' + '1' + 'p' + 'a' + 's' + 's' + 255;
    for (char c : std::string("0123456789abcdef")) sum += static_cast<uint8_t>(c);
    EXPECT_EQ(calculate_checksum(b, 60, 1), sum);
    // 2013 times this multiplier is about 5.3e12, well over 2^32, so this line tests the wrap to
    // the low 32 bits.
    EXPECT_EQ(calculate_checksum(b, 60, 0x9E3779B1u), static_cast<uint32_t>(sum * 0x9E3779B1ull));
    // 0xFFFFFFFF is -1 modulo 2^32, so the product is the negated sum: 2^32 - 2013 = 4294965283.
    EXPECT_EQ(calculate_checksum(b, 60, 0xFFFFFFFFu), static_cast<uint32_t>(0u - sum));
}

TEST(AccountRecord, ThreeLayoutsByteExact)
{
    Account_Tcp_Record r;
    // Twenty letters fill the account field with no terminator, which shows both the full field
    // and where the shortest layout cuts it.
    memcpy(r.account, "ABCDEFGHIJKLMNOPQRST", 20);
    memcpy(r.password, "pw", 2);
    memcpy(r.new_password, "np", 2);
    // The four bytes of this number differ, as do those of the check word, so a swapped byte order
    // or a shifted offset cannot pass.
    r.number = 0x01020304;
    r.check = 0xA1B2C3D4;
    r.result = -2;
    uint8_t b[ACCOUNT_RECORD_MAX];
    struct Row {
        uint32_t command;
        size_t length;
    };
    // Commands 1 and 4 use 4+4+16+4 = 28 bytes, ending in the number. Commands 2, 5 and 6 use
    // 4+4+20+16+4 = 48, ending in the check word. Command 3 adds a 16-byte new password before the
    // check word, making 64.
    for (Row row : {Row{1, 28}, Row{4, 28}, Row{2, 48}, Row{5, 48}, Row{6, 48}, Row{3, 64}}) {
        SCOPED_TRACE(row.command);
        r.command = row.command;
        // The filler makes bytes the encoder fails to write visible; over a zeroed buffer, missing
        // padding would look correct.
        memset(b, 0xEE, sizeof b);
        ASSERT_EQ(account_record_encode(r, b), row.length);
        EXPECT_EQ(le32(b), row.command);
        // The result sits in the second word in two's complement, so -2 reads back as 0xFFFFFFFE.
        EXPECT_EQ(le32(b + 4), 0xFFFFFFFEu);
        if (row.length == 28) {
            // The short layout keeps 16 account bytes, so Q to T are dropped without an error.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 8), 16), "ABCDEFGHIJKLMNOP");
            EXPECT_EQ(le32(b + 24), 0x01020304u);
        } else {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 8), 20), "ABCDEFGHIJKLMNOPQRST");
            EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 28), 16), std::string("pw") + std::string(14, '\0'));
            if (row.length == 64)
                EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 44), 16), std::string("np") + std::string(14, '\0'));
            EXPECT_EQ(le32(b + row.length - 4), 0xA1B2C3D4u);
        }
        Account_Tcp_Record back;
        ASSERT_TRUE(account_record_decode(row.command, b, row.length, &back));
        EXPECT_EQ(back.result, -2);
        // The decoder wants the command's whole length; one byte less is refused, not partly
        // decoded.
        EXPECT_FALSE(account_record_decode(row.command, b, row.length - 1, &back));
    }
    // A command without a layout encodes to length 0, which callers can tell from a real record.
    r.command = 7;
    EXPECT_EQ(account_record_encode(r, b), 0u);
}

// The answer's check and the codes each command maps it to.
TEST(AccountAnswer, CheckWordAndResultMapping)
{
    const uint32_t m = 0x12345678;
    // Builds an answer as the server would: encode first, then write the check over the last four
    // bytes, lowest byte first, since it depends on the encoded ones. A bad check is the right one
    // plus 1. The 28-byte layout carries no check word, so the flag has no effect there.
    auto answer = [&](uint32_t command, int32_t second, bool good_check, uint8_t* b) {
        Account_Tcp_Record r;
        r.command = command;
        r.result = second;
        memcpy(r.account, "1001", 4);
        size_t n = account_record_encode(r, b);
        if (n != 28) {
            uint32_t c = calculate_checksum(b, n - 4, m) + (good_check ? 0 : 1);
            for (int i = 0; i < 4; i++) b[n - 4 + i] = static_cast<uint8_t>(c >> (8 * i));
        }
        return n;
    };
    struct Row {
        int command;
        // The exchange code is what connect_send_to_server returns: 0 for a whole answer, 1 for a
        // failed connect, 3 for a short answer.
        int exchange;
        int32_t second;
        bool good_check;
        int want;
    };
    // A failed exchange gives -5 for commands 2, 3 and 5, -4 for 6, and -1 for 1 and 4. A bad
    // check gives -6 for 3 and 5 but -5 for 6, so -5 means different things by command. Otherwise
    // 2, 3, 5 and 6 pass the second word through, while 1 and 4 reduce it to 0 or 1: both 5 and -1
    // become 1. Command 9 comes back as its own number.
    const Row rows[] = {
        {3, 0, 0, true, 0},   {3, 0, -4, true, -4}, {3, 0, 0, false, -6},  {3, 3, 0, true, -5},
        {3, 1, 0, true, -5},  {5, 0, 7, true, 7},   {5, 0, 7, false, -6},  {5, 2, 0, true, -5},
        {6, 0, 1, true, 1},   {6, 0, -3, true, -3}, {6, 0, 0, false, -5},  {6, 3, 0, true, -4},
        {2, 0, 9, true, 9},   {2, 1, 0, true, -5},  {1, 0, 0, true, 0},    {1, 0, 5, true, 1},
        {4, 0, -1, true, 1},  {4, 3, 0, true, -1},  {1, 1, 0, true, -1},   {9, 0, 0, true, 9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "command " << row.command << " exchange " << row.exchange << " second "
                                        << row.second);
        uint8_t b[ACCOUNT_RECORD_MAX] = {};
        size_t n = row.command <= 6 ? answer(static_cast<uint32_t>(row.command), row.second, row.good_check, b) : 0;
        int32_t state = 99;
        EXPECT_EQ(account_answer_result(row.command, row.exchange, b, n, m, &state), row.want);
    }
    // An answer of the wrong length is no answer at all.
    uint8_t b[ACCOUNT_RECORD_MAX] = {};
    size_t n = answer(5, 3, true, b);
    // With 47 of 48 bytes the result is the same -5 as a failed exchange, not the -6 of a bad
    // check. The state pointer may be null.
    EXPECT_EQ(account_answer_result(5, 0, b, n - 1, m, nullptr), -5);
}

// A loopback listener that sends a canned answer in pieces (or part of one),
// then closes: what the exchange reads judged by its result.
class Canned_Server {
public:
    Canned_Server(std::vector<std::vector<uint8_t>> pieces) : pieces_(std::move(pieces))
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        // The port stays 0, so the kernel picks a free one and getsockname reads it back.
        // Listening starts before the thread does, so a client may connect before accept runs.
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(fd_, 4) == 0 &&
              getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0;
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            uint8_t req[64];
            // The request is read before answering because closing a socket with unread data can
            // reset the connection and lose the answer on its way.
            got_ = recv(c, req, sizeof req, 0);
            for (const auto& p : pieces_) {
                send(c, p.data(), p.size(), MSG_NOSIGNAL);
                // The pause keeps TCP from merging the pieces, so the client has to read more than
                // once.
                std::this_thread::sleep_for(20ms);
            }
            close(c);
        });
    }
    ~Canned_Server()
    {
        // On Linux this wakes an accept still waiting when no client came; without it the join
        // would hang. The descriptor is closed only after the join, while no thread uses it.
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }

private:
    std::vector<std::vector<uint8_t>> pieces_;
    int fd_ = -1;
    int port_ = 0;
    bool ok_ = false;
    std::atomic<ssize_t> got_{0};
    std::thread thread_;
};

TEST(AccountExchange, ReadsTheWholeAnswerAcrossPiecesAndCallsAShortOneARecvError)
{
    const std::vector<uint8_t> request(48, 0x11);
    std::vector<uint8_t> whole(48);
    // Byte i holds i, so a piece stored at the wrong offset changes the comparison.
    for (size_t i = 0; i < whole.size(); i++) whole[i] = static_cast<uint8_t>(i);
    struct Row {
        const char* what;
        std::vector<std::vector<uint8_t>> pieces;
        int want;
        size_t length;
    };
    // The three pieces are 5, 25 and 18 bytes, cut inside the result word and inside the password
    // field, so reads do not line up with fields.
    const Row rows[] = {
        {"one piece", {whole}, 0, 48},
        {"three pieces",
         {{whole.begin(), whole.begin() + 5}, {whole.begin() + 5, whole.begin() + 30}, {whole.begin() + 30, whole.end()}},
         0,
         48},
        {"short", {{whole.begin(), whole.begin() + 20}}, 3, 20},
        {"nothing", {}, 3, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Canned_Server server(row.pieces);
        ASSERT_TRUE(server.ok());
        uint8_t answer[64] = {};
        // In and out: the wanted length going in, the bytes received coming out, also on failure
        // (20 for the short row). It must be set anew for each call.
        size_t size = 48;
        EXPECT_EQ(connect_send_to_server("127.0.0.1", server.port(), request.data(), request.size(), answer, &size),
                  row.want);
        EXPECT_EQ(size, row.length);
        if (row.want == 0) EXPECT_EQ(std::vector<uint8_t>(answer, answer + 48), whole);
    }
}

TEST(AccountExchange, ConnectFailuresCloseAndReport)
{
    // A port with no listener: refused at once.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    const int closed_port = ntohs(sa.sin_port);
    close(probe);

    // A value other than -1 beforehand proves that a failed connect writes the descriptor itself.
    int fd = 123;
    EXPECT_EQ(connect_with_timeout("127.0.0.1", closed_port, 3, &fd), -1);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(connect_with_timeout("not an address", 8848, 3, &fd), -1);
    const uint8_t data[4] = {};
    size_t size = 4;
    uint8_t answer[4];
    // A failed connect is reported as 1, apart from the 3 of a short answer.
    EXPECT_EQ(connect_send_to_server("127.0.0.1", closed_port, data, sizeof data, answer, &size), 1);

    Canned_Server server({});
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(connect_with_timeout("127.0.0.1", server.port(), 3, &fd), 0);
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);  // left non-blocking
    // The server's thread is blocked in recv, as nothing was sent. This close ends that wait;
    // without it the server's destructor would hang in its join.
    close(fd);
}

// In the host's own namespace a name never leaves the machine: it fails as
// an unknown host, from several threads at once, each with its own worker;
// a dotted address needs no worker.
TEST(AccountLookup, HostNamespaceNamesFailWithoutAQueryFromManyThreads)
{
    ut::Stdout_Capture out;
    std::vector<std::thread> callers;
    std::atomic<int> failed{0}, loopback{0};
    for (int i = 0; i < 6; i++)
        callers.emplace_back([&] {
            uint32_t address = 0;
            char text[16] = "x";
            if (parse_remote_server("accounts.test", &address, text) == -1) failed++;
            if (address == 0x7F000001u && strcmp(text, "127.0.0.1") == 0) loopback++;
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(failed.load(), 6);
    EXPECT_EQ(loopback.load(), 6);
    EXPECT_EQ(parse_remote_server_abandoned(), 0) << "no worker was given up: each failed at once";

    uint32_t address = 0;
    char text[16] = "";
    EXPECT_EQ(parse_remote_server("198.18.0.7", &address, text), 0);
    // The address comes back in host byte order: 198, 18, 0, 7 are C6, 12, 00, 07.
    EXPECT_EQ(address, 0xC6120007u);
    EXPECT_STREQ(text, "198.18.0.7");
    EXPECT_EQ(parse_remote_server(std::string(65, 'a').c_str(), &address, text), -1);
    EXPECT_EQ(parse_remote_server("", &address, text), -1);
    EXPECT_NE(out.text().find("parse_remote_server error"), std::string::npos);
}

// In a namespace of its own the test's listener on 8848 sees every
// connection: an empty host makes none; a dotted one does.
TEST(AccountManage, EmptyHostSendsNothingAndOddCommandsComeBack)
{
    UT_REQUIRE_NETNS();
    ut::Temp_Root root;
    root.write(ACCOUNT_SERVER_CFG, "multiplier=0x9E3779B1\n");
    ut::Netns_Group net(1);
    ASSERT_TRUE(net.ok()) << net.error();
    std::atomic<int> accepted{0};
    std::atomic<bool> ready{false}, done{false};
    std::thread listener([&] {
        // A network namespace belongs to a thread, so the listener enters it here and the test's
        // own thread does so separately below.
        if (!net.enter(1)) return;
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(ACCOUNT_SERVER_PORT);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0) return;
        // Set only after listen succeeds, so the test cannot connect too early and mistake a
        // refusal for a result.
        ready = true;
        while (!done) {
            pollfd p{fd, POLLIN, 0};
            // The 20 ms limit lets the loop notice done; a bare accept would block for good once
            // the last client had gone.
            if (poll(&p, 1, 20) <= 0) continue;
            int c = accept(fd, nullptr, nullptr);
            if (c >= 0) {
                accepted++;
                close(c);
            }
        }
        close(fd);
    });
    ASSERT_TRUE(ut::wait_until([&] { return ready.load(); }, 10s));
    ASSERT_TRUE(net.enter(1));

    ut::Stdout_Capture out;
    // An empty or null host gives -1, and the unknown commands 7 and 0 return their own number.
    // All four return without connecting, as the count of 0 shows.
    EXPECT_EQ(remote_account_manage(5, "", "1001", "pw", nullptr), -1);
    EXPECT_EQ(remote_account_manage(5, nullptr, "1001", "pw", nullptr), -1);
    EXPECT_EQ(remote_account_manage(7, "127.0.0.1", "1001", "pw", nullptr), 7);
    EXPECT_EQ(remote_account_manage(0, "127.0.0.1", "1001", "pw", nullptr), 0);
    EXPECT_EQ(accepted.load(), 0);
    // The listener closes at once: an answer never comes.
    EXPECT_EQ(remote_account_manage(5, "127.0.0.1", "1001", "secretpw", nullptr), -5);
    EXPECT_TRUE(ut::wait_until([&] { return accepted.load() == 1; }, 10s));
    // Must come before the join, as the listener loops until it sees this flag.
    done = true;
    listener.join();
    const std::string text = out.text();
    EXPECT_NE(text.find("clear url[127.0.0.1],CANNOT connect to server!"), std::string::npos) << text;
    // The failure line names the host, but the password must not reach the output.
    EXPECT_EQ(text.find("secretpw"), std::string::npos);
}

}  // namespace
