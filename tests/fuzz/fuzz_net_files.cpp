// The network files and outputs the unit reads, on arbitrary input. The
// first byte picks one (its value modulo 3):
//   0 the network script "/mnt/nand1-1/route.sh": its "#gateway" line is
//     read, then a gateway is written into it and read back;
//   1 the output of the "route" program (the command runner's canned
//     answer): the default gateway is read from it;
//   2 the heartbeat data "HeartBeatServiceData": the reboot count is read,
//     written and read back.
#include "fuzz_temp_root.h"

#include "base/supervise/health.h"
#include "base/supervise/net_setting.h"
#include "platform/hook.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void write_unit_file(const std::string& unit_path, const uint8_t* data, size_t size)
{
    FILE* f = fopen(plat_path(unit_path).c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}

// Lines of text that end in none of the script's tags.
size_t untagged_lines(const std::string& text)
{
    size_t n = 0, pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        size_t end = line.find_last_not_of(" \t\r\n");
        std::string last;
        if (end != std::string::npos) {
            size_t start = line.find_last_of(" \t", end);
            start = start == std::string::npos ? 0 : start + 1;
            last = line.substr(start, end - start + 1);
        }
        if (last != "#mac" && last != "#ip" && last != "#mask" && last != "#gateway") n++;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    fuzz_root::make("fuzz_net_files");
    plat_mkdirs("/mnt/nand1-1");
    plat_mkdirs("/mnt/nand1-2");
    plat_mkdirs("/sim/canned");
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t* in = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 3) {
    case 0: {
        write_unit_file(NET_SCRIPT_FILE, in, n);
        GetLocalGateway();
        const std::string before(reinterpret_cast<const char*>(in), n);
        if (SetNetWork(nullptr, nullptr, nullptr, "10.1.2.3") != 1) abort();
        uint32_t want = 0;
        net_parse_ip("10.1.2.3", &want);
        if (GetLocalGateway() != want) abort();  // the line written is the line read
        std::string after;
        if (plat_read_file(NET_SCRIPT_FILE, after, 1 << 20) != 0) abort();
        if (untagged_lines(after) != untagged_lines(before)) abort();  // every other line kept
        break;
    }
    case 1:
        write_unit_file("/sim/canned/route", in, n);
        GetLocalGatewayAddr();
        break;
    default: {
        write_unit_file(HEARTBEAT_SERVICE_DATA_FILE, in, n);
        const int times = ReadHeartBeatRebootTimes();
        if (times < 0) abort();
        if (WriteHeartBeatRebootTimes(times) != 0) abort();
        if (ReadHeartBeatRebootTimes() != times) abort();
        break;
    }
    }
    return 0;
}
