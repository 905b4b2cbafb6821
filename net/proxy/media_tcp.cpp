// Media proxy link, the wire and the blocking TCP operations (see
// net/proxy/media_tcp.h). Answers are gathered in the link's receive buffer until
// whole; control requests found there on the way are cut and handled.
#include "net/proxy/media_tcp.h"

#include "net/registry/account_server.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

// Zero-initialised, so each hook is null until something sets it. qelTcpControlReq_Process tests a
// hook before calling it: with none set an unlock request is still answered, and a monitor or call
// code is answered as refused.
Media_Trans_Hooks media_trans_hooks{};

namespace {

// Low byte first whatever the host's byte order: 0x1021 goes out as 21 10. get16 and get32 read
// the same order back, and none of the four needs an aligned pointer.
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v)
{
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) { return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16); }

// A text that fills the field has no terminator: 16 characters in a 16-byte field leave no NUL, so
// a reader must go by the width. Longer texts are cut, and a null text leaves the field all zeros.
void put_text(uint8_t* p, const char* text, size_t width)
{
    memset(p, 0, width);
    if (text == nullptr) return;
    const size_t n = strnlen(text, width);
    memcpy(p, text, n);
}

// The link's receive buffer: bytes taken from the connection not yet used.
// Only the task thread touches it.
struct Link_Rx {
    uint8_t bytes[2048];
    size_t count;
};
// One buffer serves whichever connection is in use, so bytes of an old link must be cleared before
// a new one is read; open_link does that through media_link_reset.
Link_Rx rx{};

// Moves the remaining bytes down so that the next message starts at index 0, which the parsers
// here rely on. Pointers into rx.bytes taken before the call no longer point at the same data.
void rx_drop(size_t n)
{
    if (n >= rx.count) {
        rx.count = 0;
        return;
    }
    memmove(rx.bytes, rx.bytes + n, rx.count - n);
    rx.count -= n;
}

// Host milliseconds of a unit wait (at least 1 for a positive wait).
int host_ms(int64_t unit_ms)
{
    if (unit_ms <= 0) return 0;
    const int64_t us = plat_host_us(unit_ms * 1000);
    // A wait that converts to less than one host millisecond is raised to 1, because poll with 0
    // would return at once and turn the caller's loop into a busy one.
    return static_cast<int>(us / 1000 > 0 ? us / 1000 : 1);
}

// Reads what is there (waiting at most ms): bytes added, 0 none in time, -1
// the peer closed or failed.
int rx_fill(int connection, int ms)
{
    // A full buffer must be caught here: recv with no room would return 0, which is read below as
    // a closed connection.
    if (rx.count == sizeof rx.bytes) return 0;
    pollfd p{connection, POLLIN, 0};
    const int r = poll(&p, 1, host_ms(ms));
    if (r <= 0) return 0;
    // The socket itself is blocking, so MSG_DONTWAIT keeps this read from hanging should poll have
    // reported data that is no longer there. The time limit comes from poll alone.
    const ssize_t n = recv(connection, rx.bytes + rx.count, sizeof rx.bytes - rx.count, MSG_DONTWAIT);
    if (n == 0) return -1;
    // These three errors mean only that nothing was read this time, so the link stays up; other
    // errors count as a lost connection.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    rx.count += static_cast<size_t>(n);
    return static_cast<int>(n);
}

// Handles every whole control request at the front of the buffer and drops
// stray bytes; stops at the first byte that starts an answer or a partial
// request. Gives the number of requests handled.
int rx_take_controls(int connection)
{
    int handled = 0;
    while (rx.count >= 2) {
        const uint16_t code = get16(rx.bytes);
        // Answer codes stay in the buffer for rx_answer, which knows which one is awaited. The
        // control request code is excepted explicitly so that it goes on to media_ctrl_cut even if
        // it falls within the range.
        if (code != MEDIA_TCP_CTRL_REQ && code >= MEDIA_TCP_REGISTER && code <= MEDIA_TCP_POP_RSP) return handled;
        Media_Ctrl_Request q{};
        size_t used = 0;
        const int cut = media_ctrl_cut(rx.bytes, rx.count, &q, &used);
        if (cut == 0) return handled;
        // A negative cut comes with at least one byte in used, so each pass shortens the buffer
        // and the loop ends.
        if (cut < 0) {
            printf("media proxy: %zu bytes dropped (no control request)\n", used);
            rx_drop(used);
            continue;
        }
        // Copy the request out: the answer may move the buffer.
        uint8_t data[64];
        const size_t n = q.length < sizeof data ? q.length : sizeof data;
        memcpy(data, q.data, n);
        // The request leaves the buffer before it is handled, so it cannot be taken a second time
        // whatever the handler does. q.data is stale from here on; only the copy may be used.
        rx_drop(used);
        qelTcpControlReq_Process(connection, q.kind, data, n);
        handled++;
    }
    return handled;
}

