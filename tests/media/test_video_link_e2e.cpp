// One unit watches another's camera: indoor_app units on simulated boards of
// their own in network namespaces (unit i at 198.18.0.i, IP node id i), the
// watcher driven by the simulator's `video-watch` and `video-unwatch`; the test itself
// plays scripted peers on the subscription channel from namespace 3. Judged
// on the watcher's screen (the camera's numbered band), the server's camera
// (open or closed, opens), the frames on the wire and the units' own lines.
#include "../call/ip_units.h"
#include "camera_band.h"

#include "net/udp/udp_frame.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using ip_units::Unit;

// The unit's lines of the video link, for a failure's message.
std::string link_lines(Unit& u)
{
    std::string out;
    for (const auto& l : u.app->lines())
        if (l.find("[V]") != std::string::npos || l.find("video input") != std::string::npos) out += l + "\n";
    return out;
}

std::string ip_of(int n) { return "198.18.0." + std::to_string(n); }
std::string hex_of(int n)
{
    char t[16];
    snprintf(t, sizeof t, "0x%08x", 0xC6120000u | static_cast<unsigned>(n));
    return t;
}
std::string watch_result(int n, int id, int lease, int r, int result)
{
    return "video input: watch " + ip_of(n) + " " + std::to_string(id) + " " + std::to_string(lease) + ": " +
           std::to_string(r) + " (subscription result " + std::to_string(result) + ")";
}

int64_t remote_band(const Unit& u) { return camera_band::remote_view_number(*u.root); }

// The band shows and its number rises (frames keep coming).
bool band_rises(const Unit& u)
{
    int64_t first = -1;
    if (!ut::wait_until([&] { return (first = remote_band(u)) >= 0; }, 40s)) return false;
    return ut::wait_until([&] { return remote_band(u) > first; }, 20s);
}

bool camera_open(Unit& u) { return u.cmd("camera").find("capture open") != std::string::npos; }
long camera_opens(Unit& u)
{
    const std::string r = u.cmd("camera");
    const size_t at = r.find(" frames made, ");
    return at == std::string::npos ? -1 : atol(r.c_str() + at + strlen(" frames made, "));
}

