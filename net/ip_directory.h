// IP device directory: IP map, device map and video resources.
#pragma once

#include <cstddef>
#include <cstdint>

// The enabled video resource's name for a bus address (52..55 stand for
// resources 1..4). 0, or -1 when there is none.
int Get_MonResName_ByAddr(int address, char* name, size_t size);

// Loads the IP and device maps (run by the parameter server's thread at start). 0.
int load_ip_device_table();
// Loads the video-resource table and counts its enabled rows. 0.
int MonRes_Table_Init();

// Node id of the IP-map row with that address (network order); without a
// match or without a table, the last octet of the address.
uint16_t IpAddr_Trs2_GatewayId(uint32_t ip);
// IPv4 (network order) of the IP-map row with that node id; without a match,
// this unit's address with the last octet replaced by the node id.
uint32_t GatewayId_Trs2_IpAddr(uint16_t node_id);
// IPv4 (network order) of the IP-map row with that node id, or 0 when none.
uint32_t GetIpFromTableByNodeId(uint16_t node_id);
