// The build folder a benchmark runs from, found at run time (the programs
// lie in <build>/bench), so no compile names the checkout or its build
// folder and a second clone builds the benchmarks from the compiler cache.
#pragma once

#include <climits>
#include <string>
#include <unistd.h>

inline const std::string& bench_build_dir()
{
    static const std::string dir = [] {
        char buf[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        std::string exe = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
        for (int up = 0; up < 2; up++) {
            const size_t slash = exe.rfind('/');
            exe = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
        }
        return exe;
    }();
    return dir;
}

#define BENCH_BUILD_DIR (bench_build_dir().c_str())
