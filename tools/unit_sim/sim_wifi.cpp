// The Wi-Fi side of the board: the access points the radio hears (the scan
// requests of the wireless extensions, answered on /sim/wext.sock as the
// kernel's driver does) and the network-service daemon on
// /tmp/sntp_server_socket (wpa_supplicant's link status, udhcpc, SNTP
// through a real server queried from the unit's network namespace).
#include "sim.h"

#include "platform/board_dev.h"
#include "platform/unit_root.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <net/if.h>
#include <linux/wireless.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kPart = "wifi";
constexpr const char* kDaemonPath = "/tmp/sntp_server_socket";
constexpr const char* kClockFile = "/var/unit_clock";
constexpr const char* kCannedUdhcpc = "/sim/canned/udhcpc";
// Seconds from 1900, where NTP time starts, to 1970, where Unix time starts; ntp_of_us adds it.
constexpr uint32_t kNtpUnixOffset = 2208988800u;
constexpr int64_t kSearchMs = 300;        // status 1 after a join starts
constexpr int64_t kKeyExchangeMs = 1000;  // then status 2 this long
// Half a flap period: link_status divides the clock by this and an odd quotient means the link is
// down.
constexpr int64_t kFlapHalfMs = 2000;
constexpr int64_t kSntpWaitMs = 3000;     // the daemon's own wait for the server
constexpr size_t kMaxAps = 64;
// remember drops the oldest line past this count, so a long run does not grow the list without
// end.
constexpr size_t kSentKept = 200;

struct Ap {
    std::string ssid;      // bytes; empty: the network hides its name
    std::string security;  // open, wpa1, wpa2, both
    std::string password;
    // 0 to 255 as the commands take it. Values above 100 are scaled by 2/5 where a percentage is
    // worked out; the scan's raw level byte stays as given.
    int level = 60;
    uint8_t mac[6] = {};
    bool dhcp = true;      // the network's DHCP server answers
    bool scanned = true;   // scans report it (a missed beacon: not)
};

struct Conn {
    int fd = -1;
    // Bytes received but not yet handled: the stream may cut a request anywhere, so the rest waits
    // here for the next read.
    std::string in;
};

struct Sntp_Query {
    int fd = -1;
    // The id and not the descriptor, as the unit may have disconnected by the time the server
    // answers.
    int conn_id = -1;
    uint32_t server = 0;
    uint64_t sent = 0;  // our transmit stamp, echoed as the originate
};

// State shared by the socket callbacks, the timers and the commands. Nothing here takes a lock, so
// they must run one at a time; the thread in unit_netns_socket leaves this struct alone.
struct Wifi {
    std::vector<Ap> aps;
    int scan_delay = 0;
    // Reads still to be answered EAGAIN; each scan start reloads it from scan_delay.
    int reads_left = 0;
    int wext_fd = -1;
    int daemon_fd = -1;
    // Ids come from next_conn and are not reused, while the system hands out a closed descriptor's
    // number again. A late reply looked up by id therefore cannot reach a newer connection.
    std::map<int, Conn> conns;  // by id
    int next_conn = 1;
    bool supervisor = false;
    std::string cfg_ssid, cfg_password;
    // The sim_now_ms time at which the current join began, -1 when there is none. link_status
    // derives each stage from it, so no timer moves the link along.
    int64_t join_start = -1;
    std::string mode = "normal";  // normal, silent, late, flap
    int64_t late_ms = 0;
    // In network byte order, as it is copied unchanged into the reply; 0 means naming the server
    // that was asked.
    uint32_t sntp_from = 0;
    // The name a joined status gives: the network joined, or this text
    // (none, or one longer than a radio sends: a daemon the unit cannot trust).
    bool name_asked = true;
    // Used only while name_asked is false; empty then leaves the name field all zero.
    std::string entry_name;
    std::vector<std::string> sent;
    std::vector<Sntp_Query> queries;
};
Wifi w;

// Writes in the machine's own byte order, and by memcpy because a record may start at an odd
// offset. The string must already reach at + 2.
void put16(std::string& s, size_t at, uint16_t v) { memcpy(&s[at], &v, 2); }

// One event record in the kernel's layout for this machine's word size.
void add_fixed(std::string& s, uint16_t cmd, const void* value, size_t size)
{
    // The length in the header counts the header too, as a reader steps from record to record by
    // it. With the 8-byte header of a 64-bit machine, a 16-byte sockaddr makes a record of 24.
    const size_t at = s.size();
    // The zero fill also covers the padding between the command and the value on machines whose
    // header has some.
    s.resize(at + IW_EV_LCP_LEN + size, '\0');
    put16(s, at, static_cast<uint16_t>(IW_EV_LCP_LEN + size));
    put16(s, at + 2, cmd);
    memcpy(&s[at + IW_EV_LCP_LEN], value, size);
}

// A variable-length record: in a stream the pointer of iw_point is left out, so only its length
// and flags follow the header, then the payload. On a 64-bit machine the payload starts at 16, and
// a 4-byte name gives a record of 20 bytes.
void add_point(std::string& s, uint16_t cmd, uint16_t flags, const std::string& payload)
{
    const size_t at = s.size();
    s.resize(at + IW_EV_POINT_LEN + payload.size(), '\0');
    put16(s, at, static_cast<uint16_t>(IW_EV_POINT_LEN + payload.size()));
    put16(s, at + 2, cmd);
    put16(s, at + IW_EV_LCP_LEN, static_cast<uint16_t>(payload.size()));
    put16(s, at + IW_EV_LCP_LEN + 2, flags);
    if (!payload.empty()) memcpy(&s[at + IW_EV_POINT_LEN], payload.data(), payload.size());
}

