// Local stream-socket endpoints against real sockets in a temporary root.
#include "base/util/unix_socket.h"

#include "platform/plat_time.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Runs one stream-socket endpoint as client or server while the test plays the other side with
// plain socket calls on the same path inside a temporary root. Bytes the endpoint receives pass
// through on_bytes into the shared inbox, which the tests poll with a time limit; bytes it sends
// are read straight from the test's own descriptor. An endpoint is initialised first and its task
// created second, and messages can be queued in between. Two tests also capture stdout, because a
// printed line is their sign of a connect attempt or a failed send.
constexpr const char* kPath = "/tmp/test_socket";

// What the endpoint's callback received.
struct Inbox {
    // Guards bytes and chunks, which on_bytes fills while the test thread polls and empties them.
    std::mutex lock;
    std::string bytes;
    // Holds one length per callback call, so a test can tell how the stream was split.
    std::vector<int> chunks;
    size_t size()
    {
        std::lock_guard<std::mutex> g(lock);
        return bytes.size();
    }
    // Copies and clears under one lock, so a callback running at the same moment lands wholly
    // before or wholly after the take.
    std::string take()
    {
        std::lock_guard<std::mutex> g(lock);
        std::string b = bytes;
        bytes.clear();
        chunks.clear();
        return b;
    }
};
// Global because on_bytes has no context argument; SetUp empties it so that nothing carries over
// between tests.
Inbox inbox;

void on_bytes(const uint8_t* bytes, int length)
{
    std::lock_guard<std::mutex> g(inbox.lock);
    inbox.bytes.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    inbox.chunks.push_back(length);
}

// The lines the endpoint prints, each with the unit time it came at.
class Stdout_Lines {
public:
    Stdout_Lines()
    {
        // Text still buffered belongs to the old stdout; unflushed, it would come out of the pipe
        // as a captured line.
        fflush(stdout);
        int p[2];
        if (pipe(p) != 0) abort();
        saved_ = dup(1);
        dup2(p[1], 1);
        // Descriptor 1 is now the write end kept here, so restoring it in the destructor is what
        // gives the reader its end of file.
        close(p[1]);
        read_fd_ = p[0];
        // Passes each line on as it is printed. With full buffering the lines would arrive in
        // batches, all stamped with the time of the flush.
        setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
        // Started in the body, when lock_ and lines_ are already built although they are declared
        // after thread_.
        thread_ = std::thread([this] { reader(); });
    }
    // The order matters: the flush pushes the last text into the pipe, dup2 closes the write end,
    // and only then can the reader see the end and be joined. It uses read_fd_ until that point,
    // so this is closed after the join.
    ~Stdout_Lines()
    {
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        thread_.join();
        close(read_fd_);
        std::lock_guard<std::mutex> g(lock_);
        if (::testing::Test::HasFailure())
            for (const auto& l : lines_) fprintf(stderr, "| %s\n", l.second.c_str());
    }
    // Unit times of the lines that contain text.
    std::vector<int64_t> times(const std::string& text)
    {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<int64_t> t;
        for (const auto& l : lines_)
            if (l.second.find(text) != std::string::npos) t.push_back(l.first);
        return t;
    }

private:
    // One read may end in mid-line or hold several lines, so the rest waits in partial: "ab\nc"
    // stores "ab" and keeps "c" until its line end comes. Text without a line end is not recorded.
    void reader()
    {
        char buf[512];
        std::string partial;
        ssize_t n;
        while ((n = read(read_fd_, buf, sizeof buf)) > 0) {
            partial.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = partial.find('\n')) != std::string::npos) {
                std::lock_guard<std::mutex> g(lock_);
                lines_.emplace_back(plat_mono_ms(), partial.substr(0, nl));
                partial.erase(0, nl + 1);
            }
        }
    }
    int saved_ = -1;
    int read_fd_ = -1;
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::pair<int64_t, std::string>> lines_;
};

sockaddr_un address_of(const ut::Temp_Root& root)
{
    sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    // Maps the endpoint's path to its place under the root, so raw sockets and endpoint meet at
    // the same file.
    std::string p = root.host(kPath);
    memcpy(a.sun_path, p.c_str(), p.size() + 1);
    return a;
}

