// Units that talk to each other for the talk-audio tests and bench_talk:
// indoor_app on a simulated board of its own in network namespace i
// (198.18.0.i), talk started and ended through the simulator's talk-on and
// talk-off, and a relay in another namespace that is both units' peer and
// forwards between them, dropping, holding back and doubling datagrams by a
// seeded rule.
#pragma once

#include "talk_test_util.h"

#include "netns.h"
#include "tests/call/fork_units.h"
#include "sound_rec.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace talk_test {

using namespace std::chrono_literals;

struct Talk_Unit {
    int n = 0;
    std::unique_ptr<ut::Temp_Root> root;
    std::unique_ptr<ut::Child> sim;
    std::unique_ptr<ut::Child> app;
    std::unique_ptr<ut::Sim_Control> ctl;

    // A console command; false (and the reply in *reply) when refused.
    bool cmd(const std::string& line, std::string* reply = nullptr)
    {
        bool ok = false;
        std::string r = ctl->cmd(line, &ok);
        if (reply != nullptr) *reply = r;
        return ok;
    }
    // What the speaker played so far, in frames.
    size_t played()
    {
        auto recs = ut::sound_recordings(*ctl);
        return recs.empty() ? 0 : played_frames(recs[0].line);
    }
    ut::Wav recording(bool* closed = nullptr)
    {
        auto recs = ut::sound_recordings(*ctl);
        if (closed != nullptr) *closed = !recs.empty() && recs[0].closed;
        return recs.empty() ? ut::Wav{} : ut::read_wav(root->host(recs[0].file));
    }
    // The speaker's recording once the card closed it (ok false otherwise).
    ut::Wav closed_recording()
    {
        auto closed = [&] {
            auto recs = ut::sound_recordings(*ctl);
            return !recs.empty() && recs[0].closed;
        };
        return poll_until(closed, 15s) ? recording() : ut::Wav{};
    }
};

inline std::string route_script(const ut::Netns_Group& net, int i)
{
    return "#!/bin/sh\n/sbin/ifconfig lo 127.0.0.1 up\n/sbin/ifconfig wlan0 hw ether " + net.mac_text(i) +
           " #mac\n/sbin/ifconfig wlan0 " + net.address_text(i) +
           " up #ip\n/sbin/route add -net 224.0.0.0 netmask 255.255.255.0 dev wlan0 #mask\n"
           "/sbin/route add default gw 198.18.0.254 dev wlan0 #gateway\n";
}

// Prepares unit i's root, starts its simulator and the unit. Empty, or why not.
inline std::string start_unit(const ut::Netns_Group& net, int i, Talk_Unit& u)
{
    u.n = i;
    u.root = std::make_unique<ut::Temp_Root>();
    ut::Child prepare({"/bin/sh", ut::source_path("scripts/prepare-root.sh"), u.root->dir(), ut::build_path("")});
    if (prepare.wait_exit(20s) != 0) return "prepare-root: " + prepare.output();
    u.root->write("/mnt/nand1-1/route.sh", route_script(net, i));
    const std::map<std::string, std::string> env = {{"UNIT_ROOT", u.root->dir()},
                                                    {"HOME", u.root->dir() + "/"},
                                                    {"ALSA_CONFIG_PATH", u.root->host("/sim/asound.conf")}};
    u.sim = ut::start_sim(*u.root, {}, env);
    if (u.sim == nullptr) return "the simulator did not start";
    // The simulated board plays the sound card, which on the board is
    // hardware that nothing else holds up, so a loaded host does not stall
    // the talk threads' reads of the microphone behind it.
    ut::realtime(u.sim->pid());
    u.ctl = std::make_unique<ut::Sim_Control>(*u.root);
    if (!u.ctl->connect()) return "no control socket";
    // A serial-number chip of its own: the unit's MAC comes from it, and two
    // units with one MAC on one bridge take each other's frames.
    if (!u.cmd(std::string("serial ") + fork_units::kChip[i])) return "the simulator refused the serial chip";
    u.app = std::make_unique<ut::Child>(net.exec_argv(i, {ut::build_path("base/indoor_app")}), env);
    return "";
}