// The length is passed because the bytes include zeros; without it the string would end at the
// first one. The same holds for kWpaIe.
const std::string kRsnIe("\x30\x14\x01\x00\x00\x0f\xac\x04\x01\x00\x00\x0f\xac\x04\x01\x00\x00\x0f\xac\x02\x00\x00", 22);
const std::string kWpaIe("\xdd\x16\x00\x50\xf2\x01\x01\x00\x00\x50\xf2\x02\x01\x00\x00\x50\xf2\x02\x01\x00\x00\x50\xf2\x02",
                         24);

// Builds the result afresh from w.aps at each call. The address record must come first in each
// network's group, since readers of the stream take it as the start of a new network.
std::string scan_stream()
{
    std::string s;
    int channel = 1;
    for (const Ap& ap : w.aps) {
        // Skipped before the channel moves on, so the networks reported are numbered without gaps:
        // with the second of three missed, the others get channels 1 and 2.
        if (!ap.scanned) continue;
        struct sockaddr addr {};
        addr.sa_family = ARPHRD_ETHER;
        memcpy(addr.sa_data, ap.mac, 6);
        add_fixed(s, SIOCGIWAP, &addr, sizeof addr);
        // A hidden network still has its name record, with flag 0 and no bytes, rather than no
        // record at all.
        add_point(s, SIOCGIWESSID, ap.ssid.empty() ? 0 : 1, ap.ssid);
        const uint32_t mode = IW_MODE_MASTER;
        add_fixed(s, SIOCGIWMODE, &mode, sizeof mode);
        struct iw_freq f {};
        // The exponent stays 0, and a value this small is read as a channel number instead of a
        // frequency in hertz.
        f.m = channel;
        // Runs 1 to 13 and then starts again at 1.
        channel = channel % 13 + 1;
        add_fixed(s, SIOCGIWFREQ, &f, sizeof f);
        // NOKEY says that a key is in use but not given in the record.
        add_point(s, SIOCGIWENCODE, ap.security == "open" ? IW_ENCODE_DISABLED : IW_ENCODE_ENABLED | IW_ENCODE_NOKEY,
                  "");
        struct iw_param rate {};
        rate.value = 54000000;
        add_fixed(s, SIOCGIWRATE, &rate, sizeof rate);
        // For "both" the two elements go one after the other into a single record; an open network
        // gets no such record, which leaves the encode flag as its only security mark.
        std::string ies;
        if (ap.security == "wpa2" || ap.security == "both") ies += kRsnIe;
        if (ap.security == "wpa1" || ap.security == "both") ies += kWpaIe;
        if (!ies.empty()) add_point(s, IWEVGENIE, 0, ies);
        add_point(s, IWEVCUSTOM, 0, "Last beacon: 40ms ago");
        struct iw_quality q {};
        q.level = static_cast<uint8_t>(ap.level);
        // Level 200 becomes 80 and then quality 56; level 60 stays 60 and gives 42. put_entry uses
        // the same sum, so a scan and a joined status agree on the quality.
        q.qual = static_cast<uint8_t>((ap.level > 100 ? ap.level * 2 / 5 : ap.level) * 70 / 100);
        q.noise = 0;
        q.updated = IW_QUAL_ALL_UPDATED;
        add_fixed(s, IWEVQUAL, &q, sizeof q);
    }
    return s;
}