int raw_listen(const ut::Temp_Root& root)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = address_of(root);
    // bind fails on a path that exists, even when nobody listens there.
    unlink(a.sun_path);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True for data, for a connection waiting on a listener and for a peer's hang-up; a time-out or a
// poll error gives false.
bool readable(int fd, std::chrono::milliseconds timeout)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

int raw_accept(int listener, std::chrono::milliseconds timeout = 5s)
{
    if (!readable(listener, timeout)) return -1;
    return accept(listener, nullptr, nullptr);
}

// Gives -1 while nobody listens and closes the failed descriptor, so callers can repeat it until
// it succeeds.
int raw_connect(const ut::Temp_Root& root)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = address_of(root);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads exactly n bytes (or what came before the time ran out).
std::string read_n(int fd, size_t n, std::chrono::milliseconds timeout = 5s)
{
    std::string out;
    auto end = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n) {
        // Worked out anew each round, so bytes that trickle in cannot stretch the wait beyond the
        // one timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readable(fd, left)) break;
        char buf[512];
        // Never asks for more than is missing, which leaves later bytes in the socket for the next
        // check.
        ssize_t r = read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (r <= 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

void write_all(int fd, const std::string& s)
{
    // A short write counts as a failure and is not continued. The assertion leaves only this
    // helper; the calling test goes on.
    ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

std::string message(int i)
{
    // Length and letter both change with i, so a lost, cut or swapped message shows: 0 gives one
    // 'a', 1 gives twenty 'b'.
    return std::string(static_cast<size_t>(1 + 19 * i), static_cast<char>('a' + i));  // 1..191 bytes
}

class UnixSocket : public ::testing::Test {
protected:
    void SetUp() override { inbox.take(); }
    void start(int32_t role)
    {
        ASSERT_EQ(init_unix_socket(&endpoint, role, kPath, on_bytes), 0);
        ASSERT_EQ(create_unix_socket_create(&endpoint), 0);
        started = true;
    }
    void TearDown() override
    {
        // A test that creates the task without start() has to set started itself, or the endpoint
        // is not shut down here.
        if (started) deinit_unix_socket(&endpoint);
    }
    bool wait_inbox(size_t n) { return ut::wait_until([&] { return inbox.size() >= n; }, 5s); }

    ut::Temp_Root root;
    Unix_Socket_Obj endpoint;
    bool started = false;
};

TEST_F(UnixSocket, ClientRetriesEverySecondUntilTheServerListens)
{
    // Real time: the lines are stamped when read, so a loaded host shortens a
    // gap by however late it reads the first line of it.
    Stdout_Lines out;
    start(UNIX_SOCKET_CLIENT);
    ASSERT_TRUE(ut::wait_until([&] { return out.times("connect ERROR").size() >= 3; }, 10s));
    auto t = out.times("connect ERROR");
    // Attempts a second apart should show about 1000 ms; if the first line is read 200 ms late,
    // 800 is left, still above 700.
    EXPECT_GE(t[1] - t[0], 700);
    EXPECT_GE(t[2] - t[1], 700);
    EXPECT_LE(t[2] - t[0], 4000);

    int listener = raw_listen(root);
    ASSERT_GE(listener, 0);
    int conn = raw_accept(listener);
    ASSERT_GE(conn, 0) << "the client did not connect once the server listened";
    // accept succeeds as soon as the kernel has made the connection, so the client's own line is
    // awaited before sending.
    ASSERT_TRUE(ut::wait_until([&] { return !out.times("client Interactive task working!").empty(); }, 5s));
    ASSERT_NE(unix_socket_send_data(&endpoint, "hello", 5), nullptr);
    EXPECT_EQ(read_n(conn, 5), "hello");
    write_all(conn, "back");
    EXPECT_TRUE(wait_inbox(4));
    EXPECT_EQ(inbox.take(), "back");
    close(conn);
    close(listener);
}

TEST_F(UnixSocket, EleventhQueuedMessageIsRefusedAndTheTenLeaveInOrder)
{
    // No task runs yet, so nothing drains the ring and the number of queued messages is exact.
    ASSERT_EQ(init_unix_socket(&endpoint, UNIX_SOCKET_CLIENT, kPath, on_bytes), 0);
    const std::string too_long(UNIX_SOCKET_MSG_SIZE + 1, 'x');
    EXPECT_EQ(unix_socket_send_data(&endpoint, too_long.data(), static_cast<int>(too_long.size())), nullptr);
    EXPECT_EQ(unix_socket_send_data(&endpoint, "x", 0), nullptr);

    std::string expected;
    for (int i = 0; i < 10; i++) {
        // The tenth has exactly the largest size accepted, one byte less than the message refused
        // above.
        std::string m = i == 9 ? std::string(UNIX_SOCKET_MSG_SIZE, 'z') : message(i);
        ASSERT_NE(unix_socket_send_data(&endpoint, m.data(), static_cast<int>(m.size())), nullptr) << i;
        expected += m;
    }
    EXPECT_EQ(unix_socket_send_data(&endpoint, "late", 4), nullptr);

    int listener = raw_listen(root);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(create_unix_socket_create(&endpoint), 0);
    started = true;
    int conn = raw_accept(listener);
    ASSERT_GE(conn, 0);
    // A stream keeps no message borders, so the ten are compared as one text; the first nine alone
    // make 693 bytes.
    EXPECT_EQ(read_n(conn, expected.size()), expected);
    // The ring has room again.
    ASSERT_NE(unix_socket_send_data(&endpoint, "again", 5), nullptr);
    EXPECT_EQ(read_n(conn, 5), "again");
    close(conn);
    close(listener);
}

TEST_F(UnixSocket, ServerTakesTheNextPeerAfterAClose)
{
    start(UNIX_SOCKET_SERVER);
    ASSERT_TRUE(ut::wait_until([&] { return root.exists(kPath); }, 5s));
    for (const std::string name : {"first", "second", "third"}) {
        int peer = -1;
        // bind creates the file before the server listens, so an existing file does not yet mean
        // that connect succeeds.
        ASSERT_TRUE(ut::wait_until([&] { return (peer = raw_connect(root)) >= 0; }, 5s));
        write_all(peer, name);
        ASSERT_TRUE(wait_inbox(name.size())) << name;
        EXPECT_EQ(inbox.take(), name);
        std::string reply = "to " + name;
        ASSERT_NE(unix_socket_send_data(&endpoint, reply.data(), static_cast<int>(reply.size())), nullptr);
        EXPECT_EQ(read_n(peer, reply.size()), reply);
        close(peer);
    }
    EXPECT_EQ(endpoint.running.load(), 1);
}

TEST_F(UnixSocket, PeerGoneDuringASendIsTakenAsItsClose)
{
    Stdout_Lines out;
    start(UNIX_SOCKET_SERVER);
    int first = -1;
    ASSERT_TRUE(ut::wait_until([&] { return (first = raw_connect(root)) >= 0; }, 5s));
    write_all(first, "hi");
    ASSERT_TRUE(wait_inbox(2));
    inbox.take();
    // The peer stops reading: the next send fails with EPIPE.
    ASSERT_EQ(shutdown(first, SHUT_RD), 0);
    // Queuing succeeds although delivery cannot; the failure appears only when the endpoint
    // writes, hence the wait for its line.
    ASSERT_NE(unix_socket_send_data(&endpoint, "lost", 4), nullptr);
    ASSERT_TRUE(ut::wait_until([&] { return !out.times("send failure!").empty(); }, 5s));
    EXPECT_TRUE(ut::wait_until([&] { return !out.times("client is active disconnected!").empty(); }, 5s))
        << "the server did not let the broken peer go";
    close(first);

    int second = raw_connect(root);
    ASSERT_GE(second, 0);
    write_all(second, "next");
    ASSERT_TRUE(wait_inbox(4));
    EXPECT_EQ(inbox.take(), "next");
    ASSERT_NE(unix_socket_send_data(&endpoint, "served", 6), nullptr);
    // A resent message would come first in the stream, and these six bytes would read "lostse".
    EXPECT_EQ(read_n(second, 6), "served") << "the failed message is dropped, not resent";
    EXPECT_EQ(endpoint.running.load(), 1);
    close(second);
}

TEST_F(UnixSocket, BytesReachTheCallbackAsTheyArrive)
{
    start(UNIX_SOCKET_SERVER);
    int peer = -1;
    ASSERT_TRUE(ut::wait_until([&] { return (peer = raw_connect(root)) >= 0; }, 5s));
    std::string whole;
    // Values repeat only after 256 positions, so a misplaced piece shows. Index 73 gives 512,
    // which is a zero byte, so the data cannot pass as a C string.
    for (int i = 0; i < UNIX_SOCKET_MSG_SIZE; i++) whole += static_cast<char>(i * 7 + 1);

    // In pieces, each waited for: one call or more per piece, nothing joined.
    const size_t cuts[] = {0, 1, 60, 130, 200};
    // Five cuts make four pieces, of 1, 59, 70 and 70 bytes.
    for (size_t k = 0; k + 1 < std::size(cuts); k++) {
        write_all(peer, whole.substr(cuts[k], cuts[k + 1] - cuts[k]));
        // Waits for the running total, since the inbox is not emptied between pieces.
        ASSERT_TRUE(wait_inbox(cuts[k + 1]));
    }
    {
        // Locked by hand to read both fields together; calling size() or take() in here would lock
        // the same mutex twice.
        std::lock_guard<std::mutex> g(inbox.lock);
        EXPECT_EQ(inbox.bytes, whole);
        EXPECT_GE(inbox.chunks.size(), 4u);
    }
    inbox.take();

    // At once: the calls add up to the 200 bytes, none longer than the buffer.
    write_all(peer, whole);
    ASSERT_TRUE(wait_inbox(whole.size()));
    {
        std::lock_guard<std::mutex> g(inbox.lock);
        EXPECT_EQ(inbox.bytes, whole);
        for (int c : inbox.chunks) EXPECT_LE(c, UNIX_SOCKET_MSG_SIZE);
    }
    close(peer);
}

TEST_F(UnixSocket, ClientReconnectsOnceAfterTheServerClosesThenEnds)
{
    int listener = raw_listen(root);
    ASSERT_GE(listener, 0);
    start(UNIX_SOCKET_CLIENT);
    int conn = raw_accept(listener);
    ASSERT_GE(conn, 0);
    close(conn);

    // The one reconnect works (on a fresh socket) and carries traffic.
    int again = raw_accept(listener);
    ASSERT_GE(again, 0) << "the client did not reconnect after the server closed";
    ASSERT_NE(unix_socket_send_data(&endpoint, "still here", 10), nullptr);
    EXPECT_EQ(read_n(again, 10), "still here");
    write_all(again, "ok");
    EXPECT_TRUE(wait_inbox(2));

    // With the server gone the next close ends the endpoint.
    close(listener);
    unlink(root.host(kPath).c_str());
    // Closed last, because with the listener still open the client could connect once more.
    close(again);
    EXPECT_TRUE(ut::wait_until([&] { return endpoint.running.load() == 0; }, 5s));
}

TEST_F(UnixSocket, StaleSocketFileIsReplacedButALiveServerIsNot)
{
    // A socket file left by an earlier run: bound, then closed without unlink.
    {
        int old = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a = address_of(root);
        // bind alone creates the file; as nothing listens on it, a connect would be refused.
        ASSERT_EQ(bind(old, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(old);
        ASSERT_TRUE(root.exists(kPath));
    }
    start(UNIX_SOCKET_SERVER);
    int peer = -1;
    ASSERT_TRUE(ut::wait_until([&] { return (peer = raw_connect(root)) >= 0; }, 5s));
    write_all(peer, "up");
    ASSERT_TRUE(wait_inbox(2));

    // A second server on the same path must not take it from the live one.
    Unix_Socket_Obj second;
    ASSERT_EQ(init_unix_socket(&second, UNIX_SOCKET_SERVER, kPath, on_bytes), 0);
    ASSERT_EQ(create_unix_socket_create(&second), 0);
    EXPECT_TRUE(ut::wait_until([&] { return second.running.load() == 0; }, 5s));
    deinit_unix_socket(&second);
    // Neither the second server's attempt nor its deinit may remove the file, and the earlier peer
    // must still be served.
    EXPECT_TRUE(root.exists(kPath));
    ASSERT_NE(unix_socket_send_data(&endpoint, "alive", 5), nullptr);
    EXPECT_EQ(read_n(peer, 5), "alive");
    close(peer);
}

}  // namespace
