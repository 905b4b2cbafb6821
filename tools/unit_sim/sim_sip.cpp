// The SIP user agent: a client of the unit's "/tmp/server_socket" that
// shows every packet the unit sends (a password only as its length), keeps
// them, sends the agent's events on command and reacts to invites and
// heartbeats by script. It answers a snapshot request (96) with a JPEG of the
// camera part's picture at the path asked, a copy kept under
// <root>/sim/snapshots/. It connects again whenever the unit restarts.
#include "sim.h"
#include "sim_camera.h"

#include <cstdio>
#include <jpeglib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Plays the SIP agent at the far end of the unit's local socket, with all of its state in the one
// sip object. keep_connected opens the link and retries by timer; on_readable passes the bytes to
// take(), which cuts them into packets, has decode() put them into words, logs and keeps them, and
// hands each to react(). Replies and the events typed as commands leave through packet() and
// send_bytes(). The connection count marks each link, so that a delayed answer meant for an
// earlier one is dropped.
constexpr const char* kSocket = "/tmp/server_socket";
constexpr int kRetryMs = 200;
// The most packets kept for sip-sent and sip-count; beyond it the oldest go first.
constexpr size_t kKeep = 4096;
// 0xAA, 0x55, the code, the data length, then the value in four bytes, low byte first.
constexpr int kHead = 8;
// The most data bytes taken from the unit or accepted by sip-packet; the length has to fit its
// single byte.
constexpr int kDataMax = 240;

struct Sent_Packet {
    int64_t ms;
    uint8_t code;
    uint32_t value;
    std::vector<uint8_t> data;
    std::string text;     // decoded, a password as its length
    // A range that includes secret_from and excludes secret_to. With both at -1 no index falls in
    // it, so packets without a password show all their bytes.
    int secret_from = -1; // data bytes from here to secret_to are a password
    int secret_to = -1;
};

// What the agent does when the unit asks: per invite count, and heartbeats.
struct Invite_Rule {
    enum Kind { NONE, RING, ANSWER } kind = NONE;
    int64_t ms = 0;
};

// gather, invites and the open socket belong to one connection; the kept packets, the invite rules
// and the reply settings outlast it.
struct Sip_State {
    int fd = -1;
    // True while a keep_connected timer is pending, so that close_link does not start a second
    // chain of retries beside it.
    bool retry_due = false;
    std::vector<uint8_t> gather;
    std::deque<Sent_Packet> sent;
    int invites = 0;
    std::map<int, Invite_Rule> invite_rules;
    bool heartbeat_reply = true;
    // Only ever goes up. Timers remember it and compare, which tells them whether the link they
    // were started on has been replaced.
    int connections = 0;
    uint8_t snapshot_reply = 0;  // 0 ok, 1 no call, 2 another error
    int snapshots = 0;
};
Sip_State sip;

// For the codes whose data is not shown, decode() uses this name as the packet's whole text.
const char* code_name(uint8_t code)
{
    switch (code) {
    case 1: return "call";
    case 2: return "call";
    case 3: return "answer";
    case 4: return "terminate";
    case 5: return "quit";
    case 32: return "apply-account";
    case 34: return "register";
    case 35: return "delete-account";
    case 36: return "stop-account";
    case 37: return "start-account";
    case 48: return "heartbeat";
    case 64: return "video-resolution";
    case 80: return "registration-state?";
    case 96: return "snapshot";
    case 112: return "press-to-talk";
    default: return "code";
    }
}

std::string data_text(const std::vector<uint8_t>& d, size_t from, size_t to)
{
    std::string s;
    // Stops at the first zero byte, so padding after a text is not shown; bytes outside printable
    // ASCII become dots, which keeps the log to one line per packet.
    for (size_t i = from; i < to && i < d.size() && d[i] != 0; i++)
        s += d[i] >= 0x20 && d[i] < 0x7F ? static_cast<char>(d[i]) : '.';
    return s;
}

