// Device search, UDP port 25007.
#pragma once

#include <cstdint>

int init_device_update_instance();
