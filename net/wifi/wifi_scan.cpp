// Wi-Fi scan through the wireless extensions: start, read, walk the events
// into the scan table.
#include "net/wifi/wifi_scan.h"

#include "platform/board_dev.h"
#include "platform/plat_time.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kIeRsn = 48;
constexpr int kIeVendor = 221;
constexpr const char* kWpa1 = "WPA1";
constexpr const char* kWpa2 = "WPA2";
constexpr const char* kBoth = "WPA1 / WPA2";

// How a record's value is laid out, by command: its bytes after the header,
// 0 for a variable payload (length and flags, then the bytes), -1 unknown.
int value_size(unsigned cmd)
{
    // The sizes must match the member of the event union that wifi_show reads for the command. A
    // command missing here is skipped by event_iter_next, so a new case in wifi_show needs its
    // entry here too.
    switch (cmd) {
    case SIOCGIWNAME: return IFNAMSIZ;
    case SIOCGIWFREQ: case SIOCSIWFREQ: return static_cast<int>(sizeof(struct iw_freq));
    case SIOCGIWMODE: case SIOCSIWMODE: return static_cast<int>(sizeof(uint32_t));
    case SIOCGIWAP: case SIOCSIWAP: case IWEVTXDROP: case IWEVREGISTERED: case IWEVEXPIRED:
        return static_cast<int>(sizeof(struct sockaddr));
    case SIOCGIWRATE: case SIOCGIWSENS: case SIOCGIWRTS: case SIOCGIWFRAG: case SIOCGIWTXPOW:
    case SIOCGIWRETRY: case SIOCGIWPOWER:
        return static_cast<int>(sizeof(struct iw_param));
    case IWEVQUAL: return static_cast<int>(sizeof(struct iw_quality));
    case SIOCGIWESSID: case SIOCSIWESSID: case SIOCGIWENCODE: case SIOCGIWNICKN: case IWEVCUSTOM:
    case IWEVGENIE: case IWEVMICHAELMICFAILURE: case IWEVASSOCREQIE: case IWEVASSOCRESPIE:
    case IWEVPMKIDCAND:
        return 0;
    default: return -1;
    }
}

uint16_t get_u16(const char* p)
{
    // Copied byte by byte because records follow each other without any promise of alignment.
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Sets the security text for one element: the first names itself, a second
// kind makes it both.
void mark_security(char* text, size_t size, const char* kind)
{
    // Once the text names both kinds it differs from either single one, so further elements keep
    // it at both. WPA2 seen twice stays WPA2.
    if (text[0] != '\0' && strcmp(text, kind) != 0) snprintf(text, size, "%s", kBoth);
    else snprintf(text, size, "%s", kind);
}

// Walks elements of one id byte, one length byte and then the data. An element at 0 with length 20
// puts the next one at 22. Other kinds are stepped over by their length.
void apply_ies(const uint8_t* ie, size_t length, WiFi_Ap_Entry& e)
{
    size_t at = 0;
    while (at + 2 <= length) {
        const uint8_t id = ie[at];
        const size_t len = ie[at + 1];
        // An element that claims more than is left ends the walk. The check also covers the vendor
        // test below: with len at least 4, ie[at + 5] lies inside the data.
        if (at + 2 + len > length) break;
        if (id == kIeRsn) mark_security(e.security, sizeof e.security, kWpa2);
        // A vendor element is WPA only with Microsoft's OUI and type 1.
        else if (id == kIeVendor && len >= 4 && ie[at + 2] == 0x00 && ie[at + 3] == 0x50 && ie[at + 4] == 0xF2 &&
                 ie[at + 5] == 0x01)
            mark_security(e.security, sizeof e.security, kWpa1);
        at += 2 + len;
    }
}

const char* mode_text(uint32_t mode)
{
    static constexpr const char* names[] = {"Auto", "Ad-Hoc", "Managed", "Master", "Repeater", "Secondary", "Monitor"};
    // The value is an index into the names, so 2 is Managed; values past the table get the
    // fallback text.
    return mode < sizeof names / sizeof names[0] ? names[mode] : "Unknown/bug";
}

// Decides whether the slot being built becomes an entry. The same address or the same SSID as an
// earlier entry drops it, so the first one reported for a network is the one listed.
void close_entry(WiFi_Scan_Table* table)
{
    if (table->count >= WIFI_SCAN_MAX_AP) return;
    WiFi_Ap_Entry& e = table->entry[table->count];
    e.ssid[sizeof e.ssid - 1] = '\0';
    for (uint32_t i = 0; i < table->count; i++) {
        const WiFi_Ap_Entry& o = table->entry[i];
        if (memcmp(o.mac, e.mac, sizeof e.mac) == 0 || strcmp(o.ssid, e.ssid) == 0) {
            memset(&e, 0, sizeof e);  // a repeater of a network already listed: its slot is used again
            return;
        }
    }
    // Without an address or a name the slot is not counted, so unnamed networks do not appear. The
    // next SIOCGIWAP clears the slot and uses it again.
    if (e.mac[0] != '\0' && e.ssid[0] != '\0') table->count++;
}

bool set_name(struct iwreq& wrq, const char* interface)
{
    memset(&wrq, 0, sizeof wrq);
    // The name must be shorter than IFNAMSIZ, because its terminator comes from the memset above.
    if (interface == nullptr || interface[0] == '\0' || strlen(interface) >= IFNAMSIZ) return false;
    memcpy(wrq.ifr_name, interface, strlen(interface));
    return true;
}

}  // namespace