// Shifts fix the byte order as little-endian whatever the machine, unlike put16, which follows the
// machine.
void put_u32le(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_u32le(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The answer is a 12-byte header of result, errno and data length, then the data. The length lets
// the reader tell an empty answer from one with data: the E2BIG answer below is 14 bytes long with
// a length of 2.
void wext_reply(int fd, int32_t result, int32_t err, const std::string& data)
{
    std::vector<uint8_t> out(12 + data.size());
    put_u32le(out.data(), static_cast<uint32_t>(result));
    put_u32le(out.data() + 4, static_cast<uint32_t>(err));
    put_u32le(out.data() + 8, static_cast<uint32_t>(data.size()));
    if (!data.empty()) memcpy(out.data() + 12, data.data(), data.size());
    // Without MSG_NOSIGNAL a peer that has already gone would raise SIGPIPE and end the simulator.
    send(fd, out.data(), out.size(), MSG_NOSIGNAL);
}

void wext_request(int fd, const uint8_t* req, size_t n)
{
    // The fields read below end at byte 11 + IFNAMSIZ, which is 27, so 28 bytes are the least that
    // can be parsed.
    if (n < 8 + IFNAMSIZ + 4) {
        wext_reply(fd, -1, EINVAL, "");
        return;
    }
    const uint32_t request = get_u32le(req);
    // One byte more than the field, so that a name filling all of it is still terminated for
    // strcmp.
    char name[IFNAMSIZ + 1] = {};
    memcpy(name, req + 8, IFNAMSIZ);
    // The caller's buffer size, 16 bits, low byte first.
    const uint16_t capacity = static_cast<uint16_t>(req[10 + IFNAMSIZ] | req[11 + IFNAMSIZ] << 8);
    if (strcmp(name, "wlan0") != 0) {
        sim_log(kPart, "scan request on \"%s\": no such wireless interface", name);
        wext_reply(fd, -1, ENODEV, "");
        return;
    }
    if (request == SIOCSIWSCAN) {
        // A new scan restarts the countdown even when an earlier one was not read to its end. With
        // a delay of 2, two reads get EAGAIN and the third gets the list.
        w.reads_left = w.scan_delay;
        sim_log(kPart, "scan started (%zu access points in range)", w.aps.size());
        wext_reply(fd, 0, 0, "");
        return;
    }
    if (request == SIOCGIWSCAN) {
        // The wait is counted in reads and not in time, so a test gets the same number of EAGAIN
        // answers however fast the unit polls.
        if (w.reads_left > 0) {
            w.reads_left--;
            sim_log(kPart, "scan results read: still scanning (EAGAIN)");
            wext_reply(fd, -1, EAGAIN, "");
            return;
        }
        // Built at the read and not at the start of the scan, so networks added or removed in
        // between show up in the result.
        const std::string stream = scan_stream();
        // Nothing is cut to fit: a part of a stream could end in the middle of a record. E2BIG is
        // the usual cue for a wireless tool to try again with a larger buffer.
        if (stream.size() > capacity) {
            sim_log(kPart, "scan results read: %zu bytes do not fit %u (E2BIG)", stream.size(), capacity);
            wext_reply(fd, -1, E2BIG, std::string(2, '\0'));
            return;
        }
        sim_log(kPart, "scan results read: %zu access points, %zu bytes", w.aps.size(), stream.size());
        // The data begins with two zero bytes before the first record; the E2BIG answer carries
        // these two alone.
        wext_reply(fd, 0, 0, std::string(2, '\0') + stream);
        return;
    }
    wext_reply(fd, -1, EOPNOTSUPP, "");
}

void on_wext_accept(int lfd)
{
    int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    sim_watch_fd(fd, [](int cfd) {
        std::vector<uint8_t> buf(8 + kDevMaxArg);
        // One receive is handled as one whole request; unlike on_daemon_data, nothing is gathered
        // across reads, so this relies on the channel keeping messages apart.
        ssize_t n = recv(cfd, buf.data(), buf.size(), 0);
        if (n <= 0) {
            // Unwatched before the close, because the number may be given to another socket as
            // soon as it is free.
            sim_unwatch_fd(cfd);
            close(cfd);
            return;
        }
        if (n == 1) return;  // the channel byte
        wext_request(cfd, buf.data(), static_cast<size_t>(n));
    });
}

// ---- the network-service daemon ----

std::string ip_text(uint32_t ip)
{
    // The address is expected in network byte order; "?" stays if it cannot be turned into text.
    char t[INET_ADDRSTRLEN] = "?";
    in_addr a{};
    a.s_addr = ip;
    inet_ntop(AF_INET, &a, t, sizeof t);
    return t;
}

// Makes a fixed field fit for one log line. It ends at the first zero or at size, so a field with
// no terminator is fine, and bytes outside printable ASCII turn into escapes: 0xC3 becomes \xc3.
std::string shown_text(const char* field, size_t size)
{
    std::string s;
    for (size_t i = 0; i < size && field[i] != '\0'; i++) {
        const auto c = static_cast<unsigned char>(field[i]);
        if (c >= 0x20 && c < 0x7F) s += static_cast<char>(c);
        else {
            char h[8];
            snprintf(h, sizeof h, "\\x%02x", c);
            s += h;
        }
    }
    return s;
}

// The first match wins when names repeat, and a hidden network is never found. The pointer goes
// stale once w.aps gains or loses an entry.
const Ap* find_ap(const std::string& ssid)
{
    for (const Ap& ap : w.aps)
        if (!ap.ssid.empty() && ap.ssid == ssid) return &ap;
    return nullptr;
}

// An open network takes the unit whatever password was configured; the others need an exact match.
bool ap_accepts(const Ap& ap) { return ap.security == "open" || ap.password == w.cfg_password; }

// Works the status out from the clock at each call and changes nothing. For a join started at
// 10000 it gives 1 until 10299, 2 from 10300 to 11299, then 0, or 3 for a wrong password. 4 means
// that no join is under way or the network is not in range.
int link_status()
{
    if (!w.supervisor || w.cfg_ssid.empty() || w.join_start < 0) return 4;
    // Looked up at each call, so removing the network or changing its password shows in the next
    // status. A network that scans miss can still be joined, as scanned is not looked at here.
    const Ap* ap = find_ap(w.cfg_ssid);
    if (ap == nullptr) return 4;
    const int64_t now = sim_now_ms();
    const int64_t t = now - w.join_start;
    if (t < kSearchMs) return 1;
    if (t < kSearchMs + kKeyExchangeMs) return 2;
    // Flapping: after the key exchange the status (joined or refused) is 1
    // every other 2 s.
    if (w.mode == "flap" && (now / kFlapHalfMs) % 2 == 1) return 1;
    if (!ap_accepts(*ap)) return 3;
    return 0;
}

// Called for each joined status before the reply is sent, so the text is in place when the unit
// learns that it has joined, and a changed dhcp setting shows from the next such status on.
void write_udhcpc_answer(const Ap& ap)
{
    std::string text = "udhcpc (v1.20.2) started\nSending discover...\n";
    if (ap.dhcp)
        text += "Sending select for 192.168.1.9...\nLease of 192.168.1.9 obtained, lease time 86400\n"
                "deleting routers\nroute add default gw 192.168.1.1 dev wlan0\nadding dns 192.168.1.1\n";
    else text += "Sending discover...\nSending discover...\n";
    plat_mkdirs("/sim/canned");
    plat_write_host_file_atomic(sim_path(kCannedUdhcpc), text.data(), text.size());
}

// The line is kept and shown as it is, so the caller must leave the password out of it.
void remember(const std::string& line)
{
    sim_log(kPart, "daemon got %s", line.c_str());
    w.sent.push_back(line);
    if (w.sent.size() > kSentKept) w.sent.erase(w.sent.begin());
}

// Every reply of the daemon passes here, which is where the silent and late modes act. The request
// has been carried out by then; only its answer is lost or delayed.
void send_to_conn(int id, const std::string& bytes, const char* what)
{
    // Captures copies, since a late delivery runs after the caller's buffers are gone; what is
    // turned into a string for the same reason.
    auto deliver = [id, bytes, what = std::string(what)] {
        // Looked up at delivery and not before, as the unit may disconnect during the delay.
        auto it = w.conns.find(id);
        if (it == w.conns.end()) {
            sim_log(kPart, "daemon: %s not sent: the unit went away", what.c_str());
            return;
        }
        send(it->second.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        sim_log(kPart, "daemon answered %s", what.c_str());
    };
    // The mode is read when the reply is made: one already waiting on its delay still goes out
    // after a switch to silent.
    if (w.mode == "silent") {
        sim_log(kPart, "daemon silent: %s not sent", what);
        return;
    }
    if (w.mode == "late") sim_after(w.late_ms, deliver);
    else deliver();
}

// The status reply's entry (124 bytes from offset 20) for the joined network.
void put_entry(uint8_t* e, const Ap& ap)
{
    char mac[18];
    snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", ap.mac[0], ap.mac[1], ap.mac[2], ap.mac[3], ap.mac[4],
             ap.mac[5]);
    // Copies 17 characters without the terminator. The texts here end only because the caller has
    // zeroed the entry first.
    memcpy(e, mac, 17);
    // The name field runs from 17 to 66. A network's own name is cut at 32 bytes, while a name set
    // by command may fill all 50 and then has no terminator.
    if (w.name_asked) memcpy(e + 17, ap.ssid.data(), ap.ssid.size() < 32 ? ap.ssid.size() : 32);
    else memcpy(e + 17, w.entry_name.data(), w.entry_name.size() < 50 ? w.entry_name.size() : 50);
    memcpy(e + 67, "Master", 6);
    memcpy(e + 79, "54 M", 4);
    // An open network gives an empty text, so its field stays zero.
    const char* sec = ap.security == "wpa1" ? "WPA1" : ap.security == "wpa2" ? "WPA2" : ap.security == "both" ? "WPA1 / WPA2" : "";
    memcpy(e + 91, sec, strlen(sec));
    const int level = ap.level > 100 ? ap.level * 2 / 5 : ap.level;
    e[121] = static_cast<uint8_t>(level * 70 / 100);
    e[122] = static_cast<uint8_t>(level);
    e[123] = 0;
}

// r must hold 144 bytes: class at 0, sub at 4, result at 8, interface at 12, name at 20 and
// password at 70. The request changes the supervisor and join state in w, and the reply has the
// same layout with an entry where name and password were.
void handle_service(int id, const uint8_t* r)
{
    int32_t cls, sub;
    memcpy(&cls, r, 4);
    memcpy(&sub, r + 4, 4);
    char ifname[8], ssid[50], password[74];
    memcpy(ifname, r + 12, 8);
    memcpy(ssid, r + 20, 50);
    memcpy(password, r + 70, 74);
    const std::string if_text = shown_text(ifname, sizeof ifname);
    // Bounded by the field's size, because a name or password may fill its field and leave no zero
    // at the end.
    const std::string ssid_text(ssid, strnlen(ssid, sizeof ssid));
    const std::string password_text(password, strnlen(password, sizeof password));
    char line[256];
    snprintf(line, sizeof line, "class %d sub %d ifname \"%s\" ssid \"%s\" password <%zu chars>", cls, sub,
             if_text.c_str(), shown_text(ssid, sizeof ssid).c_str(), password_text.size());
    remember(line);
    int32_t result = 0;
    // Starting from a copy of the request sends the sub and the interface name back unchanged.
    std::vector<uint8_t> reply(r, r + 144);
    memset(reply.data() + 20, 0, 124);  // the password never travels back
    if (cls == 3) {
        switch (sub) {
        case 1:
            w.supervisor = true;
            // A network configured while the supervisor was stopped is joined now. With none
            // configured, join_start stays as it was and the status is 4.
            if (!w.cfg_ssid.empty()) w.join_start = sim_now_ms();
            break;
        case 2:
            // The configured network is kept, so a later start joins it again.
            w.supervisor = false;
            w.join_start = -1;
            break;
        case 3:
            w.cfg_ssid = ssid_text;
            w.cfg_password = password_text;
            // The configuration is stored even while the supervisor is stopped, but the join then
            // waits for sub 1. When it runs, a new configuration restarts the join from status 1.
            w.join_start = w.supervisor ? sim_now_ms() : -1;
            break;
        case 4:
        case 5:
            // Both subs start the join over, also when the link was up, so the unit sees 1 and 2
            // again before the final status.
            if (w.supervisor) w.join_start = sim_now_ms();
            else result = -1;
            break;
        case 6: {
            result = link_status();
            const Ap* ap = find_ap(w.cfg_ssid);
            // Only a joined status fills the entry; for the others its 124 bytes go back as zeros.
            if (result == 0 && ap != nullptr) {
                put_entry(reply.data() + 20, *ap);
                write_udhcpc_answer(*ap);
            }
            break;
        }
        case 7:
            // Drops the link but keeps the supervisor and the network, so sub 4 or 5 can join
            // again.
            w.join_start = -1;
            break;
        default:
            result = -1;
        }
    } else if (cls != 2 || (sub != 0 && sub != 1)) {
        // Subs 0 and 1 of class 2 are accepted with result 0 and change nothing.
        result = -1;
    }
    // A reply's class is the request's plus 128, so 3 is answered by 131.
    const int32_t type = 128 + cls;
    memcpy(reply.data(), &type, 4);
    memcpy(reply.data() + 8, &result, 4);
    snprintf(line, sizeof line, "class %d sub %d: %d", cls, sub, result);
    send_to_conn(id, std::string(reinterpret_cast<const char*>(reply.data()), reply.size()), line);
}

// Microseconds since 1970 by the unit's clock: the host's time plus the offset in the clock file.
// The file is read at each call, so a changed offset counts at once; a missing or unreadable one
// counts as 0.
int64_t unit_wall_us()
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    int64_t offset = 0;
    FILE* f = fopen(sim_path(kClockFile).c_str(), "r");
    if (f != nullptr) {
        long long v = 0;
        if (fscanf(f, "%lld", &v) == 1) offset = v;
        fclose(f);
    }
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000 + offset;
}

// Seconds since 1900 in the upper 32 bits, the fraction in units of 1/2^32 s in the lower. 1500000
// us gives 2208988801 seconds and a fraction of 0x80000000. The shifted remainder stays below
// 2^52, so it cannot overflow.
uint64_t ntp_of_us(int64_t us)
{
    const auto secs = static_cast<uint32_t>(static_cast<uint64_t>(us / 1000000) + kNtpUnixOffset);
    const auto frac = static_cast<uint32_t>((static_cast<uint64_t>(us % 1000000) << 32) / 1000000);
    return static_cast<uint64_t>(secs) << 32 | frac;
}

// NTP fields travel with the highest byte first.
void put_be64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

uint64_t get_be64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = v << 8 | p[i];
    return v;
}

