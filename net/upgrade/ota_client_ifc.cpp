// Download-client interface task (id 122): drives download_client over
// "/tmp/otac_if_socket" for the upgrade pages and reports the download's
// progress to the screen.
#include "net/upgrade/ota_client_ifc.h"

#include "base/runtime/vdp_task.h"
#include "base/util/mutex_guard.h"
#include "base/util/util_wait.h"
#include "platform/plat_time.h"
#include "platform/plat_trace.h"
#include "platform/unit_root.h"
#include "net/upgrade/upgrade.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

std::atomic<int32_t> ifc_state{IFC_STATE_IDLE};
Otac_If_Reply gl_ifc_rsp{};
pthread_mutex_t gl_ifc_rsp_lock = PTHREAD_MUTEX_INITIALIZER;
sem_t gl_ifc_rsp_sem;
Unix_Socket_Obj comm_service_socket;

Vdp_Common_Queue vdp_OtaClientIfc_mesg_queue;

namespace {

// The screen task's informs of a download (ui/video_menu.h: 77 to 80).
constexpr uint8_t kInformDownloadStarted = 77;   // data: 32-bit size and the file name, or none
constexpr uint8_t kInformDownloadFailed = 78;    // data: 32-bit error code
constexpr uint8_t kInformDownloadProgress = 79;  // data: 32-bit count of bytes done
constexpr uint8_t kInformDownloadFinished = 80;

// The semaphore exists (ota_client_ifc_init ran): the socket's callback and
// the exchanges use it only then.
std::atomic<bool> sem_ready{false};
// The endpoint was set up (init_comm_service ran without error).
bool endpoint_open = false;

// A reply gathered from the stream (the socket's receive thread only).
uint8_t rsp_bytes[OTAC_IF_REPLY_SIZE];
int rsp_have = 0;
uint32_t rsp_connection = 0;

// Copies a text of at most src_size bytes (it may lack its NUL) into a
// field of dst_size bytes, clipped so that the NUL fits.
void copy_text(char* dst, size_t dst_size, const char* src, size_t src_size)
{
    if (dst_size == 0) return;
    size_t n = src != nullptr ? strnlen(src, src_size) : 0;
    if (n > dst_size - 1) n = dst_size - 1;
    if (n > 0) memcpy(dst, src, n);
    dst[n] = '\0';
}

// Empties the semaphore: replies that came after their wait ran out are not
// taken for the next request's.
void drain_replies()
{
    if (!sem_ready.load()) return;
    sem_wait_ex(&gl_ifc_rsp_sem, 1);
    while (sem_trywait(&gl_ifc_rsp_sem) == 0) {
    }
}

// Waits for the reply to command want; true with it copied when it came in
// time. A reply to another command (the disconnect after a failed step is not
// waited for, and its reply may come during the next exchange) is dropped.
bool wait_reply(int ms, uint32_t want, Otac_If_Reply* reply)
{
    if (!sem_ready.load()) {
        plat_sleep_ms(ms);
        return false;
    }
    const int64_t deadline = plat_mono_ms() + ms;
    for (;;) {
        const int64_t left = deadline - plat_mono_ms();
        if (left <= 0 || sem_wait_ex2(&gl_ifc_rsp_sem, static_cast<int>(left)) != 0) return false;
        {
            Mutex_Guard g(&gl_ifc_rsp_lock);
            *reply = gl_ifc_rsp;
        }
        if (reply->command == want) return true;
        printf("download interface: a late reply to command %u dropped (command %u awaited)\n",
               static_cast<unsigned>(reply->command), static_cast<unsigned>(want));
    }
}

int send_request(const Otac_If_Request& request)
{
    uint8_t bytes[OTAC_IF_REQUEST_SIZE];
    otac_if_request_pack(request, bytes);
    return comm_service_socket_send_data(bytes, OTAC_IF_REQUEST_SIZE);
}

int send_command(uint32_t command)
{
    Otac_If_Request r{};
    r.command = command;
    return send_request(r);
}

// The disconnect after a download or before a new one, and its reply.
void stop_transfer()
{
    drain_replies();
    api_ifc_set_disconnect_server();
    Otac_If_Reply reply;
    if (wait_reply(OTA_IFC_STOP_WAIT_MS, OTAC_CMD_DISCONNECT, &reply)) {
        printf("stop download ok!!!...\n");
        ifc_state.store(IFC_STATE_IDLE);
    } else {
        printf("have no response3, contiue download...\n");
        ifc_state.store(IFC_STATE_CONNECTED);
    }
}

// The disconnect that follows a failed step; its reply is not waited for.
void drop_connection()
{
    ifc_state.store(IFC_STATE_IDLE);
    api_ifc_set_disconnect_server();
}

void inform_code(uint8_t inform, int32_t code)
{
    uint8_t data[4];
    otac_if_detail::put_u32(data, static_cast<uint32_t>(code));
    upgrade_inform(inform, data, sizeof data);
}

// Connect, then start: 0 with the start's reply, or the failure's code.
int connect_and_start(const Ota_Ifc_Msg* m, Otac_If_Reply* started)
{
    char server[OTA_IFC_SERVER_SIZE + 1];
    copy_text(server, sizeof server, m->server, sizeof m->server);
    drain_replies();
    api_ifc_set_connect_server(server);
    ifc_state.store(IFC_STATE_CONNECTING);
    Otac_If_Reply reply;
    if (!wait_reply(OTA_IFC_CONNECT_WAIT_MS, OTAC_CMD_CONNECT, &reply)) {
        printf("have no response1...\n");
        drop_connection();
        return -2;
    }
    printf("cmd=%d, result = %d...\n", static_cast<int>(reply.command), static_cast<int>(reply.status));
    if (reply.command != OTAC_CMD_CONNECT || reply.status != 0) {
        drop_connection();
        return -2;
    }
    ifc_state.store(IFC_STATE_CONNECTED);

    char directory[OTA_IFC_DIR_SIZE + 1], code[OTA_IFC_CODE_SIZE + 1], type[OTA_IFC_DEVICE_TYPE_SIZE + 1],
        version[OTA_IFC_VERSION_SIZE + 1], serial[OTA_IFC_SERIAL_SIZE + 1];
    copy_text(directory, sizeof directory, m->directory, sizeof m->directory);
    copy_text(code, sizeof code, m->code, sizeof m->code);
    copy_text(type, sizeof type, m->device_type, sizeof m->device_type);
    copy_text(version, sizeof version, m->version, sizeof m->version);
    copy_text(serial, sizeof serial, m->serial, sizeof m->serial);
    drain_replies();
    api_ifc_set_download_start(directory, code, m->file_kind, type, version, serial);
    if (!wait_reply(OTA_IFC_CONNECT_WAIT_MS, OTAC_CMD_DOWNLOAD_START, &reply)) {
        printf("have no response2...\n");
        drop_connection();
        return -2;
    }
    if (reply.command != OTAC_CMD_DOWNLOAD_START || reply.status != 0) {
        ifc_state.store(IFC_STATE_IDLE);
        printf("connect error, exit...\n");
        api_ifc_set_disconnect_server();
        return -3;
    }
    ifc_state.store(IFC_STATE_DOWNLOADING);
    printf("download start... file_len = %d\n", static_cast<int>(reply.value));
    *started = reply;
    return 0;
}

// The download folder, made when missing. Only download_client writes
// there: 0755. The parent is never made (a missing SD card stays missing);
// download_client then refuses the folder.
void make_download_dir(const Ota_Ifc_Msg* m)
{
    char directory[OTA_IFC_DIR_SIZE + 1];
    copy_text(directory, sizeof directory, m->directory, sizeof m->directory);
    if (directory[0] != '/') return;
    const std::string host = plat_path(directory);
    struct stat st;
    if (stat(host.c_str(), &st) == 0) return;
    if (mkdir(host.c_str(), 0755) != 0 && errno != EEXIST)
        printf("download folder %s cannot be made: %s\n", directory, strerror(errno));
}

}  // namespace

