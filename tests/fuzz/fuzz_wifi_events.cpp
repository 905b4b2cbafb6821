// The scan's event walker and the entry builder on arbitrary streams: what
// is checked is that nothing reads outside the stream, that at most 29
// entries are counted and that every counted SSID ends inside its field.
#include "net/wifi/wifi_scan.h"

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
    if (size > WIFI_SCAN_BUFFER) return 0;
    // A buffer of the stream's own size, so a read past it is caught.
    std::vector<char> stream(data, data + size);
    WiFi_Scan_Table table;
    memset(&table, 0, sizeof table);
    Event_Stream it;
    struct iw_event event;
    event_iter_init(&it, stream.data(), static_cast<int>(stream.size()));
    while (table.count < WIFI_SCAN_MAX_AP && event_iter_next(&it, &event) > 0) {
        if ((event.cmd == SIOCGIWESSID || event.cmd == IWEVGENIE || event.cmd == IWEVCUSTOM) &&
            event.u.data.pointer != nullptr) {
            const char* p = static_cast<const char*>(event.u.data.pointer);
            if (p < stream.data() || p + event.u.data.length > stream.data() + stream.size()) abort();
        }
        wifi_show(&event, &table);
    }
    event_iter_term(&it);
    if (table.count > WIFI_SCAN_MAX_AP) abort();
    for (uint32_t i = 0; i < table.count; i++)
        if (memchr(table.entry[i].ssid, '\0', sizeof table.entry[i].ssid) == nullptr) abort();
    return 0;
}
