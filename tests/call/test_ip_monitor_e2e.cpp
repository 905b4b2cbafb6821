// Monitoring through the master: an IP slave (unit 2) watches the door
// stations on the bus of its master (unit 1), each a real indoor_app on a
// simulated board of its own in a network namespace (unit i at 198.18.0.i),
// the slave registered with its master; the slave's monitor input from its
// simulator. udp_peer plays a master that answers badly. Judged on the
// master's bus, LEDs and outputs, the slave's screen, both speakers, the
// frames on the wire and the units' lines. Unit time runs two or three times
// faster, no more: every step waits over UDP for an answer (5.1 s of unit
// time), which a loaded host must still deliver.
#include "tests/call/ip_units.h"

#include "../media/talk_test_util.h"
#include "../pages/unit_on_screen.h"
#include "camera_band.h"
#include "net/udp/udp_frame.h"
#include "sound_rec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <linux/if_ether.h>
#include <memory>
#include <mutex>
#include <net/if.h>
#include <netinet/ip.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using fork_units::kSerial;
using ip_units::Unit;

constexpr int kVideoPower = 20;   // RLCON: the video power, also the relay
constexpr double kLevel = 8000;

const std::string kInform = "[post] API_add_Inform_to_VideoMenu_queue ";
const std::string kInformData = "[post] API_add_Inform_with_data_to_VideoMenu_queue ";
std::string failure(int code) { return kInformData + "39 len=4 data=0" + std::to_string(code) + " 00 00 00"; }

std::string leds(Unit& u)
{
    const std::string r = u.cmd("mcu-leds");
    return r.substr(0, r.find('\n'));
}
int out(Unit& u, int nr) { return atoi(u.cmd("get " + std::to_string(nr)).c_str()); }
bool wait_out(Unit& u, int nr, int value)
{
    return ut::wait_until([&] { return out(u, nr) == value; }, 20s);
}
// Simulator time of the last frame of the unit with that command (-1: none).
int64_t bus_time(Unit& u, int command)
{
    std::istringstream in(u.cmd("bus-frames unit " + std::to_string(command)));
    std::string line;
    int64_t t = -1;
    while (std::getline(in, line))
        if (!line.empty()) t = atoll(line.c_str());
    return t;
}
// The unit's monotonic stamp (unit µs) of its first trace line with text
// from line `from` on; -1 none.
int64_t trace_stamp(Unit& u, const std::string& text, size_t from)
{
    const auto lines = u.app->lines();
    for (size_t i = from; i < lines.size(); i++)
        if (lines[i].rfind("[trace] ", 0) == 0 && lines[i].find(text) != std::string::npos)
            return atoll(lines[i].c_str() + 8);
    return -1;
}

// The hz tone's level in the best 200-ms window of the unit's latest
// speaker recording, and the other tone's level in that window.
struct Heard {
    double tone = 0, other = 0;
};
Heard heard(Unit& u, double hz, double other_hz)
{
    ut::Sim_Control ctl(*u.root);
    Heard h;
    if (!ctl.connect()) return h;
    const auto recs = ut::sound_recordings(ctl);
    if (recs.empty()) return h;
    const ut::Wav w = ut::read_wav(u.root->host(recs.back().file));
    for (size_t at = 0; at + 1600 <= w.samples.size(); at += 1600) {
        const double level = talk_test::goertzel(w.samples, at, 1600, hz);
        if (level > h.tone) h = {level, talk_test::goertzel(w.samples, at, 1600, other_hz)};
    }
    return h;
}

