// file_server: a test file server for download_client. Serves files from a
// folder over the file-server protocol on a chosen address and port, one
// connection at a time, with faults that can be scripted on the command
// line. Logs every request on stdout, one line each.
#include "base/util/md5.h"
#include "download_client/file_download_msg.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Parses the command line into one global set of options, then serves TCP clients one after
// another, answering their file, block and end requests until each connection closes. A file
// request loads the whole file into memory with its MD5 and block count, and later block requests
// on that connection are cut from this copy. Answers are built as lists of packed messages and
// leave through send_answer, where the delay, merge and split faults act. The other faults act
// while a request is handled or its reply is built.
const char* kUsage =
    "usage: file_server [--addr A] [--port P] [--dir D] [--block-size N] [--burst N]\n"
    "                   [--name TEXT] [--fault F]...\n"
    "  --addr A        IPv4 address to listen on (127.0.0.1)\n"
    "  --port P        TCP port (8849)\n"
    "  --dir D         folder of the files: code C, kind 0 is D/C, kind 1 is D/C.txt (.)\n"
    "  --block-size N  bytes a block, 1..1024 (1024)\n"
    "  --burst N       blocks sent for one block request, the last with state 0 (1)\n"
    "  --name TEXT     file name sent in the file reply (default: the file's own)\n"
    "faults:\n"
    "  missing            every file request: no such file (status 2)\n"
    "  bad-md5            the file reply carries a wrong MD5\n"
    "  name-noterm        the name field is 64 bytes without a NUL\n"
    "  interrupt:N        the request for block N gets state -1\n"
    "  close:N            the connection is closed at the request for block N\n"
    "  dup:N              block N is sent twice (once a download)\n"
    "  big-length:N       block N says its data is 1025 bytes (once a download)\n"
    "  silence-code:K     the first K file requests get no answer\n"
    "  silence-data:N:K   the first K requests for block N of a download get no answer\n"
    "  silence-over:K     the first K end requests of a download get no answer\n"
    "  slow:MS            every answer waits MS milliseconds\n"
    "  split:N            answers leave in writes of N bytes, 1 ms apart\n"
    "  merge              all messages of one answer leave in one write\n";

// Counts of 0 and block numbers of -1 leave their fault off, so a default Options serves normally.
// Giving an option or fault twice keeps the later value.
struct Options {
    std::string addr = "127.0.0.1";
    uint16_t port = 8849;
    std::string dir = ".";
    uint32_t block_size = 1024;
    uint32_t burst = 1;
    std::string name;
    bool name_set = false;
    bool missing = false;
    bool bad_md5 = false;
    bool name_noterm = false;
    // parse_long refuses negative numbers, so the -1 of the block faults can't be set from the
    // command line.
    long interrupt_block = -1;
    long close_block = -1;
    long dup_block = -1;
    long big_length_block = -1;
    long silence_code = 0;
    long silence_data_block = -1;
    long silence_data = 0;
    long silence_over = 0;
    long slow_ms = 0;
    long split = 0;
    bool merge = false;
};

// Filled by parse_args and parse_fault before the first connection is accepted, and only read
// after that.
Options opt;

// What the server knows about the file of the current download.
struct Served_File {
    bool present = false;
    std::string data;
    std::string name;
    uint8_t md5[FD_MD5_SIZE] = {};
    // Stays 0 until a file is loaded, so a block request without a file is handled as one past the
    // end.
    uint32_t block_total = 0;
};

// Accepts text that strtol reads to its end as a number of 0 or more: "12" passes, while "12x",
// "-1" and an empty string fail. On failure *out keeps its old value.
bool parse_long(const std::string& text, long* out)
{
    char* end = nullptr;
    // strtol sets errno on overflow but doesn't clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < 0) return false;
    *out = v;
    return true;
}

// Splits the text at the colons and requires the exact number of parts: "close:5" gives {"close",
// "5"} and is accepted, while "merge:1" is refused. An unknown name or a bad number falls through
// to the final false.
bool parse_fault(const std::string& f)
{
    std::vector<std::string> p;
    std::stringstream ss(f);
    std::string item;
    while (std::getline(ss, item, ':')) p.push_back(item);
    if (p.empty()) return false;
    const std::string& k = p[0];
    long a = 0, b = 0;
    // The assignment is also the return value, so this sets the flag and reports success in one
    // step.
    if (k == "missing" && p.size() == 1) return opt.missing = true;
    if (k == "bad-md5" && p.size() == 1) return opt.bad_md5 = true;
    if (k == "name-noterm" && p.size() == 1) return opt.name_noterm = true;
    if (k == "merge" && p.size() == 1) return opt.merge = true;
    if (p.size() == 2 && parse_long(p[1], &a)) {
        if (k == "interrupt") return (opt.interrupt_block = a), true;
        if (k == "close") return (opt.close_block = a), true;
        if (k == "dup") return (opt.dup_block = a), true;
        if (k == "big-length") return (opt.big_length_block = a), true;
        if (k == "silence-code") return (opt.silence_code = a), true;
        if (k == "silence-over") return (opt.silence_over = a), true;
        if (k == "slow") return (opt.slow_ms = a), true;
        // split:0 is refused because 0 is the value that means no splitting.
        if (k == "split" && a > 0) return (opt.split = a), true;
    }
    if (k == "silence-data" && p.size() == 3 && parse_long(p[1], &a) && parse_long(p[2], &b)) {
        opt.silence_data_block = a;
        opt.silence_data = b;
        return true;
    }
    return false;
}

