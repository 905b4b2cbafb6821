// The IP monitor commands' master side and the monitor-link answer's reader
// on arbitrary data and lengths, in every monitor state. Input: the monitor
// state, a command selector, then the command's data (its last byte stands
// for the frame's sum); the same data is read as a monitor-link answer and
// as a command's reply. The monitor's queue and the G9 channel are not set
// up, so requests and replies go nowhere; what is checked is that nothing
// reads outside the data.
#include "fuzz_temp_root.h"
#include "call/ip_monitor.h"
#include "call/local_monitor.h"
#include "platform/hook.h"
#include "platform/post_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kCommands[] = {IP_MON_CMD_OPEN, IP_MON_CMD_CLOSE, IP_MON_CMD_TALK, IP_MON_CMD_UNLOCK,
                                  IP_MON_CMD_LINK, IP_MON_CMD_QUAD,  IP_MON_CMD_NEXT, IP_MON_LINK_REQ};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    static char root[] = "/tmp/fuzz_ip_monitor_root_XXXXXX";
    if (mkdtemp(root) != nullptr) setenv("UNIT_ROOT", root, 0);
    fuzz_root::remove_at_exit(root);
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint32_t viewer = 0x0700007F;  // 127.0.0.7
    Mon_Run.state = static_cast<uint8_t>(data[0] % 6);
    Mon_Run.peer = data[0] & 0x80 ? viewer : 0;
    const uint32_t command = kCommands[data[1] % (sizeof kCommands / sizeof kCommands[0])];
    // An exact copy: a read past the data is caught.
    std::vector<uint8_t> body(data + 2, data + size);
    // A link check of door stations 2..4 would wait for the bus.
    if (command == IP_MON_CMD_LINK && !body.empty() && body[0] >= 53 && body[0] <= 55) body[0] = 52;
    const uint8_t* p = body.empty() ? nullptr : body.data();
    Udp_Cmd_Msg m;
    m.ip = viewer;
    m.command = command;
    m.packet_id = 1;
    m.data = p;
    m.length = static_cast<uint32_t>(body.size());
    if (command == IP_MON_LINK_REQ) recv_ip_mon_link_req(&m);
    else ip_mon_command_process(&m);

    Ip_Mon_Link_Msg a{};
    if (ip_mon_link_rsp_parse(p, m.length, &a) == 0) {
        ip_mon_link_redirect_addr(a, viewer);
        uint8_t again[IP_MON_LINK_RSP_SIZE];
        ip_mon_link_rsp_build(again, a);
        if (memcmp(again, p, sizeof again) != 0) abort();  // read and built alike
    }
    uint8_t byte = 0;
    ip_mon_reply_byte(p, m.length, &byte);
    return 0;
}
