// SIP agent link on /tmp/server_socket.
#pragma once

#include <cstdint>

int init_linphone_if_service();

// 1 when the SIP account is registered and Wi-Fi is connected, else 0.
int Get_SipSer_State();
