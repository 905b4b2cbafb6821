// Health supervision: the MCU heartbeat fed only while the SIP agent's link
// answers, the global reset after four minutes without an answer, the daily
// automatic reboot, the manual SIP registration countdown, the restarts used
// across the unit, and an IP heartbeat service that nothing starts.
//
// Everything runs on the timer thread except RecvThreadHeartbeatReply (the
// SIP agent link's receive thread) and the page calls.
#pragma once

#include <cstdint>

constexpr const char* HEARTBEAT_SERVICE_DATA_FILE = "/mnt/nand1-2/HeartBeatServiceData";
constexpr int MANUAL_REGISTER_SECONDS = 25;
constexpr uint8_t INFORM_MANUAL_REGISTER_TIMEOUT = 76;
constexpr uint16_t SWITCH_IP_HEARTBEAT = 0x9F01;
constexpr uint32_t THREAD_HEARTBEAT_SIP_LINK = 1;  // bit of the SIP agent's link

// What supervision asks of the layers above it (filled in app/hooks.cpp;
// an empty member is skipped, a missing screen or no-disturb answer counts
// as off).
struct Health_Hooks {
    int (*apply_heartbeat)();                  // ask the SIP agent's link for a heartbeat (code 48)
    int (*menu_on)();                          // 1 while a page is on the screen
    int (*no_disturb)();                       // the no-disturb setting, above 0 when active
    int (*inform)(uint8_t code);               // an inform for the video-menu task
    int (*save_clock)();                       // saves date and time to their file
    void (*minute_clock)();                    // the clock store's per-minute chores
    void (*time_to_mcu)();                     // sends the unit's time to the MCU (packet 28)
    int (*search_send)(uint32_t ip, uint16_t command, const void* payload, int length);  // port 25007
};
extern Health_Hooks health_hooks;

// MCU heartbeat.
int Stm8HeartBeatServiceInit();
void Stm8HeartBeatServiceTimerCallback();
// Packets 25 then 12, and the minutes without an answer back to 0.
void SendHeartBeatToStm8();
// The minutes since the last heartbeat answer.
int stm8_heartbeat_minutes_without_answer();

// Thread heartbeat: asks the SIP agent's link, expects its bit and keeps the
// callback for the answer.
using Thread_Heartbeat_Callback = void (*)();
void SendAllThreadHeartbeatApply(Thread_Heartbeat_Callback callback);
// The SIP agent's link answered: clears the answered bits of mask; once none
// is expected, runs the stored callback (once).
void RecvThreadHeartbeatReply(uint32_t mask);

// Manual SIP registration countdown (the SIP configuration page).
void manual_register_enable();
void manual_register_disable();
int get_manual_register_count();
// Once a second: counts down; reaching 0 from 1 posts inform 76.
void manual_register_decrease();

// Automatic reboot.
using Auto_Reboot_Function = void (*)();
// Keeps the reboot function, loads the daily flag from ID_187_AUTO_REBOOT and
// sets the power-on flag when the unit starts between 02:50 and 03:10.
void auto_reboot_init(Auto_Reboot_Function reboot);
void auto_reboot_deinit();
// Once a minute; every 15th call checks. 1 when the screen kept the unit
// from its reboot, 0 otherwise.
int auto_reboot_polling();
void auto_reboot_polling_reset();
// The daily flag read from ID_187_AUTO_REBOOT (and kept).
int auto_reboot_everyday_is_enable();
// Keeps the flag and writes ID_187_AUTO_REBOOT. 0, or the parameter write's result.
int auto_reboot_everyday_enable(int on);
// Whether the unit started inside the reboot window, so that it skips it.
int poweron_auto_reboot_invaliable();

// Restarts.
// Saves the clock, sends the time to the MCU, 500 ms later the global reset (packet 21).
void HardwareRestar();
// The same first steps, then runs "reboot".
void SoftRestar();
// The MCU announced its own reset: the time to the MCU, the clock saved.
void ReceiveRestarNotify();

// IP heartbeat (built; nothing starts it).
int IPHeartBeatServiceInit();
void IPHeartBeatServiceTimerCallback();
void ReceiveHeartBeat();
// 0x9F01 with the node id (big-endian) to 236.6.6.1 on port 25007. 0 or -1.
int SendHeartBeat();
// The reboots in a row kept in HEARTBEAT_SERVICE_DATA_FILE; 0 without one.
int ReadHeartBeatRebootTimes();
// 0, or -1 ("open %s error.") when the file cannot be written.
int WriteHeartBeatRebootTimes(int times);
void HeartBeatServiceDeviceReboot();
