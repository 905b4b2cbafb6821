// Account server link: the record codec and check word, the exchange with
// the account server on TCP 8848, the host-name look-up with its time-out
// and the TCP connect with its time-out.
#include "net/registry/account_server.h"

#include "base/util/util_net.h"
#include "platform/plat_net.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The limit counts characters without the ending NUL. Lookup::host is one byte larger for that
// NUL, and parse_remote_server refuses longer names before copying, so the field and the check
// both depend on this value.
constexpr size_t kHostMax = 64;
constexpr int kLookupPollMs = 100;
constexpr int kLookupWaitMs = 3000;
// Each abandoned worker keeps a thread and a Lookup record until its resolver call returns. This
// cap keeps them from piling up when the name server does not answer.
constexpr int kMaxAbandoned = 4;
// Applied separately to the connect, to the socket's send and receive time-outs and to the whole
// answer, so one exchange may last longer than this in total.
constexpr int kExchangeSeconds = 3;

// Connections made by connect_send_to_server since start.
std::atomic<int> connection_count{0};
// Look-up workers given up and still running.
std::atomic<int> abandoned_workers{0};

// Overwrites memory that held a password, in a way the compiler keeps.
void wipe(void* p, size_t n)
{
    // Writes through a volatile pointer count as visible effects. A plain memset on a buffer that
    // is not read again could be dropped as a dead store.
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    while (n-- > 0) *b++ = 0;
}

// Writing byte by byte fixes the wire order whatever the processor's own order: 0x12345678 goes
// out as 78 56 34 12. The pointer needs no alignment, which matters for words at any offset of a
// record.
void put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t get32(const uint8_t* p)
{
    // Each byte is widened to uint32_t before its shift. Left as a promoted int, a top byte of
    // 0x80 or more would be shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// A text into a NUL-padded field of width bytes (cut to fit, as the
// field's copy does on the server's side too: no terminator is promised).
void put_text(char* field, size_t width, const char* text)
{
    // Clearing the whole field first gives the padding, so "abc" in a 16-byte field is followed by
    // 13 NULs and a null text leaves the field all NUL. No leftover stack bytes reach the wire or
    // the check word.
    memset(field, 0, width);
    if (text == nullptr) return;
    // strnlen stops at the field width, so a 16-character password fills its 16 bytes with no NUL.
    // Readers of such a field must go by its width, not by strlen.
    size_t n = strnlen(text, width);
    memcpy(field, text, n);
}

// Host milliseconds for a unit interval, rounded up, for poll.
int host_poll_ms(int64_t unit_ms)
{
    if (unit_ms <= 0) return 0;
    // Rounding up keeps a remainder below one millisecond from becoming 0, which would make poll
    // return at once, before the deadline. A converted interval of 1500 us gives (1500 + 999) /
    // 1000 = 2 ms.
    int64_t ms = (plat_host_us(unit_ms * 1000) + 999) / 1000;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

// The check word's multiplier from the setting; false (with a line) when it
// cannot be read.
bool read_multiplier(uint32_t* multiplier)
{
    FILE* f = plat_fopen(ACCOUNT_SERVER_CFG, "r");
    if (f == nullptr) {
        printf("account server: %s cannot be read (%s)\n", ACCOUNT_SERVER_CFG, strerror(errno));
        return false;
    }
    char line[128];
    bool found = false;
    // Lines that do not start with the key and an equals sign are skipped. The first line that
    // does decides: a bad value there ends the search with a break, and *multiplier stays
    // untouched.
    while (!found && fgets(line, sizeof line, f) != nullptr) {
        const char* p = line;
        while (*p == ' ' || *p == '\t') p++;
        if (strncmp(p, "multiplier", 10) != 0) continue;
        p += 10;
        while (*p == ' ' || *p == '\t') p++;
        if (*p != '=') continue;
        p++;
        while (*p == ' ' || *p == '\t') p++;
        char* end = nullptr;
        // strtoul reports overflow only through errno, so an older error value has to be cleared
        // first. Base 0 lets the prefix choose the notation: 0x10 reads as 16, 010 as 8 and 10 as
        // 10.
        errno = 0;
        unsigned long v = strtoul(p, &end, 0);
        // strtoul accepts a minus sign and wraps the value round, hence the separate test for '-'.
        // The upper bound matters where unsigned long is 64 bits wide.
        if (end == p || errno != 0 || v > 0xFFFFFFFFul || *p == '-') break;
        while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') end++;
        // Only white space may follow the number. A value with trailing text is refused as a
        // whole, not used up to the point where it stopped making sense.
        if (*end != '\0') break;
        *multiplier = static_cast<uint32_t>(v);
        found = true;
    }
    fclose(f);
    if (!found) printf("account server: %s holds no multiplier\n", ACCOUNT_SERVER_CFG);
    return found;
}

// A look-up worker's own record: the caller and the worker share it, and
// whichever of them lets go last frees it.
struct Lookup {
    // Guards done, ok, abandoned and address. The host is written before the worker starts and
    // only read afterwards, so it is read without the lock.
    std::mutex lock;
    char host[kHostMax + 1] = {};
    bool done = false;
    bool ok = false;
    bool abandoned = false;
    uint32_t address = 0;  // network byte order
};

// Lets go of the record: the caller (caller true) or the worker. Frees it
// when the other side has let go already.
void release(Lookup* l, bool caller)
{
    // Both decisions are taken under the lock but carried out after it, because the mutex lives
    // inside the record and must not be destroyed while held. The side that is not last must not
    // touch the record once the lock is dropped.
    bool last = false;
    bool ended_abandoned = false;
    {
        std::lock_guard<std::mutex> g(l->lock);
        if (caller) {
            if (l->done) last = true;
            else {
                l->abandoned = true;
                // Counted while the lock is held, so the worker cannot see abandoned and take
                // itself off the count before it has been added.
                abandoned_workers.fetch_add(1);
            }
        } else {
            l->done = true;
            if (l->abandoned) {
                last = true;
                ended_abandoned = true;
            }
        }
    }
    if (ended_abandoned) {
        // The host text belongs to the record, so this line has to come before the delete below.
        printf("parse_remote_server: the abandoned look-up of %s ended\n", l->host);
        fflush(stdout);
        abandoned_workers.fetch_sub(1);
    }
    if (last) delete l;
}

// Gives callers a defined address on failure instead of an unset one. The number is in host byte
// order and the text is made from the network-order value, matching what parse_remote_server
// delivers on success. Either pointer may be null.
void fail_address(uint32_t* address, char* text)
{
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    if (address != nullptr) *address = INADDR_LOOPBACK;
    if (text != nullptr) ConvertIpInt2IpStr(loopback, text);
}

int set_blocking(int fd, bool blocking)
{
    // The current flags are read first so that only O_NONBLOCK changes and the descriptor's other
    // status flags survive.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        fprintf(stderr, "Get flags error:%s\n", strerror(errno));
        return -1;
    }
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (fcntl(fd, F_SETFL, flags) < 0) {
        fprintf(stderr, "Set flags error:%s\n", strerror(errno));
        return -1;
    }
    return 0;
}

}  // namespace

