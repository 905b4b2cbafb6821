// account_server: a test account server for the unit's account server link.
// Speaks the account records on TCP (port 8848): accounts come from a file
// of mode 0600, the check word's multiplier from an option; every request
// gets the server's result code, with faults a test can set on the command
// line or change on standard input ("fault NAME", "fault none"). Logs one
// line per connection on standard output, passwords only as their lengths.
// The record layout is written here afresh, not shared with the unit, so a
// fault in the unit's codec cannot hide behind the same fault in its peer.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// These fault names are matched as plain strings in parse_fault, decide and serve, so a new fault
// needs a line here as well as its name there.
const char* kUsage =
    "usage: account_server --accounts FILE [--addr A] [--port P] [--multiplier M] [--fault F]\n"
    "  --accounts FILE  one account a line: <account> <password> <locations>; '#' begins a comment;\n"
    "                   the file must be of mode 0600 (no access for group or others)\n"
    "  --addr A         IPv4 address to listen on (0.0.0.0)\n"
    "  --port P         TCP port (8848)\n"
    "  --multiplier M   the check word's multiplier, decimal or 0x hex (0x9E3779B1)\n"
    "faults (also \"fault F\" on standard input; \"fault none\" clears it):\n"
    "  answer-check     the answer carries a wrong check word\n"
    "  request-check    the server says the request's check word was wrong (result -1)\n"
    "  db-error         the server's database fails (-4; -3 for command 6)\n"
    "  silent           the request gets no answer; the connection stays open\n"
    "  close            the connection is closed once the request came, without an answer\n"
    "  split:N          the answer leaves in N pieces, 20 ms apart\n"
    "  slow:MS          the answer waits MS milliseconds\n";

// The locations number is what command 5 returns and sets back to 0. Changes live in memory only:
// the accounts file is never written, so a restart brings its contents back.
struct Account {
    std::string password;
    long locations = 0;
};

// The value is the number of pieces for "split" and the milliseconds for "slow". It stays 0 for
// the other faults, and the log line leaves a 0 out.
struct Fault {
    std::string name = "none";
    long value = 0;
};

// Each connection runs on its own thread and standard input on another, so they take this lock.
// main fills the same data without it, before the first thread starts. The multiplier needs no
// lock because nothing changes it after that.
std::mutex lock;  // accounts, fault, output
std::map<std::string, Account> accounts;
Fault fault;
uint32_t multiplier = 0x9E3779B1u;
int connections = 0;

// Lowest byte first, whatever the host's order: 0x01020304 is stored as 04 03 02 01, and a result
// of -1 as four bytes FF.
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The casts come before the shifts because a byte of 0x80 or more shifted by 24 as an int would
// reach the sign bit.
uint32_t get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The byte sum times the multiplier, modulo 2^32: bytes 1, 2, 3 with multiplier 16 give 6 * 16 =
// 96. The largest record sums 60 bytes, at most 15300, so only the product can wrap.
uint32_t check_word(const uint8_t* p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; i++) sum += p[i];
    return sum * multiplier;
}