void ota_ifc_file_download_step1(const Ota_Ifc_Msg* m)
{
    make_download_dir(m);
    int result = 0;
    if (ifc_state.load() != IFC_STATE_IDLE) {
        stop_transfer();
        // The earlier transfer would not stop: no second one beside it.
        if (ifc_state.load() != IFC_STATE_IDLE) result = -1;
    }
    Otac_If_Reply started{};
    if (result == 0) result = connect_and_start(m, &started);
    if (result != 0) {
        inform_code(kInformDownloadFailed, result);
        return;
    }
    uint8_t data[4 + OTAC_NAME_SIZE + 1];
    otac_if_detail::put_u32(data, static_cast<uint32_t>(started.value));
    const size_t n = strnlen(started.name, OTAC_NAME_SIZE);
    memcpy(data + 4, started.name, n);
    data[4 + n] = '\0';
    upgrade_inform(kInformDownloadStarted, data, static_cast<int>(4 + n + 1));
}

void ota_ifc_file_download_cancel()
{
    if (ifc_state.load() != IFC_STATE_IDLE) {
        drain_replies();
        api_ifc_set_disconnect_server();
        Otac_If_Reply reply;
        wait_reply(OTA_IFC_STOP_WAIT_MS, OTAC_CMD_DISCONNECT, &reply);
        ifc_state.store(IFC_STATE_IDLE);
    }
    upgrade_inform(kInformDownloadStarted);
}

