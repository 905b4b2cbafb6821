// Wi-Fi pages: page 15 scans for networks and lists them, page 16 shows one
// network (or an empty form for a network typed by hand), takes its SSID and
// password on the keypad and connects, disconnects or forgets it. Both post
// commands to the Wi-Fi task (API_WifiConnect) and read copies of its state.
//
// What callers may rely on:
// - An SSID is outside text: drawn through the text decoder, cut to its
//   room; the page's own copies of an SSID and a password hold at most 32
//   bytes whatever the scan table or the saved networks hold.
// - A password shows as one asterisk a character and appears in no line.
#pragma once

// The signal level's sprite beside a listed network at (x, y): above 80
// sprite 83, above 50 82, above 30 81, above 0 80; none for 0 (the place is
// cleared first). 0.
int DisplayWifiQuality(int x, int y, int level);
// List page `page` of page 15 from a copy of the Wi-Fi state: row 0 of page
// 0 "Input SSID and PWD", then the scan table's networks (saved ones in
// 0xF000, the joined one marked), their signal sprites and the scroll bar
// over count + 1 rows.
void DisplayWiFiList(int page);