// The G9 frames (port 25000) on a unit's interface, both ways, as a packet
// socket in its namespace sees them (acknowledges left out).
struct Wire_Frame {
    uint32_t from = 0, to = 0;  // network order
    uint16_t command = 0;
    std::vector<uint8_t> data;
};
class Wire_Tap {
public:
    Wire_Tap(const ut::Netns_Group& net, int unit)
    {
        std::atomic<int> ready{0};
        reader_ = std::thread([this, &net, &ready, unit] {
            if (!net.enter(unit)) {
                ready = -1;
                return;
            }
            // Every protocol: frames sent reach only such sockets.
            fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
            sockaddr_ll a{};
            a.sll_family = AF_PACKET;
            a.sll_protocol = htons(ETH_P_ALL);
            a.sll_ifindex = static_cast<int>(if_nametoindex(net.ifname(unit).c_str()));
            if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ready = -1;
                return;
            }
            ready = 1;
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0) continue;
                uint8_t b[2048];
                sockaddr_ll from{};
                socklen_t fl = sizeof from;
                const ssize_t n = recvfrom(fd_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
                if (n < 28 || from.sll_protocol != htons(ETH_P_IP) || (b[0] >> 4) != 4 || b[9] != IPPROTO_UDP)
                    continue;
                const size_t ihl = static_cast<size_t>(b[0] & 15) * 4;
                if (static_cast<size_t>(n) < ihl + 8) continue;
                const uint8_t* udp = b + ihl;
                if ((udp[0] << 8 | udp[1]) != 25000 && (udp[2] << 8 | udp[3]) != 25000) continue;
                Udp_Stack_Frame f;
                if (udp_frame_parse(udp + 8, static_cast<int>(n - ihl - 8), &f) != UDP_FRAME_OK ||
                    f.type != UDP_TYPE_DATA || f.command == UDP_CMD_ACK)
                    continue;
                Wire_Frame w;
                memcpy(&w.from, b + 12, 4);
                memcpy(&w.to, b + 16, 4);
                w.command = f.command;
                w.data.assign(f.data, f.data + f.data_length);
                std::lock_guard<std::mutex> g(lock_);
                frames_.push_back(std::move(w));
            }
        });
        while (ready == 0) std::this_thread::yield();
        ok_ = ready == 1;
    }
    ~Wire_Tap()
    {
        stop_ = true;
        reader_.join();
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return ok_; }
    // The commands seen, for a failure's message.
    std::string seen()
    {
        std::lock_guard<std::mutex> g(lock_);
        std::string out = "frames on the wire:";
        for (const Wire_Frame& w : frames_) {
            char t[64];
            snprintf(t, sizeof t, " 0x%04x(%08x>%08x)", w.command, ntohl(w.from), ntohl(w.to));
            out += t;
        }
        return out + "\n";
    }
    std::vector<Wire_Frame> frames(uint16_t command)
    {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<Wire_Frame> out;
        for (const Wire_Frame& w : frames_)
            if (w.command == command) out.push_back(w);
        return out;
    }

private:
    std::thread reader_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<Wire_Frame> frames_;
};

// The mean luma of a block of the screen.
double mean_luma(const ut::Screen& s, int x0, int y0, int w, int h)
{
    double sum = 0;
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++) {
            const uint16_t p = s.pixel(x, y);
            sum += (77 * ((p >> 11) << 3) + 150 * (((p >> 5) & 63) << 2) + 29 * ((p & 31) << 3)) >> 8;
        }
    return sum / (w * h);
}

class Ip_Monitor : public ::testing::Test {
protected:
    // Unit 1 the master, unit 2 its IP slave (registered unless told), both
    // with the monitor limit given; namespaces after them for peers.
    void bring_up(const char* scale, const char* limit, int peers = 0, bool registered = true,
                  bool trace_slave = false)
    {
        UT_REQUIRE_NETNS();
        net = std::make_unique<ut::Netns_Group>(2 + peers);
        ASSERT_TRUE(net->ok()) << net->error();
        for (int n = 1; n <= 2; n++) {
            auto u = std::make_unique<Unit>();
            u->n = n;
            u->role = n == 1 ? 0 : 4;
            ASSERT_NO_FATAL_FAILURE(ip_units::prepare(*net, *u, scale));
            with_limit(*u, limit);
            if (n == 2 && trace_slave) u->env["UNIT_TRACE"] = "1";
            ASSERT_NO_FATAL_FAILURE(ip_units::start(*net, *u));
            unit.push_back(std::move(u));
        }
        if (registered) ASSERT_NO_FATAL_FAILURE(register_slave());
    }
    static void with_limit(Unit& u, const char* limit)
    {
        std::string table = io_test::with_value(io_test::default_text(), ID_164_MASTER_SLAVE_SET, std::to_string(u.role));
        table = io_test::with_value(table, ID_177_MasterBroadcastTime, "0x05");
        u.root->write(IO_DATA_TABLE_FILE, io_test::with_value(table, ID_52_MONITOR_TIME_LIMIT, limit));
    }
    void register_slave()
    {
        const size_t from = slave().mark();
        master().cmd(std::string("reg-add-slave ") + kSerial[2] + " 2 198.18.0.2");
        ASSERT_TRUE(slave().says(std::string("registration: master ") + kSerial[1] + " (198.18.0.1) adopted", from))
            << slave().app->output();
    }
    Unit& master() { return *unit[0]; }
    Unit& slave() { return *unit[1]; }

