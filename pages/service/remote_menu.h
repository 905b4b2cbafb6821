// Internet time and remote menu pages: page 65 (the time server, the time
// zone, the automatic time update and a time update on request) and pages 66
// and 67, the installer's remote menu of a door station or the IP gateway
// over the wired bus (the device linked, its menu password, its menu text
// shown and the installer's keys and entries relayed to it).
#pragma once

#include <atomic>
#include <cstdint>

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

// ---- pages 66 and 67: the remote menu ----

// RmState (the bus task's thread and the screen's): 0 a device to choose,
// 1 its password sent (waiting for its answer), 2 its menu shown, 3 it asked
// for an input.
enum Rm_State : uint8_t {
    STATE_RM_SEL = 0,
    STATE_RM_PASSWORD = 1,
    STATE_RM_CONNECT = 2,
    STATE_RM_INPUT = 3,
};
extern std::atomic<uint8_t> RmState;
// The linked device's bus address (52..55 the door stations, 44 the IP gateway).
extern uint8_t Link_addr;
// The keypad's text: the password (4 digits) or the device's input. One
// new-format frame carries 14 data bytes: an input is at most 12 characters
// after the address and the length (command 76).
constexpr int RM_PASSWORD_LENGTH = 4;
constexpr int RM_INPUT_MAX = 12;
extern char rmInput[RM_INPUT_MAX + 1];

// A remote-menu command (65, 66 or 74) with its n data bytes, as the wired-bus
// stack hands it on from its thread: 65 {0} accepts the password sent, 66
// ends the menu (back to page 66), 74 {n} asks for an input of at most n
// characters (the numeric keypad over page 67). While page 67 is covered (by
// the input keypad or another page) none acts; a frame without its data byte
// is dropped with a line.
void RmCmdProcess(uint8_t command, uint8_t n, const uint8_t* data);
// Keypad purpose 42. With the password typed (state 1): command 64 {0, own
// bus address, length, password} to the device, then ten looks 100 ms apart
// for its acceptance: page 67 in the keypad's place, or beep 2 and back to
// page 66. With the input typed (state 3): command 76 {own bus address,
// length, text} and back to page 67. It leaves the keypad itself.
int Input_RM_Password_Process();
// The menu ended from here: state 0 and command 66 to the device.
void TimerRmMenuExit();
