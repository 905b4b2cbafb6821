// The screen task's dispatch over arbitrary messages, as the board's input,
// the MCU link and every other thread fill its queue: requests of every type
// and length, input events and informs with any stamps, in any order. Input:
// messages one after another, each a length byte and that many bytes.
#include "fuzz_temp_root.h"
#include "ui/page_framework.h"
#include "ui/video_menu.h"
#include "platform/hook.h"
#include "platform/post_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    static char root[] = "/tmp/fuzz_video_menu_root_XXXXXX";
    if (mkdtemp(root) != nullptr) setenv("UNIT_ROOT", root, 0);
    fuzz_root::remove_at_exit(root);
    setenv("UNIT_FB", "0", 1);  // no screen: the drawing is not what is fuzzed
    Power_Down_Timer_Init();
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t at = 0;
    uint8_t message[256];
    while (at < size) {
        const size_t n = data[at++];
        if (n > size - at) break;
        memcpy(message, data + at, n);
        at += n;
        vdp_video_menu_mesg_data_process(message, static_cast<int>(n));
    }
    return 0;
}
