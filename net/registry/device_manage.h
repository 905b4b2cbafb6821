// Remote device management: linking checks, reboot and factory reset asked
// for by a management peer on the G9 channel, and the asking side of the
// single-linking check.
#pragma once

#include "net/udp/udp_cmd_msg.h"

#include <atomic>
#include <cstdint>

// Request payload: IPv4 of the unit addressed (network order), sub-address
// (big-endian, 0 = the unit itself), 0.
constexpr int DEVICE_MANAGE_REQ_LEN = 7;
constexpr int DEVICE_LINKING_RSP_LEN = 7;
constexpr int DEVICE_MULTI_LINKING_RSP_LEN = 1;
constexpr int DEVICE_REBOOT_RSP_LEN = 9;
constexpr int DEVICE_RECOVER_RSP_LEN = 8;
constexpr int DEVICE_LINKING_REPORT_LEN = 101;
constexpr int DEVICE_LINKING_REPORT_MAX = 32;  // entries of 3 bytes in the report

// What the management needs of the layers above (app/hooks.cpp fills it;
// an empty member is skipped with a line).
struct Device_Manage_Hooks {
    int (*restore_language)();      // RestoreLanguageDefault
    void (*delete_call_records)();  // call_record_delete_all
    // The unit's restart after a reboot or recover answer (SoftRestar when
    // empty; the fuzz target sets a stand-in).
    void (*restart)();
};
extern Device_Manage_Hooks device_manage_hooks;

// IPv4 (network order) of the peer that last started a multiple linking;
// the report 0x2003 goes there. 0 until one did.
extern std::atomic<uint32_t> deviceLinkingReportIp;

// Handlers of 0x2001, 0x2002, 0xE001 and 0xE002. Each drops a request whose
// IPv4 field is not this unit's address, and a payload shorter than 7 bytes
// with a line. 0 when answered, -1 when dropped.
int DeviceManageSingleLinking(const Udp_Cmd_Msg* message);
int DeviceManageMultipleLinkingStart(const Udp_Cmd_Msg* message);
int DeviceManageReboot(const Udp_Cmd_Msg* message);
int DeviceManageRecover(const Udp_Cmd_Msg* message);

// Asks ip (network order) whether the unit (sub-address) is linked:
// 0 linked, 1 the answer names another address or sub-address or its result
// is not 0, 2 no answer within 5100 ms. Prints one line with the result.
int DeviceManageSingleLinkingReq(uint32_t ip, uint16_t sub_address);

// Sends 0x2003 to deviceLinkingReportIp: this unit's IPv4, count, then count
// entries of 3 bytes, each with its first two bytes exchanged (101 bytes,
// zero-filled). 0 when answered, -1 (with a line) when count is over 32, no
// peer started a linking, or no answer came.
int DeviceManageMultipleLinkingReport(int count, const uint8_t* entries);

// Factory recovery: level 0..2 resets parameters, language and call records;
// 1..2 also marks every resource failed; 2 also moves the address to .201 of
// the same /24. 0, or -1 for a level out of range.
int DeviceRecoverToDefault(int level);