// A text in a fixed field ends at its first zero byte or at the field's full width, so a password
// of exactly 16 characters needs no terminator.
std::string field(const uint8_t* p, size_t width)
{
    size_t n = 0;
    while (n < width && p[n] != 0) n++;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// The size of the whole record, the 4-byte command included; an answer has the same size as its
// request. 0 marks an unknown command, which serve refuses.
size_t layout(uint32_t command)
{
    switch (command) {
    case 1:
    case 4: return 28;
    case 2:
    case 5:
    case 6: return 48;
    case 3: return 64;
    default: return 0;
    }
}

// Writes *f only on success, so a refused text leaves the fault in force as it was. "split:3"
// gives the name split and the value 3; "split" without a number and "silent:5" with one are both
// refused.
bool parse_fault(const std::string& text, Fault* f)
{
    Fault out;
    out.name = text;
    const auto colon = text.find(':');
    if (colon != std::string::npos) {
        out.name = text.substr(0, colon);
        char* end = nullptr;
        const std::string v = text.substr(colon + 1);
        out.value = strtol(v.c_str(), &end, 10);
        if (v.empty() || *end != '\0' || out.value < 1 || out.value > 60000) return false;
        if (out.name != "split" && out.name != "slow") return false;
    } else if (text != "none" && text != "answer-check" && text != "request-check" && text != "db-error" &&
               text != "silent" && text != "close") {
        return false;
    }
    *f = out;
    return true;
}

bool load_accounts(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        fprintf(stderr, "account_server: %s: %s\n", path, strerror(errno));
        return false;
    }
    // Only the bits of group and others count: 0640 & 077 leaves 040 and is refused, while 0400
    // passes.
    if ((st.st_mode & 077) != 0) {
        fprintf(stderr, "account_server: %s is open to group or others (mode %03o); it must be 0600\n", path,
                static_cast<unsigned>(st.st_mode & 0777));
        return false;
    }
    FILE* f = fopen(path, "r");
    if (f == nullptr) {
        fprintf(stderr, "account_server: %s: %s\n", path, strerror(errno));
        return false;
    }
    char line[256];
    int number = 0;
    bool ok = true;
    while (fgets(line, sizeof line, f) != nullptr) {
        number++;
        std::string s(line);
        const auto hash = s.find('#');
        // Everything from the first '#' goes, even in the middle of a word, so neither a name nor
        // a password in the file can contain one.
        if (hash != std::string::npos) s.resize(hash);
        std::istringstream in(s);
        std::string name, password, extra;
        long locations = 0;
        // A blank line, or one that held only a comment, has no first word and is skipped.
        if (!(in >> name)) continue;
        // The limits 20 and 16 are the widths of the name and password fields that serve reads
        // from the longer records. A fourth word makes the line an error.
        if (!(in >> password >> locations) || (in >> extra) || name.size() > 20 || password.size() > 16 ||
            locations < 0) {
            fprintf(stderr, "account_server: %s line %d: want <account> <password> <locations>\n", path, number);
            ok = false;
            break;
        }
        // A name listed twice keeps the values of its last line.
        accounts[name] = Account{password, locations};
    }
    fclose(f);
    return ok;
}

