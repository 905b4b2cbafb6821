// Task 100's network script, DIP-set address, quality test and conflict check.
#include "gateway_bridge/vdp_net_manange_process.h"

#include "gateway_bridge/bridge_trace.h"
#include "gateway_bridge/vdp_IoServer.h"
#include "gateway_bridge/vdp_net_manange.h"

#include "base/util/util_net.h"
#include "platform/cmd_runner.h"
#include "platform/unit_root.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

constexpr int kPingTimeoutS = 20;

// n decimal numbers of at most three digits, separated by sep, each up to
// 255; trailing blanks allowed. The numbers into out.
bool parse_groups(const char* text, char sep, int n, unsigned* out)
{
    if (text == nullptr) return false;
    const char* p = text;
    for (int i = 0; i < n; i++) {
        if (i > 0) {
            if (*p != sep) return false;
            p++;
        }
        unsigned v = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + static_cast<unsigned>(*p - '0');
            p++;
            // Checked inside the loop, so v stops at four digits, 9999 at most, and cannot
            // overflow however long the digit run is.
            if (++digits > 3) return false;
        }
        // Refuses an empty group, as in "10..0.1", as well as 256 to 999.
        if (digits == 0 || v > 255) return false;
        out[i] = v;
    }
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
    // The whole text must be used up: a fifth group or a trailing letter fails here although n
    // good numbers were read. out may hold numbers even when the result is false.
    return *p == '\0';
}

// The tag begins with '#', or has its '#' after "up" or "dev eth0", so the shell takes it as a
// comment while SetNetWork can still find the line by it.
std::string tagged_line(const char* command, const std::string& value, const char* tag)
{
    char line[128];
    snprintf(line, sizeof line, "%s %s %s\n", command, value.c_str(), tag);
    return line;
}

// The replacement of a tagged line for a value (null: none), or "".
std::string replacement(int kind, const char* value)
{
    // A missing value and a refused one both give an empty string; SetNetWork tells them apart by
    // looking at the pointer again.
    if (value == nullptr || AssertParam(kind, value) != 1) return {};
    std::string v;
    if (kind == 0) {
        v = value;
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    } else {
        char unpadded[NET_IP_STR_SIZE];
        if (!net_manange_parse_ip(value, nullptr, unpadded)) return {};
        v = unpadded;
    }
    switch (kind) {
    case 0: return tagged_line("/sbin/ifconfig eth0 hw ether", v, "#mac");
    case 1: return tagged_line("/sbin/ifconfig eth0", v, "up #ip");
    case 2: return tagged_line("/sbin/route add -net 224.0.0.0 netmask", v, "dev eth0 #mask");
    default: return tagged_line("/sbin/route add default gw", v, "dev eth0 #gateway");
    }
}

int write_script(const std::string& text)
{
    // Mode 0755 keeps the script executable, which ResetNetWork needs because it runs the file
    // directly.
    if (plat_write_file_atomic(NET_MANAGE_SCRIPT, text.data(), text.size(), 0755) != 0) {
        bridge_say_log("[E]-[vdp_net_manange_process.c]-[%04d]-SetNetWork error:%s\n", __LINE__, strerror(errno));
        return 0;
    }
    return 1;
}

}  // namespace

int AssertParam(int kind, const char* text)
{
    // Room for the longer form, the six groups of a MAC; the numbers themselves are not used, only
    // whether they parse.
    unsigned g[6];
    if (kind == 0) return parse_groups(text, ':', 6, g) ? 1 : 0;
    if (kind >= 1 && kind <= 3) return parse_groups(text, '.', 4, g) ? 1 : 0;
    return 0;
}

bool net_manange_parse_ip(const char* text, uint32_t* address, char* unpadded)
{
    unsigned g[4];
    if (!parse_groups(text, '.', 4, g)) return false;
    if (address != nullptr) *address = htonl(g[0] << 24 | g[1] << 16 | g[2] << 8 | g[3]);
    if (unpadded != nullptr) snprintf(unpadded, NET_IP_STR_SIZE, "%u.%u.%u.%u", g[0], g[1], g[2], g[3]);
    return true;
}