// Applies options as it meets them and stops at the first bad one, so those before it have already
// been stored when it returns false.
bool parse_args(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop doesn't
        // read the value as an option. It fails when the option is the last argument.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        long n = 0;
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            exit(0);
        } else if (a == "--addr" && value(&v)) {
            opt.addr = v;
        } else if (a == "--port" && value(&v) && parse_long(v, &n) && n <= 65535) {
            opt.port = static_cast<uint16_t>(n);
        } else if (a == "--dir" && value(&v)) {
            opt.dir = v;
        } else if (a == "--block-size" && value(&v) && parse_long(v, &n) && n >= 1 && n <= FD_DATA_MAX) {
            opt.block_size = static_cast<uint32_t>(n);
        } else if (a == "--burst" && value(&v) && parse_long(v, &n) && n >= 1) {
            opt.burst = static_cast<uint32_t>(n);
        } else if (a == "--name" && value(&v)) {
            opt.name = v;
            // Kept apart from the text so that an empty --name is sent as an empty name and not
            // replaced by the file's own.
            opt.name_set = true;
        } else if (a == "--fault" && value(&v) && parse_fault(v)) {
        } else {
            // A value out of range also ends here, and the message names the option: "--port
            // 70000" reports --port.
            fprintf(stderr, "file_server: bad argument %s\n%s", a.c_str(), kUsage);
            return false;
        }
    }
    return true;
}

// Splits the time into seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns. nanosleep
// writes the time left back into ts, so a sleep cut short by a signal goes on with the remainder.
void pause_ms(long ms)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (ms % 1000) * 1000000;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// send may take only part of the bytes, so this repeats from where it stopped until all are handed
// over. False means that the connection can't be used further; serve then returns.
bool write_all(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Sends the messages of one answer as the faults ask: one write each, one
// write for all (merge), or pieces (split).
bool send_answer(int fd, const std::vector<std::vector<uint8_t>>& msgs)
{
    // The wait comes once for an answer, however many messages it holds.
    if (opt.slow_ms > 0) pause_ms(opt.slow_ms);
    if (opt.split > 0 || opt.merge) {
        std::vector<uint8_t> all;
        for (const auto& m : msgs) all.insert(all.end(), m.begin(), m.end());
        // When both faults are set, split wins, since its pieces are already cut from the joined
        // messages.
        if (opt.merge && opt.split == 0) return write_all(fd, all.data(), all.size());
        // Pieces ignore message borders. With split:500, an answer of 1200 bytes leaves as 500,
        // 500 and 200, with a pause after the first two.
        for (size_t at = 0; at < all.size(); at += static_cast<size_t>(opt.split)) {
            size_t n = std::min(all.size() - at, static_cast<size_t>(opt.split));
            if (!write_all(fd, all.data() + at, n)) return false;
            if (at + n < all.size()) pause_ms(1);  // lets the piece leave as a segment of its own
        }
        return true;
    }
    for (const auto& m : msgs)
        if (!write_all(fd, m.data(), m.size())) return false;
    return true;
}

// Opens the file at its end to learn the size, then reads it from the start in one go. An empty
// file succeeds; a short read returns false but leaves *out already resized, so the result decides
// whether the data counts.
bool read_file(const std::string& path, std::string* out)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    std::streamoff size = in.tellg();
    // The reply carries the file length in 32 bits, so a larger file is refused here rather than
    // having its length cut.
    if (size < 0 || size > 0xFFFFFFFFll) return false;
    out->assign(static_cast<size_t>(size), '\0');
    in.seekg(0);
    return static_cast<bool>(in.read(out->data(), size));
}

// A code from the request is used as a file name only when plain.
bool plain_code(const char* code)
{
    size_t n = strlen(code);
    // A slash would let the code reach outside the served folder or into a subfolder.
    if (n == 0 || strchr(code, '/') != nullptr) return false;
    return strcmp(code, ".") != 0 && strcmp(code, "..") != 0;
}

