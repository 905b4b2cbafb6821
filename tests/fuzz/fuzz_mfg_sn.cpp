// The manufacturing file "/mnt/nand1-1/mfg_sn" on arbitrary input: its
// serial number and node ids are read without fault, and a value the unit
// writes is the value it reads back, every other line kept.
#include "fuzz_temp_root.h"

#include "base/supervise/device_identity.h"
#include "platform/hook.h"
#include "platform/post_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    fuzz_root::make("fuzz_mfg_sn");
    plat_mkdirs("/mnt/nand1-1");
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = fopen(plat_path(MFG_SN_FILE).c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    uint8_t serial[6] = {};
    API_GetLocalSn(serial);
    API_GetDipSetIpNodeId();
    const uint8_t wanted[6] = {0x02, 0x00, 0x00, 0x00, 0x12, 0xab};
    if (API_SetLocalSn(wanted) == 0) {
        if (API_GetLocalSn(serial) != 0 || memcmp(serial, wanted, sizeof wanted) != 0) abort();
    }
    if (API_SetDipSetIpNodeId(37) == 0 && API_GetDipSetIpNodeId() != 37) abort();
    return 0;
}
