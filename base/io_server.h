// Parameter server task (id 12).
#pragma once

#include <cstdint>

int qel_TaskInit_io_server();
