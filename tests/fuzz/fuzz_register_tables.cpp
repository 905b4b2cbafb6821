// The registration tables' files on arbitrary input: the master's
// "device_register_table.csv" and the slave's "slave_register_table.csv".
// Input: a byte whose bit 0 picks the role (IP slave, else master) and whose
// value share cuts the rest into the two files. Whatever they hold, the
// lists load (or start empty, the file kept aside), never pass fifteen
// entries, and every entry's texts end within their fields; a list the unit
// writes again (one entry removed by the page) loads back to the same
// entries.
#include "fuzz_temp_root.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "net/registry/device_register.h"
#include "platform/hook.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int role = -1;

void write_unit_file(const char* unit_path, const uint8_t* data, size_t size)
{
    FILE* f = fopen(plat_path(unit_path).c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}

// The parameter file with the role, loaded.
void take_role(int r)
{
    if (r == role) return;
    role = r;
    std::string table;
    io_param_default_table_text(table);
    const std::string key = "value=," + io_param_key(ID_164_MASTER_SLAVE_SET) + ",";
    const size_t at = table.find(key);
    if (at != std::string::npos)
        table.replace(at, table.find('\n', at) + 1 - at, key + (r == DEV_REG_ROLE_IP_SLAVE ? "0x04" : "0x00") + "\r\n");
    write_unit_file(IO_DATA_TABLE_FILE, reinterpret_cast<const uint8_t*>(table.data()), table.size());
    load_io_data_table();
}

std::vector<Dev_Reg_Record> entries()
{
    std::vector<Dev_Reg_Record> out;
    const int n = Api_Get_RegKwDevNum();
    if (n < 0 || n > DEV_REG_LIST_MAX) abort();
    for (int i = 0; i < n; i++) {
        Dev_Reg_Record r{};
        if (Api_Get_OneRegKwDevItem(i, &r) != 0) abort();
        out.push_back(r);
    }
    Dev_Reg_Record extra{};
    if (Api_Get_OneRegKwDevItem(n, &extra) == 0) abort();  // no entry past the count
    if (Api_Get_RegKwSlaveNum() + Api_Get_RegLocalPhoneNum() != (role == DEV_REG_ROLE_MASTER ? n : 0)) abort();
    return out;
}

bool same(const std::vector<Dev_Reg_Record>& a, const std::vector<Dev_Reg_Record>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (memcmp(&a[i], &b[i], sizeof a[i]) != 0) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    fuzz_root::make("fuzz_register_tables");
    plat_mkdirs("/mnt/nand1-2");
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    take_role((data[0] & 1) ? DEV_REG_ROLE_IP_SLAVE : DEV_REG_ROLE_MASTER);
    const size_t rest = size - 1;
    const size_t cut = (data[0] >> 1) * rest / 127;
    write_unit_file(DEVICE_REGISTER_TABLE_FILE, data + 1, cut);
    write_unit_file(SLAVE_REGISTER_TABLE_FILE, data + 1 + cut, rest - cut);
    remove(plat_path((std::string(DEVICE_REGISTER_TABLE_FILE) + ".bad").c_str()).c_str());
    remove(plat_path((std::string(SLAVE_REGISTER_TABLE_FILE) + ".bad").c_str()).c_str());

    if (Api_DevReg_ModeChange() != 0) abort();  // a file that is no table still leaves an empty one
    const std::vector<Dev_Reg_Record> loaded = entries();
    Dev_Reg_Record master{};
    Api_KwSlave_Get_MasterInfo(&master);

    // Loaded again from the files the load left: the same entries.
    if (Api_DevReg_ModeChange() != 0) abort();
    if (!same(entries(), loaded)) abort();

    // Written again by the unit (the first entry removed), then loaded.
    if (role == DEV_REG_ROLE_MASTER && !loaded.empty()) {
        if (Api_Del_OneKwSlave(&loaded[0]) != 0) abort();
        const std::vector<Dev_Reg_Record> now = entries();
        if (!same(now, std::vector<Dev_Reg_Record>(loaded.begin() + 1, loaded.end()))) abort();
        if (Api_DevReg_ModeChange() != 0) abort();
        if (!same(entries(), now)) abort();  // the file holds what the list holds
    }
    return 0;
}
