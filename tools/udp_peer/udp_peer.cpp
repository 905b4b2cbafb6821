// udp_peer: plays another unit on the framed UDP command protocol, from the
// command line. It listens on a port (25000 by default), prints every
// datagram it gets as one line, acknowledges reliable frames and answers
// echo requests as a unit does, and runs commands (from -e options, then
// from standard input) that send commands, requests, responses, echo
// requests, raw bytes and floods. See docs/udp_peer.md.
#include "base/util/util_net.h"
#include "net/udp/udp_frame.h"
#include "platform/plat_time.h"
#include "tools/udp_peer/bridge_mode.h"
#include "tools/udp_peer/peer_text.h"
#include "tools/udp_peer/rs_client.h"
#include "tools/udp_peer/switch_mode.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs one UDP socket with two threads: listen_loop receives, prints and answers datagrams, while
// the main thread runs commands and blocks until their results arrive. The two meet in the global
// peer: handle_reliable records acknowledges, responses and the latest frames under peer.lock and
// broadcasts peer.cond, and the wait_ functions sleep on that condition. Ports, mode flags and the
// socket are set before the listener starts and stay fixed while it runs. At the end main clears
// running, joins the listener and only then closes the socket.
constexpr int kAckWaitMs = 2000;
// Counted from the end of the acknowledge wait, so a request acknowledged just before its second
// deadline can take about 2 + 2 + 5.1 = 9.1 seconds to fail.
constexpr int kRspWaitMs = 5100;

struct Peer {
    int fd = -1;
    bool switch_mode = false;  // --switch: device search on port 25007
    bool bridge_mode = false;  // --bridge: a peer gateway on port 25050
    // In host order; send_bytes converts it. Bridge mode passes a port with each send instead.
    uint16_t remote_port = 25000;
    std::atomic<bool> running{true};
    std::atomic<bool> acks{true};
    std::atomic<bool> echo{true};
    // Counts down by one for each acknowledge held back; at 0 frames are acknowledged again.
    std::atomic<int> drop_acks{0};
    std::atomic<int> drop_acks_command{-1};  // only frames of this command count (-1: any)
    // Users take fetch_add(1) + 1, so the first id is 1. The counter has 32 bits but ids keep the
    // low 16, so 65535 is followed by 0.
    std::atomic<uint32_t> next_id{0};
    std::atomic<bool> quiet{false};  // a transfer runs: no line per frame
    // In network order; 0 means no unit was named.
    uint32_t target = 0;             // --to: the unit of put, get and check

    std::mutex lock;  // guards everything below
    // Used with lock's native handle, and must be set up by plat_cond_init before the first wait
    // or broadcast.
    pthread_cond_t cond;
    // Ids acknowledged but not yet claimed; the waiter erases its id when it finds it.
    std::set<uint16_t> acked;
    struct Response {
        uint16_t command;
        std::vector<uint8_t> data;
    };
    // Keyed by packet id and filled with every reliable frame that is not an acknowledge, so a
    // reader must also compare the command before it takes an entry for its response.
    std::map<uint16_t, Response> responses;
    struct Answer {
        uint16_t command;           // the answer's command: the request's + 0x80 unless set
        std::vector<uint8_t> data;
    };
    std::map<uint16_t, Answer> respond;  // request command -> its answer
    // The last frame of each command that came in, with its arrival count
    // (the upgrade tool's answers are new commands, not responses).
    uint64_t arrivals = 0;
    // A caller notes arrivals before it sends; an entry with a higher count is then known to have
    // come later, not to be left over from an earlier command.
    std::map<uint16_t, std::pair<uint64_t, std::vector<uint8_t>>> last_of;
};
Peer peer;

// Keeps lines of the two threads from mixing. It may be taken while peer.lock is held, as the
// respond command does, so code holding out_lock must not take peer.lock.
std::mutex out_lock;

// The attribute lets the compiler check the arguments against the format, as it does for printf.
void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void out(const char* fmt, ...)
{
    std::lock_guard<std::mutex> g(out_lock);
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    putchar('\n');
    // Flushed after each line, so a program reading through a pipe sees an event when it happens.
    fflush(stdout);
}

bool parse_ip(const std::string& text, uint32_t* ip) { return ConvertIpStr2IpInt(text.c_str(), ip) == 0; }

std::string ip_text(uint32_t ip)
{
    char b[NET_IP_STR_SIZE];
    ConvertIpInt2IpStr(ip, b);
    return b;
}

// ip is already in network order and goes in unchanged; only the port is converted.
int send_bytes(uint32_t ip, const uint8_t* bytes, int length)
{
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(peer.remote_port);
    to.sin_addr.s_addr = ip;
    return static_cast<int>(
        sendto(peer.fd, bytes, static_cast<size_t>(length), 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to));
}

int send_bytes_to(uint32_t ip, uint16_t port, const uint8_t* bytes, int length)
{
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = ip;
    return static_cast<int>(
        sendto(peer.fd, bytes, static_cast<size_t>(length), 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to));
}