class Video_Link : public ::testing::Test {
protected:
    // Units 1..n started; namespace 3 is always there for a scripted peer.
    void start(int n, const char* scale = "1")
    {
        UT_REQUIRE_NETNS();
        net = std::make_unique<ut::Netns_Group>(3);
        ASSERT_TRUE(net->ok()) << net->error();
        for (int i = 1; i <= n; i++) {
            auto u = std::make_unique<Unit>();
            u->n = i;
            ASSERT_NO_FATAL_FAILURE(ip_units::prepare(*net, *u, scale));
            for (const auto& [name, value] : extra_env[i]) u->env[name] = value;
            ASSERT_NO_FATAL_FAILURE(ip_units::start(*net, *u));
            ASSERT_TRUE(u->says("init_one_multicast_server ok!", 0)) << u->app->output();
            unit.push_back(std::move(u));
        }
    }
    Unit& at(int n) { return *unit[static_cast<size_t>(n - 1)]; }
    // u watches unit `server`'s source id: the service's answer.
    bool watch(Unit& u, int server, int id, int lease, int r, int result)
    {
        const size_t m = u.mark();
        u.cmd("video-watch " + ip_of(server) + " " + std::to_string(id) + " " + std::to_string(lease));
        return u.says(watch_result(server, id, lease, r, result), m, 30s);
    }
    // (A failure shows the unit's video lines since the command.)
    ::testing::AssertionResult unwatch(Unit& u)
    {
        const size_t m = u.mark();
        u.cmd("video-unwatch");
        if (u.says("video input: unwatch done, service state 0", m, 30s)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "unit " << u.n << " did not end its watch; its video lines:\n"
                                             << link_lines(u);
    }

    std::unique_ptr<ut::Netns_Group> net;
    std::vector<std::unique_ptr<Unit>> unit;
    std::map<int, std::map<std::string, std::string>> extra_env;  // by unit number, set before start
};

TEST_F(Video_Link, WatchShowsTheCameraASecondWatcherSharesItAndUnwatchStopsIt)
{
    ASSERT_NO_FATAL_FAILURE(start(3));
    Unit &a = at(1), &b = at(2), &c = at(3);
    EXPECT_FALSE(camera_open(a));

    size_t mb = b.mark(), ma = a.mark();
    ASSERT_TRUE(watch(b, 1, 5, 150, 0, 3)) << b.app->output();
    // Reply 1: port 28100 + node id 1, the group, the resolution type.
    EXPECT_TRUE(b.says("join_video_multicast_group addr = 0xec060801, port = 28101, reso = ", mb));
    EXPECT_TRUE(a.says("activate_subscriber_list,user total = 1", ma));
    EXPECT_TRUE(ut::wait_until([&] { return camera_open(a); }, 20s));
    ASSERT_TRUE(band_rises(b)) << "B shows A's camera";
    const long opens = camera_opens(a);

    // Watching the server already watched sends nothing.
    mb = b.mark();
    ASSERT_TRUE(watch(b, 1, 5, 150, 0, 3));
    EXPECT_EQ(b.count("api_one_video_client_subscribe_req to", mb), 0);

    // Another source of A is refused; the same one is shared without a second open.
    ASSERT_TRUE(watch(c, 1, 6, 150, -1, 4)) << c.app->output();
    ma = a.mark();
    ASSERT_TRUE(watch(c, 1, 5, 150, 0, 3)) << c.app->output();
    EXPECT_TRUE(a.says("activate_subscriber_list,user total = 2", ma));
    EXPECT_EQ(a.count("get_one_client_request,ip=" + hex_of(2) + ",cmd=1"), 1) << "the repeated watch reached A";
    EXPECT_TRUE(band_rises(c));
    EXPECT_EQ(camera_opens(a), opens);

    // B leaves (reply 130); A keeps sending to C.
    mb = b.mark();
    ASSERT_TRUE(unwatch(b));
    EXPECT_TRUE(b.says("api_one_video_client_desubscribe_req ok!", mb));
    EXPECT_TRUE(camera_open(a));
    EXPECT_TRUE(band_rises(c));
    // The last one leaves: A's capture closes.
    ASSERT_TRUE(unwatch(c));
    EXPECT_TRUE(ut::wait_until([&] { return !camera_open(a); }, 20s));

    // A unit that watches refuses to serve.
    ASSERT_TRUE(watch(a, 2, 7, 150, 0, 3)) << a.app->output();
    EXPECT_TRUE(ut::wait_until([&] { return camera_open(b); }, 20s));
    ASSERT_TRUE(watch(c, 1, 5, 150, -1, 4));
    EXPECT_FALSE(camera_open(a));
    ASSERT_TRUE(unwatch(a));
    EXPECT_TRUE(ut::wait_until([&] { return !camera_open(b); }, 20s));
}

// The server's reply answers the watch however long the watcher's display
// takes to open: here its opening never ends.
TEST_F(Video_Link, TheReplyAnswersTheWatchWhileTheDisplayStillOpens)
{
    extra_env[2] = {{"UNIT_STALL_POINT", "video_join_before_open"}};
    ASSERT_NO_FATAL_FAILURE(start(2));
    Unit &a = at(1), &b = at(2);
    const size_t mb = b.mark();
    ASSERT_TRUE(watch(b, 1, 5, 150, 0, 3)) << link_lines(b);
    EXPECT_TRUE(b.says("api_one_video_client_subscribe_req ok!", mb)) << link_lines(b);
    EXPECT_EQ(b.count("join_video_multicast_group", mb), 0) << "the display's opening went on";
    EXPECT_TRUE(ut::wait_until([&] { return camera_open(a); }, 20s));
}

TEST_F(Video_Link, ALeaseRunOutCancelsTheWatcherAndStopsTheCamera)
{
    // Unit time twice as fast: a lease of 6 s runs out in 3.
    ASSERT_NO_FATAL_FAILURE(start(2, "2"));
    Unit &a = at(1), &b = at(2);
    const size_t ma = a.mark(), mb = b.mark();
    ASSERT_TRUE(watch(b, 1, 5, 6, 0, 3)) << b.app->output();
    ASSERT_TRUE(ut::wait_until([&] { return camera_open(a); }, 20s));
    EXPECT_TRUE(a.says("server_userlist_monitor_process deactivate one client ip = " + hex_of(2), ma, 40s));
    // B answers the cancel with 131 and leaves.
    EXPECT_TRUE(a.says("api_one_video_server_cancel_req ok!", ma, 30s)) << a.app->output();
    EXPECT_TRUE(b.says("api_one_video_client_cancel_rsp ok!", mb));
    EXPECT_TRUE(b.says("one multicast apply off, ip = " + hex_of(1), mb));
    EXPECT_TRUE(ut::wait_until([&] { return !camera_open(a); }, 20s));
    // B is free again: it watches A anew.
    ASSERT_TRUE(watch(b, 1, 5, 150, 0, 3));
}

// ---- a scripted peer in namespace 3 ----

struct Datagram {
    uint32_t from = 0;
    uint16_t command = 0;
    uint16_t id = 0;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> frame(uint32_t to, uint16_t command, uint16_t id, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out(UDP_FRAME_MAX);
    out.resize(static_cast<size_t>(udp_frame_build(out.data(), UDP_TYPE_DATA, to, command, id, data.data(),
                                                   static_cast<int>(data.size()))));
    return out;
}

std::vector<uint8_t> le32s(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> v;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return v;
}

// A socket of the peer, bound in namespace 3 to an address and port.
class Peer_Socket {
public:
    Peer_Socket(const ut::Netns_Group& net, const std::string& address, uint16_t port)
    {
        std::thread t([&] {
            if (!net.enter(3)) return;
            fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            inet_pton(AF_INET, address.c_str(), &a.sin_addr);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(fd_);
                fd_ = -1;
            }
        });
        t.join();
    }
    ~Peer_Socket()
    {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void send(int unit, uint16_t port, uint16_t command, uint16_t id, const std::vector<uint8_t>& data = {})
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip_of(unit).c_str(), &a.sin_addr);
        const auto f = frame(a.sin_addr.s_addr, command, id, data);
        sendto(fd_, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The next reliable frame other than an acknowledge, acknowledges
    // skipped; false when none came in time.
    bool next(Datagram* d, std::chrono::milliseconds limit = 20s, bool skip_acks = true)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            uint8_t buf[UDP_FRAME_MAX];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            Udp_Stack_Frame f;
            if (n <= 0 || udp_frame_parse(buf, static_cast<int>(n), &f) != UDP_FRAME_OK || f.type != UDP_TYPE_DATA)
                continue;
            if (skip_acks && f.command == UDP_CMD_ACK) continue;
            d->from = from.sin_addr.s_addr;
            d->command = f.command;
            d->id = f.packet_id;
            d->data.assign(f.data, f.data + f.data_length);
            return true;
        }
        return false;
    }

private:
    int fd_ = -1;
};

