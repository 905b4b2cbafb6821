// media_proxy: a test media proxy server for the unit's media proxy link.
// Speaks the link's messages on TCP (port 8850): answers register (a result
// and an audio port), the wake-up push and picture store pushes, serves pop
// requests from a file, puts each picture back together by its random id as
// DIR/N.jpg, and sends the phone app's control requests when told on
// standard input. Logs one line per event on standard output. The layouts
// are written here afresh, not shared with the unit, so a fault in the
// unit's codec cannot hide behind the same fault in its peer.
#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* kUsage =
    "usage: media_proxy [--addr A] [--port P] [--dir DIR] [--audio-port N] [--pop FILE] [--fault F]\n"
    "  --addr A         IPv4 address to listen on (0.0.0.0)\n"
    "  --port P         TCP port (8850)\n"
    "  --dir DIR        where pictures are put back together, as DIR/1.jpg, DIR/2.jpg ... (.)\n"
    "  --audio-port N   the audio port the register answer gives (7078)\n"
    "  --pop FILE       the picture that pop requests (0x1022) are served from\n"
    "faults (also \"fault F\" on standard input; \"fault none\" clears them all):\n"
    "  register:R       the register answer carries result R (0 registered)\n"
    "  store:R          store answers carry result R (0 stored)\n"
    "  silent           no request gets an answer; connections stay open\n"
    "  close:N          the connection is closed when the N-th pack from now comes (once)\n"
    "  split:N          every answer leaves in N pieces, 20 ms apart\n"
    "commands on standard input (to the newest connection):\n"
    "  unlock 1|2, monitor-code DIGITS#, call-code DIGITS#, dtmf D#, fault F, quit\n";

// Message codes, the first two bytes of a message in little-endian order. An answer carries the
// code of its request plus one, as 0x1020 and 0x1021.
constexpr uint16_t kRegister = 0x1000, kRegisterRsp = 0x1001, kPush = 0x1004, kPushRsp = 0x1005;
constexpr uint16_t kCtrlReq = 0x1010, kCtrlRsp = 0x1011, kStore = 0x1020, kStoreRsp = 0x1021;
constexpr uint16_t kPop = 0x1022, kPopRsp = 0x1023;
constexpr size_t kPackData = 1188;
// The record head in front of a pack's data: id at 0, whole picture size at 2 (four bytes), pack
// count at 6, pack number at 8, data length at 10.
constexpr size_t kPackHead = 12;
// The head in front of the record: message code at 0, index at 6, record length at 8. Pack data
// therefore starts at byte 22 of a store push.
constexpr size_t kStoreHead = 10;

// Settings that stay in force until changed. They add up, so silent and store:5 can hold together;
// parse_fault puts back these defaults on "none".
struct Faults {
    int register_result = 0;
    int store_result = 0;
    bool silent = false;
    // Counts store pushes over all connections together, and no other kind of message.
    long close_at = 0;  // packs still to come before the close; 0 none
    int split = 1;
};

// A picture being put back together.
struct Picture {
    uint32_t size = 0;
    uint16_t count = 0;
    // The pack number expected next, which is also how many packs have been taken so far. A fresh
    // entry has 0, so a picture can start with pack 0 only.
    uint16_t next = 0;
    std::vector<uint8_t> data;
};

// One accepted socket. A negative fd marks it as dropped; the entry stays in conns until the end
// of the main loop's round.
struct Connection {
    int fd = -1;
    int number = 0;
    // Bytes received but not yet taken as messages; a message may arrive in several reads.
    std::vector<uint8_t> in;
    std::map<uint16_t, Picture> pictures;  // by random id
    // The data lengths of the control answers still owed, per kind, oldest first.
    std::map<uint16_t, std::deque<size_t>> owed;
};

Faults faults;
std::string dir = ".";
std::string pop_file;
int audio_port = 7078;
int connections_made = 0;
int pictures_made = 0;
// In order of arrival, the newest last. The program runs in one thread, so this and the other
// globals need no lock.
std::vector<Connection> conns;