void mac_addr(const unsigned char* mac, char* out)
{
    // Writes 17 characters and the terminator, so out must hold at least 18 bytes.
    snprintf(out, 18, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// Scales by thousands to a number with a unit letter: 54000000 becomes 54 M.
void double2string(double rate, char* out, int size)
{
    char scale = ' ';
    double divisor = 1;
    if (rate >= 1e9) {
        scale = 'G';
        divisor = 1e9;
    } else if (rate >= 1e6) {
        scale = 'M';
        divisor = 1e6;
    } else if (rate >= 1e3) {
        scale = 'K';
        divisor = 1e3;
    }
    if (size > 0) snprintf(out, static_cast<size_t>(size), "%g %c", rate / divisor, scale);
}

double freq2double(const struct iw_freq* freq)
{
    // The value is m times ten to the power e: m 2437 and e 6 give 2437000000. The limit of 30
    // bounds the loop, and an exponent of 0 or less leaves m as it is.
    double value = freq->m;
    for (int i = 0; i < freq->e && i < 30; i++) value *= 10;
    return value;
}

void event_iter_init(Event_Stream* stream, const char* data, int length)
{
    stream->current = data;
    // Null data or a length of 0 or less gives an empty stream, so the first event_iter_next
    // returns 0.
    stream->end = data != nullptr && length > 0 ? data + length : data;
}

void event_iter_term(Event_Stream*) {}

// Returns 1 with the next usable record in event, or 0 at the end. Unknown or short records are
// passed over. A variable payload is not copied: the event points into the scan buffer, which must
// outlive it.
int event_iter_next(Event_Stream* stream, struct iw_event* event)
{
    while (stream->current != nullptr && stream->end - stream->current >= static_cast<long>(IW_EV_LCP_LEN)) {
        const char* at = stream->current;
        const size_t left = static_cast<size_t>(stream->end - at);
        const uint16_t len = get_u16(at);
        const uint16_t cmd = get_u16(at + 2);
        if (len < IW_EV_LCP_LEN || len > left) {
            stream->current = stream->end;  // a record that runs past the end ends the walk
            return 0;
        }
        // Moved on before the record is judged, so each continue below goes to the next record. As
        // len is at least the header length here, the walk makes progress every time.
        stream->current = at + len;
        const int size = value_size(cmd);
        if (size < 0) continue;  // a command of no known kind
        memset(event, 0, sizeof *event);
        event->len = len;
        event->cmd = cmd;
        if (size > 0) {
            if (len < IW_EV_LCP_LEN + static_cast<size_t>(size)) continue;
            memcpy(&event->u, at + IW_EV_LCP_LEN, static_cast<size_t>(size));
            return 1;
        }
        if (len < IW_EV_POINT_LEN) continue;
        memcpy(&event->u.data.length, at + IW_EV_LCP_LEN, sizeof event->u.data.length);
        memcpy(&event->u.data.flags, at + IW_EV_LCP_LEN + sizeof event->u.data.length, sizeof event->u.data.flags);
        if (event->u.data.length > len - IW_EV_POINT_LEN) continue;  // a payload longer than its record
        event->u.data.pointer = event->u.data.length > 0 ? const_cast<char*>(at + IW_EV_POINT_LEN) : nullptr;
        return 1;
    }
    if (stream->current != nullptr) stream->current = stream->end;
    return 0;
}

// Builds one network in the slot just past the counted entries. SIOCGIWAP clears and opens it, the
// other records fill it, and IWEVQUAL closes it through close_entry, so the result depends on the
// order of the records.
void wifi_show(const struct iw_event* event, WiFi_Scan_Table* table)
{
    if (table->count >= WIFI_SCAN_MAX_AP) return;
    WiFi_Ap_Entry& e = table->entry[table->count];
    switch (event->cmd) {
    case SIOCGIWAP: {
        memset(&e, 0, sizeof e);
        char text[18];
        mac_addr(reinterpret_cast<const unsigned char*>(event->u.ap_addr.sa_data), text);
        memcpy(e.mac, text, sizeof e.mac);
        break;
    }
    case SIOCGIWESSID:
        // Flags of 0 mean that no name is given; the SSID then stays empty and close_entry does
        // not count the slot.
        if (event->u.essid.flags != 0 && event->u.essid.pointer != nullptr) {
            // Limits the copy to the SSID field, whatever length the driver reports.
            const size_t n = event->u.essid.length < WIFI_SSID_MAX ? event->u.essid.length : WIFI_SSID_MAX;
            memset(e.ssid, 0, sizeof e.ssid);
            memcpy(e.ssid, event->u.essid.pointer, n);
        }
        break;
    case SIOCGIWMODE:
        snprintf(e.mode, sizeof e.mode, "%s", mode_text(event->u.mode));
        break;
    case SIOCGIWRATE:
        double2string(static_cast<double>(event->u.bitrate.value), e.rate, sizeof e.rate);
        break;
    case IWEVGENIE:
        if (event->u.data.pointer != nullptr)
            apply_ies(static_cast<const uint8_t*>(event->u.data.pointer), event->u.data.length, e);
        break;
    case IWEVQUAL:
        e.quality = event->u.qual.qual;
        e.level = event->u.qual.level;
        e.noise = event->u.qual.noise;
        close_entry(table);
        break;
    case SIOCGIWFREQ:
        (void)freq2double(&event->u.freq);  // decoded, not kept
        break;
    default:  // the key, custom texts: not kept
        break;
    }
}

// Only starts the scan. The results are fetched later with wifi_read on the same interface.
int wifi_scan(int sock, const char* interface)
{
    struct iwreq wrq;
    if (!set_name(wrq, interface)) return -1;
    wrq.u.data.pointer = nullptr;
    wrq.u.data.length = 0;
    wrq.u.data.flags = IW_SCAN_ALL_ESSID | IW_SCAN_ALL_FREQ | IW_SCAN_ALL_MODE | IW_SCAN_ALL_RATE;
    if (plat_dev_ioctl(sock, SIOCSIWSCAN, &wrq) < 0) {
        printf("wifi scan: %s cannot start a scan: %s\n", interface, strerror(errno));
        return -1;
    }
    return 0;
}

int wifi_read(int sock, const char* interface, char* buffer, int length)
{
    struct iwreq wrq;
    // The request's length field has 16 bits, so a larger buffer could not be described to the
    // driver.
    if (!set_name(wrq, interface) || buffer == nullptr || length <= 0 || length > 0xFFFF) return -1;
    wrq.u.data.pointer = buffer;
    wrq.u.data.length = static_cast<uint16_t>(length);
    wrq.u.data.flags = 0;
    if (plat_dev_ioctl(sock, SIOCGIWSCAN, &wrq) < 0) return -1;
    // The driver puts the number of bytes it wrote into the length field; the result is held to
    // the buffer size so the walk cannot leave it.
    return wrq.u.data.length <= length ? wrq.u.data.length : length;
}

int iwlist(const char* interface, WiFi_Scan_Table* table)
{
    if (table == nullptr) return -1;
    // Cleared before anything can fail, so a caller that ignores the result sees count 0 instead
    // of an older scan.
    memset(table, 0, sizeof *table);
    char name[51] = {};
    if (interface != nullptr) snprintf(name, sizeof name, "%s", interface);
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        printf("wifi scan: no socket: %s\n", strerror(errno));
        return -1;
    }
    if (wifi_scan(sock, name) != 0) {
        close(sock);
        return -1;
    }
    char* buffer = static_cast<char*>(calloc(1, WIFI_SCAN_BUFFER));
    if (buffer == nullptr) {
        close(sock);
        return -1;
    }
    int length = -1;
    for (int attempt = 0; attempt < WIFI_SCAN_READ_TRIES && length < 0; attempt++) {
        // The pause comes before each read, the first included, to give the scan time. A failed
        // read is taken as not ready yet and tried again.
        plat_sleep_ms(1000);
        length = wifi_read(sock, name, buffer, WIFI_SCAN_BUFFER);
    }
    if (length < 0) {
        printf("wifi scan: %s gave no results in %d reads\n", name, WIFI_SCAN_READ_TRIES);
        free(buffer);
        close(sock);
        return -1;
    }
    Event_Stream stream;
    struct iw_event event;
    event_iter_init(&stream, buffer, length);
    while (table->count < WIFI_SCAN_MAX_AP && event_iter_next(&stream, &event) > 0) wifi_show(&event, table);
    event_iter_term(&stream);
    // Drivers that give levels above 100 give them on a 0..250 scale.
    bool scaled = false;
    // One level above 100 marks the whole table, since all entries come from the same driver. 200
    // then becomes 80, and a 60 in the same table becomes 24, which keeps the entries comparable.
    for (uint32_t i = 0; i < table->count; i++) scaled |= table->entry[i].level > 100;
    if (scaled)
        for (uint32_t i = 0; i < table->count; i++)
            table->entry[i].level = static_cast<uint8_t>(table->entry[i].level * 2 / 5);
    // What was built after the last counted entry is no entry.
    if (table->count < WIFI_SCAN_SLOTS) memset(&table->entry[table->count], 0, sizeof(WiFi_Ap_Entry));
    printf("wifi scan: %s: %u networks\n", name, table->count);
    // The buffer may go only now: the events handed to wifi_show pointed into it, while the table
    // holds copies.
    free(buffer);
    close(sock);
    return 0;
}
