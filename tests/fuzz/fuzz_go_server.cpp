// The group-object server's handler on arbitrary records: bus indications
// (group values from the wired bus) with any group address, length and data
// for any unit address, and local requests, which reach no stack here.
// Input: the unit's bus address, then the record.
#include "base/bus/go_server.h"
#include "base/bus/stack_ai.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "platform/unit_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("UNIT_TIME_SCALE", "1000", 1);  // a memo report pauses 1 s of unit time
    plat_set_root("/tmp/fuzz_go_server-root");  // nothing is written there
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;  // the server's console lines
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    myAddr = data[0];
    // A copy of exactly the record's size, so that a read past it is seen.
    std::vector<uint8_t> record(data + 1, data + size);
    vdp_go_server_mesg_data_process(record.data(), static_cast<int>(record.size()));
    if (record.size() >= 7) {
        const uint8_t n = record[6];
        const size_t have = record.size() - 7;
        if (n <= have) API_GoServer_StackCommon(record[0], static_cast<uint16_t>(record[2] | record[3] << 8), 0, n,
                                                record.data() + 7);
    }
    return 0;
}
