// The master and slave pages of a master unit, all under the wireless
// settings tab: its registered indoor units (page 33) and one unit's details
// with its deletion (35), the pairing of a new slave (34), and the
// smartphones that take forked door calls (47, a phone added on 36 and
// deleted on 37). The lists and the pairing commands themselves are the
// registration module's (net/registry/device_register.h). Everything here
// runs on the video-menu thread, except the page timer's callback (the timer
// thread), which only counts and posts.
#pragma once

#include "net/registry/device_register.h"

#include <cstdint>

// ---- Page 33: the registered units ------------------------------------------
// List entry 0 registers a new slave (page 34); entry k is unit k - 1.
extern int deviceManagePage;        // list page
extern int deviceManageIconSelect;  // the key cursor's row

// Unit index of the registered units copied into slaveInfo and page 35
// opened. 0, or -1 when there is no such unit (nothing opened).
int EnterSlaveInfoMenu(int index);

// Page 33's timer callback: its first four calls since the page's Init
// restart the menu's auto-close timer, every later one posts inform 14.
void MENU_033_MasterDeviceManageTimerProcess();

// A doubly linked list of slave records around the sentinel slaveList (an
// empty list links the sentinel to itself), counted in slaveListNum. The
// node functions link and unlink nodes the caller owns; the API functions
// keep nodes of their own. Nothing in the unit uses the list.
struct Slave_List_Node {
    Slave_List_Node* prev;
    Slave_List_Node* next;
    Dev_Reg_Record record;
};
extern Slave_List_Node slaveList;
extern int slaveListNum;
void InitList(Slave_List_Node* head);
void AddListNodeHead(Slave_List_Node* head, Slave_List_Node* node);
void AddListNodeTail(Slave_List_Node* head, Slave_List_Node* node);
// Unlinks node from whatever list holds it (an unlinked node is left alone).
void DelListNode(Slave_List_Node* node);
// 1 when the list holds no node, else 0.
int IsListEmpty(const Slave_List_Node* head);
// A copy of record at the tail: 0, or -1 when there is no memory for it.
int API_AddOneSlaveListNode(const Dev_Reg_Record* record);
// Entry index from the head copied out: 0, or -1 past the end.
int API_GetOneSlaveListNode(int index, Dev_Reg_Record* out);
// Entry index removed: 0, or -1 past the end.
int API_DelOneSlaveListNode(int index);
// Every entry removed: the number removed.
int API_DelAllSlaveListNode();

// ---- Page 34: pairing ---------------------------------------------------------
// An applicant's 0x9101 (inform 13) is answered with this master's record
// and shown; its confirmation (inform 11) registers it.

// ---- Page 35: one unit ----------------------------------------------------------
extern Dev_Reg_Record slaveInfo;

// ---- Page 36: a phone added ------------------------------------------------------
constexpr int SLAVE_IP_ADDR_MAX = 15;  // "255.255.255.255"
extern char slaveIpAddr[SLAVE_IP_ADDR_MAX + 1];
extern int AddSlaveIconSelect;  // 0 the address (item 7), 1 "Add smart phone" (item 8)

// The address a phone may be registered at: a dotted quad of four decimal
// numbers naming a unicast host (not 0.x.x.x, loopback, multicast, reserved
// or the broadcast address, nor the broadcast address of the unit's own
// subnet). True with the address (network order) in ip.
bool phone_address_valid(const char* text, uint32_t* ip);

// ---- Page 37: a phone deleted ----------------------------------------------------
extern char deletePhoneIpAddr[16];  // "%03d.%03d.%03d.%03d"
extern uint32_t deletePhoneIp;      // network order

// Phone index of the registered phones taken for page 37, which opens. 0,
// or -1 when there is no such phone (nothing opened).
int EnterDeletePhoneMenu(int index);

// ---- Page 47: the phones -----------------------------------------------------------
// List entry 0 adds a phone (page 36); entry k is phone k - 1.
extern int phoneManagePage;
extern int phoneManageIconSelect;
extern int phoneManageConfirm;  // 1 while the delete confirmation shows
