// Session routing of the wired bus: the one bus resource (talk and video
// routes) that calls and monitors take by priority.
//
// The record says which call occupies the bus, by whom and with what
// routing type. Call legs create and close the route with broadcast bus
// commands, other units' route commands and the master's link state update
// it, and it clears itself 600 s after it was taken. Every operation runs in
// the caller's thread (call legs, the control task, the timer thread); the
// record is guarded by a lock of this module, and readers get a copy.
#pragma once

#include <cstdint>

// What the session routing tells the layers above (the master's device
// registry, the IP call links). app/hooks.cpp fills them before main; an
// empty hook is skipped.
struct Unit_Sr_Hooks {
    int (*link_state_broadcast)(uint8_t taken, uint16_t address, uint8_t type, uint8_t talking, uint8_t last);
    void (*route_located)();   // a route was located: the link of a call from IP follows
};
extern Unit_Sr_Hooks unit_sr_hooks;

// The bus resource.
struct SR_State_Record {
    uint8_t taken;      // 1 while a call holds the bus
    uint16_t address;   // the holder's bus address
    uint8_t type;       // its routing type
    uint8_t talking;    // 1 once the call talks
};
// The route this unit created.
struct SR_Routing_Record {
    uint8_t type;       // its routing type
    uint8_t holder;     // 1 while this unit holds the route it created
};

// What Take_Sr_Comd gives of a routing type's row.
enum Sr_Comd_Kind { SR_COMD_CREATE = 0, SR_COMD_CLOSE = 1, SR_COMD_PRIORITY = 2 };

constexpr uint8_t SR_CMD_DEPRIVED = 80;   // the route is taken away from its holder
constexpr uint8_t SR_CMD_TALKING = 98;
constexpr int SR_CLEAR_SECONDS = 600;     // a route never closed is freed after this

// Clears the record and creates the 1 s timer of the self-clear (run by the
// control task at start). 0.
int qel_ObjectInit_SR();

// 0 free; when taken, 1 if the holder's priority is lower than the call
// type's routing type's, else 2.
int API_SR_Request(int call_type);

// The route of a call type: the create (or close) command of its routing
// type is broadcast to 0x38 with the stack's event wait (from a task
// thread), then the record is taken by myAddr (or freed), whatever the
// broadcast's outcome. 0; -1 for a call type without a routing type
// (nothing sent, nothing changed).
int SR_Routing_Create(int call_type);
int SR_Routing_Close(int call_type);
// Broadcasts command 80 and frees the record. 0.
int SR_Routing_Deprived();
// Broadcasts command 98 and sets the talking flag. 0.
int SR_Routing_Talking();

// The record taken by address with routing type (own create, another
// unit's create command, the master's link state): the self-clear count
// starts again, a master multicasts the link state, an outside SIP caller
// waiting for its code is sent away, LED request 17. 0.
int SR_SetState_Locate(int routing_type, uint16_t address);
// The record freed: talking and the own-route mark cleared, the self-clear
// stopped, a master multicasts the link state, LED request 18. 0.
int SR_ClearState_DeLocate();
// The talking flag. 0.
int SR_SetState_Talking();
int SR_ClearState_Talking();

// The first routing type whose create command is command, else 0 (for
// route commands from other units).
int API_Take_SrType_FromComd(int command);
// The routing type of a call type, 0 when it has none.
int Take_SR_Type(int call_type);
// The create command, close command or priority (Sr_Comd_Kind) of the first
// row of the routing type, 0 when there is none.
int Take_Sr_Comd(int routing_type, int kind);

// Copies of the record and of the own route.
SR_State_Record SR_State();
SR_Routing_Record SR_Routing();

// The self-clear's timer callback (timer thread): counts the seconds the
// resource is taken and frees it at the 600th.
void Overtime_Clear_SR();