// Waits for an answer with code at the front and whole (want bytes, or for
// the pop answer, as its record says): 1 whole (its bytes at the front of the
// buffer, *length set), 0 nothing in time, -1 closed, -2 another message
// (a control request cut short by the network is read on, not another).
// A control request handled meanwhile starts the 3 s again (its handling,
// a monitor's start say, may take a while of its own).
int rx_answer(int connection, uint16_t code, size_t want, size_t* length, int* other)
{
    // The deadline is absolute, so an answer trickling in byte by byte does not extend the wait;
    // only a handled control request does.
    int64_t deadline = plat_mono_ms() + 3000;
    for (;;) {
        if (rx_take_controls(connection) > 0) deadline = plat_mono_ms() + 3000;
        // A control request still coming in stays at the front until it is
        // whole (the next pass cuts it): read on.
        if (rx.count >= 2 && get16(rx.bytes) != MEDIA_TCP_CTRL_REQ) {
            const uint16_t front = get16(rx.bytes);
            // The foreign message is left in the buffer. The caller must clear it or close the
            // link, or the next wait would stop at the same bytes.
            if (front != code) {
                if (other != nullptr) *other = front;
                return -2;
            }
            // The pop answer varies in length, so want is not used for it. The record is decoded
            // into a scratch copy just to learn whether it is whole; the caller decodes it again
            // from the buffer.
            if (code == MEDIA_TCP_POP_RSP) {
                Media_Pack_Record r;
                size_t used = 0;
                if (media_pop_answer(rx.bytes, rx.count, &r, &used)) {
                    *length = used;
                    return 1;
                }
                // media_pop_answer also says false for a length field above the maximum, and such
                // a record would never become whole. Once both heads are in, this test tells it
                // from a partial one and gives up at once instead of waiting out the time.
                if (rx.count >= MEDIA_STORE_HEAD_LEN + MEDIA_PACK_HEAD_LEN &&
                    get16(rx.bytes + MEDIA_STORE_HEAD_LEN + 10) > MEDIA_PACK_DATA_MAX) {
                    if (other != nullptr) *other = front;
                    return -2;
                }
            } else if (rx.count >= want) {
                *length = want;
                return 1;
            }
        }
        const int64_t left = deadline - plat_mono_ms();
        if (left <= 0) return 0;
        const int r = rx_fill(connection, static_cast<int>(left));
        if (r < 0) return -1;
    }
}

bool wait_writable(int connection, int ms)
{
    pollfd p{connection, POLLOUT, 0};
    // poll also returns 1 when only an error or hang-up is reported, so POLLOUT itself has to be
    // checked.
    return poll(&p, 1, host_ms(ms)) == 1 && (p.revents & POLLOUT) != 0;
}

