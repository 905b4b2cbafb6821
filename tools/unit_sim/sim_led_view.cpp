// How a person sees one indicator LED from the times it was switched.
#include "sim_led_view.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Turns the switching times of an LED into words. sim_led_describe() makes a phase of each two
// neighbouring changes, forgets what lies before an overlong one, and looks for the shortest run
// of phases that repeats within the tolerance of close(). A repeating run goes through
// canonical(), so its text does not depend on where in the cycle the changes end.
struct Phase {
    bool lit;
    int64_t ms;
};

// Two phases of the same place in a cycle, measured on a busy host.
bool close(int64_t a, int64_t b)
{
    // A quarter of the longer phase, at least 60 ms: 250 and 310 match (tolerance 77), 250 and 340
    // do not (85).
    int64_t tol = std::max<int64_t>(60, std::max(a, b) / 4);
    return std::abs(a - b) <= tol;
}

int64_t round10(int64_t ms) { return (ms + 5) / 10 * 10; }

std::string phases_text(const std::vector<Phase>& p)
{
    std::string s = "flashing";
    for (auto& ph : p) s += (ph.lit ? " lit " : " out ") + std::to_string(round10(ph.ms));
    return s;
}

// The rotation that starts with a lit phase and is largest phase by phase.
std::vector<Phase> canonical(const std::vector<Phase>& cycle)
{
    std::vector<Phase> best;
    for (size_t r = 0; r < cycle.size(); r++) {
        if (!cycle[r].lit) continue;
        std::vector<Phase> rot(cycle.begin() + static_cast<long>(r), cycle.end());
        rot.insert(rot.end(), cycle.begin(), cycle.begin() + static_cast<long>(r));
        auto key = [](const std::vector<Phase>& v) {
            std::vector<int64_t> k;
            for (auto& ph : v) k.push_back(round10(ph.ms));
            return k;
        };
        // Compares rounded times from the first phase on; of equal rotations the first stays.
        if (best.empty() || key(rot) > key(best)) best = rot;
    }
    return best;
}

}  // namespace

std::string sim_led_describe(const std::deque<Sim_Led_Change>& changes, int64_t now_ms)
{
    if (changes.empty()) return "off";
    const std::string steady = changes.back().lit ? "lit" : "off";
    std::vector<Phase> phases;
    for (size_t i = 1; i < changes.size(); i++) {
        int64_t d = changes[i].ms - changes[i - 1].ms;
        if (d > kSimLedLongPhaseMs) phases.clear();
        else phases.push_back({changes[i - 1].lit, d});
    }
    if (phases.size() < 2) return steady;
    int64_t longest = 0;
    for (auto& ph : phases) longest = std::max(longest, ph.ms);
    // The phase running now is not in phases, so its age is checked here.
    if (now_ms - changes.back().ms > std::max<int64_t>(1000, 2 * longest)) return steady;

    const size_t n = phases.size();
    // Lit and out alternate, so a cycle has an even number of phases. It must be there twice: k =
    // 2 needs four.
    for (size_t k : {2u, 4u, 6u}) {
        if (n < 2 * k) continue;
        bool repeats = true;
        for (size_t i = n - k; i < n && repeats; i++) repeats = close(phases[i].ms, phases[i - k].ms);
        if (repeats)
            return phases_text(canonical(std::vector<Phase>(phases.end() - static_cast<long>(k), phases.end())));
    }
    size_t from = n > 6 ? n - 6 : 0;
    return phases_text(std::vector<Phase>(phases.begin() + static_cast<long>(from), phases.end()));
}
