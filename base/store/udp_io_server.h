// Parameter access over UDP (port 25008).
#pragma once

#include <cstdint>

struct Io_Param_Msg;

int init_udp_io_server_instance();

// Sends the reply to a remote unit's parameter request (types 3, 4, 13),
// from the parameter server's thread. 0 or -1.
int IoResponseToRemote(const Io_Param_Msg* message);

// Sends a request to another unit and waits for its reply, clipped to
// *reply_length bytes (set to the bytes received). 0 when the reply
// arrived, -1 otherwise.
int api_udp_io_server_send_req(uint32_t ip, uint16_t command, const uint8_t* data, int length, uint8_t* reply,
                               int* reply_length);
