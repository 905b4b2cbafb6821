// Mouth-to-ear latency and loss of talk audio between two indoor_app units
// on simulated boards, each in a network namespace of its own, talking
// directly and through a relay in a third namespace (5 % loss, 10 % held
// back behind the next datagram, 2 % sent twice). A's microphone hears 40 ms
// bursts of 1 kHz once a second; the onsets of the bursts in B's speaker
// recording, timed from the two streams' start times (the simulators' clocks
// tied to this program's), give each burst's latency. What the talk path
// prescribes is taken off: the primed ring (10 packets, 80 ms), one 8 ms
// block, and the playback start threshold (2 periods, 2,048 frames, 256 ms
// at 8 kHz, which stays in the buffer for the whole talk since the writer is
// clocked by the capture). Goal: median and worst excess at most 100 ms,
// both ways of the run. Needs root.
#include "talk_units.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace talk_test;
using Clock = std::chrono::steady_clock;

constexpr double kPrescribedMs = 80 + 8 + 256;
constexpr double kGoalMs = 100;
constexpr int kBurstMs = 40, kPeriodMs = 1000;

double host_ms() { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); }

// This program's clock at the simulator's time 0.
double sim_origin(Talk_Unit& u)
{
    const double before = host_ms();
    std::string now;
    u.cmd("now", &now);
    const double after = host_ms();
    return (before + after) / 2 - std::atof(now.c_str());
}

// The "started <ms> ms" of the first line of a reply holding key.
double started_ms(const std::string& reply, const std::string& key)
{
    const size_t line = reply.find(key);
    if (line == std::string::npos) return -1;
    const size_t at = reply.find("started ", line);
    return at == std::string::npos ? -1 : std::atof(reply.c_str() + at + 8);
}

struct Result {
    std::vector<double> excess;
    double loss = 0;
    bool ok = false;
};

Result run(bool through_relay, int bursts)
{
    Result res;
    ut::Netns_Group net(3);
    if (!net.ok()) {
        fprintf(stderr, "bench_talk: %s\n", net.error().c_str());
        return res;
    }
    Talk_Unit unit[3];
    for (int i = 1; i <= 2; i++) {
        const std::string why = start_unit(net, i, unit[i]);
        if (!why.empty()) {
            fprintf(stderr, "bench_talk: unit %d: %s\n", i, why.c_str());
            return res;
        }
    }
    std::unique_ptr<Relay> relay;
    if (through_relay) relay = std::make_unique<Relay>(net, 3, Relay::Rule{});
    unit[1].cmd("mic bursts 1000 " + std::to_string(kBurstMs) + " " + std::to_string(kPeriodMs));
    const std::string peer_of_1 = net.address_text(through_relay ? 3 : 2), peer_of_2 = net.address_text(through_relay ? 3 : 1);
    std::string why = talk_on(unit[1], peer_of_1);
    if (why.empty()) why = talk_on(unit[2], peer_of_2);
    if (!why.empty()) {
        fprintf(stderr, "bench_talk: %s\n", why.c_str());
        return res;
    }
    if (!poll_until([&] { return unit[2].played() >= static_cast<size_t>(bursts + 1) * 8000; },
                        std::chrono::seconds(bursts * 3 + 30))) {
        fprintf(stderr, "bench_talk: B's speaker did not play on\n");
        return res;
    }
    std::string sound_a, rec_b;
    unit[1].cmd("sound", &sound_a);
    unit[2].cmd("sound-rec", &rec_b);
    const double mouth0 = sim_origin(unit[1]) + started_ms(sound_a, "capture");
    const double ear0 = sim_origin(unit[2]) + started_ms(rec_b, "card 0");
    talk_off(unit[1]);
    talk_off(unit[2]);
    const ut::Wav w = unit[2].closed_recording();
    if (!w.ok || started_ms(sound_a, "capture") < 0 || started_ms(rec_b, "card 0") < 0) {
        fprintf(stderr, "bench_talk: no recording or no start times\n");
        return res;
    }

    // Onsets: a loud sample after 50 ms of quiet.
    int first = -1, last = -1;
    size_t quiet = 0, loud_blocks = 0;
    for (size_t i = 0; i < w.samples.size(); i++) {
        const int s = std::abs(static_cast<int>(w.samples[i]));
        if (s < 500) {
            quiet++;
            continue;
        }
        if (quiet >= 400 && s > 2000) {
            const double ear = ear0 + static_cast<double>(i) / 8;
            const int k = static_cast<int>((ear - mouth0) / kPeriodMs);
            if (k >= 0) {
                res.excess.push_back(ear - (mouth0 + k * kPeriodMs) - kPrescribedMs);
                if (first < 0) first = k;
                last = k;
            }
        }
        quiet = 0;
    }
    for (size_t at = 0; at + TALK_AUDIO_BLOCK <= w.samples.size(); at += TALK_AUDIO_BLOCK)
        if (!silent(std::vector<int16_t>(w.samples.begin() + static_cast<long>(at),
                                         w.samples.begin() + static_cast<long>(at + TALK_AUDIO_BLOCK))))
            loud_blocks++;
    const double expected = (last - first + 1) * (kBurstMs / 8.0);
    res.loss = first < 0 ? 100 : 100 * (1 - static_cast<double>(loud_blocks) / expected);
    res.ok = !res.excess.empty();
    return res;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    std::string why;
    if (!ut::netns_available(&why)) {
        fprintf(stderr, "bench_talk: %s\n", why.c_str());
        return 2;
    }
    const int bursts = argc > 1 ? std::max(3, atoi(argv[1])) : 20;
    bool met = true;
    for (bool relay : {false, true}) {
        const Result r = run(relay, bursts);
        if (!r.ok) return 1;
        const double worst = *std::max_element(r.excess.begin(), r.excess.end());
        const bool ok = median(r.excess) <= kGoalMs && worst <= kGoalMs;
        met = met && ok;
        printf("%-13s %zu bursts: excess over the prescribed %.0f ms: median %.1f ms, worst %.1f ms (goal %.0f): %s; "
               "loss %.1f %%\n",
               relay ? "through relay" : "direct", r.excess.size(), kPrescribedMs, median(r.excess), worst, kGoalMs,
               ok ? "met" : "NOT MET", r.loss);
    }
    return met ? 0 : 1;
}