    // The slave starts watching address and gets the failure code.
    void start_fails(const std::string& input, int code)
    {
        const size_t from = slave().mark();
        slave().cmd(input);
        EXPECT_TRUE(slave().says(failure(code), from, 30s)) << input << "\n" << slave().app->output();
        EXPECT_EQ(slave().count(kInform + "24", from), 0) << input;
    }
    // The slave watches address through the master: the master's view runs.
    void watch(int address)
    {
        const size_t sm = slave().mark(), mm = master().mark();
        slave().cmd("monitor-start " + std::to_string(address));
        ASSERT_TRUE(master().says("monitor: 198.18.0.2 watches " + std::to_string(address), mm)) << master().app->output();
        ASSERT_TRUE(slave().says(kInform + "24", sm, 30s)) << slave().app->output();
    }

    std::unique_ptr<ut::Netns_Group> net;
    std::vector<std::unique_ptr<Unit>> unit;
};

TEST_F(Ip_Monitor, TheSlaveWatchesTalksToAndUnlocksDoorStationOneThroughItsMaster)
{
    ASSERT_NO_FATAL_FAILURE(bring_up("2", "30", 0, true, true));
    Unit& m = master();
    Unit& s = slave();
    const std::string idle = "shown: green lit";
    ASSERT_TRUE(ut::wait_until([&] { return leds(m).find(idle) != std::string::npos; }, 20s)) << leds(m);
    m.cmd("mic tone 1000 8000");
    s.cmd("mic tone 440 8000");

    size_t mm = m.mark(), sm = s.mark();
    s.cmd("monitor-start 52");
    // The link check: door station 1 needs no test on the bus.
    EXPECT_TRUE(m.says("ip monitor: link check of 52 for 198.18.0.2: 1", mm));
    // 0xE021: the master watches for the slave, the door station's video on its bus.
    EXPECT_TRUE(m.says("monitor: 198.18.0.2 watches 52 for 30 s", mm)) << m.app->output();
    EXPECT_TRUE(m.wait_bus("unit 134", 1));
    EXPECT_EQ(m.bus_count("unit 133"), 0);
    EXPECT_TRUE(wait_out(m, kVideoPower, 1));
    EXPECT_TRUE(ut::wait_until([&] { return leds(m).find("shown: blue") != std::string::npos; }, 20s)) << leds(m);
    // The monitor link is served here; the video client asks the master for
    // resource 1 with a lease of 150 s.
    EXPECT_TRUE(m.says("ip monitor: monitor-link request from 198.18.0.2 answered 0", mm));
    EXPECT_TRUE(s.says("send client request command to ip = 0xc6120001, dev_id = 1", sm));
    // The subscription's business-log items, timed by their trace marks.
    EXPECT_TRUE(s.says("S_VSRV subscribe_req_to_0xc6120001,period=150", sm));
    EXPECT_TRUE(s.says("remote video client: open, 198.18.0.1 resource 1, lease 150 s", sm));
    EXPECT_TRUE(m.says("get_one_client_request,ip=0xc6120002,cmd=1", mm));
    // State 2 a second after the video came: inform 24.
    ASSERT_TRUE(s.says(kInform + "24", sm, 30s)) << s.app->output();
    const int64_t joined = trace_stamp(s, "S_VSRV subscribe_req_to_0xc6120001_ok!", sm);
    const int64_t shown = trace_stamp(s, "API_add_Inform_to_VideoMenu_queue 24", sm);
    ASSERT_GE(joined, 0);
    ASSERT_GE(shown, 0);
    EXPECT_GE(shown - joined, 1000000);

    // The slave's screen shows door station 1's picture from the master's capture.
    int64_t first = -1;
    EXPECT_TRUE(ut::wait_until(
        [&] {
            const auto b = camera_band::remote_view_band(*s.root);
            if (!b.ok || b.address != 52) return false;
            if (first < 0) first = b.number;
            return static_cast<int64_t>(b.number) > first;
        },
        40s))
        << "no picture of door station 1 on the slave's screen";

    // Talk: 0xE023, the answer on the master's bus, a tone each way on 25003.
    mm = m.mark();
    sm = s.mark();
    s.cmd("monitor-talk");
    EXPECT_TRUE(m.wait_bus("unit 128", 1));
    EXPECT_TRUE(m.says("talk audio: on with 198.18.0.2, local port 25003, remote port 25003", mm));
    EXPECT_TRUE(s.says("talk audio: on with 198.18.0.1, local port 25003, remote port 25003", sm));
    ASSERT_TRUE(s.says(kInform + "26", sm));
    struct Ear {
        Unit* unit;
        double hears, other;
    };
    for (const Ear& e : {Ear{&s, 1000, 440}, Ear{&m, 440, 1000}}) {
        Heard h;
        EXPECT_TRUE(talk_test::poll_until(
            [&] {
                h = heard(*e.unit, e.hears, e.other);
                return h.tone > 0.8 * kLevel;
            },
            30s))
            << "unit " << e.unit->n << " hears " << h.tone;
        EXPECT_LT(h.other, 0.1 * kLevel) << "unit " << e.unit->n;
    }

    // Unlock: 0xE024 with lock 0 and 1.
    sm = s.mark();
    s.cmd("monitor-unlock");
    EXPECT_TRUE(m.wait_bus("unit 129", 1));
    EXPECT_TRUE(s.says(kInform + "40", sm));
    s.cmd("monitor-unlock 2");
    EXPECT_TRUE(m.wait_bus("unit 141", 1));
    EXPECT_TRUE(s.says(kInform + "41", sm));

    // Stop: 0xE022 ends the master's side, the slave's client leaves.
    mm = m.mark();
    sm = s.mark();
    s.cmd("monitor-stop");
    EXPECT_TRUE(m.wait_bus("unit 135", 1));
    EXPECT_TRUE(m.says("monitor: the remote viewer's monitor of 52 ended", mm));
    EXPECT_TRUE(wait_out(m, kVideoPower, 0));
    EXPECT_TRUE(ut::wait_until([&] { return leds(m).find(idle) != std::string::npos; }, 20s)) << leds(m);
    EXPECT_TRUE(s.says(kInform + "25", sm));
    EXPECT_TRUE(s.says("remote video client: closed", sm));
    EXPECT_TRUE(m.says("deactivate_subscriber_list,ip=0xc6120002", mm));
    EXPECT_TRUE(m.says("api_talk_turn_off", mm));
}

