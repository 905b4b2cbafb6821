// Rows of the two wired-bus legs: their state changes become legacy bus
// commands, the bus route is taken and freed, time-outs go to the call server.
#include "base/bus/stack_ai.h"
#include "base/bus/unit_sr.h"
#include "call/call_leg.h"
#include "call/call_leg_callbacks.h"
#include "net/udp/addr_convert.h"
#include "platform/plat_time.h"

namespace {

// Bus commands.
constexpr uint8_t kCmdDoorAnswer = 128;
// Each constant is the command byte handed to bus_command. Door, intercom and inner calls have
// separate sets, so each row must use the set of its own call type.
constexpr uint8_t kCmdDoorUnlock1 = 129;
constexpr uint8_t kCmdDoorUnlock2 = 141;
constexpr uint8_t kCmdDoorHangUp = 130;
constexpr uint8_t kCmdIntercomInvite = 152;
constexpr uint8_t kCmdIntercomRinging = 118;
constexpr uint8_t kCmdIntercomAnswer = 153;
constexpr uint8_t kCmdIntercomHangUp = 154;
constexpr uint8_t kCmdInnerInvite = 144;
constexpr uint8_t kCmdInnerAnswer = 145;
constexpr uint8_t kCmdInnerHangUp = 146;

// Bus resource kinds of the routing functions.
constexpr int kRouteIntercomCaller = 13;
// An intercom call uses a different route kind on each side: the caller requests, creates and
// closes 13, while the callee only closes 8. Inner calls use 14 on both sides.
constexpr int kRouteIntercomCallee = 8;
constexpr int kRouteInner = 14;

// Every command in these rows goes out as a unicast with zero and null for the remaining
// arguments, so the address and the command byte are all that differ.
void bus_command(uint16_t address, uint8_t command)
{
    AI_PushOneCmdIntoQueue(AI_KIND_UNICAST, address, command, 0, 0, nullptr);
}

// The door's bus address is worked out from its number rather than looked up: number 1 gives 53,
// number 2 gives 54.
uint16_t door_station() { return static_cast<uint16_t>(52 + WqBeCalled_Obj.source.number); }
// The far end of a call is the source when this unit is called and the target when it calls, so
// the callee and caller rows each need their own helper.
uint16_t callee_peer() { return IpGlobalAddr_Trs2_WqAddr(&WqBeCalled_Obj.source); }
uint16_t caller_peer() { return IpGlobalAddr_Trs2_WqAddr(&WqCaller_Obj.target); }
uint16_t own_address() { return myAddr.load(); }

// Messages to the call server carry its current call type and no addresses.
void tell_server(uint8_t type) { API_CallServer_Common(type, CallServer_Run.call_type, nullptr, nullptr); }

// A ringing callee that reached its ring limit reports it and keeps ringing.
void keep_ringing()
{
    // The report comes first, then the leg's count starts again, so a callee left ringing can
    // reach its limit and report repeatedly.
    tell_server(CS_MSG_RING_TIMEOUT);
    Call_Leg_Restart_Count(&WqBeCalled_Obj);
}

void callee_force_close() { Call_Leg_End(&WqBeCalled_Obj); }

// The route request before a bus caller's invite.
void take_route(int kind)
{
    int r = API_SR_Request(kind);
    // Result 2 is reported to the server as busy, and result 1 runs the deprived handling. Any
    // other result needs no step here.
    if (r == 2) tell_server(CS_MSG_BUSY);
    else if (r == 1) SR_Routing_Deprived();
}

// A caller's time-out (sub-type 0, not in Waiting): the leg ends; true when it
// was still inviting (the server has been told the target is busy).
bool caller_timed_out(const Call_Server_Msg* msg, bool* handled)
{
    *handled = msg->sub_type == 0 && WqCaller_Obj.state != CALLER_WAITING;
    if (!*handled) return false;
    // The state is read before the leg is ended, so the answer does not depend on what
    // Call_Leg_End does to it.
    bool inviting = WqCaller_Obj.state == CALLER_INVITE;
    Call_Leg_End(&WqCaller_Obj);
    if (inviting) tell_server(CS_MSG_BUSY);
    return inviting;
}

}  // namespace

// ---- bus callee ----

void Callback_WqBeCalled_ToRinging_MainCall(const Call_Server_Msg*) {}

void Callback_WqBeCalled_ToRinging_IntercomCall(const Call_Server_Msg*)
{
    // The pause blocks the calling thread for 100 ms before the ringing command is queued.
    plat_sleep_ms(100);
    bus_command(callee_peer(), kCmdIntercomRinging);
}

