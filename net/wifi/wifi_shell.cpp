// ifconfig, udhcpc, ps and kill for the Wi-Fi interface, run as the board's
// programs with argument vectors.
#include "net/wifi/wifi_shell.h"

#include "base/supervise/net_setting.h"
#include "net/wifi/wifi.h"
#include "platform/cmd_runner.h"
#include "platform/plat_time.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

// Brings the Wi-Fi interface up or down, runs a DHCP client on it, ends listed clients and loads
// or removes the kernel module, each by starting a board program. The up and down calls judge
// success by the plain ifconfig listing, not by the exit status of the change. The DHCP call reads
// the client's output line by line until a line decides, and turns to the ps-and-kill sweep when
// discovers go unanswered. That sweep kills through pox_system, which alters a process-wide signal
// setting under a lock. The DHCP mark goes up once a client has started and is cleared after a
// successful kill.
constexpr int kIfconfigTimeoutS = 10;
constexpr int kDiscoverLimit = 4;           // more than this many and the client ends
constexpr int64_t kUdhcpcLimitMs = 120000;  // a client that says nothing conclusive
constexpr const char* kWifiModuleDir = "/mnt/nand1-2/wifi/";

// An interface name as the kernel takes it, and nothing a program could read
// as an option.
bool plain_name(const char* name)
{
    // The null test must come first, as the later ones read the text. Fifteen characters and the
    // terminator fill the kernel's 16-byte name field.
    if (name == nullptr || name[0] == '\0' || name[0] == '-' || strlen(name) > 15) return false;
    // The cast matters where char is signed: isalnum is undefined for negative values other than
    // EOF.
    for (const char* p = name; *p != '\0'; p++)
        if (!isalnum(static_cast<unsigned char>(*p)) && *p != '.' && *p != '_' && *p != '-') return false;
    return true;
}

bool any_line_holds(const std::string& text, const char* what)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, end - at, what) == 0 || text.substr(at, end - at).find(what) != std::string::npos)
            return true;
        // For a last line without a newline this gives size + 1, which ends the loop.
        at = end + 1;
    }
    return false;
}

// Runs "ifconfig <interface> up|down" and then "ifconfig": the second's
// output, or false when a program could not be started.
bool ifconfig_then_list(const char* interface, const char* how, std::string& listing, const char* first_error,
                        const char* second_error)
{
    if (!plain_name(interface)) {
        printf("ifconfig: \"%s\" is no interface name: refused\n", interface != nullptr ? interface : "");
        return false;
    }
    // Only a negative result stops here. A program that ran and exited with an error still leads
    // to the listing, which decides.
    if (plat_run({"ifconfig", interface, how}, nullptr, kIfconfigTimeoutS) < 0) {
        printf("%s\n", first_error);
        return false;
    }
    if (plat_run({"ifconfig"}, &listing, kIfconfigTimeoutS) < 0) {
        printf("%s\n", second_error);
        return false;
    }
    return true;
}

// The process id at the start of a "ps" line, or 0.
pid_t leading_pid(const std::string& line)
{
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos) return 0;
    size_t end = at;
    while (end < line.size() && isdigit(static_cast<unsigned char>(line[end]))) end++;
    // "  1234 root" gives 1234, while "12ab" and a header line give 0. At most nine digits keep
    // the value below INT_MAX, so strtol cannot overflow.
    if (end == at || end - at > 9 || (end < line.size() && line[end] != ' ' && line[end] != '\t')) return 0;
    const long pid = strtol(line.c_str() + at, nullptr, 10);
    // 0 would make kill signal a whole process group and 1 is init, so both come back as 0, which
    // the caller skips.
    return pid > 1 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

// The child-exit signal's disposition is process-wide: one pox_system at a time.
std::mutex pox_lock;

}  // namespace

int IfconfigWlanUp(const char* interface)
{
    std::string listing;
    if (!ifconfig_then_list(interface, "up", listing, "open ifconfig error ", "open ifconfig 1 error ")) return -1;
    // Plain ifconfig lists only interfaces that are up, so the listing shows whether the change
    // took effect.
    if (!any_line_holds(listing, "wlan")) return -1;
    printf("wlan up ok ------------ \n");
    fflush(stdout);
    return 0;
}

int IfconfigWlanDown(const char* interface)
{
    std::string listing;
    if (!ifconfig_then_list(interface, "down", listing, "open ifconfig error ", "open ifconfig 1 error ")) return -1;
    if (any_line_holds(listing, "wlan")) return -1;
    printf("wlan down ok ------------ \n");
    fflush(stdout);
    return 0;
}