// Turns the loaded file into the packed answer to a file request. Without a file only the status
// is set, and the other fields keep the zeros they start with.
std::vector<uint8_t> file_reply(const Served_File& f)
{
    Fd_Rsp_Code r{};
    r.status = f.present ? 0 : 2;
    if (f.present) {
        r.file_length = static_cast<uint32_t>(f.data.size());
        r.block_size = opt.block_size;
        r.block_total = f.block_total;
        memcpy(r.md5, f.md5, FD_MD5_SIZE);
        // Flipping every bit of one byte makes the digest differ from the true one whatever its
        // value.
        if (opt.bad_md5) r.md5[0] ^= 0xff;
        // Fills the whole field. The normal copy below takes at most FD_NAME_SIZE - 1 bytes, so
        // the zeroed struct always leaves a NUL after the name.
        if (opt.name_noterm) memset(r.name, 'n', FD_NAME_SIZE);
        else memcpy(r.name, f.name.data(), std::min(f.name.size(), static_cast<size_t>(FD_NAME_SIZE - 1)));
    }
    std::vector<uint8_t> out(FD_RSP_CODE_SIZE);
    fd_pack_rsp_code(r, out.data());
    return out;
}

// Builds one message of FD_DATA_SIZE bytes, whatever the amount of file data in it. The state
// passed in is not used for a block past the end, which is always marked FD_DATA_LAST.
std::vector<uint8_t> data_message(const Served_File& f, uint32_t block, int32_t state, bool big_length = false)
{
    std::vector<uint8_t> out(FD_DATA_SIZE);
    if (block >= f.block_total) {
        // The block past the last ends the transfer; its bytes are no part
        // of the file, and a client that wrote them would fail the MD5.
        static const uint8_t junk[] = "END-JUNK";
        fd_pack_data(FD_DATA_LAST, block, 8, junk, out.data());
        return out;
    }
    size_t at = static_cast<size_t>(block) * opt.block_size;
    // The last block holds what remains: for 2500 bytes in blocks of 1024, block 2 starts at 2048
    // and has 452 bytes.
    size_t n = std::min(static_cast<size_t>(opt.block_size), f.data.size() - at);
    uint32_t length = big_length ? FD_DATA_MAX + 1 : static_cast<uint32_t>(n);
    fd_pack_data(state, block, length, reinterpret_cast<const uint8_t*>(f.data.data()) + at, out.data());
    return out;
}

