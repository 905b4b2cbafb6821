// A unit root of its own for a fuzz target, in a new folder under /tmp that
// is removed when the target ends (a run leaves nothing behind).
#pragma once

#include "platform/unit_root.h"

#include <cstdlib>
#include <ftw.h>
#include <string>
#include <unistd.h>

namespace fuzz_root {

inline std::string& dir()
{
    static std::string d;
    return d;
}

inline int remove_one(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

inline pid_t& owner()
{
    static pid_t pid = 0;
    return pid;
}

// Only the process that made the folder removes it (a child that ends
// leaves it to its parent).
inline void remove_all()
{
    if (!dir().empty() && getpid() == owner()) nftw(dir().c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

// Removes the folder made with mkdtemp when the target ends.
inline void remove_at_exit(const char* folder)
{
    dir() = folder;
    owner() = getpid();
    atexit(remove_all);
}

// Makes /tmp/<name>.XXXXXX the unit root; aborts when it cannot.
inline void make(const char* name)
{
    std::string pattern = std::string("/tmp/") + name + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    plat_set_root(pattern);
    remove_at_exit(pattern.c_str());
}

}  // namespace fuzz_root
