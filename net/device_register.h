// Master and slave registration.
#pragma once

#include <cstdint>

int Device_Regsiter_Init();
