// The board's network script and "route -n" played against the unit's own
// network namespace (see plat_net.h).
#include "platform/plat_net.h"

#include "platform/unit_root.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Turns the tagged lines of a network script into calls of the host's ip tool, and writes route
// and ifconfig listings from what the kernel reports. A script line is split into words, matched
// by its last word and program name, checked by one of the apply functions and rebuilt as separate
// arguments for run_ip. The script and the ifconfig command both ask plat_in_own_netns first and
// touch no interface when it says no. The route listing only reads, so it makes no such check.
extern char** environ;

namespace {

// readlink writes no terminator, so one byte of the buffer is held back for it. An unreadable link
// gives an empty string, which plat_in_own_netns takes as unknown.
std::string link_of(const char* path)
{
    char buffer[128];
    ssize_t n = readlink(path, buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    buffer[n] = '\0';
    return buffer;
}

// Runs the host's iproute2 tool with separate arguments. Its exit status,
// or -1 when it could not start.
int run_ip(const std::vector<std::string>& args, const char* who = "net script")
{
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // These pointers lead into the strings of argv, so argv must not change until the spawn is
    // done. The list has to end with a null pointer.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::string line = std::string(who) + ":";
    for (const auto& a : argv) line += " " + a;
    printf("%s\n", line.c_str());
    pid_t pid;
    // The tool is found through PATH and started without a shell, so characters in an argument
    // have no special meaning.
    if (posix_spawnp(&pid, "ip", nullptr, nullptr, cargv.data(), environ) != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait. Trying again keeps the child from being left unreaped and
    // its status from being lost.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Takes a full dotted quad only. An empty string fails, which is how the callers refuse a line
// whose keyword was not found by after.
bool parse_ip(const std::string& text, in_addr* out) { return inet_pton(AF_INET, text.c_str(), out) == 1; }

std::string ip_text(in_addr a)
{
    char b[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, b, sizeof b);
    return b;
}

int prefix_of(in_addr mask)
{
    uint32_t m = ntohl(mask.s_addr);
    int n = 0;
    while (n < 32 && (m & (0x80000000u >> n)) != 0) n++;
    return (n == 32 || (m << n) == 0) ? n : -1;  // -1: not contiguous
}

// The interface's first IPv4 address and its prefix length.
bool current_address(const std::string& interface, in_addr* address, int* prefix)
{
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (struct ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
        // Entries without an address are listed with a null ifa_addr, so that test has to come
        // before the family is read.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || interface != i->ifa_name) continue;
        *address = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
        *prefix = i->ifa_netmask != nullptr ? prefix_of(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr)
                                            : 24;
        // A mask with gaps has no prefix length and is treated like a missing one, as /24.
        if (*prefix < 0) *prefix = 24;
        found = true;
    }
    freeifaddrs(list);
    return found;
}

// IFNAMSIZ counts the terminator, so the longest name allowed is 15 characters. The name also
// becomes part of a /proc path in apply_address, and a slash is refused here.
bool valid_interface(const std::string& name)
{
    if (name.empty() || name.size() >= IFNAMSIZ) return false;
    for (char c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

// The word after key in words, or "".
std::string after(const std::vector<std::string>& words, const std::string& key)
{
    for (size_t i = 0; i + 1 < words.size(); i++)
        if (words[i] == key) return words[i + 1];
    return {};
}

int apply_mac(const std::vector<std::string>& w)
{
    // ifconfig IF hw ether MAC #mac
    if (w.size() < 5 || !valid_interface(w[1]) || w[2] != "hw" || w[3] != "ether") return -1;
    unsigned b[6];
    char tail;
    // The extra %c catches trailing text: a clean address converts exactly six fields, while
    // anything after the last pair makes it seven and the line is refused.
    if (sscanf(w[4].c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
        return -1;
    char mac[18];
    // Written out again with two digits a byte, so 0:1:2:3:4:5 is passed on as 00:01:02:03:04:05.
    snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    return run_ip({"link", "set", "dev", w[1], "address", mac});
}

int apply_address(const std::vector<std::string>& w)
{
    // ifconfig IF ADDRESS up #ip
    in_addr wanted;
    if (w.size() < 3 || !valid_interface(w[1]) || !parse_ip(w[2], &wanted)) return -1;
    in_addr old{};
    // Used when the interface has no address yet; current_address leaves it alone in that case.
    // Otherwise the new address takes over the old one's prefix length.
    int prefix = 24;
    bool had = current_address(w[1], &old, &prefix);
    // Nothing to change counts as success, so applying the same script again does not disturb the
    // interface.
    if (had && old.s_addr == wanted.s_addr) return 0;
    // The new address goes in before the old one leaves, so that the
    // interface's routes stay; promoted, it takes the old one's place.
    std::string promote = "/proc/sys/net/ipv4/conf/" + w[1] + "/promote_secondaries";
    // Without this setting the kernel drops the secondary addresses of a subnet along with its
    // primary, so deleting the old address could take the new one too. A file that cannot be
    // opened is passed over.
    if (FILE* f = fopen(promote.c_str(), "w")) {
        fputs("1\n", f);
        fclose(f);
    }
    std::string with_prefix = ip_text(wanted) + "/" + std::to_string(prefix);
    // If the add fails, the old address is still in place and the interface stays reachable under
    // it.
    if (run_ip({"addr", "add", with_prefix, "dev", w[1]}) != 0) return -1;
    if (had && run_ip({"addr", "del", ip_text(old) + "/" + std::to_string(prefix), "dev", w[1]}) != 0) return -1;
    return 0;
}

int apply_mask(const std::vector<std::string>& w)
{
    // route add -net 224.0.0.0 netmask MASK dev IF #mask
    in_addr net, mask;
    std::string interface = after(w, "dev");
    if (!parse_ip(after(w, "-net"), &net) || !parse_ip(after(w, "netmask"), &mask) || !valid_interface(interface))
        return -1;
    int prefix = prefix_of(mask);
    if (prefix < 0) return -1;
    net.s_addr &= mask.s_addr;
    // With replace, a route that already exists is no error, so the line can be applied
    // repeatedly.
    return run_ip({"route", "replace", ip_text(net) + "/" + std::to_string(prefix), "dev", interface});
}

int apply_gateway(const std::vector<std::string>& w)
{
    // route add default gw GATEWAY dev IF #gateway
    in_addr gateway;
    std::string interface = after(w, "dev");
    if (!parse_ip(after(w, "gw"), &gateway) || !valid_interface(interface)) return -1;
    // The kernel normally refuses a gateway that is not directly reachable, so a script that moves
    // to another subnet needs its #ip line before this one.
    return run_ip({"route", "replace", "default", "via", ip_text(gateway), "dev", interface});
}

}  // namespace

bool plat_in_own_netns()
{
    std::string self = link_of("/proc/self/ns/net");
    std::string init = link_of("/proc/1/ns/net");
    // Each link's text names the namespace by its inode number, so differing texts mean a
    // namespace other than pid 1's. Both must be readable for the comparison to mean anything.
    if (!self.empty() && !init.empty()) return self != init;
    // Where pid 1's namespace cannot be read (a container), a namespace made
    // by "ip netns" (scripts/netns.sh) is recognised by its name under
    // /run/netns.
    struct stat own;
    if (stat("/proc/self/ns/net", &own) != 0) return false;
    DIR* dir = opendir("/run/netns");
    if (dir == nullptr) return false;
    bool found = false;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        struct stat st;
        std::string path = std::string("/run/netns/") + e->d_name;
        // A name in that folder is a mount of the namespace itself, so device and inode together
        // identify it. The inode alone is only unique within one device.
        if (stat(path.c_str(), &st) == 0 && st.st_ino == own.st_ino && st.st_dev == own.st_dev) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

std::string plat_route_table_text()
{
    FILE* f = fopen("/proc/net/route", "r");
    if (f == nullptr) return {};
    std::string out = "Kernel IP routing table\n"
                      "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n";
    char line[256];
    bool header = true;
    while (fgets(line, sizeof line, f) != nullptr) {
        if (header) {
            header = false;
            continue;
        }
        char iface[32];
        unsigned dest, gw, flags, refcnt, use, metric, mask;
        // Addresses are hex words already in network byte order in memory, so they go into in_addr
        // unswapped: 0001A8C0 on a little-endian host is 192.168.1.0. Lines that do not yield all
        // eight fields are skipped.
        if (sscanf(line, "%31s %x %x %x %u %u %u %x", iface, &dest, &gw, &flags, &refcnt, &use, &metric, &mask) != 8)
            continue;
        std::string f_text;
        // The bits are up, gateway and host, so a usual default route with flags 3 shows as UG.
        if (flags & 0x1) f_text += 'U';
        if (flags & 0x2) f_text += 'G';
        if (flags & 0x4) f_text += 'H';
        char row[160];
        snprintf(row, sizeof row, "%-15s %-15s %-15s %-5s %-6u %-6u %5u %s\n", ip_text(in_addr{dest}).c_str(),
                 ip_text(in_addr{gw}).c_str(), ip_text(in_addr{mask}).c_str(), f_text.c_str(), metric, refcnt, use,
                 iface);
        out += row;
    }
    fclose(f);
    return out;
}

// Returns how many tagged lines were applied, or -1 when at least one failed. An unreadable script
// and a shared namespace both give 0. A failed line does not stop the later ones, so -1 can still
// mean that some changes were made.
int plat_apply_net_script(const char* unit_path)
{
    std::string text;
    if (plat_read_file(unit_path, text, 64 * 1024) != 0) return 0;
    if (!plat_in_own_netns()) {
        printf("net script %s: not in a network namespace of the unit's own: the host's network was left alone\n",
               unit_path);
        return 0;
    }
    int applied = 0;
    bool failed = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string word; in >> word;) w.push_back(word);
        if (w.size() < 2) continue;
        const std::string& tag = w.back();
        // Strips the folder, so /sbin/ifconfig matches as ifconfig. With no slash, find_last_of
        // gives npos, and adding 1 wraps to 0, which keeps the whole word.
        std::string program = w[0].substr(w[0].find_last_of('/') + 1);
        int r;
        if (tag == "#mac" && program == "ifconfig") r = apply_mac(w);
        else if (tag == "#ip" && program == "ifconfig") r = apply_address(w);
        else if (tag == "#mask" && program == "route") r = apply_mask(w);
        else if (tag == "#gateway" && program == "route") r = apply_gateway(w);
        else continue;
        if (r == 0) applied++;
        else {
            printf("net script %s: line \"%s\" not applied\n", unit_path, line.c_str());
            failed = true;
        }
    }
    return failed ? -1 : applied;
}

namespace {

// The leading hyphen is refused so that an option typed after ifconfig is not taken for an
// interface name.
bool plain_interface(const std::string& name)
{
    if (name.empty() || name.size() > 15 || name[0] == '-') return false;
    for (char c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

// One interface's block in BusyBox's columns, or empty when it is none.
std::string ifconfig_block(const std::string& name, bool only_up)
{
    // The socket carries no traffic; it is just a handle for the interface requests below, and
    // each return path has to close it.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    // Copies no terminator: the zeroed structure supplies it, which holds only for names shorter
    // than IFNAMSIZ. plain_interface ensures that for typed names, and the kernel for listed ones.
    memcpy(ifr.ifr_name, name.c_str(), name.size());
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
        close(fd);
        return {};
    }
    // ifr_flags is a signed short, so it is widened through unsigned short to keep a set top bit
    // from spreading.
    const unsigned flags = static_cast<unsigned short>(ifr.ifr_flags);
    if (only_up && (flags & IFF_UP) == 0) {
        close(fd);
        return {};
    }
    char line[160];
    std::string out;
    if (flags & IFF_LOOPBACK) {
        snprintf(line, sizeof line, "%-10sLink encap:Local Loopback  \n", name.c_str());
    } else {
        unsigned char mac[6] = {};
        // The answers share one union inside ifreq, so each request works on its own copy and ifr
        // keeps the name and flags.
        struct ifreq hw = ifr;
        if (ioctl(fd, SIOCGIFHWADDR, &hw) == 0) memcpy(mac, hw.ifr_hwaddr.sa_data, 6);
        snprintf(line, sizeof line, "%-10sLink encap:Ethernet  HWaddr %02X:%02X:%02X:%02X:%02X:%02X  \n", name.c_str(),
                 mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    }
    out += line;
    struct ifreq a = ifr;
    // An interface without an IPv4 address fails here and simply gets no address line. A failed
    // mask or broadcast request shows as 0.0.0.0.
    if (ioctl(fd, SIOCGIFADDR, &a) == 0) {
        const in_addr addr = reinterpret_cast<sockaddr_in*>(&a.ifr_addr)->sin_addr;
        struct ifreq m = ifr, b = ifr;
        in_addr mask{}, bcast{};
        if (ioctl(fd, SIOCGIFNETMASK, &m) == 0) mask = reinterpret_cast<sockaddr_in*>(&m.ifr_netmask)->sin_addr;
        if (ioctl(fd, SIOCGIFBRDADDR, &b) == 0) bcast = reinterpret_cast<sockaddr_in*>(&b.ifr_broadaddr)->sin_addr;
        if (flags & IFF_BROADCAST)
            snprintf(line, sizeof line, "          inet addr:%s  Bcast:%s  Mask:%s\n", ip_text(addr).c_str(),
                     ip_text(bcast).c_str(), ip_text(mask).c_str());
        else
            snprintf(line, sizeof line, "          inet addr:%s  Mask:%s\n", ip_text(addr).c_str(), ip_text(mask).c_str());
        out += line;
    }
    struct ifreq mtu = ifr;
    const int mtu_value = ioctl(fd, SIOCGIFMTU, &mtu) == 0 ? mtu.ifr_mtu : 0;
    close(fd);
    std::string words = "          ";
    if (flags & IFF_UP) words += "UP ";
    if (flags & IFF_BROADCAST) words += "BROADCAST ";
    if (flags & IFF_LOOPBACK) words += "LOOPBACK ";
    if (flags & IFF_RUNNING) words += "RUNNING ";
    if (flags & IFF_MULTICAST) words += "MULTICAST ";
    // The second newline leaves the blank line that separates blocks when several are joined.
    snprintf(line, sizeof line, " MTU:%d  Metric:1\n\n", mtu_value);
    return out + words + line;
}

}  // namespace

// True means the command was handled, with its output and exit status in text and status; false
// means this form is not served here. argv[0] is the program's name, so the size tells the forms
// apart.
bool plat_ifconfig(const std::vector<std::string>& argv, std::string* text, int* status)
{
    if (!plat_in_own_netns()) return false;
    text->clear();
    *status = 0;
    if (argv.size() == 3 && (argv[2] == "up" || argv[2] == "down")) {
        if (!plain_interface(argv[1])) return false;
        *status = run_ip({"link", "set", "dev", argv[1], argv[2]}, "ifconfig") == 0 ? 0 : 1;
        return true;
    }
    // A named interface is shown even when it is down, while the bare command below lists only
    // those that are up.
    if (argv.size() == 2) {
        if (!plain_interface(argv[1])) return false;
        *text = ifconfig_block(argv[1], false);
        if (text->empty()) {
            *text = "ifconfig: " + argv[1] + ": error fetching interface information: Device not found\n";
            *status = 1;
        }
        return true;
    }
    if (argv.size() != 1) return false;
    struct if_nameindex* names = if_nameindex();
    if (names == nullptr) return true;
    // The array ends with an entry of index 0 and a null name. An interface that vanishes
    // meanwhile yields an empty block and adds nothing.
    for (struct if_nameindex* n = names; n->if_index != 0 && n->if_name != nullptr; n++)
        *text += ifconfig_block(n->if_name, true);
    if_freenameindex(names);
    return true;
}
