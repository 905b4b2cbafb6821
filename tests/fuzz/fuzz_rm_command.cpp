// The remote menu's commands from the bus (RmCmdProcess, as the stack hands
// them over) in any order, from any state, with any length and data: the
// state moves only as the commands allow, and what reaches the screen's
// queue is a pop or a run of page 67, never more.
// Input: the state to start from (low two bits), then commands, each a
// command byte, a length byte and up to that many data bytes (fewer at the
// input's end: the length given is what is there).
#include "pages/service/remote_menu.h"
#include "ui/video_menu.h"
#include "platform/hook.h"
#include "platform/post_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What the commands posted to the screen, each checked and dropped.
void check_posts()
{
    uint8_t* p = nullptr;
    int n;
    while ((n = pop_vdp_common_queue(&vdp_video_menu_mesg_queue, &p, 1)) > 0) {
        const uint8_t type = p[2];
        if (n > 12 || (type != VM_POP_MENU && type != VM_RUN_IF_SHOWN)) abort();
        if ((p[4] | p[5] << 8) != 67) abort();
        purge_vdp_common_queue(&vdp_video_menu_mesg_queue);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    // The screen's queue without its thread.
    init_vdp_common_queue(&vdp_video_menu_mesg_queue, 4000, nullptr, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    RmState.store(data[0] & 3);
    size_t at = 1;
    while (at + 2 <= size) {
        const uint8_t command = data[at], declared = data[at + 1];
        at += 2;
        const uint8_t n = static_cast<uint8_t>(declared < size - at ? declared : size - at);
        // A frame without data reaches the service with no data at all.
        const uint8_t* bytes = n > 0 ? data + at : nullptr;
        at += n;
        const uint8_t before = RmState.load();
        RmCmdProcess(command, n, bytes);
        const uint8_t after = RmState.load();
        uint8_t want = before;
        // No password was sent here: an answer (65) never connects.
        if (command == 66 && before == STATE_RM_CONNECT) want = STATE_RM_SEL;
        if (command == 74 && before == STATE_RM_CONNECT && n >= 1) want = STATE_RM_INPUT;
        if (after != want) abort();
        check_posts();
    }
    return 0;
}
