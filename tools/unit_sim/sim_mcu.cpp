// The indoor unit's MCU on /dev/ttyS0: frames STX LEN TYPE payload SUM ETX;
// frames to the unit are padded with ETX bytes to a multiple of 4.
#include "sim_mcu.h"

#include "sim.h"
#include "sim_led_view.h"
#include "sim_pty.h"

#include "platform/plat_time.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
// Counts payload bytes without TYPE. A full frame is 3 + 91 + SUM + ETX = 96 bytes, already a
// multiple of 4, so the largest packet needs no extra padding.
constexpr size_t kToUnitPayloadMax = 91;
// Limits the whole frame, so LEN may go up to 196 and the payload up to 195 bytes.
constexpr size_t kFromUnitFrameMax = 200;
// Bounds the record in Mcu_State::sent. Older frames fall out, while sent_total keeps counting
// them.
constexpr size_t kRecordMax = 4096;
constexpr int64_t kAutoResultDelayMs = 5;

// One table per direction, because the same number can mean different things each way: 28 is the
// unit setting the MCU's clock or the MCU sending its time. The kFromUnit names are also arguments
// of mcu-sent and mcu-count, so renaming one changes those commands.
struct Type_Name {
    uint8_t type;
    const char* name;
};
// What the unit sends.
constexpr std::array<Type_Name, 15> kFromUnit = {{
    {2, "bus"},
    {6, "dip"},
    {8, "stack-start"},
    {12, "heartbeat"},
    {13, "bus-ack"},
    {16, "led"},
    {17, "app-up"},
    {18, "menu"},
    {21, "global-reset"},
    {22, "amp-mute"},
    {23, "wifi-power"},
    {24, "talk"},
    {25, "heartbeat"},
    {27, "time-ask"},
    {28, "time-set"},
}};
// What the MCU sends.
constexpr std::array<Type_Name, 11> kToUnit = {{
    {1, "bus frame"},
    {3, "send result"},
    {6, "DIP"},
    {7, "key"},
    {9, "DIP with sub-unit"},
    {11, "key"},
    {14, "bus error"},
    {15, "touch key"},
    {20, "reset notice"},
    {26, "version"},
    {28, "local time"},
}};

// One checked frame as it arrived. The payload leaves out TYPE, and ms is the simulator's time
// when the frame was complete.
struct Sent_Frame {
    int64_t ms;
    uint8_t type;
    std::vector<uint8_t> payload;
};

// The three indicator LEDs on the MCU's port pins (packet 16 {state, mask}:
// state 0 lights the LEDs of the mask, 1 puts them out; 2 to 4 are flash
// modes the MCU runs itself).
constexpr size_t kLedChangesMax = 64;
constexpr int64_t kLedServiceMs = 50;  // the MCU's LED service runs this often
// Neighbouring entries in changes differ in lit, since apply_led_packet adds one when the state
// really switches. Flash modes are kept apart in mcu_flash and leave changes as it was, so the
// history covers the unit's own switching.
struct Led_View {
    const char* colour;
    uint8_t mask;
    std::deque<Sim_Led_Change> changes;  // real changes, oldest first
    int mcu_flash = -1;                  // a flash mode the MCU runs itself, or -1
};

// The answer to the unit's ask for the time (packet 27): the clock, a zero
// (an MCU whose clock never ran) or none.
enum class Clock_Answer { Clock, Zero, Silent };

// All state of the simulated MCU, in one instance. The command handlers capture nothing and work
// on it directly, as do the receive path and the public functions.
struct Mcu_State {
    Sim_Pty pty;
    bool up = false;
    // Either empty or beginning with STX. It outlives a call of on_unit_bytes, so a frame may
    // arrive in pieces.
    std::vector<uint8_t> acc;       // frame from the unit so far
    size_t garbage = 0;             // bytes outside frames, not yet logged
    std::deque<Sent_Frame> sent;    // what the unit sent, oldest first
    uint64_t sent_total = 0;
    Sim_Mcu_Bus_Sink bus_sink;
    Sim_Mcu_Dip_Sink dip_sink;
    // From 0 to 255 it is the result code sent back for a bus frame. It has no effect while
    // bus_sink is set, because the sink then takes the frames.
    int auto_result = 0;            // -1 off
    int64_t clock_base = 0;         // the MCU's clock: seconds at clock_ms
    int64_t clock_ms = 0;
    Clock_Answer clock_answer = Clock_Answer::Clock;  // how the MCU answers packet 27
    // The watchdog: the unit's heartbeats (packets 12 and 25) and its global resets (21).
    uint64_t heartbeats = 0;
    // Stays -1 until the first heartbeat, which is how mcu-heartbeat tells "none" from a real
    // time.
    int64_t last_heartbeat_ms = -1;
    uint8_t last_heartbeat_type = 0;
    uint64_t global_resets = 0;
    std::array<Led_View, 3> leds = {{{"red", 0x01, {}, -1}, {"green", 0x02, {}, -1}, {"blue", 0x04, {}, -1}}};
    bool app_up = false;            // the unit announced its start (packet 17 {1})
};
Mcu_State mcu;

