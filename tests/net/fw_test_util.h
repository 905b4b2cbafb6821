// Firmware packages for the tests, made by tools/make_fw_package from a
// folder written under the unit root, and the build's test key.
#pragma once

#include "net/upgrade/upgrade.h"
#include "platform/unit_root.h"
#include "test_support.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fw_test {

using namespace std::chrono_literals;

struct Item {
    std::string source;       // name under firmware/ ("DELETE" removes)
    std::string destination;  // unit path
};

// An upgrade.ini with the device type, version, items and reboot flag.
inline std::string ini(const std::string& type, const std::string& version, const std::vector<Item>& items, bool reboot)
{
    std::string t = "[DEVICE TYPE]\r\n" + type + "\r\n[FIRMWARE VER]\r\n" + version + "\r\n[FIRMWARE PARSER]\r\n";
    for (const auto& i : items) t += i.source + " = " + i.destination + "\r\n";
    t += "[END]\r\n[FIRMWARE RESET]\r\nENABLE=" + std::string(reboot ? "1" : "0") + "\r\n[END]\r\n";
    return t;
}

// The build's public test key as the unit's upgrade key.
inline void install_key(const ut::Temp_Root& root)
{
    std::ifstream f(ut::build_path("fw_key/upgrade_key.pem"));
    std::stringstream s;
    s << f.rdbuf();
    root.write(UPGRADE_KEY_FILE, s.str());
}

// Runs a program (a bare name is found on PATH) and waits for its end.
inline int run(std::vector<std::string> argv)
{
    if (argv[0].find('/') == std::string::npos) argv.insert(argv.begin(), "/usr/bin/env");
    ut::Child c(argv);
    return c.wait_exit(60s);
}

// A package folder <root>/pkgsrc/<name> with upgrade.ini and firmware/<file>.
inline std::string folder(const ut::Temp_Root& root, const std::string& name, const std::string& ini_text,
                          const std::map<std::string, std::string>& files)
{
    std::string f = "/pkgsrc/" + name;
    root.write(f + "/upgrade.ini", ini_text);
    plat_mkdirs((f + "/firmware").c_str());
    for (const auto& kv : files) root.write(f + "/firmware/" + kv.first, kv.second);
    return root.host(f);
}

// Makes the package at the unit path out from a folder (make_fw_package's
// options before). True when the tool succeeded.
inline bool make(const ut::Temp_Root& root, const std::string& host_folder, const std::string& out,
                 const std::vector<std::string>& options = {})
{
    std::vector<std::string> argv = {ut::build_path("tools/make_fw_package/make_fw_package")};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(host_folder);
    argv.push_back(root.host(out));
    plat_mkdirs(out.substr(0, out.find_last_of('/')).c_str());
    return run(argv) == 0;
}

}  // namespace fw_test
