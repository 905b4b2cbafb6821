// The identity of the current remote caller (obj_CallInfo_Register).
#pragma once

#include "net/udp/global_addr.h"

#include <cstdint>

constexpr int CALL_INFO_DETAIL_LEN = 40;

struct Call_Info {
    uint8_t kind;          // 0 address only, 1 address and detail
    Global_Addr address;   // the remote party
    uint8_t detail[CALL_INFO_DETAIL_LEN];
};

void Set_Call_Info_Type(uint8_t kind);
uint8_t Get_Call_Info_Type();
// Copies the 8-byte address and the 40-byte detail when given (null: kept).
void Save_Call_Info(const Global_Addr* address, const uint8_t* detail);
// The partner of an IP call link to this unit: kind 0 with its address, then kind 1.
void Register_BeCalled_Info(const Global_Addr* address);

// Decoders of the detail block (nothing fills it yet; it stays zero).
int Get_Call_Info_Gwid();
int Get_Call_Info_Devid();   // class * 32 + number of the address
const char* Get_Call_Info_Input();
const char* Get_Call_Info_Name();
uint32_t Get_Call_Info_Ip();
int Judge_Monitor_Ability();  // 1
int Get_Call_Info_DevType();  // 0
int Get_Ring_Scene();         // 0