int SetNetWork(const char* mac, const char* ip, const char* mask, const char* gateway)
{
    if (mac == nullptr && ip == nullptr && mask == nullptr && gateway == nullptr) return 0;
    std::string old;
    // The old script is read completely before anything is written, since the new text is built
    // from its lines. A failed read leaves the file untouched.
    if (plat_read_file(NET_MANAGE_SCRIPT, old, 64 * 1024) != 0) {
        bridge_say_log("[E]-[vdp_net_manange_process.c]-[%04d]-SetNetWork error:%s\n", __LINE__, strerror(errno));
        return 0;
    }
    const struct {
        const char* tag;
        int kind;
        const char* value;
    } tags[] = {{"#mac", 0, mac}, {"#mask", 2, mask}, {"#gateway", 3, gateway}, {"#ip", 1, ip}};
    std::string text;
    std::istringstream lines(old);
    std::string line;
    while (std::getline(lines, line)) {
        // A line saved with a CR LF ending goes on with LF alone; the shell would take the CR as
        // part of the command.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The "#!/bin/sh" line has slashes and so survives this test.
        if (line.find('/') == std::string::npos) continue;  // not a command
        std::string out = line + "\n";
        if (line.find('#') != std::string::npos) {
            for (const auto& t : tags) {
                // The first tag found decides and ends the search, so a line is replaced once at
                // most. No tag is contained in another, so "#mask" is not mistaken for "#mac".
                if (line.find(t.tag) == std::string::npos) continue;
                std::string r = replacement(t.kind, t.value);
                // out already holds the old line, so an empty replacement keeps it. Only a value
                // that was given and refused is reported.
                if (!r.empty()) out = r;
                else if (t.value != nullptr)
                    bridge_say("[E]-[vdp_net_manange_process.c]-[%04d]-%s value \"%s\" refused: line kept\n",
                               __LINE__, t.tag, t.value);
                break;
            }
        }
        // Untagged commands pass through here in their old order, which keeps the sequence of the
        // script.
        text += out;
    }
    return write_script(text);
}

int SetNetWorkDefault(const char* mac, const char* ip, const char* mask, const char* gateway)
{
    // The "//" gives the usleep line a slash; without one a later SetNetWork would drop it as no
    // command.
    std::string text = "#!/bin/sh\nusleep 1000000 //\n/sbin/ifconfig eth0 down\n";
    // The address line brings eth0 up before the two route lines, which need the interface up. One
    // bad value returns before the write, so no partial script replaces the old one.
    for (auto r : {replacement(0, mac), replacement(1, ip), replacement(2, mask), replacement(3, gateway)}) {
        if (r.empty()) return 0;
        text += r;
    }
    return write_script(text);
}

int ResetNetWork()
{
    bridge_say("[D]-[vdp_net_manange_process.c]-[%04d]-reset network...\n", __LINE__);
    // A negative status means the script could not be run, a positive one that it ran and failed;
    // both end as -1 for the caller.
    int status = plat_run({NET_MANAGE_SCRIPT});
    if (status != 0) {
        bridge_say_log("[E]-[vdp_net_manange_process.c]-[%04d]-SetNetWork error:%s\n", __LINE__,
                       status < 0 ? "the script cannot run" : "the script failed");
        return -1;
    }
    return 0;
}

int DipSetNetWork(const char* param20, int dip, char* new_ip)
{
    unsigned g[4];
    if (!parse_groups(param20, '.', 4, g)) {
        bridge_say("[E]-[vdp_net_manange_process.c]-[%04d]-parameter 20 \"%s\" is not an address\n", __LINE__,
                   param20 != nullptr ? param20 : "");
        return 0;
    }
    // Leaves out 0 and 255, which as a last number commonly stand for the network and the
    // broadcast address.
    if (dip < 1 || dip > 254) {
        bridge_say("[E]-[vdp_net_manange_process.c]-[%04d]-dip number %d is no host address\n", __LINE__, dip);
        return 0;
    }
    char ip[NET_IP_STR_SIZE];
    snprintf(ip, sizeof ip, "%u.%u.%u.%d", g[0], g[1], g[2], dip);
    // Filled before the script is rewritten, so new_ip can hold an address although the result is
    // 0.
    if (new_ip != nullptr) snprintf(new_ip, NET_IP_STR_SIZE, "%s", ip);
    return SetNetWork(nullptr, ip, nullptr, nullptr);
}

