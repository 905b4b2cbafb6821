// The folder a program lies in, or one levels above it, found at run time
// from /proc/self/exe: the benchmarks and fuzz targets find the build folder
// so, and no compile names the checkout (a second clone builds them from the
// compiler cache).
#pragma once

#include <climits>
#include <string>
#include <unistd.h>

inline std::string exe_dir_up(int levels)
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string at = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    for (int up = 0; up <= levels; up++) {
        const size_t slash = at.rfind('/');
        at = slash == std::string::npos ? std::string(".") : at.substr(0, slash);
    }
    return at;
}
