// The subscription channel's two receive handlers on arbitrary frames: short
// data, unknown commands, replies nobody asked for, subscriptions from the
// own subnet (the loop-back interface stands for wlan0) and from outside it.
// Input: a selector byte (handler, sender), then the frame's command, packet
// id and data. The instances are not started, so what they would send goes
// nowhere; what is checked is that nothing reads outside the item.
#include "fuzz_temp_root.h"
#include "base/util/util_net.h"
#include "media/video/video_cs.h"
#include "net/udp/udp_frame.h"
#include "platform/hook.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    static char root[] = "/tmp/fuzz_video_link_root_XXXXXX";
    if (mkdtemp(root) != nullptr) setenv("UNIT_ROOT", root, 0);
    fuzz_root::remove_at_exit(root);
    util_net_set_interface("lo");
    enable_video_server();
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5) return 0;
    const bool server = (data[0] & 1) != 0;
    const uint32_t sender = (data[0] & 2) != 0 ? 0x0100007F : 0x0909090A;  // 127.0.0.1, 10.9.9.9
    const uint16_t command = static_cast<uint16_t>(data[1] % 8 < 6 ? (data[1] % 2 ? 128 : 0) + data[1] % 4
                                                                     : data[1] | data[2] << 8);
    // The item as the stack queues it: the frame with the sender in the
    // address field and the command little-endian; an exact copy, so a read
    // past it is caught.
    const size_t body = size - 5;
    std::vector<uint8_t> item(UDP_FRAME_HEAD + body + 1);
    item[0] = UDP_FRAME_MARK;
    item[1] = (data[0] & 4) != 0 ? 0x55 : UDP_TYPE_DATA;
    memcpy(item.data() + UDP_FRAME_ADDR, &sender, 4);
    item[UDP_FRAME_CMD] = static_cast<uint8_t>(command);
    item[UDP_FRAME_CMD + 1] = static_cast<uint8_t>(command >> 8);
    item[UDP_FRAME_ID] = data[3];
    item[UDP_FRAME_ID + 1] = data[4];
    if (body > 0) memcpy(item.data() + UDP_FRAME_HEAD, data + 5, body);
    // Also handed a cut item, shorter than its head.
    const int length = (data[0] & 8) != 0 ? static_cast<int>(item.size()) % UDP_FRAME_OVERHEAD
                                           : static_cast<int>(item.size());
    if (server) server_recv_busines_anaylasis(item.data(), length);
    else client_recv_busines_anaylasis(item.data(), length);
    Video_Subscribe_Rsp rsp;
    Video_Subscribe_Req req;
    video_subscribe_rsp_parse(data + 5, static_cast<int>(body), &rsp);
    video_subscribe_req_parse(data + 5, static_cast<int>(body), &req);
    return 0;
}