uint32_t le32(const std::vector<uint8_t>& d, size_t at)
{
    return at + 4 <= d.size() ? static_cast<uint32_t>(d[at] | d[at + 1] << 8 | d[at + 2] << 16 |
                                                      static_cast<uint32_t>(d[at + 3]) << 24)
                              : 0xFFFFFFFFu;
}

bool add_address(const ut::Netns_Group& net, const std::string& address)
{
    ut::Child ip({"/usr/sbin/ip", "-n", net.name(3), "addr", "add", address, "dev", net.ifname(3)});
    return ip.wait_exit(10s) == 0;
}

TEST_F(Video_Link, ScriptedServersNoAnswerNoReplyAStrangersReplyAndAProxy)
{
    ASSERT_NO_FATAL_FAILURE(start(2));
    Unit &a = at(1), &b = at(2);
    // Nobody at 198.18.0.9: no acknowledge (5).
    ASSERT_TRUE(watch(b, 9, 5, 150, -1, 5)) << b.app->output();

    // Unit 3 acknowledges and never replies (2); meanwhile 198.18.0.4 sends a
    // matching acceptance, which B does not take from a unit it did not ask.
    ASSERT_TRUE(add_address(*net, "198.18.0.4/24"));
    Peer_Socket server(*net, ip_of(3), 28001), stranger(*net, ip_of(4), 28001);
    ASSERT_TRUE(server.ok() && stranger.ok());
    size_t mb = b.mark();
    b.cmd("video-watch " + ip_of(3) + " 5 150");
    Datagram req;
    ASSERT_TRUE(server.next(&req));
    EXPECT_EQ(req.command, 1);
    EXPECT_EQ(req.data, le32s({0, 150, 5})) << "the subscription's 12 bytes";
    server.send(2, 28000, UDP_CMD_ACK, req.id);
    std::vector<uint8_t> accept = le32s({1, 150, 28103, 0, 6});
    const uint32_t group = inet_addr("236.6.8.1");
    memcpy(accept.data() + 12, &group, 4);
    stranger.send(2, 28000, 129, req.id, accept);
    EXPECT_TRUE(b.says("subscribe reply from 198.18.0.4, which was not asked: dropped", mb));
    ASSERT_TRUE(b.says(watch_result(3, 5, 150, -1, 2), mb, 30s)) << b.app->output();

    // Unit 3 answers "use the proxy" with A: B watches A.
    mb = b.mark();
    const size_t ma = a.mark();
    b.cmd("video-watch " + ip_of(3) + " 5 150");
    ASSERT_TRUE(server.next(&req));
    server.send(2, 28000, UDP_CMD_ACK, req.id);
    std::vector<uint8_t> proxy = le32s({3, 150, 0, 0, 1});
    const uint32_t a_ip = inet_addr("198.18.0.1");
    memcpy(proxy.data() + 12, &a_ip, 4);
    server.send(2, 28000, 129, req.id, proxy);
    ASSERT_TRUE(b.says(watch_result(3, 5, 150, 0, 3), mb, 30s)) << b.app->output();
    EXPECT_TRUE(a.says("get_one_client_request,ip=" + hex_of(2) + ",cmd=1", ma));
    ASSERT_TRUE(band_rises(b)) << link_lines(b);

    // A cancel from unit 3, which B does not watch, changes nothing.
    mb = b.mark();
    server.send(2, 28000, 3, 77, {0, 0, 0, 0});
    EXPECT_TRUE(b.says("cancel from 198.18.0.3, which is not the server watched: ignored", mb));
    EXPECT_TRUE(band_rises(b));
    EXPECT_TRUE(camera_open(a));
}

