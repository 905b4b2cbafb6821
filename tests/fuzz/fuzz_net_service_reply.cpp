// The network-service client's reply handler on arbitrary streams, cut into
// receives of sizes the input chooses (pieces of a reply, several joined),
// and the status entry taken from any 144 bytes: nothing reads outside what
// arrived, and every text of the entry ends inside its field.
#include "net/time/sntp_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const size_t chunk = 1 + data[0] % 200;
    for (size_t at = 1; at < size; at += chunk) {
        const size_t n = size - at < chunk ? size - at : chunk;
        std::vector<uint8_t> piece(data + at, data + at + n);
        sntp_client_socket_recv_data(piece.data(), static_cast<int>(piece.size()));
    }
    if (size >= 1 + NET_SERVICE_REQUEST_SIZE) {
        Net_Service_Request r;
        net_service_decode(data + 1, &r);
        WiFi_Ap_Entry e;
        net_service_status_entry(r, &e);
        if (memchr(e.ssid, '\0', sizeof e.ssid) == nullptr || memchr(e.security, '\0', sizeof e.security) == nullptr)
            abort();
    }
    return 0;
}
