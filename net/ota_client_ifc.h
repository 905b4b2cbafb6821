// Download-client interface task (id 122).
#pragma once

#include <cstdint>

int qel_TaskInit_Ota_client_ifc();
