// Wi-Fi scan: the networks near the unit, through the kernel's wireless
// extensions (the scan requests on a datagram socket and the event stream
// they return), into a table the Wi-Fi task keeps and the Wi-Fi pages show.
//
// What callers may rely on:
// - WiFi_Ap_Entry (net/time/wifi_ap_entry.h) and WiFi_Scan_Table are byte
//   layouts (no padding): the entry is also the payload of the
//   network-service daemon's status reply.
// - Every text the scan writes is terminated inside its field, the MAC text
//   excepted (17 characters, no terminator of its own: the SSID follows).
// - The event walker reads nothing outside the stream it is given: a record
//   with an unknown command or a bad length is skipped, one that runs past
//   the end ends the walk.
#pragma once

#include "net/time/wifi_ap_entry.h"

#include <cstdint>
#include <net/if.h>  // before the kernel's header, which then leaves its twin out
#include <linux/wireless.h>

constexpr int WIFI_SCAN_MAX_AP = 29;        // entries counted
constexpr int WIFI_SCAN_SLOTS = 30;         // the last is the entry being built
constexpr int WIFI_SCAN_BUFFER = 20480;     // the event stream's buffer
constexpr int WIFI_SCAN_READ_TRIES = 5;

struct WiFi_Scan_Table {
    uint32_t count;
    WiFi_Ap_Entry entry[WIFI_SCAN_SLOTS];
};
static_assert(sizeof(WiFi_Scan_Table) == 3724, "the table is a fixed layout");

// Scans on interface (at most 50 characters; the kernel takes 15) and fills
// table, cleared first. 0, or -1 with an empty table (no socket, a refused
// scan start, five failed reads 1 s apart).
int iwlist(const char* interface, WiFi_Scan_Table* table);

// Starts a scan of all SSIDs, frequencies, modes and rates. 0 or -1.
int wifi_scan(int sock, const char* interface);
// Reads the results into buffer: the stream's length, or -1 (errno EAGAIN
// while the scan runs).
int wifi_read(int sock, const char* interface, char* buffer, int length);

// The walk over an event stream (as the kernel writes it: u16 length, u16
// command, the value at IW_EV_LCP_LEN, a variable payload at IW_EV_POINT_LEN).
struct Event_Stream {
    const char* current;
    const char* end;
};
void event_iter_init(Event_Stream* stream, const char* data, int length);
// 1 with the next known event in *event (a payload's pointer into the
// stream), 0 at the end.
int event_iter_next(Event_Stream* stream, struct iw_event* event);
void event_iter_term(Event_Stream* stream);

// Applies one event to the entry being built (table->entry[table->count]):
// the address starts it, the quality record closes it (counted unless its
// MAC or SSID is already in the table, or either is empty).
void wifi_show(const struct iw_event* event, WiFi_Scan_Table* table);

// The MAC text of six bytes into out (18 bytes: 17 characters and a NUL).
void mac_addr(const unsigned char* mac, char* out);
// A bit rate as "%g %c" scaled to G, M or K ("54 M"), into out.
void double2string(double rate, char* out, int size);
// The value of a frequency record (m x 10^e).
double freq2double(const struct iw_freq* freq);
