// The download interface's receive side on arbitrary streams: the reply
// gatherer behind "/tmp/otac_if_socket", with the bytes cut into receives of
// sizes the input chooses (pieces of a reply, several replies joined). What
// is checked is that nothing reads outside the bytes that arrived and that
// the stored reply's name always ends inside its field.
#include "net/upgrade/ota_client_ifc.h"
#include "platform/hook.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const size_t chunk = 1 + data[0] % 200;
    for (size_t at = 1; at < size; at += chunk) {
        const size_t n = size - at < chunk ? size - at : chunk;
        // Each receive in a buffer of its own size, so a read past it is caught.
        std::vector<uint8_t> piece(data + at, data + at + n);
        otac_udp_data_process(piece.data(), static_cast<int>(piece.size()));
    }
    pthread_mutex_lock(&gl_ifc_rsp_lock);
    const bool bounded = memchr(gl_ifc_rsp.name, 0, sizeof gl_ifc_rsp.name) != nullptr;
    pthread_mutex_unlock(&gl_ifc_rsp_lock);
    if (!bounded) abort();
    return 0;
}
