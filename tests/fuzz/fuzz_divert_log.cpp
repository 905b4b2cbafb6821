// The divert statistics reader and the SIP log list over arbitrary business
// logs: whatever the file holds, the counts stay within what its lines can
// give, every listed line reads into the caller's buffer or gives -1.
#include "fuzz_temp_root.h"
#include "base/supervise/debug_sbu.h"
#include "call/sip_divert.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "platform/unit_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
std::string log_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    char dir[] = "/tmp/fuzz_divert_log.XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    fuzz_root::remove_at_exit(dir);
    plat_set_root(dir);
    plat_mkdirs("/mnt/nand1-2");
    // The log's name follows HOME straight on, as on the unit.
    setenv("HOME", (std::string(dir) + "/").c_str(), 1);
    log_path = plat_path("/mnt/nand1-2/business.log");
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = fopen(log_path.c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    const int lines = InitialLogFileLines();
    Divert_Stat_Init();
    const int total = Get_Divert_TotalNum();
    if (total < 0 || total > lines || Get_Divert_SuccNum() > total || Get_Divert_HookNum() > Get_Divert_SuccNum() ||
        Get_Divert_VideoConnectNum() > Get_Divert_HookNum())
        abort();
    if (Get_Divert_SuccPercent() > 100.0f || Get_Divert_VideoConnectPercent() > 100.0f) abort();
    if (divert_log_index.load() < 0 || divert_log_index.load() > DIVERT_INDEX_MAX) abort();
    const int n = Create_SipLog_Index_Tb();
    if (n < 0 || n > lines + 1 || n != Get_SipLog_Num()) abort();
    for (int i = -1; i <= n; i++) {
        char text[SIP_LOG_TEXT_MAX];
        memset(text, 0x5A, sizeof text);
        const int r = Get_One_SipLog(i, text, sizeof text);
        if (r == 0 && (i < 0 || i >= n || strnlen(text, sizeof text) == sizeof text)) abort();
    }
    char small[4];
    if (n > 0 && Get_One_SipLog(0, small, sizeof small) == 0 && strnlen(small, sizeof small) == sizeof small) abort();
    free_SipLog_Index_Tb();
    return 0;
}