// A flash mode run by the MCU hides the recorded changes until a packet with state 0 or 1 clears
// it.
std::string led_text(const Led_View& l)
{
    if (l.mcu_flash >= 0) return "flashing by the MCU (mode " + std::to_string(l.mcu_flash) + ")";
    return sim_led_describe(l.changes, sim_now_ms());
}

// What an LED packet asks for, in words: "green lit", "red, blue out",
// "blue MCU flash 3", "key backlights 0x08 lit".
std::string led_packet_text(uint8_t state, uint8_t mask)
{
    std::string leds;
    for (auto& l : mcu.leds)
        if ((mask & l.mask) != 0) leds += std::string(leds.empty() ? "" : ", ") + l.colour;
    // Bits 0 to 2 are the indicator LEDs, the other five are key backlights. State 0 with mask
    // 0x0A gives "green, key backlights 0x08 lit".
    if ((mask & 0xF8) != 0) {
        char b[40];
        snprintf(b, sizeof b, "%skey backlights 0x%02X", leds.empty() ? "" : ", ", mask & 0xF8);
        leds += b;
    }
    if (leds.empty()) leds = "no LED";
    if (state == 0) return leds + " lit";
    if (state == 1) return leds + " out";
    return leds + " MCU flash " + std::to_string(state);
}

// One LED packet: what it changes, for the log line.
std::string apply_led_packet(uint8_t state, uint8_t mask)
{
    // Changes mcu.leds as well as building the text, so it must run once per received packet.
    // led_packet_text is the one to use for describing a stored frame, since it changes nothing.
    std::string what;
    for (auto& l : mcu.leds) {
        if ((mask & l.mask) == 0) continue;
        if (state <= 1) {
            bool lit = state == 0;
            // Cleared even if the lit state stays the same: an "out" after a flash mode ends the
            // flashing although the history may already end with "out" and gets no new entry.
            l.mcu_flash = -1;
            const int64_t now = sim_now_ms();
            // With lit at 100 ms and out at 1000 ms, a lit at 1030 ms is 30 ms later, so the out
            // entry is removed and the LED counts as lit since 100. At 1050 ms the gap is no
            // longer below 50 and a new entry is added. At least two entries are required, so the
            // first one is not taken back and the history does not become empty again.
            if (l.changes.size() >= 2 && l.changes.back().lit != lit && now - l.changes.back().ms < kLedServiceMs) {
                // The MCU sets its pins once a service period: a switch taken
                // back within it never showed (the state before it stands).
                l.changes.pop_back();
            } else if (l.changes.empty() || l.changes.back().lit != lit) {
                l.changes.push_back({now, lit});
                // Trimmed after the push, so the newest change stays and the oldest goes.
                if (l.changes.size() > kLedChangesMax) l.changes.pop_front();
            }
            // Names each LED the packet addressed, including those that were already in that
            // state.
            what += std::string(what.empty() ? "" : ", ") + l.colour + (lit ? " lit" : " out");
        } else {
            // Takes any state from 2 up as a mode number, without checking that it is one of the
            // known modes.
            l.mcu_flash = state;
            what += std::string(what.empty() ? "" : ", ") + l.colour + " MCU flash " + std::to_string(state);
        }
    }
    // Backlights are named for the log and have no state kept here.
    if ((mask & 0xF8) != 0) {
        char b[40];
        snprintf(b, sizeof b, "%skey backlights 0x%02X", what.empty() ? "" : ", ", mask & 0xF8);
        what += b;
    }
    return what;
}

const char* name_from_unit(uint8_t type)
{
    for (auto& t : kFromUnit)
        if (t.type == type) return t.name;
    return "unknown";
}

const char* name_to_unit(uint8_t type)
{
    for (auto& t : kToUnit)
        if (t.type == type) return t.name;
    return "packet";
}

// Runs without a timer: whole seconds since the clock was set are added to its base. With base
// 1000 set at 5000 ms, the clock at 7999 ms is 1000 + 2999 / 1000 = 1002.
int64_t mcu_clock() { return mcu.clock_base + (sim_now_ms() - mcu.clock_ms) / 1000; }

