// How a person sees one indicator LED, from the times it was switched: out,
// lit, or flashing with the timing of one cycle of its pattern.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

struct Sim_Led_Change {
    int64_t ms;  // when the LED changed
    bool lit;    // what it became
};

// A phase longer than this ends a flash: what came before is not part of it.
constexpr int64_t kSimLedLongPhaseMs = 3000;

// "off", "lit", or "flashing" and the phases of one cycle in milliseconds
// (rounded to 10), starting with the longest lit phase:
// "flashing lit 1000 out 250 lit 250 out 250". A flash whose cycle is not
// yet clear shows its last phases as they came ("flashing out 200 lit 250").
// An LED that has kept its state for twice its longest recent phase (at
// least 1 s) is steady. changes: real changes only, oldest first.
std::string sim_led_describe(const std::deque<Sim_Led_Change>& changes, int64_t now_ms);