// The slave's view of door station 1 steps the master's picture: page 28's
// adjustments send 0x0010 to the master, whose sensor takes the step, and
// read the step back with 0x0011 for the digit; the slave's screen shows
// the brighter picture.
TEST_F(Ip_Monitor, TheSlaveStepsTheMastersPictureFromItsView)
{
    ASSERT_NO_FATAL_FAILURE(bring_up("2", "60"));
    Unit& m = master();
    Unit& s = slave();
    Wire_Tap wire(*net, 1);
    ASSERT_TRUE(wire.ok());
    const auto controls = [&] {
        const std::string r = m.cmd("camera");
        const size_t at = r.find("controls:");
        return at == std::string::npos ? r : r.substr(at);
    };
    ASSERT_NO_FATAL_FAILURE(watch(52));
    ASSERT_TRUE(ut::wait_until([&] { return controls().find("brightness 224,") != std::string::npos; }, 20s))
        << controls();
    ASSERT_TRUE(ut::wait_until([&] { return camera_band::remote_view_band(*s.root).address == 52; }, 40s))
        << "door station 1's picture on the slave";
    const auto touch = [&](const page_e2e::Rect& r) {
        s.cmd("touch " + std::to_string(r.cx()) + " " + std::to_string(r.cy()));
    };
    const auto screen = [&] { return ut::Screen::shared_file(*s.root); };
    const page_e2e::Rect brightness = page_e2e::manifest_items(32).at(235);
    const auto digit = [&] {
        const ut::Screen sc = screen();
        std::vector<uint16_t> b;
        for (int y = brightness.y1; y <= brightness.y2; y++)
            for (int x = brightness.x1 + 100; x <= brightness.x2; x++) b.push_back(sc.pixel(x, y));
        return b;
    };
    const std::vector<uint16_t> bare = digit();
    size_t sm = s.mark();
    touch(page_e2e::manifest_items(28).at(207));
    // The view reads the master's steps: 0x0011 answered {5, 5}, the digit drawn.
    ASSERT_TRUE(ut::wait_until([&] { return !wire.frames(0x0091).empty(); }, 30s)) << wire.seen() << m.app->output();
    EXPECT_EQ(wire.frames(0x0091).back().data, (std::vector<uint8_t>{5, 5}));
    std::vector<uint16_t> five;
    ASSERT_TRUE(ut::wait_until([&] { return (five = digit()) != bare; }, 20s)) << "the brightness digit drawn";
    const double before = mean_luma(screen(), 20, 100, 400, 280);

    touch(brightness);
    ASSERT_TRUE(ut::wait_until([&] { return !wire.frames(0x0010).empty(); }, 30s)) << s.app->output();
    const Wire_Frame asked = wire.frames(0x0010).back();
    EXPECT_EQ(asked.from, inet_addr("198.18.0.2"));
    EXPECT_EQ(asked.to, inet_addr("198.18.0.1"));
    ASSERT_EQ(asked.data.size(), 16u);
    EXPECT_EQ(std::vector<uint8_t>(asked.data.begin(), asked.data.begin() + 8),
              (std::vector<uint8_t>{3, 0, 0, 0, 1, 0, 0, 0}))
        << "operation 3 (up), item 1 (brightness)";
    EXPECT_TRUE(ut::wait_until([&] { return controls().find("brightness 0,") != std::string::npos; }, 20s))
        << "the master's sensor: " << controls();
    ASSERT_TRUE(ut::wait_until([&] { return wire.frames(0x0091).size() >= 2; }, 30s));
    EXPECT_EQ(wire.frames(0x0091).back().data, (std::vector<uint8_t>{6, 5})) << "read back";
    EXPECT_TRUE(s.says("api_video_c_service_adjust_apply ok", sm));
    EXPECT_TRUE(ut::wait_until([&] { const auto d = digit(); return d != five && d != bare; }, 20s))
        << "the digit shows the step read back";
    double after = 0;
    EXPECT_TRUE(ut::wait_until([&] { return (after = mean_luma(screen(), 20, 100, 400, 280)) > before + 20; }, 30s))
        << "the slave's picture brightens: " << before << " -> " << after;
}