// Serves one connection until the client closes it (or a fault does).
void serve(int fd)
{
    Served_File file;
    std::map<uint32_t, long> silenced_data;  // block -> requests left unanswered
    long silenced_code = 0, silenced_over = 0;
    bool big_length_sent = false, dup_sent = false;
    // TCP keeps no message borders, so bytes collect here across reads until a whole message is
    // present.
    std::vector<uint8_t> buf;
    uint8_t chunk[4096];
    for (;;) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            printf("connection closed\n");
            return;
        }
        buf.insert(buf.end(), chunk, chunk + n);
        // One read may bring several messages; each whole one is handled before the next recv, and
        // a partial one stays in buf.
        for (;;) {
            int size = fd_msg_frame(buf.data(), static_cast<int>(buf.size()));
            // With an unknown type there is no length to skip by, so the start of the next message
            // can't be found and the whole buffer goes.
            if (size < 0) {
                printf("unknown message type 0x%04x, %zu bytes dropped\n", fd_msg_type(buf.data()), buf.size());
                buf.clear();
                break;
            }
            if (size == 0 || static_cast<size_t>(size) > buf.size()) break;
            std::vector<uint8_t> msg(buf.begin(), buf.begin() + size);
            buf.erase(buf.begin(), buf.begin() + size);
            const uint16_t type = fd_msg_type(msg.data());
            if (type == FD_MSG_REQ_CODE) {
                Fd_Req_Code q;
                fd_unpack_req_code(msg.data(), &q);
                printf("file request code=%s kind=%u device=%s version=%s serial=%s\n", q.app_code, q.kind,
                       q.device_type, q.version, q.serial);
                // Counted over the connection and not reset by a new download: silence-code:2
                // ignores the first two file requests and answers the third.
                if (silenced_code++ < opt.silence_code) {
                    printf("fault: file request not answered\n");
                    continue;
                }
                // Drops the previous file first, so a failed lookup can't leave its blocks
                // available.
                file = Served_File();
                // The faults of blocks and end requests count per download.
                silenced_data.clear();
                silenced_over = 0;
                big_length_sent = dup_sent = false;
                std::string base = q.app_code;
                if (!opt.missing && plain_code(q.app_code)) {
                    std::string path = opt.dir + "/" + base + (q.kind == 1 ? ".txt" : "");
                    file.present = read_file(path, &file.data);
                    file.name = opt.name_set ? opt.name : base + (q.kind == 1 ? ".txt" : "");
                }
                if (file.present) {
                    Md5_Context c;
                    MD5Init(&c);
                    MD5Update(&c, file.data.data(), file.data.size());
                    MD5Final(file.md5, &c);
                    // Rounds up so that a partial block counts: (2500 + 1023) / 1024 = 3. An empty
                    // file gives 0 blocks.
                    file.block_total =
                        static_cast<uint32_t>((file.data.size() + opt.block_size - 1) / opt.block_size);
                    printf("file reply: %zu bytes, %u blocks\n", file.data.size(), file.block_total);
                } else {
                    printf("file reply: no such file\n");
                }
                if (!send_answer(fd, {file_reply(file)})) return;
            } else if (type == FD_MSG_REQ_DATA) {
                Fd_Req_Data q;
                fd_unpack_req_data(msg.data(), &q);
                printf("block request %u count %u\n", q.block, q.count);
                // The block is compared first, so requests for other blocks don't use up the
                // count.
                if (static_cast<long>(q.block) == opt.silence_data_block &&
                    silenced_data[q.block]++ < opt.silence_data) {
                    printf("fault: block request not answered\n");
                    continue;
                }
                if (static_cast<long>(q.block) == opt.close_block) {
                    printf("fault: connection closed at block %u\n", q.block);
                    // No answer is sent; main closes the socket once serve returns.
                    return;
                }
                std::vector<std::vector<uint8_t>> answer;
                // Tested before the range check, so the interruption also works for a block past
                // the end.
                if (static_cast<long>(q.block) == opt.interrupt_block) {
                    std::vector<uint8_t> m(FD_DATA_SIZE);
                    fd_pack_data(FD_DATA_INTERRUPT, q.block, 0, nullptr, m.data());
                    answer.push_back(m);
                } else if (q.block >= file.block_total) {
                    answer.push_back(data_message(file, q.block, FD_DATA_LAST));
                } else {
                    // The burst option sets how many blocks go out; the count in the request is
                    // only logged. With burst 4, a request for block 8 of 10 gives last = 11, cut
                    // to 9, so blocks 8 and 9 are sent.
                    uint32_t last = q.block + opt.burst - 1;
                    if (last >= file.block_total) last = file.block_total - 1;
                    for (uint32_t b = q.block; b <= last; b++) {
                        bool big = static_cast<long>(b) == opt.big_length_block && !big_length_sent;
                        big_length_sent = big_length_sent || big;
                        // FD_DATA_LAST marks the end of this burst, not of the file.
                        answer.push_back(data_message(file, b, b == last ? FD_DATA_LAST : FD_DATA_MORE, big));
                        if (static_cast<long>(b) == opt.dup_block && !dup_sent) {
                            dup_sent = true;
                            // The copy repeats the state too, so a doubled final block of a burst
                            // arrives as two messages marked FD_DATA_LAST.
                            answer.push_back(answer.back());
                        }
                    }
                }
                if (!send_answer(fd, answer)) return;
            } else if (type == FD_MSG_REQ_OVER) {
                Fd_Req_Over q;
                fd_unpack_req_over(msg.data(), &q);
                printf("over request result=%u detail=%u\n", q.result, q.detail);
                if (silenced_over++ < opt.silence_over) {
                    printf("fault: over request not answered\n");
                    continue;
                }
                std::vector<uint8_t> m(FD_RSP_OVER_SIZE);
                fd_pack_rsp_over(0, m.data());
                if (!send_answer(fd, {m})) return;
            } else {
                printf("message type 0x%04x ignored\n", type);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Line buffering makes each log line appear at once even when stdout is a pipe or a file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    if (!parse_args(argc, argv)) return 2;

    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(opt.port);
    if (inet_pton(AF_INET, opt.addr.c_str(), &addr.sin_addr) != 1) {
        fprintf(stderr, "file_server: %s is not an IPv4 address\n", opt.addr.c_str());
        return 2;
    }
    int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Lets the server be restarted on the same port while old connections are still in TIME_WAIT.
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (ls < 0 || bind(ls, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 || listen(ls, 4) != 0) {
        fprintf(stderr, "file_server: cannot listen on %s:%u: %s\n", opt.addr.c_str(), opt.port, strerror(errno));
        return 1;
    }
    printf("listening on %s:%u\n", opt.addr.c_str(), opt.port);
    for (;;) {
        int fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A signal, or a client that left before it was accepted, is no reason to stop the
            // server.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            fprintf(stderr, "file_server: accept: %s\n", strerror(errno));
            return 1;
        }
        // Without this the system may hold back small writes and join them, which would undo the
        // split fault.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        printf("connection accepted\n");
        // Blocks until this connection ends; meanwhile further clients wait in the listen queue.
        serve(fd);
        close(fd);
    }
}
