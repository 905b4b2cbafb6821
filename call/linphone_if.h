// SIP agent link on /tmp/server_socket.
#pragma once

#include <cstdint>

int init_linphone_if_service();
