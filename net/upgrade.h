// Firmware upgrade.
#pragma once

#include <cstdint>

int IsHaveUpdateNewRs();
