// Host builds only: the call page's buttons from the simulator's console
// until the call pages exist. A datagram socket "/tmp/call_test_input"
// takes one command a datagram and posts it to the call server as the page
// would (with the current call type, no addresses):
//   "answer" 5, "hang-up" 8, "unlock" or "unlock 1" 14, "unlock 2" 15,
//   "take-back" 19 (the divert page takes a diverted call back), and
//   "test-stop" 9 with call type 13 (the SIP test page ends its test);
// "divert-test [retry [quality]]" places the SIP test page's test divert
// (invite 13, no addresses) with the page's retry time and video quality;
// and runs the pages' parameter requests to another unit on the video-menu
// task, printing each outcome (result, length, value; secret bytes hidden):
//   "io-remote-read <ip> <index>", "io-remote-write <ip> <index> <hex>";
// and the master and slave pages' registration functions there:
//   "reg-add-slave <serial> <node> <ip>", "reg-add-phone <ip>",
//   "reg-del <serial>|<phone ip>", "reg-clear" and "reg-list".
// "talk-on <ipv4> [local port] [remote port]" (25003 both by default) and
// "talk-off" start and stop talk audio with another unit, as the call legs
// will ("call test input: talk-on <ip> <local> <remote>: <result>",
// "call test input: talk-off done").
// "watch <ipv4> <source id> [lease]" (lease 150 s by default) and "unwatch"
// turn the video service's client on (kind 1) and off, as the monitor task
// will ("video input: watch <ip> <id> <lease>: <0|-1> (subscription result
// <n>), service state <n>", "video input: unwatch done, service state <n>").
// "keypad <text>" confirms the text on the keypad page until the keypad
// exists ("page input: keypad <text>: <0, or -1 with no keypad shown>").
// "page-open <page> [sub-layout]" opens a page (pushed) on the screen task
// and "inform <code> [hex]" posts an event code with its data, as another
// task would ("page input: <command>: <result>").
// "divert-stat", "divert-stat-clear" and "divert-log" print the SIP tools
// pages' divert statistics, clear them, and list the SIP log lines
// ("page input: divert-stat: ...", "page input: divert-log: <i> <line>").
// "load" prints "unit load: <n> timers, <n> queues holding <n> messages
// (deepest <n>)", what a soak samples for growth.
// "fw-sd" (the SD-card page's upgrade, Api_FwUpdate_UseSdCard), "fw-sd-install
// nand|sd NAME" (a package of /mnt/sdcard/Kw208_FwUpdate unpacked on NAND or
// on the card; restarts when installed with the reboot flag) and
// "fw-production" (the production-test folder; restarts when it asks to)
// print "page input: <command>: <result>".
// Nothing of it is built into the board build.
#pragma once

constexpr const char* CALL_TEST_INPUT_SOCKET = "/tmp/call_test_input";

// Serves the socket in a thread of its own. 0, or -1 when it cannot be
// opened (the unit runs on without it). Does nothing on the board.
int init_call_test_input();

// The call-server message of one command, -1 for any other text.
int call_test_input_message(const char* text, int length);