// ip serves twice: it is written into the frame by udp_frame_build and is the address the datagram
// goes to.
int send_frame(uint32_t ip, uint8_t type, uint16_t command, uint16_t id, const std::vector<uint8_t>& data)
{
    uint8_t frame[UDP_FRAME_MAX];
    int total = udp_frame_build(frame, type, ip, command, id, data.data(), static_cast<int>(data.size()));
    return send_bytes(ip, frame, total);
}

void handle_reliable(uint32_t from, const Udp_Stack_Frame& f)
{
    // Read once, so that the lines of one frame are all printed or all left out even if a transfer
    // starts or ends meanwhile.
    const bool quiet = peer.quiet.load();
    // An acknowledge is a data frame too and must stop here: going on would acknowledge it in turn
    // and store it as a response.
    if (f.command == UDP_CMD_ACK) {
        if (!quiet) out("rx-ack from=%s id=%u", ip_text(from).c_str(), f.packet_id);
        std::lock_guard<std::mutex> g(peer.lock);
        peer.acked.insert(f.packet_id);
        pthread_cond_broadcast(&peer.cond);
        return;
    }
    if (!quiet)
        out("rx from=%s cmd=0x%04x id=%u len=%d data=%s", ip_text(from).c_str(), f.command, f.packet_id,
            f.data_length, hex(f.data, f.data_length).c_str());
    if (peer.acks.load()) {
        const int only = peer.drop_acks_command.load();
        // Frames of other commands are acknowledged as usual and do not use up the count. Dropping
        // concerns the acknowledge alone: the frame is still recorded and answered below.
        if (peer.drop_acks.load() > 0 && (only < 0 || only == f.command)) {
            peer.drop_acks--;
            out("ack-dropped id=%u", f.packet_id);
        } else {
            send_frame(from, UDP_TYPE_DATA, UDP_CMD_ACK, f.packet_id, {});
            if (!quiet) out("tx-ack to=%s id=%u", ip_text(from).c_str(), f.packet_id);
        }
    }
    Peer::Answer answer;
    bool answers = false;
    {
        std::lock_guard<std::mutex> g(peer.lock);
        // Recorded by id for wait_response and by command for wait_command, because the listener
        // cannot tell which of the two a waiter needs.
        peer.responses[f.packet_id] = {f.command, std::vector<uint8_t>(f.data, f.data + f.data_length)};
        // Incremented before it is stored, so the first frame gets count 1 and a starting count of
        // 0 is below every arrival.
        peer.last_of[f.command] = {++peer.arrivals, std::vector<uint8_t>(f.data, f.data + f.data_length)};
        pthread_cond_broadcast(&peer.cond);
        auto it = peer.respond.find(f.command);
        if (it != peer.respond.end()) {
            // Copied out so that sending and printing happen without the lock, and a respond
            // command may change the table meanwhile.
            answer = it->second;
            answers = true;
        }
    }
    if (answers) {
        const uint16_t command = answer.command;
        // Sent once with the request's id and without waiting for an acknowledge: this is the
        // listener thread, which would have to receive that acknowledge itself.
        send_frame(from, UDP_TYPE_DATA, command, f.packet_id, answer.data);
        out("tx-rsp to=%s cmd=0x%04x id=%u", ip_text(from).c_str(), command, f.packet_id);
    }
}

void listen_loop()
{
    uint8_t buffer[2048];
    while (peer.running.load()) {
        struct pollfd p = {peer.fd, POLLIN, 0};
        // The 100 ms limit is what lets the loop notice that running was cleared when no datagram
        // comes.
        if (poll(&p, 1, 100) <= 0) continue;
        // bridge_receive reads the socket itself because it needs the control data that recvfrom
        // does not deliver.
        if (peer.bridge_mode) {
            bridge_receive(peer.fd);
            continue;
        }
        struct sockaddr_in from;
        socklen_t from_length = sizeof from;
        ssize_t n = recvfrom(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<struct sockaddr*>(&from),
                             &from_length);
        if (n < 0) continue;
        const int length = static_cast<int>(n);
        const uint32_t ip = from.sin_addr.s_addr;
        // In this mode datagrams are never parsed as frames, so nothing is acknowledged or echoed.
        if (peer.switch_mode) {
            switch_datagram(ip, buffer, length);
            continue;
        }
        Udp_Stack_Frame f;
        int check = udp_frame_parse(buffer, length, &f);
        // A frame that fails the check is only printed; without an acknowledge its sender sees it
        // as lost.
        if (check != UDP_FRAME_OK) {
            out("rx-bad from=%s reason=%s len=%d bytes=%s", ip_text(ip).c_str(), udp_frame_check_text(check), length,
                hex(buffer, length).c_str());
            continue;
        }
        switch (f.type) {
        case UDP_TYPE_DATA: handle_reliable(ip, f); break;
        case UDP_TYPE_ECHO_REQ:
            out("rx-echo-req from=%s", ip_text(ip).c_str());
            if (peer.echo.load()) {
                uint8_t reply[UDP_ECHO_SIZE];
                // The reply is the request's own bytes with just the type changed.
                memcpy(reply, buffer, sizeof reply);
                reply[1] = UDP_TYPE_ECHO_RSP;
                send_bytes(ip, reply, sizeof reply);
                out("tx-echo-reply to=%s", ip_text(ip).c_str());
            }
            break;
        case UDP_TYPE_ECHO_RSP:
            out("rx-echo-reply from=%s bytes=%s", ip_text(ip).c_str(), hex(buffer, length).c_str());
            break;
        default:
            out("rx-raw from=%s type=0x%02x len=%d bytes=%s", ip_text(ip).c_str(), f.type, length,
                hex(buffer, length).c_str());
        }
    }
}

