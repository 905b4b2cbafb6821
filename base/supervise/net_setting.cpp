// Network settings: the network script's tagged lines, wlan0's values and
// routes, ping, and the process runner that reads programs' output.
#include "base/supervise/net_setting.h"

#include "base/util/util_net.h"
#include "platform/cmd_runner.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Both limits go to myfread, where they bound a single wait and not the whole read: output that
// keeps trickling in can hold a caller longer than this.
constexpr int kRouteReadSeconds = 2;
constexpr int kPingReadSeconds = 5;

// Parses count numbers of at most max_digits digits in base, separated by
// sep, with nothing after. Each at most 255.
bool parse_parts(const char* text, int count, char sep, int base, int max_digits, uint8_t* out)
{
    if (text == nullptr) return false;
    const char* p = text;
    for (int i = 0; i < count; i++) {
        int value = 0, digits = 0;
        for (;;) {
            char c = *p;
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0) break;
            value = value * base + d;
            // The digit limit also keeps value from overflowing, since a decimal part is dropped
            // at its fourth digit, at 9999 or less. Leading zeros count as digits: "010" is ten,
            // "0010" fails.
            if (++digits > max_digits) return false;
            p++;
        }
        // No digits means an empty part, as in "1..2.3".
        if (digits == 0 || value > 255) return false;
        out[i] = static_cast<uint8_t>(value);
        if (i + 1 < count) {
            if (*p != sep) return false;
            p++;
        }
    }
    return *p == '\0';
}

// Ties a tag to the function that builds its whole replacement line. An empty string from build
// means the value did not parse, which is how SetNetWork tells a refused value from a usable line.
struct Tagged_Line {
    const char* tag;
    std::string (*build)(const char* value);
};

std::string iface() { return util_net_interface(); }

std::string ip_plain(uint32_t ip)
{
    char text[NET_IP_STR_SIZE];
    ConvertIpInt2IpStr(ip, text);
    return text;
}

// Each value rebuilt from its parsed numbers, never copied as given.
std::string mac_line(const char* value)
{
    uint8_t m[6];
    if (net_parse_mac(value, m) != 0) return {};
    char text[NET_MAC_STR_SIZE];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    // The tag comes last, behind "#", so the shell takes it for a comment while last_word finds it
    // again at the next rewrite. All four builders keep this form.
    return "/sbin/ifconfig " + iface() + " hw ether " + text + " #mac\n";
}

std::string ip_line(const char* value)
{
    uint32_t ip;
    if (net_parse_ip(value, &ip) != 0) return {};
    return "/sbin/ifconfig " + iface() + " " + ip_plain(ip) + " up #ip\n";
}

std::string mask_line(const char* value)
{
    uint32_t ip;
    if (net_parse_ip(value, &ip) != 0) return {};
    return "/sbin/route add -net 224.0.0.0 netmask " + ip_plain(ip) + " dev " + iface() + " #mask\n";
}

std::string gateway_line(const char* value)
{
    uint32_t ip;
    if (net_parse_ip(value, &ip) != 0) return {};
    return "/sbin/route add default gw " + ip_plain(ip) + " dev " + iface() + " #gateway\n";
}

// The last word of a line (without its line end), or "".
std::string last_word(const std::string& line)
{
    // For "up #ip\r\n" end lands on the "p" of "#ip", and the search back stops at the blank
    // before "#", giving "#ip". Trimming first lets lines with CR LF ends match their tag too.
    size_t end = line.find_last_not_of(" \t\r\n");
    if (end == std::string::npos) return {};
    size_t start = line.find_last_of(" \t", end);
    start = start == std::string::npos ? 0 : start + 1;
    return line.substr(start, end - start + 1);
}

uint32_t parse_dotted(const std::string& word)
{
    uint32_t ip;
    return net_parse_ip(word.c_str(), &ip) == 0 ? ip : NET_IP_NONE;
}

}  // namespace

// The parts are stored as they are parsed, so a text that fails late leaves mac partly
// overwritten. net_parse_ip goes through a local array and leaves *ip alone on failure.
int net_parse_mac(const char* text, uint8_t mac[6]) { return parse_parts(text, 6, ':', 16, 2, mac) ? 0 : -1; }

int net_parse_ip(const char* text, uint32_t* ip)
{
    uint8_t b[4];
    if (!parse_parts(text, 4, '.', 10, 3, b)) return -1;
    memcpy(ip, b, 4);  // the bytes in wire order are the network-order value
    return 0;
}

int AssertParam(int kind, const char* text)
{
    uint8_t mac[6];
    uint32_t ip;
    if (kind == NET_PARAM_MAC) return net_parse_mac(text, mac) == 0 ? 1 : 0;
    // The range test relies on the three address kinds having consecutive values in
    // Net_Param_Kind.
    if (kind >= NET_PARAM_IP && kind <= NET_PARAM_GATEWAY) return net_parse_ip(text, &ip) == 0 ? 1 : 0;
    return 0;
}