// The text of one packet; a registration's password stays out of it.
void decode(Sent_Packet& p)
{
    const auto& d = p.data;
    switch (p.code) {
    case 1: case 2: case 3: case 4: case 5: case 96:
        p.text = data_text(d, 0, d.size());
        break;
    case 34: {
        // "register <uri> <server> <password> " in blanks.
        size_t at = 0;
        // Cuts at single blanks and notes where each word starts. "register sip:a srv pw " gives
        // starts 0, 9, 15 and 19, so the password is bytes 19 and 20 (secret_from 19, secret_to
        // 21). If words are missing, the start is the end of the data and the range is empty.
        std::string words[4];
        size_t starts[4] = {};
        for (int w = 0; w < 4; w++) {
            starts[w] = at;
            while (at < d.size() && d[at] != ' ') words[w] += static_cast<char>(d[at++]);
            if (at < d.size()) at++;
        }
        p.secret_from = static_cast<int>(starts[3]);
        p.secret_to = static_cast<int>(starts[3] + words[3].size());
        p.text = words[0] + " " + words[1] + " " + words[2] + " password of " + std::to_string(words[3].size()) +
                 " characters";
        break;
    }
    case 64: p.text = "video-resolution " + std::to_string(p.value); break;
    case 112:
        p.text = std::string("press-to-talk ") + (p.value != 0 ? "start " : "stop ") + data_text(d, 0, d.size());
        break;
    case 32: case 35: case 36: case 37: case 48: case 80: p.text = code_name(p.code); break;
    default:
        p.text = "code " + std::to_string(p.code) + " value " + std::to_string(p.value) + " data " +
                 sim_hex(d.data(), d.size());
        break;
    }
}

void keep_connected();

// Closes the link; unless the simulator stops, connecting again is tried
// every kRetryMs until the unit's socket takes it.
void close_link(const char* why, bool reconnect = true)
{
    // Does nothing on a closed link, so it can be called from a failed send as well as from a read
    // without logging twice.
    if (sip.fd < 0) return;
    // The watch goes before the close: once closed, the descriptor number may be given to another
    // file, which would then be watched by mistake.
    sim_unwatch_fd(sip.fd);
    close(sip.fd);
    sip.fd = -1;
    // Half a packet from the old link must not be joined to the first bytes of the next one.
    sip.gather.clear();
    sim_log("sip", "%s", why);
    if (reconnect && !sip.retry_due) {
        sip.retry_due = true;
        sim_after(kRetryMs, keep_connected);
    }
}