// A UDP socket of the unit's network namespace (made on a thread of its
// own, so the simulator's other sockets stay where they are), or -1.
int unit_netns_socket(std::string& why)
{
    const std::string& name = sim_options().netns;
    // The name becomes the last part of a path, so it must be a single entry below /run/netns.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        why = "no unit namespace (--netns)";
        return -1;
    }
    int fd = -1;
    // errno belongs to each thread, so the thread has to hand its value out through this variable.
    int err = 0;
    std::thread t([&] {
        const int ns = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0) {
            err = errno;
            return;
        }
        // setns moves only the calling thread, and a socket stays in the namespace it was made in,
        // so the descriptor remains usable elsewhere after this thread has ended.
        if (setns(ns, CLONE_NEWNET) == 0) fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Saved before the close below, which could overwrite errno.
        if (fd < 0) err = errno;
        close(ns);
    });
    // The thread writes to fd and err by reference, so both may be read only after it has ended.
    t.join();
    if (fd < 0) why = "namespace " + name + ": " + strerror(err);
    return fd;
}

// Unwatches and closes the socket and forgets its query. A descriptor with no query is left alone.
void end_query(int fd)
{
    for (size_t i = 0; i < w.queries.size(); i++)
        if (w.queries[i].fd == fd) {
            sim_unwatch_fd(fd);
            close(fd);
            w.queries.erase(w.queries.begin() + static_cast<long>(i));
            return;
        }
}

