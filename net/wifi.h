// Wi-Fi task (id 21).
#pragma once

#include <cstdint>

int qel_TaskInit_WiFi();
