// Unicast call commands between IP units on the G9 channel, the analyser of
// received ones and the IP call link record that peers query.
#pragma once

#include "net/global_addr.h"
#include "net/udp_cmd_msg.h"

#include <cstdint>

constexpr uint16_t UNICAST_CMD_INVITE = 0x1003;
constexpr uint16_t UNICAST_CMD_TALK_BYE = 0x1005;
constexpr uint16_t UNICAST_CMD_RING = 0x1083;
constexpr uint16_t UNICAST_CMD_ACK = 0x1085;
constexpr uint16_t UNICAST_CMD_UNLOCK = 0xE003;
constexpr uint16_t UNICAST_CMD_SOURCE_REDIAL = 0xE011;

// Turns a received unicast call command into a call-server message; other
// commands are not its own. data holds length bytes (the frame's sum last).
int API_QelUnicastCmd_Analyzer(uint16_t node_id, uint32_t ip, uint32_t command, uint32_t packet_id,
                               const uint8_t* data, uint32_t length);
// Answers a call-link query with 0x1081 and the link record. 0, or -1.
int Get_Call_Link_Respones(const Udp_Cmd_Msg* request);

// Status of the IP call link record: 0 idle, 2 a forwarded call rings here,
// 3 this unit calls.
void Set_IPCallLink_Status(uint8_t status);
uint8_t Get_IPCallLink_Status();
// The record's addresses: kind 0, 1 (the caller) or 2; another kind is ignored.
void Set_IPCallLink_Data(int kind, const Global_Addr* address);
