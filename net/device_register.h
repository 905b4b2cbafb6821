// Master and slave registration.
#pragma once

#include <cstdint>
#include <cstring>

// One registered unit or phone, 50 bytes, in memory and on the wire.
struct Dev_Reg_Record {
    char MFG_SN[12];      // serial-number text, no terminator
    uint8_t NODE_ID[2];   // little-endian
    char TYPE[18];        // NUL-padded; a phone has "Phone" in it
    char NAME[14];        // NUL-padded
    uint8_t IP_ADDR[4];   // network order; FD FF FF FF marks a unit that has gone
};
static_assert(sizeof(Dev_Reg_Record) == 50, "Dev_Reg_Record is 50 bytes");

inline uint32_t Dev_Reg_Ip(const Dev_Reg_Record& r)
{
    uint32_t v;
    memcpy(&v, r.IP_ADDR, 4);
    return v;
}

int Device_Regsiter_Init();

// A registration command 0x9101..0x9108 from ip; data holds length bytes.
int DeviceRegister_Cmd_Process(uint32_t ip, uint16_t command, const uint8_t* data, int length);

// Master: adds a unit or phone (0, -1 refused).
int Api_Reg_OneKwSlave(const Dev_Reg_Record* record);
// Master: 1 when a registered entry has that IPv4 (network order), else 0.
int Api_JudgeIsRegSlave_ByIp(uint32_t ip);
// Slave: adopts a master (0, -1).
int Api_KwSlave_Set_MasterInfo(const Dev_Reg_Record* record);
// Slave: copies the adopted master's record; -1 when none.
int Api_KwSlave_Get_MasterInfo(Dev_Reg_Record* out);

// The master multicasts the wired-bus link state (command 0x9108): the bus
// resource's taken flag, holder's bus address, routing type, talking flag and
// a last byte 0. 0 sent, -1 not.
int SendCmd_LinkState_Broadcast(uint8_t taken, uint16_t address, uint8_t type, uint8_t talking, uint8_t last);