void Callback_WqBeCalled_ToRinging_InnerCall(const Call_Server_Msg*) {}

void Callback_WqBeCalled_ToAck_MainCall(const Call_Server_Msg*) { bus_command(door_station(), kCmdDoorAnswer); }
void Callback_WqBeCalled_ToAck_IntercomCall(const Call_Server_Msg*) { bus_command(callee_peer(), kCmdIntercomAnswer); }
void Callback_WqBeCalled_ToAck_InnerCall(const Call_Server_Msg*) { bus_command(callee_peer(), kCmdInnerAnswer); }

void Callback_WqBeCalled_ToUnlock_MainCall(const Call_Server_Msg* msg)
{
    // The message type picks the lock: LEG_IN_UNLOCK1 sends 129 and LEG_IN_UNLOCK2 sends 141. Any
    // other type sends nothing.
    if (msg->type == LEG_IN_UNLOCK1) bus_command(door_station(), kCmdDoorUnlock1);
    else if (msg->type == LEG_IN_UNLOCK2) bus_command(door_station(), kCmdDoorUnlock2);
}

void Callback_WqBeCalled_ToUnlock_IntercomCall(const Call_Server_Msg*) {}
void Callback_WqBeCalled_ToUnlock_InnerCall(const Call_Server_Msg*) {}

void Callback_WqBeCalled_ToBye_MainCall(const Call_Server_Msg*)
{
    // The row blocks for a second before hanging up. No route is closed here, as the door rows
    // take none.
    plat_sleep_ms(1000);
    bus_command(door_station(), kCmdDoorHangUp);
    Call_Leg_End(&WqBeCalled_Obj);
}

void Callback_WqBeCalled_ToBye_IntercomCall(const Call_Server_Msg*)
{
    // After the one second wait the route is closed, then the hang-up is queued. The leg ends last
    // because callee_peer still reads the source from it.
    plat_sleep_ms(1000);
    SR_Routing_Close(kRouteIntercomCallee);
    bus_command(callee_peer(), kCmdIntercomHangUp);
    Call_Leg_End(&WqBeCalled_Obj);
}

void Callback_WqBeCalled_ToBye_InnerCall(const Call_Server_Msg*)
{
    plat_sleep_ms(1000);
    SR_Routing_Close(kRouteInner);
    bus_command(callee_peer(), kCmdInnerHangUp);
    Call_Leg_End(&WqBeCalled_Obj);
}

void Callback_WqBeCalled_ToTimeout_MainCall(const Call_Server_Msg*)
{
    // Only a time-out while ringing leaves the call alive. In any other state the door is hung up
    // on, the server is told to force the close and the leg ends, without the one second wait of
    // the Bye row.
    if (WqBeCalled_Obj.state == CALLEE_RINGING) {
        keep_ringing();
        return;
    }
    bus_command(door_station(), kCmdDoorHangUp);
    tell_server(CS_MSG_FORCE_CLOSE);
    Call_Leg_End(&WqBeCalled_Obj);
}

void Callback_WqBeCalled_ToTimeout_IntercomCall(const Call_Server_Msg*)
{
    if (WqBeCalled_Obj.state == CALLEE_RINGING) {
        keep_ringing();
        return;
    }
    SR_Routing_Close(kRouteIntercomCallee);
    bus_command(callee_peer(), kCmdIntercomHangUp);
    tell_server(CS_MSG_FORCE_CLOSE);
    Call_Leg_End(&WqBeCalled_Obj);
}

void Callback_WqBeCalled_ToTimeout_InnerCall(const Call_Server_Msg*)
{
    // Unlike the door and intercom rows there is no exception for ringing: an inner call that
    // times out is closed in whatever state it is.
    SR_Routing_Close(kRouteInner);
    bus_command(callee_peer(), kCmdInnerHangUp);
    tell_server(CS_MSG_FORCE_CLOSE);
    Call_Leg_End(&WqBeCalled_Obj);
}

void Callback_WqBeCalled_ToForceClose_MainCall(const Call_Server_Msg*) { callee_force_close(); }
void Callback_WqBeCalled_ToForceClose_IntercomCall(const Call_Server_Msg*) { callee_force_close(); }
void Callback_WqBeCalled_ToForceClose_InnerCall(const Call_Server_Msg*) { callee_force_close(); }
void Callback_WqBeCalled_ToWaiting_MainCall(const Call_Server_Msg*) {}
void Callback_WqBeCalled_ToWaiting_IntercomCall(const Call_Server_Msg*) {}
void Callback_WqBeCalled_ToWaiting_InnerCall(const Call_Server_Msg*) {}
void Callback_WqBeCalled_ToError_MainCall(const Call_Server_Msg*) {}
void Callback_WqBeCalled_ToError_IntercomCall(const Call_Server_Msg*) {}
void Callback_WqBeCalled_ToError_InnerCall(const Call_Server_Msg*) {}