void ota_ifc_file_download_step2()
{
    if (ifc_state.load() != IFC_STATE_DOWNLOADING) return;
    drain_replies();
    api_ifc_get_download_result();
    Otac_If_Reply reply;
    if (!wait_reply(OTA_IFC_RESULT_WAIT_MS, OTAC_CMD_DOWNLOAD_RESULT, &reply)) {
        printf("have no response2...\n");
    } else if (reply.command == OTAC_CMD_DOWNLOAD_RESULT) {
        if (reply.status == 1) {
            printf("download NOT compeleted!!....%d\n", static_cast<int>(reply.value));
            inform_code(kInformDownloadProgress, reply.value);
            return;
        }
        if (reply.status == 0 && reply.value == 0) {
            ifc_state.store(IFC_STATE_FINISHED);
            printf("download compeleted!!....\n");
        } else {
            printf("download error!!....\n");
        }
    } else {
        printf("ERROR RESPONSE....\n");
    }
    const bool finished = ifc_state.load() == IFC_STATE_FINISHED;
    stop_transfer();
    if (finished) upgrade_inform(kInformDownloadFinished);
    else inform_code(kInformDownloadFailed, -4);
}

void vdp_OtaClientIfc_mesg_data_process(uint8_t* message, int length)
{
    if (message == nullptr || length < OTA_IFC_CANCEL_MSG_SIZE) return;
    if (message[2] == OTA_IFC_MSG_CANCEL) {
        ota_ifc_file_download_cancel();
    } else if (message[2] == OTA_IFC_MSG_DOWNLOAD) {
        if (length < static_cast<int>(sizeof(Ota_Ifc_Msg))) {
            printf("download message of %d bytes dropped\n", length);
            return;
        }
        Ota_Ifc_Msg m;
        memcpy(&m, message, sizeof m);
        ota_ifc_file_download_step1(&m);
    } else {
        printf("download interface: message type %d ignored\n", message[2]);
    }
}

int ota_client_ifc_init()
{
    if (!sem_ready.load()) {
        if (sem_init(&gl_ifc_rsp_sem, 0, 0) != 0) {
            printf("download interface: semaphore not made: %s\n", strerror(errno));
            return -1;
        }
        sem_ready.store(true);
    }
    ota_client_dir_init();
    return init_comm_service();
}

void* vdp_OtaClientIfc_task(void* arg)
{
    auto* task = static_cast<Vdp_Common_Task*>(arg);
    plat_sleep_ms(2000);
    ota_client_ifc_init();
    while (task->running.load() == 1) {
        uint8_t* msg = nullptr;
        int len = pop_vdp_common_queue(task->msg_queue, &msg, OTA_IFC_WAIT_MS);
        if (len >= 1) {
            plat_trace("task", "%d type %d", task->task_id, len >= 3 ? msg[2] : -1);
            vdp_OtaClientIfc_mesg_data_process(msg, len);
            purge_vdp_common_queue(task->msg_queue);
        } else {
            ota_ifc_file_download_step2();
        }
    }
    return nullptr;
}

int qel_TaskInit_Ota_client_ifc()
{
    init_vdp_common_queue(&vdp_OtaClientIfc_mesg_queue, OTA_IFC_QUEUE_BYTES, vdp_OtaClientIfc_mesg_data_process,
                          &task_OtaClientIfc);
    init_vdp_common_task(&task_OtaClientIfc, TASK_ID_OTA_CLIENT_IFC, vdp_OtaClientIfc_task,
                         &vdp_OtaClientIfc_mesg_queue, nullptr);
    printf("download interface task started\n");
    return 0;
}

int api_ota_ifc_file_download(const char* server, const char* directory, const char* code, uint32_t kind,
                              const char* device_type, const char* version, const char* serial)
{
    Ota_Ifc_Msg m;
    memset(&m, 0, sizeof m);
    m.target = TASK_ID_OTA_CLIENT_IFC;
    m.source = static_cast<uint8_t>(GetMsgIDAccordingPid(pthread_self()));
    m.type = OTA_IFC_MSG_DOWNLOAD;
    m.file_kind = kind;
    const size_t any = static_cast<size_t>(-1) / 2;  // the caller's texts end with their NUL
    copy_text(m.code, sizeof m.code, code, any);
    copy_text(m.server, sizeof m.server, server, any);
    copy_text(m.directory, sizeof m.directory, directory, any);
    copy_text(m.device_type, sizeof m.device_type, device_type, any);
    copy_text(m.version, sizeof m.version, version, any);
    copy_text(m.serial, sizeof m.serial, serial, any);
    return push_vdp_common_queue(&vdp_OtaClientIfc_mesg_queue, &m, sizeof m) == 0 ? 0 : 1;
}