// Little-endian: the bytes 22 10 give 0x1022.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p)
{
    // The casts come before the shifts because a byte of 0x80 or more, promoted to int and shifted
    // by 24, would not fit a signed int.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Text from a fixed-width field, ending at the first zero byte or at the full width, so a field
// without a terminator is not overrun. Other than printable ASCII becomes '.', which keeps a log
// entry on one line.
std::string field(const uint8_t* p, size_t width)
{
    std::string s;
    for (size_t i = 0; i < width && p[i] != 0; i++) s += p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '.';
    return s;
}

std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
    // Room for a space, two digits and the terminating zero.
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%s%02X", i ? " " : "", p[i]);
        s += b;
    }
    return s;
}

// The attribute lets the compiler check the arguments against the format string.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fputs("media_proxy: ", stdout);
    vprintf(fmt, ap);
    fputc('\n', stdout);
    va_end(ap);
    // Standard output into a pipe or file is buffered in blocks; without the flush a program
    // reading the log would wait for its lines.
    fflush(stdout);
}

// Sends n bytes or returns false. send may take part of them, so the loop moves on by what was
// taken and repeats a call that a signal interrupted. The sockets are blocking: a peer that stops
// reading holds up the whole loop here.
bool send_all(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// An answer, in the pieces the split fault asks for.
void answer(Connection& c, const std::vector<uint8_t>& bytes)
{
    if (faults.silent) {
        say("connection %d: fault silent: no answer", c.number);
        return;
    }
    const size_t pieces = static_cast<size_t>(faults.split);
    size_t at = 0;
    for (size_t i = 0; i < pieces && at < bytes.size(); i++) {
        // Equal pieces, the last taking the remainder: 12 bytes with split:5 leave as 2, 2, 2, 2
        // and 4. With more pieces than bytes the size is held at 1 and the loop ends when the
        // bytes run out, so split:64 sends those 12 bytes in 12 pieces.
        const size_t n = i + 1 == pieces ? bytes.size() - at : std::max<size_t>(1, bytes.size() / pieces);
        if (i > 0) usleep(20000);
        if (!send_all(c.fd, bytes.data() + at, n)) return;
        at += n;
    }
}

// Closes the socket but leaves the entry in conns, since callers still hold references into the
// vector and main matches poll results to it by position. Main removes the entry at the end of the
// round.
void drop(Connection& c, const char* why)
{
    say("connection %d %s", c.number, why);
    close(c.fd);
    c.fd = -1;
}

// Needs the 52 bytes that take has gathered: a 4-byte head and three 16-byte fields. The answer is
// 58 bytes, with the audio port at 52 and the result at 56.
void on_register(Connection& c, const uint8_t* m)
{
    std::vector<uint8_t> a(58, 0);
    put16(a.data(), kRegisterRsp);
    put16(a.data() + 52, static_cast<uint16_t>(audio_port));
    put16(a.data() + 56, static_cast<uint16_t>(faults.register_result));
    say("connection %d: register account1 '%s' account2 '%s' account3 '%s' -> result %d, audio port %d", c.number,
        field(m + 4, 16).c_str(), field(m + 20, 16).c_str(), field(m + 36, 16).c_str(), faults.register_result,
        audio_port);
    answer(c, a);
}

// Reads the three fields in bytes 4 to 67 of the 88-byte message. The answer is zero after its
// code, which is the result 0 that the log line states.
void on_push(Connection& c, const uint8_t* m)
{
    std::vector<uint8_t> a(90, 0);
    put16(a.data(), kPushRsp);
    say("connection %d: push account1 '%s' account2 '%s' account3 '%s' -> result 0", c.number,
        field(m + 4, 32).c_str(), field(m + 36, 16).c_str(), field(m + 52, 16).c_str());
    answer(c, a);
}

void write_picture(uint16_t id, const Picture& p)
{
    // The number is used up even when writing fails, so later pictures do not take it. Counting
    // starts at 1 in each run, and the rename replaces a file left by an earlier one.
    const int n = ++pictures_made;
    const std::string path = dir + "/" + std::to_string(n) + ".jpg";
    // Written under another name and renamed when complete, so that whoever waits for N.jpg does
    // not find half a picture.
    const std::string tmp = path + ".part";
    FILE* f = fopen(tmp.c_str(), "wb");
    const bool ok = f != nullptr && fwrite(p.data.data(), 1, p.data.size(), f) == p.data.size();
    // Buffered data may reach the disk only at fclose, so a failure there counts as a failed
    // write; the null pointer carries it to the next test.
    if (f != nullptr && fclose(f) != 0) f = nullptr;
    if (!ok || f == nullptr || rename(tmp.c_str(), path.c_str()) != 0) {
        say("picture %d: cannot write %s: %s", n, path.c_str(), strerror(errno));
        unlink(tmp.c_str());
        return;
    }
    say("picture %d: id %u, %u bytes in %u packs -> %s", n, id, p.size, p.count, path.c_str());
}

// One store push: its head and pack record (whole).
void on_store(Connection& c, const uint8_t* m, size_t n)
{
    const uint16_t index = get16(m + 6);
    const uint8_t* r = m + kStoreHead;
    const uint16_t id = get16(r);
    const uint32_t size = get32(r + 2);
    const uint16_t count = get16(r + 6);
    const uint16_t number = get16(r + 8);
    const uint16_t length = get16(r + 10);
    // With close:3 two packs are handled as usual; the third brings the counter to 0 and the
    // connection goes without an answer. At 0 the test is off, so the fault strikes once.
    if (faults.close_at > 0 && --faults.close_at == 0) {
        say("connection %d: pack %u of id %u came: fault close", c.number, number, id);
        drop(c, "closed by the proxy");
        return;
    }
    int result = faults.store_result;
    const char* problem = nullptr;
    // Creates an empty entry for an id not seen before. After a dropped picture the rest of its
    // packs meet such an entry and are refused as out of order until pack 0 comes again.
    Picture& p = c.pictures[id];
    // The first rule broken names the problem. Indexes count up with the pack numbers except that
    // the last pack has 0xFFFF: three packs carry 0, 1 and 0xFFFF, a single one just 0xFFFF. Packs
    // before the last must be full, 1188 bytes.
    if (kStoreHead + kPackHead + length != n || length > kPackData) problem = "its length does not match";
    else if (number != p.next) problem = "out of order";
    else if (number > 0 && (size != p.size || count != p.count)) problem = "of another size";
    else if ((index == 0xFFFF) != (number + 1 == count) || (index != 0xFFFF && index != number))
        problem = "with a wrong index";
    else if (number + 1 < count && length != kPackData) problem = "short before the last";
    if (problem != nullptr) {
        say("connection %d: pack %u of id %u %s: picture dropped", c.number, number, id, problem);
        c.pictures.erase(id);
        // A result set by the store fault is kept; otherwise a refused pack is answered with 1.
        if (result == 0) result = 1;
    } else {
        p.size = size;
        p.count = count;
        p.next = static_cast<uint16_t>(number + 1);
        p.data.insert(p.data.end(), r + kPackHead, r + kPackHead + length);
        say("connection %d: pack %u/%u of id %u, %u bytes, index 0x%04X -> result %d", c.number, number + 1, count,
            id, length, index, result);
        // Under a store fault the packs are still collected, but the finished picture is not
        // written. The entry goes last because p refers into the map; the id can then be used
        // again.
        if (p.next == count) {
            if (p.data.size() != size) say("picture of id %u: %zu bytes, not %u: dropped", id, p.data.size(), size);
            else if (result == 0) write_picture(id, p);
            c.pictures.erase(id);
        }
    }
    std::vector<uint8_t> a(12, 0);
    put16(a.data(), kStoreRsp);
    put16(a.data() + 10, static_cast<uint16_t>(result));
    answer(c, a);
}

// A pop request: the pack of that index of the pop file.
void on_pop(Connection& c, const uint8_t* m)
{
    const uint16_t index = get16(m + 4);
    // Read afresh for each request, so a file changed between two requests shows in the next
    // answer.
    std::vector<uint8_t> file;
    if (FILE* f = pop_file.empty() ? nullptr : fopen(pop_file.c_str(), "rb")) {
        uint8_t b[4096];
        for (size_t k; (k = fread(b, 1, sizeof b, f)) > 0;) file.insert(file.end(), b, b + k);
        fclose(f);
    }
    // Rounded up: a file of 3000 bytes makes 3 packs, the last with 3000 - 2 x 1188 = 624 bytes.
    // Index 0xFFFF asks for the last. With no file or an empty one count is 0 and count - 1 wraps
    // around, which is why the next test looks at count first.
    const size_t count = (file.size() + kPackData - 1) / kPackData;
    const size_t number = index == 0xFFFF ? count - 1 : index;
    if (count == 0 || number >= count) {
        say("connection %d: pop of pack %u: no such pack, no answer", c.number, index);
        return;
    }
    const size_t length = std::min(kPackData, file.size() - number * kPackData);
    std::vector<uint8_t> a(kStoreHead + kPackHead + length, 0);
    put16(a.data(), kPopRsp);
    // The index goes back as it was asked, 0xFFFF included; the true pack number stands in the
    // record.
    put16(a.data() + 6, index);
    put16(a.data() + 8, static_cast<uint16_t>(kPackHead + length));
    uint8_t* r = a.data() + kStoreHead;
    put16(r, 0x5A5A);
    put32(r + 2, static_cast<uint32_t>(file.size()));
    put16(r + 6, static_cast<uint16_t>(count));
    put16(r + 8, static_cast<uint16_t>(number));
    put16(r + 10, static_cast<uint16_t>(length));
    memcpy(r + kPackHead, file.data() + number * kPackData, length);
    say("connection %d: pop of pack %u: %zu bytes", c.number, index, length);
    answer(c, a);
}

const char* kind_name(uint16_t kind)
{
    switch (kind) {
    case 1: return "unlock";
    case 2: return "monitor-code";
    case 3: return "call-code";
    case 4: return "dtmf";
    default: return "kind";
    }
}

// d is the answer after its 6-byte head, as long as request noted in owed, or 4 bytes if nothing
// was owed. For the two code kinds the result is the last two bytes, behind data of varying
// length.
void on_ctrl_answer(Connection& c, uint16_t kind, const uint8_t* d, size_t n)
{
    if (kind == 1) {
        say("connection %d: control answer unlock lock %u, %u", c.number, get16(d), get16(d + 2));
    } else if (kind == 2 || kind == 3) {
        say("connection %d: control answer %s result %u (data %s)", c.number, kind_name(kind), get16(d + n - 2),
            hex(d, n).c_str());
    } else {
        say("connection %d: control answer %s data %s", c.number, kind_name(kind), hex(d, n).c_str());
    }
}

// Takes whole messages from the front of the connection's bytes.
void take(Connection& c)
{
    for (;;) {
        auto& in = c.in;
        // Tested again before each message, because on_store may have dropped the connection while
        // handling the one before.
        if (c.fd < 0 || in.size() < 2) return;
        const uint16_t code = get16(in.data());
        size_t need = 0;
        switch (code) {
        case kRegister: need = 52; break;
        case kPush: need = 88; break;
        case kPop: need = 8; break;
        case kStore:
            if (in.size() < kStoreHead) return;
            need = kStoreHead + get16(in.data() + 8);
            // The limits are 12 and 1200. They ensure that on_store finds a whole record head, and
            // that a wild length does not leave the connection waiting for bytes that will not
            // come.
            if (get16(in.data() + 8) < kPackHead || get16(in.data() + 8) > kPackHead + kPackData) {
                say("connection %d: store push with a record of %u bytes: dropped", c.number, get16(in.data() + 8));
                in.clear();
                return;
            }
            break;
        case kCtrlRsp: {
            if (in.size() < 6) return;
            const uint16_t kind = get16(in.data() + 4);
            auto& q = c.owed[kind];
            // A control answer does not tell its own length, so it comes from the oldest request
            // of that kind still owed one. An unasked answer is taken as 4 bytes.
            need = 6 + (q.empty() ? 4 : q.front());
            break;
        }
        default:
            say("connection %d: %zu bytes that start no message (0x%04X): dropped", c.number, in.size(), code);
            // Without a known code there is no length to skip by, so the whole buffer goes and
            // reading starts over with the next bytes received.
            in.clear();
            return;
        }
        if (in.size() < need) return;
        // Copied out and removed from the buffer before the handler runs, so the handler works on
        // exactly one whole message.
        std::vector<uint8_t> m(in.begin(), in.begin() + static_cast<long>(need));
        in.erase(in.begin(), in.begin() + static_cast<long>(need));
        switch (code) {
        case kRegister: on_register(c, m.data()); break;
        case kPush: on_push(c, m.data()); break;
        case kPop: on_pop(c, m.data()); break;
        case kStore: on_store(c, m.data(), m.size()); break;
        case kCtrlRsp: {
            const uint16_t kind = get16(m.data() + 4);
            auto& q = c.owed[kind];
            if (q.empty()) say("connection %d: unasked control answer of kind %u", c.number, kind);
            else q.pop_front();
            on_ctrl_answer(c, kind, m.data() + 6, m.size() - 6);
            break;
        }
        default: break;
        }
    }
}

// Changes one setting per call and returns false, leaving the settings alone, for text it does not
// know. Main uses it for --fault, command for the fault command.
bool parse_fault(const std::string& text)
{
    if (text == "none") {
        faults = Faults{};
        return true;
    }
    if (text == "silent") {
        faults.silent = true;
        return true;
    }
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string name = text.substr(0, colon), v = text.substr(colon + 1);
    char* end = nullptr;
    const long value = strtol(v.c_str(), &end, 10);
    // An empty value needs its own test, since strtol would stop at the end of the text and give
    // 0. The upper limit is what the 16-bit result fields hold.
    if (v.empty() || *end != '\0' || value < 0 || value > 65535) return false;
    if (name == "register") faults.register_result = static_cast<int>(value);
    else if (name == "store") faults.store_result = static_cast<int>(value);
    else if (name == "close" && value >= 1) faults.close_at = value;
    else if (name == "split" && value >= 1 && value <= 64) faults.split = static_cast<int>(value);
    else return false;
    return true;
}

// Searches from the back and passes over entries dropped in this round. The pointer holds only
// until conns changes.
Connection* newest()
{
    for (auto it = conns.rbegin(); it != conns.rend(); ++it)
        if (it->fd >= 0) return &*it;
    return nullptr;
}

// A control request to the newest connection.
void request(uint16_t kind, const std::vector<uint8_t>& data, const std::string& what)
{
    Connection* c = newest();
    if (c == nullptr) {
        say("%s: no connection", what.c_str());
        return;
    }
    std::vector<uint8_t> m(6, 0);
    put16(m.data(), kCtrlReq);
    put16(m.data() + 4, kind);
    m.insert(m.end(), data.begin(), data.end());
    // The answer owed: unlock and DTMF 4 bytes; a code 2 x ceil(c / 2) + 2
    // for its c characters up to the '#' (none without one).
    size_t owed = 4;
    // False for texts to which no answer is expected. They are sent all the same, but nothing is
    // noted as owed, or a later answer of that kind would be cut at the wrong length.
    bool answered = true;
    if (kind == 2 || kind == 3) {
        size_t hash = 0;
        while (hash < data.size() && data[hash] != '#') hash++;
        answered = hash < data.size() && hash < 21;
        // hash is the number of characters before the '#', so c is hash + 1. For "1234#" hash is 4
        // and owed is 2 x 3 + 2 = 8; for "123#" it is 2 x 2 + 2 = 6.
        owed = 2 * ((hash + 2) / 2) + 2;
    } else if (kind == 4) {
        answered = data.size() == 2 && data[1] == '#';
    }
    if (answered) c->owed[kind].push_back(owed);
    if (!send_all(c->fd, m.data(), m.size())) {
        drop(*c, "gone (send failed)");
        return;
    }
    say("connection %d: control request %s", c->number, what.c_str());
}

// Runs one line of standard input; false means quit, and a bad command is merely logged. A line
// without a space is all verb, with an empty argument.
bool command(const std::string& line)
{
    const auto sp = line.find(' ');
    const std::string verb = line.substr(0, sp), arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (verb == "quit") return false;
    if (verb == "fault") {
        if (parse_fault(arg)) say("fault %s set", arg.c_str());
        else say("fault %s: not a fault", arg.c_str());
    } else if (verb == "unlock" && (arg == "1" || arg == "2")) {
        // The digit becomes a 16-bit little-endian lock number: "unlock 2" sends the bytes 02 00.
        request(1, {static_cast<uint8_t>(arg[0] - '0'), 0}, line);
    } else if ((verb == "monitor-code" || verb == "call-code" || verb == "dtmf") && !arg.empty() &&
               arg.size() <= 64 && arg.find_first_not_of("0123456789*#") == std::string::npos) {
        // The log text gives the number of characters in place of the characters themselves.
        request(verb == "monitor-code" ? 2 : verb == "call-code" ? 3 : 4, std::vector<uint8_t>(arg.begin(), arg.end()),
                verb + " (" + std::to_string(arg.size()) + " characters)");
    } else if (!line.empty()) {
        say("%s: not a command", line.c_str());
    }
    return true;
}

int listen_on(const char* addr, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Allows a restart on the same port while connections of the last run are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || inet_pton(AF_INET, addr, &sa.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0) {
        fprintf(stderr, "media_proxy: cannot listen on %s:%d: %s\n", addr, port, strerror(errno));
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv)
{
    // send is already called with MSG_NOSIGNAL; this covers standard output, where a reader that
    // goes away would otherwise end the program.
    signal(SIGPIPE, SIG_IGN);
    const char* addr = "0.0.0.0";
    long port = 8850;
    // Options come in pairs of name and value, so a name without a value ends in the usage text.
    // --fault may be repeated; its branch is empty because parse_fault does the work within the
    // condition.
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (v == nullptr) {
            fputs(kUsage, stderr);
            return 2;
        }
        if (a == "--addr") addr = v;
        else if (a == "--port") port = strtol(v, nullptr, 10);
        else if (a == "--dir") dir = v;
        else if (a == "--audio-port") audio_port = static_cast<int>(strtol(v, nullptr, 10));
        else if (a == "--pop") pop_file = v;
        else if (a == "--fault" && parse_fault(v)) {
        } else {
            fputs(kUsage, stderr);
            return 2;
        }
    }
    if (port < 1 || port > 65535 || audio_port < 0 || audio_port > 65535) {
        fputs(kUsage, stderr);
        return 2;
    }
    const int lfd = listen_on(addr, static_cast<int>(port));
    if (lfd < 0) return 1;
    say("listening on %s:%ld, pictures to %s", addr, port, dir.c_str());
    std::string line;
    bool in_open = true;
    for (;;) {
        // Slot 0 is the listener, slot 1 standard input, and slot i + 2 belongs to conns[i]. poll
        // passes over a negative descriptor, which is how an ended standard input is left out
        // without moving the others.
        std::vector<pollfd> fds = {{lfd, POLLIN, 0}, {in_open ? 0 : -1, POLLIN, 0}};
        for (auto& c : conns) fds.push_back({c.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const int fd = accept4(lfd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
            if (fd >= 0) {
                Connection c;
                c.fd = fd;
                c.number = ++connections_made;
                char a[INET_ADDRSTRLEN] = "?";
                inet_ntop(AF_INET, &from.sin_addr, a, sizeof a);
                say("connection %d from %s", c.number, a);
                // Appended behind the polled connections, so the positions in fds still fit; the
                // new one is polled from the next round on.
                conns.push_back(std::move(c));
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char b[512];
            const ssize_t n = read(0, b, sizeof b);
            if (n <= 0) {
                in_open = false;  // standard input ended: go on serving
            } else {
                line.append(b, static_cast<size_t>(n));
                // One read may bring several commands or part of one; what follows the last
                // newline waits in line for the next read.
                for (size_t nl; (nl = line.find('\n')) != std::string::npos;) {
                    const std::string one = line.substr(0, nl);
                    line.erase(0, nl + 1);
                    if (!command(one)) return 0;
                }
            }
        }
        for (size_t i = 2; i < fds.size(); i++) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Connection& c = conns[i - 2];
            // A command handled earlier in this round may have dropped this connection when its
            // send failed.
            if (c.fd < 0) continue;
            uint8_t b[4096];
            const ssize_t n = recv(c.fd, b, sizeof b, 0);
            // Both an orderly close (0) and an error end the connection. Hang-up and error events
            // come here too; left unread, they would make poll return at once again and again.
            if (n <= 0) {
                drop(c, "closed by the unit");
                continue;
            }
            c.in.insert(c.in.end(), b, b + n);
            take(c);
        }
        // Entries are removed only now that no position in fds is needed any more. After an erase
        // i stays, because the next entry has moved into its place.
        for (size_t i = 0; i < conns.size();)
            if (conns[i].fd < 0) conns.erase(conns.begin() + static_cast<long>(i));
            else i++;
    }
}