// This length also selects the layout: the encoder, the decoder and remote_account_manage test for
// 28 and 64 instead of listing commands again. A new command with one of these lengths therefore
// inherits that layout, and 0 marks an unknown command.
size_t account_record_length(uint32_t command)
{
    switch (command) {
    case ACCOUNT_CMD_REGISTER:
    case ACCOUNT_CMD_REGISTER_CHECK: return 28;
    case ACCOUNT_CMD_CREATE:
    case ACCOUNT_CMD_CLEAR_URL:
    case ACCOUNT_CMD_RESTORE_PSW: return 48;
    case ACCOUNT_CMD_CHANGE_PSW: return 64;
    default: return 0;
    }
}

size_t account_record_encode(const Account_Tcp_Record& r, uint8_t* out)
{
    const size_t n = account_record_length(r.command);
    if (n == 0) return 0;
    // Only the record's n bytes are cleared and written. Anything in the buffer beyond them is
    // left alone and must not be sent.
    memset(out, 0, n);
    put32(out, r.command);
    put32(out + 4, static_cast<uint32_t>(r.result));
    if (n == 28) {
        memcpy(out + 8, r.account, 16);
        put32(out + 24, r.number);
        return n;
    }
    memcpy(out + 8, r.account, 20);
    memcpy(out + 28, r.password, 16);
    if (n == 64) memcpy(out + 44, r.new_password, 16);
    // The check word is the last word of both longer layouts, so n - 4 gives offset 44 for 48
    // bytes and 60 for 64 bytes.
    put32(out + n - 4, r.check);
    return n;
}

