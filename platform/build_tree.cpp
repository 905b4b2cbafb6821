// Finds a file of the running program's build tree (platform/build_tree.h).
#include "platform/build_tree.h"

#include <sys/stat.h>
#include <unistd.h>

// Strips the running executable's path one component at a time until a regular file lies at
// relative beneath what remains.
std::string plat_build_tree_file(const char* relative)
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "";
    std::string dir(exe, static_cast<size_t>(n));
    // For /a/b/prog this tries /a/b, then /a, and stops before the root folder.
    for (size_t slash; (slash = dir.rfind('/')) != std::string::npos && slash > 0;) {
        dir.erase(slash);
        const std::string candidate = dir + "/" + relative;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    return "";
}