// Both fields must change together. A new base with the old clock_ms would add the time already
// elapsed to the new value.
void set_mcu_clock(int64_t seconds)
{
    mcu.clock_base = seconds;
    mcu.clock_ms = sim_now_ms();
}

std::string date_text(int64_t seconds)
{
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    char buf[40];
    // Formats without the host's time zone. A value whose year does not fit struct tm, or a text
    // that does not fit the buffer, gives "?".
    if (gmtime_r(&t, &tm) == nullptr || strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
        return "?";
    return buf;
}

uint32_t get_u32le(const uint8_t* p)
{
    // Each byte is widened before its shift, since a plain byte is promoted to int and a high p[3]
    // shifted by 24 would reach the sign bit. Bytes 00 E1 F5 05 give 0x05F5E100, which is
    // 100000000.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool send_time_packet()
{
    // The packet carries the low 32 bits, least significant byte first, which is the order
    // get_u32le reads in the other direction.
    uint32_t t = static_cast<uint32_t>(mcu_clock());
    const uint8_t p[4] = {static_cast<uint8_t>(t), static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t >> 16),
                          static_cast<uint8_t>(t >> 24)};
    return sim_mcu_send_packet(28, p, 4);
}

// Used while no bus sink is set: it ignores the frame's content and reports a send result as if
// the frame had gone out on a bus.
void default_bus_sink(uint8_t, const uint8_t*, size_t)
{
    if (mcu.auto_result < 0) return;
    // Copied into the timer's lambda, so a later mcu-auto-result does not change an answer that is
    // already waiting.
    uint8_t code = static_cast<uint8_t>(mcu.auto_result);
    sim_after(kAutoResultDelayMs, [code] { sim_mcu_send_result(code); });
}

// One good frame from the unit: log it by name and act as the MCU would.
void on_unit_packet(uint8_t type, const uint8_t* p, size_t n)
{
    // Recorded before the type is looked at, so short and unknown frames also show up in mcu-sent.
    mcu.sent.push_back({sim_now_ms(), type, std::vector<uint8_t>(p, p + n)});
    if (mcu.sent.size() > kRecordMax) mcu.sent.pop_front();
    mcu.sent_total++;
    std::string hex = sim_hex(p, n);
    char text[600];
    // Gives -1 for a missing byte, a value no real byte has. An empty payload therefore matches
    // neither the "on" nor the "off" test below and prints as hex instead.
    auto b = [&](size_t i) { return i < n ? static_cast<int>(p[i]) : -1; };
    switch (type) {
    case 2:
        if (n >= 2)
            snprintf(text, sizeof text, "bus frame head=%d mode=0x%02X: %s", b(0), b(1), sim_hex(p + 2, n - 2).c_str());
        else
            snprintf(text, sizeof text, "bus frame (short): %s", hex.c_str());
        break;
    case 6: snprintf(text, sizeof text, "DIP report room %d", b(0)); break;
    case 8: snprintf(text, sizeof text, "bus stack start"); break;
    case 12: case 25: snprintf(text, sizeof text, "heartbeat (%d)", type); break;
    case 13: snprintf(text, sizeof text, "bus ack"); break;
    case 16:
        // A frame without both state and mask is logged but leaves the LEDs alone. In the full
        // case the LED state changes while the log text is being built.
        if (n >= 2)
            snprintf(text, sizeof text, "LED state=%d mask=0x%02X (%s)", p[0], p[1],
                     apply_led_packet(p[0], p[1]).c_str());
        else
            snprintf(text, sizeof text, "LED (short): %s", hex.c_str());
        break;
    case 17:
        snprintf(text, sizeof text, "app up %d", b(0));
        // Latched: a later packet 17 with another value does not take it back.
        if (b(0) == 1) mcu.app_up = true;
        break;
    case 18: snprintf(text, sizeof text, "menu %s", b(0) == 1 ? "on" : b(0) == 0 ? "off" : hex.c_str()); break;
    // The real MCU would reset the whole board; the simulated one only says so.
    case 21: snprintf(text, sizeof text, "global reset: the board would restart"); break;
    // 1: the unit needs the amplifier (beeper, ring or talk), 0: it does not.
    case 22: snprintf(text, sizeof text, "amplifier %s", b(0) == 1 ? "on" : b(0) == 0 ? "off" : hex.c_str()); break;
    case 23: snprintf(text, sizeof text, "Wi-Fi power %s", b(0) == 1 ? "on" : b(0) == 0 ? "off" : hex.c_str()); break;
    case 24: snprintf(text, sizeof text, "talk %s", b(0) == 1 ? "talking" : b(0) == 0 ? "idle" : hex.c_str()); break;
    case 27: snprintf(text, sizeof text, "local time asked"); break;
    case 28:
        if (n >= 4) {
            uint32_t t = get_u32le(p);
            snprintf(text, sizeof text, "local time set %u (%s)", t, date_text(t).c_str());
        } else {
            snprintf(text, sizeof text, "local time set (short): %s", hex.c_str());
        }
        break;
    default: snprintf(text, sizeof text, "type %d: %s", type, hex.c_str()); break;
    }
    // Logged before the actions below, so the unit's request stands ahead of the MCU's reply in
    // the log.
    sim_log("mcu", "unit -> %s", text);

    // The second pass over the type does what has effects beyond the text. The sink gets the mode
    // byte and the bytes after it; the head byte appears in the log alone.
    if (type == 2 && n >= 2) {
        if (mcu.bus_sink) mcu.bus_sink(p[1], p + 2, n - 2);
        else default_bus_sink(p[1], p + 2, n - 2);
    } else if (type == 12 || type == 25) {
        mcu.heartbeats++;
        mcu.last_heartbeat_ms = sim_now_ms();
        mcu.last_heartbeat_type = type;
    } else if (type == 21) {
        mcu.global_resets++;
    } else if (type == 27) {
        // With Silent neither branch matches and nothing is sent. A reply goes out at once, from
        // inside the receive path.
        if (mcu.clock_answer == Clock_Answer::Clock) {
            send_time_packet();
        } else if (mcu.clock_answer == Clock_Answer::Zero) {
            const uint8_t zero[4] = {0, 0, 0, 0};
            sim_mcu_send_packet(28, zero, 4);
        }
    } else if (type == 28 && n >= 4) {
        // Sets the time but not clock_answer, so a "zero" or "silent" choice stays in force after
        // the unit has set the clock.
        set_mcu_clock(get_u32le(p));
    }
}

void flush_garbage()
{
    // Joins a run of stray bytes into one log line. A run that spans two calls of on_unit_bytes
    // gives two lines, since each call ends with a flush.
    if (mcu.garbage == 0) return;
    sim_log("mcu", "unit sent %zu bytes outside frames", mcu.garbage);
    mcu.garbage = 0;
}

void on_unit_bytes(const uint8_t* bytes, size_t length)
{
    // Byte by byte, because a call may hold part of a frame or several. Example: 02 02 11 01 12 03
    // has LEN 2, so the total is 6; the sum is 0x11 + 0x01 = 0x12, and on_unit_packet gets type 17
    // with payload {1}.
    for (size_t i = 0; i < length; i++) {
        uint8_t c = bytes[i];
        // STX is looked for between frames only. Inside a frame 0x02 is ordinary data, and bytes
        // after a frame's single ETX, extra ETX included, count as garbage.
        if (mcu.acc.empty() && c != kStx) {
            mcu.garbage++;
            continue;
        }
        // Reports stray bytes before the frame that follows them, keeping the log in the order of
        // the line.
        flush_garbage();
        mcu.acc.push_back(c);
        if (mcu.acc.size() < 2) continue;
        size_t len = mcu.acc[1];
        // LEN covers TYPE and payload; the 4 are STX, LEN, SUM and ETX.
        size_t total = len + 4;
        // Checked as soon as LEN is in, so a false length cannot hold up the receiver waiting for
        // bytes. LEN 0 has to go here because it leaves no TYPE, and len - 1 further down would
        // wrap around.
        if (len == 0 || total > kFromUnitFrameMax) {
            sim_log("mcu", "unit sent a frame with LEN %zu: dropped", len);
            mcu.acc.clear();
            continue;
        }
        if (mcu.acc.size() < total) continue;
        uint8_t sum = 0;
        // The sum is taken modulo 256 over TYPE and payload, without STX and LEN, the same way
        // sim_mcu_send_packet builds it.
        for (size_t k = 2; k < len + 2; k++) sum = static_cast<uint8_t>(sum + mcu.acc[k]);
        if (sum != mcu.acc[len + 2] || mcu.acc[len + 3] != kEtx) {
            // A bad frame is dropped whole. Its bytes are not searched for another STX, so the
            // next frame is looked for after it.
            sim_log("mcu", "unit sent a bad frame (sum or ETX): %s", sim_hex(mcu.acc.data(), total).c_str());
        } else {
            // The payload pointer leads into mcu.acc, which is why acc may be cleared only after
            // this call returns. on_unit_packet makes its own copy for the record.
            on_unit_packet(mcu.acc[2], mcu.acc.data() + 3, len - 1);
        }
        mcu.acc.clear();
    }
    flush_garbage();
}

bool send_bytes(const uint8_t* bytes, size_t length)
{
    // False before sim_mcu_start and after a failed open, so callers need no check of their own.
    if (!mcu.up) return false;
    return sim_pty_write(mcu.pty, bytes, length);
}

// Command helpers.
bool arg_byte(const std::vector<std::string>& a, size_t i, long& v)
{
    return i < a.size() && sim_parse_int(a[i], v) && v >= 0 && v <= 255;
}

bool reply_sent(bool ok, std::string& r)
{
    // The commands have checked the payload length by now, so a failure is put down to the line:
    // not open, or the write not taken.
    if (!ok) r = mcu.up ? "the line to the unit is full" : "the MCU line is not up";
    return ok;
}

// Type from a number or a name of what the unit sends; -1 when none.
int type_filter(const std::vector<std::string>& a, int& type, std::string& name)
{
    // Three outcomes with return 0: neither set means no filter, type set means that number, name
    // set means all types of that name.
    type = -1;
    name.clear();
    if (a.empty()) return 0;
    long v;
    if (sim_parse_int(a[0], v) && v >= 0 && v <= 255) {
        type = static_cast<int>(v);
        return 0;
    }
    // Kept as a name instead of being turned into a number, because "heartbeat" stands for both 12
    // and 25. A number outside 0 to 255 also gets here, matches nothing and is refused.
    for (auto& t : kFromUnit)
        if (a[0] == t.name) {
            name = t.name;
            return 0;
        }
    return -1;
}

bool matches(const Sent_Frame& f, int type, const std::string& name)
{
    if (type >= 0) return f.type == type;
    if (!name.empty()) return name == name_from_unit(f.type);
    return true;
}

std::string names_list()
{
    std::string s;
    // The search lists "heartbeat" once although the table has it twice. It looks for a part of
    // the text, so a new name contained in an earlier one would be left out of the help.
    for (auto& t : kFromUnit)
        if (s.find(t.name) == std::string::npos) s += (s.empty() ? "" : ", ") + std::string(t.name);
    return s;
}

// A DIP report (packet 6 or 9): the unit takes its bus address from it, and
// so do the devices on the bus that call it.
bool send_dip(const std::vector<std::string>& a, uint8_t type, std::string& r)
{
    long bits;
    if (a.size() != 1) return false;
    if (!sim_arg_int(a, 0, 0, 255, "bits", bits, r)) return false;
    const uint8_t p[1] = {static_cast<uint8_t>(bits)};
    // The sink hears of the new room only after the packet was taken for sending, so the bus side
    // does not move to an address the unit was not told.
    if (!reply_sent(sim_mcu_send_packet(type, p, 1), r)) return false;
    const uint8_t room = sim_mcu_dip_room(p[0]);
    // The flag is true for packet 6 and false for packet 9, the report with a sub-unit.
    if (mcu.dip_sink) mcu.dip_sink(room, type == 6);
    // The address is 0x80 with the room in bits 2 to 6. Bits 0x01 give room 16, and 0x80 | 16 << 2
    // is 0xC0.
    r = "room " + std::to_string(room) + ": the unit's bus address is now 0x" +
        sim_hex(std::vector<uint8_t>{static_cast<uint8_t>(0x80 | room << 2)}.data(), 1) +
        (type == 9 ? " and its sub-unit" : "");
    return true;
}

// The handlers share one convention: false refuses the arguments or reports a failed send, and r
// carries the reply or the reason. Sending handlers go through reply_sent for that.
void register_commands()
{
    sim_command("mcu-key", "mcu-key <code> [7|11]", "MCU key (packet 7, or 11)",
                [](const std::vector<std::string>& a, std::string& r) {
                    long code, type = 7;
                    if (!arg_byte(a, 0, code)) return false;
                    if (a.size() > 1 && (!sim_parse_int(a[1], type) || (type != 7 && type != 11))) return false;
                    const uint8_t p[1] = {static_cast<uint8_t>(code)};
                    return reply_sent(sim_mcu_send_packet(static_cast<uint8_t>(type), p, 1), r);
                });
    sim_command("mcu-touchkey", "mcu-touchkey <key> press|release|hold|<status>",
                "touch key seen by the MCU (packet 15 {status, key}: 0 press, 1 release, 2 hold)",
                [](const std::vector<std::string>& a, std::string& r) {
                    long key, st;
                    if (!arg_byte(a, 0, key) || a.size() != 2) return false;
                    if (a[1] == "press") st = 0;
                    else if (a[1] == "release") st = 1;
                    else if (a[1] == "hold") st = 2;
                    else if (!arg_byte(a, 1, st)) return false;
                    // The packet has the status first, the reverse of the order on the command
                    // line.
                    const uint8_t p[2] = {static_cast<uint8_t>(st), static_cast<uint8_t>(key)};
                    return reply_sent(sim_mcu_send_packet(15, p, 2), r);
                });
    sim_command("mcu-dip", "mcu-dip <bits>",
                "DIP switch report (packet 6; bits as the MCU reads them, bit 0 = room bit 4): the unit moves "
                "to that room's bus address",
                [](const std::vector<std::string>& a, std::string& r) { return send_dip(a, 6, r); });
    sim_command("mcu-dip-sub", "mcu-dip-sub <bits>",
                "DIP switch report with sub-unit (packet 9; the unit adds its master/slave setting)",
                [](const std::vector<std::string>& a, std::string& r) { return send_dip(a, 9, r); });
    sim_command("mcu-time", "mcu-time [<seconds>|now]",
                "send the MCU clock (packet 28); with seconds, set the clock first",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() > 1) return false;
                    // "now" does the same as no argument: the clock is sent as it runs.
                    if (a.size() == 1 && a[0] != "now") {
                        long v;
                        // The upper limit is what the packet's four bytes can hold.
                        if (!sim_parse_int(a[0], v) || v < 0 || v > 0xffffffffL) return false;
                        set_mcu_clock(v);
                    }
                    return reply_sent(send_time_packet(), r);
                });
    sim_command("mcu-clock", "mcu-clock [<seconds>|zero|silent]",
                "show the MCU clock; with seconds, set it without sending (the unit's ask is answered with it); "
                "zero: answer the ask with 0; silent: leave the ask unanswered",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() > 1) return false;
                    if (a.size() == 1) {
                        long v;
                        if (a[0] == "zero") {
                            // The clock keeps running underneath, and mcu-time still sends its
                            // real value; just the answer to packet 27 changes.
                            mcu.clock_answer = Clock_Answer::Zero;
                        } else if (a[0] == "silent") {
                            mcu.clock_answer = Clock_Answer::Silent;
                        } else {
                            if (!sim_arg_int(a, 0, 0, 0xffffffffL, "seconds", v, r)) return false;
                            set_mcu_clock(v);
                            // Giving seconds is also the way back from "zero" or "silent" to
                            // normal answers.
                            mcu.clock_answer = Clock_Answer::Clock;
                        }
                    }
                    // Indexed by Clock_Answer, so the texts must stay in the order of the enum.
                    static const char* const kAnswer[] = {"", ", the ask answered with 0", ", the ask unanswered"};
                    r = std::to_string(mcu_clock()) + " (" + date_text(mcu_clock()) + ")" +
                        kAnswer[static_cast<int>(mcu.clock_answer)];
                    return true;
                });
    sim_command("mcu-version", "mcu-version <n>", "MCU firmware version (packet 26)",
                [](const std::vector<std::string>& a, std::string& r) {
                    long v;
                    if (!arg_byte(a, 0, v) || a.size() != 1) return false;
                    const uint8_t p[1] = {static_cast<uint8_t>(v)};
                    return reply_sent(sim_mcu_send_packet(26, p, 1), r);
                });
    sim_command("mcu-reset-notice", "mcu-reset-notice", "the MCU announces it resets the board (packet 20)",
                [](const std::vector<std::string>&, std::string& r) {
                    return reply_sent(sim_mcu_send_packet(20, nullptr, 0), r);
                });
    sim_command("mcu-bus", "mcu-bus <hex byte>...", "a bus frame from the bus (packet 1, 1..91 bytes)",
                [](const std::vector<std::string>& a, std::string& r) {
                    std::vector<uint8_t> f;
                    if (!sim_parse_hex(a, 0, f) || f.empty() || f.size() > kToUnitPayloadMax) return false;
                    return reply_sent(sim_mcu_deliver_bus_frame(f.data(), f.size()), r);
                });
    sim_command("mcu-result", "mcu-result <code>", "send result of the last bus frame (packet 3: 0 sent, 10 confirmed, other failed)",
                [](const std::vector<std::string>& a, std::string& r) {
                    long v;
                    if (!arg_byte(a, 0, v) || a.size() != 1) return false;
                    return reply_sent(sim_mcu_send_result(static_cast<uint8_t>(v)), r);
                });
    sim_command("mcu-bus-error", "mcu-bus-error", "bus receive error (packet 14)",
                [](const std::vector<std::string>&, std::string& r) { return reply_sent(sim_mcu_bus_error(), r); });
    sim_command("mcu-auto-result", "mcu-auto-result <code>|off",
                "without the bus part: the MCU's own answer to each bus frame the unit sends, 5 ms later "
                "(default 0; off: none)",
                [](const std::vector<std::string>& a, std::string&) {
                    long v;
                    if (a.size() != 1) return false;
                    if (a[0] == "off") mcu.auto_result = -1;
                    else if (arg_byte(a, 0, v)) mcu.auto_result = static_cast<int>(v);
                    else return false;
                    return true;
                });
    sim_command("mcu-packet", "mcu-packet <type> [hex byte]...", "any packet, framed and padded (payload 0..91 bytes)",
                [](const std::vector<std::string>& a, std::string& r) {
                    long type;
                    std::vector<uint8_t> p;
                    // Type alone is enough: the hex bytes start at argument 1 and may be absent,
                    // which sends an empty payload.
                    if (!arg_byte(a, 0, type) || !sim_parse_hex(a, 1, p) || p.size() > kToUnitPayloadMax) return false;
                    return reply_sent(sim_mcu_send_packet(static_cast<uint8_t>(type), p.data(), p.size()), r);
                });
    sim_command("mcu-raw", "mcu-raw <hex byte>...", "bytes to the unit as they stand (bad frames, garbage)",
                [](const std::vector<std::string>& a, std::string& r) {
                    std::vector<uint8_t> b;
                    if (!sim_parse_hex(a, 0, b) || b.empty()) return false;
                    // Goes past sim_mcu_send_packet, so no framing, sum or padding is added and
                    // the log line has to be written here.
                    sim_log("mcu", "mcu -> unit raw %s", sim_hex(b.data(), b.size()).c_str());
                    return reply_sent(send_bytes(b.data(), b.size()), r);
                });
    sim_command("mcu-sent", "mcu-sent [type|name]",
                "the frames the unit sent, oldest first (names: " + names_list() + ")",
                [](const std::vector<std::string>& a, std::string& r) {
                    int type;
                    std::string name;
                    if (type_filter(a, type, name) != 0) return false;
                    char line[800];
                    for (auto& f : mcu.sent) {
                        if (!matches(f, type, name)) continue;
                        // On the console an LED frame says which LEDs and what state.
                        std::string meaning;
                        // The size check matters because short LED frames are recorded too.
                        if (sim_for_person() && f.type == 16 && f.payload.size() >= 2)
                            meaning = " (" + led_packet_text(f.payload[0], f.payload[1]) + ")";
                        snprintf(line, sizeof line, "  %lld ms type %d %s: %s%s\n", static_cast<long long>(f.ms),
                                 f.type, name_from_unit(f.type), sim_hex(f.payload.data(), f.payload.size()).c_str(),
                                 meaning.c_str());
                        r += line;
                    }
                    if (sim_for_person() && r.empty()) r = "none yet";
                    return true;
                });
    sim_command("mcu-count", "mcu-count [type|name]", "how many frames the unit sent (of that type)",
                [](const std::vector<std::string>& a, std::string& r) {
                    int type;
                    std::string name;
                    if (type_filter(a, type, name) != 0) return false;
                    uint64_t n = 0;
                    // Without a filter this is the running total; with one it counts the frames
                    // still kept. After 5000 frames the plain count is 5000, while a filtered
                    // count can reach 4096 at most.
                    if (type < 0 && name.empty()) n = mcu.sent_total;
                    else
                        for (auto& f : mcu.sent) n += matches(f, type, name) ? 1 : 0;
                    r = std::to_string(n);
                    return true;
                });
    sim_command("mcu-leds", "mcu-leds",
                "the three LEDs as a person sees them: a line \"shown: ...\", then \"<colour> off|lit|flashing "
                "lit <ms> out <ms>...\" each",
                [](const std::vector<std::string>&, std::string& r) {
                    std::string shown, lines;
                    for (auto& l : mcu.leds) {
                        std::string t = led_text(l);
                        lines += std::string(l.colour) + " " + t + "\n";
                        // Compares with the exact word "off" from sim_led_describe, so a change of
                        // that wording would put dark LEDs into the "shown" line.
                        if (t != "off") shown += (shown.empty() ? "" : ", ") + std::string(l.colour) + " " + t;
                    }
                    r = "shown: " + (shown.empty() ? std::string("nothing lit") : shown) + "\n" + lines;
                    return true;
                });
    sim_command("mcu-led-history", "mcu-led-history red|green|blue",
                "every change of one LED, oldest first: \"<ms> lit|out\" a line (the last 64)",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() != 1) return false;
                    for (auto& l : mcu.leds) {
                        if (a[0] != l.colour) continue;
                        // A known colour with no changes yet gives an empty reply and still
                        // succeeds; an unknown colour is refused.
                        for (auto& c : l.changes) r += std::to_string(c.ms) + (c.lit ? " lit\n" : " out\n");
                        return true;
                    }
                    return false;
                });
    sim_command("mcu-heartbeat", "mcu-heartbeat",
                "the MCU's watch of the unit: \"heartbeats: N\" (packets 12 and 25), \"last: type T at MS ms\", "
                "\"since: MS ms\" and \"global resets: N\" (packet 21)",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (!a.empty()) return false;
                    r = "heartbeats: " + std::to_string(mcu.heartbeats) + "\n";
                    if (mcu.last_heartbeat_ms < 0) {
                        r += "last: none\n";
                    } else {
                        r += "last: type " + std::to_string(mcu.last_heartbeat_type) + " at " +
                             std::to_string(mcu.last_heartbeat_ms) + " ms\n";
                        r += "since: " + std::to_string(sim_now_ms() - mcu.last_heartbeat_ms) + " ms\n";
                    }
                    r += "global resets: " + std::to_string(mcu.global_resets) + "\n";
                    return true;
                });
    sim_command("mcu-clear", "mcu-clear", "forget the frames the unit sent",
                [](const std::vector<std::string>&, std::string&) {
                    // Record and total are emptied together so that mcu-count agrees with
                    // mcu-sent. Heartbeat counts, LED states, the app-up mark and a half-received
                    // frame stay.
                    mcu.sent.clear();
                    mcu.sent_total = 0;
                    return true;
                });
}

}  // namespace