// ---- bus caller ----

void Callback_WqCaller_ToInvite_IntercomCall(const Call_Server_Msg*)
{
    // The route is requested before the invite goes out, but it is created only in the Ringing
    // row. An inner call creates its route straight after the invite.
    take_route(kRouteIntercomCaller);
    bus_command(caller_peer(), kCmdIntercomInvite);
}

void Callback_WqCaller_ToInvite_InnerCall(const Call_Server_Msg*)
{
    take_route(kRouteInner);
    // Inner calls are invited and hung up at this unit's own bus address, not at the target's.
    bus_command(own_address(), kCmdInnerInvite);
    SR_Routing_Create(kRouteInner);
}

void Callback_WqCaller_ToRinging_IntercomCall(const Call_Server_Msg*) { SR_Routing_Create(kRouteIntercomCaller); }
void Callback_WqCaller_ToRinging_InnerCall(const Call_Server_Msg*) {}

void Callback_WqCaller_ToWaiting_IntercomCall(const Call_Server_Msg*)
{
    // Entering Waiting frees the route after a second but sends no hang-up and does not end the
    // leg. The Bye row does all three.
    plat_sleep_ms(1000);
    SR_Routing_Close(kRouteIntercomCaller);
}

void Callback_WqCaller_ToWaiting_InnerCall(const Call_Server_Msg*)
{
    plat_sleep_ms(1000);
    SR_Routing_Close(kRouteInner);
}

void Callback_WqCaller_ToBye_IntercomCall(const Call_Server_Msg*)
{
    plat_sleep_ms(1000);
    SR_Routing_Close(kRouteIntercomCaller);
    bus_command(caller_peer(), kCmdIntercomHangUp);
    Call_Leg_End(&WqCaller_Obj);
}

void Callback_WqCaller_ToBye_InnerCall(const Call_Server_Msg*)
{
    plat_sleep_ms(1000);
    SR_Routing_Close(kRouteInner);
    bus_command(own_address(), kCmdInnerHangUp);
    Call_Leg_End(&WqCaller_Obj);
}

void Callback_WqCaller_ToTimeout_IntercomCall(const Call_Server_Msg* msg)
{
    bool handled = false;
    // There are three outcomes. A non-zero sub-type or a leg in Waiting is ignored. A leg in
    // Invite has been ended and reported busy, so nothing more is sent. For any other state, such
    // as a call already answered, the leg has been ended and the lines below close the route and
    // hang up.
    if (caller_timed_out(msg, &handled) || !handled) return;
    SR_Routing_Close(kRouteIntercomCaller);
    bus_command(caller_peer(), kCmdIntercomHangUp);
    tell_server(CS_MSG_FORCE_CLOSE);
}

void Callback_WqCaller_ToTimeout_InnerCall(const Call_Server_Msg* msg)
{
    bool handled = false;
    // The same three-way split as in the intercom row: only a time-out that was handled and did
    // not come during the invite goes on to the route and the hang-up.
    if (caller_timed_out(msg, &handled) || !handled) return;
    SR_Routing_Close(kRouteInner);
    bus_command(own_address(), kCmdInnerHangUp);
}

void Callback_WqCaller_ToForceClose_IntercomCall(const Call_Server_Msg*)
{
    // A forced close does not end the caller's leg as it does the callee's. It moves the leg to
    // Waiting with its seconds at zero, and in that state caller_timed_out ignores time-outs.
    WqCaller_Obj.seconds = 0;
    WqCaller_Obj.state = CALLER_WAITING;
}

void Callback_WqCaller_ToForceClose_InnerCall(const Call_Server_Msg*)
{
    WqCaller_Obj.seconds = 0;
    WqCaller_Obj.state = CALLER_WAITING;
}

// The remaining caller rows are empty: these state changes put nothing on the bus and leave the
// route and the leg as they are.
void Callback_WqCaller_ToAck_IntercomCall(const Call_Server_Msg*) {}
void Callback_WqCaller_ToAck_InnerCall(const Call_Server_Msg*) {}
void Callback_WqCaller_ToUnlock_IntercomCall(const Call_Server_Msg*) {}
void Callback_WqCaller_ToUnlock_InnerCall(const Call_Server_Msg*) {}
void Callback_WqCaller_ToError_IntercomCall(const Call_Server_Msg*) {}
void Callback_WqCaller_ToError_InnerCall(const Call_Server_Msg*) {}
