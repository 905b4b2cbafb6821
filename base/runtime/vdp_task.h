// Tasks: one thread, one message queue run by the thread and (for most) a
// sync queue on which the task takes replies and event bytes. The table of
// routable tasks, the message head, the request and event protocols.
#pragma once

#include "base/runtime/os_queue.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

// Task ids, and source ids that are no task.
enum Task_Id : uint8_t {
    SOURCE_ID_NONE = 0,          // a sender that is not a routable task
    SOURCE_ID_HAL = 1,           // board input and informs
    TASK_ID_SUNDRY = 2,
    TASK_ID_CONTROL = 10,
    TASK_ID_VIDEO_MENU = 11,
    TASK_ID_IO_SERVER = 12,
    SOURCE_ID_UDP = 13,          // a received UDP command
    TASK_ID_GO_SERVER = 14,
    TASK_ID_STACK_AI = 20,
    TASK_ID_WIFI = 21,
    TASK_ID_CALL_SERVER = 111,
    TASK_ID_IP_CALLER = 112,
    TASK_ID_IP_CALLEE = 113,
    TASK_ID_BUS_CALLER = 114,
    TASK_ID_BUS_CALLEE = 115,
    TASK_ID_LOCAL_MONITOR = 116,
    TASK_ID_DEBUG_SBU = 120,
    TASK_ID_RS_UPDATE = 121,
    TASK_ID_OTA_CLIENT_IFC = 122,
    TASK_ID_MEDIA_TRANS = 123,
};

// The first four bytes of a task message. A reply swaps target and source
// and ORs the type with 0x80.
struct Task_Msg_Head {
    uint8_t target;
    uint8_t source;
    uint8_t type;
    uint8_t sub_type;
};
static_assert(sizeof(Task_Msg_Head) == 4);

struct Vdp_Common_Task;
using Vdp_Task_Thread = void* (*)(void* task);
using Vdp_Msg_Handler = void (*)(uint8_t* message, int length);

struct Vdp_Common_Queue {
    Os_Q_Head head;
    uint32_t size;                // bytes as requested
    uint8_t* buffer;
    Vdp_Msg_Handler handler;      // none on sync queues
    Vdp_Common_Task* owner;
};

struct Vdp_Common_Task {
    int32_t task_id;
    Vdp_Common_Queue* msg_queue;   // none for the wired-bus stack task
    Vdp_Common_Queue* sync_queue;  // none for the log and download-interface tasks
    std::atomic<int32_t> running;
    std::atomic<pthread_t> thread;
    Vdp_Task_Thread entry;         // the thread function, run by the task's trampoline
};

// Task records (their modules start them).
extern Vdp_Common_Task task_sundry;
extern Vdp_Common_Task task_control;
extern Vdp_Common_Task task_VideoMenu;
extern Vdp_Common_Task task_io_server;
extern Vdp_Common_Task task_go_server;
extern Vdp_Common_Task task_StackAI;
extern Vdp_Common_Task task_WiFi;
extern Vdp_Common_Task task_callserver;
extern Vdp_Common_Task task_ipcaller;
extern Vdp_Common_Task task_ipbecalled;
extern Vdp_Common_Task task_wqcaller;
extern Vdp_Common_Task task_wqbecalled;
extern Vdp_Common_Task task_localmon;
extern Vdp_Common_Task task_debug_sbu;
extern Vdp_Common_Task task_rsupdate;
extern Vdp_Common_Task task_OtaClientIfc;
extern Vdp_Common_Task task_QelMediaTrans;

// The routable tasks, in routing order, ended by nullptr.
extern Vdp_Common_Task* const task_tab[];

int init_vdp_common_queue(Vdp_Common_Queue* queue, uint32_t size, Vdp_Msg_Handler handler,
                          Vdp_Common_Task* owner);
// 0 posted, 1 full (or the queue does not exist yet).
int push_vdp_common_queue(Vdp_Common_Queue* queue, const void* data, int length);
// ms 0 waits without limit; otherwise 0 on time-out.
int pop_vdp_common_queue(Vdp_Common_Queue* queue, uint8_t** data, int ms);
int purge_vdp_common_queue(Vdp_Common_Queue* queue);
int exit_vdp_common_queue(Vdp_Common_Queue* queue);

int init_vdp_common_task(Vdp_Common_Task* task, int id, Vdp_Task_Thread thread,
                         Vdp_Common_Queue* msg_queue, Vdp_Common_Queue* sync_queue);
int exit_vdp_common_task(Vdp_Common_Task* task);

// The loop every task runs unless its module names another: pop, handle, purge.
void vdp_common_task_loop(Vdp_Common_Task* task);

Vdp_Common_Task* GetTaskAccordingMsgID(int id);
int GetMsgIDAccordingPid(pthread_t thread);
Vdp_Common_Task* OS_GetTaskID();

// Events: one byte on a task's sync queue.
int OS_SignalEvent(uint8_t event, Vdp_Common_Task* task);
// Takes one entry from the calling task's sync queue and returns the bits of
// mask set in its first byte (0 on time-out). A thread outside task_tab has
// no sync queue: the call returns 0 at once.
int OS_WaitSingleEventTimed(uint8_t mask, int ms);

// Takes one entry from queue within ms. When its byte 2 is type | 0x80 the
// entry is copied to buffer and 1 is returned; any other entry is dropped and
// 0 returned at once; a time-out returns 0. *length holds the buffer's size
// on entry and the entry's length on return (a longer entry is cut to fit).
// A missing queue (a thread outside task_tab) returns 0 at once.
int WaitForBusinessACK(Vdp_Common_Queue* queue, uint8_t type, void* buffer, int* length, int ms);

// The sync queue of the calling task, nullptr outside task_tab.
Vdp_Common_Queue* OS_GetOwnSyncQueue();
