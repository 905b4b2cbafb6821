// The simulator's console on random text: every line goes through the one
// command dispatcher (with the commands of every part of the indoor unit's
// board), then every timer the commands set runs. Whatever the text, each
// reply ends with "ok" or is an error, and nothing reads or writes out of
// bounds.
#include "tools/unit_sim/sim.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string root;

void remove_root()
{
    nftw(root.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

bool ends_as_a_reply(const std::string& reply)
{
    if (reply.empty()) return true;  // a blank line
    if (reply.rfind("error: ", 0) == 0) return reply.back() == '\n';
    return reply.size() >= 3 && reply.compare(reply.size() - 3, 3, "ok\n") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/fuzz-sim-XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    root = dir;
    atexit(remove_root);
    // The simulator's log would grow with every input: it goes nowhere.
    mkdir((root + "/sim").c_str(), 0755);
    if (symlink("/dev/null", (root + "/sim/sim.log").c_str()) != 0) abort();
    std::string root_arg = root;
    char arg0[] = "unit_sim", a1[] = "--root", a3[] = "--no-console", a4[] = "--quiet";
    char* argv[] = {arg0, a1, root_arg.data(), a3, a4, nullptr};
    if (sim_setup(5, argv) != -1) abort();
    // Replies of commands that print (help, bus-frames, ...) stay out of the fuzzer's output.
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(at, nl - at);
        at = nl + 1;
        if (!ends_as_a_reply(sim_run_command(line))) abort();
        sim_run_timers(true);
    }
    return 0;
}
