/*
 * Keeps one record of who occupies the bus and turns taking and freeing it into bus commands, a
 * link-state report and an LED request. Two tables map a call type to a routing type, and that to
 * its commands and priority. Creating or closing a route broadcasts first, then changes the record
 * under sr_lock, and publishes only after that lock is released. A one-second timer, re-armed from
 * its own callback, counts the age of the route and frees it when nobody closes it.
 */
#include "base/bus/unit_sr.h"

#include "base/store/io_server.h"
#include "base/hw/led.h"
#include "base/bus/obj_L2Layer.h"
#include "base/runtime/os_timer.h"
#include "base/bus/stack_ai.h"

#include <array>
#include <cstdio>
#include <mutex>

Unit_Sr_Hooks unit_sr_hooks;

namespace {

constexpr int kClearTicks = OS_TICKS_PER_SECOND;
constexpr int kLedBusy = 17;
constexpr int kLedFree = 18;

struct CallType_SrType {
    uint8_t call_type;
    uint8_t sr_type;
};
constexpr int CallType_SrType_NUMBERS = 14;
// No row uses routing type 0, so a lookup can return 0 for a call type that is not listed.
constexpr std::array<CallType_SrType, CallType_SrType_NUMBERS> TABLE_CallType_SrType = {{
    {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5},
    {8, 5}, {9, 5}, {10, 2}, {11, 4}, {12, 3}, {13, 2}, {14, 1},
}};

struct SrType_SrComd {
    uint8_t sr_type;
    uint8_t create;
    uint8_t close;
    uint8_t priority;
};
constexpr int SrType_SrComd_NUMBERS = 7;
// Row order matters: create commands 87, 89 and 91 each appear twice, and the search by command
// stops at the first row. 87 therefore reads as routing type 4, not 3, and 91 as 1, not 7.
constexpr std::array<SrType_SrComd, SrType_SrComd_NUMBERS> TABLE_SrType_SrComd = {{
    {5, 85, 86, 3}, {1, 91, 92, 1}, {2, 89, 90, 2}, {4, 87, 88, 1},
    {3, 87, 88, 1}, {7, 91, 92, 1}, {6, 89, 90, 2},
}};

// The record and the self-clear count, changed by call legs, the control
// task and the timer thread.
std::mutex sr_lock;
// After a release, address and type keep their old values, so they mean something only while taken
// is 1.
SR_State_Record sr_state{};
SR_Routing_Record sr_routing{};
int clear_sr_timer = 0;  // 1 s periods since the resource was taken
Os_Timer timer_clear_sr;
bool timer_made = false;

// Keeps the link-state broadcasts and LED requests of concurrent changes
// in step with the record: each tells the state as it stands when sent.
std::mutex publish_lock;

SR_State_Record snapshot()
{
    std::lock_guard<std::mutex> g(sr_lock);
    return sr_state;
}

// Read before any lock: from a task thread the read waits for the server.
bool is_master()
{
    uint8_t value[64] = {};
    const int r = API_Event_IoServer_InnerRead_All(ID_164_MASTER_SLAVE_SET, value);
    if (r != 0) {
        printf("unit_sr: master/slave setting not read (%d), taken as master\n", r);
        return true;
    }
    return value[0] == 0;
}

// Takes publish_lock and then sr_lock, through snapshot, so the caller must not hold sr_lock. The
// hook runs with publish_lock held and must not lead back into a publish function, since the mutex
// is not recursive.
void publish_link_state(bool master)
{
    if (!master) return;
    std::lock_guard<std::mutex> g(publish_lock);
    const SR_State_Record s = snapshot();
    if (unit_sr_hooks.link_state_broadcast != nullptr)
        unit_sr_hooks.link_state_broadcast(s.taken, s.address, s.type, s.talking, 0);
}

void publish_led()
{
    std::lock_guard<std::mutex> g(publish_lock);
    API_LedControl(snapshot().taken ? kLedBusy : kLedFree, 0, 0);
}

// sr_lock held.
void clear_locked()
{
    sr_state.taken = 0;
    sr_state.talking = 0;
    sr_routing.holder = 0;
    clear_sr_timer = 0;
    if (timer_made) OS_StopTimer(&timer_clear_sr);
}

void cleared(bool master)
{
    publish_link_state(master);
    publish_led();
}

// Shared by this unit's own create and by routes reported from elsewhere; own decides whether the
// route is marked as created here. A route already taken is simply overwritten with the new
// holder.
int locate(int routing_type, uint16_t address, bool own)
{
    const bool master = is_master();
    {
        std::lock_guard<std::mutex> g(sr_lock);
        sr_state.taken = 1;
        sr_state.address = address;
        sr_state.type = static_cast<uint8_t>(routing_type);
        clear_sr_timer = 0;
        if (own) {
            sr_routing.type = static_cast<uint8_t>(routing_type);
            sr_routing.holder = 1;
        }
        if (timer_made) OS_RetriggerTimer(&timer_clear_sr);
    }
    publish_link_state(master);
    // Neither lock is held here, so the hook may call back into this module.
    if (unit_sr_hooks.route_located != nullptr) unit_sr_hooks.route_located();
    publish_led();
    return 0;
}

// The routing type of a call type, or -1 with a diagnostic.
int route_of(const char* what, int call_type)
{
    const int type = Take_SR_Type(call_type);
    if (type == 0) {
        printf("%s: call type %d has no route on the bus\n", what, call_type);
        return -1;
    }
    return type;
}

void broadcast(int command)
{
    AI_BoardCastWithEventAck(L2_ADDR_ALL, static_cast<uint8_t>(command), 0, nullptr);
}

}  // namespace