// Reads exactly n bytes within 5 s; false when the peer closed or was slow.
bool read_all(int fd, uint8_t* p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        pollfd pf{fd, POLLIN, 0};
        // Each wait gets its own 5 s, so a piece that arrives starts the time anew.
        if (poll(&pf, 1, 5000) <= 0) return false;
        ssize_t r = recv(fd, p + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Goes on after a partial send. A failed send drops the rest without a report, and serve then
// closes the connection as usual.
void send_all(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// The server's result for a well-formed request (accounts locked).
int32_t decide(uint32_t command, const std::string& name, const std::string& password, const std::string& fresh,
               bool check_ok, const Fault& f, std::string* what)
{
    auto it = accounts.find(name);
    // The short records carry neither a password nor a check word, so these commands are answered
    // before those tests, and the request-check and db-error faults do not touch them.
    if (command == 1 || command == 4) {
        *what = it != accounts.end() ? "known" : "unknown";
        return it != accounts.end() ? 0 : 1;
    }
    // Tested before the database fault: a request with a wrong check word gets -1 even while
    // db-error is set.
    if (!check_ok || f.name == "request-check") {
        *what = "request check word wrong";
        return -1;
    }
    if (f.name == "db-error") {
        *what = "database error";
        // The codes depend on the command: -3 is the database failure for command 6, but a wrong
        // password for commands 3 and 5.
        return command == 6 ? -3 : -4;
    }
    switch (command) {
    case 2:
        if (it != accounts.end()) {
            *what = "exists";
            return -2;
        }
        accounts[name] = Account{password, 0};
        *what = "created";
        return 0;
    case 3:
    case 5:
        if (it == accounts.end()) {
            *what = "no such account";
            return -2;
        }
        if (it->second.password != password) {
            *what = "wrong password";
            return -3;
        }
        if (command == 3) {
            it->second.password = fresh;
            *what = "password changed";
            return 0;
        } else {
            // The number is copied before it is cleared, since the answer carries the old one: an
            // account with 7 locations answers 7, and the next such request answers 0.
            const long n = it->second.locations;
            it->second.locations = 0;
            *what = "locations cleared";
            return static_cast<int32_t>(n);
        }
    // Sets the password without asking for the old one, unlike command 3, and creates the account
    // when it is absent. The result tells the cases apart: 1 created, -2 nothing to change, 0
    // replaced.
    case 6:
        if (it == accounts.end()) {
            accounts[name] = Account{password, 0};
            *what = "created";
            return 1;
        }
        if (it->second.password == password) {
            *what = "already the default";
            return -2;
        }
        it->second.password = password;
        *what = "restored";
        return 0;
    default: return 0;
    }
}

// Handles one request per connection and owns fd, which every way out closes. The answer is built
// in the request's own buffer, so the fields that are not overwritten go back as they came.
void serve(int fd, std::string peer)
{
    uint8_t b[64] = {};
    Fault f;
    int number = 0;
    {
        std::lock_guard<std::mutex> g(lock);
        // The connection works on its own copy, so a fault typed while it runs takes effect from
        // the next connection on.
        f = fault;
        number = ++connections;
    }
    std::string line = "account_server: connection " + std::to_string(number) + " from " + peer;
    size_t n = 0;
    uint32_t command = 0;
    // The command word must come first because it decides how many more bytes to wait for. n stays
    // 0 when that word did not arrive or is unknown.
    if (!read_all(fd, b, 4) || (n = layout(command = get32(b))) == 0 || !read_all(fd, b + 4, n - 4)) {
        line += n == 0 && command != 0 ? ": unknown command " + std::to_string(command) : ": no whole request";
        std::lock_guard<std::mutex> g(lock);
        printf("%s\n", line.c_str());
        fflush(stdout);
        close(fd);
        return;
    }
    const bool short_layout = n == 28;
    // After the command and the result word, the name starts at byte 8. Short records give it 16
    // bytes, then a number at 24; the longer ones give it 20, then the password at 28 and, in the
    // 64-byte record, the new password at 44.
    const std::string name = field(b + 8, short_layout ? 16 : 20);
    const std::string password = short_layout ? std::string() : field(b + 28, 16);
    const std::string fresh = n == 64 ? field(b + 44, 16) : std::string();
    const bool check_ok = short_layout || check_word(b, n - 4) == get32(b + n - 4);
    std::string what;
    int32_t result = 0;
    {
        // Held for the decision only, not for the sending below, so a slow or silent connection
        // does not hold up the others.
        std::lock_guard<std::mutex> g(lock);
        result = decide(command, name, password, fresh, check_ok, f, &what);
    }
    line += ": cmd=" + std::to_string(command) + " account=" + name;
    if (short_layout) line += " number=" + std::to_string(get32(b + 24));
    else line += " password=<" + std::to_string(password.size()) + " chars>";
    if (n == 64) line += " new=<" + std::to_string(fresh.size()) + " chars>";
    line += std::string(" check=") + (check_ok ? "ok" : "wrong") + " result=" + std::to_string(result) + " (" + what +
            ")";
    if (f.name != "none") line += " fault=" + f.name + (f.value != 0 ? ":" + std::to_string(f.value) : "");
    {
        std::lock_guard<std::mutex> g(lock);
        printf("%s\n", line.c_str());
        fflush(stdout);
    }
    // The close and silent faults act after decide, so a change to the accounts stands although no
    // answer leaves: a creation repeated after "close" gets -2.
    if (f.name == "close") {
        close(fd);
        return;
    }
    if (f.name == "silent") {
        // Held until the unit gives up and closes.
        char sink[64];
        // Input is thrown away until the peer closes or sends nothing for 60 s.
        for (;;) {
            pollfd pf{fd, POLLIN, 0};
            if (poll(&pf, 1, 60000) <= 0) break;
            if (recv(fd, sink, sizeof sink, 0) <= 0) break;
        }
        close(fd);
        return;
    }
    // The result goes in before the check word is computed, because the sum covers it. Short
    // records have no check word, so answer-check leaves them alone.
    put32(b + 4, static_cast<uint32_t>(result));
    if (!short_layout) put32(b + n - 4, check_word(b, n - 4) + (f.name == "answer-check" ? 1 : 0));
    if (f.name == "slow") usleep(static_cast<useconds_t>(f.value) * 1000);
    const size_t pieces = f.name == "split" ? static_cast<size_t>(f.value) : 1;
    size_t sent = 0;
    for (size_t i = 0; i < pieces && sent < n; i++) {
        // The size is rounded up and the last piece takes the rest: 48 bytes under split:5 leave
        // as 10, 10, 10, 10 and 8. With more pieces than bytes each piece is one byte, and the
        // loop stops when all are sent.
        size_t len = i + 1 == pieces ? n - sent : (n + pieces - 1) / pieces;
        if (len > n - sent) len = n - sent;
        send_all(fd, b + sent, len);
        sent += len;
        if (sent < n) usleep(20000);
    }
    memset(b, 0, sizeof b);
    // Let the unit read the answer before the end of the connection.
    shutdown(fd, SHUT_WR);
    char sink[64];
    pollfd pf{fd, POLLIN, 0};
    // Reading on until the peer closes, or is quiet for 5 s, matters because closing a TCP socket
    // with unread input can reset the connection and lose the answer.
    while (poll(&pf, 1, 5000) > 0 && recv(fd, sink, sizeof sink, 0) > 0) {
    }
    close(fd);
}

// Ends with standard input; the server then runs on with the last fault set. Each line is handled
// and answered under the lock, so its output does not mix with the connections' lines.
void read_commands()
{
    char line[128];
    while (fgets(line, sizeof line, stdin) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        std::lock_guard<std::mutex> g(lock);
        Fault f;
        if (s.rfind("fault ", 0) == 0 && parse_fault(s.substr(6), &f)) {
            fault = f;
            printf("account_server: fault %s set\n", s.substr(6).c_str());
        } else if (!s.empty()) {
            printf("account_server: unknown input (want \"fault NAME\")\n");
        }
        fflush(stdout);
    }
}

}  // namespace

// Exit status 2 is for bad arguments, 1 for an accounts file, listening or accept failure.
// Otherwise the accept loop runs until the process is stopped.
int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    const char* accounts_path = nullptr;
    std::string addr = "0.0.0.0";
    long port = 8848;
    // Options come in pairs of name and value, hence the step of 2; help takes no value and is
    // therefore looked for before the value is required.
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (v == nullptr) {
            fputs(kUsage, stderr);
            return 2;
        }
        char* end = nullptr;
        if (a == "--accounts") accounts_path = v;
        else if (a == "--addr") addr = v;
        else if (a == "--port") {
            port = strtol(v, &end, 10);
            if (*end != '\0' || port < 1 || port > 65535) {
                fprintf(stderr, "account_server: --port wants 1..65535\n");
                return 2;
            }
        } else if (a == "--multiplier") {
            errno = 0;
            unsigned long m = strtoul(v, &end, 0);
            // strtoul accepts a minus sign and wraps the number, so the sign is refused by hand.
            // errno catches an overflow where unsigned long has just 32 bits and the range test
            // could not.
            if (*end != '\0' || *v == '-' || errno != 0 || m > 0xFFFFFFFFul) {
                fprintf(stderr, "account_server: --multiplier wants a 32-bit number\n");
                return 2;
            }
            multiplier = static_cast<uint32_t>(m);
        } else if (a == "--fault") {
            if (!parse_fault(v, &fault)) {
                fprintf(stderr, "account_server: unknown fault %s\n%s", v, kUsage);
                return 2;
            }
        } else {
            fputs(kUsage, stderr);
            return 2;
        }
    }
    if (accounts_path == nullptr) {
        fputs(kUsage, stderr);
        return 2;
    }
    if (!load_accounts(accounts_path)) return 1;

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Lets a restarted server bind the port while connections of the previous run are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0) {
        fprintf(stderr, "account_server: cannot listen on %s:%ld: %s\n", addr.c_str(), port, strerror(errno));
        return 1;
    }
    printf("account_server: %zu accounts, listening on %s:%ld\n", accounts.size(), addr.c_str(), port);
    // Output to a pipe is buffered in blocks, so without the flush a program waiting for this line
    // would not see it yet.
    fflush(stdout);
    std::thread(read_commands).detach();
    for (;;) {
        sockaddr_in from{};
        // accept4 overwrites the length, so it is set again for each connection.
        socklen_t len = sizeof from;
        int c = accept4(fd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
        if (c < 0) {
            // A peer that left before it was accepted, or a signal, must not end the server.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            fprintf(stderr, "account_server: accept: %s\n", strerror(errno));
            return 1;
        }
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        // The address is copied into a string because the thread outlives this turn of the loop
        // and its text buffer. From here on serve owns c.
        std::thread(serve, c, std::string(text)).detach();
    }
}
