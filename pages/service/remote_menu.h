// Remote menu pages: pages 66 and 67, the installer's remote menu of a door
// station or the IP gateway over the wired bus (the device linked, its menu
// password, its menu text shown and the installer's keys and entries
// relayed to it).
#pragma once

#include "pages/settings/internet_time.h"  // page 65, whose callers included this header

#include <atomic>
#include <cstdint>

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