// Once set, the sink replaces the automatic result, and sending a result for each frame is up to
// whoever set it. An empty sink brings the automatic one back.
void sim_mcu_set_bus_sink(Sim_Mcu_Bus_Sink sink) { mcu.bus_sink = std::move(sink); }

void sim_mcu_set_dip_sink(Sim_Mcu_Dip_Sink sink) { mcu.dip_sink = std::move(sink); }

uint8_t sim_mcu_dip_room(uint8_t bits)
{
    uint8_t room = 0;
    // Reverses the low five bits and ignores the upper three: bits 0x03 become 16 + 8 = room 24.
    for (int i = 0; i < 5; i++)
        if (bits & (1u << i)) room = static_cast<uint8_t>(room | (1u << (4 - i)));
    return room;
}

// Builds and sends one whole frame; the other senders, except mcu-raw, come through here. Type 3
// with payload {0} becomes 02 02 03 00 03 03 03 03: LEN 2, sum 3, and ETX until the length is 8.
bool sim_mcu_send_packet(uint8_t type, const uint8_t* payload, size_t length)
{
    // A null payload is accepted with length 0, as the packets without data use it.
    if (length > kToUnitPayloadMax || (length > 0 && payload == nullptr)) return false;
    std::vector<uint8_t> f = {kStx, static_cast<uint8_t>(length + 1), type};
    uint8_t sum = type;
    for (size_t i = 0; i < length; i++) {
        f.push_back(payload[i]);
        sum = static_cast<uint8_t>(sum + payload[i]);
    }
    f.push_back(sum);
    // Runs at least once, because a frame needs its ETX even when the length already fits. The
    // time packet has 8 bytes up to SUM and gets four ETX, making 12.
    do f.push_back(kEtx);
    while (f.size() % 4 != 0);
    // Stamped when the bytes went out; the logging (its file, the watchers)
    // follows them and is no part of the line's time.
    const int64_t at = plat_mono_us();
    const bool sent = send_bytes(f.data(), f.size());
    // Logged whether or not the line took the bytes; the return value is what tells them apart.
    sim_log_at(at, "mcu", "mcu -> unit %s (type %d): %s", name_to_unit(type), type,
               sim_hex(f.data(), f.size()).c_str());
    return sent;
}

bool sim_mcu_deliver_bus_frame(const uint8_t* frame, size_t length)
{
    return sim_mcu_send_packet(1, frame, length);
}

bool sim_mcu_send_result(uint8_t code) { return sim_mcu_send_packet(3, &code, 1); }

bool sim_mcu_bus_error() { return sim_mcu_send_packet(14, nullptr, 0); }

bool sim_mcu_app_up() { return mcu.app_up; }

void sim_mcu_start()
{
    // Set before the line opens, so the unit's first ask for the time finds a running clock. If
    // the open fails, the commands are still there and answer that the line is not up.
    set_mcu_clock(plat_time());
    register_commands();
    mcu.up = sim_pty_open(mcu.pty, "mcu", "/dev/ttyS0", on_unit_bytes);
}
