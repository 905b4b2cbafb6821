// A real SNTP server for tests: chronyd -x (it never touches a clock) in one
// of a test's network namespaces, serving the unit's subnet at one address,
// its configuration and pidfile in a folder of its own under /tmp; ended and
// its folder removed with the object.
#pragma once

#include "netns.h"
#include "sim_expect.h"
#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

namespace ut {

struct Chrony_Server {
    std::unique_ptr<Child> process;
    std::string dir;

    Chrony_Server() = default;
    Chrony_Server(const Chrony_Server&) = delete;
    Chrony_Server& operator=(const Chrony_Server&) = delete;
    ~Chrony_Server()
    {
        process.reset();
        if (dir.empty()) return;
        unlink((dir + "/chrony.conf").c_str());
        unlink((dir + "/chronyd.pid").c_str());
        rmdir(dir.c_str());
    }
    static bool installed() { return access("/usr/sbin/chronyd", X_OK) == 0; }
    // Serving at address in the namespace of unit `unit` once its socket is
    // bound (its pidfile comes after).
    bool start(const Netns_Group& net, int unit, const std::string& address)
    {
        char folder[] = "/tmp/chrony-test-XXXXXX";
        if (mkdtemp(folder) == nullptr) return false;
        dir = folder;
        chmod(folder, 0755);
        std::ofstream(dir + "/chrony.conf") << "local stratum 8\nallow 198.18.0.0/24\nbindaddress " << address
                                            << "\ncmdport 0\nbindcmdaddress /\npidfile " << dir << "/chronyd.pid\n";
        process = std::make_unique<Child>(
            net.exec_argv(unit, {"/usr/sbin/chronyd", "-x", "-d", "-f", dir + "/chrony.conf"}));
        using namespace std::chrono_literals;
        return wait_until([&] { return access((dir + "/chronyd.pid").c_str(), F_OK) == 0; }, 10s);
    }
};

}  // namespace ut
