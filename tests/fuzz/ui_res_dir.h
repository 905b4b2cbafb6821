// The screen resources a fuzz target reads, found at run time from where the
// target lies (<build>/tests/fuzz), so no compile names the build folder and
// a second clone builds the targets from the compiler cache.
#pragma once

#include <climits>
#include <string>
#include <unistd.h>

inline const std::string& ui_res_dir()
{
    static const std::string dir = [] {
        char buf[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        std::string at = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
        for (int up = 0; up < 3; up++) {
            const size_t slash = at.rfind('/');
            at = slash == std::string::npos ? std::string(".") : at.substr(0, slash);
        }
        return at + "/tools/make_ui_res/res";
    }();
    return dir;
}

#define UI_RES_DIR (ui_res_dir().c_str())
