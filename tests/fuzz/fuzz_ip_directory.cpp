// The IP device directory's loaders on arbitrary table text (the maps and
// the video-resource list arrive over the network): the text is taken as
// the IP map, the device map and the video resources at once, the working
// lists are built and every lookup is made. No crash, leak or hang.
#include "base/store/qel_table.h"
#include "net/registry/ip_directory.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("UNIT_ROOT", "/nonexistent-unit-root", 0);
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    IpTable_Install(load_qel_table_text(text, "fuzz"), load_qel_table_text(text, "fuzz"));
    MonRes_Table_Install(load_qel_table_text(text, "fuzz"));

    uint8_t query[DIR_QUERY_LEN] = {0, 3};
    memcpy(query + 2, data, size < DIR_QUERY_LEN - 2 ? size : DIR_QUERY_LEN - 2);
    uint8_t answer[DIR_ANSWER_LEN];
    IpDirectory_TableQuery(query, answer);
    for (uint16_t node : {0, 1, 5, 255, 65535}) {
        GatewayId_Trs2_IpAddr(node);
        Judge_DevIsGs(node);
    }
    IpAddr_Trs2_GatewayId(htonl(0x0A000001));
    const int n = Get_MonRes_Num();
    for (int i = 0; i <= n; i++) {
        uint16_t address = 0;
        char name[21];
        if (Get_MonRes_Record(i, &address, name) == 0) {
            if (strnlen(name, sizeof name) == sizeof name) abort();  // a name always ends within its field
            if (Get_MonResIndex_ByAddr(address) < 0) abort();       // an enabled resource is found by its address
        }
    }
    char buf[32];
    for (int address : {52, 53, 54, 55, 300}) Get_MonResName_ByAddr(address, buf, sizeof buf);
    return 0;
}