bool send_bytes(const std::vector<uint8_t>& bytes, std::string& r)
{
    if (sip.fd < 0) {
        r = "the agent is not connected to the unit's /tmp/server_socket";
        return false;
    }
    // A stream socket may take only part of the bytes, so the rest is sent in further rounds. An
    // empty vector sends nothing and succeeds on an open link.
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed socket into an error; without it SIGPIPE would
        // end the simulator when the unit stops.
        ssize_t n = send(sip.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            r = std::string("send failed: ") + strerror(errno);
            close_link("the unit's agent socket is gone");
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::vector<uint8_t> packet(uint8_t code, uint32_t value, const std::vector<uint8_t>& data)
{
    // The length byte is cut from the data size, so callers must keep the data within one byte. A
    // ringing event, code 16 with data 09, becomes AA 55 10 01 00 00 00 00 09.
    std::vector<uint8_t> p = {0xAA, 0x55, code, static_cast<uint8_t>(data.size())};
    for (int i = 0; i < 4; i++) p.push_back(static_cast<uint8_t>(value >> (8 * i)));
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

bool send_event(uint8_t code, const std::vector<uint8_t>& data, const std::string& what, std::string& r)
{
    if (!send_bytes(packet(code, 0, data), r)) return false;
    sim_log("sip", "sip -> unit %s", what.c_str());
    return true;
}

bool notify(uint8_t sub, const std::string& what, std::string& r, const std::vector<uint8_t>& more = {})
{
    // Notifications share code 16; the first data byte says which one it is, and any further bytes
    // follow it.
    std::vector<uint8_t> d = {sub};
    d.insert(d.end(), more.begin(), more.end());
    return send_event(16, d, "notify " + std::to_string(sub) + " " + what, r);
}

// The camera's picture as a baseline JPEG (quality 85) at a host path.
bool write_jpeg(const std::string& path, const std::vector<uint8_t>& yuyv)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = 640;
    c.image_height = 480;
    c.input_components = 3;
    c.in_color_space = JCS_YCbCr;
    // Has to follow the colour space above, since the defaults are chosen by it; the quality in
    // turn has to follow the defaults, which would overwrite it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(640 * 3);
    while (c.next_scanline < c.image_height) {
        const uint8_t* in = yuyv.data() + static_cast<size_t>(c.next_scanline) * 640 * 2;
        for (size_t x = 0; x < 640; x += 2) {
            // Four bytes carry two pixels that share one U and one V, while the encoder wants
            // three bytes for each pixel: Y0 U Y1 V becomes Y0 U V Y1 U V. At x = 2 the input
            // starts at byte 4 and the output at byte 6.
            const uint8_t y0 = in[2 * x], u = in[2 * x + 1], y1 = in[2 * x + 2], v = in[2 * x + 3];
            uint8_t* o = row.data() + 3 * x;
            o[0] = y0, o[1] = u, o[2] = v, o[3] = y1, o[4] = u, o[5] = v;
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Closing writes out what is still buffered, so its result decides whether the picture is
    // complete.
    return fclose(f) == 0;
}

bool copy_file(const std::string& from, const std::string& to)
{
    FILE* in = fopen(from.c_str(), "rb");
    FILE* out = in != nullptr ? fopen(to.c_str(), "wb") : nullptr;
    bool ok = out != nullptr;
    char b[8192];
    // Stops at the first short write or at the end of the input; with either file not open the
    // loop does not run, and the result is false.
    for (size_t n; ok && (n = fread(b, 1, sizeof b, in)) > 0;) ok = fwrite(b, 1, n, out) == n;
    if (in != nullptr) fclose(in);
    if (out != nullptr && fclose(out) != 0) ok = false;
    return ok;
}

// "snapshot <path>": the picture written at the unit path (absolute, no
// "..": it stays in the root), then the reply (97) the script asks for.
void snapshot(const std::string& text)
{
    std::string r;
    // The first 9 characters are the word and its blank: "snapshot /tmp/a.jpg" gives "/tmp/a.jpg".
    // Any other text gives an empty path, which is refused below.
    const std::string path = text.rfind("snapshot ", 0) == 0 ? text.substr(9) : "";
    // A scripted failure skips the picture altogether and only the reply goes out.
    uint8_t result = sip.snapshot_reply;
    if (result == 0) {
        if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos) {
            sim_log("sip", "snapshot to \"%s\": not a path in the unit's root: other error", path.c_str());
            result = 2;
        } else {
            std::vector<uint8_t> picture;
            std::string source;
            uint16_t address = 0;
            sim_camera_still(picture, source, address);
            // The picture is written beside its target and renamed when complete, so a reader at
            // the asked path does not find half a JPEG.
            const std::string host = sim_path(path), part = host + ".sim";
            // The result is not looked at: the folder is usually there already, and if it cannot
            // be made the copy below fails and is reported.
            mkdir(sim_path("/sim/snapshots").c_str(), 0755);
            // The counter goes up only after success, so a failed snapshot leaves its number for
            // the next one.
            const std::string copy = sim_path("/sim/snapshots/" + std::to_string(sip.snapshots + 1) + ".jpg");
            if (!write_jpeg(part, picture) || rename(part.c_str(), host.c_str()) != 0 || !copy_file(host, copy)) {
                sim_log("sip", "snapshot to %s: cannot write it (%s): other error", path.c_str(), strerror(errno));
                unlink(part.c_str());
                result = 2;
            } else {
                sip.snapshots++;
                sim_log("sip", "snapshot %d of %s (0x%02X) written to %s", sip.snapshots, source.c_str(), address,
                        path.c_str());
            }
        }
    }
    // Sent on every path, also after an error, so that the unit gets an answer to its request.
    send_event(97, {result}, std::string("snapshot reply ") + (result == 0 ? "ok" : result == 1 ? "no call" : "error"),
               r);
}

void react(const Sent_Packet& p)
{
    // There is no command waiting for an error text here; a send that fails closes the link, and
    // that is logged.
    std::string ignored;
    if (p.code == 48 && sip.heartbeat_reply) {
        send_event(49, {}, "heartbeat reply", ignored);
        return;
    }
    if (p.code == 96) {
        snapshot(p.text);
        return;
    }
    if (p.code != 1 && p.code != 2) return;
    // Codes 1 and 2 share one count, which starts at 1 on each connection and picks the rule to
    // follow.
    const int n = ++sip.invites;
    auto it = sip.invite_rules.find(n);
    if (it == sip.invite_rules.end() || it->second.kind == Invite_Rule::NONE) return;
    // Copied, because the timer runs later and sip-on may have replaced the rule in the map by
    // then.
    const Invite_Rule rule = it->second;
    const int link = sip.connections;
    sim_after(rule.ms, [rule, link] {
        std::string r;
        if (sip.connections != link) return;  // the unit restarted meanwhile
        if (rule.kind == Invite_Rule::RING) notify(9, "ringing", r);
        else notify(10, "answered", r);
    });
}

void take(const uint8_t* bytes, size_t n)
{
    // Byte by byte, since one read may hold part of a packet or several of them; what is
    // unfinished waits in gather for the next read.
    for (size_t i = 0; i < n; i++) {
        sip.gather.push_back(bytes[i]);
        auto& g = sip.gather;
        // Finds the start of a packet again after stray bytes. In AA AA 55 the second AA is not 55
        // but may itself be a start, so one AA is kept; with any other byte both are dropped. The
        // length is checked as soon as it arrives, and a packet is complete at 8 bytes plus that
        // length, so one without data ends with its header.
        if (g.size() == 1 && g[0] != 0xAA) g.clear();
        else if (g.size() == 2 && g[1] != 0x55) g.erase(g.begin(), g[1] == 0xAA ? g.begin() + 1 : g.end());
        else if (g.size() == 4 && g[3] > kDataMax) {
            sim_log("sip", "unit -> sip packet with %d data bytes: dropped", g[3]);
            g.clear();
        } else if (g.size() >= static_cast<size_t>(kHead) && g.size() == static_cast<size_t>(kHead + g[3])) {
            Sent_Packet p;
            p.ms = sim_now_ms();
            p.code = g[2];
            // Low byte first: 2C 01 00 00 is 300. The top byte is made unsigned before its shift,
            // which would otherwise reach the sign bit of an int.
            p.value = static_cast<uint32_t>(g[4] | g[5] << 8 | g[6] << 16 | static_cast<uint32_t>(g[7]) << 24);
            p.data.assign(g.begin() + kHead, g.end());
            // Emptied before the packet is acted on, because the reaction may send, fail and close
            // the link.
            g.clear();
            decode(p);
            sim_log("sip", "unit -> sip %s", p.text.c_str());
            sip.sent.push_back(p);
            if (sip.sent.size() > kKeep) sip.sent.pop_front();
            react(sip.sent.back());
        }
    }
}

void on_readable(int fd)
{
    uint8_t buf[512];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
        take(buf, static_cast<size_t>(n));
        return;
    }
    // Only a negative result has a meaningful errno. Zero means the unit closed its end, and goes
    // on to close the link like a real error.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    close_link("the unit closed the agent socket; connecting again");
}

void try_connect()
{
    if (sip.fd >= 0) return;
    const std::string path = sim_path(kSocket);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, so that the closing zero byte fits too. A root path that is too long leaves
    // the link down, and the retries go on without a message.
    if (path.size() < sizeof addr.sun_path) {
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            sip.fd = fd;
            sip.connections++;
            // Invite rules count from the start of a connection, so "invite 1" applies again after
            // the unit restarts.
            sip.invites = 0;
            sim_watch_fd(fd, on_readable);
            sim_log("sip", "connected to the unit's %s", kSocket);
        } else if (fd >= 0) {
            close(fd);
        }
    }
}

// Connects whenever the link is down: at start and after each restart of
// the unit; a connected link needs no retries until it closes.
void keep_connected()
{
    // The flag is set from the outcome, and a timer follows only while the link is down; each run
    // starts at most one new timer, which keeps a single chain of retries.
    try_connect();
    sip.retry_due = sip.fd < 0;
    if (sip.retry_due) sim_after(kRetryMs, keep_connected);
}

int code_arg(const std::vector<std::string>& a, size_t i, std::string& r)
{
    // -1 stands for no code given, which matches every packet; -2 is a bad argument, with its
    // reason in r.
    if (a.size() <= i) return -1;
    long v;
    if (!sim_arg_int(a, i, 0, 255, "code", v, r)) return -2;
    return static_cast<int>(v);
}

std::string sent_line(const Sent_Packet& p)
{
    std::string hex;
    for (size_t i = 0; i < p.data.size(); i++) {
        const bool secret = static_cast<int>(i) >= p.secret_from && static_cast<int>(i) < p.secret_to;
        char b[4];
        snprintf(b, sizeof b, "%02X", p.data[i]);
        hex += (i ? " " : "") + std::string(secret ? "**" : b);
    }
    return std::to_string(p.ms) + " code " + std::to_string(p.code) + " value " + std::to_string(p.value) +
           " len " + std::to_string(p.data.size()) + (hex.empty() ? "" : " data " + hex) + " : " + p.text + "\n";
}

bool reg_report(const std::vector<std::string>& a, size_t i, std::vector<uint8_t>& d, std::string& what,
                std::string& r)
{
    // Without arguments d stays empty and the result is true: a plain heartbeat reply.
    // sip-reg-state rules that out before it calls.
    if (a.size() == i) return true;
    if (a[i] == "ok" && a.size() == i + 1) {
        d = {'A', 2, 0};
        what += " A registered";
        return true;
    }
    long code;
    if (a[i] != "fail" || a.size() != i + 2 || !sim_arg_int(a, i + 1, 0, 255, "error code", code, r)) {
        // Keeps the more exact message when the number was at fault, and gives the general one
        // otherwise.
        if (r.empty()) r = "give ok, or fail <code>";
        return false;
    }
    // The failure code is a single byte here: "fail 7" gives 41 04 07.
    d = {'A', 4, static_cast<uint8_t>(code)};
    what += " A failed " + std::to_string(code);
    return true;
}

void send_digits(std::string digits, int64_t gap, int link)
{
    // Ends the chain when the digits run out or the link has been replaced, so the rest of a
    // sequence does not reach a restarted unit.
    if (digits.empty() || sip.connections != link) return;
    std::string r;
    send_event(17, {static_cast<uint8_t>(digits[0])}, "dtmf (the digit not logged)", r);
    digits.erase(0, 1);
    // One timer per digit, each carrying the remaining digits: "12#" with a gap of 100 goes out at
    // 0, 100 and 200 ms.
    if (!digits.empty()) sim_after(gap, [digits, gap, link] { send_digits(digits, gap, link); });
}

void add_commands()
{
    // what is kept as a bare pointer inside the command, so it must be a string literal or
    // otherwise live as long as the simulator.
    auto simple = [](const char* name, uint8_t sub, const char* what, const char* help) {
        sim_command(name, name, help, [sub, what](const std::vector<std::string>& a, std::string& r) {
            return a.empty() && notify(sub, what, r);
        });
    };
    simple("sip-call-in", 5, "incoming call", "a SIP call reaches the agent (notify 5)");
    simple("sip-ring", 9, "ringing", "the called SIP party rings (notify 9)");
    simple("sip-answer", 10, "answered", "the SIP party answers (notify 10)");
    simple("sip-hang-up", 14, "closed", "the SIP call is closed (notify 14)");
    simple("sip-cancel", 16, "cancelled", "the SIP call is cancelled (notify 16)");

    sim_command("sip", "sip", "the agent's link: connected or not, packets the unit sent",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (!a.empty()) return false;
                    r = std::string(sip.fd >= 0 ? "connected" : "not connected") + ", " +
                        std::to_string(sip.sent.size()) + " packets from the unit, " + std::to_string(sip.invites) +
                        " invites on this connection";
                    return true;
                });
    sim_command("sip-reg", "sip-reg ok|fail <code>",
                "registration reported: ok (notify 1) or failed with an error code 0 to 65535 (notify 2)",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() == 1 && a[0] == "ok") return notify(1, "registered", r);
                    long code;
                    if (a.size() != 2 || a[0] != "fail") return false;
                    if (!sim_arg_int(a, 1, 0, 65535, "error code", code, r)) return false;
                    // Here the code has two bytes, high byte first, unlike the value in the
                    // header: 300 gives the data 02 01 2C.
                    return notify(2, "registration failed " + std::to_string(code), r,
                                  {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)});
                });
    sim_command("sip-dtmf", "sip-dtmf <digits> [gap-ms]", "DTMF digits from the SIP caller, gap-ms apart (100)",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.empty() || a.size() > 2) return false;
                    for (char c : a[0])
                        if (!strchr("0123456789*#ABCD", c)) {
                            r = "digits are 0-9, *, #, A-D";
                            return false;
                        }
                    long gap = 100;
                    if (a.size() == 2 && !sim_arg_int(a, 1, 0, 60000, "gap-ms", gap, r)) return false;
                    // On a closed link send_bytes fails before sending anything and fills in the
                    // usual message. Without this the command would report success, as send_digits
                    // returns nothing.
                    if (sip.fd < 0) return send_bytes({}, r);
                    send_digits(a[0], gap, sip.connections);
                    return true;
                });
    sim_command("sip-heartbeat-reply", "sip-heartbeat-reply [ok|fail <code>]",
                "a heartbeat reply (49), with a registration report when given",
                [](const std::vector<std::string>& a, std::string& r) {
                    std::vector<uint8_t> d;
                    std::string what = "heartbeat reply";
                    return reg_report(a, 0, d, what, r) && send_event(49, d, what, r);
                });
    sim_command("sip-reg-state", "sip-reg-state ok|fail <code>",
                "the answer to the unit's registration-state question (81)",
                [](const std::vector<std::string>& a, std::string& r) {
                    std::vector<uint8_t> d;
                    std::string what = "registration state";
                    if (a.empty()) return false;
                    return reg_report(a, 0, d, what, r) && send_event(81, d, what, r);
                });
    sim_command("sip-packet", "sip-packet <code> <value> [hex...]",
                "a well-formed packet: code, u32 value and data bytes (the length byte follows them)",
                [](const std::vector<std::string>& a, std::string& r) {
                    long code, value;
                    if (a.size() < 2 || !sim_arg_int(a, 0, 0, 255, "code", code, r) ||
                        !sim_arg_int(a, 1, 0, 0x7FFFFFFF, "value", value, r))
                        return false;
                    std::vector<uint8_t> d;
                    if (!sim_parse_hex(a, 2, d) || d.size() > static_cast<size_t>(kDataMax)) {
                        r = "data: hex bytes, at most 240";
                        return false;
                    }
                    // Goes round send_event, which sets the value to 0 and would not carry the one
                    // given.
                    if (!send_bytes(packet(static_cast<uint8_t>(code), static_cast<uint32_t>(value), d), r))
                        return false;
                    sim_log("sip", "sip -> unit packet code %ld, %zu data bytes", code, d.size());
                    return true;
                });
    sim_command("sip-raw", "sip-raw <hex...>", "bytes as they stand, in one write (parts of packets, several)",
                [](const std::vector<std::string>& a, std::string& r) {
                    std::vector<uint8_t> d;
                    if (a.empty() || !sim_parse_hex(a, 0, d)) return false;
                    if (!send_bytes(d, r)) return false;
                    // Only the number of bytes is logged, as no packet structure is assumed.
                    sim_log("sip", "sip -> unit %zu raw bytes", d.size());
                    return true;
                });
    sim_command("sip-on",
                "sip-on invite <n> ring <ms>|answer <ms>|none; sip-on heartbeat reply|none; "
                "sip-on snapshot ok|no-call|fail",
                "how the agent meets the unit's n-th invite on this connection (none by default), heartbeats "
                "(answered by default) and snapshot requests (ok by default: the camera's picture written)",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() == 2 && a[0] == "heartbeat" && (a[1] == "reply" || a[1] == "none")) {
                        sip.heartbeat_reply = a[1] == "reply";
                        return true;
                    }
                    if (a.size() == 2 && a[0] == "snapshot" && (a[1] == "ok" || a[1] == "no-call" || a[1] == "fail")) {
                        sip.snapshot_reply = a[1] == "ok" ? 0 : a[1] == "no-call" ? 1 : 2;
                        return true;
                    }
                    long n, ms = 0;
                    // The two settings above are told apart by their first word; anything else has
                    // to be an invite rule with a number from 1 to 1000.
                    if (a.size() < 3 || a[0] != "invite" || !sim_arg_int(a, 1, 1, 1000, "invite number", n, r))
                        return false;
                    Invite_Rule rule;
                    if (a[2] == "none" && a.size() == 3) {
                        rule.kind = Invite_Rule::NONE;
                    } else if ((a[2] == "ring" || a[2] == "answer") && a.size() == 4) {
                        if (!sim_arg_int(a, 3, 0, 600000, "ms", ms, r)) return false;
                        rule.kind = a[2] == "ring" ? Invite_Rule::RING : Invite_Rule::ANSWER;
                        rule.ms = ms;
                    } else {
                        return false;
                    }
                    // Replaces an earlier rule for the same number. A rule for an invite already
                    // counted takes effect only on the next connection; "none" is stored as a rule
                    // that react() passes over.
                    sip.invite_rules[static_cast<int>(n)] = rule;
                    return true;
                });
    sim_command("sip-sent", "sip-sent [code]",
                "the packets the unit sent to the agent, oldest first: time, code, value, length, data "
                "(a password's bytes as **), decoded",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() > 1) return false;
                    int code = code_arg(a, 0, r);
                    if (code == -2) return false;
                    // Covers earlier connections too, as the kept packets are not cleared when the
                    // unit restarts.
                    for (auto& p : sip.sent)
                        if (code < 0 || p.code == code) r += sent_line(p);
                    return true;
                });
    sim_command("sip-count", "sip-count [code]", "how many packets the unit sent to the agent (with that code)",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() > 1) return false;
                    int code = code_arg(a, 0, r);
                    if (code == -2) return false;
                    size_t n = 0;
                    for (auto& p : sip.sent)
                        if (code < 0 || p.code == code) n++;
                    r = std::to_string(n);
                    return true;
                });
}

}  // namespace

void sim_sip_start()
{
    add_commands();
    keep_connected();
    // Closes without a retry, so no new connection timer is started while the simulator is
    // stopping.
    sim_at_stop([] { close_link("stopped", false); });
}
