// The board control device /dev/touch_key: output requests ('G' ioctls),
// the serial-number chip, and the 8-byte input events.
#include "sim.h"

#include "platform/board_dev.h"
#include "platform/plat_time.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Plays the board device to the unit over a listening socket: a connection's first packet gives
// its role, 'C' for requests or 'E' for input events. handle_ioctl decodes the requests, stores
// output writes in the global board and replies; the console commands read that state back or push
// events through send_event to the 'E' connections. Everything runs on the one reactor thread, so
// board has no lock. Write times are clamped as they are stored, so the lists of writes and beeper
// changes stay in time order. sim_board_start opens the socket first, and registers the commands
// only when that worked.
struct Output_Name {
    int nr;
    const char* name;
};
// Names as the board's schematic calls the outputs.
constexpr std::array<Output_Name, 13> kOutputs = {{
    {10, "display power"},
    {11, "beeper sound"},
    {12, "12V power"},
    {13, "speaker on"},
    {14, "AP324 amplifier power"},
    {15, "microphone mute"},
    {16, "POW324 power"},
    {17, "NT329 mute"},
    {20, "video power/relay"},  // RLCON: video power, which is also the relay
    {27, "audio switch"},
    {29, "volume chip"},
    {33, "display power 2"},
    {34, "external ringer"},
}};
// Its argument is a channel byte and a level byte, not one number, so its writes go to
// board.volume_chip and never to board.outputs. The board command skips its row in kOutputs for
// that reason.
constexpr int kVolumeChipNr = 29;
constexpr int kBeeperNr = 11;
// The complete request word: direction 2 (read), size 8, type 0x47 ('G'), number 28. handle_ioctl
// compares all of it at once, before it looks at the separate fields.
constexpr uint32_t kSerialRead = 0x8008471c;

constexpr size_t kHistoryMax = 256;  // writes kept per output
constexpr int64_t kTapMs = 60;       // a tap on the screen: press, then release

struct Output_Write {
    int64_t ms;
    int32_t value;
};

// writes counts without a limit while history keeps the last kHistoryMax entries: after 300 writes
// it says 300 and the deque starts at the 45th.
struct Output_State {
    int32_t value = 0;
    int64_t changed_ms = -1;  // of the last write (a write of the same value counts)
    uint32_t writes = 0;
    std::deque<Output_Write> history;  // every write, oldest first

    // at: when the unit made the write (simulator milliseconds).
    void write(int32_t v, int64_t at)
    {
        value = v;
        // With the last write at 500 ms, one dated 480 is stored as 500. The history entry takes
        // the same clamped time.
        changed_ms = std::max(at, changed_ms);  // a change never dates before the one it follows
        writes++;
        history.push_back({changed_ms, v});
        if (history.size() > kHistoryMax) history.pop_front();
    }
};

// The beeper as it is heard: on or off since a time.
struct Beeper_Change {
    int64_t ms;
    bool on;
};
// Past this the oldest change is dropped, so a long run's list can begin with an "off".
constexpr size_t kBeeperChangesMax = 256;

struct Board_State {
    int listen_fd = -1;
    std::map<int, char> channel;  // connection -> 'E', 'C' or 0 (not yet told)
    std::map<int, Output_State> outputs;          // by request number
    std::array<Output_State, 2> volume_chip;      // channel 0 microphone, 1 speaker
    std::array<uint8_t, 8> serial = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0x00};
    bool serial_fails = false;
    // Counts each request that has its full 8-byte header, a refused serial read included.
    uint32_t ioctl_count = 0;
    std::deque<Beeper_Change> beeper;  // changes only, oldest first
};
Board_State board;

// Gives nullptr for a number without a row. Callers print plain "output" then, because the unit
// may write any number from 0 to 255.
const char* output_name(int nr)
{
    for (auto& o : kOutputs)
        if (o.nr == nr) return o.name;
    return nullptr;
}

