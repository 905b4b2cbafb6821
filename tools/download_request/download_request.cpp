// download_request: asks download_client for one download by hand, as
// indoor_app does on "/tmp/otac_if_socket" (under UNIT_ROOT on the host):
// connect to a file server, start the download of an application code, poll
// the result until the download is over, disconnect. Prints each answer.
#include "net/upgrade/otac_if.h"
#include "platform/unit_root.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The defaults are repeated in the usage text, so a change here needs one there. The code has no
// default, and parse_options refuses an empty one.
struct Options {
    std::string server = "127.0.0.1";
    std::string code;
    std::string folder = "/mnt/sdcard/qeldownload";
    uint32_t kind = 0;
    std::string device = "indoor-sim";
    std::string version = "1.0.0";
    std::string serial = "SIM0000001";
    long poll_ms = 200;
    long timeout_s = 120;
};

void usage(FILE* to)
{
    fprintf(to,
            "usage: download_request [--server A] [--folder F] [--kind 0|1] [--device T] [--version V]\n"
            "                        [--serial S] [--poll-ms N] [--timeout S] CODE\n"
            "  Asks download_client (its socket /tmp/otac_if_socket under $UNIT_ROOT) to fetch the file of\n"
            "  application code CODE (1 to 6 characters) from the file server at A (127.0.0.1, port 8849)\n"
            "  into the unit folder F (/mnt/sdcard/qeldownload); kind 0 is the package, 1 its description.\n"
            "  Polls the result every N ms (200) for at most S seconds (120). Exit status 0 when the\n"
            "  download ended with result 0, 1 otherwise, 2 for bad arguments.\n");
}

// Only 0 is a success. A number without its own text reads "failed", and the callers print the
// number beside it.
const char* result_name(int32_t r)
{
    switch (r) {
    case 0: return "ok";
    case 1: return "the file cannot be created (folder missing, or a name that is not plain)";
    case 2: return "a write failed";
    case 3: return "retries ran out or the connection ended";
    case 4: return "the MD5 of the file cannot be computed";
    case 5: return "the file's MD5 differs from the server's: not kept";
    case 6: return "the server has no such file";
    case 8: return "interrupted by the server";
    default: return "failed";
    }
}

