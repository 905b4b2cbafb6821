// Client of the network-service daemon.
#pragma once

#include <cstdint>

int init_sntp_client();
// Asks the network-service daemon for the time of an SNTP server (IPv4,
// network byte order) and sets the clock from it, zone hours east of UTC.
// 0 set, 1 the answer came from another server, -1 no answer.
int sync_time_from_sntp_server(uint32_t server, int zone);
