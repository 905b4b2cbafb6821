// The SIP agent link's receive side on arbitrary streams: the packet
// gatherer and every event's handler, with the bytes cut into receives of
// sizes the input chooses and the call server in any state. The outside
// caller's handlers run for real (unit time 1000 times faster, so their
// waits are short), each input from an idle outside caller; what is checked
// is that nothing reads outside the bytes that arrived.
#include "fuzz_temp_root.h"
#include "call/call_server.h"
#include "call/linphone_becall.h"
#include "call/linphone_if.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "platform/unit_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    setenv("UNIT_TIME_SCALE", "1000", 1);
    // A unit root for the wall clock the business-log items are dated by.
    char dir[] = "/tmp/fuzz_linphone_stream.XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    fuzz_root::remove_at_exit(dir);
    plat_set_root(dir);
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    CallServer_Run.state = static_cast<uint8_t>(data[0] % 7);
    const size_t chunk = 1 + data[1] % 64;
    linphonec_gather_reset();
    kwdev_close_linphone();
    for (size_t at = 2; at < size; at += chunk) {
        const size_t n = size - at < chunk ? size - at : chunk;
        // Each receive in a buffer of its own size, so a read past it is caught.
        std::vector<uint8_t> piece(data + at, data + at + n);
        linphonec_server_socket_recv_data(piece.data(), static_cast<int>(piece.size()));
    }
    return 0;
}