int api_ota_ifc_cancel()
{
    const uint8_t m[OTA_IFC_CANCEL_MSG_SIZE] = {TASK_ID_OTA_CLIENT_IFC,
                                                static_cast<uint8_t>(GetMsgIDAccordingPid(pthread_self())),
                                                OTA_IFC_MSG_CANCEL, 0};
    return push_vdp_common_queue(&vdp_OtaClientIfc_mesg_queue, m, sizeof m) == 0 ? 0 : 1;
}

int api_ifc_set_connect_server(const char* server)
{
    Otac_If_Request r{};
    r.command = OTAC_CMD_CONNECT;
    copy_text(r.server, OTAC_SERVER_SIZE, server, OTAC_SERVER_SIZE);  // 15 characters and the NUL
    return send_request(r);
}

int api_ifc_set_disconnect_server() { return send_command(OTAC_CMD_DISCONNECT); }

int api_ifc_get_server_status() { return send_command(OTAC_CMD_SERVER_STATUS); }

int api_ifc_set_download_start(const char* directory, const char* code, uint32_t kind, const char* device_type,
                               const char* version, const char* serial)
{
    Otac_If_Request r{};
    r.command = OTAC_CMD_DOWNLOAD_START;
    const size_t any = static_cast<size_t>(-1) / 2;
    // The code has no terminator on the wire; every other text keeps its NUL
    // inside its field.
    copy_text(r.app_code, OTAC_APP_CODE_SIZE + 1, code, any);
    r.file_kind = kind;
    copy_text(r.device_type, OTAC_DEVICE_TYPE_SIZE, device_type, any);
    copy_text(r.version, OTAC_VERSION_SIZE, version, any);
    copy_text(r.serial, OTAC_SERIAL_SIZE, serial, any);
    copy_text(r.directory, OTAC_DIRECTORY_SIZE, directory, any);
    return send_request(r);
}

int api_ifc_set_download_stop() { return send_command(OTAC_CMD_DOWNLOAD_STOP); }

int api_ifc_get_download_result() { return send_command(OTAC_CMD_DOWNLOAD_RESULT); }

int init_comm_service()
{
    // No receive thread runs here: the gatherer starts afresh with the endpoint.
    rsp_have = 0;
    rsp_connection = 0;
    if (init_unix_socket(&comm_service_socket, UNIX_SOCKET_CLIENT, OTAC_IF_SOCKET_PATH, otac_udp_data_process) != 0)
        return -1;
    if (create_unix_socket_create(&comm_service_socket) != 0) {
        deinit_unix_socket(&comm_service_socket);
        return -1;
    }
    endpoint_open = true;
    return 0;
}

int deinit_comm_service()
{
    if (!endpoint_open) return 0;
    endpoint_open = false;
    return deinit_unix_socket(&comm_service_socket);
}

int comm_service_socket_send_data(const void* record, int length)
{
    if (!endpoint_open) return -1;
    if (comm_service_socket.running.load() == 0) {
        // download_client went away and its one reconnect failed: the
        // endpoint ended. A fresh one retries every second again.
        printf("download client link ended: connecting anew\n");
        deinit_comm_service();
        init_comm_service();
        return -1;
    }
    bool connected;
    {
        Mutex_Guard g(&comm_service_socket.lock);
        connected = comm_service_socket.own_fd >= 0;
    }
    if (!connected) {
        printf("download client not connected: request %u not sent\n",
               static_cast<unsigned>(otac_if_detail::get_u32(static_cast<const uint8_t*>(record))));
        return -1;
    }
    return unix_socket_send_data(&comm_service_socket, record, length) != nullptr ? 0 : -1;
}

void otac_udp_data_process(const uint8_t* bytes, int length)
{
    // A new connection never finishes the half reply of the one before.
    if (comm_service_socket.connection != rsp_connection) {
        rsp_connection = comm_service_socket.connection;
        rsp_have = 0;
    }
    while (bytes != nullptr && length > 0) {
        int take = OTAC_IF_REPLY_SIZE - rsp_have;
        if (take > length) take = length;
        memcpy(rsp_bytes + rsp_have, bytes, static_cast<size_t>(take));
        rsp_have += take;
        bytes += take;
        length -= take;
        if (rsp_have < OTAC_IF_REPLY_SIZE) break;
        rsp_have = 0;
        Otac_If_Reply reply;
        otac_if_reply_unpack(rsp_bytes, &reply);
        {
            Mutex_Guard g(&gl_ifc_rsp_lock);
            gl_ifc_rsp = reply;
        }
        if (sem_ready.load()) sem_post(&gl_ifc_rsp_sem);
    }
}

int ota_client_dir_init() { return 0; }