// Goes on after short writes until all bytes are out. On false a part may already have been sent,
// so the peer can be left in the middle of a message.
bool send_all(int connection, const uint8_t* data, size_t length)
{
    size_t sent = 0;
    while (sent < length) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed raises SIGPIPE, which
        // by default ends the process; with it the call fails and false is returned.
        const ssize_t n = send(connection, data + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void close_later(int connection)
{
    plat_sleep_ms(10);
    close(connection);
}

// Connects to the host on port 8850 (5 s, up to 4 attempts 1 s apart) and
// makes the socket blocking with a 3-s receive time-out: the socket or -1.
int open_link(const char* host)
{
    uint32_t address = 0;
    char dotted[16] = {};
    if (host == nullptr || host[0] == '\0' || parse_remote_server(host, &address, dotted) != 0) return -1;
    int s = -1;
    // A host that never answers holds the calling thread for up to 4 x 5 s of connecting plus 3 x
    // 1 s of pauses, 23 s in all.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0) plat_sleep_ms(1000);
        if (connect_with_timeout(dotted, MEDIA_PROXY_PORT, 5, &s) == 0) break;
        // Discards whatever the failed attempt left in s, so that the test after the loop sees a
        // descriptor only after a success.
        s = -1;
    }
    if (s < 0) return -1;
    const int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0) {
        printf("Get flags error:%s\n", strerror(errno));
        close(s);
        return -1;
    }
    // send_all takes EAGAIN for a failure, so a socket left non-blocking could break off a long
    // message when the send buffer fills.
    if (fcntl(s, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        printf("Set flags error:%s\n", strerror(errno));
        close(s);
        return -1;
    }
    timeval tv{3, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    media_link_reset();
    return s;
}

// The register exchange on an open connection: true registered.
bool register_on(int connection, const char* text1, const char* text2, const char* text3, int* audio_port)
{
    uint8_t m[MEDIA_REGISTER_LEN];
    media_register_encode(text1, text2, text3, m);
    if (!wait_writable(connection, 3000) || !send_all(connection, m, sizeof m)) {
        printf("send error\n");
        return false;
    }
    size_t length = 0;
    const int r = rx_answer(connection, MEDIA_TCP_REGISTER_RSP, MEDIA_REGISTER_RSP_LEN, &length, nullptr);
    if (r == 0 || r == -1) {
        printf("recv error\n");
        return false;
    }
    int result = -1, port = 0;
    const bool ok = r == 1 && media_register_answer(rx.bytes, length, &result, &port) && result == 0;
    // A whole answer is cut off exactly, which keeps bytes that followed it. If another message
    // was at the front, the whole buffer goes, since there is no telling where that message ends.
    rx_drop(r == 1 ? length : rx.count);
    if (!ok) {
        printf("send and recv over\n");
        return false;
    }
    printf("register to Pelorix server ok,cur audio port just %d\n", port);
    // The port is handed over only after a registration with result 0; on failure the caller's
    // variable keeps its old value.
    if (audio_port != nullptr) *audio_port = port;
    return true;
}

std::mutex debounce_lock;
struct Unlock_Debounce {
    // Who asked for the last accepted unlock; requests from the proxy link are source 0.
    int source;
    int64_t at;     // unit seconds (monotonic); 0 never
};
Unlock_Debounce debounce[2]{};

}  // namespace

// The code is at byte 0, and the texts start at 4, 20 and 36. Bytes not written stay zero through
// the memset. out must have room for MEDIA_REGISTER_LEN bytes.
size_t media_register_encode(const char* text1, const char* text2, const char* text3, uint8_t* out)
{
    memset(out, 0, MEDIA_REGISTER_LEN);
    put16(out, MEDIA_TCP_REGISTER);
    put_text(out + 4, text1, 16);
    put_text(out + 20, text2, 16);
    put_text(out + 36, text3, 16);
    return MEDIA_REGISTER_LEN;
}

// Laid out like the register message except that the first text is 32 bytes wide, which moves the
// other two to 36 and 52.
size_t media_push_encode(const char* text1, const char* text2, const char* text3, uint8_t* out)
{
    memset(out, 0, MEDIA_PUSH_LEN);
    put16(out, MEDIA_TCP_PUSH);
    put_text(out + 4, text1, 32);
    put_text(out + 36, text2, 16);
    put_text(out + 52, text3, 16);
    return MEDIA_PUSH_LEN;
}

size_t media_store_encode(uint16_t pack_index, const Media_Pack_Record& r, uint8_t* out)
{
    // Refused before anything is written: a larger length would read past r.data and overrun the
    // caller's buffer. 0 is the failure value, since a valid message has at least its heads.
    if (r.length > MEDIA_PACK_DATA_MAX) return 0;
    const size_t record = MEDIA_PACK_HEAD_LEN + r.length;
    memset(out, 0, MEDIA_STORE_HEAD_LEN);
    put16(out, MEDIA_TCP_STORE_PUSH);
    // This index is the caller's and may differ from the pack number inside the record:
    // send_onejpg_to_ser marks the last pack here with MEDIA_LAST_PACK and keeps the true number
    // in the record.
    put16(out + 6, pack_index);
    put16(out + 8, static_cast<uint16_t>(record));
    uint8_t* p = out + MEDIA_STORE_HEAD_LEN;
    put16(p, r.random_id);
    put32(p + 2, r.file_size);
    put16(p + 6, r.pack_count);
    put16(p + 8, r.pack_number);
    put16(p + 10, r.length);
    memcpy(p + MEDIA_PACK_HEAD_LEN, r.data, r.length);
    return MEDIA_STORE_HEAD_LEN + record;
}

int media_pack_count(uint32_t size)
{
    // Division rounded up: 0 bytes give 0 packs, exactly MEDIA_PACK_DATA_MAX bytes give 1, and one
    // byte more gives 2.
    return static_cast<int>((size + MEDIA_PACK_DATA_MAX - 1) / MEDIA_PACK_DATA_MAX);
}

bool media_register_answer(const uint8_t* b, size_t length, int* result, int* port)
{
    // On false neither output is touched, so callers preset them to a value that does not pass for
    // success.
    if (b == nullptr || length < MEDIA_REGISTER_RSP_LEN || get16(b) != MEDIA_TCP_REGISTER_RSP) return false;
    *port = get16(b + 52);
    *result = get16(b + 56);
    return true;
}

bool media_push_answer(const uint8_t* b, size_t length, int* result)
{
    if (b == nullptr || length < MEDIA_PUSH_RSP_LEN || get16(b) != MEDIA_TCP_PUSH_RSP) return false;
    *result = get16(b + 88);
    return true;
}

bool media_store_answer(const uint8_t* b, size_t length, int* result)
{
    if (b == nullptr || length < MEDIA_STORE_RSP_LEN || get16(b) != MEDIA_TCP_STORE_RSP) return false;
    *result = get16(b + 10);
    return true;
}

bool media_pop_answer(const uint8_t* b, size_t length, Media_Pack_Record* r, size_t* used)
{
    constexpr size_t head = MEDIA_STORE_HEAD_LEN + MEDIA_PACK_HEAD_LEN;
    if (b == nullptr || length < head || get16(b) != MEDIA_TCP_POP_RSP) return false;
    const uint8_t* p = b + MEDIA_STORE_HEAD_LEN;
    const uint16_t n = get16(p + 10);
    // The first test keeps the copy within r->data, the second waits for data still on its way.
    // Both give false; rx_answer looks at the length field itself to tell them apart.
    if (n > MEDIA_PACK_DATA_MAX || length < head + n) return false;
    r->random_id = get16(p);
    r->file_size = get32(p + 2);
    r->pack_count = get16(p + 6);
    r->pack_number = get16(p + 8);
    r->length = n;
    memcpy(r->data, p + MEDIA_PACK_HEAD_LEN, n);
    *used = head + n;
    return true;
}

namespace {
// Two bytes that begin a message the unit reads: a control request or one of
// the answers it waits for (codes never hold these bytes; '#', the low byte
// of the pop answer, ends a code before this is asked).
bool starts_message(const uint8_t* b)
{
    if (b[1] != 0x10) return false;
    switch (static_cast<uint16_t>(b[0] | b[1] << 8)) {
    case MEDIA_TCP_CTRL_REQ:
    case MEDIA_TCP_REGISTER_RSP:
    case MEDIA_TCP_PUSH_RSP:
    case MEDIA_TCP_STORE_RSP:
    case MEDIA_TCP_POP_RSP:
        return true;
    default:
        return false;
    }
}
}  // namespace

// Gives 1 with a whole request in q, 0 when more bytes are needed, and -1 when *used bytes should
// be dropped. q->data points into b, so it holds only until the buffer moves. Nothing is
// remembered between calls: a partial request is scanned again from its start.
int media_ctrl_cut(const uint8_t* b, size_t length, Media_Ctrl_Request* q, size_t* used)
{
    *used = 0;
    if (length == 0) return 0;
    // Anything that cannot start 0x1010 is dropped up to the next 0x10.
    if (b[0] != 0x10 || (length >= 2 && b[1] != 0x10)) {
        // Starts at 1 so that at least one byte goes even if b[0] is 0x10 itself. For 10 33 44 10
        // 10 the search stops at index 3, three bytes are dropped, and the next call finds 10 10
        // at the front.
        size_t n = 1;
        while (n < length && b[n] != 0x10) ++n;
        *used = n;
        return -1;
    }
    if (length < 6) return 0;
    const uint16_t kind = get16(b + 4);
    if (kind == MEDIA_CTRL_UNLOCK) {
        // An unlock has no '#' but a fixed two-byte lock number, so the request is whole at 8
        // bytes.
        if (length < 8) return 0;
        *q = {kind, b + 6, 2};
        *used = 8;
        return 1;
    }
    // The length of an unknown kind cannot be known, so only the six head bytes go; what follows
    // is sorted out by the next call.
    if (kind < MEDIA_CTRL_MONITOR_CODE || kind > MEDIA_CTRL_DTMF) {
        *used = 6;
        return -1;
    }
    // Codes and DTMF run up to their '#', which comes within 21 characters.
    for (size_t i = 0; i < MEDIA_CODE_MAX; ++i) {
        if (6 + i >= length) return 0;
        const uint8_t c = b[6 + i];
        // The '#' counts as part of the data. For "12#" it is found at i = 2, giving a data length
        // of 3 and 9 bytes used.
        if (c == '#') {
            *q = {kind, b + 6, i + 1};
            *used = 6 + i + 1;
            return 1;
        }
        // Keeps a code that lost its '#' from swallowing the message behind it. Two bytes are
        // needed to decide; with only one there the scan runs out and returns 0, and the next call
        // looks again.
        if (6 + i + 1 < length && starts_message(b + 6 + i)) {
            // The next request or an answer began: this one had no '#'
            // (what began stays for its reader).
            *used = 6 + i;
            return -1;
        }
    }
    *used = 6 + MEDIA_CODE_MAX;
    return -1;
}

int DivertUnlockCtrlDebounce(int source, int lock)
{
    if (lock != 1 && lock != 2) return 0;
    // Test and update share one lock, so two requests arriving together cannot both be accepted.
    std::lock_guard<std::mutex> g(debounce_lock);
    Unlock_Debounce& d = debounce[lock - 1];
    const int64_t now = static_cast<int64_t>(plat_mono_ms() / 1000) + 1;  // never 0
    if (d.at != 0) {
        // Times are whole seconds. After an unlock accepted at 10, the same source is refused at
        // 11 and accepted at 12, while another source has to wait until 14. Because fractions are
        // cut, 10.9 to 12.0 already counts as 2. A refused request does not change the entry, so
        // repeated presses do not lengthen the wait.
        const int64_t since = now - d.at;
        if (d.source == source && since < 2) return 0;
        if (d.source != source && since < 4) return 0;
    }
    d = {source, now};
    return 1;
}

void qelTcpControlReq_Process(int connection, uint16_t kind, const uint8_t* data, size_t length)
{
    printf("!!!!!qelTcpControlReq_Process recv %d:%zu\n", kind, length);
    const Media_Trans_Hooks& h = media_trans_hooks;
    switch (kind) {
    case MEDIA_CTRL_UNLOCK: {
        if (length < 2) return;
        const uint16_t lock = get16(data);
        if (lock != 1 && lock != 2) return;
        if (DivertUnlockCtrlDebounce(0, lock) == 1) {
            printf("!!!!!tcp,DivertUnlockCtrlDebounce ok\n");
            // The unlock goes to whichever side is active: during a call to the call server as
            // message 16 or 17 for lock 1 or 2, otherwise to the monitor as 4 or 5.
            if (h.call_busy != nullptr && h.call_busy() == 1) {
                if (h.call_server_post != nullptr)
                    h.call_server_post(lock == 1 ? 16 : 17,
                                       static_cast<uint8_t>(h.call_type != nullptr ? h.call_type() : 0));
            } else if (h.monitor_post != nullptr) {
                h.monitor_post(lock == 1 ? 4 : 5);
            }
        } else {
            printf("!!!!!tcp,DivertUnlockCtrlDebounce fail\n");
        }
        uint8_t answer[4];
        put16(answer, lock);
        // The status is 0 for a debounced request too, so the peer cannot tell from the answer
        // whether the unlock was passed on.
        put16(answer + 2, 0);
        send_QelTcpCtrlRsp(connection, kind, answer, sizeof answer);
        return;
    }
    case MEDIA_CTRL_MONITOR_CODE:
    case MEDIA_CTRL_CALL_CODE: {
        // media_ctrl_cut delivers codes in this form already; the check covers other callers and
        // keeps c - 1 from going below zero. A malformed code gets no answer.
        if (length == 0 || length > MEDIA_CODE_MAX || data[length - 1] != '#') return;
        const size_t c = length;                   // characters with the '#'
        const int digits = static_cast<int>(c - 1);
        const int accepted =
            h.code_verify != nullptr ? h.code_verify(kind == MEDIA_CTRL_MONITOR_CODE ? 0 : 1, data, digits) : 0;
        uint8_t answer[2 + 2 * ((MEDIA_CODE_MAX + 1) / 2) + 2] = {};
        const size_t at = 2 * ((c + 1) / 2);
        memcpy(answer + 2, data, c);
        put16(answer + at, accepted == 1 ? 0 : 1);
        send_QelTcpCtrlRsp(connection, kind, answer, at + 2);
        // The start hooks run after the answer has been sent, so the peer does not wait for the
        // monitor or call to come up.
        if (accepted == 1) {
            if (kind == MEDIA_CTRL_MONITOR_CODE) {
                if (h.start_monitor != nullptr) h.start_monitor();
            } else if (h.start_call != nullptr) {
                h.start_call();
            }
        }
        return;
    }
    case MEDIA_CTRL_DTMF: {
        printf("DEV_CONTROL_DTMFCODE %zu:", length);
        for (size_t i = 0; i < length; ++i) printf(" %02x", data[i]);
        printf("\n");
        // Only a single key followed by '#' is acted on; it is echoed with status 0, and '9' also
        // turns on talking in the monitor. Longer sequences are printed but not answered.
        if (length == 2 && data[1] == '#') {
            const uint8_t answer[4] = {data[0], '#', 0, 0};
            send_QelTcpCtrlRsp(connection, kind, answer, sizeof answer);
            if (data[0] == '9' && h.monitor_talk_on != nullptr) h.monitor_talk_on();
        }
        return;
    }
    default:
        return;
    }
}

namespace {
// Requests and answers share this form: code, two zero bytes, kind, then at most 128 bytes of data
// from byte 6. data may be null when length is 0.
int send_ctrl(int connection, uint16_t code, uint16_t kind, const uint8_t* data, size_t length)
{
    if (connection <= 0 || length > 128) return -1;
    uint8_t m[6 + 128];
    put16(m, code);
    put16(m + 2, 0);
    put16(m + 4, kind);
    if (length > 0) memcpy(m + 6, data, length);
    return send_all(connection, m, 6 + length) ? 0 : -1;
}
}  // namespace

int send_QelTcpCtrlRsp(int connection, uint16_t kind, const uint8_t* data, size_t length)
{
    return send_ctrl(connection, MEDIA_TCP_CTRL_RSP, kind, data, length);
}

int send_QelTcpCtrlReq(int connection, uint16_t kind, const uint8_t* data, size_t length)
{
    return send_ctrl(connection, MEDIA_TCP_CTRL_REQ, kind, data, length);
}

void media_link_reset() { rx.count = 0; }

// Does not wait for data, so it suits a loop that has other work. It discards an answer found at
// the front, so it must not be called between sending a request and reading its answer.
void RecvTry_QelTcpCtrlReq(int connection)
{
    if (connection <= 0) return;
    // Bytes left over from an earlier exchange can already hold a whole request, so they are
    // looked at even if nothing new arrived.
    if (rx_fill(connection, 0) > 0 || rx.count > 0) rx_take_controls(connection);
    // Anything else at the front now came unasked: drop it with a line.
    if (rx.count >= 2 && get16(rx.bytes) != MEDIA_TCP_CTRL_REQ) {
        printf("media proxy: %zu unasked bytes dropped\n", rx.count);
        rx.count = 0;
    }
}

int Api_media_transfer_cennect_req(const char* host, const char* text1, const char* text2, const char* text3,
                                   int* audio_port)
{
    const int s = open_link(host);
    if (s < 0) return 0;
    if (!register_on(s, text1, text2, text3, audio_port)) {
        close_later(s);
        return 0;
    }
    return s;
}

// Registers again on a link that is already open. On failure the connection is closed here, so
// after a 0 the caller must neither use nor close the old descriptor.
int Api_media_transfer_account_req(int connection, const char* text1, const char* text2, const char* text3,
                                   int* audio_port)
{
    if (connection <= 0) return 0;
    if (!register_on(connection, text1, text2, text3, audio_port)) {
        close_later(connection);
        return 0;
    }
    return connection;
}

// The returned socket says only that the exchange worked; the proxy's verdict is in *result and
// may be nonzero on an open link. The caller owns the socket and ends it with
// Api_media_transfer_discennect.
int Api_device_connect_push_req(const char* host, const char* text1, const char* text2, const char* text3,
                                int* result)
{
    const int s = open_link(host);
    if (s < 0) return 0;
    uint8_t m[MEDIA_PUSH_LEN];
    media_push_encode(text1, text2, text3, m);
    if (!wait_writable(s, 3000) || !send_all(s, m, sizeof m)) {
        printf("send error\n");
        close_later(s);
        return 0;
    }
    size_t length = 0;
    const int r = rx_answer(s, MEDIA_TCP_PUSH_RSP, MEDIA_PUSH_RSP_LEN, &length, nullptr);
    int value = -1;
    if (r != 1 || !media_push_answer(rx.bytes, length, &value)) {
        printf("recv error\n");
        close_later(s);
        return 0;
    }
    rx_drop(length);
    printf("Api_device_connect_push_req result: %d\n", value);
    if (result != nullptr) *result = value;
    return s;
}

void Api_media_transfer_discennect(int connection)
{
    if (connection <= 0) return;
    close_later(connection);
}

// Sends one pack and waits for its answer, so packs never overlap on the link. Only result 0 is
// success. A failure leaves the connection open, and closing it is up to the caller.
int Api_media_transfer_store_push_req(int connection, int zero, uint16_t pack_index, uint16_t length,
                                      const Media_Pack_Record& record)
{
    (void)zero;
    if (connection <= 0) return -1;
    Media_Pack_Record r = record;
    // The length argument overrides the one in the record, which is why a copy is made.
    // media_store_encode then checks the new value.
    r.length = length;
    // Static, so two threads must not send packs at the same time.
    static uint8_t m[MEDIA_POP_RSP_MAX];
    const size_t n = media_store_encode(pack_index, r, m);
    if (n == 0) return -1;
    if (!wait_writable(connection, 3000)) {
        printf("send error11\n");
        return -1;
    }
    if (!send_all(connection, m, n)) {
        printf("send error00\n");
        return -1;
    }
    size_t got = 0;
    int other = 0;
    const int a = rx_answer(connection, MEDIA_TCP_STORE_RSP, MEDIA_STORE_RSP_LEN, &got, &other);
    if (a == 0) {
        printf("recv error11\n");
        return -1;
    }
    if (a == -1) {
        printf("recv error00\n");
        return -1;
    }
    int result = -1;
    if (a == 1) {
        media_store_answer(rx.bytes, got, &result);
        rx_drop(got);
        if (result == 0) return 0;
    } else {
        rx.count = 0;
    }
    printf("!!!!!!!!!!!!!send and recv over num:%zu,cmd_type:%04x,result=%d\n", got, a == 1 ? 0x1021 : other,
           result);
    return -1;
}

// Gives 255 when the file cannot be opened, 254 without a connection and 253 when a pack fails;
// the remaining packs are then not sent. The file is read whole first because each pack carries
// the total size and count. An empty file makes no packs and gives 0.
int send_onejpg_to_ser(int connection, const char* path)
{
    std::vector<uint8_t> file;
    {
        FILE* f = plat_fopen(path, "rb");
        if (f == nullptr) return 255;
        uint8_t block[4096];
        size_t n;
        while ((n = fread(block, 1, sizeof block, f)) > 0) file.insert(file.end(), block, block + n);
        fclose(f);
    }
    if (connection <= 0) return 254;
    static std::mt19937 random_ids{std::random_device{}()};
    // One id for all packs of a picture; recv_onejpg_from_ser uses it to notice a pack that
    // belongs to another one.
    const uint16_t id = static_cast<uint16_t>(random_ids());
    const int total = media_pack_count(static_cast<uint32_t>(file.size()));
    printf("0000000000send_onejpg_to_ser:total_pack=%d,rand=%d\n", total, id);
    printf("send_onejpg_to_ser start %llu ms\n", static_cast<unsigned long long>(plat_mono_ms()));
    static Media_Pack_Record r;
    for (int i = 0; i < total; ++i) {
        const size_t at = static_cast<size_t>(i) * MEDIA_PACK_DATA_MAX;
        // Each pack is full except perhaps the last: a file of 2 x MEDIA_PACK_DATA_MAX + 10 bytes
        // goes out as two full packs and one of 10 bytes.
        const size_t n = file.size() - at < MEDIA_PACK_DATA_MAX ? file.size() - at : MEDIA_PACK_DATA_MAX;
        r.random_id = id;
        r.file_size = static_cast<uint32_t>(file.size());
        r.pack_count = static_cast<uint16_t>(total);
        r.pack_number = static_cast<uint16_t>(i);
        r.length = static_cast<uint16_t>(n);
        memcpy(r.data, file.data() + at, n);
        const uint16_t index = i == total - 1 ? MEDIA_LAST_PACK : static_cast<uint16_t>(i);
        if (Api_media_transfer_store_push_req(connection, 0, index, r.length, r) != 0) return 253;
    }
    printf("send_onejpg_to_ser end %llu ms\n", static_cast<unsigned long long>(plat_mono_ms()));
    return 0;
}

int Api_media_transfer_store_pop_req(int connection, uint16_t pack_index, Media_Pack_Record* record)
{
    if (connection <= 0) return -1;
    uint8_t m[MEDIA_POP_LEN] = {};
    put16(m, MEDIA_TCP_STORE_POP);
    put16(m + 4, pack_index);
    if (!wait_writable(connection, 3000) || !send_all(connection, m, sizeof m)) return -1;
    size_t got = 0;
    const int a = rx_answer(connection, MEDIA_TCP_POP_RSP, 0, &got, nullptr);
    if (a != 1) {
        // Clears the foreign message so that the next request does not stop at it again.
        if (a == -2) rx.count = 0;
        return -1;
    }
    const bool ok = media_pop_answer(rx.bytes, got, record, &got);
    rx_drop(got);
    return ok ? 0 : -1;
}

// Fetches the packs in order and writes the file only when the picture is complete, so a failed
// transfer leaves an existing file at path alone. 254 is no connection, 253 a failed request, 252
// packs that do not fit together, 251 a failed write.
int recv_onejpg_from_ser(int connection, const char* path)
{
    if (connection <= 0) return 254;
    static Media_Pack_Record r;
    std::vector<uint8_t> file;
    uint16_t id = 0;
    uint16_t count = 0;
    for (uint16_t i = 0;; ++i) {
        if (Api_media_transfer_store_pop_req(connection, i, &r) != 0) return 253;
        // The first pack sets the id and count that the later ones must repeat. A count of 0 is
        // refused below, since the end test could not match it.
        if (i == 0) {
            id = r.random_id;
            count = r.pack_count;
        }
        if (r.random_id != id || r.pack_number != i || r.pack_count != count || count == 0) return 252;
        file.insert(file.end(), r.data, r.data + r.length);
        // i + 1 is computed as int, so it does not wrap: a count of 65535 ends the loop at i =
        // 65534.
        if (i + 1 == count) break;
    }
    if (file.size() != r.file_size) return 252;
    std::string text(file.begin(), file.end());
    return plat_write_file_atomic(path, text.data(), text.size(), 0644) == 0 ? 0 : 251;
}

// Reads key=value lines from the test configuration, registers with the server named there, sends
// one unlock request and disconnects without waiting for the answer. Without a server nothing is
// sent and the result is -1.
int tcpCONTROL_UNLOCK_test()
{
    std::string server, t1, t2, t3;
    if (FILE* f = plat_fopen(MEDIA_TEST_CFG, "r")) {
        char line[128];
        while (fgets(line, sizeof line, f) != nullptr) {
            line[strcspn(line, "\r\n")] = '\0';
            const char* eq = strchr(line, '=');
            if (eq == nullptr) continue;
            const std::string key(line, static_cast<size_t>(eq - line));
            std::string value(eq + 1);
            if (value.size() > 20) value.resize(20);
            if (key == "server") server = value;
            else if (key == "text1") t1 = value;
            else if (key == "text2") t2 = value;
            else if (key == "text3") t3 = value;
        }
        fclose(f);
    }
    if (server.empty()) {
        printf("media proxy test: no test server set (%s)\n", MEDIA_TEST_CFG);
        return -1;
    }
    int port = 0;
    const int s = Api_media_transfer_cennect_req(server.c_str(), t1.c_str(), t2.c_str(), t3.c_str(), &port);
    if (s <= 0) return -1;
    // Lock number 1, low byte first, as the unlock handler reads it.
    const uint8_t lock[2] = {1, 0};
    const int r = send_QelTcpCtrlReq(s, MEDIA_CTRL_UNLOCK, lock, sizeof lock);
    Api_media_transfer_discennect(s);
    return r;
}