void on_ntp_reply(int fd)
{
    uint8_t packet[128];
    const ssize_t n = recv(fd, packet, sizeof packet, 0);
    Sntp_Query q;
    // Copied, because end_query erases the entry while its fields are still needed below.
    for (const auto& x : w.queries)
        if (x.fd == fd) q = x;
    // A failed or short read leaves the query open, so a proper answer can still come before the
    // timeout.
    if (n < 48 || q.fd < 0) {
        if (n >= 0 && n < 48) sim_log(kPart, "sntp: a short answer (%zd bytes) ignored", n);
        return;
    }
    const int mode = packet[0] & 7;
    // Mode 4 is a server's answer, and bytes 24 to 31 must repeat the stamp that we sent. This
    // rejects strays and answers to earlier queries without ending the wait.
    if (mode != 4 || get_be64(packet + 24) != q.sent) {
        sim_log(kPart, "sntp: an answer that is not ours ignored");
        return;
    }
    end_query(fd);
    const uint32_t named = w.sntp_from != 0 ? w.sntp_from : q.server;
    // 4 bytes of type, 4 of server address and the 48 of the NTP packet; anything beyond the basic
    // packet is not passed on.
    std::string reply(56, '\0');
    const int32_t type = 129;
    memcpy(&reply[0], &type, 4);
    memcpy(&reply[4], &named, 4);
    memcpy(&reply[8], packet, 48);
    sim_log(kPart, "sntp: %s answered (stratum %u)", ip_text(q.server).c_str(), packet[1]);
    send_to_conn(q.conn_id, reply, ("sntp from " + ip_text(named)).c_str());
}