int IoParaSetNetWork()
{
    // Zeroed and one byte longer than a value, so the text has an end even when it fills the whole
    // value.
    uint8_t value[BRIDGE_IO_VALUE_SIZE + 1] = {};
    if (API_io_server_InnerRead(BRIDGE_TASK_NET_MANAGE, ID_20_IPAddress, value) != 1) {
        bridge_say("[E]-[vdp_net_manange_process.c]-[%04d]-parameter 20 not read: script left alone\n", __LINE__);
        return 0;
    }
    const char* text = reinterpret_cast<const char*>(value);
    uint32_t wanted = 0;
    if (!net_manange_parse_ip(text, &wanted, nullptr)) {
        bridge_say("[E]-[vdp_net_manange_process.c]-[%04d]-parameter 20 \"%s\" is not an address: script left alone\n",
                   __LINE__, text);
        return 0;
    }
    // Compared as numbers, so zero padding alone does not count as a difference and causes no
    // write to the script.
    if (wanted == GetLocalIp()) {
        bridge_say("[D]-[vdp_net_manange_process.c]-[%04d]------not write to rout.sh-----\n", __LINE__);
        return 0;
    }
    bridge_say("[D]-[vdp_net_manange_process.c]-[%04d]------write to rout.sh-----\n", __LINE__);
    // Only the file changes here; the address takes effect when the script is run.
    return SetNetWork(nullptr, text, nullptr, nullptr);
}

int NetworkQualityGrade(std::string_view output)
{
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(at, end - at);
        at = end + 1;
        if (line.find("packets transmitted") != std::string_view::npos) {
            // Total loss leaves no times to judge. With partial loss the search goes on to the
            // round-trip line, and the average alone decides the grade.
            if (line.find("100%") != std::string_view::npos) return 0;
            continue;
        }
        if (line.find("round-trip min/avg/max") == std::string_view::npos) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // Searching from '=' skips the slashes of the "min/avg/max" label, so this is the one
        // between minimum and average.
        size_t slash = line.find('/', eq);
        if (slash == std::string_view::npos) continue;
        // The average in whole milliseconds, by its whole value.
        std::string rest(line.substr(slash + 1));
        char* stop = nullptr;
        // strtod stops at the next slash: "= 10.1/50.9/80.2 ms" gives 50.9, whole 50, and so grade
        // 1, while 51.0 would give 2.
        double avg = strtod(rest.c_str(), &stop);
        if (stop == rest.c_str() || avg < 0) continue;
        // Capped first, because converting a double beyond the range of long is undefined.
        const double ms = avg >= 1e9 ? 1e9 : avg;
        const long whole = static_cast<long>(ms);
        if (whole <= 50) return 1;
        if (whole <= 100) return 2;
        return 3;
    }
    return 1;
}

int NetworkQualityTest(const char* gateway)
{
    char host[NET_IP_STR_SIZE];
    if (!net_manange_parse_ip(gateway, nullptr, host)) {
        bridge_say("[D]-[vdp_net_manange_process.c]-[%04d]-NetworkQualityTest error:%s\n", __LINE__,
                   "the gateway parameter is not an address");
        return 0;
    }
    std::string out;
    int status = plat_run({"ping", "-c", "2", "-s", "1400", host}, &out, kPingTimeoutS, 64 * 1024);
    // Only a negative status ends the test. ping also exits with a nonzero status when no reply
    // comes, and its output then still has to be graded.
    if (status < 0) {
        bridge_say("[D]-[vdp_net_manange_process.c]-[%04d]-NetworkQualityTest error:%s\n", __LINE__,
                   "ping cannot be started");
        return 0;
    }
    return NetworkQualityGrade(out);
}

int net_manange_check_ip_conflict(uint32_t address)
{
    const char* ifname = util_net_interface();
    uint8_t mac[6];
    int index = 0;
    // The probe needs the interface's own MAC as its sender, so without it there is no check and
    // the result is 0, the same as for a free address.
    if (read_interface(ifname, &index, nullptr, mac) < 0) {
        bridge_say("[E]-[vdp_net_manange_process.c]-[%04d]-%s cannot be read: no conflict check\n", __LINE__, ifname);
        return 0;
    }
    int r = arpping(address, 0, mac, ifname);
    bridge_say("[D]-[vdp_net_manange_process.c]-[%04d]-IP:%08x %s\n", __LINE__, address,
               r == 1 ? "conflict" : "can use");
    // Everything but 1 counts as no conflict, a failed probe included.
    return r == 1 ? 1 : 0;
}
