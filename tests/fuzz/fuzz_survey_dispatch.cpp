// The control task's command dispatch on arbitrary messages: whole control
// messages as they stand, G9 commands built from a sender, a command and a
// payload, and legacy bus commands, in any call-server and monitor state.
// Input: a mode byte (low 2 bits: 0 raw, 1 G9, 2 bus), the call state, the
// call type and the monitor state, then the mode's bytes. Every receiver is
// a stand-in, or answers on a G9 channel that is not set up; what is checked
// is that nothing reads or writes outside the message.
#include "fuzz_temp_root.h"
#include "base/util/util_net.h"
#include "base/bus/wq_old_cmd.h"
#include "call/call_server.h"
#include "call/local_monitor.h"
#include "app/survey_dispatch.h"
#include "net/udp/udp_cmd_msg.h"
#include "platform/hook.h"

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    // Transfer commands reach the transfer, which makes its folders: a
    // root of the fuzzer's own.
    static char root[] = "/tmp/fuzz_survey_root_XXXXXX";
    if (mkdtemp(root) != nullptr) setenv("UNIT_ROOT", root, 0);
    fuzz_root::remove_at_exit(root);
    util_net_set_interface("lo");  // senders 127.x are on the unit's subnet
    // The dispatcher's diagnostics would drown the fuzzer's own lines.
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    CallServer_Run.state = static_cast<uint8_t>(data[1] % 7);
    CallServer_Run.call_type = static_cast<uint8_t>(data[2] % 14);
    Mon_Run.state = static_cast<uint8_t>(data[3] % 6);
    const uint8_t* in = data + 4;
    const size_t n = size - 4;
    std::vector<uint8_t> message;
    switch (data[0] & 3) {
    case 1: {
        if (n < 6) return 0;
        Udp_Cmd_Msg m;
        memcpy(&m.ip, in, 4);
        m.node_id = in[3];
        m.command = static_cast<uint32_t>(in[4] << 8 | in[5]);
        m.packet_id = 1;
        m.data = in + 6;
        m.length = static_cast<uint32_t>(n - 6);
        message.resize(UDP_CMD_MSG_MAX);
        int built = udp_cmd_msg_build(message.data(), m);
        if (built < 0) return 0;
        message.resize(static_cast<size_t>(built));  // exact size: a read past it is caught
        break;
    }
    case 2: {
        if (n < 3) return 0;
        message.resize(WQ_OLD_CMD_MSG_SIZE);
        wq_old_cmd_encode(static_cast<uint16_t>(in[0] | in[1] << 8), 0x84, in[2], static_cast<int>(n - 3), in + 3,
                          message.data());
        break;
    }
    default:
        message.assign(in, in + n);
        break;
    }
    survey_sys_message_processing(message.empty() ? nullptr : message.data(), static_cast<int>(message.size()));
    return 0;
}
