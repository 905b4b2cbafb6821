// The gateway's bus MCU on /dev/ttyS0 (with --gateway): each message goes
// with its 8-bit sum in a SLIP frame (END 0xC0 at both ends, 0xC0 as DB DC,
// 0xDB as DB DD), and every good message is acknowledged with the message
// {01 01}, on the wire C0 01 01 02 C0.
#include "sim.h"
#include "sim_gw_mcu.h"
#include "sim_pty.h"

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kEnd = 0xC0;
constexpr uint8_t kEsc = 0xDB;
constexpr uint8_t kEscEnd = 0xDC;
constexpr uint8_t kEscEsc = 0xDD;
constexpr uint8_t kAckId = 0x01;
// Limits gw-send only; messages from other parts through sim_gw_mcu_send are not measured against
// it.
constexpr size_t kMessageMax = 252;
// A longer frame is still decoded in full, only its copy for the log stops growing.
constexpr size_t kWireMax = 2048;     // bytes of one frame kept for the log
constexpr size_t kRecordMax = 4096;

struct Got_Message {
    int64_t ms;
    std::vector<uint8_t> message;     // without the sum
};

// Wire, frame and escaped live here and not in on_gateway_bytes because a frame may arrive in
// several pieces; the next call goes on where the last one stopped.
struct Gw_State {
    Sim_Pty pty;
    bool up = false;
    bool ack = true;                  // acknowledge the gateway's messages
    std::vector<uint8_t> wire;        // bytes of the frame so far, as they came
    std::vector<uint8_t> frame;       // decoded
    bool escaped = false;
    std::deque<Got_Message> got;      // messages from the gateway, oldest first
    // Goes on counting when got has reached its 4096 entries and drops the oldest, so it can
    // exceed the number of messages gw-sent lists.
    uint64_t messages = 0;
    uint64_t acks = 0;                // acknowledges from the gateway
    uint64_t bad = 0;                 // frames with a bad sum or no message
};
Gw_State gw;
// Called in the order they were added.
std::vector<Sim_Gw_Observer> observers;

bool send_bytes(const uint8_t* bytes, size_t length)
{
    // Until sim_gw_mcu_start has opened the line, or when opening failed, nothing is written to
    // the pty.
    if (!gw.up) return false;
    return sim_pty_write(gw.pty, bytes, length);
}

