// The build folder a benchmark runs from (the programs lie in <build>/bench).
#pragma once

#include "../tests/support/exe_dir.h"

inline const std::string& bench_build_dir()
{
    static const std::string dir = exe_dir_up(1);
    return dir;
}

#define BENCH_BUILD_DIR (bench_build_dir().c_str())