// r must hold 20 bytes. The zone is only logged. The answer comes later through on_ntp_reply; when
// nothing can be sent or no answer arrives, the unit gets no reply at all.
void handle_sntp(int id, const uint8_t* r)
{
    uint32_t server;
    int32_t zone;
    memcpy(&server, r + 4, 4);
    memcpy(&zone, r + 8, 4);
    char line[128];
    snprintf(line, sizeof line, "class 1 server %s zone %d", ip_text(server).c_str(), zone);
    remember(line);
    std::string why;
    const int fd = unit_netns_socket(why);
    if (fd < 0) {
        sim_log(kPart, "sntp: %s: nothing sent", why.c_str());
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(123);
    to.sin_addr.s_addr = server;
    uint8_t packet[48] = {};
    // 4 << 3 | 3 is 0x23: the version sits above the three mode bits, and mode 3 is a client.
    packet[0] = 0x23;  // version 4, client
    // Taken from the unit's clock and not the host's, so the server's echo fits the time the unit
    // believes in.
    const uint64_t stamp = ntp_of_us(unit_wall_us());
    // The transmit field is at 40; the server returns it as the originate field at 24, where
    // on_ntp_reply checks it.
    put_be64(packet + 40, stamp);
    if (sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != sizeof packet) {
        sim_log(kPart, "sntp: cannot send to %s: %s", ip_text(server).c_str(), strerror(errno));
        close(fd);
        return;
    }
    // Listed before the socket is watched, since on_ntp_reply ignores a socket with no query.
    w.queries.push_back({fd, id, server, stamp});
    sim_watch_fd(fd, on_ntp_reply);
    sim_after(kSntpWaitMs, [fd, server] {
        for (const auto& q : w.queries)
            if (q.fd == fd) {
                sim_log(kPart, "sntp: %s did not answer", ip_text(server).c_str());
                end_query(fd);
                return;
            }
    });
}

void on_daemon_data(int id)
{
    auto it = w.conns.find(id);
    if (it == w.conns.end()) return;
    char buf[1024];
    const ssize_t n = recv(it->second.fd, buf, sizeof buf, 0);
    if (n <= 0) {
        // A failed read ends the link like a proper close. Replies still waiting for this id are
        // then dropped by send_to_conn.
        sim_log(kPart, "daemon: the unit closed its link");
        sim_unwatch_fd(it->second.fd);
        close(it->second.fd);
        w.conns.erase(it);
        return;
    }
    std::string& in = it->second.in;
    in.append(buf, static_cast<size_t>(n));
    // One read may bring several requests or a part of one. 164 bytes of class 1 followed by class
    // 3 are handled as 20 and then 144 in this same call.
    while (in.size() >= 4) {
        int32_t cls;
        memcpy(&cls, in.data(), 4);
        const size_t need = cls == 1 ? 20 : cls == 2 || cls == 3 ? 144 : 0;
        // An unknown class has no known length, so the start of the next request cannot be found.
        // All that is buffered goes, while the connection stays open.
        if (need == 0) {
            sim_log(kPart, "daemon: a request of class %d dropped", cls);
            in.clear();
            return;
        }
        if (in.size() < need) return;
        // Taken out as a copy before the erase, as r points into it while the handler runs.
        const std::string one = in.substr(0, need);
        in.erase(0, need);
        const auto* r = reinterpret_cast<const uint8_t*>(one.data());
        if (cls == 1) handle_sntp(id, r);
        else handle_service(id, r);
    }
}

void on_daemon_accept(int lfd)
{
    const int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    const int id = w.next_conn++;
    // Stored before the watch starts, because on_daemon_data gives up on an id that it does not
    // find.
    w.conns[id] = Conn{fd, {}};
    sim_log(kPart, "daemon: the unit connected");
    // The callback carries the id and ignores the descriptor, in line with the map's keys.
    sim_watch_fd(fd, [id](int) { on_daemon_data(id); });
}

int listen_daemon()
{
    const std::string path = sim_path(kDaemonPath);
    plat_mkdirs("/tmp");
    // A socket file left by an earlier run would make bind fail with EADDRINUSE.
    unlink(path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // A path as long as the field is refused too, since one byte must stay zero to end it.
    if (fd < 0 || path.size() >= sizeof sa.sun_path) {
        sim_log(kPart, "cannot serve %s", path.c_str());
        if (fd >= 0) close(fd);
        return -1;
    }
    memcpy(sa.sun_path, path.c_str(), path.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0) {
        sim_log(kPart, "cannot serve %s: %s", path.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// ---- commands ----

bool parse_mac(const std::string& t, uint8_t mac[6])
{
    unsigned v[6];
    char extra;
    // The trailing %c catches anything after the sixth byte: it makes the count 7, so only exactly
    // six bytes pass. A single digit per byte is accepted as well.
    if (sscanf(t.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &extra) != 6)
        return false;
    for (int i = 0; i < 6; i++) mac[i] = static_cast<uint8_t>(v[i]);
    return true;
}

// Takes plain text of 1 to 32 bytes, or hex: for bytes that cannot be typed. "hex:" with no digits
// gives an empty name, which stands for a hidden network.
bool parse_ssid(const std::string& t, std::string& ssid, std::string& r)
{
    if (t.rfind("hex:", 0) == 0) {
        const std::string h = t.substr(4);
        if (h.size() % 2 != 0 || h.size() > 64) {
            r = "hex SSID: up to 32 bytes as pairs of hex digits";
            return false;
        }
        ssid.clear();
        for (size_t i = 0; i < h.size(); i += 2) {
            char* end = nullptr;
            const std::string pair = h.substr(i, 2);
            const long b = strtol(pair.c_str(), &end, 16);
            // strtol skips a leading space or sign, so the first character needs its own check; a
            // bad second one, as in "4g", shows in the end pointer.
            if (*end != '\0' || !isxdigit(static_cast<unsigned char>(pair[0]))) {
                r = "hex SSID: not hex";
                return false;
            }
            ssid += static_cast<char>(b);
        }
        return true;
    }
    if (t.empty() || t.size() > 32) {
        r = "an SSID has 1 to 32 bytes";
        return false;
    }
    ssid = t;
    return true;
}

// The name a joined status gives in place of the network's: the entry's
// whole 50-byte field may be filled, past what a radio sends.
bool entry_name(const std::string& t, std::string& name, std::string& r)
{
    if (t.rfind("hex:", 0) == 0 && t.size() > 4) {
        // parse_ssid takes at most 32 bytes, so the digits are split after 64. 100 digits are read
        // as 32 and 18 bytes, which together fill the field of 50.
        if (!parse_ssid(t.substr(0, 4 + 64), name, r)) return false;
        std::string more;
        if (t.size() > 4 + 64 && !parse_ssid("hex:" + t.substr(4 + 64), more, r)) return false;
        name += more;
    } else {
        // Plain text does not pass through parse_ssid, whose limit of 32 bytes would be too short
        // here.
        name = t;
    }
    if (name.empty() || name.size() > 50) {
        r = "names: 1 to 50 bytes";
        return false;
    }
    return true;
}

bool is_security(const std::string& s) { return s == "open" || s == "wpa1" || s == "wpa2" || s == "both"; }

// The options after the SSID (and, for ap-add, the security) into ap.
bool parse_options(const std::vector<std::string>& a, size_t from, Ap& ap, std::string& r)
{
    // Options may come in any order and a later one replaces an earlier one. On failure ap may be
    // partly changed, so callers pass a copy or a network not yet listed.
    for (size_t i = from; i < a.size(); i++) {
        if (is_security(a[i])) {
            ap.security = a[i];
        } else if (a[i] == "password" && i + 1 < a.size()) {
            // The next word is taken whatever it is, so a password may read "open" or "level"
            // without being seen as an option.
            ap.password = a[++i];
        } else if (a[i] == "level") {
            long v = 0;
            if (!sim_arg_int(a, ++i, 0, 255, "level", v, r)) return false;
            ap.level = static_cast<int>(v);
        } else if (a[i] == "mac" && i + 1 < a.size()) {
            if (!parse_mac(a[++i], ap.mac)) {
                r = "mac: six hex bytes with colons";
                return false;
            }
        } else if (a[i] == "dhcp" && i + 1 < a.size() && (a[i + 1] == "none" || a[i + 1] == "lease")) {
            ap.dhcp = a[++i] == "lease";
        } else if (a[i] == "scan" && i + 1 < a.size() && (a[i + 1] == "seen" || a[i + 1] == "missed")) {
            ap.scanned = a[++i] == "seen";
        } else {
            // Also reached by a password, mac, dhcp or scan whose value is missing, and by a dhcp
            // or scan value that is not one of its two words.
            r = "unknown option " + a[i];
            return false;
        }
    }
    return true;
}

std::string shown_ssid(const std::string& s)
{
    return s.empty() ? "(hidden)" : "\"" + shown_text(s.data(), s.size()) + "\"";
}

std::string ap_line(const Ap& ap)
{
    char mac[18];
    snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", ap.mac[0], ap.mac[1], ap.mac[2], ap.mac[3], ap.mac[4],
             ap.mac[5]);
    // Only the password's length appears, as this text goes to both the log and the command's
    // answer.
    return shown_ssid(ap.ssid) + " " + ap.security + " level " + std::to_string(ap.level) + " mac " + mac +
           " password <" + std::to_string(ap.password.size()) + " chars> dhcp " + (ap.dhcp ? "lease" : "none") +
           (ap.scanned ? "" : " scan missed");
}

// Unlike find_ap this matches an empty name, so "hex:" picks the first hidden network. The pointer
// is valid only until the list changes.
Ap* ap_named(const std::string& text, std::string& r)
{
    std::string ssid;
    if (!parse_ssid(text, ssid, r)) return nullptr;
    for (Ap& ap : w.aps)
        if (ap.ssid == ssid) return &ap;
    r = "no access point " + shown_ssid(ssid);
    return nullptr;
}

std::string state_text()
{
    // The status is worked out at this moment, so two calls in a row may differ while a join goes
    // on or the link flaps.
    std::string s = std::string("supervisor ") + (w.supervisor ? "running" : "stopped") + ", network " +
                    (w.cfg_ssid.empty() ? "none" : shown_ssid(w.cfg_ssid)) + " password <" +
                    std::to_string(w.cfg_password.size()) + " chars>, status " + std::to_string(link_status()) +
                    ", answers " + w.mode;
    if (w.mode == "late") s += " " + std::to_string(w.late_ms) + " ms";
    s += ", sntp from " + (w.sntp_from != 0 ? ip_text(w.sntp_from) : std::string("the server asked"));
    s += ", unit namespace " + (sim_options().netns.empty() ? std::string("none") : sim_options().netns);
    s += ", unit " + std::string(w.conns.empty() ? "not connected" : "connected");
    if (!w.name_asked) s += ", joined status names " + (w.entry_name.empty() ? std::string("none") : shown_ssid(w.entry_name));
    return s;
}

}  // namespace

void sim_wifi_start()
{
    w.wext_fd = sim_listen_device(kPart, kDevWextPath, 8);
    // The two listeners are independent: if one cannot be opened, the other still serves and the
    // commands below are still registered.
    if (w.wext_fd >= 0) sim_watch_fd(w.wext_fd, on_wext_accept);
    w.daemon_fd = listen_daemon();
    if (w.daemon_fd >= 0) sim_watch_fd(w.daemon_fd, on_daemon_accept);
    // The board's restart restarts the daemon too: wpa_supplicant stopped,
    // no network configured.
    sim_at_reboot([] {
        // The surroundings stay as they were: access points, scan delay, answer mode and the list
        // of requests all outlive the unit's restart.
        w.supervisor = false;
        w.cfg_ssid.clear();
        w.cfg_password.clear();
        w.join_start = -1;
        w.reads_left = 0;
    });
    sim_at_stop([] {
        unlink(sim_path(kDaemonPath).c_str());
        unlink(sim_path(kDevWextPath).c_str());
    });

    sim_command("ap-add", "ap-add SSID|hex:.. open|wpa1|wpa2|both [password P] [level N] [mac M] [dhcp none|lease]",
                "an access point in range (hex: with no digits hides its name); level 0..255; the password is shown only as its length",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() < 2 || !is_security(a[1])) {
                        r = "usage: ap-add SSID|hex:.. open|wpa1|wpa2|both [password P] [level N] [mac M]";
                        return false;
                    }
                    if (w.aps.size() >= kMaxAps) {
                        r = "at most 64 access points";
                        return false;
                    }
                    Ap ap;
                    if (!parse_ssid(a[0], ap.ssid, r)) return false;
                    const size_t n = w.aps.size() + 1;
                    // The default address ends in the network's place in the list, so the third
                    // gets 02:1A:11:00:00:03. It is set before the options are parsed, so that a
                    // given mac replaces it.
                    const uint8_t mac[6] = {0x02, 0x1A, 0x11, 0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
                    memcpy(ap.mac, mac, 6);
                    ap.security = a[1];
                    if (!parse_options(a, 2, ap, r)) return false;
                    // Added only after every word has parsed, so a bad command leaves the list as
                    // it was.
                    w.aps.push_back(ap);
                    sim_log(kPart, "access point %s", ap_line(ap).c_str());
                    r = ap_line(ap);
                    return true;
                });
    sim_command_secret_after("ap-add", "password");
    sim_command("ap-set", "ap-set SSID|hex:.. [open|wpa1|wpa2|both] [password P] [level N] [mac M] [dhcp none|lease] [scan seen|missed]",
                "changes the (first) access point of that name", [](const std::vector<std::string>& a, std::string& r) {
                    if (a.empty()) {
                        r = "usage: ap-set SSID [options]";
                        return false;
                    }
                    Ap* ap = ap_named(a[0], r);
                    if (ap == nullptr) return false;
                    // Worked on as a copy, so that "level 50" followed by a bad mac does not leave
                    // the level changed.
                    Ap changed = *ap;
                    if (!parse_options(a, 1, changed, r)) return false;
                    *ap = changed;
                    sim_log(kPart, "access point %s", ap_line(*ap).c_str());
                    r = ap_line(*ap);
                    return true;
                });
    sim_command_secret_after("ap-set", "password");
    sim_command("ap-del", "ap-del SSID|hex:..|all", "the (first) access point of that name goes out of range; all: every one",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() != 1) {
                        r = "usage: ap-del SSID|all";
                        return false;
                    }
                    // Checked before names, so a network called "all" has to be given as
                    // hex:616c6c.
                    if (a[0] == "all") {
                        w.aps.clear();
                        sim_log(kPart, "every access point gone");
                        r = "0 access points";
                        return true;
                    }
                    Ap* ap = ap_named(a[0], r);
                    if (ap == nullptr) return false;
                    // Logged before the erase, after which ap no longer points at this network.
                    sim_log(kPart, "access point %s gone", shown_ssid(ap->ssid).c_str());
                    w.aps.erase(w.aps.begin() + (ap - w.aps.data()));
                    r = std::to_string(w.aps.size()) + " access points";
                    return true;
                });
    sim_command("aps", "aps", "the access points in range, in the order a scan reports them",
                [](const std::vector<std::string>&, std::string& r) {
                    r = std::to_string(w.aps.size()) + " access points";
                    for (const Ap& ap : w.aps) r += "\n" + ap_line(ap);
                    return true;
                });
    sim_command("scan-delay", "scan-delay N", "a scan's results come after N reads answered EAGAIN (0..100)",
                [](const std::vector<std::string>& a, std::string& r) {
                    long v = 0;
                    if (!sim_arg_int(a, 0, 0, 100, "reads", v, r)) return false;
                    // Counts from the next scan start; one already running keeps the count it
                    // began with.
                    w.scan_delay = static_cast<int>(v);
                    r = "scan delay " + std::to_string(v) + " reads";
                    return true;
                });
    sim_command("netsvc", "netsvc", "the network-service daemon: wpa_supplicant, the network it joins, its answers",
                [](const std::vector<std::string>&, std::string& r) {
                    r = state_text();
                    return true;
                });
    sim_command("netsvc-sent", "netsvc-sent", "the requests the daemon got, oldest first (passwords as their length)",
                [](const std::vector<std::string>&, std::string& r) {
                    r = std::to_string(w.sent.size()) + " requests";
                    for (const auto& l : w.sent) r += "\n" + l;
                    return true;
                });
    sim_command("netsvc-on", "netsvc-on normal|silent|late MS|flap|sntp-from IP|sntp-from asked|names SSID|none|asked",
                "how the daemon answers: at once, never, MS late, with a joined link that drops every 2 s; which "
                "server an SNTP answer names; which network a joined status names (up to 50 bytes, hex: for "
                "bytes; none; the network joined)",
                [](const std::vector<std::string>& a, std::string& r) {
                    // These words replace one another as the mode, while names and sntp-from are
                    // separate settings that keep their values when the mode changes.
                    if (a.size() == 1 && (a[0] == "normal" || a[0] == "silent" || a[0] == "flap")) {
                        w.mode = a[0];
                    } else if (a.size() == 2 && a[0] == "late") {
                        long v = 0;
                        if (!sim_arg_int(a, 1, 1, 600000, "MS", v, r)) return false;
                        // Set only after the number has been accepted, so a bad delay leaves the
                        // earlier mode in force.
                        w.mode = "late";
                        w.late_ms = v;
                    } else if (a.size() == 2 && a[0] == "names") {
                        std::string name;
                        if (a[1] == "asked") {
                            w.name_asked = true;
                        } else if (a[1] == "none") {
                            w.name_asked = false;
                            w.entry_name.clear();
                        } else if (entry_name(a[1], name, r)) {
                            // The name is parsed into a local first, so a refused one leaves the
                            // current setting untouched.
                            w.name_asked = false;
                            w.entry_name = name;
                        } else {
                            return false;
                        }
                    } else if (a.size() == 2 && a[0] == "sntp-from") {
                        in_addr ip{};
                        if (a[1] == "asked") w.sntp_from = 0;
                        else if (inet_pton(AF_INET, a[1].c_str(), &ip) == 1) w.sntp_from = ip.s_addr;
                        else {
                            r = "sntp-from takes an IPv4 address or asked";
                            return false;
                        }
                    } else {
                        r = "usage: netsvc-on normal|silent|late MS|flap|sntp-from IP|sntp-from asked|names SSID|none|asked";
                        return false;
                    }
                    sim_log(kPart, "daemon: %s", state_text().c_str());
                    r = state_text();
                    return true;
                });
}
