// Client of the network-service daemon.
#pragma once

#include <cstdint>

int init_sntp_client();
