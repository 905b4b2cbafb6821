// The remote management handlers (linking, multiple linking, reboot,
// recover) on arbitrary data and lengths. Input: a selector (the handler;
// its high bit puts this unit's address into the request's address field),
// then the request's data (its last byte stands for the frame's sum). The
// G9 channel is not set up, so answers go nowhere; the restart is a stand-in
// and a recover for the unit itself is turned into one for a sub-address, so
// no run resets the fuzzer's root. What is checked is that nothing reads
// outside the data.
#include "base/util/util_net.h"
#include "net/registry/device_manage.h"
#include "platform/hook.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int restarts = 0;
void no_restart() { restarts++; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    static char root[] = "/tmp/fuzz_device_manage_root_XXXXXX";
    if (mkdtemp(root) != nullptr) setenv("UNIT_ROOT", root, 0);
    util_net_set_interface("lo");
    device_manage_hooks.restart = no_restart;
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    // An exact copy: a read past the data is caught.
    std::vector<uint8_t> body(data + 1, data + size);
    if ((selector & 0x80) != 0 && body.size() >= 4) {
        const uint32_t me = GetLocalIp();
        memcpy(body.data(), &me, 4);
    }
    const int handler = selector & 3;
    if (handler == 3 && body.size() >= 6 && body[4] == 0 && body[5] == 0) body[5] = 1;
    Udp_Cmd_Msg m;
    m.ip = 0x0500007F;  // 127.0.0.5
    m.packet_id = 1;
    m.data = body.empty() ? nullptr : body.data();
    m.length = static_cast<uint32_t>(body.size());
    m.type = (selector & 0x40) != 0 ? UDP_CMD_MSG_RAW : UDP_CMD_MSG_FRAMED;
    switch (handler) {
    case 0: m.command = 0x2001; DeviceManageSingleLinking(&m); break;
    case 1: m.command = 0x2002; DeviceManageMultipleLinkingStart(&m); break;
    case 2: m.command = 0xE001; DeviceManageReboot(&m); break;
    default: m.command = 0xE002; DeviceManageRecover(&m); break;
    }
    return 0;
}
