// Small settings and service pages: the DIP-switch help (39), the SD card
// pages (40, 45), the picture-adjustment cursor page (44), the restore page
// (46), the doorbell (48, with the doorbell key and its relay to the slave
// units) and the production test (49, with the SD card's production-test
// folder).
#pragma once

#include "net/udp/udp_cmd_msg.h"

#include <atomic>
#include <cstdint>

// 1 while the doorbell rings on this unit, else 0.
extern std::atomic<int> DoorBell_State;

// This unit's doorbell key (the MCU's key 1). On a unit that is not a slave
// and is in no call and no monitor: the ring scene 13, the external ringer
// and the doorbell relayed to the slaves (state 1); otherwise state 0. The
// state.
int Api_DoorBell_LocalTouch();
// A doorbell relayed by the master (G9 command 0xE031): state 0 while a call
// or a monitor runs, else state 1 and ring scene 13. The state.
int Api_DoorBell_RemoteTouch(const Udp_Cmd_Msg* message);
// 0xE031 {0} to every registered slave whose record reads, without waiting
// for an acknowledgement. The number of slaves it was sent to.
int Send_DoorBellCmd_ToKwSlave();
// State 0; with no call and no monitor, the ring tone stopped and the
// external ringer off. 0.
int Api_DoorBell_Stop();

// The end of a restore or an install: the OK sprite and "Waiting for
// reboot", beep 6, the hardware restart, 5 s later beep 2 and the menu
// closed. On the video-menu thread.
void UpdateOkAndWaitingForReboot();

// Production-test folder and its list file on the SD card.
constexpr const char* PRODUCTION_TEST_DIR = "/mnt/sdcard/KW208_ProductionTest/";
constexpr const char* PRODUCTION_TEST_LIST_FILE = "/mnt/sdcard/KW208_ProductionTest/temp.txt";

// 1 when the production-test folder opens as a folder, else 0.
int Judge_ProductionTestSdCardLink();
// With the list file: 1 when one of its lines holds this unit's serial
// number, else 0; the file removed and synced either way. 0 without it.
int IfUpdateProductionTestFile();
// 1 when one line of text holds the serial (an empty serial matches
// nothing). The list file's reader, for the fuzz target too.
int production_test_list_names(const char* text, size_t length, const char* serial);
// Installs the production-test files and reloads what they change; the
// unit restarted when the install reported it. The install's result.
int UpdateProductionTestFile();