TEST_F(Ip_Monitor, StartsTheMasterCannotServeFailWithTheirCodes)
{
    ASSERT_NO_FATAL_FAILURE(bring_up("3", "30", 0, false));
    Unit& m = master();
    Unit& s = slave();
    // No master registered yet: failure 2, nothing asked.
    size_t mm = m.mark();
    start_fails("monitor-start 52", 2);
    EXPECT_EQ(m.count("ip monitor:", mm), 0);
    ASSERT_NO_FATAL_FAILURE(register_slave());

    // Door station 2 is silent on the master's bus: its link test fails there,
    // the master is online: failure 4.
    m.cmd("bus-answer door2 off");
    mm = m.mark();
    start_fails("monitor-start 53", 4);
    EXPECT_TRUE(m.says("ip monitor: link check of 53 for 198.18.0.2: 0", mm));
    EXPECT_GE(m.bus_count("unit 133"), 1);
    EXPECT_EQ(m.bus_count("unit 136"), 0);
    m.cmd("bus-answer door2 on");

    // The master watches door station 1 itself: it refuses (failure 4) and
    // its own monitor runs on to its limit.
    mm = m.mark();
    m.cmd("monitor-start 52");
    ASSERT_TRUE(m.says(kInform + "24", mm)) << m.app->output();
    const int64_t on = bus_time(m, 134);
    start_fails("monitor-start 52", 4);
    EXPECT_TRUE(m.says("monitor: 198.18.0.2 asked to watch 52: a monitor runs already, refused", mm));
    EXPECT_EQ(m.count(kInform + "25", mm), 0);
    // Not ended by the refusal: its own limit ends it (a starved timer
    // thread may only make it later).
    ASSERT_TRUE(m.says("monitor: ended (time limit)", mm, 60s));
    EXPECT_GE(bus_time(m, 135) - on, 30000);

    // Watched through the master, the next camera (the bus camera, silent
    // there) is refused: failure 6, the monitor goes on.
    ASSERT_NO_FATAL_FAILURE(watch(52));
    m.cmd("bus-answer camera off");
    mm = m.mark();
    const size_t sm = s.mark();
    s.cmd("monitor-next 29");
    EXPECT_TRUE(s.says(failure(6), sm, 30s)) << s.app->output();
    EXPECT_TRUE(m.says("monitor: the remote viewer's switch to 29 failed", mm));
    EXPECT_EQ(s.count(kInform + "25", sm), 0);
    s.cmd("monitor-stop");
    EXPECT_TRUE(m.says("monitor: the remote viewer's monitor of 52 ended", mm));
}

