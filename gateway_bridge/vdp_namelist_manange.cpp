// Name-list task (id 108): the request, its answer and the task's rings.
#include "gateway_bridge/vdp_namelist_manange.h"

#include "gateway_bridge/bridge_trace.h"
#include "gateway_bridge/vdp_namelist_manange_process.h"

#include <cstring>

// Answers the question of which address and device a call name stands for, between threads that
// share no data but messages. A requester builds a 42-byte request, pushes it on this task's inner
// ring and waits on its own inner ring. The handler looks the name up in the list files, writes
// the result into a copy of the request and sends that back. The uart and udp rings are set up
// too, but their handlers do nothing.
Bridge_Queue vdp_namelist_manange_uart_queue;
Bridge_Queue vdp_namelist_manange_udp_queue;
Bridge_Queue vdp_namelist_manange_inner_queue;

namespace {

// The MCU and the peers have nothing to ask of this task.
void vdp_namelist_manange_uart_data_process(uint8_t*, int) {}
void vdp_namelist_manange_udp_data_process(uint8_t*, int) {}

// Gives null for an unknown task id, a task without an inner ring or a ring not yet set up, so
// both callers can refuse before they push or wait.
Bridge_Queue* inner_ring_of(int requester)
{
    Bridge_Task* t = GetTaskAccordingMsgID(requester);
    if (t == nullptr || t->inner == nullptr || !t->inner->ready.load()) return nullptr;
    return t->inner;
}

// Offset 38 is not a multiple of four, so the bytes are copied out instead of being read through a
// uint32_t pointer.
uint32_t ip_of(const uint8_t* message)
{
    uint32_t ip = 0;
    memcpy(&ip, message + BRIDGE_NAMELIST_IP, 4);  // network order as it stands
    return ip;
}

}  // namespace

void vdp_namelist_manange_inner_data_process(uint8_t* data, int length)
{
    if (length < BRIDGE_NAMELIST_MSG_SIZE) {
        bridge_say("[E]-[vdp_namelist_manange.c]-[%04d]-request of %d bytes (a request has %d): dropped\n", __LINE__,
                   length, BRIDGE_NAMELIST_MSG_SIZE);
        return;
    }
    if (data[BRIDGE_HEAD_CMD] != BRIDGE_NAMELIST_GET) return;
    uint8_t m[BRIDGE_NAMELIST_MSG_SIZE];
    // The answer is built in a copy, so the name goes back with it and the head of the received
    // message stays as it came. Bytes beyond the 42nd are ignored.
    memcpy(m, data, sizeof m);
    bridge_say("[D]-[vdp_namelist_manange.c]-[%04d]---API_inner_Get_ip_devid_from_name_Reply starting1 = %08x,%d---\n",
               __LINE__, ip_of(m), m[BRIDGE_NAMELIST_DEVID]);
    // A name field without its zero ends with the field.
    char name[BRIDGE_NAMELIST_NAME_SIZE + 1];
    memcpy(name, m + BRIDGE_NAMELIST_NAME, BRIDGE_NAMELIST_NAME_SIZE);
    name[BRIDGE_NAMELIST_NAME_SIZE] = '\0';
    // Both stay 0 when the name is not found, and the answer is sent all the same. The requester
    // thus learns at once that the name is unresolved instead of waiting out its time.
    uint32_t ip = 0;
    uint8_t device = 0;
    Get_ip_devid_from_name(name, &ip, &device);
    m[BRIDGE_NAMELIST_DEVID] = device;
    memcpy(m + BRIDGE_NAMELIST_IP, &ip, 4);
    bridge_say("[D]-[vdp_namelist_manange.c]-[%04d]---API_inner_Get_ip_devid_from_name_Reply starting2 = %08x,%d---\n",
               __LINE__, ip_of(m), m[BRIDGE_NAMELIST_DEVID]);
    API_inner_Get_ip_devid_from_name_Reply(data[BRIDGE_HEAD_SOURCE], m);
    bridge_say("[D]-[vdp_namelist_manange.c]-[%04d]---API_inner_Get_ip_devid_from_name_Reply over = %08x,%d---\n",
               __LINE__, ip_of(m), m[BRIDGE_NAMELIST_DEVID]);
}

