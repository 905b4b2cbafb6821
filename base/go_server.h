// Group-object server task (id 14).
#pragma once

#include <cstdint>

int qel_TaskInit_go_server();
