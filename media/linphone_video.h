// The external video process between units (the SIP video link): the video
// service starts and stops its client and server modes here.
#pragma once

#include <cstdint>

// 0, or -1 when the peer does not accept.
int api_linphone_client_to_call(uint32_t ip, int auto_talk);
int api_linphone_client_to_close(uint32_t ip);
int api_linphone_server_to_call(uint32_t ip, int auto_talk);
int api_linphone_server_to_close(uint32_t ip);