// Returns a descriptor the caller closes, or -1 with the reason of a failed connect in errno.
int connect_socket(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof a.sun_path) return -1;
    // The terminating zero is not copied; it comes from the zeroed structure, which is why the
    // path must be shorter than sun_path.
    memcpy(a.sun_path, path.c_str(), path.size());
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
        // close may change errno, and main prints it as the reason the connection failed.
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// The request travels as a packed record of fixed size, and the loop continues after a partial
// send.
bool send_request(int fd, const Otac_If_Request& request)
{
    uint8_t b[OTAC_IF_REQUEST_SIZE];
    otac_if_request_pack(request, b);
    size_t off = 0;
    while (off < sizeof b) {
        ssize_t n = send(fd, b + off, sizeof b - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// The next reply, within timeout_ms; false when none came.
bool read_reply(int fd, Otac_If_Reply& reply, long timeout_ms)
{
    uint8_t b[OTAC_IF_REPLY_SIZE];
    size_t have = 0;
    // One deadline covers the whole reply: with 10000 ms, a first piece after 4000 leaves 6000 for
    // the rest. The steady clock keeps it clear of changes to the system time.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (have < sizeof b) {
        long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        struct pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = recv(fd, b + have, sizeof b - have, 0);
        if (n <= 0) return false;
        have += static_cast<size_t>(n);
    }
    // Unpacked only when every byte is there, so a failed read leaves the caller's reply
    // untouched.
    otac_if_reply_unpack(b, &reply);
    return true;
}

// A request and the reply to it (replies to other commands are skipped).
bool exchange(int fd, const Otac_If_Request& request, Otac_If_Reply& reply, long timeout_ms)
{
    if (!send_request(fd, request)) return false;
    // Replies are matched by their command alone, and each one skipped gives the next its full
    // timeout.
    for (;;) {
        if (!read_reply(fd, reply, timeout_ms)) return false;
        if (reply.command == request.command) return true;
    }
}

bool parse_options(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the following argument and moves the outer loop's i past it, so the value is not
        // read as an option itself. False when the command line ends here.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        // The whole text must be a number within lo and hi, or out keeps its value: "--poll-ms 5"
        // is refused because the least is 10, and so is "200x".
        auto number = [&](long& out, long lo, long hi) {
            std::string t;
            if (!value(t)) return false;
            char* end = nullptr;
            long v = strtol(t.c_str(), &end, 10);
            if (t.empty() || *end != '\0' || v < lo || v > hi) return false;
            out = v;
            return true;
        };
        long kind = 0;
        // A second word without a dash also ends in the last branch and is refused, because o.code
        // is already filled.
        bool ok = true;
        if (a == "--server") ok = value(o.server);
        else if (a == "--folder") ok = value(o.folder);
        else if (a == "--device") ok = value(o.device);
        else if (a == "--version") ok = value(o.version);
        else if (a == "--serial") ok = value(o.serial);
        else if (a == "--kind") {
            ok = number(kind, 0, 1);
            o.kind = static_cast<uint32_t>(kind);
        } else if (a == "--poll-ms") ok = number(o.poll_ms, 10, 60000);
        else if (a == "--timeout") ok = number(o.timeout_s, 1, 86400);
        else if (a == "--help" || a == "-h") {
            usage(stdout);
            exit(0);
        } else if (!a.empty() && a[0] != '-' && o.code.empty()) o.code = a;
        else ok = false;
        if (!ok) {
            fprintf(stderr, "download_request: bad argument %s\n", a.c_str());
            return false;
        }
    }
    // The code may use its full size, hence the ">". The texts below need a byte for the closing
    // zero, hence ">="; without that test the snprintf calls in main would cut them silently.
    if (o.code.empty() || o.code.size() > OTAC_APP_CODE_SIZE) {
        fprintf(stderr, "download_request: an application code of 1 to %d characters is needed\n", OTAC_APP_CODE_SIZE);
        return false;
    }
    if (o.server.size() >= OTAC_SERVER_SIZE || o.folder.size() >= OTAC_DIRECTORY_SIZE ||
        o.device.size() >= OTAC_DEVICE_TYPE_SIZE || o.version.size() >= OTAC_VERSION_SIZE ||
        o.serial.size() >= OTAC_SERIAL_SIZE) {
        fprintf(stderr, "download_request: a text is longer than its field (server 15, folder 63, device 19, "
                        "version 19, serial 15)\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse_options(argc, argv, o)) {
        usage(stderr);
        return 2;
    }
    // Line buffering shows each answer at once even when the output goes to a pipe or a file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    plat_root_init();
    const std::string path = plat_path(OTAC_IF_SOCKET_PATH);
    int fd = connect_socket(path);
    if (fd < 0) {
        fprintf(stderr, "download_request: cannot connect to %s: %s (is download_client running?)\n", path.c_str(),
                strerror(errno));
        return 1;
    }

    Otac_If_Request req{};
    Otac_If_Reply rep{};
    req.command = OTAC_CMD_CONNECT;
    snprintf(req.server, sizeof req.server, "%s", o.server.c_str());
    // download_client tries the server for a few seconds before it answers.
    if (!exchange(fd, req, rep, 30000)) {
        printf("connect %s: no answer from download_client\n", o.server.c_str());
        return 1;
    }
    printf("connect %s: %s\n", o.server.c_str(), rep.status == 0 ? "ok" : "failed");
    if (rep.status != 0) return 1;

    // Cleared before each command, so no field of the previous request goes along with the next.
    req = Otac_If_Request{};
    req.command = OTAC_CMD_DOWNLOAD_START;
    snprintf(req.app_code, sizeof req.app_code, "%s", o.code.c_str());
    req.file_kind = o.kind;
    snprintf(req.device_type, sizeof req.device_type, "%s", o.device.c_str());
    snprintf(req.version, sizeof req.version, "%s", o.version.c_str());
    snprintf(req.serial, sizeof req.serial, "%s", o.serial.c_str());
    snprintf(req.directory, sizeof req.directory, "%s", o.folder.c_str());
    // Failure until proven otherwise: only a finished download with result 0 changes it, so a
    // refusal, a missing answer and a timeout all exit with 1.
    int status = 1;
    if (!exchange(fd, req, rep, 30000)) {
        printf("start %s: no answer from download_client\n", o.code.c_str());
    } else if (rep.status != 0) {
        printf("start %s: refused (status %d)\n", o.code.c_str(), rep.status);
        // Why: the download is over with its result a moment later.
        for (int i = 0; i < 50; i++) {
            req = Otac_If_Request{};
            req.command = OTAC_CMD_DOWNLOAD_RESULT;
            // A status other than 0 means the result is not there yet. The 50 tries with 100 ms
            // between them allow about 5 s, plus the time the answers take.
            if (!exchange(fd, req, rep, 10000)) break;
            if (rep.status == 0) {
                printf("result %d: %s\n", rep.value, result_name(rep.value));
                break;
            }
            usleep(100000);
        }
    } else {
        // The reply's value changes its meaning: the file's size here, the bytes so far while a
        // result request returns a status other than 0, and the result code once that status is 0.
        printf("start %s: file \"%s\", %d bytes\n", o.code.c_str(), rep.name, rep.value);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeout_s);
        // -1 differs from a first count of 0, so that one is printed too; afterwards a line
        // appears only when the count changes.
        int32_t shown = -1;
        for (;;) {
            req = Otac_If_Request{};
            req.command = OTAC_CMD_DOWNLOAD_RESULT;
            if (!exchange(fd, req, rep, 10000)) {
                printf("result: no answer from download_client\n");
                break;
            }
            if (rep.status == 0) {
                printf("result %d: %s\n", rep.value, result_name(rep.value));
                if (rep.value == 0) status = 0;
                break;
            }
            if (rep.value != shown) printf("running: %d bytes\n", rep.value);
            shown = rep.value;
            // Looked at only after a reply that says the download still runs, so there is at least
            // one poll, and a download that ends right at the limit is still reported with its
            // result.
            if (std::chrono::steady_clock::now() >= end) {
                printf("result: still running after %ld s; given up\n", o.timeout_s);
                break;
            }
            usleep(static_cast<useconds_t>(o.poll_ms * 1000));
        }
    }

    // Reached after every outcome of the start, a timeout included. Its own success or failure
    // does not alter the exit status.
    req = Otac_If_Request{};
    req.command = OTAC_CMD_DISCONNECT;
    if (exchange(fd, req, rep, 10000)) printf("disconnect: %s\n", rep.status == 0 ? "ok" : "failed");
    close(fd);
    return status;
}
