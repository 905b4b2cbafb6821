// Download-client interface task (id 122): indoor_app's side of the local
// socket "/tmp/otac_if_socket". The upgrade pages post a download or a
// cancel; the task connects download_client to the file server, starts the
// download, polls its progress every 2 s and tells the screen through
// informs 77 (started, or cancelled without data), 78 (failed, 32-bit code),
// 79 (bytes received) and 80 (finished).
//
// What callers may rely on:
// - The posting calls only copy their texts into the message (each clipped
//   to its field, with its NUL) and return at once.
// - Every exchange with download_client runs on the task's own thread, one
//   at a time: the semaphore drained, the request sent, the reply waited for.
// - A failure always leaves a printed line, a disconnect sent to
//   download_client and inform 78 with its code: -1 an earlier transfer would
//   not stop, -2 no connection or no answer, -3 the server refused the file,
//   -4 the download broke off or failed.
// - The receive callback takes the stream in any pieces: replies are gathered
//   whole (80 bytes) and a new connection starts afresh.
#pragma once

#include "base/runtime/vdp_task.h"
#include "base/util/unix_socket.h"
#include "net/upgrade/otac_if.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

constexpr int OTA_IFC_QUEUE_BYTES = 500;
constexpr int OTA_IFC_WAIT_MS = 2000;           // the loop's message wait and the poll period
constexpr int OTA_IFC_CONNECT_WAIT_MS = 10000;  // connect and start replies
constexpr int OTA_IFC_STOP_WAIT_MS = 2000;      // a disconnect's reply
constexpr int OTA_IFC_RESULT_WAIT_MS = 1000;    // a poll's reply

// Message types on task 122's queue.
constexpr uint8_t OTA_IFC_MSG_DOWNLOAD = 0;
constexpr uint8_t OTA_IFC_MSG_CANCEL = 1;

// Field sizes of the download message.
constexpr int OTA_IFC_CODE_SIZE = 7;
constexpr int OTA_IFC_SERVER_SIZE = 16;
constexpr int OTA_IFC_DIR_SIZE = 60;
constexpr int OTA_IFC_DEVICE_TYPE_SIZE = 10;
constexpr int OTA_IFC_VERSION_SIZE = 60;
constexpr int OTA_IFC_SERIAL_SIZE = 15;

// A message on task 122's queue: 176 bytes for a download, the first 4 for
// a cancel. Texts are NUL-terminated when shorter than their field; readers
// bound every read by the field.
struct Ota_Ifc_Msg {
    uint8_t target;   // 122
    uint8_t source;   // sender task id
    uint8_t type;     // OTA_IFC_MSG_DOWNLOAD or OTA_IFC_MSG_CANCEL
    uint8_t reserved;
    uint32_t file_kind;  // 0 the package, 1 its description text
    char code[OTA_IFC_CODE_SIZE];
    char server[OTA_IFC_SERVER_SIZE];
    char directory[OTA_IFC_DIR_SIZE];
    char device_type[OTA_IFC_DEVICE_TYPE_SIZE];
    char version[OTA_IFC_VERSION_SIZE];
    char serial[OTA_IFC_SERIAL_SIZE];
};
static_assert(sizeof(Ota_Ifc_Msg) == 176, "the download message is 176 bytes");
constexpr int OTA_IFC_CANCEL_MSG_SIZE = 4;

// Interface state.
enum Ifc_State : int32_t {
    IFC_STATE_IDLE = 0,
    IFC_STATE_CONNECTING = 1,
    IFC_STATE_CONNECTED = 2,
    IFC_STATE_DOWNLOADING = 3,
    IFC_STATE_FINISHED = 4,
};
// Written by the task's thread only.
extern std::atomic<int32_t> ifc_state;

// The last reply, guarded by gl_ifc_rsp_lock; gl_ifc_rsp_sem is posted for
// every reply.
extern Otac_If_Reply gl_ifc_rsp;
extern pthread_mutex_t gl_ifc_rsp_lock;
extern sem_t gl_ifc_rsp_sem;

// The client endpoint on "/tmp/otac_if_socket".
extern Unix_Socket_Obj comm_service_socket;

// Task 122's message queue (a page's test reads what the page posted).
extern Vdp_Common_Queue vdp_OtaClientIfc_mesg_queue;

// Creates task 122 (500-byte queue, no sync queue). 0.
int qel_TaskInit_Ota_client_ifc();
// The task's thread: 2 s, ota_client_ifc_init, then messages and the poll.
void* vdp_OtaClientIfc_task(void* task);
// One message of the queue: a download or a cancel.
void vdp_OtaClientIfc_mesg_data_process(uint8_t* message, int length);
// The semaphore, the lock and the socket. 0, or -1 when one cannot be made.
int ota_client_ifc_init();

// The upgrade pages' calls: 0 posted, 1 the queue is full or not made yet.
// Texts may be null (an empty field).
int api_ota_ifc_file_download(const char* server, const char* directory, const char* code, uint32_t kind,
                              const char* device_type, const char* version, const char* serial);
int api_ota_ifc_cancel();

// Request senders: a zeroed 136-byte request on the socket. 0 sent (queued
// on the connected socket), -1 not.
int api_ifc_set_connect_server(const char* server);
int api_ifc_set_disconnect_server();
int api_ifc_get_server_status();
int api_ifc_set_download_start(const char* directory, const char* code, uint32_t kind, const char* device_type,
                               const char* version, const char* serial);
int api_ifc_set_download_stop();
int api_ifc_get_download_result();

// The endpoint (client role, reconnecting every second while
// download_client is absent) with otac_udp_data_process behind it. 0 or -1.
int init_comm_service();
// Closes the endpoint. 0.
int deinit_comm_service();
// Queues one record on the connected socket: 0, or -1 when download_client
// is not connected (the record is not kept for a later connection) or the
// ring is full. An endpoint that ended is opened anew for later records.
int comm_service_socket_send_data(const void* record, int length);
// The endpoint's receive callback: bytes of the stream as they came.
void otac_udp_data_process(const uint8_t* bytes, int length);
// Nothing to prepare. 0.
int ota_client_dir_init();

// The steps, run on the task's thread.
void ota_ifc_file_download_step1(const Ota_Ifc_Msg* message);
void ota_ifc_file_download_cancel();
void ota_ifc_file_download_step2();