void put_u32(uint8_t* p, uint32_t v)
{
    // Low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_u32(const uint8_t* p)
{
    // Each byte is widened before its shift; p[3] << 24 on a promoted int would overflow from 0x80
    // up.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// One packet answers one request: result, errno value and data length as 32-bit words, then the
// data. data must hold len bytes and may be null only when len is 0.
void reply(int fd, int32_t result, int32_t err, const uint8_t* data, uint32_t len)
{
    uint8_t out[12 + kDevMaxArg];
    put_u32(out, static_cast<uint32_t>(result));
    put_u32(out + 4, static_cast<uint32_t>(err));
    // Keeps the copy inside out, which has room for the 12-byte header and kDevMaxArg bytes.
    if (len > kDevMaxArg) len = kDevMaxArg;
    put_u32(out + 8, len);
    if (len > 0) memcpy(out + 12, data, len);
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that would end
    // the simulator. The result is not looked at: on_conn sees the closed connection at its next
    // recv.
    send(fd, out, 12 + len, MSG_NOSIGNAL);
}

// A write of the beeper's sound: what a person hears change, for the log.
std::string beeper_write(bool on, int64_t at)
{
    auto& b = board.beeper;
    // A repeated value is no change to the ear: nothing is stored and the empty text leaves the
    // log line as it is. The entries therefore alternate between on and off.
    if (!b.empty() && b.back().on == on) return "";
    const int64_t now = b.empty() ? at : std::max(at, b.back().ms);
    std::string heard;
    // Since entries alternate, an "off" that follows anything follows an "on", and the difference
    // is the length of the beep: on at 1000 and off at 1250 gives "off after 250 ms". A first
    // write of 0 has no beep to measure.
    if (on) heard = " (beeper on)";
    else if (!b.empty()) heard = " (beeper off after " + std::to_string(now - b.back().ms) + " ms)";
    else heard = " (beeper off)";
    b.push_back({now, on});
    if (b.size() > kBeeperChangesMax) b.pop_front();
    return heard;
}

void handle_ioctl(int fd, const uint8_t* req, size_t n)
{
    // The packet is a request word, a length word, the argument and, for stamped writes, an 8-byte
    // time. Without both words there is nothing to decode, so the answer is EINVAL and the request
    // is not counted.
    if (n < 8) {
        reply(fd, -1, EINVAL, nullptr, 0);
        return;
    }
    uint32_t request = get_u32(req);
    uint32_t len = get_u32(req + 4);
    // The stamp flag travels inside the length word. It has to be masked off before len is
    // compared with the packet's size, or the length would be far too large.
    const bool stamped = (len & kDevStamped) != 0;
    len &= ~kDevStamped;
    // A length larger than what arrived is cut to the bytes that are there, so the reads of arg
    // below stay inside the packet.
    if (len > n - 8) len = static_cast<uint32_t>(n - 8);
    const uint8_t* arg = req + 8;
    // A posted write is dated by when the unit made it: a busy host may
    // serve a burst of writes at once, a person on the board hears each when
    // it was made.
    int64_t at = sim_now_ms();
    // The stamp is used only if its 8 bytes really follow the argument; otherwise the write keeps
    // the time of arrival.
    if (stamped && n >= 8 + static_cast<size_t>(len) + 8) {
        const uint64_t made = get_u32(arg + len) | static_cast<uint64_t>(get_u32(arg + len + 4)) << 32;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t host_us =
            static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
        // The age is in host microseconds and becomes simulator milliseconds: at scale 1 an age of
        // 5000 us moves the write back 5 ms, at scale 10 it moves it back 50. A stamp later than
        // now is ignored, since the unsigned difference would wrap to a huge age.
        if (made <= host_us) at -= static_cast<int64_t>((host_us - made) * static_cast<uint64_t>(plat_time_scale()) / 1000u);
    }
    // The fields follow the Linux ioctl layout: number in bits 0-7, type in 8-15, size in 16-29,
    // direction in 30-31, where 1 means write and 2 means read.
    uint32_t type = (request >> 8) & 0xff;
    uint32_t nr = request & 0xff;
    uint32_t size = (request >> 16) & 0x3fff;
    uint32_t dir = request >> 30;
    board.ioctl_count++;

    // This has to come before the general answer at the end, which would take the read for an
    // unknown one and return eight zero bytes.
    if (request == kSerialRead) {
        if (board.serial_fails) {
            sim_log("board", "serial chip read: no answer");
            reply(fd, -1, EIO, nullptr, 0);
        } else {
            sim_log("board", "serial chip read: %s", sim_hex(board.serial.data(), 8).c_str());
            reply(fd, 0, 0, board.serial.data(), 8);
        }
        return;
    }
    // Only a 'G' request with the write bit and a whole 32-bit argument changes an output. A
    // shorter one falls through and is merely logged and answered.
    if (type == 'G' && (dir & 1) && len >= 4) {
        int32_t value = static_cast<int32_t>(get_u32(arg));
        if (static_cast<int>(nr) == kVolumeChipNr) {
            // The first argument byte is the channel and the second the level: 01 28 00 00 sets
            // the speaker to 40. Another channel number is logged and answered with 0 but stored
            // nowhere.
            int ch = arg[0], level = arg[1];
            if (ch == 0 || ch == 1) {
                board.volume_chip[static_cast<size_t>(ch)].write(level, at);
            }
            sim_log("board", "G%u volume chip %s = %d", nr,
                    ch == 0 ? "microphone" : ch == 1 ? "speaker" : "channel?", level);
        } else {
            // operator[] creates the entry at the first write. The commands depend on this: an
            // output missing from the map was never written, which differs from one written as 0.
            board.outputs[static_cast<int>(nr)].write(value, at);
            const char* name = output_name(static_cast<int>(nr));
            std::string heard;
            if (static_cast<int>(nr) == kBeeperNr) heard = beeper_write(value != 0, at);
            sim_log("board", "G%u %s = %d%s", nr, name != nullptr ? name : "output", value, heard.c_str());
        }
        reply(fd, 0, 0, nullptr, 0);
        return;
    }
    sim_log("board", "ioctl 0x%08x (type %c nr %u size %u dir %u) arg %s: answered 0", request,
            type >= 32 && type < 127 ? static_cast<char>(type) : '?', nr, size, dir,
            sim_hex(arg, len).c_str());
    // Any other request succeeds. If its direction includes read, it gets as many zero bytes as
    // its size field asks for, at most kDevMaxArg; otherwise the reply carries no data.
    std::array<uint8_t, kDevMaxArg> zeros{};
    reply(fd, 0, 0, zeros.data(), (dir & 2) ? (size < kDevMaxArg ? size : kDevMaxArg) : 0);
}

void close_conn(int fd)
{
    // The handler goes before the descriptor is closed. The system may hand the same number to the
    // next connection, which must not find the old handler or the old channel entry.
    sim_unwatch_fd(fd);
    board.channel.erase(fd);
    close(fd);
}

void on_conn(int fd)
{
    // Every request already queued is served now, in order: the unit posts
    // its output writes without waiting, and a burst of them (a power
    // request writes nine outputs) is applied as one, as on the board.
    for (int flags = 0;; flags = MSG_DONTWAIT) {
        uint8_t buf[8 + kDevMaxArg + 16];
        ssize_t n = recv(fd, buf, sizeof buf, flags);
        if (n < 0 && flags != 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            if (board.channel[fd] == 'E') sim_log("board", "unit closed the input device");
            close_conn(fd);
            return;
        }
        char& ch = board.channel[fd];
        // The first packet only tells the role and gets no reply. The loop goes on, so requests
        // queued right behind it are served in the same call.
        if (ch == 0) {
            ch = static_cast<char>(buf[0]);
            if (ch == 'E') sim_log("board", "unit opened /dev/touch_key");
            continue;
        }
        // Only control connections carry requests. A further packet on any other connection is
        // read, dropped and ends this call.
        if (ch != 'C') return;
        handle_ioctl(fd, buf, static_cast<size_t>(n));
    }
}

void on_accept(int fd)
{
    // Close-on-exec keeps the connection out of the programs the simulator starts, which would
    // otherwise hold it open after close_conn.
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    // Role 0 keeps events away from the connection until its first packet has named it 'E'.
    board.channel[c] = 0;
    sim_watch_device_fd(c, on_conn);
}

int send_event_bytes(const uint8_t* bytes, size_t len)
{
    // Counts the connections that took the whole event. 0 means that no input device is open or
    // that each send failed, and callers report it as not connected.
    int sent = 0;
    for (auto& [fd, ch] : board.channel)
        if (ch == 'E' && send(fd, bytes, len, MSG_NOSIGNAL) == static_cast<ssize_t>(len)) sent++;
    return sent;
}

bool send_event(uint8_t kind, uint8_t data, uint8_t status, uint16_t x, uint16_t y, std::string& r)
{
    // Kind, data, status, an unused zero, then x and y low byte first: a press at 300, 200 is 04
    // 00 01 00 2c 01 c8 00.
    uint8_t ev[8] = {kind, data, status, 0, static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8),
                     static_cast<uint8_t>(y), static_cast<uint8_t>(y >> 8)};
    const int64_t at = plat_mono_us();  // the line's time: when the event went out
    int n = send_event_bytes(ev, sizeof ev);
    sim_log_at(at, "board", "input event kind=%d data=%d status=%d x=%d y=%d%s", kind, data, status, x, y,
               n == 0 ? " (unit not connected: dropped)" : "");
    if (n == 0) {
        r = "the unit has not opened the device";
        return false;
    }
    return true;
}

// The screen the touch panel lies on.
constexpr long kScreenW = 800, kScreenH = 480;

// The touch keys' codes and what they do.
struct Key_Name {
    long code;
    const char* name;
};
constexpr std::array<Key_Name, 9> kKeys = {{
    {1, "talk"}, {2, "unlock"}, {3, "close"}, {4, "OK"}, {5, "up"}, {6, "down"}, {7, "back"}, {8, "unlock 2"},
    {240, "screenshot"},
}};

const char* key_name(long code)
{
    for (const auto& k : kKeys)
        if (k.code == code) return k.name;
    return nullptr;
}

std::string keys_list()
{
    std::string s;
    for (const auto& k : kKeys) s += (s.empty() ? "" : ", ") + std::to_string(k.code) + " " + k.name;
    return s;
}

bool arg_int(const std::vector<std::string>& a, size_t i, long lo, long hi, long& v)
{
    // Writes no reply text, so the caller's failure stays general. v is meaningful only when the
    // result is true.
    return i < a.size() && sim_parse_int(a[i], v) && v >= lo && v <= hi;
}

// An output number: the request number of a 'G' write, 0 to 255.
bool output_arg(const std::vector<std::string>& a, long& nr, std::string& r)
{
    // a must not be empty: a[0] is read again on failure. If it parses as a number it was out of
    // range, and the text then points to the board command.
    if (!sim_arg_int(a, 0, 0, 255, "output", nr, r)) {
        if (sim_parse_int(a[0], nr)) r = "no output " + a[0] + " (outputs are 0 to 255; board lists the named ones)";
        return false;
    }
    return true;
}

void register_commands()
{
    sim_command("touch", "touch <x> <y> [press|release|hold|<status>]",
                "touch-screen event (kind 4); without a state a tap: press (status 1), 60 ms later release (4); "
                "hold is 2",
                [](const std::vector<std::string>& a, std::string& r) {
                    long x, y, st = 1;
                    if (a.size() < 2 || a.size() > 3) return false;
                    // Only where the screen is: a touch outside it is a typing slip.
                    if (!sim_parse_int(a[0], x) || !sim_parse_int(a[1], y)) return false;
                    if (x < 0 || x >= kScreenW || y < 0 || y >= kScreenH) {
                        r = "touch " + a[0] + " " + a[1] + " is off the screen: it is " + std::to_string(kScreenW) +
                            " x " + std::to_string(kScreenH) + ", x 0 to " + std::to_string(kScreenW - 1) +
                            ", y 0 to " + std::to_string(kScreenH - 1) + " (event sends any position)";
                        return false;
                    }
                    const auto tx = static_cast<uint16_t>(x), ty = static_cast<uint16_t>(y);
                    if (a.size() == 2) {
                        if (!send_event(4, 0, 1, tx, ty, r)) return false;
                        // The tap's second half runs from a timer after the command has already
                        // answered, so its reply text is thrown away. No release is scheduled if
                        // the press reached nobody.
                        sim_after(kTapMs, [tx, ty] {
                            std::string ignored;
                            send_event(4, 0, 4, tx, ty, ignored);
                        });
                        return true;
                    }
                    // Touch states are numbered 1 press, 2 hold, 4 release. The key command's are
                    // 0 press, 1 release, 2 hold, so the two must not share a table.
                    if (a[2] == "press") st = 1;
                    else if (a[2] == "release") st = 4;
                    else if (a[2] == "hold") st = 2;
                    else if (!arg_int(a, 2, 0, 255, st)) return false;
                    return send_event(4, 0, static_cast<uint8_t>(st), tx, ty, r);
                });
    sim_command("key", "key <code> [press|release|hold]",
                "touch-key event (kind 1); without a state a press then a release",
                [](const std::vector<std::string>& a, std::string& r) {
                    long code;
                    if (a.empty() || a.size() > 2 || !sim_parse_int(a[0], code)) return false;
                    // The code is looked up as a long, before it is narrowed to a byte: 257 is
                    // refused here and does not turn into key 1.
                    if (key_name(code) == nullptr) {
                        r = "no key " + a[0] + " on the board: the keys are " + keys_list() +
                            " (event 1 <code> <status> sends any code)";
                        return false;
                    }
                    auto c = static_cast<uint8_t>(code);
                    // The && leaves the release out when the press reached no connection.
                    if (a.size() < 2) return send_event(1, c, 0, 0, 0, r) && send_event(1, c, 1, 0, 0, r);
                    if (a[1] == "press") return send_event(1, c, 0, 0, 0, r);
                    if (a[1] == "release") return send_event(1, c, 1, 0, 0, r);
                    if (a[1] == "hold") return send_event(1, c, 2, 0, 0, r);
                    return false;
                });
    sim_command("dip", "dip <room>", "DIP-switch event from the device (kind 5, data = room number)",
                [](const std::vector<std::string>& a, std::string& r) {
                    long room;
                    if (!arg_int(a, 0, 0, 255, room)) return false;
                    return send_event(5, static_cast<uint8_t>(room), 0, 0, 0, r);
                });
    sim_command("event", "event <kind> <data> <status> [x] [y]", "any input event",
                [](const std::vector<std::string>& a, std::string& r) {
                    long k, d, s, x = 0, y = 0;
                    if (!arg_int(a, 0, 0, 255, k) || !arg_int(a, 1, 0, 255, d) || !arg_int(a, 2, 0, 255, s))
                        return false;
                    if (a.size() > 3 && !arg_int(a, 3, 0, 65535, x)) return false;
                    if (a.size() > 4 && !arg_int(a, 4, 0, 65535, y)) return false;
                    return send_event(static_cast<uint8_t>(k), static_cast<uint8_t>(d),
                                      static_cast<uint8_t>(s), static_cast<uint16_t>(x),
                                      static_cast<uint16_t>(y), r);
                });
    sim_command("rawevent", "rawevent <hex byte>...", "send bytes as one device read (e.g. a short event)",
                [](const std::vector<std::string>& a, std::string& r) {
                    std::vector<uint8_t> b;
                    for (auto& w : a) {
                        long v;
                        if (!sim_parse_int("0x" + w, v) || v < 0 || v > 255) return false;
                        b.push_back(static_cast<uint8_t>(v));
                    }
                    if (b.empty()) return false;
                    int n = send_event_bytes(b.data(), b.size());
                    sim_log("board", "raw input %s", sim_hex(b.data(), b.size()).c_str());
                    if (n == 0) r = "the unit has not opened the device";
                    return n > 0;
                });
    sim_command("board", "board", "every board output with its value, the time of its last write and its write count",
                [](const std::vector<std::string>&, std::string& r) {
                    char line[160];
                    for (auto& o : kOutputs) {
                        // The chip's two channels are listed on their own below, since
                        // board.outputs has no entry for it.
                        if (o.nr == kVolumeChipNr) continue;
                        auto it = board.outputs.find(o.nr);
                        if (it == board.outputs.end()) {
                            snprintf(line, sizeof line, "  G%-2d %-22s never written\n", o.nr, o.name);
                        } else {
                            snprintf(line, sizeof line, "  G%-2d %-22s %d (last write at %lld ms, %u writes)\n", o.nr,
                                     o.name, it->second.value, static_cast<long long>(it->second.changed_ms),
                                     it->second.writes);
                        }
                        r += line;
                    }
                    for (int ch = 0; ch < 2; ch++) {
                        auto& s = board.volume_chip[static_cast<size_t>(ch)];
                        snprintf(line, sizeof line, "  G29 volume chip %-10s %d (%u writes)\n",
                                 ch == 0 ? "microphone" : "speaker", s.value, s.writes);
                        r += line;
                    }
                    snprintf(line, sizeof line, "  ioctls answered: %u\n", board.ioctl_count);
                    r += line;
                    return true;
                });
    sim_command("get", "get <nr>|volume-mic|volume-spk", "one board output's value (for scripts and tests)",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.empty()) return false;
                    if (a[0] == "volume-mic" || a[0] == "volume-spk") {
                        r = std::to_string(board.volume_chip[a[0] == "volume-mic" ? 0 : 1].value);
                        return true;
                    }
                    long nr;
                    if (a.size() != 1 || !output_arg(a, nr, r)) return false;
                    auto it = board.outputs.find(static_cast<int>(nr));
                    r = it == board.outputs.end() ? "unset" : std::to_string(it->second.value);
                    return true;
                });
    sim_command("history", "history <nr>|volume-mic|volume-spk",
                "every write of one output, oldest first: its time in ms and the value written, a line each (the "
                "last 256; on the console under a heading, on the control socket as \"<ms> <value>\")",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.empty()) return false;
                    const Output_State* s = nullptr;
                    if (a[0] == "volume-mic" || a[0] == "volume-spk") {
                        s = &board.volume_chip[a[0] == "volume-mic" ? 0 : 1];
                    } else {
                        long nr;
                        if (a.size() != 1 || !output_arg(a, nr, r)) return false;
                        auto it = board.outputs.find(static_cast<int>(nr));
                        if (it == board.outputs.end()) {
                            // On the control socket an output never written gives an empty list,
                            // so a program that parses the lines needs no special case.
                            if (sim_for_person()) r = "no writes yet";
                            return true;
                        }
                        s = &it->second;
                    }
                    if (sim_for_person()) {
                        r = s->history.empty() ? "no writes yet\n" : "time (ms)  value\n";
                        for (auto& w : s->history) {
                            char line[64];
                            snprintf(line, sizeof line, "%9lld  %d\n", static_cast<long long>(w.ms), w.value);
                            r += line;
                        }
                        return true;
                    }
                    for (auto& w : s->history)
                        r += std::to_string(w.ms) + " " + std::to_string(w.value) + "\n";
                    return true;
                });
    sim_command("beeper", "beeper",
                "the beeper's changes, oldest first: time in ms, on or off, how long it lasted in ms (still: it "
                "lasts), a line each (the control socket: \"<ms> on|off <ms>|-\")",
                [](const std::vector<std::string>&, std::string& r) {
                    auto& b = board.beeper;
                    if (sim_for_person()) {
                        r = b.empty() ? "no beep yet\n" : "time (ms)  beeper  lasted (ms)\n";
                        // An entry lasts until the next one begins, and the last one is still
                        // going. On at 1000 and off at 1250 reads "1000 on 250" and "1250 off -"
                        // on the control socket.
                        for (size_t i = 0; i < b.size(); i++) {
                            char line[80];
                            snprintf(line, sizeof line, "%9lld  %-6s  %s\n", static_cast<long long>(b[i].ms),
                                     b[i].on ? "on" : "off",
                                     i + 1 < b.size() ? std::to_string(b[i + 1].ms - b[i].ms).c_str() : "still");
                            r += line;
                        }
                        return true;
                    }
                    for (size_t i = 0; i < b.size(); i++) {
                        r += std::to_string(b[i].ms) + (b[i].on ? " on " : " off ") +
                             (i + 1 < b.size() ? std::to_string(b[i + 1].ms - b[i].ms) : std::string("-")) + "\n";
                    }
                    return true;
                });
    sim_command("serial", "serial <16 hex digits>|fail", "the 8 bytes the serial-number chip returns",
                [](const std::vector<std::string>& a, std::string&) {
                    if (a.size() != 1) return false;
                    if (a[0] == "fail") {
                        board.serial_fails = true;
                        return true;
                    }
                    if (a[0].size() != 16) return false;
                    for (size_t i = 0; i < 8; i++) {
                        long v;
                        if (!sim_parse_int("0x" + a[0].substr(i * 2, 2), v)) return false;
                        board.serial[i] = static_cast<uint8_t>(v);
                    }
                    // Setting a number also ends an earlier "serial fail", so the chip answers
                    // again.
                    board.serial_fails = false;
                    return true;
                });
}

}  // namespace

void sim_board_start()
{
    board.listen_fd = sim_listen_device("board", "/dev/touch_key", 8);
    // Without the socket the part stays out altogether: no commands, no reboot handler.
    if (board.listen_fd < 0) return;
    sim_watch_fd(board.listen_fd, on_accept);
    register_commands();
    // The unit's reboot: its outputs are the registers of its own chip, back
    // at 0 as at power-on (the beeper falls silent, every output is off).
    sim_at_reboot([] {
        for (auto& [nr, o] : board.outputs) {
            // Outputs already at 0 get no extra write, so their history and count stay as they
            // were. Only board.outputs is walked: the volume chip's channels and the serial number
            // keep their values over a reboot.
            if (o.value == 0) continue;
            o.write(0, sim_now_ms());
            const char* name = output_name(nr);
            std::string heard = nr == kBeeperNr ? beeper_write(false, sim_now_ms()) : "";
            sim_log("board", "G%d %s = 0 at power-on%s", nr, name != nullptr ? name : "output", heard.c_str());
        }
    });
    sim_log("board", "serving /dev/touch_key");
}