// talk-on towards peer, retried until the unit's input is up. Empty, or why not.
inline std::string talk_on(Talk_Unit& u, const std::string& peer)
{
    if (!ut::wait_until([&] { return u.cmd("talk-on " + peer); }, 30s)) return "the unit's input never came up";
    if (u.app->wait_line("call test input: talk-on " + peer + " 25003 25003: 0", 10s) < 0)
        return "talk-on failed: " + u.app->output();
    return "";
}

inline bool talk_off(Talk_Unit& u)
{
    return u.cmd("talk-off") && u.app->wait_line("call test input: talk-off done", 10s) >= 0;
}

// The peer of units 1 and 2 in namespace `at`: forwards 1's datagrams to 2
// and 2's to 1; by a seeded rule it drops some, holds some back behind the
// next one and sends some twice. It remembers the payload of every seq it
// passed on to unit 2.
struct Relay {
    struct Rule {
        double drop = 0.05, hold = 0.10, twice = 0.02;
    };
    const ut::Netns_Group& net;
    const int at;
    const Rule rule;
    std::atomic<bool> stop{false}, up{false};
    std::mutex lock;
    std::map<std::vector<int16_t>, uint16_t> to_2;  // decoded payload -> seq
    int forwarded[3] = {0, 0, 0}, received[3] = {0, 0, 0}, dropped = 0, held_back = 0, doubled = 0;
    std::thread thread;

    Relay(const ut::Netns_Group& n, int ns, Rule r) : net(n), at(ns), rule(r)
    {
        thread = std::thread([this] { run(); });
        ut::wait_until([&] { return up.load(); }, 10s);
    }
    ~Relay()
    {
        stop = true;
        thread.join();
    }
    void run()
    {
        if (!net.enter(at)) return;
        // It plays the network between the units: the host's load must not
        // hold its datagrams back beyond its own rule.
        ut::realtime(0);
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_port = htons(TALK_AUDIO_PORT);
        if (bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) return;
        up = true;
        std::mt19937 rng(33);
        std::uniform_real_distribution<double> roll(0, 1);
        std::vector<uint8_t> held[3];
        auto send = [&](int to, const std::vector<uint8_t>& d) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(TALK_AUDIO_PORT);
            a.sin_addr.s_addr = net.address(to);
            sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        };
        while (!stop) {
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            std::vector<uint8_t> d(2048);
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < TALK_AUDIO_PACK_LEN) continue;
            d.resize(static_cast<size_t>(n));
            const int to = from.sin_addr.s_addr == net.address(1) ? 2 : 1;
            std::lock_guard<std::mutex> l(lock);
            received[3 - to]++;
            if (to == 2) {
                std::vector<int16_t> decoded(TALK_AUDIO_BLOCK);
                G711Decoder2(decoded.data(), d.data() + SWITCH_PACK_HEAD_LEN, TALK_AUDIO_BLOCK, G711_ULAW);
                to_2[decoded] = switch_pack_head_get(d.data()).seq;
            }
            const double r = roll(rng);
            if (r < rule.drop) {
                dropped++;
                continue;
            }
            if (r < rule.drop + rule.hold && held[to].empty()) {
                held[to] = d;
                held_back++;
                continue;
            }
            send(to, d);
            forwarded[to]++;
            if (r > 1 - rule.twice) {
                send(to, d);
                doubled++;
            }
            if (!held[to].empty()) {
                send(to, held[to]);
                forwarded[to]++;
                held[to].clear();
            }
        }
        close(s);
    }
};

// A 16-bit mono 8 kHz WAV file of a tone at level with a little seeded
// noise, so that every block of it is one of its own. Its host path.
inline std::string noisy_tone_wav(const ut::Temp_Root& root, double hz, double level, double seconds)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-300, 300);
    const auto frames = static_cast<uint32_t>(seconds * 8000);
    std::string w = "RIFF";
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) w.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
    };
    auto u16 = [&](uint16_t v) {
        w.push_back(static_cast<char>(v & 0xFF));
        w.push_back(static_cast<char>(v >> 8));
    };
    u32(36 + frames * 2);
    w += "WAVEfmt ";
    u32(16), u16(1), u16(1), u32(8000), u32(16000), u16(2), u16(16);
    w += "data";
    u32(frames * 2);
    for (uint32_t n = 0; n < frames; n++)
        u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(level * std::sin(2 * M_PI * hz * n / 8000.0)) + noise(rng))));
    root.write("/tmp/mic.wav", w);
    return root.host("/tmp/mic.wav");
}

}  // namespace talk_test
