// The bus side of a call on the gateway's MCU (with --gateway): the 49-byte
// call messages of the call relay (task 106). The MCU invites, answers the
// last call message it got with target and source swapped (ring, talk,
// close, error), asks for device checks and answers the gateway's.
//
// A call message: [0] target task [1] source task [2] command [3] flag
// [4] call type [5] address mode (6: IPv4 and device id, else a name)
// [6..26] target [27..47] source [48] result.
#include "sim.h"
#include "sim_gw_mcu.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// Two equal fields fill the middle of a message: 6 + 21 = 27 is where the source begins, and 27 +
// 21 = 48 is the result byte, the last of the 49. Changing one of these sizes means changing the
// others with it.
constexpr size_t kMsgSize = 49;
constexpr size_t kTarget = 6;
constexpr size_t kSource = 27;
constexpr size_t kField = 21;
constexpr size_t kResult = 48;
constexpr uint8_t kTask = 106;
constexpr uint8_t kCheck = 100;
constexpr uint8_t kCheckReply = 0xE4;
constexpr size_t kRecordMax = 1000;

struct Call_Line {
    int64_t ms;
    bool from_gateway;
    std::vector<uint8_t> msg;
};

struct Call_State {
    // Stays empty until a first command from 1 to 6 has arrived, and gw-call tests for that.
    // Sending does not change it, so one invite can be answered with ring, then talk, then close.
    std::vector<uint8_t> last;     // the last call message from the gateway (invite, ring, error, talk, close)
    bool check_answers = true;     // answer the gateway's device checks
    uint8_t check_result = 1;      // 1: the device is there
    std::deque<Call_Line> lines;
};
Call_State cs;

// The text serves twice: in the decoded line, where the command number stands beside it, and as
// the label under which sim_gw_mcu_send logs the message.
const char* command_name(uint8_t c)
{
    switch (c) {
    case 1: return "invite";
    case 2: return "ring";
    case 3: return "error";
    case 4: return "talk";
    case 5: return "ignored";
    case 6: return "close";
    case 11: return "notify";
    case kCheck: return "device-check";
    case kCheckReply: return "device-check-reply";
    default: return "command";
    }
}

std::string field_text(const uint8_t* f, bool ip_mode)
{
    if (ip_mode) {
        char b[48];
        snprintf(b, sizeof b, "%u.%u.%u.%u:%u", f[0], f[1], f[2], f[3], static_cast<unsigned>(f[4] | f[5] << 8));
        return b;
    }
    std::string s = "\"";
    // A name ends at its first zero byte or at the end of the field, so a field filled to the last
    // byte needs no terminator. Bytes outside printable ASCII show as '?', which keeps the log
    // line whole.
    for (size_t i = 0; i < kField && f[i] != 0; i++)
        s += f[i] >= 0x20 && f[i] < 0x7f ? static_cast<char>(f[i]) : '?';
    return s + "\"";
}

// Needs at least 49 bytes, since it reads up to m[48] without a check. on_message cuts to that
// size, mcu_request builds it and swapped keeps it.
std::string decode(const std::vector<uint8_t>& m)
{
    char head[160];
    const bool ip_mode = m[5] == 6;
    snprintf(head, sizeof head, "%s (cmd %u) to %u from %u flag %u type %u mode %u target ", command_name(m[2]), m[2],
             m[0], m[1], m[3], m[4], m[5]);
    return head + field_text(&m[kTarget], ip_mode) + " source " + field_text(&m[kSource], ip_mode) +
           " result " + std::to_string(m[kResult]);
}

// Keeps the newest 1000 messages of both directions for gw-calls and writes each to the log as
// well.
void record(bool from_gateway, const std::vector<uint8_t>& m)
{
    cs.lines.push_back({sim_now_ms(), from_gateway, m});
    if (cs.lines.size() > kRecordMax) cs.lines.pop_front();
    sim_log("gwcall", "%s %s", from_gateway ? "gateway -> mcu" : "mcu -> gateway", decode(m).c_str());
}

bool send_call(const std::vector<uint8_t>& m, std::string& r)
{
    // Recorded before the send, so gw-calls lists the message also when the line did not take it;
    // the return value tells the caller which it was.
    record(false, m);
    if (sim_gw_mcu_send(m, command_name(m[2]))) return true;
    r = "the MCU line is not up";
    return false;
}

// Target and source swapped, as the MCU answers.
std::vector<uint8_t> swapped(const std::vector<uint8_t>& m)
{
    // Works on a copy, so cs.last can be swapped afresh for each later answer.
    std::vector<uint8_t> a = m;
    std::swap(a[0], a[1]);
    // Byte 6 trades with 27, and so on up to 26 with 47. The mode in byte 5 describes both fields
    // and therefore stays. Flag, type, command and result are carried over too, and the callers
    // overwrite the command and the result.
    for (size_t i = 0; i < kField; i++) std::swap(a[kTarget + i], a[kSource + i]);
    return a;
}

// Runs for each good message the gateway sends, after its acknowledge went out. Device checks are
// answered right here; the call commands are only remembered until gw-call answers them.
void on_message(const std::vector<uint8_t>& m)
{
    if (m.size() < kMsgSize) return;  // not a call message
    // A longer message is cut to 49 bytes, so the fixed positions used from here on all exist.
    std::vector<uint8_t> msg(m.begin(), m.begin() + kMsgSize);
    record(true, msg);
    const uint8_t c = msg[2];
    // A check returns before cs.last is set, so one that comes in the middle of a call does not
    // replace the message gw-call will answer.
    if (c == kCheck) {
        if (!cs.check_answers) {
            sim_log("gwcall", "device check not answered (gw-device-check silent)");
            return;
        }
        std::vector<uint8_t> a = swapped(msg);
        // The reply is the request with the top bit set: 100 is 0x64, and 0x64 + 0x80 = 0xE4.
        a[2] = kCheckReply;
        a[kResult] = cs.check_result;
        // No console command waits for this answer, so the error text is dropped.
        std::string r;
        send_call(a, r);
        return;
    }
    // Other commands, such as notify (11) or the 0xE4 reply to gw-check, are recorded above but
    // leave the message to answer as it was.
    if (c >= 1 && c <= 6) cs.last = msg;
}