TEST_F(Video_Link, TheServerRefusesStrangersAndAFullListAndFreesAnUnacknowledgedAcceptance)
{
    ASSERT_NO_FATAL_FAILURE(start(2));
    Unit &a = at(1), &b = at(2);

    // A subscription from outside A's subnet is refused.
    ASSERT_TRUE(add_address(*net, "10.9.9.9/32"));
    {
        Peer_Socket outsider(*net, "10.9.9.9", 28000);
        ASSERT_TRUE(outsider.ok());
        const size_t ma = a.mark();
        outsider.send(1, 28001, 1, 1, le32s({0, 150, 5}));
        EXPECT_TRUE(a.says("subscription from 10.9.9.9, not on this unit's subnet: refused", ma)) << a.app->output();
        EXPECT_FALSE(camera_open(a));
    }

    // An accepted reply that unit 3 never acknowledges leaves A free: B's
    // later subscription to another source is accepted.
    {
        Peer_Socket client(*net, ip_of(3), 28000);
        ASSERT_TRUE(client.ok());
        const size_t ma = a.mark();
        // Its own packet id: a reply's send slot is keyed by the id alone.
        client.send(1, 28001, 1, 900, le32s({0, 150, 9}));
        Datagram rsp;
        ASSERT_TRUE(client.next(&rsp));
        EXPECT_EQ(rsp.command, 129);
        EXPECT_EQ(le32(rsp.data, 0), 1u);
        ASSERT_TRUE(a.says("api_one_video_server_subscribe_rsp,wait ack --- timeout ---", ma, 30s));
        EXPECT_FALSE(camera_open(a));
    }
    ASSERT_TRUE(watch(b, 1, 5, 150, 0, 3)) << b.app->output();

    // 49 more subscribers fill the list; the 51st is refused (2), none opens the camera again.
    ASSERT_TRUE(a.says("activate_subscriber_list,user total = 1", 0)) << link_lines(a);
    ASSERT_TRUE(ut::wait_until([&] { return camera_open(a); }, 20s));
    const long opens = camera_opens(a);
    std::vector<std::unique_ptr<Peer_Socket>> peers;
    for (int i = 0; i < 50; i++) {
        const std::string address = ip_of(100 + i);
        ASSERT_TRUE(add_address(*net, address + "/24"));
        peers.push_back(std::make_unique<Peer_Socket>(*net, address, 28000));
        ASSERT_TRUE(peers.back()->ok());
    }
    for (int i = 0; i < 50; i++) {
        Peer_Socket& p = *peers[static_cast<size_t>(i)];
        p.send(1, 28001, 1, static_cast<uint16_t>(1000 + i), le32s({0, 150, 5}));
        Datagram rsp;
        ASSERT_TRUE(p.next(&rsp)) << "subscriber " << i;
        ASSERT_EQ(rsp.command, 129);
        EXPECT_EQ(le32(rsp.data, 0), i < 49 ? 1u : 2u) << "subscriber " << i + 2 << "\n" << link_lines(a);
        EXPECT_EQ(rsp.data[8] | rsp.data[9] << 8, i < 49 ? 28101 : 0);
        p.send(1, 28001, UDP_CMD_ACK, rsp.id);
    }
    EXPECT_EQ(camera_opens(a), opens);
    EXPECT_TRUE(band_rises(b));
}