// Waits until the id was acknowledged (unit time).
bool wait_acked(uint16_t id, int ms)
{
    // An absolute deadline, fixed once: the condition is broadcast for every frame, and wakeups
    // meant for others must not lengthen the wait.
    struct timespec deadline = plat_deadline_ms(ms);
    std::unique_lock<std::mutex> g(peer.lock);
    for (;;) {
        // Erasing claims the acknowledge, so it cannot satisfy a later wait on the same id.
        if (peer.acked.erase(id) > 0) return true;
        // One last look after the timeout, as the acknowledge may have been recorded just before
        // the lock was taken back.
        if (plat_cond_wait_until(&peer.cond, g.mutex()->native_handle(), deadline) == ETIMEDOUT)
            return peer.acked.erase(id) > 0;
    }
}

bool wait_response(uint16_t id, uint16_t command, int ms, std::vector<uint8_t>* data)
{
    struct timespec deadline = plat_deadline_ms(ms);
    std::unique_lock<std::mutex> g(peer.lock);
    for (;;) {
        auto it = peer.responses.find(id);
        // Both id and command must match. A frame with the right id but another command stays in
        // the map, and the wait goes on.
        if (it != peer.responses.end() && it->second.command == command) {
            *data = it->second.data;
            peer.responses.erase(it);
            return true;
        }
        if (plat_cond_wait_until(&peer.cond, g.mutex()->native_handle(), deadline) == ETIMEDOUT) {
            it = peer.responses.find(id);
            if (it == peer.responses.end() || it->second.command != command) return false;
            *data = it->second.data;
            peer.responses.erase(it);
            return true;
        }
    }
}

bool send_reliable(uint32_t ip, uint16_t command, uint16_t id, const std::vector<uint8_t>& data);

// Call this before sending the command whose answer wait_command is to find.
uint64_t arrivals_now()
{
    std::lock_guard<std::mutex> g(peer.lock);
    return peer.arrivals;
}

// Waits for a frame of command that came after arrival count since.
bool wait_command(uint16_t command, uint64_t since, int ms, std::vector<uint8_t>* data)
{
    struct timespec deadline = plat_deadline_ms(ms);
    std::unique_lock<std::mutex> g(peer.lock);
    for (;;) {
        auto it = peer.last_of.find(command);
        // Entries are not erased; the count alone separates new from old. If several frames of the
        // command came, the latest is returned.
        if (it != peer.last_of.end() && it->second.first > since) {
            *data = it->second.second;
            return true;
        }
        if (plat_cond_wait_until(&peer.cond, g.mutex()->native_handle(), deadline) == ETIMEDOUT) return false;
    }
}