// NAME or IP:DEVICE into the target field and the mode.
bool parse_target(const std::string& t, std::vector<uint8_t>& m, std::string& r)
{
    // A colon alone decides the form, so a name cannot contain one.
    const size_t colon = t.find(':');
    if (colon != std::string::npos) {
        struct in_addr a;
        long device = 0;
        if (inet_pton(AF_INET, t.substr(0, colon).c_str(), &a) != 1 ||
            !sim_parse_int(t.substr(colon + 1), device) || device < 0 || device > 65535) {
            r = "the target is NAME or IP:DEVICE (device 0 to 65535)";
            return false;
        }
        m[5] = 6;
        memcpy(&m[kTarget], &a.s_addr, 4);
        m[kTarget + 4] = static_cast<uint8_t>(device);
        m[kTarget + 5] = static_cast<uint8_t>(device >> 8);
        return true;
    }
    // At most 20 characters go into the 21-byte field. The caller hands in a zero-filled message,
    // so at least one zero remains to end the name.
    if (t.empty() || t.size() >= kField) {
        r = "a name has 1 to 20 characters";
        return false;
    }
    m[5] = 0;
    memcpy(&m[kTarget], t.data(), t.size());
    return true;
}

// A new call message of the MCU: command c to the target, call type in args[1].
bool mcu_request(uint8_t c, const std::vector<std::string>& a, std::string& r)
{
    if (a.empty() || a.size() > 2) return false;
    // The zero fill matters: flag, source field and result are not set below and go out as zero.
    std::vector<uint8_t> m(kMsgSize, 0);
    m[0] = kTask;
    m[1] = kTask;
    m[2] = c;
    long type = 1;
    if (a.size() == 2 && !sim_arg_int(a, 1, 0, 255, "TYPE", type, r)) return false;
    m[4] = static_cast<uint8_t>(type);
    if (!parse_target(a[0], m, r)) return false;
    return send_call(m, r);
}

void register_commands()
{
    sim_command("gw-invite", "gw-invite NAME|IP:DEVICE [TYPE]",
                "the MCU invites a name of the name list or a device behind a gateway (call type TYPE, default 1)",
                [](const std::vector<std::string>& a, std::string& r) { return mcu_request(1, a, r); });
    sim_command("gw-check", "gw-check NAME|IP:DEVICE [TYPE]",
                "the MCU asks for a device check (100); the gateway answers 0xE4 with the result",
                [](const std::vector<std::string>& a, std::string& r) { return mcu_request(kCheck, a, r); });
    sim_command("gw-call", "gw-call ring|talk|close|error|CMD",
                "answers the last call message from the gateway with this command, target and source swapped",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() != 1) return false;
                    long c = 0;
                    if (a[0] == "ring") c = 2;
                    else if (a[0] == "talk") c = 4;
                    else if (a[0] == "close") c = 6;
                    else if (a[0] == "error") c = 3;
                    else if (!sim_arg_int(a, 0, 0, 255, "CMD", c, r)) return false;
                    // An answer needs a received message to take its addresses from; without one,
                    // swapped would index an empty vector.
                    if (cs.last.empty()) {
                        r = "no call message from the gateway yet";
                        return false;
                    }
                    std::vector<uint8_t> m = swapped(cs.last);
                    m[2] = static_cast<uint8_t>(c);
                    // The copy still holds the result byte the gateway sent, which must not go
                    // back as the MCU's own.
                    m[kResult] = 0;
                    return send_call(m, r);
                });
    sim_command("gw-calls", "gw-calls", "every call message both ways, decoded, oldest first, each with its time",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (!a.empty()) return false;
                    char t[48];
                    for (auto& l : cs.lines) {
                        snprintf(t, sizeof t, " (%lld ms)\n", static_cast<long long>(l.ms));
                        r += std::string("  ") + (l.from_gateway ? "gateway -> mcu " : "mcu -> gateway ") +
                             decode(l.msg) + t;
                    }
                    return true;
                });
    sim_command("gw-device-check", "gw-device-check RESULT|silent",
                "answers the gateway's device checks (100) with 0xE4 and RESULT at byte 48 (default 1, the device "
                "is there), or stays silent",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() != 1) return false;
                    // Silent keeps the stored result but stops the answers. A number does both:
                    // after silent, "gw-device-check 0" answers again, with 0 in byte 48.
                    if (a[0] == "silent") {
                        cs.check_answers = false;
                    } else {
                        long v = 0;
                        if (!sim_arg_int(a, 0, 0, 255, "RESULT", v, r)) return false;
                        cs.check_answers = true;
                        cs.check_result = static_cast<uint8_t>(v);
                    }
                    sim_log("gwcall", "device checks: %s", a[0].c_str());
                    return true;
                });
}

}  // namespace

// Call it once. Observers are only ever added, so a second call would make on_message run twice
// and answer each device check twice.
void sim_gw_call_start()
{
    register_commands();
    sim_gw_mcu_observe(on_message);
}