// A repeated call keeps the timer and only stops it; if creation failed, the next call tries
// again.
int qel_ObjectInit_SR()
{
    std::lock_guard<std::mutex> g(sr_lock);
    sr_state = {};
    sr_routing = {};
    clear_sr_timer = 0;
    if (!timer_made) {
        timer_made = OS_CreateTimer(&timer_clear_sr, Overtime_Clear_SR, kClearTicks) > 0;
        if (!timer_made) printf("qel_ObjectInit_SR: no timer left, the bus route never clears itself\n");
    } else {
        OS_StopTimer(&timer_clear_sr);
    }
    return 0;
}

// A call type without a routing type gets priority 0, which no holder is below, so it sees 2
// whenever the bus is taken. Example: call type 10 has routing type 2 and priority 2; against a
// holder of type 3 (priority 1) the answer is 1, against type 5 (priority 3) it is 2.
int API_SR_Request(int call_type)
{
    const int wanted = Take_Sr_Comd(Take_SR_Type(call_type), SR_COMD_PRIORITY);
    std::lock_guard<std::mutex> g(sr_lock);
    if (!sr_state.taken) return 0;
    return Take_Sr_Comd(sr_state.type, SR_COMD_PRIORITY) < wanted ? 1 : 2;
}

// Example: call type 10 gives routing type 2, so command 89 is broadcast and the record is taken
// with type 2.
int SR_Routing_Create(int call_type)
{
    const int type = route_of("SR_Routing_Create", call_type);
    if (type < 0) return -1;
    broadcast(Take_Sr_Comd(type, SR_COMD_CREATE));
    return locate(type, myAddr.load(), true);
}

int SR_Routing_Close(int call_type)
{
    const int type = route_of("SR_Routing_Close", call_type);
    if (type < 0) return -1;
    broadcast(Take_Sr_Comd(type, SR_COMD_CLOSE));
    return SR_ClearState_DeLocate();
}

int SR_Routing_Deprived()
{
    broadcast(SR_CMD_DEPRIVED);
    return SR_ClearState_DeLocate();
}

int SR_Routing_Talking()
{
    broadcast(SR_CMD_TALKING);
    return SR_SetState_Talking();
}

int SR_SetState_Locate(int routing_type, uint16_t address) { return locate(routing_type, address, false); }

int SR_ClearState_DeLocate()
{
    const bool master = is_master();
    {
        std::lock_guard<std::mutex> g(sr_lock);
        clear_locked();
    }
    cleared(master);
    return 0;
}

int SR_SetState_Talking()
{
    std::lock_guard<std::mutex> g(sr_lock);
    sr_state.talking = 1;
    return 0;
}

int SR_ClearState_Talking()
{
    std::lock_guard<std::mutex> g(sr_lock);
    sr_state.talking = 0;
    return 0;
}

void Overtime_Clear_SR()
{
    uint16_t holder = 0;
    {
        // Counted and cleared in one step: a route taken meanwhile is not
        // cleared by the old one's count.
        std::lock_guard<std::mutex> g(sr_lock);
        // A callback already due when the route was freed finds nothing taken and must not count.
        if (!sr_state.taken) {
            if (timer_made) OS_StopTimer(&timer_clear_sr);
            return;
        }
        // The 599th callback still re-arms the timer; the 600th falls through and frees the route.
        if (++clear_sr_timer < SR_CLEAR_SECONDS) {
            if (timer_made) OS_RetriggerTimer(&timer_clear_sr);
            return;
        }
        holder = sr_state.address;
        clear_locked();
    }
    printf("unit_sr: bus route of 0x%02X freed after %d s\n", holder, SR_CLEAR_SECONDS);
    // Runs after sr_lock is released, because the setting's read may wait and publishing takes
    // sr_lock again.
    cleared(is_master());
}

int API_Take_SrType_FromComd(int command)
{
    for (const auto& r : TABLE_SrType_SrComd)
        if (r.create == command) return r.sr_type;
    return 0;
}

int Take_SR_Type(int call_type)
{
    for (const auto& r : TABLE_CallType_SrType)
        if (r.call_type == call_type) return r.sr_type;
    return 0;
}

int Take_Sr_Comd(int routing_type, int kind)
{
    for (const auto& r : TABLE_SrType_SrComd) {
        if (r.sr_type != routing_type) continue;
        switch (kind) {
        case SR_COMD_CREATE: return r.create;
        case SR_COMD_CLOSE: return r.close;
        case SR_COMD_PRIORITY: return r.priority;
        default: return 0;
        }
    }
    return 0;
}

SR_State_Record SR_State() { return snapshot(); }

SR_Routing_Record SR_Routing()
{
    std::lock_guard<std::mutex> g(sr_lock);
    return sr_routing;
}