bool account_record_decode(uint32_t command, const uint8_t* b, size_t length, Account_Tcp_Record* r)
{
    const size_t n = account_record_length(command);
    // Tested before *r is touched, so a refused record leaves the caller's structure as it was.
    if (n == 0 || length != n || b == nullptr || r == nullptr) return false;
    *r = Account_Tcp_Record{};
    r->command = get32(b);
    r->result = static_cast<int32_t>(get32(b + 4));
    if (n == 28) {
        memcpy(r->account, b + 8, 16);
        r->number = get32(b + 24);
        return true;
    }
    // The texts are copied at full width and may lack a terminator, so a caller must not treat
    // them as ordinary C strings.
    memcpy(r->account, b + 8, 20);
    memcpy(r->password, b + 28, 16);
    if (n == 64) memcpy(r->new_password, b + 44, 16);
    r->check = get32(b + n - 4);
    return true;
}

uint32_t calculate_checksum(const uint8_t* bytes, size_t count, uint32_t multiplier)
{
    uint32_t sum = 0;
    // Bytes are unsigned, so 0xFF adds 255, not -1. For bytes 1, 2, 3 and multiplier 10 the result
    // is 6 * 10 = 60. Null bytes count as an empty input and give 0.
    for (size_t i = 0; bytes != nullptr && i < count; i++) sum += bytes[i];
    return sum * multiplier;
}

int account_answer_result(int command, int exchange, const uint8_t* answer, size_t length, uint32_t multiplier,
                          int32_t* state)
{
    if (state != nullptr) *state = 0;
    const size_t n = account_record_length(static_cast<uint32_t>(command));
    if (n == 0) return command;
    if (command == ACCOUNT_CMD_REGISTER || command == ACCOUNT_CMD_REGISTER_CHECK) {
        // The registration layout has no check word, so eight bytes, enough for the command and
        // result words, are all that is needed here.
        if (exchange != 0 || answer == nullptr || length < 8) return -1;
        const int32_t second = static_cast<int32_t>(get32(answer + 4));
        if (state != nullptr) *state = second;
        return second == 0 ? 0 : 1;
    }
    // The local failure codes differ by command because the servers' own codes do: restore uses -1
    // to -3, so -4 and -5 are free, while the other commands use up to -4 and need -5 and -6.
    const int unreachable = command == ACCOUNT_CMD_RESTORE_PSW ? -4 : -5;
    const int bad_check = command == ACCOUNT_CMD_RESTORE_PSW ? -5 : -6;
    if (exchange != 0 || answer == nullptr || length != n) return unreachable;
    const int32_t second = static_cast<int32_t>(get32(answer + 4));
    // Stored before the check word is compared, so the caller can still print the server's word
    // when the answer is then refused.
    if (state != nullptr) *state = second;
    // Covers every byte before the last word. With a 48-byte answer, bytes 0 to 43 are summed and
    // compared with the word at 44.
    if (calculate_checksum(answer, n - 4, multiplier) != get32(answer + n - 4)) return bad_check;
    return second;
}

void printf_change_divert_psw_result(int result, const char* host)
{
    const char* h = host != nullptr ? host : "";
    switch (result) {
    case 0: printf("change password[%s],modified current account password ok!\n", h); break;
    case -1: printf("change password[%s],server notified that request package checksum err!\n", h); break;
    case -2: printf("change password[%s],current account just not exist, CANNOT modify password!\n", h); break;
    case -3: printf("change password[%s],current account password error, CANNOT modify password!\n", h); break;
    case -4: printf("change password[%s],database operating err!\n", h); break;
    case -5: printf("change password[%s],CANNOT connect to server!\n", h); break;
    case -6: printf("change password[%s],received package checksum err!\n", h); break;
    default: break;
    }
}

void printf_clear_url_result(int result, const char* host)
{
    const char* h = host != nullptr ? host : "";
    // Zero and positive results are a count of cleared locations, not a code, so they are handled
    // before the switch; a result of 3 prints as "clear locations[3] ok!".
    if (result >= 0) {
        printf("clear url[%s],clear locations[%d] ok!\n", h, result);
        return;
    }
    switch (result) {
    case -1: printf("clear url[%s],server notified that request package checksum err!\n", h); break;
    case -2: printf("clear url[%s],current account just not exist, CANNOT clear location!\n", h); break;
    case -3: printf("clear url[%s],current account password error, CANNOT clear location!\n", h); break;
    case -4: printf("clear url[%s],database operating err!\n", h); break;
    case -5: printf("clear url[%s],CANNOT connect to server!\n", h); break;
    case -6: printf("clear url[%s],received package checksum err!\n", h); break;
    default: break;
    }
}

