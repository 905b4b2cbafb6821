// Internet time page: page 65 (the time server, the time zone, the automatic
// time update and a time update on request; pages/settings/
// menu_065_internet_time.cpp).
#pragma once

// ---- page 65 ----

// The server text (parameter 186, the keypad of purpose 41 types into it).
constexpr int TIME_SERVER_TEXT_MAX = 50;
extern char timeServer[TIME_SERVER_TEXT_MAX + 1];
// The server picker's two entries: "Input server" and the built-in public
// time server (a setting: an IPv4 address, the only form the time update takes).
constexpr int TIME_SERVER_ENTRY_MAX = 33;
extern const char TimeServer[2][TIME_SERVER_ENTRY_MAX + 1];
// The page's copies of parameters 173 (zone 0..24, UTC-12:00 .. UTC+12:00)
// and 174 (0 off, 1 on).
extern int timeZone;
extern int timeAutoUpdate;

// Entry 1 takes the built-in server into the server text, entry 0 keeps the
// text typed; then parameter 186 is written (its 32 characters). Other
// entries change nothing. 0 written, -1 not (beep 2).
int TimeServerSet(int entry);
// The pickers' callbacks: parameter 173 (0..24) and 174 (0 or 1).
void TimeZoneSet(int zone);
void TimeAutoUpdateEnableSet(int flag);
// The zone as the page writes it: "UTC-12:00" for 0, "UTC" for 12,
// "UTC+12:00" for 24 (a zone outside 0..24 as the nearest end).
void time_zone_text(int zone, char* out, int size);
