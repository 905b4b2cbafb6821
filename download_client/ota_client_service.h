// download_client's side of the local socket "/tmp/otac_if_socket": takes
// the 136-byte requests of indoor_app, connects to the file server, starts
// downloads and answers with 80-byte replies.
//
// What callers may rely on:
// - Requests are gathered whole from the stream (a request may arrive in
//   pieces or joined to the next); a new client starts afresh.
// - Requests run one after another on the endpoint's receive thread; a
//   connect may hold it up to the 10 s connect time-out.
// - A connect while a connection exists ends the old one first.
#pragma once

#include "net/upgrade/otac_if.h"

#include <cstdint>

constexpr uint16_t OTAC_SERVER_PORT = 8849;
constexpr int OTAC_RECEIVE_BUFFER = 1048;
constexpr int OTAC_CONNECT_TIMEOUT_S = 10;

// The download state with the default directory.
void initial_ota_client_interface();
// Serves the socket (server role) with otac_udp_data_process behind it.
// 0 or -1.
int init_comm_service();
// Closes the endpoint. 0.
int deinit_comm_service();
// Queues one reply. 0, or -1 when the send ring is full.
int comm_service_socket_send_data(const void* record, int length);
// Handles one whole request.
void otac_udp_data_process(const uint8_t request[OTAC_IF_REQUEST_SIZE]);
// The reply to command 4 (name may be null).
void send_download_start_ack(int32_t status, int32_t value, const char* name);