TEST_F(Ip_Monitor, TheMastersSideOfAViewerEndsAfterNinetySeconds)
{
    // Three times faster: the 90 s pass in 30 s, while each answer over UDP
    // may still take more than a second on a loaded host.
    ASSERT_NO_FATAL_FAILURE(bring_up("3", "600"));
    Unit& m = master();
    const size_t mm = m.mark();
    ASSERT_NO_FATAL_FAILURE(watch(52));
    EXPECT_TRUE(m.says("monitor: 198.18.0.2 watches 52 for 90 s", mm));
    ASSERT_TRUE(m.says("monitor: the remote viewer's monitor of 52 ended", mm, 120s)) << m.app->output();
    ASSERT_TRUE(m.wait_bus("unit 135", 1)) << m.app->output();
    // 90 s, not the 600 s of the setting; a starved timer thread makes the
    // seconds only longer, and the count may begin before 134 is on the bus.
    const int64_t lasted = bus_time(m, 135) - bus_time(m, 134);
    EXPECT_GE(lasted, 89000);
    EXPECT_LT(lasted, 180000);
    EXPECT_TRUE(wait_out(m, kVideoPower, 0));
}

// udp_peer in namespace 1 plays the slave's master (its row in the slave's
// table); a second one in namespace 3 the unit a redirect names, with a third
// there on the subscription channel.
TEST_F(Ip_Monitor, AMasterThatAnswersBadlyFailsTheStart)
{
    UT_REQUIRE_NETNS();
    net = std::make_unique<ut::Netns_Group>(3);
    ASSERT_TRUE(net->ok()) << net->error();
    auto u = std::make_unique<Unit>();
    u->n = 2;
    u->role = 4;
    ASSERT_NO_FATAL_FAILURE(ip_units::prepare(*net, *u, "2"));
    u->root->write("/mnt/nand1-2/slave_register_table.csv",
                   "[TABLE_KEY_NAME]\r\nkey=,MFG_SN,NODE_ID,TYPE,NAME,IP_ADDR\r\nmax=,40,40,40,40,40\r\n"
                   "[TABLE_KEY_VALUE]\r\nvalue=," +
                       std::string(kSerial[1]) + ",1,KW208,Master,198.18.0.1\r\n");
    ASSERT_NO_FATAL_FAILURE(ip_units::start(*net, *u));
    unit.push_back(nullptr);
    unit.push_back(std::move(u));
    Unit& s = slave();

    // Nothing answers at the master's address, which has not been heard: offline, 2.
    start_fails("monitor-start 52", 2);

    const std::string peer = ut::build_path("tools/udp_peer/udp_peer");
    ut::Child a(net->exec_argv(1, {peer, "--iface", "wlan0"}), s.env);
    ut::Child b(net->exec_argv(3, {peer, "--iface", "wlan0"}), s.env);
    ut::Child c(net->exec_argv(3, {peer, "--iface", "wlan0", "--port", "28001", "--remote-port", "28000"}), s.env);
    for (ut::Child* p : {&a, &b, &c}) ASSERT_GE(p->wait_line("ready port=", 10s), 0) << p->output();
    const auto respond = [](ut::Child& p, const std::string& command, const std::string& hex) {
        const size_t at = p.line_count();
        p.write_stdin("respond " + command + " " + hex + "\n");
        return p.wait_line("respond cmd=", 10s, at) >= 0;
    };
    ASSERT_TRUE(respond(a, "0xE025", "01"));
    ASSERT_TRUE(respond(a, "0xE021", "00"));

    // A monitor-link answer of result 1 (busy): failure 5, the master's side closed.
    ASSERT_TRUE(respond(a, "0x1001", "3440" "01000000" "03000000" "00000000" "00000000" "00"));
    size_t at = a.line_count();
    start_fails("monitor-start 52", 5);
    EXPECT_GE(a.wait_line("rx from=198.18.0.2 cmd=0x1001 id=", 10s, at), 0) << a.output();
    EXPECT_NE(a.output().find("data=34400100"), std::string::npos) << "kind 64, resource 1";
    EXPECT_GE(a.wait_line("rx from=198.18.0.2 cmd=0xe022", 10s, at), 0) << a.output();

    // Short of its 19 bytes: a failed request.
    ASSERT_TRUE(respond(a, "0x1001", "34400000"));
    size_t sm = s.mark();
    start_fails("monitor-start 52", 5);
    EXPECT_TRUE(s.says("monitor-link answer from 198.18.0.1 of 4 bytes, short of 19: failed", sm));

    // A redirect by last octet inside the slave's own network, resource 7:
    // asked once there, a second redirect is not followed.
    ASSERT_TRUE(respond(a, "0x1001", "3440" "02000000" "00000000" "00000000" "03000000" "07"));
    ASSERT_TRUE(respond(b, "0x1001", "3440" "02000000" "00000000" "00000000" "03000000" "07"));
    at = b.line_count();
    sm = s.mark();
    start_fails("monitor-start 52", 5);
    EXPECT_TRUE(s.says("ip monitor: 198.18.0.1 redirects to 198.18.0.3, resource 7", sm));
    // The peer logs the request it answered in its own time: seen there first, then counted.
    EXPECT_GE(b.wait_line("rx from=198.18.0.2 cmd=0x1001", 10s, at), 0) << b.output();
    int asked = 0;
    for (const auto& l : b.lines())
        asked += l.find("rx from=198.18.0.2 cmd=0x1001") != std::string::npos;
    EXPECT_EQ(asked, 1) << b.output();

    // The redirect's unit serves it: the video client subscribes there to resource 7.
    ASSERT_TRUE(respond(b, "0x1001", "3440" "00000000" "00000000" "00000000" "00000000" "00"));
    at = c.line_count();
    start_fails("monitor-start 52", 5);  // the peer never answers the subscription
    EXPECT_GE(c.wait_line("rx from=198.18.0.2 cmd=0x0001 id=", 10s, at), 0) << c.output();
    EXPECT_NE(c.output().find("data=00000000" "96000000" "07000000"), std::string::npos) << c.output();

    // An open answered without its result byte: refused, failure 4.
    ASSERT_TRUE(respond(a, "0xE021", "-"));
    sm = s.mark();
    start_fails("monitor-start 52", 4);
    EXPECT_TRUE(s.says("reply to 0xE021 from 198.18.0.1 without its result byte: failed", sm));
}

}  // namespace