int SetNetWork(const char* mac, const char* ip, const char* mask, const char* gateway)
{
    std::string old;
    if (plat_read_file(NET_SCRIPT_FILE, old, 256 * 1024) != 0) {
        printf("SetNetWork: %s missing: the network stays as it is\n", NET_SCRIPT_FILE);
        return 0;
    }
    // lines, values, wanted and placed share one index, so a new tag needs the same position in
    // each and every count of 4 raised.
    const Tagged_Line lines[] = {{"#mac", mac_line}, {"#ip", ip_line}, {"#mask", mask_line}, {"#gateway", gateway_line}};
    const char* values[] = {mac, ip, mask, gateway};
    std::string wanted[4];
    bool any = false;
    for (int i = 0; i < 4; i++) {
        if (values[i] == nullptr) continue;
        wanted[i] = lines[i].build(values[i]);
        // A refused value leaves wanted[i] empty, which later keeps its old line; the other values
        // still go in.
        if (wanted[i].empty()) printf("SetNetWork: %s value \"%s\" is not valid: line left\n", lines[i].tag, values[i]);
        else any = true;
    }
    if (!any) return 0;
    // Every line is kept; only the tagged ones are replaced.
    std::string text;
    bool placed[4] = {false, false, false, false};
    size_t pos = 0;
    while (pos < old.size()) {
        size_t nl = old.find('\n', pos);
        // The piece includes its line end, so kept lines are copied byte for byte. For "a\nb" the
        // pieces are "a\n" and then "b".
        std::string line = old.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos + 1);
        pos = nl == std::string::npos ? old.size() : nl + 1;
        std::string tag = last_word(line);
        bool replaced = false;
        for (int i = 0; i < 4 && !replaced; i++) {
            // The whole last word must equal the tag, so "#ip2" is not taken for "#ip". If a tag
            // stands on several lines, each of them is replaced by the same new line.
            if (tag == lines[i].tag && !wanted[i].empty()) {
                text += wanted[i];
                placed[i] = replaced = true;
            }
        }
        if (!replaced) {
            text += line;
            // Without this, a line added below would run on from an unterminated last line.
            if (line.back() != '\n') text += '\n';
        }
    }
    // Tags the script did not have yet are added at its end, in the order mac, ip, mask, gateway.
    for (int i = 0; i < 4; i++)
        if (!wanted[i].empty() && !placed[i]) text += wanted[i];
    // The mode includes the execute bits because ResetNetWork runs the script directly as a
    // program.
    if (plat_write_file_atomic(NET_SCRIPT_FILE, text.data(), text.size(), 0755) != 0) {
        printf("SetNetWork: cannot write %s: %s\n", NET_SCRIPT_FILE, strerror(errno));
        return 0;
    }
    return 1;
}

int ResetNetWork()
{
    struct stat st;
    if (stat(plat_path(NET_SCRIPT_FILE).c_str(), &st) != 0) {
        printf("ResetNetWork: %s missing\n", NET_SCRIPT_FILE);
        return 0;
    }
    return plat_run({NET_SCRIPT_FILE}) >= 0 ? 1 : 0;
}

int GetLocalMac(uint8_t mac[6]) { return read_interface(util_net_interface(), nullptr, nullptr, mac) == 0 ? 0 : -1; }

uint32_t GetLocalMaskAddr()
{
    uint32_t mask = NET_IP_NONE;
    return GetLocalNetmask(&mask) == 0 ? mask : NET_IP_NONE;
}

uint32_t GetLocalGatewayAddr()
{
    My_Popen h;
    int pid = mypopen("r", &h, "route", "-n");
    if (pid < 0) return NET_IP_NONE;
    char buffer[4096];
    int n = myfread(&h, buffer, sizeof buffer - 1, kRouteReadSeconds);
    // Closing comes before the result is looked at, so the child is reaped and the descriptors are
    // freed on the failure paths too.
    mypclose(&h, &pid);
    if (n <= 0) return NET_IP_NONE;
    buffer[n] = '\0';
    for (char* line = strtok(buffer, "\n"); line != nullptr; line = strtok(nullptr, "\n")) {
        if (strstr(line, "UG") == nullptr) continue;
        char first[64], second[64];
        if (sscanf(line, "%63s %63s", first, second) != 2) return NET_IP_NONE;
        return parse_dotted(second);
    }
    return NET_IP_NONE;
}

uint32_t GetLocalGateway()
{
    std::string text;
    if (plat_read_file(NET_SCRIPT_FILE, text, 256 * 1024) != 0) return NET_IP_NONE;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (last_word(line) != "#gateway") continue;
        size_t gw = line.find(" gw ");
        // The first line with the tag settles the answer: if it has no " gw " or no address after
        // it, later lines are not tried.
        if (gw == std::string::npos) return NET_IP_NONE;
        char word[64];
        if (sscanf(line.c_str() + gw + 4, "%63s", word) != 1) return NET_IP_NONE;
        return parse_dotted(word);
    }
    return NET_IP_NONE;
}