// Turns the message round in place: target and source swap roles and the command 1 becomes 0x81.
// The caller's buffer is changed, but only once a ring for the answer has been found.
int API_inner_Get_ip_devid_from_name_Reply(int requester, uint8_t* message)
{
    Bridge_Queue* ring = inner_ring_of(requester);
    if (ring == nullptr) {
        bridge_say("[E]-[vdp_namelist_manange.c]-[%04d]-no inner ring of task %d: answer dropped\n", __LINE__,
                   requester);
        return -1;
    }
    message[BRIDGE_HEAD_TARGET] = static_cast<uint8_t>(requester);
    message[BRIDGE_HEAD_SOURCE] = BRIDGE_TASK_NAMELIST;
    message[BRIDGE_HEAD_CMD] = BRIDGE_NAMELIST_GET | BRIDGE_REPLY;
    return vdp_task_push(GetTaskAccordingMsgID(requester), ring, message, BRIDGE_NAMELIST_MSG_SIZE) >= 0 ? 0 : -1;
}

// A result of 1 means answered, not resolved: an unknown name also gives 1, with *ip set to 0. The
// call blocks its thread for up to 2 x 5000 ms.
int API_inner_Get_ip_devid_from_name_Request(int requester, const char* name, uint32_t* ip, uint8_t* device_id)
{
    bridge_say("[D]-[vdp_namelist_manange.c]-[%04d]---API_inner_Get_ip_devid_from_name_Request  name = %s\n",
               __LINE__, name != nullptr ? name : "");
    Bridge_Queue* mine = inner_ring_of(requester);
    if (mine == nullptr || name == nullptr) return 0;
    uint8_t m[BRIDGE_NAMELIST_MSG_SIZE] = {};
    m[BRIDGE_HEAD_TARGET] = BRIDGE_TASK_NAMELIST;
    m[BRIDGE_HEAD_SOURCE] = static_cast<uint8_t>(requester);
    m[BRIDGE_HEAD_CMD] = BRIDGE_NAMELIST_GET;
    // At most 21 characters are copied, to bytes 15 to 35. Byte 36 keeps the zero from the
    // initialiser, so the name is terminated even when it is cut.
    memcpy(m + BRIDGE_NAMELIST_NAME, name, strnlen(name, BRIDGE_NAMELIST_NAME_SIZE - 1));
    bridge_say("[D]-[vdp_namelist_manange.c]-[%04d]---API_inner_Get_ip_devid_from_name_Request entry.name = %s\n",
               __LINE__, reinterpret_cast<const char*>(m + BRIDGE_NAMELIST_NAME));
    int result = -1;
    // The same message is pushed again on the second try. The push result is not looked at, so a
    // refused push shows only as a wait without an answer.
    for (int i = 0; i < 2 && result != 1; i++) {
        vdp_task_push(&task_namelist_manange, &vdp_namelist_manange_inner_queue, m, sizeof m);
        uint8_t reply[BRIDGE_MSG_MAX];
        int got = sizeof reply;
        result = WaitForBusinessACK(mine, BRIDGE_NAMELIST_GET, reply, &got, BRIDGE_NAMELIST_WAIT_MS);
        // The length is checked first because the address ends at byte 41. Either output pointer
        // may be null when the caller does not need that value.
        if (result == 1 && got >= BRIDGE_NAMELIST_MSG_SIZE) {
            if (ip != nullptr) *ip = ip_of(reply);
            if (device_id != nullptr) *device_id = reply[BRIDGE_NAMELIST_DEVID];
        }
    }
    return result;
}

int init_vdp_namelist_manage_task()
{
    Bridge_Task* t = &task_namelist_manange;
    if (init_vdp_common_queue(&vdp_namelist_manange_uart_queue, nullptr, vdp_namelist_manange_uart_data_process, t) !=
            0 ||
        init_vdp_common_queue(&vdp_namelist_manange_udp_queue, nullptr, vdp_namelist_manange_udp_data_process, t) !=
            0 ||
        init_vdp_common_queue(&vdp_namelist_manange_inner_queue, nullptr, vdp_namelist_manange_inner_data_process,
                              t) != 0)
        return -1;
    if (vdp_task_setup(t, BRIDGE_TASK_NAMELIST, &vdp_namelist_manange_inner_queue, &vdp_namelist_manange_uart_queue,
                       &vdp_namelist_manange_udp_queue, "vdp_namelist_manange.c") != 0)
        return -1;
    if (vdp_task_start_thread(t) != 0) return -1;
    bridge_say("[D]-[vdp_namelist_manange.c]-[%04d]-vdp_namelist_manange_task starting............\n", __LINE__);
    return 0;
}

int exit_vdp_namelist_manage_task() { return vdp_task_stop_thread(&task_namelist_manange); }
