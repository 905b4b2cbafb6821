// Send side of the gateway's UDP link: the global send socket (broadcast
// allowed) that every frame leaves on, and the outgoing thread that serves
// the send ring g_cmdout_ldb (nothing in the program queues on it: frames
// are sent at once from the sender's thread).
#pragma once

#include "gateway_bridge/vdp_udp_cmdin.h"

#include <cstdint>

// Opens the global send socket, sets up g_cmdout_ldb and starts the
// outgoing thread. 0, or -1 when the socket cannot be had.
int start_cmdout_data_comm_task();
// Stops the outgoing thread (flag, wake, join) and closes the global socket.
void stop_cmdout_data_comm_task();
// Sends the bytes to ip (network order; all ones is the broadcast) at port
// on the global socket, from the caller's thread. A failure is printed and
// logged. The sendto result.
int send_cmdout_direct(uint32_t ip, uint16_t port, const uint8_t* bytes, int length);
// Queues a record on the send ring. 0, or -1 when full.
int push_cmdout_data(const Bridge_Udp_Rx_Record& record);