// Takes the message with its sum already appended, so that the sum is escaped as well. Message 01
// BF has the sum C0 and becomes C0 01 BF DB DC C0; a bare C0 there would end the frame one byte
// early.
std::vector<uint8_t> encode(const std::vector<uint8_t>& plain)
{
    std::vector<uint8_t> out = {kEnd};
    for (uint8_t b : plain) {
        if (b == kEnd) {
            out.push_back(kEsc);
            out.push_back(kEscEnd);
        } else if (b == kEsc) {
            out.push_back(kEsc);
            out.push_back(kEscEsc);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(kEnd);
    return out;
}

uint8_t sum_of(const uint8_t* p, size_t n)
{
    uint8_t s = 0;
    // The cast keeps the low eight bits, so the sum wraps: FF + 02 gives 01.
    for (size_t i = 0; i < n; i++) s = static_cast<uint8_t>(s + p[i]);
    return s;
}

// The one way out for gw-send, the acknowledges and the other parts: add the sum, frame it, log
// both forms, write. The log line comes first and so appears even if the write then fails.
bool send_message(const std::vector<uint8_t>& message, const char* what)
{
    std::vector<uint8_t> plain = message;
    plain.push_back(sum_of(message.data(), message.size()));
    std::vector<uint8_t> wire = encode(plain);
    sim_log("gwmcu", "mcu -> gateway %s: %s (wire %s)", what, sim_hex(message.data(), message.size()).c_str(),
            sim_hex(wire.data(), wire.size()).c_str());
    return send_bytes(wire.data(), wire.size());
}

// Judges the frame collected in gw.frame when its end mark arrives, in a fixed order: length, sum,
// acknowledge, message. Only a frame that passes as a message is stored, acknowledged and shown to
// the observers.
void on_frame()
{
    const std::vector<uint8_t>& f = gw.frame;
    std::string wire = sim_hex(gw.wire.data(), gw.wire.size());
    // One message byte and its sum are the least. The test also protects the lines below, where
    // f.size() - 1 would wrap around for an empty frame.
    if (f.size() < 2) {
        gw.bad++;
        sim_log("gwmcu", "gateway sent a frame without a message: %s", wire.c_str());
        return;
    }
    uint8_t sum = sum_of(f.data(), f.size() - 1);
    if (sum != f.back()) {
        gw.bad++;
        sim_log("gwmcu", "gateway sent a frame with sum 0x%02X, expected 0x%02X: %s", f.back(), sum, wire.c_str());
        return;
    }
    // The first byte alone decides. An acknowledge is counted but not acknowledged in turn, or
    // both sides could go on answering each other without end, and it does not reach the
    // observers.
    if (f[0] == kAckId) {
        gw.acks++;
        sim_log("gwmcu", "gateway -> ack (wire %s)", wire.c_str());
        return;
    }
    std::vector<uint8_t> msg(f.begin(), f.end() - 1);
    gw.got.push_back({sim_now_ms(), msg});
    if (gw.got.size() > kRecordMax) gw.got.pop_front();
    gw.messages++;
    char head[96];
    if (msg.size() >= 4)
        snprintf(head, sizeof head, "target=%d source=%d cmd=0x%02X flag=%d", msg[0], msg[1], msg[2], msg[3]);
    else
        snprintf(head, sizeof head, "short message of %zu bytes", msg.size());
    sim_log("gwmcu", "gateway -> message %s: %s (wire %s)", head, sim_hex(msg.data(), msg.size()).c_str(),
            wire.c_str());
    // The acknowledge goes out before the observers run, because they may send their own answer at
    // once and the gateway should see the acknowledge first. With gw-ack off the observers still
    // get the message.
    if (gw.ack) send_message({kAckId, kAckId}, "ack");
    // An observer must not add another observer from inside this call: growing the vector would
    // invalidate the loop.
    for (auto& o : observers) o(msg);
}

void on_gateway_bytes(const uint8_t* bytes, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        uint8_t c = bytes[i];
        if (gw.wire.size() < kWireMax) gw.wire.push_back(c);
        if (c == kEnd) {
            // The end mark of one frame and the start mark of the next leave an empty frame
            // between them, which is skipped silently. C0 DB C0 is reported, as an escape was
            // begun there.
            if (!gw.frame.empty() || gw.escaped) on_frame();
            gw.frame.clear();
            // Each C0 may also open the next frame, so the log copy starts again with it.
            gw.wire.assign(1, kEnd);
            gw.escaped = false;
            continue;
        }
        // The byte after DB is judged here even if it came in a later call. DB DC adds C0 to the
        // frame and DB DD adds DB; these two do not end or begin anything.
        if (gw.escaped) {
            gw.escaped = false;
            if (c == kEscEnd) gw.frame.push_back(kEnd);
            else if (c == kEscEsc) gw.frame.push_back(kEsc);
            else sim_log("gwmcu", "gateway sent DB %02X: not an escape, both dropped", c);
            continue;
        }
        if (c == kEsc) {
            gw.escaped = true;
            continue;
        }
        gw.frame.push_back(c);
    }
}

bool reply_sent(bool ok, std::string& r)
{
    // send_bytes gives false without trying when the line is not up, so a failure while it is up
    // came from the write itself.
    if (!ok) r = gw.up ? "the line to the gateway is full" : "the MCU line is not up";
    return ok;
}

void register_commands()
{
    sim_command("gw-send", "gw-send <hex byte>...",
                "a message to the gateway (1..252 bytes: target, source, command, flag, body); sum and SLIP added",
                [](const std::vector<std::string>& a, std::string& r) {
                    std::vector<uint8_t> m;
                    if (!sim_parse_hex(a, 0, m) || m.empty() || m.size() > kMessageMax) return false;
                    return reply_sent(send_message(m, "message"), r);
                });
    sim_command("gw-raw", "gw-raw <hex byte>...", "bytes to the gateway as they stand (bad sums, cut frames)",
                [](const std::vector<std::string>& a, std::string& r) {
                    std::vector<uint8_t> b;
                    if (!sim_parse_hex(a, 0, b) || b.empty()) return false;
                    // No sum, escape or frame is added, so the user can send for example C0 01 01
                    // 03 C0, an acknowledge with a wrong sum.
                    sim_log("gwmcu", "mcu -> gateway raw %s", sim_hex(b.data(), b.size()).c_str());
                    return reply_sent(send_bytes(b.data(), b.size()), r);
                });
    sim_command("gw-ack", "gw-ack on|off", "acknowledge the gateway's messages (default on) or stay silent",
                [](const std::vector<std::string>& a, std::string&) {
                    if (a.size() != 1 || (a[0] != "on" && a[0] != "off")) return false;
                    gw.ack = a[0] == "on";
                    sim_log("gwmcu", "acknowledges %s", gw.ack ? "on" : "off");
                    return true;
                });
    sim_command("gw-sent", "gw-sent", "the messages the gateway sent, oldest first, with their time",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (!a.empty()) return false;
                    char line[64];
                    // Holds messages only: acknowledges and bad frames are counted but not kept.
                    for (auto& g : gw.got) {
                        snprintf(line, sizeof line, "  %lld ms: ", static_cast<long long>(g.ms));
                        r += line + sim_hex(g.message.data(), g.message.size()) + "\n";
                    }
                    return true;
                });
    sim_command("gw-count", "gw-count [messages|acks|bad]",
                "how many messages (default), acknowledges or bad frames the gateway sent",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() > 1) return false;
                    std::string what = a.empty() ? "messages" : a[0];
                    uint64_t n = 0;
                    const char* label = nullptr;
                    // The comma sets the number and its label together in one branch. The label is
                    // added only when sim_for_person() says so; otherwise the reply is the bare
                    // number.
                    if (what == "messages") n = gw.messages, label = "messages the gateway sent to its MCU";
                    else if (what == "acks") n = gw.acks, label = "acknowledges the gateway sent to its MCU";
                    else if (what == "bad") n = gw.bad, label = "bad frames the gateway sent to its MCU";
                    else return false;
                    r = std::to_string(n);
                    if (sim_for_person()) r += std::string(" ") + label;
                    return true;
                });
    sim_command("gw-clear", "gw-clear", "forget what the gateway sent",
                [](const std::vector<std::string>&, std::string&) {
                    // A frame that is half received, the acknowledge setting and the call list of
                    // gw-calls are left alone.
                    gw.got.clear();
                    gw.messages = gw.acks = gw.bad = 0;
                    return true;
                });
}

}  // namespace

bool sim_gw_mcu_send(const std::vector<uint8_t>& message, const char* what) { return send_message(message, what); }

// There is no way to remove an observer, so whatever it refers to must live as long as the
// program.
void sim_gw_mcu_observe(Sim_Gw_Observer observer) { observers.push_back(std::move(observer)); }

void sim_gw_mcu_start()
{
    register_commands();
    // If opening fails, the commands are still registered and the sending ones reply that the line
    // is not up.
    gw.up = sim_pty_open(gw.pty, "gwmcu", "/dev/ttyS0", on_gateway_bytes);
}
