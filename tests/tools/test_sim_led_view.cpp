// The simulated MCU's view of one LED: what a person sees from the times the
// LED was switched.
#include "sim_led_view.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Changes from a list of phase lengths (first phase lit or not), starting at 10000 ms.
std::deque<Sim_Led_Change> flash(bool first_lit, const std::vector<int64_t>& phases, int64_t* end = nullptr)
{
    std::deque<Sim_Led_Change> c;
    int64_t t = 10000;
    bool lit = first_lit;
    for (int64_t d : phases) {
        c.push_back({t, lit});
        t += d;
        lit = !lit;
    }
    c.push_back({t, lit});
    if (end != nullptr) *end = t;
    return c;
}

std::vector<int64_t> repeat(const std::vector<int64_t>& cycle, int times)
{
    std::vector<int64_t> v;
    for (int i = 0; i < times; i++) v.insert(v.end(), cycle.begin(), cycle.end());
    return v;
}

struct View_Case {
    const char* name;
    bool first_lit;
    std::vector<int64_t> phases;
    int64_t after;  // ms after the last change
    const char* view;
};

TEST(SimLedView, StateAndFlashTimingAsAPersonSeesThem)
{
    const std::vector<int64_t> irregular = {250, 1000, 250, 250};  // out, lit, out, lit
    // Seen on a loaded host: a little late here and there.
    const std::vector<int64_t> jittered = {262, 1008, 247, 251, 255, 1021, 250, 259};
    const View_Case cases[] = {
        {"lit once", true, {}, 10, "lit"},
        {"put out", true, {400}, 10, "off"},
        {"fast", false, repeat({250, 250}, 3), 100, "flashing lit 250 out 250"},
        {"normal, first phase cut short", false, {700, 750, 750, 750, 750}, 100, "flashing lit 750 out 750"},
        {"irregular from any phase", false, repeat(irregular, 2), 100, "flashing lit 1000 out 250 lit 250 out 250"},
        {"irregular started lit", true, {1000, 250, 250, 250, 1000, 250, 250, 250}, 100,
         "flashing lit 1000 out 250 lit 250 out 250"},
        {"jitter keeps the cycle", false, jittered, 100, "flashing lit 1020 out 250 lit 260 out 260"},
        {"cycle not yet clear", false, {250, 1000, 250}, 100, "flashing out 250 lit 1000 out 250"},
        {"stopped flashing lit", false, repeat({250, 250}, 3), 1100, "off"},
        {"stopped flashing after a long lit phase", true, repeat(irregular, 2), 2100, "lit"},
        {"an old flash before a long steady phase", false, {250, 250, 250, 5000}, 50, "off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t end = 0;
        auto changes = flash(c.first_lit, c.phases, &end);
        EXPECT_EQ(sim_led_describe(changes, end + c.after), c.view);
    }
    EXPECT_EQ(sim_led_describe({}, 0), "off");
}

}  // namespace