int Udhcpc(const char* interface)
{
    if (!plain_name(interface)) {
        printf("udhcpc: \"%s\" is no interface name: refused\n", interface != nullptr ? interface : "");
        return -1;
    }
    My_Popen h;
    int pid = mypopen("r", &h, "udhcpc", "-i", interface, "-R");
    if (pid < 0) {
        printf("open wpa_supplicant error \n");
        return -1;
    }
    SetWiFiDhcpState(1);
    int result = -1;
    int send_discover_cnt = 0;
    bool stop = false;
    std::string pending;
    // One deadline for the whole run: output that keeps coming does not extend it.
    const int64_t until = plat_mono_ms() + kUdhcpcLimitMs;
    int fds[2] = {h.out, h.err};
    while (!stop && (fds[0] >= 0 || fds[1] >= 0)) {
        const int64_t left = until - plat_mono_ms();
        if (left <= 0) {
            printf("udhcpc: no lease and no end in %lld s: given up\n", static_cast<long long>(kUdhcpcLimitMs / 1000));
            break;
        }
        struct pollfd p[2];
        int n = 0;
        // Only open pipes go to poll, so an index in p need not match one in fds. That is why a
        // finished pipe is looked up by descriptor below.
        for (int fd : fds)
            if (fd >= 0) p[n++] = {fd, POLLIN, 0};
        // The added 1 keeps the wait from rounding down to 0 and spinning. The cap of 1000 ms has
        // the deadline checked again at least about once a second.
        const int wait = static_cast<int>(std::min<int64_t>(plat_host_us(left * 1000) / 1000 + 1, 1000));
        const int r = poll(p, static_cast<nfds_t>(n), wait);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        for (int k = 0; k < n; k++) {
            // A hang-up must lead to a read as well, since the read's 0 is what takes the pipe out
            // of the set. Ignored, it would make poll return at once on every pass.
            if ((p[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[256];
            const ssize_t m = read(p[k].fd, buffer, sizeof buffer);
            if (m < 0 && errno == EINTR) continue;
            if (m <= 0) {
                // The descriptor is only forgotten here, not closed: h still holds it for
                // mypclose.
                for (int& fd : fds)
                    if (fd == p[k].fd) fd = -1;
                continue;
            }
            // Both pipes feed one buffer. A read may end in mid-line, and the rest waits here for
            // its newline.
            pending.append(buffer, static_cast<size_t>(m));
        }
        size_t end;
        while (!stop && (end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.find("adding dns") != std::string::npos) {
                printf("Udhcpc ok ------------ \n");
                result = 0;
                stop = true;
            } else if (line.find("Sending discover") != std::string::npos) {
                send_discover_cnt++;
                printf("send_discover_cnt = %d---- \n", send_discover_cnt);
                // The fifth discover makes 5 > 4 and stops the loop with result still -1.
                if (send_discover_cnt > kDiscoverLimit) stop = true;
            }
        }
        if (pending.size() > 4096) pending.clear();  // no line end in sight: not a line of the client's
    }
    fflush(stdout);
    // A client still running (one that stays in the foreground) is ended
    // here rather than waited for.
    mypclose(&h, &pid);
    // The sweep goes by the ps listing, so it can also reach clients other than the child just
    // closed. Other failures skip it.
    if (result != 0 && send_discover_cnt > kDiscoverLimit) UdhcpcClose();
    return result;
}

int UdhcpcClose()
{
    std::string listing;
    if (plat_run({"ps"}, &listing, kIfconfigTimeoutS) < 0) {
        printf("UdhcpcClose: ps cannot run\n");
        return -1;
    }
    int result = 0;
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(at, end - at);
        at = end + 1;
        // No interface is part of the match, so clients on all interfaces are ended.
        if (line.find("udhcpc -i") == std::string::npos || line.find("grep") != std::string::npos) continue;
        const pid_t pid = leading_pid(line);
        if (pid == 0 || pid == getpid()) continue;
        if (pox_system({"kill", std::to_string(pid)}) != 0) {
            printf("UdhcpcClose: kill %d failed\n", static_cast<int>(pid));
            // One failed kill settles the result at -1, but the remaining lines are still worked
            // through.
            result = -1;
            continue;
        }
        SetWiFiDhcpState(0);
        printf("kill Udhcpc ok --------%d---- \n", static_cast<int>(pid));
    }
    fflush(stdout);
    return result;
}

int pox_system(const std::vector<std::string>& argv)
{
    // Held from save to restore: a second caller in between would save the temporary default as
    // the old setting and later put that back for good.
    std::lock_guard<std::mutex> g(pox_lock);
    struct sigaction def {}, old {};
    def.sa_handler = SIG_DFL;
    sigemptyset(&def.sa_mask);
    // If SIGCHLD were ignored, the kernel would reap the child itself and its exit status would be
    // lost to a wait.
    sigaction(SIGCHLD, &def, &old);
    const int status = plat_run(argv);
    sigaction(SIGCHLD, &old, nullptr);
    return status;
}

int RmmodUsbWifi(const char* module)
{
    // With slashes and ".." refused, the joined path cannot leave kWifiModuleDir.
    if (module == nullptr || module[0] == '\0' || strchr(module, '/') != nullptr || strcmp(module, "..") == 0)
        return -1;
    return plat_run({"rmmod", std::string(kWifiModuleDir) + module});
}

int InsmodUsbWifi(const char* module)
{
    if (module == nullptr || module[0] == '\0' || strchr(module, '/') != nullptr || strcmp(module, "..") == 0)
        return -1;
    return plat_run({"insmod", std::string(kWifiModuleDir) + module});
}
