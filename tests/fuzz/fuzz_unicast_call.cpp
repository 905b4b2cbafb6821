// The unicast call command analyser on arbitrary data and lengths in every
// call-server state and call type, and the call-link answer to arbitrary
// queries. Input: the call state, the call type, a command selector, then
// the command's data (its last byte stands for the frame's sum). The call
// server's queue is not set up, so its messages go nowhere; what is checked
// is that nothing reads outside the data.
#include "fuzz_temp_root.h"
#include "call/call_server.h"
#include "call/unicast_call.h"
#include "platform/hook.h"
#include "platform/post_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kCommands[] = {UNICAST_CMD_INVITE, UNICAST_CMD_TALK_BYE, UNICAST_CMD_RING,
                                  UNICAST_CMD_ACK,    UNICAST_CMD_UNLOCK,   UNICAST_CMD_SOURCE_REDIAL,
                                  0x1001,             0};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    static char root[] = "/tmp/fuzz_unicast_root_XXXXXX";
    if (mkdtemp(root) != nullptr) setenv("UNIT_ROOT", root, 0);
    fuzz_root::remove_at_exit(root);
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    CallServer_Run.state = static_cast<uint8_t>(data[0] % 7);
    CallServer_Run.call_type = static_cast<uint8_t>(data[1] % 14);
    const uint32_t command = kCommands[data[2] % (sizeof kCommands / sizeof kCommands[0])];
    // An exact copy: a read past the data is caught.
    std::vector<uint8_t> body(data + 3, data + size);
    const uint8_t* p = body.empty() ? nullptr : body.data();
    const uint32_t ip = 0x0300007F;  // 127.0.0.3
    API_QelUnicastCmd_Analyzer(3, ip, command, 1, p, static_cast<uint32_t>(body.size()));
    if (command == 0x1001) {
        Udp_Cmd_Msg m;
        m.ip = ip;
        m.command = command;
        m.data = p;
        m.length = static_cast<uint32_t>(body.size());
        Get_Call_Link_Respones(&m);
    }
    return 0;
}