// The codes are numbered differently from the two functions above: 1 is a success here, -3 is the
// database error and -4 the unreachable server. Lines must not be copied between the switches
// without renumbering.
void printf_restore_default_psw_result(int result, const char* host)
{
    const char* h = host != nullptr ? host : "";
    switch (result) {
    case 0: printf("restore_default_psw[%s],account exist, restore account password ok!\n", h); break;
    case 1: printf("restore_default_psw[%s],account NOT exist, CREATE one new account ok!\n", h); break;
    case -1: printf("restore_default_psw[%s],server notified that request package checksum err!\n", h); break;
    case -2: printf("restore_default_psw[%s],account exist, ALREADY default password!\n", h); break;
    case -3: printf("restore_default_psw[%s],database operating err!\n", h); break;
    case -4: printf("restore_default_psw[%s],CANNOT connect to server!\n", h); break;
    case -5: printf("restore_default_psw[%s],received package checksum err!\n", h); break;
    default: break;
    }
}

int remote_account_manage(int command, const char* host, const char* account, const char* password,
                          const char* new_password)
{
    if (host == nullptr || host[0] == '\0') return -1;
    const size_t n = account_record_length(static_cast<uint32_t>(command));
    if (n == 0) return command;
    const bool registration = n == 28;

    uint32_t multiplier = 0;
    // Read before the look-up and the connection, so a missing setting ends the call with nothing
    // sent. Registration commands carry no check word and work without the setting.
    if (!registration && !read_multiplier(&multiplier)) {
        printf("remote_account_manage[%s],cmd=%d,no check-word setting, nothing sent\n", host, command);
        fflush(stdout);
        return -1;
    }

    Account_Tcp_Record record;
    record.command = static_cast<uint32_t>(command);
    if (registration) {
        put_text(record.account, 16, account);
        // The number is the decimal value of the second text (atoi's reading).
        record.number = static_cast<uint32_t>(password != nullptr ? strtol(password, nullptr, 10) : 0);
    } else {
        put_text(record.account, sizeof record.account, account);
        put_text(record.password, sizeof record.password, password);
        if (command == ACCOUNT_CMD_CHANGE_PSW)
            put_text(record.new_password, sizeof record.new_password, new_password);
    }
    uint8_t request[ACCOUNT_RECORD_MAX];
    account_record_encode(record, request);
    // Computed over the encoded bytes, so it covers the padding and the zero result word exactly
    // as they are sent. It replaces the zero the encoder wrote from record.check.
    if (!registration) put32(request + n - 4, calculate_checksum(request, n - 4, multiplier));
    // The password now lives only in request, which is wiped on both ways out below.
    wipe(&record, sizeof record);

    uint32_t address = 0;
    char text[NET_IP_STR_SIZE] = {};
    if (parse_remote_server(host, &address, text) != 0) {
        wipe(request, sizeof request);
        printf("remote_account_manage[%s],parse_remote_server err!\n", host);
        fflush(stdout);
        return -1;
    }

    uint8_t answer[ACCOUNT_RECORD_MAX] = {};
    // Goes in as the number of bytes expected and comes back as the number received; an answer has
    // the same length as its request.
    size_t answer_size = n;
    const int exchange = connect_send_to_server(text, ACCOUNT_SERVER_PORT, request, n, answer, &answer_size);
    wipe(request, sizeof request);
    int32_t state = 0;
    const int result = account_answer_result(command, exchange, answer, exchange == 0 ? answer_size : 0, multiplier,
                                             &state);
    // The longer answer layouts have password fields too, so the answer is wiped like the request.
    wipe(answer, sizeof answer);
    // The value printed as ret is the result of the transport exchange, while the function returns
    // the interpreted result. A line with ret=0 can therefore go with a negative return value.
    printf("remote_account_manage[%s][%s],cmd=%d,ret=%d,state=%d\n", host, text, command, exchange, state);
    if (command == ACCOUNT_CMD_CHANGE_PSW) printf_change_divert_psw_result(result, host);
    else if (command == ACCOUNT_CMD_CLEAR_URL) printf_clear_url_result(result, host);
    else if (command == ACCOUNT_CMD_RESTORE_PSW) printf_restore_default_psw_result(result, host);
    fflush(stdout);
    return result;
}

