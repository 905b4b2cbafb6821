// Parameter access over UDP (port 25008).
#pragma once

#include <cstdint>

int init_udp_io_server_instance();