// Low byte first, so 0x12345678 becomes 78 56 34 12; the resource client's put32 writes the
// opposite order.
void put_le32(std::vector<uint8_t>& d, uint32_t v)
{
    for (int i = 0; i < 4; i++) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The remote-upgrade tool's commands (fw-start, fw-fetch, fw-verify,
// fw-apply): the unit answers each with a command of its own.
bool fw_command(const std::vector<std::string>& words, uint16_t id, const std::function<bool(const char*)>& bad)
{
    // True means the line was dealt with, refusals through bad included. False is left for an fw-
    // word that is none of the four, which the caller then reports as unknown.
    const std::string& op = words[0];
    uint32_t ip = 0;
    if (words.size() < 2 || !parse_ip(words[1], &ip)) return bad("usage: fw-start|fw-fetch|fw-verify|fw-apply IP ...");
    std::vector<uint8_t> data;
    // An answer of 0 means none is waited for, as with fw-fetch, which finishes once it is
    // acknowledged.
    uint16_t command = 0, answer = 0;
    int wait_ms = 10000;
    uint32_t length = 0, sum = 0;
    if (op == "fw-start") {
        command = 0x9001;
        answer = 0x9081;
        data = {1, 1};
    } else if (op == "fw-fetch") {
        uint32_t server = 0;
        unsigned long rid = 0;
        // At most 39 bytes, so the 40-byte field always ends in at least one zero.
        if (words.size() != 5 || !parse_ip(words[2], &server) || !parse_number(words[3], 0xFFFFFFFFul, &rid) ||
            words[4].size() > 39)
            return bad("usage: fw-fetch IP SERVER RID NAME (at most 39 bytes)");
        command = 0x9002;
        const auto* s = reinterpret_cast<const uint8_t*>(&server);  // network order: first octet first
        // The payload is the server's address (4), the RID (4, low byte first) and the name field
        // (40), 48 bytes in all.
        data.assign(s, s + 4);
        put_le32(data, static_cast<uint32_t>(rid));
        std::string name = words[4];
        name.resize(40, '\0');
        data.insert(data.end(), name.begin(), name.end());
    } else if (op == "fw-verify") {
        if (words.size() != 3) return bad("usage: fw-verify IP FILE");
        FILE* f = fopen(words[2].c_str(), "rb");
        if (f == nullptr) return bad("cannot read the file");
        for (int c; (c = fgetc(f)) != EOF;) {
            length++;
            // A plain sum of byte values modulo 2^32: a file of the two bytes ff 02 gives length 2
            // and sum 257.
            sum += static_cast<uint8_t>(c);
        }
        fclose(f);
        command = 0x9004;
        answer = 0x9084;
        put_le32(data, length);
        put_le32(data, sum);
    } else if (op == "fw-apply") {
        command = 0x9005;
        answer = 0x9085;
        data.assign(84, 0);
        // Six times the default wait, for this command only.
        wait_ms = 60000;
    } else {
        return false;
    }
    // Taken before the send because the answer can arrive while send_reliable is still waiting for
    // the acknowledge; a later count would make wait_command pass it over.
    const uint64_t since = arrivals_now();
    if (!send_reliable(ip, command, id, data)) return true;  // send_reliable said why
    if (answer == 0) {
        out("fw-fetch-sent rid=%s name=%s", words[3].c_str(), words[4].c_str());
        return true;
    }
    std::vector<uint8_t> a;
    if (!wait_command(answer, since, wait_ms, &a)) {
        out("fw-no-answer cmd=0x%04x", answer);
        return true;
    }
    // 30 bytes reach the end of the last field read, the version at 22 to 29. strnlen bounds both
    // texts, which may fill their fields without a terminator.
    if (answer == 0x9081 && a.size() >= 30) {
        const std::string model(reinterpret_cast<const char*>(a.data() + 2), strnlen(reinterpret_cast<const char*>(a.data() + 2), 7));
        const std::string ver(reinterpret_cast<const char*>(a.data() + 22), strnlen(reinterpret_cast<const char*>(a.data() + 22), 8));
        out("fw-started len=%zu flags=%u,%u model=%s version=%s", a.size(), a[0], a[1], model.c_str(), ver.c_str());
    } else if (answer == 0x9084 && !a.empty()) {
        out("fw-verified result=%u length=%u sum=%u", a[0], length, sum);
    } else if (answer == 0x9085 && a.size() >= 4) {
        // Two signed 16-bit values, low byte first: ff ff prints as -1.
        const auto v0 = static_cast<int16_t>(a[0] | a[1] << 8);
        const auto v1 = static_cast<int16_t>(a[2] | a[3] << 8);
        out("fw-applied len=%zu result=%d,%d", a.size(), v0, v1);
    } else {
        // Also reached when the expected answer is shorter than its layout; then only its length
        // is shown.
        out("fw-answer cmd=0x%04x len=%zu", answer, a.size());
    }
    return true;
}

uint16_t take_id(const std::map<std::string, std::string>& options)
{
    auto it = options.find("id");
    unsigned long v = 0;
    // An id= that is no number up to 65535 is passed over, and the counter supplies the id
    // instead.
    if (it != options.end() && parse_number(it->second, 0xFFFF, &v)) return static_cast<uint16_t>(v);
    return static_cast<uint16_t>(peer.next_id.fetch_add(1) + 1);
}

// A reliable frame with the stack's rules: one resend after 2 s without an
// acknowledge. True when acknowledged.
bool send_reliable(uint32_t ip, uint16_t command, uint16_t id, const std::vector<uint8_t>& data)
{
    {
        // Ids can be given by hand and also wrap, so leftovers of this id are cleared first; an
        // old acknowledge would end the wait at once. Doing this after the send could erase the
        // new one.
        std::lock_guard<std::mutex> g(peer.lock);
        peer.acked.erase(id);
        peer.responses.erase(id);
    }
    const bool quiet = peer.quiet.load();
    send_frame(ip, UDP_TYPE_DATA, command, id, data);
    if (!quiet) out("sent to=%s cmd=0x%04x id=%u len=%zu", ip_text(ip).c_str(), command, id, data.size());
    if (wait_acked(id, kAckWaitMs)) {
        if (!quiet) out("acked id=%u", id);
        return true;
    }
    // The same id again, so a late acknowledge of the first copy also ends the second wait. From
    // here on lines are printed even in quiet mode, which makes lost frames visible during a
    // transfer.
    send_frame(ip, UDP_TYPE_DATA, command, id, data);
    out("resent id=%u", id);
    if (wait_acked(id, kAckWaitMs)) {
        out("acked id=%u", id);
        return true;
    }
    out("no-ack id=%u", id);
    return false;
}

// A request of the resource client: acknowledged, then answered.
bool rs_request(uint32_t ip, uint16_t command, const std::vector<uint8_t>& data, std::vector<uint8_t>* answer)
{
    // Emptied first, so that after a failure the resource client finds no bytes of an earlier
    // answer and reports result -1.
    answer->clear();
    const uint16_t id = static_cast<uint16_t>(peer.next_id.fetch_add(1) + 1);
    if (!send_reliable(ip, command, id, data)) return false;
    // The response carries the request's id and the command raised by the offset, 0x3001 becoming
    // 0x3081.
    return wait_response(id, static_cast<uint16_t>(command + UDP_RSP_OFFSET), kRspWaitMs, answer);
}

const char* kUsage =
    "commands:\n"
    "  send IP CMD [HEX] [id=N]        reliable command; waits for the acknowledge (one resend after 2 s)\n"
    "  req IP CMD [HEX] [id=N]         as send, then waits 5.1 s for the response CMD+0x80 with the same id\n"
    "  reqs IP CMD COUNT [HEX]         COUNT requests one after another, each answered before the next\n"
    "  rsp IP CMD ID [HEX]             reliable frame with the given id (an answer to the unit's request)\n"
    "  frame IP TYPE CMD ID [HEX]      one frame of any type, sent once, no wait\n"
    "  echo IP                         an echo request (type 0x96)\n"
    "  raw IP HEX                      the bytes as they are\n"
    "  flood IP CMD COUNT [HEX]        COUNT reliable frames back to back, then 2 s for their acknowledges\n"
    "  respond CMD HEX|off [as=CMD]    answer requests CMD with CMD+0x80 (or as=) and the payload HEX\n"
    "  drop-acks N [cmd=CMD]           do not acknowledge the next N reliable frames (of command CMD)\n"
    "  acks on|off                     acknowledge reliable frames (default on)\n"
    "  echo-reply on|off               answer echo requests (default on)\n"
    "  fw-start IP                     remote upgrade: start (answer 0x9081 decoded)\n"
    "  fw-fetch IP SERVER RID NAME     have the unit fetch NAME by TFTP from SERVER as resource RID\n"
    "  fw-verify IP FILE               compare FILE's length and byte sum with the last fetch\n"
    "  fw-apply IP                     register and install the fetched files (answer 0x9085)\n"
    "  wait MS                         let the listener run for MS ms\n"
    "  quit\n"
    "HEX is data in hex without spaces, '-' for none; numbers take 0x for hex.\n";

// Runs one command line; false for quit.
bool run_command(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    std::map<std::string, std::string> options;
    for (std::string w; in >> w;) {
        size_t eq = w.find('=');
        // A word is an option only if nothing but lower-case letters and dashes stands before its
        // first '='. So id=5 is an option, while A=1 and =5 stay ordinary words.
        if (eq != std::string::npos && eq > 0 && w.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") == eq)
            options[w.substr(0, eq)] = w.substr(eq + 1);
        else words.push_back(w);
    }
    if (words.empty()) return true;
    // Refers into words, so words must stay unchanged below; the transfer branch edits a copy for
    // that reason.
    const std::string& op = words[0];
    // Returns true, since false would end the whole session: a refused line is reported and the
    // next one runs.
    auto bad = [&](const char* why) {
        out("error: %s: %s", why, line.c_str());
        return true;
    };
    uint32_t ip = 0;
    unsigned long command = 0, number = 0, type = 0;
    std::vector<uint8_t> data;

    if (op == "quit" || op == "exit") return false;
    // The modes go first, so in bridge mode send and raw mean the bridge's versions. Words a mode
    // does not know fall through to the commands below.
    if (peer.switch_mode && switch_command(words, options)) return true;
    if (peer.bridge_mode && bridge_command(words, options)) return true;
    if (op == "help") {
        // Takes the lock and writes directly because out() would lock the same mutex a second
        // time.
        std::lock_guard<std::mutex> g(out_lock);
        fputs(kUsage, stdout);
        fputs(kRsClientUsage, stdout);
        fputs(kSwitchUsage, stdout);
        fputs(kBridgeUsage, stdout);
        fflush(stdout);
        return true;
    }
    if (op == "put" || op == "get" || op == "check") {
        // The unit: a leading IP, or the one --to named.
        std::vector<std::string> rest = words;
        ip = peer.target;
        // A dot tells an address from a RID, which is a plain number, so the address can be left
        // out when --to gave one.
        if (rest.size() > 1 && rest[1].find('.') != std::string::npos) {
            if (!parse_ip(rest[1], &ip)) return bad("bad IP");
            rest.erase(rest.begin() + 1);
        }
        if (ip == 0) return bad("no unit: give its IP or --to IP");
        // Covers the whole transfer, so the client's own lines are not buried under several lines
        // per pack.
        peer.quiet.store(true);
        rs_client_command(ip, rest, options);
        peer.quiet.store(false);
        return true;
    }
    if (op.rfind("fw-", 0) == 0) {
        if (fw_command(words, take_id(options), bad)) return true;
    }
    if (op == "send" || op == "req") {
        if (words.size() < 3 || !parse_ip(words[1], &ip) || !parse_number(words[2], 0xFFFF, &command))
            return bad("usage: send IP CMD [HEX]");
        if (words.size() > 3 && !parse_hex(words[3], &data)) return bad("bad hex");
        uint16_t id = take_id(options);
        // A missing acknowledge ends send but not req: the unit may have received the frame and
        // its response may still come, so req waits for it anyway.
        if (!send_reliable(ip, static_cast<uint16_t>(command), id, data) && op == "send") return true;
        if (op == "req") {
            std::vector<uint8_t> answer;
            uint16_t rc = static_cast<uint16_t>(command + UDP_RSP_OFFSET);
            if (wait_response(id, rc, kRspWaitMs, &answer))
                out("rsp id=%u cmd=0x%04x len=%zu data=%s", id, rc, answer.size(),
                    hex(answer.data(), static_cast<int>(answer.size())).c_str());
            else out("no-rsp id=%u", id);
        }
        return true;
    }
    if (op == "reqs") {
        // COUNT requests one after another, each answered before the next
        // (what a transfer's packs cost without the transfer).
        if (words.size() < 4 || !parse_ip(words[1], &ip) || !parse_number(words[2], 0xFFFF, &command) ||
            !parse_number(words[3], 1000000, &number))
            return bad("usage: reqs IP CMD COUNT [HEX]");
        if (words.size() > 4 && !parse_hex(words[4], &data)) return bad("bad hex");
        unsigned long answered = 0;
        std::vector<uint8_t> answer;
        peer.quiet.store(true);
        // A failed request is simply not counted and the next one starts, so with a silent unit
        // each costs the two acknowledge waits, about 4 seconds.
        for (unsigned long i = 0; i < number; i++)
            if (rs_request(ip, static_cast<uint16_t>(command), data, &answer)) answered++;
        peer.quiet.store(false);
        out("reqs cmd=0x%04lx count=%lu answered=%lu", command, number, answered);
        return true;
    }
    if (op == "rsp") {
        if (words.size() < 4 || !parse_ip(words[1], &ip) || !parse_number(words[2], 0xFFFF, &command) ||
            !parse_number(words[3], 0xFFFF, &number))
            return bad("usage: rsp IP CMD ID [HEX]");
        if (words.size() > 4 && !parse_hex(words[4], &data)) return bad("bad hex");
        // Uses the id given on the line, not a fresh one, because the unit's request is matched by
        // it; send_reliable itself prints how it went.
        send_reliable(ip, static_cast<uint16_t>(command), static_cast<uint16_t>(number), data);
        return true;
    }
    if (op == "frame") {
        unsigned long id = 0;
        if (words.size() < 5 || !parse_ip(words[1], &ip) || !parse_number(words[2], 0xFF, &type) ||
            !parse_number(words[3], 0xFFFF, &command) || !parse_number(words[4], 0xFFFF, &id))
            return bad("usage: frame IP TYPE CMD ID [HEX]");
        if (words.size() > 5 && !parse_hex(words[5], &data)) return bad("bad hex");
        // The type is free and nothing is waited for; an acknowledge that comes back shows only as
        // a line from the listener.
        send_frame(ip, static_cast<uint8_t>(type), static_cast<uint16_t>(command), static_cast<uint16_t>(id), data);
        out("sent to=%s type=0x%02lx cmd=0x%04lx id=%lu len=%zu", ip_text(ip).c_str(), type, command, id, data.size());
        return true;
    }
    if (op == "echo") {
        if (words.size() < 2 || !parse_ip(words[1], &ip)) return bad("usage: echo IP");
        // The bytes after the four listed start as zero, and the address is then written into its
        // place.
        uint8_t request[UDP_ECHO_SIZE] = {UDP_FRAME_MARK, UDP_TYPE_ECHO_REQ, UDP_ECHO_SIZE, UDP_LENGTH_HIGH_BASE};
        udp_put_ip(request + UDP_FRAME_ADDR, ip);
        send_bytes(ip, request, sizeof request);
        out("sent echo to=%s", ip_text(ip).c_str());
        return true;
    }
    if (op == "raw") {
        if (words.size() < 3 || !parse_ip(words[1], &ip) || !parse_hex(words[2], &data)) return bad("usage: raw IP HEX");
        send_bytes(ip, data.data(), static_cast<int>(data.size()));
        out("sent raw to=%s len=%zu", ip_text(ip).c_str(), data.size());
        return true;
    }
    if (op == "flood") {
        if (words.size() < 4 || !parse_ip(words[1], &ip) || !parse_number(words[2], 0xFFFF, &command) ||
            !parse_number(words[3], 65535, &number))
            return bad("usage: flood IP CMD COUNT [HEX]");
        if (words.size() > 4 && !parse_hex(words[4], &data)) return bad("bad hex");
        std::vector<uint16_t> ids;
        // The count stops at 65535, one below the number of 16-bit ids, so the ids of one flood
        // never repeat even when the counter wraps.
        for (unsigned long i = 0; i < number; i++) {
            uint16_t id = static_cast<uint16_t>(peer.next_id.fetch_add(1) + 1);
            ids.push_back(id);
            send_frame(ip, UDP_TYPE_DATA, static_cast<uint16_t>(command), id, data);
        }
        out("flood sent=%lu first=%u last=%u", number, ids.empty() ? 0 : ids.front(), ids.empty() ? 0 : ids.back());
        // Acknowledges come at once or not at all; give them the stack's wait.
        struct timespec deadline = plat_deadline_ms(kAckWaitMs);
        std::string acked_ids;
        int acked = 0;
        std::unique_lock<std::mutex> g(peer.lock);
        for (;;) {
            // Checked afresh after each wakeup. A count of 0 leaves this true and ends the wait at
            // once; at the deadline the loop ends with whatever has arrived.
            bool all = true;
            for (uint16_t id : ids) all = all && peer.acked.count(id) > 0;
            if (all) break;
            if (plat_cond_wait_until(&peer.cond, g.mutex()->native_handle(), deadline) == ETIMEDOUT) break;
        }
        for (uint16_t id : ids) {
            // Erasing counts each acknowledge and clears it, so later commands do not find it.
            if (peer.acked.erase(id) > 0) {
                acked++;
                acked_ids += (acked_ids.empty() ? "" : ",") + std::to_string(id);
            }
        }
        // Released before printing, so the listener is not held up by the output.
        g.unlock();
        out("flood acked=%d of=%lu ids=%s", acked, number, acked_ids.empty() ? "-" : acked_ids.c_str());
        return true;
    }
    if (op == "respond") {
        if (words.size() != 3 || !parse_number(words[1], 0xFFFF, &command))
            return bad("usage: respond CMD HEX|off [as=CMD]");
        unsigned long as = command + UDP_RSP_OFFSET;
        if (options.count("as") != 0 && !parse_number(options["as"], 0xFFFF, &as))
            return bad("usage: respond CMD HEX|off [as=CMD]");
        // The listener looks into this table for each frame. The lock is kept while out() prints,
        // which works because out() takes only out_lock.
        std::lock_guard<std::mutex> g(peer.lock);
        if (words[2] == "off") {
            peer.respond.erase(static_cast<uint16_t>(command));
        } else {
            if (!parse_hex(words[2], &data)) return bad("bad hex");
            // Replaces an earlier answer for the same command; a HEX of '-' stores an empty
            // payload, which is still sent, unlike off.
            peer.respond[static_cast<uint16_t>(command)] = {static_cast<uint16_t>(as), data};
        }
        out("respond cmd=0x%04lx %s", command, words[2].c_str());
        return true;
    }
    if (op == "drop-acks") {
        unsigned long only = 0;
        const bool one_command = options.count("cmd") != 0;
        if (words.size() < 2 || !parse_number(words[1], 1000000, &number) ||
            (one_command && !parse_number(options["cmd"], 0xFFFF, &only)))
            return bad("usage: drop-acks N [cmd=CMD]");
        // -1 cannot equal a command, so it serves as the mark for any command.
        peer.drop_acks_command.store(one_command ? static_cast<int>(only) : -1);
        peer.drop_acks.store(static_cast<int>(number));
        if (one_command) out("drop-acks %lu cmd=0x%04lx", number, only);
        else out("drop-acks %lu", number);
        return true;
    }
    if (op == "acks" || op == "echo-reply") {
        if (words.size() < 2 || (words[1] != "on" && words[1] != "off")) return bad("usage: acks on|off");
        (op == "acks" ? peer.acks : peer.echo).store(words[1] == "on");
        out("%s %s", op.c_str(), words[1].c_str());
        return true;
    }
    if (op == "wait") {
        if (words.size() < 2 || !parse_number(words[1], 3600000, &number)) return bad("usage: wait MS");
        // Only the command thread sleeps; the listener goes on printing, acknowledging and
        // answering.
        plat_sleep_ms(static_cast<int64_t>(number));
        return true;
    }
    return bad("unknown command (help lists them)");
}

int open_socket(const char* interface, uint16_t port, uint32_t bind_ip)
{
    // With a named interface the helper opens the socket; bind_ip applies only to the plain socket
    // made below.
    if (interface != nullptr) return create_rcv_udp_socket(interface, port, 1);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    int on = 1;
    // Must be set before bind to affect it. SO_BROADCAST is needed as well, since sendto to a
    // broadcast address is refused without it.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = bind_ip;
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&sin), sizeof sin) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void usage()
{
    fprintf(stderr,
            "usage: udp_peer [--switch|--bridge] [--bind IP] [--port N] [--remote-port N] [--to IP] [--iface NAME]\n"
            "                [--no-ack] [--no-echo] [-e COMMAND]... [--stay]\n"
            "Listens on --port (25000), sends to --remote-port (25000). Runs each -e COMMAND, then reads\n"
            "commands from standard input (without -e, or with --stay) until end of input or quit.\n"
            "--switch: a device-search tool on port 25007 (both ports), in the group 236.6.6.1.\n"
            "--bridge: a peer gateway on port 25050 (both ports). --bind IP: send from that address.\n"
            "--to IP: the unit of put, get and check.\n%s%s%s%s",
            kUsage, kRsClientUsage, kSwitchUsage, kBridgeUsage);
}

}  // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    plat_cond_init(&peer.cond);
    unsigned long port = 25000, remote = 25000;
    const char* interface = nullptr;
    std::vector<std::string> commands;
    bool stay = false;
    uint32_t bind_ip = htonl(INADDR_ANY);
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it. At the end of the list it gives null, and
        // the option then falls through to usage() like an unknown one or one with a bad value.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--port" && (v = value()) != nullptr && parse_number(v, 65535, &port)) continue;
        if (a == "--remote-port" && (v = value()) != nullptr && parse_number(v, 65535, &remote)) continue;
        if (a == "--to" && (v = value()) != nullptr && parse_ip(v, &peer.target)) continue;
        if (a == "--iface" && (v = value()) != nullptr) {
            interface = v;
            continue;
        }
        if (a == "-e" && (v = value()) != nullptr) {
            commands.push_back(v);
            continue;
        }
        if (a == "--no-ack") {
            peer.acks.store(false);
            continue;
        }
        if (a == "--no-echo") {
            peer.echo.store(false);
            continue;
        }
        if (a == "--stay") {
            stay = true;
            continue;
        }
        if (a == "--bridge") {
            peer.bridge_mode = true;
            // Sets both ports at once, so the order of options matters: a --port after --bridge
            // wins, and one before it is overwritten. --switch does the same.
            port = remote = 25050;
            continue;
        }
        if (a == "--bind" && (v = value()) != nullptr && ConvertIpStr2IpInt(v, &bind_ip) == 0) continue;
        if (a == "--switch") {
            peer.switch_mode = true;
            port = remote = 25007;
            continue;
        }
        usage();
        return 2;
    }
    peer.remote_port = static_cast<uint16_t>(remote);
    peer.fd = open_socket(interface, static_cast<uint16_t>(port), bind_ip);
    if (peer.fd < 0) {
        fprintf(stderr, "udp_peer: cannot listen on port %lu%s%s: %s\n", port, interface ? " of " : "",
                interface ? interface : "", strerror(errno));
        return 1;
    }
    if (peer.bridge_mode) {
        // The bridge gets the sender that takes a port, as its commands can name one; switch mode
        // gets the one bound to remote_port.
        bridge_mode_init(send_bytes_to, out);
        bridge_mode_socket(peer.fd);
    }
    if (peer.switch_mode) {
        switch_mode_init(send_bytes, out);
        int joined = interface != nullptr ? join_multicast_group(interface, peer.fd, "236.6.6.1")
                                          : join_multicast_group_ip(peer.fd, inet_addr("236.6.6.1"), htonl(INADDR_ANY));
        // Not fatal: answers sent straight to this socket's own address arrive without the group.
        if (joined < 0) out("error: cannot join the group 236.6.6.1");
        unsigned char loop = 0;  // its own requests to the group are not answers
        setsockopt(peer.fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    }
    // The acknowledges of a flood come back as a flood: room for them all.
    size_udp_receive_buffer(peer.fd, 4 << 20);
    rs_client_init(rs_request, out);
    // Started last, because from its first datagram the listener uses the socket, the mode flags
    // and the pointers set above.
    std::thread listener(listen_loop);
    // Printed once the socket is bound and the listener started, so a script can wait for this
    // line before it sends anything.
    out("ready port=%lu remote-port=%lu", port, remote);
    bool go_on = true;
    for (const auto& c : commands)
        if (go_on) go_on = run_command(c);
    // A quit among the -e commands also skips standard input, even with --stay.
    if (go_on && (commands.empty() || stay)) {
        for (std::string line; go_on && std::getline(std::cin, line);) go_on = run_command(line);
    }
    peer.running.store(false);
    // Takes up to about 100 ms, the listener's poll limit. Closing comes after it, so the listener
    // never polls a closed descriptor.
    listener.join();
    close(peer.fd);
    return 0;
}
