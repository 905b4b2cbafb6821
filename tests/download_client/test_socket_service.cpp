// The local socket of download_client as indoor_app uses it: start-up over a
// stale socket file, answers with no connection, requests cut and joined on
// the stream, and connecting to the file server.
#include "dc_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>

using namespace std::chrono_literals;
using dc::Harness;
using dc::Reply;

namespace {

TEST(Socket_Service, StartsOverAStaleSocketAndAnswersWithoutConnection)
{
    Harness h;
    // A socket file left by a run that was killed: nobody listens on it.
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string path = h.root.host(OTAC_IF_SOCKET_PATH);
        strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
        close(fd);
    }
    h.start_client();

    // Before any download: over, result 0.
    Reply r = h.exchange(Harness::request(OTAC_CMD_DOWNLOAD_RESULT));
    EXPECT_EQ(r.command, OTAC_CMD_DOWNLOAD_RESULT);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.value, 0);
    for (uint32_t command : {OTAC_CMD_DISCONNECT, OTAC_CMD_DOWNLOAD_STOP}) {
        r = h.exchange(Harness::request(command));
        EXPECT_EQ(r.command, command);
        EXPECT_EQ(r.status, -1);
    }
    r = h.exchange(Harness::start_request("PKG001", dc::kDownloadDir));
    EXPECT_EQ(r.command, OTAC_CMD_DOWNLOAD_START);
    EXPECT_EQ(r.status, -1);
    EXPECT_GE(h.client->wait_line("send error or server disconnected!!!", 1s), 0);

    // Server status and unknown commands get no answer: the next reply is
    // the one to the request after them.
    h.send_request(Harness::request(OTAC_CMD_SERVER_STATUS));
    h.send_request(Harness::request(99));
    r = h.exchange(Harness::request(OTAC_CMD_DOWNLOAD_RESULT));
    EXPECT_EQ(r.command, OTAC_CMD_DOWNLOAD_RESULT);
}

TEST(Socket_Service, RequestsAreGatheredWholeFromTheStream)
{
    Harness h;
    h.start_client();
    const std::vector<uint8_t> q = Harness::request(OTAC_CMD_DOWNLOAD_RESULT);

    // Half a request: nothing yet.
    h.send_bytes(q.data(), 100);
    Reply r;
    EXPECT_FALSE(h.read_reply(&r, 200ms));
    // Its rest, a whole one and the head of a third in one write.
    std::vector<uint8_t> joined(q.begin() + 100, q.end());
    joined.insert(joined.end(), q.begin(), q.end());
    joined.insert(joined.end(), q.begin(), q.begin() + 10);
    h.send_bytes(joined.data(), joined.size());
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(h.read_reply(&r));
        EXPECT_EQ(r.command, OTAC_CMD_DOWNLOAD_RESULT);
    }
    EXPECT_FALSE(h.read_reply(&r, 200ms));
    h.send_bytes(q.data() + 10, q.size() - 10);
    ASSERT_TRUE(h.read_reply(&r));
    EXPECT_EQ(r.command, OTAC_CMD_DOWNLOAD_RESULT);

    // A client that leaves in the middle of a request: the next client's
    // requests are not glued to its half.
    h.send_bytes(q.data(), 50);
    ASSERT_TRUE(h.connect_socket());
    r = h.exchange(Harness::request(OTAC_CMD_DOWNLOAD_RESULT));
    EXPECT_EQ(r.command, OTAC_CMD_DOWNLOAD_RESULT);
    EXPECT_EQ(r.status, 0);
}

TEST(Socket_Service, ConnectAndDisconnect)
{
    Harness h;
    h.start_client();
    // Nothing listens there yet; a text that is no address.
    EXPECT_EQ(h.connect_server().status, -1);
    EXPECT_GE(h.client->wait_line("connect server " + h.addr + " failed...", 1s), 0);
    EXPECT_EQ(h.exchange(Harness::request(OTAC_CMD_CONNECT, "not.an.address")).status, -1);

    h.start_server();
    Reply r = h.connect_server();
    EXPECT_EQ(r.command, OTAC_CMD_CONNECT);
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(h.server->wait_line("connection accepted", 5s), 0);
    // A second connect replaces the first connection.
    EXPECT_EQ(h.connect_server().status, 0);
    ASSERT_GE(h.server->wait_line("connection closed", 5s), 0);
    r = h.exchange(Harness::request(OTAC_CMD_DISCONNECT));
    EXPECT_EQ(r.command, OTAC_CMD_DISCONNECT);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ut::wait_until([&] { return h.server_count("connection closed") == 2; }, 5s));
    EXPECT_EQ(h.exchange(Harness::request(OTAC_CMD_DISCONNECT)).status, -1);
}

TEST(Socket_Service, ConnectTimesOutWhenTheServerNeverAnswers)
{
    Harness h;
    // A listener whose queue is full: further connects never complete.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8849);
    inet_pton(AF_INET, h.addr.c_str(), &a.sin_addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(filler, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);

    h.start_client(20);  // the 10 s limit takes half a second
    h.send_request(Harness::request(OTAC_CMD_CONNECT, h.addr));
    Reply r;
    ASSERT_TRUE(h.read_reply(&r, 10s));
    EXPECT_EQ(r.command, OTAC_CMD_CONNECT);
    EXPECT_EQ(r.status, -1);
    EXPECT_GE(h.client->wait_line("Connect timeout.", 1s), 0);
    close(filler);
    close(listener);
}

}  // namespace
