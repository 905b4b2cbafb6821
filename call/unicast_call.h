// Unicast call commands between IP units on the G9 channel (each 6 data
// bytes), the analyser of received ones, the fork lists of a master, the
// master a slave last heard a forwarded call from, and the IP call link
// record that peers query.
//
// What callers may rely on:
// - Addresses are Global_Addr (IPv4 network order); each command goes to
//   the IPv4 of the addressee.
// - The forms "with acknowledgement" wait up to 2 s on the calling thread
//   and print a line when no acknowledge came; the fork forms do not wait.
// - The fork lists and the link record are guarded by one lock of this
//   module; the getters hand out copies. Any thread may call.
#pragma once

#include "net/udp/global_addr.h"
#include "net/udp/udp_cmd_msg.h"

#include <atomic>
#include <cstdint>

constexpr uint16_t UNICAST_CMD_INVITE = 0x1003;
constexpr uint16_t UNICAST_CMD_TALK_BYE = 0x1005;
constexpr uint16_t UNICAST_CMD_RING = 0x1083;
constexpr uint16_t UNICAST_CMD_ACK = 0x1085;
constexpr uint16_t UNICAST_CMD_UNLOCK = 0xE003;
constexpr uint16_t UNICAST_CMD_SOURCE_REDIAL = 0xE011;
constexpr uint16_t UNICAST_CMD_CALL_LINK_RSP = 0x1081;

constexpr int UNICAST_CALL_CMD_SIZE = 6;
constexpr int IP_CALL_LINK_SIZE = 25;
constexpr int FORK_LIST_MAX = 16;          // 15 registered entries and a master
constexpr int FORK_INVITE_SPACING_MS = 100;

// The 6 data bytes of a unicast call command.
struct Unicast_Call_Cmd {
    uint8_t byte[UNICAST_CALL_CMD_SIZE];
};

// Send functions; each takes the addressee.
int Send_InviteCmd_QelUnicast(const Global_Addr* to);
int Send_InviteCmd_QelUnicast2(const Global_Addr* to);   // fork form, no wait
int Send_TalkCmd_QelUnicast(const Global_Addr* to);
int Send_ByeCmd_QelUnicast(const Global_Addr* to);
int Send_ByeCmd_QelUnicast2(const Global_Addr* to);      // no wait
int Send_RingCmd_QelUnicast(const Global_Addr* to);
int Send_AckCmd_QelUnicast(const Global_Addr* to);
int Send_UnlockCmd_QelUnicast(const Global_Addr* to, uint8_t lock);  // lock 0 or 1
int Send_QelUnicastCmd_SourceRedailReq(const Global_Addr* to);       // no wait

// The command's bytes as the send functions build them from the call
// server's source and target (exposed for tests and the fuzz target).
Unicast_Call_Cmd Unicast_Call_Cmd_Build(uint16_t command, const Global_Addr* to, uint8_t talk_or_lock);

void Set_CmdInterface_State(uint8_t state);
int API_Get_Partner_Calllink_NewCmd();
int Send_UnlinkCmd();

// Turns a received unicast call command into a call-server message; other
// commands are not its own (1). data holds length bytes (the frame's sum
// last). 0 acted on, -1 dropped (short data, a refused sender).
int API_QelUnicastCmd_Analyzer(uint16_t node_id, uint32_t ip, uint32_t command, uint32_t packet_id,
                               const uint8_t* data, uint32_t length);
// Answers a call-link query with 0x1081 and the link record. 0, or -1.
int Get_Call_Link_Respones(const Udp_Cmd_Msg* request);

// The node id of the last master that forwarded a door call or an intercom.
extern std::atomic<uint16_t> KwMaster_Addr;
// Bit 0 fork to the slaves, bit 1 to the phones; 3 at each door-call invite.
extern std::atomic<uint8_t> CallTargetMask;

// Fork lists of a master, rebuilt from the registration table: IP slave
// units (class 30, number 1; a master first, number 0, in mode 1) and
// local SIP phones (class 31). Entries the registration marks gone are left
// out. Every caller uses mode 0.
void DevRegInfo_Trs2_GlobalAddr(int mode);
// Copies of the lists; the count.
int Register_KwIm_List_Copy(Global_Addr* out, int max);
int Register_LocalPhone_List_Copy(Global_Addr* out, int max);

// Status of the IP call link record: 0 idle, 2 a forwarded call rings here,
// 3 this unit calls.
void Set_IPCallLink_Status(uint8_t status);
uint8_t Get_IPCallLink_Status();
// The record's addresses: kind 0, 1 (the caller) or 2; another kind is ignored.
void Set_IPCallLink_Data(int kind, const Global_Addr* address);
// The record as it goes on the wire (25 bytes).
void Get_IPCallLink_Bytes(uint8_t* out);