int PingNetwork2(const char* host, int* milliseconds)
{
    printf("PingNetwork %s start!\n", host);
    My_Popen h;
    int pid = mypopen("r", &h, "ping", "-c", "1", host);
    if (pid < 0) return -1;
    char buffer[1024];
    int n = myfread(&h, buffer, sizeof buffer - 1, kPingReadSeconds);
    mypclose(&h, &pid);
    // A failed read counts as empty output, which also keeps the index below from being negative.
    if (n < 0) n = 0;
    buffer[n] = '\0';
    const char* time = strstr(buffer, "time=");
    // Only the text decides; the exit status that mypclose returns is not used.
    int ret = time != nullptr ? 0 : -1;
    printf("ret = %d, readBuffer = %s\n", ret, buffer);
    // On failure *milliseconds keeps its old value. A reply under one millisecond gives 0.
    if (ret == 0 && milliseconds != nullptr) {
        // "time=0.500 ms": the whole milliseconds before " ms".
        *milliseconds = static_cast<int>(strtod(time + 5, nullptr));
    }
    return ret;
}

int PingNetwork(const char* host) { return PingNetwork2(host, nullptr); }

int mypopen(const char* mode, My_Popen* handle, const char* program, const char* a1, const char* a2, const char* a3,
            const char* a4)
{
    if (mode == nullptr || strcmp(mode, "r") != 0 || handle == nullptr || program == nullptr) return -1;
    std::vector<std::string> argv = {program};
    for (const char* a : {a1, a2, a3, a4}) {
        // The arguments end at the first null, so one given after a gap is dropped.
        if (a == nullptr) break;
        argv.push_back(a);
    }
    Plat_Child child;
    if (plat_spawn(argv, &child) != 0) return -1;
    // From here the caller owns both descriptors and the child, and must hand them to mypclose. On
    // the failure returns above, the handle is left untouched.
    handle->out = child.out;
    handle->err = child.err;
    return child.pid;
}

int myfread(My_Popen* handle, char* buffer, int size, int seconds)
{
    if (handle == nullptr || buffer == nullptr || size <= 0) return -1;
    int got = 0;
    int fds[2] = {handle->out, handle->err};
    bool open[2] = {fds[0] >= 0, fds[1] >= 0};
    // Unit time, but at least a second of the host's: a sped-up unit on a
    // loaded host must not take a slow process start for a silent program.
    const int wait_ms = std::max(1000, static_cast<int>(plat_host_us(static_cast<int64_t>(seconds) * 1000000) / 1000) + 1);
    // Each pass starts a fresh wait, also after an interrupted poll. The loop ends on a full
    // buffer, on the end of both streams or on a wait in which nothing came.
    while (got < size && (open[0] || open[1])) {
        struct pollfd p[2];
        int n = 0;
        int which[2];
        for (int i = 0; i < 2; i++) {
            if (!open[i]) continue;
            p[n] = {fds[i], POLLIN, 0};
            // Only open streams are polled, so a slot in p need not match its stream: with out
            // finished, p[0] is err and which[0] is 1.
            which[n++] = i;
        }
        int r = poll(p, static_cast<nfds_t>(n), wait_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return got > 0 ? got : -1;
        if (r == 0) break;  // nothing more came in time
        for (int k = 0; k < n && got < size; k++) {
            // A hang-up must lead to a read as well: it fetches what is left and then returns 0,
            // which marks the stream finished. Skipping it would make poll return at once again
            // and again.
            if ((p[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            ssize_t m = read(p[k].fd, buffer + got, static_cast<size_t>(size - got));
            if (m < 0 && errno == EINTR) continue;
            if (m <= 0) open[which[k]] = false;
            else got += static_cast<int>(m);
        }
    }
    // Silence gives 0, not -1. No NUL is added, so callers that want text pass one byte less than
    // their buffer holds.
    return got;
}

int mypclose(My_Popen* handle, int* pid)
{
    if (handle == nullptr) return -1;
    if (handle->out >= 0) close(handle->out);
    if (handle->err >= 0) close(handle->err);
    // A second call then closes nothing, even if the numbers have been given to other files
    // meanwhile.
    handle->out = handle->err = -1;
    // Zero and negative ids mean process groups or any child to waitpid and kill, so they must not
    // get that far.
    if (pid == nullptr || *pid <= 0) return -1;
    int status = 0;
    pid_t r;
    // A child that just closed its output may take a moment to end.
    for (int tries = 0; tries < 10; tries++) {
        while ((r = waitpid(*pid, &status, WNOHANG)) < 0 && errno == EINTR) {}
        if (r != 0) break;
        // Ten tries of 2 ms give the child about 20 ms to end by itself.
        usleep(2000);
    }
    if (r == 0) {
        kill(*pid, SIGKILL);
        // This wait may block, since SIGKILL cannot be ignored; it collects the child so that no
        // zombie stays behind.
        while ((r = waitpid(*pid, &status, 0)) < 0 && errno == EINTR) {}
    }
    *pid = -1;
    if (r < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed above gives 128 + 9 = 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}
