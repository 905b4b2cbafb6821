// Network namespaces for tests across units (scripts/netns.sh): a group of
// namespaces, each with one interface (wlan0 by default) on a bridge of its
// own, named after this process so that parallel tests never meet. The
// group is removed when the object goes; a group left by a crashed test is
// removed by the next one of the same prefix.
//
//     UT_REQUIRE_NETNS();
//     ut::Netns_Group net(2);
//     ASSERT_TRUE(net.ok());
//     ASSERT_TRUE(net.enter(1));          // this thread now lives in unit 1
//     ... net.address(2) answers ARP, ut::Child(net.exec_argv(2, {...})) runs there
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ut {

// True when namespaces can be made here (root and iproute2); why says what
// is missing otherwise.
bool netns_available(std::string* why);

class Netns_Group {
public:
    // units namespaces <prefix>-<pid>-1 .. -units; interface name and subnet
    // (first three numbers) as scripts/netns.sh takes them: ifname may list
    // one name per unit ("eth0,wlan0"; the last stands for the rest). A dns
    // address gives every unit namespace a resolv.conf naming that name
    // server (with the resolver's dns_options), seen by programs run through
    // exec_argv.
    explicit Netns_Group(int units, const std::string& prefix = "ut", const std::string& ifname = "wlan0",
                         const std::string& subnet = "198.18.0", const std::string& dns = "",
                         const std::string& dns_options = "");
    ~Netns_Group();
    Netns_Group(const Netns_Group&) = delete;
    Netns_Group& operator=(const Netns_Group&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    int units() const { return units_; }
    const std::string& ifname() const { return ifname_; }
    std::string ifname(int unit) const;        // the interface of unit 1..units

    std::string name(int unit) const;          // namespace of unit 1..units
    std::string address_text(int unit) const;  // "198.18.0.<unit>"
    uint32_t address(int unit) const;          // network byte order
    std::string mac_text(int unit) const;      // "02:00:00:00:00:<unit>"
    void mac(int unit, uint8_t out[6]) const;

    // Moves the calling thread into the unit's namespace (threads it starts
    // later are there too). False when it cannot.
    bool enter(int unit) const;
    // argv run inside the unit's namespace (for ut::Child).
    std::vector<std::string> exec_argv(int unit, const std::vector<std::string>& argv) const;

private:
    std::string group_;
    std::string ifname_;
    std::string subnet_;
    int units_ = 0;
    bool ok_ = false;
    std::string error_;
};

}  // namespace ut

// Skips the test, with the reason, where namespaces cannot be made.
#define UT_REQUIRE_NETNS()                                                      \
    do {                                                                        \
        std::string ut_netns_why_;                                              \
        if (!ut::netns_available(&ut_netns_why_)) GTEST_SKIP() << ut_netns_why_; \
    } while (0)
