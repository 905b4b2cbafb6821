// The device-search channel's reception on arbitrary datagrams: the
// "SWITCH" check, the dispatch and the read, write, node-id and ring
// handlers, with the unit's sends and the applying of a wanted identity
// captured. Checked: nothing reads or writes outside the datagram, every
// reply has its fixed size, and a wanted identity holds terminated texts.
#include "fuzz_temp_root.h"
#include "base/supervise/device_identity.h"
#include "base/util/util_net.h"
#include "net/registry/device_search.h"
#include "platform/hook.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

int capture_send(uint32_t, uint16_t command, const uint8_t* payload, int length)
{
    static std::vector<uint8_t> sent;
    sent.assign(payload, payload + length);
    const int want = command == SWITCH_SEARCH_REPLY ? DEVICE_SEARCH_REPLY_SIZE
                     : command == SWITCH_WRITE_REPLY ? DEVICE_WRITE_REPLY_SIZE
                     : command == SWITCH_NODE_REPLY  ? DEVICE_NODE_REPLY_SIZE
                                                     : -1;
    if (length != want) abort();
    return 0;
}

void capture_apply(const Sys_Ver_Info* wanted)
{
    if (strnlen(wanted->ip, sizeof wanted->ip) == sizeof wanted->ip ||
        strnlen(wanted->mac, sizeof wanted->mac) == sizeof wanted->mac ||
        strnlen(wanted->mask, sizeof wanted->mask) == sizeof wanted->mask ||
        strnlen(wanted->gateway, sizeof wanted->gateway) == sizeof wanted->gateway)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    static char dir[] = "/tmp/fuzz_device_search.XXXXXX";
    if (mkdtemp(dir) == nullptr) return 0;
    fuzz_root::remove_at_exit(dir);
    setenv("UNIT_ROOT", dir, 1);
    std::string nand = std::string(dir) + "/mnt/nand1-1";
    std::string cmd_dir = std::string(dir) + "/mnt";
    mkdir(cmd_dir.c_str(), 0755);
    mkdir(nand.c_str(), 0755);
    if (FILE* f = fopen((nand + "/mfg_sn").c_str(), "w")) {
        fputs("#mfg_sn 64e5d4c3b2a1\r\n#ip_node_id 1\n", f);
        fclose(f);
    }
    util_net_set_interface("lo");
    SysVerInfoInit(0);
    device_search_set_seams(capture_send, capture_apply);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UDP_RAW_RECV_MAX) return 0;
    // The stack's raw item: sender, length, datagram.
    std::vector<uint8_t> item(UDP_RAW_ITEM_HEAD + size);
    const uint32_t sender = 0x0400007f;  // 127.0.0.4
    memcpy(item.data(), &sender, 4);
    udp_put_le32(item.data() + 4, static_cast<uint32_t>(size));
    if (size > 0) memcpy(item.data() + UDP_RAW_ITEM_HEAD, data, size);
    device_update_udp_recv_anaylasis(item.data(), static_cast<int>(item.size()));
    return 0;
}