// Picture adjustment on the G9 channel: udp_peer in namespace 3 plays the
// watching unit (a second one there subscribes on the subscription channel),
// one in namespace 2 a unit that watches nothing. Judged on the answers on
// the wire and the server's camera controls.
TEST_F(Video_Link, PictureAdjustIsServedToItsSubscribersAndReadsStayOpen)
{
    ASSERT_NO_FATAL_FAILURE(start(1));
    Unit& a = at(1);
    const std::string peer = ut::build_path("tools/udp_peer/udp_peer");
    ut::Child watcher(net->exec_argv(3, {peer, "--iface", "wlan0"}), a.env);
    ut::Child other(net->exec_argv(2, {peer, "--iface", "wlan0"}), a.env);
    ut::Child sub(net->exec_argv(3, {peer, "--iface", "wlan0", "--port", "28000", "--remote-port", "28001"}), a.env);
    for (ut::Child* p : {&watcher, &other, &sub}) ASSERT_GE(p->wait_line("ready port=", 10s), 0) << p->output();
    // The answer line of a request (its data with the frame's sum byte).
    const auto req = [](ut::Child& p, const std::string& command, const std::string& hex) {
        const size_t at = p.line_count();
        p.write_stdin("req 198.18.0.1 " + command + " " + hex + "\n");
        for (const char* end : {"rsp id=", "no-rsp id="}) {
            const int i = p.wait_line(end, 20s, at);
            if (i >= 0) return p.lines().at(static_cast<size_t>(i));
        }
        return std::string("no answer");
    };
    const auto controls = [&] {
        const std::string r = a.cmd("camera");
        const size_t at = r.find("controls:");
        return at == std::string::npos ? r : r.substr(at);
    };
    const std::string read_all = "00000000" "03000000" "000000ab" "00000000";
    const std::string bright_up = "03000000" "01000000" "000000ab" "00000000";

    // Serving nothing: refused, the bytes as sent.
    EXPECT_NE(req(watcher, "0x0010", read_all).find("cmd=0x0090 len=16 data=" "00000000" "03000000" "000000ab"
                                                    "01000000"),
              std::string::npos);
    EXPECT_NE(req(watcher, "0x0010", bright_up).find("data=" "03000000" "01000000" "000000ab" "01000000"),
              std::string::npos);

    // Subscribed from 198.18.0.3: A serves its camera.
    size_t ma = a.mark();
    EXPECT_NE(req(sub, "1", "00000000" "96000000" "05000000").find("cmd=0x0081 len=20 data=01000000"),
              std::string::npos);
    ASSERT_TRUE(a.says("activate_subscriber_list,user total = 1", ma)) << link_lines(a);
    ASSERT_TRUE(ut::wait_until([&] { return controls().find("brightness 224,") != std::string::npos; }, 20s))
        << "the capture's start applies the factory steps: " << controls();

    // The subscriber reads the stored steps and steps the brightness.
    EXPECT_NE(req(watcher, "0x0010", read_all).find("data=" "00000000" "03000000" "050505ab" "00000000"),
              std::string::npos);
    EXPECT_NE(req(watcher, "0x0010", bright_up).find("data=" "03000000" "01000000" "050605ab" "00000000"),
              std::string::npos);
    EXPECT_TRUE(ut::wait_until([&] { return controls().find("brightness 0,") != std::string::npos; }, 20s))
        << controls();
    EXPECT_NE(req(watcher, "0x0011", "0000").find("cmd=0x0091 len=2 data=0605"), std::string::npos);

    // A unit that does not watch: a change refused with a line, a read answered.
    ma = a.mark();
    EXPECT_NE(req(other, "0x0010", bright_up).find("data=" "03000000" "01000000" "000000ab" "01000000"),
              std::string::npos);
    EXPECT_TRUE(a.says("picture adjust from 198.18.0.2, which does not watch this unit: refused", ma));
    EXPECT_NE(req(other, "0x0010", read_all).find("data=" "00000000" "03000000" "050605ab" "00000000"),
              std::string::npos);
    EXPECT_NE(req(other, "0x0011", "0000").find("data=0605"), std::string::npos);
    EXPECT_NE(controls().find("brightness 0,"), std::string::npos) << "unchanged: " << controls();
}

}  // namespace
