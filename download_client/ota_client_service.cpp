/*
 * Takes fixed-size requests from a local stream socket and turns them into actions on one server
 * connection and its file download. Received bytes are gathered into whole requests, dispatched by
 * command number on the same thread, and answered through send_reply with the command echoed. The
 * connection is my_ins, which is read and changed only under my_ins_lock; a download needs a
 * connect first, and stopping a download closes the connection. initial_ota_client_interface
 * belongs before init_comm_service, so that the download state is set before a request can arrive.
 */
#include "download_client/ota_client_service.h"

#include "base/util/unix_socket.h"
#include "base/util/util_net.h"
#include "download_client/file_download.h"
#include "download_client/tcp_client_service.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

Unix_Socket_Obj comm_service_socket;

// A request gathered from the stream; reset for every new client.
uint8_t g_request[OTAC_IF_REQUEST_SIZE];
// Bytes of g_request filled so far; below OTAC_IF_REQUEST_SIZE whenever the receive function
// returns.
int g_request_have = 0;
uint32_t g_request_connection = 0;

void send_reply(uint32_t command, int32_t status, int32_t value, const char* name)
{
    // Zeroed first, so a reply without a name carries an empty one.
    Otac_If_Reply reply{};
    reply.command = command;
    reply.status = status;
    reply.value = value;
    if (name != nullptr) {
        size_t n = strnlen(name, OTAC_NAME_SIZE);
        memcpy(reply.name, name, n);
        reply.name[n] = '\0';
    }
    uint8_t bytes[OTAC_IF_REPLY_SIZE];
    otac_if_reply_pack(reply, bytes);
    if (comm_service_socket_send_data(bytes, OTAC_IF_REPLY_SIZE) < 0)
        printf("reply to command %u lost: send ring full\n", command);
}

// Runs on the endpoint's receive thread: bytes as they came off the stream.
void otac_socket_receive(const uint8_t* bytes, int length)
{
    // The endpoint counts its connections; a new client never finishes the
    // half request of the one before.
    if (comm_service_socket.connection != g_request_connection) {
        g_request_connection = comm_service_socket.connection;
        g_request_have = 0;
    }
    // The stream keeps no request boundaries: one call may bring part of a request or several. If
    // 10 bytes are lacking and 15 arrive, the first 10 complete and run the request and the other
    // 5 begin the next.
    while (length > 0) {
        int take = OTAC_IF_REQUEST_SIZE - g_request_have;
        if (take > length) take = length;
        memcpy(g_request + g_request_have, bytes, static_cast<size_t>(take));
        g_request_have += take;
        bytes += take;
        length -= take;
        if (g_request_have == OTAC_IF_REQUEST_SIZE) {
            g_request_have = 0;
            // Runs to its end before the loop copies more bytes, so the request is not overwritten
            // while it is being read.
            otac_udp_data_process(g_request);
        }
    }
}

void connect_server(const Otac_If_Request& req)
{
    uint32_t ip = 0;
    // Held to the end of the function, so no other holder of the lock sees my_ins between the old
    // connection and the new one.
    std::lock_guard<std::mutex> g(my_ins_lock);
    if (my_ins != nullptr) {
        // indoor_app disconnects first; a second connect replaces the first.
        api_stop_one_tcp_client_service(my_ins);
        my_ins = nullptr;
    }
    // An address that does not parse leaves my_ins null and is answered with -1, like a failed
    // connect.
    if (ConvertIpStr2IpInt(req.server, &ip) == 0) {
        // fd_msg_frame tells the connection where each server message ends;
        // file_download_data_process is the handler for its messages, ticks and end.
        my_ins = api_start_one_tcp_client_service(ip, OTAC_SERVER_PORT, OTAC_RECEIVE_BUFFER,
                                                  file_download_data_process, OTAC_CONNECT_TIMEOUT_S, fd_msg_frame);
    }
    if (my_ins != nullptr) {
        printf("connect server %s successful...\n", req.server);
        send_reply(OTAC_CMD_CONNECT, 0, 0, nullptr);
    } else {
        printf("connect server %s failed...\n", req.server);
        send_reply(OTAC_CMD_CONNECT, -1, 0, nullptr);
    }
}

