// The registration commands on arbitrary payloads: byte 0 picks the command
// (0x9101 + 0..7), byte 1 the role (bit 0: IP slave, else master) and
// whether a timer period passes first (bit 1); the rest is the payload.
// The unit's sends are captured. Checked: every send has its fixed size,
// lists never pass fifteen entries, and nothing reads outside the payload.
#include "fuzz_temp_root.h"
#include "base/store/io_server.h"
#include "base/supervise/device_identity.h"
#include "net/registry/device_register.h"
#include "platform/hook.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

std::string root;
int role = -1;

int capture_send(uint32_t, uint16_t command, const uint8_t* payload, int length)
{
    static std::vector<uint8_t> sent;
    sent.assign(payload, payload + length);
    const bool ok = command == DEVREG_CMD_LINK_STATE ? length == DEVREG_LINK_STATE_SIZE
                    : command == DEVREG_CMD_LIST
                        ? length >= DEV_REG_LIST_HEAD && (length - DEV_REG_LIST_HEAD) % DEV_REG_RECORD_SIZE == 0
                        : length == DEV_REG_PACKET_RECORD_SIZE;
    if (!ok) abort();
    return 0;
}

void write_file(const std::string& path, const std::string& text)
{
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
}

// The parameter file with the role, loaded, and the lists loaded for it.
void take_role(int r)
{
    if (r == role) return;
    role = r;
    std::string table;
    io_param_default_table_text(table);
    const std::string key = "value=," + io_param_key(ID_164_MASTER_SLAVE_SET) + ",";
    const size_t at = table.find(key);
    if (at != std::string::npos) table.replace(at, table.find('\n', at) + 1 - at, key + (r == 4 ? "0x04" : "0x00") + "\r\n");
    write_file(root + IO_DATA_TABLE_FILE, table);
    load_io_data_table();
    Api_DevReg_ModeChange();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    static char dir[] = "/tmp/fuzz_device_register.XXXXXX";
    if (mkdtemp(dir) == nullptr) return 0;
    fuzz_root::remove_at_exit(dir);
    root = dir;
    setenv("UNIT_ROOT", dir, 1);
    for (const char* d : {"/mnt", "/mnt/nand1-1", "/mnt/nand1-2"}) mkdir((root + d).c_str(), 0755);
    strcpy(sysVerInfo.sn, "64e5d4c3b2a1");
    strcpy(sysVerInfo.ip, "127.000.000.001");
    strcpy(sysVerInfo.type, "KW208");
    sysVerInfo.node_id = 1;
    devreg_set_send(capture_send);
    take_role(0);
    Device_Regsiter_Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 1000) return 0;
    take_role((data[1] & 1) != 0 ? 4 : 0);
    if ((data[1] & 2) != 0) DevReg_Timer_Callback();
    std::vector<uint8_t> payload(data + 2, data + size);  // exactly the bytes that arrived
    DeviceRegister_Cmd_Process(0x0400007f, static_cast<uint16_t>(0x9101 + (data[0] & 7)), payload.data(),
                               static_cast<int>(payload.size()));
    if (Api_Get_RegKwDevNum() > DEV_REG_LIST_MAX) abort();
    return 0;
}
