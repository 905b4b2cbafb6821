// The remote upgrade's reading of its four commands: a command byte picks
// start, fetch, verify or apply; the rest is the payload as it came, of any
// length. Answers go to a G9 channel that is not set up; tftp is the
// recorded stand-in, so a fetch never finds its file. What is checked is
// that nothing reads outside the payload and that no name leaves the work
// folder (the name check refuses it first).
#include "net/upgrade/fw_remote.h"
#include "net/udp/udp_cmd_msg.h"
#include "platform/hook.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    static char root[] = "/tmp/fuzz_fw_remote_root_XXXXXX";
    if (mkdtemp(root) != nullptr) setenv("UNIT_ROOT", root, 0);
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const uint16_t commands[] = {FW_CMD_START, FW_CMD_FETCH, FW_CMD_VERIFY, FW_CMD_APPLY};
    // A payload of exactly its size, so that a read beyond it is seen.
    std::vector<uint8_t> payload(data + 1, data + size);
    Udp_Cmd_Msg m;
    m.ip = htonl(0x7F000005);
    m.command = commands[data[0] & 3];
    m.packet_id = 1;
    m.data = payload.empty() ? nullptr : payload.data();
    m.length = static_cast<uint32_t>(payload.size());
    // Start empties the work folder with a fork each time: only now and then.
    if (m.command == FW_CMD_START && (data[0] & 0xF0) != 0) return 0;
    api_fireware_upgrade_cmd_process(&m);
    char name[FW_UPDATER_NAME];
    if (payload.size() >= 48 && fw_remote_plain_name(payload.data() + 8, name)) {
        if (strchr(name, '/') != nullptr || name[0] == '.' || name[0] == '-') abort();
    }
    return 0;
}
