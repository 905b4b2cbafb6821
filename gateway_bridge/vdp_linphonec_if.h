// Text link of the call relay to an outside SIP agent on /tmp/server_socket.
#pragma once

// Closes the link (signal handling). 0.
int close_vdp_linphonec_if();
