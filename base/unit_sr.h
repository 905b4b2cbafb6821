// Session routing of the wired bus: the one bus resource (talk and video
// routes) that calls and monitors take by priority.
#pragma once

#include <cstdint>

int qel_ObjectInit_SR();
// 0 free; when taken, 1 if the holder's priority is lower than the call
// type's routing type's, else 2.
int API_SR_Request(int call_type);
int SR_Routing_Create(int call_type);
int SR_Routing_Close(int call_type);
int SR_Routing_Deprived();
int SR_SetState_Locate(int routing_type, uint16_t address);
int SR_ClearState_DeLocate();
// The first routing type whose create command is command, else 0 (the
// dispatcher's view of another unit's route command).
int API_Take_SrType_FromComd(int command);
