// Network namespaces for tests across units, made and removed through scripts/netns.sh.
#include "netns.h"

#include "test_support.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

// Makes and removes a group of network namespaces by running a shell script, and works out each
// unit's names and addresses from its number. The constructor runs the script's "up" and the
// destructor its "down", both through run_script, which forks a shell and gathers its output for
// the error text. enter moves the calling thread into a namespace and needs a successful "up";
// exec_argv only builds a command line and does not check for one.
extern char** environ;

namespace ut {

namespace {

// Runs the script; its exit status, output in out.
int run_script(const std::vector<std::string>& args, const std::vector<std::string>& env, std::string* out)
{
    // Everything the child needs is built before fork: only async-signal-safe
    // calls after it.
    std::string script = source_path("scripts/netns.sh");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("sh"));
    // argv and envp hold bare pointers into script, args, env and environ, so those strings must
    // stay unchanged until execve.
    argv.push_back(const_cast<char*>(script.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e != nullptr; e++) {
        // An inherited variable gives way to one of the same name in env. The comparison includes
        // the '=', so "NETNS_DNS=" does not displace NETNS_DNS_OPTIONS. Each env entry needs its
        // '=': without one, npos + 1 wraps to 0 and every inherited variable would match.
        bool replaced = false;
        for (const auto& mine : env)
            if (strncmp(*e, mine.c_str(), mine.find('=') + 1) == 0) replaced = true;
        if (!replaced) envp.push_back(*e);
    }
    envp.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        execve("/bin/sh", argv.data(), envp.data());
        // _exit skips the exit handlers and stdio buffers copied from the test process.
        _exit(127);
    }
    // While the parent held this write end open, the read loop would never see end of file.
    // Reading comes before waitpid because a child blocked on a full pipe could not exit.
    close(fds[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Where ip lives: ut::Child runs programs by path, without a PATH search.
const char* ip_path()
{
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (access(p, X_OK) == 0) return p;
    return nullptr;
}

bool have_ip() { return ip_path() != nullptr; }

}  // namespace

bool netns_available(std::string* why)
{
    if (geteuid() != 0) {
        *why = "needs root to make network namespaces (CI runs as root)";
        return false;
    }
    if (!have_ip()) {
        *why = "needs ip from iproute2";
        return false;
    }
    return true;
}

Netns_Group::Netns_Group(int units, const std::string& prefix, const std::string& ifname, const std::string& subnet,
                         const std::string& dns, const std::string& dns_options)
    : group_(prefix + "-" + std::to_string(getpid())), ifname_(ifname), subnet_(subnet), units_(units)
{
    std::string out;
    int r = run_script({"up", group_, std::to_string(units)},
                       {"NETNS_IFNAME=" + ifname, "NETNS_SUBNET=" + subnet, "NETNS_DNS=" + dns,
                        "NETNS_DNS_OPTIONS=" + dns_options},
                       &out);
    // A failure does not throw, so the destructor still runs "down" after it.
    ok_ = r == 0;
    if (!ok_) error_ = "scripts/netns.sh up failed: " + out;
}

Netns_Group::~Netns_Group()
{
    std::string out;
    run_script({"down", group_}, {}, &out);
}

std::string Netns_Group::name(int unit) const { return group_ + "-" + std::to_string(unit); }

std::string Netns_Group::ifname(int unit) const
{
    std::string rest = ifname_;
    // With "eth0,wlan0", unit 1 takes eth0, unit 2 drops "eth0," and takes wlan0, and unit 3 stops
    // at the last name, wlan0 again.
    for (; unit > 1 && rest.find(',') != std::string::npos; unit--) rest = rest.substr(rest.find(',') + 1);
    return rest.substr(0, rest.find(','));
}

std::string Netns_Group::address_text(int unit) const { return subnet_ + "." + std::to_string(unit); }

uint32_t Netns_Group::address(int unit) const
{
    struct in_addr a;
    // A unit of 256 gives no valid IPv4 text, hence 0.
    if (inet_pton(AF_INET, address_text(unit).c_str(), &a) != 1) return 0;
    return a.s_addr;
}

std::string Netns_Group::mac_text(int unit) const
{
    char b[18];
    // Hexadecimal, unlike the address: unit 10 ends in 0a here and in .10 there.
    snprintf(b, sizeof b, "02:00:00:00:00:%02x", unit & 0xff);
    return b;
}

void Netns_Group::mac(int unit, uint8_t out[6]) const
{
    const uint8_t m[6] = {2, 0, 0, 0, 0, static_cast<uint8_t>(unit)};
    for (int i = 0; i < 6; i++) out[i] = m[i];
}

bool Netns_Group::enter(int unit) const
{
    if (!ok_) return false;
    std::string path = "/run/netns/" + name(unit);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool done = setns(fd, CLONE_NEWNET) == 0;
    // The thread's membership keeps the namespace, so the descriptor is no longer needed.
    close(fd);
    return done;
}

std::vector<std::string> Netns_Group::exec_argv(int unit, const std::vector<std::string>& argv) const
{
    const char* ip = ip_path();
    std::vector<std::string> full = {ip != nullptr ? ip : "ip", "netns", "exec", name(unit)};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

}  // namespace ut
