// Page framework.
#pragma once

#include <cstdint>

int init_all_timer();
