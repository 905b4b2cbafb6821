// The SIP settings loader on arbitrary files: whatever loads is saved and
// loads back to the same settings; the same bytes as the default file give
// "Use Default" codes that fit their fields and a QR text of at most six
// parts of 49 characters.
#include "fuzz_temp_root.h"
#include "call/sip_config.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "platform/unit_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string texts(const sipCfg& c)
{
    std::string s;
    for (const char* f : std::initializer_list<const char*>{c.serverIp, c.server, c.port, c.divert, c.account, c.password, c.monCode, c.callCode,
                          c.div_pwd, QEL_AUTO_REG_SERVER_IPADD0, QEL_AUTO_REG_SERVER_IPADD1,
                          QEL_AUTO_REG_SERVER_IPADD2, QEL_AUTO_REG_SERVER_IP0, QEL_AUTO_REG_SERVER_IP1,
                          QEL_AUTO_REG_SERVER_IP2})
        s += std::string(f, strnlen(f, SIP_CFG_TEXT)) + '\n';
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    char dir[] = "/tmp/fuzz_sipcfg.XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    fuzz_root::remove_at_exit(dir);
    plat_set_root(dir);
    plat_mkdirs("/mnt/nand1-2");
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = plat_path(SIP_CONFIG_FILE);
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    if (LoadSipConfigFile() != 0) abort();  // the file is there: it loads
    sipCfg first;
    GetSipConfig(&first);
    if (SaveSipConfigFile() != 0) abort();
    if (LoadSipConfigFile() != 0) abort();
    sipCfg again;
    GetSipConfig(&again);
    if (texts(first) != texts(again)) abort();

    const std::string def = plat_path(SIP_CONFIG_DEFAULT_FILE);
    f = fopen(def.c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    if (SipConfig_LoadDefaultValues() != 0) abort();
    sipCfg d;
    GetSipConfig(&d);
    if (strnlen(d.monCode, SIP_CFG_TEXT) >= SIP_CFG_TEXT || strnlen(d.callCode, SIP_CFG_TEXT) >= SIP_CFG_TEXT) abort();
    if (strcmp(d.port, "5060") != 0) abort();
    if (create_sipcfg_qrcode().size() > 6 * 49) abort();
    return 0;
}