void* task_gethostbyname_process(void* arg)
{
    Lookup* l = static_cast<Lookup*>(arg);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
#ifndef UNIT_BOARD
    // Simulator runs in the host's own namespace never send a query out.
    if (!plat_in_own_netns()) hints.ai_flags |= AI_NUMERICHOST;
#endif
    addrinfo* list = nullptr;
    const int r = getaddrinfo(l->host, nullptr, &hints, &list);
    uint32_t address = 0;
    bool ok = false;
    if (r == 0) {
        for (addrinfo* a = list; a != nullptr && !ok; a = a->ai_next)
            if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
                address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
                ok = true;
            }
        freeaddrinfo(list);
    }
    {
        std::lock_guard<std::mutex> g(l->lock);
        l->ok = ok;
        l->address = address;
    }
    release(l, false);
    return nullptr;
}

int parse_remote_server_abandoned() { return abandoned_workers.load(); }

int parse_remote_server(const char* host, uint32_t* address, char* text)
{
    if (host == nullptr || strnlen(host, kHostMax + 1) > kHostMax || host[0] == '\0') {
        printf("parse_remote_server error\n");
        fail_address(address, text);
        return -1;
    }
    uint32_t ip = 0;
    // A dotted address is answered here without a thread, so it still works when the limit on
    // abandoned workers has been reached.
    if (ConvertIpStr2IpInt(host, &ip) == 0) {
        if (address != nullptr) *address = ntohl(ip);
        if (text != nullptr) ConvertIpInt2IpStr(ip, text);
        return 0;
    }
    if (abandoned_workers.load() >= kMaxAbandoned) {
        printf("parse_remote_server: %d look-ups still hang, %s not looked up\n", kMaxAbandoned, host);
        printf("parse_remote_server error\n");
        fail_address(address, text);
        return -1;
    }
    Lookup* l = new Lookup;
    // The worker may outlive this call and the caller's string, so it gets its own copy. The
    // length test above guarantees that the text and its NUL fit.
    memcpy(l->host, host, strlen(host) + 1);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins the worker, so it has to be detached for its thread resources to be given back
    // when it ends.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int started = pthread_create(&thread, &attr, task_gethostbyname_process, l);
    pthread_attr_destroy(&attr);
    if (started != 0) {
        // No worker exists to share the record, so it is deleted directly. Calling release would
        // count an abandoned worker that never ran.
        delete l;
        printf("Create task_gethostbyname pthread error! \n");
        fail_address(address, text);
        return -1;
    }
    bool ok = false;
    uint32_t found = 0;
    // The record is examined before each sleep and once more at the limit: 30 sleeps of 100 ms,
    // with checks at 0, 100 and so on up to 3000 ms. The lock is not held while sleeping, so the
    // worker can finish.
    for (int waited = 0;; waited += kLookupPollMs) {
        {
            std::lock_guard<std::mutex> g(l->lock);
            if (l->done) {
                ok = l->ok;
                found = l->address;
                break;
            }
        }
        if (waited >= kLookupWaitMs) break;
        plat_sleep_ms(kLookupPollMs);
    }
    // From here on the record may be gone, which is why ok and found were copied out. If the
    // worker finishes between the last check and this call, the record is freed here and the
    // look-up still counts as failed.
    release(l, true);
    if (!ok) {
        printf("parse_remote_server error\n");
        fail_address(address, text);
        return -1;
    }
    if (address != nullptr) *address = ntohl(found);
    if (text != nullptr) ConvertIpInt2IpStr(found, text);
    return 0;
}