// Serves both disconnect and download stop; the command is passed in so that the reply names the
// one that was asked.
void disconnect_server(uint32_t command)
{
    int r;
    {
        std::lock_guard<std::mutex> g(my_ins_lock);
        r = api_stop_one_tcp_client_service(my_ins);
        // The record lives on until its thread ends, but it is no longer
        // the connection: a second stop or a start now answers -1.
        my_ins = nullptr;
    }
    printf(r == 0 ? "server disconnected ok!!!\n" : "server disconnected err!!!\n");
    send_reply(command, r == 0 ? 0 : -1, 0, nullptr);
}

void download_start(const Otac_If_Request& req)
{
    // Stays -1 when there is no connection, so that case and a failed file request share one
    // reply.
    int r = -1;
    {
        std::lock_guard<std::mutex> g(my_ins_lock);
        if (my_ins != nullptr) {
            r = api_start_file_download_with_code(my_ins, req.directory, req.app_code, req.file_kind,
                                                  req.device_type, req.version, req.serial);
            if (r < 0) {
                // A connection that could not carry the file request is given up; later starts
                // answer -1 until a new connect.
                api_stop_one_tcp_client_service(my_ins);
                my_ins = nullptr;
            }
        }
    }
    if (r < 0) {
        printf("send error or server disconnected!!!\n");
        send_reply(OTAC_CMD_DOWNLOAD_START, -1, 0, nullptr);
        return;
    }
    // Success sends no reply from here; send_download_start_ack is the function that answers this
    // command with a status, value and name.
    printf("download %s start....\n", req.app_code);
}

// Answers a poll. Status 0 means no download is running and the value is its result; status 1
// means one is running and the value is the bytes received so far.
void download_result()
{
    if (api_check_file_download_is_over() != 0) {
        printf("download compeleted!!....\n");
        send_reply(OTAC_CMD_DOWNLOAD_RESULT, 0, static_cast<int32_t>(api_get_file_download_result()), nullptr);
    } else {
        printf("download NOT compeleted!!....\n");
        send_reply(OTAC_CMD_DOWNLOAD_RESULT, 1, static_cast<int32_t>(api_check_file_download_length()), nullptr);
    }
}

}  // namespace

void initial_ota_client_interface() { api_file_download_initial(FILE_DOWNLOAD_DEFAULT_DIR); }

int init_comm_service()
{
    if (init_unix_socket(&comm_service_socket, UNIX_SOCKET_SERVER, OTAC_IF_SOCKET_PATH, otac_socket_receive) != 0)
        return -1;
    return create_unix_socket_create(&comm_service_socket) == 0 ? 0 : -1;
}

int deinit_comm_service() { return deinit_unix_socket(&comm_service_socket); }

int comm_service_socket_send_data(const void* record, int length)
{
    return unix_socket_send_data(&comm_service_socket, record, length) != nullptr ? 0 : -1;
}

void otac_udp_data_process(const uint8_t request[OTAC_IF_REQUEST_SIZE])
{
    Otac_If_Request req;
    otac_if_request_unpack(request, &req);
    switch (req.command) {
    case OTAC_CMD_CONNECT: connect_server(req); break;
    case OTAC_CMD_DISCONNECT: disconnect_server(OTAC_CMD_DISCONNECT); break;
    case OTAC_CMD_DOWNLOAD_START: download_start(req); break;
    case OTAC_CMD_DOWNLOAD_STOP: disconnect_server(OTAC_CMD_DOWNLOAD_STOP); break;
    case OTAC_CMD_DOWNLOAD_RESULT: download_result(); break;
    default: break;  // 3 (server status) and unknown commands get no reply
    }
}

// Carries the same command number as the refusal in download_start, so the client can take either
// as the answer to its start request.
void send_download_start_ack(int32_t status, int32_t value, const char* name)
{
    send_reply(OTAC_CMD_DOWNLOAD_START, status, value, name);
}
