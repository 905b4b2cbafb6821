// A pseudo-terminal that plays the far end of one of the unit's serial ports.
#include "sim_pty.h"

#include "sim.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Links still naming our slaves when the simulator ends: a later pty may take
// the same number, and the unit must not open that one.
std::vector<std::pair<std::string, std::string>> links;  // host link, slave name

void remove_links()
{
    for (auto& [link, slave] : links) {
        char target[256];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == slave) unlink(link.c_str());
    }
}

}  // namespace

bool sim_pty_open(Sim_Pty& pty, const char* part, const std::string& unit_path, Sim_Pty_Bytes on_bytes)
{
    pty.part = part;
    pty.unit_path = unit_path;
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) {
        sim_log(part, "cannot create a pseudo-terminal: %s", strerror(errno));
        return false;
    }
    const char* name = ptsname(pty.master);
    if (name == nullptr) {
        sim_log(part, "no slave name for the pseudo-terminal: %s", strerror(errno));
        return false;
    }
    pty.slave_name = name;
    pty.slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (pty.slave < 0) {
        sim_log(part, "cannot open %s: %s", name, strerror(errno));
        return false;
    }
    // Raw until the unit sets the line up itself: no echo of what we send.
    struct termios t;
    if (tcgetattr(pty.slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(pty.slave, TCSANOW, &t);
    }
    std::string link = sim_path(unit_path);
    unlink(link.c_str());
    if (symlink(name, link.c_str()) != 0) {
        sim_log(part, "cannot link %s to %s: %s", unit_path.c_str(), name, strerror(errno));
        return false;
    }
    if (links.empty()) atexit(remove_links);
    links.emplace_back(link, pty.slave_name);
    sim_watch_fd(pty.master, [&pty, on_bytes](int fd) {
        uint8_t buf[1024];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            on_bytes(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            sim_log(pty.part.c_str(), "line %s lost: %s", pty.unit_path.c_str(), strerror(errno));
            sim_unwatch_fd(fd);
        }
    });
    sim_log(part, "serving %s (%s)", unit_path.c_str(), name);
    return true;
}

bool sim_pty_write(Sim_Pty& pty, const uint8_t* bytes, size_t length)
{
    if (pty.master < 0) return false;
    size_t off = 0;
    while (off < length) {
        ssize_t n = write(pty.master, bytes + off, length - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            sim_log(pty.part.c_str(), "line %s full: %zu bytes dropped", pty.unit_path.c_str(), length - off);
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
}