int connect_with_timeout(const char* address, int port, int seconds, int* socket_out)
{
    // Set first, so every early return below leaves -1 with the caller.
    if (socket_out != nullptr) *socket_out = -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (address == nullptr || port <= 0 || port > 0xFFFF || inet_pton(AF_INET, address, &sa.sin_addr) != 1) {
        printf("connect failed, error:%s.\n", strerror(EINVAL));
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        printf("create socket failed\n");
        return -1;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        printf("Setsockopt SOL_SOCKET::SO_REUSEADDR Failure!\n");
        close(fd);
        return -1;
    }
    // On a blocking socket connect could wait for the system's own, much longer limit.
    // Non-blocking, it returns EINPROGRESS and the wait is done by poll.
    if (set_blocking(fd, false) != 0) {
        close(fd);
        return -1;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        printf("Connect success\n");
        // Without a place to store the socket the call only tells whether the connection can be
        // made, and the descriptor is closed so it does not leak.
        if (socket_out != nullptr) *socket_out = fd;
        else close(fd);
        return 0;
    }
    if (errno != EINPROGRESS) {
        printf("connect failed, error:%s.\n", strerror(errno));
        close(fd);
        return -1;
    }
    printf("Doing connection.\n");
    // poll in place of select: a descriptor past FD_SETSIZE stays safe.
    pollfd p{fd, POLLIN | POLLOUT, 0};
    int rc;
    // A fixed end time lets the loop recompute what is left after a signal, so repeated
    // interruptions do not lengthen the wait. Zero or negative seconds make poll check just once.
    const int64_t deadline = plat_mono_ms() + static_cast<int64_t>(seconds > 0 ? seconds : 0) * 1000;
    do {
        rc = poll(&p, 1, host_poll_ms(deadline - plat_mono_ms()));
    } while (rc < 0 && errno == EINTR);
    printf("rc is: %d\n", rc);
    if (rc < 0) {
        fprintf(stderr, "connect error:%s\n", strerror(errno));
        close(fd);
        return -1;
    }
    if (rc == 0) {
        fprintf(stderr, "Connect timeout.\n");
        close(fd);
        return -1;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // A failed connect also wakes poll, so readiness alone does not prove success; SO_ERROR holds
    // the real outcome. If it cannot be read, its errno is treated as the connection's error.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0 || (p.revents & POLLOUT) == 0) {
        // ECONNREFUSED only supplies a text for the case where the socket reports no error but is
        // not writable either.
        fprintf(stderr, "connect error:%s\n", strerror(err != 0 ? err : ECONNREFUSED));
        close(fd);
        return -1;
    }
    printf("Connect success\n");
    if (socket_out != nullptr) *socket_out = fd;
    else close(fd);
    return 0;
}

int connect_send_to_server(const char* address, int port, const uint8_t* data, size_t length, uint8_t* answer,
                           size_t* answer_size)
{
    int fd = -1;
    if (connect_with_timeout(address, port, kExchangeSeconds, &fd) != 0) {
        printf("connect error\n");
        return 1;
    }
    // The send loop below treats EAGAIN as a failure. On a non-blocking socket a full send buffer
    // would end the exchange at once instead of waiting for the send time-out.
    if (set_blocking(fd, true) != 0) {
        close(fd);
        return -1;
    }
    const int64_t timeout_us = plat_host_us(static_cast<int64_t>(kExchangeSeconds) * 1000000);
    timeval tv{};
    // A timeval needs whole seconds and the microseconds left over: 2500000 us becomes 2 and
    // 500000.
    tv.tv_sec = static_cast<time_t>(timeout_us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(timeout_us % 1000000);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    printf("connect %d times ok! [server:%s]\n", connection_count.fetch_add(1) + 1, address);

    size_t sent = 0;
    while (sent < length) {
        // send may take only part of the data, so each round continues from what was accepted.
        // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a
        // SIGPIPE that could end the process.
        ssize_t w = send(fd, data + sent, length - sent, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        sent += static_cast<size_t>(w);
    }
    if (sent < length) {
        printf("send error\n");
        close(fd);
        return 2;
    }
    printf("1-------------------------------------------\n");

    int result = 0;
    if (answer != nullptr && answer_size != nullptr) {
        // The whole answer record, however the network cuts it, within the time-out.
        const size_t wanted = *answer_size;
        size_t got = 0;
        // One deadline covers the whole answer, so a server that delivers single bytes slowly
        // cannot extend the wait with each one.
        const int64_t deadline = plat_mono_ms() + static_cast<int64_t>(kExchangeSeconds) * 1000;
        while (got < wanted) {
            const int64_t left = deadline - plat_mono_ms();
            if (left <= 0) break;
            pollfd p{fd, POLLIN, 0};
            int rc = poll(&p, 1, host_poll_ms(left));
            if (rc < 0 && errno == EINTR) continue;
            if (rc <= 0) break;
            // Asks only for what is still open. If 20 bytes of a 48-byte answer arrive first, the
            // next call reads at most 28 to answer + 20, so the buffer is not overrun.
            ssize_t r = recv(fd, answer + got, wanted - got, 0);
            if (r < 0 && errno == EINTR) continue;
            // Zero means the server closed the connection. Bytes received so far stay counted, and
            // the shortfall becomes result 3 below.
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        printf("2-------------------------------------------\n");
        *answer_size = got;
        if (got < wanted) {
            printf("recv error\n");
            result = 3;
        } else {
            printf("send and recv over\n");
        }
    } else {
        printf("send over\n");
    }
    plat_sleep_ms(10);
    close(fd);
    return result;
}
