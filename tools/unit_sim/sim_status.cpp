// The status part: gathers what a person would see of the unit from the
// other parts (through their commands, so that a part left out is simply
// missing) and logs one "event" line for each thing that changed. The first
// time the unit takes input (its start announced to the MCU) it says so once.
#include "sim.h"
#include "sim_mcu.h"
#include "sim_status.h"
#include "sim_unit.h"

#include "platform/plat_time.h"

#include <array>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

struct Output_Shown {
    int nr;
    const char* name;
};
// The outputs a person notices (the screen, the rail, video, talk, ringer).
constexpr std::array<Output_Shown, 6> kMain = {{
    {10, "display power"},
    {12, "12V power"},
    {20, "video power/relay"},
    {27, "talk path (audio switch)"},
    {13, "speaker"},
    {34, "external ringer"},
}};

struct Status_State {
    bool started = false;
    bool pending = false;
    bool checking = false;
    bool ready_said = false;
    // The LEDs' view waits to settle: a change is told once it has held for
    // the MCU's LED service period, so a burst of switches is one event.
    std::string leds_pending;
    int64_t leds_pending_ms = 0;
    std::map<std::string, std::string> last;  // field -> what the last event said
};
Status_State st;
constexpr int64_t kLedSettleMs = 50;
constexpr const char* kScreenOff = "none (the screen is off)";  // the MCU's LED service period (unit ms)

// A command's answer without its final "ok", or "" when it failed.
std::string answer(const std::string& line)
{
    std::string r = sim_run_command(line);
    if (r.size() < 3 || r.compare(r.size() - 3, 3, "ok\n") != 0) return "";
    r.erase(r.size() - 3);
    while (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The LEDs as mcu-leds shows them, without the "shown: " in front.
std::string leds_shown()
{
    std::string s = first_line(answer("mcu-leds"));
    return s.rfind("shown: ", 0) == 0 ? s.substr(7) : "";
}

// The same without the phases of a flash (for events: one per real change).
std::string leds_coarse(const std::string& shown)
{
    std::string out;
    size_t from = 0;
    while (from < shown.size()) {
        size_t comma = shown.find(", ", from);
        std::string one = shown.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        size_t flash = one.find(" flashing");
        if (flash != std::string::npos) one = one.substr(0, flash + 9);
        out += (out.empty() ? "" : ", ") + one;
        if (comma == std::string::npos) break;
        from = comma + 2;
    }
    return out;
}

std::string output_value(int nr)
{
    std::string v = answer("get " + std::to_string(nr));
    if (v.empty()) return "";
    if (v == "unset") return "never set";
    return v == "0" ? "off" : v == "1" ? "on" : v;
}

// The fields of status, in order: name and text.
std::vector<std::pair<std::string, std::string>> fields(bool coarse)
{
    std::vector<std::pair<std::string, std::string>> f;
    const auto& o = sim_options();
    if (!o.run.empty() && !o.gateway) {
        f.push_back({"call", sim_unit_call_state()});
        // What is on the screen: nothing while it is dark, whatever the
        // unit drew there as its idle screen.
        std::string page = sim_unit_shown_page();
        if (o.has("board") && output_value(10) != "on") page = kScreenOff;
        f.push_back({"page", page});
    }
    if (!o.run.empty()) f.push_back({"unit", sim_unit_running() ? "running" : "not running"});
    if (o.has("mcu")) {
        std::string shown = leds_shown();
        f.push_back({"leds", coarse ? leds_coarse(shown) : shown});
    }
    if (o.has("board")) {
        std::string outs;
        for (auto& m : kMain) {
            std::string v = output_value(m.nr);
            if (coarse) f.push_back({m.name, v});
            else outs += (outs.empty() ? "" : ", ") + std::string(m.name) + " " + v;
        }
        if (!coarse) f.push_back({"outputs", outs});
    }
    if (o.has("bus")) f.push_back({"bus", first_line(answer("bus-addresses"))});
    if (o.has("gw-mcu")) {
        f.push_back({"gateway", answer("gw-count messages") + " messages sent to its MCU, " +
                                    answer("gw-count acks") + " acknowledges"});
    }
    return f;
}

void check()
{
    st.pending = false;
    st.checking = true;
    for (auto& [name, text] : fields(true)) {
        if (name == "gateway") continue;  // counts, not states
        auto it = st.last.find(name);
        if (it != st.last.end() && it->second == text) {
            if (name == "leds") st.leds_pending.clear();
            continue;
        }
        const bool first = it == st.last.end();
        if (name == "leds" && !first) {
            const int64_t now = sim_now_ms();
            if (st.leds_pending != text) {
                st.leds_pending = text;
                st.leds_pending_ms = now;
                sim_after(kLedSettleMs + 10, sim_status_poke);
                continue;
            }
            if (now - st.leds_pending_ms < kLedSettleMs) continue;
            st.leds_pending.clear();
        }
        // Outputs set to off as the unit starts are no news.
        const bool quiet = first || it->second == "never set";
        st.last[name] = text;
        if (quiet && (text == "never set" || text == "off" || text == "idle" || text == "none yet" || text == kScreenOff ||
                      text == "nothing lit" || text.empty()))
            continue;
        sim_log("event", "%s: %s", name.c_str(), text.c_str());
    }
    if (!st.ready_said) {
        const auto& o = sim_options();
        // The unit takes input once its board-input thread announced the
        // start to the MCU, whatever the LEDs show (a missed call left unread
        // keeps them flashing); the gateway once its MCU line is open.
        bool ready = o.has("mcu") ? sim_mcu_app_up() : sim_unit_serial_open();
        if (ready) {
            st.ready_said = true;
            sim_log("event", "ready: the unit takes input (status shows it, help lists the commands)");
        }
    }
    st.checking = false;
}

// The LEDs' view changes with time alone (a flash is named, a steady LED
// found): look every quarter second of host time.
void tick()
{
    check();
    sim_after(250 * plat_time_scale(), tick);
}

}  // namespace

void sim_status_poke()
{
    if (!st.started || st.pending || st.checking) return;
    st.pending = true;
    sim_after(0, check);
}

void sim_status_start()
{
    st.started = true;
    sim_command("status", "status",
                "the unit as a person sees it: call, page, LEDs, main outputs, bus addresses (an event line "
                "reports each change)",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (!a.empty()) return false;
                    for (auto& [name, text] : fields(false)) r += name + ": " + text + "\n";
                    if (sim_options().run.empty() && !sim_options().gateway)
                        r += "call: not known (the simulator did not start the unit; scripts/run.sh does)\n";
                    return true;
                });
    sim_after(0, tick);
}
