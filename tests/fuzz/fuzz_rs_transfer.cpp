// The resource transfer's command decoder and handlers on arbitrary input,
// in a temporary root holding two registered resources: the first two bytes
// pick the command (0x3001-0x3004, 0x3011, 0x3012, 0x3101-0x3105) and the
// sender, the rest is the data with its sum byte. Nothing may land outside
// the resource folder, and no crash, leak or hang.
#include "fuzz_temp_root.h"
#include "net/resource/rs_registry.h"
#include "net/resource/rs_sync.h"
#include "net/resource/rs_transfer.h"
#include "platform/unit_root.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint16_t kCommands[] = {0x3001, 0x3002, 0x3003, 0x3004, 0x3011, 0x3012,
                                  0x3101, 0x3102, 0x3103, 0x3104, 0x3105};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static char root[] = "/tmp/fuzz_rs_transfer_XXXXXX";
    if (mkdtemp(root) == nullptr) abort();
    fuzz_root::remove_at_exit(root);
    plat_set_root(root);
    plat_mkdirs("/mnt/nand1-2");
    const char file[] = "resource";
    plat_write_file_atomic("/mnt/nand1-2/rid5_a.bin", file, sizeof file);
    plat_write_file_atomic("/mnt/nand1-2/rid1014_v.csv", file, sizeof file);
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    API_Load_ResourceTable();
    char old[RS_FILENAME_MAX + 1];
    API_ResourceTb_AddOneRecord(5, 0, "/mnt/nand1-2/rid5_a.bin", old);
    API_ResourceTb_AddOneRecord(1014, 0, "/mnt/nand1-2/rid1014_v.csv", old);
    RsSync_Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint16_t command = kCommands[data[0] % (sizeof kCommands / sizeof kCommands[0])];
    const uint32_t ip = (data[1] & 1) != 0 ? 0x0200007F : 0x0300007F;  // two peers
    RsTrsCmd_Process(ip, command, data[1], data + 2, static_cast<int>(size - 2));
    return 0;
}
